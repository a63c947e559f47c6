// Test-only control of the stand-in Agora kit: the simulated cloud (remote
// users, their media and events), chosen answers for any call, and the ordered
// record of the calls made into the kit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agora_standin/IAgoraRtcEngine.h"

namespace agora_standin {

// One call into the kit, in the order made. Integer arguments in `ints`, text
// arguments in `texts` (a null text is recorded as "<null>"), and a byte copy
// of the record or message passed in `bytes`.
struct CallRecord {
    std::string name;
    std::vector<long long> ints;
    std::vector<std::string> texts;
    std::vector<uint8_t> bytes;
};

// Releases the engine, waits for every kit thread (released engines' too) and
// forgets remote users,
// chosen answers, the call record and the statistics override.
AGORA_API void Reset();

// From now on `call` (a method name such as "initialize", "setClientRole",
// "queryInterface", "registerVideoFrameObserver", "pushVideoFrame",
// "joinChannel", or "createAgoraRtcEngine", which then returns null) answers
// `code` instead of doing its work. Code 0 clears the choice.
AGORA_API void SetResult(const std::string& call, int code);
AGORA_API void ClearResults();

AGORA_API std::vector<CallRecord> Calls();
AGORA_API std::vector<std::string> CallNames();
AGORA_API void ClearCalls();
// Whether calls are recorded at all (on by default; benchmarks turn it off).
AGORA_API void SetRecordCalls(bool record);

// Waits until the event thread and the video threads of the current engine
// have delivered everything queued so far (continuous video excepted).
AGORA_API void WaitIdle();
// Waits for the threads of engines released without waiting to end, and
// frees those engines. The real kit has no such call.
AGORA_API void WaitReleased();
// Kit threads still running, released engines' included.
AGORA_API int RunningThreads();
// Video threads of engines created from now on (at least 1, default 2).
AGORA_API void SetVideoThreadCount(int count);

// State of the current engine.
AGORA_API bool EngineExists();
AGORA_API bool Initialized();
AGORA_API bool Joined();
AGORA_API std::string Channel();
AGORA_API uint32_t LocalUid();
AGORA_API bool ObserverRegistered();
AGORA_API int LiveMediaEngines();
AGORA_API std::vector<int> DataStreams();

// The elapsed value reported by the next join events.
AGORA_API void SetJoinElapsed(int elapsed);
// Statistics reported by the next leave; without it the kit reports its own
// counters.
AGORA_API void SetLeaveStats(const agora::rtc::RtcStats& stats);

// Simulated remote users. A user in the local engine's channel is announced
// on join (and at once when added while joined); its events and frames reach
// the engine only while the engine is in that channel.
AGORA_API void AddRemoteUser(const std::string& channel, uint32_t uid, int elapsed = 0);
AGORA_API void RemoveRemoteUser(uint32_t uid, agora::rtc::USER_OFFLINE_REASON_TYPE reason);

struct FrameSpec {
    int width = 0;
    int height = 0;
    int type = 0;      // agora::media::VIDEO_FRAME_TYPE
    int padding = 16;  // bytes beyond each row of every plane
};
// Queues one decoded frame of `uid` on its video thread; answers the frame's
// sequence number (see PlanePixel), or 0 when the user is unknown. Its planes:
// Y of width x height, U and V of (width+1)/2 x (height+1)/2, each row
// followed by the padding. A negative padding gives rows shorter than the
// picture, which no real kit sends.
AGORA_API uint32_t SendRemoteFrame(uint32_t uid, const FrameSpec& spec);
// Frames of `uid` without pause until stopped.
AGORA_API void StartRemoteVideo(uint32_t uid, const FrameSpec& spec);
AGORA_API void StopRemoteVideo(uint32_t uid);
// The byte at (x, y) of plane 0 (Y), 1 (U) or 2 (V) of frame `seq` of `uid`;
// padding bytes are 0xEE.
AGORA_API uint8_t PlanePixel(int plane, uint32_t uid, uint32_t seq, int x, int y);

AGORA_API void SetRemoteAudioMuted(uint32_t uid, bool muted);
AGORA_API void SetRemoteVideoMuted(uint32_t uid, bool muted);
AGORA_API void SetRemoteAudioState(uint32_t uid, agora::rtc::REMOTE_AUDIO_STATE state,
                                   agora::rtc::REMOTE_AUDIO_STATE_REASON reason, int elapsed);
AGORA_API void SetRemoteVideoState(uint32_t uid, agora::rtc::REMOTE_VIDEO_STATE state,
                                   agora::rtc::REMOTE_VIDEO_STATE_REASON reason, int elapsed);
AGORA_API void SetLocalAudioState(agora::rtc::LOCAL_AUDIO_STREAM_STATE state,
                                  agora::rtc::LOCAL_AUDIO_STREAM_ERROR error);
AGORA_API void SetLocalVideoState(agora::rtc::LOCAL_VIDEO_STREAM_STATE state,
                                  agora::rtc::LOCAL_VIDEO_STREAM_ERROR error);
AGORA_API void ReportVolumes(const std::vector<agora::rtc::AudioVolumeInfo>& speakers,
                             int totalVolume);
// A stream message of exactly these bytes, without a terminator.
AGORA_API void SendRemoteStreamMessage(uint32_t uid, int streamId, const std::string& bytes);
AGORA_API void SendRemoteStreamMessageError(uint32_t uid, int streamId, int code, int missed,
                                            int cached);

// Events of the engine; warnings and errors reach any engine that has an
// event handler, the others an engine in a channel.
AGORA_API void RaiseWarning(int code, const char* msg);
AGORA_API void RaiseError(int code, const char* msg);
AGORA_API void InterruptConnection();
AGORA_API void LoseConnection();
AGORA_API void Rejoin();
AGORA_API void RequestToken();
AGORA_API void ExpireToken();

}  // namespace agora_standin
