// A shutdown made from inside a TRTC room event, on the main dispatch queue,
// with a remote user bound to a source: in the event's host callback and in
// the event's own log line, for every kind of shutdown. At the return the
// host frees its ICallback object and what its bridge functions use; by then
// every source reference must be released, and nothing of the host may run
// afterwards (the sanitizer sees a touch of the freed state, the counts
// below see it in any build).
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
enum class Place { Callback, LogLine };

// One room event that reaches the host: how the service raises it, the
// callback operation it ends in and the start of the line it writes.
struct Event {
    const char* name;
    std::function<void()> raise;
    const char* op;    // null: it calls none
    const char* line;  // null: it writes none
};

const uint8_t kMsg[] = {'h', 'i'};

const std::vector<Event>& Events() {
    static const std::vector<Event> events = {
        {"Error", [] { trtc_standin::RaiseError(-1, "e"); }, "onError", "[TRTC] fn:onError"},
        {"Warning", [] { trtc_standin::RaiseWarning(7, "w"); }, "onWarning", "[TRTC] fn:onWarning"},
        {"EnterRoom",
         [] { api_rtc_join_room(R"({"sdkAppId":"1","userId":"me","userSig":"s","roomId":"1"})"); },
         "onJoinRoomSuccess", "[TRTC] fn:onEnterRoom"},
        {"ExitRoom", [] { api_rtc_leave_room(); }, "onLeaveRoom", "[TRTC] fn:onExitRoom"},
        {"UserEnter", [] { trtc_standin::AddRemoteUser("carol"); }, "onRemoteUserJoin",
         "[TRTC] fn:onRemoteUserEnterRoom"},
        {"UserLeave", [] { trtc_standin::RemoveRemoteUser("alice", 1); }, "onRemoteUserOffline",
         "[TRTC] fn:onRemoteUserLeaveRoom"},
        {"VideoAvailable", [] { trtc_standin::SetRemoteVideoAvailable("alice", false); },
         "onUserMuteVideo", "[TRTC] fn:onUserVideoAvailable"},
        {"SubStreamAvailable", [] { trtc_standin::SetRemoteSubStreamAvailable("alice", true); },
         nullptr, "[TRTC] fn:onUserSubStreamAvailable"},
        {"AudioAvailable", [] { trtc_standin::SetRemoteAudioAvailable("alice", true); },
         "onUserMuteAudio", "[TRTC] fn:onUserAudioAvailable"},
        {"ConnectionLost", [] { trtc_standin::LoseConnection(); }, "onConnectionLost",
         "[TRTC] fn:onConnectionLost"},
        {"Volume",
         [] {
             trtc_standin::EmitRawVolumeReport({{false, "alice", 4}});
         },
         "onUserVoiceVolumeIndication", nullptr},
        {"CustomMessage", [] { trtc_standin::SendRemoteCustomCmd("alice", 1, 1, kMsg, 2); },
         "onCustomMessage", "[TRTC] fn:onRecvCustomCmdMsg"},
        {"MissedMessage", [] { trtc_standin::SendRemoteMissedCmd("alice", 1, -2, 3); },
         "onCustomMessageError", "[TRTC] fn:onMissCustomCmdMsg"},
    };
    return events;
}

struct Row {
    size_t event;
    Place place;
    Kind kind;
};

std::string Name(const Row& r) {
    static const char* kinds[] = {"NoWait", "Wait", "ReplacingStartup"};
    return std::string(Events()[r.event].name) +
           (r.place == Place::Callback ? "_InCallback_" : "_InLogLine_") + kinds[int(r.kind)];
}
void PrintTo(const Row& r, std::ostream* os) { *os << Name(r); }

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (size_t e = 0; e < Events().size(); ++e) {
        for (Place place : {Place::Callback, Place::LogLine}) {
            const Event& event = Events()[e];
            if (!(place == Place::Callback ? event.op : event.line)) continue;
            for (Kind kind : {Kind::NoWait, Kind::Wait, Kind::ReplacingStartup})
                rows.push_back({e, place, kind});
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
    const Event& e = Events()[g_rec->row->event];
    const char* want = g_rec->row->place == Place::Callback ? e.op : e.line;
    if (std::string(where).rfind(want, 0) != 0) return;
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
    trtc_standin::AddRemoteUser("alice");
    trtc_standin::SetRemoteVideoAvailable("alice", true);
    trtc_standin::SetRemoteAudioAvailable("alice", false);
    trtc_standin::FlushMainQueue();
    trtc_standin::PublishPattern("alice", 8, 4, 1, 1);
    trtc_standin::FlushVideo();
    ASSERT_EQ(rec.bridge->outputs, 1) << "the bound user's frame reached the host";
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
