/*
 * Turns each TRTC kit room event into a log line and a call on the host's ICallback, and each
 * remote I420 frame into output for the source bound to its user. Every entry first takes a pass
 * from _EventPass and runs its body under castvane::Guarded, so a failure ends that event with a
 * line instead of reaching the kit. Each event fetches the host callback afresh through
 * _HostCallback and checks it before use, and it reaches the engine only through
 * mptr_parent_engine.With. A remote user's entry starts the kit's view and render callback for
 * that user, and its leaving stops them. Each frame is looked up in bindings by user id and handed
 * to _RenderToBinding with a TXPlanes that describes the kit's buffer.
 */
#include "TXWrapperEventHandler.h"

#include <util/base.h>

#include <cstring>
#include <string>

#include "BridgeGuard.h"
#include "TXWrapperEngine.h"
#include "json11.hpp"

namespace {

// Prefix of every line written here, and the tag given to Guarded and _HostCallback, so lines read
// "[TRTC] fn:<entry>, ...".
const char kTag[] = "TRTC";
// Same size as the engine's userId buffer; every id handed to the host goes through a buffer of
// this size.
constexpr size_t kUidBufSize = 160;

// Log-safe text for a kit string that may be null.
const char* Txt(const char* s) { return s ? s : ""; }

// The user id as the host sees it: at most 159 bytes and a NUL, so longer ids
// are cut to their first 159 bytes.
void CopyUid(char (&buf)[kUidBufSize], const char* uid) {
    // Zeroing first keeps the result terminated: strncpy writes no NUL when uid is 159 bytes or
    // longer, so a 200-byte id ends as its first 159 bytes and a NUL. A null uid leaves the empty
    // text.
    std::memset(buf, 0, sizeof(buf));
    if (uid) std::strncpy(buf, uid, sizeof(buf) - 1);
}

// TRTC frames are packed I420 in the kit's buffer: the luma, then the two
// chroma planes of ChromaSpan(width) x ChromaSpan(height).
size_t LumaSize(const liteav::TRTCVideoFrame& f) { return size_t(f.width) * f.height; }
// Both products are taken in size_t, so two large dimensions, each up to the 0x7fffffff limit in
// onRenderVideoFrame, do not wrap as an int product would.
size_t ChromaSize(const liteav::TRTCVideoFrame& f) {
    return size_t(ChromaSpan(f.width)) * ChromaSpan(f.height);
}

// The output record points into the kit's buffer only for the output call.
struct TXPlanes {
    // userId and frame are the kit's pointers and are valid only during onRenderVideoFrame; uid
    // gets a copy of the id when UserText runs.
    const char* userId;
    const liteav::TRTCVideoFrame* frame;
    char uid[kUidBufSize];

    // A size change needs nothing here, because Fill works out the planes again from the frame
    // each time.
    void OnSizeChanged(ZephanFrameInfo&) {}
    // Copies at call time, cutting the id to 159 bytes as CopyUid does.
    const char* UserText() {
        CopyUid(uid, userId);
        return uid;
    }
    // Plane 1 starts after width*height luma bytes (a 640x480 frame puts it at buf+307200), and
    // plane 2 starts one chroma plane later. onRenderVideoFrame has already checked that all three
    // fit in frame->length.
    void Fill(BridgeVideoFrame& out) {
        auto* buf = reinterpret_cast<uint8_t*>(frame->data);
        out.data[0] = buf;
        out.data[1] = buf + LumaSize(*frame);
        out.data[2] = out.data[1] + ChromaSize(*frame);
    }
    // Clears the pointers into the kit's buffer so that the record does not keep them past the
    // output call.
    void AfterOutput(BridgeVideoFrame& out) {
        out.data[0] = nullptr;
        out.data[1] = nullptr;
        out.data[2] = nullptr;
    }
};

}  // namespace

// The bindings are built on the same gate that every event passes through.
TXEventHandler::TXEventHandler() : bindings(_Gate()) {}

// Members go in reverse order: the bindings (releasing their sources) first.
TXEventHandler::~TXEventHandler() = default;

void TXEventHandler::_SetParentEngine(TXWrapperEngine* engine) { mptr_parent_engine.Set(engine); }

// Once cleared, a frame that arrives later finds no binding in onRenderVideoFrame and returns.
void TXEventHandler::_DropBindings() { bindings.Clear(); }

// Takes the host callback through the gate, into `cb`, until the end of the
// event; without one, warns and returns.
#define TX_REQUIRE_CALLBACK(fn)                  \
    const HostCall cb = _HostCallback(kTag, fn); \
    if (!cb) return;

void TXEventHandler::onError(liteav::TXLiteAVError errCode, const char* errMsg, void*) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onError", [&] {
        blog(LOG_WARNING, "[%s] fn:%s Error code:%d, extra msg:%s", kTag, "onError",
             static_cast<int>(errCode), Txt(errMsg));
        TX_REQUIRE_CALLBACK("onError");
        cb->onError(static_cast<int>(errCode), errMsg);
    });
}

void TXEventHandler::onWarning(liteav::TXLiteAVWarning warningCode, const char* warningMsg,
                               void*) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onWarning", [&] {
        blog(LOG_WARNING, "[%s] fn:%s, Warning code:%d, extra msg:%s", kTag, "onWarning",
             static_cast<int>(warningCode), Txt(warningMsg));
        TX_REQUIRE_CALLBACK("onWarning");
        cb->onWarning(static_cast<int>(warningCode), warningMsg);
    });
}

// A positive result is the time the entry took, in milliseconds; zero or below is a failure, which
// is only logged and never forwarded. The first _HostCallback check skips even these lines when no
// callback is present.
void TXEventHandler::onEnterRoom(int result) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onEnterRoom", [&] {
        if (!_HostCallback(kTag, "onEnterRoom")) return;
        if (result <= 0) {
            blog(LOG_WARNING, "[%s] fn:%s, FAILED:%d", kTag, "onEnterRoom", result);
            return;
        }
        blog(LOG_INFO, "[%s] fn:%s, SUC spent:%d", kTag, "onEnterRoom", result);
        {
            // Taken after the line: the host may have shut down from inside it.
            TX_REQUIRE_CALLBACK("onEnterRoom");
            // The inner block ends cb before the engine call, so the host callback is not held
            // while custom sampling is enabled. A missing callback returns before sampling is
            // enabled.
            cb->onJoinRoomSuccess();
        }
        mptr_parent_engine.With([](TXWrapperEngine& engine) { engine._EnableCustomSampling(); });
    });
}

void TXEventHandler::onExitRoom(int reason) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onExitRoom", [&] {
        blog(LOG_INFO, "[%s] fn:%s, reason:%u, ", kTag, "onExitRoom",
             static_cast<unsigned>(reason));
        TX_REQUIRE_CALLBACK("onExitRoom");
        cb->onLeaveRoom();
    });
}

// The view and the render callback are set up before the host hears of the user, even when no host
// callback is present.
void TXEventHandler::onRemoteUserEnterRoom(const char* userId) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onRemoteUserEnterRoom", [&] {
        blog(LOG_INFO, "[%s] fn:%s, uid:%s", kTag, "onRemoteUserEnterRoom", Txt(userId));
        mptr_parent_engine.With([&](TXWrapperEngine& engine) {
            liteav::ITRTCCloud* cloud = engine.GetCloud();
            if (!cloud) return;
            cloud->startRemoteView(userId, liteav::TRTCVideoStreamTypeBig, nullptr);
            // The flag is set before the kit is handed this object, so _KitHoldsRenderCallback
            // never reads false while the kit may already call it.
            kitHoldsRenderCallback.store(true);
            cloud->setRemoteVideoRenderCallback(userId, liteav::TRTCVideoPixelFormat_I420,
                                                liteav::TRTCVideoBufferType_Buffer, this);
        });
        TX_REQUIRE_CALLBACK("onRemoteUserEnterRoom");
        char uid[kUidBufSize];
        CopyUid(uid, userId);
        cb->onRemoteUserJoin(uid);
    });
}

void TXEventHandler::onRemoteUserLeaveRoom(const char* userId, int reason) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onRemoteUserLeaveRoom", [&] {
        blog(LOG_INFO, "[%s] fn:%s, uid:%s, reason:%d", kTag, "onRemoteUserLeaveRoom", Txt(userId),
             reason);
        mptr_parent_engine.With([&](TXWrapperEngine& engine) {
            liteav::ITRTCCloud* cloud = engine.GetCloud();
            if (!cloud) return;
            // The render callback is withdrawn (null handler, unknown format) before the view
            // stops. kitHoldsRenderCallback stays true, because calls already under way are not
            // ended by this.
            cloud->setRemoteVideoRenderCallback(userId, liteav::TRTCVideoPixelFormat_Unknown,
                                                liteav::TRTCVideoBufferType_Unknown, nullptr);
            cloud->stopRemoteView(userId, liteav::TRTCVideoStreamTypeBig);
        });
        TX_REQUIRE_CALLBACK("onRemoteUserLeaveRoom");
        char uid[kUidBufSize];
        CopyUid(uid, userId);
        cb->onRemoteUserOffline(uid, reason);
    });
}

void TXEventHandler::onUserVideoAvailable(const char* userId, bool available) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onUserVideoAvailable", [&] {
        // The user's binding is marked on every change of availability, whether video appears or
        // goes, and even when no host callback is present.
        if (userId) bindings.Mark(userId);
        blog(LOG_INFO, "[%s] fn:%s, uid:%s, muted:%s", kTag, "onUserVideoAvailable", Txt(userId),
             available ? "False" : "True");
        TX_REQUIRE_CALLBACK("onUserVideoAvailable");
        char uid[kUidBufSize];
        CopyUid(uid, userId);
        cb->onUserMuteVideo(uid, !available);
    });
}

void TXEventHandler::onUserSubStreamAvailable(const char* userId, bool available) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onUserSubStreamAvailable", [&] {
        blog(LOG_INFO, "[%s] fn:%s, uid:%s, muted:%s", kTag, "onUserSubStreamAvailable",
             Txt(userId), available ? "False" : "True");
        TX_REQUIRE_CALLBACK("onUserSubStreamAvailable");
        (void)cb;
    });
}

void TXEventHandler::onUserAudioAvailable(const char* userId, bool available) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onUserAudioAvailable", [&] {
        blog(LOG_INFO, "[%s] fn:%s, uid:%s, muted:%s", kTag, "onUserAudioAvailable", Txt(userId),
             available ? "False" : "True");
        TX_REQUIRE_CALLBACK("onUserAudioAvailable");
        char uid[kUidBufSize];
        CopyUid(uid, userId);
        cb->onUserMuteAudio(uid, !available);
    });
}

void TXEventHandler::onConnectionLost() noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onConnectionLost", [&] {
        blog(LOG_INFO, "[%s] fn:%s", kTag, "onConnectionLost");
        TX_REQUIRE_CALLBACK("onConnectionLost");
        cb->onConnectionLost();
    });
}

// A record with a null userId is reported under the local user id, copied from the engine once per
// report and reused for each such record. With no linked engine it stays empty. Example: {null,
// 30} and {"bob", 50} with local id "me" give [{"uid": "me", "vol": 30}, {"uid": "bob", "vol":
// 50}]. A null array gives "[]".
void TXEventHandler::onUserVoiceVolume(liteav::TRTCVolumeInfo* userVolumes,
                                       uint32_t userVolumesCount, uint32_t) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onUserVoiceVolume", [&] {
        TX_REQUIRE_CALLBACK("onUserVoiceVolume");
        json11::Json::array report;
        if (userVolumes) {
            std::string localId;
            bool haveLocal = false;
            for (uint32_t i = 0; i < userVolumesCount; ++i) {
                const liteav::TRTCVolumeInfo& rec = userVolumes[i];
                std::string uid;
                if (rec.userId) {
                    uid = rec.userId;
                } else {
                    if (!haveLocal) {
                        mptr_parent_engine.With(
                            [&](TXWrapperEngine& engine) { engine.CopyUserId(localId); });
                        haveLocal = true;
                    }
                    uid = localId;
                }
                report.push_back(json11::Json::object{
                    {"uid", uid}, {"vol", static_cast<int>(static_cast<int32_t>(rec.volume))}});
            }
        }
        const std::string text = json11::Json(report).dump();
        cb->onUserVoiceVolumeIndication(text.c_str());
    });
}

// A null sender goes to the host as the empty text. cmdID is passed on as unsigned, so -1 arrives
// as 4294967295. A message that holds a NUL byte reaches both the log and the host cut at that
// byte, since both read c_str().
void TXEventHandler::onRecvCustomCmdMsg(const char* userId, int32_t cmdID, uint32_t seq,
                                        const uint8_t* message, uint32_t messageSize) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onRecvCustomCmdMsg", [&] {
        const char* uid = Txt(userId);
        // Exactly messageSize bytes: the kit's bytes carry no terminator.
        std::string msg;
        if (message && messageSize) msg.assign(reinterpret_cast<const char*>(message), messageSize);
        blog(LOG_INFO, "[%s] fn:%s, uid:%s, seq:%u, msg:%s", kTag, "onRecvCustomCmdMsg", uid, seq,
             msg.c_str());
        TX_REQUIRE_CALLBACK("onRecvCustomCmdMsg");
        cb->onCustomMessage(static_cast<unsigned>(cmdID), uid, msg.c_str());
    });
}

// The line prints a null userId as "(null)", while the host receives userId exactly as the kit
// gave it.
void TXEventHandler::onMissCustomCmdMsg(const char* userId, int32_t cmdID, int32_t errCode,
                                        int32_t missed) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onMissCustomCmdMsg", [&] {
        blog(LOG_INFO, "[%s] fn:%s, uid:%s, err_code:%d, missed:%d", kTag, "onMissCustomCmdMsg",
             userId ? userId : "(null)", errCode, missed);
        TX_REQUIRE_CALLBACK("onMissCustomCmdMsg");
        cb->onCustomMessageError(static_cast<unsigned>(cmdID), userId, errCode, missed);
    });
}

void TXEventHandler::onRenderVideoFrame(const char* userId, liteav::TRTCVideoStreamType streamType,
                                        liteav::TRTCVideoFrame* frame) noexcept {
    // Through the gate before the key is copied: a frame the kit still
    // delivers after a shutdown allocates nothing and writes no line, and
    // one whose copy fails writes its line before a shutdown can return.
    const auto pass = _EventPass();
    if (!pass) return;
    castvane::Guarded(kTag, "onRenderVideoFrame", [&] {
        // Only the big stream of a named user in I420 goes on. The 0x7fffffff limits keep the int
        // casts below in range, and the length check drops a frame whose three planes would run
        // past the kit's buffer.
        if (!userId || !*userId || streamType != liteav::TRTCVideoStreamTypeBig || !frame ||
            frame->pixelFormat != liteav::TRTCVideoPixelFormat_I420)
            return;
        // The planes handed on, as the host reads them, must lie inside the
        // kit's buffer.
        if (!frame->data || frame->width > 0x7fffffffu || frame->height > 0x7fffffffu ||
            LumaSize(*frame) + 2 * ChromaSize(*frame) > frame->length)
            return;
        // The lookup key is kept per render thread, so that a frame allocates
        // nothing once the thread has seen an id that long.
        thread_local std::string key;
        // assign reuses the thread's existing capacity, so an id no longer than one already seen
        // on this thread allocates nothing.
        key.assign(userId);
        auto info = bindings.Find(key);
        // With no binding for this user, the frame is dropped.
        if (!info) return;
        // uid starts zeroed and is filled only when UserText is called.
        TXPlanes planes{userId, frame, {}};
        _RenderToBinding(kTag, *info, static_cast<int>(frame->width),
                         static_cast<int>(frame->height), planes);
    });
}

bool TXEventHandler::BindObsSourceWithRtcUid(const std::string& name, std::string uid) {
    return _BindSource(bindings, name, uid);
}

// Answers false when the name is not bound, as Unbind reports.
bool TXEventHandler::UnbindObsSourceWithRtcUid(const std::string& name) {
    return bindings.Unbind(name);
}
