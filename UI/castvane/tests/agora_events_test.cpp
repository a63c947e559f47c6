// The Agora event handler: every event's line and what reaches the host, the
// volume report, stream messages, and remote video drawn into bound sources.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "AgoraWrapperEventHandler.h"
#include "agora_fixture.h"
#include "i420_check.h"

namespace agora_test {
namespace {

// One event scenario: `raise` makes the kit fire the event, `level` and `line` are the log entry
// it must produce, and `uid` and `a` are checked against the single host call only when `op` is
// non-null.
struct EventCase {
    const char* name;
    std::function<void()> raise;
    int level;
    std::string line;
    const char* op;  // host operation reached, or nullptr
    std::string uid;
    int a;
};
// gtest prints a parameter through this overload, so failures and listings show just the case name
// rather than the bytes of the std::function member.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class AgoraEvent : public AgoraTest, public ::testing::WithParamInterface<EventCase> {};

// Each case joins the room with one remote user already present, clears the host, raises one kit
// event and then checks exactly what the event left behind: its log line at the given level, and
// either no host call or a single call with the expected op, uid and number.
TEST_P(AgoraEvent, WritesItsLineAndForwards) {
    const EventCase& c = GetParam();
    // The remote user with the largest uid is added before the join so that the mute, state and
    // message events below refer to a user who is already in the room.
    kit::AddRemoteUser("room", 4294967295u);
    StartAndJoin();
    // Clearing after the join drops the join's own log lines and host calls, so the checks below
    // see only what the raised event produced.
    host.Clear();
    c.raise();
    // Events are delivered on the kit's event thread, so without this wait the log and call checks
    // would race the handler.
    kit::WaitIdle();
    EXPECT_TRUE(host.HasLog(c.level, c.line)) << c.line;
    auto calls = host.Calls();
    // A null op marks an event that is only logged; such an event must reach the host with no call
    // at all.
    if (!c.op) {
        EXPECT_TRUE(calls.empty());
        return;
    }
    // Exactly one call: the handler forwards each event once and never fans it out into several
    // host operations.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, c.op);
    EXPECT_EQ(calls[0].uid, c.uid);
    EXPECT_EQ(calls[0].a, c.a);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());  // the kit's event thread
}

// The largest 32-bit unsigned value, used as a uid to show that uids are printed and forwarded as
// unsigned text ("4294967295") rather than wrapping to a negative number.
const uint32_t kMax = 4294967295u;

// The rejoin event reaches the host as onJoinRoomSuccess. A message on a stream id the back end
// never created is forwarded with group -1. Interruption, token requests and all four state
// changes are logged and never forwarded.
INSTANTIATE_TEST_SUITE_P(
    Events, AgoraEvent,
    ::testing::Values(
        EventCase{"warning", [] { kit::RaiseWarning(8, "w"); }, kWarn,
                  "[agora] fn:onWarning, Warning code:8, extra msg:w", "onWarning", "", 8},
        EventCase{"error", [] { kit::RaiseError(9, "e"); }, kWarn,
                  "[agora] fn:onError Error code:9, extra msg:e", "onError", "", 9},
        EventCase{"rejoin", [] { kit::Rejoin(); }, kInfo,
                  "[agora] fn:onRejoinChannelSuccess, channel:room, uid:1, elapsed:0",
                  "onJoinRoomSuccess", "", 0},
        EventCase{"user_joined", [] { kit::AddRemoteUser("room", 17, 3); }, kInfo,
                  "[agora] fn:onUserJoined, uid:17, elapsed:3", "onRemoteUserJoin", "17", 0},
        EventCase{"user_offline",
                  [] { kit::RemoveRemoteUser(kMax, agora::rtc::USER_OFFLINE_DROPPED); }, kInfo,
                  "[agora] fn:onUserOffline, uid:4294967295, reason:1", "onRemoteUserOffline",
                  "4294967295", 1},
        EventCase{"connection_interrupted", [] { kit::InterruptConnection(); }, kInfo,
                  "[agora] fn:onConnectionInterrupted", nullptr, "", 0},
        EventCase{"connection_lost", [] { kit::LoseConnection(); }, kInfo,
                  "[agora] fn:onConnectionLost", "onConnectionLost", "", 0},
        EventCase{"request_token", [] { kit::RequestToken(); }, kInfo, "[agora] fn:onRequestToken",
                  nullptr, "", 0},
        EventCase{"token_expiry", [] { kit::ExpireToken(); }, kInfo,
                  "[agora] fn:onTokenPrivilegeWillExpire", nullptr, "", 0},
        EventCase{"local_audio_state",
                  [] {
                      // Both enum arguments appear in the log as their numeric values, here
                      // "state:3, error:3".
                      kit::SetLocalAudioState(agora::rtc::LOCAL_AUDIO_STREAM_STATE_FAILED,
                                              agora::rtc::LOCAL_AUDIO_STREAM_ERROR_DEVICE_BUSY);
                  },
                  kInfo, "[agora] fn:onLocalAudioStateChanged, state:3, error:3", nullptr, "", 0},
        EventCase{"local_video_state",
                  [] {
                      kit::SetLocalVideoState(agora::rtc::LOCAL_VIDEO_STREAM_STATE_CAPTURING,
                                              agora::rtc::LOCAL_VIDEO_STREAM_ERROR_OK);
                  },
                  kInfo, "[agora] fn:onLocalVideoStateChanged, state:1, error:0", nullptr, "", 0},
        EventCase{"remote_audio_state",
                  [] {
                      // The elapsed argument (40) is copied into the log unchanged, after the uid,
                      // state and reason.
                      kit::SetRemoteAudioState(kMax, agora::rtc::REMOTE_AUDIO_STATE_DECODING,
                                               agora::rtc::REMOTE_AUDIO_REASON_REMOTE_UNMUTED, 40);
                  },
                  kInfo,
                  "[agora] fn:onRemoteAudioStateChanged, uid:4294967295, state:2, reason:6, "
                  "elapsed:40",
                  nullptr, "", 0},
        EventCase{"remote_video_state",
                  [] {
                      // A frozen state with reason 0 is still a log-only event: op is nullptr, so
                      // no host call may follow.
                      kit::SetRemoteVideoState(kMax, agora::rtc::REMOTE_VIDEO_STATE_FROZEN,
                                               agora::rtc::REMOTE_VIDEO_STATE_REASON_INTERNAL, 2);
                  },
                  kInfo,
                  "[agora] fn:onRemoteVideoStateChanged, uid:4294967295, state:3, reason:0, "
                  "elapsed:2",
                  nullptr, "", 0},
        EventCase{"mute_audio", [] { kit::SetRemoteAudioMuted(kMax, true); }, kInfo,
                  "[agora] fn:onUserMuteAudio, uid:4294967295, muted:true", "onUserMuteAudio",
                  "4294967295", 0},
        EventCase{"mute_video", [] { kit::SetRemoteVideoMuted(kMax, false); }, kInfo,
                  "[agora] fn:onUserMuteVideo, uid:4294967295, muted:false", "onUserMuteVideo",
                  "4294967295", 0},
        EventCase{"stream_message_foreign_stream",
                  [] { kit::SendRemoteStreamMessage(kMax, 77, std::string("hello", 5)); }, kInfo,
                  "[agora] fn:onStreamMessage, uid:4294967295, streamId:77, msg:hello",
                  "onCustomMessage", "4294967295", -1},
        EventCase{"stream_message_error",
                  [] { kit::SendRemoteStreamMessageError(kMax, 77, 5, 2, 1); }, kInfo,
                  "[agora] fn:onStreamMessageError, uid:4294967295, streamId:77, code:5, "
                  "missed:2, cached:1",
                  "onCustomMessageError", "4294967295", -1}),
    [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

// Drives a full join and leave through the public API, checking the kit calls the join makes, the
// join and leave log lines, and the order in which the host is notified.
TEST_F(AgoraTest, JoinAndLeaveReachTheHost) {
    ASSERT_TRUE(Start());
    // Resets the kit's call record so that CallNames below lists only the calls made by this join.
    kit::ClearCalls();
    // The elapsed value given here is what onJoinChannelSuccess reports, and it appears as
    // "elapsed:15" in the log.
    kit::SetJoinElapsed(15);
    ASSERT_TRUE(api_rtc_join_room(R"({"channelId":"room","uid":"3"})"));
    kit::WaitIdle();
    EXPECT_TRUE(
        host.HasLog(kInfo, "[agora] fn:onJoinChannelSuccess, channel:room, uid:3, elapsed:15"));
    // The external sources are set once more after the join.
    std::vector<std::string> want = {"joinChannel", "setExternalVideoSource",
                                     "setExternalAudioSource", "setRecordingAudioFrameParameters"};
    // The external video and audio sources and the recording frame parameters are configured after
    // joinChannel, and in this order.
    EXPECT_EQ(kit::CallNames(), want);
    // Every field gets a distinct value so that a field printed under the wrong name, or left out,
    // breaks the exact log line expected below.
    agora::rtc::RtcStats st{};
    st.duration = 1;
    st.txBytes = 2;
    st.rxBytes = 3;
    st.txAudioBytes = 4;
    st.txVideoBytes = 5;
    st.rxAudioBytes = 6;
    st.rxVideoBytes = 7;
    st.txKBitRate = 8;
    st.rxKBitRate = 9;
    st.rxAudioKBitRate = 10;
    st.txAudioKBitRate = 11;
    st.rxVideoKBitRate = 12;
    st.txVideoKBitRate = 13;
    st.lastmileDelay = 14;
    st.txPacketLossRate = 15;
    // The loss-rate and user-count extremes check that large unsigned values are printed in full
    // and not as negative numbers.
    st.rxPacketLossRate = 65535;
    st.userCount = 4294967295u;
    // The CPU figures are printed with six decimals, giving "0.500000" and "12.250000".
    st.cpuAppUsage = 0.5;
    st.cpuTotalUsage = 12.25;
    kit::SetLeaveStats(st);
    ASSERT_TRUE(api_rtc_leave_room());
    kit::WaitIdle();
    EXPECT_TRUE(host.HasLog(
        kInfo,
        "[agora] fn:onLeaveChannel, duration:1, txBytes:2, rxBytes:3, txAudioBytes:4, "
        "txVideoBytes:5, rxAudioBytes:6, rxVideoBytes:7, txKBitRate:8, rxKBitRate:9, "
        "rxAudioKBitRate:10, txAudioKBitRate:11, rxVideoKBitRate:12, txVideoKBitRate:13, "
        "lastmileDelay:14, txPacketLossRate:15, rxPacketLossRate:65535, userCount:4294967295, "
        "cpuAppUsage:0.500000, cpuTotalUsage:12.250000"));
    std::vector<std::string> ops;
    for (auto& c : host.Calls()) ops.push_back(c.op);
    // The host hears the join first and the leave second, and hears of each only once.
    EXPECT_EQ(ops, (std::vector<std::string>{"onJoinRoomSuccess", "onLeaveRoom"}));
    // LeaveRoom logs its own result; 0 is the value the kit returned for the leave.
    EXPECT_TRUE(host.HasLog(kInfo, "[agora] fn:LeaveRoom, ret_result:0"));
}

// A token passed in the join JSON must stay out of every log line, both during the join and when
// the kit warns that the token will expire.
TEST_F(AgoraTest, TokenNeverReachesTheLog) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(api_rtc_join_room(R"({"token":"s3cr3t-t0ken","channelId":"room","uid":"1"})"));
    kit::ExpireToken();
    kit::WaitIdle();
    EXPECT_TRUE(host.HasLog(kInfo, "[agora] fn:onTokenPrivilegeWillExpire"));
    // Searches all log text, not just one line, for a fragment of the token.
    EXPECT_FALSE(host.AnyLogContains("s3cr3t"));
}

// With no host callback the events have no effect on the host.
TEST_F(AgoraTest, StartupWithoutCallbackUsesTheNothingCallback) {
    // Startup with a null host callback must still succeed, so the back end can run with no host
    // attached.
    ASSERT_TRUE(api_rtc_startup(1, R"({"appID":"a"})", nullptr));
    kit::AddRemoteUser("room", 2);
    ASSERT_TRUE(api_rtc_join_room(R"({"channelId":"room","uid":"1"})"));
    kit::RaiseError(1, "e");
    // A volume report with total 9 for the remote user, sent to show that volume reports reach no
    // host either.
    kit::ReportVolumes({{2, 9, 0}}, 9);
    kit::WaitIdle();
    // Events are still logged as usual; only forwarding to the host is absent.
    EXPECT_TRUE(host.HasLog(kInfo, "[agora] fn:onUserJoined, uid:2, elapsed:0"));
    EXPECT_TRUE(host.Calls().empty());
    // No null-callback warning appears, so the handler had a callback to call; that callback
    // simply does nothing.
    EXPECT_FALSE(host.AnyLogContains("mptr_callback nullptr"));
}

// A handler whose callback is gone (during its engine's destruction) logs and
// forwards nothing.
TEST_F(AgoraTest, HandlerWithoutCallbackWarnsAndStops) {
    // A default-constructed handler has no callback, so every event below must take its
    // null-callback path.
    AgoraEventHandler h;
    agora::rtc::RtcStats st{};
    h.onWarning(1, "w");
    h.onError(1, "e");
    h.onJoinChannelSuccess("room", 1, 0);
    h.onRejoinChannelSuccess("room", 1, 0);
    h.onLeaveChannel(st);
    h.onUserJoined(1, 0);
    h.onUserOffline(1, agora::rtc::USER_OFFLINE_QUIT);
    h.onConnectionInterrupted();
    h.onConnectionLost();
    h.onUserMuteAudio(1, true);
    h.onUserMuteVideo(1, true);
    h.onStreamMessage(1, 1, "x", 1);
    h.onStreamMessageError(1, 1, 1, 1, 1);
    h.onRequestToken();
    h.onTokenPrivilegeWillExpire("t");
    // Each of these thirteen events writes one warning naming itself and then stops.
    for (const char* ev : {"onWarning", "onError", "onJoinChannelSuccess", "onRejoinChannelSuccess",
                           "onLeaveChannel", "onUserJoined", "onUserOffline",
                           "onConnectionInterrupted", "onConnectionLost", "onUserMuteAudio",
                           "onUserMuteVideo", "onStreamMessage", "onStreamMessageError"}) {
        EXPECT_TRUE(host.HasLog(kWarn, std::string("[agora] fn:") + ev + ", mptr_callback nullptr"))
            << ev;
    }
    // The two token events do not take the null-callback warning path.
    EXPECT_EQ(host.CountLog("[agora] fn:onRequestToken, mptr_callback nullptr"), 0u);
    EXPECT_EQ(host.CountLog("[agora] fn:onTokenPrivilegeWillExpire, mptr_callback nullptr"), 0u);
    host.Clear();
    // A null speaker array with count 0 still produces only the null-callback warning; the array
    // is never read.
    h.onAudioVolumeIndication(nullptr, 0, 0);
    auto logs = host.Logs();
    ASSERT_EQ(logs.size(), 1u);  // the warning only
    EXPECT_EQ(logs[0].text, "[agora] fn:onAudioVolumeIndication, mptr_callback nullptr");
    EXPECT_TRUE(host.Calls().empty());
    // The observer's answers.
    agora::media::IVideoFrameObserver& o = h;
    agora::media::IVideoFrameObserver::VideoFrame f{};
    EXPECT_TRUE(o.onCaptureVideoFrame(f));
    EXPECT_TRUE(o.onPreEncodeVideoFrame(f));
    EXPECT_EQ(o.getVideoFormatPreference(), agora::media::FRAME_TYPE_YUV420);
    EXPECT_FALSE(o.getRotationApplied());
    EXPECT_FALSE(o.getMirrorApplied());
    EXPECT_FALSE(o.getSmoothRenderingEnabled());
    // The observed frame position is checked as a raw number.
    EXPECT_EQ(o.getObservedFramePosition(), 3u);
    EXPECT_FALSE(o.isMultipleChannelFrameWanted());
    EXPECT_TRUE(o.onRenderVideoFrameEx("room", 1, f));
    // A frame for a uid with no bound source is dropped, yet the handler still returns true to the
    // kit.
    EXPECT_TRUE(o.onRenderVideoFrame(1, f));  // unbound: dropped
}

// `speakers` is the kit's volume array; `report` is the JSON text the host must receive, which is
// carried in the call's uid field.
struct VolumeCase {
    const char* name;
    std::vector<agora::rtc::AudioVolumeInfo> speakers;
    std::string report;
};
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

class AgoraVolume : public AgoraTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(AgoraVolume, ReportsEverySpeakerInOrder) {
    StartAndJoin();
    host.Clear();
    // 200 is the total volume; it does not appear in any expected report.
    kit::ReportVolumes(GetParam().speakers, 200);
    kit::WaitIdle();
    auto calls = host.Calls("onUserVoiceVolumeIndication");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uid, GetParam().report);
    // A volume report writes no log line at all, however many speakers it holds.
    EXPECT_TRUE(host.Logs().empty());
}

// Speakers are reported in array order and repeated uids stay as separate entries. An empty array
// gives "[]". The third member of each entry never appears in the report.
INSTANTIATE_TEST_SUITE_P(
    Reports, AgoraVolume,
    ::testing::Values(
        VolumeCase{"empty", {}, "[]"},
        VolumeCase{
            "two", {{7, 12, 0}, {9, 0, 0}}, R"([{"uid": "7", "vol": 12}, {"uid": "9", "vol": 0}])"},
        VolumeCase{
            "repeated_and_extremes",
            {{4294967295u, 255, 1}, {0, 3, 0}, {0, 4, 0}},
            R"([{"uid": "4294967295", "vol": 255}, {"uid": "0", "vol": 3}, {"uid": "0", "vol": 4}])"}),
    [](const ::testing::TestParamInfo<VolumeCase>& i) { return std::string(i.param.name); });

// `bytes` is what the remote user sends on the stream; `text` is what the host must receive and
// what the log must show.
struct MessageCase {
    const char* name;
    std::string bytes;
    std::string text;
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class AgoraMessage : public AgoraTest, public ::testing::WithParamInterface<MessageCase> {};

// Messages on the stream id this back end created for group 3 come back as
// group 3; the kit's bytes carry no terminator.
TEST_P(AgoraMessage, DeliversExactlyTheBytesAsText) {
    // The sending user must be in the room before the join so the message comes from a known uid.
    kit::AddRemoteUser("room", 5);
    StartAndJoin();
    // Sending to group 3 makes the back end open a data stream; the kit reports the id it gave
    // that stream as 1.
    api_rtc_send_custom_message(R"({"group_id":3,"msg":"out"})");
    ASSERT_EQ(kit::DataStreams(), std::vector<int>{1});
    host.Clear();
    // The message arrives on stream 1, the back end's own stream, so it maps back to group 3 and
    // not to -1.
    kit::SendRemoteStreamMessage(5, 1, GetParam().bytes);
    kit::SendRemoteStreamMessageError(5, 1, 3, 4, 5);
    kit::WaitIdle();
    auto msgs = host.Calls("onCustomMessage");
    ASSERT_EQ(msgs.size(), 1u);
    // The host call carries the group, not the stream id.
    EXPECT_EQ(msgs[0].a, 3);
    EXPECT_EQ(msgs[0].uid, "5");
    EXPECT_EQ(msgs[0].text, GetParam().text);
    EXPECT_TRUE(host.HasLog(
        kInfo, "[agora] fn:onStreamMessage, uid:5, streamId:1, msg:" + GetParam().text));
    auto errs = host.Calls("onCustomMessageError");
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].a, 3);
    // The error code is forwarded as text ("3") and the missed count (4) as a number; the cached
    // count (5) is not checked.
    EXPECT_EQ(errs[0].text, "3");
    EXPECT_EQ(errs[0].b, 4);
}

// An embedded zero byte ends the text: "ab\0cd" (5 bytes) reaches the host and the log as "ab".
INSTANTIATE_TEST_SUITE_P(
    Bytes, AgoraMessage,
    ::testing::Values(MessageCase{"five_bytes", "hello", "hello"}, MessageCase{"empty", "", ""},
                      MessageCase{"inner_zero", std::string("ab\0cd", 5), "ab"}),
    [](const ::testing::TestParamInfo<MessageCase>& i) { return std::string(i.param.name); });

// Remote video: bound users' frames are copied row by row into the bridge's
// own planes and output to the bound source.
class AgoraRender : public AgoraTest {
protected:
    // Joins with remote user 42 and binds host source A to that uid, then clears the host so each
    // test sees only what its frames produce.
    void SetUp() override {
        AgoraTest::SetUp();
        kit::AddRemoteUser("room", 42);
        StartAndJoin();
        host.AddSource("A");
        ASSERT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"A","uid":"42"})"));
        host.Clear();
    }
    // Sends one frame from user 42 and waits for it to be handled. Type 0 is the accepted format.
    // padding is the number of extra bytes the kit adds to the end of each row. The returned
    // sequence number identifies the frame for PlanePixel.
    uint32_t Send(int w, int h, int type = 0, int padding = 24) {
        uint32_t seq = kit::SendRemoteFrame(42, {w, h, type, padding});
        kit::WaitIdle();
        return seq;
    }
    // The output planes hold the kit's visible bytes of frame `seq`.
    static void ExpectPlanes(const castvane_test::OutputFrame& f, uint32_t seq) {
        // Every pixel of all three output planes is compared against the kit's pixel at the same
        // plane, position and frame.
        castvane_test::ExpectI420(f, f.width, f.height, [&](int plane, uint32_t x, uint32_t y) {
            return kit::PlanePixel(plane, 42, seq, int(x), int(y));
        });
    }
};

// The first frame of a size resizes the bound source, tells the host the new size under the user's
// uid, and outputs the frame. A second frame of the same size only outputs.
TEST_F(AgoraRender, FirstFrameResizesNotifiesAndOutputs) {
    uint32_t seq = Send(640, 360);
    auto resized = host.Calls("Resized");
    ASSERT_EQ(resized.size(), 1u);
    EXPECT_EQ(resized[0].uid, "A");
    EXPECT_EQ(resized[0].a, 640);
    EXPECT_EQ(resized[0].b, 360);
    auto notes = host.Calls("onCustomVideoSizeChanged");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].uid, "42");
    EXPECT_EQ(notes[0].a, 640);
    EXPECT_EQ(notes[0].b, 360);
    EXPECT_TRUE(
        host.HasLog(kInfo, "[agora] fn:onRenderVideoFrame, RTC VFrame Size Change to [640x360]"));
    EXPECT_TRUE(host.HasLog(kInfo, "Notify UI the VFrame Size Changed, Res[640x360]"));
    auto frames = host.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].source, host.SourceHandle("A"));
    // For I420 the luma row is the picture width and each chroma row is half of it, so 640 gives
    // 640, 320 and 320.
    EXPECT_EQ(frames[0].linesize[0], 640u);
    EXPECT_EQ(frames[0].linesize[1], 320u);
    EXPECT_EQ(frames[0].linesize[2], 320u);
    // The output timestamp is 0, not a time taken from the kit's frame.
    EXPECT_EQ(frames[0].timestamp, 0u);
    EXPECT_TRUE(frames[0].extraPlanesNull);
    // Output happens on the kit's thread, not the test thread.
    EXPECT_NE(frames[0].thread, std::this_thread::get_id());
    ExpectPlanes(frames[0], seq);

    host.Clear();
    seq = Send(640, 360);
    EXPECT_TRUE(host.Calls("Resized").empty());
    EXPECT_TRUE(host.Calls("onCustomVideoSizeChanged").empty());
    ASSERT_EQ(host.Frames().size(), 1u);
    ExpectPlanes(host.Frames()[0], seq);
}

// The parameter is the row padding in bytes.
class AgoraRenderSizes : public AgoraRender, public ::testing::WithParamInterface<int> {};

// Each size in turn, its planes reallocated at each change; the kit's rows
// end at the picture or run on past it.
TEST_P(AgoraRenderSizes, EveryPlaneArrivesWholeAtAnySize) {
    const int padding = GetParam();
    // Walks the sizes in order, so consecutive frames change size and each change forces the
    // planes to be allocated again.
    for (const castvane_test::PictureSize& s : castvane_test::kRenderSizes) {
        SCOPED_TRACE(::testing::PrintToString(s));
        host.Clear();
        const uint32_t seq = Send(int(s.width), int(s.height), 0, padding);
        auto frames = host.Frames();
        ASSERT_EQ(frames.size(), 1u);
        castvane_test::ExpectI420(frames[0], s.width, s.height,
                                  [&](int plane, uint32_t x, uint32_t y) {
                                      return kit::PlanePixel(plane, 42, seq, int(x), int(y));
                                  });
    }
}

// Padding 0 gives rows that end exactly at the picture edge; padding 1 and 24 give rows that run
// on past it, and those extra bytes must not be copied.
INSTANTIATE_TEST_SUITE_P(RowPadding, AgoraRenderSizes, ::testing::Values(0, 1, 24));

// Rows shorter than the picture cannot be the kit's frame: nothing is read.
TEST_F(AgoraRender, RowsShorterThanThePictureAreNotRead) {
    // Padding -1 makes each row one byte shorter than the picture. Such a frame is refused before
    // any plane is read, even at 1x1.
    Send(8, 8, 0, -1);
    Send(1, 1, 0, -1);
    EXPECT_TRUE(host.Calls().empty());
    EXPECT_TRUE(host.Frames().empty());
    // A valid frame that follows still comes through whole, so a refused frame does not block
    // later frames.
    const uint32_t seq = Send(8, 8, 0, 0);
    ASSERT_EQ(host.Frames().size(), 1u);
    ExpectPlanes(host.Frames()[0], seq);
}

// Frames of type 1 and type 2 are each refused with a warning that names the source type. Nothing
// is resized, forwarded or output.
TEST_F(AgoraRender, FramesOfOtherTypesAreRefusedEveryTime) {
    Send(16, 16, 2);
    Send(16, 16, 1);
    // A single frame of a refused type produces exactly one warning, no more.
    EXPECT_EQ(host.CountLog("Not Support the Convertion between different format. Src[2]"), 1u);
    EXPECT_TRUE(host.HasLog(kWarn, "Not Support the Convertion between different format. Src[1]"));
    EXPECT_TRUE(host.Frames().empty());
    EXPECT_TRUE(host.Calls().empty());
}

// After a remote video state change the next frame repeats the size notice to the host. The source
// is not resized again, because the size has not changed.
TEST_F(AgoraRender, VideoStateChangeRepeatsTheSizeNotice) {
    Send(64, 32);
    host.Clear();
    kit::SetRemoteVideoState(42, agora::rtc::REMOTE_VIDEO_STATE_DECODING,
                             agora::rtc::REMOTE_VIDEO_STATE_REASON_REMOTE_UNMUTED, 0);
    kit::WaitIdle();
    Send(64, 32);
    EXPECT_TRUE(host.Calls("Resized").empty());
    auto notes = host.Calls("onCustomVideoSizeChanged");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].a, 64);
    EXPECT_EQ(notes[0].b, 32);
    host.Clear();
    Send(64, 32);
    // The repeated notice happens only once; a later frame of the same size is silent again.
    EXPECT_TRUE(host.Calls("onCustomVideoSizeChanged").empty());
}

TEST_F(AgoraRender, UnboundUsersAndUnknownSources) {
    kit::AddRemoteUser("room", 43);
    kit::WaitIdle();
    host.Clear();
    // User 43 has no binding, so its frame produces no calls.
    kit::SendRemoteFrame(43, {8, 8, 0, 4});
    kit::WaitIdle();
    EXPECT_TRUE(host.Calls().empty());
    // A source name the host does not know: resize and notice, no output.
    ASSERT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"Z","uid":"43"})"));
    host.Clear();
    kit::SendRemoteFrame(43, {8, 8, 0, 4});
    kit::WaitIdle();
    auto resized = host.Calls("Resized");
    ASSERT_EQ(resized.size(), 1u);
    // Binding to a source name the host does not know still resizes (through a null source) and
    // still sends the notice, but nothing is output.
    EXPECT_EQ(resized[0].source, nullptr);
    EXPECT_EQ(host.Calls("onCustomVideoSizeChanged").size(), 1u);
    EXPECT_TRUE(host.Frames().empty());
    // Offline users keep their binding.
    kit::RemoveRemoteUser(42, agora::rtc::USER_OFFLINE_QUIT);
    kit::WaitIdle();
    EXPECT_EQ(host.SourceRefs("A"), 1);
    EXPECT_TRUE(api_rtc_unbind_obs_source_with_rtc_uid(R"({"source_name":"A"})"));
    EXPECT_EQ(host.SourceRefs("A"), 0);
    // Unbinding a name that is no longer bound fails and logs that no binding exists.
    EXPECT_FALSE(api_rtc_unbind_obs_source_with_rtc_uid(R"({"source_name":"A"})"));
    EXPECT_TRUE(
        host.HasLog(kInfo, "[agora] fn:UnbindObsSourceWithRtcUid, Source[A] No Relative Info"));
}

// The uid is taken from the JSON as text: the maximum value converts in full, while non-digit text
// and a JSON number both give uid 0.
TEST_F(AgoraRender, BindConvertsTheUidText) {
    host.AddSource("B");
    host.AddSource("C");
    ASSERT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"B","uid":"4294967295"})"));
    ASSERT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"C","uid":"no digits"})"));
    // A JSON number is no uid text: it binds uid 0 too.
    ASSERT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"D","uid":43})"));
    EXPECT_TRUE(host.HasLog(
        kInfo, "[agora] fn:BindObsSourceWithRtcUid, Bind OBS-Source[D] With RTC-UID[0]"));
    EXPECT_TRUE(host.HasLog(kInfo,
                            "[agora] fn:BindObsSourceWithRtcUid, Bind OBS-Source[B] With "
                            "RTC-UID[4294967295]"));
    EXPECT_TRUE(host.HasLog(
        kInfo, "[agora] fn:BindObsSourceWithRtcUid, Bind OBS-Source[C] With RTC-UID[0]"));
    // Shutdown releases the reference held for each bound source.
    api_rtc_shutdown(true);
    // Deleting the back end released every binding and every plane.
    EXPECT_EQ(host.SourceRefs("A"), 0);
    EXPECT_EQ(host.SourceRefs("B"), 0);
    EXPECT_EQ(host.SourceRefs("C"), 0);
}

TEST_F(AgoraRender, PlanesAreFreedWithTheBackEnd) {
    // TestHost::Allocs is a running count of live allocations made through the host, taken here as
    // the starting point.
    const long before = TestHost::Allocs();
    Send(32, 16);
    // The size change reallocates the planes, so the count rises above the starting point.
    Send(48, 16);  // reallocated on the size change
    EXPECT_GT(TestHost::Allocs(), before);
    api_rtc_shutdown(true);
    // Shutdown frees the planes and also the binding record made in SetUp, so the count ends below
    // the starting point.
    EXPECT_LT(TestHost::Allocs(), before);  // the binding's record went too
}

}  // namespace
}  // namespace agora_test
