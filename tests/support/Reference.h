// The plain reference the one-pass matcher must equal: the page's lines joined, lower-cased,
// then one substring search per pattern of each rule, in table order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skorvane::test {

// The page's text the plain way: every CR and LF dropped, A-Z lower-cased (bytes, no UTF-16).
std::string referenceText(std::string_view bytes);

// The page's text the plain way, UTF-16 included: after a byte-order mark (FF FE little-endian,
// FE FF big-endian) each two-byte unit is one character, CR and LF dropped, an ASCII unit kept
// as its byte (A-Z lower-cased), any other unit the byte 0x80; an odd last byte is dropped.
// Without a mark, the same as referenceText.
std::string referencePageText(std::string_view bytes);

// The numbers of the rules that hit `text` (already normalised), by 24 substring searches.
std::vector<int> referenceRules(std::string_view text);

}  // namespace skorvane::test
