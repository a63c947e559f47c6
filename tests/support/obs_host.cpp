/*
 * Runs one libobs instance for tests. Start sets up video and pins libraries, OpenGuestfeed loads
 * the module, WarmUp renders a first frame, and Stop clears channel 0 and shuts down. OutputI420
 * feeds a source, possibly from a Pump thread, while Grabber's raw video callback copies each
 * output frame under its mutex and wakes WaitFor. SettledAllocations waits for libobs's allocation
 * count to stop changing.
 */
#include "obs_host.h"

#include <dlfcn.h>
#include <obs-module.h>
#include <unistd.h>
#include <util/platform.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace obs_host {
namespace {

// Warnings and errors only: libobs and castvane are chatty at info level.
void LogHandler(int level, const char* format, va_list args, void*) {
    if (level > LOG_WARNING) return;
    char line[4096];
    vsnprintf(line, sizeof(line), format, args);
    fprintf(stderr, "libobs[%d]: %s\n", level, line);
}

const char* EnvOr(const char* name, const char* fallback) {
    const char* value = getenv(name);
    // An empty variable counts as unset, so setting one to an empty string still gives the
    // default.
    return value && *value ? value : fallback;
}

// Libraries that libobs and Mesa load and unload at shutdown stay mapped for
// the life of the process, so that leak reports at exit can name them.
void PinLibraries(const char* graphics_module) {
    std::string graphics = graphics_module;
    // A bare name gains the suffix, so "gl" becomes "gl.so"; a name already containing ".so" is
    // kept.
    if (graphics.find(".so") == std::string::npos) graphics += ".so";
    for (const std::string& lib : {graphics, std::string(GUESTFEED_MODULE_PATH)})
        dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    const char* drivers = EnvOr("RTCB_DRI_DIR", "/usr/lib/x86_64-linux-gnu/dri");
    for (const char* driver : {"swrast_dri.so", "kms_swrast_dri.so"}) {
        std::string path = std::string(drivers) + "/" + driver;
        // Absent drivers are skipped, and dlopen results are not checked, so pinning does what it
        // can.
        if (access(path.c_str(), R_OK) == 0)
            dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    }
}

}  // namespace

bool Start(uint32_t width, uint32_t height, std::string* why) {
    base_set_log_handler(LogHandler, nullptr);
    if (!obs_startup("en-US", nullptr, nullptr)) {
        *why = "obs_startup failed (libobs needs an X display here: run under xvfb-run)";
        return false;
    }
    // libobs's own effects; the folder ends with a separator, as libobs joins
    // names to it directly.
    obs_add_data_path(EnvOr("RTCB_LIBOBS_DATA", LIBOBS_DATA_DIR));

    obs_video_info ovi = {};
    ovi.graphics_module = EnvOr("RTCB_OBS_GRAPHICS", OBS_GRAPHICS_MODULE);
    // Pinned before obs_reset_video uses the module, so the NODELETE mapping is in place before
    // libobs first loads it.
    PinLibraries(ovi.graphics_module);
    ovi.fps_num = 30;
    ovi.fps_den = 1;
    ovi.base_width = ovi.output_width = width;
    ovi.base_height = ovi.output_height = height;
    ovi.output_format = VIDEO_FORMAT_I420;
    ovi.colorspace = VIDEO_CS_709;
    ovi.range = VIDEO_RANGE_PARTIAL;
    ovi.gpu_conversion = true;
    ovi.scale_type = OBS_SCALE_POINT;
    int rc = obs_reset_video(&ovi);
    if (rc != OBS_VIDEO_SUCCESS) {
        *why = "obs_reset_video failed: " + std::to_string(rc);
        // obs_startup has already succeeded, so a failed video reset shuts libobs down here and
        // the caller needs no Stop.
        obs_shutdown();
        return false;
    }
    return true;
}

void Stop() {
    obs_set_output_source(0, nullptr);
    obs_shutdown();
}

obs_module_t* OpenGuestfeed(std::string* why) {
    obs_module_t* module = nullptr;
    int rc = obs_open_module(&module, GUESTFEED_MODULE_PATH, GUESTFEED_DATA_PATH);
    if (rc != MODULE_SUCCESS) {
        *why = "obs_open_module failed: " + std::to_string(rc);
        return nullptr;
    }
    if (!obs_init_module(module)) {
        *why = "obs_init_module failed";
        return nullptr;
    }
    return module;
}

void OutputI420(obs_source_t* source, uint32_t width, uint32_t height, uint8_t* const planes[3],
                const uint32_t linesizes[3], uint64_t timestamp) {
    obs_source_frame frame = {};
    for (int i = 0; i < 3; ++i) {
        frame.data[i] = planes[i];
        frame.linesize[i] = linesizes[i];
    }
    frame.width = width;
    frame.height = height;
    frame.timestamp = timestamp ? timestamp : os_gettime_ns();
    frame.format = VIDEO_FORMAT_I420;
    frame.full_range = false;
    video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, VIDEO_FORMAT_I420,
                                           frame.color_matrix, frame.color_range_min,
                                           frame.color_range_max);
    obs_source_output_video(source, &frame);
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

long SettledAllocations() {
    long last = -1;
    int steady = 0;
    // Stable across ten frame intervals, or whatever it is after about 20 s.
    for (int i = 0; i < 600 && steady < 10; ++i) {
        // Draining the destroy queue each round lets deferred destruction finish before the count
        // is read.
        obs_wait_for_destroy_queue();
        std::this_thread::sleep_for(std::chrono::milliseconds(35));
        long now = bnum_allocs();
        // Readings 50, 48, 48 give steady 0, 0, 1; ten equal readings in a row end the loop.
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
    return last;
}

Grabber::Grabber() {
    obs_video_info ovi = {};
    obs_get_video_info(&ovi);
    width_ = ovi.output_width;
    height_ = ovi.output_height;
    // A null conversion asks for frames in the output format, I420, which OnFrame copies plane by
    // plane.
    obs_add_raw_video_callback(nullptr, OnFrame, this);
}

Grabber::~Grabber() { obs_remove_raw_video_callback(OnFrame, this); }

void Grabber::OnFrame(void* param, video_data* frame) {
    auto* self = static_cast<Grabber*>(param);
    const uint32_t w = self->width_, h = self->height_;
    Picture pic;
    pic.width = w;
    pic.height = h;
    auto copy = [](std::vector<uint8_t>& dst, const uint8_t* src, uint32_t line, uint32_t cols,
                   uint32_t rows) {
        dst.resize(size_t(cols) * rows);
        for (uint32_t r = 0; r < rows; ++r)
            std::copy(src + size_t(r) * line, src + size_t(r) * line + cols,
                      dst.begin() + size_t(r) * cols);
    };
    copy(pic.y, frame->data[0], frame->linesize[0], w, h);
    copy(pic.u, frame->data[1], frame->linesize[1], w / 2, h / 2);
    copy(pic.v, frame->data[2], frame->linesize[2], w / 2, h / 2);
    {
        // Only the hand-over of the finished copy and the counter bump happen under the lock.
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->last_ = std::move(pic);
        ++self->count_;
    }
    self->cv_.notify_all();
}

bool Grabber::WaitFor(const std::function<bool(const Picture&)>& accept, Picture* out,
                      std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    // Starting from the current count means a frame captured before the call is never judged.
    uint64_t seen = count_;
    for (;;) {
        // False means the deadline passed with no new frame; frames arriving while accept runs are
        // skipped.
        if (!cv_.wait_until(lock, deadline, [&] { return count_ != seen; })) return false;
        seen = count_;
        // Judged on a copy, so that libobs's output thread never waits for
        // the test: a stalled reader would leave it delivering stale frames.
        Picture pic = last_;
        lock.unlock();
        const bool accepted = accept(pic);
        // The last picture is handed out even when it is not accepted, to
        // show what was rendered instead.
        if (out) *out = std::move(pic);
        if (accepted) return true;
        lock.lock();
    }
}

Pump::Pump(std::function<void()> fn)
    : thread_([this, fn = std::move(fn)] {
          std::unique_lock<std::mutex> lock(mutex_);
          while (!stop_) {
              // fn runs unlocked, so the destructor can set stop_ meanwhile; the wait then returns
              // at once, otherwise after about 10 ms.
              lock.unlock();
              fn();
              lock.lock();
              cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; });
          }
      }) {}

Pump::~Pump() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting stop_ under the lock means the thread cannot miss it between its check and its
        // wait.
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

bool WarmUp(std::string* why) {
    obs_source_t* source = obs_source_create("guestfeed", "warm-up", nullptr, nullptr);
    if (!source) {
        *why = "no guestfeed source";
        return false;
    }
    obs_set_output_source(0, source);
    // A 16x16 picture with luma 200; U and V share one 8x8 buffer since both hold 90.
    std::vector<uint8_t> y(16 * 16, 200), uv(8 * 8, 90);
    uint8_t* planes[3] = {y.data(), uv.data(), uv.data()};
    const uint32_t lines[3] = {16, 8, 8};
    bool shown;
    {
        Grabber grabber;
        // The grabber exists before the pump starts feeding; at block end the pump is destroyed
        // first.
        Pump pump([&] { OutputI420(source, 16, 16, planes, lines, 0); });
        // Accepts once the luma at (4, 4) reads 200, the fed value; no picture is wanted back.
        shown = grabber.WaitFor([](const Picture& p) { return p.Y(4, 4) == 200; }, nullptr);
    }
    obs_set_output_source(0, nullptr);
    obs_source_release(source);
    // libobs allocates its graphics task queue on first use and keeps it: one
    // task now keeps that allocation out of the tests' counts.
    obs_queue_task(
        OBS_TASK_GRAPHICS, [](void*) {}, nullptr, true);
    obs_wait_for_destroy_queue();
    if (!shown) *why = "the warm-up frame was not rendered";
    return shown;
}

Yuv RgbToYuv709(uint8_t r, uint8_t g, uint8_t b) {
    // BT.709 luma weights; kg = 1 - 0.2126 - 0.0722 = 0.7152.
    const double kr = 0.2126, kb = 0.0722, kg = 1.0 - kr - kb;
    const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
    const double y = kr * R + kg * G + kb * B;
    const double pb = (B - y) / (2.0 * (1.0 - kb));
    const double pr = (R - y) / (2.0 * (1.0 - kr));
    auto clamp = [](double v) { return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
    // White gives y 1 and pb, pr 0, so (235, 128, 128); black gives (16, 128, 128).
    return {clamp(16.0 + 219.0 * y), clamp(128.0 + 224.0 * pb), clamp(128.0 + 224.0 * pr)};
}

}  // namespace obs_host
