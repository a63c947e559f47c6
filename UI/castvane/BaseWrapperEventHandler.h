// What both vendor event handlers share: the host callback, the four bridge
// functions, the per-binding record, the source bindings with their render
// path, the gate that every call into the host passes, and the way to the
// handler's engine.
//
// How a vendor handler uses it:
//  - derive from the vendor's event and render interfaces, then from
//    BaseWrapperEventHandler (third base);
//  - hold one SourceBindings<Key> member built with _Gate() (Key = uint32_t
//    for a numeric uid, std::string for a text user id); it is the mutex and
//    the two maps;
//  - implement BindObsSourceWithRtcUid by turning the uid text into a Key and
//    returning _BindSource(bindings, name, key); UnbindObsSourceWithRtcUid
//    returns bindings.Unbind(name); _DropBindings calls bindings.Clear();
//  - declare every kit entry (event, frame) noexcept and run its body
//    through castvane::Guarded(tag, entry name, body), so that no exception
//    reaches the kit;
//  - open every kit event but the render callback with
//    `const auto event = _EventPass();`, before its first line and outside
//    the guard, so that the guard's line is written under the pass too; a
//    render callback that may allocate before its lookup (a copied key)
//    opens the same way and returns when the pass is refused;
//  - reach the host callback only through _HostCallback(tag, event), held
//    just around the forward, and its engine only through an EngineLink;
//  - in the vendor render callback: accept or drop the frame, take
//    `auto info = bindings.Find(key)`, return when empty, then, holding it,
//    call _RenderToBinding(tag, *info, width, height, planes) with a planes
//    object offering:
//        void OnSizeChanged(ZephanFrameInfo&);   // after the resize call
//        const char* UserText();                 // text of the size notice
//        void Fill(BridgeVideoFrame&);           // before the output call
//        void AfterOutput(BridgeVideoFrame&);    // after it
//  - in the event that marks a binding, call bindings.Mark(key) first: it
//    keeps nothing, so no record outlives a shutdown made from inside the
//    event's later host calls.
// The engine's destruction begins with _CloseToHost() and ends with
// _Retire().
#pragma once

#include <util/base.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "BridgeTypes.h"
#include "ICallback.h"

// Chroma samples across (or down) an I420 picture of n pixels: one for each
// two, and one for a last odd pixel. Written so that no n overflows.
constexpr uint32_t ChromaSpan(uint32_t n) { return n / 2 + n % 2; }

// One binding of a remote user to a host source. Destroyed, and its source
// released, on whichever thread drops the last reference.
struct ZephanFrameInfo {
    explicit ZephanFrameInfo(ObsBridgeReleaseSource releaseFn);
    ~ZephanFrameInfo();
    ZephanFrameInfo(const ZephanFrameInfo&) = delete;
    ZephanFrameInfo& operator=(const ZephanFrameInfo&) = delete;

    void* source = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    std::atomic<bool> sizeDirty{false};
    std::string sourceName;
    BridgeVideoFrame* frame = nullptr;
    ObsBridgeReleaseSource release = nullptr;
};

// The one way from a handler's kit calls into the host. Every call into the
// host's ICallback or bridge functions passes it, and so does every kit call
// that holds a binding outside the maps (dropping it may release the
// source): entered before, left after. Closing it refuses every pass from
// then on; draining waits for the passes under way. Passes of one thread
// nest; a thread's passes are known to it, so a drain made from inside one
// does not wait for itself.
class HostGate {
public:
    class Pass {
    public:
        explicit Pass(HostGate& gate);
        // Refused from the start: passes nothing.
        Pass() = default;
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return gate_ != nullptr; }

    private:
        friend class HostGate;
        HostGate* gate_ = nullptr;
        Pass* below_ = nullptr;  // the thread's pass entered before this one
    };

    HostGate() = default;
    HostGate(const HostGate&) = delete;
    HostGate& operator=(const HostGate&) = delete;

    void Close();
    // After Close: waits until every pass but this thread's own is left.
    void Drain();
    bool HeldByThisThread() const { return OwnPasses() > 0; }

private:
    void Leave();
    int OwnPasses() const;
    static Pass*& Top();

    // Sequentially consistent, both: a pass counts itself before it looks at
    // `closed`, a drain looks at the count after it has set it, so one of
    // the two always sees the other.
    std::atomic<int> passes{0};
    std::atomic<bool> closed{false};
    std::mutex mutex;
    std::condition_variable left;
};

// The four bridge functions as one set.
struct BridgeFuncs {
    ObsBridgeOutputFrame output = nullptr;
    ObsBridgeGetSource get = nullptr;
    ObsBridgeReleaseSource release = nullptr;
    ObsBridgeSourceResized resized = nullptr;
};

// The registered set: replaced whole by the host at any time, read whole by
// kit threads, so that a frame uses the set before or the set after, never
// half of each. A sequence count, odd while a set is written: a reader that
// sees it odd or changed reads again. Readers never wait for one another.
class BridgeFuncSet {
public:
    void Store(const BridgeFuncs& funcs);
    BridgeFuncs Load() const {
        for (;;) {
            const uint32_t before = seq.load(std::memory_order_acquire);
            if (before & 1u) {  // four stores from done
                std::this_thread::yield();
                continue;
            }
            // Acquire loads: the count is read again only after them.
            BridgeFuncs funcs;
            funcs.output = output.load(std::memory_order_acquire);
            funcs.get = get.load(std::memory_order_acquire);
            funcs.release = release.load(std::memory_order_acquire);
            funcs.resized = resized.load(std::memory_order_acquire);
            if (seq.load(std::memory_order_relaxed) == before) return funcs;
        }
    }

private:
    std::atomic<uint32_t> seq{0};
    std::atomic<ObsBridgeOutputFrame> output{nullptr};
    std::atomic<ObsBridgeGetSource> get{nullptr};
    std::atomic<ObsBridgeReleaseSource> release{nullptr};
    std::atomic<ObsBridgeSourceResized> resized{nullptr};
    // Registrations from two host threads at once still write one at a time.
    std::mutex writer;
};

// A handler's way to its engine. Detaching (Set(nullptr), in the engine's
// destruction) waits for a use under way, and later uses find none. No host
// call is made during a use; a kit may call back into the handler from a kit
// call made during one, hence recursive.
template <typename Engine>
class EngineLink {
public:
    void Set(Engine* to) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        engine = to;
    }
    // Runs use(engine) while attached; false when detached.
    template <typename Use>
    bool With(Use&& use) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!engine) return false;
        use(*engine);
        return true;
    }

private:
    std::recursive_mutex mutex;
    Engine* engine = nullptr;
};

// Vendor tag and log lines that differ by the kind of user key.
template <typename Key>
struct BindingKeyTraits;

template <>
struct BindingKeyTraits<uint32_t> {
    static constexpr const char* kTag = "agora";
    static void LogBound(const std::string& name, uint32_t uid) {
        blog(LOG_INFO, "[%s] fn:%s, Bind OBS-Source[%s] With RTC-UID[%u]", kTag,
             "BindObsSourceWithRtcUid", name.c_str(), uid);
    }
    static void LogTaken(const std::string& name, uint32_t uid) {
        blog(LOG_INFO, "[%s] fn:%s, OBS-Source[%s] Already Bound With RTC-UID[%u]", kTag,
             "BindObsSourceWithRtcUid", name.c_str(), uid);
    }
    static void LogNotBound(const std::string& name) {
        blog(LOG_INFO, "[%s] fn:%s, Source[%s] No Relative Info", kTag, "UnbindObsSourceWithRtcUid",
             name.c_str());
    }
};

template <>
struct BindingKeyTraits<std::string> {
    static constexpr const char* kTag = "TRTC";
    static void LogBound(const std::string& name, const std::string& uid) {
        blog(LOG_INFO, "[%s] fn:%s, Bind OBS-Source[%s] With RTC-UID[%s]", kTag,
             "BindObsSourceWithRtcUid", name.c_str(), uid.c_str());
    }
    static void LogTaken(const std::string& name, const std::string& uid) {
        blog(LOG_INFO, "[%s] fn:%s, OBS-Source[%s] Already Bound With RTC-UID[%s]", kTag,
             "BindObsSourceWithRtcUid", name.c_str(), uid.c_str());
    }
    static void LogNotBound(const std::string& name) {
        blog(LOG_INFO, "[%s] fn:%s, No Relative Info[%s]", kTag, "UnbindObsSourceWithRtcUid",
             name.c_str());
    }
};

// The two binding maps of one handler and the mutex that guards them (and
// nothing else). Members are declared so that destruction drops the records
// first, then the names, then the mutex, without locking.
template <typename Key>
class SourceBindings {
public:
    using InfoPtr = std::shared_ptr<ZephanFrameInfo>;

    // A binding held by a kit call, through the gate: empty when the gate is
    // closed or the user unbound. The copy goes before the pass, so a release
    // it makes is still inside the gate.
    class Held {
    public:
        Held() = default;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        explicit operator bool() const { return info != nullptr; }
        ZephanFrameInfo& operator*() const { return *info; }
        ZephanFrameInfo* operator->() const { return info.get(); }

    private:
        friend class SourceBindings;
        Held(SourceBindings& b, const Key& user) : pass(b.gate) {
            if (!pass) return;
            std::lock_guard<std::mutex> lock(b.mutex);
            auto it = b.uidToInfo.find(user);
            if (it != b.uidToInfo.end()) info = it->second;
        }
        HostGate::Pass pass;
        InfoPtr info;
    };

    explicit SourceBindings(HostGate& g) : gate(g) {}
    SourceBindings(const SourceBindings&) = delete;
    SourceBindings& operator=(const SourceBindings&) = delete;

    // The first bind of a name decides its user: binding that name to
    // another user changes nothing and answers false. The first bind of a
    // user makes its record, which of all unbinds only that of the bind's
    // name ends; a bind of a user who has a record adds only the name, and
    // releases the source it took before it returns, still under the mutex.
    // All that may throw (a failed allocation) comes before the source is
    // taken, and a throw leaves both maps as they were: a failed bind holds
    // nothing.
    bool Bind(const std::string& name, const Key& user, ObsBridgeGetSource get,
              ObsBridgeReleaseSource release) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto known = nameToUid.find(name);
        if (known != nameToUid.end() && !(known->second == user)) {
            BindingKeyTraits<Key>::LogTaken(name, known->second);
            return false;
        }
        auto info = std::make_shared<ZephanFrameInfo>(nullptr);
        info->sourceName = name;
        const auto named = nameToUid.emplace(name, user);
        try {
            uidToInfo.emplace(user, info);
        } catch (...) {
            if (named.second) nameToUid.erase(named.first);
            throw;
        }
        info->source = get ? get(name.c_str()) : nullptr;
        info->release = release;
        BindingKeyTraits<Key>::LogBound(name, user);
        info.reset();
        return true;
    }

    bool Unbind(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = nameToUid.find(name);
        if (it == nameToUid.end()) {
            BindingKeyTraits<Key>::LogNotBound(name);
            return false;
        }
        blog(LOG_INFO, "[%s] fn:%s, release [%s] OBS-Sources", BindingKeyTraits<Key>::kTag,
             "UnbindObsSourceWithRtcUid", name.c_str());
        // Another name of the same user leaves the binding to the name that
        // made it.
        const auto bound = uidToInfo.find(it->second);
        if (bound != uidToInfo.end() && bound->second->sourceName == name) uidToInfo.erase(bound);
        nameToUid.erase(it);
        return true;
    }

    // The user's record, held while the result lives.
    Held Find(const Key& user) { return Held(*this, user); }
    // Drops every binding. The records leave the maps under the mutex and
    // are destroyed after it, on the caller's thread, so their sources are
    // released there, but for a record a render call still holds:
    // that call releases it when it lets go.
    void Clear() {
        std::unordered_map<Key, InfoPtr> infos;
        std::unordered_map<std::string, Key> names;
        {
            std::lock_guard<std::mutex> lock(mutex);
            infos.swap(uidToInfo);
            names.swap(nameToUid);
        }
    }

    // Sets the size-notice mark of a bound user, under the mutex. It holds no
    // copy of the record: a copy held across the event's host calls would
    // outlive a shutdown made from inside them, and release its source after
    // the shutdown has returned.
    void Mark(const Key& user) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = uidToInfo.find(user);
        if (it != uidToInfo.end()) it->second->sizeDirty.store(true);
    }

private:
    HostGate& gate;
    std::mutex mutex;
    std::unordered_map<std::string, Key> nameToUid;
    std::unordered_map<Key, InfoPtr> uidToInfo;
};

class BaseWrapperEventHandler {
public:
    BaseWrapperEventHandler() = default;
    virtual ~BaseWrapperEventHandler();
    BaseWrapperEventHandler(const BaseWrapperEventHandler&) = delete;
    BaseWrapperEventHandler& operator=(const BaseWrapperEventHandler&) = delete;

    virtual void SetCustomCallback(ICallback* callback);
    // Replaces all four, null entries included, at any time (see
    // BridgeFuncSet); a binding keeps the release function of its bind.
    virtual void RegisterObsBridgeFuncs(ObsBridgeOutputFrame output, ObsBridgeGetSource get,
                                        ObsBridgeReleaseSource release,
                                        ObsBridgeSourceResized resized);
    virtual bool BindObsSourceWithRtcUid(const std::string& name, std::string uid) = 0;
    virtual bool UnbindObsSourceWithRtcUid(const std::string& name) = 0;
    // Drops every binding, on the caller's thread (see SourceBindings::Clear).
    virtual void _DropBindings() = 0;

    // First step of the engine's destruction: closes the gate and clears the
    // host callback, so no kit call enters the host from here on; those
    // already inside may go on until _Retire.
    void _CloseToHost();

    // Last step of the engine's destruction, after _CloseToHost: drops the
    // bindings, waits for the kit events and host calls under way but this
    // thread's own (a shutdown made from inside one), then frees the handler,
    // unless the kit may still call it (`kitMayCallIn`: nothing the kit
    // promises says when its threads stop) or this thread is inside one of
    // its events, which goes on in it after the shutdown. Such a handler is
    // kept, inert, for the rest of the process: a few hundred bytes, no
    // libobs memory, no source.
    static void _Retire(std::unique_ptr<BaseWrapperEventHandler> handler, bool kitMayCallIn);

protected:
    // A pass through the gate with the host callback, for one forward of
    // `event`: empty when the gate is closed or there is no callback, and
    // then it writes the missing-callback warning.
    class HostCall {
    public:
        HostCall(const HostCall&) = delete;
        HostCall& operator=(const HostCall&) = delete;
        explicit operator bool() const { return callback != nullptr; }
        ICallback* operator->() const { return callback; }

    private:
        friend class BaseWrapperEventHandler;
        HostCall(BaseWrapperEventHandler& h, const char* tag, const char* event);
        HostGate::Pass pass;
        ICallback* callback = nullptr;
    };
    HostCall _HostCallback(const char* tag, const char* event) {
        return HostCall(*this, tag, event);
    }

    HostGate& _Gate() { return gate; }

    // Opens every kit event: one pass for its whole body, its lines included.
    // A shutdown made from inside any of its host calls then keeps the
    // handler until the event is done (see _Retire), its later host calls
    // meet the closed gate, and a shutdown made elsewhere waits for it.
    HostGate::Pass _EventPass() { return HostGate::Pass(gate); }

    template <typename Key>
    bool _BindSource(SourceBindings<Key>& bindings, const std::string& name, const Key& user) {
        const BridgeFuncs funcs = bridgeFuncs.Load();
        return bindings.Bind(name, user, funcs.get, funcs.release);
    }

    // Render steps after the lookup, outside the mutex, on the held record:
    // size change, size notice, then the output call with planes the vendor
    // fills, all with the bridge functions registered when the frame began.
    // The record's holder (SourceBindings::Held) is the pass for all of it.
    // Frames of one user arrive one at a time, so the record's size and
    // output frame need no lock.
    template <typename Planes>
    void _RenderToBinding(const char* tag, ZephanFrameInfo& info, int width, int height,
                          Planes& planes) {
        const BridgeFuncs funcs = bridgeFuncs.Load();
        if (width != info.width || height != info.height) {
            info.width = width;
            info.height = height;
            blog(LOG_INFO, "[%s] fn:%s, RTC VFrame Size Change to [%dx%d]", tag,
                 "onRenderVideoFrame", width, height);
            if (funcs.resized) funcs.resized(info.source, width, height);
            info.sizeDirty.store(true);
            planes.OnSizeChanged(info);
            BridgeVideoFrame* out = info.frame;
            out->width = static_cast<uint32_t>(width);
            out->height = static_cast<uint32_t>(height);
            out->linesize[0] = static_cast<uint32_t>(width);
            out->linesize[1] = ChromaSpan(static_cast<uint32_t>(width));
            out->linesize[2] = ChromaSpan(static_cast<uint32_t>(width));
        }
        if (info.sizeDirty.exchange(false)) {
            if (ICallback* cb = mptr_callback.load(std::memory_order_acquire)) {
                const char* uid = planes.UserText();
                blog(LOG_INFO, "Notify UI the VFrame Size Changed, Res[%ux%u]",
                     static_cast<unsigned>(info.width), static_cast<unsigned>(info.height));
                cb->onCustomVideoSizeChanged(uid, info.width, info.height);
            }
        }
        if (info.source && funcs.output) {
            planes.Fill(*info.frame);
            funcs.output(info.source, info.frame);
            planes.AfterOutput(*info.frame);
        }
    }

    // Written on the host's thread, read by kit threads; destruction clears
    // it while they may be reading it.
    std::atomic<ICallback*> mptr_callback{nullptr};
    BridgeFuncSet bridgeFuncs;

private:
    HostGate gate;
    // The handler kept before this one (see _Retire).
    BaseWrapperEventHandler* keptBelow = nullptr;
};
