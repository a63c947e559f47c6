#include "BaseWrapperEventHandler.h"

#include <util/bmem.h>

#include <vector>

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

BaseWrapperEventHandler::~BaseWrapperEventHandler() = default;

void BaseWrapperEventHandler::SetCustomCallback(ICallback* callback) {
    mptr_callback.store(callback, std::memory_order_release);
}

void BaseWrapperEventHandler::_KeepForLateKitCalls(
    std::unique_ptr<BaseWrapperEventHandler> handler) {
    // Never destroyed, not even at exit: kit threads may outlive static
    // destruction.
    static std::mutex* mutex = new std::mutex;
    static auto* kept = new std::vector<std::unique_ptr<BaseWrapperEventHandler>>;
    std::lock_guard<std::mutex> lock(*mutex);
    kept->push_back(std::move(handler));
}

void BaseWrapperEventHandler::RegisterObsBridgeFuncs(ObsBridgeOutputFrame output,
                                                     ObsBridgeGetSource get,
                                                     ObsBridgeReleaseSource release,
                                                     ObsBridgeSourceResized resized) {
    mfn_output_frame = output;
    mfn_get_source = get;
    mfn_release_source = release;
    mfn_source_resized = resized;
}
