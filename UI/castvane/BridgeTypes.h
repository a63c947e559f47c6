// Records and function types that cross the boundary between castvane and the
// host. Their layouts are fixed by the host's interface.
#pragma once

#include <cstddef>
#include <cstdint>

// Host video frame: packed RGBA in plane 0 when the host pushes it, planar
// I420 in planes 0-2 when the bridge outputs it (chroma planes of
// (width+1)/2 x (height+1)/2, line sizes width and (width+1)/2).
struct BridgeVideoFrame {
    uint32_t width;
    uint32_t height;
    uint8_t* data[8];
    uint32_t linesize[8];
    uint64_t timestamp;
};

static_assert(sizeof(BridgeVideoFrame) == 112, "BridgeVideoFrame is 112 bytes");
static_assert(offsetof(BridgeVideoFrame, width) == 0, "width at 0");
static_assert(offsetof(BridgeVideoFrame, height) == 4, "height at 4");
static_assert(offsetof(BridgeVideoFrame, data) == 8, "data at 8");
static_assert(offsetof(BridgeVideoFrame, linesize) == 72, "linesize at 72");
static_assert(offsetof(BridgeVideoFrame, timestamp) == 104, "timestamp at 104");

// Host audio frame. Only data, frames, channels, samples_per_sec and
// timestamp are read; the other bytes and the total size are the host's.
struct BridgeAudioFrame {
    uint8_t* data[8];
    uint32_t reserved0;
    uint32_t frames;
    uint32_t channels;
    uint32_t samples_per_sec;
    uint8_t reserved1[8];
    int32_t timestamp;
};

static_assert(offsetof(BridgeAudioFrame, data) == 0, "data at 0");
static_assert(offsetof(BridgeAudioFrame, frames) == 68, "frames at 68");
static_assert(offsetof(BridgeAudioFrame, channels) == 72, "channels at 72");
static_assert(offsetof(BridgeAudioFrame, samples_per_sec) == 76, "samples_per_sec at 76");
static_assert(offsetof(BridgeAudioFrame, timestamp) == 88, "timestamp at 88");

// The four host functions, registered together in this order.
typedef void (*ObsBridgeOutputFrame)(void* source, void* frame);
typedef void* (*ObsBridgeGetSource)(const char* name);
typedef void (*ObsBridgeReleaseSource)(void* source);
typedef void (*ObsBridgeSourceResized)(void* source, int width, int height);
