// A host for castvane tests: a recording ICallback, the four bridge functions
// over named fake sources, libobs log capture and allocation counts. Every
// recorded call carries the thread it ran on. One TestHost at a time.
#pragma once

#include <util/base.h>
#include <util/bmem.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTypes.h"
#include "ICallback.h"
#include "castvane.h"

namespace castvane_test {

// Holds one kit thread inside a host call until the test opens it.
class Hold {
public:
    // Sets held and wakes WaitHeld before blocking. Because the wait checks open, an Open that
    // came first lets Enter return at once. Neither flag is ever reset, so one Hold holds one
    // call: after Open, every later Enter passes straight through.
    void Enter() {
        std::unique_lock<std::mutex> l(m);
        held = true;
        cv.notify_all();
        cv.wait(l, [&] { return open; });
    }
    // Returns once any thread has entered. Since held stays true, later calls return at once.
    void WaitHeld() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return held; });
    }
    // notify_all, not notify_one, because the same condition variable also has a WaitHeld waiter,
    // and more than one thread may be inside Enter.
    void Open() {
        std::lock_guard<std::mutex> l(m);
        open = true;
        cv.notify_all();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    // Both flags only ever go from false to true, and are read and written under m.
    bool held = false;
    bool open = false;
};

// One host-side call: a callback operation or a bridge function.
struct HostCall {
    std::string op;     // "onWarning", ..., "GetSource", "ReleaseSource", "Resized", "Output"
    std::string uid;    // uid, message text, json text or source name, by op
    std::string text;   // second text (msg of onCustomMessage / onWarning / onError)
    int a = 0;          // code, reason, width, group id
    int b = 0;          // height, missed
    bool flag = false;  // muted
    // Set only by the bridge functions: the handle GetSource returned, or the argument
    // ReleaseSource and Resized got. It stays null for callback operations.
    void* source = nullptr;
    // Stamped by Push or by the bridge function itself, on the thread that made the call.
    std::thread::id thread;
};

// A frame as ObsBridgeOutputFrame saw it, with its I420 planes copied.
struct OutputFrame {
    void* source = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t linesize[8] = {};
    uint64_t timestamp = 0;
    // Stays true only when data[3] through data[7] were all null in the frame OutputFn received.
    bool extraPlanesNull = true;
    const BridgeVideoFrame* record = nullptr;  // castvane's record, for checks after the call
    // Left empty when keepFrames is off or the plane's pointer is null.
    std::vector<uint8_t> y, u, v;
    std::thread::id thread;
};

struct LogLine {
    int level;
    std::string text;
};

// An ICallback whose every operation comes down to Op with its name, for
// tests that ask only which operations ran.
class OpCallback : public ICallback {
public:
    // Each override passes a fixed name and drops every argument, so a subclass cannot see codes,
    // uids or texts.
    virtual void Op(const char* name) = 0;

    void onWarning(int, const char*) override { Op("onWarning"); }
    void onError(int, const char*) override { Op("onError"); }
    void onJoinRoomSuccess() override { Op("onJoinRoomSuccess"); }
    void onLeaveRoom() override { Op("onLeaveRoom"); }
    void onRemoteUserJoin(const char*) override { Op("onRemoteUserJoin"); }
    void onRemoteUserOffline(const char*, int) override { Op("onRemoteUserOffline"); }
    void onConnectionLost() override { Op("onConnectionLost"); }
    void onUserMuteAudio(const char*, bool) override { Op("onUserMuteAudio"); }
    void onUserMuteVideo(const char*, bool) override { Op("onUserMuteVideo"); }
    void onUserVoiceVolumeIndication(const char*) override { Op("onUserVoiceVolumeIndication"); }
    void onCustomVideoSizeChanged(const char*, int, int) override {
        Op("onCustomVideoSizeChanged");
    }
    void onCustomMessage(unsigned, const char*, const char*) override { Op("onCustomMessage"); }
    void onCustomMessageError(unsigned, const char*, int, int) override {
        Op("onCustomMessageError");
    }
};

// The constructor installs this object as Current() and as libobs's log handler. The destructor
// puts the saved handler back and nulls Current. The static bridge functions find the host only
// through Current and do nothing when it is null, so a second host's destructor would cut the
// first one off.
class TestHost : public ICallback {
public:
    TestHost() {
        // The old handler is read before it is replaced, so the destructor can restore it.
        base_get_log_handler(&prevHandler, &prevParam);
        base_set_log_handler(&TestHost::LogHandler, this);
        Current() = this;
    }
    ~TestHost() {
        base_set_log_handler(prevHandler, prevParam);
        Current() = nullptr;
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // A function-local static in an inline member is one object across all translation units. It
    // is atomic because the bridge functions load it from kit threads.
    static std::atomic<TestHost*>& Current() {
        static std::atomic<TestHost*> host{nullptr};
        return host;
    }

    // Sources the host knows by name; unknown names give a null handle.
    void* AddSource(const std::string& name) {
        std::lock_guard<std::mutex> lock(mtx);
        // operator[] creates the entry or reuses an existing one, so adding a name twice keeps its
        // count. The returned address stays valid because std::map nodes do not move on later
        // inserts.
        auto& s = sources[name];
        s.name = name;
        return &s;
    }
    int SourceRefs(const std::string& name) {
        std::lock_guard<std::mutex> lock(mtx);
        auto it = sources.find(name);
        // Returns -1 for an unknown name, so a missing source can be told apart from one with no
        // references left.
        return it == sources.end() ? -1 : it->second.refs;
    }
    void* SourceHandle(const std::string& name) {
        std::lock_guard<std::mutex> lock(mtx);
        auto it = sources.find(name);
        return it == sources.end() ? nullptr : &it->second;
    }

    void Register() {
        // Hands castvane the four static functions. They reach this object only through Current,
        // not through any captured pointer.
        api_rtc_register_obs_bridge_funcs(&TestHost::OutputFn, &TestHost::GetSourceFn,
                                          &TestHost::ReleaseSourceFn, &TestHost::ResizedFn);
    }

    // Copies of what was recorded so far.
    std::vector<HostCall> Calls() {
        std::lock_guard<std::mutex> lock(mtx);
        // Returns a copy taken under the lock, so callers can iterate while kit threads keep
        // pushing.
        return calls;
    }
    std::vector<HostCall> Calls(const std::string& op) {
        std::lock_guard<std::mutex> lock(mtx);
        std::vector<HostCall> out;
        for (const auto& c : calls)
            if (c.op == op) out.push_back(c);
        return out;
    }
    std::vector<OutputFrame> Frames() {
        std::lock_guard<std::mutex> lock(mtx);
        return frames;
    }
    size_t FrameCount() {
        std::lock_guard<std::mutex> lock(mtx);
        // Counts every frame OutputFn took, kept copies and dropped ones alike, so the total stays
        // right across a SetKeepFrames switch.
        return frames.size() + droppedFrameCopies;
    }
    std::vector<LogLine> Logs() {
        std::lock_guard<std::mutex> lock(mtx);
        return logs;
    }
    bool HasLog(int level, const std::string& text) {
        std::lock_guard<std::mutex> lock(mtx);
        return std::any_of(logs.begin(), logs.end(),
                           [&](const LogLine& l) { return l.level == level && l.text == text; });
    }
    size_t CountLog(const std::string& text) {
        std::lock_guard<std::mutex> lock(mtx);
        return std::count_if(logs.begin(), logs.end(),
                             [&](const LogLine& l) { return l.text == text; });
    }
    bool AnyLogContains(const std::string& part) {
        std::lock_guard<std::mutex> lock(mtx);
        return std::any_of(logs.begin(), logs.end(), [&](const LogLine& l) {
            return l.text.find(part) != std::string::npos;
        });
    }
    // Ref counts of the sources and the installed hooks are not touched.
    void Clear() {
        std::lock_guard<std::mutex> lock(mtx);
        calls.clear();
        frames.clear();
        logs.clear();
        droppedFrameCopies = 0;
    }

    // Keep only a count of output frames (for long stress runs).
    void SetKeepFrames(bool keep) {
        std::lock_guard<std::mutex> lock(mtx);
        keepFrames = keep;
    }
    // Runs inside ObsBridgeOutputFrame after the frame is recorded.
    void SetOnOutput(std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(mtx);
        onOutput = std::move(fn);
    }
    // Runs inside ObsBridgeSourceResized after the call is recorded.
    void SetOnResized(std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(mtx);
        onResized = std::move(fn);
    }
    // Runs inside libobs's log handler after the line is recorded, with its
    // text.
    void SetOnLog(std::function<void(const std::string&)> fn) {
        std::lock_guard<std::mutex> lock(mtx);
        onLog = std::move(fn);
    }
    // Runs inside every ICallback operation after it is recorded, with its
    // name.
    void SetOnCallback(std::function<void(const std::string&)> fn) {
        std::lock_guard<std::mutex> lock(mtx);
        onCallback = std::move(fn);
    }

    // ICallback
    void onWarning(int code, const char* msg) override { Add("onWarning", "", msg, code); }
    void onError(int code, const char* msg) override { Add("onError", "", msg, code); }
    void onJoinRoomSuccess() override { Add("onJoinRoomSuccess"); }
    void onLeaveRoom() override { Add("onLeaveRoom"); }
    void onRemoteUserJoin(const char* uid) override { Add("onRemoteUserJoin", uid); }
    void onRemoteUserOffline(const char* uid, int reason) override {
        Add("onRemoteUserOffline", uid, nullptr, reason);
    }
    void onConnectionLost() override { Add("onConnectionLost"); }
    void onUserMuteAudio(const char* uid, bool muted) override {
        Add("onUserMuteAudio", uid, nullptr, 0, 0, muted);
    }
    void onUserMuteVideo(const char* uid, bool muted) override {
        Add("onUserMuteVideo", uid, nullptr, 0, 0, muted);
    }
    void onUserVoiceVolumeIndication(const char* json) override {
        Add("onUserVoiceVolumeIndication", json);
    }
    void onCustomVideoSizeChanged(const char* uid, int width, int height) override {
        Add("onCustomVideoSizeChanged", uid, nullptr, width, height);
    }
    void onCustomMessage(unsigned group_id, const char* uid, const char* msg) override {
        Add("onCustomMessage", uid, msg, static_cast<int>(group_id));
    }
    void onCustomMessageError(unsigned group_id, const char* uid, int code, int missed) override {
        HostCall c;
        c.op = "onCustomMessageError";
        // A null uid is recorded as "(null)", the same as Add does.
        c.uid = uid ? uid : "(null)";
        c.a = static_cast<int>(group_id);
        c.b = missed;
        // a and b already hold the group and missed, so the code goes into text as decimal; for
        // example, code -3 becomes "-3".
        c.text = std::to_string(code);
        Push(std::move(c));
    }

    // Allocation count of libobs's allocator.
    static long Allocs() { return bnum_allocs(); }

private:
    struct FakeSource {
        std::string name;
        int refs = 0;
    };

    // A null uid becomes "(null)" but a null text becomes "", so tests can tell a null uid from an
    // empty one, though not a null text from an empty one.
    void Add(const char* op, const char* uid = "", const char* text = nullptr, int a = 0, int b = 0,
             bool flag = false) {
        HostCall c;
        c.op = op;
        c.uid = uid ? uid : "(null)";
        c.text = text ? text : "";
        c.a = a;
        c.b = b;
        c.flag = flag;
        Push(std::move(c));
    }
    void Push(HostCall c) {
        c.thread = std::this_thread::get_id();
        // op is copied first because c is moved into calls before the hook is run.
        const std::string op = c.op;
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(mtx);
            calls.push_back(std::move(c));
            // The hook is copied under the lock, so a concurrent SetOnCallback cannot replace it
            // during the call.
            hook = onCallback;
        }
        // The hook runs after the lock is released, so it may block (as a Hold does) or read the
        // host's records without deadlocking on mtx. Other threads keep recording meanwhile.
        if (hook) hook(op);
    }

    static void LogHandler(int lvl, const char* msg, va_list args, void* p) {
        // Lines longer than 8191 characters are cut short by vsnprintf.
        char buf[8192];
        va_list copy;
        // Formats from a copy, so the va_list the caller passed is not consumed here.
        va_copy(copy, args);
        vsnprintf(buf, sizeof(buf), msg, copy);
        va_end(copy);
        auto* self = static_cast<TestHost*>(p);
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(self->mtx);
            self->logs.push_back({lvl, buf});
            hook = self->onLog;
        }
        // The hook runs outside the lock, as in Push. A hook that blocks holds only the thread
        // that wrote the line.
        if (hook) hook(buf);
    }

    static void OutputFn(void* source, void* frame) {
        // Current is read once. If the host is gone, the frame is ignored.
        TestHost* self = Current();
        if (!self) return;
        const auto* f = static_cast<const BridgeVideoFrame*>(frame);
        OutputFrame out;
        out.source = source;
        out.width = f->width;
        out.height = f->height;
        std::memcpy(out.linesize, f->linesize, sizeof(out.linesize));
        out.timestamp = f->timestamp;
        out.record = f;
        for (int i = 3; i < 8; ++i)
            if (f->data[i]) out.extraPlanesNull = false;
        out.thread = std::this_thread::get_id();
        std::function<void()> hook;
        bool keep;
        {
            // The hook and keepFrames are read together under one lock. The plane copies below are
            // made outside it.
            std::lock_guard<std::mutex> lock(self->mtx);
            hook = self->onOutput;
            keep = self->keepFrames;
            if (!keep) ++self->droppedFrameCopies;
        }
        if (keep) {
            // As libobs copies an I420 frame: every plane whole at its line
            // size, a chroma row for each two picture rows and the last odd one.
            const size_t chromaRows = f->height / 2 + f->height % 2;
            const size_t ysize = size_t(f->linesize[0]) * f->height;
            if (f->data[0]) out.y.assign(f->data[0], f->data[0] + ysize);
            if (f->data[1])
                out.u.assign(f->data[1], f->data[1] + size_t(f->linesize[1]) * chromaRows);
            if (f->data[2])
                out.v.assign(f->data[2], f->data[2] + size_t(f->linesize[2]) * chromaRows);
            // The lock is taken again only to append the finished copy.
            std::lock_guard<std::mutex> lock(self->mtx);
            self->frames.push_back(std::move(out));
        }
        // The hook runs after the frame is stored, so a call held here has already been recorded.
        if (hook) hook();
    }
    static void* GetSourceFn(const char* name) {
        TestHost* self = Current();
        if (!self) return nullptr;
        HostCall c;
        c.op = "GetSource";
        c.uid = name ? name : "(null)";
        c.thread = std::this_thread::get_id();
        // The lock is held to the end because no hook runs here. The call is recorded even for an
        // unknown name.
        std::lock_guard<std::mutex> lock(self->mtx);
        auto it = self->sources.find(c.uid);
        void* handle = nullptr;
        if (it != self->sources.end()) {
            // Only known names gain a reference. The address of the map entry is the handle that
            // ReleaseSourceFn casts back.
            ++it->second.refs;
            handle = &it->second;
        }
        c.source = handle;
        self->calls.push_back(std::move(c));
        return handle;
    }
    static void ReleaseSourceFn(void* source) {
        TestHost* self = Current();
        if (!self) return;
        HostCall c;
        c.op = "ReleaseSource";
        c.source = source;
        c.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(self->mtx);
        // A null source is recorded with an empty uid and changes no count.
        if (source) {
            auto* s = static_cast<FakeSource*>(source);
            --s->refs;
            c.uid = s->name;
        }
        self->calls.push_back(std::move(c));
    }
    static void ResizedFn(void* source, int width, int height) {
        TestHost* self = Current();
        if (!self) return;
        HostCall c;
        c.op = "Resized";
        c.source = source;
        c.a = width;
        c.b = height;
        c.thread = std::this_thread::get_id();
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(self->mtx);
            // The source name is read under the lock, since ReleaseSourceFn and AddSource touch
            // the same map.
            if (source) c.uid = static_cast<FakeSource*>(source)->name;
            self->calls.push_back(std::move(c));
            hook = self->onResized;
        }
        if (hook) hook();
    }

    // Saved by the constructor, restored by the destructor.
    log_handler_t prevHandler = nullptr;
    void* prevParam = nullptr;
    std::mutex mtx;
    std::vector<HostCall> calls;
    std::vector<OutputFrame> frames;
    std::vector<LogLine> logs;
    std::map<std::string, FakeSource> sources;
    // When false, OutputFn only counts frames. It still runs onOutput.
    bool keepFrames = true;
    // Frames seen while keepFrames was off. Clear sets it back to zero.
    size_t droppedFrameCopies = 0;
    std::function<void()> onOutput;
    std::function<void()> onResized;
    std::function<void(const std::string&)> onCallback;
    std::function<void(const std::string&)> onLog;
};

}  // namespace castvane_test
