// The built hub program, driven through real loopback client sockets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "hub_test_util.h"

using namespace hubtest;

namespace {

const char kEmptyList[] = R"({"cmd": 13, "extra": []})";
const std::regex kLogLine(
    R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[(INFO|WARN|ERROR)\]: .*)");

std::string peer(const Client& c) { return "[127.0.0.1:" + std::to_string(c.local_port()) + "]"; }

class HubTest : public testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        ASSERT_TRUE(hub.start_on_free_port(dir));
    }
    void TearDown() override {
        hub.finish_clean();
        remove_tree(dir);
    }
    // Connects and takes the online list every new client gets first; an
    // empty want_list takes any list.
    void join(Client& c, const std::string& want_list = kEmptyList) {
        ASSERT_TRUE(c.connect_to(hub.port()));
        Frame f;
        ASSERT_TRUE(c.recv_frame(f));
        EXPECT_EQ(f.id, "");
        if (!want_list.empty()) {
            EXPECT_EQ(f.payload, want_list);
        }
    }
    void announce(Client& c, const std::string& id) {
        const int before = count_of(hub.log_text(), "Announce ID:(" + id + ")");
        ASSERT_TRUE(c.announce(id));
        ASSERT_TRUE(hub.wait_log("Announce ID:(" + id + ")", 5000, before + 1));
    }
    void expect_frame(Client& c, const std::string& id, const std::string& payload) {
        Frame f;
        ASSERT_TRUE(c.recv_frame(f)) << "waiting for " << payload;
        EXPECT_EQ(f.id, id);
        EXPECT_EQ(f.payload, payload);
    }
    void expect_log_lines_well_formed() {
        std::istringstream in(hub.log_text());
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            ++n;
            EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
        }
        EXPECT_GT(n, 0);
    }

    std::string dir;
    HubProcess hub;
};

TEST_F(HubTest, PresenceRoutingAndDepartures) {
    Client a, b, anon;
    join(a);
    announce(a, "abc");
    EXPECT_TRUE(
        hub.wait_log("Client[127.0.0.1:" + std::to_string(a.local_port()) + "] Announce ID:(abc)"));
    join(b, R"({"cmd": 13, "extra": ["abc"]})");
    announce(b, "xyz");
    expect_frame(a, "", R"({"cmd": 11, "extra": "xyz"})");

    ASSERT_TRUE(a.send_frame("xyz", "hello"));
    expect_frame(b, "abc", "hello");
    ASSERT_TRUE(b.send_frame("abc", std::string("bin\0ary", 7)));
    expect_frame(a, "xyz", std::string("bin\0ary", 7));
    ASSERT_TRUE(a.send_frame("abc", "me"));
    expect_frame(a, "abc", "me");

    join(anon, "");  // list order is the hub's; checked below
    ASSERT_TRUE(a.send_frame("nobody", "x"));
    EXPECT_TRUE(
        hub.wait_log("[WARN]: Cannot Find Target Client. Msg(abc->nobody) Would Be Dropped"));
    ASSERT_TRUE(anon.send_frame("abc", "x"));
    EXPECT_TRUE(hub.wait_log("[WARN]: Msg(->abc) invalid, Drop"));

    const std::string b_peer = peer(b);
    b.close_now();
    expect_frame(a, "", R"({"cmd": 12, "extra": "xyz"})");
    expect_frame(anon, "", R"({"cmd": 12, "extra": "xyz"})");
    EXPECT_TRUE(hub.wait_log("[INFO]: Client:xyz" + b_peer + " OFFLINE Actively"));

    const std::string a_peer = peer(a);
    a.reset();
    expect_frame(anon, "", R"({"cmd": 12, "extra": "abc"})");
    EXPECT_TRUE(hub.wait_log("[WARN]: Client:abc" + a_peer + " OFFLINE PASSIVELY, Error Code:"));

    // The name is free again once its holder has gone.
    Client c;
    join(c);
    announce(c, "abc");
    expect_frame(anon, "", R"({"cmd": 11, "extra": "abc"})");
    const std::string anon_peer = peer(anon);
    anon.close_now();
    EXPECT_TRUE(hub.wait_log("[INFO]: Client:" + anon_peer + " OFFLINE Actively"));

    ASSERT_TRUE(hub.stop());
    const std::string out = hub.stdout_text();
    const size_t exit_line = out.find("[INFO]: Handle Thread Return, Server Exit");
    ASSERT_NE(exit_line, std::string::npos) << out;
    EXPECT_NE(out.find("[INFO]: Serv Thread Join OK", exit_line), std::string::npos);
    EXPECT_NE(hub.log_text().find("Serv Thread Join OK"), std::string::npos);
    expect_log_lines_well_formed();
}

TEST_F(HubTest, DepartureOfTheEmptyNameIsNotAnnounced) {
    Client a, e;
    join(a);
    announce(a, "abc");
    join(e, R"({"cmd": 13, "extra": ["abc"]})");
    announce(e, "");
    expect_frame(a, "", R"({"cmd": 11, "extra": ""})");
    const std::string e_peer = peer(e);
    e.close_now();
    EXPECT_TRUE(hub.wait_log("[INFO]: Client:" + e_peer + " OFFLINE Actively"));
    // The next frame a receives is its own, not a notice 12.
    ASSERT_TRUE(a.send_frame("abc", "after"));
    expect_frame(a, "abc", "after");
    ASSERT_TRUE(hub.stop());
}

TEST_F(HubTest, OnlineListOfTwoNames) {
    Client a, b, c;
    join(a);
    announce(a, "abc");
    join(b, R"({"cmd": 13, "extra": ["abc"]})");
    announce(b, "xyz");
    expect_frame(a, "", R"({"cmd": 11, "extra": "xyz"})");
    Frame f;
    ASSERT_TRUE(c.connect_to(hub.port()));
    ASSERT_TRUE(c.recv_frame(f));
    EXPECT_TRUE(f.payload == R"({"cmd": 13, "extra": ["abc", "xyz"]})" ||
                f.payload == R"({"cmd": 13, "extra": ["xyz", "abc"]})")
        << f.payload;
    ASSERT_TRUE(c.send_frame("", R"({"type": 1, "id": "c"})"));
    expect_frame(a, "", R"({"cmd": 11, "extra": "c"})");
    ASSERT_TRUE(c.send_frame("abc", "to a"));
    expect_frame(a, "c", "to a");
    ASSERT_TRUE(hub.stop());
}

// A name is UTF-8 text without a zero byte: every notice is then JSON in
// UTF-8, and shows each name as a string that reads back byte for byte. Any
// other announce is refused with its line and changes nothing. Each notice is
// read by a strict reader, apart from the hub's own JSON layer.
struct NameCase {
    const char* name;
    std::string id_json;  // the announce's "id" member, as sent
    std::string want;     // the name registered
    const char* refused;  // the reason in its WARN line; null when registered
};

const char kNotUtf8[] = "ID Not UTF-8";
const char kZeroByte[] = "ID Holds A Zero Byte";

const NameCase kNameCases[] = {
    {"ascii", R"("abc")", "abc", nullptr},
    {"raw_two_three_and_four_byte_forms", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"",
     "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", nullptr},
    {"escaped_code_point_and_surrogate_pair", R"("caf\u00e9 \ud83d\ude00")",
     "caf\xc3\xa9 \xf0\x9f\x98\x80", nullptr},
    {"control_byte_and_line_separator", R"("a\u0001\u2028b")",
     "a\x01\xe2\x80\xa8"
     "b",
     nullptr},
    {"quote_and_backslash", R"("q\"\\")", "q\"\\", nullptr},
    {"escaped_zero_byte", R"("a\u0000b")", "", kZeroByte},
    {"escaped_zero_byte_first", R"("\u0000b")", "", kZeroByte},
    {"raw_ff_fe", "\"\xff\xfe\"", "", kNotUtf8},
    {"raw_latin1", "\"caf\xe9\"", "", kNotUtf8},
    {"lone_high_surrogate_escape", R"("\ud800")", "", kNotUtf8},
    {"lone_low_surrogate_escape", R"("x\udc00")", "", kNotUtf8},
    {"high_surrogate_escape_before_text", R"("\ud83dx")", "", kNotUtf8},
    {"raw_encoded_surrogate", "\"\xed\xa0\x80\"", "", kNotUtf8},
    {"overlong_slash", "\"\xc0\xaf\"", "", kNotUtf8},
    {"overlong_three_byte", "\"\xe0\x80\xaf\"", "", kNotUtf8},
    {"above_u10ffff", "\"\xf4\x90\x80\x80\"", "", kNotUtf8},
    {"cut_sequence", "\"\xe2\x82\"", "", kNotUtf8},
    {"stray_continuation_byte", "\"a\x80\"", "", kNotUtf8},
};

// A notice as a strict JSON reader takes it: "cmd" and "extra" alone.
bool read_notice(const std::string& text, int cmd, nlohmann::json* extra) {
    try {
        const nlohmann::json j = nlohmann::json::parse(text);
        if (j.size() != 2 || j.at("cmd") != cmd) return false;
        *extra = j.at("extra");
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

TEST_F(HubTest, NamesAreUtf8TextWithoutZeroBytesAndNoticesStrictJson) {
    std::vector<std::string> registered{"watcher"};
    auto expect_list = [&](Client& c) {
        Frame f;
        ASSERT_TRUE(c.connect_to(hub.port()));
        ASSERT_TRUE(c.recv_frame(f));
        nlohmann::json extra;
        ASSERT_TRUE(read_notice(f.payload, 13, &extra)) << f.payload;
        std::vector<std::string> got = extra.get<std::vector<std::string>>();
        std::vector<std::string> want = registered;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    };
    Client watcher;
    join(watcher);
    announce(watcher, "watcher");
    std::vector<Client> clients(std::size(kNameCases));
    for (size_t i = 0; i < std::size(kNameCases); ++i) {
        const NameCase& c = kNameCases[i];
        SCOPED_TRACE(c.name);
        Client& client = clients[i];
        ASSERT_NO_FATAL_FAILURE(expect_list(client));
        const int before = count_of(hub.log_text(), "Announce");
        ASSERT_TRUE(client.send_frame("", R"({"type": 1, "id": )" + c.id_json + "}"));
        ASSERT_TRUE(hub.wait_log("Announce", 5000, before + 1));
        if (c.refused) {
            EXPECT_TRUE(hub.wait_log("[WARN]: Client" + peer(client) + " Announce Refused, " +
                                     c.refused + ", ID:("));
            continue;
        }
        Frame f;
        ASSERT_TRUE(watcher.recv_frame(f));
        nlohmann::json extra;
        ASSERT_TRUE(read_notice(f.payload, 11, &extra)) << f.payload;
        EXPECT_EQ(extra, c.want);
        registered.push_back(c.want);
    }
    Client newcomer;
    ASSERT_NO_FATAL_FAILURE(expect_list(newcomer));
    // A refused client has no id: its frames go nowhere.
    ASSERT_TRUE(clients[std::size(kNameCases) - 1].send_frame("watcher", "x"));
    EXPECT_TRUE(hub.wait_log("[WARN]: Msg(->watcher) invalid, Drop"));
    for (size_t i = 0; i < std::size(kNameCases); ++i) {
        if (kNameCases[i].refused) continue;
        clients[i].close_now();
        Frame f;
        ASSERT_TRUE(watcher.recv_frame(f));
        nlohmann::json extra;
        ASSERT_TRUE(read_notice(f.payload, 12, &extra)) << f.payload;
        EXPECT_EQ(extra, kNameCases[i].want);
    }
    // Nothing else came: notices of refused names included.
    ASSERT_TRUE(watcher.send_frame("watcher", "sync"));
    expect_frame(watcher, "watcher", "sync");
    ASSERT_TRUE(hub.stop());
}

// A frame reaches only the connection registered under exactly its id; an
// id whose first byte is zero addresses the hub.
TEST_F(HubTest, FrameReachesOnlyTheConnectionOfItsWholeId) {
    Client a, x;
    join(a);
    announce(a, "a");
    join(x, "");
    announce(x, "x");
    expect_frame(a, "", R"({"cmd": 11, "extra": "x"})");
    ASSERT_TRUE(x.send_frame(std::string("a\0b", 3), "not for a"));
    ASSERT_TRUE(x.send_frame(std::string("a\0", 2), "nor this"));
    ASSERT_TRUE(x.send_frame(std::string("\0a", 2), R"({"type": 2, "enable": false})"));
    ASSERT_TRUE(x.send_frame("a", "for a"));
    expect_frame(a, "x", "for a");
    EXPECT_TRUE(
        hub.wait_log(R"([WARN]: Cannot Find Target Client. Msg(x->a\x00b) Would Be Dropped)"));
    EXPECT_TRUE(
        hub.wait_log(R"([WARN]: Cannot Find Target Client. Msg(x->a\x00) Would Be Dropped)"));
    EXPECT_TRUE(hub.wait_log("[INFO]: Debug Toggle[OFF]"));
    ASSERT_TRUE(hub.stop());
}

// An announce of a name that another live connection holds waits: the owner
// keeps the name, idle or sending, for as long as it stays. When it goes, the
// name passes with its line and notice 11, and what the newcomer sent after
// its announce follows under the name.
struct HeldCase {
    const char* name;
    int burst;  // 64 KiB frames the owner sends as the newcomer announces
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldNameTest : public HubTest, public testing::WithParamInterface<HeldCase> {};

TEST_P(HeldNameTest, LiveOwnerKeepsItUntilItGoes) {
    const int burst = GetParam().burst;
    Client owner, t, next;
    join(owner);
    announce(owner, "abc");
    join(t, R"({"cmd": 13, "extra": ["abc"]})");
    announce(t, "t");
    expect_frame(owner, "", R"({"cmd": 11, "extra": "t"})");
    join(next, "");
    auto burst_payload = [](int i) { return std::to_string(i) + std::string(64 * 1024, 'b'); };
    std::string frames;
    for (int i = 0; i < burst; ++i) frames += frame("t", burst_payload(i));
    ASSERT_TRUE(owner.send_all(frames));
    ASSERT_TRUE(next.announce("abc"));
    ASSERT_TRUE(next.send_frame("abc", "held"));
    ASSERT_TRUE(hub.wait_log("[INFO]: Client" + peer(next) + " Announce Waits, Held By Client" +
                             peer(owner) + ", ID:(abc)"));

    ASSERT_TRUE(t.send_frame("abc", "to the owner"));
    for (int i = 0; i < burst; ++i) {
        Frame f;
        ASSERT_TRUE(next_routed(t, f, 10000)) << i;
        EXPECT_EQ(f.id, "abc");
        EXPECT_TRUE(f.payload == burst_payload(i)) << i;
    }
    expect_frame(owner, "t", "to the owner");
    std::string log = hub.log_text();
    EXPECT_EQ(log.find("OFFLINE"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "Announce ID:(abc)"), 1) << log;

    owner.close_now();
    expect_frame(t, "", R"({"cmd": 12, "extra": "abc"})");
    expect_frame(t, "", R"({"cmd": 11, "extra": "abc"})");
    expect_frame(next, "", R"({"cmd": 12, "extra": "abc"})");
    expect_frame(next, "abc", "held");
    EXPECT_TRUE(hub.wait_log("[INFO]: Client" + peer(next) + " Announce ID:(abc)"));
    ASSERT_TRUE(t.send_frame("abc", "to the newcomer"));
    expect_frame(next, "t", "to the newcomer");
    ASSERT_TRUE(hub.stop());
}

INSTANTIATE_TEST_SUITE_P(Hub, HeldNameTest,
                         testing::Values(HeldCase{"idle_owner", 0}, HeldCase{"sending_owner", 64}),
                         [](const testing::TestParamInfo<HeldCase>& i) {
                             return std::string(i.param.name);
                         });

// A newcomer that leaves while its announce waits leaves nothing behind: the
// name passes over it to the next in line, and after that to no one.
TEST_F(HubTest, NewcomerThatLeavesWhileWaitingLeavesNothing) {
    Client owner, t, first, second;
    join(owner);
    announce(owner, "abc");
    join(t, R"({"cmd": 13, "extra": ["abc"]})");
    announce(t, "t");
    join(first, "");
    join(second, "");
    for (Client* c : {&first, &second}) {
        ASSERT_TRUE(c->announce("abc"));
        ASSERT_TRUE(c->send_frame("abc", "from " + peer(*c)));
        ASSERT_TRUE(hub.wait_log("[INFO]: Client" + peer(*c) + " Announce Waits"));
    }
    const std::string first_peer = peer(first), second_peer = peer(second);
    first.close_now();
    ASSERT_TRUE(hub.wait_log("[INFO]: Client:" + first_peer + " OFFLINE Actively"));

    owner.close_now();
    expect_frame(t, "", R"({"cmd": 12, "extra": "abc"})");
    expect_frame(t, "", R"({"cmd": 11, "extra": "abc"})");
    expect_frame(second, "", R"({"cmd": 12, "extra": "abc"})");
    expect_frame(second, "abc", "from " + second_peer);
    EXPECT_TRUE(hub.wait_log("[INFO]: Client" + second_peer + " Announce ID:(abc)"));

    second.close_now();
    expect_frame(t, "", R"({"cmd": 12, "extra": "abc"})");
    // The next frame t gets is its own: no one else took the name.
    ASSERT_TRUE(t.send_frame("t", "mine"));
    expect_frame(t, "t", "mine");
    const std::string log = hub.log_text();
    EXPECT_EQ(count_of(log, "Announce ID:(abc)"), 2) << log;
    EXPECT_EQ(log.find("Client" + first_peer + " Announce ID:"), std::string::npos) << log;
    ASSERT_TRUE(hub.stop());
}

TEST_F(HubTest, DepartureRemovesEveryNameOfItsOwnAndNoOther) {
    Client a, b, x;
    join(a);
    join(b);
    join(x);
    announce(a, "one");
    announce(a, "two");  // a now holds both names
    expect_frame(b, "", R"({"cmd": 11, "extra": "one"})");
    expect_frame(b, "", R"({"cmd": 11, "extra": "two"})");
    expect_frame(x, "", R"({"cmd": 11, "extra": "one"})");
    expect_frame(x, "", R"({"cmd": 11, "extra": "two"})");
    announce(b, "bee");
    expect_frame(a, "", R"({"cmd": 11, "extra": "bee"})");
    expect_frame(x, "", R"({"cmd": 11, "extra": "bee"})");
    // x asks for b's name, waits, and leaves: b keeps its name.
    ASSERT_TRUE(x.announce("bee"));
    ASSERT_TRUE(hub.wait_log("Announce Waits, Held By Client" + peer(b) + ", ID:(bee)"));
    x.close_now();
    ASSERT_TRUE(hub.wait_log("OFFLINE Actively"));
    ASSERT_TRUE(a.send_frame("bee", "still yours"));
    expect_frame(b, "two", "still yours");

    a.close_now();
    Frame f1, f2;
    ASSERT_TRUE(b.recv_frame(f1));
    ASSERT_TRUE(b.recv_frame(f2));
    EXPECT_EQ(f1.payload, R"({"cmd": 12, "extra": "one"})");
    EXPECT_EQ(f2.payload, R"({"cmd": 12, "extra": "two"})");
    Client c;
    join(c, R"({"cmd": 13, "extra": ["bee"]})");
    announce(c, "one");
    expect_frame(b, "", R"({"cmd": 11, "extra": "one"})");
}

// A run of drops that its sender's departure ends keeps both ids in its count
// line, for either kind of drop.
TEST_F(HubTest, DropRunEndedByDepartureNamesBothIds) {
    Client holder;
    join(holder);
    announce(holder, "abc");
    const struct {
        const char* sender;
        const char* target;
        const char* first;
        const char* count;
    } cases[] = {
        {"dropper", "ghost",
         "[WARN]: Cannot Find Target Client. Msg(dropper->ghost) Would Be Dropped",
         "[WARN]: Msg(dropper->ghost) Dropped 4320 More Times, Target Not Found"},
        {"", "abc", "[WARN]: Msg(->abc) invalid, Drop",
         "[WARN]: Msg(->abc) Dropped 4320 More Times, Invalid"},
    };
    for (const auto& c : cases) {
        Client s;
        join(s, "");
        if (*c.sender) announce(s, c.sender);
        std::string burst;
        for (int i = 0; i < 4321; ++i) burst += frame(c.target, "x");
        ASSERT_TRUE(s.send_all(burst));
        s.close_now();
        EXPECT_TRUE(hub.wait_log(c.count)) << c.count << "\n" << hub.log_text();
        const std::string log = hub.log_text();
        EXPECT_EQ(count_of(log, c.first), 1) << log;
        EXPECT_EQ(count_of(log, "More Times"), &c - cases + 1) << log;
    }
}

TEST_F(HubTest, DebugToggleLines) {
    Client a;
    join(a);
    announce(a, "me");
    ASSERT_TRUE(a.send_frame("", R"({"type": 2, "enable": true})"));
    ASSERT_TRUE(hub.wait_log("[INFO]: Debug Toggle[ON]"));
    ASSERT_TRUE(a.send_frame("me", "ping"));
    expect_frame(a, "me", "ping");
    EXPECT_TRUE(hub.wait_log("[INFO]: Sent 14 Bytes to Clients:me" + peer(a)));
    EXPECT_TRUE(hub.wait_log("[INFO]: Partial Bytes:meping"));
    ASSERT_TRUE(a.send_frame("", R"({"type": 2, "enable": false})"));
    ASSERT_TRUE(hub.wait_log("[INFO]: Debug Toggle[OFF]"));
    ASSERT_TRUE(a.send_frame("me", "quiet"));
    expect_frame(a, "me", "quiet");
    ASSERT_TRUE(hub.stop());
    EXPECT_EQ(count_of(hub.log_text(), "Sent "), 1);
}

// Command line: which port and which log folder each form takes.
struct CmdCase {
    const char* name;
    std::vector<std::string> (*args)(int port, const std::string& dir);
    bool default_port;  // 10086
    bool log_in_cwd;    // else in the second argument
    bool system_port;   // port 0: the system picks one
};

const CmdCase kCmdCases[] = {
    {"port_only",
     [](int p, const std::string&) { return std::vector<std::string>{std::to_string(p)}; }, false,
     true, false},
    {"port_and_nested_folder",
     [](int p, const std::string& d) {
         return std::vector<std::string>{std::to_string(p), d + "/x/y/z"};
     },
     false, false, false},
    {"port_wraps_above_65535",
     [](int p, const std::string& d) {
         return std::vector<std::string>{std::to_string(p + 65536), d + "/logs"};
     },
     false, false, false},
    {"negative_port_wraps",
     [](int p, const std::string& d) {
         return std::vector<std::string>{"-" + std::to_string(65536 - p), d + "/logs"};
     },
     false, false, false},
    {"letters_give_port_0",
     [](int, const std::string& d) {
         return std::vector<std::string>{"port", d + "/logs"};
     },
     false, false, true},
    {"three_arguments_use_defaults",
     [](int p, const std::string& d) {
         return std::vector<std::string>{std::to_string(p), d + "/unused", "x"};
     },
     true, true, false},
    {"no_arguments", [](int, const std::string&) { return std::vector<std::string>{}; }, true, true,
     false},
};

void PrintTo(const CmdCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public testing::TestWithParam<CmdCase> {};

TEST_P(CommandLineTest, PortAndLogFolder) {
    const CmdCase& c = GetParam();
    if (c.default_port && !port_is_free(10086)) GTEST_SKIP() << "port 10086 is in use";
    if (c.system_port && !HubProcess::has_proc_figures()) GTEST_SKIP() << "no /proc for the port";
    const std::string dir = make_temp_dir();
    const int port = free_port();
    const std::vector<std::string> args = c.args(port, dir);
    HubProcess hub;
    const time_t before = time(nullptr);
    ASSERT_TRUE(hub.start(args, dir));
    const time_t after = time(nullptr);
    int want_port = c.default_port ? 10086 : port;
    if (c.system_port) {
        want_port = hub.listening_port();
        EXPECT_GT(want_port, 0);
    }
    EXPECT_EQ(hub.log_text().find("Server Bind Error"), std::string::npos);
    Client cl;
    ASSERT_TRUE(cl.connect_to(want_port));
    Frame f;
    ASSERT_TRUE(cl.recv_frame(f));
    EXPECT_EQ(f.payload, kEmptyList);

    // The log file: "%d%02d%02d_%02d%02d%02d_.log" of the start time.
    const std::string folder = c.log_in_cwd ? dir : args[1];
    const std::string log = HubProcess::find_log(folder);
    ASSERT_FALSE(log.empty()) << folder;
    const std::string name = log.substr(folder.size() + 1);
    bool name_ok = false;
    for (time_t t = before; t <= after; ++t) {
        struct tm tm {};
        localtime_r(&t, &tm);
        char want[64];
        snprintf(want, sizeof want, "%d%02d%02d_%02d%02d%02d_.log", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        name_ok = name_ok || name == want;
    }
    EXPECT_TRUE(name_ok) << name;
    if (!c.log_in_cwd) {
        EXPECT_TRUE(HubProcess::find_log(dir).empty());
    }
    cl.close_now();
    Client stopper;
    ASSERT_TRUE(stopper.connect_to(want_port));
    ASSERT_TRUE(stopper.send_frame("", R"({"type": 3})"));
    EXPECT_EQ(hub.wait_exit(), 0);
    EXPECT_EQ(hub.stderr_text(), "");
    remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Forms, CommandLineTest, testing::ValuesIn(kCmdCases),
                         [](const testing::TestParamInfo<CmdCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(HubLogFile, TruncatesAnExistingFile) {
    // Files already named for the next few seconds are emptied, not appended to.
    const std::string dir = make_temp_dir();
    const std::string logs = dir + "/logs";
    mkdir(logs.c_str(), 0755);
    const time_t now = time(nullptr);
    for (time_t t = now; t < now + 5; ++t) {
        struct tm tm {};
        localtime_r(&t, &tm);
        char name[64];
        snprintf(name, sizeof name, "/%d%02d%02d_%02d%02d%02d_.log", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        std::ofstream(logs + name) << "JUNK FROM BEFORE\n";
    }
    HubProcess hub;
    ASSERT_TRUE(hub.start({std::to_string(free_port()), logs}, dir));
    const std::string text = hub.log_text();
    if (time(nullptr) >= now + 5) GTEST_SKIP() << "start took too long to hit a prepared name";
    EXPECT_EQ(text.find("JUNK"), std::string::npos);
    EXPECT_EQ(text.rfind("20", 0), 0u) << text;
    hub.finish_clean();
    remove_tree(dir);
}

// A line that cannot be written is lost and ends nothing: with a log file at
// a file-size limit, or a console that is a pipe whose reader has gone, the
// hub serves client after client, well past what the file holds or the
// console buffers before its first write, and stops when asked, with
// status 0.
struct LostLinesCase {
    const char* name;
    long fsize_limit;  // 0: none
    bool stdout_reader_gone;
};

class LinesThatCannotBeWritten : public testing::TestWithParam<LostLinesCase> {};

TEST_P(LinesThatCannotBeWritten, AreLostAndEndNothing) {
    const LostLinesCase& c = GetParam();
    const std::string dir = make_temp_dir();
    HubProcess hub;
    hub.fsize_limit = c.fsize_limit;
    hub.stdout_reader_gone = c.stdout_reader_gone;
    ASSERT_TRUE(hub.start_on_free_port(dir));
    // Three lines each (online, announce, departure): some 10 KiB in all.
    const int kClients = 60;
    for (int i = 0; i < kClients; ++i) {
        Client client;
        ASSERT_TRUE(client.connect_to(hub.port())) << i;
        Frame f;
        ASSERT_TRUE(client.recv_frame(f)) << i;
        const std::string id = "c" + std::to_string(i);
        ASSERT_TRUE(client.announce(id));
        ASSERT_TRUE(client.send_frame(id, "echo"));
        // On failure: the hub's exit status, -1 while it runs (it is then killed).
        ASSERT_TRUE(next_routed(client, f, 5000))
            << "client " << i << ", status " << hub.wait_exit(0);
        EXPECT_EQ(f.payload, "echo");
    }
    const std::string log = hub.log_text();
    const bool last_logged =
        log.find("Announce ID:(c" + std::to_string(kClients - 1) + ")") != std::string::npos;
    EXPECT_NE(log.find("Announce ID:(c0)"), std::string::npos);
    if (c.fsize_limit) {
        EXPECT_EQ(log.size(), static_cast<size_t>(c.fsize_limit));
        EXPECT_FALSE(last_logged);
    } else {
        EXPECT_TRUE(last_logged) << "the log file keeps every line";
    }
    hub.finish_clean();
    remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(HubLogFile, LinesThatCannotBeWritten,
                         testing::Values(LostLinesCase{"FileAtA4KiBLimit", 4096, false},
                                         LostLinesCase{"ConsoleWithoutReader", 0, true}),
                         [](const testing::TestParamInfo<LostLinesCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(HubBind, PortInUseEndsTheProgramAfterItsLine) {
    const std::string dir = make_temp_dir();
    HubProcess first, second;
    ASSERT_TRUE(first.start_on_free_port(dir));
    const std::string dir2 = make_temp_dir();
    // It never comes up: no "Server Running...", a failing status.
    EXPECT_FALSE(second.start({std::to_string(first.port()), dir2 + "/logs"}, dir2));
    EXPECT_EQ(second.wait_exit(), 1);
    const std::string log = second.log_text();
    EXPECT_NE(log.find("[WARN]: Server Bind Error: 98"), std::string::npos) << log;
    EXPECT_EQ(log.find("Server Running..."), std::string::npos) << log;
    EXPECT_NE(second.stdout_text().find("[WARN]: Server Bind Error: 98"), std::string::npos);
    EXPECT_EQ(second.stderr_text(), "");
    // The hub that holds the port still serves.
    Client c;
    join_hub(first, c, "still", 5000);
    first.finish_clean();
    remove_tree(dir);
    remove_tree(dir2);
}

// Lines of a log text, in order of their text: the console and the file get
// the lines of two threads in either order.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The console shows each line as it is written, a file or a pipe alike, and
// keeps every line of the log file however the hub is ended: by its stop
// command (status 0), by SIGTERM as a service manager ends it, or by SIGINT
// as Ctrl-C does (the hub then ends by that signal, after its last lines).
class ConsoleLines : public testing::TestWithParam<std::tuple<bool, int>> {};

TEST_P(ConsoleLines, ShowAsWrittenAndNoneIsLost) {
    const bool pipe = std::get<0>(GetParam());
    const int stop_signal = std::get<1>(GetParam());
    const std::string dir = make_temp_dir();
    HubProcess hub;
    hub.stdout_pipe = pipe;
    ASSERT_TRUE(hub.start_on_free_port(dir));
    Client c;
    join_hub(hub, c, "watcher", 5000);
    // While the hub runs, what is in its file is on its console too.
    EXPECT_TRUE(hub.wait_stdout("[INFO]: Client[127.0.0.1:" + std::to_string(c.local_port()) +
                                "] Announce ID:(watcher)"))
        << hub.stdout_text();

    if (stop_signal) {
        ASSERT_EQ(kill(hub.pid(), stop_signal), 0);
    } else {
        Client stopper;
        ASSERT_TRUE(stopper.connect_to(hub.port()));
        ASSERT_TRUE(stopper.send_frame("", R"({"type": 3})"));
    }
    EXPECT_EQ(hub.wait_exit(), stop_signal ? 128 + stop_signal : 0);
    const std::string log = hub.log_text();
    EXPECT_NE(log.find("[INFO]: Handle Thread Return, Server Exit"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO]: Serv Thread Join OK"), std::string::npos) << log;
    EXPECT_EQ(sorted_lines(hub.stdout_text()), sorted_lines(log));
    EXPECT_EQ(hub.stderr_text(), "");
    remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(HubConsole, ConsoleLines,
                         testing::Combine(testing::Bool(), testing::Values(0, SIGTERM, SIGINT)),
                         [](const testing::TestParamInfo<std::tuple<bool, int>>& i) {
                             const int sig = std::get<1>(i.param);
                             return std::string(std::get<0>(i.param) ? "Pipe" : "File") +
                                    (sig == SIGTERM  ? "_SIGTERM"
                                     : sig == SIGINT ? "_SIGINT"
                                                     : "_StopCommand");
                         });

// Clients that connect all at once, as they do when the hub restarts, are all
// served, however many the system lets wait for their accept: silent ones get
// their online list, announcing ones their own frame back.
struct BurstCase {
    const char* name;
    bool announce;
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

// As many connections as the system lets wait for their accept, up to want.
int burst_size(int want) {
    std::ifstream in("/proc/sys/net/core/somaxconn");
    int most = SOMAXCONN;
    in >> most;
    return std::min(want, most);
}

class ConnectBurst : public HubTest, public testing::WithParamInterface<BurstCase> {};

TEST_P(ConnectBurst, EveryClientIsServed) {
    const int n = burst_size(400);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto left_ms = [&] {
        return static_cast<int>(
            std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count()));
    };
    std::vector<Client> clients(static_cast<size_t>(n));
    for (Client& c : clients) ASSERT_TRUE(c.connect_begin(hub.port()));
    for (int i = 0; i < n; ++i) {
        Client& c = clients[static_cast<size_t>(i)];
        ASSERT_TRUE(c.connect_end(left_ms())) << i;
        if (GetParam().announce) {
            const std::string id = "burst" + std::to_string(i);
            ASSERT_TRUE(c.announce(id));
            ASSERT_TRUE(c.send_frame(id, "back to " + id));
        }
    }
    for (int i = 0; i < n; ++i) {
        Client& c = clients[static_cast<size_t>(i)];
        Frame f;
        ASSERT_TRUE(c.recv_frame(f, left_ms())) << "client " << i << " of " << n;
        EXPECT_EQ(f.payload.rfind(R"({"cmd": 13, "extra": [)", 0), 0u) << f.payload;
        if (GetParam().announce) {
            const std::string id = "burst" + std::to_string(i);
            ASSERT_TRUE(next_routed(c, f, left_ms())) << "client " << i << " of " << n;
            EXPECT_EQ(f.id, id);
            EXPECT_EQ(f.payload, "back to " + id);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hub, ConnectBurst,
                         testing::Values(BurstCase{"silent", false}, BurstCase{"announcing", true}),
                         [](const testing::TestParamInfo<BurstCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
