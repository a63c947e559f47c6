/*
 * Escapes client-chosen bytes for a log line: printable bytes and every byte from 0x80 up pass
 * unchanged, while control bytes become short escapes.
 */
#include "hub_log.h"

std::string log_text(const char* p, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // Cast to unsigned so bytes from 0x80 up compare as high values and shift to a kHex index
        // from 0 to 15.
        const auto c = static_cast<unsigned char>(p[i]);
        if (c >= 0x20 && c != 0x7f) {
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            // Byte 0x1b gives kHex[1] and kHex[11], so it is written as \x1b.
            const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
            out.append(esc, 4);
        }
    }
    return out;
}
