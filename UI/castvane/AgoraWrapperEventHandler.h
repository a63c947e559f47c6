// Receives everything the Agora kit reports to the Agora back end: room
// events, remote video frames, and the source bindings they are drawn into.
#pragma once

#include <cstdint>
#include <string>

#include "AgoraKit.h"
#include "BaseWrapperEventHandler.h"

// Only a pointer to the engine is needed here; it is reached solely through the EngineLink member,
// never held by value.
class AgoraWrapperEngine;

// BaseWrapperEventHandler comes third, after the vendor's event and frame interfaces; it owns the
// gate, host callback and bridge functions that every entry below goes through.
class AgoraEventHandler : public agora::rtc::IRtcEngineEventHandler,
                          public agora::media::IVideoFrameObserver,
                          public BaseWrapperEventHandler {
public:
    // Base classes are built before members, so the gate returned by _Gate() already exists when
    // bindings stores a reference to it.
    AgoraEventHandler() : bindings(_Gate()) {}
    ~AgoraEventHandler() override;

    // Null detaches the engine: it waits for a call into the engine under way
    // and keeps later events from reaching it.
    void _SetParentEngine(AgoraWrapperEngine* engine);

    // Room events.
    void onWarning(int warn, const char* msg) noexcept override;
    void onError(int err, const char* msg) noexcept override;
    // Each room event is noexcept, so an exception escaping its body would call std::terminate on
    // a kit thread rather than unwind into the kit.
    void onJoinChannelSuccess(const char* channel, agora::rtc::uid_t uid,
                              int elapsed) noexcept override;
    void onRejoinChannelSuccess(const char* channel, agora::rtc::uid_t uid,
                                int elapsed) noexcept override;
    void onLeaveChannel(const agora::rtc::RtcStats& stats) noexcept override;
    void onUserJoined(agora::rtc::uid_t uid, int elapsed) noexcept override;
    void onUserOffline(agora::rtc::uid_t uid,
                       agora::rtc::USER_OFFLINE_REASON_TYPE reason) noexcept override;
    void onConnectionInterrupted() noexcept override;
    void onConnectionLost() noexcept override;
    void onRequestToken() noexcept override;
    void onTokenPrivilegeWillExpire(const char* token) noexcept override;
    void onLocalAudioStateChanged(agora::rtc::LOCAL_AUDIO_STREAM_STATE state,
                                  agora::rtc::LOCAL_AUDIO_STREAM_ERROR error) noexcept override;
    void onRemoteAudioStateChanged(agora::rtc::uid_t uid, agora::rtc::REMOTE_AUDIO_STATE state,
                                   agora::rtc::REMOTE_AUDIO_STATE_REASON reason,
                                   int elapsed) noexcept override;
    void onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers,
                                 unsigned int speakerNumber, int totalVolume) noexcept override;
    void onUserMuteAudio(agora::rtc::uid_t uid, bool muted) noexcept override;
    void onUserMuteVideo(agora::rtc::uid_t uid, bool muted) noexcept override;
    void onLocalVideoStateChanged(agora::rtc::LOCAL_VIDEO_STREAM_STATE state,
                                  agora::rtc::LOCAL_VIDEO_STREAM_ERROR error) noexcept override;
    void onRemoteVideoStateChanged(agora::rtc::uid_t uid, agora::rtc::REMOTE_VIDEO_STATE state,
                                   agora::rtc::REMOTE_VIDEO_STATE_REASON reason,
                                   int elapsed) noexcept override;
    void onStreamMessage(agora::rtc::uid_t uid, int streamId, const char* data,
                         size_t length) noexcept override;
    void onStreamMessageError(agora::rtc::uid_t uid, int streamId, int code, int missed,
                              int cached) noexcept override;

    // Frame observer.
    bool onCaptureVideoFrame(VideoFrame& videoFrame) noexcept override;
    // Draws only for a bound user: with the gate closed or the uid unbound, bindings.Find gives an
    // empty holder and nothing reaches the host.
    bool onRenderVideoFrame(unsigned int uid, VideoFrame& videoFrame) noexcept override;

    // Source bindings.
    bool BindObsSourceWithRtcUid(const std::string& name, std::string uid) override;
    // Unbinding a second name of a user leaves that user's record alone; only the name whose bind
    // made the record ends it.
    bool UnbindObsSourceWithRtcUid(const std::string& name) override;
    // _Retire calls this first; records leave the maps under the mutex and are released on this
    // thread, except any a render call still holds.
    void _DropBindings() override;

private:
    // The two ways into the parent engine.
    void EnableParentSampling();
    int GroupOf(int streamId);

    // Every engine use runs under its recursive mutex; once set to null, later uses return false
    // without calling in.
    EngineLink<AgoraWrapperEngine> mptr_parent_engine;
    // Keyed by uint32_t, so log lines carry the "agora" tag from BindingKeyTraits<uint32_t>.
    SourceBindings<uint32_t> bindings;
};
