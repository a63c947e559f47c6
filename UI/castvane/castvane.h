// The fourteen functions through which the host drives the bridge.
#pragma once

#include "BridgeTypes.h"
#include "ICallback.h"
#include "castvane_export.h"

extern "C" {

CASTVANE_EXPORT bool api_rtc_startup(int engine_type, const char* config_json, ICallback* callback);
// Shuts down and deletes the back end. A later api_rtc_startup does the same
// with the current one, without waiting. What the host may rely on once
// either has returned:
//  - Every source reference that ObsBridgeGetSource took is released exactly
//    once: those of bindings left before the return, on the calling thread;
//    one that a render call of the kit still holds, by that call when it
//    lets go, on its thread.
//  - No call into the host's ICallback or bridge functions starts from a kit
//    call that starts after the return. A kit call already under way may
//    finish: the host call it is making or has just decided to make, and for
//    a render call holding a binding, its resize and output calls and the
//    release of that source.
//  - Agora back end, sync true: the kit's threads of that engine have ended,
//    so nothing is under way; the host may free its ICallback object.
//  - Agora back end, sync false, and the replacing start-up: the kit's threads
//    are not waited for, and neither kit says when they stop; the host keeps
//    its ICallback object valid (and its bridge functions callable) for as
//    long as such a call may still be under way.
//  - TRTC back end (sync makes no difference): room events have ended, as the
//    kit's removal of the handler waits for its queue; a render call under
//    way may still finish as above, so the same holds as for sync false.
//  - A shutdown made from inside one of those calls, on the kit's thread,
//    returns before that call ends; the call then finishes as one under way.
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
