// Turns a page's bytes into the text its signatures are matched against: line ends removed and
// A-Z lower-cased, block by block, with blocks cut anywhere. The first stage of reading a page.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace skorvane::scan {

namespace detail {
struct KeepRule;
}

// Which loop does the byte work. `Best` picks the widest the processor has (chosen once at run
// time); `Plain` is the portable one; `Avx2` and `Avx512` name the wide ones, so that tests run
// each where the processor has it (one it lacks gives `Best`).
enum class NormalizerKernel { Best, Plain, Avx2, Avx512 };

// The page's text: every line end (CR, LF; so CRLF as well) removed and A-Z lower-cased. A page
// that starts with a UTF-16 byte-order mark (FF FE or FE FF) is decoded from UTF-16 first: an
// ASCII code unit becomes its byte, any other unit the byte 0x80.
//
// Removing a line end costs a shuffle, keeping one costs nothing. A normaliser built with the
// bytes of the signatures keeps the line ends that no signature can span: a run of CR and LF
// whose preceding byte is none of those bytes in either letter case (most lines of a page end
// in '>'), and one at the very start of the page. A matcher finds exactly the same signatures in
// its text as in the text with every line end removed, since a signature holds neither CR nor LF.
class TextNormalizer {
public:
    // Room `feed` and `finish` may need in `out` beyond the input's size.
    static constexpr std::size_t kSlack = 32;

    // Removes every line end.
    explicit TextNormalizer(NormalizerKernel kernel = NormalizerKernel::Best);
    // Keeps the line ends that none of `signatureBytes` could span (see above).
    explicit TextNormalizer(std::string_view signatureBytes,
                            NormalizerKernel kernel = NormalizerKernel::Best);
    // Whether this processor runs `kernel`.
    static bool supports(NormalizerKernel kernel);
    ~TextNormalizer();
    TextNormalizer(TextNormalizer&&) noexcept;
    TextNormalizer& operator=(TextNormalizer&&) noexcept;

    void reset();
    // Normalises `size` bytes from `in` into `out`, which must hold `size + kSlack` bytes and not
    // overlap `in`. Returns the number of bytes written.
    std::size_t feed(const char* in, std::size_t size, char* out);
    // Ends the page: writes what is still held back (a lone first byte) into `out`, which must
    // hold kSlack bytes, and returns its size; the normaliser is then ready for the next page. An
    // odd last byte of a UTF-16 page is dropped.
    std::size_t finish(char* out);

private:
    enum class Mode { Undecided, Bytes, Utf16LE, Utf16BE };
    std::size_t feedBytes(const char* in, std::size_t size, char* out);
    std::size_t feedUtf16(const unsigned char* in, std::size_t size, char* out);

    std::unique_ptr<detail::KeepRule> rule_;  // null: every line end goes
    NormalizerKernel kernel_;
    Mode mode_ = Mode::Undecided;
    unsigned char pending_[2] = {0, 0};
    int pendingCount_ = 0;
    int last_ = -1;            // the last byte fed; -1 at the start of the page
    bool runRemoved_ = false;  // whether the run of line ends that `last_` is in goes
};

}  // namespace skorvane::scan
