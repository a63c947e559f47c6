// Agora events whose own allocations fail: each ends with its line, and
// nothing reaches the kit's thread.
#include <gtest/gtest.h>

#include <string>

#include "AgoraWrapperEventHandler.h"
#include "kit_entry_sweep.h"

namespace {

using castvane_test::CountingCallback;
using castvane_test::SweepKitEntry;
using castvane_test::TestHost;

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

}  // namespace
