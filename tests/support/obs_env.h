// The one libobs instance of a test program: started with guestfeed open and
// warmed up before the first test, stopped after the last.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "obs_host.h"

namespace obs_host {

class Environment : public ::testing::Environment {
public:
    // *module receives the opened guestfeed module.
    Environment(uint32_t width, uint32_t height, obs_module_t** module)
        : width_(width), height_(height), module_(module) {}

    void SetUp() override {
        std::string why;
        ASSERT_TRUE(Start(width_, height_, &why)) << why;
        *module_ = OpenGuestfeed(&why);
        ASSERT_NE(*module_, nullptr) << why;
        ASSERT_TRUE(WarmUp(&why)) << why;
    }
    void TearDown() override { Stop(); }

private:
    uint32_t width_, height_;
    obs_module_t** module_;
};

}  // namespace obs_host
