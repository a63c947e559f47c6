// Arbitrary bytes through the reader; whatever it accepts must dump to a text
// that reads back to an equal value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/same_value.h"
#include "json11.hpp"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string err;
    const json11::Json v = json11::Json::parse(text, err);
    if (v.is_null()) return 0;
    check(err.empty());
    const std::string dumped = v.dump();
    const json11::Json back = json11::Json::parse(dumped, err);
    check(err.empty() && json11_test::same(v, back));
    return 0;
}
