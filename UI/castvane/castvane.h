// The fourteen functions through which the host drives the bridge. None lets
// a C++ exception reach the host: a failure of the bridge's own (memory
// running out) ends the call with false, or nothing, and a warning line.
//
// An export is not a place to cancel a thread: it may be inside a kit call,
// a host call or a back end's teardown, none of which can be left half-way.
// Where the runtime unwinds a cancelled thread (glibc), the export's guard
// stops the unwind as it stops any exception, and the process ends.
//
// On a kit's own thread, a kit event or frame is guarded the same way: a
// failure of the bridge's own inside it (or of a kit call it makes) ends that
// event or frame where it stands, with the line "[agora] fn:<entry>, Failed:
// <what>" or "[TRTC] fn:<entry>, Failed: <what>", and never reaches the kit.
// What the host was to hear of it from then on it does not hear: a log line,
// an ICallback call, a frame. libobs's own allocator (the Agora back end's
// frame planes) ends the process when it runs out, as it does everywhere.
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
//    with false they may go on for a while, reaching of the host only
//    libobs's log handler (see below).
//  - Either way, the TRTC kit's removal of the handler, made off the main
//    dispatch queue, waits for that queue.
// Neither is made from inside a host call on one of a kit's own threads (any
// Agora event or frame, a TRTC frame): a kit need not take its own release
// there. From inside a TRTC room event, on the main dispatch queue (its
// ICallback call or any log line it writes), they may be, when no other
// api_rtc_ call is running, and then wait for every host call but their own.
//
// A kit call of either that throws (memory running out inside the kit) does
// not stop it: the back end is deleted all the same and the return keeps
// every promise here, with a warning line. The kit may then still hold the
// old handler and, on TRTC, its instance. A later api_rtc_startup is safe,
// and on TRTC, whose instance is shared, it works. A replacing start-up whose
// shutdown of the current back end throws returns false, none loaded.
//
// After the return, of the host only libobs's log handler may still be
// called: by the rest of the TRTC room event the shutdown was made from
// inside, and by kit events and frames that start later, which an Agora kit
// whose release did not wait, or a kit whose call threw, may still deliver.
// An event writes its own line and the warning that the callback is gone; an
// Agora frame that is not I420 writes "Not Support the Convertion between
// different format. Src[%d]"; other frames write nothing. Either may instead
// write its "Failed" line (see the top) when memory runs out. None reaches
// anything else of the host.
//
// Where the kit may still call the old event handler (the TRTC kit once it
// was handed the handler for a remote user's video, the Agora kit after a
// release that did not wait, either kit after a teardown call that threw, or
// a shutdown made from inside a TRTC room event), the handler is kept, inert,
// for the rest of the process: about 400 bytes per such shutdown, without
// bound over repeated cycles, holding no libobs memory and no source.
CASTVANE_EXPORT void api_rtc_shutdown(bool sync);
CASTVANE_EXPORT bool api_rtc_set_video_encoder_configure(const char* json);
// A pushed frame without its buffer (plane 0), empty, or spanning more than
// INT32_MAX bytes answers false with a warning line and reaches no kit.
CASTVANE_EXPORT bool api_rtc_push_external_video_frame(void* frame);
CASTVANE_EXPORT bool api_rtc_push_external_audio_frame(void* frame);
CASTVANE_EXPORT bool api_rtc_join_room(const char* json);
CASTVANE_EXPORT bool api_rtc_leave_room();
CASTVANE_EXPORT bool api_rtc_mute_local_audio(const char* json);
CASTVANE_EXPORT bool api_rtc_mute_local_video(const char* json);
CASTVANE_EXPORT bool api_rtc_enable_volume_indication(const char* json);
CASTVANE_EXPORT void api_rtc_send_custom_message(const char* json);
// A name keeps the user of its first bind: binding it to another answers
// false. A user's binding ends only with the unbind of the name that made it.
CASTVANE_EXPORT bool api_rtc_bind_obs_source_with_rtc_uid(const char* json);
CASTVANE_EXPORT bool api_rtc_unbind_obs_source_with_rtc_uid(const char* json);
CASTVANE_EXPORT void api_rtc_register_obs_bridge_funcs(ObsBridgeOutputFrame output,
                                                       ObsBridgeGetSource get,
                                                       ObsBridgeReleaseSource release,
                                                       ObsBridgeSourceResized resized);
}
