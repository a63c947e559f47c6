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

// A text of decimal digits as atoll reads it, cut to its low 32 bits; a value
// beyond the 64-bit range saturates before the cut.
inline uint32_t DecimalTextToU32(const std::string& text) {
    return static_cast<uint32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// Leading white space, an optional sign, then the digits up to the first
// other character, taken modulo 2^32 however many there are; a minus negates
// modulo 2^32, so "-1" is 4294967295. No digits give 0.
inline uint32_t DecimalTextModU32(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    return negative ? 0u - value : value;
}

}  // namespace castvane
