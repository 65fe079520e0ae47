// Fuzz target: a page's bytes, fed in blocks cut anywhere, through the text normalisers and the
// one-pass matcher, against the plain reference (UTF-16 decoding, CR/LF removal, lower-casing,
// then one substring search per pattern of each rule). Any difference aborts:
//  - the plain normaliser's text must equal the reference text;
//  - the scanner's normaliser must keep exactly the line ends no signature can span (the runs of
//    CR and LF at the start of the page or after a byte no pattern holds, in either letter case)
//    and drop every other one: its text must equal the reference's text of that rule, built from
//    the patterns as the reference writes them out;
//  - that text without its CR and LF must be the reference text;
//  - the patterns the matcher finds in the scanner's text must hit exactly the reference's rules,
//    and so must a first look over that text in the same blocks (with the whole text again
//    where the first look calls for it).
//
// Input layout: the low three bits of the first byte say how many block sizes follow (0 to 7);
// each of those bytes gives a block size of 1 to 256 bytes, used in turn until the page ends.
// With none, the page is fed as one block. Everything after the block sizes is the page.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "rules/Matcher.h"
#include "rules/RuleTable.h"
#include "scan/TextNormalizer.h"
#include "support/Reference.h"
#include "support/Signatures.h"

namespace {

using skorvane::scan::TextNormalizer;

std::string numbers(const std::vector<int>& rules) {
    std::string out;
    for (int rule : rules) out += std::to_string(rule) + " ";
    return out;
}

// CR and LF shown as \r and \n, so that where a line end went or stayed can be seen.
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return out;
}

[[noreturn]] void differ(const char* what, const std::string& program,
                         const std::string& reference) {
    std::fprintf(stderr, "fuzz_matcher: %s differ\n  program:   %s\n  reference: %s\n", what,
                 program.c_str(), reference.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t splitCount = data[0] & 7u;
    if (size < 1 + splitCount) return 0;
    std::vector<std::size_t> blocks;
    for (std::size_t i = 0; i < splitCount; ++i) blocks.push_back(std::size_t(data[1 + i]) + 1);
    std::string_view page(reinterpret_cast<const char*>(data) + 1 + splitCount,
                          size - 1 - splitCount);
    if (blocks.empty()) blocks.push_back(page.size() == 0 ? 1 : page.size());

    // One matcher and normaliser for every input, as each scanning thread keeps its own from page
    // to page.
    static skorvane::rules::PageMatcher matcher;
    static TextNormalizer scannerNormalizer(skorvane::rules::signatureBytes());
    TextNormalizer plainNormalizer;
    scannerNormalizer.reset();
    std::string plainText, scannerText, out;
    auto feed = [&](TextNormalizer& normalizer, std::string& text, const char* bytes,
                    std::size_t count, bool match) {
        out.resize(count + TextNormalizer::kSlack);
        std::size_t written =
            bytes ? normalizer.feed(bytes, count, out.data()) : normalizer.finish(out.data());
        if (match) matcher.feed(out.data(), written);
        text.append(out.data(), written);
    };
    std::size_t pos = 0;
    for (std::size_t next = 0; pos < page.size(); next = (next + 1) % blocks.size()) {
        std::size_t block = std::min(blocks[next], page.size() - pos);
        feed(plainNormalizer, plainText, page.data() + pos, block, false);
        feed(scannerNormalizer, scannerText, page.data() + pos, block, true);
        pos += block;
    }
    feed(plainNormalizer, plainText, nullptr, 0, false);
    feed(scannerNormalizer, scannerText, nullptr, 0, true);
    const std::vector<int> found = skorvane::test::rulesHit(matcher.finish());

    const std::string expectedText = skorvane::test::referencePageText(page);
    if (plainText != expectedText) differ("plain texts", plainText, expectedText);
    static const std::string signatureBytes = skorvane::test::referenceSignatureBytes();
    const std::string expectedScannerText =
        skorvane::test::referenceScannerText(page, signatureBytes);
    if (scannerText != expectedScannerText)
        differ("scanner texts", printable(scannerText), printable(expectedScannerText));
    std::string joined;
    for (char c : scannerText)
        if (c != '\r' && c != '\n') joined.push_back(c);
    if (joined != expectedText) differ("joined scanner texts", joined, expectedText);
    const std::vector<int> expected = skorvane::test::referenceRules(expectedText);
    if (found != expected) differ("rules", numbers(found), numbers(expected));

    // The scanner's way: a first look over the text in the same blocks, then the whole text
    // again where it calls for that; the rules must be the same.
    static skorvane::rules::PageMatcher firstLook;
    firstLook.setFirstLook(true);
    pos = 0;
    for (std::size_t next = 0; pos < scannerText.size(); next = (next + 1) % blocks.size()) {
        const std::size_t block = std::min(blocks[next], scannerText.size() - pos);
        firstLook.feed(scannerText.data() + pos, block);
        pos += block;
    }
    const bool again = firstLook.wantsWholeLook();
    skorvane::rules::PatternSet looked = firstLook.finish();
    if (again) {
        firstLook.setFirstLook(false);
        firstLook.feed(scannerText);
        looked = firstLook.finish();
    }
    const std::vector<int> foundFirst = skorvane::test::rulesHit(looked);
    if (foundFirst != expected)
        differ("rules after a first look", numbers(foundFirst), numbers(expected));
    return 0;
}
