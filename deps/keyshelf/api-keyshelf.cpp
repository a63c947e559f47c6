#include "api-keyshelf.h"

namespace {

const char* const kGlobalMap = "__global_unique__";

// The C functions' one guard: what the store throws (only a failed
// allocation can) never reaches a C caller. Every operation leaves the
// store as it was when it throws, so the call does nothing and a get
// returns null.
template <typename Op>
auto Guarded(Op&& op) noexcept -> decltype(op()) {
    try {
        return op();
    } catch (...) {
        return decltype(op())();
    }
}

}  // namespace

MapMgr::MapMgr() { maps_.emplace(kGlobalMap, std::unordered_map<std::string, void*>{}); }

MapMgr::~MapMgr() = default;

MapMgr& MapMgr::instance() {
    static MapMgr mm;
    return mm;
}

void MapMgr::create(const char* name) {
    if (name) maps_.try_emplace(name);
}

void MapMgr::destroy(const char* name) {
    if (name) maps_.erase(name);
}

void MapMgr::set(const char* name, const char* key, void* value) {
    if (!name || !key) return;
    auto it = maps_.find(name);
    if (it == maps_.end()) return;
    it->second.insert_or_assign(key, value);
}

void* MapMgr::get(const char* name, const char* key) {
    if (!name || !key) return nullptr;
    auto it = maps_.find(name);
    if (it == maps_.end()) return nullptr;
    auto kv = it->second.find(key);
    return kv == it->second.end() ? nullptr : kv->second;
}

void MapMgr::global_set(const char* key, void* value) { set(kGlobalMap, key, value); }

void* MapMgr::global_get(const char* key) { return get(kGlobalMap, key); }

extern "C" {

void api_create_map(const char* map_name) {
    Guarded([&] { MapMgr::instance().create(map_name); });
}

void api_destroy_map(const char* map_name) {
    Guarded([&] { MapMgr::instance().destroy(map_name); });
}

void api_set_map_value(const char* map_name, const char* key, void* value) {
    Guarded([&] { MapMgr::instance().set(map_name, key, value); });
}

void* api_get_map_value(const char* map_name, const char* key) {
    return Guarded([&] { return MapMgr::instance().get(map_name, key); });
}

void api_set_global_value(const char* key, void* value) {
    Guarded([&] { MapMgr::instance().global_set(key, value); });
}

void* api_get_global_value(const char* key) {
    return Guarded([&] { return MapMgr::instance().global_get(key); });
}
}
