/* guestfeed: an input source that shows the asynchronous video frames output
 * to it and reports the size held in its hidden "width" and "height"
 * settings. */

#include <obs-module.h>
#include <stdatomic.h>
#include <stdint.h>
#include <string.h>

/* The module is built hidden by default; every libobs entry point is
 * exported explicitly. */
#define GUESTFEED_EXPORT __attribute__((visibility("default")))

/* The module API version the plug-in is written against: 27.0.1. The
 * installed headers may be newer, so OBS_DECLARE_MODULE (which reports the
 * headers' version) is spelled out here with the fixed value. */
#define GUESTFEED_API_VER MAKE_SEMANTIC_VERSION(27, 0, 1)

static obs_module_t *obs_module_pointer;

GUESTFEED_EXPORT void obs_module_set_pointer(obs_module_t *module);
GUESTFEED_EXPORT obs_module_t *obs_current_module(void);
GUESTFEED_EXPORT uint32_t obs_module_ver(void);
GUESTFEED_EXPORT const char *obs_module_text(const char *val);
GUESTFEED_EXPORT bool obs_module_get_string(const char *val, const char **out);
GUESTFEED_EXPORT void obs_module_set_locale(const char *locale);
GUESTFEED_EXPORT void obs_module_free_locale(void);
GUESTFEED_EXPORT extern lookup_t *obs_module_lookup;

void obs_module_set_pointer(obs_module_t *module) { obs_module_pointer = module; }

obs_module_t *obs_current_module(void) { return obs_module_pointer; }

uint32_t obs_module_ver(void) { return GUESTFEED_API_VER; }

OBS_MODULE_USE_DEFAULT_LOCALE("guestfeed", "en-US")

struct guestfeed_data {
    obs_source_t *source;
    /* Written by update on libobs's video thread while the size may be asked
     * from any thread: each dimension is one whole 32-bit value. */
    _Atomic uint32_t width;
    _Atomic uint32_t height;
};

/* A 64-bit setting keeps only its low 32 bits, so -2 becomes 4294967294. */
static uint32_t low32(long long value) { return (uint32_t)(unsigned long long)value; }

static void store_size(struct guestfeed_data *gf, obs_data_t *settings) {
    atomic_store_explicit(&gf->width, low32(obs_data_get_int(settings, "width")),
                          memory_order_relaxed);
    atomic_store_explicit(&gf->height, low32(obs_data_get_int(settings, "height")),
                          memory_order_relaxed);
}

static const char *guestfeed_get_name(void *type_data) {
    (void)type_data;
    return obs_module_text("RtcVideoSource");
}

static void *guestfeed_create(obs_data_t *settings, obs_source_t *source) {
    struct guestfeed_data *gf = bmalloc(sizeof(*gf));
    memset(gf, 0, sizeof(*gf));
    gf->source = source;
    store_size(gf, settings);
    return gf;
}

static void guestfeed_destroy(void *data) { bfree(data); }

static uint32_t guestfeed_getwidth(void *data) {
    struct guestfeed_data *gf = data;
    return atomic_load_explicit(&gf->width, memory_order_relaxed);
}

static uint32_t guestfeed_getheight(void *data) {
    struct guestfeed_data *gf = data;
    return atomic_load_explicit(&gf->height, memory_order_relaxed);
}

static void guestfeed_defaults(obs_data_t *settings) {
    obs_data_set_default_int(settings, "width", 0);
    obs_data_set_default_int(settings, "height", 0);
}

static obs_properties_t *guestfeed_properties(void *data) {
    (void)data;
    obs_properties_t *props = obs_properties_create();
    obs_property_t *p = obs_properties_add_int(props, "width", "frame width", 0, 1000000, 2);
    obs_property_set_visible(p, false);
    p = obs_properties_add_int(props, "height", "frame height", 0, 1000000, 2);
    obs_property_set_visible(p, false);
    return props;
}

static void guestfeed_update(void *data, obs_data_t *settings) { store_size(data, settings); }

static struct obs_source_info guestfeed_info = {
    .id = "guestfeed",
    .type = OBS_SOURCE_TYPE_INPUT,
    .output_flags = OBS_SOURCE_ASYNC_VIDEO,
    .get_name = guestfeed_get_name,
    .create = guestfeed_create,
    .destroy = guestfeed_destroy,
    .get_width = guestfeed_getwidth,
    .get_height = guestfeed_getheight,
    .get_defaults = guestfeed_defaults,
    .get_properties = guestfeed_properties,
    .update = guestfeed_update,
};

GUESTFEED_EXPORT bool obs_module_load(void) {
    obs_register_source(&guestfeed_info);
    return true;
}
