// keyshelf: a process-wide set of named maps from text keys to pointers.
// The store never frees or dereferences what it holds; callers serialise
// their calls.
//
// A null map name or key names nothing: a create, destroy or set with one
// does nothing and a get returns null (the empty text is a name like any
// other). The C functions throw nothing: one that runs out of memory does
// nothing, a get then returning null, and leaves the store as it was; the
// methods of MapMgr let the allocator's exception pass, the store again as
// it was.
#pragma once

#include <string>
#include <unordered_map>

#if defined(_WIN32)
#define KEYSHELF_API __declspec(dllexport)
#else
#define KEYSHELF_API __attribute__((visibility("default")))
#endif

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
KEYSHELF_API void api_create_map(const char* map_name);
KEYSHELF_API void api_destroy_map(const char* map_name);
KEYSHELF_API void api_set_map_value(const char* map_name, const char* key, void* value);
KEYSHELF_API void* api_get_map_value(const char* map_name, const char* key);
KEYSHELF_API void api_set_global_value(const char* key, void* value);
KEYSHELF_API void* api_get_global_value(const char* key);
}
