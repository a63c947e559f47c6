// Engine of the stand-in Agora RTC kit: the engine interface, its records and
// the room event handler.
#pragma once

#include "agora_standin/AgoraBase.h"
#include "agora_standin/IAgoraMediaEngine.h"

namespace agora {
namespace rtc {

struct RtcStats {
    unsigned int duration;
    unsigned int txBytes;
    unsigned int rxBytes;
    unsigned int txAudioBytes;
    unsigned int txVideoBytes;
    unsigned int rxAudioBytes;
    unsigned int rxVideoBytes;
    unsigned short txKBitRate;
    unsigned short rxKBitRate;
    unsigned short rxAudioKBitRate;
    unsigned short txAudioKBitRate;
    unsigned short rxVideoKBitRate;
    unsigned short txVideoKBitRate;
    unsigned short lastmileDelay;
    unsigned short txPacketLossRate;
    unsigned short rxPacketLossRate;
    unsigned int userCount;
    double cpuAppUsage;
    double cpuTotalUsage;
    int gatewayRtt;
    double memoryAppUsageRatio;
};

struct AudioVolumeInfo {
    uid_t uid;
    unsigned int volume;  // 0 to 255
    unsigned int vad;
};

// Room events. Every event has an empty default; they arrive on the kit's
// event thread.
class AGORA_API IRtcEngineEventHandler {
public:
    virtual ~IRtcEngineEventHandler() {}
    virtual void onWarning(int /*warn*/, const char* /*msg*/) {}
    virtual void onError(int /*err*/, const char* /*msg*/) {}
    virtual void onJoinChannelSuccess(const char* /*channel*/, uid_t /*uid*/, int /*elapsed*/) {}
    virtual void onRejoinChannelSuccess(const char* /*channel*/, uid_t /*uid*/, int /*elapsed*/) {}
    virtual void onLeaveChannel(const RtcStats& /*stats*/) {}
    virtual void onUserJoined(uid_t /*uid*/, int /*elapsed*/) {}
    virtual void onUserOffline(uid_t /*uid*/, USER_OFFLINE_REASON_TYPE /*reason*/) {}
    virtual void onConnectionInterrupted() {}
    virtual void onConnectionLost() {}
    virtual void onRequestToken() {}
    virtual void onTokenPrivilegeWillExpire(const char* /*token*/) {}
    virtual void onLocalAudioStateChanged(LOCAL_AUDIO_STREAM_STATE /*state*/,
                                          LOCAL_AUDIO_STREAM_ERROR /*error*/) {}
    virtual void onRemoteAudioStateChanged(uid_t /*uid*/, REMOTE_AUDIO_STATE /*state*/,
                                           REMOTE_AUDIO_STATE_REASON /*reason*/, int /*elapsed*/) {}
    virtual void onAudioVolumeIndication(const AudioVolumeInfo* /*speakers*/,
                                         unsigned int /*speakerNumber*/, int /*totalVolume*/) {}
    virtual void onUserMuteAudio(uid_t /*uid*/, bool /*muted*/) {}
    virtual void onUserMuteVideo(uid_t /*uid*/, bool /*muted*/) {}
    virtual void onLocalVideoStateChanged(LOCAL_VIDEO_STREAM_STATE /*state*/,
                                          LOCAL_VIDEO_STREAM_ERROR /*error*/) {}
    virtual void onRemoteVideoStateChanged(uid_t /*uid*/, REMOTE_VIDEO_STATE /*state*/,
                                           REMOTE_VIDEO_STATE_REASON /*reason*/, int /*elapsed*/) {}
    virtual void onStreamMessage(uid_t /*uid*/, int /*streamId*/, const char* /*data*/,
                                 size_t /*length*/) {}
    virtual void onStreamMessageError(uid_t /*uid*/, int /*streamId*/, int /*code*/, int /*missed*/,
                                      int /*cached*/) {}
};

// Handed to initialize (48 bytes).
struct RtcEngineContext {
    IRtcEngineEventHandler* eventHandler;
    const char* appId;
    void* context;
    unsigned int areaCode;
    void* logConfig;
    int threadPriority;
    int channelMode;
};

// Handed to setVideoEncoderConfiguration (36 bytes).
struct VideoEncoderConfiguration {
    int width;
    int height;
    int frameRate;
    int minFrameRate;
    int bitrate;
    int minBitrate;
    int orientationMode;
    int degradationPreference;
    int mirrorMode;
};

class AGORA_API IRtcEngine {
public:
    // Ends the process's engine, if there is one; its calls are refused from
    // then on.
    //  - sync true: returns once the threads of the engine it ends have
    //    stopped. Until then they may still deliver, to the event handler and
    //    the frame observer the engine was given, events and frames they had
    //    started or queued. With no engine current it returns at once: it does
    //    not wait for threads that an earlier release left running.
    //  - sync false: may return at once. The engine's threads may go on for a
    //    while delivering, to that handler and observer, the events and frames
    //    they had started or queued, then stop; nothing tells when.
    // So the handler and the observer must stay valid after a release that
    // did not wait for as long as the caller cannot rule out such a call.
    // Never called on one of the kit's own threads (inside an event or a
    // frame): this kit ends the process there, with a line on stderr.
    static void release(bool sync = false);

    virtual int initialize(const RtcEngineContext& context) = 0;
    virtual const char* getVersion(int* build) = 0;
    virtual int queryInterface(INTERFACE_ID_TYPE iid, void** inter) = 0;
    virtual int setChannelProfile(CHANNEL_PROFILE_TYPE profile) = 0;
    virtual int setClientRole(CLIENT_ROLE_TYPE role) = 0;
    virtual int enableVideo() = 0;
    virtual int enableLocalVideo(bool enabled) = 0;
    virtual int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
    virtual int joinChannel(const char* token, const char* channelId, const char* info,
                            uid_t uid) = 0;
    virtual int leaveChannel() = 0;
    virtual int muteLocalAudioStream(bool mute) = 0;
    virtual int muteLocalVideoStream(bool mute) = 0;
    virtual int enableAudioVolumeIndication(int interval, int smooth, bool reportVad) = 0;
    virtual int setExternalAudioSource(bool enabled, int sampleRate, int channels) = 0;
    virtual int setRecordingAudioFrameParameters(int sampleRate, int channel,
                                                 RAW_AUDIO_FRAME_OP_MODE_TYPE mode,
                                                 int samplesPerCall) = 0;
    virtual int createDataStream(int* streamId, bool reliable, bool ordered) = 0;
    virtual int sendStreamMessage(int streamId, const char* data, size_t length) = 0;
    // A tuning switch taken once after set-up.
    virtual int setStartupOption(int value) = 0;

protected:
    virtual ~IRtcEngine() {}
};

}  // namespace rtc

namespace util {

// Holds one interface obtained by queryInterface and ends it when replaced or
// destroyed.
template <class T>
class AutoPtr {
public:
    AutoPtr() : ptr_(nullptr) {}
    ~AutoPtr() { reset(); }
    AutoPtr(const AutoPtr&) = delete;
    AutoPtr& operator=(const AutoPtr&) = delete;

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    void reset(T* ptr = nullptr) {
        if (ptr == ptr_) return;
        if (ptr_) ptr_->release();
        ptr_ = ptr;
    }
    // Gives the held interface up without ending it.
    T* detach() {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }
    // On success (0) holds the queried interface, ending a different one held
    // before; otherwise keeps what it held. Answers the engine's code.
    int queryInterface(rtc::IRtcEngine* engine, rtc::INTERFACE_ID_TYPE iid) {
        void* p = nullptr;
        int r = engine->queryInterface(iid, &p);
        if (r == 0 && p) reset(static_cast<T*>(p));
        return r;
    }

private:
    T* ptr_;
};

}  // namespace util
}  // namespace agora

extern "C" AGORA_API agora::rtc::IRtcEngine* createAgoraRtcEngine();
