// Media engine of the stand-in Agora RTC kit: the raw video frame observer and
// the external video and audio push.
#pragma once

#include "agora_standin/AgoraBase.h"

namespace agora {
namespace media {

enum VIDEO_FRAME_TYPE {
    FRAME_TYPE_YUV420 = 0,  // three planes, Y full size, U and V half in both directions
    FRAME_TYPE_YUV422 = 1,
    FRAME_TYPE_RGBA = 2,
};

enum VIDEO_OBSERVER_POSITION {
    POSITION_POST_CAPTURER = 1 << 0,
    POSITION_PRE_RENDERER = 1 << 1,
    POSITION_PRE_ENCODER = 1 << 2,
};

class AGORA_API IVideoFrameObserver {
public:
    struct VideoFrame {
        VIDEO_FRAME_TYPE type;
        int width;
        int height;
        int yStride;  // bytes per row, may exceed the width
        int uStride;
        int vStride;
        void* yBuffer;
        void* uBuffer;
        void* vBuffer;
        int rotation;
        int64_t renderTimeMs;
        int avsync_type;
    };

    virtual ~IVideoFrameObserver() {}
    virtual bool onCaptureVideoFrame(VideoFrame& videoFrame) = 0;
    virtual bool onRenderVideoFrame(unsigned int uid, VideoFrame& videoFrame) = 0;
    virtual bool onPreEncodeVideoFrame(VideoFrame& /*videoFrame*/) { return true; }
    virtual VIDEO_FRAME_TYPE getVideoFormatPreference() { return FRAME_TYPE_YUV420; }
    virtual bool getRotationApplied() { return false; }
    virtual bool getMirrorApplied() { return false; }
    virtual bool getSmoothRenderingEnabled() { return false; }
    virtual uint32_t getObservedFramePosition() {
        return static_cast<uint32_t>(POSITION_POST_CAPTURER | POSITION_PRE_RENDERER);
    }
    virtual bool isMultipleChannelFrameWanted() { return false; }
    virtual bool onRenderVideoFrameEx(const char* /*channelId*/, unsigned int /*uid*/,
                                      VideoFrame& /*videoFrame*/) {
        return true;
    }
};

// A video frame pushed into the external video source (56 bytes).
struct ExternalVideoFrame {
    enum VIDEO_BUFFER_TYPE { VIDEO_BUFFER_RAW_DATA = 1 };
    enum VIDEO_PIXEL_FORMAT { VIDEO_PIXEL_UNKNOWN = 0, VIDEO_PIXEL_I420 = 1, VIDEO_PIXEL_RGBA = 4 };

    VIDEO_BUFFER_TYPE type;
    VIDEO_PIXEL_FORMAT format;
    void* buffer;
    int stride;  // pixels per row
    int height;
    int cropLeft;
    int cropTop;
    int cropRight;
    int cropBottom;
    int rotation;
    long long timestamp;
};

// An audio frame pushed into the external audio source (48 bytes).
struct AudioFrame {
    enum AUDIO_FRAME_TYPE { FRAME_TYPE_PCM16 = 0 };

    AUDIO_FRAME_TYPE type;
    int samples;  // per channel
    int bytesPerSample;
    int channels;
    int samplesPerSec;
    void* buffer;
    int64_t renderTimeMs;
    int avsync_type;
};

class AGORA_API IMediaEngine {
public:
    virtual int registerVideoFrameObserver(IVideoFrameObserver* observer) = 0;
    virtual int setExternalVideoSource(bool enable, bool useTexture) = 0;
    virtual int pushVideoFrame(ExternalVideoFrame* frame) = 0;
    virtual int pushAudioFrame(AudioFrame* frame) = 0;
    // Ends this media engine; the pointer is invalid afterwards.
    virtual void release() = 0;

protected:
    virtual ~IMediaEngine() {}
};

}  // namespace media
}  // namespace agora
