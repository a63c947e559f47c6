// TRTC room events whose own allocations fail: each ends with its line, and
// nothing reaches the kit's thread.
#include <gtest/gtest.h>

#include <string>

#include "TXWrapperEventHandler.h"
#include "kit_entry_sweep.h"

namespace {

using castvane_test::CountingCallback;
using castvane_test::SweepKitEntry;
using castvane_test::TestHost;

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

}  // namespace
