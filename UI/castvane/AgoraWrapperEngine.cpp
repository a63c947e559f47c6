/*
 * Wraps the Agora RTC kit behind IEngine: host calls arrive as JSON text or bridge frame pointers,
 * are parsed with json11, and are turned into calls on the SDK engine or its media engine,
 * answered with a success flag and a log line. Startup creates and initializes the SDK engine,
 * queries its media engine and registers the event handler as video observer; Shutdown or the
 * destructor releases them. agoraEngine and mediaEngine are shared with the kit's event thread
 * under sdkMutex, and the data-stream tables under streamMutex. The event handler lives on the
 * heap and is retired last, once nothing in this engine can be reached through it.
 */
#include "AgoraWrapperEngine.h"

#include <util/base.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BridgeGuard.h"
#include "JsonArgs.h"
#include "PushedFrame.h"
#include "json11.hpp"

// Records whose layout the kit's interface fixes.
static_assert(sizeof(agora::rtc::RtcEngineContext) == 48, "engine context is 48 bytes");
// These checks pin the layout the kit's interface fixes, so a kit header with other offsets fails
// the build instead of compiling against records laid out differently.
static_assert(offsetof(agora::rtc::RtcEngineContext, eventHandler) == 0, "handler at 0");
static_assert(offsetof(agora::rtc::RtcEngineContext, appId) == 8, "app id at 8");
static_assert(offsetof(agora::rtc::RtcEngineContext, context) == 16, "context at 16");
static_assert(offsetof(agora::rtc::RtcEngineContext, areaCode) == 24, "area code at 24");
static_assert(offsetof(agora::rtc::RtcEngineContext, logConfig) == 32, "log config at 32");
static_assert(offsetof(agora::rtc::RtcEngineContext, threadPriority) == 40, "priority at 40");
static_assert(offsetof(agora::rtc::RtcEngineContext, channelMode) == 44, "mode at 44");
static_assert(sizeof(agora::rtc::VideoEncoderConfiguration) == 36, "encoder config is 36 bytes");
static_assert(sizeof(agora::media::ExternalVideoFrame) == 56, "pushed video frame is 56 bytes");
static_assert(offsetof(agora::media::ExternalVideoFrame, buffer) == 8, "buffer at 8");
static_assert(offsetof(agora::media::ExternalVideoFrame, stride) == 16, "stride at 16");
static_assert(offsetof(agora::media::ExternalVideoFrame, height) == 20, "height at 20");
static_assert(offsetof(agora::media::ExternalVideoFrame, cropLeft) == 24, "crops at 24");
static_assert(offsetof(agora::media::ExternalVideoFrame, timestamp) == 48, "timestamp at 48");
static_assert(sizeof(agora::media::AudioFrame) == 48, "pushed audio frame is 48 bytes");
static_assert(offsetof(agora::media::AudioFrame, samples) == 4, "samples at 4");
static_assert(offsetof(agora::media::AudioFrame, channels) == 12, "channels at 12");
static_assert(offsetof(agora::media::AudioFrame, samplesPerSec) == 16, "rate at 16");
static_assert(offsetof(agora::media::AudioFrame, buffer) == 24, "buffer at 24");
static_assert(offsetof(agora::media::AudioFrame, renderTimeMs) == 32, "time at 32");
static_assert(offsetof(agora::media::AudioFrame, avsync_type) == 40, "avsync at 40");

namespace {

// The tag in the log lines of this file; Report and LogParseFailure print it through %s, while
// LogInvokeFailure writes the same text literally.
const char kTag[] = "agora";
// The code of an operation that has no SDK engine to call.
const int kNoSdkEngine = -10086;
// The code of a push that has no media engine to call.
const int kNoMediaEngine = -1;
// Size of Startup's appId buffer, the terminating zero included.
const size_t kAppIdBuffer = 512;

// Logged when a JSON argument does not parse; callers then return without calling the kit, except
// Startup, which goes on with an empty app id.
void LogParseFailure(const char* fn) {
    blog(LOG_WARNING, "[%s] fn:%s, Info:%s", kTag, fn, "Json Can't Parse");
}

void LogInvokeFailure(const char* fn, int code) {
    blog(LOG_WARNING, "[agora] fn:%s invoke SDK failed, code: %d", fn, code);
}

// The result line of a plain request, the invoke warning on failure.
bool Report(const char* fn, int code) {
    // Example: Report("LeaveRoom", -2) logs ret_result:-2, then the invoke warning with code -2,
    // and returns false.
    blog(LOG_INFO, "[%s] fn:%s, ret_result:%d", kTag, fn, code);
    if (code != 0) LogInvokeFailure(fn, code);
    return code == 0;
}

}  // namespace

// EVENT_NOKQUEUE is set in the process environment, overwriting any value, before Startup creates
// the kit; the untyped host pointer is taken as the ICallback the handler forwards events to.
AgoraWrapperEngine::AgoraWrapperEngine(void* callback)
    : eventHandler(std::make_unique<AgoraEventHandler>()) {
    setenv("EVENT_NOKQUEUE", "1", 1);
    ResetUid();
    eventHandler->SetCustomCallback(static_cast<ICallback*>(callback));
}

AgoraWrapperEngine::~AgoraWrapperEngine() {
    // First, so that no kit call enters the host from here on.
    eventHandler->_CloseToHost();

    // After a failed start-up the SDK engine is still held and its threads
    // run: it is released now, waiting as the shutdown asked. Its media
    // engine, which only a failed start-up leaves held, goes first.
    agora::rtc::IRtcEngine* leftover;
    agora::media::IMediaEngine* media;
    {
        // The pointers are taken and cleared under sdkMutex, so the kit's event thread, reaching
        // them through _EnableCustomSampling, finds null rather than an engine being released.
        std::lock_guard<std::mutex> lock(sdkMutex);
        leftover = agoraEngine;
        agoraEngine = nullptr;
        // detach lets go without releasing, so the releases below run outside the lock.
        media = mediaEngine.detach();
    }
    if (media) castvane::Guarded(kTag, "~AgoraWrapperEngine", [&] { media->release(); });
    if (leftover)
        castvane::Guarded(kTag, "~AgoraWrapperEngine", [&] { _ReleaseKit(shutdownSync); });
    // Waits for an event that is inside this engine; later ones find none.
    eventHandler->_SetParentEngine(nullptr);

    {
        // Emptied under streamMutex, which GetMessageGroupId also takes when the kit's event
        // thread calls it.
        std::lock_guard<std::mutex> lock(streamMutex);
        streamToGroup.clear();
        groupToStream.clear();
    }

    // A release that did not wait leaves the kit free to call the handler.
    BaseWrapperEventHandler::_Retire(std::move(eventHandler), kitMayCallIn);
}

void AgoraWrapperEngine::_ReleaseKit(bool sync) {
    // Until the release has returned, the kit may call the handler.
    kitMayCallIn = true;
    agora::rtc::IRtcEngine::release(sync);
    // After a waiting release the flag drops; after a non-waiting one it stays set. Example:
    // _ReleaseKit(false) leaves kitMayCallIn true, and the destructor retires the handler
    // accordingly.
    kitMayCallIn = !sync;
}

// Zeroes both forms, so GetUserIdAsUint gives 0 and GetUserIdAsCStr an empty string until the next
// JoinRoom.
void AgoraWrapperEngine::ResetUid() {
    uid = 0;
    std::memset(uidText, 0, sizeof(uidText));
}

// Returns false if already initialized, if initialize fails, or if setting the client role fails;
// the other settings after initialize are only logged. A failed initialize leaves initialized
// false and the SDK engine held, so Shutdown does nothing and the destructor releases it.
bool AgoraWrapperEngine::Startup(const char* json) {
    if (initialized) {
        blog(LOG_INFO, "[%s] fn:%s, Already Init, no need to init again", kTag, "Startup");
        return false;
    }
    // Stored before initialize so the destructor can release it whatever happens next; a null
    // result makes initCode kNoSdkEngine.
    agora::rtc::IRtcEngine* engine = createAgoraRtcEngine();
    {
        std::lock_guard<std::mutex> lock(sdkMutex);
        agoraEngine = engine;
    }
    if (engine) {
        int build = 0;
        const char* version = engine->getVersion(&build);
        blog(LOG_INFO, "[%s] fn:%s, Agora SDK Version:%s, build:%d", kTag, "Startup",
             version ? version : "", build);
    }

    // Zeroed first so padding and any field not set below are zero; the numeric settings are
    // passed to the kit as they stand.
    agora::rtc::RtcEngineContext ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.eventHandler = eventHandler.get();
    ctx.appId = nullptr;
    ctx.context = nullptr;
    ctx.areaCode = 0xFFFFFFFFu;
    ctx.logConfig = nullptr;
    ctx.threadPriority = -1;
    ctx.channelMode = 1;

    // Set before initialize so any event the kit delivers through the handler can already reach
    // this engine.
    eventHandler->_SetParentEngine(this);

    // An app id longer than the buffer is cut to 511 bytes.
    char appId[kAppIdBuffer] = {};
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        LogParseFailure("Startup");
    } else {
        const std::string& text = args["appID"].string_value();
        // Example: a 600-byte appID copies 511 bytes, and byte 511 stays zero from the
        // initializer; a parse failure leaves the whole buffer zero.
        std::memcpy(appId, text.data(), std::min(text.size(), kAppIdBuffer - 1));
    }
    ctx.appId = appId;

    const int initCode = engine ? engine->initialize(ctx) : kNoSdkEngine;

    if (engine) {
        std::lock_guard<std::mutex> lock(sdkMutex);
        // Queried even when initialize failed; the media engine is then held until the destructor
        // releases it.
        mediaEngine.queryInterface(engine, agora::rtc::AGORA_IID_MEDIA_ENGINE);
    }
    blog(LOG_INFO, "[%s] fn:%s, Register VF Observer", kTag, "Startup");
    // Registration also runs after a failed initialize, and its failure is only logged; it never
    // changes Startup's result.
    const int observerCode =
        mediaEngine ? mediaEngine->registerVideoFrameObserver(eventHandler.get()) : kNoMediaEngine;
    if (observerCode != 0)
        blog(LOG_WARNING, "Register VF Observer Failed. Cannot render remote frame");

    if (initCode != 0) {
        blog(LOG_WARNING, "[%s] fn:%s, Agora SDK Failed to Initialize. Code: %d", kTag, "Startup",
             initCode);
        return false;
    }
    // Set before the optional settings, so a failure among them still leaves the engine for
    // Shutdown to release.
    initialized = true;

    if (engine->enableVideo() != 0)
        blog(LOG_WARNING, "[%s] fn:%s, Enable Video Failed", kTag, "Startup");
    if (engine->enableLocalVideo(true) != 0)
        blog(LOG_WARNING, "[%s] fn:%s, Enable Local Video Failed", kTag, "Startup");
    if (engine->setChannelProfile(static_cast<agora::rtc::CHANNEL_PROFILE_TYPE>(1)) != 0)
        blog(LOG_WARNING, "[%s] fn:%s, Set Channel Profile Failed", kTag, "Startup");
    const bool roleOk = engine->setClientRole(static_cast<agora::rtc::CLIENT_ROLE_TYPE>(1)) == 0;
    if (!roleOk) blog(LOG_WARNING, "[%s] fn:%s, Set Client Role Failed", kTag, "Startup");
    // _EnableCustomSampling takes sdkMutex itself, so it must not be called while this method
    // holds that lock.
    _EnableCustomSampling();
    engine->setStartupOption(1);
    blog(LOG_INFO, "[%s] fn:%s, Agora SDK Initialize successfully", kTag, "Startup");
    // Only the client role decides the result; even with false here the engine is initialized and
    // needs Shutdown.
    return roleOk;
}

// Each step runs on whichever pointer is set; a missing one gives its no-engine code and a
// warning, and the later steps still run. External audio is 48000 Hz with 2 channels, recording
// frames 960 samples per call.
void AgoraWrapperEngine::_EnableCustomSampling() {
    // Held for the whole method because the kit's event thread calls it after a join while
    // Shutdown may be clearing the pointers.
    std::lock_guard<std::mutex> lock(sdkMutex);
    const char* fn = "_EnableCustomSampling";
    int code = mediaEngine ? mediaEngine->setExternalVideoSource(true, false) : kNoMediaEngine;
    if (code != 0) blog(LOG_WARNING, "[%s] fn:%s, Set External Video Failed", kTag, fn);
    code = agoraEngine ? agoraEngine->setExternalAudioSource(true, 48000, 2) : kNoSdkEngine;
    if (code != 0) blog(LOG_WARNING, "[%s] fn:%s, Set External Audio Failed", kTag, fn);
    code = agoraEngine
               ? agoraEngine->setRecordingAudioFrameParameters(
                     48000, 2, static_cast<agora::rtc::RAW_AUDIO_FRAME_OP_MODE_TYPE>(2), 960)
               : kNoSdkEngine;
    if (code != 0)
        blog(LOG_WARNING, "[%s] fn:%s, Set RecordingAudioFrameParameters Failed", kTag, fn);
}

// The flag is stored before the early return, so the destructor releases a failed start-up's
// engine with the flag of the last call. After a release initialized is false, and a second
// Shutdown only logs.
void AgoraWrapperEngine::Shutdown(bool sync) {
    shutdownSync = sync;
    if (!initialized) {
        blog(LOG_INFO, "[%s] fn:%s, Init Failed or already shutdown, no need to shutdown", kTag,
             "Shutdown");
        return;
    }
    {
        // The kit's release ends the media engine; the holder only lets go.
        std::lock_guard<std::mutex> lock(sdkMutex);
        mediaEngine.detach();
        agoraEngine = nullptr;
    }
    ResetUid();
    blog(LOG_INFO, "[%s] fn:%s,Shutdown App, Reset Uid Finished", kTag, "Shutdown");
    // Runs outside sdkMutex with both pointers already null, so an event calling
    // _EnableCustomSampling during the release finds no engine.
    _ReleaseKit(sync);
    blog(LOG_INFO, "[%s] fn:%s,Shutdown App Return", kTag, "Shutdown");
    initialized = false;
}

// Missing or non-numeric width, height or fps read as 0 through json11's int_value; the other
// fields are fixed. Example: {"width":1280,"height":720,"fps":30} gives 1280x720 at 30, bitrate 0,
// minimum frame rate and minimum bitrate -1.
bool AgoraWrapperEngine::SetVideoEncoderConfiguration(const char* json) {
    const char* fn = "SetVideoEncoderConfiguration";
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        LogParseFailure(fn);
        return false;
    }
    agora::rtc::VideoEncoderConfiguration cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    cfg.width = args["width"].int_value();
    cfg.height = args["height"].int_value();
    cfg.frameRate = args["fps"].int_value();
    cfg.minFrameRate = -1;
    cfg.bitrate = 0;
    cfg.minBitrate = -1;
    cfg.orientationMode = 0;
    cfg.degradationPreference = 0;
    cfg.mirrorMode = 0;
    const int code = agoraEngine ? agoraEngine->setVideoEncoderConfiguration(cfg) : kNoSdkEngine;
    blog(LOG_INFO,
         "[%s] fn:%s, width:%d, height:%d, frame_rate:%d, min_frame_rate:%d, bitrate:%d, "
         "min_bitrate:%d, orientation_mode:%d, degradationPreference:%d, ret_result:%d",
         kTag, fn, cfg.width, cfg.height, cfg.frameRate, cfg.minFrameRate, cfg.bitrate,
         cfg.minBitrate, cfg.orientationMode, cfg.degradationPreference, code);
    if (code != 0) LogInvokeFailure(fn, code);
    return code == 0;
}

// Only plane 0 is passed, with stride set to the width, crops left zero and the bridge timestamp
// copied unscaled; a missing media engine gives code -1 and false.
bool AgoraWrapperEngine::PushExternalVideoFrame(void* frame) {
    const auto* in = static_cast<const BridgeVideoFrame*>(frame);
    // The kit takes the rows from the width alone.
    if (!castvane::PushedVideoBytes(kTag, in, castvane::VideoRows::kWidth)) return false;
    agora::media::ExternalVideoFrame out;
    std::memset(&out, 0, sizeof(out));
    out.type = static_cast<agora::media::ExternalVideoFrame::VIDEO_BUFFER_TYPE>(1);
    out.format = static_cast<agora::media::ExternalVideoFrame::VIDEO_PIXEL_FORMAT>(4);
    out.buffer = in->data[0];
    out.stride = static_cast<int>(in->width);
    out.height = static_cast<int>(in->height);
    out.timestamp = static_cast<long long>(in->timestamp);
    const int code = mediaEngine ? mediaEngine->pushVideoFrame(&out) : kNoMediaEngine;
    if (code == 0) return true;
    LogInvokeFailure("PushExternalVideoFrame", code);
    return false;
}

// Frames go out as 2 bytes per sample with the bridge's frame count, channel count and rate; only
// plane 0 is passed, and the timestamp becomes renderTimeMs unscaled.
bool AgoraWrapperEngine::PushExternalAudioFrame(void* frame) {
    const auto* in = static_cast<const BridgeAudioFrame*>(frame);
    if (!castvane::PushedAudioBytes(kTag, in)) return false;
    agora::media::AudioFrame out;
    std::memset(&out, 0, sizeof(out));
    out.type = static_cast<agora::media::AudioFrame::AUDIO_FRAME_TYPE>(0);
    out.samples = static_cast<int>(in->frames);
    out.bytesPerSample = 2;
    out.channels = static_cast<int>(in->channels);
    out.samplesPerSec = static_cast<int>(in->samples_per_sec);
    out.buffer = in->data[0];
    out.renderTimeMs = static_cast<int64_t>(in->timestamp);
    out.avsync_type = 0;
    const int code = mediaEngine ? mediaEngine->pushAudioFrame(&out) : kNoMediaEngine;
    if (code == 0) return true;
    LogInvokeFailure("PushExternalAudioFrame", code);
    return false;
}

// Missing token, channelId or info read as empty strings. The uid is kept as a number and as text;
// "uid":"4294967295" fills ten of uidText's 16 bytes.
bool AgoraWrapperEngine::JoinRoom(const char* json) {
    const char* fn = "JoinRoom";
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        LogParseFailure(fn);
        return false;
    }
    const std::string& token = args["token"].string_value();
    const std::string& channelId = args["channelId"].string_value();
    const std::string& info = args["info"].string_value();
    uid = castvane::DecimalTextToU32(args["uid"].string_value());
    std::memset(uidText, 0, sizeof(uidText));
    std::snprintf(uidText, sizeof(uidText), "%u", uid);

    const int code =
        agoraEngine ? agoraEngine->joinChannel(token.c_str(), channelId.c_str(), info.c_str(), uid)
                    : kNoSdkEngine;
    // Only whether a token was given reaches the log, never the token.
    blog(LOG_INFO, "[%s] fn:%s, token:%s, channelId:%s, info:%s, uid:%u, ret_result:%d", kTag, fn,
         token.empty() ? "<none>" : "<masked>", channelId.c_str(), info.c_str(), uid, code);
    if (code != 0) LogInvokeFailure(fn, code);
    return code == 0;
}

// The uid is reset whether or not the kit's leave succeeded.
bool AgoraWrapperEngine::LeaveRoom() {
    const int code = agoraEngine ? agoraEngine->leaveChannel() : kNoSdkEngine;
    ResetUid();
    return Report("LeaveRoom", code);
}

// Only a nonzero number mutes: json11's int_value gives 0 for JSON true, so {"mute":true} unmutes.
bool AgoraWrapperEngine::MuteLocalAudio(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        LogParseFailure("MuteLocalAudio");
        return false;
    }
    const bool mute = args["mute"].int_value() != 0;
    const int code = agoraEngine ? agoraEngine->muteLocalAudioStream(mute) : kNoSdkEngine;
    return Report("MuteLocalAudio", code);
}

// Same rule as MuteLocalAudio: only a nonzero number in "mute" mutes.
bool AgoraWrapperEngine::MuteLocalVideo(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        LogParseFailure("MuteLocalVideo");
        return false;
    }
    const bool mute = args["mute"].int_value() != 0;
    const int code = agoraEngine ? agoraEngine->muteLocalVideoStream(mute) : kNoSdkEngine;
    return Report("MuteLocalVideo", code);
}

// Missing fields pass 0 for interval and smooth; the third kit argument is always false.
bool AgoraWrapperEngine::EnableVolumeIndication(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        LogParseFailure("EnableVolumeIndication");
        return false;
    }
    const int interval = args["interval"].int_value();
    const int smooth = args["smooth"].int_value();
    const int code = agoraEngine ? agoraEngine->enableAudioVolumeIndication(interval, smooth, false)
                                 : kNoSdkEngine;
    return Report("EnableVolumeIndication", code);
}

// Each message group gets its own data stream, created on first use and recorded both ways so
// GetMessageGroupId can map incoming stream ids back to groups. The lookup and the record take
// streamMutex separately, with the kit call outside it. Every outcome is only logged; nothing is
// returned.
void AgoraWrapperEngine::SendCustomMessage(const char* json) {
    const char* fn = "SendCustomMessage";
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        LogParseFailure(fn);
        return;
    }
    const int group = args["group_id"].int_value();
    const std::string message = args["msg"].string_value();
    if (!agoraEngine) {
        Report(fn, kNoSdkEngine);
        return;
    }

    int streamId = -1;
    bool known;
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        auto it = groupToStream.find(group);
        known = it != groupToStream.end();
        if (known) streamId = it->second;
    }
    if (!known) {
        // A stream that could not be created makes the send fail; nothing is
        // recorded, so the next message of the group tries again.
        const int created = agoraEngine->createDataStream(&streamId, true, true);
        if (created != 0) {
            Report(fn, created);
            return;
        }
        std::lock_guard<std::mutex> lock(streamMutex);
        groupToStream.emplace(group, streamId);
        streamToGroup.emplace(streamId, group);
    }
    // The message goes out as its bytes and length, without a terminator.
    const int code = agoraEngine->sendStreamMessage(streamId, message.data(), message.size());
    Report(fn, code);
}

// Example: once group 3 got stream 7, GetMessageGroupId(7) is 3; a stream not in the table, or any
// stream after the destructor emptied it, gives -1.
int AgoraWrapperEngine::GetMessageGroupId(int streamId) {
    std::lock_guard<std::mutex> lock(streamMutex);
    auto it = streamToGroup.find(streamId);
    return it == streamToGroup.end() ? -1 : it->second;
}

// Only parsing is done here; the binding and the conversion of the uid text belong to the handler.
bool AgoraWrapperEngine::BindObsSourceWithRtcUid(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        LogParseFailure("BindObsSourceWithRtcUid");
        return false;
    }
    return eventHandler->BindObsSourceWithRtcUid(args["source_name"].string_value(),
                                                 args["uid"].string_value());
}

bool AgoraWrapperEngine::UnbindObsSourceWithRtcUid(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        LogParseFailure("UnbindObsSourceWithRtcUid");
        return false;
    }
    return eventHandler->UnbindObsSourceWithRtcUid(args["source_name"].string_value());
}

// The qualified call reaches the base class's version directly, bypassing any override in
// AgoraEventHandler.
void AgoraWrapperEngine::RegisterObsBridgeFuncs(ObsBridgeOutputFrame output, ObsBridgeGetSource get,
                                                ObsBridgeReleaseSource release,
                                                ObsBridgeSourceResized resized) {
    eventHandler->BaseWrapperEventHandler::RegisterObsBridgeFuncs(output, get, release, resized);
}
