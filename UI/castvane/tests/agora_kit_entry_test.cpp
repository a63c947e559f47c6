// Agora events whose own allocations fail: each ends with its line, and
// nothing reaches the kit's thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AgoraWrapperEventHandler.h"
#include "kit_entry_sweep.h"

namespace {

using castvane_test::CountingCallback;
using castvane_test::SweepKitEntry;
using castvane_test::TestHost;
using castvane_test::UnfailedLog;

TEST(AgoraKitEntry, AnEventWhoseAllocationFailsEndsWithItsLine) {
    TestHost host;
    CountingCallback cb;
    AgoraEventHandler handler;
    handler.SetCustomCallback(&cb);
    const agora::rtc::AudioVolumeInfo speakers[2] = {{4000000001u, 7, 0}, {4000000002u, 9, 0}};
    // Longer than any inline string, so that the message is allocated.
    const std::string msg(40, 'm');

    SweepKitEntry(host, cb, "[agora] fn:onAudioVolumeIndication, Failed: std::bad_alloc",
                  [&] { handler.onAudioVolumeIndication(speakers, 2, 16); });
    SweepKitEntry(host, cb, "[agora] fn:onStreamMessage, Failed: std::bad_alloc",
                  [&] { handler.onStreamMessage(5, 1, msg.data(), msg.size()); });
}

// Frames the kit still delivers once the handler is closed to the host (as
// after a release that did not wait) allocate nothing, so that no Failed line
// can follow a shutdown's return: an I420 frame writes nothing, one of
// another type only its format line.
TEST(AgoraKitEntry, AFrameAfterTheHandlerClosesAllocatesNothing) {
    TestHost host;
    CountingCallback cb;
    AgoraEventHandler handler;
    handler.SetCustomCallback(&cb);
    ASSERT_TRUE(handler.BindObsSourceWithRtcUid("guest", "7"));
    handler._CloseToHost();
    std::vector<uint8_t> y(8 * 4), u(4 * 2), v(4 * 2);
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        agora::media::IVideoFrameObserver::VideoFrame frame{};
        frame.type = static_cast<agora::media::VIDEO_FRAME_TYPE>(type);
        frame.width = 8;
        frame.height = 4;
        frame.yStride = 8;
        frame.uStride = frame.vStride = 4;
        frame.yBuffer = y.data();
        frame.uBuffer = u.data();
        frame.vBuffer = v.data();
        host.Clear();
        {
            UnfailedLog log;
            failing_new::Arm(1);
            EXPECT_TRUE(handler.onRenderVideoFrame(7, frame));
            EXPECT_FALSE(failing_new::Disarm()) << "the frame allocated";
        }
        std::vector<std::string> lines;
        for (const auto& l : host.Logs()) lines.push_back(l.text);
        EXPECT_EQ(lines, type == 0 ? std::vector<std::string>{}
                                   : std::vector<std::string>{
                                         "Not Support the Convertion between different format. "
                                         "Src[1]"});
    }
    EXPECT_EQ(cb.calls.load(), 0);
}

}  // namespace
