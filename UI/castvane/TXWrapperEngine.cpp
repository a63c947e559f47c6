#include "TXWrapperEngine.h"

#include <util/base.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ICallback.h"
#include "JsonArgs.h"
#include "PushedFrame.h"

using namespace liteav;

namespace {

const char kTag[] = "TRTC";
const char kSigMask[] = "******";
// libswscale writes up to 14 bytes past the last chroma row for some odd
// sizes (1x3, 2x5); the buffer leaves it room.
constexpr size_t kConverterSlack = 64;
// It also reads up to 32 bytes past the end of the source rows it converts
// when the width is not a multiple of 8, so the last rows of a frame are
// converted from a padded copy and it never reads past the host's frame.
constexpr int64_t kSourceOverread = 64;
// Its vector code writes rows in whole blocks (here 16 bytes of luma, 8 of
// chroma) for all but the last two lines. Rows come in order, so what spills
// past a row is written over by the rows after it; what spills past a plane's
// last rows lands on the next plane, which for chroma rows narrower than a
// block (frames up to 6 pixels wide here) was written already. Narrow frames
// convert with a gap after each plane, then the chroma planes move into place;
// the gap and the width allow for blocks of up to kVectorBlock bytes.
constexpr int64_t kVectorBlock = 64;
constexpr int32_t kNarrowWidth = 2 * kVectorBlock;

// What a shutdown whose kit call threw left of the kit's shared instance: the
// instance, still standing and in the room, and the handler it may still call
// (kept for the rest of the process, so the pointer stays valid). A later
// start-up would otherwise take that instance as it is: in the room already,
// it announces nobody to the new handler, which then never sees a frame.
struct LeftTeardown {
    liteav::ITRTCCloudCallback* handler = nullptr;
    bool instance = false;
};

// Written only by start-ups and shutdowns, which the host makes one at a time.
LeftTeardown& Left() {
    static LeftTeardown left;
    return left;
}

}  // namespace

void TXWrapperEngine::EndLeftInstance() {
    LeftTeardown& left = Left();
    if (!left.instance) return;
    if (left.handler) {
        if (ITRTCCloud* stale = getTRTCShareInstance()) stale->removeCallback(left.handler);
        left.handler = nullptr;
    }
    destroyTRTCShareInstance();
    left.instance = false;
}

TXWrapperEngine::TXWrapperEngine(void* callback)
    : eventHandler(std::make_unique<TXEventHandler>()) {
    setenv("EVENT_NOKQUEUE", "1", 1);
    std::memset(userId, 0, sizeof(userId));
    eventHandler->SetCustomCallback(static_cast<ICallback*>(callback));
}

TXWrapperEngine::~TXWrapperEngine() {
    // First, so that no kit call enters the host from here on.
    eventHandler->_CloseToHost();
    eventHandler->_SetParentEngine(nullptr);
    if (swsContext) sws_freeContext(swsContext);
    swsContext = nullptr;
    i420Buffer.reset();
    // Room events ended with removeCallback, if it returned, but render calls
    // have no such end: nothing the kit promises stops them, not even the
    // cloud object's destruction.
    const bool kitMayCall = kitHoldsHandler || eventHandler->_KitHoldsRenderCallback();
    BaseWrapperEventHandler::_Retire(std::move(eventHandler), kitMayCall);
}

bool TXWrapperEngine::Startup(const char*) {
    if (initialized) {
        blog(LOG_INFO, "[%s] fn:%s, Already Init, no need to init again", kTag, "Startup");
        return false;
    }
    EndLeftInstance();
    cloud = getTRTCShareInstance();
    if (!_Cloud("Startup")) return false;
    const char* version = cloud->getSDKVersion();
    blog(LOG_INFO, "[%s] fn:%s, TXRTC SDK Version:%s", kTag, "Startup", version ? version : "");
    kitHoldsHandler = true;  // also when addCallback throws: it may have taken it
    cloud->addCallback(eventHandler.get());
    blog(LOG_INFO, "[%s] fn:%s, TXRTC SDK Initialize successfully", kTag, "Startup");
    eventHandler->_SetParentEngine(this);
    initialized = true;
    return true;
}

void TXWrapperEngine::Shutdown(bool) {
    // The kit's instance is ended once it was taken, also after a start-up
    // that threw before it was done.
    if (!cloud) {
        blog(LOG_INFO, "[%s] fn:%s, Init Failed or already shutdown, no need to shutdown", kTag,
             "Shutdown");
        return;
    }
    // Until the instance is destroyed, what a throw leaves is the next
    // start-up's to end.
    LeftTeardown& left = Left();
    left.instance = true;
    left.handler = kitHoldsHandler ? eventHandler.get() : nullptr;
    cloud->stopLocalAudio();
    cloud->removeCallback(eventHandler.get());
    kitHoldsHandler = false;
    left.handler = nullptr;
    _SetUserId(nullptr);
    blog(LOG_INFO, "[%s] fn:%s,Shutdown App, Reset Uid Finished", kTag, "Shutdown");
    destroyTRTCShareInstance();
    left.instance = false;
    blog(LOG_INFO, "[%s] fn:%s,Shutdown App Return", kTag, "Shutdown");
    cloud = nullptr;
    initialized = false;
}

void TXWrapperEngine::_SetUserId(const char* text) {
    std::lock_guard<std::mutex> lock(userIdMtx);
    std::memset(userId, 0, sizeof(userId));
    // Ids longer than 159 bytes keep their first 159 bytes here; the room
    // entry itself carries the whole text.
    if (text) std::strncpy(userId, text, sizeof(userId) - 1);
}

void TXWrapperEngine::CopyUserId(std::string& out) {
    std::lock_guard<std::mutex> lock(userIdMtx);
    out.assign(userId);
}

const char* TXWrapperEngine::GetUserIdAsCStr() { return userId; }

bool TXWrapperEngine::JoinRoom(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) return false;
    const uint32_t appId = castvane::DecimalTextToU32(args["sdkAppId"].string_value());
    const std::string& uid = args["userId"].string_value();
    const std::string& sig = args["userSig"].string_value();
    const uint32_t roomId = castvane::DecimalTextToU32(args["roomId"].string_value());

    _SetUserId(uid.c_str());

    TRTCParams params;
    params.sdkAppId = appId;
    params.userId = uid.c_str();
    params.userSig = sig.c_str();
    params.roomId = roomId;
    params.strRoomId = nullptr;
    params.role = TRTCRoleAnchor;
    params.streamId = nullptr;
    params.userDefineRecordId = nullptr;
    params.privateMapKey = nullptr;
    params.bussInfo = nullptr;
    if (auto* c = _Cloud("JoinRoom")) c->enterRoom(params, TRTCAppSceneLIVE);
    // The signature is a credential: only whether there is one is logged.
    blog(LOG_INFO, "[%s] fn:%s, userId:%s, userSig:%s, roomId:%u, role:%u", kTag, "JoinRoom",
         uid.c_str(), sig.empty() ? "" : kSigMask, roomId, static_cast<unsigned>(TRTCRoleAnchor));
    return true;
}

bool TXWrapperEngine::LeaveRoom() {
    if (auto* c = _Cloud("LeaveRoom")) c->exitRoom();
    _SetUserId(nullptr);
    blog(LOG_INFO, "[%s] fn:%s", kTag, "LeaveRoom");
    return true;
}

bool TXWrapperEngine::MuteLocalAudio(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        blog(LOG_WARNING, "[%s] fn:%s, Json Can't Parse", kTag, "MuteLocalAudio");
        return false;
    }
    const int mute = args["mute"].int_value();
    if (auto* c = _Cloud("MuteLocalAudio")) c->muteLocalAudio(mute != 0);
    blog(LOG_INFO, "[%s] fn:%s, muted:%d", kTag, "MuteLocalAudio", mute);
    return true;
}

bool TXWrapperEngine::MuteLocalVideo(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        blog(LOG_WARNING, "[%s] fn:%s, Json Can't Parse", kTag, "MuteLocalVideo");
        return false;
    }
    const int mute = args["mute"].int_value();
    if (auto* c = _Cloud("MuteLocalVideo")) c->muteLocalVideo(mute != 0);
    blog(LOG_INFO, "[%s] fn:%s, muted:%d", kTag, "MuteLocalVideo", mute);
    return true;
}

bool TXWrapperEngine::EnableVolumeIndication(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        blog(LOG_WARNING, "[%s] fn:%s, Json Can't Parse", kTag, "EnableVolumeIndication");
        return false;
    }
    const int interval = args["interval"].int_value();
    if (auto* c = _Cloud("EnableVolumeIndication"))
        c->enableAudioVolumeEvaluation(static_cast<uint32_t>(interval));
    blog(LOG_INFO, "[%s] fn:%s interval:%d", kTag, "EnableVolumeIndication", interval);
    return true;
}

void TXWrapperEngine::SendCustomMessage(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        blog(LOG_WARNING, "[%s] fn:%s, Json Can't Parse", kTag, "SendCustomMessage");
        return;
    }
    const uint32_t cmdId = static_cast<uint32_t>(args["group_id"].int_value());
    const std::string& msg = args["msg"].string_value();
    if (auto* c = _Cloud("SendCustomMessage"))
        c->sendCustomCmdMsg(cmdId, reinterpret_cast<const uint8_t*>(msg.data()),
                            static_cast<uint32_t>(msg.size()), true, true);
    blog(LOG_INFO, "[%s] fn:%s Invoke", kTag, "SendCustomMessage");
}

bool TXWrapperEngine::BindObsSourceWithRtcUid(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        blog(LOG_WARNING, "[%s] fn:%s, Info:%s", kTag, "BindObsSourceWithRtcUid",
             "Json Can't Parse");
        return false;
    }
    return eventHandler->BindObsSourceWithRtcUid(args["source_name"].string_value(),
                                                 args["uid"].string_value());
}

bool TXWrapperEngine::UnbindObsSourceWithRtcUid(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) {
        blog(LOG_WARNING, "[%s] fn:%s, Info:%s", kTag, "UnbindObsSourceWithRtcUid",
             "Json Can't Parse");
        return false;
    }
    return eventHandler->UnbindObsSourceWithRtcUid(args["source_name"].string_value());
}

void TXWrapperEngine::RegisterObsBridgeFuncs(ObsBridgeOutputFrame output, ObsBridgeGetSource get,
                                             ObsBridgeReleaseSource release,
                                             ObsBridgeSourceResized resized) {
    eventHandler->RegisterObsBridgeFuncs(output, get, release, resized);
}

liteav::ITRTCCloud* TXWrapperEngine::_Cloud(const char* fn) {
    if (!cloud) blog(LOG_WARNING, "[%s] fn:%s, Ptr of RTC Engine NULL!!!", kTag, fn);
    return cloud;
}

void TXWrapperEngine::_EnableCustomSampling() {
    auto* c = _Cloud("_EnableCustomSampling");
    if (!c) return;
    c->stopLocalAudio();
    c->stopLocalPreview();
    c->enableCustomVideoCapture(true);
    c->enableCustomAudioCapture(true);
    blog(LOG_INFO, "Stop SDK Capturing, activate push mode");
}

TRTCVideoResolution TXWrapperEngine::_calc_video_res_base_on_wh(int width, int height) {
    struct Step {
        int32_t bound;
        TRTCVideoResolution code;
    };
    static const Step kSquare[] = {{14400, TRTCVideoResolution_120_120},
                                   {25600, TRTCVideoResolution_160_160},
                                   {72900, TRTCVideoResolution_270_270},
                                   {230400, TRTCVideoResolution_480_480}};
    static const Step k4x3[] = {
        {19200, TRTCVideoResolution_160_120},  {43200, TRTCVideoResolution_240_180},
        {58800, TRTCVideoResolution_280_210},  {76800, TRTCVideoResolution_320_240},
        {120000, TRTCVideoResolution_400_300}, {172800, TRTCVideoResolution_480_360},
        {307200, TRTCVideoResolution_640_480}, {691200, TRTCVideoResolution_960_720}};
    static const Step k16x9[] = {
        {14400, TRTCVideoResolution_160_90},   {36864, TRTCVideoResolution_256_144},
        {57600, TRTCVideoResolution_320_180},  {129600, TRTCVideoResolution_480_270},
        {230400, TRTCVideoResolution_640_360}, {518400, TRTCVideoResolution_960_540},
        {921600, TRTCVideoResolution_1280_720}};

    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    const char* shape = "unknown";
    const Step* table = k16x9;
    size_t count = sizeof(k16x9) / sizeof(k16x9[0]);
    if (std::fabs(ratio - 1.0) < 0.00001) {
        shape = "1:1";
        table = kSquare;
        count = sizeof(kSquare) / sizeof(kSquare[0]);
    } else if (std::fabs(ratio - 4.0 / 3.0) < 0.00001) {
        shape = "4:3";
        table = k4x3;
        count = sizeof(k4x3) / sizeof(k4x3[0]);
    } else if (std::fabs(ratio - 16.0 / 9.0) < 0.00001) {
        shape = "16:9";
    }
    blog(LOG_INFO, "Calc Ratio: %s", shape);

    // Wrapping 32-bit product, as the host's sizes are small; computed without
    // signed overflow.
    const int32_t area =
        static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
    for (size_t i = 0; i < count; ++i)
        if (area <= table[i].bound) return table[i].code;
    return TRTCVideoResolution_1920_1080;
}

int TXWrapperEngine::_calc_video_bitrate_base_on_res(TRTCVideoResolution code) {
    switch (code) {
        case TRTCVideoResolution_120_120:
            return 120;
        case TRTCVideoResolution_160_160:
            return 150;
        case TRTCVideoResolution_270_270:
            return 300;
        case TRTCVideoResolution_480_480:
            return 500;
        case TRTCVideoResolution_160_120:
            return 150;
        case TRTCVideoResolution_280_210:
            return 300;
        case TRTCVideoResolution_320_240:
            return 375;
        case TRTCVideoResolution_400_300:
            return 450;
        case TRTCVideoResolution_480_360:
            return 600;
        case TRTCVideoResolution_640_480:
            return 900;
        case TRTCVideoResolution_960_720:
            return 1500;
        case TRTCVideoResolution_160_90:
            return 250;
        case TRTCVideoResolution_256_144:
            return 300;
        case TRTCVideoResolution_320_180:
            return 400;
        case TRTCVideoResolution_480_270:
            return 550;
        case TRTCVideoResolution_640_360:
            return 900;
        case TRTCVideoResolution_960_540:
            return 1300;
        case TRTCVideoResolution_1280_720:
            return 1800;
        default:
            return 3000;
    }
}

bool TXWrapperEngine::SetVideoEncoderConfiguration(const char* json) {
    json11::Json args;
    if (!castvane::ParseJsonArg(json, args)) return false;
    const int width = args["width"].int_value();
    const int height = args["height"].int_value();
    const int fps = args["fps"].int_value();

    TRTCVideoEncParam param;
    param.videoResolution = _calc_video_res_base_on_wh(width, height);
    param.resMode = TRTCVideoResolutionModeLandscape;
    param.videoFps = fps;
    param.videoBitrate = _calc_video_bitrate_base_on_res(param.videoResolution);
    param.minVideoBitrate = 0;
    param.enableAdjustRes = false;
    if (cloud) cloud->setVideoEncoderParam(param);
    blog(LOG_INFO,
         "[%s] fn:%s, width:%d, height:%d, calc-videoResolution:%d, resMode:%d, videoFps:%u, "
         "videoBitrate:%u, minVideoBitrate:%u, enableAdjustRes:%d",
         kTag, "SetVideoEncoderConfiguration", width, height,
         static_cast<int>(param.videoResolution), static_cast<int>(param.resMode),
         static_cast<unsigned>(param.videoFps), static_cast<unsigned>(param.videoBitrate),
         static_cast<unsigned>(param.minVideoBitrate), param.enableAdjustRes ? 1 : 0);
    return true;
}

bool TXWrapperEngine::PushExternalVideoFrame(void* framePtr) {
    auto* frame = static_cast<const BridgeVideoFrame*>(framePtr);
    // Within the checked span every size below fits an int, as the converter
    // takes them (the padded copy's rows too): the I420 image is smaller than
    // the RGBA one.
    if (!castvane::PushedVideoBytes(kTag, frame, castvane::VideoRows::kLineSize)) return false;
    const int32_t w = static_cast<int32_t>(frame->width);
    const int32_t h = static_cast<int32_t>(frame->height);
    // Chroma planes of (w+1)/2 x (h+1)/2: what the converter writes for any
    // size, and exactly w/2 x h/2 for even sizes.
    const int64_t cw = (int64_t(w) + 1) / 2;
    const int64_t ch = (int64_t(h) + 1) / 2;
    const int64_t area = int64_t(w) * h;
    const int64_t size = area + 2 * cw * ch;
    const int64_t stride = frame->linesize[0];
    const int64_t rowBytes = int64_t(w) * 4;

    if (w != cachedWidth || h != cachedHeight || !swsContext) {
        if (swsContext) sws_freeContext(swsContext);
        swsContext = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUV420P, 0, nullptr,
                                    nullptr, nullptr);
        // Up to 2 GB for a size that fits: a failed allocation is refused,
        // not thrown at the host.
        i420Buffer.reset(new (std::nothrow)
                             uint8_t[size_t(size) + 2 * kVectorBlock + kConverterSlack]());
        cachedWidth = w;
        cachedHeight = h;
        if (!swsContext || !i420Buffer) {
            blog(LOG_WARNING, "[%s] fn:%s, Converter for [%dx%d] unavailable", kTag,
                 "PushExternalVideoFrame", w, h);
            if (swsContext) sws_freeContext(swsContext);
            swsContext = nullptr;
            i420Buffer.reset();
            cachedWidth = 0;
            cachedHeight = 0;
            return false;
        }
    }

    const int64_t gap = w < kNarrowWidth ? kVectorBlock : 0;
    uint8_t* dst[8] = {i420Buffer.get(), i420Buffer.get() + area + gap,
                       i420Buffer.get() + area + gap + cw * ch + gap};
    int dstStride[8] = {w, static_cast<int>(cw), static_cast<int>(cw)};
    // Rows up to `head` straight from the host's frame, where the over-read
    // stays inside the rows that follow; the rest from a padded copy. Either
    // way nothing past stride x h bytes is read.
    const int64_t tail = std::min<int64_t>(h, (kSourceOverread + stride - 1) / stride);
    const int head = static_cast<int>(h - tail);
    int srcStride[8] = {static_cast<int>(stride)};
    if (head > 0) sws_scale(swsContext, frame->data, srcStride, 0, head, dst, dstStride);
    tailRows.assign(size_t(tail * rowBytes + kSourceOverread), 0);
    for (int64_t r = 0; r < tail; ++r)
        std::memcpy(&tailRows[size_t(r * rowBytes)], frame->data[0] + (head + r) * stride,
                    size_t(rowBytes));
    const uint8_t* tailSrc[8] = {tailRows.data()};
    int tailStride[8] = {static_cast<int>(rowBytes)};
    sws_scale(swsContext, tailSrc, tailStride, head, static_cast<int>(tail), dst, dstStride);
    if (gap) {
        std::memmove(i420Buffer.get() + area, dst[1], size_t(cw * ch));
        std::memmove(i420Buffer.get() + area + cw * ch, dst[2], size_t(cw * ch));
    }

    TRTCVideoFrame out;
    out.pixelFormat = TRTCVideoPixelFormat_I420;
    out.bufferType = TRTCVideoBufferType_Buffer;
    out.data = reinterpret_cast<char*>(i420Buffer.get());
    out.textureId = -1;
    out.length = static_cast<uint32_t>(size);
    out.width = frame->width;
    out.height = frame->height;
    out.timestamp = 0;
    out.rotation = TRTCVideoRotation0;
    if (auto* c = _Cloud("PushExternalVideoFrame")) {
        out.timestamp = c->generateCustomPTS();
        c->sendCustomVideoData(&out);
    }
    return true;
}

bool TXWrapperEngine::PushExternalAudioFrame(void* framePtr) {
    auto* frame = static_cast<const BridgeAudioFrame*>(framePtr);
    const uint32_t bytes = castvane::PushedAudioBytes(kTag, frame);
    if (!bytes) return false;
    TRTCAudioFrame out;
    out.audioFormat = TRTCAudioFrameFormatPCM;
    out.data = reinterpret_cast<char*>(frame->data[0]);
    out.length = bytes;
    out.sampleRate = frame->samples_per_sec;
    out.channels = frame->channels;
    out.timestamp = 0;
    if (auto* c = _Cloud("PushExternalAudioFrame")) {
        out.timestamp = c->generateCustomPTS();
        c->sendCustomAudioData(&out);
    }
    return true;
}
