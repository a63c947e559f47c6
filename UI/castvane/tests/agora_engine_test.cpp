// The Agora back end through the exports: start-up, requests, pushes and data
// streams, with the calls the kit received and the lines written.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "AgoraWrapperEngine.h"
#include "agora_fixture.h"
#include "refused_push.h"

namespace agora_test {
namespace {

using Ints = std::vector<long long>;

// The exact kit calls of a successful start-up, in order. The replacement test and the client-role
// test compare against this list.
const std::vector<std::string> kStartupCalls = {"createAgoraRtcEngine",
                                                "getVersion",
                                                "initialize",
                                                "queryInterface",
                                                "registerVideoFrameObserver",
                                                "enableVideo",
                                                "enableLocalVideo",
                                                "setChannelProfile",
                                                "setClientRole",
                                                "setExternalVideoSource",
                                                "setExternalAudioSource",
                                                "setRecordingAudioFrameParameters",
                                                "setStartupOption"};

TEST_F(AgoraTest, StartupMakesTheCallsInOrderWithTheirValues) {
    // Removing the variable first shows that Startup itself sets EVENT_NOKQUEUE to "1", rather
    // than the test inheriting it.
    unsetenv("EVENT_NOKQUEUE");
    ASSERT_TRUE(Start());
    EXPECT_STREQ(getenv("EVENT_NOKQUEUE"), "1");
    // A whole-list comparison, so any added, dropped or reordered call fails the test.
    EXPECT_EQ(kit::CallNames(), kStartupCalls);
    auto calls = kit::Calls();
    // The integer arguments expected on the first call of each name. Calls not listed here have no
    // checked arguments.
    const std::vector<std::pair<std::string, Ints>> args = {
        {"queryInterface", {4}},
        {"enableLocalVideo", {1}},
        {"setChannelProfile", {1}},
        {"setClientRole", {1}},
        {"setExternalVideoSource", {1, 0}},
        {"setExternalAudioSource", {1, 48000, 2}},
        {"setRecordingAudioFrameParameters", {48000, 2, 2, 960}},
        {"setStartupOption", {1}}};
    // at(0) throws if the call was never made, so a missing call fails this test instead of
    // reading past the end.
    for (auto& [name, want] : args) EXPECT_EQ(CallsNamed(name).at(0).ints, want) << name;

    // Index 2 is initialize in kStartupCalls. Its 48-byte record is pinned field by field:
    // non-zero 8-byte words at 0 and 8, zero at 16 and 32, and 32-bit words at 24, 40 and 44.
    const auto& ctx = calls[2].bytes;
    ASSERT_EQ(ctx.size(), 48u);
    EXPECT_NE(ReadAt<uint64_t>(ctx, 0), 0u);
    EXPECT_NE(ReadAt<uint64_t>(ctx, 8), 0u);
    EXPECT_EQ(ReadAt<uint64_t>(ctx, 16), 0u);
    EXPECT_EQ(ReadAt<uint32_t>(ctx, 24), 4294967295u);
    EXPECT_EQ(ReadAt<uint64_t>(ctx, 32), 0u);
    EXPECT_EQ(ReadAt<int32_t>(ctx, 40), -1);
    EXPECT_EQ(ReadAt<int32_t>(ctx, 44), 1);
    // The first text of initialize carries the app id, as AgoraAppId also checks.
    EXPECT_EQ(calls[2].texts.at(0), "app-1");

    EXPECT_TRUE(
        host.HasLog(kInfo, "[agora] fn:Startup, Agora SDK Version:3.7.0-standin, build:4217"));
    EXPECT_TRUE(host.HasLog(kInfo, "[agora] fn:Startup, Register VF Observer"));
    EXPECT_TRUE(host.HasLog(kInfo, "[agora] fn:Startup, Agora SDK Initialize successfully"));
    // A clean start-up writes no warning of any kind.
    for (auto& l : host.Logs()) EXPECT_NE(l.level, kWarn) << l.text;
    EXPECT_TRUE(kit::ObserverRegistered());
}

// A second start-up shuts the first back end down without waiting, deletes
// it (which waits for the kit's threads) and only then creates the next.
TEST_F(AgoraTest, SecondStartupReplacesTheBackEnd) {
    // Calls are cleared between the two start-ups, so names[0] is the first call the second
    // Startup causes.
    ASSERT_TRUE(Start());
    kit::ClearCalls();
    ASSERT_TRUE(Start());
    auto names = kit::CallNames();
    auto calls = kit::Calls();
    // Guards the indexing of names[0] and calls[0].
    ASSERT_GE(names.size(), 3u);
    // One release, without waiting: deleting the old back end waits for
    // nothing either.
    EXPECT_EQ(names[0], "release");
    EXPECT_EQ(calls[0].ints, Ints{0});
    // After that one release, the full start-up sequence follows, so the old back end is gone
    // before the new one makes its first call.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()), kStartupCalls);
}

// call is the kit call made to answer code, and result is what Start must return. lines are level
// and text pairs that must all be logged.
struct StartupFailure {
    const char* name;
    const char* call;
    int code;
    bool result;
    std::vector<std::pair<int, std::string>> lines;  // each must be written
    std::vector<std::string> absent;                 // kit calls that must not be made
};
void PrintTo(const StartupFailure& c, std::ostream* os) { *os << c.name; }

class AgoraStartupFailure : public AgoraTest,
                            public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(AgoraStartupFailure, LogsAndAnswers) {
    const StartupFailure& c = GetParam();
    // The result is set before Start, so the chosen call answers code during this start-up.
    kit::SetResult(c.call, c.code);
    EXPECT_EQ(Start(), c.result);
    for (auto& [level, text] : c.lines) EXPECT_TRUE(host.HasLog(level, text)) << text;
    auto names = kit::CallNames();
    // Each absent call must appear zero times in the whole call list.
    for (auto& a : c.absent) EXPECT_EQ(std::count(names.begin(), names.end(), a), 0) << a;
}

// kInitFailed ends with "Code: " so that cases can append the code.
const char kInitFailed[] = "[agora] fn:Startup, Agora SDK Failed to Initialize. Code: ";
const char kObserverFailed[] = "Register VF Observer Failed. Cannot render remote frame";
const char kSuccess[] = "[agora] fn:Startup, Agora SDK Initialize successfully";

// Only the initialize, no_sdk_engine and client_role cases make Start answer false. In
// no_sdk_engine the create call answers 1, yet the line shows -10086, and getVersion, initialize
// and queryInterface are never made. A failed initialize still logs "Register VF Observer" but
// skips enableVideo onward. A failed queryInterface skips registerVideoFrameObserver and
// setExternalVideoSource and warns for both. setStartupOption answering 9 still logs success.
INSTANTIATE_TEST_SUITE_P(
    Calls, AgoraStartupFailure,
    ::testing::Values(
        StartupFailure{"initialize",
                       "initialize",
                       -101,
                       false,
                       {{kWarn, std::string(kInitFailed) + "-101"},
                        {kInfo, "[agora] fn:Startup, Register VF Observer"}},
                       {"enableVideo", "setClientRole", "setStartupOption"}},
        StartupFailure{"no_sdk_engine",
                       "createAgoraRtcEngine",
                       1,
                       false,
                       {{kWarn, std::string(kInitFailed) + "-10086"}, {kWarn, kObserverFailed}},
                       {"getVersion", "initialize", "queryInterface"}},
        StartupFailure{"client_role",
                       "setClientRole",
                       -5,
                       false,
                       {{kWarn, "[agora] fn:Startup, Set Client Role Failed"}, {kInfo, kSuccess}},
                       {}},
        StartupFailure{"enable_video",
                       "enableVideo",
                       -1,
                       true,
                       {{kWarn, "[agora] fn:Startup, Enable Video Failed"}, {kInfo, kSuccess}},
                       {}},
        StartupFailure{"enable_local_video",
                       "enableLocalVideo",
                       -1,
                       true,
                       {{kWarn, "[agora] fn:Startup, Enable Local Video Failed"}},
                       {}},
        StartupFailure{"channel_profile",
                       "setChannelProfile",
                       -1,
                       true,
                       {{kWarn, "[agora] fn:Startup, Set Channel Profile Failed"}},
                       {}},
        StartupFailure{"media_engine_query",
                       "queryInterface",
                       -3,
                       true,
                       {{kWarn, kObserverFailed},
                        {kWarn, "[agora] fn:_EnableCustomSampling, Set External Video Failed"}},
                       {"registerVideoFrameObserver", "setExternalVideoSource"}},
        StartupFailure{
            "observer", "registerVideoFrameObserver", -7, true, {{kWarn, kObserverFailed}}, {}},
        StartupFailure{"external_video",
                       "setExternalVideoSource",
                       -2,
                       true,
                       {{kWarn, "[agora] fn:_EnableCustomSampling, Set External Video Failed"}},
                       {}},
        StartupFailure{"external_audio",
                       "setExternalAudioSource",
                       -2,
                       true,
                       {{kWarn, "[agora] fn:_EnableCustomSampling, Set External Audio Failed"}},
                       {}},
        StartupFailure{
            "recording_parameters",
            "setRecordingAudioFrameParameters",
            -2,
            true,
            {{kWarn, "[agora] fn:_EnableCustomSampling, Set RecordingAudioFrameParameters Failed"}},
            {}},
        StartupFailure{"startup_option", "setStartupOption", 9, true, {{kInfo, kSuccess}}, {}}),
    [](const ::testing::TestParamInfo<StartupFailure>& i) { return std::string(i.param.name); });

// Only the client role decides the result: the rest of start-up still runs
// and the back end counts as started.
TEST_F(AgoraTest, FailedClientRoleStillCompletesStartup) {
    kit::SetResult("setClientRole", -5);
    // Start answers false, yet every start-up call is still made.
    EXPECT_FALSE(Start());
    EXPECT_EQ(kit::CallNames(), kStartupCalls);
    // After Clear, shutdown(true) takes the normal path and releases with 1, so a failed client
    // role does not count as a failed initialisation.
    host.Clear();
    api_rtc_shutdown(true);
    EXPECT_TRUE(host.HasLog(kInfo, "[agora] fn:Shutdown,Shutdown App Return"));
    EXPECT_EQ(CallsNamed("release").at(0).ints, Ints{1});
}

// After a failed initialisation: shutdown only logs, and deleting the back end
// releases the media engine and the SDK engine start-up left in the kit, as
// the shutdown asked (here without waiting); what the kit's threads deliver
// afterwards reaches nothing.
TEST_F(AgoraTest, FailedStartupIsCleanedUpWhenTheBackEndIsDeleted) {
    kit::SetResult("initialize", -101);
    ASSERT_FALSE(Start());
    kit::ClearCalls();
    host.Clear();
    // Even with a failed initialisation, the join reaches the kit, which is why joinChannel heads
    // the expected list. The export answers false.
    EXPECT_FALSE(api_rtc_join_room(R"({"channelId":"room","uid":"1"})"));  // still reached
    api_rtc_shutdown(false);
    EXPECT_TRUE(host.HasLog(
        kInfo, "[agora] fn:Shutdown, Init Failed or already shutdown, no need to shutdown"));
    // releaseMediaEngine and release come after the shutdown's log line, from deleting the back
    // end, not from the shutdown itself.
    std::vector<std::string> want = {"joinChannel", "releaseMediaEngine", "release"};
    EXPECT_EQ(kit::CallNames(), want);
    // The release argument 0 matches shutdown(false). In the test above, shutdown(true) gave 1.
    EXPECT_EQ(kit::Calls().back().ints, Ints{0});
    EXPECT_FALSE(kit::EngineExists());
    // Waits for the release to finish, then requires that none of the kit's threads are left.
    kit::WaitReleased();
    EXPECT_EQ(kit::RunningThreads(), 0);
    kit::RaiseError(1, "late");  // nobody left to hear it
}

// parseWarning says whether the "Json Can't Parse" warning must be written. appId is the text
// initialize must receive.
struct AppIdCase {
    const char* name;
    std::string json;
    std::string appId;
    bool parseWarning;
    bool nullText = false;  // a null pointer in place of json
};
void PrintTo(const AppIdCase& c, std::ostream* os) { *os << c.name; }

class AgoraAppId : public AgoraTest, public ::testing::WithParamInterface<AppIdCase> {};

TEST_P(AgoraAppId, ReachesTheKitAsText) {
    const AppIdCase& c = GetParam();
    // With nullText, a null pointer is passed instead of the json text. Start must still succeed.
    EXPECT_TRUE(Start(c.nullText ? nullptr : c.json.c_str()));
    EXPECT_EQ(CallsNamed("initialize").at(0).texts.at(0), c.appId);
    EXPECT_EQ(host.HasLog(kWarn, "[agora] fn:Startup, Info:Json Can't Parse"), c.parseWarning);
}

// Unparsable text, empty text, a null pointer and JSON null all warn and pass an empty id. A
// numeric appID also passes an empty id, but without a warning. Up to 511 characters pass whole:
// 600 b's arrive as 511.
INSTANTIATE_TEST_SUITE_P(
    Texts, AgoraAppId,
    ::testing::Values(AppIdCase{"unparsable", "{appID:", "", true},
                      AppIdCase{"empty", "", "", true},
                      AppIdCase{"null_pointer", "", "", true, true},
                      AppIdCase{"json_null", "null", "", true},
                      AppIdCase{"number", R"({"appID":5})", "", false},
                      AppIdCase{"exactly_511", "{\"appID\":\"" + std::string(511, 'a') + "\"}",
                                std::string(511, 'a'), false},
                      AppIdCase{"cut_to_511", "{\"appID\":\"" + std::string(600, 'b') + "\"}",
                                std::string(511, 'b'), false}),
    [](const ::testing::TestParamInfo<AppIdCase>& i) { return std::string(i.param.name); });

// Paths that the exports cannot reach: a second Startup on one back end, a
// second Shutdown, uid state after a failed join or leave, the custom
// sampling of a join event arriving after Shutdown.
TEST_F(AgoraTest, OneBackEndStartedTwiceAndShutTwice) {
    // Built directly on the host rather than through the exports, so one object can be started and
    // shut down twice.
    AgoraWrapperEngine engine(&host);
    ASSERT_TRUE(engine.Startup(R"({"appID":"a"})"));
    kit::ClearCalls();
    // The second Startup answers false and makes no kit call.
    EXPECT_FALSE(engine.Startup(R"({"appID":"a"})"));
    EXPECT_TRUE(host.HasLog(kInfo, "[agora] fn:Startup, Already Init, no need to init again"));
    EXPECT_TRUE(kit::CallNames().empty());

    // The uid stays set after a failed join, both as a number and as text.
    kit::SetResult("joinChannel", -17);
    EXPECT_FALSE(engine.JoinRoom(R"({"channelId":"room","uid":"4294967295"})"));
    EXPECT_EQ(engine.GetUserIdAsUint(), 4294967295u);
    EXPECT_STREQ(engine.GetUserIdAsCStr(), "4294967295");
    kit::SetResult("joinChannel", 0);
    // A successful join with uid 7, then a failed leave. The leave still resets the uid to 0 and
    // "".
    ASSERT_TRUE(engine.JoinRoom(R"({"channelId":"room","uid":"7"})"));
    kit::SetResult("leaveChannel", -3);
    EXPECT_FALSE(engine.LeaveRoom());
    EXPECT_EQ(engine.GetUserIdAsUint(), 0u);
    EXPECT_STREQ(engine.GetUserIdAsCStr(), "");
    // A failed leave writes both the info line with its result and the warning.
    EXPECT_TRUE(host.HasLog(kInfo, "[agora] fn:LeaveRoom, ret_result:-3"));
    EXPECT_TRUE(host.HasLog(kWarn, "[agora] fn:LeaveRoom invoke SDK failed, code: -3"));

    // Shutdown(true) passes 1 to release, as the export did above.
    engine.Shutdown(true);
    EXPECT_TRUE(host.HasLog(kInfo, "[agora] fn:Shutdown,Shutdown App, Reset Uid Finished"));
    EXPECT_TRUE(host.HasLog(kInfo, "[agora] fn:Shutdown,Shutdown App Return"));
    EXPECT_EQ(CallsNamed("release").at(0).ints, Ints{1});
    kit::ClearCalls();
    host.Clear();
    // The second Shutdown only logs and makes no call.
    engine.Shutdown(true);
    EXPECT_TRUE(host.HasLog(
        kInfo, "[agora] fn:Shutdown, Init Failed or already shutdown, no need to shutdown"));
    // A join event that reaches the back end now finds no SDK objects.
    engine._EnableCustomSampling();
    EXPECT_TRUE(kit::CallNames().empty());
    // Each enable step warns even though no kit call is made.
    EXPECT_TRUE(host.HasLog(kWarn, "[agora] fn:_EnableCustomSampling, Set External Video Failed"));
    EXPECT_TRUE(host.HasLog(kWarn, "[agora] fn:_EnableCustomSampling, Set External Audio Failed"));
    // No SDK engine: every request fails with -10086 and makes no call.
    EXPECT_FALSE(engine.JoinRoom(R"({"channelId":"room"})"));
    EXPECT_FALSE(engine.MuteLocalAudio(R"({"mute":1})"));
    engine.SendCustomMessage(R"({"group_id":1,"msg":"x"})");
    EXPECT_TRUE(kit::CallNames().empty());
    EXPECT_TRUE(host.HasLog(kWarn, "[agora] fn:MuteLocalAudio invoke SDK failed, code: -10086"));
    EXPECT_TRUE(host.HasLog(kWarn, "[agora] fn:SendCustomMessage invoke SDK failed, code: -10086"));
    // No data stream exists for group 1 once the engine is gone, so -1 is the answer.
    EXPECT_EQ(engine.GetMessageGroupId(1), -1);
}

struct JoinCase {
    const char* name;
    const char* json;
    uint32_t uid;
    const char* line;
};
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class AgoraJoin : public AgoraTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(AgoraJoin, ConvertsTheUidAndMasksTheToken) {
    const JoinCase& c = GetParam();
    ASSERT_TRUE(Start());
    // The join must succeed even when the uid text is odd.
    EXPECT_TRUE(api_rtc_join_room(c.json));
    auto join = CallsNamed("joinChannel").at(0);
    // joinChannel records only the uid as an integer.
    EXPECT_EQ(join.ints, Ints{c.uid});
    EXPECT_TRUE(host.HasLog(kInfo, c.line)) << c.line;
    // The token's text must not appear in any log line.
    EXPECT_FALSE(host.AnyLogContains("s3cr3t"));
}

// Worked values: "42abc" gives 42, while the JSON number 42 gives 0, because only text is read.
// "-1" gives 4294967295. "9223372036854775808" saturates to 2^63 - 1, whose low 32 bits are all
// ones, so it gives 4294967295. For "18446744073709551617" a bind gives 1, but a join gives
// 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Uids, AgoraJoin,
    ::testing::Values(
        JoinCase{"number_text", R"({"token":"s3cr3t","channelId":"room","info":"i","uid":"42"})",
                 42,
                 "[agora] fn:JoinRoom, token:<masked>, channelId:room, info:i, uid:42, "
                 "ret_result:0"},
        JoinCase{"digits_then_letters", R"({"channelId":"room","uid":"42abc"})", 42,
                 "[agora] fn:JoinRoom, token:<none>, channelId:room, info:, uid:42, "
                 "ret_result:0"},
        JoinCase{"largest", R"({"token":"s3cr3t","channelId":"room","uid":"4294967295"})",
                 4294967295u,
                 "[agora] fn:JoinRoom, token:<masked>, channelId:room, info:, uid:4294967295, "
                 "ret_result:0"},
        JoinCase{"json_number", R"({"channelId":"room","uid":42})", 0,
                 "[agora] fn:JoinRoom, token:<none>, channelId:room, info:, uid:0, "
                 "ret_result:0"},
        // atoi's value cut to its low 32 bits; beyond the 64-bit range it
        // saturates first, unlike a bind's uid text.
        JoinCase{"blanks_and_sign", R"({"channelId":"room","uid":" \t+7"})", 7,
                 "[agora] fn:JoinRoom, token:<none>, channelId:room, info:, uid:7, "
                 "ret_result:0"},
        JoinCase{"minus_one", R"({"channelId":"room","uid":"-1"})", 4294967295u,
                 "[agora] fn:JoinRoom, token:<none>, channelId:room, info:, uid:4294967295, "
                 "ret_result:0"},
        JoinCase{"two_to_the_32_plus_1", R"({"channelId":"room","uid":"4294967297"})", 1,
                 "[agora] fn:JoinRoom, token:<none>, channelId:room, info:, uid:1, "
                 "ret_result:0"},
        JoinCase{"two_to_the_63", R"({"channelId":"room","uid":"9223372036854775808"})",
                 4294967295u,
                 "[agora] fn:JoinRoom, token:<none>, channelId:room, info:, uid:4294967295, "
                 "ret_result:0"},
        JoinCase{"two_to_the_64_plus_1", R"({"channelId":"room","uid":"18446744073709551617"})",
                 4294967295u,
                 "[agora] fn:JoinRoom, token:<none>, channelId:room, info:, uid:4294967295, "
                 "ret_result:0"}),
    [](const ::testing::TestParamInfo<JoinCase>& i) { return std::string(i.param.name); });

TEST_F(AgoraTest, FailedJoinAndLeaveAnswerFalseWithTheirCodes) {
    ASSERT_TRUE(Start());
    // The failed join still writes its info line with -17 and a warning, and the token stays
    // masked.
    kit::SetResult("joinChannel", -17);
    EXPECT_FALSE(api_rtc_join_room(R"({"token":"s3cr3t","channelId":"room","uid":"5"})"));
    EXPECT_TRUE(host.HasLog(kInfo,
                            "[agora] fn:JoinRoom, token:<masked>, channelId:room, info:, uid:5, "
                            "ret_result:-17"));
    EXPECT_TRUE(host.HasLog(kWarn, "[agora] fn:JoinRoom invoke SDK failed, code: -17"));
    EXPECT_FALSE(host.AnyLogContains("s3cr3t"));
    kit::SetResult("leaveChannel", -7);
    EXPECT_FALSE(api_rtc_leave_room());
    EXPECT_TRUE(host.HasLog(kWarn, "[agora] fn:LeaveRoom invoke SDK failed, code: -7"));
}

// op is the export under test. fn is the name used in log lines. call and ints are the single kit
// call expected and its integer arguments.
struct RequestCase {
    const char* name;
    bool (*op)(const char*);
    const char* fn;
    const char* json;
    const char* call;
    Ints ints;
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class AgoraRequest : public AgoraTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(AgoraRequest, PassesItsValuesAndAnswersTheCode) {
    const RequestCase& c = GetParam();
    ASSERT_TRUE(Start());
    // Clearing after start-up leaves exactly the one call of the request in the list.
    kit::ClearCalls();
    EXPECT_TRUE(c.op(c.json));
    ASSERT_EQ(kit::CallNames(), std::vector<std::string>{c.call});
    EXPECT_EQ(kit::Calls()[0].ints, c.ints);
    EXPECT_TRUE(host.HasLog(kInfo, std::string("[agora] fn:") + c.fn + ", ret_result:0"));

    // The set result stays in place, so the second call of op fails with -4, which also makes the
    // export answer false.
    kit::SetResult(c.call, -4);
    EXPECT_FALSE(c.op(c.json));
    EXPECT_TRUE(host.HasLog(kInfo, std::string("[agora] fn:") + c.fn + ", ret_result:-4"));
    EXPECT_TRUE(
        host.HasLog(kWarn, std::string("[agora] fn:") + c.fn + " invoke SDK failed, code: -4"));

    kit::ClearCalls();
    // Text that does not parse makes no kit call at all.
    EXPECT_FALSE(c.op("{not json"));
    EXPECT_TRUE(host.HasLog(kWarn, std::string("[agora] fn:") + c.fn + ", Info:Json Can't Parse"));
    EXPECT_TRUE(kit::CallNames().empty());
}

// "mute":true reads as 0, since only a number counts, and any non-zero number becomes 1
// ({"mute":7} gives 1). With no keys, interval and smooth are 0. The third argument is 0 in every
// case.
INSTANTIATE_TEST_SUITE_P(Ops, AgoraRequest,
                         ::testing::Values(RequestCase{"mute_audio",
                                                       api_rtc_mute_local_audio,
                                                       "MuteLocalAudio",
                                                       R"({"mute":1})",
                                                       "muteLocalAudioStream",
                                                       {1}},
                                           RequestCase{"mute_audio_true_reads_as_0",
                                                       api_rtc_mute_local_audio,
                                                       "MuteLocalAudio",
                                                       R"({"mute":true})",
                                                       "muteLocalAudioStream",
                                                       {0}},
                                           RequestCase{"mute_video",
                                                       api_rtc_mute_local_video,
                                                       "MuteLocalVideo",
                                                       R"({"mute":7})",
                                                       "muteLocalVideoStream",
                                                       {1}},
                                           RequestCase{"unmute_video",
                                                       api_rtc_mute_local_video,
                                                       "MuteLocalVideo",
                                                       R"({"mute":0})",
                                                       "muteLocalVideoStream",
                                                       {0}},
                                           RequestCase{"volume",
                                                       api_rtc_enable_volume_indication,
                                                       "EnableVolumeIndication",
                                                       R"({"interval":300,"smooth":3})",
                                                       "enableAudioVolumeIndication",
                                                       {300, 3, 0}},
                                           RequestCase{"volume_no_keys",
                                                       api_rtc_enable_volume_indication,
                                                       "EnableVolumeIndication",
                                                       "{}",
                                                       "enableAudioVolumeIndication",
                                                       {0, 0, 0}}),
                         [](const ::testing::TestParamInfo<RequestCase>& i) {
                             return std::string(i.param.name);
                         });

// "null" is valid JSON but not an object. Each of the four requests treats it as unparsable, warns
// and answers false.
TEST_F(AgoraTest, UnparsableTextsFailEveryRequest) {
    ASSERT_TRUE(Start());
    kit::ClearCalls();
    const std::vector<std::pair<const char*, bool (*)(const char*)>> ops = {
        {"SetVideoEncoderConfiguration", api_rtc_set_video_encoder_configure},
        {"JoinRoom", api_rtc_join_room},
        {"BindObsSourceWithRtcUid", api_rtc_bind_obs_source_with_rtc_uid},
        {"UnbindObsSourceWithRtcUid", api_rtc_unbind_obs_source_with_rtc_uid}};
    for (auto& [fn, op] : ops) {
        EXPECT_FALSE(op("null")) << fn;
        EXPECT_TRUE(
            host.HasLog(kWarn, std::string("[agora] fn:") + fn + ", Info:Json Can't Parse"));
    }
    // A JSON array that is not finished, sent as a custom message. The export returns nothing, so
    // only the warning and the absence of calls are checked.
    api_rtc_send_custom_message("[1,");
    EXPECT_TRUE(host.HasLog(kWarn, "[agora] fn:SendCustomMessage, Info:Json Can't Parse"));
    EXPECT_TRUE(kit::CallNames().empty());
}

struct EncoderCase {
    const char* name;
    const char* json;
    int width, height, fps;
};
void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class AgoraEncoder : public AgoraTest, public ::testing::WithParamInterface<EncoderCase> {};

// The record holds nine 32-bit ints: width, height and fps from the request, then -1, 0, -1, 0, 0,
// 0 in every case. The logged fixed values follow that record.
TEST_P(AgoraEncoder, FillsTheRecordWithItsFixedFields) {
    const EncoderCase& c = GetParam();
    ASSERT_TRUE(Start());
    EXPECT_TRUE(api_rtc_set_video_encoder_configure(c.json));
    const auto rec = CallsNamed("setVideoEncoderConfiguration").at(0).bytes;
    ASSERT_EQ(rec.size(), 36u);
    const int want[9] = {c.width, c.height, c.fps, -1, 0, -1, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ReadAt<int32_t>(rec, 4 * i), want[i]) << i;
    char line[512];
    std::snprintf(line, sizeof line,
                  "[agora] fn:SetVideoEncoderConfiguration, width:%d, height:%d, frame_rate:%d, "
                  "min_frame_rate:-1, bitrate:0, min_bitrate:-1, orientation_mode:0, "
                  "degradationPreference:0, ret_result:0",
                  c.width, c.height, c.fps);
    EXPECT_TRUE(host.HasLog(kInfo, line)) << line;
}

// A string width, such as "640", reads as 0 while the numeric fps 15 is kept. Keys that are left
// out read as 0.
INSTANTIATE_TEST_SUITE_P(
    Configs, AgoraEncoder,
    ::testing::Values(EncoderCase{"hd", R"({"width":1280,"height":720,"fps":30})", 1280, 720, 30},
                      EncoderCase{"empty_object", "{}", 0, 0, 0},
                      EncoderCase{"texts_read_as_0", R"({"width":"640","fps":15})", 0, 0, 15}),
    [](const ::testing::TestParamInfo<EncoderCase>& i) { return std::string(i.param.name); });

TEST_F(AgoraTest, EncoderWithoutSdkEngineAnswersMinus10086) {
    // The create call answering 1 leaves no SDK engine, so Start answers false.
    kit::SetResult("createAgoraRtcEngine", 1);
    ASSERT_FALSE(Start());
    // The line is still written with the parsed values, and the result is -10086.
    EXPECT_FALSE(api_rtc_set_video_encoder_configure(R"({"width":2})"));
    EXPECT_TRUE(
        host.HasLog(kInfo,
                    "[agora] fn:SetVideoEncoderConfiguration, width:2, height:0, frame_rate:0, "
                    "min_frame_rate:-1, bitrate:0, min_bitrate:-1, orientation_mode:0, "
                    "degradationPreference:0, ret_result:-10086"));
    EXPECT_TRUE(host.HasLog(
        kWarn, "[agora] fn:SetVideoEncoderConfiguration invoke SDK failed, code: -10086"));
    kit::SetResult("setVideoEncoderConfiguration", -2);  // not reached: no engine
    EXPECT_TRUE(CallsNamed("setVideoEncoderConfiguration").empty());
}

// The video record is 56 bytes. It holds the data pointer at 8, width and height at 16 and 20,
// zeros from 24 to 44, and the timestamp at 48. linesize does not appear in it.
TEST_F(AgoraTest, PushesHandTheHostRecordsOverUnchanged) {
    ASSERT_TRUE(Start());
    host.Clear();
    std::vector<uint8_t> rgba(4 * 6 * 2, 0x5A);
    BridgeVideoFrame v{};
    v.width = 6;
    v.height = 2;
    v.data[0] = rgba.data();
    v.linesize[0] = 999;  // not passed: the kit takes the stride from the width
    v.timestamp = 0x1122334455667788ull;
    EXPECT_TRUE(api_rtc_push_external_video_frame(&v));
    auto vr = CallsNamed("pushVideoFrame").at(0).bytes;
    ASSERT_EQ(vr.size(), 56u);
    EXPECT_EQ(ReadAt<int32_t>(vr, 0), 1);
    EXPECT_EQ(ReadAt<int32_t>(vr, 4), 4);
    EXPECT_EQ(ReadAt<uint64_t>(vr, 8), reinterpret_cast<uint64_t>(rgba.data()));
    EXPECT_EQ(ReadAt<int32_t>(vr, 16), 6);
    EXPECT_EQ(ReadAt<int32_t>(vr, 20), 2);
    for (int off = 24; off < 44; off += 4) EXPECT_EQ(ReadAt<int32_t>(vr, off), 0) << off;
    EXPECT_EQ(ReadAt<uint64_t>(vr, 48), 0x1122334455667788ull);

    // The audio record is 48 bytes. It holds frames, channels and rate at 4, 8 and 16, the pointer
    // at 24, and the timestamp at 32, with -5 kept as signed.
    std::vector<int16_t> pcm(480 * 2, 7);
    BridgeAudioFrame a{};
    a.data[0] = reinterpret_cast<uint8_t*>(pcm.data());
    a.frames = 480;
    a.channels = 2;
    a.samples_per_sec = 48000;
    a.timestamp = -5;
    EXPECT_TRUE(api_rtc_push_external_audio_frame(&a));
    auto ar = CallsNamed("pushAudioFrame").at(0).bytes;
    ASSERT_EQ(ar.size(), 48u);
    EXPECT_EQ(ReadAt<int32_t>(ar, 0), 0);
    EXPECT_EQ(ReadAt<int32_t>(ar, 4), 480);
    EXPECT_EQ(ReadAt<int32_t>(ar, 8), 2);
    EXPECT_EQ(ReadAt<int32_t>(ar, 12), 2);
    EXPECT_EQ(ReadAt<int32_t>(ar, 16), 48000);
    EXPECT_EQ(ReadAt<uint32_t>(ar, 20), 0u);
    EXPECT_EQ(ReadAt<uint64_t>(ar, 24), reinterpret_cast<uint64_t>(pcm.data()));
    EXPECT_EQ(ReadAt<int64_t>(ar, 32), -5);
    EXPECT_EQ(ReadAt<uint64_t>(ar, 40), 0u);
    EXPECT_TRUE(host.Logs().empty());  // no line for a push that succeeds

    // Each push's kit code becomes its warning, and the export answers false.
    kit::SetResult("pushVideoFrame", -3);
    kit::SetResult("pushAudioFrame", -4);
    EXPECT_FALSE(api_rtc_push_external_video_frame(&v));
    EXPECT_FALSE(api_rtc_push_external_audio_frame(&a));
    EXPECT_TRUE(
        host.HasLog(kWarn, "[agora] fn:PushExternalVideoFrame invoke SDK failed, code: -3"));
    EXPECT_TRUE(
        host.HasLog(kWarn, "[agora] fn:PushExternalAudioFrame invoke SDK failed, code: -4"));
}

TEST_F(AgoraTest, PushesWithoutMediaEngineAnswerMinus1) {
    // A failed queryInterface leaves no media engine, yet Start answers true.
    kit::SetResult("queryInterface", -3);
    ASSERT_TRUE(Start());
    kit::ClearCalls();
    uint8_t px[4] = {};
    BridgeVideoFrame v{};
    v.width = v.height = 1;
    v.data[0] = px;
    BridgeAudioFrame a{};
    a.data[0] = px;
    a.frames = a.channels = 1;
    // Both pushes answer false with -1 and reach no kit call.
    EXPECT_FALSE(api_rtc_push_external_video_frame(&v));
    EXPECT_FALSE(api_rtc_push_external_audio_frame(&a));
    EXPECT_TRUE(
        host.HasLog(kWarn, "[agora] fn:PushExternalVideoFrame invoke SDK failed, code: -1"));
    EXPECT_TRUE(
        host.HasLog(kWarn, "[agora] fn:PushExternalAudioFrame invoke SDK failed, code: -1"));
    EXPECT_TRUE(kit::CallNames().empty());
}

// The refused frames come from the shared list that every back end must refuse.
class AgoraRefusedPush : public AgoraTest,
                         public ::testing::WithParamInterface<castvane_test::BadPush> {};

TEST_P(AgoraRefusedPush, IsAnsweredFalseUnreadAndReachesNoKit) {
    ASSERT_TRUE(Start());
    kit::ClearCalls();
    host.Clear();
    // bad.Line("agora") is the warning this back end must write for the refused frame.
    castvane_test::BadPushFrame bad(GetParam());
    EXPECT_FALSE(bad.Push());
    EXPECT_TRUE(kit::CallNames().empty());
    EXPECT_TRUE(host.HasLog(kWarn, bad.Line("agora"))) << bad.Line("agora");
    // A good frame afterwards still goes through.
    std::vector<int16_t> pcm(2 * 480);
    BridgeAudioFrame a{};
    a.data[0] = reinterpret_cast<uint8_t*>(pcm.data());
    a.frames = 480;
    a.channels = 2;
    EXPECT_TRUE(api_rtc_push_external_audio_frame(&a));
    EXPECT_EQ(CallsNamed("pushAudioFrame").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryKit, AgoraRefusedPush,
                         ::testing::ValuesIn(castvane_test::kRefusedOnEveryKit));

// The largest frames a signed 32-bit byte count holds still reach the kit,
// over a mapping of that size that nothing needs to touch.
TEST_F(AgoraTest, PushesOfTheLargestByteCountReachTheKit) {
    ASSERT_TRUE(Start());
    // bytes is 2^31 - 2. The mapping is read-only and MAP_NORESERVE, so its pages are never
    // backed, because only the pointer reaches the kit record.
    const size_t bytes = size_t(INT32_MAX) - 1;
    void* map = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    BridgeVideoFrame v{};
    // Width 0x1fffffff at 4 bytes per pixel, as in the 6 by 2 frame above, gives 2^31 - 4 bytes,
    // which fits within the mapping.
    v.width = 0x1fffffff;  // rows of 2^31 - 4 bytes
    v.height = 1;
    v.data[0] = static_cast<uint8_t*>(map);
    BridgeAudioFrame a{};
    a.data[0] = static_cast<uint8_t*>(map);
    // 0x3fffffff frames of one 16-bit channel give 2^31 - 2 bytes, exactly the mapping's size.
    a.frames = 0x3fffffff;  // 2^31 - 2 bytes
    a.channels = 1;
    EXPECT_TRUE(api_rtc_push_external_video_frame(&v));
    EXPECT_TRUE(api_rtc_push_external_audio_frame(&a));
    // Offsets 16 and 4 are the width and frames fields of the records checked above.
    EXPECT_EQ(ReadAt<int32_t>(CallsNamed("pushVideoFrame").at(0).bytes, 16), 0x1fffffff);
    EXPECT_EQ(ReadAt<int32_t>(CallsNamed("pushAudioFrame").at(0).bytes, 4), 0x3fffffff);
    munmap(map, bytes);
}

TEST_F(AgoraTest, NullFramesAreRefused) {
    ASSERT_TRUE(Start());
    kit::ClearCalls();
    host.Clear();
    // Unlike the refused frames, a null frame writes no line at all.
    EXPECT_FALSE(api_rtc_push_external_video_frame(nullptr));
    EXPECT_FALSE(api_rtc_push_external_audio_frame(nullptr));
    EXPECT_TRUE(kit::CallNames().empty());
    EXPECT_TRUE(host.Logs().empty());
}

// Group 3 gets the first stream and group 4 the second. Each sendStreamMessage records that
// stream's number and the message length: "bc" gives {1,2} and the empty message gives {2,0}.
TEST_F(AgoraTest, OneDataStreamPerGroupReusedAcrossLeaveAndJoin) {
    StartAndJoin();
    kit::ClearCalls();
    api_rtc_send_custom_message(R"({"group_id":3,"msg":"a"})");
    api_rtc_send_custom_message(R"({"group_id":3,"msg":"bc"})");
    api_rtc_send_custom_message(R"({"group_id":4,"msg":""})");
    ASSERT_TRUE(api_rtc_leave_room());
    ASSERT_TRUE(api_rtc_join_room(R"({"channelId":"room","uid":"1"})"));
    api_rtc_send_custom_message(R"({"group_id":3,"msg":"d"})");
    api_rtc_send_custom_message(R"({"group_id":4,"msg":"e"})");
    // Only two streams are created in all: leaving and joining again reuses the streams the groups
    // already have.
    EXPECT_EQ(CallsNamed("createDataStream").size(), 2u);
    EXPECT_EQ(CallsNamed("createDataStream")[0].ints, (Ints{1, 1}));
    std::vector<Ints> sends;
    std::vector<std::string> bytes;
    for (auto& c : CallsNamed("sendStreamMessage")) {
        sends.push_back(c.ints);
        bytes.emplace_back(c.bytes.begin(), c.bytes.end());
    }
    EXPECT_EQ(sends, (std::vector<Ints>{{1, 1}, {1, 2}, {2, 0}, {1, 1}, {2, 1}}));
    EXPECT_EQ(bytes, (std::vector<std::string>{"a", "bc", "", "d", "e"}));
    // All five sends succeed, the empty message included.
    EXPECT_EQ(host.CountLog("[agora] fn:SendCustomMessage, ret_result:0"), 5u);
}

TEST_F(AgoraTest, FailedStreamCreationIsAFailedSend) {
    StartAndJoin();
    kit::ClearCalls();
    // A failed stream creation becomes the send's result, with -9 in both lines, and no message is
    // sent.
    kit::SetResult("createDataStream", -9);
    api_rtc_send_custom_message(R"({"group_id":3,"msg":"a"})");
    EXPECT_TRUE(CallsNamed("sendStreamMessage").empty());
    EXPECT_TRUE(host.HasLog(kInfo, "[agora] fn:SendCustomMessage, ret_result:-9"));
    EXPECT_TRUE(host.HasLog(kWarn, "[agora] fn:SendCustomMessage invoke SDK failed, code: -9"));
    kit::SetResult("createDataStream", 0);
    kit::SetResult("sendStreamMessage", -5);
    api_rtc_send_custom_message(R"({"group_id":3,"msg":"a"})");
    // No stream was kept, so the next send creates one again. The send then fails with -5.
    EXPECT_EQ(CallsNamed("createDataStream").size(), 2u);  // tried again
    EXPECT_TRUE(host.HasLog(kWarn, "[agora] fn:SendCustomMessage invoke SDK failed, code: -5"));
    kit::SetResult("sendStreamMessage", 0);
    api_rtc_send_custom_message(R"({"group_id":3,"msg":"a"})");
    // A failed send keeps its stream, so the third send creates none.
    EXPECT_EQ(CallsNamed("createDataStream").size(), 2u);  // the failed send kept the stream
}

}  // namespace
}  // namespace agora_test
