/*
 * Receives the Agora kit's events and rendered remote video on the kit's threads and passes them
 * to the host. Each event opens an _EventPass, runs its body through castvane::Guarded, logs, and
 * forwards to the callback from _HostCallback when one is given; uids reach the host as decimal
 * text. The parent engine is reached only through mptr_parent_engine.With, to set external sources
 * again after a join and to map stream ids to message groups. Remote frames are matched to host
 * sources through bindings, edited by the bind and unbind methods, and copied into I420 planes by
 * AgoraPlanes.
 */
#include "AgoraWrapperEventHandler.h"

#include <util/base.h>
#include <util/bmem.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "AgoraWrapperEngine.h"
#include "BridgeGuard.h"
#include "JsonArgs.h"
#include "json11.hpp"

namespace {

const char kTag[] = "agora";

// The decimal text of a uid, in a zeroed buffer owned by the caller.
struct UidText {
    // The buffer holds the ten digits of the largest uint32_t plus the terminator; a temporary's
    // text lives only to the end of its full expression, so callers pass it straight into a call.
    explicit UidText(uint32_t uid) { std::snprintf(text, sizeof(text), "%u", uid); }
    char text[16] = {};
};

// Plane handling of the Agora render path: the bridge owns the output
// planes, I420 with chroma planes of ChromaSpan(width) x ChromaSpan(height),
// and copies the kit's frame into them row by row.
class AgoraPlanes {
public:
    // Keeps a reference to the kit's frame, so it must not outlive the onRenderVideoFrame call
    // that built it.
    AgoraPlanes(uint32_t uid, const agora::media::IVideoFrameObserver::VideoFrame& f)
        : uid_(uid), f_(f) {}

    // All three planes are freed before allocating, so none keeps the old size. The products are
    // formed in 64 bits, so two 32-bit sizes cannot overflow; 1920x1080 gives a luma plane of
    // 2073600 bytes.
    void OnSizeChanged(ZephanFrameInfo& info) {
        BridgeVideoFrame* out = info.frame;
        for (int i = 0; i < 3; ++i) {
            bfree(out->data[i]);
            out->data[i] = nullptr;
        }
        const uint64_t ysize = uint64_t(uint32_t(info.width)) * uint32_t(info.height);
        const uint64_t csize =
            uint64_t(ChromaSpan(uint32_t(info.width))) * ChromaSpan(uint32_t(info.height));
        out->data[0] = Alloc(ysize);
        out->data[1] = Alloc(csize);
        out->data[2] = Alloc(csize);
    }

    // Only a size notice needs the text, so it is made then, not per frame.
    const char* UserText() {
        std::snprintf(text_, sizeof(text_), "%u", uid_);
        return text_;
    }

    // Output rows are packed at width w and chroma width cw, while input rows advance by the kit's
    // strides; onRenderVideoFrame has checked that each stride is at least the row width copied. A
    // missing input or output plane skips luma, or both chroma planes together.
    void Fill(BridgeVideoFrame& out) {
        const int w = f_.width, h = f_.height;
        const auto* y = static_cast<const uint8_t*>(f_.yBuffer);
        const auto* u = static_cast<const uint8_t*>(f_.uBuffer);
        const auto* v = static_cast<const uint8_t*>(f_.vBuffer);
        if (y && out.data[0]) {
            for (int i = 0; i < h; ++i)
                std::memcpy(out.data[0] + size_t(i) * w, y + size_t(i) * f_.yStride, size_t(w));
        }
        if (u && v && out.data[1] && out.data[2]) {
            const size_t cw = ChromaSpan(uint32_t(w)), ch = ChromaSpan(uint32_t(h));
            for (size_t j = 0; j < ch; ++j) {
                std::memcpy(out.data[1] + j * cw, u + j * size_t(f_.uStride), cw);
                std::memcpy(out.data[2] + j * cw, v + j * size_t(f_.vStride), cw);
            }
        }
    }

    // Nothing to release after output; the planes belong to the bridge frame.
    void AfterOutput(BridgeVideoFrame&) {}

private:
    // Zero-filled; never 0 bytes, which libobs's allocator reports as a fault.
    static uint8_t* Alloc(uint64_t size) {
        // A zero size becomes 1, so a 0x0 frame still gets one-byte planes.
        return static_cast<uint8_t*>(bzalloc(static_cast<size_t>(size ? size : 1)));
    }

    uint32_t uid_;
    const agora::media::IVideoFrameObserver::VideoFrame& f_;
    char text_[16] = {};
};

}  // namespace

AgoraEventHandler::~AgoraEventHandler() = default;

// Called with nullptr from the engine's destructor, which relies on it waiting for an event inside
// the engine; later With calls find no engine.
void AgoraEventHandler::_SetParentEngine(AgoraWrapperEngine* engine) {
    mptr_parent_engine.Set(engine);
}

// Empties every binding, so later frames for any uid find none and are dropped.
void AgoraEventHandler::_DropBindings() { bindings.Clear(); }

void AgoraEventHandler::EnableParentSampling() {
    mptr_parent_engine.With([](AgoraWrapperEngine& e) { e._EnableCustomSampling(); });
}

// group stays -1 when the lambda does not run, so the host then sees group -1.
int AgoraEventHandler::GroupOf(int streamId) {
    int group = -1;
    mptr_parent_engine.With([&](AgoraWrapperEngine& e) { group = e.GetMessageGroupId(streamId); });
    return group;
}

void AgoraEventHandler::onWarning(int warn, const char* msg) noexcept {
    // The pass is held for the whole method, and the host is called only when _HostCallback yields
    // a callback; the same pattern runs through the events below.
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onWarning", [&] {
        blog(LOG_WARNING, "[%s] fn:%s, Warning code:%d, extra msg:%s", kTag, "onWarning", warn,
             msg ? msg : "");
        if (const HostCall cb = _HostCallback(kTag, "onWarning")) cb->onWarning(warn, msg);
    });
}

void AgoraEventHandler::onError(int err, const char* msg) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onError", [&] {
        blog(LOG_WARNING, "[%s] fn:%s Error code:%d, extra msg:%s", kTag, "onError", err,
             msg ? msg : "");
        if (const HostCall cb = _HostCallback(kTag, "onError")) cb->onError(err, msg);
    });
}

void AgoraEventHandler::onJoinChannelSuccess(const char* channel, agora::rtc::uid_t uid,
                                             int elapsed) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onJoinChannelSuccess", [&] {
        blog(LOG_INFO, "[%s] fn:%s, channel:%s, uid:%u, elapsed:%d", kTag, "onJoinChannelSuccess",
             channel ? channel : "", uid, elapsed);
        {
            // The callback is held in its own scope so it is let go before EnableParentSampling;
            // with no callback the method returns and the sources are not set again.
            const HostCall cb = _HostCallback(kTag, "onJoinChannelSuccess");
            if (!cb) return;
            cb->onJoinRoomSuccess();
        }
        // The external sources are set again now that the local user is in.
        EnableParentSampling();
    });
}

// A rejoin also reports join success to the host but does not set the external sources again.
void AgoraEventHandler::onRejoinChannelSuccess(const char* channel, agora::rtc::uid_t uid,
                                               int elapsed) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onRejoinChannelSuccess", [&] {
        blog(LOG_INFO, "[%s] fn:%s, channel:%s, uid:%u, elapsed:%d", kTag, "onRejoinChannelSuccess",
             channel ? channel : "", uid, elapsed);
        if (const HostCall cb = _HostCallback(kTag, "onRejoinChannelSuccess"))
            cb->onJoinRoomSuccess();
    });
}

// Rate, delay and loss fields are cast to unsigned to match their %u.
void AgoraEventHandler::onLeaveChannel(const agora::rtc::RtcStats& s) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onLeaveChannel", [&] {
        blog(LOG_INFO,
             "[%s] fn:%s, duration:%u, txBytes:%u, rxBytes:%u, txAudioBytes:%u, txVideoBytes:%u, "
             "rxAudioBytes:%u, rxVideoBytes:%u, txKBitRate:%u, rxKBitRate:%u, rxAudioKBitRate:%u, "
             "txAudioKBitRate:%u, rxVideoKBitRate:%u, txVideoKBitRate:%u, lastmileDelay:%u, "
             "txPacketLossRate:%u, rxPacketLossRate:%u, userCount:%u, cpuAppUsage:%f, "
             "cpuTotalUsage:%f",
             kTag, "onLeaveChannel", s.duration, s.txBytes, s.rxBytes, s.txAudioBytes,
             s.txVideoBytes, s.rxAudioBytes, s.rxVideoBytes, unsigned(s.txKBitRate),
             unsigned(s.rxKBitRate), unsigned(s.rxAudioKBitRate), unsigned(s.txAudioKBitRate),
             unsigned(s.rxVideoKBitRate), unsigned(s.txVideoKBitRate), unsigned(s.lastmileDelay),
             unsigned(s.txPacketLossRate), unsigned(s.rxPacketLossRate), s.userCount, s.cpuAppUsage,
             s.cpuTotalUsage);
        if (const HostCall cb = _HostCallback(kTag, "onLeaveChannel")) cb->onLeaveRoom();
    });
}

void AgoraEventHandler::onUserJoined(agora::rtc::uid_t uid, int elapsed) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onUserJoined", [&] {
        blog(LOG_INFO, "[%s] fn:%s, uid:%u, elapsed:%d", kTag, "onUserJoined", uid, elapsed);
        if (const HostCall cb = _HostCallback(kTag, "onUserJoined"))
            cb->onRemoteUserJoin(UidText(uid).text);
    });
}

void AgoraEventHandler::onUserOffline(agora::rtc::uid_t uid,
                                      agora::rtc::USER_OFFLINE_REASON_TYPE reason) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onUserOffline", [&] {
        blog(LOG_INFO, "[%s] fn:%s, uid:%u, reason:%d", kTag, "onUserOffline", uid, int(reason));
        if (const HostCall cb = _HostCallback(kTag, "onUserOffline"))
            cb->onRemoteUserOffline(UidText(uid).text, int(reason));
    });
}

void AgoraEventHandler::onConnectionInterrupted() noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onConnectionInterrupted", [&] {
        blog(LOG_INFO, "[%s] fn:%s", kTag, "onConnectionInterrupted");
        _HostCallback(kTag, "onConnectionInterrupted");  // only its warning
    });
}

void AgoraEventHandler::onConnectionLost() noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onConnectionLost", [&] {
        blog(LOG_INFO, "[%s] fn:%s", kTag, "onConnectionLost");
        if (const HostCall cb = _HostCallback(kTag, "onConnectionLost")) cb->onConnectionLost();
    });
}

// Only logged; nothing reaches the host.
void AgoraEventHandler::onRequestToken() noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onRequestToken",
                      [&] { blog(LOG_INFO, "[%s] fn:%s", kTag, "onRequestToken"); });
}

void AgoraEventHandler::onTokenPrivilegeWillExpire(const char*) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onTokenPrivilegeWillExpire", [&] {
        // The token itself never reaches the log.
        blog(LOG_INFO, "[%s] fn:%s", kTag, "onTokenPrivilegeWillExpire");
    });
}

void AgoraEventHandler::onLocalAudioStateChanged(
    agora::rtc::LOCAL_AUDIO_STREAM_STATE state,
    agora::rtc::LOCAL_AUDIO_STREAM_ERROR error) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onLocalAudioStateChanged", [&] {
        blog(LOG_INFO, "[%s] fn:%s, state:%d, error:%d", kTag, "onLocalAudioStateChanged",
             int(state), int(error));
    });
}

void AgoraEventHandler::onRemoteAudioStateChanged(agora::rtc::uid_t uid,
                                                  agora::rtc::REMOTE_AUDIO_STATE state,
                                                  agora::rtc::REMOTE_AUDIO_STATE_REASON reason,
                                                  int elapsed) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onRemoteAudioStateChanged", [&] {
        blog(LOG_INFO, "[%s] fn:%s, uid:%u, state:%d, reason:%d, elapsed:%d", kTag,
             "onRemoteAudioStateChanged", uid, int(state), int(reason), elapsed);
    });
}

// Builds a JSON array of uid text and volume, e.g. [{"uid":"42","vol":200}]; a null speakers
// pointer sends "[]". The callback is fetched first, so no JSON is built without a host.
void AgoraEventHandler::onAudioVolumeIndication(const agora::rtc::AudioVolumeInfo* speakers,
                                                unsigned int speakerNumber, int) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onAudioVolumeIndication", [&] {
        const HostCall cb = _HostCallback(kTag, "onAudioVolumeIndication");
        if (!cb) return;
        json11::Json::array report;
        if (speakers) {
            report.reserve(speakerNumber);
            for (unsigned int i = 0; i < speakerNumber; ++i) {
                report.push_back(
                    json11::Json::object{{"uid", std::string(UidText(speakers[i].uid).text)},
                                         {"vol", static_cast<int>(speakers[i].volume)}});
            }
        }
        const std::string text = json11::Json(std::move(report)).dump();
        cb->onUserVoiceVolumeIndication(text.c_str());
    });
}

void AgoraEventHandler::onUserMuteAudio(agora::rtc::uid_t uid, bool muted) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onUserMuteAudio", [&] {
        blog(LOG_INFO, "[%s] fn:%s, uid:%u, muted:%s", kTag, "onUserMuteAudio", uid,
             muted ? "true" : "false");
        if (const HostCall cb = _HostCallback(kTag, "onUserMuteAudio"))
            cb->onUserMuteAudio(UidText(uid).text, muted);
    });
}

void AgoraEventHandler::onUserMuteVideo(agora::rtc::uid_t uid, bool muted) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onUserMuteVideo", [&] {
        blog(LOG_INFO, "[%s] fn:%s, uid:%u, muted:%s", kTag, "onUserMuteVideo", uid,
             muted ? "true" : "false");
        if (const HostCall cb = _HostCallback(kTag, "onUserMuteVideo"))
            cb->onUserMuteVideo(UidText(uid).text, muted);
    });
}

void AgoraEventHandler::onLocalVideoStateChanged(
    agora::rtc::LOCAL_VIDEO_STREAM_STATE state,
    agora::rtc::LOCAL_VIDEO_STREAM_ERROR error) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onLocalVideoStateChanged", [&] {
        blog(LOG_INFO, "[%s] fn:%s, state:%d, error:%d", kTag, "onLocalVideoStateChanged",
             int(state), int(error));
    });
}

void AgoraEventHandler::onRemoteVideoStateChanged(agora::rtc::uid_t uid,
                                                  agora::rtc::REMOTE_VIDEO_STATE state,
                                                  agora::rtc::REMOTE_VIDEO_STATE_REASON reason,
                                                  int elapsed) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onRemoteVideoStateChanged", [&] {
        // The uid is marked on every state change, whatever the state, before the log line.
        bindings.Mark(uid);
        blog(LOG_INFO, "[%s] fn:%s, uid:%u, state:%d, reason:%d, elapsed:%d", kTag,
             "onRemoteVideoStateChanged", uid, int(state), int(reason), elapsed);
    });
}

void AgoraEventHandler::onStreamMessage(agora::rtc::uid_t uid, int streamId, const char* data,
                                        size_t length) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onStreamMessage", [&] {
        // Exactly `length` bytes and a terminator: the kit's bytes need not end
        // with one.
        const std::string msg = (data && length) ? std::string(data, length) : std::string();
        blog(LOG_INFO, "[%s] fn:%s, uid:%u, streamId:%d, msg:%s", kTag, "onStreamMessage", uid,
             streamId, msg.c_str());
        const HostCall cb = _HostCallback(kTag, "onStreamMessage");
        if (!cb) return;
        // A stream this back end did not create maps to -1, which the unsigned cast hands the host
        // as 4294967295.
        const int group = GroupOf(streamId);
        cb->onCustomMessage(static_cast<unsigned>(group), UidText(uid).text, msg.c_str());
    });
}

void AgoraEventHandler::onStreamMessageError(agora::rtc::uid_t uid, int streamId, int code,
                                             int missed, int cached) noexcept {
    const auto event = _EventPass();
    castvane::Guarded(kTag, "onStreamMessageError", [&] {
        blog(LOG_INFO, "[%s] fn:%s, uid:%u, streamId:%d, code:%d, missed:%d, cached:%d", kTag,
             "onStreamMessageError", uid, streamId, code, missed, cached);
        const HostCall cb = _HostCallback(kTag, "onStreamMessageError");
        if (!cb) return;
        // Same group mapping as onStreamMessage; the cached count is only logged.
        const int group = GroupOf(streamId);
        cb->onCustomMessageError(static_cast<unsigned>(group), UidText(uid).text, code, missed);
    });
}

// Captured local frames are left as they are.
bool AgoraEventHandler::onCaptureVideoFrame(VideoFrame&) noexcept { return true; }

// Always returns true, dropped frames included. Only YUV420 frames with non-negative sizes and
// strides at least a row wide are copied, and only for a bound uid.
bool AgoraEventHandler::onRenderVideoFrame(unsigned int uid, VideoFrame& frame) noexcept {
    castvane::Guarded(kTag, "onRenderVideoFrame", [&] {
        if (frame.type != agora::media::FRAME_TYPE_YUV420) {
            blog(LOG_WARNING, "Not Support the Convertion between different format. Src[%d]",
                 int(frame.type));
            return;
        }
        // Sizes and rows the kit cannot mean; nothing could be copied from
        // them.
        if (frame.width < 0 || frame.height < 0 || frame.yStride < frame.width) return;
        // The same ChromaSpan width that Fill copies per chroma row, so a stride below it would
        // make Fill read into the next row.
        const int chromaRow = int(ChromaSpan(uint32_t(frame.width)));
        if (frame.uStride < chromaRow || frame.vStride < chromaRow) return;
        auto info = bindings.Find(uid);
        if (!info) return;
        // Borrows frame and lives only for this call.
        AgoraPlanes planes(uid, frame);
        _RenderToBinding(kTag, *info, frame.width, frame.height, planes);
    });
    return true;
}

// The uid text goes through DecimalTextModU32, not the DecimalTextToU32 JoinRoom uses.
bool AgoraEventHandler::BindObsSourceWithRtcUid(const std::string& name, std::string uid) {
    return _BindSource(bindings, name, castvane::DecimalTextModU32(uid));
}

// Returns what bindings.Unbind reports for the name.
bool AgoraEventHandler::UnbindObsSourceWithRtcUid(const std::string& name) {
    return bindings.Unbind(name);
}
