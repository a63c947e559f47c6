// Receives the TRTC kit's room events and remote video for the TRTC back end.
#pragma once

#include <atomic>
#include <string>

#include "BaseWrapperEventHandler.h"
#include "TRTCKit.h"

class TXWrapperEngine;

// One object serves as the kit's room-event callback and, for each remote user, as its render
// callback. The binding overrides come from BaseWrapperEventHandler.
class TXEventHandler : public liteav::ITRTCCloudCallback,
                       public liteav::ITRTCVideoRenderCallback,
                       public BaseWrapperEventHandler {
public:
    TXEventHandler();
    ~TXEventHandler() override;

    // Every kit entry is noexcept, and its body runs under castvane::Guarded, so no exception
    // travels back into the kit.
    void onError(liteav::TXLiteAVError errCode, const char* errMsg,
                 void* extraInfo) noexcept override;
    void onWarning(liteav::TXLiteAVWarning warningCode, const char* warningMsg,
                   void* extraInfo) noexcept override;
    void onEnterRoom(int result) noexcept override;
    void onExitRoom(int reason) noexcept override;
    void onRemoteUserEnterRoom(const char* userId) noexcept override;
    void onRemoteUserLeaveRoom(const char* userId, int reason) noexcept override;
    void onUserVideoAvailable(const char* userId, bool available) noexcept override;
    void onUserSubStreamAvailable(const char* userId, bool available) noexcept override;
    void onUserAudioAvailable(const char* userId, bool available) noexcept override;
    void onConnectionLost() noexcept override;
    void onUserVoiceVolume(liteav::TRTCVolumeInfo* userVolumes, uint32_t userVolumesCount,
                           uint32_t totalVolume) noexcept override;
    void onRecvCustomCmdMsg(const char* userId, int32_t cmdID, uint32_t seq, const uint8_t* message,
                            uint32_t messageSize) noexcept override;
    void onMissCustomCmdMsg(const char* userId, int32_t cmdID, int32_t errCode,
                            int32_t missed) noexcept override;

    void onRenderVideoFrame(const char* userId, liteav::TRTCVideoStreamType streamType,
                            liteav::TRTCVideoFrame* frame) noexcept override;
    bool BindObsSourceWithRtcUid(const std::string& name, std::string uid) override;
    bool UnbindObsSourceWithRtcUid(const std::string& name) override;
    // Clears every binding, and the bound sources are released with them.
    void _DropBindings() override;

    void _SetParentEngine(TXWrapperEngine* engine);
    // Whether the handler was ever handed to the kit as a render callback:
    // nothing the kit promises ends those calls, not even the cloud object's
    // destruction.
    bool _KitHoldsRenderCallback() const { return kitHoldsRenderCallback.load(); }

private:
    // The engine this handler serves. It is reached only through With, because the handler may
    // have to outlive the engine.
    EngineLink<TXWrapperEngine> mptr_parent_engine;
    // Keyed by remote user id and built on the gate in the constructor. Because it is declared
    // after mptr_parent_engine, it is destroyed first.
    SourceBindings<std::string> bindings;
    // Set in onRemoteUserEnterRoom and never cleared, so once true it stays true for this
    // handler's life.
    std::atomic<bool> kitHoldsRenderCallback{false};
};
