#include "RtcEngine.h"

#include <util/base.h>

#include <atomic>
#include <mutex>

#ifdef CASTVANE_HAVE_TRTC
#include "TXWrapperEngine.h"
#endif
#ifdef CASTVANE_HAVE_AGORA
#include "AgoraWrapperEngine.h"
#endif

RtcEngine* RtcEngine::GetInstance() {
    static std::mutex singletonMtx;
    static std::atomic<RtcEngine*> pEngine{nullptr};

    RtcEngine* instance = pEngine.load(std::memory_order_acquire);
    if (instance) return instance;
    std::lock_guard<std::mutex> lock(singletonMtx);
    instance = pEngine.load(std::memory_order_relaxed);
    if (!instance) {
        instance = new RtcEngine();
        pEngine.store(instance, std::memory_order_release);
    }
    return instance;
}

// Deleting the back end is the host's side of the teardown: it closes the
// back end to the host, drops its bindings and keeps its handler where a kit
// may still call it. So it happens however the kit's side, the shutdown, ends:
// what that throws goes on to the export's guard after the deletion.
void RtcEngine::_ShutdownAndDelete(bool sync) {
    const std::unique_ptr<IEngine> old = std::move(engine);
    engineType = RTC_ENGINE_NONE;
    old->Shutdown(sync);
}

bool RtcEngine::LoadTargetRtcEngine(RTCEngineType type, const char* json, ICallback* cb) {
    // A replaced back end whose shutdown throws leaves none loaded.
    if (engine) _ShutdownAndDelete(false);
    callback = cb ? cb : &nothingCallback;

    IEngine* created = nullptr;
    switch (static_cast<int>(type)) {
#ifdef CASTVANE_HAVE_TRTC
        case RTC_ENGINE_TRTC:
            engineType = RTC_ENGINE_TRTC;
            created = new TXWrapperEngine(callback);
            break;
#endif
#ifdef CASTVANE_HAVE_AGORA
        case RTC_ENGINE_AGORA:
            engineType = RTC_ENGINE_AGORA;
            created = new AgoraWrapperEngine(callback);
            break;
#endif
        default:
            blog(LOG_WARNING, "Engine Pointer NULL, all the functions would fail");
            return false;
    }
    engine.reset(created);
    return engine->Startup(json);
}

void RtcEngine::UnloadEngine(bool sync) {
    if (engine) _ShutdownAndDelete(sync);
#ifdef CASTVANE_HAVE_TRTC
    // Whatever was loaded: a TRTC start-up that could not end what an earlier
    // shutdown left may have left no back end to end it.
    TXWrapperEngine::EndLeftInstance();
#endif
}

bool RtcEngine::SetVideoEncoderConfiguration(const char* json) {
    return engine ? engine->SetVideoEncoderConfiguration(json) : false;
}

bool RtcEngine::PushExternalVideoFrame(void* frame) {
    return engine ? engine->PushExternalVideoFrame(frame) : false;
}

bool RtcEngine::PushExternalAudioFrame(void* frame) {
    return engine ? engine->PushExternalAudioFrame(frame) : false;
}

bool RtcEngine::JoinRoom(const char* json) { return engine ? engine->JoinRoom(json) : false; }

bool RtcEngine::LeaveRoom() { return engine ? engine->LeaveRoom() : false; }

bool RtcEngine::MuteLocalAudio(const char* json) {
    return engine ? engine->MuteLocalAudio(json) : false;
}

bool RtcEngine::MuteLocalVideo(const char* json) {
    return engine ? engine->MuteLocalVideo(json) : false;
}

bool RtcEngine::EnableVolumeIndication(const char* json) {
    return engine ? engine->EnableVolumeIndication(json) : false;
}

void RtcEngine::SendCustomMessage(const char* json) {
    if (engine) engine->SendCustomMessage(json);
}

bool RtcEngine::BindObsSourceWithRtcUid(const char* json) {
    return engine ? engine->BindObsSourceWithRtcUid(json) : false;
}

bool RtcEngine::UnbindObsSourceWithRtcUid(const char* json) {
    return engine ? engine->UnbindObsSourceWithRtcUid(json) : false;
}

void RtcEngine::RegisterObsBridgeFuncs(ObsBridgeOutputFrame output, ObsBridgeGetSource get,
                                       ObsBridgeReleaseSource release,
                                       ObsBridgeSourceResized resized) {
    if (engine) engine->RegisterObsBridgeFuncs(output, get, release, resized);
}
