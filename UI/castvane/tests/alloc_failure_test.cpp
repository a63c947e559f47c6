// castvane's exports with their allocations made to fail: each call is run
// with its 1st, 2nd, ... allocation on the host's thread failing until it
// runs through. No exception may reach the host, and a call whose allocation
// failed answers false (or nothing) with a warning line; a push is then
// followed by one that goes through as if nothing had happened.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failing_new.h"
#include "kit_entry_sweep.h"
#include "trtc_fixture.h"
#ifdef CASTVANE_HAVE_AGORA
#include "agora_fixture.h"
#endif

namespace {

using castvane_test::TestHost;
using castvane_test::TrtcTest;
using castvane_test::UnfailedLog;

// The line of the export whose body threw.
std::string ThrownLine(const char* exportName) {
    return std::string("[castvane] fn:") + exportName + ", Failed: std::bad_alloc";
}

// Sweeps call, an export that answers true when it goes through (one without
// a result answers false here): a run whose allocation failed answers false
// with one of `lines` at warning level. after() follows every run, disarmed.
template <typename Call, typename After>
void SweepCall(TestHost& host, const std::vector<std::string>& lines, Call call, After after) {
    host.Clear();
    const long failures = failing_new::Sweep(call, [&](const std::optional<bool>& ok, bool failed) {
        ASSERT_TRUE(ok.has_value()) << "an exception left the export";
        if (failed) {
            EXPECT_FALSE(*ok);
            bool logged = false;
            for (const auto& line : lines) logged = logged || host.HasLog(LOG_WARNING, line);
            EXPECT_TRUE(logged) << "no warning line for the failed call";
        }
        host.Clear();
        after();
    });
    EXPECT_GT(failures, 0) << "no allocation to fail";
}

// A host RGBA frame with packed rows.
struct Rgba {
    Rgba(uint32_t w, uint32_t h) : pixels(size_t(w) * h * 4) {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 61);
        frame.width = w;
        frame.height = h;
        frame.data[0] = pixels.data();
        frame.linesize[0] = w * 4;
    }
    std::vector<uint8_t> pixels;
    BridgeVideoFrame frame{};
};

// A host audio frame of 16-bit PCM, 10 ms at 48 kHz.
struct Pcm {
    explicit Pcm(uint32_t channels) : samples(channels * 480, 9) {
        frame.data[0] = reinterpret_cast<uint8_t*>(samples.data());
        frame.frames = 480;
        frame.channels = channels;
        frame.samples_per_sec = 48000;
    }
    std::vector<int16_t> samples;
    BridgeAudioFrame frame{};
};

// The TRTC video push: the converter's rebuild for a new size, and a push at
// the size it was built for.
TEST_F(TrtcTest, VideoPushesWhoseAllocationFailsAreRefusedAndTheNextGoesThrough) {
    Start();
    Join();
    Rgba other(6, 4), frame(37, 9);
    // What the kit receives for the frame, from a push that no failure meets.
    ASSERT_TRUE(api_rtc_push_external_video_frame(&frame.frame));
    const std::vector<uint8_t> sent = trtc_standin::Calls("sendCustomVideoData").back().bytes;
    const std::vector<std::string> lines = {
        ThrownLine("api_rtc_push_external_video_frame"),
        "[TRTC] fn:PushExternalVideoFrame, Converter for [37x9] unavailable"};
    UnfailedLog log;
    auto push = [&] { return api_rtc_push_external_video_frame(&frame.frame); };
    auto pushedRight = [&] {
        trtc_standin::ClearCalls();
        ASSERT_TRUE(push());
        ASSERT_EQ(trtc_standin::Calls("sendCustomVideoData").size(), 1u);
        EXPECT_EQ(trtc_standin::Calls("sendCustomVideoData")[0].bytes, sent);
    };
    for (bool rebuild : {true, false}) {
        SCOPED_TRACE(rebuild ? "new size" : "same size");
        auto start = [&] {
            if (rebuild) {
                ASSERT_TRUE(api_rtc_push_external_video_frame(&other.frame));
            }
        };
        start();
        SweepCall(*host, lines, push, [&] {
            pushedRight();
            start();
        });
    }
}

TEST_F(TrtcTest, AudioPushesWhoseAllocationFailsAreRefused) {
    Start();
    Join();
    Pcm audio(2);
    UnfailedLog log;
    auto push = [&] { return api_rtc_push_external_audio_frame(&audio.frame); };
    SweepCall(*host, {ThrownLine("api_rtc_push_external_audio_frame")}, push,
              [&] { EXPECT_TRUE(push()); });
}

// The other exports that take a request, on each back end. The host's side
// allocates nothing: a callback that does nothing, bridge functions that
// hand out one handle and count its references.
struct Quiet : castvane_test::OpCallback {
    void Op(const char*) override {}
};
int sourceObject;
int sourceRefs = 0;
void Output(void*, void*) {}
void* GetSource(const char*) {
    ++sourceRefs;
    return &sourceObject;
}
void Release(void* source) {
    if (source) --sourceRefs;
}
void Resized(void*, int, int) {}

struct Request {
    const char* exportName;
    bool (*call)();  // an export without a result answers false here
};

// Texts past the short-string buffer, so that copying them allocates; the
// join carries the keys of both back ends.
const Request kRequests[] = {
    {"api_rtc_set_video_encoder_configure",
     [] { return api_rtc_set_video_encoder_configure(R"({"width":640,"height":360,"fps":15})"); }},
    {"api_rtc_join_room",
     [] {
         return api_rtc_join_room(
             R"({"sdkAppId":"1400000001","userId":"a-local-user-with-a-long-id","userSig":"s",)"
             R"("roomId":"42","token":"t","channelId":"a-channel-with-a-long-name","uid":"7"})");
     }},
    {"api_rtc_mute_local_audio", [] { return api_rtc_mute_local_audio(R"({"mute":1})"); }},
    {"api_rtc_mute_local_video", [] { return api_rtc_mute_local_video(R"({"mute":1})"); }},
    {"api_rtc_enable_volume_indication",
     [] { return api_rtc_enable_volume_indication(R"({"interval":300,"smooth":3})"); }},
    {"api_rtc_send_custom_message",
     [] {
         api_rtc_send_custom_message(R"({"group_id":3,"msg":"a message past the short buffer"})");
         return false;
     }},
    {"api_rtc_bind_obs_source_with_rtc_uid",
     [] {
         return api_rtc_bind_obs_source_with_rtc_uid(
             R"({"source_name":"a-source-with-a-long-name","uid":"7"})");
     }},
    {"api_rtc_unbind_obs_source_with_rtc_uid",
     [] {
         return api_rtc_unbind_obs_source_with_rtc_uid(
             R"({"source_name":"a-source-with-a-long-name"})");
     }},
    {"api_rtc_leave_room", [] { return api_rtc_leave_room(); }},
};

// A bind whose allocation failed holds no reference; the shutdown releases
// the rest.
void SweepRequests(int engineType, const char* startup, bool syncShutdown) {
    TestHost host;  // for its log only
    Quiet quiet;
    sourceRefs = 0;
    ASSERT_TRUE(api_rtc_startup(engineType, startup, &quiet));
    api_rtc_register_obs_bridge_funcs(Output, GetSource, Release, Resized);
    UnfailedLog log;
    for (const Request& r : kRequests) {
        SCOPED_TRACE(r.exportName);
        SweepCall(host, {ThrownLine(r.exportName)}, r.call, [] {});
    }
    api_rtc_shutdown(syncShutdown);
    EXPECT_EQ(sourceRefs, 0) << "source references never released";
}

TEST(FailedAllocation, TrtcRequestsThrowNothing) {
    trtc_standin::Reset();
    SweepRequests(castvane_test::kTrtc, "{}", false);
    trtc_standin::FlushMainQueue();
    trtc_standin::WaitReleased();
}

#ifdef CASTVANE_HAVE_AGORA
using agora_test::AgoraTest;

TEST_F(AgoraTest, PushesWhoseAllocationFailsAreRefused) {
    ASSERT_TRUE(Start());
    Rgba video(8, 2);
    Pcm audio(1);
    UnfailedLog log;
    auto pushVideo = [&] { return api_rtc_push_external_video_frame(&video.frame); };
    auto pushAudio = [&] { return api_rtc_push_external_audio_frame(&audio.frame); };
    SweepCall(host, {ThrownLine("api_rtc_push_external_video_frame")}, pushVideo,
              [&] { EXPECT_TRUE(pushVideo()); });
    SweepCall(host, {ThrownLine("api_rtc_push_external_audio_frame")}, pushAudio,
              [&] { EXPECT_TRUE(pushAudio()); });
}

TEST(FailedAllocation, AgoraRequestsThrowNothing) {
    agora_test::kit::Reset();
    SweepRequests(1, R"({"appID":"app-1"})", true);
    agora_test::kit::Reset();
}
#endif

// --- teardowns whose kit calls fail to allocate ---
//
// A shutdown or a replacing start-up swept with each allocation on the
// host's thread failing, the kits' own included. At the return the host
// frees its callback and what its bridge functions reach; the kits then go on
// raising events and frames, so that any later call into that state is a
// use after free.

// One back end's worth of host state.
struct HostState final : castvane_test::OpCallback {
    void Op(const char*) override { Call(); }
    void Call() {
        ++calls;
        if (returned) ++late;
    }
    int calls = 0;
    int late = 0;    // calls after the teardown returned
    int refs = 0;    // source references held
    int frames = 0;  // output calls
    bool returned = false;
};

// What ObsBridgeGetSource hands out a reference to.
HostState* current = nullptr;
void StateOutput(void* s, void*) {
    ++static_cast<HostState*>(s)->frames;
    static_cast<HostState*>(s)->Call();
}
void* StateGet(const char*) {
    ++current->refs;
    return current;
}
void StateRelease(void* s) {
    if (s) --static_cast<HostState*>(s)->refs;
}
void StateResized(void* s, int, int) {
    if (s) static_cast<HostState*>(s)->Call();
}

const int kTrtc = castvane_test::kTrtc;
const char kRemote[] = "guest-user";
const char kPasserBy[] = "passer-by";
const uint32_t kAgoraRemote = 7;

// Starts the back end for state, with a remote user whose video is bound to
// a source of it and has reached it.
bool BringUp(int type, HostState* state) {
    current = state;
    if (type == kTrtc) {
        if (!api_rtc_startup(type, "{}", state)) return false;
        api_rtc_register_obs_bridge_funcs(StateOutput, StateGet, StateRelease, StateResized);
        trtc_standin::FlushMainQueue();
        api_rtc_join_room(R"({"sdkAppId":"1400000001","userId":"me","userSig":"s","roomId":"42"})");
        trtc_standin::FlushMainQueue();
        trtc_standin::AddRemoteUser(kRemote);
        trtc_standin::SetRemoteVideoAvailable(kRemote, true);
        trtc_standin::FlushMainQueue();
        api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"guest","uid":"guest-user"})");
        trtc_standin::PublishPattern(kRemote, 16, 8, 1, 1);
        trtc_standin::FlushVideo();
        return true;
    }
#ifdef CASTVANE_HAVE_AGORA
    const bool ok = api_rtc_startup(type, R"({"appID":"app-1"})", state);
    api_rtc_register_obs_bridge_funcs(StateOutput, StateGet, StateRelease, StateResized);
    api_rtc_join_room(R"({"token":"t","channelId":"room","uid":"1"})");
    agora_test::kit::AddRemoteUser("room", kAgoraRemote);
    agora_test::kit::WaitIdle();
    api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"guest","uid":"7"})");
    agora_test::kit::SendRemoteFrame(kAgoraRemote, {16, 8, 0, 16});
    agora_test::kit::WaitIdle();
    return ok;
#else
    return false;
#endif
}

// Events and frames of both kits, whatever is left of them, delivered. The
// bound user stays in the room; another comes and goes.
void RaiseKitEvents() {
    trtc_standin::RaiseWarning(1, "late");
    trtc_standin::PublishPattern(kRemote, 16, 8, 2, 1);
    trtc_standin::AddRemoteUser(kPasserBy);
    trtc_standin::RemoveRemoteUser(kPasserBy, 0);
    trtc_standin::FlushMainQueue();
    trtc_standin::FlushVideo();
    trtc_standin::WaitReleased();
#ifdef CASTVANE_HAVE_AGORA
    agora_test::kit::RaiseWarning(1, "late");
    agora_test::kit::SendRemoteFrame(kAgoraRemote, {16, 8, 0, 16});
    agora_test::kit::SendRemoteFrame(kAgoraRemote, {16, 8, 1, 16});
    agora_test::kit::WaitIdle();
    agora_test::kit::WaitReleased();
#endif
}

void ResetKits() {
    trtc_standin::FlushMainQueue();
    trtc_standin::Reset();
#ifdef CASTVANE_HAVE_AGORA
    agora_test::kit::Reset();
#endif
}

struct Teardown {
    const char* name;
    int type;            // of the back end torn down
    bool failedStartup;  // whose start-up the kit refused
    const char* exportName;
    // The teardown, with the host state of what it starts, if it starts
    // anything; true when it went through.
    bool (*run)(HostState* next);
    int laterType;  // of the start-up made after it
};

bool KitLeft() {
#ifdef CASTVANE_HAVE_AGORA
    if (agora_test::kit::EngineExists()) return true;
#endif
    return trtc_standin::HasCloud();
}

bool NoWait(HostState*) {
    api_rtc_shutdown(false);
    return !KitLeft();
}
bool Wait(HostState*) {
    api_rtc_shutdown(true);
    return !KitLeft();
}
bool ReplaceByTrtc(HostState* next) {
    current = next;
    return api_rtc_startup(kTrtc, "{}", next);
}
#ifdef CASTVANE_HAVE_AGORA
bool ReplaceByAgora(HostState* next) {
    current = next;
    return api_rtc_startup(1, R"({"appID":"app-2"})", next);
}
#endif

const Teardown kTeardowns[] = {
    {"TRTC shutdown(false)", kTrtc, false, "api_rtc_shutdown", NoWait, kTrtc},
    {"TRTC shutdown(true)", kTrtc, false, "api_rtc_shutdown", Wait, kTrtc},
    {"TRTC replaced by TRTC", kTrtc, false, "api_rtc_startup", ReplaceByTrtc, kTrtc},
#ifdef CASTVANE_HAVE_AGORA
    {"Agora shutdown(false)", 1, false, "api_rtc_shutdown", NoWait, 1},
    {"Agora shutdown(true)", 1, false, "api_rtc_shutdown", Wait, 1},
    {"Agora shutdown(false) after a refused start-up", 1, true, "api_rtc_shutdown", NoWait, 1},
    {"Agora replaced by Agora", 1, false, "api_rtc_startup", ReplaceByAgora, 1},
    {"Agora replaced by TRTC", 1, false, "api_rtc_startup", ReplaceByTrtc, kTrtc},
#endif
};

TEST(FailedAllocation, ATeardownKeepsItsPromiseWhateverTheKitThrows) {
    TestHost host;  // for its log only
    ResetKits();
    for (const Teardown& t : kTeardowns) {
        SCOPED_TRACE(t.name);
        long broken = 0;
        auto* old = new HostState;
        auto* next = new HostState;
        auto bringUp = [&] {
#ifdef CASTVANE_HAVE_AGORA
            if (t.failedStartup) agora_test::kit::SetResult("initialize", -1);
#endif
            BringUp(t.type, old);
#ifdef CASTVANE_HAVE_AGORA
            agora_test::kit::ClearResults();
#endif
            host.Clear();
        };
        bringUp();
        const long failures = failing_new::Sweep(
            [&] {
                UnfailedLog log;
                return t.run(next);
            },
            [&](const std::optional<bool>& ok, bool failed) {
                ASSERT_TRUE(ok.has_value()) << "an exception left the export";
                // The export's line, or that of a kit call that the back end's
                // destruction makes (after a refused start-up).
                if (failed && !*ok) {
                    EXPECT_TRUE(
                        host.HasLog(LOG_WARNING, ThrownLine(t.exportName)) ||
                        host.HasLog(LOG_WARNING,
                                    "[agora] fn:~AgoraWrapperEngine, Failed: std::bad_alloc"))
                        << "no warning line for the failed teardown";
                }
                EXPECT_EQ(old->refs, 0) << "a source reference is held at the return";
                old->returned = true;
                RaiseKitEvents();
                EXPECT_EQ(old->late, 0) << "the host was called after the return";
                const bool kept = old->refs != 0 || old->late != 0;
                if (kept)
                    ++broken;  // still reached: freeing it would only end the sweep
                else
                    delete old;
                RaiseKitEvents();

                // A later session of the kit works: it binds the user, who
                // stayed in the room, and gets its video.
                auto* later = new HostState;
                const bool started = BringUp(t.laterType, later);
                EXPECT_TRUE(started) << "a later start-up failed";
                EXPECT_GT(later->frames, 0) << "a later session gets no video";
                if (t.laterType == kTrtc) {
                    const int before = later->calls;
                    trtc_standin::RaiseWarning(2, "later");
                    trtc_standin::FlushMainQueue();
                    EXPECT_GT(later->calls, before) << "a later start-up hears nothing";
                    // Its handler alone: none kept from before still hears the room.
                    EXPECT_EQ(host.CountLog("[TRTC] fn:onWarning, Warning code:2, extra msg:later"),
                              1u);
                }
                api_rtc_shutdown(true);
                RaiseKitEvents();
                EXPECT_EQ(later->refs, 0);
                EXPECT_EQ(next->refs, 0);
                delete later;
                delete next;
                ResetKits();

                old = new HostState;
                next = new HostState;
                bringUp();
            });
        EXPECT_GT(failures, 0) << "no allocation to fail";
        EXPECT_EQ(broken, 0) << broken << " of " << failures << " failure points break the promise";
        api_rtc_shutdown(true);
        RaiseKitEvents();
        delete old;
        delete next;
        ResetKits();
    }
}

// Leaves a TRTC instance, in the room, that a shutdown which threw did not
// end.
void LeaveATeardown() {
    for (long n = 1;; ++n) {
        ASSERT_TRUE(api_rtc_startup(kTrtc, "{}", nullptr));
        trtc_standin::FlushMainQueue();
        api_rtc_join_room(R"({"sdkAppId":"1400000001","userId":"me","userSig":"s","roomId":"42"})");
        trtc_standin::FlushMainQueue();
        failing_new::Arm(n);
        {
            UnfailedLog log;
            api_rtc_shutdown(false);
        }
        const bool failed = failing_new::Disarm();
        if (trtc_standin::HasCloud()) return;
        ASSERT_TRUE(failed) << "no failure point of a shutdown leaves the instance";
    }
}

// A start-up whose kit call throws leaves nothing that the next shutdown
// cannot end, also when it was to end what a shutdown that threw left.
TEST(FailedAllocation, AStartupWhoseKitCallThrowsLeavesNothingAShutdownCannotEnd) {
    TestHost host;
    ResetKits();
    struct Case {
        int type;
        bool afterLeftTeardown;
    };
    const Case cases[] = {
        {kTrtc, false},
        {kTrtc, true},
#ifdef CASTVANE_HAVE_AGORA
        {1, false},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) +
                     (c.afterLeftTeardown ? " after a left teardown" : ""));
        long broken = 0;
        HostState state;
        current = &state;
        auto prepare = [&] {
            if (c.afterLeftTeardown) LeaveATeardown();
        };
        prepare();
        const long failures = failing_new::Sweep(
            [&] {
                UnfailedLog log;
                return api_rtc_startup(c.type, R"({"appID":"app-1"})", &state);
            },
            [&](const std::optional<bool>& ok, bool) {
                ASSERT_TRUE(ok.has_value()) << "an exception left the export";
                trtc_standin::FlushMainQueue();
                api_rtc_shutdown(true);
                if (KitLeft()) ++broken;
                ResetKits();
                prepare();
            });
        EXPECT_GT(failures, 0) << "no allocation to fail";
        EXPECT_EQ(broken, 0) << broken << " of " << failures
                             << " failure points leave the kit to no one";
        api_rtc_shutdown(true);  // ends the teardown the last run left
        ResetKits();
    }
}

}  // namespace
