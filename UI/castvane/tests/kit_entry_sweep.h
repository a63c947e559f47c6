// Kit entries (events) with their allocations made to fail: the test thread
// stands in for the kit's, calling the handler as the kit would. Nothing may
// leave an entry, and an entry whose allocation failed either reached the host
// as usual or ended with its "Failed" line, reaching nothing more.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <string>

#include "failing_new.h"
#include "test_host.h"

namespace castvane_test {

// libobs's log handler runs inside the bridge's calls, and the test host
// records each line with allocations of its own: those are not the bridge's
// to fail.
class UnfailedLog {
public:
    UnfailedLog() {
        base_get_log_handler(&next_, &param_);
        base_set_log_handler(&UnfailedLog::Handle, this);
    }
    ~UnfailedLog() { base_set_log_handler(next_, param_); }
    UnfailedLog(const UnfailedLog&) = delete;
    UnfailedLog& operator=(const UnfailedLog&) = delete;

private:
    static void Handle(int level, const char* format, va_list args, void* p) {
        failing_new::Pause pause;
        auto* self = static_cast<UnfailedLog*>(p);
        self->next_(level, format, args, self->param_);
    }
    log_handler_t next_ = nullptr;
    void* param_ = nullptr;
};

// A host callback that only counts, allocating nothing.
class CountingCallback : public OpCallback {
public:
    void Op(const char*) override { ++calls; }
    std::atomic<int> calls{0};
};

// Sweeps entry(), one kit event into a handler whose callback is `cb`, with
// each of its allocations on this thread failing in turn.
template <typename Entry>
void SweepKitEntry(TestHost& host, CountingCallback& cb, const std::string& failedLine,
                   Entry entry) {
    UnfailedLog unfailed;
    host.Clear();
    const long failures = failing_new::Sweep(
        [&] {
            entry();
            return true;
        },
        [&](const std::optional<bool>& ok, bool failed) {
            ASSERT_TRUE(ok.has_value());
            if (failed) {
                EXPECT_EQ(cb.calls.load(), 0) << "the host heard half an event";
                EXPECT_TRUE(host.HasLog(LOG_WARNING, failedLine)) << failedLine;
            } else {
                EXPECT_EQ(cb.calls.load(), 1) << "the event went through unheard";
                EXPECT_FALSE(host.AnyLogContains("Failed"));
            }
            cb.calls = 0;
            host.Clear();
        });
    EXPECT_GT(failures, 0) << "no allocation to fail";
}

}  // namespace castvane_test
