// Small helpers for protocol text and names (HTTP and WARC headers, codec names, file name tails):
// ASCII-only case folding and trimming, and a printable form of bytes for error messages. Bytes
// outside ASCII are left as they are: no locale is ever consulted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace skorvane::platform {

inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// `s` with A-Z as a-z.
inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

// `s` without the spaces and tabs it starts or ends with.
inline std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether `a` and `b` are equal when A-Z count as a-z.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// Whether `name` ends with `tail` when A-Z count as a-z.
inline bool endsWithNoCase(std::string_view name, std::string_view tail) {
    return name.size() >= tail.size() && equalsNoCase(name.substr(name.size() - tail.size()), tail);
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
