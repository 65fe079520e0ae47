// Opening pages safely, reading them, and normalising their text.
#include "platform/TextInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/RuntimeError.h"

namespace skorvane::platform {

namespace {

RuntimeError notRegular(const std::string& path) {
    return RuntimeError(path, 0, "not a regular file");
}

inline char lowerByte(unsigned char c) {
    return static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c + 32 : c);
}

}  // namespace

void TextInput::Open(const std::string& path, bool listedAsRegular) {
    Close();
    path_.assign(path);
    struct stat st;
    // Look before opening: a device or FIFO named like a page is never opened at all. A path too
    // long for stat is still safe, since the open below never waits and is checked again.
    if (listedAsRegular) {
        // The listing looked already.
    } else if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw notRegular(path);
    } else if (errno != ENAMETOOLONG) {
        throw systemError(path, errno);
    }
    int fd = openPath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw systemError(path, errno);
    fd_.reset(fd);
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        Close();
        throw systemError(path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        Close();
        throw notRegular(path);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

std::size_t TextInput::Read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::read(fd_.get(), buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        throw systemError(path_, errno);
    }
}

namespace {

std::size_t normalizeScalar(const char* in, std::size_t size, char* out) {
    char* const start = out;
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '\n' || c == '\r') continue;
        *out++ = lowerByte(c);
    }
    return static_cast<std::size_t>(out - start);
}

#if defined(__x86_64__) || defined(__i386__)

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

// Sixteen bytes: lower-case A-Z, then drop CR and LF by shuffling the kept bytes together. Returns
// the number of bytes stored; writes 16 bytes at `out` in any case.
__attribute__((target("ssse3"))) inline std::size_t normalize16(const char* in, char* out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i upper =
        _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - 'A'))),
                       _mm_set1_epi8(static_cast<char>(-128 + 26)));
    const __m128i lowered = _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(32)));
    const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))));
    if (ends == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowered);
        return 16;
    }
    const unsigned lo = ends & 0xff, hi = ends >> 8;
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

__attribute__((target("ssse3"))) std::size_t normalizeSsse3(const char* in, std::size_t size,
                                                            char* out) {
    // Each step stores 16 bytes from its output position, which never runs ahead of its input
    // position, so the stores stay within the input's extent.
    std::size_t i = 0, o = 0;
    for (; i + 16 <= size; i += 16) o += normalize16(in + i, out + o);
    return o + normalizeScalar(in + i, size - i, out + o);
}

__attribute__((target("avx2,ssse3"))) std::size_t normalizeAvx2(const char* in, std::size_t size,
                                                                char* out) {
    std::size_t i = 0, o = 0;
    const __m256i shift = _mm256_set1_epi8(static_cast<char>(128 - 'A'));
    const __m256i upperBound = _mm256_set1_epi8(static_cast<char>(-128 + 26));
    const __m256i caseBit = _mm256_set1_epi8(32);
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    for (; i + 32 <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i ends = _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr));
        if (_mm256_testz_si256(ends, ends)) {
            const __m256i upper = _mm256_cmpgt_epi8(upperBound, _mm256_add_epi8(v, shift));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o),
                                _mm256_add_epi8(v, _mm256_and_si256(upper, caseBit)));
            o += 32;
        } else {
            o += normalize16(in + i, out + o);
            o += normalize16(in + i + 16, out + o);
        }
    }
    for (; i + 16 <= size; i += 16) o += normalize16(in + i, out + o);
    return o + normalizeScalar(in + i, size - i, out + o);
}

using NormalizeFn = std::size_t (*)(const char*, std::size_t, char*);

NormalizeFn pickNormalize() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return normalizeAvx2;
    if (__builtin_cpu_supports("ssse3")) return normalizeSsse3;
    return normalizeScalar;
}

#endif

}  // namespace

std::size_t normalizeBytes(const char* in, std::size_t size, char* out) {
#if defined(__x86_64__) || defined(__i386__)
    static const NormalizeFn fn = pickNormalize();
    return fn(in, size, out);
#else
    return normalizeScalar(in, size, out);
#endif
}

void lowerCaseAscii(std::string& text) {
    for (char& c : text) c = lowerByte(static_cast<unsigned char>(c));
}

std::size_t TextNormalizer::feedUtf16(const unsigned char* in, std::size_t size, char* out) {
    char* const start = out;
    const bool little = mode_ == Mode::Utf16LE;
    auto emit = [&](unsigned char b0, unsigned char b1) {
        unsigned unit = little ? (b0 | (b1 << 8)) : ((b0 << 8) | b1);
        if (unit == '\n' || unit == '\r') return;
        *out++ =
            unit < 0x80 ? lowerByte(static_cast<unsigned char>(unit)) : static_cast<char>(0x80);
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
    if (mode_ == Mode::Bytes) return normalizeBytes(in, size, out);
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
    std::size_t written = normalizeBytes(reinterpret_cast<const char*>(pending_), 2, out);
    return written + normalizeBytes(in + used, size - used, out + written);
}

std::size_t TextNormalizer::finish(char* out) {
    std::size_t written = 0;
    if (mode_ == Mode::Undecided && pendingCount_ == 1)
        written = normalizeBytes(reinterpret_cast<const char*>(pending_), 1, out);
    reset();
    return written;
}

}  // namespace skorvane::platform
