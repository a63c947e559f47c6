// Pushes that reach no kit: the rows both back ends refuse, the frames that
// carry them and the warning line each writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BridgeTypes.h"
#include "castvane.h"

namespace castvane_test {

// A video row gives width, height and the first line size; an audio row
// channels and frames.
struct BadPush {
    uint32_t a;
    uint32_t b;
    uint32_t linesize = 0;
    bool nullBuffer = false;
    bool audio = false;
};

inline BadPush BadAudio(uint32_t channels, uint32_t frames, bool nullBuffer = false) {
    return BadPush{channels, frames, 0, nullBuffer, true};
}

// Refused whichever kit is loaded: no buffer, nothing in it, or more bytes
// than a signed 32-bit count holds.
const BadPush kRefusedOnEveryKit[] = {
    // Video: no pixels; empty; negative as an int.
    BadPush{4, 4, 16, true},
    BadPush{0, 0, 0},
    BadPush{0, 16, 0},
    BadPush{16, 0, 64},
    BadPush{0xffffffffu, 2, 0xfffffffcu},
    BadPush{2, 0x80000000u, 8},
    // Video planes past 2^31 bytes: two whose I420 image is past it too; one
    // just past it, whose I420 image (805 MB) is not; 2^32 and 2^32 + 16
    // bytes, which wrap to 0 and 16 in 32 bits; a single row of 2^31 bytes.
    BadPush{100000, 100000, 400000},
    BadPush{46341, 46341, 185364},
    BadPush{32768, 16400, 131072},
    BadPush{65536, 16384, 262144},
    BadPush{268435457u, 4, 1073741828u},
    BadPush{0x20000000u, 1, 0x80000000u},
    // Audio: no samples; empty; 2^31 bytes or more (3 x 0x55555556 frames wrap
    // to 4 bytes in 32 bits, 2 x 2^31 to 0).
    BadAudio(2, 480, true),
    BadAudio(1, 1, true),
    BadAudio(0, 480),
    BadAudio(2, 0),
    BadAudio(3, 0x55555556u),
    BadAudio(2, 0x80000000u),
    BadAudio(1, 0x40000000u),
    BadAudio(0x80000000u, 1),
};

// The row's frame, over a buffer of exactly the bytes it describes where that
// is small, else of none: a refused push is not read at all.
class BadPushFrame {
public:
    explicit BadPushFrame(const BadPush& c) : row(c) {
        const uint64_t all = c.audio ? uint64_t(c.a) * c.b * 2 : uint64_t(c.linesize) * c.b;
        const size_t bytes = all <= (1u << 24) ? size_t(all) : 0;
        buffer.reset(new uint8_t[bytes]);
        std::memset(buffer.get(), 0x5A, bytes);
        uint8_t* data = c.nullBuffer ? nullptr : buffer.get();
        if (c.audio) {
            audio.data[0] = data;
            audio.channels = c.a;
            audio.frames = c.b;
            audio.samples_per_sec = 48000;
        } else {
            video.width = c.a;
            video.height = c.b;
            video.data[0] = data;
            video.linesize[0] = c.linesize;
        }
    }

    bool Push() {
        return row.audio ? api_rtc_push_external_audio_frame(&audio)
                         : api_rtc_push_external_video_frame(&video);
    }

    // The warning line of the refusal, for the back end's tag.
    std::string Line(const std::string& tag) const {
        if (row.audio)
            return "[" + tag + "] fn:PushExternalAudioFrame, Unsupported frame [" +
                   std::to_string(row.a) + " channels, " + std::to_string(row.b) + " frames]";
        return "[" + tag + "] fn:PushExternalVideoFrame, Unsupported frame [" +
               std::to_string(int32_t(row.a)) + "x" + std::to_string(int32_t(row.b)) + "]";
    }

private:
    BadPush row;
    std::unique_ptr<uint8_t[]> buffer;
    BridgeVideoFrame video{};
    BridgeAudioFrame audio{};
};

}  // namespace castvane_test
