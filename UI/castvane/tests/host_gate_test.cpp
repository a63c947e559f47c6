// The gate that every call into the host passes, by itself: what a closed
// gate refuses and what a drain waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "BaseWrapperEventHandler.h"

namespace {

// Lets the test step a thread through its passes.
class Step {
public:
    void Signal() {
        std::lock_guard<std::mutex> l(m);
        done = true;
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return done; });
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

TEST(HostGate, AClosedGateRefusesEveryPassAndPassesNest) {
    HostGate gate;
    {
        HostGate::Pass outer(gate);
        EXPECT_TRUE(outer);
        EXPECT_TRUE(gate.HeldByThisThread());
        {
            HostGate::Pass inner(gate);
            EXPECT_TRUE(inner);
        }
        EXPECT_TRUE(gate.HeldByThisThread());
        gate.Close();
        HostGate::Pass late(gate);
        EXPECT_FALSE(late);
        gate.Drain();  // only this thread's own pass is left
    }
    EXPECT_FALSE(gate.HeldByThisThread());
    HostGate::Pass refused;
    EXPECT_FALSE(refused);
}

// A drain made from inside a pass waits for the other thread's pass, not
// for its own, nor for a pass of another gate; a drain on a thread without
// one waits for that own pass too.
TEST(HostGate, ADrainWaitsForOtherThreadsPassesOnly) {
    HostGate gate, other;
    Step entered, leave;
    std::thread holder([&] {
        HostGate::Pass pass(gate);
        entered.Signal();
        leave.Wait();
    });
    entered.Wait();
    std::promise<void> drained;
    std::future<void> drainedThere = drained.get_future();
    std::thread drainer;
    {
        HostGate::Pass own(gate);
        HostGate::Pass elsewhere(other);
        gate.Close();
        drainer = std::thread([&] {
            gate.Drain();
            drained.set_value();
        });
        leave.Signal();
        gate.Drain();  // returns once the holder has left
        holder.join();
        EXPECT_NE(drainedThere.wait_for(std::chrono::seconds(0)), std::future_status::ready)
            << "a drain without a pass of its own returned while one was held";
    }
    drainedThere.wait();
    drainer.join();
}

}  // namespace
