// The one check of a pushed frame, made at the top of every push of both back
// ends before anything reads the frame. A frame reaches no kit when it has no
// buffer, holds nothing, or spans more bytes than a signed 32-bit count
// holds: the Agora kit's records count in ints, libswscale's row offsets are
// ints, and a count that wraps would hand a kit a length that is not its
// frame's. Within that count every field of either kit's record holds its
// value.
#pragma once

#include <util/base.h>

#include <cstdint>

#include "BridgeTypes.h"

namespace castvane {

constexpr uint64_t kMaxPushBytes = INT32_MAX;

// rows x rowBytes, or 0 when either is 0 or the product passes the count.
inline uint32_t SpannedBytes(uint64_t rows, uint64_t rowBytes) {
    if (!rows || !rowBytes || rowBytes > kMaxPushBytes || rows > kMaxPushBytes / rowBytes) return 0;
    return static_cast<uint32_t>(rows * rowBytes);
}

// The bytes of interleaved 16-bit PCM in plane 0 of a pushed audio frame, or
// 0 when it cannot be pushed: with a warning line, but for a null record.
inline uint32_t PushedAudioBytes(const char* tag, const BridgeAudioFrame* frame) {
    if (!frame) return 0;
    const uint32_t bytes =
        frame->data[0] ? SpannedBytes(frame->frames, uint64_t(frame->channels) * 2) : 0;
    if (!bytes)
        blog(LOG_WARNING, "[%s] fn:%s, Unsupported frame [%u channels, %u frames]", tag,
             "PushExternalAudioFrame", frame->channels, frame->frames);
    return bytes;
}

// Where a back end takes the rows of a pushed RGBA frame from: the frame's
// first line size, or 4 x width bytes apart whatever the line size says.
enum class VideoRows { kLineSize, kWidth };

// The bytes of plane 0 that a pushed RGBA frame spans, or 0 when it cannot be
// pushed (also when its rows lie closer together than a row of pixels, so
// that the last would lie past the plane): with a warning line, but for a
// null record.
inline uint32_t PushedVideoBytes(const char* tag, const BridgeVideoFrame* frame, VideoRows rows) {
    if (!frame) return 0;
    const uint64_t rowBytes = uint64_t(frame->width) * 4;
    const uint64_t stride = rows == VideoRows::kWidth ? rowBytes : frame->linesize[0];
    const uint32_t bytes =
        frame->data[0] && rowBytes && stride >= rowBytes ? SpannedBytes(frame->height, stride) : 0;
    if (!bytes)
        blog(LOG_WARNING, "[%s] fn:%s, Unsupported frame [%dx%d]", tag, "PushExternalVideoFrame",
             static_cast<int32_t>(frame->width), static_cast<int32_t>(frame->height));
    return bytes;
}

}  // namespace castvane
