// A replaced global operator new for the test program that links it: armed
// on one thread, it makes that thread's nth allocation from then on fail
// (std::bad_alloc, or null from the nothrow forms). Other threads and
// disarmed threads allocate from malloc as usual.
#pragma once

#include <optional>

namespace failing_new {

// Fails this thread's nth allocation from now on, counted from 1.
void Arm(long nth);
// Stops counting; true when the armed allocation was reached and failed.
bool Disarm();

// Allocations of this thread never fail while one is alive (a log handler
// called from inside code that must not see a failure there).
class Pause {
public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
};

// Runs run() with its 1st, 2nd, ... allocation on this thread failing, until
// a run in which none failed; check(result, failed) follows each run,
// disarmed. result is empty when an exception left run(). Returns the number
// of runs in which an allocation failed.
template <typename Run, typename Check>
long Sweep(Run&& run, Check&& check) {
    for (long n = 1;; ++n) {
        std::optional<decltype(run())> result;
        Arm(n);
        try {
            result.emplace(run());
        } catch (...) {
        }
        const bool failed = Disarm();
        check(result, failed);
        if (!failed) return n - 1;
    }
}

}  // namespace failing_new
