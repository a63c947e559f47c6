// Frames and events flow from the kit's threads while the host binds,
// unbinds, sends messages and replaces the back end with release(false).
// Meant for the ThreadSanitizer build; in the others it checks the same
// bookkeeping.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "agora_fixture.h"

namespace agora_test {
namespace {

using castvane_test::Hold;

TEST_F(AgoraTest, StressBindingsMessagesAndShutdownWhileMediaFlows) {
    host.SetKeepFrames(false);
    host.AddSource("S1");
    host.AddSource("S2");
    kit::SetVideoThreadCount(2);
    for (uint32_t uid : {11u, 12u, 13u}) {
        kit::AddRemoteUser("room", uid);
        kit::StartRemoteVideo(uid, {uid == 11 ? 33 : 16, uid == 12 ? 1 : 9, 0, 7});
    }

    std::atomic<bool> stop{false};
    // Events from the kit's event thread, raised from a thread of the test.
    std::thread events([&] {
        uint32_t i = 0;
        while (!stop.load()) {
            ++i;
            const uint32_t uid = 11 + i % 3;
            kit::SetRemoteVideoState(uid, agora::rtc::REMOTE_VIDEO_STATE_DECODING,
                                     agora::rtc::REMOTE_VIDEO_STATE_REASON_INTERNAL, int(i));
            kit::SetRemoteAudioMuted(uid, i % 2 == 0);
            kit::ReportVolumes({{uid, i % 256, 0}, {0, 1, 0}}, 3);
            kit::SendRemoteStreamMessage(uid, int(1 + i % 3), "m" + std::to_string(i));
            kit::SendRemoteStreamMessageError(uid, int(i % 4), 1, 2, 3);
            if (i % 16 == 0) kit::Rejoin();
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < 12; ++round) {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(api_rtc_join_room(R"({"channelId":"room","uid":"1"})"));
        for (int i = 0; i < 40; ++i) {
            const std::string uid = std::to_string(11 + i % 3);
            api_rtc_bind_obs_source_with_rtc_uid(
                ("{\"source_name\":\"S1\",\"uid\":\"" + uid + "\"}").c_str());
            api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"S2","uid":"12"})");
            api_rtc_send_custom_message(
                ("{\"group_id\":" + std::to_string(i % 5) + ",\"msg\":\"x\"}").c_str());
            api_rtc_unbind_obs_source_with_rtc_uid(R"({"source_name":"S1"})");
            if (i % 3 == 0) api_rtc_unbind_obs_source_with_rtc_uid(R"({"source_name":"S2"})");
            std::this_thread::yield();
        }
        if (round == 0) {
            // On a loaded machine the churn above may see no frame at all:
            // hold one binding until frames have reached the host.
            api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"S1","uid":"11"})");
            for (int i = 0; i < 2000 && host.FrameCount() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (round % 3 == 2) {
            ASSERT_TRUE(api_rtc_leave_room());
        }
        // Bindings left behind are released when the back end goes.
        api_rtc_shutdown(false);
    }
    stop.store(true);
    events.join();
    kit::Reset();
    EXPECT_EQ(kit::RunningThreads(), 0);
    EXPECT_EQ(host.SourceRefs("S1"), 0);
    EXPECT_EQ(host.SourceRefs("S2"), 0);
    EXPECT_GT(host.FrameCount(), 0u);
}

// A shutdown without wait waits for the frame under way, and the frame's
// source has been released once when it returns; the kit's release still
// gets false.
TEST_F(AgoraTest, ShutdownWithoutWaitWaitsForTheFrameUnderWay) {
    kit::AddRemoteUser("room", 42);
    StartAndJoin();
    host.AddSource("A");
    ASSERT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"A","uid":"42"})"));
    std::mutex m;
    std::vector<std::string> order;
    Hold hold;
    std::atomic<bool> first{true};
    host.SetOnOutput([&] {
        if (!first.exchange(false)) return;
        hold.Enter();
        std::lock_guard<std::mutex> l(m);
        order.push_back("output ended");
    });
    kit::SendRemoteFrame(42, {8, 4, 0, 8});
    hold.WaitHeld();
    kit::ClearCalls();
    int refsAtReturn = -1;
    auto shutdown = std::async(std::launch::async, [&] {
        api_rtc_shutdown(false);
        refsAtReturn = host.SourceRefs("A");
        std::lock_guard<std::mutex> l(m);
        order.push_back("shutdown returned");
    });
    // Past the kit's release, which does not wait.
    while (kit::CallNames().empty()) std::this_thread::yield();
    hold.Open();
    shutdown.wait();
    EXPECT_EQ(order, (std::vector<std::string>{"output ended", "shutdown returned"}));
    EXPECT_EQ(refsAtReturn, 0);
    EXPECT_EQ(host.Calls("ReleaseSource").size(), 1u);
    ASSERT_EQ(kit::Calls().size(), 1u);
    EXPECT_EQ(kit::Calls()[0].name, "release");
    EXPECT_EQ(kit::Calls()[0].ints, std::vector<long long>{0});
    kit::WaitReleased();
    host.SetOnOutput(nullptr);
    EXPECT_EQ(kit::RunningThreads(), 0);
}

}  // namespace
}  // namespace agora_test
