// The host registers its bridge functions again while a bound user's video
// flows (a host reloading its bridge), on each back end. Every frame of that
// user changes size, so each calls the resize function and then the output
// function on its kit thread: both must come from one registered set. Meant
// for the ThreadSanitizer build as much as for the check itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "castvane.h"
#include "kits.h"
#include "liteav/TRTCStandinControl.h"
#include "test_host.h"
#ifdef CASTVANE_HAVE_AGORA
#include "agora_standin_control.h"
#endif

namespace {

using castvane_test::Kit;
using castvane_test::KitName;
using castvane_test::Kits;

// Output calls made through each set.
std::atomic<int> g_outputs[2];
std::atomic<int> g_torn{0};
std::atomic<int> g_refs{0};
int g_source;
// The set whose resize function ran last on this kit thread.
thread_local int t_resizedBy = -1;

template <int Set>
void Output(void*, void*) {
    if (t_resizedBy != Set) ++g_torn;
    t_resizedBy = -1;
    ++g_outputs[Set];
}
template <int Set>
void Resized(void*, int, int) {
    t_resizedBy = Set;
}
void* Get(const char*) {
    ++g_refs;
    return &g_source;
}
void Release(void* source) {
    if (source) --g_refs;
}

template <int Set>
void RegisterSet() {
    api_rtc_register_obs_bridge_funcs(Output<Set>, Get, Release, Resized<Set>);
}

int Outputs() { return g_outputs[0].load() + g_outputs[1].load(); }

class BridgeRegistration : public ::testing::TestWithParam<Kit> {
protected:
    void SetUp() override {
        Reset();
        for (auto& n : g_outputs) n = 0;
        g_torn = 0;
        g_refs = 0;
    }
    void TearDown() override {
        api_rtc_shutdown(true);
        Reset();
    }
    bool Agora() const { return GetParam() == Kit::Agora; }

    void Reset() {
#ifdef CASTVANE_HAVE_AGORA
        if (Agora()) return agora_standin::Reset();
#endif
        trtc_standin::FlushMainQueue();
        trtc_standin::Reset();
    }

    // Started, set 0 registered, in the room with user "7" / "alice" bound.
    void BringUp() {
#ifdef CASTVANE_HAVE_AGORA
        if (Agora()) {
            ASSERT_TRUE(api_rtc_startup(1, R"({"appID":"app"})", &host));
            RegisterSet<0>();
            agora_standin::AddRemoteUser("room", 7);
            ASSERT_TRUE(api_rtc_join_room(R"({"channelId":"room","uid":"1"})"));
            agora_standin::WaitIdle();
            ASSERT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"A","uid":"7"})"));
            return;
        }
#endif
        ASSERT_TRUE(api_rtc_startup(2, "{}", &host));
        RegisterSet<0>();
        trtc_standin::FlushMainQueue();
        ASSERT_TRUE(
            api_rtc_join_room(R"({"sdkAppId":"1","userId":"me","userSig":"s","roomId":"42"})"));
        trtc_standin::FlushMainQueue();
        trtc_standin::AddRemoteUser("alice");
        trtc_standin::SetRemoteVideoAvailable("alice", true);
        trtc_standin::FlushMainQueue();
        ASSERT_TRUE(api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"A","uid":"alice"})"));
    }

    // One frame of the bound user, of another size than the one before it,
    // delivered before it returns; from one thread at a time.
    void SendFrame() {
        const int i = sent++;
        const int w = 8 + 2 * (i % 2);
#ifdef CASTVANE_HAVE_AGORA
        if (Agora()) {
            agora_standin::SendRemoteFrame(7, {w, 4, 0, 8});
            agora_standin::WaitIdle();
            return;
        }
#endif
        trtc_standin::PublishPattern("alice", uint32_t(w), 4, uint32_t(i), 1);
        trtc_standin::FlushVideo();
    }

    castvane_test::TestHost host;
    int sent = 0;
};

TEST_P(BridgeRegistration, AFrameUsesTheSetBeforeOrTheSetAfterNeverATornOne) {
    BringUp();
    std::atomic<bool> stop{false};
    std::thread kitSide([&] {
        while (!stop.load()) SendFrame();
    });
    // Registrations back and forth, until frames have come through during
    // them.
    const int before = Outputs();
    for (int i = 0; Outputs() < before + 50; ++i) {
        if (i % 2) {
            RegisterSet<1>();
        } else {
            RegisterSet<0>();
        }
    }
    RegisterSet<1>();
    stop = true;
    kitSide.join();

    // Every frame after the last registration uses its set.
    const int afterOutputs = g_outputs[1].load();
    SendFrame();
    SendFrame();
    EXPECT_EQ(g_outputs[1].load(), afterOutputs + 2);
    EXPECT_EQ(g_torn.load(), 0) << "frames whose resize and output came from different sets";

    api_rtc_shutdown(true);
    EXPECT_EQ(g_refs.load(), 0) << "a source reference is held after the shutdown";
}

INSTANTIATE_TEST_SUITE_P(BackEnds, BridgeRegistration, ::testing::ValuesIn(Kits()),
                         [](const ::testing::TestParamInfo<Kit>& i) {
                             return std::string(KitName(i.param));
                         });

}  // namespace
