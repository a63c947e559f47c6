/*
 * Replaces every global new and delete form with malloc and free wrappers that consult
 * thread-local state, so Arm can make one chosen allocation on the calling thread fail and Disarm
 * reports whether it did.
 */
#include "failing_new.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long countdown = 0;  // 0: disarmed
thread_local bool failed = false;
thread_local int paused = 0;

// True when this allocation is the one to fail.
bool FailNow() {
    // While a Pause is alive, allocations neither fail nor count down.
    if (countdown == 0 || paused) return false;
    // Decrementing before comparing means Arm(3) passes two allocations and fails the third;
    // countdown then stays 0, so later ones succeed.
    if (--countdown != 0) return false;
    failed = true;
    return true;
}

void* Allocate(std::size_t n) {
    if (FailNow()) throw std::bad_alloc();
    // A zero-byte request still asks malloc for one byte, so it cannot come back null and throw.
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* AllocateNoThrow(std::size_t n) noexcept {
    if (FailNow()) return nullptr;
    return std::malloc(n ? n : 1);
}

}  // namespace

namespace failing_new {

void Arm(long nth) {
    failed = false;
    countdown = nth;
}

bool Disarm() {
    countdown = 0;
    return failed;
}

Pause::Pause() { ++paused; }
Pause::~Pause() { --paused; }

}  // namespace failing_new

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
