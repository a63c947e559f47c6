// Fixture for the TRTC back end: a fresh simulated service and test host per
// test, castvane started with type 2, and a shutdown at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "liteav/TRTCStandinControl.h"
#include "test_host.h"

namespace castvane_test {

constexpr int kTrtc = 2;

class TrtcTest : public ::testing::Test {
protected:
    void SetUp() override {
        trtc_standin::Reset();
        host = std::make_unique<TestHost>();
    }

    void TearDown() override {
        api_rtc_shutdown(false);
        trtc_standin::FlushMainQueue();
        trtc_standin::WaitReleased();  // frames still under way end first
        host.reset();
    }

    void Start(bool registerFuncs = true) {
        ASSERT_TRUE(api_rtc_startup(kTrtc, "{}", host.get()));
        if (registerFuncs) host->Register();
        trtc_standin::FlushMainQueue();  // the handler is registered
    }

    void Join(const std::string& userId = "me") {
        const std::string json = R"({"sdkAppId":"1400000001","userId":")" + userId +
                                 R"(","userSig":"secret-sig","roomId":"42"})";
        ASSERT_TRUE(api_rtc_join_room(json.c_str()));
        trtc_standin::FlushMainQueue();
    }

    // A remote user in the room whose main video is available and viewed.
    void AddPublisher(const std::string& userId) {
        trtc_standin::AddRemoteUser(userId);
        trtc_standin::SetRemoteVideoAvailable(userId, true);
        trtc_standin::FlushMainQueue();
    }

    static bool Bind(const std::string& name, const std::string& uid) {
        const std::string json = R"({"source_name":")" + name + R"(","uid":")" + uid + R"("})";
        return api_rtc_bind_obs_source_with_rtc_uid(json.c_str());
    }

    static bool Unbind(const std::string& name) {
        const std::string json = R"({"source_name":")" + name + R"("})";
        return api_rtc_unbind_obs_source_with_rtc_uid(json.c_str());
    }

    static void Publish(const std::string& userId, uint32_t w, uint32_t h, uint32_t seed = 1,
                        int count = 1) {
        trtc_standin::PublishPattern(userId, w, h, seed, count);
        trtc_standin::FlushVideo();
    }

    std::unique_ptr<TestHost> host;
};

}  // namespace castvane_test
