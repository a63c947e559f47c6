// The one guard of the bridge's boundaries: an export, a kit entry (event or
// frame), a kit call of a teardown. What the body throws (a failed allocation,
// above all) stops here with a warning line, and the call answers its type's
// default (false, null, nothing): no C++ exception crosses into the host, whose
// side may be C, or into a kit, whose frames are not ours to unwind.
#pragma once

#include <util/base.h>

#include <exception>

namespace castvane {

template <typename Body>
auto Guarded(const char* tag, const char* fn, Body&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        blog(LOG_WARNING, "[%s] fn:%s, Failed: %s", tag, fn, e.what());
    } catch (...) {
        blog(LOG_WARNING, "[%s] fn:%s, Failed", tag, fn);
    }
    return decltype(body())();
}

}  // namespace castvane
