// Quoting names for a terminal.
#include "app/TerminalText.h"

namespace skorvane::app {

namespace {

// The length of the valid UTF-8 sequence at the start of `text` that is no control character,
// or 0 when the first byte needs escaping.
std::size_t printableSequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte without looking at the size, so `text` must not be empty; both callers
    // stop before the end of theirs.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return lead < 0x20 || lead == 0x7f ? 0 : 1;
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, min = 0x80, code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, min = 0x800, code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, min = 0x10000, code = lead & 0x07u;
    } else {
        return 0;  // a continuation byte, an overlong lead or beyond Unicode
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3fu);
    }
    // `min` turns down overlong forms: E0 80 AF decodes to 0x2F, below 0x800. F4 90 80 80 gives
    // 0x110000, beyond the last code point, and D800 to DFFF are surrogates, which UTF-8 may not
    // carry.
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    // C2 9B is well formed and decodes to (2 << 6) | 0x1B = 0x9B, yet it is still a control.
    if (code <= 0x9f) return 0;  // a C1 control
    return length;
}

}  // namespace

bool needsQuoting(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = printableSequence(text.substr(at));
        if (length == 0) return true;
        at += length;
    }
    return false;
}

std::string terminalText(std::string_view text) {
    if (!needsQuoting(text)) return std::string(text);
    static constexpr std::string_view kHex = "0123456789abcdef";
    // The two strings go by position: ESC is at index 7 of kNamed, and kNames[7] is 'e'. NUL is
    // not in kNamed, so it comes out as \x00.
    static constexpr std::string_view kNamed = "\a\b\t\n\v\f\r\x1b", kNames = "abtnvfre";
    std::string out = "$'";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = printableSequence(text.substr(at));
        if (length > 0) {
            for (std::size_t i = 0; i < length; ++i) {
                const char c = text[at + i];
                // Inside $'...' a bare quote would end the quoting and a bare backslash would
                // start an escape.
                if (c == '\\' || c == '\'') out.push_back('\\');
                out.push_back(c);
            }
            at += length;
            continue;
        }
        // Takes one byte only, then tries again at the next: C2 9B becomes \xc2, and the 9B left
        // alone becomes \x9b.
        const auto c = static_cast<unsigned char>(text[at++]);
        out.push_back('\\');
        if (const auto named = kNamed.find(static_cast<char>(c)); named != kNamed.npos) {
            out.push_back(kNames[named]);
        } else {
            out.push_back('x');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    out.push_back('\'');
    return out;
}

}  // namespace skorvane::app
