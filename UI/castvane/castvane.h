// castvane: the host's whole contract with the bridge. A C++ header, for a
// host written in C++: ICallback (ICallback.h) is a class the host derives
// from; the fourteen functions below have C linkage and plain names, and take
// texts, untyped pointers and the records and function types of
// BridgeTypes.h.
//
// Calling order. api_rtc_startup comes first: every other call made before
// it, or after api_rtc_shutdown, does nothing and answers false. Then
// api_rtc_register_obs_bridge_funcs, after every start-up (a start-up begins
// with none registered) and before the first bind. Then the room: encoder
// configuration, join, pushes, binds and unbinds, mutes, volume indication,
// custom messages, api_rtc_leave_room; api_rtc_shutdown last. The host makes
// these calls one at a time, and none while a start-up or a shutdown runs.
// The ICallback object and the bridge functions stay valid until the back end
// that received them is gone (api_rtc_shutdown, or the next start-up).
//
// Threads. The bridge calls ICallback and ObsBridgeOutputFrame /
// ObsBridgeSourceResized on the kits' threads (the TRTC kit's room events on
// the main dispatch queue, which the host keeps running while a TRTC back end
// is loaded; its frames on its video thread), ObsBridgeGetSource on the
// thread of the bind, ObsBridgeReleaseSource on whichever thread drops a
// binding. A text handed to ICallback is valid only during that call; the
// bridge reads a JSON text or frame record only during the call it is given
// to.
//
// JSON texts. Every text is parsed as standard JSON. But for the start-up's
// (see there), one that does not parse, the JSON null and a null pointer
// count as not read: the call changes nothing and answers false (or nothing),
// with a warning that names the back end's operation (such as MuteLocalAudio):
// "[agora] fn:<operation>, Info:Json Can't Parse" on Agora; on TRTC the same
// with "[TRTC]" for bind and unbind, "[TRTC] fn:<operation>, Json Can't Parse"
// for the mutes, the volume indication and the custom message, and no line
// for the join and the encoder configuration. Any other value is read, an
// array or a number too. Then a key that is missing, or holds another JSON
// type than the one listed with its call, reads as 0 or as the empty text and
// is passed on so: the bridge refuses no call for it (what the kit makes of
// the value is the kit's). A number is read as its integer part, saturated to
// the int range. Ids are JSON strings of decimal digits: "sdkAppId", "roomId"
// and the Agora join's "uid" are read as atoll reads them (leading blanks, a
// sign, the digits up to the first other character, saturated to the 64-bit
// range), then cut to their low 32 bits; a bind's Agora "uid" is read the same
// way but taken modulo 2^32 however long it is. An id given as a JSON number
// reads as the empty text, and so as 0.
//
// A failure of the bridge's own. No function lets a C++ exception reach the
// host: a failure of the bridge's own (memory running out) ends the call with
// false, or nothing, and a warning line.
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

// engine_type: 1 the Agora back end, 2 the TRTC back end (RTCEngineType's
// values; this header leaves that enumeration out). A back end already
// loaded is first shut down and deleted, as by api_rtc_shutdown(false). Any
// other value (0 too) then loads nothing, writes "Engine Pointer NULL, all the
// functions would fail" and answers false.
//
// config_json: the Agora back end reads "appID" (string; its first 511 bytes);
// the TRTC back end does not read the text. A null, empty or malformed text
// fails neither: the TRTC back end starts whatever the text holds, the Agora
// back end writes "[agora] fn:Startup, Info:Json Can't Parse" and goes on with
// an empty app id, as it does without the line for a text without a string
// "appID".
//
// callback: null sends every event nowhere.
//
// Answers true once the back end is started: TRTC always, but when memory
// runs out; Agora when the kit accepts its initialisation and its client
// role. A back end whose start-up the kit refused stays loaded, and later
// calls reach it, until the next start-up or the shutdown.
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
// old handler and, on TRTC, its instance, in the room. A later start-up of
// either kit works: a TRTC start-up first ends what was left (the old handler
// removed, the instance destroyed, which leaves the room), and so does every
// api_rtc_shutdown. A replacing start-up whose shutdown of the current back
// end throws returns false, none loaded.
//
// After the return, of the host only libobs's log handler may still be
// called: by the rest of the TRTC room event the shutdown was made from
// inside, and by kit events and frames that start later, which an Agora kit
// whose release did not wait, or a kit whose call threw, may still deliver.
// An event writes its own line and the warning that the callback is gone, or,
// when memory runs out, may write its "Failed" line (see above) instead; an
// Agora frame that is not I420 writes "Not Support the Convertion between
// different format. Src[%d]"; other frames write nothing. None reaches
// anything else of the host.
//
// Where the kit may still call the old event handler (the TRTC kit once it
// was handed the handler for a remote user's video, the Agora kit after a
// release that did not wait, either kit after a teardown call that threw, or
// a shutdown made from inside a TRTC room event), the handler is kept, inert,
// for the rest of the process: about 400 bytes per such shutdown, without
// bound over repeated cycles, holding no libobs memory and no source.
CASTVANE_EXPORT void api_rtc_shutdown(bool sync);

// "width", "height", "fps" (numbers). The TRTC back end picks the kit's
// resolution and bitrate from the size and answers true once the text is
// read; the Agora back end answers the kit's answer.
CASTVANE_EXPORT bool api_rtc_set_video_encoder_configure(const char* json);
// frame: a BridgeVideoFrame of packed RGBA; for the audio push a
// BridgeAudioFrame of interleaved 16-bit PCM. A pushed frame without its
// buffer (plane 0), empty, or spanning more than INT32_MAX bytes answers false
// with a warning line and reaches no kit.
CASTVANE_EXPORT bool api_rtc_push_external_video_frame(void* frame);
CASTVANE_EXPORT bool api_rtc_push_external_audio_frame(void* frame);
// TRTC: "sdkAppId" (string of decimal digits), "userId" (string, the local
// user), "userSig" (string), "roomId" (string of decimal digits); true once
// the text is read, the room entry itself reported later (onJoinRoomSuccess,
// or on failure only the warning "[TRTC] fn:onEnterRoom, FAILED:%d").
// Agora: "token", "channelId", "info" (strings), "uid" (string of decimal
// digits, the local user); the kit's answer.
CASTVANE_EXPORT bool api_rtc_join_room(const char* json);
// TRTC: true; Agora: the kit's answer.
CASTVANE_EXPORT bool api_rtc_leave_room();
// "mute" (number): not 0 mutes, 0 unmutes; a JSON true reads as 0, and so
// unmutes. TRTC: true once the text is read; Agora: the kit's answer.
CASTVANE_EXPORT bool api_rtc_mute_local_audio(const char* json);
CASTVANE_EXPORT bool api_rtc_mute_local_video(const char* json);
// "interval" (number, milliseconds) and, on Agora only, "smooth" (number).
// Each report reaches onUserVoiceVolumeIndication as a JSON array of
// {"uid": <string>, "vol": <number>} in the kit's order, "[]" for a report
// without entries. TRTC: true once the text is read; Agora: the kit's answer.
CASTVANE_EXPORT bool api_rtc_enable_volume_indication(const char* json);
// "group_id" (number) and "msg" (string, sent as its bytes, without a
// terminator). Received messages reach onCustomMessage with the sender's
// group id on TRTC (the kit's command id); on Agora with the group for which
// this back end created the stream of that id, else 4294967295.
CASTVANE_EXPORT void api_rtc_send_custom_message(const char* json);
// "source_name" (string) and "uid" (string: the remote user's id on TRTC,
// its decimal uid on Agora). Calls ObsBridgeGetSource with the name at once,
// so the bridge functions come first: a bind made before them binds no
// source. A name keeps the user of its first bind: binding it to another
// answers false, takes no source and changes nothing. A user keeps the source
// of its first bind; a bind of another name to that user adds only the name,
// releasing the source it took before it returns. Otherwise true once the
// text is read.
CASTVANE_EXPORT bool api_rtc_bind_obs_source_with_rtc_uid(const char* json);
// "source_name" (string); "uid" is not read. Ends the name, and the user's
// binding when its bind made it (another name of the user ends only
// itself): the source is released then, or by a frame still using it when
// that frame ends. False when the name is not bound.
CASTVANE_EXPORT bool api_rtc_unbind_obs_source_with_rtc_uid(const char* json);
// The four functions, as one set, replacing the set before; null entries
// included. Lost when no back end is loaded. At any time, frames flowing or
// not: a frame uses the set registered when it began, never half of two, so a
// frame under way may finish with the set before; a binding releases its
// source through the release function registered when it was made. Every set
// registered stays valid until the back end is gone.
CASTVANE_EXPORT void api_rtc_register_obs_bridge_funcs(ObsBridgeOutputFrame output,
                                                       ObsBridgeGetSource get,
                                                       ObsBridgeReleaseSource release,
                                                       ObsBridgeSourceResized resized);
}
