// TRTC room events whose own allocations fail: each ends with its line, and
// nothing reaches the kit's thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TXWrapperEventHandler.h"
#include "kit_entry_sweep.h"

namespace {

using castvane_test::CountingCallback;
using castvane_test::SweepKitEntry;
using castvane_test::TestHost;
using castvane_test::UnfailedLog;

TEST(TrtcKitEntry, AnEventWhoseAllocationFailsEndsWithItsLine) {
    TestHost host;
    CountingCallback cb;
    TXEventHandler handler;
    handler.SetCustomCallback(&cb);
    // Longer than any inline string, so that each text is allocated.
    const std::string user(40, 'u');
    const std::string msg(40, 'm');
    liteav::TRTCVolumeInfo volumes[2];
    volumes[0].userId = user.c_str();
    volumes[0].volume = 7;
    volumes[1].userId = user.c_str();
    volumes[1].volume = 9;

    SweepKitEntry(host, cb, "[TRTC] fn:onUserVoiceVolume, Failed: std::bad_alloc",
                  [&] { handler.onUserVoiceVolume(volumes, 2, 16); });
    SweepKitEntry(host, cb, "[TRTC] fn:onRecvCustomCmdMsg, Failed: std::bad_alloc", [&] {
        handler.onRecvCustomCmdMsg(user.c_str(), 3, 1, reinterpret_cast<const uint8_t*>(msg.data()),
                                   static_cast<uint32_t>(msg.size()));
    });
}

// A frame the kit still delivers once the handler is closed to the host (as
// after a shutdown that left the kit holding it) passes no gate, so it may
// allocate nothing: a failed allocation would write its line after the
// shutdown's return. The frame's user id is longer than any this thread has
// looked up, so that copying it would allocate.
TEST(TrtcKitEntry, AFrameAfterTheHandlerClosesAllocatesNothing) {
    TestHost host;
    CountingCallback cb;
    TXEventHandler handler;
    handler.SetCustomCallback(&cb);
    const std::string user(1 << 16, 'u');
    ASSERT_TRUE(handler.BindObsSourceWithRtcUid("guest", user));
    handler._CloseToHost();
    std::vector<uint8_t> i420(8 * 4 * 3 / 2);
    liteav::TRTCVideoFrame frame;
    frame.pixelFormat = liteav::TRTCVideoPixelFormat_I420;
    frame.bufferType = liteav::TRTCVideoBufferType_Buffer;
    frame.data = reinterpret_cast<char*>(i420.data());
    frame.length = static_cast<uint32_t>(i420.size());
    frame.width = 8;
    frame.height = 4;
    host.Clear();
    {
        UnfailedLog log;
        failing_new::Arm(1);
        handler.onRenderVideoFrame(user.c_str(), liteav::TRTCVideoStreamTypeBig, &frame);
        EXPECT_FALSE(failing_new::Disarm()) << "the frame allocated";
    }
    EXPECT_TRUE(host.Logs().empty()) << host.Logs().front().text;
    EXPECT_EQ(cb.calls.load(), 0);
}

}  // namespace
