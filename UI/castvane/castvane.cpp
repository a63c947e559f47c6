/*
 * Exposes the bridge's C entry points, each forwarding to the method of the same role on the
 * RtcEngine singleton. Every body runs inside castvane::Guarded, which turns any exception into
 * false, or into nothing for the void exports. The warning line it writes carries the tag
 * "castvane" and the export's name from __func__.
 */
#include "castvane.h"

#include "BridgeGuard.h"
#include "RtcEngine.h"

namespace {

// Every export runs its body through the bridge's guard: what throws ends as
// false, or as nothing for an export without a result, with a line.
const char kTag[] = "castvane";

}  // namespace

// engine_type is cast to RTCEngineType without a check; LoadTargetRtcEngine decides what an
// unknown value does.
bool api_rtc_startup(int engine_type, const char* config_json, ICallback* callback) {
    return castvane::Guarded(kTag, __func__, [&] {
        return RtcEngine::GetInstance()->LoadTargetRtcEngine(
            static_cast<RTCEngineType>(engine_type), config_json, callback);
    });
}

void api_rtc_shutdown(bool sync) {
    // Because of the guard, an unload that throws still returns normally to the host.
    castvane::Guarded(kTag, __func__, [&] { RtcEngine::GetInstance()->UnloadEngine(sync); });
}

bool api_rtc_set_video_encoder_configure(const char* json) {
    return castvane::Guarded(kTag, __func__, [&] {
        return RtcEngine::GetInstance()->SetVideoEncoderConfiguration(json);
    });
}

// frame passes through as an untyped pointer; the loaded back end reads it as its record type.
bool api_rtc_push_external_video_frame(void* frame) {
    return castvane::Guarded(
        kTag, __func__, [&] { return RtcEngine::GetInstance()->PushExternalVideoFrame(frame); });
}

bool api_rtc_push_external_audio_frame(void* frame) {
    return castvane::Guarded(
        kTag, __func__, [&] { return RtcEngine::GetInstance()->PushExternalAudioFrame(frame); });
}

bool api_rtc_join_room(const char* json) {
    return castvane::Guarded(kTag, __func__,
                             [&] { return RtcEngine::GetInstance()->JoinRoom(json); });
}

bool api_rtc_leave_room() {
    return castvane::Guarded(kTag, __func__, [&] { return RtcEngine::GetInstance()->LeaveRoom(); });
}

bool api_rtc_mute_local_audio(const char* json) {
    return castvane::Guarded(kTag, __func__,
                             [&] { return RtcEngine::GetInstance()->MuteLocalAudio(json); });
}

bool api_rtc_mute_local_video(const char* json) {
    return castvane::Guarded(kTag, __func__,
                             [&] { return RtcEngine::GetInstance()->MuteLocalVideo(json); });
}

bool api_rtc_enable_volume_indication(const char* json) {
    return castvane::Guarded(
        kTag, __func__, [&] { return RtcEngine::GetInstance()->EnableVolumeIndication(json); });
}

void api_rtc_send_custom_message(const char* json) {
    castvane::Guarded(kTag, __func__, [&] { RtcEngine::GetInstance()->SendCustomMessage(json); });
}

bool api_rtc_bind_obs_source_with_rtc_uid(const char* json) {
    return castvane::Guarded(
        kTag, __func__, [&] { return RtcEngine::GetInstance()->BindObsSourceWithRtcUid(json); });
}

bool api_rtc_unbind_obs_source_with_rtc_uid(const char* json) {
    return castvane::Guarded(
        kTag, __func__, [&] { return RtcEngine::GetInstance()->UnbindObsSourceWithRtcUid(json); });
}

void api_rtc_register_obs_bridge_funcs(ObsBridgeOutputFrame output, ObsBridgeGetSource get,
                                       ObsBridgeReleaseSource release,
                                       ObsBridgeSourceResized resized) {
    // The four pointers go to the engine together as one set.
    castvane::Guarded(kTag, __func__, [&] {
        RtcEngine::GetInstance()->RegisterObsBridgeFuncs(output, get, release, resized);
    });
}
