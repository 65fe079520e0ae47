/*
 * Compresses whole strings in one call, and large runs of zeros as a stream. The streaming path
 * hands input blocks to an encoder step, which empties a fixed output buffer into the file after
 * each encoder call, so memory use does not grow with the number of zeros. The step is told which
 * block is the last, and that is what makes the encoder finish its stream.
 */
#include "support/Compressed.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace skorvane::test {

std::string gzipOf(std::string_view plain, bool zlib) {
    z_stream z{};
    // 15 selects the zlib wrapper, and 15 + 16 = 31 the gzip one.
    if (deflateInit2(&z, 6, Z_DEFLATED, zlib ? 15 : 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The result is kept and checked after deflateEnd, so the stream's memory is freed before a
    // throw.
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string brotliOf(std::string_view plain) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                               plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("BrotliEncoderCompress");
    out.resize(size);
    return out;
}

namespace {

// Lets a unique_ptr close the file on each way out, exceptions included.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Feeds `zeros` zero bytes and then `tail` to `step`, a block at a time.
template <typename Step>
void feedPlain(std::uint64_t zeros, std::string_view tail, Step step) {
    // One block of 1 MiB serves every round. For 2.5 MiB of zeros, `step` gets it twice in full,
    // then its first 524288 bytes, then `tail`.
    const std::vector<char> block(1 << 20, '\0');
    while (zeros > 0) {
        const std::size_t n = zeros < block.size() ? static_cast<std::size_t>(zeros) : block.size();
        step(block.data(), n, false);
        zeros -= n;
    }
    // Runs even when `tail` is empty, since this call alone carries the flag that ends the stream.
    step(tail.data(), tail.size(), true);
}

}  // namespace

std::uint64_t writeBomb(const std::string& path, std::uint64_t zeros, std::string_view tail,
                        bool brotli) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) throw std::runtime_error("cannot write " + path);
    std::vector<unsigned char> out(1 << 16);
    std::uint64_t written = 0;
    // Writes the first `n` bytes of `out` and counts them. The total becomes the return value, so
    // the encoded output must all pass through here.
    auto put = [&](std::size_t n) {
        if (std::fwrite(out.data(), 1, n, file.get()) != n) throw std::runtime_error("fwrite");
        written += n;
    };
    if (brotli) {
        BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
        BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 1);
        feedPlain(zeros, tail, [&](const char* data, std::size_t size, bool last) {
            std::size_t availIn = size;
            const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(data);
            const BrotliEncoderOperation op =
                last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
            // One block may yield more than 64 KiB, or nothing yet while the encoder buffers. The
            // loop goes on until the input is taken and no output waits, and for the last block
            // until the stream is finished.
            do {
                std::size_t availOut = out.size();
                uint8_t* nextOut = out.data();
                if (!BrotliEncoderCompressStream(state, op, &availIn, &nextIn, &availOut, &nextOut,
                                                 nullptr))
                    throw std::runtime_error("BrotliEncoderCompressStream");
                put(out.size() - availOut);
            } while (availIn > 0 || BrotliEncoderHasMoreOutput(state) ||
                     (last && !BrotliEncoderIsFinished(state)));
        });
        BrotliEncoderDestroyInstance(state);
        return written;
    }
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    feedPlain(zeros, tail, [&](const char* data, std::size_t size, bool last) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(size);
        int rc;
        // A full output buffer means deflate may hold more, so it is called again with an empty
        // one. Space left over means the input is used up. The last block must also reach
        // Z_STREAM_END, which is when the gzip trailer has been written.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            put(out.size() - z.avail_out);
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
    });
    deflateEnd(&z);
    return written;
}

}  // namespace skorvane::test
