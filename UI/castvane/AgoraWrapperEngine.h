// The IEngine back end over the Agora RTC kit.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "AgoraKit.h"
#include "AgoraWrapperEventHandler.h"
#include "IEngine.h"

class AgoraWrapperEngine : public IEngine {
public:
    explicit AgoraWrapperEngine(void* callback);
    ~AgoraWrapperEngine() override;
    AgoraWrapperEngine(const AgoraWrapperEngine&) = delete;
    AgoraWrapperEngine& operator=(const AgoraWrapperEngine&) = delete;

    bool Startup(const char* json) override;
    void Shutdown(bool sync) override;
    bool SetVideoEncoderConfiguration(const char* json) override;
    bool PushExternalVideoFrame(void* frame) override;
    bool PushExternalAudioFrame(void* frame) override;
    bool JoinRoom(const char* json) override;
    bool LeaveRoom() override;
    bool MuteLocalAudio(const char* json) override;
    bool MuteLocalVideo(const char* json) override;
    bool EnableVolumeIndication(const char* json) override;
    void SendCustomMessage(const char* json) override;
    bool BindObsSourceWithRtcUid(const char* json) override;
    bool UnbindObsSourceWithRtcUid(const char* json) override;
    void RegisterObsBridgeFuncs(ObsBridgeOutputFrame output, ObsBridgeGetSource get,
                                ObsBridgeReleaseSource release,
                                ObsBridgeSourceResized resized) override;

    // The message group of a data stream this back end created, or -1.
    // Called on the kit's event thread.
    virtual int GetMessageGroupId(int streamId);

    // Sets the external video and audio sources; also called on the kit's
    // event thread after every successful join.
    void _EnableCustomSampling();
    uint32_t GetUserIdAsUint() const { return uid; }
    const char* GetUserIdAsCStr() const { return uidText; }

private:
    void ResetUid();
    // The kit's release of the SDK engine, waiting for its threads or not;
    // keeps kitMayCallIn.
    void _ReleaseKit(bool sync);

    bool initialized = false;
    agora::rtc::IRtcEngine* agoraEngine = nullptr;
    uint32_t uid = 0;
    char uidText[16] = {};
    // On the heap: it may have to outlive this engine (see the destructor).
    std::unique_ptr<AgoraEventHandler> eventHandler;
    agora::util::AutoPtr<agora::media::IMediaEngine> mediaEngine;
    std::unordered_map<int, int> groupToStream;
    std::unordered_map<int, int> streamToGroup;

    // Guards agoraEngine and mediaEngine against the kit's event thread,
    // which reaches them through _EnableCustomSampling; written only on the
    // host's thread, and only under it.
    std::mutex sdkMutex;
    // Guards the two stream tables.
    std::mutex streamMutex;
    // The flag of the last Shutdown: a failed start-up's SDK engine is
    // released with it on destruction.
    bool shutdownSync = false;
    // Set while the kit's release runs (also when it throws) and once the SDK
    // engine has been released without waiting: its threads may still call
    // eventHandler, for as long as the kit likes.
    bool kitMayCallIn = false;
};
