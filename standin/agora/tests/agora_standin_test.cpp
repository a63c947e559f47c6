/*
 * Exercises the kit's engine, media engine and callback threads through the control calls in
 * agora_standin_control.h and checks the recorded calls, events and frames. Each KitTest resets
 * the control state and builds a Recorder that serves as both event handler and video observer.
 * Start creates and initialises an engine, fetches its media engine and registers the observer.
 * Scenarios are then driven by control calls such as remote users, frames, messages, warnings and
 * chosen results, followed by WaitIdle before any assertion. Recorder's vectors are shared between
 * the kit's threads and the test thread under its mutex, and Stop must come last.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "agora_rtc_kit.h"
#include "agora_standin_control.h"

namespace {

using agora::media::IVideoFrameObserver;
namespace ctl = agora_standin;

// These layout checks pin the structs that the kit records as raw bytes: initialize is logged as
// the whole 48-byte context and setVideoEncoderConfiguration as 36 bytes compared with memcmp. A
// changed header breaks the build here rather than failing those byte comparisons.
static_assert(sizeof(agora::rtc::RtcEngineContext) == 48, "engine context");
static_assert(offsetof(agora::rtc::RtcEngineContext, areaCode) == 24, "area code");
static_assert(offsetof(agora::rtc::RtcEngineContext, threadPriority) == 40, "priority");
static_assert(sizeof(agora::rtc::VideoEncoderConfiguration) == 36, "encoder config");
static_assert(sizeof(agora::media::ExternalVideoFrame) == 56, "pushed video");
static_assert(offsetof(agora::media::ExternalVideoFrame, timestamp) == 48, "video ts");
static_assert(sizeof(agora::media::AudioFrame) == 48, "pushed audio");
static_assert(offsetof(agora::media::AudioFrame, buffer) == 24, "audio buffer");
static_assert(offsetof(agora::media::AudioFrame, avsync_type) == 40, "audio avsync");

// This is a summary of one delivered frame, copied out under the recorder's lock so the test
// thread can read it after WaitIdle.
struct Frame {
    unsigned uid;
    int type, width, height, ystride, ustride;
    bool ok;  // every visible byte matched the kit's pattern
};

// Records what the kit delivers; every callback also notes its thread.
class Recorder : public agora::rtc::IRtcEngineEventHandler, public IVideoFrameObserver {
public:
    // The event is recorded first, then the callback waits while block is set. This keeps the
    // kit's event thread inside the callback so the release tests can see what happens while a
    // callback is running. The wait releases m, so the test can clear block and notify.
    void onWarning(int code, const char* msg) override {
        Add("warning " + std::to_string(code) + " " + msg);
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [this] { return !block; });
    }
    void onError(int code, const char* msg) override {
        Add("error " + std::to_string(code) + " " + msg);
    }
    void onJoinChannelSuccess(const char* ch, agora::rtc::uid_t uid, int elapsed) override {
        Add("join " + std::string(ch) + " " + std::to_string(uid) + " " + std::to_string(elapsed));
    }
    void onLeaveChannel(const agora::rtc::RtcStats& st) override {
        Add("leave users:" + std::to_string(st.userCount) + " dur:" + std::to_string(st.duration));
    }
    void onUserJoined(agora::rtc::uid_t uid, int) override { Add("user " + std::to_string(uid)); }
    void onUserOffline(agora::rtc::uid_t uid, agora::rtc::USER_OFFLINE_REASON_TYPE r) override {
        Add("offline " + std::to_string(uid) + " " + std::to_string(r));
    }
    // The length is used because the payload has no terminator; an empty message has length 0 and
    // is recorded as "msg 3 7 " with a trailing space.
    void onStreamMessage(agora::rtc::uid_t uid, int sid, const char* data, size_t len) override {
        Add("msg " + std::to_string(uid) + " " + std::to_string(sid) + " " +
            std::string(data, len));
    }
    void onTokenPrivilegeWillExpire(const char* token) override {
        Add("expire " + std::string(token));
    }
    // Capture frames are accepted and not recorded.
    bool onCaptureVideoFrame(VideoFrame&) override { return true; }
    bool onRenderVideoFrame(unsigned uid, VideoFrame& f) override {
        AddFrame(uid, f, 0);
        return true;
    }
    // When multi is true the kit delivers through onRenderVideoFrameEx; the frame test then
    // expects exactly one frame, and it must have come from that path.
    bool isMultipleChannelFrameWanted() override { return multi; }
    bool onRenderVideoFrameEx(const char*, unsigned uid, VideoFrame& f) override {
        AddFrame(uid, f, 1);
        return true;
    }

    // on_main becomes true if any callback ran on the thread that built the Recorder. Tests expect
    // it to stay false, which shows that delivery happens on the kit's own threads.
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> l(m);
        events.push_back(e);
        if (std::this_thread::get_id() == main) on_main = true;
    }
    // Every visible byte is compared with PlanePixel for its plane, uid, sequence and position.
    // Indexing by stride skips padding bytes past the width. Chroma planes are half size rounded
    // up, so width 641 with height 1 checks 321 columns in 1 row. The check runs before the lock,
    // so the mutex is held only to append.
    void AddFrame(unsigned uid, VideoFrame& f, int ex) {
        bool ok = true;
        auto* planes = static_cast<const uint8_t*>(f.yBuffer);
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                ok &= planes[y * f.yStride + x] == ctl::PlanePixel(0, uid, seq_of(f), x, y);
        auto* u = static_cast<const uint8_t*>(f.uBuffer);
        auto* v = static_cast<const uint8_t*>(f.vBuffer);
        for (int y = 0; y < (f.height + 1) / 2; ++y)
            for (int x = 0; x < (f.width + 1) / 2; ++x) {
                ok &= u[y * f.uStride + x] == ctl::PlanePixel(1, uid, seq_of(f), x, y);
                ok &= v[y * f.vStride + x] == ctl::PlanePixel(2, uid, seq_of(f), x, y);
            }
        std::lock_guard<std::mutex> l(m);
        frames.push_back({uid, f.type, f.width, f.height, f.yStride, f.uStride, ok});
        ex_frames += ex;
    }
    // The frame's sequence number, which feeds the pixel pattern, is carried in renderTimeMs and
    // is truncated here to 32 bits.
    static uint32_t seq_of(const VideoFrame& f) { return static_cast<uint32_t>(f.renderTimeMs); }

    // Returns a copy taken under the lock, so callers can inspect it while kit threads keep
    // appending.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> l(m);
        return events;
    }

    std::mutex m;
    std::condition_variable cv;
    bool block = false;
    bool multi = false;
    bool on_main = false;
    int ex_frames = 0;
    // This is captured when the fixture builds its Recorder, which happens on the test thread.
    std::thread::id main = std::this_thread::get_id();
    std::vector<std::string> events;
    std::vector<Frame> frames;
};

class KitTest : public ::testing::Test {
protected:
    // Resetting on both sides keeps chosen results, remote users and the call log from leaking
    // between tests.
    void SetUp() override { ctl::Reset(); }
    void TearDown() override { ctl::Reset(); }

    // Create, initialise, fetch the media engine and register the observer.
    agora::rtc::IRtcEngine* Start() {
        // EXPECT rather than ASSERT is used because a helper that returns a value cannot use
        // ASSERT; a failure is reported and the test goes on.
        agora::rtc::IRtcEngine* e = createAgoraRtcEngine();
        EXPECT_NE(e, nullptr);
        agora::rtc::RtcEngineContext ctx{};
        ctx.eventHandler = &rec;
        ctx.appId = "app";
        EXPECT_EQ(e->initialize(ctx), 0);
        // On success queryInterface fills the AutoPtr, and it is logged as its own call.
        EXPECT_EQ(media.queryInterface(e, agora::rtc::AGORA_IID_MEDIA_ENGINE), 0);
        EXPECT_EQ(media->registerVideoFrameObserver(&rec), 0);
        return e;
    }
    // The media pointer is detached before release so the AutoPtr never releases a media engine
    // after its engine is gone. release(true) waits for the current engine's threads.
    void Stop() {
        media.detach();  // ended with the engine
        agora::rtc::IRtcEngine::release(true);
    }

    Recorder rec;
    agora::util::AutoPtr<agora::media::IMediaEngine> media;
};

TEST_F(KitTest, RecordsCallsInOrderWithArgumentsAndRecords) {
    auto* e = Start();
    // The whole struct is compared later byte for byte against what the kit logged.
    agora::rtc::VideoEncoderConfiguration cfg{640, 360, 15, -1, 0, -1, 0, 0, 0};
    EXPECT_EQ(e->setVideoEncoderConfiguration(cfg), 0);
    EXPECT_EQ(e->joinChannel(nullptr, "room", "", 7), 0);
    std::vector<std::string> want = {"createAgoraRtcEngine",
                                     "initialize",
                                     "queryInterface",
                                     "registerVideoFrameObserver",
                                     "setVideoEncoderConfiguration",
                                     "joinChannel"};
    EXPECT_EQ(ctl::CallNames(), want);
    auto calls = ctl::Calls();
    // Entry 1 is initialize: its text is the appId and its bytes are the full context.
    EXPECT_EQ(calls[1].texts, std::vector<std::string>{"app"});
    ASSERT_EQ(calls[1].bytes.size(), 48u);
    ASSERT_EQ(calls[4].bytes.size(), 36u);
    EXPECT_EQ(std::memcmp(calls[4].bytes.data(), &cfg, 36), 0);
    // A null token is logged as "<null>"; the channel and the empty info string follow, and the
    // uid goes into ints.
    EXPECT_EQ(calls[5].texts, (std::vector<std::string>{"<null>", "room", ""}));
    EXPECT_EQ(calls[5].ints, std::vector<long long>{7});
    Stop();
}

struct FailCase {
    const char* call;
    int code;
};
// Names a failing parameter by its call in gtest output.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.call; }

class KitFailTest : public KitTest, public ::testing::WithParamInterface<FailCase> {};

// A chosen answer replaces the call's work; clearing it restores the work.
TEST_P(KitFailTest, ChosenAnswerIsReturned) {
    const FailCase& c = GetParam();
    // The answer is chosen before creation so that even createAgoraRtcEngine can be made to fail;
    // a nonzero answer there yields a null engine.
    ctl::SetResult(c.call, c.code);
    agora::rtc::IRtcEngine* e = createAgoraRtcEngine();
    if (std::string(c.call) == "createAgoraRtcEngine") {
        EXPECT_EQ(e, nullptr);
        return;
    }
    ASSERT_NE(e, nullptr);
    agora::rtc::RtcEngineContext ctx{};
    ctx.eventHandler = &rec;
    int r = e->initialize(ctx);
    if (std::string(c.call) == "initialize") {
        EXPECT_EQ(r, c.code);
        EXPECT_FALSE(ctl::Initialized());
        // A refused initialize leaves the engine uninitialised, so later calls answer
        // -ERR_NOT_INITIALIZED.
        EXPECT_EQ(e->setClientRole(agora::rtc::CLIENT_ROLE_BROADCASTER),
                  -agora::rtc::ERR_NOT_INITIALIZED);
        // The refused engine still reports errors to its handler.
        ctl::RaiseError(5, "x");
        // Errors arrive on the event thread, so the test waits for it to drain before reading.
        ctl::WaitIdle();
        EXPECT_EQ(rec.Events(), std::vector<std::string>{"error 5 x"});
        Stop();
        return;
    }
    int got = 0;
    std::string call = c.call;
    int sid = 0;
    // Only the chosen method is called. With its answer forced, none of its effects happen: media
    // stays empty, nothing is joined and no data stream exists. The positive code 4 shows that the
    // answer is returned as given, whatever its sign.
    if (call == "queryInterface")
        got = media.queryInterface(e, agora::rtc::AGORA_IID_MEDIA_ENGINE);
    else if (call == "setClientRole")
        got = e->setClientRole(agora::rtc::CLIENT_ROLE_BROADCASTER);
    else if (call == "joinChannel")
        got = e->joinChannel("", "room", "", 1);
    else if (call == "createDataStream")
        got = e->createDataStream(&sid, true, true);
    else if (call == "setStartupOption")
        got = e->setStartupOption(1);
    EXPECT_EQ(got, c.code);
    EXPECT_FALSE(media);
    EXPECT_FALSE(ctl::Joined());
    EXPECT_TRUE(ctl::DataStreams().empty());
    ctl::SetResult(c.call, 0);
    Stop();
}

// The generator lambda names each instance after its call.
INSTANTIATE_TEST_SUITE_P(
    Calls, KitFailTest,
    ::testing::Values(FailCase{"createAgoraRtcEngine", 1}, FailCase{"initialize", -101},
                      FailCase{"queryInterface", -3}, FailCase{"setClientRole", -5},
                      FailCase{"joinChannel", -17}, FailCase{"createDataStream", -9},
                      FailCase{"setStartupOption", 4}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.call); });

TEST_F(KitTest, MediaEngineCallsAnswerChosenCodes) {
    Start();
    // Apart from the buffer, stride and height, the frame is zero; the 16-byte buffer more than
    // covers a stride of 2 times a height of 2.
    agora::media::ExternalVideoFrame vf{};
    uint8_t px[16] = {};
    vf.buffer = px;
    vf.stride = 2;
    vf.height = 2;
    EXPECT_EQ(media->pushVideoFrame(&vf), 0);
    ctl::SetResult("pushVideoFrame", -2);
    EXPECT_EQ(media->pushVideoFrame(&vf), -2);
    agora::media::AudioFrame af{};
    EXPECT_EQ(media->pushAudioFrame(&af), -agora::rtc::ERR_INVALID_ARGUMENT);  // no samples
    ctl::SetResult("registerVideoFrameObserver", -7);
    EXPECT_EQ(media->registerVideoFrameObserver(&rec), -7);
    // The only live media engine is the one held by media; resetting the AutoPtr releases it, and
    // that appears as the last logged call.
    EXPECT_EQ(ctl::LiveMediaEngines(), 1);
    media.reset();
    EXPECT_EQ(ctl::LiveMediaEngines(), 0);
    EXPECT_EQ(ctl::CallNames().back(), "releaseMediaEngine");
    Stop();
}

TEST_F(KitTest, JoinAnnouncesUsersAndLeaveReportsStatistics) {
    auto* e = Start();
    // The user in "other" is never announced, because only users of the joined channel are
    // reported.
    ctl::AddRemoteUser("room", 42);
    ctl::AddRemoteUser("other", 43);
    ctl::SetJoinElapsed(12);
    ASSERT_EQ(e->joinChannel("tok", "room", "", 0), 0);
    // A second join while already joined is rejected and adds no event.
    EXPECT_EQ(e->joinChannel("tok", "room", "", 0), -agora::rtc::ERR_JOIN_CHANNEL_REJECTED);
    // A user added after the join is announced at once.
    ctl::AddRemoteUser("room", 44);
    // The expiry event carries the token used for the join, "tok".
    ctl::ExpireToken();
    ctl::RemoveRemoteUser(44, agora::rtc::USER_OFFLINE_DROPPED);
    ASSERT_EQ(e->leaveChannel(), 0);
    ctl::WaitIdle();
    uint32_t me = 100000;  // first uid the kit hands out
    std::vector<std::string> want = {"join room " + std::to_string(me) + " 12",
                                     "user 42",
                                     "user 44",
                                     "expire tok",
                                     "offline 44 1",
                                     "leave users:2 dur:0"};
    EXPECT_EQ(rec.Events(), want);
    EXPECT_FALSE(rec.on_main);
    agora::rtc::RtcStats st{};
    st.duration = 9;
    // Overridden stats are reported as set, so the next leave shows users:0 dur:9 instead of
    // anything the kit would count.
    ctl::SetLeaveStats(st);
    ASSERT_EQ(e->joinChannel("", "room", "", 5), 0);
    ASSERT_EQ(e->leaveChannel(), 0);
    ctl::WaitIdle();
    EXPECT_EQ(rec.Events().back(), "leave users:0 dur:9");  // the override as given
    Stop();
}

struct FrameCase {
    int width, height, type, padding;
    bool multi;
};
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << " type " << c.type;
}

class KitFrameTest : public KitTest, public ::testing::WithParamInterface<FrameCase> {};

// Frames arrive on a video thread with padded strides and the kit's pattern.
TEST_P(KitFrameTest, DeliversPaddedPlanes) {
    const FrameCase& c = GetParam();
    rec.multi = c.multi;
    auto* e = Start();
    ctl::AddRemoteUser("room", 9);
    // A frame sent before joining still gets a nonzero answer but is not delivered.
    EXPECT_NE(ctl::SendRemoteFrame(9, {c.width, c.height, c.type, c.padding}), 0u);
    ctl::WaitIdle();
    EXPECT_TRUE(rec.frames.empty());  // not in the channel yet
    ASSERT_EQ(e->joinChannel("", "room", "", 1), 0);
    ctl::SendRemoteFrame(9, {c.width, c.height, c.type, c.padding});
    ctl::WaitIdle();
    ASSERT_EQ(rec.frames.size(), 1u);
    const Frame& f = rec.frames[0];
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    // Strides add the padding to each plane's width: for 641 with padding 3 the Y stride is 644
    // and the U stride is 321 + 3 = 324.
    EXPECT_EQ(f.ystride, c.width + c.padding);
    EXPECT_EQ(f.ustride, (c.width + 1) / 2 + c.padding);
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(rec.ex_frames, c.multi ? 1 : 0);
    EXPECT_FALSE(rec.on_main);
    Stop();
}

// The cases cover an odd width with a single row, an odd size with no padding and type 2, and
// multi-channel delivery.
INSTANTIATE_TEST_SUITE_P(Frames, KitFrameTest,
                         ::testing::Values(FrameCase{640, 360, 0, 32, false},
                                           FrameCase{641, 1, 0, 3, false},
                                           FrameCase{7, 5, 2, 0, false},
                                           FrameCase{16, 16, 0, 16, true}),
                         [](const ::testing::TestParamInfo<FrameCase>& i) {
                             const FrameCase& c = i.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    "_type" + std::to_string(c.type) + "_pad" +
                                    std::to_string(c.padding) + (c.multi ? "_ex" : "");
                         });

// Stream ids start at 1 for each engine, and unknown ids are refused.
TEST_F(KitTest, DataStreamsPerEngineAndRemoteMessagesWithoutTerminator) {
    auto* e = Start();
    int a = -1, b = -1;
    ASSERT_EQ(e->createDataStream(&a, true, true), 0);
    ASSERT_EQ(e->createDataStream(&b, true, true), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(e->sendStreamMessage(a, "hi", 2), 0);
    EXPECT_EQ(e->sendStreamMessage(9, "hi", 2), -agora::rtc::ERR_INVALID_ARGUMENT);
    // The second-to-last call is the successful send; its bytes are exactly 'h','i' with no
    // terminator.
    EXPECT_EQ(ctl::Calls()[ctl::Calls().size() - 2].bytes, (std::vector<uint8_t>{'h', 'i'}));
    ctl::AddRemoteUser("room", 3);
    ASSERT_EQ(e->joinChannel("", "room", "", 1), 0);
    ctl::SendRemoteStreamMessage(3, 7, "hello");
    ctl::SendRemoteStreamMessage(3, 7, "");
    ctl::WaitIdle();
    auto ev = rec.Events();
    // The four events are the join, user 3 and the two messages.
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[2], "msg 3 7 hello");
    EXPECT_EQ(ev[3], "msg 3 7 ");
    Stop();
    // A new engine numbers its streams anew.
    e = Start();
    ASSERT_EQ(e->createDataStream(&a, true, true), 0);
    EXPECT_EQ(a, 1);
    Stop();
}

// release(false) returns while a callback runs, and what was queued before
// still reaches the handler; release(true) with no engine current does not
// wait for those threads. Only the control call does.
TEST_F(KitTest, ReleaseWithoutWaitLeavesItsThreadsDeliveringUntilTheyEnd) {
    Start();
    // RunningThreads counts the kit's live threads.
    int base = ctl::RunningThreads();
    EXPECT_GE(base, 3);  // event thread and two video threads
    // With block set, the first warning holds the event thread inside onWarning.
    rec.block = true;
    ctl::RaiseWarning(1, "w");
    while (rec.Events().empty()) std::this_thread::yield();
    // This warning waits in the queue behind the held callback.
    ctl::RaiseWarning(2, "queued");
    media.detach();
    agora::rtc::IRtcEngine::release(false);
    EXPECT_FALSE(ctl::EngineExists());
    ctl::RaiseWarning(3, "after");  // no engine: not queued anywhere
    // With no engine current, this release(true) returns even though the released engine's threads
    // still run.
    agora::rtc::IRtcEngine::release(true);
    EXPECT_GT(ctl::RunningThreads(), 0);  // returned although a callback is held
    {
        std::lock_guard<std::mutex> l(rec.m);
        rec.block = false;
    }
    rec.cv.notify_all();
    // WaitReleased blocks until the threads of released engines have ended; only then is the count
    // 0.
    ctl::WaitReleased();
    EXPECT_EQ(ctl::RunningThreads(), 0);
    // "warning 3 after" is absent because it was raised with no engine.
    EXPECT_EQ(rec.Events(), (std::vector<std::string>{"warning 1 w", "warning 2 queued"}));
}

// release(true) ends the current engine's threads before it returns, and
// delivers what was queued first.
TEST_F(KitTest, ReleaseWithWaitEndsTheCurrentEnginesThreads) {
    Start();
    rec.block = true;
    ctl::RaiseWarning(1, "w");
    ctl::RaiseWarning(2, "queued");
    while (rec.Events().empty()) std::this_thread::yield();
    // This thread frees the held callback after 20 ms while the test thread sits in release(true).
    // The release returns only after the held callback ends and the queued warning 2 has been
    // delivered, hence two events.
    std::thread unblock([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            std::lock_guard<std::mutex> l(rec.m);
            rec.block = false;
        }
        rec.cv.notify_all();
    });
    media.detach();
    agora::rtc::IRtcEngine::release(true);
    EXPECT_EQ(ctl::RunningThreads(), 0);
    EXPECT_EQ(rec.Events().size(), 2u);
    unblock.join();
}

// Releases the engine from inside its first event or frame.
class ReleasesInside : public agora::rtc::IRtcEngineEventHandler, public IVideoFrameObserver {
public:
    // sync is passed to release; both values are tried.
    explicit ReleasesInside(bool sync) : sync(sync) {}
    void onWarning(int, const char*) override { agora::rtc::IRtcEngine::release(sync); }
    bool onCaptureVideoFrame(VideoFrame&) override { return true; }
    bool onRenderVideoFrame(unsigned, VideoFrame&) override {
        agora::rtc::IRtcEngine::release(sync);
        return true;
    }

private:
    const bool sync;
};

// The kit takes no release on its own threads, with either flag: it says so
// and ends the process.
TEST(KitDeathTest, ReleaseOnAKitThreadEndsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // All four combinations of flag and trigger, event or frame, must end the process with the
    // message.
    for (bool sync : {false, true}) {
        for (bool frame : {false, true}) {
            SCOPED_TRACE(std::string(frame ? "frame" : "event") + (sync ? ", sync" : ""));
            EXPECT_DEATH(
                {
                    ctl::Reset();
                    ReleasesInside inside(sync);
                    agora::rtc::IRtcEngine* e = createAgoraRtcEngine();
                    agora::rtc::RtcEngineContext ctx{};
                    ctx.eventHandler = &inside;
                    ctx.appId = "app";
                    e->initialize(ctx);
                    agora::util::AutoPtr<agora::media::IMediaEngine> media;
                    media.queryInterface(e, agora::rtc::AGORA_IID_MEDIA_ENGINE);
                    media->registerVideoFrameObserver(&inside);
                    if (frame) {
                        ctl::AddRemoteUser("room", 5);
                        e->joinChannel("", "room", "", 1);
                        // A 4x4 frame with padding 8 is sent to the joined channel so that
                        // onRenderVideoFrame triggers the release.
                        ctl::SendRemoteFrame(5, {4, 4, 0, 8});
                    } else {
                        ctl::RaiseWarning(1, "w");
                    }
                    ctl::WaitIdle();
                    media.detach();
                    agora::rtc::IRtcEngine::release(true);
                },
                "release called on one of the kit's own threads");
        }
    }
}

TEST_F(KitTest, ContinuousVideoFlowsUntilStopped) {
    auto* e = Start();
    ctl::AddRemoteUser("room", 5);
    ASSERT_EQ(e->joinChannel("", "room", "", 1), 0);
    ctl::StartRemoteVideo(5, {4, 4, 0, 8});
    // The loop spins until three frames have arrived; the lock is dropped each round so the video
    // thread can append.
    for (;;) {
        std::lock_guard<std::mutex> l(rec.m);
        if (rec.frames.size() >= 3) break;
    }
    ctl::StopRemoteVideo(5);
    Stop();
    // The frames are read without the lock because release(true) in Stop has ended the kit's
    // threads.
    for (auto& f : rec.frames) EXPECT_TRUE(f.ok);
}

}  // namespace
