// Copy texts and folder addresses from the bytes of a path.
#include "ui/views/PathText.h"

#include <QByteArray>

namespace skorvane::ui::views {

namespace {

// The length of the UTF-8 character at the start of `s`, or 0 when none starts there.
std::size_t utf8Length(std::string_view s) {
    // Where char is signed, a byte such as 0xc3 would be negative and fail the range tests below,
    // hence the cast. Byte 0 is read unchecked: `s` must not be empty, which the callers' loops
    // ensure.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
    // 0xc0 and 0xc1 are left out, as they could only start overlong forms of ASCII characters.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong forms
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A character cut off by the end of the text counts as none. This test must come before the
    // reads of the following bytes.
    if (s.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    return length;
}

// Runs of any length become one separator: "//web///a.htm" gives "/web/a.htm".
std::string collapseSeparators(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out.push_back(c);
    return out;
}

}  // namespace

bool isUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t length = utf8Length(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

// One bad byte switches the whole text to the quoted form, but whole multi-byte characters stay
// readable in it.
QString copyText(std::string_view bytes) {
    if (isUtf8(bytes)) return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    static const char kHex[] = "0123456789abcdef";
    std::string quoted = "$'";
    while (!bytes.empty()) {
        const std::size_t length = utf8Length(bytes);
        const auto byte = static_cast<unsigned char>(bytes[0]);
        if (length > 1) {
            quoted.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
            continue;
        }
        if (length == 1 && byte >= 0x20 && byte != 0x7f) {
            if (byte == '\'' || byte == '\\') quoted.push_back('\\');
            quoted.push_back(static_cast<char>(byte));
        } else {
            // Two digits are written even for small values, since the shell reads at most two
            // after \x. The byte 0xff followed by the character 1 becomes \xff1 and is read back
            // as those two.
            quoted += "\\x";
            quoted.push_back(kHex[byte >> 4]);
            quoted.push_back(kHex[byte & 0xf]);
        }
        bytes.remove_prefix(1);
    }
    quoted.push_back('\'');
    return QString::fromUtf8(quoted.data(), static_cast<qsizetype>(quoted.size()));
}

std::string folderOf(std::string_view path) {
    std::string clean = collapseSeparators(path);
    const auto slash = clean.rfind('/');
    // A bare name such as "a.htm" lies in the current folder. For "/a.htm" the slash itself is the
    // folder, where cutting before it would leave nothing.
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : clean.substr(0, slash);
}

QUrl folderUrl(std::string_view path) {
    const std::string clean = collapseSeparators(path);
    // Separators stay as they are, while %, # and ? are encoded, as they would otherwise start an
    // escape, a fragment or a query. A byte 0xff becomes %FF.
    const QByteArray encoded =
        QByteArray(clean.data(), static_cast<qsizetype>(clean.size())).toPercentEncoding("/");
    return QUrl::fromEncoded("file://" + encoded, QUrl::StrictMode);
}

}  // namespace skorvane::ui::views
