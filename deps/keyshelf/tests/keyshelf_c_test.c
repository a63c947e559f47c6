/* A C host of keyshelf: the header compiles as C and the six functions
 * link and behave from a C caller. */
#include <stdio.h>

#include "api-keyshelf.h"

/* Counts failed checks over the whole run. check never stops the run, so every check still
   executes, and main exits with 1 if any check failed. */
static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    int a = 1, b = 2;

    /* The checks depend on their order: this first get is the library's first use, and each later
       check reads the map state left by the calls before it. */
    check(api_get_global_value("k") == NULL, "the global map starts empty");
    api_set_global_value("k", &a);
    check(api_get_global_value("k") == &a, "a global value reads back");
    check(api_get_map_value("__global_unique__", "k") == &a, "the global map is named");

    api_set_map_value("m", "k", &b);
    check(api_get_map_value("m", "k") == NULL, "a set into a missing map stores nothing");
    api_create_map("m");
    api_set_map_value("m", "k", &b);
    check(api_get_map_value("m", "k") == &b, "a value in a created map reads back");
    api_set_map_value("m", "k", NULL);
    check(api_get_map_value("m", "k") == NULL, "a stored null reads as missing");
    api_destroy_map("m");
    check(api_get_map_value("m", "k") == NULL, "a destroyed map holds nothing");

    /* The global map is the map named "__global_unique__", so destroying it by that name removes
       it. Until it is created again, global sets are dropped. */
    api_destroy_map("__global_unique__");
    api_set_global_value("k", &b);
    check(api_get_global_value("k") == NULL, "with the global map gone a set stores nothing");
    api_create_map("__global_unique__");
    check(api_get_global_value("k") == NULL, "a recreated global map is empty");

    check(api_get_map_value(NULL, "k") == NULL && api_get_global_value(NULL) == NULL,
          "a null name or key names nothing");
    return failures == 0 ? 0 : 1;
}
