// What a shutdown waits for and what reaches the host after it has returned,
// over both back ends, every kind of shutdown and every place a kit thread
// can be held inside the host. Each row holds one kit thread in a host call,
// with more frames or events queued behind it, shuts down, then lets the held
// call go. Every kind waits for the held call, and the host frees its
// ICallback object as soon as the shutdown has returned.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "castvane.h"
#include "kits.h"
#include "liteav/TRTCStandinControl.h"
#include "test_host.h"
#ifdef CASTVANE_HAVE_AGORA
#include "agora_standin_control.h"
#endif

namespace {

using castvane_test::Hold;
using castvane_test::Kit;
using castvane_test::KitName;
using castvane_test::Kits;
using castvane_test::TestHost;

// FromAnEvent: made from inside a TRTC room event, on the main dispatch queue.
enum class Kind { NoWait, Wait, ReplacingStartup, FromAnEvent };
// NoticeLine: in the host's log handler, at the line written just before the
// size notice, between the gate and the host's callback. EventLine: there, at
// a kit event's own line, before its host callback.
enum class Place { Resize, NoticeLine, SizeNotice, Output, Event, Volume, EventLine };

struct Row {
    Kit kit;
    Kind kind;
    Place place;
};

const char* KindName(Kind k) {
    static const char* kinds[] = {"NoWait", "Wait", "ReplacingStartup", "FromAnEvent"};
    return kinds[int(k)];
}

std::string Name(const Row& r) {
    static const char* places[] = {"Resize", "NoticeLine", "SizeNotice", "Output",
                                   "Event",  "Volume",     "EventLine"};
    return std::string(KitName(r.kit)) + "_" + places[int(r.place)] + "_" + KindName(r.kind);
}
void PrintTo(const Row& r, std::ostream* os) { *os << Name(r); }

bool IsVideo(Place p) { return p != Place::Event && p != Place::Volume && p != Place::EventLine; }

// A TRTC room event may shut down from inside; the held call is then a
// render call, on the kit's video thread.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (Kit kit : Kits()) {
        for (Place place : {Place::Resize, Place::NoticeLine, Place::SizeNotice, Place::Output,
                            Place::Event, Place::Volume, Place::EventLine}) {
            for (Kind kind : {Kind::NoWait, Kind::Wait, Kind::ReplacingStartup})
                rows.push_back({kit, kind, place});
            if (kit == Kit::Trtc && IsVideo(place)) rows.push_back({kit, Kind::FromAnEvent, place});
        }
    }
    return rows;
}

// Hands every operation on to the test host; the host frees it when the back
// end that received it is gone.
class Forwarder final : public ICallback {
public:
    explicit Forwarder(ICallback& to) : to(to) {}
    void onWarning(int code, const char* msg) override { to.onWarning(code, msg); }
    void onError(int code, const char* msg) override { to.onError(code, msg); }
    void onJoinRoomSuccess() override { to.onJoinRoomSuccess(); }
    void onLeaveRoom() override { to.onLeaveRoom(); }
    void onRemoteUserJoin(const char* uid) override { to.onRemoteUserJoin(uid); }
    void onRemoteUserOffline(const char* uid, int reason) override {
        to.onRemoteUserOffline(uid, reason);
    }
    void onConnectionLost() override { to.onConnectionLost(); }
    void onUserMuteAudio(const char* uid, bool muted) override { to.onUserMuteAudio(uid, muted); }
    void onUserMuteVideo(const char* uid, bool muted) override { to.onUserMuteVideo(uid, muted); }
    void onUserVoiceVolumeIndication(const char* json) override {
        to.onUserVoiceVolumeIndication(json);
    }
    void onCustomVideoSizeChanged(const char* uid, int width, int height) override {
        to.onCustomVideoSizeChanged(uid, width, height);
    }
    void onCustomMessage(unsigned group, const char* uid, const char* msg) override {
        to.onCustomMessage(group, uid, msg);
    }
    void onCustomMessageError(unsigned group, const char* uid, int code, int missed) override {
        to.onCustomMessageError(group, uid, code, missed);
    }

private:
    ICallback& to;
};

// An ordered record of what the test's threads saw.
class Order {
public:
    void Add(const std::string& what) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(what);
    }
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> lock(m);
        return seen;
    }

private:
    std::mutex m;
    std::vector<std::string> seen;
};

// Yields until `done` holds: for kit steps that signal nothing.
void WaitUntil(const std::function<bool()>& done) {
    while (!done()) std::this_thread::yield();
}

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Whether the thread is blocked (state S or D): a shutdown past its last kit
// step that blocks is waiting, in a correct back end in its drain.
// Read with plain calls: a thread that has just ended fails the read, which
// a stream turns into an exception.
bool Blocked(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    ::close(fd);
    if (n <= 0) return false;
    const std::string text(buf, size_t(n));
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size()) return false;
    const char state = text[paren + 2];
    return state == 'S' || state == 'D';
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
    for (const auto& n : names)
        if (n == name) return true;
    return false;
}

class ShutdownTable : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { ResetKit(); }
    void TearDown() override {
        api_rtc_shutdown(true);
        host.SetOnOutput(nullptr);
        host.SetOnResized(nullptr);
        host.SetOnCallback(nullptr);
        host.SetOnLog(nullptr);
        callback.reset();
        ResetKit();
    }

    Kit kit() const { return GetParam().kit; }

    void ResetKit() {
#ifdef CASTVANE_HAVE_AGORA
        if (kit() == Kit::Agora) return agora_standin::Reset();
#endif
        trtc_standin::FlushMainQueue();
        trtc_standin::Reset();
    }
    void WaitReleased() {
#ifdef CASTVANE_HAVE_AGORA
        if (kit() == Kit::Agora) return agora_standin::WaitReleased();
#endif
        trtc_standin::FlushMainQueue();
        trtc_standin::WaitReleased();
    }
    // The shutdown has made its last kit call that does not wait for a held
    // one: Agora's release; TRTC's handler removal when the queue is held,
    // else its destruction of the cloud object.
    bool PastTheKit(Place place) {
#ifdef CASTVANE_HAVE_AGORA
        if (kit() == Kit::Agora) return Has(agora_standin::CallNames(), "release");
#endif
        const bool queueHeld = !IsVideo(place);
        return Has(trtc_standin::CallNames(),
                   queueHeld ? "removeCallback" : "destroyTRTCShareInstance");
    }
    int KitType() const { return kit() == Kit::Agora ? 1 : 2; }

    bool Startup() {
        callback = std::make_unique<Forwarder>(host);
        const bool ok = api_rtc_startup(KitType(), R"({"appID":"app"})", callback.get());
        host.Register();
        if (kit() == Kit::Trtc) trtc_standin::FlushMainQueue();
        return ok;
    }
    static bool Bind(const char* name, const char* uid) {
        const std::string json =
            std::string(R"({"source_name":")") + name + R"(","uid":")" + uid + R"("})";
        return api_rtc_bind_obs_source_with_rtc_uid(json.c_str());
    }
    bool Join() {
        if (kit() == Kit::Agora) return api_rtc_join_room(R"({"channelId":"room","uid":"1"})");
        return api_rtc_join_room(R"({"sdkAppId":"1","userId":"me","userSig":"s","roomId":"42"})");
    }
    void Idle() {
#ifdef CASTVANE_HAVE_AGORA
        if (kit() == Kit::Agora) return agora_standin::WaitIdle();
#endif
        trtc_standin::FlushMainQueue();
        trtc_standin::FlushVideo();
    }

    // Remote users 42 ("alice") bound to A and 43 ("bob") bound to B, in the
    // room; Agora joins only when the held event is not the join's.
    void Setup(Place place) {
        host.AddSource("A");
        host.AddSource("B");
        ASSERT_TRUE(Startup());
        ASSERT_TRUE(Bind("A", kit() == Kit::Agora ? "42" : "alice"));
        ASSERT_TRUE(Bind("B", kit() == Kit::Agora ? "43" : "bob"));
#ifdef CASTVANE_HAVE_AGORA
        if (kit() == Kit::Agora) {
            agora_standin::AddRemoteUser("room", 42);
            agora_standin::AddRemoteUser("room", 43);
            if (place != Place::Event) {
                ASSERT_TRUE(Join());
                Idle();
            }
            return;
        }
#endif
        (void)place;
        ASSERT_TRUE(Join());
        trtc_standin::FlushMainQueue();
        for (const char* user : {"alice", "bob"}) {
            trtc_standin::AddRemoteUser(user);
            trtc_standin::SetRemoteVideoAvailable(user, true);
        }
        trtc_standin::FlushMainQueue();
    }

    // Starts what will be held at `place`, and queues more behind it on the
    // same kit thread once it is held.
    void HoldAt(Place place, Hold& hold) {
        switch (place) {
            case Place::Resize:
            case Place::NoticeLine:
            case Place::SizeNotice:
            case Place::Output:
                SendFrameOfA(8, 4);
                hold.WaitHeld();
                for (int i = 0; i < 3; ++i) SendFrameOfA(16, 8);
                return;
            case Place::Event:
                // Agora's first join; TRTC's second room entry.
                ASSERT_TRUE(Join());
                hold.WaitHeld();
                break;
            case Place::Volume:
                RaiseVolume();
                hold.WaitHeld();
                break;
            case Place::EventLine:
                RaiseWarning("held");
                hold.WaitHeld();
                break;
        }
        QueueEvents();
    }
    void SendFrameOfA(uint32_t w, uint32_t h) {
#ifdef CASTVANE_HAVE_AGORA
        if (kit() == Kit::Agora) {
            agora_standin::SendRemoteFrame(42, {int(w), int(h), 0, 8});
            return;
        }
#endif
        trtc_standin::PublishPattern("alice", w, h, 1, 1);
    }
    void SendFrameOfB() {
#ifdef CASTVANE_HAVE_AGORA
        if (kit() == Kit::Agora) {
            agora_standin::SendRemoteFrame(43, {8, 4, 0, 8});
            return;
        }
#endif
        trtc_standin::PublishPattern("bob", 8, 4, 1, 1);
    }
    void RaiseWarning(const char* text) {
#ifdef CASTVANE_HAVE_AGORA
        if (kit() == Kit::Agora) return agora_standin::RaiseWarning(7, text);
#endif
        trtc_standin::RaiseWarning(7, text);
    }
    void RaiseVolume() {
#ifdef CASTVANE_HAVE_AGORA
        if (kit() == Kit::Agora) return agora_standin::ReportVolumes({{42, 9, 0}, {0, 3, 0}}, 9);
#endif
        trtc_standin::VolumeEntry local;
        local.nullUserId = true;  // the volume report reads the engine's user id
        local.volume = 3;
        trtc_standin::EmitRawVolumeReport({local});
    }
    void QueueEvents() {
        RaiseWarning("late");
        RaiseVolume();
#ifdef CASTVANE_HAVE_AGORA
        if (kit() == Kit::Agora) {
            agora_standin::SetRemoteVideoState(42, agora::rtc::REMOTE_VIDEO_STATE_DECODING,
                                               agora::rtc::REMOTE_VIDEO_STATE_REASON_INTERNAL, 0);
            agora_standin::SendRemoteStreamMessage(42, 1, "late");
            agora_standin::Rejoin();
            return;
        }
#endif
        trtc_standin::SetRemoteVideoAvailable("alice", false);
        trtc_standin::SendRemoteCustomCmd("alice", 1, 1, reinterpret_cast<const uint8_t*>("x"), 1);
    }

    TestHost host;
    std::unique_ptr<Forwarder> callback;  // the loaded back end's
};

TEST_P(ShutdownTable, EveryKindWaitsForTheHeldCallAndNothingReachesTheHostAfterIt) {
    const Row& row = GetParam();
    const long allocs = TestHost::Allocs();
    Hold hold;
    Order order;
    std::atomic<bool> heldArmed{false};  // armed once the set-up is done
    std::atomic<bool> insideArmed{row.kind == Kind::FromAnEvent};
    std::atomic<size_t> atReturn{0};
    std::promise<void> returned;
    std::atomic<bool> hasReturned{false};
    std::atomic<pid_t> shuttingDown{0};

    auto holdHere = [&] {
        if (!heldArmed.exchange(false)) return;
        hold.Enter();
        order.Add("held call ended");
    };
    auto shutDown = [&] {
        shuttingDown = ThisThread();
        if (row.kind == Kind::ReplacingStartup) {
            // Its own start-up's callback is the test's to free, not the
            // replaced one's.
            auto next = std::make_unique<Forwarder>(host);
            api_rtc_startup(KitType(), R"({"appID":"app-2"})", next.get());
            callback.swap(next);
            next.reset();  // the replaced back end's, freed at once
        } else {
            api_rtc_shutdown(row.kind == Kind::Wait);
            callback.reset();  // freed at once
        }
        atReturn = host.Calls().size();
        order.Add("shutdown returned");
        hasReturned = true;
        returned.set_value();
    };
    if (row.place == Place::Resize) host.SetOnResized(holdHere);
    if (row.place == Place::Output) host.SetOnOutput(holdHere);
    if (row.place == Place::NoticeLine) {
        host.SetOnLog([&](const std::string& line) {
            if (line.rfind("Notify UI the VFrame Size Changed", 0) == 0) holdHere();
        });
    }
    if (row.place == Place::EventLine) {
        host.SetOnLog([&](const std::string& line) {
            const bool warning = line.rfind("[agora] fn:onWarning", 0) == 0 ||
                                 line.rfind("[TRTC] fn:onWarning", 0) == 0;
            if (warning && line.find("extra msg:held") != std::string::npos) holdHere();
        });
    }
    const std::string heldOp = row.place == Place::Event        ? "onJoinRoomSuccess"
                               : row.place == Place::Volume     ? "onUserVoiceVolumeIndication"
                               : row.place == Place::SizeNotice ? "onCustomVideoSizeChanged"
                                                                : "";
    host.SetOnCallback([&](const std::string& op) {
        if (op == heldOp) holdHere();
        if (op == "onWarning" && insideArmed.exchange(false)) shutDown();
    });

    Setup(row.place);
    heldArmed = true;
    HoldAt(row.place, hold);

    std::future<void> ending;
    if (row.kind == Kind::FromAnEvent)
        RaiseWarning("inside");  // on the main queue, while a video thread is held
    else
        ending = std::async(std::launch::async, shutDown);
    auto done = returned.get_future();
    WaitUntil([&] {
        const pid_t tid = shuttingDown.load();
        return hasReturned.load() || (tid && PastTheKit(row.place) && Blocked(tid));
    });
    EXPECT_NE(done.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "it returned while a host call was held";
    hold.Open();
    done.wait();
    if (ending.valid()) ending.wait();
    WaitReleased();  // the kit's threads have delivered what they still had

    EXPECT_EQ(order.Seen(), (std::vector<std::string>{"held call ended", "shutdown returned"}));
    const auto calls = host.Calls();
    std::vector<std::string> late;
    for (size_t i = atReturn; i < calls.size(); ++i)
        late.push_back(calls[i].op + " " + calls[i].uid);
    EXPECT_EQ(late, std::vector<std::string>{}) << "host calls after the return";
#ifdef CASTVANE_HAVE_AGORA
    if (kit() == Kit::Agora) {
        // The kit's release gets the host's flag unchanged.
        std::vector<long long> flags;
        for (const auto& c : agora_standin::Calls())
            if (c.name == "release") flags.push_back(c.ints.at(0));
        EXPECT_EQ(flags, std::vector<long long>{row.kind == Kind::Wait});
    }
#endif

    if (row.kind == Kind::ReplacingStartup) {
        // The new back end works as any other.
        host.SetOnCallback(nullptr);
        host.SetOnLog(nullptr);
        host.Register();
        ASSERT_TRUE(Join());
        ASSERT_TRUE(Bind("A", kit() == Kit::Agora ? "42" : "alice"));
        if (kit() == Kit::Trtc) trtc_standin::SetRemoteVideoAvailable("alice", true);
        Idle();
        const size_t before = host.Frames().size();
        SendFrameOfA(6, 2);
        Idle();
        const auto frames = host.Frames();
        ASSERT_EQ(frames.size(), before + 1);
        EXPECT_EQ(frames.back().source, host.SourceHandle("A"));
        EXPECT_EQ(frames.back().width, 6u);
    }
    api_rtc_shutdown(true);
    WaitReleased();
    EXPECT_EQ(host.SourceRefs("A"), 0);
    EXPECT_EQ(host.SourceRefs("B"), 0);
    EXPECT_EQ(host.Calls("ReleaseSource").size(), host.Calls("GetSource").size());
    EXPECT_EQ(TestHost::Allocs(), allocs);
}

INSTANTIATE_TEST_SUITE_P(BackEndKindPlace, ShutdownTable, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return Name(i.param); });

// Once any kind of shutdown has returned, the host frees its ICallback object
// and what its bridge functions use at once, with frames and events still
// flowing, cycle after cycle; the sanitizer sees whatever touches them
// afterwards.
struct Sink {
    std::atomic<int> gets{0};
    std::atomic<int> releases{0};
    std::atomic<int> outputs{0};
    std::atomic<int> resizes{0};
    std::vector<uint8_t> kept;  // the render path's only
};
Sink* g_sink = nullptr;  // left dangling once freed, on purpose
int g_source;
// A host that keeps what it is shown: it copies the frame's luma.
void SinkOutput(void*, void* frame) {
    const auto* f = static_cast<const BridgeVideoFrame*>(frame);
    g_sink->kept.assign(f->data[0], f->data[0] + size_t(f->linesize[0]) * f->height);
    ++g_sink->outputs;
}
void* SinkGet(const char*) {
    ++g_sink->gets;
    return &g_source;
}
void SinkRelease(void* source) {
    if (source) ++g_sink->releases;
}
void SinkResized(void*, int, int) { ++g_sink->resizes; }

// Whether every source reference had been released when a shutdown returned.
std::atomic<bool> g_releasedAll{true};

class FreedAtOnce;
void FreeHostState(FreedAtOnce* callback);

// Every operation reads and writes its own memory. With `inside` set, the
// first warning after a few frames shuts down from inside it and frees it.
class FreedAtOnce final : public castvane_test::OpCallback {
public:
    FreedAtOnce(bool inside, bool sync, std::promise<void>* done)
        : inside(inside), sync(sync), done(done) {}
    void Op(const char* name) override {
        ++calls;
        if (std::strcmp(name, "onWarning") != 0) return;
        if (!inside || g_sink->outputs.load() <= 3 || !armed.exchange(false)) return;
        api_rtc_shutdown(sync);
        std::promise<void>* signal = done;
        FreeHostState(this);
        signal->set_value();
    }

private:
    const bool inside;
    const bool sync;
    std::promise<void>* const done;
    std::atomic<bool> armed{true};
    std::atomic<int> calls{0};
};

void FreeHostState(FreedAtOnce* callback) {
    if (g_sink->gets.load() != g_sink->releases.load()) g_releasedAll = false;
    delete g_sink;
    delete callback;
}

struct FreeCase {
    Kit kit;
    Kind kind;
};
std::string FreeName(const FreeCase& c) {
    return std::string(KitName(c.kit)) + "_" + KindName(c.kind);
}
void PrintTo(const FreeCase& c, std::ostream* os) { *os << FreeName(c); }

// A TRTC room event, on the main dispatch queue, may shut down from inside.
std::vector<FreeCase> FreeCases() {
    std::vector<FreeCase> cases;
    for (Kit kit : Kits()) {
        for (Kind kind : {Kind::NoWait, Kind::Wait, Kind::ReplacingStartup, Kind::FromAnEvent})
            if (kind != Kind::FromAnEvent || kit == Kit::Trtc) cases.push_back({kit, kind});
    }
    return cases;
}

class HostFreesAtOnce : public ::testing::TestWithParam<FreeCase> {};

TEST_P(HostFreesAtOnce, NothingTouchesTheCallbackOrTheBridgeAfterAnyShutdown) {
    const FreeCase& c = GetParam();
    const bool agora = c.kit == Kit::Agora;
    const int kit = agora ? 1 : 2;
    TestHost logs;  // takes the log lines, nothing else
    const long allocs = TestHost::Allocs();
    g_releasedAll = true;
#ifdef CASTVANE_HAVE_AGORA
    if (agora) agora_standin::Reset();
#endif
    trtc_standin::Reset();

    constexpr int kCycles = 50;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const bool sync = cycle % 2 == 1;  // for a shutdown from inside
        std::promise<void> shutDownInside;
        g_sink = new Sink;
        auto* callback = new FreedAtOnce(c.kind == Kind::FromAnEvent, sync, &shutDownInside);
        // A replacing start-up at the end of the last cycle left a back end
        // loaded; this one replaces it too.
        ASSERT_TRUE(api_rtc_startup(kit, R"({"appID":"app"})", callback));
        api_rtc_register_obs_bridge_funcs(SinkOutput, SinkGet, SinkRelease, SinkResized);
        ASSERT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(
            agora ? R"({"source_name":"A","uid":"42"})" : R"({"source_name":"A","uid":"alice"})"));
        if (agora) {
#ifdef CASTVANE_HAVE_AGORA
            if (cycle == 0) agora_standin::AddRemoteUser("room", 42);
            ASSERT_TRUE(api_rtc_join_room(R"({"channelId":"room","uid":"1"})"));
            agora_standin::StartRemoteVideo(42, {64, 36, 0, 8});
#endif
        } else {
            ASSERT_TRUE(
                api_rtc_join_room(R"({"sdkAppId":"1","userId":"me","userSig":"s","roomId":"1"})"));
            trtc_standin::FlushMainQueue();
            if (cycle == 0) trtc_standin::AddRemoteUser("alice");
            trtc_standin::SetRemoteVideoAvailable("alice", true);
            trtc_standin::FlushMainQueue();
        }

        // The kit's side: frames (TRTC's published here, Agora's its own)
        // and events, until told to stop.
        std::atomic<bool> stop{false};
        std::atomic<int> rounds{0};
        std::thread kitSide([&] {
            uint32_t seed = 0;
            while (!stop.load()) {
#ifdef CASTVANE_HAVE_AGORA
                if (agora) {
                    agora_standin::RaiseWarning(1, "w");
                    agora_standin::ReportVolumes({{42, 5, 0}}, 5);
                    agora_standin::SetRemoteVideoState(
                        42, agora::rtc::REMOTE_VIDEO_STATE_DECODING,
                        agora::rtc::REMOTE_VIDEO_STATE_REASON_INTERNAL, 0);
                }
#endif
                if (!agora) {
                    trtc_standin::PublishPattern("alice", 64 + (seed % 2) * 2, 36, seed, 1);
                    trtc_standin::FlushVideo();
                    trtc_standin::RaiseWarning(1, "w");
                    trtc_standin::EmitRawVolumeReport({{true, "", 5}});
                    trtc_standin::SetRemoteVideoAvailable("alice", seed % 2 == 0);
                }
                ++seed;
                ++rounds;
                std::this_thread::yield();
            }
        });

        if (c.kind == Kind::FromAnEvent) {
            shutDownInside.get_future().wait();  // once frames have reached the host
        } else {
            WaitUntil([&] { return g_sink->outputs.load() > 3; });
            if (c.kind == Kind::ReplacingStartup)
                ASSERT_TRUE(api_rtc_startup(kit, R"({"appID":"next"})", nullptr));
            else
                api_rtc_shutdown(c.kind == Kind::Wait);
            FreeHostState(callback);
        }
        // The kit goes on for a while after the host has freed everything.
        const int after = rounds.load();
        WaitUntil([&] { return rounds.load() > after + 50; });
        stop = true;
        kitSide.join();
    }
    api_rtc_shutdown(true);
#ifdef CASTVANE_HAVE_AGORA
    if (agora) agora_standin::Reset();
#endif
    trtc_standin::FlushMainQueue();
    trtc_standin::Reset();
    EXPECT_TRUE(g_releasedAll.load()) << "a source reference was still held at a return";
    EXPECT_FALSE(api_rtc_leave_room());  // nothing is loaded
    EXPECT_EQ(TestHost::Allocs(), allocs);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, HostFreesAtOnce, ::testing::ValuesIn(FreeCases()),
                         [](const ::testing::TestParamInfo<FreeCase>& i) {
                             return FreeName(i.param);
                         });

}  // namespace
