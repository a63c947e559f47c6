// The back end over the Tencent TRTC kit.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IEngine.h"
#include "TRTCKit.h"
#include "TXWrapperEventHandler.h"

struct SwsContext;

class TXWrapperEngine : public IEngine {
public:
    explicit TXWrapperEngine(void* callback);
    ~TXWrapperEngine() override;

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

    // Ends what a shutdown whose kit call threw left of the kit's shared
    // instance, as that shutdown would have: the handler it may still call
    // removed, then the instance destroyed, which also leaves the room. A
    // start-up does so before it takes the instance, and so does every
    // api_rtc_shutdown. What throws leaves the rest for the next.
    static void EndLeftInstance();

    liteav::TRTCVideoResolution _calc_video_res_base_on_wh(int width, int height);
    int _calc_video_bitrate_base_on_res(liteav::TRTCVideoResolution code);
    void _EnableCustomSampling();
    const char* GetUserIdAsCStr();

    // The event handler's way to the kit and to the local user id, which
    // host calls may change while events run.
    liteav::ITRTCCloud* GetCloud() const { return cloud; }
    void CopyUserId(std::string& out);

private:
    void _SetUserId(const char* text);
    // The cloud object, or null after logging that the operation fn lacks it.
    liteav::ITRTCCloud* _Cloud(const char* fn);

    bool initialized = false;
    liteav::ITRTCCloud* cloud = nullptr;
    // From the handler's addCallback until its removeCallback has returned:
    // the kit may deliver room events to it.
    bool kitHoldsHandler = false;
    char userId[160];
    // On the heap: it may have to outlive this engine (see the destructor).
    std::unique_ptr<TXEventHandler> eventHandler;
    SwsContext* swsContext = nullptr;
    int32_t cachedWidth = 0;
    int32_t cachedHeight = 0;
    std::unique_ptr<uint8_t[]> i420Buffer;
    std::vector<uint8_t> tailRows;
    std::mutex userIdMtx;
};
