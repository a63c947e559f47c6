// A shutdown made from inside a TRTC room event, on the main dispatch queue:
// in the event's host callback and in each line the event writes, for every
// kind of shutdown, with a source bound to a remote user who has entered the
// room (and received a frame) and to one who never entered. At the return the
// host frees its ICallback object and what its bridge functions use; by then
// every source reference must be released, and nothing of the host but its
// log handler may run afterwards (the sanitizer sees a touch of the freed
// state, the counts below see it in any build, and the stand-in kit sees a
// handler freed while its event still runs).
#include <gtest/gtest.h>
#include <util/base.h>
#include <util/bmem.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "castvane.h"
#include "liteav/TRTCStandinControl.h"
#include "test_host.h"

namespace {

enum class Kind { NoWait, Wait, ReplacingStartup };

// A line an event writes: a name for the row and the start of its text.
struct Line {
    const char* name;
    const char* start;
};

// One room event that reaches the host: how the service raises it, the
// callback operation it ends in and the lines it writes, in order.
struct Event {
    const char* name;
    std::function<void()> raise;
    const char* op;  // null: it calls none
    std::vector<Line> lines;
    bool aboutAlice;  // raised only for a user in the room, the bound one
};

const uint8_t kMsg[] = {'h', 'i'};

const std::vector<Event>& Events() {
    // clang-format off
    static const std::vector<Event> events = {
        {"Error", [] { trtc_standin::RaiseError(-1, "e"); },
         "onError", {{"LogLine", "[TRTC] fn:onError"}}, false},
        {"Warning", [] { trtc_standin::RaiseWarning(7, "w"); },
         "onWarning", {{"LogLine", "[TRTC] fn:onWarning"}}, false},
        {"EnterRoom",
         [] { api_rtc_join_room(R"({"sdkAppId":"1","userId":"me","userSig":"s","roomId":"1"})"); },
         "onJoinRoomSuccess", {{"LogLine", "[TRTC] fn:onEnterRoom"},
                               {"SamplingLine", "Stop SDK Capturing, activate push mode"}}, false},
        {"ExitRoom", [] { api_rtc_leave_room(); },
         "onLeaveRoom", {{"LogLine", "[TRTC] fn:onExitRoom"}}, false},
        {"UserEnter", [] { trtc_standin::AddRemoteUser("carol"); },
         "onRemoteUserJoin", {{"LogLine", "[TRTC] fn:onRemoteUserEnterRoom"}}, false},
        {"UserLeave", [] { trtc_standin::RemoveRemoteUser("alice", 1); },
         "onRemoteUserOffline", {{"LogLine", "[TRTC] fn:onRemoteUserLeaveRoom"}}, true},
        {"VideoAvailable", [] { trtc_standin::SetRemoteVideoAvailable("alice", false); },
         "onUserMuteVideo", {{"LogLine", "[TRTC] fn:onUserVideoAvailable"}}, true},
        {"SubStreamAvailable", [] { trtc_standin::SetRemoteSubStreamAvailable("alice", true); },
         nullptr, {{"LogLine", "[TRTC] fn:onUserSubStreamAvailable"}}, true},
        {"AudioAvailable", [] { trtc_standin::SetRemoteAudioAvailable("alice", true); },
         "onUserMuteAudio", {{"LogLine", "[TRTC] fn:onUserAudioAvailable"}}, true},
        {"ConnectionLost", [] { trtc_standin::LoseConnection(); },
         "onConnectionLost", {{"LogLine", "[TRTC] fn:onConnectionLost"}}, false},
        {"Volume", [] { trtc_standin::EmitRawVolumeReport({{false, "alice", 4}}); },
         "onUserVoiceVolumeIndication", {}, false},
        {"CustomMessage", [] { trtc_standin::SendRemoteCustomCmd("alice", 1, 1, kMsg, 2); },
         "onCustomMessage", {{"LogLine", "[TRTC] fn:onRecvCustomCmdMsg"}}, false},
        {"MissedMessage", [] { trtc_standin::SendRemoteMissedCmd("alice", 1, -2, 3); },
         "onCustomMessageError", {{"LogLine", "[TRTC] fn:onMissCustomCmdMsg"}}, false},
    };
    // clang-format on
    return events;
}

constexpr int kInCallback = -1;

struct Row {
    size_t event;
    int place;  // kInCallback, or the index of one of the event's lines
    Kind kind;
    bool userEntered;  // the bound user is in the room and has sent a frame
};

// The start of the text at which the row shuts down.
const char* Where(const Row& r) {
    const Event& e = Events()[r.event];
    return r.place == kInCallback ? e.op : e.lines[size_t(r.place)].start;
}

std::string Name(const Row& r) {
    static const char* kinds[] = {"NoWait", "Wait", "ReplacingStartup"};
    const Event& e = Events()[r.event];
    return std::string(e.name) + "_In" +
           (r.place == kInCallback ? "Callback" : e.lines[size_t(r.place)].name) + "_" +
           kinds[int(r.kind)] + (r.userEntered ? "_UserEntered" : "_NoUserEntered");
}
void PrintTo(const Row& r, std::ostream* os) { *os << Name(r); }

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (bool entered : {true, false}) {
        for (size_t e = 0; e < Events().size(); ++e) {
            const Event& event = Events()[e];
            if (event.aboutAlice && !entered) continue;
            for (int place = kInCallback; place < int(event.lines.size()); ++place) {
                if (place == kInCallback && !event.op) continue;
                for (Kind kind : {Kind::NoWait, Kind::Wait, Kind::ReplacingStartup})
                    rows.push_back({e, place, kind, entered});
            }
        }
    }
    return rows;
}

// What the host's bridge functions use; freed at the shutdown's return.
struct Bridge {
    int refs = 0;
    int outputs = 0;
};

// The test's state outside the freed objects, for counting in any build.
struct Record {
    Bridge* bridge = nullptr;  // dangling once freed, on purpose
    const Row* row = nullptr;
    std::function<void()> shutDown;  // armed while set
    std::atomic<bool> returned{false};
    std::atomic<int> late{0};  // host calls after the return
    int refsAtReturn = -1;
    int source = 0;
};
Record* g_rec = nullptr;

void Late() {
    if (g_rec->returned.load()) ++g_rec->late;
}
void OutputFn(void*, void*) {
    Late();
    ++g_rec->bridge->outputs;
}
void* GetFn(const char*) {
    Late();
    ++g_rec->bridge->refs;
    return &g_rec->source;
}
void ReleaseFn(void* source) {
    Late();
    if (source) --g_rec->bridge->refs;
}
void ResizedFn(void*, int, int) { Late(); }

void ShutDownAt(const char* where) {
    if (!g_rec->shutDown) return;
    if (std::string(where).rfind(Where(*g_rec->row), 0) != 0) return;
    auto shutDown = std::move(g_rec->shutDown);
    g_rec->shutDown = nullptr;
    shutDown();
}

// Every operation reads its own memory, so a call after it is freed is seen.
// The replacing start-up's own callback is not freed, and its calls are no
// one's late calls.
class Callback final : public castvane_test::OpCallback {
public:
    explicit Callback(bool freedAtReturn) : freedAtReturn(freedAtReturn) {}
    void Op(const char* name) override {
        if (freedAtReturn) Late();
        ++calls;
        ShutDownAt(name);
    }

private:
    const bool freedAtReturn;
    int calls = 0;
};

void LogHandler(int, const char* format, va_list args, void*) {
    char line[4096];
    va_list copy;
    va_copy(copy, args);
    vsnprintf(line, sizeof(line), format, copy);
    va_end(copy);
    if (g_rec) ShutDownAt(line);
}

class ShutdownInsideARoomEvent : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        base_get_log_handler(&prevHandler, &prevParam);
        base_set_log_handler(LogHandler, nullptr);
        trtc_standin::Reset();
        // This thread is the main queue's: the events run on it, one at a
        // time, only when it flushes the queue.
        trtc_standin::SetManualMainQueue(true);
    }
    void TearDown() override {
        api_rtc_shutdown(true);
        trtc_standin::FlushMainQueue();
        trtc_standin::SetManualMainQueue(false);
        trtc_standin::Reset();
        g_rec = nullptr;
        base_set_log_handler(prevHandler, prevParam);
    }

    log_handler_t prevHandler = nullptr;
    void* prevParam = nullptr;
};

TEST_P(ShutdownInsideARoomEvent, ReturnsWithEverySourceReleasedAndNothingOfTheHostAfter) {
    const Row& row = GetParam();
    const long allocs = bnum_allocs();
    Record rec;
    rec.row = &row;
    rec.bridge = new Bridge;
    g_rec = &rec;
    auto* callback = new Callback(true);
    std::unique_ptr<Callback> next;  // the replacing start-up's

    ASSERT_TRUE(api_rtc_startup(2, "{}", callback));
    api_rtc_register_obs_bridge_funcs(OutputFn, GetFn, ReleaseFn, ResizedFn);
    ASSERT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"A","uid":"alice"})"));
    ASSERT_TRUE(api_rtc_join_room(R"({"sdkAppId":"1","userId":"me","userSig":"s","roomId":"1"})"));
    trtc_standin::FlushMainQueue();
    if (row.userEntered) {
        trtc_standin::AddRemoteUser("alice");
        trtc_standin::SetRemoteVideoAvailable("alice", true);
        trtc_standin::SetRemoteAudioAvailable("alice", false);
        trtc_standin::FlushMainQueue();
        trtc_standin::PublishPattern("alice", 8, 4, 1, 1);
        trtc_standin::FlushVideo();
    }
    ASSERT_EQ(rec.bridge->outputs, row.userEntered ? 1 : 0) << "frames of the bound user";
    ASSERT_EQ(rec.bridge->refs, 1);

    rec.shutDown = [&] {
        if (row.kind == Kind::ReplacingStartup) {
            next = std::make_unique<Callback>(false);
            api_rtc_startup(2, "{}", next.get());
        } else {
            api_rtc_shutdown(row.kind == Kind::Wait);
        }
        rec.refsAtReturn = rec.bridge->refs;
        delete rec.bridge;
        delete callback;
        rec.returned = true;
    };
    Events()[row.event].raise();
    trtc_standin::FlushMainQueue();  // the event runs here, and so does the shutdown
    trtc_standin::FlushVideo();
    ASSERT_TRUE(rec.returned.load()) << "the event did not reach its place";

    EXPECT_EQ(rec.refsAtReturn, 0) << "source references held at the return";
    EXPECT_EQ(rec.late.load(), 0) << "host calls after the return";
    api_rtc_shutdown(true);
    trtc_standin::FlushMainQueue();
    trtc_standin::WaitReleased();
    EXPECT_EQ(rec.late.load(), 0) << "host calls after the return";
    next.reset();
    EXPECT_EQ(bnum_allocs(), allocs);
}

INSTANTIATE_TEST_SUITE_P(EventPlaceKind, ShutdownInsideARoomEvent, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& i) { return Name(i.param); });

}  // namespace
