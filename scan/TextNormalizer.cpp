// Line-end removal and lower-casing, thirty-two or sixty-four bytes at a time where the processor
// allows it (chosen at run time).
#include "scan/TextNormalizer.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "scan/detail/NormalizerKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SKORVANE_X86 1
#endif

namespace skorvane::scan {

namespace detail {

namespace {

inline bool isLineEnd(int c) { return c == '\n' || c == '\r'; }

inline char lowerByte(unsigned char c) {
    return static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c + 32 : c);
}

// Whether a run of line ends that starts after byte `last` goes. `keep` is null when every line
// end goes.
inline bool removeRunAfter(int last, const KeepRule* keep) {
    if (!keep) return true;
    return last >= 0 && !keep->keepAfter[static_cast<unsigned char>(last)];
}

}  // namespace

std::size_t feedPlain(const unsigned char* in, std::size_t size, char* out, LineState& st,
                      const KeepRule* keep) {
    char* const start = out;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = in[i];
        if (isLineEnd(c)) {
            if (!isLineEnd(st.last)) st.runRemoved = removeRunAfter(st.last, keep);
            if (!st.runRemoved) *out++ = static_cast<char>(c);
        } else {
            *out++ = lowerByte(c);
        }
        st.last = c;
    }
    return static_cast<std::size_t>(out - start);
}

namespace {

#ifdef SKORVANE_X86

// For each 8-bit mask of bytes to drop: the positions of the bytes to keep, packed to the front.
struct CompactTable {
    alignas(8) unsigned char keep[256][8];
    unsigned char count[256];
    constexpr CompactTable() : keep(), count() {
        for (int mask = 0; mask < 256; ++mask) {
            int n = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (!(mask & (1 << bit))) keep[mask][n++] = static_cast<unsigned char>(bit);
            for (int k = n; k < 8; ++k) keep[mask][k] = 0x80;
            count[mask] = static_cast<unsigned char>(n);
        }
    }
};
constexpr CompactTable kCompact;

// Stores the 16 bytes of `lowered` without those in `remove`; writes 16 bytes at `out` in any
// case and returns how many count.
__attribute__((target("avx2"))) inline std::size_t compact16(__m128i lowered, unsigned remove,
                                                             char* out) {
    if (remove == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowered);
        return 16;
    }
    const unsigned lo = remove & 0xff, hi = remove >> 8;
    std::uint64_t loIdx, hiIdx;
    std::memcpy(&loIdx, kCompact.keep[lo], 8);
    std::memcpy(&hiIdx, kCompact.keep[hi], 8);
    hiIdx += 0x0808080808080808ull;  // the high half's positions; 0x80 stays >= 0x80 (zeroed)
    const __m128i packed = _mm_shuffle_epi8(
        lowered, _mm_set_epi64x(static_cast<long long>(hiIdx), static_cast<long long>(loIdx)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kCompact.count[lo]),
                     _mm_unpackhi_epi64(packed, packed));
    return kCompact.count[lo] + kCompact.count[hi];
}

__attribute__((target("avx2"))) std::size_t feedAvx2(const unsigned char* in, std::size_t size,
                                                     char* out, LineState& state,
                                                     const KeepRule* keep) {
    // The output position never runs ahead of the input position, so every store, 32 bytes
    // from the output position at most, stays within the input's extent.
    std::size_t i = 0, o = 0;
    const __m256i shift = _mm256_set1_epi8(static_cast<char>(128 - 'A'));
    const __m256i upperBound = _mm256_set1_epi8(static_cast<char>(-128 + 26));
    const __m256i caseBit = _mm256_set1_epi8(32);
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i loTable = _mm256_setzero_si256(), hiTable = _mm256_setzero_si256();
    if (keep) {
        loTable = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(keep->lo.data())));
        hiTable = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(keep->hi.data())));
    }
    // What the chunks need to know of the byte before them, kept in registers: whether it is a
    // line end, whether a line end after it must go, and whether its run of line ends goes.
    std::uint64_t prevEnd = isLineEnd(state.last) ? 1 : 0;
    std::uint64_t prevSticky = !prevEnd && removeRunAfter(state.last, keep) ? 1 : 0;
    std::uint64_t runRemoved = state.runRemoved ? 1 : 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i upper = _mm256_cmpgt_epi8(upperBound, _mm256_add_epi8(v, shift));
        const __m256i lowered = _mm256_add_epi8(v, _mm256_and_si256(upper, caseBit));
        const std::uint64_t ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr))));
        std::uint64_t remove = ends;
        std::uint64_t sticky = 0;
        if (keep) {
            // No branch on whether the chunk holds a line end (a third of them do, at random):
            // the bytes after which a line end must go are marked with a nibble lookup, then the
            // runs of line ends that start after one of them, or go on from a run that goes, are
            // found with one addition: adding a run's first bit carries through that run.
            const __m256i cls = _mm256_and_si256(
                _mm256_shuffle_epi8(loTable, _mm256_and_si256(v, nibble)),
                _mm256_shuffle_epi8(hiTable, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
            sticky = ~static_cast<std::uint32_t>(
                         _mm256_movemask_epi8(_mm256_cmpeq_epi8(cls, _mm256_setzero_si256()))) &
                     0xffffffffull;
            const std::uint64_t starts = ends & ~((ends << 1) | prevEnd);
            const std::uint64_t flagged =
                (starts & ((sticky << 1) | prevSticky)) | (ends & prevEnd & runRemoved);
            remove = ends & ~(ends + flagged);
        }
        runRemoved = (remove >> 31) & 1;
        prevEnd = (ends >> 31) & 1;
        prevSticky = (sticky >> 31) & 1;
        if (remove == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), lowered);
            o += 32;
            continue;
        }
        o += compact16(_mm256_castsi256_si128(lowered), remove & 0xffff, out + o);
        o += compact16(_mm256_extracti128_si256(lowered, 1), (remove >> 16) & 0xffff, out + o);
    }
    if (i > 0) {
        state.last = in[i - 1];
        state.runRemoved = runRemoved != 0;
    }
    return o + feedPlain(in + i, size - i, out + o, state, keep);
}

// The same sixty-four bytes at a time: the masks live in mask registers, the keep rule's two
// lookups end in one test, and the bytes to drop go in one compress.
__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi2,popcnt"))) std::size_t feedAvx512(
    const unsigned char* in, std::size_t size, char* out, LineState& state, const KeepRule* keep) {
    // As above: every store, 64 bytes from the output position, stays within the input's extent.
    std::size_t i = 0, o = 0;
    const __m512i capitalA = _mm512_set1_epi8('A');
    const __m512i letters = _mm512_set1_epi8(26);
    const __m512i caseBit = _mm512_set1_epi8(32);
    const __m512i lf = _mm512_set1_epi8('\n');
    const __m512i cr = _mm512_set1_epi8('\r');
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    __m512i loTable = _mm512_setzero_si512(), hiTable = _mm512_setzero_si512();
    if (keep) {
        // (The masked broadcast: the plain one reads an undefined register, which GCC 12 warns of.)
        loTable = _mm512_mask_broadcast_i32x4(
            loTable, 0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(keep->lo.data())));
        hiTable = _mm512_mask_broadcast_i32x4(
            hiTable, 0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(keep->hi.data())));
    }
    std::uint64_t prevEnd = isLineEnd(state.last) ? 1 : 0;
    std::uint64_t prevSticky = !prevEnd && removeRunAfter(state.last, keep) ? 1 : 0;
    std::uint64_t runRemoved = state.runRemoved ? 1 : 0;
    for (; i + 64 <= size; i += 64) {
        const __m512i v = _mm512_loadu_si512(in + i);
        const __mmask64 upper = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, capitalA), letters);
        const __m512i lowered = _mm512_mask_add_epi8(v, upper, v, caseBit);
        const std::uint64_t ends = _mm512_cmpeq_epi8_mask(v, lf) | _mm512_cmpeq_epi8_mask(v, cr);
        std::uint64_t remove = ends;
        std::uint64_t sticky = 0;
        if (keep) {
            // The runs to drop as in the AVX2 loop; a run's carry out of the top bit is lost,
            // and runRemoved carries it over.
            sticky = _mm512_test_epi8_mask(
                _mm512_shuffle_epi8(loTable, _mm512_and_si512(v, nibble)),
                _mm512_shuffle_epi8(hiTable, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
            const std::uint64_t starts = ends & ~((ends << 1) | prevEnd);
            const std::uint64_t flagged =
                (starts & ((sticky << 1) | prevSticky)) | (ends & prevEnd & runRemoved);
            remove = ends & ~(ends + flagged);
        }
        runRemoved = remove >> 63;
        prevEnd = ends >> 63;
        prevSticky = sticky >> 63;
        // Most chunks lose no byte (a line end that stays costs nothing), and the compress is
        // slow: only the others take it.
        if (remove == 0) {
            _mm512_storeu_si512(out + o, lowered);
            o += 64;
            continue;
        }
        _mm512_storeu_si512(out + o, _mm512_maskz_compress_epi8(~remove, lowered));
        o += 64 - static_cast<std::size_t>(__builtin_popcountll(remove));
    }
    if (i > 0) {
        state.last = in[i - 1];
        state.runRemoved = runRemoved != 0;
    }
    return o + feedAvx2(in + i, size - i, out + o, state, keep);
}

#endif

}  // namespace

FeedFn kernelFeed(NormalizerKernel kernel) {
    switch (kernel) {
        case NormalizerKernel::Plain:
            return feedPlain;
        case NormalizerKernel::Best:
            return bestFeed();
#ifdef SKORVANE_X86
        case NormalizerKernel::Avx2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") ? feedAvx2 : nullptr;
        case NormalizerKernel::Avx512:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                           __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt")
                       ? feedAvx512
                       : nullptr;
#else
        case NormalizerKernel::Avx2:
        case NormalizerKernel::Avx512:
            return nullptr;
#endif
    }
    return nullptr;
}

FeedFn bestFeed() {
    static const FeedFn fn = [] {
        for (auto kernel : {NormalizerKernel::Avx512, NormalizerKernel::Avx2})
            if (FeedFn feed = kernelFeed(kernel)) return feed;
        return feedPlain;
    }();
    return fn;
}

}  // namespace detail

bool TextNormalizer::supports(NormalizerKernel kernel) {
    return detail::kernelFeed(kernel) != nullptr;
}

TextNormalizer::TextNormalizer(NormalizerKernel kernel) : kernel_(kernel) {
    if (!supports(kernel)) kernel_ = NormalizerKernel::Best;
}

TextNormalizer::~TextNormalizer() = default;
TextNormalizer::TextNormalizer(TextNormalizer&&) noexcept = default;
TextNormalizer& TextNormalizer::operator=(TextNormalizer&&) noexcept = default;

TextNormalizer::TextNormalizer(std::string_view signatureBytes, NormalizerKernel kernel)
    : rule_(std::make_unique<detail::KeepRule>()),
      kernel_(supports(kernel) ? kernel : NormalizerKernel::Best) {
    detail::KeepRule& rule = *rule_;
    rule.keepAfter.fill(true);
    for (unsigned char c : signatureBytes) {
        rule.keepAfter[c] = false;
        if (c >= 'a' && c <= 'z') rule.keepAfter[c - 32] = false;
        if (c >= 'A' && c <= 'Z') rule.keepAfter[c + 32] = false;
    }
    // One bit per distinct high nibble. Past eight of them, nibbles share a bit: the tables then
    // mark more bytes than they must, and more line ends go, which changes no match.
    int bitOf[16];
    int bits = 0;
    for (int h = 0; h < 16; ++h) {
        bool used = false;
        for (int l = 0; l < 16; ++l) used = used || !rule.keepAfter[h * 16 + l];
        bitOf[h] = used ? bits++ % 8 : -1;
    }
    for (int b = 0; b < 256; ++b) {
        if (rule.keepAfter[b]) continue;
        const auto bit = static_cast<unsigned char>(1u << bitOf[b >> 4]);
        rule.hi[b >> 4] |= bit;
        rule.lo[b & 15] |= bit;
    }
}

void TextNormalizer::reset() {
    mode_ = Mode::Undecided;
    pendingCount_ = 0;
    last_ = -1;
    runRemoved_ = false;
}

std::size_t TextNormalizer::feedBytes(const char* in, std::size_t size, char* out) {
    detail::LineState state{last_, runRemoved_};
    const detail::FeedFn kernel =
        kernel_ == NormalizerKernel::Best ? detail::bestFeed() : detail::kernelFeed(kernel_);
    std::size_t written =
        kernel(reinterpret_cast<const unsigned char*>(in), size, out, state, rule_.get());
    last_ = state.last;
    runRemoved_ = state.runRemoved;
    return written;
}

std::size_t TextNormalizer::feedUtf16(const unsigned char* in, std::size_t size, char* out) {
    char* const start = out;
    const bool little = mode_ == Mode::Utf16LE;
    auto emit = [&](unsigned char b0, unsigned char b1) {
        unsigned unit = little ? (b0 | (b1 << 8)) : ((b0 << 8) | b1);
        if (unit == '\n' || unit == '\r') return;
        *out++ = unit < 0x80 ? detail::lowerByte(static_cast<unsigned char>(unit))
                             : static_cast<char>(0x80);
    };
    std::size_t i = 0;
    if (pendingCount_ == 1 && size > 0) {
        emit(pending_[0], in[0]);
        pendingCount_ = 0;
        i = 1;
    }
    for (; i + 2 <= size; i += 2) emit(in[i], in[i + 1]);
    if (i < size) {
        pending_[0] = in[i];
        pendingCount_ = 1;
    }
    return static_cast<std::size_t>(out - start);
}

std::size_t TextNormalizer::feed(const char* in, std::size_t size, char* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    if (mode_ == Mode::Bytes) return feedBytes(in, size, out);
    if (mode_ != Mode::Undecided) return feedUtf16(bytes, size, out);

    // The first two bytes decide: a byte-order mark, or plain bytes.
    std::size_t used = 0;
    while (pendingCount_ < 2 && used < size) pending_[pendingCount_++] = bytes[used++];
    if (pendingCount_ < 2) return 0;  // one byte so far; wait for the next block
    pendingCount_ = 0;
    if (pending_[0] == 0xFF && pending_[1] == 0xFE) {
        mode_ = Mode::Utf16LE;
        return feedUtf16(bytes + used, size - used, out);
    }
    if (pending_[0] == 0xFE && pending_[1] == 0xFF) {
        mode_ = Mode::Utf16BE;
        return feedUtf16(bytes + used, size - used, out);
    }
    mode_ = Mode::Bytes;
    std::size_t written = feedBytes(reinterpret_cast<const char*>(pending_), 2, out);
    return written + feedBytes(in + used, size - used, out + written);
}

std::size_t TextNormalizer::finish(char* out) {
    std::size_t written = 0;
    if (mode_ == Mode::Undecided && pendingCount_ == 1)
        written = feedBytes(reinterpret_cast<const char*>(pending_), 1, out);
    reset();
    return written;
}

}  // namespace skorvane::scan
