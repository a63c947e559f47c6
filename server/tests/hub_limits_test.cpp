// The hub's memory and log under clients that push at its limits: headers
// announcing frames that never come, readers falling behind together,
// oversized commands, running out of memory, ids written to forge log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConnPair.h"
#include "hub_test_util.h"

using namespace hubtest;

namespace {

#if defined(HUB_TEST_ASAN) || defined(HUB_TEST_TSAN)
// The sanitizers reserve far more address space than any limit allows.
constexpr bool kAddressLimits = false;
#else
constexpr bool kAddressLimits = true;
#endif

constexpr long kMiB = 1024 * 1024;

// Resident bytes per byte the hub holds: the sanitizers add shadow memory.
#if defined(HUB_TEST_TSAN)
constexpr long kShadow = 8;
#elif defined(HUB_TEST_ASAN)
constexpr long kShadow = 2;
#else
constexpr long kShadow = 1;
#endif

class LimitsTest : public testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override {
        if (started) hub.finish_clean();
        remove_tree(dir);
    }
    void start(long as_limit = 0) {
        hub.as_limit = as_limit;
        ASSERT_TRUE(hub.start_on_free_port(dir));
        started = true;
    }
    void join(Client& c, const std::string& id = "") { join_hub(hub, c, id, 20000); }
    bool next_routed(Client& c, Frame& f, int timeout_ms = 30000) {
        return hubtest::next_routed(c, f, timeout_ms);
    }
    // A frame to itself comes back once the hub has read all sent before it.
    void sync(Client& c, const std::string& id) {
        ASSERT_TRUE(c.send_frame(id, "sync"));
        Frame f;
        ASSERT_TRUE(next_routed(c, f, 60000));
        EXPECT_EQ(f.payload, "sync");
    }
    // A figure of the hub's /proc status in KiB. A test whose point it is
    // skips where the first cannot be read; after that each must be.
    long kib(const char* field) {
        const long v = hub.status_kib(field);
        EXPECT_GE(v, 0) << "the hub's " << field;
        return v;
    }
    // A new client is served: it gets the online list and its echo.
    void expect_served(const std::string& id) {
        Client c;
        join(c, id);
        sync(c, id);
    }

    std::string dir;
    HubProcess hub;
    bool started = false;
};

TEST_F(LimitsTest, HeadersOfHugeFramesCostWhatWasSent) {
    const int kConns = 100;
    // Far below what the announced frames would take.
    start(kAddressLimits ? 512 * kMiB : 0);
    Client sink, first;
    join(sink, "sink");
    join(first, "first");
    const long rss_before = hub.status_kib("VmRSS");
    if (rss_before < 0) GTEST_SKIP() << "no /proc figure of the hub's memory";

    // Each announces the largest frame allowed and sends 100 bytes of it.
    const std::string start_of = std::string(100, 'h');
    const std::string head = frame_raw(kMaxFrameSize, 4, "sink" + start_of);
    ASSERT_TRUE(first.send_all(head));
    std::vector<Client> flood(kConns - 1);
    for (auto& c : flood) {
        join(c);
        ASSERT_TRUE(c.send_all(head));
    }
    // The probe's echo comes back only after a pass that read every socket
    // with bytes waiting.
    Client probe;
    join(probe, "probe");
    sync(probe, "probe");
    const long grown = kib("VmRSS") - rss_before;
    // Some KiB per connection, against 16 MiB announced by each.
    EXPECT_LT(grown, kShadow * kConns * 256) << "KiB";
    expect_served("late");

    // The bytes still come: the frame then reaches its addressee whole.
    std::string rest(static_cast<size_t>(kMaxFrameSize) - head.size(), '\0');
    for (size_t i = 0; i < rest.size(); ++i) rest[i] = static_cast<char>(i * 7 + i / 4099);
    ASSERT_TRUE(first.send_all(rest));
    Frame f;
    ASSERT_TRUE(next_routed(sink, f, 60000));
    EXPECT_EQ(f.id, "first");
    ASSERT_EQ(f.payload.size(), start_of.size() + rest.size());
    EXPECT_TRUE(f.payload == start_of + rest);
}

TEST_F(LimitsTest, ReadersFallingBehindTogetherPastTheBudget) {
    start();
    const int kReaders = 8;
    std::vector<Client> readers(kReaders);
    for (int i = 0; i < kReaders; ++i) {
        readers[i].rcvbuf = 64 * 1024;  // what a stalled socket takes in stays small
        join(readers[i], "r" + std::to_string(i));
    }
    Client feed;
    join(feed, "feed");
    const std::string body(kMiB - 64, 'b');
    std::vector<int> sent(kReaders, 0);
    auto send_to = [&](int r) {
        const std::string tag = "r" + std::to_string(r) + "#" + std::to_string(sent[r]++) + ":";
        return feed.send_frame("r" + std::to_string(r), tag + body);
    };
    // r0 starts 16 MiB behind the others, then all fall behind alike, each
    // below its own cap when together they pass the budget.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(send_to(0));
    const int kMaxRounds = static_cast<int>(kMaxHeldTotal / kMiB / kReaders) + 16;
    bool ended = false;
    for (int round = 0; round < kMaxRounds && !ended; ++round) {
        for (int r = 0; r < kReaders; ++r) ASSERT_TRUE(send_to(r));
        ended = hub.log_text().find("Holds Most At Hub Budget") != std::string::npos;
    }
    ASSERT_TRUE(ended);
    sync(feed, "feed");
    const std::string log = hub.log_text();
    EXPECT_EQ(count_of(log, "Holds Most At Hub Budget"), 1) << log;
    EXPECT_EQ(count_of(log, "Slow Consumer"), 0) << log;
    const std::string line = "Client:r0[127.0.0.1:" + std::to_string(readers[0].local_port()) +
                             "] OFFLINE PASSIVELY, Holds Most At Hub Budget: ";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // The budget ended it, well below its own cap.
    const long queued = std::atol(log.c_str() + at + line.size());
    EXPECT_GT(queued, 16 * kMiB);
    EXPECT_LT(queued + 4 * kMiB, static_cast<long>(kMaxQueuedBytes));
    const long peak = hub.status_kib("VmHWM");
#if defined(HUB_TEST_TSAN)
    (void)peak;
    note_not_run("peak memory", "shadow memory under TSan makes the figure meaningless");
#else
#if defined(HUB_TEST_ASAN)
    const long slack = 512 * kMiB;  // freed blocks wait in quarantine, and shadow
#else
    const long slack = 64 * kMiB;
#endif
    if (peak < 0) {
        note_not_run("peak memory", "no /proc figure of the hub's memory");
    } else {
        EXPECT_LT(peak * 1024, static_cast<long>(kMaxHeldTotal) + slack) << "KiB " << peak;
    }
#endif
    EXPECT_TRUE(readers[0].wait_closed(20000));
    // The others get every frame, whole and in order, and the departure.
    for (int r = 1; r < kReaders; ++r) {
        int got = 0, gone = 0;
        Frame f;
        while (got < sent[r] && readers[r].recv_frame(f, 30000)) {
            if (f.id.empty()) {
                gone += f.payload == R"({"cmd": 12, "extra": "r0"})";
                continue;
            }
            const std::string tag = "r" + std::to_string(r) + "#" + std::to_string(got) + ":";
            ASSERT_TRUE(f.payload == tag + body) << "reader " << r << " frame " << got;
            ++got;
        }
        EXPECT_EQ(got, sent[r]) << "reader " << r;
        if (!gone) {
            ASSERT_TRUE(readers[r].recv_frame(f, 30000));
            gone += f.payload == R"({"cmd": 12, "extra": "r0"})";
        }
        EXPECT_EQ(gone, 1) << "reader " << r;
    }
    expect_served("late");
}

TEST_F(LimitsTest, OversizedCommandIsDroppedWithoutParsing) {
    start();
    Client big;
    join(big);
    const long peak_before = hub.status_kib("VmHWM");
    // The largest frame, all of it a JSON array to the hub.
    std::string json = "[";
    while (json.size() + 3 < static_cast<size_t>(kMaxFrameSize) - 8) json += "0,";
    json += "0]";
    json.resize(static_cast<size_t>(kMaxFrameSize) - 8, ' ');
    const std::string cmd = frame("", json);
    ASSERT_EQ(cmd.size(), static_cast<size_t>(kMaxFrameSize));
    std::thread sender([&] { EXPECT_TRUE(big.send_all(cmd)); });
    // A client arriving meanwhile is served as ever.
    Client other;
    join(other);
    sender.join();
    const std::string line = "Client:[127.0.0.1:" + std::to_string(big.local_port()) +
                             "] Command Of " + std::to_string(json.size()) +
                             " Bytes Dropped, Limit " + std::to_string(kMaxCommandSize);
    ASSERT_TRUE(hub.wait_log(line, 60000));
    // The sender is still served, and nothing was made of the command.
    ASSERT_TRUE(big.announce("big"));
    ASSERT_TRUE(hub.wait_log("Announce ID:(big)", 20000));
    sync(big, "big");
    EXPECT_EQ(count_of(hub.log_text(), "Dropped, Limit"), 1);
    // Its frame, held once or twice while it is cut out, and no more.
    if (peak_before < 0) {
        note_not_run("peak memory", "no /proc figure of the hub's memory");
    } else {
        EXPECT_LT(kib("VmHWM") - peak_before, kShadow * 80 * 1024) << "KiB";
    }
}

TEST_F(LimitsTest, RunningOutOfMemoryEndsOnlyTheConnectionThatAsked) {
    if (!kAddressLimits) GTEST_SKIP() << "no address-space limit under the sanitizers";
    start(256 * kMiB);
    const long size = hub.status_kib("VmSize");
    if (size < 0) GTEST_SKIP() << "no /proc figure of the hub's memory";
    // Room for a handful of frames that are all but complete; twice as many
    // clients send one each.
    const long left = 256 * kMiB - size * 1024;
    ASSERT_GT(left, 64 * kMiB);
    const int kFlood = static_cast<int>(2 * left / kMaxFrameSize) + 2;
    std::vector<Client> flood(static_cast<size_t>(kFlood));
    for (auto& c : flood) join(c);
    const std::string almost = frame_raw(kMaxFrameSize, 0, std::string(kMaxFrameSize - 9, 'm'));
    std::vector<std::thread> senders;
    for (auto& c : flood) senders.emplace_back([&c, &almost] { c.send_all(almost); });
    for (auto& t : senders) t.join();
    // Those the hub could not hold were ended, each with its line.
    ASSERT_TRUE(hub.wait_log("OFFLINE PASSIVELY, Out Of Memory", 30000));
    ASSERT_TRUE(hub.alive()) << hub.stderr_text();
    // Once the others go, their memory is free again for new clients.
    for (auto& c : flood) c.close_now();
    EXPECT_TRUE(hub.wait_log("] OFFLINE ", 30000, kFlood));
    expect_served("late");
}

TEST_F(LimitsTest, IdsCannotForgeOrHideLogLines) {
    start();
    Client a;
    join(a);
    // Real control bytes once the JSON escapes are read; UTF-8 as it is.
    const std::string json_id =
        R"(x\n2099-01-01 00:00:00.000 [ERROR]: forged\u0001\u007f\r\u001b[2K\tend)"
        "\xc3\xa9";
    const std::string shown = R"(x\n2099-01-01 00:00:00.000 [ERROR]: forged\x01\x7f\r\x1b[2K\tend)"
                              "\xc3\xa9";
    ASSERT_TRUE(a.announce(json_id));
    ASSERT_TRUE(hub.wait_log("Announce ID:(" + shown + ")", 20000));
    ASSERT_TRUE(a.send_frame("", R"({"type": 2, "enable": true})"));
    ASSERT_TRUE(hub.wait_log("Debug Toggle[ON]", 20000));
    // Sent back to itself: the debug lines show the id and the payload.
    ASSERT_TRUE(a.send_frame(std::string("x\n2099-01-01 00:00:00.000 [ERROR]: forged\x01\x7f\r"
                                         "\x1b[2K\tend\xc3\xa9"),
                             "p\nq\x02"));
    Frame f;
    ASSERT_TRUE(a.recv_frame(f, 20000));
    ASSERT_TRUE(hub.wait_log("Partial Bytes:" + shown + "p\\nq\\x02", 20000));
    ASSERT_TRUE(a.send_frame("", R"({"type": 2, "enable": false})"));
    ASSERT_TRUE(a.send_frame("ghost\n[WARN]", "lost"));
    ASSERT_TRUE(hub.wait_log("Msg(" + shown + "->ghost\\n[WARN]) Would Be Dropped", 20000));
    a.close_now();
    ASSERT_TRUE(hub.wait_log("Client:" + shown + "[127.0.0.1:", 20000));
    hub.finish_clean();
    started = false;

    // Every line of the file and of the console is one the hub began.
    const std::regex line_start(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(INFO|WARN|ERROR)\]: .*)");
    for (const std::string& text : {hub.log_text(), hub.stdout_text()}) {
        std::istringstream in(text);
        std::string line;
        int forged = 0;
        while (std::getline(in, line)) {
            EXPECT_TRUE(std::regex_match(line, line_start)) << line;
            EXPECT_NE(line.compare(0, 4, "2099"), 0) << line;
            forged += line.find("forged") != std::string::npos;
        }
        // Announce, two debug lines, the drop and the departure.
        EXPECT_EQ(forged, 5) << text;
    }
}

// Partial frames count against the budget like queues: at it the holders
// of most are ended, each with its line, while a pair exchanging frames of
// 64 KiB goes on. Without the budget they would take more address space
// than the hub has. Once they are gone the memory goes back.
TEST_F(LimitsTest, HoldersOfPartialFramesAreEndedAtTheBudget) {
    if (!kAddressLimits) GTEST_SKIP() << "no address-space limit under the sanitizers";
    start(512 * kMiB);
    Client a, b;
    join(a, "pa");
    join(b, "pb");
    const long rss_before = hub.status_kib("VmRSS");
    if (rss_before < 0) GTEST_SKIP() << "no /proc figure of the hub's memory";
    const int kHolders = 40;  // 640 MiB announced and nearly all sent
    std::vector<Client> holders(kHolders);
    for (auto& h : holders) join(h);
    const std::string almost =
        frame_raw(kMaxFrameSize, 2, "pb" + std::string(kMaxFrameSize - 10 - 64 * 1024, 'h'));
    std::vector<std::thread> senders;
    for (auto& h : holders) senders.emplace_back([&h, &almost] { h.send_all(almost); });
    const std::string big(64 * 1024 - 64, 'x');
    Frame f;
    int rounds = 0;
    auto done = [&] {
        return count_of(hub.log_text(), "Holds Most At Hub Budget") >= kHolders - 16;
    };
    while (rounds < 50 || (!done() && rounds < 100000)) {
        const std::string p = std::to_string(rounds) + big;
        ASSERT_TRUE(a.send_frame("pb", p));
        ASSERT_TRUE(next_routed(b, f));
        ASSERT_TRUE(f.payload == p) << rounds;
        ASSERT_TRUE(b.send_frame("pa", p));
        ASSERT_TRUE(next_routed(a, f));
        ASSERT_TRUE(f.payload == p) << rounds;
        ++rounds;
    }
    for (auto& t : senders) t.join();
    ASSERT_TRUE(done());
    ASSERT_TRUE(hub.alive()) << hub.stderr_text();
    const std::string log = hub.log_text();
    EXPECT_EQ(log.find("Out Of Memory"), std::string::npos);
    for (const Client* c : {&a, &b}) {
        EXPECT_EQ(log.find(":" + std::to_string(c->local_port()) + "] OFFLINE"), std::string::npos);
    }
    // What it holds stays near the budget, and goes back once they leave.
    EXPECT_LT(kib("VmHWM") * 1024, static_cast<long>(kMaxHeldTotal) + 128 * kMiB);
    for (auto& h : holders) h.close_now();
    EXPECT_TRUE(hub.wait_log("] OFFLINE ", 30000, kHolders));
    sync(a, "pa");
    EXPECT_LT(kib("VmRSS") - rss_before, 32 * 1024) << "KiB";
    expect_served("late");
}

// A byte costs a small factor in memory however it was split: one byte per
// send, from many connections at once.
TEST_F(LimitsTest, SingleByteSendsCostLittle) {
    start();
    Client sink;
    join(sink, "sink");
    const int kConns = 100, kBytes = 4000;
    std::vector<Client> flood(kConns);
    for (auto& c : flood) join(c);
    const long rss_before = hub.status_kib("VmRSS");
    if (rss_before < 0) GTEST_SKIP() << "no /proc figure of the hub's memory";
    // A frame larger than what comes of it, one byte at a time.
    const std::string head = frame_raw(8 + 4 + 2 * kBytes, 4, "sink");
    for (auto& c : flood) ASSERT_TRUE(c.send_all(head));
    for (int i = 0; i < kBytes; ++i) {
        const std::string byte(1, static_cast<char>('a' + i % 26));
        for (auto& c : flood) ASSERT_TRUE(c.send_all(byte));
    }
    Client probe;
    join(probe, "probe");
    sync(probe, "probe");
    const long grown = kib("VmRSS") - rss_before;
    // 400 KB arrived; one chunk per receive cost about 120 bytes a byte.
    EXPECT_LT(grown, kShadow * kConns * 32) << "KiB";
}

// Names long or many, from one connection, cannot make the online list too
// large to send: past the bound an announce is refused, and every newcomer
// still gets its list.
TEST_F(LimitsTest, ManyNamesLeaveRoomForEveryNewcomer) {
    start();
    auto newcomer_sees = [&](size_t names, size_t name_size) {
        Client c;
        ASSERT_TRUE(c.connect_to(hub.port()));
        Frame f;
        ASSERT_TRUE(c.recv_frame(f, 20000));
        EXPECT_EQ(f.id, "");
        // {"cmd": 13, "extra": [...]}: each name quoted, ", " between them.
        EXPECT_EQ(f.payload.size(), 22 + names * (name_size + 2) + (names - 1) * 2 + 2);
        // It stays: its commands are carried out.
        const int before = count_of(hub.log_text(), "Debug Toggle[OFF]");
        ASSERT_TRUE(c.send_frame("", R"({"type": 2, "enable": false})"));
        EXPECT_TRUE(hub.wait_log("Debug Toggle[OFF]", 20000, before + 1));
    };
    Client longs;
    join(longs);
    // Each as long as a command allows; the list would show each five
    // times once five are registered, past the bound.
    const size_t kLong = 60000;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(longs.announce(std::string(kLong - 1, 'L') + std::to_string(i)));
    }
    ASSERT_TRUE(hub.wait_log("Refused, Names Would Be 5 Of 300000 Bytes", 20000));
    sync(longs, std::string(kLong - 1, 'L') + "3");
    newcomer_sees(4, kLong);
    // A short id announced now hides none of those names' bytes: another
    // long name is refused all the same.
    ASSERT_TRUE(longs.announce("s1"));
    sync(longs, "s1");
    Client more;
    join(more);
    ASSERT_TRUE(more.announce(std::string(kLong, 'M')));
    ASSERT_TRUE(hub.wait_log("Refused, Names Would Be 6 Of 300002 Bytes", 20000));
    newcomer_sees(5, 2);
    longs.close_now();
    ASSERT_TRUE(hub.wait_log("OFFLINE Actively", 20000));

    Client many;
    join(many);
    std::string all;
    char name[16];
    for (int i = 0; i < static_cast<int>(kMaxNames) + 4; ++i) {
        snprintf(name, sizeof name, "n%07d", i);
        all += frame("", std::string(R"({"type": 1, "id": ")") + name + "\"}");
    }
    ASSERT_TRUE(many.send_all(all));
    snprintf(name, sizeof name, "n%07d", static_cast<int>(kMaxNames) + 3);
    ASSERT_TRUE(
        hub.wait_log("Refused, Names Would Be 4097 Of 32776 Bytes, Limit 4096 Of 262144 "
                     "Bytes, ID:(" +
                         std::string(name) + ")",
                     60000));
    snprintf(name, sizeof name, "n%07d", static_cast<int>(kMaxNames) - 1);
    sync(many, name);
    EXPECT_EQ(count_of(hub.log_text(), "Refused, Names Would Be"), 2 + 4);
    newcomer_sees(kMaxNames, 8);
}

// A name that passes to a waiting client counts in the bound like any other:
// a waiter it would take past the bound is refused it, and the name goes on to
// the next in line. The refused one goes on under the id it had.
TEST_F(LimitsTest, NamePassesOverAWaiterItWouldTakePastTheBound) {
    start();
    const size_t kLong = 60000;
    auto long_id = [&](char c) { return std::string(kLong, c); };
    // 180000 bytes: three names shown under the current one.
    Client longs;
    join(longs);
    for (char c : {'A', 'B', 'C'}) ASSERT_TRUE(longs.announce(long_id(c)));
    sync(longs, long_id('C'));
    auto at = [](Client& c) { return "Client[127.0.0.1:" + std::to_string(c.local_port()) + "]"; };
    Client holder, first, second;
    join(holder);
    ASSERT_TRUE(holder.announce(long_id('X')));
    sync(holder, long_id('X'));
    // first holds two short names; with X all three would show as X.
    join(first, "w1");
    ASSERT_TRUE(first.announce("w2"));
    ASSERT_TRUE(hub.wait_log("Announce ID:(w2)", 20000));
    join(second);
    for (Client* c : {&first, &second}) {
        ASSERT_TRUE(c->announce(long_id('X')));
        ASSERT_TRUE(c->send_frame(long_id('X'), "from " + std::to_string(c->local_port())));
        ASSERT_TRUE(hub.wait_log(at(*c) + " Announce Waits", 20000));
    }
    holder.close_now();
    EXPECT_TRUE(hub.wait_log("[WARN]: " + at(first) +
                                 " Announce Refused, Names Would Be 6 Of 360000 Bytes, Limit "
                                 "4096 Of 262144 Bytes, ID:(XXX",
                             20000));
    EXPECT_TRUE(hub.wait_log("[INFO]: " + at(second) + " Announce ID:(XXX", 20000));
    // Both frames sent to X after the announces reach its new holder, each
    // under its sender's id of that moment.
    std::vector<std::string> got;
    for (int i = 0; i < 2; ++i) {
        Frame f;
        ASSERT_TRUE(next_routed(second, f));
        got.push_back((f.id == long_id('X') ? "X" : f.id) + ": " + f.payload);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"X: from " + std::to_string(second.local_port()),
                                             "w2: from " + std::to_string(first.local_port())}));
}

// Waiters near the budget lose nothing when granted: a waiter's frames go
// out under the name without being held twice. Sixteen of them hold 15.5
// MiB each, below a largest frame, 248 MiB together; the holders then go one
// by one. Each waiter the hub kept while it waited gets the name and then
// every frame it sent, in order.
TEST_F(LimitsTest, WaitersNearTheBudgetGetAllTheySentOnceGranted) {
    start();
    const int kWaiters = 16, kFrames = 31;
    const size_t kBody = 512 * 1024 - 16;
    auto name = [](int i) { return "h" + std::to_string(100 + i); };
    auto body = [&](int i, int n) {
        return name(i) + "#" + std::to_string(n) + ":" + std::string(kBody, 'w');
    };
    std::vector<Client> holders(kWaiters), waiters(kWaiters);
    for (int i = 0; i < kWaiters; ++i) join(holders[i], name(i));
    auto at = [](Client& c) { return "Client[127.0.0.1:" + std::to_string(c.local_port()) + "]"; };
    for (int i = 0; i < kWaiters; ++i) {
        join(waiters[i]);
        ASSERT_TRUE(waiters[i].announce(name(i)));
        ASSERT_TRUE(hub.wait_log(at(waiters[i]) + " Announce Waits", 20000));
    }
    std::vector<std::thread> senders;
    for (int i = 0; i < kWaiters; ++i) {
        senders.emplace_back([&, i] {
            for (int n = 0; n < kFrames; ++n) {
                if (!waiters[i].send_frame(name(i), body(i, n))) return;
            }
        });
    }
    for (auto& t : senders) t.join();
    // All of it read before the first grant, so that the hub holds it all
    // when the names pass. Only the system's socket table shows it.
    for (int i = 0; i < kWaiters; ++i) {
        if (wait_read_by_hub(hub.port(), waiters[i], 300000) < 0) {
            note_not_run("all read before the first grant",
                         "no /proc/net/tcp rows of the waiters' connections: the names may pass "
                         "before the hub holds all they sent");
            break;
        }
    }
    int kept = 0;
    for (int i = 0; i < kWaiters; ++i) {
        const std::string holder_gone = ":" + std::to_string(holders[i].local_port()) + "] OFFLINE";
        holders[i].close_now();
        ASSERT_TRUE(hub.wait_log(holder_gone, 60000));
        const std::string granted = "[INFO]: " + at(waiters[i]) + " Announce ID:(" + name(i) + ")";
        const std::string gone = ":" + std::to_string(waiters[i].local_port()) + "] OFFLINE";
        // Granted, or ended while it waited; the hub's line says which.
        for (int k = 0; k < 60000 && count_of(hub.log_text(), granted) == 0 &&
                        count_of(hub.log_text(), gone) == 0;
             ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string log = hub.log_text();
        if (log.find(granted) == std::string::npos) {
            EXPECT_NE(log.find(gone + " PASSIVELY, Holds Most At Hub Budget"), std::string::npos)
                << name(i) << " neither granted nor ended by the budget";
            continue;
        }
        ++kept;
        int got = 0;
        Frame f;
        while (got < kFrames && next_routed(waiters[i], f)) {
            ASSERT_EQ(f.id, name(i));
            ASSERT_TRUE(f.payload == body(i, got)) << name(i) << " frame " << got;
            ++got;
        }
        EXPECT_EQ(got, kFrames) << name(i);
    }
    const std::string log = hub.log_text();
    // The budget ended none of them for what a grant copied.
    EXPECT_GE(kept, kWaiters - 1) << log;
    EXPECT_EQ(log.find("Slow Consumer"), std::string::npos);
    EXPECT_EQ(log.find("Waits Holding"), std::string::npos);
}

}  // namespace
