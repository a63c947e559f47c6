// TRTC back-end paths the exports cannot reach: a second start-up, an engine
// that holds no cloud object, and a handler without a host callback.
#include <gtest/gtest.h>

#include <vector>

#include "TXWrapperEngine.h"
#include "TXWrapperEventHandler.h"
#include "liteav/TRTCStandinControl.h"
#include "test_host.h"

namespace {

using castvane_test::TestHost;

// Fixture whose TestHost collects the log lines and host calls that every test below checks
// through HasLog, AnyLogContains and Calls.
class TrtcUnit : public ::testing::Test {
protected:
    // Reset runs before each test body, so the CallNames, Calls and HasCloud checks see only what
    // the current test did.
    void SetUp() override { trtc_standin::Reset(); }
    TestHost host;
};

// Startup succeeds once, then returns false with an info line; after the first Shutdown, a second
// Shutdown only logs and makes no kit call.
TEST_F(TrtcUnit, SecondStartupAndSecondShutdownAreTurnedAway) {
    TXWrapperEngine engine(&host);
    EXPECT_TRUE(engine.Startup("{}"));
    EXPECT_FALSE(engine.Startup("{}"));
    EXPECT_TRUE(host.HasLog(LOG_INFO, "[TRTC] fn:Startup, Already Init, no need to init again"));
    engine.Shutdown(false);
    // Dropping the calls made by the first Shutdown means the empty check at the end covers the
    // second Shutdown alone.
    trtc_standin::ClearCalls();
    engine.Shutdown(true);
    EXPECT_TRUE(host.HasLog(
        LOG_INFO, "[TRTC] fn:Shutdown, Init Failed or already shutdown, no need to shutdown"));
    EXPECT_TRUE(trtc_standin::CallNames().empty());
}

// On an engine that was never started, each push, configuration and room call below still returns
// true and only writes log lines; no kit call is made and no cloud is created.
TEST_F(TrtcUnit, WithoutACloudObjectNothingReachesTheKit) {
    TXWrapperEngine engine(&host);  // never started
    // 8x4 RGBA is 8*4*4 = 128 bytes, each set to 9; the row stride of 32 is 8 pixels times 4
    // bytes.
    std::vector<uint8_t> rgba(8 * 4 * 4, 9);
    BridgeVideoFrame video{};
    video.width = 8;
    video.height = 4;
    video.data[0] = rgba.data();
    video.linesize[0] = 32;
    // 960 samples hold 480 frames of two interleaved channels.
    std::vector<int16_t> pcm(960);
    BridgeAudioFrame audio{};
    audio.data[0] = reinterpret_cast<uint8_t*>(pcm.data());
    audio.frames = 480;
    audio.channels = 2;
    EXPECT_TRUE(engine.PushExternalVideoFrame(&video));
    EXPECT_TRUE(
        host.HasLog(LOG_WARNING, "[TRTC] fn:PushExternalVideoFrame, Ptr of RTC Engine NULL!!!"));
    EXPECT_TRUE(engine.PushExternalAudioFrame(&audio));
    EXPECT_TRUE(
        host.HasLog(LOG_WARNING, "[TRTC] fn:PushExternalAudioFrame, Ptr of RTC Engine NULL!!!"));
    EXPECT_TRUE(engine.SetVideoEncoderConfiguration(R"({"width":640,"height":360,"fps":15})"));
    // 640:360 reduces to 16:9 by dividing both by 40, the ratio expected in the log.
    EXPECT_TRUE(host.HasLog(LOG_INFO, "Calc Ratio: 16:9"));
    EXPECT_TRUE(host.AnyLogContains("[TRTC] fn:SetVideoEncoderConfiguration, width:640"));
    // The user id is recorded even without a cloud, and LeaveRoom empties it again further down.
    EXPECT_TRUE(engine.JoinRoom(R"({"userId":"me","userSig":"s","roomId":"1"})"));
    EXPECT_STREQ(engine.GetUserIdAsCStr(), "me");
    EXPECT_TRUE(engine.MuteLocalAudio(R"({"mute":1})"));
    EXPECT_TRUE(engine.MuteLocalVideo(R"({"mute":1})"));
    EXPECT_TRUE(engine.EnableVolumeIndication(R"({"interval":100})"));
    engine.SendCustomMessage(R"({"group_id":1,"msg":"m"})");
    engine._EnableCustomSampling();
    EXPECT_TRUE(engine.LeaveRoom());
    EXPECT_STREQ(engine.GetUserIdAsCStr(), "");
    // Both checks run after all the calls above, so none of them, _EnableCustomSampling included,
    // reached the kit.
    EXPECT_TRUE(trtc_standin::CallNames().empty());
    EXPECT_FALSE(trtc_standin::HasCloud());
}

// The id follows the latest JoinRoom, is cut to its first 159 characters, and is cleared by
// Shutdown.
TEST_F(TrtcUnit, UserIdFollowsJoinLeaveAndShutdown) {
    TXWrapperEngine engine(&host);
    EXPECT_STREQ(engine.GetUserIdAsCStr(), "");
    // Startup takes a null configuration here, as well as "{}" in the other tests.
    ASSERT_TRUE(engine.Startup(nullptr));
    ASSERT_TRUE(engine.JoinRoom(R"({"userId":"first"})"));
    EXPECT_STREQ(engine.GetUserIdAsCStr(), "first");
    const std::string longId(200, 'k');
    ASSERT_TRUE(engine.JoinRoom((R"({"userId":")" + longId + R"("})").c_str()));
    // A 200-character id is returned as its first 159 characters.
    EXPECT_EQ(std::string(engine.GetUserIdAsCStr()), longId.substr(0, 159));
    engine.Shutdown(false);
    EXPECT_STREQ(engine.GetUserIdAsCStr(), "");
}

// A handler with neither a callback nor a parent engine is expected to log for each event and
// reach neither the host nor the kit.
TEST_F(TrtcUnit, EventsWithoutAHostCallbackOnlyWarn) {
    TXEventHandler handler;  // no callback, no parent engine
    handler.onWarning(3, "low", nullptr);
    handler.onError(-4, "bad", nullptr);
    handler.onEnterRoom(12);
    handler.onExitRoom(1);
    handler.onRemoteUserEnterRoom("alice");
    handler.onRemoteUserLeaveRoom("alice", 0);
    handler.onUserVideoAvailable("alice", true);
    handler.onUserSubStreamAvailable("alice", true);
    handler.onUserAudioAvailable("alice", false);
    handler.onConnectionLost();
    handler.onUserVoiceVolume(nullptr, 0, 0);
    const uint8_t msg[] = {'h', 'i'};
    handler.onRecvCustomCmdMsg("alice", 1, 2, msg, 2);
    handler.onMissCustomCmdMsg(nullptr, 1, 2, 3);
    // Warning and error lines come first, then the missing-callback line.
    EXPECT_TRUE(host.HasLog(LOG_WARNING, "[TRTC] fn:onWarning, Warning code:3, extra msg:low"));
    EXPECT_TRUE(host.HasLog(LOG_WARNING, "[TRTC] fn:onError Error code:-4, extra msg:bad"));
    // Each of the thirteen events logs the same missing-callback warning; the streamed name tells
    // which one failed.
    for (const char* fn : {"onWarning", "onError", "onEnterRoom", "onExitRoom",
                           "onRemoteUserEnterRoom", "onRemoteUserLeaveRoom", "onUserVideoAvailable",
                           "onUserSubStreamAvailable", "onUserAudioAvailable", "onConnectionLost",
                           "onUserVoiceVolume", "onRecvCustomCmdMsg", "onMissCustomCmdMsg"})
        EXPECT_TRUE(
            host.HasLog(LOG_WARNING, std::string("[TRTC] fn:") + fn + ", mptr_callback nullptr"))
            << fn;
    // Room entry and the volume report stop at the missing callback.
    EXPECT_FALSE(host.AnyLogContains("SUC spent"));
    EXPECT_FALSE(host.AnyLogContains("Stop SDK Capturing"));
    // Remote entry writes its uid line at info level, apart from the warning.
    EXPECT_TRUE(host.HasLog(LOG_INFO, "[TRTC] fn:onRemoteUserEnterRoom, uid:alice"));
    // The null uid prints as "(null)"; the third and fourth arguments appear as err_code and
    // missed.
    EXPECT_TRUE(
        host.HasLog(LOG_INFO, "[TRTC] fn:onMissCustomCmdMsg, uid:(null), err_code:2, missed:3"));
    EXPECT_TRUE(host.Calls().empty());
    EXPECT_TRUE(trtc_standin::CallNames().empty());  // no parent engine: no kit calls
}

// A real start and room entry on an engine built with a null callback: the entry event stops at
// the missing callback, so custom video capture is not enabled.
TEST_F(TrtcUnit, RoomEntryWithNullCallbackLeavesCustomCaptureOff) {
    TXWrapperEngine engine(nullptr);
    ASSERT_TRUE(engine.Startup("{}"));
    // The main queue is flushed after Startup and again after JoinRoom, so the room-entry warning
    // checked below has been written before the checks run.
    trtc_standin::FlushMainQueue();
    ASSERT_TRUE(engine.JoinRoom(R"({"userId":"me","userSig":"s","roomId":"1"})"));
    trtc_standin::FlushMainQueue();
    EXPECT_TRUE(host.HasLog(LOG_WARNING, "[TRTC] fn:onEnterRoom, mptr_callback nullptr"));
    EXPECT_TRUE(trtc_standin::Calls("enableCustomVideoCapture").empty());
    engine.Shutdown(false);
}

}  // namespace
