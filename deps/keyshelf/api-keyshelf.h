/* keyshelf: a process-wide set of named maps from text keys to pointers.
 *
 * The six api_ functions are plain C and this header serves a C program;
 * the class behind them, MapMgr, is seen only by C++.
 *
 * The store never frees, copies or dereferences what it holds: whoever
 * stores a pointer owns what it points to. It takes no lock: callers
 * serialise their calls.
 *
 * - The global map is the map named "__global_unique__", which exists from
 *   the store's first use; api_set_global_value and api_get_global_value are
 *   a set and a get on it. A caller may destroy it like any map: a global set
 *   then stores nothing and a global get returns null, until a create of that
 *   name makes it anew, empty.
 * - A set stores only into a map that exists: into a missing map it stores
 *   nothing, and it never creates one. A set on a key already held replaces
 *   its value. A create of an existing map leaves it and its keys as they
 *   are; a destroy of a missing map does nothing.
 * - A get returns null for a missing map or key, and also for a key under
 *   which null was stored: the two cannot be told apart.
 * - Names and keys are NUL-terminated texts compared byte for byte; the empty
 *   text is a name like any other. A null map name or key names nothing: a
 *   create, destroy or set with one does nothing and a get returns null.
 * - The C functions throw nothing: one that runs out of memory does nothing,
 *   a get then returning null, and leaves the store as it was. The methods of
 *   MapMgr let the allocator's exception pass, the store again as it was.
 * - The store ends with the library: no call may come once the library has
 *   been unloaded, nor while the process's static objects are being
 *   destroyed at exit.
 */
#pragma once

#if defined(_WIN32)
#define KEYSHELF_API __declspec(dllexport)
#else
#define KEYSHELF_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#include <string>
#include <unordered_map>

class MapMgr {
public:
    KEYSHELF_API static MapMgr& instance();

    KEYSHELF_API void create(const char* name);
    KEYSHELF_API void destroy(const char* name);
    KEYSHELF_API void set(const char* name, const char* key, void* value);
    KEYSHELF_API void* get(const char* name, const char* key);
    KEYSHELF_API void global_set(const char* key, void* value);
    KEYSHELF_API void* global_get(const char* key);

    MapMgr(const MapMgr&) = delete;
    MapMgr& operator=(const MapMgr&) = delete;

private:
    MapMgr();
    ~MapMgr();

    std::unordered_map<std::string, std::unordered_map<std::string, void*>> maps_;
};

extern "C" {
#endif

KEYSHELF_API void api_create_map(const char* map_name);
KEYSHELF_API void api_destroy_map(const char* map_name);
KEYSHELF_API void api_set_map_value(const char* map_name, const char* key, void* value);
KEYSHELF_API void* api_get_map_value(const char* map_name, const char* key);
KEYSHELF_API void api_set_global_value(const char* key, void* value);
KEYSHELF_API void* api_get_global_value(const char* key);

#ifdef __cplusplus
}
#endif
