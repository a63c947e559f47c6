// The fourteen functions through which the host drives the bridge. None lets
// a C++ exception reach the host: a failure of the bridge's own (memory
// running out) ends the call with false, or nothing, and a warning line.
#pragma once

#include "BridgeTypes.h"
#include "ICallback.h"
#include "castvane_export.h"

extern "C" {

CASTVANE_EXPORT bool api_rtc_startup(int engine_type, const char* config_json, ICallback* callback);
// Shuts down and deletes the back end; a later api_rtc_startup first does the
// same with the current one, as api_rtc_shutdown(false). Either returns once
// no call into the host's ICallback or bridge functions is running and none
// can start, and every source reference has been released once: the host may
// free its ICallback and bridge functions then. A kit event under way when
// it begins is waited for as a whole, the lines it writes through libobs's
// log handler included. So while it shuts down, the host must hold nothing
// that those wait for, its log handler included: a kit thread blocked on it
// would keep the shutdown waiting.
//  - With true, the Agora kit's release also waits for the kit's threads;
//    with false they may go on for a while, reaching nothing of the host.
//  - Either way, the TRTC kit's removal of the handler, made off the main
//    dispatch queue, waits for that queue.
// Neither is made from inside a host call on one of a kit's own threads (any
// Agora event or frame, a TRTC frame): a kit need not take its own release
// there. From inside a TRTC room event, on the main dispatch queue (its
// ICallback call or any log line it writes), they may be, when no other
// api_rtc_ call is running, and then wait for every host call but their own.
//
// After the return, of the host only libobs's log handler may still be
// called: by the rest of the TRTC room event the shutdown was made from
// inside, and by kit events that start later, which an Agora kit whose
// release did not wait may still deliver. Those write their own line and the
// warning that the callback is gone, and reach nothing else.
//
// Where the kit may still call the old event handler (the TRTC kit once it
// was handed the handler for a remote user's video, the Agora kit after a
// release that did not wait, or a shutdown made from inside a TRTC room
// event), the handler is kept, inert, for the rest of the process: about 400
// bytes per such shutdown, without bound over repeated cycles, holding no
// libobs memory and no source.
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
