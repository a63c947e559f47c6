// A libobs instance for tests: starts libobs with the installed OpenGL module
// (Mesa's software renderer under Xvfb), opens guestfeed, and captures what the
// main output renders.
#pragma once

#include <obs.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace obs_host {

// Starts libobs with a canvas of width x height at 30 fps whose output is
// I420, BT.709, partial range. Returns false with a reason in *why.
bool Start(uint32_t width, uint32_t height, std::string* why);
void Stop();

// Opens and initialises the guestfeed module file with its data folder.
obs_module_t* OpenGuestfeed(std::string* why);

// Hands an I420 picture to an asynchronous source. libobs copies the planes
// into its own frame cache, so they need to stay valid only for the call.
// A timestamp of 0 is replaced by the current time, which libobs needs to
// pace the frames.
void OutputI420(obs_source_t* source, uint32_t width, uint32_t height, uint8_t* const planes[3],
                const uint32_t linesizes[3], uint64_t timestamp);

// Shows one frame through a temporary guestfeed source on output channel 0
// and reads it back, so that what libobs sets up once for that (conversion
// effects, output copies) exists before any allocation count is taken.
bool WarmUp(std::string* why);

// Polls cond until it holds or the deadline passes; the deadline only bounds
// a wait for libobs's threads, it is not what is being tested.
bool WaitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// libobs's allocation count once destruction and the video thread have
// settled: objects let go on one thread may be freed on another a frame or
// two later.
long SettledAllocations();

// One captured output frame, I420 planes copied out of libobs.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> y, u, v;
    // Samples at pixel (x, yy); 0 outside the picture.
    uint8_t Y(uint32_t x, uint32_t yy) const { return At(y, x, yy, width); }
    uint8_t U(uint32_t x, uint32_t yy) const { return At(u, x / 2, yy / 2, width / 2); }
    uint8_t V(uint32_t x, uint32_t yy) const { return At(v, x / 2, yy / 2, width / 2); }

private:
    static uint8_t At(const std::vector<uint8_t>& plane, uint32_t x, uint32_t yy, uint32_t w) {
        size_t i = size_t(yy) * w + x;
        return x < w && i < plane.size() ? plane[i] : 0;
    }
};

// Captures every frame of the main video output while it lives.
class Grabber {
public:
    Grabber();
    ~Grabber();
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    // Waits for a frame captured after this call that satisfies accept; *out
    // receives the last frame looked at.
    bool WaitFor(const std::function<bool(const Picture&)>& accept, Picture* out,
                 std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    static void OnFrame(void* param, video_data* frame);

    std::mutex mutex_;
    std::condition_variable cv_;
    Picture last_;
    uint64_t count_ = 0;
    uint32_t width_, height_;
};

// Calls fn every few milliseconds on a thread of its own until destroyed,
// like a remote peer that keeps sending video.
class Pump {
public:
    explicit Pump(std::function<void()> fn);
    ~Pump();
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

// Y, U and V of an RGB colour in BT.709 partial range, as libobs renders it.
struct Yuv {
    uint8_t y, u, v;
};
Yuv RgbToYuv709(uint8_t r, uint8_t g, uint8_t b);

}  // namespace obs_host
