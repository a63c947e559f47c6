// Process-wide selector that owns the one loaded back end and forwards every
// bridge call to it.
#pragma once

#include <memory>

#include "BridgeTypes.h"
#include "ICallback.h"
#include "IEngine.h"
#include "NothingCallback.h"
#include "RTCEngineType.h"

class RtcEngine {
public:
    // Created on first use, never destroyed.
    static RtcEngine* GetInstance();

    bool LoadTargetRtcEngine(RTCEngineType type, const char* json, ICallback* callback);
    void UnloadEngine(bool sync);

    bool SetVideoEncoderConfiguration(const char* json);
    bool PushExternalVideoFrame(void* frame);
    bool PushExternalAudioFrame(void* frame);
    bool JoinRoom(const char* json);
    bool LeaveRoom();
    bool MuteLocalAudio(const char* json);
    bool MuteLocalVideo(const char* json);
    bool EnableVolumeIndication(const char* json);
    void SendCustomMessage(const char* json);
    bool BindObsSourceWithRtcUid(const char* json);
    bool UnbindObsSourceWithRtcUid(const char* json);
    void RegisterObsBridgeFuncs(ObsBridgeOutputFrame output, ObsBridgeGetSource get,
                                ObsBridgeReleaseSource release, ObsBridgeSourceResized resized);

private:
    RtcEngine() = default;
    RtcEngine(const RtcEngine&) = delete;
    RtcEngine& operator=(const RtcEngine&) = delete;

    // Shuts the loaded back end down and deletes it, whatever the shutdown
    // throws.
    void _ShutdownAndDelete(bool sync);

    RTCEngineType engineType = RTC_ENGINE_NONE;
    std::unique_ptr<IEngine> engine;
    ICallback* callback = nullptr;
    NothingCallback nothingCallback;
};
