// Reassembly, commands and routing, driven through analyze_recv_data on
// connection records that have no socket behind them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "HubrixServer.h"
#include "hub_log.h"
#include "hub_test_util.h"
#include "json11.hpp"
#include "smplog.h"

using hubtest::frame;
using hubtest::frame_raw;

namespace {

// Keeps every "_ROOT_" line the hub writes.
class CaptureHandler : public smplog::BasicHandler {
public:
    CaptureHandler() : BasicHandler(smplog::SMPLOG_INFO) {}
    void write_log(const char* time, const char* file, const char* func, long line,
                   smplog::SMPLOGLEVEL level, const char* msg) override {
        if (!accepts(level)) return;
        std::lock_guard<std::mutex> lock(mu);
        lines.push_back(_build_message(time, file, func, line, level, msg).substr(24));
    }
    std::mutex mu;
    std::vector<std::string> lines;
};

CaptureHandler* g_log = nullptr;

class LogEnv : public testing::Environment {
public:
    void SetUp() override {
        g_log = new CaptureHandler();
        smplog::LogMgr::get_log_instance()->append_logger("_ROOT_", g_log);
    }
};
[[maybe_unused]] const auto* const kEnv = testing::AddGlobalTestEnvironment(new LogEnv);

std::string data_of(const Msg& m) { return std::string(m.data.begin(), m.data.end()); }

// Takes every queued message off as the send side would, one whole message
// at a time.
std::vector<std::string> drain(ConnPair& c) {
    std::vector<std::string> out;
    while (!c.send_queue.empty()) {
        const Msg& m = *c.send_queue.front();
        out.push_back(data_of(m));
        c.consume(m.unsent());
    }
    return out;
}

std::string notice(const std::string& json) { return frame("", json); }

// A hub with an announced sender "alice" and an announced addressee "bob",
// neither with a socket behind it.
// A connection in the hub's tables, registered under id unless it is empty.
std::shared_ptr<ConnPair> AddConn(HubrixServer& hub, int sock, const std::string& id,
                                  uint16_t port) {
    auto c = std::make_shared<ConnPair>(&hub);
    c->sock = sock;
    c->ip = "127.0.0.1";
    c->port = port;
    c->id = id;
    hub.conns_by_sock[sock] = c;
    if (!id.empty()) {
        hub.conns_by_id[id] = c;
        c->registered.push_back(id);
    }
    return c;
}

class HubFixture : public testing::Test {
protected:
    void SetUp() override {
        g_log->lines.clear();
        alice = add_conn(100, "alice", 50123);
        bob = add_conn(101, "bob", 50124);
    }
    std::shared_ptr<ConnPair> add_conn(int sock, const std::string& id, uint16_t port) {
        return AddConn(hub, sock, id, port);
    }
    bool feed(ConnPair& c, const std::string& bytes) {
        return c.analyze_recv_data(bytes.data(), static_cast<int>(bytes.size()));
    }
    std::vector<std::string> lines() { return g_log->lines; }

    HubrixServer hub;
    std::shared_ptr<ConnPair> alice, bob;
};

// What one split case feeds and expects. Built inside the test body, so that
// listing the tests allocates none of the large streams.
struct SplitData {
    std::string stream;
    std::vector<size_t> blocks;           // block sizes, in order, summing to the stream
    std::vector<size_t> delivered_after;  // frames at bob after each block
    std::vector<std::string> want;        // what bob's queue holds at the end
    bool malformed = false;
    // When set, the input never grows past it.
    size_t peak_capacity = 0;
};

struct SplitCase {
    const char* name;
    std::function<SplitData()> make;
};

std::string payload_of(size_t n) {
    std::string p(n, '\0');
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>('a' + i % 26);
    return p;
}

std::vector<size_t> split_every(size_t total, size_t step) {
    std::vector<size_t> out;
    for (size_t off = 0; off < total; off += step) out.push_back(std::min(step, total - off));
    return out;
}

std::string one_in() { return frame("bob", "one"); }
std::string two_in() { return frame("bob", "two"); }
std::string one_out() { return frame("alice", "one"); }
std::string two_out() { return frame("alice", "two"); }

// A single frame of `payload` bytes from alice to bob, fed in `step` blocks.
SplitData one_big_frame(size_t payload, size_t step) {
    const std::string p = payload_of(payload);
    SplitData d;
    d.stream = frame("bob", p);
    d.blocks = split_every(d.stream.size(), step);
    d.want = {frame("alice", p)};
    // The header is here long before the frame: room for the frame and one
    // read, never twice the frame.
    d.peak_capacity = d.stream.size() + kRecvBufSize;
    return d;
}

std::vector<SplitCase> split_cases() {
    std::vector<SplitCase> cases;
    cases.push_back({"two_frames_one_block", [] {
                         const std::string s = one_in() + two_in();
                         return SplitData{s, {s.size()}, {2}, {one_out(), two_out()}};
                     }});
    cases.push_back({"header_split_3_5", [] {
                         const std::string s = one_in();
                         return SplitData{s, {3, s.size() - 3}, {0, 1}, {one_out()}};
                     }});
    cases.push_back(
        {"twenty_bytes_12_8", [] {
             const std::string f = frame("bob", std::string(9, 'x'));  // 20 bytes
             return SplitData{f, {12, 8}, {0, 1}, {frame("alice", std::string(9, 'x'))}};
         }});
    cases.push_back({"lone_8_byte_frame_waits", [] {
                         const std::string s = frame("", "") + one_in();
                         return SplitData{s, {8, one_in().size()}, {0, 1}, {one_out()}};
                     }});
    cases.push_back({"frame_4100_split_5", [] {
                         const std::string p = payload_of(4100 - 8 - 3);
                         return SplitData{frame("bob", p), {5, 4095}, {0, 1}, {frame("alice", p)}};
                     }});
    cases.push_back({"frame_10000_then_100", [] {
                         const std::string p = payload_of(10000 - 8 - 3);
                         const std::string small = frame("bob", payload_of(100 - 8 - 3));
                         return SplitData{frame("bob", p) + small,
                                          {4096, 4096, 1808, 100},
                                          {0, 0, 1, 2},
                                          {frame("alice", p), frame("alice", payload_of(89))}};
                     }});
    cases.push_back({"reframe_bytes", [] {
                         // 0D 00 00 00 03 00 00 00 'bob' 'hi' becomes 0F .. 05 .. 'alice' 'hi'.
                         const std::string in("\x0d\0\0\0\x03\0\0\0bobhi", 13);
                         const std::string out("\x0f\0\0\0\x05\0\0\0alicehi", 15);
                         return SplitData{in, {13}, {1}, {out}};
                     }});
    cases.push_back(
        {"zero_first_id_byte_is_command", [] {
             // A zero first id byte makes a hub command; its payload follows all
             // id bytes. The announce renames alice, also for the next frame.
             const std::string cmd = frame(std::string("\0bo", 3), R"({"type": 1, "id": "zed"})");
             const std::string hi = frame("bob", "hi");
             return SplitData{cmd + hi,
                              {cmd.size() + hi.size()},
                              {2},
                              {notice(R"({"cmd": 11, "extra": "zed"})"), frame("zed", "hi")}};
         }});
    cases.push_back({"byte_by_byte", [] {
                         const std::string s = one_in() + two_in();
                         SplitData d{s,
                                     split_every(s.size(), 1),
                                     std::vector<size_t>(s.size(), 0),
                                     {one_out(), two_out()}};
                         for (size_t i = 0; i < s.size(); ++i) {
                             // Each frame is cut once a byte beyond it has arrived, the last
                             // one (over 8 bytes) when it is complete.
                             d.delivered_after[i] =
                                 (i + 1 >= one_in().size()) + (i + 1 >= s.size());
                         }
                         return d;
                     }});
    cases.push_back({"fifty_frames_odd_blocks", [] {
                         SplitData d;
                         for (int i = 0; i < 50; ++i) {
                             const std::string p = payload_of(static_cast<size_t>(i * 37 % 300));
                             d.stream += frame("bob", p);
                             d.want.push_back(frame("alice", p));
                         }
                         d.blocks = split_every(d.stream.size(), 777);
                         return d;
                     }});
    cases.push_back(
        {"three_mib_in_4093_blocks", [] { return one_big_frame(3 * 1024 * 1024 + 11, 4093); }});
    // The largest frame allowed, announced long before it is all here.
    cases.push_back({"largest_frame_in_4096_blocks", [] {
                         return one_big_frame(static_cast<size_t>(kMaxFrameSize) - 8 - 3, 4096);
                     }});
    struct Bad {
        const char* name;
        int32_t total, id_len;
    } bad[] = {{"total_below_8", 7, 0},
               {"total_negative", -1, 0},
               {"id_len_negative", 20, -1},
               {"id_len_beyond_total", 20, 13},
               {"total_above_max", kMaxFrameSize + 1, 0},
               {"total_int_max", INT32_MAX, 3}};
    for (const Bad& b : bad) {
        cases.push_back({b.name, [b] {
                             const std::string s =
                                 one_in() + frame_raw(b.total, b.id_len, std::string(16, 'z')) +
                                 two_in();
                             SplitData d{s, {s.size()}, {1}, {one_out()}};
                             d.malformed = true;
                             return d;
                         }});
    }
    return cases;
}

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTest : public HubFixture, public testing::WithParamInterface<SplitCase> {};

TEST_P(SplitTest, DeliversEveryFrameWhole) {
    const SplitData c = GetParam().make();
    size_t off = 0, peak = 0;
    bool ok = true;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        ASSERT_LE(off + c.blocks[i], c.stream.size());
        ok = feed(*alice, c.stream.substr(off, c.blocks[i]));
        off += c.blocks[i];
        if (i < c.delivered_after.size()) {
            EXPECT_EQ(bob->send_queue.size(), c.delivered_after[i]) << "after block " << i;
        }
        // The input grows with what has arrived, never to a header alone.
        EXPECT_LE(alice->input_capacity(), std::max(kInitialInputSize, 2 * off + kRecvBufSize))
            << "after block " << i;
        peak = std::max(peak, alice->input_capacity());
        EXPECT_EQ(hub.held_total(), alice->held() + bob->held()) << "after block " << i;
    }
    EXPECT_EQ(off, c.stream.size());
    if (c.peak_capacity) {
        EXPECT_LE(peak, c.peak_capacity);
    }
    // A large frame's room is given back once it has gone, at the latest
    // when a pass brings nothing more.
    alice->settle(true);
    EXPECT_LE(alice->input_capacity(), kShrinkInputAbove);
    EXPECT_EQ(ok, !c.malformed);
    EXPECT_EQ(drain(*bob), c.want);
    if (c.malformed) {
        EXPECT_FALSE(alice->fault().empty());
        // Nothing more is taken from a broken stream.
        EXPECT_FALSE(feed(*alice, frame("bob", "late")));
        EXPECT_TRUE(bob->send_queue.empty());
    } else if (GetParam().name != std::string("lone_8_byte_frame_waits")) {
        EXPECT_EQ(alice->pending(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, SplitTest, testing::ValuesIn(split_cases()),
                         [](const testing::TestParamInfo<SplitCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(HubFixture, PendingBytesOfAnIncompleteFrame) {
    const std::string f = frame("bob", std::string(9, 'x'));
    feed(*alice, f.substr(0, 12));
    EXPECT_EQ(alice->pending(), 12);
    EXPECT_TRUE(bob->send_queue.empty());
    feed(*alice, f.substr(12));
    EXPECT_EQ(alice->pending(), 0);
    EXPECT_EQ(bob->send_queue.size(), 1u);
}

TEST_F(HubFixture, UnannouncedSenderGetsInvalidMessage) {
    auto anon = add_conn(102, "", 50125);
    feed(*anon, frame("bob", "hi"));
    EXPECT_TRUE(bob->send_queue.empty());
    EXPECT_EQ(lines(), std::vector<std::string>{"[WARN]: Msg(->bob) invalid, Drop"});
}

TEST_F(HubFixture, RoutingDropsAndSelfAddressed) {
    alice->id = "xyz";
    hub.conns_by_id["xyz"] = alice;
    feed(*alice, frame("abc", "lost") + frame("xyz", "me"));
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "[WARN]: Cannot Find Target Client. Msg(xyz->abc) Would Be Dropped"});
    EXPECT_EQ(drain(*alice), std::vector<std::string>{frame("xyz", "me")});
}

TEST_F(HubFixture, PushSendDataAnyLength) {
    alice->push_send_data("", "{}", 2);
    EXPECT_EQ(drain(*alice), std::vector<std::string>{std::string("\x0a\0\0\0\0\0\0\0{}", 10)});
    const std::string big = payload_of(100000);
    alice->push_send_data("src", big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(drain(*alice), std::vector<std::string>{frame("src", big)});
}

TEST_F(HubFixture, OnlineListNamesCurrentIds) {
    HubrixServer empty;
    EXPECT_EQ(empty._get_online_list(), R"({"cmd": 13, "extra": []})");
    const std::string list = hub._get_online_list();
    EXPECT_TRUE(list == R"({"cmd": 13, "extra": ["alice", "bob"]})" ||
                list == R"({"cmd": 13, "extra": ["bob", "alice"]})")
        << list;
}

struct CommandCase {
    const char* name;
    std::string payload;
    std::vector<std::string> want_log;
    bool debug = false, stop = false;
    std::string want_id = "alice";
    bool notice11 = false;
};

std::vector<CommandCase> command_cases() {
    const std::string ann = "[INFO]: Client[127.0.0.1:50123] Announce ID:(abc)";
    std::vector<CommandCase> c = {
        {"announce", R"({"type": 1, "id": "abc"})", {ann}, false, false, "abc", true},
        {"announce_fraction", R"({"type": 1.9, "id": "abc"})", {ann}, false, false, "abc", true},
        {"debug_on", R"({"type": 2, "enable": true})", {"[INFO]: Debug Toggle[ON]"}, true},
        {"debug_number", R"({"type": 2, "enable": 1})", {"[INFO]: Debug Toggle[OFF]"}},
        {"debug_missing", R"({"type": 2})", {"[INFO]: Debug Toggle[OFF]"}},
        {"stop", R"({"type": 3})", {}, false, true},
        {"stop_then_zero", std::string("{\"type\": 3}\0junk", 16), {}, false, true},
        {"stop_then_junk", R"({"type": 3} junk)", {}},
        {"type_text", R"({"type": "1", "id": "abc"})", {}},
        {"type_4", R"({"type": 4})", {}},
        // A type past 32 bits saturates; it does not wrap around to 1.
        {"type_wide_integer", R"({"type": 4294967297, "id": "abc"})", {}},
        // A name that is not UTF-8 is refused; the sender keeps its id.
        {"announce_raw_byte_id_refused",
         "{\"type\": 1, \"id\": \"caf\xe9\"}",
         {"[WARN]: Client[127.0.0.1:50123] Announce Refused, ID Not UTF-8, ID:(caf\xe9)"}},
        {"array", "[1, 2]", {}},
        {"null", "null", {}},
        {"empty", "", {}},
        {"not_json", "hello", {}},
        {"padded", " \n{\"type\": 2, \"enable\": true}\t ", {"[INFO]: Debug Toggle[ON]"}, true},
    };
    // Longer than the 4096-byte buffer of the original design: parsed whole.
    const std::string long_id(5000, 'L');
    c.push_back({"announce_5000_byte_id",
                 R"({"type": 1, "id": ")" + long_id + "\"}",
                 {"[INFO]: Client[127.0.0.1:50123] Announce ID:(" + long_id + ")"},
                 false,
                 false,
                 long_id,
                 true});
    return c;
}

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTest : public HubFixture, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, Effects) {
    const CommandCase& c = GetParam();
    hub.stop_flag = false;
    hub.debug_flag = false;
    auto anon = add_conn(102, "", 50125);
    EXPECT_TRUE(feed(*alice, frame("", c.payload) + frame("bob", "after")));
    EXPECT_EQ(lines(), c.want_log);
    EXPECT_EQ(hub.debugging(), c.debug);
    EXPECT_EQ(hub.stopping(), c.stop);
    EXPECT_EQ(alice->id, c.want_id);
    EXPECT_TRUE(alice->send_queue.empty());  // never answered
    std::vector<std::string> want_bob, want_anon;
    if (c.notice11) {
        const std::string n =
            json11::Json(json11::Json::object{{"cmd", 11}, {"extra", c.want_id}}).dump();
        want_bob.push_back(notice(n));
        want_anon.push_back(notice(n));
        EXPECT_EQ(hub.conns_by_id.count(c.want_id), 1u);
    }
    // Frames after the command in the same block carry the id of that moment.
    want_bob.push_back(frame(c.want_id, "after"));
    EXPECT_EQ(drain(*bob), want_bob);
    EXPECT_EQ(drain(*anon), want_anon);
}

INSTANTIATE_TEST_SUITE_P(Payloads, CommandTest, testing::ValuesIn(command_cases()),
                         [](const testing::TestParamInfo<CommandCase>& i) {
                             return std::string(i.param.name);
                         });

// An announce of a name another connection holds waits, and so does all that
// its connection sends after it: nothing of it is dispatched, commands
// included; its complete frames are set aside, in order.
TEST_F(HubFixture, AnnounceOfAHeldNameWaits) {
    auto other = add_conn(102, "", 50125);
    const std::string later = frame("alice", "after") + frame("", R"({"type": 2, "enable": true})");
    EXPECT_TRUE(feed(*other, frame("", R"({"type": 1, "id": "bob"})") + later));
    EXPECT_TRUE(feed(*other, frame("bob", "more")));
    EXPECT_TRUE(other->waiting());
    EXPECT_EQ(other->awaited(), "bob");
    EXPECT_EQ(other->id, "");
    EXPECT_EQ(other->waited_frames(), 3u);
    EXPECT_EQ(other->pending(), 0);
    EXPECT_EQ(hub.conns_by_id["bob"], bob);
    EXPECT_FALSE(hub.debugging());
    EXPECT_TRUE(alice->send_queue.empty());
    EXPECT_TRUE(bob->send_queue.empty());
    EXPECT_EQ(lines(), std::vector<std::string>{"[INFO]: Client[127.0.0.1:50125] Announce Waits, "
                                                "Held By Client[127.0.0.1:50124], ID:(bob)"});
    // Its own name again is no takeover.
    g_log->lines.clear();
    feed(*bob, frame("", R"({"type": 1, "id": "bob"})"));
    EXPECT_EQ(lines(),
              std::vector<std::string>{"[INFO]: Client[127.0.0.1:50124] Announce ID:(bob)"});
    EXPECT_FALSE(bob->waiting());
}

// Nothing is ever addressed to the empty name, so none waits for it.
TEST_F(HubFixture, AnnounceOfAHeldEmptyNameIsRefused) {
    auto first = add_conn(102, "", 50125);
    auto second = add_conn(103, "", 50126);
    feed(*first, frame("", R"({"type": 1})"));
    g_log->lines.clear();
    EXPECT_TRUE(feed(*second, frame("", R"({"type": 1, "id": ""})") + frame("alice", "after")));
    EXPECT_FALSE(second->waiting());
    EXPECT_EQ(hub.conns_by_id[""], first);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[WARN]: Client[127.0.0.1:50126] Announce ID:() Refused, Held By "
                           "Client[127.0.0.1:50125]",
                           "[WARN]: Msg(->alice) invalid, Drop"}));
}

// The name passes from a holder that has gone to the waiter, as the service
// loop passes it: the announce again, then what waited is cut out.
void Grant(HubrixServer& hub, ConnPair& holder, ConnPair& waiter, const std::string& name) {
    hub.conns_by_id.erase(name);
    holder.registered.clear();
    waiter.stop_waiting();
    auto ann = std::make_shared<Msg>();
    ann->source_sock = waiter.sock;
    const std::string cmd = R"({"type": 1, "id": ")" + name + "\"}";
    hub.handle_msg(ann, cmd.data(), static_cast<int>(cmd.size()));
    ASSERT_EQ(waiter.id, name);
    ASSERT_TRUE(waiter.resume());
}

// While it waits, a connection is read on, so that its end is seen, and may
// hold unread what any connection may hold of one frame, a largest frame and
// one read, whatever name it awaits: the room each frame set aside keeps for
// the id it goes out under counts in the hub's budget, not in that bound. At
// the bound it is kept, and once granted every frame it held goes out under
// the name, in order, also where the frames rewritten under a long name cost
// the addressee more than its queue cap; one byte past the bound, it is ended
// and what it held goes back.
struct WaitBoundCase {
    const char* name;
    int32_t max_frame;
    size_t awaited;  // bytes of the name it waits for
    size_t own_id;   // bytes of the id it holds meanwhile, 0 for none
    size_t frame;    // bytes of each frame it sends, 0 for largest frames
};

void PrintTo(const WaitBoundCase& c, std::ostream* os) { *os << c.name; }

class WaitBoundTest : public testing::TestWithParam<WaitBoundCase> {};

TEST_P(WaitBoundTest, KeptAtTheBoundEndedOneBytePast) {
    const WaitBoundCase& c = GetParam();
    HubLimits limits;
    limits.max_frame = c.max_frame;
    HubrixServer hub(limits);
    const std::string name(c.awaited, 'n');
    auto holder = AddConn(hub, 500, name, 50500), b = AddConn(hub, 501, "b", 50501);
    auto feed = [](ConnPair& conn, const std::string& bytes) {
        return conn.analyze_recv_data(bytes.data(), static_cast<int>(bytes.size()));
    };
    auto announce = [](const std::string& id) {
        return frame("", R"({"type": 1, "id": ")" + id + "\"}");
    };
    // Frames to b while they fit with their records, then the start of a
    // largest one: exactly the bound, a largest frame and one read. Each
    // payload begins with its frame's number.
    const size_t limit = static_cast<size_t>(c.max_frame) + 4096;
    const size_t size = c.frame ? c.frame : static_cast<size_t>(c.max_frame);
    const size_t each = size + kMsgOverhead;
    std::vector<std::string> payloads;
    std::string at_bound;
    for (size_t held = 0; held + each <= limit; held += each) {
        std::string p(size - 8 - 1, 'w');
        const size_t seq = payloads.size();
        for (size_t i = 0; i < std::min<size_t>(3, p.size()); ++i) {
            p[i] = static_cast<char>(seq >> (8 * i));
        }
        payloads.push_back(std::move(p));
        at_bound += frame("b", payloads.back());
    }
    const size_t rest = limit - payloads.size() * each;
    ASSERT_LT(rest + 1, static_cast<size_t>(c.max_frame));
    std::string start = frame_raw(c.max_frame, 1, std::string(rest > 8 ? rest - 8 : 0, 'r'));
    start.resize(rest);
    at_bound += start;

    // Two waiters: one sends up to the bound, the other one byte more.
    std::shared_ptr<ConnPair> kept, past;
    for (auto* w : {&kept, &past}) {
        const int sock = w == &kept ? 502 : 503;
        *w = AddConn(hub, sock, "", static_cast<uint16_t>(50000 + sock));
        const char own = w == &kept ? 'k' : 'p';
        if (c.own_id) {
            ASSERT_TRUE(feed(**w, announce(std::string(c.own_id, own))));
        }
        ASSERT_TRUE(feed(**w, announce(name)));
        ASSERT_TRUE((*w)->waiting());
    }
    ASSERT_TRUE(feed(*kept, at_bound));
    ASSERT_TRUE(feed(*past, at_bound + "r"));

    EXPECT_EQ(kept->ending(), Ending::None);
    EXPECT_EQ(kept->unread(), limit);
    EXPECT_EQ(kept->waited_frames(), payloads.size());
    // The hub's budget holds the room for the longer id as well, and the
    // name awaited (one of a byte lives in its string's record).
    const size_t room = std::max(c.awaited, c.own_id) - 1;
    const size_t awaited = c.awaited > 1 ? c.awaited : 0;
    EXPECT_GE(kept->held() - kept->input_capacity(),
              limit - rest + payloads.size() * room + awaited);
    EXPECT_EQ(past->ending(), Ending::WaitBacklog);
    EXPECT_EQ(past->held_at_end(), limit + 1);
    EXPECT_EQ(past->waited_frames(), 0u);
    EXPECT_EQ(past->input_capacity(), 0u);
    EXPECT_EQ(hub.held_total(), holder->held() + b->held() + kept->held());
    EXPECT_EQ(holder->ending(), Ending::None);

    drain(*b);
    ASSERT_NO_FATAL_FAILURE(Grant(hub, *holder, *kept, name));
    EXPECT_EQ(b->ending(), Ending::None);
    EXPECT_EQ(kept->ending(), Ending::None);
    EXPECT_EQ(kept->pending(), static_cast<int32_t>(rest));
    // Taken off one by one as the send side would, each compared whole but
    // not printed: they can be as large as frames get.
    ASSERT_EQ(b->send_queue.size(), payloads.size() + 1);
    for (size_t i = 0; i <= payloads.size(); ++i) {
        const Msg& m = *b->send_queue.front();
        const std::string want = i == 0 ? notice(R"({"cmd": 11, "extra": ")" + name + "\"}")
                                        : frame(name, payloads[i - 1]);
        ASSERT_TRUE(data_of(m) == want) << "message " << i << ", " << m.data.size() << " bytes";
        b->consume(m.unsent());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hub, WaitBoundTest,
    testing::Values(WaitBoundCase{"small_frames", 1024, 1, 0, 0},
                    WaitBoundCase{"name_of_1_byte", kMaxFrameSize, 1, 0, 0},
                    WaitBoundCase{"name_of_3930_bytes", kMaxFrameSize, 3930, 0, 0},
                    WaitBoundCase{"name_of_8000_bytes", kMaxFrameSize, 8000, 0, 0},
                    WaitBoundCase{"own_id_of_8000_bytes", kMaxFrameSize, 1, 8000, 0},
                    // Rewritten under the name, what they held passes the
                    // addressee's queue cap.
                    WaitBoundCase{"name_of_600_bytes_frames_of_12", kMaxFrameSize, 600, 0, 12},
                    WaitBoundCase{"name_of_1000_bytes_frames_of_100", kMaxFrameSize, 1000, 0, 100},
                    WaitBoundCase{"name_of_20000_bytes_frames_of_4096", kMaxFrameSize, 20000, 0,
                                  4096}),
    [](const testing::TestParamInfo<WaitBoundCase>& i) { return std::string(i.param.name); });

// A grant moves the frames set aside onto the queues they are for, each in
// its own block: with room in the budget for them once, but not twice, all of
// them arrive and no connection is ended.
TEST(HubWait, GrantedFramesAreNotHeldTwice) {
    HubLimits limits;
    limits.max_held_total = 200 * 1024;
    HubrixServer hub(limits);
    auto owner = AddConn(hub, 500, "x", 50500), bob = AddConn(hub, 501, "bob", 50501);
    auto next = AddConn(hub, 502, "", 50502);
    std::string stream = frame("", R"({"type": 1, "id": "x"})");
    std::vector<std::string> want;
    for (int i = 0; i < 40; ++i) {
        const std::string p = std::to_string(i) + std::string(4000, 'g');
        stream += frame("bob", p);
        want.push_back(frame("x", p));
    }
    // In reads of the service loop's size.
    for (size_t off = 0; off < stream.size(); off += kRecvBufSize) {
        const size_t n = std::min(kRecvBufSize, stream.size() - off);
        ASSERT_TRUE(next->analyze_recv_data(stream.data() + off, static_cast<int>(n)));
    }
    ASSERT_TRUE(next->waiting());
    ASSERT_EQ(next->waited_frames(), 40u);
    const size_t held_waiting = next->held();
    ASSERT_GT(2 * held_waiting, limits.max_held_total);

    // The holder goes.
    ASSERT_NO_FATAL_FAILURE(Grant(hub, *owner, *next, "x"));

    for (const auto& c : {owner, bob, next}) EXPECT_EQ(c->ending(), Ending::None);
    EXPECT_EQ(next->waited_frames(), 0u);
    std::vector<std::string> got = drain(*bob);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), notice(R"({"cmd": 11, "extra": "x"})"));
    got.erase(got.begin());
    EXPECT_EQ(got, want);
}

TEST_F(HubFixture, BroadcastOfflineSkipsSameId) {
    auto twin = add_conn(102, "", 50125);
    twin->id = "bob";
    hub._broadcast_offline("bob");
    EXPECT_TRUE(drain(*bob).empty());
    EXPECT_TRUE(drain(*twin).empty());
    EXPECT_EQ(drain(*alice), std::vector<std::string>{notice(R"({"cmd": 12, "extra": "bob"})")});
}

TEST_F(HubFixture, QueueCapMarksSlowConsumer) {
    const std::string mib(1024 * 1024, 'q');
    const std::string f = frame("bob", mib);
    const size_t one = frame("alice", mib).size();
    size_t frames = 0, before = 0;
    while (!bob->over_cap()) {
        before = bob->queued_bytes();
        feed(*alice, f);
        ++frames;
        ASSERT_LE(bob->queued_bytes(), kMaxQueuedBytes);
        ASSERT_EQ(hub.held_total(), alice->held() + bob->held());
    }
    // Each message costs its bytes and a record of some dozens of bytes.
    ASSERT_GT(frames, 1u);
    const size_t each = before / (frames - 1);
    EXPECT_EQ(before, each * (frames - 1));
    EXPECT_GE(each, one);
    EXPECT_LE(each, one + 256);
    // The frame that would pass the cap marks it and is counted in its line;
    // what it held goes at once.
    EXPECT_EQ(bob->ending(), Ending::SlowConsumer);
    EXPECT_EQ(bob->queued_at_cap(), before + each);
    EXPECT_GT(bob->queued_at_cap(), kMaxQueuedBytes);
    EXPECT_TRUE(bob->send_queue.empty());
    EXPECT_EQ(bob->queued_bytes(), 0u);
    EXPECT_EQ(hub.held_total(), alice->held());
    feed(*alice, f);  // dropped: the connection is on its way out
    EXPECT_TRUE(bob->send_queue.empty());
    EXPECT_EQ(hub.held_total(), alice->held());
}

TEST_F(HubFixture, SendSideGathersAndConsumes) {
    const std::string f1 = frame("", "first"), f2 = frame("", payload_of(300)),
                      f3 = frame("", "third");
    for (const std::string* f : {&f1, &f2, &f3}) {
        const std::string p = f->substr(8);
        bob->push_send_data("", p.data(), static_cast<int>(p.size()));
    }
    const size_t full = bob->queued_bytes();
    struct iovec iov[8];
    auto bytes_of = [&](size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out.append(static_cast<char*>(iov[i].iov_base), iov[i].iov_len);
        return out;
    };
    // Pieces and bytes bound what one send takes; the first message always.
    EXPECT_EQ(bob->gather(iov, 2, 1 << 20), 2u);
    EXPECT_EQ(bytes_of(2), f1 + f2);
    EXPECT_EQ(bob->gather(iov, 8, 1), 1u);
    EXPECT_EQ(bytes_of(1), f1);
    EXPECT_EQ(bob->gather(iov, 8, f1.size() + f2.size()), 2u);
    EXPECT_EQ(bob->gather(iov, 8, 1 << 20), 3u);
    EXPECT_EQ(bytes_of(3), f1 + f2 + f3);
    // A send that stops inside the second message: its rest goes first.
    bob->consume(f1.size() + 5);
    EXPECT_EQ(bob->send_queue.size(), 2u);
    EXPECT_LT(bob->queued_bytes(), full);
    EXPECT_EQ(hub.held_total(), alice->held() + bob->held());
    ASSERT_EQ(bob->gather(iov, 8, 1 << 20), 2u);
    EXPECT_EQ(bytes_of(2), f2.substr(5) + f3);
    bob->consume(f2.size() - 5);
    EXPECT_EQ(drain(*bob), std::vector<std::string>{f3});
    EXPECT_EQ(bob->queued_bytes(), 0u);
    EXPECT_EQ(hub.held_total(), alice->held() + bob->held());
    bob->push_send_data("", "x", 1);
    bob->drop_front();
    EXPECT_EQ(bob->queued_bytes(), 0u);
    EXPECT_EQ(bob->gather(iov, 8, 1 << 20), 0u);
}

// The hub-wide budget, on connections whose queues cost set byte counts: a
// message that would take the hub past it ends the connection holding most,
// counting the message on its addressee.
struct BudgetCase {
    const char* name;
    std::vector<size_t> fill;  // bytes queued on connections 0..n-1
    size_t target;             // the connection the next message is for
    size_t size;               // its size
    int ended;                 // the connection ended, -1 for none
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class BudgetTest : public testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetTest, HolderOfMostGoesFirst) {
    const BudgetCase& c = GetParam();
    HubLimits limits;
    limits.max_queued = 8000;
    limits.max_held_total = 10000;
    HubrixServer hub(limits);
    std::vector<std::shared_ptr<ConnPair>> conns;
    auto push = [](ConnPair& conn, size_t cost) {
        // 8 header bytes, empty id, the message's record.
        const std::string payload(cost - 8 - kMsgOverhead, 'f');
        conn.push_send_data("", payload.data(), static_cast<int>(payload.size()));
    };
    for (size_t i = 0; i < c.fill.size(); ++i) {
        conns.push_back(std::make_shared<ConnPair>(&hub));
        conns[i]->sock = 200 + static_cast<int>(i);
        hub.conns_by_sock[conns[i]->sock] = conns[i];
        if (c.fill[i]) push(*conns[i], c.fill[i]);
        ASSERT_EQ(conns[i]->queued_bytes(), c.fill[i]);
    }
    push(*conns[c.target], c.size);
    size_t total = 0;
    for (size_t i = 0; i < conns.size(); ++i) {
        const bool gone = static_cast<int>(i) == c.ended;
        EXPECT_EQ(conns[i]->over_cap(), gone) << "connection " << i;
        size_t want = gone ? 0 : c.fill[i];
        if (!gone && i == c.target) want += c.size;
        EXPECT_EQ(conns[i]->queued_bytes(), want) << "connection " << i;
        if (gone) {
            EXPECT_EQ(conns[i]->ending(), Ending::OverBudget);
            EXPECT_EQ(conns[i]->held_at_end(), c.fill[i]);
            EXPECT_TRUE(conns[i]->send_queue.empty());
        }
        total += conns[i]->queued_bytes();
    }
    EXPECT_EQ(hub.held_total(), total);
    EXPECT_LE(total, limits.max_held_total);
}

INSTANTIATE_TEST_SUITE_P(
    Hub, BudgetTest,
    testing::Values(BudgetCase{"fits_exactly", {4000, 3000, 2000}, 2, 1000, -1},
                    BudgetCase{"another_is_furthest", {4000, 3000, 2000}, 2, 1500, 0},
                    BudgetCase{"addressee_is_furthest", {2000, 3000, 4000}, 2, 2000, 2},
                    BudgetCase{"empty_addressee", {5000, 4700, 0}, 2, 400, 0}),
    [](const testing::TestParamInfo<BudgetCase>& i) { return std::string(i.param.name); });

// Received bytes count as much as queued ones: a partial frame can be what
// the budget ends, also while the connection holding it is dispatching.
TEST(HubBudget, PartialFramesCountAndTheirHolderGoes) {
    HubLimits limits;
    limits.max_held_total = 64 * 1024;
    HubrixServer hub(limits);
    auto add = [&hub](int sock, const std::string& id) {
        auto c = std::make_shared<ConnPair>(&hub);
        c->sock = sock;
        c->id = id;
        hub.conns_by_sock[sock] = c;
        hub.conns_by_id[id] = c;
        c->registered.push_back(id);
        return c;
    };
    auto a = add(300, "a"), b = add(301, "b"), c = add(302, "c");
    // a holds 40 KiB of a frame, then b's queue grows past the budget.
    const std::string big = frame("c", std::string(60 * 1024, 'p'));
    ASSERT_TRUE(a->analyze_recv_data(big.data(), 40 * 1024));
    EXPECT_GE(a->held(), 40u * 1024);
    const std::string to_b = frame("b", std::string(30 * 1024, 'q'));
    ASSERT_TRUE(c->analyze_recv_data(to_b.data(), static_cast<int>(to_b.size())));
    EXPECT_EQ(a->ending(), Ending::OverBudget);
    EXPECT_GE(a->held_at_end(), 40u * 1024);
    EXPECT_EQ(a->input_capacity(), 0u);
    EXPECT_EQ(b->send_queue.size(), 1u);
    EXPECT_EQ(hub.held_total(), b->held() + c->held());

    // The sender holds most while its own frame is dispatched: it goes, its
    // input let go after the dispatch, and the frame still arrives.
    drain(*b);
    c->release_buffers();
    ASSERT_EQ(hub.held_total(), 0u);
    auto d = add(303, "d");
    const std::string stream =
        frame("b", std::string(20 * 1024, 'r')) + frame("b", std::string(60 * 1024, 's'));
    ASSERT_TRUE(d->analyze_recv_data(stream.data(), 50 * 1024));
    EXPECT_EQ(d->ending(), Ending::OverBudget);
    EXPECT_EQ(d->input_capacity(), 0u);
    EXPECT_EQ(b->send_queue.size(), 1u);
    EXPECT_LE(hub.held_total(), limits.max_held_total);
    EXPECT_EQ(hub.held_total(), b->held() + c->held());
}

TEST_F(HubFixture, RepeatedDropsAreSummarised) {
    std::string in;
    for (int i = 0; i < 5; ++i) in += frame("ghost", "x");
    in += frame("bob", "seen") + frame("ghost2", "y");
    for (int i = 0; i < 3; ++i) in += frame("ghost", "z");
    feed(*alice, in);
    // The other sender's drops are its own run.
    feed(*bob, frame("ghost", "w") + frame("ghost", "w"));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[WARN]: Cannot Find Target Client. Msg(alice->ghost) Would Be Dropped",
                           "[WARN]: Msg(alice->ghost) Dropped 4 More Times, Target Not Found",
                           "[WARN]: Cannot Find Target Client. Msg(alice->ghost2) Would Be Dropped",
                           "[WARN]: Cannot Find Target Client. Msg(alice->ghost) Would Be Dropped",
                           "[WARN]: Cannot Find Target Client. Msg(bob->ghost) Would Be Dropped"}));
    // The name comes: the runs for it end with their counts.
    g_log->lines.clear();
    auto ghost = add_conn(102, "", 50125);
    feed(*ghost, frame("", R"({"type": 1, "id": "ghost"})"));
    std::vector<std::string> got = lines();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{
                       "[INFO]: Client[127.0.0.1:50125] Announce ID:(ghost)",
                       "[WARN]: Msg(alice->ghost) Dropped 2 More Times, Target Not Found",
                       "[WARN]: Msg(bob->ghost) Dropped 1 More Times, Target Not Found"}));
    // Invalid drops of a sender without an id run alike.
    g_log->lines.clear();
    auto anon = add_conn(103, "", 50126);
    feed(*anon, frame("bob", "1") + frame("bob", "2") + frame("bob", "3"));
    EXPECT_EQ(lines(), std::vector<std::string>{"[WARN]: Msg(->bob) invalid, Drop"});
    EXPECT_EQ(anon->drop_run().more, 2u);
}

// Four connections without ids under a bound of 3 names of 12 bytes.
class HubNames : public testing::Test {
protected:
    static HubLimits small_bound() {
        HubLimits limits;
        limits.max_names = 3;
        limits.max_name_bytes = 12;
        return limits;
    }
    void SetUp() override {
        for (int i = 0; i < 4; ++i) {
            conns.push_back(AddConn(hub, 400 + i, "", static_cast<uint16_t>(50200 + i)));
        }
    }
    // The hub's last line on it.
    std::string announce(int i, const std::string& id) {
        g_log->lines.clear();
        const std::string f = frame("", R"({"type": 1, "id": ")" + id + "\"}");
        EXPECT_TRUE(conns[i]->analyze_recv_data(f.data(), static_cast<int>(f.size())));
        return g_log->lines.empty() ? std::string() : g_log->lines.back();
    }

    HubrixServer hub{small_bound()};
    std::vector<std::shared_ptr<ConnPair>> conns;
};

TEST_F(HubNames, RegisteredNamesHaveABound) {
    EXPECT_EQ(announce(0, "aaaa"), "[INFO]: Client[127.0.0.1:50200] Announce ID:(aaaa)");
    EXPECT_EQ(announce(1, "bbbb"), "[INFO]: Client[127.0.0.1:50201] Announce ID:(bbbb)");
    // Past the bytes: 4 + 4 + 5.
    EXPECT_EQ(announce(2, "ccccc"),
              "[WARN]: Client[127.0.0.1:50202] Announce Refused, Names Would Be 3 Of 13 Bytes, "
              "Limit 3 Of 12 Bytes, ID:(ccccc)");
    EXPECT_EQ(conns[2]->id, "");
    EXPECT_EQ(announce(2, "cc"), "[INFO]: Client[127.0.0.1:50202] Announce ID:(cc)");
    // Past the count.
    EXPECT_EQ(announce(3, "d"),
              "[WARN]: Client[127.0.0.1:50203] Announce Refused, Names Would Be 4 Of 11 Bytes, "
              "Limit 3 Of 12 Bytes, ID:(d)");
    // A new id shows once for each name its connection holds: 0 holds one,
    // so "aaaaaa" would be shown under aaaa and itself.
    conns[2]->release_buffers();
    hub.conns_by_id.erase("cc");
    conns[2]->registered.clear();
    EXPECT_EQ(announce(0, "aaaaaa"),
              "[WARN]: Client[127.0.0.1:50200] Announce Refused, Names Would Be 3 Of 16 Bytes, "
              "Limit 3 Of 12 Bytes, ID:(aaaaaa)");
    EXPECT_EQ(conns[0]->id, "aaaa");
    EXPECT_EQ(hub._get_online_list().size(),
              std::string(R"({"cmd": 13, "extra": ["aaaa", "bbbb"]})").size());
    // Raw bytes count, not the escapes the list shows: 4 + 4 + 4 fits.
    EXPECT_EQ(announce(3, R"(\u0001\u0002\u0003\u0004)"),
              "[INFO]: Client[127.0.0.1:50203] Announce ID:(\\x01\\x02\\x03\\x04)");
    EXPECT_EQ(hub._get_online_list().size(),
              std::string(R"({"cmd": 13, "extra": ["aaaa", "bbbb", "\u0001\u0002\u0003\u0004"]})")
                  .size());
}

// Each registration counts the longer of its name and the id the list shows
// for it, so a short id announced later hides none of the names' bytes.
TEST_F(HubNames, AShortIdLaterHidesNoneOfTheNames) {
    EXPECT_EQ(announce(0, "aaaaa"), "[INFO]: Client[127.0.0.1:50200] Announce ID:(aaaaa)");
    // The list would show b twice, 2 bytes; the names take 6.
    EXPECT_EQ(announce(0, "b"), "[INFO]: Client[127.0.0.1:50200] Announce ID:(b)");
    EXPECT_EQ(announce(1, "ccccccc"),
              "[WARN]: Client[127.0.0.1:50201] Announce Refused, Names Would Be 3 Of 13 Bytes, "
              "Limit 3 Of 12 Bytes, ID:(ccccccc)");
    EXPECT_EQ(announce(1, "cccccc"), "[INFO]: Client[127.0.0.1:50201] Announce ID:(cccccc)");
    size_t bytes = 0;
    for (const auto& entry : hub.conns_by_id) bytes += entry.first.size();
    EXPECT_EQ(bytes, 12u);
}

TEST_F(HubFixture, OversizedCommandIsDroppedUnparsed) {
    const std::string debug_on = R"({"type": 2, "enable": true})";
    struct {
        size_t size;
        std::vector<std::string> want_log;
        bool debug;
    } cases[] = {
        {static_cast<size_t>(kMaxCommandSize), {"[INFO]: Debug Toggle[ON]"}, true},
        {static_cast<size_t>(kMaxCommandSize) + 1,
         {"[WARN]: Client:alice[127.0.0.1:50123] Command Of 65537 Bytes Dropped, Limit 65536"},
         false},
    };
    for (const auto& c : cases) {
        g_log->lines.clear();
        hub.debug_flag = false;
        std::string payload = debug_on;
        payload.resize(c.size, ' ');  // blanks after the value still parse
        EXPECT_TRUE(feed(*alice, frame("", payload) + frame("bob", "after"))) << c.size;
        EXPECT_EQ(lines(), c.want_log) << c.size;
        EXPECT_EQ(hub.debugging(), c.debug) << c.size;
        EXPECT_EQ(drain(*bob), std::vector<std::string>{frame("alice", "after")});
    }
}

// The longest id is the name of a command of the longest length, less the
// announce's own text; the longest frame the hub sends, a largest frame to a
// 1-byte id sent on under that id: 16,842,733 bytes.
TEST_F(HubFixture, LongestFrameTheHubSends) {
    auto r = add_conn(102, "r", 50125);
    const std::string bare = R"({"type":1,"id":""})";
    const std::string name(static_cast<size_t>(kMaxCommandSize) - bare.size(), 'n');
    const std::string cmd = R"({"type":1,"id":")" + name + "\"}";
    ASSERT_EQ(cmd.size(), static_cast<size_t>(kMaxCommandSize));
    std::string largest = frame("r", std::string(kMaxFrameSize - 9, 'p'));
    ASSERT_EQ(largest.size(), static_cast<size_t>(kMaxFrameSize));
    ASSERT_TRUE(feed(*alice, frame("", cmd) + largest + frame("", "")));
    ASSERT_EQ(alice->id, name);
    drain(*bob);
    ASSERT_EQ(r->send_queue.size(), 2u);  // notice 11, then the frame
    const Msg& m = *r->send_queue.back();
    ASSERT_EQ(m.data.size(), 16842733u);
    EXPECT_EQ(read_le32(m.data.data()), 16842733);
    EXPECT_EQ(read_le32(m.data.data() + 4), static_cast<int32_t>(name.size()));
    EXPECT_TRUE(std::equal(name.begin(), name.end(), m.data.begin() + 8));
    EXPECT_TRUE(std::all_of(m.data.begin() + 8 + static_cast<ptrdiff_t>(name.size()), m.data.end(),
                            [](char ch) { return ch == 'p'; }));
}

// A socket bound to the port but not listening on it serves nobody: a
// failed listen fails the bind, with its line.
TEST(HubBind, AFailedListenFailsTheBind) {
    HubrixServer hub;
    close(hub.listen_sock);
    hub.listen_sock = socket(AF_INET, SOCK_DGRAM, 0);  // binds, cannot listen
    ASSERT_GE(hub.listen_sock, 0);
    g_log->lines.clear();
    EXPECT_FALSE(hub.bind_avail(hubtest::free_port()));
    EXPECT_EQ(g_log->lines, (std::vector<std::string>{"[WARN]: Server Listen Error: " +
                                                      std::to_string(EOPNOTSUPP)}));
}

TEST(HubLogText, ControlBytesAreEscaped) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"plain id", "plain id"},
        {"a\\nb", "a\\nb"},  // a backslash is printable
        {"\n\r\t", "\\n\\r\\t"},
        {std::string("\0\x01\x1b[2J\x1f", 7), "\\x00\\x01\\x1b[2J\\x1f"},
        {"\x7f~ ", "\\x7f~ "},
        {"gr\xc3\xbc\xc3\x9f \xe4\xbd\xa0 \xff\x80", "gr\xc3\xbc\xc3\x9f \xe4\xbd\xa0 \xff\x80"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(log_text(c.in), c.want) << c.want;
}

TEST_F(HubFixture, ForgedLinesInIdsStayInTheirLine) {
    // The JSON escapes give the id a real line break and control bytes.
    feed(*alice,
         frame("", R"({"type": 1, "id": "x\n2099-01-01 00:00:00.000 [ERROR]: forged\u0001"})") +
             frame(std::string("no\r\x7f"
                               "body",
                               8),
                   "hi"));
    const std::string id = "x\\n2099-01-01 00:00:00.000 [ERROR]: forged\\x01";
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"[INFO]: Client[127.0.0.1:50123] Announce ID:(" + id + ")",
                                        "[WARN]: Cannot Find Target Client. Msg(" + id +
                                            "->no\\r\\x7f"
                                            "body) Would Be Dropped"}));
}

TEST(HubDebug, DebugOnLogs) {
    g_log->lines.clear();
    HubrixServer hub;
    hub.debug_on(true);
    EXPECT_TRUE(hub.debugging());
    hub.debug_on(false);
    EXPECT_FALSE(hub.debugging());
    EXPECT_EQ(g_log->lines,
              (std::vector<std::string>{"[INFO]: Debug Toggle[ON]", "[INFO]: Debug Toggle[OFF]"}));
}

}  // namespace
