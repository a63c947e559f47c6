// Source bindings of the Agora back end: the binding table, the uid text, and
// an unbind while that user's frame is being output.
#include <future>
#include <string>
#include <thread>

#include "agora_fixture.h"
#include "binding_table.h"

namespace agora_test {
namespace {

// Fixture for the binding tests: the remote users 1, 2 and 42 are added to "room" before
// StartAndJoin, and sources A and B are added after it. host.Clear() runs last, so later log
// checks see only lines written after set-up.
class AgoraBinding : public AgoraTest {
protected:
    void SetUp() override {
        AgoraTest::SetUp();
        for (uint32_t uid : {1u, 2u, 42u}) kit::AddRemoteUser("room", uid);
        StartAndJoin();
        host.AddSource("A");
        host.AddSource("B");
        host.Clear();
    }
    // The uid goes into the request as a JSON string and is inserted as it stands, so each uid
    // text of AgoraBindUid reaches the parser unchanged. The answer is the export's bool.
    static bool Bind(const std::string& name, const std::string& uid) {
        return api_rtc_bind_obs_source_with_rtc_uid(
            ("{\"source_name\":\"" + name + "\",\"uid\":\"" + uid + "\"}").c_str());
    }
    static bool Unbind(const std::string& name) {
        return api_rtc_unbind_obs_source_with_rtc_uid(
            ("{\"source_name\":\"" + name + "\"}").c_str());
    }
    // WaitIdle runs before the caller reads host.Frames(), so the frame's output has taken place
    // by the time of the check.
    void Frame(uint32_t uid) {
        kit::SendRemoteFrame(uid, {8, 4, 0, 8});
        kit::WaitIdle();
    }
};

// Remote users 42 and 2 and the sources S and T through the binding table.
class AgoraBindingTable : public AgoraBinding,
                          public ::testing::WithParamInterface<castvane_test::BindingCase> {
public:
    // Maps a binding case's user index to a uid: 0 gives 42 and any other value gives 2. Both uids
    // were added to the room in SetUp.
    static uint32_t UidOf(int user) { return user ? 2u : 42u; }
    static std::string Uid(int user) { return std::to_string(UidOf(user)); }
    // These overloads take the int user of a binding case and forward to the uid-text members of
    // AgoraBinding.
    bool Bind(const std::string& name, int user) { return AgoraBinding::Bind(name, Uid(user)); }
    bool Unbind(const std::string& name) { return AgoraBinding::Unbind(name); }
    void Frame(int user) { AgoraBinding::Frame(UidOf(user)); }
    // The info line a successful bind writes. For example, BoundLine("S", 0) gives "...Bind
    // OBS-Source[S] With RTC-UID[42]".
    std::string BoundLine(const std::string& name, int user) {
        return "[agora] fn:BindObsSourceWithRtcUid, Bind OBS-Source[" + name + "] With RTC-UID[" +
               Uid(user) + "]";
    }
    // The info line for a bind refused because the source is already bound. It names the uid of
    // the given user.
    std::string TakenLine(const std::string& name, int user) {
        return "[agora] fn:BindObsSourceWithRtcUid, OBS-Source[" + name +
               "] Already Bound With RTC-UID[" + Uid(user) + "]";
    }
    // UnboundLine is the line a successful unbind writes. NotBoundLine is the line for a source
    // that has no binding.
    std::string UnboundLine(const std::string& name) {
        return "[agora] fn:UnbindObsSourceWithRtcUid, release [" + name + "] OBS-Sources";
    }
    std::string NotBoundLine(const std::string& name) {
        return "[agora] fn:UnbindObsSourceWithRtcUid, Source[" + name + "] No Relative Info";
    }
};

// S and T are added inside the test, after SetUp's host.Clear(). The case itself comes from the
// shared binding table.
TEST_P(AgoraBindingTable, EachStepEndsWhatItsUnbindEnds) {
    host.AddSource("S");
    host.AddSource("T");
    castvane_test::RunBindingCase(host, *this, GetParam());
}

// Each case's name becomes the test's suffix, so every name in BindingCases() must be unique and a
// valid gtest name.
INSTANTIATE_TEST_SUITE_P(Steps, AgoraBindingTable,
                         ::testing::ValuesIn(castvane_test::BindingCases()),
                         [](const ::testing::TestParamInfo<castvane_test::BindingCase>& i) {
                             return std::string(i.param.name);
                         });

struct UidCase {
    const char* name;
    const char* json;  // the uid text as it stands in the JSON request
    uint32_t uid;
};
// Makes gtest print only the case name when it reports a parameter.
void PrintTo(const UidCase& c, std::ostream* os) { *os << c.name; }

class AgoraBindUid : public AgoraBinding, public ::testing::WithParamInterface<UidCase> {};

// The uid text binds the value of its digits modulo 2^32, however many there
// are: frames of that uid reach the source.
TEST_P(AgoraBindUid, TextIsReadModulo2To32) {
    // The case's uid is added as a remote user so frames sent from it come from a user in the
    // room.
    const UidCase& c = GetParam();
    kit::AddRemoteUser("room", c.uid);
    // ASSERT rather than EXPECT, so the frame checks never run after a failed bind.
    ASSERT_TRUE(Bind("A", c.json));
    // The logged uid is the reduced value. For example, the text "4294967297" logs RTC-UID[1].
    EXPECT_TRUE(host.HasLog(kInfo,
                            "[agora] fn:BindObsSourceWithRtcUid, Bind OBS-Source[A] With "
                            "RTC-UID[" +
                                std::to_string(c.uid) + "]"));
    Frame(c.uid);
    // Exactly one frame must be output, and it must go to A's handle.
    ASSERT_EQ(host.Frames().size(), 1u);
    EXPECT_EQ(host.Frames()[0].source, host.SourceHandle("A"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AgoraBindUid,
    ::testing::Values(UidCase{"plain", "42", 42}, UidCase{"largest", "4294967295", 4294967295u},
                      UidCase{"blanks_sign_and_trailing_text", R"( \t\n\u000b\f\r+42x)", 42},
                      UidCase{"leading_zeros", "000000000000000000000042", 42},
                      UidCase{"stops_at_a_blank", "12 34", 12},
                      UidCase{"minus_one", "-1", 4294967295u},
                      UidCase{"two_to_the_32", "4294967296", 0},
                      UidCase{"two_to_the_32_plus_1", "4294967297", 1},
                      UidCase{"two_to_the_63", "9223372036854775808", 0},
                      UidCase{"two_to_the_64_plus_1", "18446744073709551617", 1},
                      UidCase{"twenty_nines", "99999999999999999999", 1661992959u},
                      UidCase{"thirty_digits", "123456789012345678901234567890", 1312754386u},
                      UidCase{"minus_two_to_the_32_plus_1", "-4294967297", 4294967295u},
                      UidCase{"minus_two_to_the_63_plus_1", "-9223372036854775809", 4294967295u},
                      UidCase{"empty", "", 0}, UidCase{"no_digits", "abc", 0},
                      UidCase{"two_signs", "+-5", 0}, UidCase{"sign_then_blank", "- 5", 0}),
    [](const ::testing::TestParamInfo<UidCase>& i) { return std::string(i.param.name); });

// Bridge functions registered before start-up belong to no back end.
TEST_F(AgoraTest, BridgeFunctionsMustBeRegisteredAfterStartup) {
    // Uses AgoraTest, not AgoraBinding, so no remote users exist, and the host registers its
    // bridge functions before start-up.
    host.AddSource("A");
    host.Register();
    ASSERT_TRUE(api_rtc_startup(1, R"({"appID":"a"})", &host));
    // The export still answers true. The proof is that the host saw no GetSource call and A holds
    // no reference.
    EXPECT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"A","uid":"1"})"));
    EXPECT_TRUE(host.Calls("GetSource").empty());
    EXPECT_EQ(host.SourceRefs("A"), 0);
}

// The frame being output keeps the binding alive; the source is released on
// the kit's video thread when that frame is done.
TEST_F(AgoraBinding, UnbindDuringOutputReleasesOnTheRenderThread) {
    // Binds A to 42, one of the users SetUp put in the room.
    ASSERT_TRUE(Bind("A", "42"));
    // inOutput tells the test that output has begun, and unbound holds the output callback until
    // the unbind is done.
    std::promise<void> inOutput, unbound;
    // The future is taken once, up front, so the callback can wait on it without calling
    // get_future, which a promise allows only once.
    std::shared_future<void> unboundF = unbound.get_future().share();
    // Only the first output blocks and signals. A second set_value on inOutput would throw
    // std::future_error.
    bool first = true;
    host.SetOnOutput([&] {
        if (!first) return;
        first = false;
        inOutput.set_value();
        unboundF.wait();
    });
    // Sent directly rather than through Frame(): its WaitIdle would wait on a callback that is
    // blocked until unbound is set.
    kit::SendRemoteFrame(42, {8, 4, 0, 8});
    inOutput.get_future().wait();
    EXPECT_TRUE(Unbind("A"));
    EXPECT_EQ(host.SourceRefs("A"), 1);  // still held by the frame in flight
    // Lets the blocked output return. WaitIdle then lets that frame finish, which drops the last
    // reference.
    unbound.set_value();
    kit::WaitIdle();
    EXPECT_EQ(host.SourceRefs("A"), 0);
    // Exactly one release happens, and it runs on the thread that output the frame, not on the
    // test thread.
    auto rel = host.Calls("ReleaseSource");
    ASSERT_EQ(rel.size(), 1u);
    EXPECT_NE(rel[0].thread, std::this_thread::get_id());
    EXPECT_EQ(rel[0].thread, host.Frames().at(0).thread);
}

}  // namespace
}  // namespace agora_test
