/*
 * Builds the expected text and rule numbers by slow, direct steps, keeping nothing between calls.
 * A page is first normalised: referencePageText turns a marked UTF-16 page into one byte per unit
 * and hands that to referenceText, and referenceScannerText defers to it for such a page.
 * referenceRules then searches the result. The patterns are lower-case and the search is exact, so
 * text that was not lower-cased first can miss hits.
 */
#include "support/Reference.h"

#include "support/Signatures.h"

namespace skorvane::test {

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isUtf16(std::string_view bytes) {
    return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

}  // namespace

std::string referenceText(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        if (isLineEnd(c)) continue;
        text.push_back(lower(c));
    }
    return text;
}

std::string referenceScannerText(std::string_view bytes, std::string_view signatureBytes) {
    if (isUtf16(bytes)) return referencePageText(bytes);
    // Both sides are lower-cased, so 'R' in the page counts when the signatures hold 'r'.
    auto signatureByte = [&](char c) {
        for (char s : signatureBytes)
            if (lower(s) == lower(c)) return true;
        return false;
    };
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        if (!isLineEnd(bytes[i])) {
            text.push_back(lower(bytes[i++]));
            continue;
        }
        // The run is taken whole, so the byte before it is never itself a line end. With signature
        // bytes "run", "r\r\nu" gives "ru", while "x\r\nu" keeps its CR LF.
        std::size_t end = i;
        while (end < bytes.size() && isLineEnd(bytes[end])) ++end;
        if (i == 0 || !signatureByte(bytes[i - 1])) text.append(bytes.substr(i, end - i));
        i = end;
    }
    return text;
}

std::string referenceSignatureBytes() {
    const std::string patterns[] = {"shl.reg",
                                    "script",
                                    kKeyPolicies,
                                    kKeyWinlogon,
                                    kKeyInternetExplorer,
                                    kKeyLanman,
                                    kKeyRun,
                                    "www.whg.test",
                                    "worm.whb.test/worm.htm",
                                    "autotest",
                                    "format"};
    std::string bytes;
    for (const auto& pattern : patterns) bytes += pattern;
    return bytes;
}

std::string referencePageText(std::string_view bytes) {
    if (!isUtf16(bytes)) return referenceText(bytes);
    const bool little = bytes.starts_with("\xFF\xFE");
    std::string units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        unsigned char lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
        unsigned char hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
        // The bytes were made unsigned above, as a negative char would spoil the sum: in a
        // little-endian page 41 00 gives 0x41, and 0A 0D gives 0x0D0A, which becomes 0x80.
        unsigned unit = lo | (hi << 8);
        units.push_back(unit < 0x80 ? static_cast<char>(unit) : '\x80');
    }
    // Line ends go only after decoding, so a unit that merely contains the bytes 0D or 0A is not
    // taken for one.
    return referenceText(units);
}

std::vector<int> referenceRules(std::string_view text) {
    auto has = [&](std::string_view pattern) {
        return text.find(pattern) != std::string_view::npos;
    };
    const std::string_view policies = kKeyPolicies;
    const std::string_view winlogon = kKeyWinlogon;
    const std::string_view ie = kKeyInternetExplorer;
    const std::string_view lanman = kKeyLanman;
    const std::string_view run = kKeyRun;
    struct Pair {
        std::string_view first, second;
    };
    // A row's place gives its rule number, so the order matters. An empty second pattern marks a
    // rule that needs only its first.
    const Pair table[13] = {
        {"shl.reg", policies},  {"script", policies}, {winlogon, "shl.reg"},
        {winlogon, "script"},   {ie, "shl.reg"},      {ie, "script"},
        {lanman, "shl.reg"},    {lanman, "script"},   {run, "shl.reg"},
        {run, "script"},        {"www.whg.test", {}}, {"worm.whb.test/worm.htm", {}},
        {"autotest", "format"},
    };
    std::vector<int> hits;
    for (int i = 0; i < 13; ++i) {
        bool first = has(table[i].first);  // both searches always run
        bool second = table[i].second.empty() || has(table[i].second);
        // Text holding only "script" and the Run key fills row 9, counted from 0, and yields rule
        // 10.
        if (first && second) hits.push_back(i + 1);
    }
    return hits;
}

}  // namespace skorvane::test
