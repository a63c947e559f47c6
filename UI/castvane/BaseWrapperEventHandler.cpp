#include "BaseWrapperEventHandler.h"

#include <util/bmem.h>

ZephanFrameInfo::ZephanFrameInfo(ObsBridgeReleaseSource releaseFn) : release(releaseFn) {
    frame = static_cast<BridgeVideoFrame*>(bzalloc(sizeof(BridgeVideoFrame)));
}

ZephanFrameInfo::~ZephanFrameInfo() {
    if (frame) {
        for (uint8_t* plane : frame->data) bfree(plane);
        bfree(frame);
    }
    if (release) release(source);
}

HostGate::Pass*& HostGate::Top() {
    thread_local Pass* top = nullptr;
    return top;
}

HostGate::Pass::Pass(HostGate& gate) : gate_(&gate), below_(Top()) {
    gate.passes.fetch_add(1);
    if (gate.closed.load()) {
        gate.Leave();
        gate_ = nullptr;
        return;
    }
    Top() = this;
}

HostGate::Pass::~Pass() {
    if (!gate_) return;
    Top() = below_;
    gate_->Leave();
}

void HostGate::Leave() {
    passes.fetch_sub(1);
    // Only a closed gate can have a drain waiting. Its memory outlives this
    // call: a handler is freed only when no kit call can be inside it.
    if (closed.load()) {
        std::lock_guard<std::mutex> lock(mutex);
        left.notify_all();
    }
}

int HostGate::OwnPasses() const {
    int own = 0;
    for (const Pass* p = Top(); p; p = p->below_)
        if (p->gate_ == this) ++own;
    return own;
}

void HostGate::Close() { closed.store(true); }

void HostGate::Drain() {
    const int own = OwnPasses();
    std::unique_lock<std::mutex> lock(mutex);
    left.wait(lock, [&] { return passes.load() <= own; });
}

void BridgeFuncSet::Store(const BridgeFuncs& funcs) {
    std::lock_guard<std::mutex> lock(writer);
    const uint32_t at = seq.load(std::memory_order_relaxed);
    seq.store(at + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees one of them sees the odd count too.
    output.store(funcs.output, std::memory_order_release);
    get.store(funcs.get, std::memory_order_release);
    release.store(funcs.release, std::memory_order_release);
    resized.store(funcs.resized, std::memory_order_release);
    seq.store(at + 2, std::memory_order_release);
}

BaseWrapperEventHandler::~BaseWrapperEventHandler() = default;

BaseWrapperEventHandler::HostCall::HostCall(BaseWrapperEventHandler& h, const char* tag,
                                            const char* event)
    : pass(h.gate) {
    if (pass) callback = h.mptr_callback.load(std::memory_order_acquire);
    if (!callback) blog(LOG_WARNING, "[%s] fn:%s, mptr_callback nullptr", tag, event);
}

void BaseWrapperEventHandler::SetCustomCallback(ICallback* callback) {
    mptr_callback.store(callback, std::memory_order_release);
}

void BaseWrapperEventHandler::_CloseToHost() {
    gate.Close();
    SetCustomCallback(nullptr);
}

void BaseWrapperEventHandler::_Retire(std::unique_ptr<BaseWrapperEventHandler> handler,
                                      bool kitMayCallIn) {
    handler->_DropBindings();
    handler->gate.Drain();
    if (!kitMayCallIn && !handler->gate.HeldByThisThread()) return;  // freed here
    // Never destroyed, not even at exit: kit threads may outlive static
    // destruction. The list of kept handlers runs through the handlers
    // themselves, so keeping one allocates nothing and cannot fail (a throw
    // here would end the process, from inside a destructor), and its head
    // needs no destruction.
    static std::atomic<BaseWrapperEventHandler*> kept{nullptr};
    BaseWrapperEventHandler* keeping = handler.release();
    keeping->keptBelow = kept.load();
    while (!kept.compare_exchange_weak(keeping->keptBelow, keeping)) {
    }
}

void BaseWrapperEventHandler::RegisterObsBridgeFuncs(ObsBridgeOutputFrame output,
                                                     ObsBridgeGetSource get,
                                                     ObsBridgeReleaseSource release,
                                                     ObsBridgeSourceResized resized) {
    BridgeFuncs funcs;
    funcs.output = output;
    funcs.get = get;
    funcs.release = release;
    funcs.resized = resized;
    bridgeFuncs.Store(funcs);
}
