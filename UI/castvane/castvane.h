// The fourteen functions through which the host drives the bridge.
#pragma once

#include "BridgeTypes.h"
#include "ICallback.h"
#include "castvane_export.h"

extern "C" {

CASTVANE_EXPORT bool api_rtc_startup(int engine_type, const char* config_json, ICallback* callback);
// Shuts down and deletes the back end; a later api_rtc_startup first does the
// same with the current one, as api_rtc_shutdown(false). Once either has
// returned:
//  - No call into the host's ICallback, output or resize function starts.
//    The only host call that may still start is the release of a source that
//    a kit call under way holds, once; every other source reference has been
//    released, on the calling thread.
//  - After api_rtc_shutdown(true), moreover, no host call is running and none
//    starts: the host may free its ICallback and bridge functions at once.
//    It waits for the host calls under way, not for the kit's threads.
//  - api_rtc_shutdown(false) and the replacing start-up wait for no host call:
//    one under way may still finish, so the host keeps its ICallback and
//    bridge functions valid (it cannot tell until when: shut down with true
//    to free them).
//  - Either kind waits for what the kit's own shutdown waits for: the Agora
//    kit's release with true for its threads, the TRTC kit's removal of the
//    handler, made off the main dispatch queue, for that queue.
// A host call may shut down from inside, on the kit's thread, when no other
// api_rtc_ call is running, not even the one whose event it is in (a join
// event may arrive before api_rtc_join_room has returned). A shutdown(true)
// made so waits for every host call but its own, which ends when it returns;
// the kit call it is in may then still release the source it holds.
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
