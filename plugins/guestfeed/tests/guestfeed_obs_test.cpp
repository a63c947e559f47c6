// guestfeed inside a running libobs: the module is opened from its built file
// and checked only through libobs's own API and the module's exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <obs-module.h>

#include <cstring>
#include <string>
#include <vector>

#include "obs_env.h"
#include "obs_host.h"

namespace {

// Canvas size passed to the libobs environment in main. The render test outputs frames of exactly
// this size, so each frame fills the canvas and pixel (10,10) lies inside it.
constexpr uint32_t kCanvasWidth = 64;
constexpr uint32_t kCanvasHeight = 48;

// Its address is handed to obs_host::Environment in main. Every test reads it as the loaded
// guestfeed module.
obs_module_t* g_module = nullptr;

// Looks up an export by name in the module's own shared library, so tests can call module
// functions directly rather than through libobs. dlsym gives null for a name the library does not
// export.
template <typename Fn>
Fn ModuleSymbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(obs_get_module_lib(g_module), name));
}

// Owns one reference to a new obs_data_t and releases it at scope exit, so the settings are freed
// even when an ASSERT returns early.
struct Settings {
    obs_data_t* data = obs_data_create();
    ~Settings() { obs_data_release(data); }
};

// Creates a source of type id "guestfeed". With no settings given, it starts from the type's
// defaults, as DefaultsAreZeroByZero checks.
obs_source_t* CreateSource(const char* name, obs_data_t* settings = nullptr) {
    return obs_source_create("guestfeed", name, settings, nullptr);
}

// Destroying a source may finish on libobs's destruction thread.
void ReleaseAndSettle(obs_source_t* source) {
    obs_source_release(source);
    // Blocks until queued destructions have run, so no source from this test is still being torn
    // down when the next test starts.
    obs_wait_for_destroy_queue();
}

TEST(GuestfeedModule, ExportsTheEntryPointsOfALibobsModuleAndNoOthers) {
    for (const char* name : {"obs_module_set_pointer", "obs_current_module", "obs_module_ver",
                             "obs_module_text", "obs_module_get_string", "obs_module_set_locale",
                             "obs_module_free_locale", "obs_module_load", "obs_module_lookup"})
        EXPECT_NE(dlsym(obs_get_module_lib(g_module), name), nullptr) << name;
    // Optional entry points the module must not export; finding any of them fails the test.
    for (const char* name :
         {"obs_module_unload", "obs_module_post_load", "obs_module_name", "obs_module_description"})
        EXPECT_EQ(dlsym(obs_get_module_lib(g_module), name), nullptr) << name;
}

TEST(GuestfeedModule, ReportsModuleApiVersion27_0_1) {
    auto ver = ModuleSymbol<uint32_t (*)()>("obs_module_ver");
    ASSERT_NE(ver, nullptr);
    // Checked both as a packed literal and through the macro, so the check fails if either the
    // module's value or the macro's packing is off.
    EXPECT_EQ(ver(), 0x1b000001u);
    EXPECT_EQ(ver(), uint32_t(MAKE_SEMANTIC_VERSION(27, 0, 1)));
}

TEST(GuestfeedModule, HoldsTheHandleLibobsGaveIt) {
    auto current = ModuleSymbol<obs_module_t* (*)()>("obs_current_module");
    ASSERT_NE(current, nullptr);
    // The module must hand back the same handle libobs passed to obs_module_set_pointer, which is
    // also the one libobs finds under the name "guestfeed".
    EXPECT_EQ(current(), g_module);
    EXPECT_EQ(obs_get_module("guestfeed"), g_module);
}

TEST(GuestfeedType, IsAnAsyncVideoInputWithoutAudio) {
    bool listed = false;
    const char* id = nullptr;
    // Walks the registered input types until obs_enum_input_types returns false, noting whether
    // "guestfeed" was among them.
    for (size_t i = 0; obs_enum_input_types(i, &id); ++i) listed |= strcmp(id, "guestfeed") == 0;
    EXPECT_TRUE(listed);

    const uint32_t flags = obs_get_source_output_flags("guestfeed");
    // The flags must be exactly async video. Equality already excludes audio; the next check names
    // that case on its own.
    EXPECT_EQ(flags, uint32_t(OBS_SOURCE_ASYNC_VIDEO));
    EXPECT_EQ(flags & OBS_SOURCE_AUDIO, 0u);

    obs_source_t* source = CreateSource("type check");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(obs_source_get_type(source), OBS_SOURCE_TYPE_INPUT);
    EXPECT_STREQ(obs_source_get_id(source), "guestfeed");
    ReleaseAndSettle(source);
}

// The module ships an en-US locale file; without a lookup the name is the key.
TEST(GuestfeedType, DisplayNameFollowsTheModuleLocale) {
    auto set_locale = ModuleSymbol<void (*)(const char*)>("obs_module_set_locale");
    auto free_locale = ModuleSymbol<void (*)()>("obs_module_free_locale");
    auto text = ModuleSymbol<const char* (*)(const char*)>("obs_module_text");
    auto get_string = ModuleSymbol<bool (*)(const char*, const char**)>("obs_module_get_string");
    ASSERT_TRUE(set_locale && free_locale && text && get_string);

    // Before any locale change, the module's en-US file supplies the translated name.
    EXPECT_STREQ(obs_source_get_display_name("guestfeed"), "RTC Video Source");
    const char* out = nullptr;
    EXPECT_TRUE(get_string("RtcVideoSource", &out));
    EXPECT_STREQ(out, "RTC Video Source");

    const char* unknown = "NoSuchKey";
    // For an unknown key, obs_module_text returns the very pointer it was given. EXPECT_EQ on
    // pointers compares addresses here, not text.
    EXPECT_EQ(text(unknown), unknown);
    EXPECT_FALSE(get_string(unknown, &out));

    // Once the locale is freed there is no lookup: get_string fails and the display name falls
    // back to the bare key.
    free_locale();
    EXPECT_STREQ(obs_source_get_display_name("guestfeed"), "RtcVideoSource");
    EXPECT_FALSE(get_string("RtcVideoSource", &out));

    // A locale without a file of its own falls back to en-US; a second
    // setting replaces the lookup and frees the first.
    set_locale("de-DE");
    // Allocation count with one lookup loaded. Setting the locale again must leave the count
    // unchanged, so the old lookup is freed when the new one replaces it.
    const long with_one_lookup = obs_host::SettledAllocations();
    set_locale("de-DE");
    EXPECT_EQ(obs_host::SettledAllocations(), with_one_lookup);
    EXPECT_STREQ(obs_source_get_display_name("guestfeed"), "RTC Video Source");
    // Restores en-US so later tests see the translated name again.
    set_locale("en-US");
}

TEST(GuestfeedType, DefaultsAreZeroByZero) {
    // obs_get_source_defaults returns a reference that the caller must release, done below.
    obs_data_t* defaults = obs_get_source_defaults("guestfeed");
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(obs_data_get_default_int(defaults, "width"), 0);
    EXPECT_EQ(obs_data_get_default_int(defaults, "height"), 0);
    obs_data_release(defaults);

    obs_source_t* source = CreateSource("defaults");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(obs_source_get_width(source), 0u);
    EXPECT_EQ(obs_source_get_height(source), 0u);
    ReleaseAndSettle(source);
}

// Checks that a property set holds exactly the two size properties, each a hidden int from 0 to
// 1000000 in steps of 2. It destroys the set itself, so callers hand over ownership.
void ExpectHiddenSizeProperties(obs_properties_t* props) {
    ASSERT_NE(props, nullptr);
    const struct {
        const char* name;
        const char* description;
    } expected[] = {{"width", "frame width"}, {"height", "frame height"}};
    size_t count = 0;
    // Counting every property catches any extra one beyond the two looked up by name.
    for (obs_property_t* p = obs_properties_first(props); p; obs_property_next(&p)) ++count;
    EXPECT_EQ(count, 2u);
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        obs_property_t* p = obs_properties_get(props, e.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(obs_property_get_type(p), OBS_PROPERTY_INT);
        EXPECT_STREQ(obs_property_description(p), e.description);
        EXPECT_EQ(obs_property_int_min(p), 0);
        EXPECT_EQ(obs_property_int_max(p), 1000000);
        EXPECT_EQ(obs_property_int_step(p), 2);
        EXPECT_FALSE(obs_property_visible(p));
    }
    obs_properties_destroy(props);
}

TEST(GuestfeedType, OffersTwoHiddenSizeProperties) {
    ExpectHiddenSizeProperties(obs_get_source_properties("guestfeed"));
    obs_source_t* source = CreateSource("properties");
    ASSERT_NE(source, nullptr);
    ExpectHiddenSizeProperties(obs_source_properties(source));
    ReleaseAndSettle(source);
}

// A source reports the low 32 bits of its 64-bit settings, at creation and
// after each update; -1 marks a setting that is left out.
struct SizeCase {
    // A value of -1 in width or height means that setting is not written at all; want_width and
    // want_height are the sizes the source must then report.
    long long width, height;
    uint32_t want_width, want_height;
};

class GuestfeedSize : public ::testing::TestWithParam<SizeCase> {
protected:
    // Skips a -1 field so that the source sees that setting as absent.
    static void Fill(obs_data_t* settings, const SizeCase& c) {
        if (c.width != -1) obs_data_set_int(settings, "width", c.width);
        if (c.height != -1) obs_data_set_int(settings, "height", c.height);
    }
};

TEST_P(GuestfeedSize, AtCreation) {
    const SizeCase& c = GetParam();
    Settings settings;
    Fill(settings.data, c);
    obs_source_t* source = CreateSource("size at creation", settings.data);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(obs_source_get_width(source), c.want_width);
    EXPECT_EQ(obs_source_get_height(source), c.want_height);
    ReleaseAndSettle(source);
}

TEST_P(GuestfeedSize, AfterUpdate) {
    const SizeCase& c = GetParam();
    Settings initial;
    // Creating the source at 320x240 first ensures that the expected size can only come from the
    // update.
    obs_data_set_int(initial.data, "width", 320);
    obs_data_set_int(initial.data, "height", 240);
    obs_source_t* source = CreateSource("size after update", initial.data);
    ASSERT_NE(source, nullptr);

    // Updates of video sources reach the type on libobs's video thread.
    Settings settings;
    Fill(settings.data, c);
    // For this update, a left-out case is written with its expected value, so the update always
    // carries both sizes.
    if (c.width == -1) obs_data_set_int(settings.data, "width", c.want_width);
    if (c.height == -1) obs_data_set_int(settings.data, "height", c.want_height);
    obs_source_update(source, settings.data);
    // Polls, because the update is applied on another thread. On timeout, the message shows the
    // last size the source reported.
    EXPECT_TRUE(obs_host::WaitUntil([&] {
        return obs_source_get_width(source) == c.want_width &&
               obs_source_get_height(source) == c.want_height;
    })) << obs_source_get_width(source)
        << "x" << obs_source_get_height(source);
    ReleaseAndSettle(source);
}

// Worked cases: 4294967301 is 2^32 + 5, so its low 32 bits give 5. A 64-bit -2 keeps low bits
// 0xFFFFFFFE, which is 4294967294.
INSTANTIATE_TEST_SUITE_P(
    Settings, GuestfeedSize,
    ::testing::Values(SizeCase{1280, 720, 1280, 720}, SizeCase{0, 0, 0, 0},
                      SizeCase{4294967301LL, 720, 5, 720}, SizeCase{-2, 720, 4294967294u, 720},
                      SizeCase{1280, -2, 1280, 4294967294u},
                      SizeCase{1000001, 3, 1000001, 3},  // the property range limits only a UI
                      SizeCase{1280, -1, 1280, 0}));     // an absent setting reads as 0

// Frames output to the source are drawn, while its size stays its settings'.
TEST(GuestfeedRender, ShowsOutputFramesAndKeepsItsSettingsSize) {
    Settings settings;
    obs_data_set_int(settings.data, "width", 1280);
    obs_data_set_int(settings.data, "height", 720);
    obs_source_t* source = CreateSource("render", settings.data);
    ASSERT_NE(source, nullptr);
    // Putting the source on output channel 0 makes libobs render it into the canvas.
    obs_set_output_source(0, source);

    // The whole frame is filled with this one Rec.709 YUV colour, so any sampled pixel should
    // match it.
    const obs_host::Yuv colour = obs_host::RgbToYuv709(200, 40, 90);
    std::vector<uint8_t> y(kCanvasWidth * kCanvasHeight, colour.y);
    // I420 chroma planes are half width and half height, each a quarter of the luma size. lines
    // holds each plane's row length in bytes.
    std::vector<uint8_t> u(kCanvasWidth * kCanvasHeight / 4, colour.u);
    std::vector<uint8_t> v(kCanvasWidth * kCanvasHeight / 4, colour.v);
    uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const uint32_t lines[3] = {kCanvasWidth, kCanvasWidth / 2, kCanvasWidth / 2};

    {
        obs_host::Grabber grabber;
        // The pump is given a callback that outputs this canvas-sized I420 frame to the source
        // with timestamp 0.
        obs_host::Pump pump(
            [&] { obs_host::OutputI420(source, kCanvasWidth, kCanvasHeight, planes, lines, 0); });
        obs_host::Picture pic;
        // Allows each channel to differ by up to 3 levels, for rounding in the colour conversions.
        auto near = [](int a, int b) { return std::abs(a - b) <= 3; };
        bool shown = grabber.WaitFor(
            [&](const obs_host::Picture& p) {
                return near(p.Y(10, 10), colour.y) && near(p.U(10, 10), colour.u) &&
                       near(p.V(10, 10), colour.v);
            },
            &pic);
        EXPECT_TRUE(shown) << "Y " << int(pic.Y(10, 10)) << " U " << int(pic.U(10, 10)) << " V "
                           << int(pic.V(10, 10));
        // The outputted 64x48 frames leave the reported size at 1280x720, because width and height
        // come from the settings.
        EXPECT_EQ(obs_source_get_width(source), 1280u);
        EXPECT_EQ(obs_source_get_height(source), 720u);
    }

    obs_set_output_source(0, nullptr);
    ReleaseAndSettle(source);
}

// Creating, updating and destroying sources gives back every
// allocation libobs made for them.
TEST(GuestfeedLifetime, DestroyedSourcesLeaveNoAllocations) {
    // Counted once allocations have settled. After eight create, update and release cycles, the
    // count must come back exactly to this value.
    const long before = obs_host::SettledAllocations();
    for (int i = 0; i < 8; ++i) {
        Settings settings;
        obs_data_set_int(settings.data, "width", 640 + i);
        // Each source is created without settings and then updated, so both the create and the
        // update paths run every time.
        obs_source_t* source = CreateSource(("lifetime " + std::to_string(i)).c_str());
        obs_source_update(source, settings.data);
        // Properties are built and destroyed so that their allocations are included in the balance
        // too.
        obs_properties_destroy(obs_source_properties(source));
        (void)obs_source_get_width(source);
        obs_source_release(source);
    }
    EXPECT_EQ(obs_host::SettledAllocations(), before);
}

}  // namespace

// gtest takes ownership of the environment and runs its setup before the first test, so g_module
// is in place before any test reads it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(
        new obs_host::Environment(kCanvasWidth, kCanvasHeight, &g_module));
    return RUN_ALL_TESTS();
}
