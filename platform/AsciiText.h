// Small helpers for protocol text (HTTP and WARC headers, codec names): ASCII-only comparisons and
// a printable form of bytes for error messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skorvane::platform {

// Whether `a` and `b` are equal when A-Z count as a-z.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// At most `max` bytes of `bytes`, printable ASCII as it is and anything else as \xHH, with "..."
// when cut: what an error message quotes of data it could not understand.
inline std::string shown(std::string_view bytes, std::size_t max) {
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    if (bytes.size() > max) out += "...";
    return out;
}

}  // namespace skorvane::platform
