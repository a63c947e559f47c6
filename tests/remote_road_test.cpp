// The whole road of a remote user's video, as the host application drives it:
// castvane over a vendor kit hands each decoded frame to the host's bridge
// functions, which output it to a guestfeed source in a running libobs, and
// what libobs renders is read back from its main output.
#include <gtest/gtest.h>
#include <obs-module.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BridgeTypes.h"
#include "castvane.h"
#include "obs_env.h"
#include "obs_host.h"

#ifdef RTCB_E2E_TRTC
#include "liteav/TRTCStandinControl.h"
#endif
#ifdef RTCB_E2E_AGORA
#include "agora_standin_control.h"
#endif

namespace {

constexpr uint32_t kCanvasWidth = 320;
constexpr uint32_t kCanvasHeight = 240;

// ---------------------------------------------------------------------------
// The host's side of the bridge: the four functions on libobs.

std::atomic<int> g_refs_taken{0};
std::atomic<int> g_refs_dropped{0};
std::atomic<int> g_outputs{0};

void HostOutputFrame(void* source, void* frame) {
    auto* f = static_cast<BridgeVideoFrame*>(frame);
    obs_host::OutputI420(static_cast<obs_source_t*>(source), f->width, f->height, f->data,
                         f->linesize, f->timestamp);
    ++g_outputs;
}

void* HostGetSource(const char* name) {
    obs_source_t* source = obs_get_source_by_name(name);
    if (source) ++g_refs_taken;
    return source;
}

void HostReleaseSource(void* source) {
    if (!source) return;
    ++g_refs_dropped;
    obs_source_release(static_cast<obs_source_t*>(source));
}

struct SizeUpdate {
    obs_source_t* source;
    int width, height;
};

void ApplySize(void* param) {
    const auto* u = static_cast<const SizeUpdate*>(param);
    obs_data_t* settings = obs_data_create();
    obs_data_set_int(settings, "width", u->width);
    obs_data_set_int(settings, "height", u->height);
    obs_source_update(u->source, settings);
    obs_data_release(settings);
}

// obs_source_update writes the source's settings on the calling thread, while
// libobs's graphics thread may still be reading them for an earlier update:
// the host hands the change to that thread, and waits for it.
void HostSourceResized(void* source, int width, int height) {
    if (!source) return;
    SizeUpdate u{static_cast<obs_source_t*>(source), width, height};
    obs_queue_task(OBS_TASK_GRAPHICS, ApplySize, &u, true);
}

struct SizeNotice {
    std::string uid;
    int width, height;
    bool operator==(const SizeNotice& o) const {
        return uid == o.uid && width == o.width && height == o.height;
    }
};

class HostCallback : public ICallback {
public:
    void onWarning(int, const char*) override {}
    void onError(int, const char*) override {}
    void onJoinRoomSuccess() override { joined = true; }
    void onLeaveRoom() override {}
    void onRemoteUserJoin(const char*) override {}
    void onRemoteUserOffline(const char*, int) override {}
    void onConnectionLost() override {}
    void onUserMuteAudio(const char*, bool) override {}
    void onUserMuteVideo(const char*, bool) override {}
    void onUserVoiceVolumeIndication(const char*) override {}
    void onCustomVideoSizeChanged(const char* uid, int width, int height) override {
        std::lock_guard<std::mutex> lock(mutex);
        notices.push_back({uid, width, height});
    }
    void onCustomMessage(unsigned, const char*, const char*) override {}
    void onCustomMessageError(unsigned, const char*, int, int) override {}

    std::vector<SizeNotice> Notices() {
        std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }

    std::atomic<bool> joined{false};

private:
    std::mutex mutex;
    std::vector<SizeNotice> notices;
};

// ---------------------------------------------------------------------------
// What a remote user sends, and what libobs should render of it.

// Chroma planes of (width+1)/2 x (height+1)/2: a last odd column or row has
// samples of its own.
struct I420Image {
    I420Image(uint32_t w, uint32_t h)
        : width(w),
          height(h),
          chromaWidth((w + 1) / 2),
          y(size_t(w) * h),
          u(size_t(chromaWidth) * ((h + 1) / 2)),
          v(u.size()) {}
    uint32_t width, height, chromaWidth;
    std::vector<uint8_t> y, u, v;
    uint8_t Y(uint32_t x, uint32_t yy) const { return y[size_t(yy) * width + x]; }
    size_t ChromaAt(uint32_t x, uint32_t yy) const { return size_t(yy / 2) * chromaWidth + x / 2; }
};

// libobs turns the frame into RGB (BT.709, partial range), clamping what lies
// outside the gamut, and the canvas back into I420. How it samples chroma on
// the way is its own: somewhere between the samples around a pixel, and for a
// picture of odd size at places that drift across it. So a sample is
// compared only where that cannot matter: a pixel whose colour stays within
// the gamut with any chroma of its neighbourhood (its luma then comes back
// unchanged), and the chroma of a two by two square of such pixels, which
// lies within the range of the picture's chroma samples around it. The
// canvas's chroma covers such squares, so where a picture of odd size ends
// inside one only the luma is compared.
bool InGamut(int y, int u, int v) {
    const double kr = 0.2126, kb = 0.0722, kg = 1.0 - kr - kb, eps = 0.005;
    const double Y = (y - 16) / 219.0, pb = (u - 128) / 224.0, pr = (v - 128) / 224.0;
    const double r = Y + 2.0 * (1.0 - kr) * pr, b = Y + 2.0 * (1.0 - kb) * pb;
    const double g = (Y - kr * r - kb * b) / kg;
    for (double c : {r, g, b})
        if (c < -eps || c > 1.0 + eps) return false;
    return true;
}

struct Match {
    size_t luma = 0, chroma = 0;  // samples compared
    size_t off = 0;               // of them, beyond the tolerance
    int worst = 0;
};

Match Compare(const obs_host::Picture& pic, const I420Image& img) {
    const int cw = int(img.chromaWidth), ch = int((img.height + 1) / 2);
    auto chroma = [&](const std::vector<uint8_t>& plane, int cx, int cy) {
        cx = std::min(std::max(cx, 0), cw - 1);
        cy = std::min(std::max(cy, 0), ch - 1);
        return int(plane[size_t(cy) * cw + cx]);
    };
    auto in_gamut_around = [&](int y, int cx, int cy) {
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if (!InGamut(y, chroma(img.u, cx + i, cy + j), chroma(img.v, cx + i, cy + j)))
                    return false;
        return true;
    };
    Match m;
    auto check = [&](int d, int tolerance) {
        m.worst = std::max(m.worst, d);
        if (d > tolerance) ++m.off;
    };
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            if (in_gamut_around(img.Y(x, y), int(x / 2), int(y / 2))) {
                ++m.luma;
                check(std::abs(img.Y(x, y) - pic.Y(x, y)), 3);
            }
    // How far got lies outside the range of the plane's samples around (cx, cy).
    auto outside = [&](const std::vector<uint8_t>& plane, int cx, int cy, int got) {
        int lo = 255, hi = 0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                lo = std::min(lo, chroma(plane, cx + i, cy + j));
                hi = std::max(hi, chroma(plane, cx + i, cy + j));
            }
        return std::max({lo - got, got - hi, 0});
    };
    for (int cy = 0; cy < int(img.height / 2); ++cy)
        for (int cx = 0; cx < int(img.width / 2); ++cx) {
            bool safe = true;
            for (int j = 0; j <= 1 && safe; ++j)
                for (int i = 0; i <= 1 && safe; ++i)
                    safe = in_gamut_around(img.Y(2 * cx + i, 2 * cy + j), cx, cy);
            if (!safe) continue;
            ++m.chroma;
            check(outside(img.u, cx, cy, pic.U(2 * cx, 2 * cy)), 4);
            check(outside(img.v, cx, cy, pic.V(2 * cx, 2 * cy)), 4);
        }
    return m;
}

// The canvas shows the picture when every compared sample matches and the
// compared samples cover a fair share of it.
bool Shows(const Match& m, const I420Image& img) {
    const size_t pixels = size_t(img.width) * img.height;
    return m.off == 0 && m.luma * 20 >= pixels && m.chroma * 20 * 4 >= pixels;
}

// ---------------------------------------------------------------------------
// A vendor kit with one simulated remote user who publishes video.

class RemotePeer {
public:
    virtual ~RemotePeer() = default;
    virtual int EngineType() const = 0;
    virtual const char* StartupJson() const = 0;
    virtual const char* JoinJson() const = 0;
    virtual std::string Uid() const = 0;
    virtual void Reset() = 0;
    // After the join: the remote user is in the room and publishes video.
    virtual void Enter() = 0;
    // One frame of a known pattern from the remote user, delivered before
    // the call returns; answers the picture as castvane outputs it.
    virtual I420Image Send(uint32_t width, uint32_t height) = 0;
    // Waits for the kit's event and video threads.
    virtual void Settle() = 0;
};

#ifdef RTCB_E2E_TRTC
// Colour bars, two rows of eight, all within the BT.709 gamut.
I420Image ColourBars(uint32_t w, uint32_t h, uint32_t shift) {
    static const uint8_t rgb[16][3] = {
        {235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
        {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {40, 40, 40},
        {200, 40, 90},   {90, 200, 40},  {40, 90, 200},  {128, 128, 128},
        {250, 180, 20},  {20, 180, 250}, {180, 20, 250}, {100, 60, 30}};
    I420Image img(w, h);
    for (uint32_t yy = 0; yy < h; ++yy)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t bar = (x * 8 / w + (yy * 2 / h) * 8 + shift) % 16;
            const obs_host::Yuv c = obs_host::RgbToYuv709(rgb[bar][0], rgb[bar][1], rgb[bar][2]);
            img.y[size_t(yy) * w + x] = c.y;
            if (x % 2 == 0 && yy % 2 == 0) {
                img.u[img.ChromaAt(x, yy)] = c.u;
                img.v[img.ChromaAt(x, yy)] = c.v;
            }
        }
    return img;
}

class TrtcPeer : public RemotePeer {
public:
    int EngineType() const override { return 2; }
    const char* StartupJson() const override { return "{}"; }
    const char* JoinJson() const override {
        return R"({"sdkAppId":"1400000001","userId":"host","userSig":"sig","roomId":"101"})";
    }
    std::string Uid() const override { return "alice"; }
    void Reset() override { trtc_standin::Reset(); }
    void Enter() override {
        trtc_standin::FlushMainQueue();
        trtc_standin::AddRemoteUser("alice");
        trtc_standin::SetRemoteVideoAvailable("alice", true);
        trtc_standin::FlushMainQueue();
    }
    I420Image Send(uint32_t width, uint32_t height) override {
        I420Image img = ColourBars(width, height, sends_++);
        std::vector<uint8_t> packed(img.y);
        packed.insert(packed.end(), img.u.begin(), img.u.end());
        packed.insert(packed.end(), img.v.begin(), img.v.end());
        trtc_standin::SendRemoteVideoFrame("alice", width, height, packed.data(), packed.size());
        trtc_standin::FlushVideo();
        return img;
    }
    void Settle() override {
        trtc_standin::FlushMainQueue();
        trtc_standin::FlushVideo();
    }

private:
    uint32_t sends_ = 0;
};
#endif

#ifdef RTCB_E2E_AGORA
// The Agora kit decodes its own pattern, a function of the frame's sequence
// number, with padding beyond each row that castvane must not copy.
class AgoraPeer : public RemotePeer {
public:
    static constexpr uint32_t kUid = 42;
    int EngineType() const override { return 1; }
    const char* StartupJson() const override { return R"({"appID":"app-e2e"})"; }
    const char* JoinJson() const override {
        return R"({"token":"t0k","channelId":"room","info":"","uid":"7"})";
    }
    std::string Uid() const override { return std::to_string(kUid); }
    void Reset() override { agora_standin::Reset(); }
    void Enter() override {
        agora_standin::AddRemoteUser("room", kUid);
        agora_standin::WaitIdle();
    }
    I420Image Send(uint32_t width, uint32_t height) override {
        const uint32_t seq = agora_standin::SendRemoteFrame(kUid, {int(width), int(height), 0, 16});
        agora_standin::WaitIdle();
        I420Image img(width, height);
        for (uint32_t yy = 0; yy < height; ++yy)
            for (uint32_t x = 0; x < width; ++x) {
                img.y[size_t(yy) * width + x] =
                    agora_standin::PlanePixel(0, kUid, seq, int(x), int(yy));
                if (x % 2 == 0 && yy % 2 == 0) {
                    img.u[img.ChromaAt(x, yy)] =
                        agora_standin::PlanePixel(1, kUid, seq, int(x / 2), int(yy / 2));
                    img.v[img.ChromaAt(x, yy)] =
                        agora_standin::PlanePixel(2, kUid, seq, int(x / 2), int(yy / 2));
                }
            }
        return img;
    }
    void Settle() override { agora_standin::WaitIdle(); }
};
#endif

// ---------------------------------------------------------------------------

obs_module_t* g_module = nullptr;

struct Backend {
    const char* name;
    std::unique_ptr<RemotePeer> (*make)();
};

class RemoteRoad : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ASSERT_NE(g_module, nullptr);
        peer_ = GetParam().make();
        peer_->Reset();
        g_refs_taken = 0;
        g_refs_dropped = 0;
        g_outputs = 0;
    }

    // Sends a frame of one size and checks the source's size, the size
    // notice and what libobs renders.
    void Deliver(obs_source_t* source, obs_host::Grabber& grabber, uint32_t w, uint32_t h) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const size_t notices_before = host_.Notices().size();
        const I420Image img = peer_->Send(w, h);

        EXPECT_TRUE(obs_host::WaitUntil([&] {
            return obs_source_get_width(source) == w && obs_source_get_height(source) == h;
        })) << "source reports "
            << obs_source_get_width(source) << "x" << obs_source_get_height(source);
        const auto notices = host_.Notices();
        ASSERT_GT(notices.size(), notices_before);
        EXPECT_EQ(notices.back(), (SizeNotice{peer_->Uid(), int(w), int(h)}));

        Match m;
        const bool shown = grabber.WaitFor(
            [&](const obs_host::Picture& p) { return Shows(m = Compare(p, img), img); }, nullptr);
        EXPECT_TRUE(shown) << m.off << " of " << m.luma << " luma and " << m.chroma
                           << " chroma samples off, worst by " << m.worst;
    }

    std::unique_ptr<RemotePeer> peer_;
    HostCallback host_;
};

TEST_P(RemoteRoad, RemoteVideoReachesTheGuestSourceAndEveryReferenceIsReturned) {
    const long allocations = obs_host::SettledAllocations();

    obs_source_t* source = obs_source_create("guestfeed", "guest", nullptr, nullptr);
    ASSERT_NE(source, nullptr);
    obs_weak_source_t* weak = obs_source_get_weak_source(source);
    obs_set_output_source(0, source);

    ASSERT_TRUE(api_rtc_startup(peer_->EngineType(), peer_->StartupJson(), &host_));
    api_rtc_register_obs_bridge_funcs(HostOutputFrame, HostGetSource, HostReleaseSource,
                                      HostSourceResized);
    ASSERT_TRUE(api_rtc_join_room(peer_->JoinJson()));
    ASSERT_TRUE(obs_host::WaitUntil([&] { return host_.joined.load(); }));
    peer_->Enter();

    const std::string bind = R"({"source_name":"guest","uid":")" + peer_->Uid() + R"("})";
    ASSERT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(bind.c_str()));
    EXPECT_EQ(g_refs_taken.load(), 1);
    EXPECT_EQ(g_refs_dropped.load(), 0);

    {
        obs_host::Grabber grabber;
        Deliver(source, grabber, 192, 108);
        Deliver(source, grabber, 255, 143);
        Deliver(source, grabber, 320, 180);
        Deliver(source, grabber, 128, 96);
    }

    ASSERT_TRUE(api_rtc_unbind_obs_source_with_rtc_uid(R"({"source_name":"guest"})"));
    peer_->Settle();
    EXPECT_EQ(g_refs_dropped.load(), g_refs_taken.load());

    // An unbound user's frames no longer reach the host.
    const int outputs = g_outputs.load();
    peer_->Send(128, 96);
    EXPECT_EQ(g_outputs.load(), outputs);

    EXPECT_TRUE(api_rtc_leave_room());
    api_rtc_shutdown(true);
    peer_->Reset();
    EXPECT_EQ(g_refs_taken.load(), 1);
    EXPECT_EQ(g_refs_dropped.load(), 1);

    obs_set_output_source(0, nullptr);
    obs_source_release(source);
    EXPECT_TRUE(obs_host::WaitUntil([&] { return obs_weak_source_expired(weak); }));
    obs_weak_source_release(weak);
    EXPECT_EQ(obs_host::SettledAllocations(), allocations);
}

// Back-end deletion releases the bindings still held.
TEST_P(RemoteRoad, ShutdownWithABindingLeftReleasesItsSource) {
    const long allocations = obs_host::SettledAllocations();
    obs_source_t* source = obs_source_create("guestfeed", "left bound", nullptr, nullptr);
    ASSERT_NE(source, nullptr);

    ASSERT_TRUE(api_rtc_startup(peer_->EngineType(), peer_->StartupJson(), &host_));
    api_rtc_register_obs_bridge_funcs(HostOutputFrame, HostGetSource, HostReleaseSource,
                                      HostSourceResized);
    ASSERT_TRUE(api_rtc_join_room(peer_->JoinJson()));
    ASSERT_TRUE(obs_host::WaitUntil([&] { return host_.joined.load(); }));
    peer_->Enter();
    const std::string bind = R"({"source_name":"left bound","uid":")" + peer_->Uid() + R"("})";
    ASSERT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(bind.c_str()));
    peer_->Send(64, 48);
    EXPECT_TRUE(obs_host::WaitUntil([&] { return obs_source_get_width(source) == 64; }));

    api_rtc_shutdown(false);
    peer_->Reset();
    EXPECT_EQ(g_refs_taken.load(), 1);
    EXPECT_EQ(g_refs_dropped.load(), 1);

    obs_source_release(source);
    EXPECT_EQ(obs_host::SettledAllocations(), allocations);
}

const Backend kBackends[] = {
#ifdef RTCB_E2E_TRTC
    {"TRTC", [] { return std::unique_ptr<RemotePeer>(new TrtcPeer); }},
#endif
#ifdef RTCB_E2E_AGORA
    {"Agora", [] { return std::unique_ptr<RemotePeer>(new AgoraPeer); }},
#endif
};

INSTANTIATE_TEST_SUITE_P(Kits, RemoteRoad, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<Backend>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(
        new obs_host::Environment(kCanvasWidth, kCanvasHeight, &g_module));
    return RUN_ALL_TESTS();
}
