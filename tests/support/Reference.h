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

// The text of the scanner's normaliser, built with `signatureBytes`, the plain way: as
// referencePageText, except that a run of CR and LF stays, as it is, when it starts the page or
// when the byte before it is none of `signatureBytes` in either letter case (no signature can go
// on across it); every other run goes whole. A UTF-16 page keeps no line end.
std::string referenceScannerText(std::string_view bytes, std::string_view signatureBytes);

// Every byte of the eleven patterns, as written out here.
std::string referenceSignatureBytes();

// The numbers of the rules that hit `text` (already normalised), by 24 substring searches.
std::vector<int> referenceRules(std::string_view text);

}  // namespace skorvane::test
