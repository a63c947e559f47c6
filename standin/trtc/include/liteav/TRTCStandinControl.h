// Test-only control of the stand-in TRTC kit: the simulated cloud service
// (remote users, their media and messages, room events) and the record of
// every kit call the client code made. Not part of the kit's interface.
//
// Threads. Room events run one at a time on the kit's main dispatch queue.
// By default that queue has a thread of its own; SetManualMainQueue(true)
// makes the calling thread the queue's thread, and tasks then run only inside
// RunMainQueue() on it. Remote video frames are handed to render callbacks on
// the kit's video thread, one per cloud object. destroyTRTCShareInstance does
// not wait for that thread: it goes on handing over the frames it had queued,
// then ends (WaitReleased waits for that).
//
// A typical test:
//   trtc_standin::Reset();
//   ... start castvane, join a room ...
//   trtc_standin::FlushMainQueue();            // onEnterRoom has run
//   trtc_standin::AddRemoteUser("alice");      // onRemoteUserEnterRoom
//   trtc_standin::SetRemoteVideoAvailable("alice", true);
//   trtc_standin::FlushMainQueue();            // remote view started
//   trtc_standin::PublishPattern("alice", 640, 360, 7, 3);
//   trtc_standin::FlushVideo();                // three frames delivered
//   auto sent = trtc_standin::Calls("sendCustomVideoData");
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ITRTCCloud.h"

namespace trtc_standin {

// onEnterRoom results of a refused entry.
constexpr int kEnterRoomNoUserId = -3318;
constexpr int kEnterRoomNoUserSig = -3319;
constexpr int kEnterRoomNoRoom = -3316;

// One call the client made on the kit, with copies of what it passed.
struct KitCall {
    std::string op;  // the kit operation's name, e.g. "enterRoom"
    std::thread::id thread;

    // Texts: enterRoom's userId/userSig (nullText* tell a null pointer), the
    // remote-view calls' user id.
    std::string userId;
    std::string userSig;
    bool nullUserId = false;
    bool nullUserSig = false;

    // Scalars, by op:
    //   enterRoom: a = scene; muteLocal*/enableCustom*: flag; volume: a = interval;
    //   startRemoteView/stopRemoteView: a = stream type, pointer = view;
    //   setRemoteVideoRenderCallback: a = pixel format, b = buffer type,
    //     pointer = callback; add/removeCallback: pointer = callback;
    //   sendCustomCmdMsg: a = cmd id, flag = reliable, flag2 = ordered;
    //   generateCustomPTS: a = the value returned.
    int64_t a = 0;
    int64_t b = 0;
    bool flag = false;
    bool flag2 = false;
    const void* pointer = nullptr;

    // Record copies (pointer members keep their values only for comparison
    // with null): enterRoom, setVideoEncoderParam, sendCustomVideoData,
    // sendCustomAudioData.
    liteav::TRTCParams params;
    liteav::TRTCVideoEncParam encParam;
    liteav::TRTCVideoFrame videoFrame;
    liteav::TRTCAudioFrame audioFrame;

    // Bytes passed: the I420 image (videoFrame.length bytes), the PCM
    // (audioFrame.length bytes) or the command message (dataSize bytes).
    std::vector<uint8_t> bytes;
};

// Back to a fresh service: no cloud object state kept, no remote users, no
// recorded calls, recording on, next room entry not forced. Call with no
// cloud object alive; waits as WaitReleased does.
TRTC_STANDIN_API void Reset();
// Waits until the video threads of destroyed cloud objects have ended. The
// real kit has no such call.
TRTC_STANDIN_API void WaitReleased();

// --- recorded kit calls, in the order they were made ---
TRTC_STANDIN_API std::vector<KitCall> Calls();
TRTC_STANDIN_API std::vector<KitCall> Calls(const std::string& op);
TRTC_STANDIN_API std::vector<std::string> CallNames();
TRTC_STANDIN_API void ClearCalls();
// Off: calls are not recorded (long benchmark loops); the kit still copies
// pushed frames as it always does.
TRTC_STANDIN_API void SetRecordCalls(bool record);

// --- main dispatch queue ---
TRTC_STANDIN_API void SetManualMainQueue(bool manual);
// Manual mode, on the queue's thread: runs queued tasks until none is left;
// returns how many ran.
TRTC_STANDIN_API size_t RunMainQueue();
// Returns once every task queued before the call has run (manual mode on the
// queue's thread: runs them).
TRTC_STANDIN_API void FlushMainQueue();
TRTC_STANDIN_API std::thread::id MainQueueThread();

// --- video thread of the current cloud object ---
// Returns once every frame queued before the call has been handed over (or
// dropped). Does nothing without a cloud object.
TRTC_STANDIN_API void FlushVideo();
TRTC_STANDIN_API std::thread::id VideoThread();

// --- the cloud object ---
TRTC_STANDIN_API bool HasCloud();
TRTC_STANDIN_API bool InRoom();
// The result the next onEnterRoom reports, whatever the parameters.
TRTC_STANDIN_API void SetNextEnterRoomResult(int result);

// --- simulated remote users ---
// A user in the room; when the local user is in the room too, the client is
// told (onRemoteUserEnterRoom), and when the local user enters later, it is
// told then, followed by the user's current availabilities.
TRTC_STANDIN_API void AddRemoteUser(const std::string& userId);
TRTC_STANDIN_API void RemoveRemoteUser(const std::string& userId, int reason);
TRTC_STANDIN_API void SetRemoteVideoAvailable(const std::string& userId, bool available);
TRTC_STANDIN_API void SetRemoteSubStreamAvailable(const std::string& userId, bool available);
TRTC_STANDIN_API void SetRemoteAudioAvailable(const std::string& userId, bool available);

// A packed I420 image of w x h with chroma planes of (w+1)/2 x (h+1)/2; the
// bytes are a function of (w, h, seed) only.
TRTC_STANDIN_API std::vector<uint8_t> MakePatternI420(uint32_t width, uint32_t height,
                                                      uint32_t seed);
// Publishes one frame of the user's main stream. It reaches the render
// callback registered for that user (I420, memory buffer) on the video thread
// only while the local user is in the room, the user's video is available and
// its main-stream remote view is started; otherwise it is dropped.
TRTC_STANDIN_API void SendRemoteVideoFrame(const std::string& userId, uint32_t width,
                                           uint32_t height, const uint8_t* i420, size_t length);
// count frames of MakePatternI420(width, height, seed + i), i = 0..count-1.
TRTC_STANDIN_API void PublishPattern(const std::string& userId, uint32_t width, uint32_t height,
                                     uint32_t seed, int count);
// Hands a frame, as given, to the render callback registered for userId
// (null allowed), on the video thread, whatever the view and availability
// state; for exercising the client's frame filter.
TRTC_STANDIN_API void DeliverRawVideoFrame(const char* userId, int streamType, int pixelFormat,
                                           uint32_t width, uint32_t height, const uint8_t* data,
                                           size_t length);
// The user's published audio; its level enters the volume reports.
TRTC_STANDIN_API void PublishRemoteAudio(const std::string& userId, const int16_t* pcm,
                                         size_t samples);

// Level of a PCM block in a volume report: RMS scaled to 0..100.
TRTC_STANDIN_API uint32_t VolumeOfPcm(const int16_t* pcm, size_t samples);

// --- room events the service raises ---
TRTC_STANDIN_API void SendRemoteCustomCmd(const char* userId, int32_t cmdId, uint32_t seq,
                                          const uint8_t* message, uint32_t size);
TRTC_STANDIN_API void SendRemoteMissedCmd(const char* userId, int32_t cmdId, int32_t errCode,
                                          int32_t missed);
TRTC_STANDIN_API void RaiseWarning(int code, const char* msg);
TRTC_STANDIN_API void RaiseError(int code, const char* msg);
TRTC_STANDIN_API void LoseConnection();
// A volume report now, as the periodic ones: the local user (null user id,
// level of the last pushed PCM, 0 while muted) while in the room and after
// audio was pushed, then every remote user with audio available, in entry
// order.
TRTC_STANDIN_API void EmitVolumeReport();

struct VolumeEntry {
    bool nullUserId = false;
    std::string userId;
    uint32_t volume = 0;
};
// A report with exactly these entries.
TRTC_STANDIN_API void EmitRawVolumeReport(const std::vector<VolumeEntry>& entries);

}  // namespace trtc_standin
