// The fourteen functions through which the host drives the bridge.
#pragma once

#include "BridgeTypes.h"
#include "ICallback.h"
#include "castvane_export.h"

extern "C" {

CASTVANE_EXPORT bool api_rtc_startup(int engine_type, const char* config_json, ICallback* callback);
CASTVANE_EXPORT void api_rtc_shutdown(bool sync);
CASTVANE_EXPORT bool api_rtc_set_video_encoder_configure(const char* json);
CASTVANE_EXPORT bool api_rtc_push_external_video_frame(void* frame);
CASTVANE_EXPORT bool api_rtc_push_external_audio_frame(void* frame);
CASTVANE_EXPORT bool api_rtc_join_room(const char* json);
CASTVANE_EXPORT bool api_rtc_leave_room();
CASTVANE_EXPORT bool api_rtc_mute_local_audio(const char* json);
CASTVANE_EXPORT bool api_rtc_mute_local_video(const char* json);
CASTVANE_EXPORT bool api_rtc_enable_volume_indication(const char* json);
CASTVANE_EXPORT void api_rtc_send_custom_message(const char* json);
CASTVANE_EXPORT bool api_rtc_bind_obs_source_with_rtc_uid(const char* json);
CASTVANE_EXPORT bool api_rtc_unbind_obs_source_with_rtc_uid(const char* json);
CASTVANE_EXPORT void api_rtc_register_obs_bridge_funcs(ObsBridgeOutputFrame output,
                                                       ObsBridgeGetSource get,
                                                       ObsBridgeReleaseSource release,
                                                       ObsBridgeSourceResized resized);
}
