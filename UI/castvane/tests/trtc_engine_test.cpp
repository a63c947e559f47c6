// TRTC back end: start-up, shutdown, replacement and the JSON requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "trtc_fixture.h"

namespace {

using castvane_test::TestHost;
using castvane_test::TrtcTest;
using trtc_standin::CallNames;
using trtc_standin::Calls;
using Names = std::vector<std::string>;

// The warning expected once no engine is loaded, after a start-up with an unknown type.
const char kNoEngine[] = "Engine Pointer NULL, all the functions would fail";

// Start-up fetches the shared cloud, reads its version and adds the handler, in this order,
// whatever text it is given.
TEST_F(TrtcTest, StartupTakesTheCloudAndRegistersTheHandler) {
    // The text is not read: anything starts the back end.
    for (const char* text : {"{}", "", "not json", "null"}) {
        // The kit is reset on each round so the call list holds only this start-up.
        trtc_standin::Reset();
        host->Clear();
        EXPECT_TRUE(api_rtc_startup(castvane_test::kTrtc, text, host.get())) << text;
        EXPECT_EQ(CallNames(), (Names{"getTRTCShareInstance", "getSDKVersion", "addCallback"}));
        EXPECT_TRUE(host->HasLog(LOG_INFO, "[TRTC] fn:Startup, TXRTC SDK Version:10.0.0.standin"));
        EXPECT_TRUE(host->HasLog(LOG_INFO, "[TRTC] fn:Startup, TXRTC SDK Initialize successfully"));
        // Shutting down here keeps the next start-up from being a replacement, which would add the
        // three shutdown calls first.
        api_rtc_shutdown(false);
    }
    // A null text is accepted as well.
    EXPECT_TRUE(api_rtc_startup(castvane_test::kTrtc, nullptr, host.get()));
}

TEST_F(TrtcTest, CreationSetsEventNoKqueue) {
    // It is set to "0" first, so the check shows that creating the back end writes "1" over it.
    setenv("EVENT_NOKQUEUE", "0", 1);
    Start();
    ASSERT_NE(getenv("EVENT_NOKQUEUE"), nullptr);
    EXPECT_STREQ(getenv("EVENT_NOKQUEUE"), "1");
}

// Both shutdown modes stop local audio, remove the handler and destroy the cloud, in this order.
TEST_F(TrtcTest, ShutdownStopsAudioRemovesHandlerAndDestroysCloud) {
    for (bool sync : {false, true}) {
        Start();
        Join();
        EXPECT_TRUE(trtc_standin::InRoom());
        trtc_standin::ClearCalls();
        host->Clear();
        api_rtc_shutdown(sync);
        EXPECT_EQ(CallNames(),
                  (Names{"stopLocalAudio", "removeCallback", "destroyTRTCShareInstance"}))
            << "sync " << sync;
        EXPECT_FALSE(trtc_standin::HasCloud());
        EXPECT_TRUE(host->HasLog(LOG_INFO, "[TRTC] fn:Shutdown,Shutdown App, Reset Uid Finished"));
        EXPECT_TRUE(host->HasLog(LOG_INFO, "[TRTC] fn:Shutdown,Shutdown App Return"));
        // Nothing is loaded any more.
        EXPECT_FALSE(api_rtc_leave_room());
        // A second shutdown with nothing loaded is also made, in each mode.
        api_rtc_shutdown(sync);
    }
}

TEST_F(TrtcTest, SecondStartupReplacesTheBackEnd) {
    Start();
    trtc_standin::ClearCalls();
    // Start-up over a running back end first runs the full shutdown sequence, then a fresh
    // start-up.
    EXPECT_TRUE(api_rtc_startup(castvane_test::kTrtc, "{}", host.get()));
    EXPECT_EQ(CallNames(), (Names{"stopLocalAudio", "removeCallback", "destroyTRTCShareInstance",
                                  "getTRTCShareInstance", "getSDKVersion", "addCallback"}));
    EXPECT_TRUE(trtc_standin::HasCloud());
}

// A host may shut down from inside its callback, on the kit's main queue:
// the room entry it is in goes on after the back end is gone and reaches
// nothing freed. As the host's rule asks, no other call runs then: the event
// waits until the join has returned.
TEST_F(TrtcTest, ShutdownFromInsideACallbackLeavesTheEventNothingFreed) {
    Start();
    std::promise<void> joined;
    std::shared_future<void> joinReturned = joined.get_future().share();
    bool shutDown = false;
    // The callback acts only on the first room-entry success; it waits until the join call has
    // returned on the test thread, then shuts down from the main queue.
    host->SetOnCallback([&](const std::string& op) {
        if (op != "onJoinRoomSuccess" || shutDown) return;
        joinReturned.wait();
        shutDown = true;
        api_rtc_shutdown(true);
    });
    const bool ok =
        api_rtc_join_room(R"({"sdkAppId":"1","userId":"me","userSig":"s","roomId":"42"})");
    // Releasing the promise only after the join returns keeps the shutdown from running while the
    // join is still in progress.
    joined.set_value();
    ASSERT_TRUE(ok);
    trtc_standin::FlushMainQueue();  // the queue has run the entry, and the shutdown inside it
    host->SetOnCallback(nullptr);
    EXPECT_TRUE(shutDown);
    EXPECT_FALSE(trtc_standin::HasCloud());
    // The push-mode switch that follows a room entry never happens once the back end is gone.
    EXPECT_EQ(Calls("enableCustomVideoCapture").size(), 0u);
    EXPECT_FALSE(api_rtc_leave_room());  // nothing is loaded
}

// An unknown back-end type shuts down the running TRTC back end, loads nothing and returns false.
TEST_F(TrtcTest, UnknownTypeAfterTrtcShutsItDownAndLoadsNothing) {
    Start();
    Join();
    trtc_standin::ClearCalls();
    EXPECT_FALSE(api_rtc_startup(7, "{}", host.get()));
    EXPECT_TRUE(host->HasLog(LOG_WARNING, kNoEngine));
    EXPECT_EQ(CallNames(), (Names{"stopLocalAudio", "removeCallback", "destroyTRTCShareInstance"}));
    trtc_standin::ClearCalls();
    // With nothing loaded, requests fail without reaching the kit.
    EXPECT_FALSE(api_rtc_join_room(R"({"userId":"me"})"));
    EXPECT_FALSE(api_rtc_mute_local_audio(R"({"mute":1})"));
    EXPECT_TRUE(CallNames().empty());
}

// Bridge functions the host registers before start-up are not kept, so bind does not ask for a
// source and frames neither resize nor output.
TEST_F(TrtcTest, BridgeFunctionsRegisteredBeforeStartupAreLost) {
    host->AddSource("A");
    host->Register();  // no back end yet
    Start(false);
    Join();
    EXPECT_TRUE(Bind("A", "alice"));
    EXPECT_TRUE(host->Calls("GetSource").empty());
    AddPublisher("alice");
    Publish("alice", 4, 2);
    EXPECT_TRUE(host->Frames().empty());
    EXPECT_TRUE(host->Calls("Resized").empty());
    // The size notice goes to the callback, which needs no registration.
    EXPECT_EQ(host->Calls("onCustomVideoSizeChanged").size(), 1u);
}

// With a null host callback the back end still starts, logs kit warnings and enters push mode,
// while nothing reaches the host.
TEST_F(TrtcTest, NullCallbackSelectsNothingCallback) {
    ASSERT_TRUE(api_rtc_startup(castvane_test::kTrtc, "{}", nullptr));
    trtc_standin::FlushMainQueue();
    trtc_standin::RaiseWarning(5, "w");
    Join();
    trtc_standin::AddRemoteUser("alice");
    trtc_standin::FlushMainQueue();
    EXPECT_TRUE(host->Calls().empty());
    EXPECT_TRUE(host->HasLog(LOG_WARNING, "[TRTC] fn:onWarning, Warning code:5, extra msg:w"));
    // The room entry still found a callback, so push mode was switched on.
    EXPECT_EQ(Calls("enableCustomVideoCapture").size(), 1u);
    EXPECT_FALSE(host->AnyLogContains("mptr_callback nullptr"));
}

// --- JSON reading: one row per operation and text ---

enum class Op { MuteAudio, MuteVideo, Volume, Bind, Unbind, Join, Encoder, Custom };

// One JSON text given to one operation, and whether the text should count as parsed.
struct JsonCase {
    Op op;
    const char* text;  // may be null
    bool read;         // the text counts as read
};

// The operation names as they appear in the back end's log lines.
const char* OpName(Op op) {
    switch (op) {
        case Op::MuteAudio:
            return "MuteLocalAudio";
        case Op::MuteVideo:
            return "MuteLocalVideo";
        case Op::Volume:
            return "EnableVolumeIndication";
        case Op::Bind:
            return "BindObsSourceWithRtcUid";
        case Op::Unbind:
            return "UnbindObsSourceWithRtcUid";
        case Op::Join:
            return "JoinRoom";
        case Op::Encoder:
            return "SetVideoEncoderConfiguration";
        case Op::Custom:
            return "SendCustomMessage";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// The kit call each operation makes when its text was read.
const char* KitCallOf(Op op) {
    // Bind and Unbind map to null, as they are not checked for a kit call.
    switch (op) {
        case Op::MuteAudio:
            return "muteLocalAudio";
        case Op::MuteVideo:
            return "muteLocalVideo";
        case Op::Volume:
            return "enableAudioVolumeEvaluation";
        case Op::Join:
            return "enterRoom";
        case Op::Encoder:
            return "setVideoEncoderParam";
        case Op::Custom:
            return "sendCustomCmdMsg";
        default:
            return nullptr;
    }
}

// Returns the operation's result; void operations answer true.
bool RunOp(Op op, const char* text) {
    switch (op) {
        case Op::MuteAudio:
            return api_rtc_mute_local_audio(text);
        case Op::MuteVideo:
            return api_rtc_mute_local_video(text);
        case Op::Volume:
            return api_rtc_enable_volume_indication(text);
        case Op::Bind:
            return api_rtc_bind_obs_source_with_rtc_uid(text);
        case Op::Unbind:
            return api_rtc_unbind_obs_source_with_rtc_uid(text);
        case Op::Join:
            return api_rtc_join_room(text);
        case Op::Encoder:
            return api_rtc_set_video_encoder_configure(text);
        case Op::Custom:
            // The send returns nothing, so it always counts as true.
            api_rtc_send_custom_message(text);
            return true;
    }
    return false;
}

class JsonReading : public TrtcTest, public ::testing::WithParamInterface<JsonCase> {};

// A parsed text logs no parse failure and reaches the kit once; a text that fails to parse makes
// no kit call and returns false.
TEST_P(JsonReading, TextsThatDoNotParseChangeNothing) {
    const JsonCase& c = GetParam();
    Start();
    trtc_standin::ClearCalls();
    host->Clear();
    const bool result = RunOp(c.op, c.text);
    const std::string fn = OpName(c.op);
    const std::string plain = "[TRTC] fn:" + fn + ", Json Can't Parse";
    const std::string info = "[TRTC] fn:" + fn + ", Info:Json Can't Parse";
    // Either form of the failure line is accepted, since operations word it differently.
    const bool failLogged = host->HasLog(LOG_WARNING, plain) || host->HasLog(LOG_WARNING, info);
    if (c.read) {
        EXPECT_FALSE(failLogged);
        if (c.op == Op::Unbind) {
            // Nothing is bound in this fixture, so even a parsed unbind fails.
            EXPECT_FALSE(result);  // not bound
        } else {
            EXPECT_TRUE(result);
        }
        if (KitCallOf(c.op)) {
            EXPECT_EQ(Calls(KitCallOf(c.op)).size(), 1u);
        }
    } else {
        // The custom send has no result to check.
        if (c.op != Op::Custom) {
            EXPECT_FALSE(result);
        }
        EXPECT_TRUE(CallNames().empty());
        // The join and the encoder configuration fail without a line.
        const bool silent = c.op == Op::Join || c.op == Op::Encoder;
        EXPECT_EQ(failLogged, !silent);
        if (silent) {
            EXPECT_TRUE(host->Logs().empty());
        }
    }
}

std::vector<JsonCase> JsonCases() {
    // Eight operations times eight texts give 64 cases; the five unparsed texts are plain text,
    // the JSON null, a null pointer, an empty string and a trailing comma.
    std::vector<JsonCase> cases;
    for (Op op : {Op::MuteAudio, Op::MuteVideo, Op::Volume, Op::Bind, Op::Unbind, Op::Join,
                  Op::Encoder, Op::Custom}) {
        cases.push_back({op, "not json", false});
        cases.push_back({op, "null", false});
        cases.push_back({op, nullptr, false});
        cases.push_back({op, "", false});
        cases.push_back({op, "{\"mute\":1,}", false});
        // Any other value counts as read; its keys read as missing.
        cases.push_back({op, "[]", true});
        cases.push_back({op, "5", true});
        cases.push_back({op, "{}", true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonReading, ::testing::ValuesIn(JsonCases()));

// A mute text, the flag the kit must receive and the integer the log line must show.
struct MuteCase {
    const char* text;
    bool flag;
    int logged;
};

class MuteReading : public TrtcTest, public ::testing::WithParamInterface<MuteCase> {};

TEST_P(MuteReading, MuteIsANumberAndLoggedAsRead) {
    Start();
    for (bool video : {false, true}) {
        trtc_standin::ClearCalls();
        host->Clear();
        const bool ok = video ? api_rtc_mute_local_video(GetParam().text)
                              : api_rtc_mute_local_audio(GetParam().text);
        EXPECT_TRUE(ok);
        auto calls = Calls(video ? "muteLocalVideo" : "muteLocalAudio");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].flag, GetParam().flag);
        const std::string line = std::string("[TRTC] fn:") +
                                 (video ? "MuteLocalVideo" : "MuteLocalAudio") +
                                 ", muted:" + std::to_string(GetParam().logged);
        EXPECT_TRUE(host->HasLog(LOG_INFO, line)) << line;
    }
}

// The number is cut to an int, so 1.9 gives 1 and 4294967296 clamps to 2147483647; a boolean, a
// string or an array gives 0, and the flag is true for any nonzero value.
INSTANTIATE_TEST_SUITE_P(
    Values, MuteReading,
    ::testing::Values(MuteCase{R"({"mute":1})", true, 1}, MuteCase{R"({"mute":0})", false, 0},
                      MuteCase{R"({"mute":2})", true, 2}, MuteCase{R"({"mute":1.9})", true, 1},
                      MuteCase{R"({"mute":true})", false, 0}, MuteCase{R"({"mute":"1"})", false, 0},
                      MuteCase{R"({"mute":4294967296})", true, 2147483647},
                      MuteCase{"[]", false, 0}));

// The ids are decimal strings: sdkAppId 1400000001 is read as is, while roomId 4294967297 keeps
// only its low 32 bits; the role is anchor, the scene is 1, every optional string is null and the
// signature is masked in the log.
TEST_F(TrtcTest, JoinBuildsTheRoomEntryRecord) {
    Start();
    host->Clear();
    ASSERT_TRUE(api_rtc_join_room(
        R"({"sdkAppId":"1400000001","userId":"me","userSig":"top-secret","roomId":"4294967297"})"));
    auto calls = Calls("enterRoom");
    ASSERT_EQ(calls.size(), 1u);
    const auto& c = calls[0];
    EXPECT_EQ(c.params.sdkAppId, 1400000001u);
    EXPECT_EQ(c.userId, "me");
    EXPECT_EQ(c.userSig, "top-secret");
    EXPECT_EQ(c.params.roomId, 1u);  // low 32 bits of 4294967297
    EXPECT_EQ(c.params.role, liteav::TRTCRoleAnchor);
    EXPECT_EQ(c.a, 1);  // application scene
    EXPECT_EQ(c.params.strRoomId, nullptr);
    EXPECT_EQ(c.params.streamId, nullptr);
    EXPECT_EQ(c.params.userDefineRecordId, nullptr);
    EXPECT_EQ(c.params.privateMapKey, nullptr);
    EXPECT_EQ(c.params.bussInfo, nullptr);
    EXPECT_TRUE(
        host->HasLog(LOG_INFO, "[TRTC] fn:JoinRoom, userId:me, userSig:******, roomId:1, role:20"));
    EXPECT_FALSE(host->AnyLogContains("top-secret"));
}

struct JoinCase {
    const char* text;
    uint32_t appId;
    uint32_t roomId;
    const char* userId;
    const char* sigLogged;
};

class JoinReading : public TrtcTest, public ::testing::WithParamInterface<JoinCase> {};

// Each id comes from its decimal text, and a missing string key becomes empty rather than null;
// the signature is logged as six asterisks when given and as empty when missing.
TEST_P(JoinReading, IdsAreDecimalTextsAndMissingKeysAreEmpty) {
    const JoinCase& c = GetParam();
    Start();
    host->Clear();
    EXPECT_TRUE(api_rtc_join_room(c.text));
    auto calls = Calls("enterRoom");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params.sdkAppId, c.appId);
    EXPECT_EQ(calls[0].params.roomId, c.roomId);
    EXPECT_EQ(calls[0].userId, c.userId);
    // A missing userId is sent as an empty string, not as a null pointer.
    EXPECT_FALSE(calls[0].nullUserId);
    const std::string line = std::string("[TRTC] fn:JoinRoom, userId:") + c.userId +
                             ", userSig:" + c.sigLogged + ", roomId:" + std::to_string(c.roomId) +
                             ", role:20";
    EXPECT_TRUE(host->HasLog(LOG_INFO, line)) << line;
}

// A JSON number for sdkAppId reads as 0, " 12abc" stops at the letters to give 12, "-1" wraps to
// 4294967295, and both an empty roomId and an empty object give 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, JoinReading,
    ::testing::Values(
        JoinCase{R"({"sdkAppId":1400,"userId":"u","userSig":"s","roomId":"7"})", 0, 7, "u",
                 "******"},
        JoinCase{R"({"sdkAppId":" 12abc","roomId":"-1"})", 12, 4294967295u, "", ""},
        JoinCase{R"({"sdkAppId":"99999999999999999999","roomId":""})", 0xffffffffu, 0, "", ""},
        JoinCase{"{}", 0, 0, "", ""}, JoinCase{"[1,2]", 0, 0, "", ""},
        // atoll's value cut to its low 32 bits; beyond the 64-bit range it saturates first.
        JoinCase{R"({"sdkAppId":"4294967297","roomId":"18446744073709551617"})", 1, 0xffffffffu, "",
                 ""},
        JoinCase{R"({"sdkAppId":"-4294967297","roomId":"9223372036854775808"})", 0xffffffffu,
                 0xffffffffu, "", ""},
        JoinCase{R"({"sdkAppId":" \t+1400","roomId":"-9223372036854775809"})", 1400, 0, "", ""}));

// A successful room entry is reported to the host on the main queue, and push mode is then
// switched on.
TEST_F(TrtcTest, RoomEntryResultReachesTheHost) {
    Start();
    Join();
    EXPECT_EQ(host->Calls("onJoinRoomSuccess").size(), 1u);
    EXPECT_EQ(host->Calls("onJoinRoomSuccess")[0].thread, trtc_standin::MainQueueThread());
    EXPECT_TRUE(host->AnyLogContains("[TRTC] fn:onEnterRoom, SUC spent:"));
    // Push mode: the kit's capture stops, custom capture starts, in this order.
    Names names = CallNames();
    // The last four kit calls, which make up the push-mode switch.
    Names tail(names.end() - 4, names.end());
    EXPECT_EQ(tail, (Names{"stopLocalAudio", "stopLocalPreview", "enableCustomVideoCapture",
                           "enableCustomAudioCapture"}));
    EXPECT_TRUE(Calls("enableCustomVideoCapture")[0].flag);
    EXPECT_TRUE(Calls("enableCustomAudioCapture")[0].flag);
    EXPECT_TRUE(host->HasLog(LOG_INFO, "Stop SDK Capturing, activate push mode"));
}

// The text to join with, an optional forced result, and the result the log must show.
struct EntryCase {
    const char* text;
    int forced;  // 0: as the service decides
    bool forceIt;
    int expected;  // reported result; >0 success
};

class RoomEntry : public TrtcTest, public ::testing::WithParamInterface<EntryCase> {};

// A result above zero logs the spent value, tells the host and starts custom capture; zero or
// below only logs a warning and leaves both the host and push mode alone.
TEST_P(RoomEntry, FailureIsOnlyAWarning) {
    const EntryCase& c = GetParam();
    Start();
    // forceIt is a separate flag so that a forced 0 can be told apart from leaving the result
    // unforced.
    if (c.forceIt) trtc_standin::SetNextEnterRoomResult(c.forced);
    trtc_standin::ClearCalls();
    host->Clear();
    ASSERT_TRUE(api_rtc_join_room(c.text));
    trtc_standin::FlushMainQueue();
    if (c.expected > 0) {
        EXPECT_TRUE(host->HasLog(LOG_INFO,
                                 "[TRTC] fn:onEnterRoom, SUC spent:" + std::to_string(c.expected)));
        EXPECT_EQ(host->Calls("onJoinRoomSuccess").size(), 1u);
        EXPECT_EQ(Calls("enableCustomAudioCapture").size(), 1u);
    } else {
        EXPECT_TRUE(host->HasLog(LOG_WARNING,
                                 "[TRTC] fn:onEnterRoom, FAILED:" + std::to_string(c.expected)));
        EXPECT_TRUE(host->Calls().empty());
        EXPECT_TRUE(Calls("enableCustomVideoCapture").empty());
        EXPECT_TRUE(Calls("stopLocalPreview").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Results, RoomEntry,
    ::testing::Values(EntryCase{R"({"userId":"me","userSig":"","roomId":"1"})", 0, false,
                                trtc_standin::kEnterRoomNoUserSig},
                      EntryCase{R"({"userSig":"s","roomId":"1"})", 0, false,
                                trtc_standin::kEnterRoomNoUserId},
                      EntryCase{R"({"userId":"me","userSig":"s","roomId":"1"})", 0, true, 0},
                      EntryCase{R"({"userId":"me","userSig":"s","roomId":"1"})", -7, true, -7},
                      EntryCase{R"({"userId":"me","userSig":"s","roomId":"1"})", 1, true, 1}));

// Push mode is switched on for every room entry, not once per session.
TEST_F(TrtcTest, RepeatedEntrySwitchesPushModeAgain) {
    Start();
    Join();
    Join();
    EXPECT_EQ(Calls("enableCustomVideoCapture").size(), 2u);
    EXPECT_EQ(host->Calls("onJoinRoomSuccess").size(), 2u);
}

// Leaving makes a single exitRoom call; the exit reason is logged and the host is told on the main
// queue.
TEST_F(TrtcTest, LeaveRoomExitsAndIsReported) {
    Start();
    Join();
    trtc_standin::ClearCalls();
    host->Clear();
    EXPECT_TRUE(api_rtc_leave_room());
    trtc_standin::FlushMainQueue();
    EXPECT_EQ(CallNames(), (Names{"exitRoom"}));
    EXPECT_TRUE(host->HasLog(LOG_INFO, "[TRTC] fn:LeaveRoom"));
    EXPECT_TRUE(host->HasLog(LOG_INFO, "[TRTC] fn:onExitRoom, reason:0, "));
    ASSERT_EQ(host->Calls("onLeaveRoom").size(), 1u);
    EXPECT_EQ(host->Calls("onLeaveRoom")[0].thread, trtc_standin::MainQueueThread());
}

TEST_F(TrtcTest, VolumeIntervalReachesTheKit) {
    Start();
    // The kit receives the interval as an unsigned 32-bit value, so -1 arrives as 4294967295,
    // while the log shows it as it was written.
    for (int interval : {300, 0, -1}) {
        trtc_standin::ClearCalls();
        host->Clear();
        const std::string json = R"({"interval":)" + std::to_string(interval) + R"(,"smooth":3})";
        EXPECT_TRUE(api_rtc_enable_volume_indication(json.c_str()));
        auto calls = Calls("enableAudioVolumeEvaluation");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].a, int64_t(uint32_t(interval)));
        EXPECT_TRUE(host->HasLog(
            LOG_INFO, "[TRTC] fn:EnableVolumeIndication interval:" + std::to_string(interval)));
        // Stop the periodic reports before the next round.
        api_rtc_enable_volume_indication(R"({"interval":0})");
    }
}

// A message text, the command id the kit should get and the exact bytes sent.
struct CustomCase {
    const char* text;
    uint32_t cmdId;
    std::string bytes;
};

class CustomMessageSend : public TrtcTest, public ::testing::WithParamInterface<CustomCase> {};

// group_id becomes the command id and msg is sent at its own length with no terminator, both
// reliably and in order.
TEST_P(CustomMessageSend, GroupIdIsTheCommandIdAndBytesHaveNoTerminator) {
    Start();
    Join();
    trtc_standin::ClearCalls();
    host->Clear();
    api_rtc_send_custom_message(GetParam().text);
    auto calls = Calls("sendCustomCmdMsg");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].a, int64_t(GetParam().cmdId));
    // Building the string from the byte range keeps embedded zero bytes, which a C-string
    // comparison would cut short.
    EXPECT_EQ(std::string(calls[0].bytes.begin(), calls[0].bytes.end()), GetParam().bytes);
    EXPECT_TRUE(calls[0].flag);   // reliable
    EXPECT_TRUE(calls[0].flag2);  // ordered
    EXPECT_TRUE(host->HasLog(LOG_INFO, "[TRTC] fn:SendCustomMessage Invoke"));
}

INSTANTIATE_TEST_SUITE_P(Messages, CustomMessageSend,
                         ::testing::Values(CustomCase{R"({"group_id":3,"msg":"hello"})", 3,
                                                      "hello"},
                                           CustomCase{R"({"group_id":3,"msg":""})", 3, ""},
                                           CustomCase{R"({"msg":"x"})", 0, "x"},
                                           CustomCase{R"({"group_id":-1,"msg":"a\u0000b"})",
                                                      0xffffffffu, std::string("a\0b", 3)},
                                           CustomCase{R"({"group_id":"5","msg":7})", 0, ""}));

}  // namespace
