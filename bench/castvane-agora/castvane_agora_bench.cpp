// The Agora render path (row-by-row copy of a padded 1920x1080 I420 frame into
// the bridge's planes) against a bare copy of the same bytes, and the cost of
// the two push paths against calling the kit's media engine directly.
#include <util/base.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

#include "AgoraWrapperEngine.h"
#include "AgoraWrapperEventHandler.h"
#include "agora_standin_control.h"
#include "ratio_main.h"

namespace {

// Every plane row carries 64 padding bytes: the luma stride is 1984 and each chroma stride 1024,
// so strides differ from the widths.
constexpr int kW = 1920, kH = 1080, kPad = 64;

// Owns three padded I420 planes and a VideoFrame whose buffers point into them, so the vectors
// must stay alive and unresized while f is used.
struct PaddedFrame {
    // Luma is 1984*1080 bytes of 1; each chroma plane is 1024*540 bytes, of 2 and of 3.
    PaddedFrame()
        : y(size_t(kW + kPad) * kH, 1),
          u(size_t(kW / 2 + kPad) * (kH / 2), 2),
          v(size_t(kW / 2 + kPad) * (kH / 2), 3) {
        f.type = agora::media::FRAME_TYPE_YUV420;
        f.width = kW;
        f.height = kH;
        f.yStride = kW + kPad;
        f.uStride = f.vStride = kW / 2 + kPad;
        f.yBuffer = y.data();
        f.uBuffer = u.data();
        f.vBuffer = v.data();
    }
    std::vector<uint8_t> y, u, v;
    agora::media::IVideoFrameObserver::VideoFrame f{};
};

int g_source;
uint64_t g_outputs;
// Adding the first luma byte of each delivered frame gives every output call an effect the
// benchmark keeps.
void Output(void*, void* frame) { g_outputs += static_cast<BridgeVideoFrame*>(frame)->data[0][0]; }
// Every name resolves to the address of g_source.
void* GetSource(const char*) { return &g_source; }
void Release(void*) {}
void Resized(void*, int, int) {}
void Quiet(int, const char*, va_list, void*) {}

void BM_AgoraRender1080p(benchmark::State& state) {
    AgoraEventHandler handler;
    handler.RegisterObsBridgeFuncs(Output, GetSource, Release, Resized);
    // Source "S" is bound to uid "7", the string form of the uid 7 passed to onRenderVideoFrame
    // below.
    handler.BindObsSourceWithRtcUid("S", "7");
    PaddedFrame frame;
    handler.onRenderVideoFrame(7, frame.f);  // allocates the planes once
    for (auto _ : state) {
        handler.onRenderVideoFrame(7, frame.f);
        benchmark::ClobberMemory();
    }
    // Throughput counts the unpadded I420 payload, 1920*1080*3/2 = 3,110,400 bytes per frame, the
    // same figure as the bare copy so the two compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * (kW * kH * 3 / 2));
}
BENCHMARK(BM_AgoraRender1080p);

// The same bytes moved with one copy per plane, from planes without padding.
void BM_BareCopy1080p(benchmark::State& state) {
    // Unpadded source planes filled like PaddedFrame's, each copied whole with one memcpy.
    std::vector<uint8_t> sy(size_t(kW) * kH, 1), su(size_t(kW / 2) * (kH / 2), 2), sv(su.size(), 3);
    std::vector<uint8_t> dy(sy.size()), du(su.size()), dv(sv.size());
    for (auto _ : state) {
        std::memcpy(dy.data(), sy.data(), sy.size());
        std::memcpy(du.data(), su.data(), su.size());
        std::memcpy(dv.data(), sv.data(), sv.size());
        benchmark::DoNotOptimize(dy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (kW * kH * 3 / 2));
}
BENCHMARK(BM_BareCopy1080p);

// A started back end over the kit, with its media engine.
struct Started {
    // Call recording is switched off before start-up so the timed push loops run without it; the
    // media engine is then queried from the kit's engine for the direct baselines.
    Started() {
        agora_standin::Reset();
        agora_standin::SetRecordCalls(false);
        engine.Startup(R"({"appID":"bench"})");
        media.queryInterface(createAgoraRtcEngine(), agora::rtc::AGORA_IID_MEDIA_ENGINE);
    }
    // The media reference is released before Shutdown, in reverse of the order it was taken.
    ~Started() {
        media.reset();
        engine.Shutdown(true);
        agora_standin::Reset();
    }
    AgoraWrapperEngine engine{nullptr};
    agora::util::AutoPtr<agora::media::IMediaEngine> media;
};

void BM_PushVideoFrame(benchmark::State& state) {
    Started s;
    // 1280x720 RGBA is 3,686,400 zero bytes; no linesize is set on the bridge frame.
    std::vector<uint8_t> rgba(1280 * 720 * 4);
    BridgeVideoFrame f{};
    f.width = 1280;
    f.height = 720;
    f.data[0] = rgba.data();
    for (auto _ : state) benchmark::DoNotOptimize(s.engine.PushExternalVideoFrame(&f));
}
BENCHMARK(BM_PushVideoFrame);

void BM_KitPushVideoFrame(benchmark::State& state) {
    Started s;
    std::vector<uint8_t> rgba(1280 * 720 * 4);
    // The same buffer described straight to the media engine, with no back end in between.
    agora::media::ExternalVideoFrame f{};
    f.type = agora::media::ExternalVideoFrame::VIDEO_BUFFER_RAW_DATA;
    f.format = agora::media::ExternalVideoFrame::VIDEO_PIXEL_RGBA;
    f.buffer = rgba.data();
    f.stride = 1280;
    f.height = 720;
    for (auto _ : state) benchmark::DoNotOptimize(s.media->pushVideoFrame(&f));
}
BENCHMARK(BM_KitPushVideoFrame);

void BM_PushAudioFrame(benchmark::State& state) {
    Started s;
    // 480 frames of 2 channels at 48000 Hz is 10 ms of audio.
    std::vector<int16_t> pcm(480 * 2);
    BridgeAudioFrame f{};
    f.data[0] = reinterpret_cast<uint8_t*>(pcm.data());
    f.frames = 480;
    f.channels = 2;
    f.samples_per_sec = 48000;
    for (auto _ : state) benchmark::DoNotOptimize(s.engine.PushExternalAudioFrame(&f));
}
BENCHMARK(BM_PushAudioFrame);

void BM_KitPushAudioFrame(benchmark::State& state) {
    Started s;
    std::vector<int16_t> pcm(480 * 2);
    // The same 10 ms as the bridge frame: 480 samples per channel, 2 bytes each, 2 channels.
    agora::media::AudioFrame f{};
    f.samples = 480;
    f.bytesPerSample = 2;
    f.channels = 2;
    f.samplesPerSec = 48000;
    f.buffer = pcm.data();
    for (auto _ : state) benchmark::DoNotOptimize(s.media->pushAudioFrame(&f));
}
BENCHMARK(BM_KitPushAudioFrame);

// Each castvane path is paired with the baseline that does the same work with less in between.
RTCB_RATIO("BM_AgoraRender1080p", "BM_BareCopy1080p");
RTCB_RATIO("BM_PushVideoFrame", "BM_KitPushVideoFrame");
RTCB_RATIO("BM_PushAudioFrame", "BM_KitPushAudioFrame");

// A global whose constructor installs the silent log handler during static initialisation, before
// any benchmark runs.
struct QuietLog {
    QuietLog() { base_set_log_handler(Quiet, nullptr); }
} g_quiet;

}  // namespace

RTCB_BENCH_MAIN()
