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

BaseWrapperEventHandler::~BaseWrapperEventHandler() = default;

void BaseWrapperEventHandler::SetCustomCallback(ICallback* callback) { mptr_callback = callback; }

void BaseWrapperEventHandler::RegisterObsBridgeFuncs(ObsBridgeOutputFrame output,
                                                     ObsBridgeGetSource get,
                                                     ObsBridgeReleaseSource release,
                                                     ObsBridgeSourceResized resized) {
    mfn_output_frame = output;
    mfn_get_source = get;
    mfn_release_source = release;
    mfn_source_resized = resized;
}
