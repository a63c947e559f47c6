// castvane's TRTC push path against a bare sws_scale of the same frames and
// against libyuv's ABGRToI420 (RGBA bytes in memory), and the TRTC render path
// per frame against the host's output call alone.
#include <libyuv/convert.h>
#include <util/base.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

#include "TXWrapperEventHandler.h"
#include "castvane.h"
#include "liteav/TRTCStandinControl.h"
#include "ratio_main.h"

namespace {

// Drops every log message, so logging stays out of the measured time.
void QuietLog(int, const char*, va_list, void*) {}

struct Size {
    int w;
    int h;
};
// The benchmark argument indexes this table: Arg(0) runs 1280x720, Arg(1) runs 1920x1080.
const Size kSizes[] = {{1280, 720}, {1920, 1080}};

std::vector<uint8_t> MakeRgba(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    // A deterministic fill that is not one repeated value, so bytes differ across the frame.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + i / 4093);
    return px;
}

BridgeVideoFrame FrameOf(std::vector<uint8_t>& px, int w, int h) {
    BridgeVideoFrame f;
    // Zeroing first leaves unused planes and linesizes at 0; only plane 0 is set, with a stride of
    // w*4, 5120 for 1280.
    std::memset(&f, 0, sizeof(f));
    f.width = uint32_t(w);
    f.height = uint32_t(h);
    f.data[0] = px.data();
    f.linesize[0] = uint32_t(w) * 4;
    return f;
}

void BM_CastvanePush(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    base_set_log_handler(QuietLog, nullptr);
    // Each run starts the exports itself and shuts them down at the end, so runs at both sizes
    // begin from the same state.
    api_rtc_startup(2, "{}", nullptr);
    // Recording is switched off after start-up, so only the pushes run without it, and it is
    // switched back on after shutdown.
    trtc_standin::SetRecordCalls(false);
    auto px = MakeRgba(s.w, s.h);
    BridgeVideoFrame f = FrameOf(px, s.w, s.h);
    api_rtc_push_external_video_frame(&f);  // builds the converter
    for (auto _ : state) benchmark::DoNotOptimize(api_rtc_push_external_video_frame(&f));
    api_rtc_shutdown(false);
    trtc_standin::SetRecordCalls(true);
}
BENCHMARK(BM_CastvanePush)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 10 ms of stereo PCM at 48 kHz, through the export and straight to the kit.
void BM_CastvaneAudioPush(benchmark::State& state) {
    base_set_log_handler(QuietLog, nullptr);
    api_rtc_startup(2, "{}", nullptr);
    trtc_standin::SetRecordCalls(false);
    // 480 frames of 2 channels, every sample 7: 10 ms at 48000 Hz.
    std::vector<int16_t> pcm(480 * 2, 7);
    BridgeAudioFrame f{};
    f.data[0] = reinterpret_cast<uint8_t*>(pcm.data());
    f.frames = 480;
    f.channels = 2;
    f.samples_per_sec = 48000;
    for (auto _ : state) benchmark::DoNotOptimize(api_rtc_push_external_audio_frame(&f));
    api_rtc_shutdown(false);
    trtc_standin::SetRecordCalls(true);
}
BENCHMARK(BM_CastvaneAudioPush);

void BM_KitAudioPush(benchmark::State& state) {
    // The baseline goes to the shared cloud instance directly, with no export or back end in
    // between.
    liteav::ITRTCCloud* cloud = getTRTCShareInstance();
    trtc_standin::SetRecordCalls(false);
    std::vector<int16_t> pcm(480 * 2, 7);
    liteav::TRTCAudioFrame f;
    f.audioFormat = liteav::TRTCAudioFrameFormatPCM;
    f.data = reinterpret_cast<char*>(pcm.data());
    // Length is in bytes: 960 samples of 2 bytes is 1920.
    f.length = uint32_t(pcm.size() * 2);
    f.sampleRate = 48000;
    f.channels = 2;
    for (auto _ : state) {
        // A fresh timestamp is generated per frame inside the loop, so its cost is part of the
        // baseline.
        f.timestamp = cloud->generateCustomPTS();
        cloud->sendCustomAudioData(&f);
    }
    // The shared instance is destroyed once the loop ends.
    destroyTRTCShareInstance();
    trtc_standin::SetRecordCalls(true);
}
BENCHMARK(BM_KitAudioPush);

// The bare conversion, optionally followed by the copy the kit makes of every
// pushed frame.
void BareSwsScale(benchmark::State& state, bool kitCopy) {
    const Size s = kSizes[state.range(0)];
    auto px = MakeRgba(s.w, s.h);
    const size_t area = size_t(s.w) * s.h;
    // out keeps 64 spare bytes past the area*3/2 image; kit stays empty until the first copy sizes
    // it.
    std::vector<uint8_t> out(area * 3 / 2 + 64), kit;
    // Source and destination sizes match, so the context only converts RGBA to planar 4:2:0.
    SwsContext* ctx = sws_getContext(s.w, s.h, AV_PIX_FMT_RGBA, s.w, s.h, AV_PIX_FMT_YUV420P, 0,
                                     nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {px.data()};
    int srcStride[4] = {s.w * 4};
    // The three planes sit back to back: for 1280x720, area is 921,600, U starts there and V at
    // 921,600 + 230,400 = 1,152,000.
    uint8_t* dst[4] = {out.data(), out.data() + area, out.data() + area + area / 4};
    int dstStride[4] = {s.w, s.w / 2, s.w / 2};
    for (auto _ : state) {
        sws_scale(ctx, src, srcStride, 0, s.h, dst, dstStride);
        // Exactly area*3/2 bytes are copied, leaving out the spare bytes.
        if (kitCopy) kit.assign(out.begin(), out.begin() + area * 3 / 2);
        benchmark::ClobberMemory();
    }
    sws_freeContext(ctx);
}

void BM_BareSwsScale(benchmark::State& state) { BareSwsScale(state, false); }
BENCHMARK(BM_BareSwsScale)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BareSwsScaleAndKitCopy(benchmark::State& state) { BareSwsScale(state, true); }
BENCHMARK(BM_BareSwsScaleAndKitCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LibyuvABGRToI420(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    auto px = MakeRgba(s.w, s.h);
    const size_t area = size_t(s.w) * s.h;
    std::vector<uint8_t> out(area * 3 / 2);
    for (auto _ : state) {
        // Writes the same back-to-back plane layout as the sws_scale baseline, with strides equal
        // to the widths.
        libyuv::ABGRToI420(px.data(), s.w * 4, out.data(), s.w, out.data() + area, s.w / 2,
                           out.data() + area + area / 4, s.w / 2, s.w, s.h);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LibyuvABGRToI420)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A host that keeps what it is shown: it copies the three planes.
std::vector<uint8_t> g_hostCopy;
// Copy sizes come from the linesizes, not the width, so g_hostCopy must already hold area +
// 2*chroma bytes; for 1280x720 with strides 1280 and 640 that is 921,600 + 2*230,400 = 1,382,400,
// the size of MakeI420's image.
void HostOutput(void*, void* frame) {
    const auto* f = static_cast<const BridgeVideoFrame*>(frame);
    const size_t area = size_t(f->linesize[0]) * f->height;
    const size_t chroma = size_t(f->linesize[1]) * (f->height / 2);
    uint8_t* dst = g_hostCopy.data();
    std::memcpy(dst, f->data[0], area);
    std::memcpy(dst + area, f->data[1], chroma);
    std::memcpy(dst + area + chroma, f->data[2], chroma);
    benchmark::ClobberMemory();
}
int g_source;
void* HostGetSource(const char*) { return &g_source; }
void HostRelease(void*) {}
void HostResized(void*, int, int) {}

// Packed I420 with no padding: w*h luma bytes followed by two quarter-size chroma planes.
std::vector<uint8_t> MakeI420(const Size& s) {
    std::vector<uint8_t> img(size_t(s.w) * s.h * 3 / 2);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 5);
    return img;
}

void BM_TrtcRenderPath(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    base_set_log_handler(QuietLog, nullptr);
    auto img = MakeI420(s);
    // Sized before the first output call, since HostOutput copies into it without checking its
    // size.
    g_hostCopy.resize(img.size());
    TXEventHandler handler;
    handler.RegisterObsBridgeFuncs(HostOutput, HostGetSource, HostRelease, HostResized);
    // Source "guest" is bound to uid "alice", the uid every frame below carries.
    handler.BindObsSourceWithRtcUid("guest", "alice");
    // One contiguous I420 buffer described as a plain memory frame of w by h.
    liteav::TRTCVideoFrame frame;
    frame.pixelFormat = liteav::TRTCVideoPixelFormat_I420;
    frame.bufferType = liteav::TRTCVideoBufferType_Buffer;
    frame.data = reinterpret_cast<char*>(img.data());
    frame.length = uint32_t(img.size());
    frame.width = uint32_t(s.w);
    frame.height = uint32_t(s.h);
    handler.onRenderVideoFrame("alice", liteav::TRTCVideoStreamTypeBig, &frame);  // size change
    for (auto _ : state)
        handler.onRenderVideoFrame("alice", liteav::TRTCVideoStreamTypeBig, &frame);
}
BENCHMARK(BM_TrtcRenderPath)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_HostOutputAlone(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    auto img = MakeI420(s);
    g_hostCopy.resize(img.size());
    BridgeVideoFrame f;
    std::memset(&f, 0, sizeof(f));
    const size_t area = size_t(s.w) * s.h;
    f.width = uint32_t(s.w);
    f.height = uint32_t(s.h);
    f.linesize[0] = uint32_t(s.w);
    f.linesize[1] = f.linesize[2] = uint32_t(s.w / 2);
    for (auto _ : state) {
        // V starts at area*5/4, which equals area + area/4 since both sizes have areas divisible
        // by 4.
        f.data[0] = img.data();
        f.data[1] = img.data() + area;
        f.data[2] = img.data() + (area * 5) / 4;
        // The host call alone, with the source and plane pointers set up by hand instead of by the
        // render path.
        HostOutput(&g_source, &f);
    }
}
BENCHMARK(BM_HostOutputAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

// Each export push is compared at its own size against the bare conversion, the conversion plus
// the copy, and libyuv.
RTCB_RATIO("BM_CastvanePush/0", "BM_BareSwsScale/0");
RTCB_RATIO("BM_CastvanePush/1", "BM_BareSwsScale/1");
RTCB_RATIO("BM_CastvanePush/0", "BM_BareSwsScaleAndKitCopy/0");
RTCB_RATIO("BM_CastvanePush/1", "BM_BareSwsScaleAndKitCopy/1");
RTCB_RATIO("BM_CastvanePush/0", "BM_LibyuvABGRToI420/0");
RTCB_RATIO("BM_CastvanePush/1", "BM_LibyuvABGRToI420/1");
RTCB_RATIO("BM_CastvaneAudioPush", "BM_KitAudioPush");
// The render path over the host's output call alone, at each size.
RTCB_RATIO("BM_TrtcRenderPath/0", "BM_HostOutputAlone/0");
RTCB_RATIO("BM_TrtcRenderPath/1", "BM_HostOutputAlone/1");

RTCB_BENCH_MAIN()
