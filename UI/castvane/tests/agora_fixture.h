// Shared set-up of the Agora back-end tests: a clean stand-in kit and a test
// host for every test, and helpers to start and join through the exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agora_standin_control.h"
#include "castvane.h"
#include "test_host.h"

namespace agora_test {

namespace kit = agora_standin;
using castvane_test::HostCall;
using castvane_test::TestHost;

const int kInfo = 300;
const int kWarn = 200;

inline std::vector<kit::CallRecord> CallsNamed(const std::string& name) {
    std::vector<kit::CallRecord> out;
    for (auto& c : kit::Calls())
        if (c.name == name) out.push_back(c);
    return out;
}

template <typename T>
T ReadAt(const std::vector<uint8_t>& bytes, size_t offset) {
    T v{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

class AgoraTest : public ::testing::Test {
protected:
    void SetUp() override { kit::Reset(); }
    void TearDown() override {
        api_rtc_shutdown(true);
        kit::Reset();
    }

    bool Start(const char* json = R"({"appID":"app-1"})", ICallback* cb = nullptr) {
        bool ok = api_rtc_startup(1, json, cb ? cb : &host);
        host.Register();
        return ok;
    }
    // Start, join "room" as uid 1 and wait for the join to be reported.
    void StartAndJoin() {
        ASSERT_TRUE(Start());
        ASSERT_TRUE(api_rtc_join_room(R"({"token":"t0k","channelId":"room","uid":"1"})"));
        kit::WaitIdle();
    }

    TestHost host;
};

}  // namespace agora_test
