// Reading the host's JSON arguments, the same way for every operation.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "json11.hpp"

namespace castvane {

// True when the text parsed to anything but the JSON null. A null text counts
// as a text that does not parse.
inline bool ParseJsonArg(const char* text, json11::Json& out) {
    if (!text) {
        out = json11::Json();
        return false;
    }
    std::string err;
    out = json11::Json::parse(text, err);
    return !out.is_null();
}

// A text of decimal digits as atoll reads it, cut to its low 32 bits.
inline uint32_t DecimalTextToU32(const std::string& text) {
    return static_cast<uint32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

}  // namespace castvane
