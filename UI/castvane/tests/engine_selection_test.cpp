// Engine selection and the calls made while no back end is loaded.
#include <gtest/gtest.h>

#include "test_host.h"

namespace {

using castvane_test::TestHost;

const char kNoEngine[] = "Engine Pointer NULL, all the functions would fail";

// Every export that returns a result answers false and the others do nothing.
void ExpectAllCallsRefused(TestHost& host) {
    BridgeVideoFrame video{};
    BridgeAudioFrame audio{};
    EXPECT_FALSE(api_rtc_set_video_encoder_configure(R"({"width":640,"height":360})"));
    EXPECT_FALSE(api_rtc_push_external_video_frame(&video));
    EXPECT_FALSE(api_rtc_push_external_audio_frame(&audio));
    EXPECT_FALSE(api_rtc_join_room("{}"));
    EXPECT_FALSE(api_rtc_leave_room());
    EXPECT_FALSE(api_rtc_mute_local_audio(R"({"mute":1})"));
    EXPECT_FALSE(api_rtc_mute_local_video(R"({"mute":1})"));
    EXPECT_FALSE(api_rtc_enable_volume_indication(R"({"interval":300})"));
    api_rtc_send_custom_message(R"({"group_id":1,"msg":"x"})");
    host.AddSource("A");
    host.Register();
    EXPECT_FALSE(api_rtc_bind_obs_source_with_rtc_uid(R"({"source_name":"A","uid":"u"})"));
    EXPECT_FALSE(api_rtc_unbind_obs_source_with_rtc_uid(R"({"source_name":"A"})"));
    api_rtc_shutdown(true);
    // Nothing reached the host, not even the bridge functions.
    EXPECT_TRUE(host.Calls().empty());
    EXPECT_TRUE(host.Logs().empty());
}

TEST(EngineSelection, CallsBeforeStartupDoNothing) {
    TestHost host;
    ExpectAllCallsRefused(host);
}

class UnknownEngineType : public ::testing::TestWithParam<int> {};

TEST_P(UnknownEngineType, StartupFailsWithWarningAndLoadsNothing) {
    TestHost host;
    EXPECT_FALSE(api_rtc_startup(GetParam(), "{}", &host));
    EXPECT_TRUE(host.HasLog(LOG_WARNING, kNoEngine));
    host.Clear();
    ExpectAllCallsRefused(host);
}

#ifdef CASTVANE_HAVE_AGORA
INSTANTIATE_TEST_SUITE_P(Types, UnknownEngineType, ::testing::Values(0, 3, -1, 255));
#else
// Without the Agora back end, type 1 is an unknown type too.
INSTANTIATE_TEST_SUITE_P(Types, UnknownEngineType, ::testing::Values(0, 1, 3, -1, 255));
#endif

}  // namespace
