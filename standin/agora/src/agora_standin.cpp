// The stand-in Agora kit: one simulated engine per process over a simulated
// cloud of channels and remote users. Events come from an event thread,
// remote frames from video threads; every call is recorded.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agora_rtc_kit.h"
#include "agora_standin_control.h"

namespace {

using agora::media::AudioFrame;
using agora::media::ExternalVideoFrame;
using agora::media::IMediaEngine;
using agora::media::IVideoFrameObserver;
using agora::rtc::IRtcEngineEventHandler;
using agora_standin::CallRecord;
using agora_standin::FrameSpec;

// Counts every kit thread, including those of engines released without waiting. Loop raises it
// before the thread starts, so the count already includes a thread once its constructor returns.
// The thread lowers it as its very last step.
std::atomic<int> g_running_threads{0};
// Set on the kit's own threads, where the kit takes no release.
thread_local bool t_kit_thread = false;

// A thread running queued jobs in order; when its queue is empty it runs
// `idle_work` (continuous video) if set. Finish() takes no more jobs: the
// thread runs what is queued and one more idle pass, then ends.
class Loop {
public:
    explicit Loop(std::function<bool()> idle_work = nullptr) : idle_work_(std::move(idle_work)) {
        // Raised before std::thread exists, so RunningThreads never misses a thread that is about
        // to run.
        g_running_threads.fetch_add(1);
        try {
            thread_ = std::thread([this] {
                // Marks this thread, so release can tell that it was called from inside an event
                // or a frame and abort.
                t_kit_thread = true;
                Run();
                // Set once Run has returned. A loop that reports Done has nothing left to deliver,
                // and joining it waits only for the counter update.
                done_.store(true);
                g_running_threads.fetch_sub(1);
            });
        } catch (...) {
            // Starting the thread failed, so the count raised above is taken back before the
            // exception leaves the constructor.
            g_running_threads.fetch_sub(1);
            throw;
        }
    }
    // Finish must come first. Without it the thread would sleep on cv_ forever and the join would
    // never return. With it, the queue and one last idle pass run before the join returns.
    ~Loop() {
        Finish();
        Join();
    }

    // Jobs posted after Finish are dropped without notice, so nothing queued late on an ending
    // engine ever runs.
    void Post(std::function<void()> job) {
        std::lock_guard<std::mutex> l(m_);
        if (finishing_) return;
        q_.push_back(std::move(job));
        cv_.notify_all();
    }
    // Cuts short the 1 ms or 5 ms idle pause, so a stream that just started gets its first frame
    // without waiting out the timeout.
    void Wake() { cv_.notify_all(); }
    void Finish() {
        std::lock_guard<std::mutex> l(m_);
        // The extra idle pass is granted only on the first call, so repeated Finish calls never
        // allow more than one.
        if (!finishing_) late_idle_runs_ = 1;
        finishing_ = true;
        cv_.notify_all();
    }
    void Join() {
        // Skipped on the loop's own thread, which cannot join itself. After a join, joinable is
        // false, so a second call does nothing.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }
    bool Done() const { return done_.load(); }
    bool IsThisThread() const { return thread_.get_id() == std::this_thread::get_id(); }
    void WaitIdle() {
        // On the loop's own thread this returns at once, since waiting there for its own running
        // job would never end.
        if (IsThisThread()) return;
        std::unique_lock<std::mutex> l(m_);
        // Waits until the queue is empty and no job is running, or until Finish. Idle work is not
        // counted, so continuous video never keeps a caller waiting.
        idle_cv_.wait(l, [this] { return finishing_ || (q_.empty() && !busy_); });
    }

private:
    // The mutex is held except while a job or idle work runs. Post, Finish and WaitIdle therefore
    // never block behind a handler or observer callback.
    void Run() {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            // Queued jobs always go first, also after Finish, so everything posted before Finish
            // is still delivered.
            if (!q_.empty()) {
                auto job = std::move(q_.front());
                q_.pop_front();
                // Set before unlocking, so WaitIdle cannot see an empty queue and return while the
                // popped job is still running.
                busy_ = true;
                l.unlock();
                job();
                l.lock();
                busy_ = false;
                idle_cv_.notify_all();
                continue;
            }
            // Reached only with an empty queue. Waiters are woken, the one late idle pass runs if
            // granted, and the loop comes back here with late_idle_runs_ at 0 and returns.
            if (finishing_) {
                idle_cv_.notify_all();
                if (!idle_work_ || late_idle_runs_ <= 0) return;
                --late_idle_runs_;
                l.unlock();
                idle_work_();
                l.lock();
                continue;
            }
            // When idle work delivered frames, the next pass comes after 1 ms. When it found no
            // streaming user for this thread, it polls every 5 ms. Post, Wake and Finish end
            // either pause early.
            if (idle_work_) {
                l.unlock();
                bool did = idle_work_();
                l.lock();
                if (did) {
                    cv_.wait_for(l, std::chrono::milliseconds(1));
                    continue;
                }
                cv_.wait_for(l, std::chrono::milliseconds(5));
                continue;
            }
            // Without idle work the thread sleeps until Post or Finish notifies cv_; a spurious
            // wakeup only loops back.
            cv_.wait(l);
        }
    }

    std::function<bool()> idle_work_;
    std::mutex m_;
    std::condition_variable cv_;
    // Signalled after each job and on finishing, for WaitIdle.
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> q_;
    // Never cleared once set; from then on Post refuses jobs and WaitIdle stops waiting.
    bool finishing_ = false;
    // True while a job runs with the mutex released.
    bool busy_ = false;
    // Idle passes still allowed after Finish: 1 after the first Finish, 0 once that pass has run.
    int late_idle_runs_ = 0;
    // Atomic so ThreadsDone can read it without the loop's mutex.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class EngineImpl;

// One simulated remote user, keyed by uid in Sim::users.
struct RemoteUser {
    std::string channel;
    // Last sequence number handed out. SendRemoteFrame and StreamOnce both pre-increment it, so
    // the first frame is 1 and 0 stays free for SendRemoteFrame's unknown-user answer.
    uint32_t seq = 0;
    bool streaming = false;
    FrameSpec spec;
};

// The simulated cloud and the kit's bookkeeping, all under `mtx`.
struct Sim {
    std::mutex mtx;
    std::vector<CallRecord> calls;
    std::map<std::string, int> results;
    std::map<uint32_t, RemoteUser> users;
    // The engine createAgoraRtcEngine hands out; at most one at a time.
    std::unique_ptr<EngineImpl> current;
    // Engines released without waiting. They stay alive while their threads may still run jobs
    // that point back at them, and are freed by ReapRetired.
    std::vector<std::unique_ptr<EngineImpl>> retired;
    int video_threads = 2;
    int join_elapsed = 0;
    bool has_leave_stats = false;
    agora::rtc::RtcStats leave_stats{};
    // Next uid given to a join that passes uid 0; each such join takes one and raises it.
    uint32_t next_auto_uid = 100000;
    bool record_calls = true;
};

Sim& sim() {
    static Sim* s = new Sim;  // never destroyed: kit threads may outlive static destruction
    return *s;
}

// Records a call and answers the chosen code for it (0 by default). Caller
// holds sim().mtx.
int Record(CallRecord rec) {
    Sim& s = sim();
    auto it = s.results.find(rec.name);
    int code = it == s.results.end() ? 0 : it->second;
    // The chosen code is answered even with recording switched off.
    if (s.record_calls) s.calls.push_back(std::move(rec));
    return code;
}

CallRecord Rec(const char* name, std::vector<long long> ints = {},
               std::vector<std::string> texts = {}) {
    CallRecord r;
    r.name = name;
    r.ints = std::move(ints);
    r.texts = std::move(texts);
    return r;
}

std::vector<uint8_t> Bytes(const void* p, size_t n) {
    // A null pointer gives an empty copy, so a null record or message leaves bytes empty instead
    // of reading n bytes.
    if (!p) return {};
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

std::string Text(const char* t) { return t ? std::string(t) : std::string("<null>"); }

class MediaEngineImpl;

// Each call takes the kit's mutex, records itself, answers a chosen code if one is set, and
// otherwise checks the engine's state. Events run on event_loop_, and remote frames on video loop
// uid % video_count_.
class EngineImpl final : public agora::rtc::IRtcEngine {
public:
    // Built without the kit's mutex, which its threads take: one that fails
    // to build joins the threads it started.
    explicit EngineImpl(int video_threads)
        : video_count_(static_cast<size_t>(std::max(1, video_threads))) {
        // video_count_ is at least 1, so the modulo in VideoLoop and StreamOnce never divides by
        // zero.
        video_loops_.reserve(video_count_);
        for (size_t i = 0; i < video_count_; ++i)
            video_loops_.push_back(std::make_unique<Loop>([this, i] { return StreamOnce(i); }));
    }
    ~EngineImpl() override;

    // Caller holds sim().mtx for the fields below.
    bool released = false;
    // Cleared by release, so every call that checks it answers ERR_NOT_INITIALIZED afterwards.
    bool initialized = false;
    // Read by each queued event when it runs, not when it is queued.
    IRtcEngineEventHandler* handler = nullptr;
    IVideoFrameObserver* observer = nullptr;
    bool joined = false;
    std::string channel;
    uint32_t local_uid = 0;
    std::string token;
    // Ids handed out by createDataStream; sendStreamMessage accepts only these.
    std::vector<int> streams;
    int next_stream = 1;
    // Media engines not yet released; the engine's destructor deletes any left here.
    std::set<MediaEngineImpl*> media;
    // These counters feed leaveChannel's statistics and are never reset while the engine lives.
    uint64_t tx_video_bytes = 0;
    uint64_t tx_audio_bytes = 0;
    uint64_t tx_data_bytes = 0;

    // True only while joined and only for a known remote user in the same channel. Removing the
    // user or leaving stops its events and frames.
    bool InChannel(uint32_t uid) const {
        auto it = sim().users.find(uid);
        return joined && it != sim().users.end() && it->second.channel == channel;
    }

    // Queues an event; it reaches whatever handler the engine has when it
    // runs, also after a release.
    void PostEvent(std::function<void(IRtcEngineEventHandler*)> fn) {
        // The handler is read under the mutex and called without it, so a handler may call back
        // into the engine. With no handler, the event is dropped.
        event_loop_.Post([this, fn = std::move(fn)] {
            IRtcEngineEventHandler* h;
            {
                std::lock_guard<std::mutex> l(sim().mtx);
                h = handler;
            }
            if (h) fn(h);
        });
    }
    void PostFrame(uint32_t uid, uint32_t seq, FrameSpec spec) {
        // All frames of one uid go to the same video thread, so they arrive in the order sent.
        VideoLoop(uid).Post([this, uid, seq, spec] { DeliverFrame(uid, seq, spec); });
    }
    void WakeVideo() {
        for (auto& l : video_loops_) l->Wake();
    }
    // The threads deliver what they have queued, then end.
    void FinishThreads() {
        // Jobs already queued are still delivered; anything posted from now on is dropped.
        event_loop_.Finish();
        for (auto& l : video_loops_) l->Finish();
    }
    bool ThreadsDone() const {
        if (!event_loop_.Done()) return false;
        for (auto& l : video_loops_)
            if (!l->Done()) return false;
        return true;
    }
    void JoinThreads() {
        event_loop_.Join();
        for (auto& l : video_loops_) l->Join();
    }
    void WaitIdle() {
        // Two passes, so work that a job on one loop posted to another during the first pass is
        // also waited for.
        for (int pass = 0; pass < 2; ++pass) {
            event_loop_.WaitIdle();
            for (auto& l : video_loops_) l->WaitIdle();
        }
    }

    int initialize(const agora::rtc::RtcEngineContext& ctx) override {
        std::lock_guard<std::mutex> l(sim().mtx);
        CallRecord r = Rec("initialize", {}, {Text(ctx.appId)});
        // The whole context struct is copied into the record byte for byte.
        r.bytes = Bytes(&ctx, sizeof ctx);
        int code = Record(std::move(r));
        // A refused initialisation keeps the handler for its error reports.
        handler = ctx.eventHandler;
        // A chosen code wins over the null-handler check. Either way the handler was already
        // stored, possibly as null.
        if (code != 0) return code;
        if (!ctx.eventHandler) return -agora::rtc::ERR_INVALID_ARGUMENT;
        initialized = true;
        return 0;
    }
    const char* getVersion(int* build) override {
        std::lock_guard<std::mutex> l(sim().mtx);
        Record(Rec("getVersion"));
        // Always answers, whatever the state; build is filled only when a pointer is given.
        if (build) *build = 4217;
        return "3.7.0-standin";
    }
    int queryInterface(agora::rtc::INTERFACE_ID_TYPE iid, void** inter) override;
    // These setters record their arguments as integers and change no state. They answer only the
    // chosen code or ERR_NOT_INITIALIZED.
    int setChannelProfile(agora::rtc::CHANNEL_PROFILE_TYPE profile) override {
        return Simple("setChannelProfile", {profile});
    }
    int setClientRole(agora::rtc::CLIENT_ROLE_TYPE role) override {
        return Simple("setClientRole", {role});
    }
    int enableVideo() override { return Simple("enableVideo", {}); }
    int enableLocalVideo(bool enabled) override { return Simple("enableLocalVideo", {enabled}); }
    int setVideoEncoderConfiguration(const agora::rtc::VideoEncoderConfiguration& c) override {
        std::lock_guard<std::mutex> l(sim().mtx);
        CallRecord r = Rec("setVideoEncoderConfiguration");
        r.bytes = Bytes(&c, sizeof c);
        int code = Record(std::move(r));
        if (code != 0) return code;
        // The configuration is recorded but kept nowhere else.
        return initialized ? 0 : -agora::rtc::ERR_NOT_INITIALIZED;
    }
    int joinChannel(const char* tok, const char* ch, const char* info,
                    agora::rtc::uid_t uid) override {
        std::lock_guard<std::mutex> l(sim().mtx);
        int code = Record(
            Rec("joinChannel", {static_cast<long long>(uid)}, {Text(tok), Text(ch), Text(info)}));
        // Checks come in this order: chosen code, not initialised, already joined, then a null or
        // empty channel name.
        if (code != 0) return code;
        if (!initialized) return -agora::rtc::ERR_NOT_INITIALIZED;
        if (joined) return -agora::rtc::ERR_JOIN_CHANNEL_REJECTED;
        if (!ch || !*ch) return -agora::rtc::ERR_INVALID_ARGUMENT;
        joined = true;
        channel = ch;
        // Uid 0 lets the kit pick one. After Reset the first such join gets 100000 and the next
        // 100001.
        local_uid = uid ? uid : sim().next_auto_uid++;
        token = tok ? tok : "";
        // Copies for the queued job, so it does not read fields that a later leave may change.
        std::string c = channel;
        uint32_t u = local_uid;
        int elapsed = sim().join_elapsed;
        PostEvent([c, u, elapsed](IRtcEngineEventHandler* h) {
            h->onJoinChannelSuccess(c.c_str(), u, elapsed);
        });
        // Remote users already in the channel are announced after the join event, with elapsed 0,
        // in ascending uid order because users is a std::map.
        for (auto& [ruid, user] : sim().users) {
            if (user.channel != channel) continue;
            uint32_t id = ruid;
            PostEvent([id](IRtcEngineEventHandler* h) { h->onUserJoined(id, 0); });
        }
        return 0;
    }
    int leaveChannel() override {
        std::lock_guard<std::mutex> l(sim().mtx);
        int code = Record(Rec("leaveChannel"));
        if (code != 0) return code;
        if (!initialized) return -agora::rtc::ERR_NOT_INITIALIZED;
        // Leaving while not joined succeeds without an event.
        if (!joined) return 0;
        agora::rtc::RtcStats st{};
        // An override from SetLeaveStats is used by one leave and then dropped.
        if (sim().has_leave_stats) {
            st = sim().leave_stats;
            sim().has_leave_stats = false;
        } else {
            // The local user plus every remote user in the channel: two remote users give 3.
            unsigned count = 1;
            for (auto& [id, u] : sim().users) count += u.channel == channel ? 1 : 0;
            st.userCount = count;
            // The byte totals cover the engine's whole life, not just this session, cast to
            // unsigned.
            st.txVideoBytes = static_cast<unsigned>(tx_video_bytes);
            st.txAudioBytes = static_cast<unsigned>(tx_audio_bytes);
            st.txBytes = static_cast<unsigned>(tx_video_bytes + tx_audio_bytes + tx_data_bytes);
        }
        // State is cleared before the event is queued; the job carries its own copy of the stats.
        joined = false;
        channel.clear();
        PostEvent([st](IRtcEngineEventHandler* h) { h->onLeaveChannel(st); });
        return 0;
    }
    int muteLocalAudioStream(bool mute) override { return Simple("muteLocalAudioStream", {mute}); }
    int muteLocalVideoStream(bool mute) override { return Simple("muteLocalVideoStream", {mute}); }
    int enableAudioVolumeIndication(int interval, int smooth, bool vad) override {
        return Simple("enableAudioVolumeIndication", {interval, smooth, vad});
    }
    int setExternalAudioSource(bool enabled, int rate, int channels) override {
        return Simple("setExternalAudioSource", {enabled, rate, channels});
    }
    int setRecordingAudioFrameParameters(int rate, int channels,
                                         agora::rtc::RAW_AUDIO_FRAME_OP_MODE_TYPE mode,
                                         int samples) override {
        return Simple("setRecordingAudioFrameParameters", {rate, channels, mode, samples});
    }
    int createDataStream(int* id, bool reliable, bool ordered) override {
        std::lock_guard<std::mutex> l(sim().mtx);
        int code = Record(Rec("createDataStream", {reliable, ordered}));
        if (code != 0) return code;
        if (!initialized) return -agora::rtc::ERR_NOT_INITIALIZED;
        if (!id) return -agora::rtc::ERR_INVALID_ARGUMENT;
        *id = next_stream++;
        streams.push_back(*id);
        return 0;
    }
    int sendStreamMessage(int id, const char* data, size_t length) override {
        std::lock_guard<std::mutex> l(sim().mtx);
        CallRecord r = Rec("sendStreamMessage", {id, static_cast<long long>(length)});
        // Copied before any check, so refused messages appear in the record too.
        r.bytes = Bytes(data, length);
        int code = Record(std::move(r));
        if (code != 0) return code;
        if (!initialized) return -agora::rtc::ERR_NOT_INITIALIZED;
        if (std::find(streams.begin(), streams.end(), id) == streams.end())
            return -agora::rtc::ERR_INVALID_ARGUMENT;
        // A null data pointer is accepted only with length 0, which adds nothing.
        if (!data && length) return -agora::rtc::ERR_INVALID_ARGUMENT;
        tx_data_bytes += length;
        return 0;
    }
    int setStartupOption(int value) override { return Simple("setStartupOption", {value}); }

    // Media-engine work, called by MediaEngineImpl.
    int RegisterObserver(IVideoFrameObserver* obs) {
        std::lock_guard<std::mutex> l(sim().mtx);
        int code = Record(Rec("registerVideoFrameObserver", {obs != nullptr}));
        if (code != 0) return code;
        if (released) return -agora::rtc::ERR_NOT_INITIALIZED;
        observer = obs;
        return 0;
    }
    int SetExternalVideoSource(bool enable, bool texture) {
        return Simple("setExternalVideoSource", {enable, texture});
    }
    int PushVideo(ExternalVideoFrame* f) {
        std::lock_guard<std::mutex> l(sim().mtx);
        CallRecord r = Rec("pushVideoFrame");
        // With a null frame, Bytes records nothing, and the check below refuses it.
        r.bytes = Bytes(f, sizeof *f);
        int code = Record(std::move(r));
        if (code != 0) return code;
        if (!initialized) return -agora::rtc::ERR_NOT_INITIALIZED;
        if (!f || !f->buffer) return -agora::rtc::ERR_INVALID_ARGUMENT;
        // Adds 4 × stride × height: stride 640 and height 480 add 1,228,800 bytes.
        tx_video_bytes +=
            4ull * static_cast<unsigned>(f->stride) * static_cast<unsigned>(f->height);
        return 0;
    }
    int PushAudio(AudioFrame* f) {
        std::lock_guard<std::mutex> l(sim().mtx);
        CallRecord r = Rec("pushAudioFrame");
        r.bytes = Bytes(f, sizeof *f);
        int code = Record(std::move(r));
        if (code != 0) return code;
        if (!initialized) return -agora::rtc::ERR_NOT_INITIALIZED;
        if (!f || !f->buffer) return -agora::rtc::ERR_INVALID_ARGUMENT;
        // samples × channels × bytesPerSample: 480 samples, 2 channels and 2 bytes add 1920.
        tx_audio_bytes += static_cast<uint64_t>(static_cast<unsigned>(f->samples)) *
                          static_cast<unsigned>(f->channels) *
                          static_cast<unsigned>(f->bytesPerSample);
        return 0;
    }

private:
    int Simple(const char* name, std::vector<long long> ints) {
        std::lock_guard<std::mutex> l(sim().mtx);
        int code = Record(Rec(name, std::move(ints)));
        if (code != 0) return code;
        return initialized ? 0 : -agora::rtc::ERR_NOT_INITIALIZED;
    }
    // With two video threads, uid 7 goes to loop 1 and uid 8 to loop 0.
    Loop& VideoLoop(uint32_t uid) { return *video_loops_[uid % video_count_]; }

    void DeliverFrame(uint32_t uid, uint32_t seq, const FrameSpec& spec) {
        IVideoFrameObserver* obs;
        std::string ch;
        {
            std::lock_guard<std::mutex> l(sim().mtx);
            // The check happens at delivery, not when the frame was queued. A frame is dropped if
            // there is no observer by then or the user has left the engine's channel.
            if (!observer || !InChannel(uid)) return;
            obs = observer;
            ch = channel;
        }
        // Negative sizes count as 0, giving empty planes.
        int w = std::max(0, spec.width), h = std::max(0, spec.height);
        // A negative padding makes rows shorter than the picture, which no
        // real kit sends; the pattern then fills what the rows hold.
        int pad = spec.padding;
        // Chroma sizes round up: a width of 5 gives cw 3.
        int cw = (w + 1) / 2, chh = (h + 1) / 2;
        // Width 640 with padding 16 gives ys 656 and cs 336. A padding below minus the width
        // clamps the stride to 0.
        int ys = std::max(0, w + pad), cs = std::max(0, cw + pad);
        // Each plane is exactly stride x rows, so reading past it is caught.
        std::vector<uint8_t> planes[3] = {
            std::vector<uint8_t>(static_cast<size_t>(ys) * h, 0xEE),
            std::vector<uint8_t>(static_cast<size_t>(cs) * chh, 0xEE),
            std::vector<uint8_t>(static_cast<size_t>(cs) * chh, 0xEE)};
        // The pattern fills min(width, stride) bytes of each row. Positive padding stays 0xEE, and
        // short rows hold only pattern.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < std::min(w, ys); ++x)
                planes[0][static_cast<size_t>(y) * ys + x] =
                    agora_standin::PlanePixel(0, uid, seq, x, y);
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < chh; ++y)
                for (int x = 0; x < std::min(cw, cs); ++x)
                    planes[p][static_cast<size_t>(y) * cs + x] =
                        agora_standin::PlanePixel(p, uid, seq, x, y);
        // renderTimeMs carries the sequence number, so an observer can match a frame to
        // PlanePixel.
        IVideoFrameObserver::VideoFrame f{};
        f.type = static_cast<agora::media::VIDEO_FRAME_TYPE>(spec.type);
        f.width = w;
        f.height = h;
        f.yStride = ys;
        f.uStride = cs;
        f.vStride = cs;
        f.yBuffer = planes[0].data();
        f.uBuffer = planes[1].data();
        f.vBuffer = planes[2].data();
        f.renderTimeMs = seq;
        // The planes are local and freed on return, so an observer must copy what it keeps.
        // Observers not asking for the pre-renderer position get nothing.
        if (!(obs->getObservedFramePosition() & agora::media::POSITION_PRE_RENDERER)) return;
        // The Ex variant also gets the channel name copied under the mutex.
        if (obs->isMultipleChannelFrameWanted())
            obs->onRenderVideoFrameEx(ch.c_str(), uid, f);
        else
            obs->onRenderVideoFrame(uid, f);
    }

    // One frame for every streaming user of video thread `idx`.
    bool StreamOnce(size_t idx) {
        // Sequence numbers are taken and specs copied under the mutex. The frames are built and
        // delivered after it is released.
        std::vector<std::pair<uint32_t, std::pair<uint32_t, FrameSpec>>> work;
        {
            std::lock_guard<std::mutex> l(sim().mtx);
            for (auto& [uid, u] : sim().users) {
                if (!u.streaming || uid % video_count_ != idx) continue;
                // Shares the counter with SendRemoteFrame, so streamed and single frames never
                // repeat a number.
                work.push_back({uid, {++u.seq, u.spec}});
            }
        }
        for (auto& w : work) DeliverFrame(w.first, w.second.first, w.second.second);
        // Drives the Loop's pacing: true gives the 1 ms pause, false the 5 ms poll.
        return !work.empty();
    }

    const size_t video_count_;
    // Starts its thread during member construction. Having no idle work, it sleeps until an event
    // is posted.
    Loop event_loop_;
    std::vector<std::unique_ptr<Loop>> video_loops_;
};

// Forwards every call to its engine, which tracks it in media. Either its own release or the
// engine's destruction deletes it, never both.
class MediaEngineImpl final : public IMediaEngine {
public:
    explicit MediaEngineImpl(EngineImpl* e) : e_(e) {}
    ~MediaEngineImpl() override = default;
    int registerVideoFrameObserver(IVideoFrameObserver* o) override {
        return e_->RegisterObserver(o);
    }
    int setExternalVideoSource(bool enable, bool texture) override {
        return e_->SetExternalVideoSource(enable, texture);
    }
    int pushVideoFrame(ExternalVideoFrame* f) override { return e_->PushVideo(f); }
    int pushAudioFrame(AudioFrame* f) override { return e_->PushAudio(f); }
    void release() override {
        {
            std::lock_guard<std::mutex> l(sim().mtx);
            Record(Rec("releaseMediaEngine"));
            // Erased under the mutex before delete, so the engine's destructor will not delete it
            // a second time.
            e_->media.erase(this);
        }
        delete this;
    }

private:
    EngineImpl* e_;
};

EngineImpl::~EngineImpl() {
    // Threads are ended and joined first, since queued jobs and idle work use this engine and its
    // media set.
    FinishThreads();
    JoinThreads();
    for (MediaEngineImpl* m : media) delete m;
}

int EngineImpl::queryInterface(agora::rtc::INTERFACE_ID_TYPE iid, void** inter) {
    std::lock_guard<std::mutex> l(sim().mtx);
    int code = Record(Rec("queryInterface", {iid}));
    if (code != 0) return code;
    // Only the media engine id is served.
    if (!inter || iid != agora::rtc::AGORA_IID_MEDIA_ENGINE)
        return -agora::rtc::ERR_INVALID_ARGUMENT;
    // Each successful query makes a new media engine, so two queries give two that are released
    // separately.
    auto m = std::make_unique<MediaEngineImpl>(this);
    media.insert(m.get());
    *inter = static_cast<IMediaEngine*>(m.release());
    return 0;
}

// Runs `fn` on the current engine under the kit's mutex, if there is one.
template <class F>
void WithEngine(F&& fn) {
    // fn runs with the mutex held, so it must only queue work and never wait on the engine's
    // threads.
    std::lock_guard<std::mutex> l(sim().mtx);
    if (sim().current && !sim().current->released) fn(*sim().current);
}

// Frees released engines: all of them, waiting for their threads (`wait`), or
// only those whose threads have already ended.
void ReapRetired(bool wait) {
    std::vector<std::unique_ptr<EngineImpl>> done;
    {
        std::lock_guard<std::mutex> l(sim().mtx);
        auto& r = sim().retired;
        for (auto it = r.begin(); it != r.end();) {
            // With wait false, only engines whose threads have all ended are taken.
            if (!(wait || (*it)->ThreadsDone())) {
                ++it;
            } else {
                done.push_back(std::move(*it));
                it = r.erase(it);
            }
        }
    }
    // The mutex must be free here, because the threads being joined take it in PostEvent and
    // DeliverFrame.
    done.clear();  // joins their threads outside the mutex
}

}  // namespace

namespace agora {
namespace rtc {

void IRtcEngine::release(bool sync) {
    if (t_kit_thread) {
        std::fprintf(stderr, "agora stand-in: release called on one of the kit's own threads\n");
        std::abort();
    }
    // Frees engines from earlier non-waiting releases whose threads have already ended.
    ReapRetired(false);
    std::unique_ptr<EngineImpl> e;
    {
        std::lock_guard<std::mutex> l(sim().mtx);
        // Recorded even with no engine current; a chosen code for release has no effect.
        Record(Rec("release", {sync}));
        e = std::move(sim().current);
        // Refuses calls from now on; the handler and observer stay, for what
        // the threads still deliver.
        if (e) {
            e->released = true;
            e->initialized = false;
        }
    }
    if (!e) return;  // nothing to end, nothing to wait for
    // Called outside the mutex; the threads go on delivering what they had queued.
    e->FinishThreads();
    if (sync) {
        // Destroying the engine joins its threads outside the mutex, which they take for every
        // event and frame.
        e.reset();
        return;
    }
    // The engine moves to retired. ReapRetired, WaitReleased or Reset frees it once its threads
    // end.
    std::unique_lock<std::mutex> l(sim().mtx);
    try {
        sim().retired.push_back(std::move(e));
    } catch (...) {
        l.unlock();  // the engine's threads, joined as it goes, take the mutex
        throw;
    }
}

}  // namespace rtc
}  // namespace agora

extern "C" AGORA_API agora::rtc::IRtcEngine* createAgoraRtcEngine() {
    ReapRetired(false);
    int video_threads;
    {
        std::lock_guard<std::mutex> l(sim().mtx);
        // A chosen code makes it answer null even when an engine already exists.
        if (Record(Rec("createAgoraRtcEngine")) != 0) return nullptr;
        // Repeated calls share the one current engine.
        if (sim().current) return sim().current.get();
        video_threads = sim().video_threads;
    }
    // Only the client's thread creates or releases the engine.
    auto fresh = std::make_unique<EngineImpl>(video_threads);
    // The new engine's threads are already running, but they only touch it through posted jobs.
    std::lock_guard<std::mutex> l(sim().mtx);
    sim().current = std::move(fresh);
    return sim().current.get();
}

namespace agora_standin {

void Reset() {
    // Releases and waits, then frees every retired engine waiting for its threads, so no kit
    // thread is left before the state is cleared.
    agora::rtc::IRtcEngine::release(true);
    ReapRetired(true);
    std::lock_guard<std::mutex> l(sim().mtx);
    Sim& s = sim();
    s.calls.clear();
    s.results.clear();
    s.users.clear();
    s.join_elapsed = 0;
    s.next_auto_uid = 100000;
    s.has_leave_stats = false;
    s.video_threads = 2;
    s.record_calls = true;
}

void SetResult(const std::string& call, int code) {
    std::lock_guard<std::mutex> l(sim().mtx);
    // Code 0 removes the entry, so Record answers 0 and the call does its work again.
    if (code == 0)
        sim().results.erase(call);
    else
        sim().results[call] = code;
}
void ClearResults() {
    std::lock_guard<std::mutex> l(sim().mtx);
    sim().results.clear();
}

std::vector<CallRecord> Calls() {
    std::lock_guard<std::mutex> l(sim().mtx);
    return sim().calls;
}
std::vector<std::string> CallNames() {
    std::lock_guard<std::mutex> l(sim().mtx);
    std::vector<std::string> names;
    for (auto& c : sim().calls) names.push_back(c.name);
    return names;
}
void ClearCalls() {
    std::lock_guard<std::mutex> l(sim().mtx);
    sim().calls.clear();
}
void SetRecordCalls(bool record) {
    std::lock_guard<std::mutex> l(sim().mtx);
    sim().record_calls = record;
}

void WaitIdle() {
    EngineImpl* e;
    {
        std::lock_guard<std::mutex> l(sim().mtx);
        e = sim().current.get();
    }
    // The current engine is replaced or released only by the test's own
    // thread, so it stays valid here.
    if (e) e->WaitIdle();
}
void WaitReleased() { ReapRetired(true); }
int RunningThreads() { return g_running_threads.load(); }
// Applies to engines created from now on; the current engine keeps its loops.
void SetVideoThreadCount(int count) {
    std::lock_guard<std::mutex> l(sim().mtx);
    sim().video_threads = std::max(1, count);
}

// These read the current engine only. After a release they report false, empty or 0, even while
// the retired engine's threads still run.
bool EngineExists() {
    std::lock_guard<std::mutex> l(sim().mtx);
    return sim().current != nullptr;
}
bool Initialized() {
    std::lock_guard<std::mutex> l(sim().mtx);
    return sim().current && sim().current->initialized;
}
bool Joined() {
    std::lock_guard<std::mutex> l(sim().mtx);
    return sim().current && sim().current->joined;
}
std::string Channel() {
    std::lock_guard<std::mutex> l(sim().mtx);
    return sim().current ? sim().current->channel : std::string();
}
uint32_t LocalUid() {
    std::lock_guard<std::mutex> l(sim().mtx);
    return sim().current ? sim().current->local_uid : 0;
}
bool ObserverRegistered() {
    std::lock_guard<std::mutex> l(sim().mtx);
    return sim().current && sim().current->observer;
}
int LiveMediaEngines() {
    std::lock_guard<std::mutex> l(sim().mtx);
    return sim().current ? static_cast<int>(sim().current->media.size()) : 0;
}
std::vector<int> DataStreams() {
    std::lock_guard<std::mutex> l(sim().mtx);
    return sim().current ? sim().current->streams : std::vector<int>();
}

// Kept until changed or Reset, and used by both join and rejoin events.
void SetJoinElapsed(int elapsed) {
    std::lock_guard<std::mutex> l(sim().mtx);
    sim().join_elapsed = elapsed;
}
void SetLeaveStats(const agora::rtc::RtcStats& stats) {
    std::lock_guard<std::mutex> l(sim().mtx);
    sim().leave_stats = stats;
    sim().has_leave_stats = true;
}

void AddRemoteUser(const std::string& channel, uint32_t uid, int elapsed) {
    std::lock_guard<std::mutex> l(sim().mtx);
    // A uid already known keeps its sequence number and streaming state and only moves channel. If
    // it is already in the engine's channel, it is announced again.
    RemoteUser& u = sim().users[uid];
    u.channel = channel;
    auto& e = sim().current;
    if (e && !e->released && e->InChannel(uid))
        e->PostEvent([uid, elapsed](IRtcEngineEventHandler* h) { h->onUserJoined(uid, elapsed); });
}
void RemoveRemoteUser(uint32_t uid, agora::rtc::USER_OFFLINE_REASON_TYPE reason) {
    std::lock_guard<std::mutex> l(sim().mtx);
    auto& e = sim().current;
    // The offline event is queued before the erase, since InChannel needs the user to still exist.
    if (e && !e->released && e->InChannel(uid))
        e->PostEvent([uid, reason](IRtcEngineEventHandler* h) { h->onUserOffline(uid, reason); });
    sim().users.erase(uid);
}

uint32_t SendRemoteFrame(uint32_t uid, const FrameSpec& spec) {
    std::lock_guard<std::mutex> l(sim().mtx);
    auto it = sim().users.find(uid);
    if (it == sim().users.end()) return 0;
    // The number advances even when the frame is later dropped for lack of an engine, observer or
    // shared channel.
    uint32_t seq = ++it->second.seq;
    if (sim().current && !sim().current->released) sim().current->PostFrame(uid, seq, spec);
    return seq;
}
void StartRemoteVideo(uint32_t uid, const FrameSpec& spec) {
    std::lock_guard<std::mutex> l(sim().mtx);
    auto it = sim().users.find(uid);
    if (it == sim().users.end()) return;
    it->second.streaming = true;
    it->second.spec = spec;
    // Wakes the video loops so the first streamed frame does not wait out the 5 ms poll.
    if (sim().current) sim().current->WakeVideo();
}
void StopRemoteVideo(uint32_t uid) {
    std::lock_guard<std::mutex> l(sim().mtx);
    auto it = sim().users.find(uid);
    // Frames already built still go out; the next idle pass skips this user.
    if (it != sim().users.end()) it->second.streaming = false;
}
// A pure function, so tests can recompute any expected byte. The cast keeps the low 8 bits: plane
// 0, uid 1, seq 1 at x 2, y 0 gives 6 + 13 + 1 = 20.
uint8_t PlanePixel(int plane, uint32_t uid, uint32_t seq, int x, int y) {
    uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    switch (plane) {
        case 0:
            return static_cast<uint8_t>(ux * 3u + uy * 7u + seq * 13u + uid);
        case 1:
            return static_cast<uint8_t>(ux * 5u + uy * 11u + seq * 17u + uid * 3u + 64u);
        default:
            // Any plane other than 0 or 1 uses the V formula.
            return static_cast<uint8_t>(ux * 13u + uy * 3u + seq * 19u + uid * 7u + 128u);
    }
}

template <class F>
void RemoteEvent(uint32_t uid, F fn) {
    WithEngine([&](EngineImpl& e) {
        // The channel is checked when the event is raised; unlike frames, it is not checked again
        // at delivery.
        if (e.InChannel(uid)) e.PostEvent(fn);
    });
}
template <class F>
void ChannelEvent(F fn) {
    WithEngine([&](EngineImpl& e) {
        if (e.joined) e.PostEvent(fn);
    });
}
template <class F>
void EngineEvent(F fn) {
    WithEngine([&](EngineImpl& e) {
        // Needs only a handler, so it reaches an engine before initialize or after a refused
        // initialize.
        if (e.handler) e.PostEvent(fn);
    });
}

void SetRemoteAudioMuted(uint32_t uid, bool muted) {
    RemoteEvent(uid, [=](IRtcEngineEventHandler* h) { h->onUserMuteAudio(uid, muted); });
}
void SetRemoteVideoMuted(uint32_t uid, bool muted) {
    RemoteEvent(uid, [=](IRtcEngineEventHandler* h) { h->onUserMuteVideo(uid, muted); });
}
void SetRemoteAudioState(uint32_t uid, agora::rtc::REMOTE_AUDIO_STATE state,
                         agora::rtc::REMOTE_AUDIO_STATE_REASON reason, int elapsed) {
    RemoteEvent(uid, [=](IRtcEngineEventHandler* h) {
        h->onRemoteAudioStateChanged(uid, state, reason, elapsed);
    });
}
void SetRemoteVideoState(uint32_t uid, agora::rtc::REMOTE_VIDEO_STATE state,
                         agora::rtc::REMOTE_VIDEO_STATE_REASON reason, int elapsed) {
    RemoteEvent(uid, [=](IRtcEngineEventHandler* h) {
        h->onRemoteVideoStateChanged(uid, state, reason, elapsed);
    });
}
void SetLocalAudioState(agora::rtc::LOCAL_AUDIO_STREAM_STATE state,
                        agora::rtc::LOCAL_AUDIO_STREAM_ERROR error) {
    EngineEvent([=](IRtcEngineEventHandler* h) { h->onLocalAudioStateChanged(state, error); });
}
void SetLocalVideoState(agora::rtc::LOCAL_VIDEO_STREAM_STATE state,
                        agora::rtc::LOCAL_VIDEO_STREAM_ERROR error) {
    EngineEvent([=](IRtcEngineEventHandler* h) { h->onLocalVideoStateChanged(state, error); });
}
void ReportVolumes(const std::vector<agora::rtc::AudioVolumeInfo>& speakers, int total) {
    ChannelEvent([speakers, total](IRtcEngineEventHandler* h) {
        // The captured copy of the list outlives the caller's vector. An empty list arrives as a
        // null pointer with count 0.
        h->onAudioVolumeIndication(speakers.empty() ? nullptr : speakers.data(),
                                   static_cast<unsigned>(speakers.size()), total);
    });
}
void SendRemoteStreamMessage(uint32_t uid, int streamId, const std::string& bytes) {
    RemoteEvent(uid, [uid, streamId, bytes](IRtcEngineEventHandler* h) {
        // Exactly the message's bytes, no terminator after them.
        std::unique_ptr<char[]> buf(new char[bytes.size()]);
        // new char[0] still gives a non-null pointer, so an empty message arrives as a non-null
        // pointer with length 0.
        if (!bytes.empty()) std::memcpy(buf.get(), bytes.data(), bytes.size());
        h->onStreamMessage(uid, streamId, buf.get(), bytes.size());
    });
}
void SendRemoteStreamMessageError(uint32_t uid, int streamId, int code, int missed, int cached) {
    RemoteEvent(uid, [=](IRtcEngineEventHandler* h) {
        h->onStreamMessageError(uid, streamId, code, missed, cached);
    });
}

void RaiseWarning(int code, const char* msg) {
    // Copied now, so the caller's msg may go before the event runs; a null msg arrives as
    // "<null>".
    std::string m = Text(msg);
    EngineEvent([code, m](IRtcEngineEventHandler* h) { h->onWarning(code, m.c_str()); });
}
void RaiseError(int code, const char* msg) {
    std::string m = Text(msg);
    EngineEvent([code, m](IRtcEngineEventHandler* h) { h->onError(code, m.c_str()); });
}
void InterruptConnection() {
    EngineEvent([](IRtcEngineEventHandler* h) { h->onConnectionInterrupted(); });
}
void LoseConnection() {
    EngineEvent([](IRtcEngineEventHandler* h) { h->onConnectionLost(); });
}
void Rejoin() {
    WithEngine([](EngineImpl& e) {
        // Not joined means no event. The event repeats the current channel and uid and announces
        // no users.
        if (!e.joined) return;
        std::string c = e.channel;
        uint32_t u = e.local_uid;
        int elapsed = sim().join_elapsed;
        e.PostEvent([c, u, elapsed](IRtcEngineEventHandler* h) {
            h->onRejoinChannelSuccess(c.c_str(), u, elapsed);
        });
    });
}
void RequestToken() {
    ChannelEvent([](IRtcEngineEventHandler* h) { h->onRequestToken(); });
}
void ExpireToken() {
    WithEngine([](EngineImpl& e) {
        if (!e.joined) return;
        // A join with a null token stored an empty string, which is what this event then reports.
        std::string t = e.token;
        e.PostEvent([t](IRtcEngineEventHandler* h) { h->onTokenPrivilegeWillExpire(t.c_str()); });
    });
}

}  // namespace agora_standin
