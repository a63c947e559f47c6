// Interface of a vendor back end; the bridge holds back ends only through it.
#pragma once

#include "BridgeTypes.h"

// Back ends are created and owned only by RtcEngine, which forwards each bridge call here and
// answers false on its own when none is loaded.
class IEngine {
public:
    // Virtual because RtcEngine owns the back end through a unique_ptr to this interface and
    // deletes the concrete back end through it.
    virtual ~IEngine() = default;
    // Called once, right after construction; its result becomes the load's result.
    virtual bool Startup(const char* json) = 0;
    virtual void Shutdown(bool sync) = 0;
    virtual bool SetVideoEncoderConfiguration(const char* json) = 0;
    virtual bool PushExternalVideoFrame(void* frame) = 0;
    virtual bool PushExternalAudioFrame(void* frame) = 0;
    virtual bool JoinRoom(const char* json) = 0;
    virtual bool LeaveRoom() = 0;
    virtual bool MuteLocalAudio(const char* json) = 0;
    virtual bool MuteLocalVideo(const char* json) = 0;
    virtual bool EnableVolumeIndication(const char* json) = 0;
    virtual void SendCustomMessage(const char* json) = 0;
    virtual bool BindObsSourceWithRtcUid(const char* json) = 0;
    virtual bool UnbindObsSourceWithRtcUid(const char* json) = 0;
    virtual void RegisterObsBridgeFuncs(ObsBridgeOutputFrame output, ObsBridgeGetSource get,
                                        ObsBridgeReleaseSource release,
                                        ObsBridgeSourceResized resized) = 0;
};
