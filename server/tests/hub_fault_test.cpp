// The hub under faults: stalled readers, many connections, broken and
// malformed streams, large frames in odd pieces.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConnPair.h"
#include "hub_test_util.h"

using namespace hubtest;

namespace {

const char kEmptyList[] = R"({"cmd": 13, "extra": []})";

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Every descriptor of departed connections has gone back: the hub holds its
// `base` and one for each of `live` connections. Says so where the hub's
// descriptors cannot be counted.
void expect_fds(const HubProcess& hub, int base, int live) {
    if (base < 0 || hub.open_fds() < 0) {
        note_not_run("descriptor count", "the hub's descriptors cannot be read from /proc");
        return;
    }
    for (int i = 0; i < 500 && hub.open_fds() != base + live; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(hub.open_fds(), base + live);
}

class FaultTest : public testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        ASSERT_TRUE(hub.start_on_free_port(dir));
        base_fds = hub.open_fds();
    }
    void TearDown() override {
        hub.finish_clean();
        remove_tree(dir);
    }
    void join(Client& c, const std::string& id = "") { join_hub(hub, c, id, 5000); }
    bool next_routed(Client& c, Frame& f, int timeout_ms = 10000) {
        return hubtest::next_routed(c, f, timeout_ms);
    }
    // A pair keeps exchanging frames and gets every one, whole and in order.
    void exchange(Client& a, Client& b, const std::string& a_id, const std::string& b_id,
                  int rounds) {
        for (int i = 0; i < rounds; ++i) {
            const std::string p = "ping " + std::to_string(i);
            ASSERT_TRUE(a.send_frame(b_id, p));
            Frame f;
            ASSERT_TRUE(next_routed(b, f)) << "round " << i;
            EXPECT_EQ(f.id, a_id);
            EXPECT_EQ(f.payload, p);
            ASSERT_TRUE(b.send_frame(a_id, "pong"));
            ASSERT_TRUE(next_routed(a, f));
            EXPECT_EQ(f.payload, "pong");
        }
    }
    void expect_no_fd_leak(int live) { expect_fds(hub, base_fds, live); }

    std::string dir;
    HubProcess hub;
    int base_fds = 0;
};

TEST_F(FaultTest, StalledReaderDoesNotStallOthers) {
    Client slow, a, b;
    join(slow, "slow");
    join(a, "a");
    join(b, "b");
    // Far more than the stalled socket's buffers hold, below the queue cap.
    const int kBig = 96;
    std::vector<std::string> sent;
    for (int i = 0; i < kBig; ++i) {
        sent.push_back(pattern(256 * 1024, static_cast<unsigned>(i)));
        ASSERT_TRUE(a.send_frame("slow", sent.back()));
        if (i % 8 == 0) exchange(a, b, "a", "b", 5);
    }
    exchange(a, b, "a", "b", 50);
    // Once it reads again it gets every frame, in order.
    Frame f;
    for (int i = 0; i < kBig; ++i) {
        ASSERT_TRUE(next_routed(slow, f)) << i;
        EXPECT_EQ(f.id, "a");
        ASSERT_TRUE(f.payload == sent[static_cast<size_t>(i)]) << "frame " << i;
    }
    EXPECT_EQ(hub.log_text().find("Send Error"), std::string::npos);
}

TEST_F(FaultTest, SlowConsumerIsEndedAtTheQueueCap) {
    Client slow, a, b;
    join(slow, "slow");
    join(a, "a");
    join(b, "b");
    const std::string mib = pattern(1024 * 1024, 7);
    for (int i = 0; i < 72; ++i) ASSERT_TRUE(a.send_frame("slow", mib));
    ASSERT_TRUE(hub.wait_log("OFFLINE PASSIVELY, Slow Consumer", 60000));
    // The figure counts the message that passed the cap.
    const std::string log = hub.log_text();
    const std::string what = "Slow Consumer: ";
    const long queued = std::atol(log.c_str() + log.find(what) + what.size());
    EXPECT_GT(queued, 64L * 1024 * 1024) << log;
    EXPECT_TRUE(slow.wait_closed(10000));
    Frame f;
    ASSERT_TRUE(b.recv_frame(f));
    EXPECT_EQ(f.payload, R"({"cmd": 12, "extra": "slow"})");
    exchange(a, b, "a", "b", 20);
    slow.close_now();
    expect_no_fd_leak(2);
}

TEST_F(FaultTest, ManyConnectionsBeyondTheSelectLimit) {
    // The hub inherits the raised limit, so it can accept sockets numbered
    // 1024 and above, which it must refuse.
    const long limit = raise_fd_limit(4096);
    if (limit < 2400) GTEST_SKIP() << "descriptor limit " << limit;
    HubProcess big;
    const std::string big_dir = make_temp_dir();
    ASSERT_TRUE(big.start_on_free_port(big_dir));
    const int fds = big.open_fds();

    const int kConns = 1100;
    std::vector<Client> clients(kConns);
    int served = 0, refused = 0;
    for (int i = 0; i < kConns; i += 4) {
        const int end = std::min(kConns, i + 4);  // within the backlog of 5
        for (int j = i; j < end; ++j) ASSERT_TRUE(clients[j].connect_to(big.port())) << j;
        for (int j = i; j < end; ++j) {
            Frame f;
            if (clients[j].recv_frame(f, 10000)) {
                EXPECT_EQ(f.payload, kEmptyList);
                ++served;
            } else {
                ++refused;
            }
        }
    }
    EXPECT_EQ(served + refused, kConns);
    EXPECT_GT(served, 1000);
    EXPECT_GE(refused, kConns - 1024);
    EXPECT_TRUE(big.wait_log("Beyond Select Limit", 5000, refused));
    // Still serving those it kept.
    Client& x = clients[0];
    ASSERT_TRUE(x.announce("first"));
    ASSERT_TRUE(big.wait_log("Announce ID:(first)"));
    ASSERT_TRUE(x.send_frame("first", "still here"));
    Frame f;
    ASSERT_TRUE(x.recv_frame(f));
    EXPECT_EQ(f.payload, "still here");

    for (auto& c : clients) c.close_now();
    // Those with unread notices reset, the others close.
    ASSERT_TRUE(big.wait_log("] OFFLINE ", 20000, served));
    expect_fds(big, fds, 0);
    // After the flood, a new client is welcome again.
    Client late;
    ASSERT_TRUE(late.connect_to(big.port()));
    ASSERT_TRUE(late.recv_frame(f));
    big.finish_clean();
    remove_tree(big_dir);
}

TEST(HubDescriptors, AcceptWaitsWhileNoDescriptorIsLeft) {
#ifdef HUB_TEST_UBSAN
    // UBSan probes memory through a pipe, which a process without a free
    // descriptor cannot make: it then reports false type errors.
    GTEST_SKIP() << "not under UBSan";
#endif
    const std::string dir = make_temp_dir();
    HubProcess hub;
    hub.fd_limit = 16;
    ASSERT_TRUE(hub.start_on_free_port(dir));
    // Fill the hub's descriptor table, then queue a few more in the backlog.
    std::vector<Client> served;
    for (int i = 0; i < 16; ++i) {
        Client c;
        ASSERT_TRUE(c.connect_to(hub.port()));
        Frame f;
        if (!c.recv_frame(f, 1000)) break;
        served.push_back(std::move(c));
    }
    ASSERT_GT(served.size(), 5u);
    ASSERT_LT(served.size(), 16u);
    std::vector<Client> waiting(3);
    for (auto& c : waiting) ASSERT_TRUE(c.connect_to(hub.port()));
    Frame f;
    EXPECT_FALSE(waiting[0].recv_frame(f, 300));
    // Those served are still served meanwhile.
    ASSERT_TRUE(served[0].announce("s0"));
    ASSERT_TRUE(hub.wait_log("Announce ID:(s0)"));
    ASSERT_TRUE(served[0].send_frame("s0", "echo"));
    ASSERT_TRUE(served[0].recv_frame(f));
    EXPECT_EQ(f.payload, "echo");
    // Once descriptors come back, the waiting ones are taken in.
    for (size_t i = 1; i <= waiting.size(); ++i) served[i].close_now();
    for (auto& c : waiting) {
        ASSERT_TRUE(c.recv_frame(f, 5000));
        EXPECT_EQ(f.payload, R"({"cmd": 13, "extra": ["s0"]})");
    }
    waiting.clear();
    served.clear();
    hub.finish_clean();
    remove_tree(dir);
}

TEST_F(FaultTest, HalfSentFramesAndVanishingClients) {
    Client a, b;
    join(a, "a");
    join(b, "b");
    const std::string whole = frame("b", pattern(20000, 3));
    struct Vanish {
        size_t bytes;  // of the frame sent before going
        bool reset;
    } cases[] = {{3, false}, {8, true}, {4100, false}, {19000, true}, {1, true}};
    int actively = 0, passively = 0;
    Frame f;
    ASSERT_TRUE(a.recv_frame(f));
    EXPECT_EQ(f.payload, R"({"cmd": 11, "extra": "b"})");
    for (const Vanish& v : cases) {
        Client c;
        join(c, "v");
        ASSERT_TRUE(c.send_all(whole.substr(0, v.bytes)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (v.reset) {
            c.reset();
            ++passively;
        } else {
            c.close_now();
            ++actively;
        }
        ASSERT_TRUE(hub.wait_log("Client:v[", 5000, actively + passively));
        ASSERT_TRUE(a.recv_frame(f));  // notice 11, then 12
        ASSERT_TRUE(a.recv_frame(f));
        EXPECT_EQ(f.payload, R"({"cmd": 12, "extra": "v"})");
        ASSERT_TRUE(b.recv_frame(f));
        ASSERT_TRUE(b.recv_frame(f));
    }
    EXPECT_TRUE(hub.wait_log("OFFLINE Actively", 5000, actively));
    EXPECT_TRUE(hub.wait_log("OFFLINE PASSIVELY, Error Code:", 5000, passively));
    // The half frames went nowhere; the pair still works.
    exchange(a, b, "a", "b", 10);
    expect_no_fd_leak(2);
}

TEST_F(FaultTest, MalformedHeadersEndTheConnection) {
    Client b;
    join(b, "b");
    struct Bad {
        int32_t total, id_len;
        const char* why;
    } cases[] = {{7, 0, "total_len 7 below 8"},
                 {-100, 0, "total_len -100 below 8"},
                 {20, -1, "id_len -1 outside 0..12"},
                 {20, 13, "id_len 13 outside 0..12"},
                 {16 * 1024 * 1024 + 1, 0, "total_len 16777217 above 16777216"}};
    for (const Bad& c : cases) {
        Client m;
        join(m, "m");
        // The frame before the bad header still goes through.
        ASSERT_TRUE(m.send_all(frame("b", "good") + frame_raw(c.total, c.id_len, "rest")));
        EXPECT_TRUE(m.wait_closed());
        EXPECT_TRUE(hub.wait_log(std::string("OFFLINE PASSIVELY, Malformed Frame: ") + c.why))
            << c.why;
        Frame f;
        ASSERT_TRUE(next_routed(b, f));
        EXPECT_EQ(f.id, "m");
        EXPECT_EQ(f.payload, "good");
    }
    expect_no_fd_leak(1);
}

TEST_F(FaultTest, LargeFramesInOddPieces) {
    Client a, b;
    join(a, "a");
    join(b, "b");
    const std::vector<std::string> payloads = {pattern(5 * 1024 * 1024 + 3, 1), "x",
                                               pattern(3 * 1024 * 1024, 2), ""};
    std::string stream;
    for (const auto& p : payloads) stream += frame("b", p);
    std::thread sender([&] {
        const size_t pieces[] = {1, 4095, 7777, 65537, 3, 100000, 8};
        size_t off = 0;
        for (size_t i = 0; off < stream.size(); ++i) {
            const size_t n = std::min(pieces[i % 7], stream.size() - off);
            if (!a.send_all(stream.substr(off, n))) return;
            off += n;
        }
    });
    for (size_t i = 0; i < payloads.size(); ++i) {
        Frame f;
        ASSERT_TRUE(next_routed(b, f, 30000) || payloads[i].empty()) << i;
        if (payloads[i].empty()) break;  // an empty payload still has the id
        EXPECT_EQ(f.id, "a");
        ASSERT_TRUE(f.payload == payloads[i]) << "frame " << i << " size " << f.payload.size();
    }
    sender.join();
}

// A reader that keeps reading keeps up with a sender that writes as fast as
// the hub reads: every frame arrives, in order, and nobody is ended.
TEST_F(FaultTest, ReaderOfAMillionSmallFramesGetsThemAll) {
    Client tx, rx;
    join(tx, "tx");
    join(rx, "rx");
    const int kFrames = 1000000, kPerSend = 1000;
    const size_t kPayload = 64, kFrame = 8 + 2 + kPayload;
    std::thread sender([&] {
        std::string batch;
        for (int i = 0; i < kFrames; i += kPerSend) {
            batch.clear();
            for (int j = i; j < i + kPerSend; ++j) {
                std::string p(kPayload, 'f');
                memcpy(&p[0], &j, sizeof j);
                batch += frame("rx", p);
            }
            if (!tx.send_all(batch)) return;
        }
    });
    // Frames are cut from large reads without copying them.
    std::vector<char> buf(1 << 20);
    size_t have = 0;
    int got = 0, wrong = 0;
    while (got < kFrames) {
        pollfd p{rx.fd(), POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
        const ssize_t n = recv(rx.fd(), buf.data() + have, buf.size() - have, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
        size_t off = 0;
        for (; have - off >= kFrame; off += kFrame, ++got) {
            const char* f = buf.data() + off;
            int seq = -1;
            memcpy(&seq, f + 10, sizeof seq);
            const bool ok = static_cast<unsigned char>(f[0]) == kFrame && f[1] == 0 && f[4] == 2 &&
                            f[5] == 0 && f[8] == 't' && f[9] == 'x' && seq == got;
            if (!ok && wrong++ == 0) ADD_FAILURE() << "frame " << got << " is wrong";
        }
        memmove(buf.data(), buf.data() + off, have - off);
        have -= off;
    }
    sender.join();
    EXPECT_EQ(got, kFrames);
    EXPECT_EQ(wrong, 0);
    const std::string log = hub.log_text();
    EXPECT_EQ(log.find("OFFLINE PASSIVELY"), std::string::npos) << log.substr(0, 4096);
    EXPECT_EQ(log.find("Dropped"), std::string::npos);
}

// Clients that go and come back at once under the ids they had get them,
// every time: the names wait for the old connections' ends.
TEST_F(FaultTest, ClientsBackAtOnceGetTheirIds) {
    const int kClients = 20;
    std::vector<Client> cs(kClients);
    for (int i = 0; i < kClients; ++i) join(cs[i], "c" + std::to_string(i));
    // A frame to its own id comes back only to the connection that holds
    // the id.
    auto echoes = [&](int i, const std::string& p) {
        const std::string id = "c" + std::to_string(i);
        ASSERT_TRUE(cs[i].send_frame(id, p));
        Frame f;
        ASSERT_TRUE(next_routed(cs[i], f)) << id << " " << p;
        EXPECT_EQ(f.id, id);
        EXPECT_EQ(f.payload, p);
    };
    auto come_back = [&](int i) {
        cs[i].close_now();
        ASSERT_TRUE(cs[i].connect_to(hub.port()));
        ASSERT_TRUE(cs[i].announce("c" + std::to_string(i)));
    };
    // One client, again and again; then all of them together.
    for (int round = 0; round < kClients; ++round) {
        come_back(0);
        echoes(0, "again " + std::to_string(round));
    }
    for (int i = 0; i < kClients; ++i) come_back(i);
    for (int i = 0; i < kClients; ++i) echoes(i, "together");
    const std::string log = hub.log_text();
    EXPECT_EQ(log.find("Refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("invalid, Drop"), std::string::npos);
    // Every old connection departed with its line.
    EXPECT_EQ(count_of(log, "OFFLINE"), 2 * kClients);
    expect_no_fd_leak(kClients);
}

// Sends `frames` frames of 1 MiB to `to` on its own thread, as far as the hub
// takes them; a sender still blocked when the guard runs out is released.
// Answers the frames sent.
int send_mib_frames(Client& c, const std::string& to, int frames) {
    auto sent = std::async(std::launch::async, [&] {
        int n = 0;
        while (n < frames && c.send_frame(to, pattern(1024 * 1024, static_cast<unsigned>(n)))) ++n;
        return n;
    });
    if (sent.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        shutdown(c.fd(), SHUT_RDWR);
    }
    return sent.get();
}

std::string at(const Client& c) { return "[127.0.0.1:" + std::to_string(c.local_port()) + "]"; }

// Sends a largest frame to `to` and then the start of another, up to `past`
// bytes past what a waiting client may hold unread: a largest frame and one
// read, each frame set aside counted with its record.
bool send_to_the_bound(Client& c, const std::string& to, size_t past) {
    const size_t payload = static_cast<size_t>(kMaxFrameSize) - 8 - to.size();
    const size_t rest = 4096 - kMsgOverhead + past;
    const std::string next =
        frame_raw(kMaxFrameSize, static_cast<int32_t>(to.size()), to + std::string(rest, 'r'));
    return c.send_all(frame(to, pattern(payload, 5)) + next.substr(0, rest));
}

// A waiting client that leaves is seen to go whatever it sent and whatever
// name it awaits: past a largest frame and one read unread the hub ends it
// itself, with its line; up to that its own end is read. The name never
// passes to it, and nothing it sent reaches anyone.
struct GoneCase {
    const char* name;
    size_t name_len;  // of the name it awaits
    int mib;          // frames of 1 MiB it sends; with none, send_to_the_bound
    size_t past;
    bool reset;
    const char* line;  // its departure, after "Client:[127.0.0.1:port]"
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class WaiterThatLeaves : public FaultTest, public testing::WithParamInterface<GoneCase> {};

TEST_P(WaiterThatLeaves, IsSeenToGoAndLeavesNothing) {
    const GoneCase& c = GetParam();
    const std::string held(c.name_len, 'h');
    Client holder, third, waiter;
    join(holder, held);
    join(third, "third");
    join(waiter);
    ASSERT_TRUE(waiter.announce(held));
    const std::string waiter_at = at(waiter);
    ASSERT_TRUE(hub.wait_log("Client" + waiter_at + " Announce Waits"));
    if (c.mib) {
        send_mib_frames(waiter, "third", c.mib);
    } else {
        ASSERT_TRUE(send_to_the_bound(waiter, "third", c.past));
    }
    if (c.reset) {
        waiter.reset();
    } else {
        waiter.close_now();
    }
    // The holder stays: only the waiter's own end, or the hub's, shows it.
    ASSERT_TRUE(hub.wait_log("Client:" + waiter_at + c.line, 30000)) << hub.log_text();

    holder.close_now();
    Client newcomer;
    join(newcomer);
    ASSERT_TRUE(newcomer.announce(held));
    ASSERT_TRUE(newcomer.send_frame(held, "mine"));
    Frame f;
    ASSERT_TRUE(next_routed(newcomer, f, 30000));
    EXPECT_EQ(f.id, held);
    EXPECT_EQ(f.payload, "mine");
    // The third sees the holder go and the newcomer come, then its own frame:
    // no notice and no frame of the gone waiter came before it.
    ASSERT_TRUE(third.send_frame("third", "sync"));
    std::vector<std::string> got;
    while (got.size() < 3 && third.recv_frame(f, 30000)) got.push_back(f.id + " " + f.payload);
    EXPECT_EQ(
        got, (std::vector<std::string>{R"( {"cmd": 12, "extra": ")" + held + "\"}",
                                       R"( {"cmd": 11, "extra": ")" + held + "\"}", "third sync"}));
    const std::string log = hub.log_text();
    EXPECT_EQ(log.find("Client" + waiter_at + " Announce ID"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "Announce ID:(" + held + ")"), 2);
    EXPECT_EQ(log.find("Send Error"), std::string::npos);
    EXPECT_EQ(count_of(log, "OFFLINE"), 2);
    expect_no_fd_leak(2);
}

const char kPastALargestFrame[] = " OFFLINE PASSIVELY, Waits Holding ";

INSTANTIATE_TEST_SUITE_P(
    Hub, WaiterThatLeaves,
    testing::Values(
        GoneCase{"sent_20_mib_fin", 4, 20, 0, false, kPastALargestFrame},
        GoneCase{"sent_20_mib_rst", 4, 20, 0, true, kPastALargestFrame},
        GoneCase{"sent_12_mib_fin", 4, 12, 0, false, " OFFLINE Actively"},
        GoneCase{"sent_12_mib_rst", 4, 12, 0, true, " OFFLINE PASSIVELY, Error Code:"},
        // 16 MiB + 4 KiB; the room for the name it would go out under is not counted.
        GoneCase{"name_of_8000_bytes_at_the_bound_fin", 8000, 0, 0, false, " OFFLINE Actively"},
        GoneCase{"name_of_8000_bytes_one_byte_past_fin", 8000, 0, 1, false,
                 " OFFLINE PASSIVELY, Waits Holding 16781313 Bytes Unread, Limit 16781312"}),
    [](const testing::TestParamInfo<GoneCase>& i) { return std::string(i.param.name); });

// A grant never ends a reader that keeps reading: every frame a waiter held
// within its bound reaches the addressee once the name passes, whole, in
// order and under the name, also where those frames, rewritten under a long
// name, cost more than the queue cap. An announce among those frames, of a
// free name or of a held one it then waits for again, gives the frames after
// it a longer id: the budget counts each frame under the longest id it may go
// out under, so a waiter whose frames would pass the budget is the one ended,
// as it sends, and the reader never.
struct GrantCase {
    const char* name;
    size_t name_len;   // of the name it awaits
    size_t frame;      // bytes of each frame it sends, the least
    size_t frame_max;  // the most, 0 for frame; sizes take turns
    size_t frames;     // 0: as many as it may hold unread
    size_t later_len;  // of a name it announces before the frames, 0 for none
    bool later_held;   // that name held by another client until the waiter waits for it
    bool ended;        // the waiter ended at the budget
};

void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.name; }

// The last lines of a log, where a departure shows.
std::string tail(const std::string& log) {
    return log.substr(log.size() - std::min<size_t>(log.size(), 2048));
}

class GrantToAReader : public FaultTest, public testing::WithParamInterface<GrantCase> {};

TEST_P(GrantToAReader, ThatReadsGetsAllTheWaiterHeld) {
    const GrantCase& c = GetParam();
    const std::string held(c.name_len, 'h'), later(c.later_len, 'l');
    const std::string final_name = later.empty() ? held : later;
    Client holder, later_holder, reader, waiter;
    // A long name is cut from the log line: its echo shows it registered.
    for (Client* h : {&holder, &later_holder}) {
        const std::string& name = h == &holder ? held : later;
        if (h == &later_holder && !c.later_held) continue;
        join(*h);
        ASSERT_TRUE(h->announce(name));
        ASSERT_TRUE(h->send_frame(name, "sync"));
        Frame f;
        ASSERT_TRUE(next_routed(*h, f));
    }
    Frame f;
    join(reader, "r");
    join(waiter);
    ASSERT_TRUE(waiter.announce(held));
    const std::string waiter_at = at(waiter);
    ASSERT_TRUE(hub.wait_log("Client" + waiter_at + " Announce Waits"));
    const size_t frame_max = std::max(c.frame, c.frame_max);
    auto size_of = [&](size_t n) { return c.frame + n % (frame_max - c.frame + 1); };
    // As many as it may hold unread, each counted with its record; each
    // payload begins with its frame's number, as far as it has room.
    const size_t frames =
        c.frames ? c.frames
                 : (static_cast<size_t>(kMaxFrameSize) + 4096) / (c.frame + kMsgOverhead);
    auto payload = [&](size_t n) {
        std::string p(size_of(n) - 8 - 1, 'w');
        for (size_t i = 0; i < std::min<size_t>(3, p.size()); ++i) {
            p[i] = static_cast<char>(n >> (8 * i));
        }
        return p;
    };
    std::string stream;
    if (!later.empty()) stream += frame("", R"({"type": 1, "id": ")" + later + "\"}");
    for (size_t n = 0; n < frames; ++n) stream += frame("r", payload(n));
    // A waiter ended as it sends may find its connection gone.
    const bool sent = waiter.send_all(stream);
    ASSERT_TRUE(sent || c.ended);
    // All of it set aside when the name passes.
    if (sent && wait_read_by_hub(hub.port(), waiter, 120000) < 0 && !c.ended) {
        note_not_run("all read before the grant",
                     "no /proc/net/tcp rows of the waiter's connection: the name may pass "
                     "before the hub holds all it sent");
    }
    holder.close_now();
    if (c.later_held) {
        if (!c.ended) {
            ASSERT_TRUE(hub.wait_log("Client" + waiter_at + " Announce Waits, Held By Client" +
                                     at(later_holder)));
        }
        later_holder.close_now();
    }
    if (c.ended) {
        EXPECT_TRUE(hub.wait_log(
            "Client:" + waiter_at + " OFFLINE PASSIVELY, Holds Most At Hub Budget", 30000))
            << hub.log_text().substr(0, 4096);
    } else {
        for (size_t n = 0; n < frames; ++n) {
            ASSERT_TRUE(next_routed(reader, f, 30000)) << "frame " << n << " of " << frames << "\n"
                                                       << hub.log_text().substr(0, 4096);
            ASSERT_EQ(f.id, final_name) << "frame " << n;
            ASSERT_TRUE(f.payload == payload(n)) << "frame " << n;
        }
    }
    // The reader stays, and nothing else of the waiter's came to it.
    ASSERT_TRUE(reader.send_frame("r", "sync"));
    ASSERT_TRUE(next_routed(reader, f)) << tail(hub.log_text());
    EXPECT_EQ(f.id, "r");
    EXPECT_EQ(f.payload, "sync");
    const std::string log = hub.log_text();
    EXPECT_EQ(log.find("Client:r" + at(reader) + " OFFLINE"), std::string::npos) << tail(log);
    EXPECT_EQ(log.find("Slow Consumer"), std::string::npos);
    if (!c.ended) {
        // The waiter has the name.
        ASSERT_TRUE(waiter.send_frame(final_name, "mine"));
        ASSERT_TRUE(next_routed(waiter, f));
        EXPECT_EQ(f.id, final_name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hub, GrantToAReader,
    testing::Values(
        GrantCase{"name_of_600_bytes_frames_of_12", 600, 12, 0, 0, 0, false, false},
        GrantCase{"name_of_1000_bytes_frames_of_100", 1000, 100, 0, 0, 0, false, false},
        GrantCase{"name_of_20000_bytes_frames_of_4096", 20000, 4096, 0, 0, 0, false, false},
        GrantCase{"later_free_name_of_20000_bytes_1000_frames", 1, 12, 14, 1000, 20000, false,
                  false},
        GrantCase{"later_held_name_of_20000_bytes_1000_frames", 1, 12, 14, 1000, 20000, true,
                  false},
        GrantCase{"later_free_name_of_60000_bytes_5000_frames", 1, 9, 14, 5000, 60000, false, true},
        GrantCase{"later_held_name_of_3000_bytes_90000_frames", 1, 9, 14, 90000, 3000, true, true}),
    [](const testing::TestParamInfo<GrantCase>& i) { return std::string(i.param.name); });

// Two clients that each wait for the name the other holds, and send much,
// both go: both are seen to go and no name stays behind.
TEST_F(FaultTest, WaitsOnEachOthersNamesEndWhenBothGo) {
    Client a, b;
    join(a, "a");
    join(b, "b");
    ASSERT_TRUE(a.announce("b"));
    ASSERT_TRUE(b.announce("a"));
    ASSERT_TRUE(hub.wait_log("Announce Waits", 5000, 2));
    const std::string a_at = at(a), b_at = at(b);
    std::thread to_b([&] { send_mib_frames(a, "b", 20); });
    send_mib_frames(b, "a", 20);
    to_b.join();
    a.reset();
    b.reset();
    // Either may have taken the other's name before it went.
    EXPECT_TRUE(hub.wait_log(a_at + " OFFLINE", 30000));
    EXPECT_TRUE(hub.wait_log(b_at + " OFFLINE", 30000));
    Client next;
    ASSERT_TRUE(next.connect_to(hub.port()));
    Frame f;
    ASSERT_TRUE(next.recv_frame(f));
    EXPECT_EQ(f.payload, kEmptyList);
    ASSERT_TRUE(next.announce("a"));
    ASSERT_TRUE(next.send_frame("a", "mine"));
    ASSERT_TRUE(next_routed(next, f));
    EXPECT_EQ(f.id, "a");
    EXPECT_EQ(f.payload, "mine");
    expect_no_fd_leak(1);
}

// A client back under its name gets it once its old connection's end is
// read, however much that connection left unread, whether it ended by FIN or
// by RST. The newcomer, connected beforehand, announces at once and sends to
// itself at once: its frame comes back. The old frames go out first, then
// notices 12 and 11.
struct BackCase {
    const char* name;
    bool reset;
};

void PrintTo(const BackCase& c, std::ostream* os) { *os << c.name; }

class BackUnderItsName : public FaultTest, public testing::WithParamInterface<BackCase> {};

TEST_P(BackUnderItsName, AfterItsOldConnectionLeftFramesUnread) {
    const bool reset = GetParam().reset;
    const int kRounds = 20;
    const std::string big = pattern(2 * 1024 * 1024, 21);
    Client peer;
    join(peer, "peer");
    auto owner = std::make_unique<Client>();
    join(*owner, "back");
    Frame f;
    ASSERT_TRUE(peer.recv_frame(f));
    ASSERT_EQ(f.payload, R"({"cmd": 11, "extra": "back"})");
    for (int round = 0; round < kRounds; ++round) {
        auto next = std::make_unique<Client>();
        join(*next);
        ASSERT_TRUE(owner->send_frame("peer", big));
        if (reset) {
            owner->reset();
        } else {
            owner->close_now();
        }
        const std::string p = "round " + std::to_string(round);
        ASSERT_TRUE(next->announce("back"));
        ASSERT_TRUE(next->send_frame("back", p));
        // A guard only: the frame comes as soon as the old end is read.
        ASSERT_TRUE(next_routed(*next, f, 20000)) << p;
        EXPECT_EQ(f.id, "back");
        EXPECT_EQ(f.payload, p);
        // The peer: the old frame (after FIN it must have arrived whole),
        // then the old owner's departure, then the newcomer's arrival.
        bool got_big = false, got_12 = false;
        for (;;) {
            ASSERT_TRUE(peer.recv_frame(f, 20000)) << p;
            if (!f.id.empty()) {
                EXPECT_FALSE(got_12) << p;
                EXPECT_EQ(f.id, "back");
                EXPECT_TRUE(f.payload == big) << p << ": " << f.payload.size() << " bytes";
                got_big = true;
            } else if (f.payload == R"({"cmd": 12, "extra": "back"})") {
                got_12 = true;
            } else {
                EXPECT_EQ(f.payload, R"({"cmd": 11, "extra": "back"})");
                break;
            }
        }
        EXPECT_TRUE(got_12) << p;
        if (!reset) {
            EXPECT_TRUE(got_big) << p;
        }
        owner = std::move(next);
    }
    const std::string log = hub.log_text();
    EXPECT_EQ(log.find("Refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("invalid, Drop"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "Announce ID:(back)"), kRounds + 1);
    EXPECT_EQ(count_of(log, "OFFLINE"), kRounds);
    expect_no_fd_leak(2);
}

INSTANTIATE_TEST_SUITE_P(Hub, BackUnderItsName,
                         testing::Values(BackCase{"fin", false}, BackCase{"rst", true}),
                         [](const testing::TestParamInfo<BackCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
