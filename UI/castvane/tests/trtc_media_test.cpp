// TRTC back end: encoder settings, video push through the converter, audio push.
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "refused_push.h"
#include "trtc_fixture.h"

namespace {

using castvane_test::BadPush;
using castvane_test::BadPushFrame;
using castvane_test::TrtcTest;
using trtc_standin::Calls;

// The requested width and height, the shape label expected after "Calc Ratio: ", and the
// resolution code and bitrate expected in the kit parameters.
struct EncCase {
    int width;
    int height;
    const char* shape;
    int code;
    int bitrate;
};

class EncoderTables : public TrtcTest, public ::testing::WithParamInterface<EncCase> {};

// Each request gives exactly one setVideoEncoderParam with resMode 0, the requested fps, a minimum
// bitrate of 0 and adjustment off. The log line echoes both the request and the computed values.
TEST_P(EncoderTables, ResolutionAndBitrateFollowShapeAndArea) {
    const EncCase& c = GetParam();
    Start();
    host->Clear();
    const std::string json = R"({"width":)" + std::to_string(c.width) + R"(,"height":)" +
                             std::to_string(c.height) + R"(,"fps":30})";
    ASSERT_TRUE(api_rtc_set_video_encoder_configure(json.c_str()));
    auto calls = Calls("setVideoEncoderParam");
    ASSERT_EQ(calls.size(), 1u);
    const liteav::TRTCVideoEncParam& p = calls[0].encParam;
    EXPECT_EQ(int(p.videoResolution), c.code);
    EXPECT_EQ(int(p.videoBitrate), c.bitrate);
    EXPECT_EQ(int(p.resMode), 0);
    EXPECT_EQ(p.videoFps, 30);
    EXPECT_EQ(p.minVideoBitrate, 0);
    EXPECT_FALSE(p.enableAdjustRes);
    EXPECT_TRUE(host->HasLog(LOG_INFO, std::string("Calc Ratio: ") + c.shape));
    const std::string line =
        "[TRTC] fn:SetVideoEncoderConfiguration, width:" + std::to_string(c.width) +
        ", height:" + std::to_string(c.height) +
        ", calc-videoResolution:" + std::to_string(c.code) +
        ", resMode:0, videoFps:30, videoBitrate:" + std::to_string(c.bitrate) +
        ", minVideoBitrate:0, enableAdjustRes:0";
    EXPECT_TRUE(host->HasLog(LOG_INFO, line)) << line;
}

// Sizes in the tables keep their own code and bitrate. Squares up to 480 are "1:1", while 481×481
// gets 114/3000, the same as 1920×1080. 240×180 is "4:3" yet gets 52/3000. Shapes outside the
// tables are "unknown": 641×480 gives 110/1300, portrait 720×1280 gives 112/1800, and zero or
// negative sizes give 100/250.
INSTANTIATE_TEST_SUITE_P(
    Sizes, EncoderTables,
    ::testing::Values(EncCase{1280, 720, "16:9", 112, 1800}, EncCase{640, 480, "4:3", 62, 900},
                      EncCase{320, 240, "4:3", 56, 375}, EncCase{240, 180, "4:3", 52, 3000},
                      EncCase{1920, 1080, "16:9", 114, 3000}, EncCase{480, 480, "1:1", 7, 500},
                      EncCase{481, 481, "1:1", 114, 3000}, EncCase{641, 480, "unknown", 110, 1300},
                      EncCase{720, 1280, "unknown", 112, 1800},
                      EncCase{1366, 768, "unknown", 114, 3000}, EncCase{0, 0, "unknown", 100, 250},
                      EncCase{640, 0, "unknown", 100, 250}, EncCase{120, 120, "1:1", 1, 120},
                      EncCase{121, 121, "1:1", 3, 150}, EncCase{270, 270, "1:1", 5, 300},
                      EncCase{160, 120, "4:3", 50, 150}, EncCase{280, 210, "4:3", 54, 300},
                      EncCase{400, 300, "4:3", 58, 450}, EncCase{480, 360, "4:3", 60, 600},
                      EncCase{960, 720, "4:3", 64, 1500}, EncCase{961, 721, "unknown", 112, 1800},
                      EncCase{1024, 768, "4:3", 114, 3000}, EncCase{160, 90, "16:9", 100, 250},
                      EncCase{256, 144, "16:9", 102, 300}, EncCase{320, 180, "16:9", 104, 400},
                      EncCase{480, 270, "16:9", 106, 550}, EncCase{640, 360, "16:9", 108, 900},
                      EncCase{960, 540, "16:9", 110, 1300},
                      EncCase{-640, 360, "unknown", 100, 250}));

// Without "fps" in the JSON, the kit receives fps 0 rather than a default.
TEST_F(TrtcTest, EncoderWithoutFpsSendsZero) {
    Start();
    ASSERT_TRUE(api_rtc_set_video_encoder_configure(R"({"width":640,"height":360})"));
    ASSERT_EQ(Calls("setVideoEncoderParam").size(), 1u);
    EXPECT_EQ(Calls("setVideoEncoderParam")[0].encParam.videoFps, 0);
}

// A host RGBA frame with rows of exactly 4 x width bytes.
struct RgbaFrame {
    // Bytes come from the index and the seed, so different seeds give different images. Values
    // wrap in uint8_t: with seed 3, byte 100 is 700 + 39 + 1 = 740, stored as 228. The frame is
    // zeroed first so that the unused planes and line sizes are 0.
    RgbaFrame(uint32_t w, uint32_t h, uint32_t seed) : pixels(size_t(w) * h * 4) {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + seed * 13 + i / 97);
        std::memset(&frame, 0, sizeof(frame));
        frame.width = w;
        frame.height = h;
        frame.data[0] = pixels.data();
        frame.linesize[0] = w * 4;
        frame.timestamp = 123456;
    }
    std::vector<uint8_t> pixels;
    BridgeVideoFrame frame;
};

// The same conversion done apart from the layout under test: the source rows
// padded with zeros, and each plane in a buffer of its own with rows far wider
// than the plane, so whatever the converter writes past the end of a row lands
// on no byte of the image. The planes are then packed as the kit receives
// them, chroma planes of (w+1)/2 x (h+1)/2.
std::vector<uint8_t> ReferenceI420(const RgbaFrame& f) {
    // Chroma sizes round up. For example, 641×361 gives 321×181 chroma planes.
    const int w = int(f.frame.width), h = int(f.frame.height);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Each source row gets 256 zero bytes after its pixels, so reads past the row see zeros rather
    // than the next row.
    const int srcStride = w * 4 + 256;
    std::vector<uint8_t> src(size_t(srcStride) * h, 0);
    for (int r = 0; r < h; ++r)
        std::memcpy(&src[size_t(r) * srcStride], &f.pixels[size_t(r) * w * 4], size_t(w) * 4);
    const int widths[3] = {w, cw, cw}, rows[3] = {h, ch, ch};
    std::vector<uint8_t> planes[3];
    uint8_t* dst[4] = {};
    int dstStride[4] = {};
    for (int p = 0; p < 3; ++p) {
        // The stride is the width plus 256, rounded up to a multiple of 64. For width 1 that is (1
        // + 256 + 63) / 64 × 64 = 320. One spare row per plane takes writes past the last row.
        dstStride[p] = (widths[p] + 256 + 63) / 64 * 64;
        planes[p].assign(size_t(dstStride[p]) * (rows[p] + 1), 0);
        dst[p] = planes[p].data();
    }
    std::vector<uint8_t> out;
    SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUV420P, 0, nullptr,
                                     nullptr, nullptr);
    // On failure the test is marked and an empty vector is returned. The size assertion in
    // ExpectSameI420 then fails, rather than the test crashing.
    EXPECT_NE(ctx, nullptr);
    if (!ctx) return out;
    const uint8_t* srcPlanes[4] = {src.data(), nullptr, nullptr, nullptr};
    int srcStrides[4] = {srcStride, 0, 0, 0};
    sws_scale(ctx, srcPlanes, srcStrides, 0, h, dst, dstStride);
    sws_freeContext(ctx);
    // Only widths[p] bytes of each row are kept, packing Y, then U, then V with no gaps. This is
    // the layout the kit's buffer is compared against.
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < rows[p]; ++r) {
            const uint8_t* row = &planes[p][size_t(r) * dstStride[p]];
            out.insert(out.end(), row, row + widths[p]);
        }
    return out;
}

// libswscale computes the last chroma column of an odd width from a pixel
// past the row, so that column is left out of the comparison.
void ExpectSameI420(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t w,
                    uint32_t h) {
    // Y is compared in full. For odd widths, each chroma plane skips its last column. For example,
    // w = 3 gives cw = 2 and compares column 0 only. The index adds area, then plane × cw × ch,
    // then the row and the column.
    ASSERT_EQ(got.size(), want.size());
    const size_t area = size_t(w) * h, cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (size_t i = 0; i < area; ++i) ASSERT_EQ(got[i], want[i]) << "Y plane at " << i;
    const size_t cols = (w % 2) ? cw - 1 : cw;
    for (size_t plane = 0; plane < 2; ++plane)
        for (size_t r = 0; r < ch; ++r)
            for (size_t c = 0; c < cols; ++c) {
                const size_t i = area + plane * cw * ch + r * cw + c;
                ASSERT_EQ(got[i], want[i]) << "plane " << plane + 1 << " row " << r << " col " << c;
            }
}

class VideoPush : public TrtcTest,
                  public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {};

// A push calls generateCustomPTS before sendCustomVideoData, and the frame carries that PTS rather
// than the host's timestamp. The length covers Y plus two rounded-up chroma planes. For 641×361
// that is 231401 + 2 × 321 × 181 = 347603 bytes.
TEST_P(VideoPush, SendsTheConvertedI420WithAKitTimestamp) {
    const auto [w, h] = GetParam();
    Start();
    Join();
    trtc_standin::ClearCalls();
    RgbaFrame f(w, h, 3);
    ASSERT_TRUE(api_rtc_push_external_video_frame(&f.frame));
    std::vector<std::string> names = trtc_standin::CallNames();
    ASSERT_EQ(names, (std::vector<std::string>{"generateCustomPTS", "sendCustomVideoData"}));
    auto pts = Calls("generateCustomPTS")[0].a;
    auto sent = Calls("sendCustomVideoData")[0];
    const liteav::TRTCVideoFrame& r = sent.videoFrame;
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    EXPECT_EQ(r.pixelFormat, liteav::TRTCVideoPixelFormat_I420);
    EXPECT_EQ(r.bufferType, liteav::TRTCVideoBufferType_Buffer);
    EXPECT_EQ(r.textureId, -1);
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
    EXPECT_EQ(r.rotation, liteav::TRTCVideoRotation0);
    EXPECT_EQ(r.timestamp, uint64_t(pts));
    EXPECT_EQ(r.length, size_t(w) * h + 2 * cw * ch);
    ExpectSameI420(sent.bytes, ReferenceI420(f), w, h);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, VideoPush,
    ::testing::Values(std::make_pair(640u, 360u), std::make_pair(2u, 2u),
                      std::make_pair(1280u, 720u), std::make_pair(641u, 361u),
                      std::make_pair(1u, 1u), std::make_pair(3u, 2u), std::make_pair(2u, 5u),
                      std::make_pair(17u, 1u),
                      // Narrow: the converter's writes past a row reach the next plane
                      // (widths 1 to 6 here); 7, 127 and 128 on either side of those and
                      // of the widths converted with gaps.
                      std::make_pair(2u, 4u), std::make_pair(4u, 4u), std::make_pair(2u, 64u),
                      std::make_pair(4u, 32u), std::make_pair(6u, 100u), std::make_pair(1u, 4u),
                      std::make_pair(1u, 64u), std::make_pair(3u, 4u), std::make_pair(5u, 4u),
                      std::make_pair(5u, 33u), std::make_pair(6u, 5u), std::make_pair(7u, 100u),
                      std::make_pair(127u, 9u), std::make_pair(128u, 9u)));

// Every width to beyond the narrow ones, at heights around the converter's
// last two lines.
TEST_F(TrtcTest, EveryWidthMatchesTheSeparatePlanes) {
    // That is 140 widths at 7 heights each, 980 pushes. ASSERT inside ExpectSameI420 returns only
    // from the helper, so HasFatalFailure stops the loops at the first size that fails.
    Start();
    for (uint32_t w = 1; w <= 140; ++w)
        for (uint32_t h : {1u, 2u, 3u, 4u, 5u, 8u, 17u}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            trtc_standin::ClearCalls();
            RgbaFrame f(w, h, w * 31 + h);
            ASSERT_TRUE(api_rtc_push_external_video_frame(&f.frame));
            auto sent = Calls("sendCustomVideoData");
            ASSERT_EQ(sent.size(), 1u);
            ExpectSameI420(sent[0].bytes, ReferenceI420(f), w, h);
            if (HasFatalFailure()) return;
        }
}

// Sizes change, repeat and come back, including odd ones and very narrow ones. Each frame must
// still match, and timestamps must never go backwards.
TEST_F(TrtcTest, ChangingPushSizesRebuildTheBuffer) {
    Start();
    const std::pair<uint32_t, uint32_t> sizes[] = {{64, 36}, {64, 36}, {33, 17}, {64, 36},
                                                   {8, 8},   {4, 32},  {64, 36}};
    uint64_t lastPts = 0;
    for (const auto& [w, h] : sizes) {
        trtc_standin::ClearCalls();
        RgbaFrame f(w, h, w + h);
        ASSERT_TRUE(api_rtc_push_external_video_frame(&f.frame));
        auto sent = Calls("sendCustomVideoData");
        ASSERT_EQ(sent.size(), 1u);
        ExpectSameI420(sent[0].bytes, ReferenceI420(f), w, h);
        EXPECT_GE(sent[0].videoFrame.timestamp, lastPts);
        lastPts = sent[0].videoFrame.timestamp;
    }
}

TEST_F(TrtcTest, LineSizeIsHonoured) {
    Start();
    // Rows 4*w+8 bytes apart; the padding bytes must not show in the image.
    const uint32_t w = 6, h = 4, stride = w * 4 + 8;
    RgbaFrame packed(w, h, 9);
    std::vector<uint8_t> padded(size_t(stride) * h, 0xEE);
    for (uint32_t r = 0; r < h; ++r)
        std::memcpy(&padded[r * stride], &packed.pixels[r * w * 4], w * 4);
    BridgeVideoFrame frame = packed.frame;
    frame.data[0] = padded.data();
    frame.linesize[0] = stride;
    ASSERT_TRUE(api_rtc_push_external_video_frame(&frame));
    ASSERT_EQ(Calls("sendCustomVideoData").size(), 1u);
    EXPECT_EQ(Calls("sendCustomVideoData")[0].bytes, ReferenceI420(packed));
}

// A frame whose last byte ends a page, with nothing mapped after it: the
// converter must not read past it (it reads whole groups of 8 pixels).
class GuardedPush : public TrtcTest,
                    public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {};

// mapped is the pixel bytes rounded up to whole pages, plus one page that is made inaccessible.
// The pixels end right before that page. For 1×1 with 4096-byte pages, mapped is 8192 and the 4
// bytes start at offset 4092, so any read past the frame faults.
TEST_P(GuardedPush, NeverReadsPastTheHostFrame) {
    const auto [w, h] = GetParam();
    Start();
    RgbaFrame packed(w, h, 5);
    const size_t bytes = packed.pixels.size();
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t mapped = (bytes + page - 1) / page * page + page;
    void* map = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* base = static_cast<uint8_t*>(map);
    ASSERT_EQ(mprotect(base + mapped - page, page, PROT_NONE), 0);
    uint8_t* pixels = base + mapped - page - bytes;
    std::memcpy(pixels, packed.pixels.data(), bytes);
    BridgeVideoFrame frame = packed.frame;
    frame.data[0] = pixels;
    EXPECT_TRUE(api_rtc_push_external_video_frame(&frame));
    ASSERT_EQ(Calls("sendCustomVideoData").size(), 1u);
    ExpectSameI420(Calls("sendCustomVideoData")[0].bytes, ReferenceI420(packed), w, h);
    munmap(map, mapped);
}

INSTANTIATE_TEST_SUITE_P(Sizes, GuardedPush,
                         ::testing::Values(std::make_pair(1u, 1u), std::make_pair(1u, 3u),
                                           std::make_pair(2u, 5u), std::make_pair(7u, 5u),
                                           std::make_pair(2u, 64u), std::make_pair(5u, 33u),
                                           std::make_pair(6u, 100u), std::make_pair(641u, 479u),
                                           std::make_pair(1279u, 720u)));

class RefusedPush : public TrtcTest, public ::testing::WithParamInterface<BadPush> {};

// A refused frame returns false, makes no kit call at all and writes a warning line. The good 4×4
// frame that follows is still sent, so a refusal leaves nothing behind that blocks later pushes.
TEST_P(RefusedPush, IsAnsweredFalseUnreadAndReachesNoKit) {
    Start();
    trtc_standin::ClearCalls();
    host->Clear();
    BadPushFrame bad(GetParam());
    EXPECT_FALSE(bad.Push());
    EXPECT_TRUE(trtc_standin::CallNames().empty());
    EXPECT_TRUE(host->HasLog(LOG_WARNING, bad.Line("TRTC"))) << bad.Line("TRTC");
    // A good frame afterwards still goes through.
    RgbaFrame good(4, 4, 1);
    EXPECT_TRUE(api_rtc_push_external_video_frame(&good.frame));
    EXPECT_EQ(Calls("sendCustomVideoData").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Frames, RefusedPush,
                         ::testing::Values(
                             // Rows closer together than 4 x width bytes, zero apart included.
                             BadPush{2, 2, 4}, BadPush{8, 8, 28}, BadPush{16, 16, 60},
                             BadPush{640, 360, 2556}, BadPush{641, 3, 2000}, BadPush{100, 100, 1},
                             BadPush{4, 4, 0}, BadPush{1, 1, 3},
                             // Fits as I420, but a row is more than an int.
                             BadPush{0x20000000u, 1, 0},
                             // Rows too far apart for the converter.
                             BadPush{4, 2, 0x80000000u}));

INSTANTIATE_TEST_SUITE_P(EveryKit, RefusedPush,
                         ::testing::ValuesIn(castvane_test::kRefusedOnEveryKit));

// Both pushes refuse null before reaching the kit, so nothing is recorded.
TEST_F(TrtcTest, NullFramesAreRefused) {
    Start();
    trtc_standin::ClearCalls();
    EXPECT_FALSE(api_rtc_push_external_video_frame(nullptr));
    EXPECT_FALSE(api_rtc_push_external_audio_frame(nullptr));
    EXPECT_TRUE(trtc_standin::CallNames().empty());
}

// The kit receives the caller's own PCM pointer. The length is channels × 480 frames × 2 bytes,
// which is 1920 for stereo. The timestamp comes from generateCustomPTS, not from the frame's 77.
TEST_F(TrtcTest, AudioPushHandsThePcmOverUncopied) {
    Start();
    Join();
    for (uint32_t channels : {1u, 2u}) {
        trtc_standin::ClearCalls();
        std::vector<int16_t> pcm(channels * 480);
        // The size_t arithmetic wraps below 1000, but the conversion to int16_t still gives values
        // from -1000 to 999.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i * 37) % 2000 - 1000);
        BridgeAudioFrame frame{};
        frame.data[0] = reinterpret_cast<uint8_t*>(pcm.data());
        frame.frames = 480;
        frame.channels = channels;
        frame.samples_per_sec = 48000;
        frame.timestamp = 77;
        ASSERT_TRUE(api_rtc_push_external_audio_frame(&frame));
        EXPECT_EQ(trtc_standin::CallNames(),
                  (std::vector<std::string>{"generateCustomPTS", "sendCustomAudioData"}));
        auto sent = Calls("sendCustomAudioData");
        ASSERT_EQ(sent.size(), 1u);
        const liteav::TRTCAudioFrame& r = sent[0].audioFrame;
        EXPECT_EQ(r.audioFormat, liteav::TRTCAudioFrameFormatPCM);
        EXPECT_EQ(r.data, reinterpret_cast<char*>(pcm.data()));
        EXPECT_EQ(r.length, channels * 480 * 2);
        EXPECT_EQ(r.sampleRate, 48000u);
        EXPECT_EQ(r.channels, channels);
        EXPECT_EQ(r.timestamp, uint64_t(Calls("generateCustomPTS")[0].a));
        const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
        EXPECT_EQ(sent[0].bytes, std::vector<uint8_t>(bytes, bytes + r.length));
    }
}

}  // namespace
