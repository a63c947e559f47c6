// Stand-in for the TRTC kit's public interface: the cloud object, its event
// and render callbacks and the records they exchange, as castvane uses them.
// Records are little-endian with natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define TRTC_STANDIN_API __declspec(dllexport)
#else
#define TRTC_STANDIN_API __attribute__((visibility("default")))
#endif

namespace liteav {

typedef void* TXView;

typedef int TXLiteAVError;
typedef int TXLiteAVWarning;

enum TRTCVideoStreamType {
    TRTCVideoStreamTypeBig = 0,
    TRTCVideoStreamTypeSmall = 1,
    TRTCVideoStreamTypeSub = 2,
};

enum TRTCVideoPixelFormat {
    TRTCVideoPixelFormat_Unknown = 0,
    TRTCVideoPixelFormat_I420 = 1,
    TRTCVideoPixelFormat_Texture_2D = 2,
    TRTCVideoPixelFormat_BGRA32 = 3,
};

enum TRTCVideoBufferType {
    TRTCVideoBufferType_Unknown = 0,
    TRTCVideoBufferType_Buffer = 1,
    TRTCVideoBufferType_Texture = 3,
};

enum TRTCVideoResolution {
    TRTCVideoResolution_120_120 = 1,
    TRTCVideoResolution_160_160 = 3,
    TRTCVideoResolution_270_270 = 5,
    TRTCVideoResolution_480_480 = 7,
    TRTCVideoResolution_160_120 = 50,
    TRTCVideoResolution_240_180 = 52,
    TRTCVideoResolution_280_210 = 54,
    TRTCVideoResolution_320_240 = 56,
    TRTCVideoResolution_400_300 = 58,
    TRTCVideoResolution_480_360 = 60,
    TRTCVideoResolution_640_480 = 62,
    TRTCVideoResolution_960_720 = 64,
    TRTCVideoResolution_160_90 = 100,
    TRTCVideoResolution_256_144 = 102,
    TRTCVideoResolution_320_180 = 104,
    TRTCVideoResolution_480_270 = 106,
    TRTCVideoResolution_640_360 = 108,
    TRTCVideoResolution_960_540 = 110,
    TRTCVideoResolution_1280_720 = 112,
    TRTCVideoResolution_1920_1080 = 114,
};

enum TRTCVideoResolutionMode {
    TRTCVideoResolutionModeLandscape = 0,
    TRTCVideoResolutionModePortrait = 1,
};

enum TRTCRoleType {
    TRTCRoleAnchor = 20,
    TRTCRoleAudience = 21,
};

enum TRTCAppScene {
    TRTCAppSceneVideoCall = 0,
    TRTCAppSceneLIVE = 1,
};

enum TRTCAudioFrameFormat {
    TRTCAudioFrameFormatNone = 0,
    TRTCAudioFrameFormatPCM = 1,
};

enum TRTCVideoRotation {
    TRTCVideoRotation0 = 0,
};

// Room entry; the kit copies the texts during enterRoom.
struct TRTCParams {
    uint32_t sdkAppId = 0;
    const char* userId = nullptr;
    const char* userSig = nullptr;
    uint32_t roomId = 0;
    const char* strRoomId = nullptr;
    TRTCRoleType role = TRTCRoleAnchor;
    const char* streamId = nullptr;
    const char* userDefineRecordId = nullptr;
    const char* privateMapKey = nullptr;
    const char* bussInfo = nullptr;
};

struct TRTCVideoEncParam {
    TRTCVideoResolution videoResolution = TRTCVideoResolution_640_360;
    TRTCVideoResolutionMode resMode = TRTCVideoResolutionModeLandscape;
    int32_t videoFps = 15;
    int32_t videoBitrate = 550;
    int32_t minVideoBitrate = 0;
    bool enableAdjustRes = false;
};

struct TRTCVideoFrame {
    TRTCVideoPixelFormat pixelFormat = TRTCVideoPixelFormat_Unknown;
    TRTCVideoBufferType bufferType = TRTCVideoBufferType_Unknown;
    char* data = nullptr;
    int textureId = -1;
    uint32_t length = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t timestamp = 0;
    TRTCVideoRotation rotation = TRTCVideoRotation0;
};

struct TRTCAudioFrame {
    TRTCAudioFrameFormat audioFormat = TRTCAudioFrameFormatNone;
    char* data = nullptr;
    uint32_t length = 0;
    uint32_t sampleRate = 48000;
    uint32_t channels = 1;
    uint64_t timestamp = 0;
};

// One speaker of a volume report; a null userId is the local user.
struct TRTCVolumeInfo {
    const char* userId = nullptr;
    uint32_t volume = 0;
    uint32_t reserved = 0;
};

static_assert(sizeof(TRTCParams) == 80, "TRTCParams is 80 bytes");
static_assert(offsetof(TRTCParams, sdkAppId) == 0, "sdkAppId at 0");
static_assert(offsetof(TRTCParams, userId) == 8, "userId at 8");
static_assert(offsetof(TRTCParams, userSig) == 16, "userSig at 16");
static_assert(offsetof(TRTCParams, roomId) == 24, "roomId at 24");
static_assert(offsetof(TRTCParams, strRoomId) == 32, "strRoomId at 32");
static_assert(offsetof(TRTCParams, role) == 40, "role at 40");
static_assert(offsetof(TRTCParams, streamId) == 48, "streamId at 48");
static_assert(offsetof(TRTCParams, userDefineRecordId) == 56, "userDefineRecordId at 56");
static_assert(offsetof(TRTCParams, privateMapKey) == 64, "privateMapKey at 64");
static_assert(offsetof(TRTCParams, bussInfo) == 72, "bussInfo at 72");

static_assert(sizeof(TRTCVideoEncParam) == 24, "TRTCVideoEncParam is 24 bytes");
static_assert(offsetof(TRTCVideoEncParam, resMode) == 4, "resMode at 4");
static_assert(offsetof(TRTCVideoEncParam, videoFps) == 8, "videoFps at 8");
static_assert(offsetof(TRTCVideoEncParam, videoBitrate) == 12, "videoBitrate at 12");
static_assert(offsetof(TRTCVideoEncParam, minVideoBitrate) == 16, "minVideoBitrate at 16");
static_assert(offsetof(TRTCVideoEncParam, enableAdjustRes) == 20, "enableAdjustRes at 20");

static_assert(sizeof(TRTCVideoFrame) == 48, "TRTCVideoFrame is 48 bytes");
static_assert(offsetof(TRTCVideoFrame, pixelFormat) == 0, "pixelFormat at 0");
static_assert(offsetof(TRTCVideoFrame, bufferType) == 4, "bufferType at 4");
static_assert(offsetof(TRTCVideoFrame, data) == 8, "data at 8");
static_assert(offsetof(TRTCVideoFrame, textureId) == 16, "textureId at 16");
static_assert(offsetof(TRTCVideoFrame, length) == 20, "length at 20");
static_assert(offsetof(TRTCVideoFrame, width) == 24, "width at 24");
static_assert(offsetof(TRTCVideoFrame, height) == 28, "height at 28");
static_assert(offsetof(TRTCVideoFrame, timestamp) == 32, "timestamp at 32");
static_assert(offsetof(TRTCVideoFrame, rotation) == 40, "rotation at 40");

static_assert(sizeof(TRTCAudioFrame) == 40, "TRTCAudioFrame is 40 bytes");
static_assert(offsetof(TRTCAudioFrame, data) == 8, "data at 8");
static_assert(offsetof(TRTCAudioFrame, length) == 16, "length at 16");
static_assert(offsetof(TRTCAudioFrame, sampleRate) == 20, "sampleRate at 20");
static_assert(offsetof(TRTCAudioFrame, channels) == 24, "channels at 24");
static_assert(offsetof(TRTCAudioFrame, timestamp) == 32, "timestamp at 32");

static_assert(sizeof(TRTCVolumeInfo) == 16, "TRTCVolumeInfo is 16 bytes");
static_assert(offsetof(TRTCVolumeInfo, volume) == 8, "volume at 8");

// Room events, delivered one at a time on the process's main dispatch queue.
class ITRTCCloudCallback {
public:
    virtual ~ITRTCCloudCallback() = default;
    virtual void onError(TXLiteAVError errCode, const char* errMsg, void* extraInfo) = 0;
    virtual void onWarning(TXLiteAVWarning warningCode, const char* warningMsg,
                           void* extraInfo) = 0;
    // result > 0: milliseconds the entry took; result < 0: the entry failed.
    virtual void onEnterRoom(int result) = 0;
    virtual void onExitRoom(int reason) = 0;
    virtual void onRemoteUserEnterRoom(const char* userId) { (void)userId; }
    virtual void onRemoteUserLeaveRoom(const char* userId, int reason) {
        (void)userId;
        (void)reason;
    }
    virtual void onUserVideoAvailable(const char* userId, bool available) {
        (void)userId;
        (void)available;
    }
    virtual void onUserSubStreamAvailable(const char* userId, bool available) {
        (void)userId;
        (void)available;
    }
    virtual void onUserAudioAvailable(const char* userId, bool available) {
        (void)userId;
        (void)available;
    }
    virtual void onConnectionLost() {}
    virtual void onUserVoiceVolume(TRTCVolumeInfo* userVolumes, uint32_t userVolumesCount,
                                   uint32_t totalVolume) {
        (void)userVolumes;
        (void)userVolumesCount;
        (void)totalVolume;
    }
    virtual void onRecvCustomCmdMsg(const char* userId, int32_t cmdID, uint32_t seq,
                                    const uint8_t* message, uint32_t messageSize) {
        (void)userId;
        (void)cmdID;
        (void)seq;
        (void)message;
        (void)messageSize;
    }
    virtual void onMissCustomCmdMsg(const char* userId, int32_t cmdID, int32_t errCode,
                                    int32_t missed) {
        (void)userId;
        (void)cmdID;
        (void)errCode;
        (void)missed;
    }
};

// Decoded remote video, called from the kit's video thread. Neither a null
// callback set in its place nor the cloud object's destruction waits for a
// call under way.
class ITRTCVideoRenderCallback {
public:
    virtual void onRenderVideoFrame(const char* userId, TRTCVideoStreamType streamType,
                                    TRTCVideoFrame* frame) = 0;

protected:
    ~ITRTCVideoRenderCallback() = default;
};

class ITRTCCloud {
public:
    // Registration happens on the main dispatch queue. After removal returns
    // no room event reaches the callback: on the queue's thread it is
    // immediate, from any other thread it waits until the queue has removed
    // it. Neither says anything of render callbacks.
    virtual void addCallback(ITRTCCloudCallback* callback) = 0;
    virtual void removeCallback(ITRTCCloudCallback* callback) = 0;
    virtual const char* getSDKVersion() = 0;

    virtual void enterRoom(const TRTCParams& params, TRTCAppScene scene) = 0;
    virtual void exitRoom() = 0;

    virtual void setVideoEncoderParam(const TRTCVideoEncParam& param) = 0;
    virtual void muteLocalAudio(bool mute) = 0;
    virtual void muteLocalVideo(bool mute) = 0;
    virtual void enableAudioVolumeEvaluation(uint32_t interval) = 0;
    virtual void stopLocalAudio() = 0;
    virtual void stopLocalPreview() = 0;

    virtual void enableCustomVideoCapture(bool enable) = 0;
    virtual void enableCustomAudioCapture(bool enable) = 0;
    // Both copy what they need before returning.
    virtual void sendCustomVideoData(TRTCVideoFrame* frame) = 0;
    virtual void sendCustomAudioData(TRTCAudioFrame* frame) = 0;
    // Milliseconds on the kit's monotonic clock.
    virtual uint64_t generateCustomPTS() = 0;

    virtual void startRemoteView(const char* userId, TRTCVideoStreamType streamType,
                                 TXView view) = 0;
    virtual void stopRemoteView(const char* userId, TRTCVideoStreamType streamType) = 0;
    virtual int setRemoteVideoRenderCallback(const char* userId, TRTCVideoPixelFormat pixelFormat,
                                             TRTCVideoBufferType bufferType,
                                             ITRTCVideoRenderCallback* callback) = 0;

    virtual bool sendCustomCmdMsg(uint32_t cmdID, const uint8_t* data, uint32_t dataSize,
                                  bool reliable, bool ordered) = 0;

protected:
    virtual ~ITRTCCloud() = default;
};

}  // namespace liteav

// The process's one cloud object: created on first call, same object until
// destroyTRTCShareInstance; never null. Destroying it says nothing of its
// video thread: frames under way or queued may still reach the render
// callbacks registered with it afterwards, for a while.
extern "C" TRTC_STANDIN_API liteav::ITRTCCloud* getTRTCShareInstance();
extern "C" TRTC_STANDIN_API void destroyTRTCShareInstance();
