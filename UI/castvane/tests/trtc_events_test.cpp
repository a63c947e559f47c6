// TRTC event handler: room events to the host, remote users, volume reports
// and custom command messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trtc_fixture.h"

namespace {

using castvane_test::HostCall;
using castvane_test::TrtcTest;
using trtc_standin::Calls;
using trtc_standin::FlushMainQueue;

// A remote user's entry gives exactly two kit calls in this order: startRemoteView with stream
// type 0 and no view handle, then a render callback for I420 buffers with a non-null callback
// pointer. The host hears of it once, on the main queue's thread.
TEST_F(TrtcTest, RemoteUserEntryStartsTheViewAndTellsTheHost) {
    Start();
    Join();
    // Start and Join leave kit calls and host events of their own. Clearing both here means the
    // comparisons below see only what the entry caused.
    trtc_standin::ClearCalls();
    host->Clear();
    trtc_standin::AddRemoteUser("alice");
    // Kit events reach the host only when the main queue runs, so every check of host calls or log
    // lines follows a flush.
    FlushMainQueue();
    EXPECT_EQ(trtc_standin::CallNames(),
              (std::vector<std::string>{"startRemoteView", "setRemoteVideoRenderCallback"}));
    auto view = Calls("startRemoteView")[0];
    EXPECT_EQ(view.userId, "alice");
    EXPECT_EQ(view.a, 0);
    EXPECT_EQ(view.pointer, nullptr);
    auto render = Calls("setRemoteVideoRenderCallback")[0];
    EXPECT_EQ(render.userId, "alice");
    EXPECT_EQ(render.a, liteav::TRTCVideoPixelFormat_I420);
    EXPECT_EQ(render.b, liteav::TRTCVideoBufferType_Buffer);
    EXPECT_NE(render.pointer, nullptr);
    auto joins = host->Calls("onRemoteUserJoin");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].uid, "alice");
    EXPECT_EQ(joins[0].thread, trtc_standin::MainQueueThread());
    EXPECT_TRUE(host->HasLog(LOG_INFO, "[TRTC] fn:onRemoteUserEnterRoom, uid:alice"));

    trtc_standin::ClearCalls();
    // Leaving reverses the order. The render callback is first cleared (format 0, buffer type 0,
    // null pointer) and only then is stopRemoteView called. The leave reason 2 is passed unchanged
    // to onRemoteUserOffline and to the log line.
    trtc_standin::RemoveRemoteUser("alice", 2);
    FlushMainQueue();
    EXPECT_EQ(trtc_standin::CallNames(),
              (std::vector<std::string>{"setRemoteVideoRenderCallback", "stopRemoteView"}));
    render = Calls("setRemoteVideoRenderCallback")[0];
    EXPECT_EQ(render.a, 0);
    EXPECT_EQ(render.b, 0);
    EXPECT_EQ(render.pointer, nullptr);
    EXPECT_EQ(Calls("stopRemoteView")[0].userId, "alice");
    EXPECT_EQ(Calls("stopRemoteView")[0].a, 0);
    auto offline = host->Calls("onRemoteUserOffline");
    ASSERT_EQ(offline.size(), 1u);
    EXPECT_EQ(offline[0].uid, "alice");
    EXPECT_EQ(offline[0].a, 2);
    EXPECT_TRUE(host->HasLog(LOG_INFO, "[TRTC] fn:onRemoteUserLeaveRoom, uid:alice, reason:2"));
}

// bob is already in the room, with audio, before Join. Joining replays him after onJoinRoomSuccess
// as a join followed by an audio mute event. No extra flush is needed because Join flushes.
TEST_F(TrtcTest, UsersAlreadyInTheRoomAreAnnouncedOnEntry) {
    Start();
    trtc_standin::AddRemoteUser("bob");
    trtc_standin::SetRemoteAudioAvailable("bob", true);
    Join();
    auto calls = host->Calls();
    std::vector<std::string> ops;
    for (const auto& c : calls) ops.push_back(c.op);
    EXPECT_EQ(ops, (std::vector<std::string>{"onJoinRoomSuccess", "onRemoteUserJoin",
                                             "onUserMuteAudio"}));
    EXPECT_FALSE(calls.back().flag);  // audio available: not muted
}

// One case per stream kind and state. The four combinations are instantiated below.
struct AvailabilityCase {
    bool video;  // else audio
    bool available;
};

class Availability : public TrtcTest, public ::testing::WithParamInterface<AvailabilityCase> {};

// A single availability change gives exactly one host event, whose flag is the negation of
// available. host->Clear after the entry drops carol's join event so that only this event is
// counted.
TEST_P(Availability, MutedIsTheOppositeOfAvailable) {
    const auto& c = GetParam();
    Start();
    Join();
    trtc_standin::AddRemoteUser("carol");
    FlushMainQueue();
    host->Clear();
    if (c.video)
        trtc_standin::SetRemoteVideoAvailable("carol", c.available);
    else
        trtc_standin::SetRemoteAudioAvailable("carol", c.available);
    FlushMainQueue();
    const char* op = c.video ? "onUserMuteVideo" : "onUserMuteAudio";
    auto calls = host->Calls(op);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uid, "carol");
    EXPECT_EQ(calls[0].flag, !c.available);
    // The log spells the muted value with capitals. For example, video with available false must
    // log "[TRTC] fn:onUserVideoAvailable, uid:carol, muted:True".
    const std::string line = std::string("[TRTC] fn:") +
                             (c.video ? "onUserVideoAvailable" : "onUserAudioAvailable") +
                             ", uid:carol, muted:" + (c.available ? "False" : "True");
    EXPECT_TRUE(host->HasLog(LOG_INFO, line)) << line;
}

INSTANTIATE_TEST_SUITE_P(Flags, Availability,
                         ::testing::Values(AvailabilityCase{true, true},
                                           AvailabilityCase{true, false},
                                           AvailabilityCase{false, true},
                                           AvailabilityCase{false, false}));

// Sub-stream availability writes a log line but makes no host call at all, unlike main video and
// audio.
TEST_F(TrtcTest, SubStreamAvailabilityIsOnlyLogged) {
    Start();
    Join();
    trtc_standin::AddRemoteUser("dave");
    FlushMainQueue();
    host->Clear();
    trtc_standin::SetRemoteSubStreamAvailable("dave", true);
    FlushMainQueue();
    EXPECT_TRUE(host->Calls().empty());
    EXPECT_TRUE(
        host->HasLog(LOG_INFO, "[TRTC] fn:onUserSubStreamAvailable, uid:dave, muted:False"));
}

// Each event reaches the host in the order it was raised, with code and text unchanged, and all
// three arrive on the main queue's thread. Warnings and errors both log at LOG_WARNING. The error
// line has no comma after "onError", so the expected strings must match exactly.
TEST_F(TrtcTest, WarningsErrorsAndConnectionLoss) {
    Start();
    Join();
    host->Clear();
    trtc_standin::RaiseWarning(1103, "camera busy");
    trtc_standin::RaiseError(-1301, "mic failed");
    trtc_standin::LoseConnection();
    FlushMainQueue();
    auto calls = host->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, "onWarning");
    EXPECT_EQ(calls[0].a, 1103);
    EXPECT_EQ(calls[0].text, "camera busy");
    EXPECT_EQ(calls[1].op, "onError");
    EXPECT_EQ(calls[1].a, -1301);
    EXPECT_EQ(calls[1].text, "mic failed");
    EXPECT_EQ(calls[2].op, "onConnectionLost");
    for (const auto& c : calls) EXPECT_EQ(c.thread, trtc_standin::MainQueueThread());
    EXPECT_TRUE(
        host->HasLog(LOG_WARNING, "[TRTC] fn:onWarning, Warning code:1103, extra msg:camera busy"));
    EXPECT_TRUE(
        host->HasLog(LOG_WARNING, "[TRTC] fn:onError Error code:-1301, extra msg:mic failed"));
    EXPECT_TRUE(host->HasLog(LOG_INFO, "[TRTC] fn:onConnectionLost"));
}

// Raw kit volume entries, whether the local user has joined, and the exact JSON text the host
// should receive in uid.
struct VolumeCase {
    std::vector<trtc_standin::VolumeEntry> entries;
    bool joined;
    const char* report;
};

class VolumeReport : public TrtcTest, public ::testing::WithParamInterface<VolumeCase> {};

// Entries keep the kit's order. A local entry is named after the joined user, not after its own
// id.
TEST_P(VolumeReport, IsAJsonArrayInTheKitsOrder) {
    Start();
    if (GetParam().joined) Join("me");
    host->Clear();
    trtc_standin::EmitRawVolumeReport(GetParam().entries);
    FlushMainQueue();
    auto calls = host->Calls("onUserVoiceVolumeIndication");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uid, GetParam().report);
    EXPECT_EQ(calls[0].thread, trtc_standin::MainQueueThread());
    EXPECT_TRUE(host->Logs().empty());  // the report writes no line
}

// Cases: an empty list gives "[]". An entry marked local (first field true) takes "me" when joined
// and "" when not. A non-local empty id stays empty. A quote and a backslash in an id are escaped.
// A volume of 4294967295 is printed as -1, its value read as a signed 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Reports, VolumeReport,
    ::testing::Values(VolumeCase{{}, true, "[]"},
                      VolumeCase{{{false, "a", 10}, {false, "b", 20}},
                                 true,
                                 R"([{"uid": "a", "vol": 10}, {"uid": "b", "vol": 20}])"},
                      VolumeCase{{{true, "", 33}}, true, R"([{"uid": "me", "vol": 33}])"},
                      VolumeCase{{{true, "", 33}}, false, R"([{"uid": "", "vol": 33}])"},
                      VolumeCase{{{false, "", 5}}, true, R"([{"uid": "", "vol": 5}])"},
                      VolumeCase{{{false, "q\"\\", 0}}, true, R"([{"uid": "q\"\\", "vol": 0}])"},
                      VolumeCase{
                          {{false, "x", 4294967295u}}, true, R"([{"uid": "x", "vol": -1}])"}));

TEST_F(TrtcTest, VolumeLevelsComeFromPushedAndPublishedAudio) {
    Start();
    Join("me");
    // 960 samples are 480 frames of 2 channels, matching the frame fields set below. loud sits at
    // 16384 and quiet at 1638.
    std::vector<int16_t> loud(960, 16384), quiet(960, 1638);
    BridgeAudioFrame frame{};
    frame.data[0] = reinterpret_cast<uint8_t*>(loud.data());
    frame.frames = 480;
    frame.channels = 2;
    frame.samples_per_sec = 48000;
    ASSERT_TRUE(api_rtc_push_external_audio_frame(&frame));
    trtc_standin::AddRemoteUser("eve");
    trtc_standin::SetRemoteAudioAvailable("eve", true);
    trtc_standin::PublishRemoteAudio("eve", quiet.data(), quiet.size());
    FlushMainQueue();
    host->Clear();
    trtc_standin::EmitVolumeReport();
    FlushMainQueue();
    // The expected levels come from the same VolumeOfPcm the kit applies, and are pinned at 50 and
    // 5. The local user is listed before the remote one.
    const uint32_t local = trtc_standin::VolumeOfPcm(loud.data(), loud.size());
    const uint32_t remote = trtc_standin::VolumeOfPcm(quiet.data(), quiet.size());
    EXPECT_EQ(local, 50u);
    EXPECT_EQ(remote, 5u);
    auto calls = host->Calls("onUserVoiceVolumeIndication");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uid, R"([{"uid": "me", "vol": 50}, {"uid": "eve", "vol": 5}])");

    // Muted local audio reports 0.
    ASSERT_TRUE(api_rtc_mute_local_audio(R"({"mute":1})"));
    host->Clear();
    trtc_standin::EmitVolumeReport();
    FlushMainQueue();
    calls = host->Calls("onUserVoiceVolumeIndication");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uid, R"([{"uid": "me", "vol": 0}, {"uid": "eve", "vol": 5}])");
}

// Each report is made from a 20 ms interval. The loop waits at most 500 × 10 ms for two reports,
// so it fails slowly rather than hanging. The interval is set back to 0 before the count is
// checked.
TEST_F(TrtcTest, PeriodicVolumeReportsArriveAtTheInterval) {
    Start();
    Join("me");
    ASSERT_TRUE(api_rtc_enable_volume_indication(R"({"interval":20})"));
    // Wait for two reports (bounded, not timed: the check is that they come).
    for (int i = 0; i < 500 && host->Calls("onUserVoiceVolumeIndication").size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(api_rtc_enable_volume_indication(R"({"interval":0})"));
    EXPECT_GE(host->Calls("onUserVoiceVolumeIndication").size(), 2u);
}

// size may be smaller than bytes, in which case only the first size bytes are sent. userId may be
// null, and uidSeen and msgSeen are what the host and the log should show.
struct CmdCase {
    const char* userId;  // may be null
    int32_t cmdId;
    std::string bytes;
    uint32_t size;
    const char* uidSeen;
    const char* msgSeen;
};

class ReceivedCommand : public TrtcTest, public ::testing::WithParamInterface<CmdCase> {};

// The sequence number is fixed at 9 and appears only in the log line. cmdId is compared as
// unsigned, so the -1 case matches whatever the signedness of the recorded field.
TEST_P(ReceivedCommand, MessageIsExactlyTheGivenBytes) {
    const CmdCase& c = GetParam();
    Start();
    Join();
    host->Clear();
    trtc_standin::SendRemoteCustomCmd(c.userId, c.cmdId, 9,
                                      reinterpret_cast<const uint8_t*>(c.bytes.data()), c.size);
    FlushMainQueue();
    auto calls = host->Calls("onCustomMessage");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(unsigned(calls[0].a), unsigned(c.cmdId));
    EXPECT_EQ(calls[0].uid, c.uidSeen);
    EXPECT_EQ(calls[0].text, c.msgSeen);
    const std::string line =
        std::string("[TRTC] fn:onRecvCustomCmdMsg, uid:") + c.uidSeen + ", seq:9, msg:" + c.msgSeen;
    EXPECT_TRUE(host->HasLog(LOG_INFO, line)) << line;
}

// Size 0 gives an empty message, and "abc" sent with size 2 arrives as "ab". A null sender shows
// as "" in both the host call and the log. Three bytes with a NUL in the middle arrive as "a", so
// the message is cut at the NUL.
INSTANTIATE_TEST_SUITE_P(Messages, ReceivedCommand,
                         ::testing::Values(CmdCase{"alice", 3, "", 0, "alice", ""},
                                           CmdCase{"alice", 3, "abc", 2, "alice", "ab"},
                                           CmdCase{"alice", 3, "hello", 5, "alice", "hello"},
                                           CmdCase{nullptr, 4, "hi", 2, "", "hi"},
                                           CmdCase{"alice", -1, std::string("a\0b", 3), 3, "alice",
                                                   "a"}));

// Missed commands pass the command id, the error code as text ("-2") and the missed count in b. A
// null user id stays null here, unlike received commands, where it becomes "".
TEST_F(TrtcTest, MissedCommandsPassTheUserIdUnchanged) {
    Start();
    Join();
    host->Clear();
    trtc_standin::SendRemoteMissedCmd("alice", 6, -2, 4);
    trtc_standin::SendRemoteMissedCmd(nullptr, 7, -3, 1);
    FlushMainQueue();
    auto calls = host->Calls("onCustomMessageError");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].uid, "alice");
    EXPECT_EQ(calls[0].a, 6);
    EXPECT_EQ(calls[0].text, "-2");
    EXPECT_EQ(calls[0].b, 4);
    EXPECT_EQ(calls[1].uid, "(null)");  // the host got a null pointer
    EXPECT_TRUE(
        host->HasLog(LOG_INFO, "[TRTC] fn:onMissCustomCmdMsg, uid:alice, err_code:-2, missed:4"));
}

// Copies made for the host are cut to 159 bytes. A 159-byte id passes whole, while the 200-byte id
// arrives as its 150 'y' bytes plus 9 'z' bytes. The audio mute event goes through the same cut.
TEST_F(TrtcTest, LongUserIdsAreCutTo159BytesInCopies) {
    Start();
    Join();
    const std::string id159(159, 'x');
    const std::string id200 = std::string(150, 'y') + std::string(50, 'z');
    trtc_standin::AddRemoteUser(id159);
    trtc_standin::AddRemoteUser(id200);
    trtc_standin::SetRemoteAudioAvailable(id200, false);
    FlushMainQueue();
    auto joins = host->Calls("onRemoteUserJoin");
    ASSERT_EQ(joins.size(), 2u);
    EXPECT_EQ(joins[0].uid, id159);
    EXPECT_EQ(joins[1].uid, id200.substr(0, 159));
    auto mutes = host->Calls("onUserMuteAudio");
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_EQ(mutes[0].uid, id200.substr(0, 159));
    // The kit still gets the whole id.
    EXPECT_EQ(Calls("startRemoteView").back().userId, id200);
}

// enterRoom receives all 300 bytes, but the local volume entry shows only the first 159. Once the
// room is left, the local entry has no id at all.
TEST_F(TrtcTest, LongLocalUserIdEntersWholeAndReportsItsFirst159Bytes) {
    Start();
    const std::string id(300, 'm');
    Join(id);
    ASSERT_EQ(Calls("enterRoom").size(), 1u);
    EXPECT_EQ(Calls("enterRoom")[0].userId, id);
    host->Clear();
    trtc_standin::EmitRawVolumeReport({{true, "", 1}});
    FlushMainQueue();
    auto calls = host->Calls("onUserVoiceVolumeIndication");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uid, R"([{"uid": ")" + id.substr(0, 159) + R"(", "vol": 1}])");

    // After leaving, the local entry has no id.
    ASSERT_TRUE(api_rtc_leave_room());
    FlushMainQueue();
    host->Clear();
    trtc_standin::EmitRawVolumeReport({{true, "", 1}});
    FlushMainQueue();
    calls = host->Calls("onUserVoiceVolumeIndication");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uid, R"([{"uid": "", "vol": 1}])");
}

// In manual mode, events wait until RunMainQueue, which returns how many it ran and runs them on
// the calling thread. The manual mode is turned off at the end so that later tests flush normally.
// TearDown's second shutdown then finds nothing to do.
TEST_F(TrtcTest, ManualMainQueueDeliversOnlyWhenRun) {
    trtc_standin::SetManualMainQueue(true);
    Start();
    ASSERT_TRUE(api_rtc_join_room(R"({"userId":"me","userSig":"s","roomId":"1"})"));
    EXPECT_TRUE(host->Calls().empty());
    EXPECT_GT(trtc_standin::RunMainQueue(), 0u);
    auto joined = host->Calls("onJoinRoomSuccess");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].thread, std::this_thread::get_id());
    // On the queue's own thread, removal is immediate: shutdown does not wait.
    api_rtc_shutdown(false);
    trtc_standin::SetManualMainQueue(false);
}

}  // namespace
