// Opening pages safely, reading them, and normalising their text.
#include "platform/TextInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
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

void TextInput::Open(const std::string& path) {
    Close();
    path_.assign(path);
    struct stat st;
    // Look before opening: a device or FIFO named like a page is never opened at all. A path too
    // long for stat is still safe, since the open below never waits and is checked again.
    if (::stat(path.c_str(), &st) == 0) {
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
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::size_t TextInput::Read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = ::read(fd_.get(), buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        throw systemError(path_, errno);
    }
}

std::size_t normalizeBytes(const char* in, std::size_t size, char* out) {
    char* const start = out;
    std::size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time: lower-case them all, then store them whole unless the chunk holds a
    // line end, which typical pages have only every few dozen bytes.
    const __m128i shift = _mm_set1_epi8(static_cast<char>(128 - 'A'));
    const __m128i upperBound = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i caseBit = _mm_set1_epi8(32);
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= size; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(v, shift), upperBound);
        __m128i lowered = _mm_add_epi8(v, _mm_and_si128(upper, caseBit));
        int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        if (ends == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowered);
            out += 16;
        } else {
            alignas(16) char chunk[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(chunk), lowered);
            for (int k = 0; k < 16; ++k)
                if (!(ends & (1 << k))) *out++ = chunk[k];
        }
    }
#endif
    for (; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '\n' || c == '\r') continue;
        *out++ = lowerByte(c);
    }
    return static_cast<std::size_t>(out - start);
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
        *out++ = unit < 0x80 ? lowerByte(static_cast<unsigned char>(unit)) : static_cast<char>(0x80);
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
