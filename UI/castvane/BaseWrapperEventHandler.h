// What both vendor event handlers share: the host callback, the four bridge
// functions, the per-binding record and the source bindings with their render
// path.
//
// How a vendor handler uses it:
//  - derive from the vendor's event and render interfaces, then from
//    BaseWrapperEventHandler (third base);
//  - hold one SourceBindings<Key> member (Key = uint32_t for a numeric uid,
//    std::string for a text user id); it is the mutex and the two maps;
//  - implement BindObsSourceWithRtcUid by turning the uid text into a Key and
//    returning _BindSource(bindings, name, key); UnbindObsSourceWithRtcUid
//    returns bindings.Unbind(name); _DropBindings calls bindings.Clear();
//  - open every kit-facing operation with `KitCallScope scope;`, and read
//    the host callback once per forward with _Callback();
//  - in the vendor render callback: accept or drop the frame, take
//    `auto info = bindings.Find(key)`, return when null, then call
//    _RenderToBinding(tag, *info, width, height, planes) with a planes object
//    offering:
//        void OnSizeChanged(ZephanFrameInfo&);   // after the resize call
//        const char* UserText();                 // text of the size notice
//        void Fill(BridgeVideoFrame&);           // before the output call
//        void AfterOutput(BridgeVideoFrame&);    // after it
//  - in the event that marks a binding, hold `auto info = bindings.Mark(key)`
//    until the event ends.
#pragma once

#include <util/base.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "BridgeTypes.h"
#include "ICallback.h"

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

// Marks the calling thread as inside a kit call into a handler while it
// lives. A host that shuts down from inside one of its callbacks does so on
// such a thread; the handler then cannot be freed, as the kit call is still
// running in it.
class KitCallScope {
public:
    KitCallScope() { ++Depth(); }
    ~KitCallScope() { --Depth(); }
    KitCallScope(const KitCallScope&) = delete;
    KitCallScope& operator=(const KitCallScope&) = delete;
    static bool Active() { return Depth() > 0; }

private:
    static int& Depth() {
        thread_local int depth = 0;
        return depth;
    }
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

    // The first bind of a name decides its user; the first bind of a user
    // creates its record. A record that is not stored releases its source
    // before Bind returns, still under the mutex.
    bool Bind(const std::string& name, const Key& user, ObsBridgeGetSource get,
              ObsBridgeReleaseSource release) {
        std::lock_guard<std::mutex> lock(mutex);
        nameToUid.emplace(name, user);
        void* source = get ? get(name.c_str()) : nullptr;
        auto info = std::make_shared<ZephanFrameInfo>(release);
        info->source = source;
        info->sourceName = name;
        info->sizeDirty.store(false);
        uidToInfo.emplace(user, info);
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
        uidToInfo.erase(it->second);
        nameToUid.erase(it);
        return true;
    }

    // A shared copy of the user's record, or null when the user is unbound.
    InfoPtr Find(const Key& user) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = uidToInfo.find(user);
        return it == uidToInfo.end() ? nullptr : it->second;
    }

    // Drops every binding. The records leave the maps under the mutex and
    // are destroyed after it, on the caller's thread, so their sources are
    // released there, but for a record a render or event call still holds:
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

    // Sets the size-notice mark of a bound user; the copy keeps the record
    // alive while the caller's event runs.
    InfoPtr Mark(const Key& user) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = uidToInfo.find(user);
        if (it == uidToInfo.end()) return nullptr;
        it->second->sizeDirty.store(true);
        return it->second;
    }

private:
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
    // Replaces all four, null entries included.
    virtual void RegisterObsBridgeFuncs(ObsBridgeOutputFrame output, ObsBridgeGetSource get,
                                        ObsBridgeReleaseSource release,
                                        ObsBridgeSourceResized resized);
    virtual bool BindObsSourceWithRtcUid(const std::string& name, std::string uid) = 0;
    virtual bool UnbindObsSourceWithRtcUid(const std::string& name) = 0;
    // Drops every binding, on the caller's thread (see SourceBindings::Clear).
    virtual void _DropBindings() = 0;

    // Takes a handler that its back end no longer uses but that kit calls may
    // still reach: its host callback is null and its bindings are dropped, so
    // such a call finds nothing to forward to. Nothing the kit promises says
    // when its threads stop calling in, so the handler is never freed: each
    // kept handler costs its own few hundred bytes for the rest of the
    // process, and holds no libobs memory and no source.
    static void _KeepForLateKitCalls(std::unique_ptr<BaseWrapperEventHandler> handler);

protected:
    // The host callback, read once per forward: destruction clears it while
    // kit threads may be reading it.
    ICallback* _Callback() const { return mptr_callback.load(std::memory_order_acquire); }

    template <typename Key>
    bool _BindSource(SourceBindings<Key>& bindings, const std::string& name, const Key& user) {
        return bindings.Bind(name, user, mfn_get_source, mfn_release_source);
    }

    // Render steps after the lookup, outside the mutex, on the caller's copy:
    // size change, size notice, then the output call with planes the vendor
    // fills. Frames of one user arrive one at a time, so the record's size
    // and output frame need no lock.
    template <typename Planes>
    void _RenderToBinding(const char* tag, ZephanFrameInfo& info, int width, int height,
                          Planes& planes) {
        if (width != info.width || height != info.height) {
            info.width = width;
            info.height = height;
            blog(LOG_INFO, "[%s] fn:%s, RTC VFrame Size Change to [%dx%d]", tag,
                 "onRenderVideoFrame", width, height);
            if (mfn_source_resized) mfn_source_resized(info.source, width, height);
            info.sizeDirty.store(true);
            planes.OnSizeChanged(info);
            BridgeVideoFrame* out = info.frame;
            out->width = static_cast<uint32_t>(width);
            out->height = static_cast<uint32_t>(height);
            out->linesize[0] = static_cast<uint32_t>(width);
            out->linesize[1] = static_cast<uint32_t>(width / 2);
            out->linesize[2] = static_cast<uint32_t>(width / 2);
        }
        ICallback* callback = nullptr;
        if (info.sizeDirty.exchange(false) && (callback = _Callback())) {
            const char* uid = planes.UserText();
            blog(LOG_INFO, "Notify UI the VFrame Size Changed, Res[%ux%u]",
                 static_cast<unsigned>(info.width), static_cast<unsigned>(info.height));
            callback->onCustomVideoSizeChanged(uid, info.width, info.height);
        }
        if (info.source && mfn_output_frame) {
            planes.Fill(*info.frame);
            mfn_output_frame(info.source, info.frame);
            planes.AfterOutput(*info.frame);
        }
    }

    std::atomic<ICallback*> mptr_callback{nullptr};
    ObsBridgeOutputFrame mfn_output_frame = nullptr;
    ObsBridgeGetSource mfn_get_source = nullptr;
    ObsBridgeReleaseSource mfn_release_source = nullptr;
    ObsBridgeSourceResized mfn_source_resized = nullptr;
};
