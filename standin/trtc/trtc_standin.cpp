// The stand-in TRTC kit: a client of a cloud service simulated inside the
// process. Room events run on a serial queue that plays the main dispatch
// queue; remote video comes from one video thread per cloud object.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "liteav/ITRTCCloud.h"
#include "liteav/TRTCStandinControl.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ under its address sanitizer, and Clang is detected through
// __has_feature below; either way TRTC_STANDIN_ASAN turns on the poisoned-memory check in
// CheckOutlivedCall.
#define TRTC_STANDIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRTC_STANDIN_ASAN 1
#endif
#endif
#ifdef TRTC_STANDIN_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace liteav;
using trtc_standin::KitCall;

namespace {

using Task = std::function<void()>;

// Serial queue standing in for the process's main dispatch queue.
class MainQueue {
public:
    // The queue starts in automatic mode with its own worker thread; StartWorker returns only
    // after that thread has recorded its id, so Thread() and OnQueueThread() are meaningful as
    // soon as the queue exists.
    MainQueue() { StartWorker(); }
    ~MainQueue() { StopWorker(); }

    // Post never runs the task itself. In manual mode no worker exists, so the task waits until
    // RunAll runs it on the queue's thread.
    void Post(Task task) {
        std::lock_guard<std::mutex> lock(mtx);
        tasks.push_back(std::move(task));
        cv.notify_all();
    }

    // In automatic mode the queue's thread is the worker. In manual mode it is the thread that
    // called SetManual(true).
    bool OnQueueThread() {
        std::lock_guard<std::mutex> lock(mtx);
        return std::this_thread::get_id() == queueThread;
    }

    std::thread::id Thread() {
        std::lock_guard<std::mutex> lock(mtx);
        return queueThread;
    }

    // Runs fn on the queue and waits for it; on the queue's thread, at once.
    void RunAndWait(Task fn) {
        // On the queue's thread the task runs inline. Posting it and then waiting would block the
        // only thread that can run it.
        if (OnQueueThread()) {
            fn();
            return;
        }
        struct Signal {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        };
        // The posted task holds its own reference to the signal, so the signal lives until both
        // the waiter and the task are done with it.
        auto signal = std::make_shared<Signal>();
        Post([fn = std::move(fn), signal] {
            fn();
            std::lock_guard<std::mutex> lock(signal->m);
            signal->done = true;
            signal->cv.notify_all();
        });
        // In manual mode a caller on another thread blocks here until the queue's thread reaches
        // this task through RunMainQueue or FlushMainQueue.
        std::unique_lock<std::mutex> lock(signal->m);
        signal->cv.wait(lock, [&] { return signal->done; });
    }

    // Off the queue's thread, an empty task is posted and waited for; since the queue is first in,
    // first out, every earlier task has run by then. On the worker itself the caller is inside a
    // task, so there is nothing it could wait for.
    void Flush() {
        if (OnQueueThread()) {
            if (IsManual()) RunAll();
            return;
        }
        RunAndWait([] {});
    }

    // Each task is taken under the lock but run without it, so a task may Post more work. The loop
    // ends only when the deque is empty, so those tasks run too: for example, 3 queued tasks, one
    // of which posts another, return 4.
    size_t RunAll() {
        size_t count = 0;
        for (;;) {
            Task task;
            {
                std::lock_guard<std::mutex> lock(mtx);
                if (tasks.empty()) break;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
            ++count;
        }
        return count;
    }

    // Switching on joins the worker first. Because the worker checks stop before it takes a task,
    // tasks still queued stay in the deque for RunAll. Switching off starts a fresh worker, and
    // that worker runs whatever manual mode left behind.
    void SetManual(bool on) {
        if (on == IsManual()) return;
        if (on) {
            StopWorker();
            std::lock_guard<std::mutex> lock(mtx);
            manual = true;
            queueThread = std::this_thread::get_id();
        } else {
            {
                std::lock_guard<std::mutex> lock(mtx);
                manual = false;
            }
            StartWorker();
        }
    }

    bool IsManual() {
        std::lock_guard<std::mutex> lock(mtx);
        return manual;
    }

private:
    void StartWorker() {
        // The worker holds the queue mutex at all times except while a task runs, so Post and
        // RunAll never see a half-taken task.
        worker = std::thread([this] {
            std::unique_lock<std::mutex> lock(mtx);
            queueThread = std::this_thread::get_id();
            started = true;
            cv.notify_all();
            for (;;) {
                // stop is tested before the deque, so stopping leaves pending tasks in place
                // instead of running or discarding them.
                cv.wait(lock, [&] { return stop || !tasks.empty(); });
                if (stop) return;
                Task task = std::move(tasks.front());
                tasks.pop_front();
                lock.unlock();
                task();
                lock.lock();
            }
        });
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [&] { return started; });
    }

    // Resetting stop, started and the thread id lets StartWorker be called again later, after
    // manual mode ends.
    void StopWorker() {
        {
            std::lock_guard<std::mutex> lock(mtx);
            stop = true;
            cv.notify_all();
        }
        if (worker.joinable()) worker.join();
        std::lock_guard<std::mutex> lock(mtx);
        stop = false;
        started = false;
        queueThread = std::thread::id();
    }

    std::mutex mtx;
    std::condition_variable cv;
    std::deque<Task> tasks;
    std::thread worker;
    std::thread::id queueThread;
    bool manual = false;
    bool stop = false;
    bool started = false;
};

// This is a function-local static, so it is built on first use and its destructor, run at process
// exit, stops and joins the worker.
MainQueue& Queue() {
    static MainQueue queue;
    return queue;
}

// The epoch is taken on the first call, so the first call returns 0. enterRoom timing,
// generateCustomPTS and frame timestamps all read this same clock.
uint64_t NowMs() {
    static const auto epoch = std::chrono::steady_clock::now();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - epoch)
                                     .count());
}

// One simulated participant. The three flags are its current availabilities; level is the last
// value set by PublishRemoteAudio, and it is reported only while audio is true.
struct RemoteUser {
    std::string id;
    bool video = false;
    bool sub = false;
    bool audio = false;
    uint32_t level = 0;
};

// Entries are created on demand, through operator[], by either startRemoteView or
// setRemoteVideoRenderCallback, so a user can hold a render callback with no view started, or the
// reverse.
struct ViewState {
    bool mainView = false;
    bool subView = false;
    ITRTCVideoRenderCallback* render = nullptr;
    int pixelFormat = 0;
    int bufferType = 0;
};

// State of one cloud object that outlives it for tasks and frames still
// queued. `alive` ends with the object; the room events then stop, while
// the views stay for the frames its video thread still delivers.
struct CloudCore {
    // Set to false only by destroyTRTCShareInstance, under the service mutex. Every queued task
    // checks it before touching callbacks.
    bool alive = true;
    std::vector<ITRTCCloudCallback*> callbacks;
    // Registrations asked for and not yet made on the queue, by ticket; a
    // removal cancels them.
    std::map<ITRTCCloudCallback*, uint64_t> pendingAdds;
    // Incremented on every addCallback. Only the task that carries the latest ticket for a pointer
    // may register it: two quick adds get tickets 1 and 2, and the first task finds 2, not 1, and
    // does nothing.
    uint64_t addTicket = 0;
    // Changed only by tasks on the queue: set by a positive onEnterRoom result and cleared by
    // exitRoom. It therefore lags behind the calls that cause it.
    bool inRoom = false;
    std::map<std::string, ViewState> views;
    bool audioMuted = false;
    // Once any audio has been pushed, this stays true for the life of the object. It makes the
    // local entry appear in volume reports.
    bool pushedAudio = false;
    uint32_t localLevel = 0;
    std::vector<uint8_t> lastVideo;
    std::vector<uint8_t> lastAudio;
};

class Cloud;
class VideoPump;

// The simulated service; one mutex guards all of it. Callbacks into client
// code are always made without it.
struct Service {
    // Lock order: code holding this mutex may go on to take the queue mutex (through Post) or a
    // pump mutex (through Push). The video thread and the volume timer take it only while holding
    // no lock of their own.
    std::mutex mtx;
    std::vector<RemoteUser> users;
    std::vector<KitCall> calls;
    bool record = true;
    // Consumed by the next enterRoom, whatever its parameters, and then cleared.
    std::optional<int> nextEnterResult;
    // cloud and core are created together and cleared together. Tasks and pumps keep their own
    // references to core, so it can outlive this pointer.
    Cloud* cloud = nullptr;
    std::shared_ptr<CloudCore> core;
    // Video threads of destroyed cloud objects, still delivering what they
    // had queued.
    std::vector<std::shared_ptr<VideoPump>> retired;
};

Service& Svc() {
    static Service service;
    return service;
}

// Linear search in entry order. The pointer it returns stays valid only until users is next
// changed, so it is used under the mutex.
RemoteUser* FindUser(Service& s, const std::string& id) {
    for (auto& u : s.users)
        if (u.id == id) return &u;
    return nullptr;
}

// Under the service mutex.
KitCall* Record(Service& s, const char* op) {
    // With recording off this returns null, so every caller fills fields only through a non-null
    // result. The pointer stays valid only while the mutex is held, because a later emplace_back
    // may reallocate.
    if (!s.record) return nullptr;
    s.calls.emplace_back();
    KitCall& c = s.calls.back();
    c.op = op;
    c.thread = std::this_thread::get_id();
    return &c;
}

// A client object must outlive every call into it. Where the address
// sanitizer keeps freed memory poisoned, one freed during its own call is
// caught at the return, even when nothing read it after the free.
template <typename T>
void CheckOutlivedCall(T* object, const char* call) {
#ifdef TRTC_STANDIN_ASAN
    // This is checked after the callback has returned. If the client deleted the callback object
    // during the call, the sanitizer has poisoned its memory and the process aborts with the
    // call's name.
    if (object && __asan_address_is_poisoned(object)) {
        std::fprintf(stderr, "trtc stand-in: %s freed its object %p before it returned\n", call,
                     static_cast<void*>(object));
        std::abort();
    }
#else
    (void)object;
    (void)call;
#endif
}

// Hands one event to every registered callback; runs on the queue.
void Deliver(const std::shared_ptr<CloudCore>& core,
             const std::function<void(ITRTCCloudCallback*)>& ev) {
    // The list is copied so that callbacks run without the service mutex. A callback may therefore
    // call back into the kit, and addCallback, removeCallback and recording calls all lock this
    // mutex.
    std::vector<ITRTCCloudCallback*> callbacks;
    {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        if (!core->alive) return;
        callbacks = core->callbacks;
    }
    for (ITRTCCloudCallback* cb : callbacks) {
        {
            // A callback removed by an earlier one of this event is skipped.
            std::lock_guard<std::mutex> lock(Svc().mtx);
            auto& now = core->callbacks;
            // Callbacks added during this event are not in the snapshot, so they miss it. Removal
            // from inside a callback takes effect at once, because removeCallback runs inline on
            // the queue's thread.
            if (!core->alive || std::find(now.begin(), now.end(), cb) == now.end()) continue;
        }
        ev(cb);
        CheckOutlivedCall(cb, "a room event");
    }
}

void PostEvent(const std::shared_ptr<CloudCore>& core,
               std::function<void(ITRTCCloudCallback*)> ev) {
    // The event holds the core by shared pointer, so it can still run after the cloud object is
    // gone; Deliver then sees alive false and drops it.
    Queue().Post([core, ev = std::move(ev)] { Deliver(core, ev); });
}

// A user's availabilities, as events, in a fixed order; runs on the queue.
void DeliverAvailability(const std::shared_ptr<CloudCore>& core, const RemoteUser& u) {
    // Only true availabilities are sent, always in the order video, sub stream, audio. The lambdas
    // capture by reference, which holds because Deliver runs them before returning.
    const std::string& id = u.id;
    if (u.video)
        Deliver(core, [&](ITRTCCloudCallback* cb) { cb->onUserVideoAvailable(id.c_str(), true); });
    if (u.sub)
        Deliver(core,
                [&](ITRTCCloudCallback* cb) { cb->onUserSubStreamAvailable(id.c_str(), true); });
    if (u.audio)
        Deliver(core, [&](ITRTCCloudCallback* cb) { cb->onUserAudioAvailable(id.c_str(), true); });
}

// raw marks frames from DeliverRawVideoFrame, which bypass the view and availability checks.
// ticket is set by Push, not by the producer.
struct VideoJob {
    bool raw = false;
    bool nullUserId = false;
    std::string userId;
    int streamType = 0;
    int pixelFormat = TRTCVideoPixelFormat_I420;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bytes;
    uint64_t ticket = 0;
};

// The kit's video thread: hands remote frames to render callbacks, in order.
class VideoPump {
public:
    // The thread captures this, so the pump must not move. That is one reason it is held by shared
    // pointer, and its destructor joins the thread.
    explicit VideoPump(std::shared_ptr<CloudCore> c) : core(std::move(c)) {
        worker = std::thread([this] { Loop(); });
    }
    ~VideoPump() { Stop(); }

    // After Finish, new frames are silently discarded. Tickets number the accepted frames 1, 2, 3,
    // and so on, which Flush compares against done.
    void Push(VideoJob job) {
        std::lock_guard<std::mutex> lock(mtx);
        if (stop) return;
        job.ticket = ++queued;
        jobs.push_back(std::move(job));
        cv.notify_all();
    }

    // The wait target is the count at call time: with 5 queued and 2 done it waits until done
    // reaches 5, whatever is pushed meanwhile. It also returns as soon as Finish has been called.
    void Flush() {
        std::unique_lock<std::mutex> lock(mtx);
        const uint64_t target = queued;
        cv.wait(lock, [&] { return stop || done >= target; });
    }

    void Stop() {
        Finish();
        Join();
    }

    // Takes no more frames; the thread hands over those queued, then ends.
    void Finish() {
        std::lock_guard<std::mutex> lock(mtx);
        stop = true;
        cv.notify_all();
    }
    void Join() {
        // A thread cannot join itself, so Join does nothing when it is reached on the video
        // thread.
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    }
    // True once Loop has returned, which is how ReapRetired tells ended pumps apart from running
    // ones without blocking.
    bool Done() {
        std::lock_guard<std::mutex> lock(mtx);
        return ended;
    }
    bool OnThisThread() const { return worker.get_id() == std::this_thread::get_id(); }

    std::thread::id Thread() const { return worker.get_id(); }

private:
    // The thread ends only when it has been stopped and the queue is empty, so every frame queued
    // before Finish is still handed over. Setting done to queued on exit releases any Flush still
    // waiting.
    void Loop() {
        std::unique_lock<std::mutex> lock(mtx);
        for (;;) {
            cv.wait(lock, [&] { return stop || !jobs.empty(); });
            if (jobs.empty()) {
                done = queued;
                ended = true;
                cv.notify_all();
                return;
            }
            VideoJob job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            // Delivery runs without the pump mutex, so a render callback that publishes another
            // frame through Push does not block on it.
            Deliver(job);
            lock.lock();
            done = job.ticket;
            cv.notify_all();
        }
    }

    void Deliver(VideoJob& job) {
        ITRTCVideoRenderCallback* render = nullptr;
        {
            std::lock_guard<std::mutex> lock(Svc().mtx);
            // A raw frame with a null user id goes to the first view with a callback, in std::map
            // order of user id. With callbacks for "alice" and "bob", that is alice's, whatever
            // the stream type.
            if (job.raw) {
                if (job.nullUserId) {
                    for (auto& [id, v] : core->views)
                        if (v.render) {
                            render = v.render;
                            break;
                        }
                } else {
                    auto it = core->views.find(job.userId);
                    if (it != core->views.end()) render = it->second.render;
                }
            } else {
                RemoteUser* u = FindUser(Svc(), job.userId);
                auto it = core->views.find(job.userId);
                // A normal frame needs all of these: the local user in the room, the sender
                // present with video available, the main view started, and the callback registered
                // for I420 in a memory buffer.
                if (core->inRoom && u && u->video && it != core->views.end() &&
                    it->second.mainView && it->second.pixelFormat == TRTCVideoPixelFormat_I420 &&
                    it->second.bufferType == TRTCVideoBufferType_Buffer)
                    render = it->second.render;
            }
        }
        // A frame with no eligible callback is dropped. It still counts as done, so Flush does not
        // wait on it.
        if (!render) return;
        TRTCVideoFrame frame;
        frame.pixelFormat = static_cast<TRTCVideoPixelFormat>(job.pixelFormat);
        frame.bufferType = TRTCVideoBufferType_Buffer;
        // An empty frame is handed over with null data and length 0. textureId keeps -1 and
        // rotation 0, and the timestamp is the moment of handover, not of publication.
        frame.data = job.bytes.empty() ? nullptr : reinterpret_cast<char*>(job.bytes.data());
        frame.length = static_cast<uint32_t>(job.bytes.size());
        frame.width = job.width;
        frame.height = job.height;
        frame.timestamp = NowMs();
        // Neither the service mutex nor the pump mutex is held here, so the callback may call any
        // kit or control function except those that wait on this same thread.
        render->onRenderVideoFrame(job.nullUserId ? nullptr : job.userId.c_str(),
                                   static_cast<TRTCVideoStreamType>(job.streamType), &frame);
        CheckOutlivedCall(render, "onRenderVideoFrame");
    }

    std::shared_ptr<CloudCore> core;
    std::mutex mtx;
    std::condition_variable cv;
    std::deque<VideoJob> jobs;
    uint64_t queued = 0;
    uint64_t done = 0;
    bool stop = false;
    bool ended = false;
    std::thread worker;
};

void PostVolumeReport(const std::shared_ptr<CloudCore>& core);

// Posts a volume report every interval while the interval is not 0.
class VolumeTimer {
public:
    // The thread starts idle: interval 0 means no reports until enableAudioVolumeEvaluation gives
    // a nonzero value.
    explicit VolumeTimer(std::shared_ptr<CloudCore> c) : core(std::move(c)) {
        worker = std::thread([this] { Loop(); });
    }
    ~VolumeTimer() { Stop(); }

    // Bumping generation restarts the period. With a 300 ms interval and 200 ms elapsed,
    // SetInterval(500) yields the next report 500 ms after the call. Setting the same value also
    // restarts it, and 0 stops the reports.
    void SetInterval(uint32_t ms) {
        std::lock_guard<std::mutex> lock(mtx);
        interval = ms;
        ++generation;
        cv.notify_all();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mtx);
            stop = true;
            cv.notify_all();
        }
        if (worker.joinable()) worker.join();
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mtx);
        while (!stop) {
            if (interval == 0) {
                // The wait has no timeout and no predicate, so any notification, or a spurious
                // wake-up, just re-checks stop and interval.
                cv.wait(lock);
                continue;
            }
            const uint64_t gen = generation;
            // A true result means stop or a new interval arrived, so no report is posted. Only a
            // full, uninterrupted interval falls through to PostVolumeReport, which runs without
            // the timer mutex.
            if (cv.wait_for(lock, std::chrono::milliseconds(interval),
                            [&] { return stop || generation != gen; }))
                continue;
            lock.unlock();
            PostVolumeReport(core);
            lock.lock();
        }
    }

    std::shared_ptr<CloudCore> core;
    std::mutex mtx;
    std::condition_variable cv;
    uint32_t interval = 0;
    uint64_t generation = 0;
    bool stop = false;
    std::thread worker;
};

void DeliverVolume(const std::shared_ptr<CloudCore>& core,
                   const std::vector<trtc_standin::VolumeEntry>& entries) {
    // totalVolume is the largest entry, not the sum: entries of 20, 55 and 10 give 55. An empty
    // report passes a null array, count 0 and total 0.
    std::vector<TRTCVolumeInfo> infos(entries.size());
    uint32_t total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // These pointers point into the entries' strings, which outlive the call because Deliver
        // runs the callbacks before this function returns.
        infos[i].userId = entries[i].nullUserId ? nullptr : entries[i].userId.c_str();
        infos[i].volume = entries[i].volume;
        total = std::max(total, entries[i].volume);
    }
    Deliver(core, [&](ITRTCCloudCallback* cb) {
        cb->onUserVoiceVolume(infos.empty() ? nullptr : infos.data(),
                              static_cast<uint32_t>(infos.size()), total);
    });
}

void PostVolumeReport(const std::shared_ptr<CloudCore>& core) {
    // The entries are gathered when the task runs on the queue, not when it is posted, so the
    // report reflects the state at delivery time.
    Queue().Post([core] {
        std::vector<trtc_standin::VolumeEntry> entries;
        {
            std::lock_guard<std::mutex> lock(Svc().mtx);
            if (!core->alive) return;
            if (core->inRoom && core->pushedAudio)
                entries.push_back({true, "", core->audioMuted ? 0u : core->localLevel});
            for (const auto& u : Svc().users)
                if (u.audio) entries.push_back({false, u.id, u.level});
        }
        DeliverVolume(core, entries);
    });
}

class Cloud final : public ITRTCCloud {
public:
    // The members are built in declaration order (core, then the video pump, then the volume
    // timer), so both threads start with the core already set.
    explicit Cloud(std::shared_ptr<CloudCore> c)
        : core(std::move(c)), video(std::make_shared<VideoPump>(core)), volume(core) {}
    ~Cloud() override = default;

    // The volume thread only posts to the main queue, which no longer
    // reaches anyone; the video thread is left to finish its frames.
    std::shared_ptr<VideoPump> FinishThreads() {
        volume.Stop();
        video->Finish();
        return video;
    }
    // Shared so that a flush waiting on it survives the cloud's destruction.
    const std::shared_ptr<VideoPump>& Video() { return video; }
    const std::shared_ptr<CloudCore>& Core() const { return core; }

    // Registration is deferred to the queue, so events already queued before this task do not
    // reach the new callback. A null callback is recorded and ticketed but never registered.
    void addCallback(ITRTCCloudCallback* callback) override {
        {
            std::lock_guard<std::mutex> lock(Svc().mtx);
            if (KitCall* c = Record(Svc(), "addCallback")) c->pointer = callback;
        }
        auto c = core;
        uint64_t ticket;
        {
            std::lock_guard<std::mutex> lock(Svc().mtx);
            ticket = ++c->addTicket;
            c->pendingAdds[callback] = ticket;
        }
        Queue().Post([c, callback, ticket] {
            std::lock_guard<std::mutex> lock(Svc().mtx);
            auto pending = c->pendingAdds.find(callback);
            if (pending == c->pendingAdds.end() || pending->second != ticket) return;
            c->pendingAdds.erase(pending);
            if (!c->alive || !callback) return;
            if (std::find(c->callbacks.begin(), c->callbacks.end(), callback) == c->callbacks.end())
                c->callbacks.push_back(callback);
        });
    }

    void removeCallback(ITRTCCloudCallback* callback) override {
        {
            std::lock_guard<std::mutex> lock(Svc().mtx);
            if (KitCall* c = Record(Svc(), "removeCallback")) c->pointer = callback;
            // Erasing the pending entry cancels any add task still queued for this pointer. That
            // task then finds no entry, or a different ticket, and does nothing.
            core->pendingAdds.erase(callback);
        }
        auto c = core;
        // Running on the queue means no Deliver on the queue's thread can be between its re-check
        // and its call when this returns. On the queue's thread it runs inline.
        Queue().RunAndWait([c, callback] {
            std::lock_guard<std::mutex> lock(Svc().mtx);
            auto& v = c->callbacks;
            v.erase(std::remove(v.begin(), v.end(), callback), v.end());
        });
    }

    const char* getSDKVersion() override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        Record(Svc(), "getSDKVersion");
        // A string literal, so the pointer stays valid for the life of the process.
        return "10.0.0.standin";
    }

    void enterRoom(const TRTCParams& params, TRTCAppScene scene) override {
        const uint64_t start = NowMs();
        int result = 0;
        bool forced = true;  // else the elapsed time is reported
        // The texts are copied at once, so the caller's strings need not outlive the call; a null
        // pointer counts as empty.
        std::string userId = params.userId ? params.userId : "";
        std::string userSig = params.userSig ? params.userSig : "";
        const bool hasRoom = params.roomId != 0 || (params.strRoomId && *params.strRoomId);
        {
            std::lock_guard<std::mutex> lock(Svc().mtx);
            if (KitCall* c = Record(Svc(), "enterRoom")) {
                c->params = params;
                c->userId = userId;
                c->userSig = userSig;
                c->nullUserId = params.userId == nullptr;
                c->nullUserSig = params.userSig == nullptr;
                c->a = scene;
            }
            // A forced result wins. Otherwise checks run in order of user id, signature, then
            // room, so with both texts empty the result is kEnterRoomNoUserId. A room counts if
            // the number is nonzero or the string is non-empty.
            if (Svc().nextEnterResult) {
                result = *Svc().nextEnterResult;
                Svc().nextEnterResult.reset();
            } else if (userId.empty()) {
                result = trtc_standin::kEnterRoomNoUserId;
            } else if (userSig.empty()) {
                result = trtc_standin::kEnterRoomNoUserSig;
            } else if (!hasRoom) {
                result = trtc_standin::kEnterRoomNoRoom;
            } else {
                forced = false;
            }
        }
        auto c = core;
        Queue().Post([c, result, forced, start] {
            int reported = result;
            std::vector<RemoteUser> present;
            {
                std::lock_guard<std::mutex> lock(Svc().mtx);
                if (!c->alive) return;
                // An unforced entry reports the milliseconds from the call to this task, at least
                // 1: called at 1000 and run at 1000, it reports 1.
                if (!forced) reported = static_cast<int>(std::max<uint64_t>(1, NowMs() - start));
                const bool wasIn = c->inRoom;
                // Any positive result, forced or measured, enters the room. A negative one leaves
                // inRoom as it was, so a failed re-entry keeps an existing room.
                if (reported > 0) c->inRoom = true;
                // Present users are announced only on the transition into the room. The copy keeps
                // their ids valid while callbacks run without the mutex.
                if (reported > 0 && !wasIn) present = Svc().users;
            }
            Deliver(c, [reported](ITRTCCloudCallback* cb) { cb->onEnterRoom(reported); });
            for (const auto& u : present) {
                Deliver(c,
                        [&](ITRTCCloudCallback* cb) { cb->onRemoteUserEnterRoom(u.id.c_str()); });
                DeliverAvailability(c, u);
            }
        });
    }

    void exitRoom() override {
        {
            std::lock_guard<std::mutex> lock(Svc().mtx);
            Record(Svc(), "exitRoom");
        }
        auto c = core;
        Queue().Post([c] {
            {
                std::lock_guard<std::mutex> lock(Svc().mtx);
                if (!c->alive) return;
                c->inRoom = false;
                // Clearing the views drops the render callbacks too, so later frames, raw ones
                // included, find no callback until setRemoteVideoRenderCallback is called again.
                c->views.clear();
            }
            Deliver(c, [](ITRTCCloudCallback* cb) { cb->onExitRoom(0); });
        });
    }

    void setVideoEncoderParam(const TRTCVideoEncParam& param) override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        if (KitCall* c = Record(Svc(), "setVideoEncoderParam")) c->encParam = param;
    }

    void muteLocalAudio(bool mute) override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        if (KitCall* c = Record(Svc(), "muteLocalAudio")) c->flag = mute;
        // Muting changes only the local entry of volume reports; pushed audio is still copied and
        // measured.
        core->audioMuted = mute;
    }

    void muteLocalVideo(bool mute) override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        if (KitCall* c = Record(Svc(), "muteLocalVideo")) c->flag = mute;
    }

    void enableAudioVolumeEvaluation(uint32_t interval) override {
        {
            std::lock_guard<std::mutex> lock(Svc().mtx);
            if (KitCall* c = Record(Svc(), "enableAudioVolumeEvaluation")) c->a = interval;
        }
        // SetInterval runs outside the service mutex, since it takes only the timer's own lock.
        volume.SetInterval(interval);
    }

    void stopLocalAudio() override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        Record(Svc(), "stopLocalAudio");
    }

    void stopLocalPreview() override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        Record(Svc(), "stopLocalPreview");
    }

    void enableCustomVideoCapture(bool enable) override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        if (KitCall* c = Record(Svc(), "enableCustomVideoCapture")) c->flag = enable;
    }

    void enableCustomAudioCapture(bool enable) override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        if (KitCall* c = Record(Svc(), "enableCustomAudioCapture")) c->flag = enable;
    }

    void sendCustomVideoData(TRTCVideoFrame* frame) override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        KitCall* c = Record(Svc(), "sendCustomVideoData");
        // A null frame is still recorded, but with empty record copies and no bytes.
        if (!frame) return;
        auto* bytes = reinterpret_cast<const uint8_t*>(frame->data);
        // lastVideo keeps the most recent non-empty image; the recorded bytes are copied from it.
        if (bytes && frame->length) core->lastVideo.assign(bytes, bytes + frame->length);
        if (c) {
            c->videoFrame = *frame;
            c->bytes = core->lastVideo;
            if (!bytes) c->bytes.clear();
        }
    }

    void sendCustomAudioData(TRTCAudioFrame* frame) override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        KitCall* c = Record(Svc(), "sendCustomAudioData");
        if (!frame) return;
        auto* bytes = reinterpret_cast<const uint8_t*>(frame->data);
        core->lastAudio.clear();
        if (bytes && frame->length) core->lastAudio.assign(bytes, bytes + frame->length);
        // The bytes are read as 16-bit native-order samples, and an odd trailing byte is ignored:
        // 961 bytes give 480 samples. memcpy avoids reading samples through a pointer that may be
        // misaligned.
        std::vector<int16_t> pcm(core->lastAudio.size() / 2);
        if (!pcm.empty()) std::memcpy(pcm.data(), core->lastAudio.data(), pcm.size() * 2);
        // The level is recomputed on every push, so an empty push sets it to 0, while pushedAudio
        // stays true.
        core->localLevel = trtc_standin::VolumeOfPcm(pcm.data(), pcm.size());
        core->pushedAudio = true;
        if (c) {
            c->audioFrame = *frame;
            c->bytes = core->lastAudio;
        }
    }

    uint64_t generateCustomPTS() override {
        // The time is taken before locking, so waiting for the mutex does not delay the value
        // returned.
        const uint64_t now = NowMs();
        std::lock_guard<std::mutex> lock(Svc().mtx);
        if (KitCall* c = Record(Svc(), "generateCustomPTS")) c->a = static_cast<int64_t>(now);
        return now;
    }

    // Any stream type other than Sub counts as the main view, so Small also starts it. The view
    // handle is only recorded, and a null user id is recorded but changes nothing.
    void startRemoteView(const char* userId, TRTCVideoStreamType streamType, TXView view) override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        std::string id = userId ? userId : "";
        if (KitCall* c = Record(Svc(), "startRemoteView")) {
            c->userId = id;
            c->nullUserId = userId == nullptr;
            c->a = streamType;
            c->pointer = view;
        }
        if (!userId) return;
        if (streamType == TRTCVideoStreamTypeSub)
            core->views[id].subView = true;
        else
            core->views[id].mainView = true;
    }

    void stopRemoteView(const char* userId, TRTCVideoStreamType streamType) override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        std::string id = userId ? userId : "";
        if (KitCall* c = Record(Svc(), "stopRemoteView")) {
            c->userId = id;
            c->nullUserId = userId == nullptr;
            c->a = streamType;
        }
        // Stopping keeps the entry and its render callback, so starting the view again needs no
        // new registration.
        auto it = core->views.find(id);
        if (!userId || it == core->views.end()) return;
        if (streamType == TRTCVideoStreamTypeSub)
            it->second.subView = false;
        else
            it->second.mainView = false;
    }

    int setRemoteVideoRenderCallback(const char* userId, TRTCVideoPixelFormat pixelFormat,
                                     TRTCVideoBufferType bufferType,
                                     ITRTCVideoRenderCallback* callback) override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        std::string id = userId ? userId : "";
        if (KitCall* c = Record(Svc(), "setRemoteVideoRenderCallback")) {
            c->userId = id;
            c->nullUserId = userId == nullptr;
            c->a = pixelFormat;
            c->b = bufferType;
            c->pointer = callback;
        }
        // A null user id returns -1 and registers nothing. Otherwise a null callback clears the
        // registration, and formats other than I420 in a buffer receive raw frames only.
        if (!userId) return -1;
        ViewState& v = core->views[id];
        v.render = callback;
        v.pixelFormat = pixelFormat;
        v.bufferType = bufferType;
        return 0;
    }

    bool sendCustomCmdMsg(uint32_t cmdID, const uint8_t* data, uint32_t dataSize, bool reliable,
                          bool ordered) override {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        if (KitCall* c = Record(Svc(), "sendCustomCmdMsg")) {
            c->a = cmdID;
            c->flag = reliable;
            c->flag2 = ordered;
            if (data && dataSize) c->bytes.assign(data, data + dataSize);
        }
        // The message goes nowhere beyond the record; the result is simply whether the local user
        // is currently in the room.
        return core->inRoom;
    }

private:
    std::shared_ptr<CloudCore> core;
    std::shared_ptr<VideoPump> video;
    VolumeTimer volume;
};

}  // namespace

namespace {

// Frees the video threads of destroyed cloud objects: all of them, waiting
// (`wait`), or only those that have ended.
void ReapRetired(bool wait) {
    // Pumps are moved out under the service mutex and joined after it is released, because a video
    // thread still delivering frames takes that mutex.
    std::vector<std::shared_ptr<VideoPump>> done;
    {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        auto& r = Svc().retired;
        for (auto it = r.begin(); it != r.end();) {
            // A pump whose thread is the caller is left for later, since it cannot join itself.
            // Without wait, only pumps whose thread has already ended are taken.
            if ((*it)->OnThisThread() || !(wait || (*it)->Done())) {
                ++it;
            } else {
                done.push_back(std::move(*it));
                it = r.erase(it);
            }
        }
    }
    // The pumps in done are released when this function returns; their destructors call Join
    // again, which does nothing for a joined thread.
    for (auto& pump : done) pump->Join();
}

}  // namespace

extern "C" TRTC_STANDIN_API ITRTCCloud* getTRTCShareInstance() {
    // Ended video threads of earlier objects are freed here without waiting, so repeated create
    // and destroy cycles do not pile them up.
    ReapRetired(false);
    std::lock_guard<std::mutex> lock(Svc().mtx);
    Record(Svc(), "getTRTCShareInstance");
    if (!Svc().cloud) {
        // Every new cloud object gets a fresh core, so views, mute state and room membership never
        // carry over from a destroyed one.
        Svc().core = std::make_shared<CloudCore>();
        Svc().cloud = new Cloud(Svc().core);
    }
    return Svc().cloud;
}

extern "C" TRTC_STANDIN_API void destroyTRTCShareInstance() {
    Cloud* cloud = nullptr;
    {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        Record(Svc(), "destroyTRTCShareInstance");
        cloud = Svc().cloud;
        Svc().cloud = nullptr;
        if (Svc().core) {
            // alive is cleared and the callbacks are dropped under the mutex, so no queued event
            // reaches a client after this returns. Tasks and the pump still hold the core itself.
            Svc().core->alive = false;
            Svc().core->callbacks.clear();
        }
        Svc().core.reset();
    }
    if (!cloud) return;
    // Returns without waiting for the video thread: frames it had queued may
    // still reach the render callbacks registered with this object.
    std::shared_ptr<VideoPump> pump = cloud->FinishThreads();
    // Deleting the cloud destroys the already stopped volume timer and drops the cloud's pump
    // reference; the local pump keeps the video thread's object alive.
    delete cloud;
    std::unique_lock<std::mutex> lock(Svc().mtx);
    try {
        Svc().retired.push_back(std::move(pump));
    } catch (...) {
        lock.unlock();  // the video thread, joined as the pump goes, takes the mutex
        throw;
    }
}

namespace trtc_standin {

namespace {

// After destruction this returns null, so the control calls that raise room events do nothing
// while no cloud object exists.
std::shared_ptr<CloudCore> CurrentCore() {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    return Svc().core;
}

void PushVideo(VideoJob job) {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    // Frames published without a cloud object are dropped. Push takes the pump mutex while the
    // service mutex is held, which matches the lock order the video thread keeps.
    if (Svc().cloud) Svc().cloud->Video()->Push(std::move(job));
}

}  // namespace

void WaitReleased() { ReapRetired(true); }

void Reset() {
    // Reset changes neither the queue's mode nor any cloud object; it clears service state after
    // the old video threads have ended.
    WaitReleased();
    std::lock_guard<std::mutex> lock(Svc().mtx);
    Svc().users.clear();
    Svc().calls.clear();
    Svc().record = true;
    Svc().nextEnterResult.reset();
}

std::vector<KitCall> Calls() {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    return Svc().calls;
}

std::vector<KitCall> Calls(const std::string& op) {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    std::vector<KitCall> out;
    for (const auto& c : Svc().calls)
        if (c.op == op) out.push_back(c);
    return out;
}

std::vector<std::string> CallNames() {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    std::vector<std::string> out;
    for (const auto& c : Svc().calls) out.push_back(c.op);
    return out;
}

void ClearCalls() {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    Svc().calls.clear();
}

void SetRecordCalls(bool record) {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    Svc().record = record;
}

void SetManualMainQueue(bool manual) { Queue().SetManual(manual); }

// Off the queue's thread this runs nothing and returns 0.
size_t RunMainQueue() { return Queue().OnQueueThread() ? Queue().RunAll() : 0; }

void FlushMainQueue() { Queue().Flush(); }

std::thread::id MainQueueThread() { return Queue().Thread(); }

void FlushVideo() {
    std::shared_ptr<VideoPump> pump;
    {
        std::lock_guard<std::mutex> lock(Svc().mtx);
        // The pump is taken by shared pointer and waited on outside the service mutex, so its
        // thread can still take that mutex, and the pump survives a destroy during the wait.
        if (Svc().cloud) pump = Svc().cloud->Video();
    }
    if (pump) pump->Flush();
}

std::thread::id VideoThread() {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    return Svc().cloud ? Svc().cloud->Video()->Thread() : std::thread::id();
}

bool HasCloud() {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    return Svc().cloud != nullptr;
}

bool InRoom() {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    // This reflects tasks the queue has run, not calls made: right after enterRoom it is still
    // false until the queued entry runs.
    return Svc().core && Svc().core->inRoom;
}

void SetNextEnterRoomResult(int result) {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    Svc().nextEnterResult = result;
}

void AddRemoteUser(const std::string& userId) {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    // A duplicate id is ignored, and no second event is sent.
    if (FindUser(Svc(), userId)) return;
    Svc().users.push_back({userId});
    auto core = Svc().core;
    // Outside the room no event is sent now. The user is announced by the enterRoom task, whose
    // snapshot is taken when it runs, even if the user was added after enterRoom was called.
    if (core && core->inRoom)
        PostEvent(core,
                  [userId](ITRTCCloudCallback* cb) { cb->onRemoteUserEnterRoom(userId.c_str()); });
}

void RemoveRemoteUser(const std::string& userId, int reason) {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    auto& users = Svc().users;
    auto it = std::find_if(users.begin(), users.end(),
                           [&](const RemoteUser& u) { return u.id == userId; });
    if (it == users.end()) return;
    // The user's view entry is kept, but their normal frames are then dropped because FindUser no
    // longer finds them.
    users.erase(it);
    auto core = Svc().core;
    if (core && core->inRoom)
        PostEvent(core, [userId, reason](ITRTCCloudCallback* cb) {
            cb->onRemoteUserLeaveRoom(userId.c_str(), reason);
        });
}

namespace {

// The member pointer and the event pointer let the three availability setters share one body. An
// unknown user is ignored, and an event is posted even when the value is unchanged.
void SetAvailability(const std::string& userId, bool available, bool RemoteUser::*flag,
                     void (ITRTCCloudCallback::*event)(const char*, bool)) {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    RemoteUser* u = FindUser(Svc(), userId);
    if (!u) return;
    u->*flag = available;
    auto core = Svc().core;
    if (core && core->inRoom)
        PostEvent(core, [userId, available, event](ITRTCCloudCallback* cb) {
            (cb->*event)(userId.c_str(), available);
        });
}

}  // namespace

void SetRemoteVideoAvailable(const std::string& userId, bool available) {
    SetAvailability(userId, available, &RemoteUser::video,
                    &ITRTCCloudCallback::onUserVideoAvailable);
}

void SetRemoteSubStreamAvailable(const std::string& userId, bool available) {
    SetAvailability(userId, available, &RemoteUser::sub,
                    &ITRTCCloudCallback::onUserSubStreamAvailable);
}

void SetRemoteAudioAvailable(const std::string& userId, bool available) {
    SetAvailability(userId, available, &RemoteUser::audio,
                    &ITRTCCloudCallback::onUserAudioAvailable);
}

std::vector<uint8_t> MakePatternI420(uint32_t width, uint32_t height, uint32_t seed) {
    // The chroma planes round up: a 5 x 3 image has 3 x 2 chroma, so the buffer is 15 + 2 * 6 = 27
    // bytes. Every sample wraps modulo 256 through the uint8_t cast.
    const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<uint8_t> out(size_t(width) * height + 2 * cw * ch);
    uint8_t* y = out.data();
    uint8_t* u = y + size_t(width) * height;
    uint8_t* v = u + cw * ch;
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) y[size_t(r) * width + c] = uint8_t(r * 3 + c + seed);
    for (size_t r = 0; r < ch; ++r)
        for (size_t c = 0; c < cw; ++c) {
            u[r * cw + c] = uint8_t(64 + r + 2 * c + seed * 5);
            v[r * cw + c] = uint8_t(192 - r + c + seed * 7);
        }
    return out;
}

void SendRemoteVideoFrame(const std::string& userId, uint32_t width, uint32_t height,
                          const uint8_t* i420, size_t length) {
    VideoJob job;
    job.userId = userId;
    job.width = width;
    job.height = height;
    // The bytes are copied now, so the caller may reuse its buffer; length is not checked against
    // the width and height.
    if (i420 && length) job.bytes.assign(i420, i420 + length);
    PushVideo(std::move(job));
}

void PublishPattern(const std::string& userId, uint32_t width, uint32_t height, uint32_t seed,
                    int count) {
    // A count of 0 or less publishes nothing. Each frame uses the next seed, so successive frames
    // differ.
    for (int i = 0; i < count; ++i) {
        auto img = MakePatternI420(width, height, seed + static_cast<uint32_t>(i));
        SendRemoteVideoFrame(userId, width, height, img.data(), img.size());
    }
}

void DeliverRawVideoFrame(const char* userId, int streamType, int pixelFormat, uint32_t width,
                          uint32_t height, const uint8_t* data, size_t length) {
    VideoJob job;
    job.raw = true;
    job.nullUserId = userId == nullptr;
    job.userId = userId ? userId : "";
    job.streamType = streamType;
    // The pixel format and stream type are passed through unchecked; Deliver always reports a
    // memory buffer.
    job.pixelFormat = pixelFormat;
    job.width = width;
    job.height = height;
    if (data && length) job.bytes.assign(data, data + length);
    PushVideo(std::move(job));
}

uint32_t VolumeOfPcm(const int16_t* pcm, size_t samples) {
    if (!pcm || samples == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < samples; ++i) sum += double(pcm[i]) * pcm[i];
    // The RMS is scaled so that 32768 maps to 100: a constant 16384 gives 50, and a constant
    // -32768 gives 100. min caps the result at 100 before rounding.
    const double level = std::sqrt(sum / double(samples)) * 100.0 / 32768.0;
    return static_cast<uint32_t>(std::lround(std::min(100.0, level)));
}

void PublishRemoteAudio(const std::string& userId, const int16_t* pcm, size_t samples) {
    std::lock_guard<std::mutex> lock(Svc().mtx);
    // Only the stored level changes; unknown users are ignored, and the level shows up in the next
    // volume report.
    if (RemoteUser* u = FindUser(Svc(), userId)) u->level = VolumeOfPcm(pcm, samples);
}

void SendRemoteCustomCmd(const char* userId, int32_t cmdId, uint32_t seq, const uint8_t* message,
                         uint32_t size) {
    auto core = CurrentCore();
    if (!core) return;
    const bool nullId = userId == nullptr;
    std::string id = userId ? userId : "";
    // Exactly size bytes, with nothing after them for the client to read.
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (message && size) bytes->assign(message, message + size);
    // The message is sent whether or not the local user is in the room. The bytes are shared among
    // the copies of the event instead of duplicated per copy.
    PostEvent(core, [nullId, id, cmdId, seq, bytes](ITRTCCloudCallback* cb) {
        // Each callback gets its own buffer of exactly the message size; an empty message still
        // yields a non-null one-byte buffer, passed with size 0.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes->size() ? bytes->size() : 1]);
        if (!bytes->empty()) std::memcpy(exact.get(), bytes->data(), bytes->size());
        cb->onRecvCustomCmdMsg(nullId ? nullptr : id.c_str(), cmdId, seq, exact.get(),
                               static_cast<uint32_t>(bytes->size()));
    });
}

void SendRemoteMissedCmd(const char* userId, int32_t cmdId, int32_t errCode, int32_t missed) {
    auto core = CurrentCore();
    if (!core) return;
    const bool nullId = userId == nullptr;
    std::string id = userId ? userId : "";
    PostEvent(core, [nullId, id, cmdId, errCode, missed](ITRTCCloudCallback* cb) {
        cb->onMissCustomCmdMsg(nullId ? nullptr : id.c_str(), cmdId, errCode, missed);
    });
}

void RaiseWarning(int code, const char* msg) {
    auto core = CurrentCore();
    if (!core) return;
    // The text is copied, so the caller's string may go away; a null message arrives as an empty
    // string, and extraInfo is always null.
    std::string text = msg ? msg : "";
    PostEvent(core,
              [code, text](ITRTCCloudCallback* cb) { cb->onWarning(code, text.c_str(), nullptr); });
}

void RaiseError(int code, const char* msg) {
    auto core = CurrentCore();
    if (!core) return;
    std::string text = msg ? msg : "";
    PostEvent(core,
              [code, text](ITRTCCloudCallback* cb) { cb->onError(code, text.c_str(), nullptr); });
}

void LoseConnection() {
    auto core = CurrentCore();
    if (!core) return;
    // Only the event is sent: room membership and views are left unchanged.
    PostEvent(core, [](ITRTCCloudCallback* cb) { cb->onConnectionLost(); });
}

void EmitVolumeReport() {
    auto core = CurrentCore();
    // This takes the same path as the periodic reports, so the entries are gathered when the
    // queued task runs.
    if (core) PostVolumeReport(core);
}

void EmitRawVolumeReport(const std::vector<VolumeEntry>& entries) {
    auto core = CurrentCore();
    // The entries are copied into the task and delivered as given, with no room check; Deliver
    // still drops them once the cloud object is destroyed.
    if (core) Queue().Post([core, entries] { DeliverVolume(core, entries); });
}

}  // namespace trtc_standin
