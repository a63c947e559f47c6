// Source binding and remote video delivery over the TRTC back end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding_table.h"
#include "i420_check.h"
#include "trtc_fixture.h"

namespace {

using castvane_test::HostCall;
using castvane_test::OutputFrame;
using castvane_test::TestHost;
using castvane_test::TrtcTest;
using trtc_standin::FlushMainQueue;

// Each test here starts in a room with two host sources, A and B, whose handles are kept so later
// checks can tell which source a frame or resize went to.
class Binding : public TrtcTest {
protected:
    void SetUp() override {
        // The base SetUp runs first because the sources are added through the host it creates.
        TrtcTest::SetUp();
        srcA = host->AddSource("A");
        srcB = host->AddSource("B");
        Start();
        Join();
    }
    void* srcA = nullptr;
    void* srcB = nullptr;
};

// The planes of one output against the published pattern, packed I420 of
// w x h with chroma planes of (w+1)/2 x (h+1)/2.
void ExpectPattern(const OutputFrame& f, uint32_t w, uint32_t h, uint32_t seed) {
    const auto img = trtc_standin::MakePatternI420(w, h, seed);
    // For 641 x 361 this gives cw = 321, chroma = 321 * 181 = 58101 and area = 231401, so the
    // buffer holds 231401 + 2 * 58101 = 347603 bytes.
    const size_t cw = (w + 1) / 2, chroma = cw * ((h + 1) / 2), area = size_t(w) * h;
    ASSERT_EQ(img.size(), area + 2 * chroma);
    castvane_test::ExpectI420(f, w, h, [&](int plane, uint32_t x, uint32_t y) {
        // Plane 0 is read row by row with stride w; plane 1 starts right after the luma area and
        // plane 2 one chroma plane later, both with stride cw.
        return plane == 0 ? img[size_t(y) * w + x] : img[area + (plane - 1) * chroma + y * cw + x];
    });
    // Only the first three planes carry data, so every further line size must be zero.
    for (int i = 3; i < 8; ++i) EXPECT_EQ(f.linesize[i], 0u);
    EXPECT_EQ(f.timestamp, 0u);
    EXPECT_TRUE(f.extraPlanesNull);
}

// Two frames of one size give one resize and one size notice, both on the video thread, and then
// two outputs whose seeds rise from 5.
TEST_F(Binding, FirstFrameResizesNotifiesAndOutputs) {
    ASSERT_TRUE(Bind("A", "alice"));
    EXPECT_TRUE(host->HasLog(
        LOG_INFO, "[TRTC] fn:BindObsSourceWithRtcUid, Bind OBS-Source[A] With RTC-UID[alice]"));
    AddPublisher("alice");
    // Clearing here keeps the bind log out of the counts, so only what the frames caused is
    // checked.
    host->Clear();
    Publish("alice", 640, 360, 5, 2);
    const auto video = trtc_standin::VideoThread();
    auto resized = host->Calls("Resized");
    // The second frame has the size the first one set, so it resizes nothing.
    ASSERT_EQ(resized.size(), 1u);
    EXPECT_EQ(resized[0].source, srcA);
    EXPECT_EQ(resized[0].a, 640);
    EXPECT_EQ(resized[0].b, 360);
    EXPECT_EQ(resized[0].thread, video);
    auto notices = host->Calls("onCustomVideoSizeChanged");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].uid, "alice");
    EXPECT_EQ(notices[0].a, 640);
    EXPECT_EQ(notices[0].b, 360);
    EXPECT_EQ(notices[0].thread, video);
    EXPECT_TRUE(host->HasLog(LOG_INFO,
                             "[TRTC] fn:onRenderVideoFrame, RTC VFrame Size Change to [640x360]"));
    EXPECT_TRUE(host->HasLog(LOG_INFO, "Notify UI the VFrame Size Changed, Res[640x360]"));
    auto frames = host->Frames();
    ASSERT_EQ(frames.size(), 2u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].source, srcA);
        EXPECT_EQ(frames[i].thread, video);
        ExpectPattern(frames[i], 640, 360, 5 + uint32_t(i));
    }
    // The record borrows the kit's buffer only for the call.
    const BridgeVideoFrame* record = frames[0].record;
    // These are read after the output has returned, so the buffer pointers must already be
    // cleared.
    EXPECT_EQ(record->data[0], nullptr);
    EXPECT_EQ(record->data[1], nullptr);
    EXPECT_EQ(record->data[2], nullptr);
}

TEST_F(Binding, SizeChangesAndOddSizes) {
    ASSERT_TRUE(Bind("A", "alice"));
    AddPublisher("alice");
    host->Clear();
    // A resize happens only when the size differs from the frame before: the repeated 320 x 180
    // makes none, but 320 x 180 after 2 x 1 resizes again, giving five resizes for six frames.
    const std::pair<uint32_t, uint32_t> sizes[] = {{320, 180}, {320, 180}, {641, 361},
                                                   {2, 1},     {320, 180}, {1, 1}};
    for (const auto& [w, h] : sizes) Publish("alice", w, h, w);
    auto resized = host->Calls("Resized");
    std::vector<std::pair<int, int>> got;
    for (const auto& c : resized) got.emplace_back(c.a, c.b);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{
                       {320, 180}, {641, 361}, {2, 1}, {320, 180}, {1, 1}}));
    EXPECT_EQ(host->Calls("onCustomVideoSizeChanged").size(), 5u);
    auto frames = host->Frames();
    ASSERT_EQ(frames.size(), 6u);
    for (size_t i = 0; i < frames.size(); ++i)
        ExpectPattern(frames[i], sizes[i].first, sizes[i].second, sizes[i].first);
}

// Each size in turn through one binding, each frame read whole from the
// kit's buffer.
TEST_F(Binding, EveryPlaneArrivesWholeAtAnySize) {
    // One binding carries every size in turn, so each frame after the first also exercises a size
    // change.
    ASSERT_TRUE(Bind("A", "alice"));
    AddPublisher("alice");
    uint32_t seed = 0;
    for (const castvane_test::PictureSize& s : castvane_test::kRenderSizes) {
        SCOPED_TRACE(::testing::PrintToString(s));
        // Cleared on each round so the one frame of this size is the only output seen.
        host->Clear();
        // Pre-incrementing gives each size its own pattern, starting at seed 1.
        Publish("alice", s.width, s.height, ++seed);
        auto frames = host->Frames();
        ASSERT_EQ(frames.size(), 1u);
        ExpectPattern(frames[0], s.width, s.height, seed);
    }
}

// Remote users alice and bob and the sources S and T through the binding
// table.
class BindingTable : public Binding,
                     public ::testing::WithParamInterface<castvane_test::BindingCase> {
public:
    // User 0 is alice and any other value is bob.
    static std::string Uid(int user) { return user ? "bob" : "alice"; }
    // Declaring Bind with an int user hides the inherited Bind by name in this class, so the
    // string form is reached through Binding explicitly.
    bool Bind(const std::string& name, int user) { return Binding::Bind(name, Uid(user)); }
    bool Unbind(const std::string& name) { return Binding::Unbind(name); }
    void Frame(int user) { Publish(Uid(user), 8, 8); }
    // These four builders spell the back end's log lines for a bind, a bind refused because the
    // source is taken, a release and an unbind of a name with no binding.
    std::string BoundLine(const std::string& name, int user) {
        return "[TRTC] fn:BindObsSourceWithRtcUid, Bind OBS-Source[" + name + "] With RTC-UID[" +
               Uid(user) + "]";
    }
    std::string TakenLine(const std::string& name, int user) {
        return "[TRTC] fn:BindObsSourceWithRtcUid, OBS-Source[" + name +
               "] Already Bound With RTC-UID[" + Uid(user) + "]";
    }
    std::string UnboundLine(const std::string& name) {
        return "[TRTC] fn:UnbindObsSourceWithRtcUid, release [" + name + "] OBS-Sources";
    }
    std::string NotBoundLine(const std::string& name) {
        return "[TRTC] fn:UnbindObsSourceWithRtcUid, No Relative Info[" + name + "]";
    }
};

// Sources S and T and both publishers exist before the case runs, so each step can bind, unbind
// and send frames without further set-up.
TEST_P(BindingTable, EachStepEndsWhatItsUnbindEnds) {
    host->AddSource("S");
    host->AddSource("T");
    AddPublisher("alice");
    AddPublisher("bob");
    castvane_test::RunBindingCase(*host, *this, GetParam());
}

// Each test takes the case's name, so case names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, BindingTable, ::testing::ValuesIn(castvane_test::BindingCases()),
                         [](const ::testing::TestParamInfo<castvane_test::BindingCase>& i) {
                             return std::string(i.param.name);
                         });

// A publisher that is in the room but bound to no source leaves the host with no calls, frames or
// logs.
TEST_F(Binding, FramesOfUnboundUsersAreDropped) {
    AddPublisher("stranger");
    host->Clear();
    Publish("stranger", 16, 16);
    EXPECT_TRUE(host->Calls().empty());
    EXPECT_TRUE(host->Frames().empty());
    EXPECT_TRUE(host->Logs().empty());
}

// Binding a name the host does not know still succeeds; the frame path then resizes a null handle
// and sends the size notice, but outputs nothing.
TEST_F(Binding, NullSourceHandleStillResizesAndNotifies) {
    ASSERT_TRUE(Bind("missing", "alice"));
    AddPublisher("alice");
    host->Clear();
    Publish("alice", 64, 36);
    // The second frame has the same size, which is why one resize is expected.
    Publish("alice", 64, 36);
    EXPECT_TRUE(host->Frames().empty());
    auto resized = host->Calls("Resized");
    ASSERT_EQ(resized.size(), 1u);
    EXPECT_EQ(resized[0].source, nullptr);
    EXPECT_EQ(host->Calls("onCustomVideoSizeChanged").size(), 1u);
    // Unbinding releases the null handle too.
    host->Clear();
    EXPECT_TRUE(Unbind("missing"));
    auto releases = host->Calls("ReleaseSource");
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].source, nullptr);
}

// One raw kit frame, and whether it is expected to reach the host.
struct RawFrame {
    const char* userId;
    int streamType;
    int pixelFormat;
    bool delivered;
};

class FrameFilter : public Binding, public ::testing::WithParamInterface<RawFrame> {};

TEST_P(FrameFilter, OnlyMainStreamI420WithAUserIdIsDelivered) {
    ASSERT_TRUE(Bind("A", "alice"));
    AddPublisher("alice");
    host->Clear();
    // A 4 x 4 picture takes 16 luma bytes and two 2 x 2 chroma planes, 24 bytes in all.
    auto img = trtc_standin::MakePatternI420(4, 4, 1);
    const RawFrame& f = GetParam();
    // The raw call lets stream type and pixel format vary, which Publish does not.
    trtc_standin::DeliverRawVideoFrame(f.userId, f.streamType, f.pixelFormat, 4, 4, img.data(),
                                       img.size());
    // The video queue is flushed before the host's records are read.
    trtc_standin::FlushVideo();
    EXPECT_EQ(host->Frames().size(), f.delivered ? 1u : 0u);
    if (!f.delivered) {
        EXPECT_TRUE(host->Calls().empty());
        EXPECT_TRUE(host->Logs().empty());
    }
}

// Only stream type 0 with format 1 and the user id alice is delivered; stream types 1 and 2,
// formats 0 and 3, and an empty or null user id are all dropped.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameFilter,
    ::testing::Values(RawFrame{"alice", 0, 1, true}, RawFrame{"alice", 2, 1, false},
                      RawFrame{"alice", 1, 1, false}, RawFrame{"alice", 0, 3, false},
                      RawFrame{"alice", 0, 0, false}, RawFrame{"", 0, 1, false},
                      RawFrame{nullptr, 0, 1, false}));

// Three frames, each with fewer bytes than its size needs, are refused before any resize or
// output.
TEST_F(Binding, ShortKitBuffersAreNotHandedOn) {
    ASSERT_TRUE(Bind("A", "alice"));
    AddPublisher("alice");
    host->Clear();
    auto img = trtc_standin::MakePatternI420(8, 8, 1);
    // An 8 x 8 frame needs 64 + 2 * 16 = 96 bytes; this one gives only the 64 luma bytes.
    trtc_standin::DeliverRawVideoFrame("alice", 0, 1, 8, 8, img.data(), 8 * 8);
    trtc_standin::DeliverRawVideoFrame("alice", 0, 1, 8, 8, nullptr, 0);
    // An odd size's chroma planes take a sample for its last column and row.
    auto odd = trtc_standin::MakePatternI420(3, 3, 1);
    // For 3 x 3, each chroma plane is (3+1)/2 = 2 samples square, so the total is 9 + 2 * 4 = 17.
    ASSERT_EQ(odd.size(), 9u + 2 * 4);
    // One byte short of 17 must be enough to refuse the frame.
    trtc_standin::DeliverRawVideoFrame("alice", 0, 1, 3, 3, odd.data(), odd.size() - 1);
    trtc_standin::FlushVideo();
    EXPECT_TRUE(host->Calls().empty());
    EXPECT_TRUE(host->Frames().empty());
}

// The first frame fixes the size at 32 x 32, so later frames of that size resize nothing, but an
// availability event makes the next frame send the size notice again, once.
TEST_F(Binding, VideoAvailabilityMarksTheNextFrameForANotice) {
    ASSERT_TRUE(Bind("A", "alice"));
    AddPublisher("alice");
    Publish("alice", 32, 32);
    for (bool available : {false, true}) {
        host->Clear();
        trtc_standin::SetRemoteVideoAvailable("alice", available);
        FlushMainQueue();
        // Frames flow only while video is available; the mark waits for one.
        trtc_standin::SetRemoteVideoAvailable("alice", true);
        FlushMainQueue();
        Publish("alice", 32, 32);
        Publish("alice", 32, 32);
        EXPECT_TRUE(host->Calls("Resized").empty());
        auto notices = host->Calls("onCustomVideoSizeChanged");
        // Streaming the flag names the failing round, false or true.
        ASSERT_EQ(notices.size(), 1u) << available;
        EXPECT_EQ(notices[0].a, 32);
        EXPECT_EQ(host->Frames().size(), 2u);
    }
}

// An availability event for a user with no binding reaches the host as an event but must not
// create a binding entry.
TEST_F(Binding, AvailabilityOfAnUnboundUserAddsNoBinding) {
    AddPublisher("bob");
    trtc_standin::SetRemoteVideoAvailable("bob", false);
    FlushMainQueue();
    EXPECT_EQ(host->Calls("onUserMuteVideo").size(), 2u);
    // Had a binding been made, the unbind of any name would now find it.
    EXPECT_FALSE(Unbind("bob"));
    // The empty name is found neither, so no entry was made under it.
    EXPECT_FALSE(Unbind(""));
}

// A binding belongs to the source and user id, so it carries on after the user leaves and comes
// back to the room.
TEST_F(Binding, BindingOutlivesLeaveAndReentry) {
    ASSERT_TRUE(Bind("A", "alice"));
    AddPublisher("alice");
    Publish("alice", 16, 16);
    trtc_standin::RemoveRemoteUser("alice", 0);
    FlushMainQueue();
    host->Clear();
    // Kit-side calls are cleared too, so the counts below come only from the user's return.
    trtc_standin::ClearCalls();
    AddPublisher("alice");
    // A fresh remote view and render callback for the returning user.
    EXPECT_EQ(trtc_standin::Calls("startRemoteView").size(), 1u);
    EXPECT_EQ(trtc_standin::Calls("setRemoteVideoRenderCallback").size(), 1u);
    Publish("alice", 16, 16);
    ASSERT_EQ(host->Frames().size(), 1u);
    EXPECT_EQ(host->Frames()[0].source, srcA);
    // Frames reach srcA without the host being asked for a source again.
    EXPECT_EQ(host->Calls("GetSource").size(), 0u);  // no new bind needed
    // The availability event marked the binding: the notice repeats.
    EXPECT_EQ(host->Calls("onCustomVideoSizeChanged").size(), 1u);
}

// An unbind that lands while a frame is inside the host's output must not free the binding under
// it: the last reference, and so the release, stays with the render call.
TEST_F(Binding, UnbindDuringARenderReleasesOnTheRenderThread) {
    ASSERT_TRUE(Bind("A", "alice"));
    AddPublisher("alice");
    std::mutex m;
    std::condition_variable cv;
    bool inOutput = false, unbound = false;
    // The hook runs inside output on the video thread, signals that output has begun and then
    // blocks until the test has unbound.
    host->SetOnOutput([&] {
        std::unique_lock<std::mutex> lock(m);
        inOutput = true;
        cv.notify_all();
        cv.wait(lock, [&] { return unbound; });
    });
    // PublishPattern has to return before the output finishes, or the wait just below would never
    // end.
    trtc_standin::PublishPattern("alice", 16, 16, 1, 1);
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return inOutput; });
    }
    EXPECT_TRUE(Unbind("A"));
    // The unbind has already reported success while the held render keeps its reference.
    EXPECT_EQ(host->SourceRefs("A"), 1);  // the render call still holds the binding
    {
        std::lock_guard<std::mutex> lock(m);
        unbound = true;
        cv.notify_all();
    }
    trtc_standin::FlushVideo();
    // Removing the hook keeps later frames from blocking.
    host->SetOnOutput(nullptr);
    EXPECT_EQ(host->SourceRefs("A"), 0);
    auto releases = host->Calls("ReleaseSource");
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].thread, trtc_standin::VideoThread());
}

// Shutting down first lets the count be taken with no back end running, so the session that
// follows must return to exactly this number.
TEST_F(Binding, ASessionReturnsEveryAllocation) {
    api_rtc_shutdown(false);
    const long before = TestHost::Allocs();
    Start();
    Join();
    ASSERT_TRUE(Bind("A", "alice"));
    // One user may feed two sources, while a source already bound refuses a second user.
    ASSERT_TRUE(Bind("B", "alice"));
    ASSERT_FALSE(Bind("B", "bob"));  // B is alice's
    ASSERT_TRUE(Bind("C", "bob"));   // a source the host does not know
    AddPublisher("alice");
    AddPublisher("bob");
    // Frames of several sizes for both users make the back end allocate output records.
    Publish("alice", 64, 36, 1, 3);
    Publish("bob", 33, 17, 1, 2);
    Publish("alice", 16, 16);
    EXPECT_GT(TestHost::Allocs(), before);  // the output records
    EXPECT_TRUE(Unbind("A"));
    api_rtc_shutdown(false);
    // Shutdown alone has to give back the records and bindings still held by B and C.
    EXPECT_EQ(TestHost::Allocs(), before);
    EXPECT_EQ(host->SourceRefs("A"), 0);
    EXPECT_EQ(host->SourceRefs("B"), 0);
}

// Frames keep flowing while the host binds, unbinds and finally shuts down;
// every render call may be the one that drops a binding's last reference.
TEST_F(Binding, StressBindUnbindAndShutdownWhileFramesFlow) {
    // The count is taken after SetUp, so the back end's start-up allocations fall outside it.
    const long before = TestHost::Allocs();
    // Frames are only counted, not stored, and the kit stops recording calls, so the long run does
    // not grow memory.
    host->SetKeepFrames(false);
    AddPublisher("alice");
    AddPublisher("bob");
    trtc_standin::SetRecordCalls(false);
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        uint32_t seed = 0;
        while (!stop.load()) {
            // Alice's width cycles through 16, 18 and 20, so her frames keep taking the
            // size-change path during the churn.
            trtc_standin::PublishPattern("alice", 16 + (seed % 3) * 2, 8, seed, 1);
            trtc_standin::PublishPattern("bob", 8, 8, seed, 1);
            trtc_standin::FlushVideo();
            ++seed;
        }
    });
    std::thread events([&] {
        bool on = false;
        while (!stop.load()) {
            // Bob's availability flips on every pass, marking his bindings for a notice while
            // binds and unbinds run.
            trtc_standin::SetRemoteVideoAvailable("bob", on = !on);
            trtc_standin::FlushMainQueue();
        }
    });
    // Frames are flowing before the host starts its binding churn.
    ASSERT_TRUE(Bind("A", "alice"));
    // This waits at most 2000 * 5 ms, about ten seconds, for 20 frames.
    for (int i = 0; i < 2000 && host->FrameCount() < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Results are not checked: each round starts with A already bound to alice, so its first bind
    // is refused and some unbinds find nothing.
    for (int i = 0; i < 300; ++i) {
        Bind("A", i % 2 ? "alice" : "bob");
        Bind("B", "alice");
        Unbind(i % 3 ? "A" : "B");
        Unbind("A");
        Unbind("B");
        Bind("A", "alice");
    }
    // The shutdown happens while both threads are still sending, so it races with live render
    // calls.
    api_rtc_shutdown(false);
    stop = true;
    publisher.join();
    events.join();
    trtc_standin::WaitReleased();  // a frame under way may still hold a binding
    EXPECT_EQ(host->SourceRefs("A"), 0);
    EXPECT_EQ(host->SourceRefs("B"), 0);
    EXPECT_GT(host->FrameCount(), 0u);
    // The back end was started inside SetUp, before the count was taken.
    EXPECT_EQ(TestHost::Allocs(), before);
    auto releases = host->Calls("ReleaseSource");
    // At least one binding was released through the host during the run.
    EXPECT_FALSE(releases.empty());
}

}  // namespace
