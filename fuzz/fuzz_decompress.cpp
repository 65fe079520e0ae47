// Fuzz targets: the streaming decompressor (platform/Decompress), one program per codec, built
// from this file with SKORVANE_FUZZ_CODEC set: fuzz_gzip (1), fuzz_zlib (2), fuzz_brotli (3).
// One program per codec rather than a codec byte: each codec's corpus holds streams of that
// codec only, so a mutation is never wasted on a stream read with the wrong decoder, and each
// campaign's coverage tells about one decoder.
//
// Input layout: byte 0 gives the size of the blocks (1 to 128 bytes) and, for gzip, bit 7 asks
// for several members in one stream (as gzip(1) writes them); the rest is the compressed data.
// fuzz_zlib reads each input three ways: as zlib, as HTTP's "deflate" (zlib, or raw deflate
// when the first two bytes are no zlib header) and as raw deflate.
//
// The data is decompressed whole, in blocks of that size, byte by byte (inputs of up to 4 KiB),
// and by the plain reference: the library itself driven in one call with a large buffer.
// Any difference aborts: in the plain bytes (compared up to 1 MiB; for damaged data, one must
// begin the other, as a decoder may hand out more before it finds the damage when its input
// comes in pieces), in where the stream ended, in whether it failed, in whether finish() says
// the stream was whole; so does an error without a reason, a block larger than kBlockSize, or
// bytes taken after the end.
#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Decompress.h"

#ifndef SKORVANE_FUZZ_CODEC
#error "SKORVANE_FUZZ_CODEC must be 1 (gzip), 2 (zlib) or 3 (brotli)"
#endif

namespace {

using skorvane::fuzz::failed;
using skorvane::platform::Codec;
using skorvane::platform::Decompressor;

constexpr const char* kTarget = SKORVANE_FUZZ_CODEC == 1   ? "fuzz_gzip"
                                : SKORVANE_FUZZ_CODEC == 2 ? "fuzz_zlib"
                                                           : "fuzz_brotli";
constexpr std::size_t kEnough = 1 << 20;

// What a decompression came to.
struct Outcome {
    std::string plain;      // the first kEnough plain bytes
    bool enough = false;    // stopped once kEnough plain bytes were seen
    bool ended = false;     // the stream ended within the data
    bool failed = false;    // the data is damaged
    bool whole = false;     // finish(): the stream had ended, nothing missing
    std::size_t taken = 0;  // bytes of the data that belong to the stream (when ended)

    bool operator==(const Outcome& o) const {
        if (enough || o.enough) return enough == o.enough && plain == o.plain;
        if (failed || o.failed) {
            // How much a decoder hands out before it finds damage depends on how its input was
            // cut (brotli keeps a meta-block's bytes until it is whole): one must begin the other.
            const bool shorter = plain.size() < o.plain.size();
            return failed == o.failed && whole == o.whole &&
                   (shorter ? o.plain : plain).starts_with(shorter ? plain : o.plain);
        }
        return plain == o.plain && ended == o.ended && whole == o.whole &&
               (!ended || taken == o.taken);
    }
};

std::string describe(const Outcome& o) {
    const std::string bytes = std::to_string(o.plain.size()) + " bytes";
    if (o.enough) return bytes + ", stopped at the limit";
    return bytes + (o.ended ? ", ended after " : ", not ended, ") + std::to_string(o.taken) +
           " bytes taken" + (o.failed ? ", failed" : "") + (o.whole ? ", whole" : ", not whole");
}

struct Enough {};

// The plain bytes kept, up to kEnough.
void keep(Outcome& o, const char* data, std::size_t size) {
    o.plain.append(data, std::min(size, kEnough - o.plain.size()));
    if (o.plain.size() >= kEnough) {
        o.enough = true;
        throw Enough{};
    }
}

Outcome decompress(Decompressor& d, Codec codec, bool multiMember, std::string_view data,
                   std::size_t block) {
    Outcome o;
    d.reset(codec, multiMember);
    try {
        for (std::size_t at = 0; at < data.size() && !d.ended() && !d.failed(); at += block) {
            const std::size_t size = std::min(block, data.size() - at);
            const std::size_t used =
                d.feed(data.data() + at, size, [&](const char* p, std::size_t n) {
                    if (n == 0 || n > Decompressor::kBlockSize)
                        failed(kTarget, "a block of " + std::to_string(n) + " bytes");
                    keep(o, p, n);
                });
            if (used > size) failed(kTarget, "took more bytes than it was given");
            if (used < size && !d.ended() && !d.failed())
                failed(kTarget, "left bytes untaken while still running");
            o.taken += used;
        }
    } catch (const Enough&) {
        return o;
    }
    o.ended = d.ended();
    o.failed = d.failed();
    if (o.failed && d.error().empty()) failed(kTarget, "failed without a reason");
    o.whole = d.finish();
    if (!o.whole && d.error().empty()) failed(kTarget, "not whole without a reason");
    // Nothing is taken after the end.
    if (o.ended) {
        const std::size_t more = d.feed(
            "x", 1, [](const char*, std::size_t) { failed(kTarget, "plain bytes after the end"); });
        if (more != 0) failed(kTarget, "took a byte after the end");
    }
    return o;
}

#if SKORVANE_FUZZ_CODEC != 3
// zlib in one call per member: a large output buffer, all the data given at once.
Outcome referenceZlib(int windowBits, bool multiMember, std::string_view data) {
    Outcome o;
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) failed(kTarget, "inflateInit2");
    static std::vector<char> out(1 << 20);  // made once: the target runs thousands of times
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    try {
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            keep(o, out.data(), out.size() - z.avail_out);
            if (rc == Z_STREAM_END) {
                if (multiMember && z.avail_in > 0) {
                    // Another member, or bytes that are none.
                    if (*z.next_in != 0x1f) {
                        o.failed = true;
                        break;
                    }
                    inflateReset(&z);
                    continue;
                }
                o.ended = !multiMember;
                o.whole = true;
                break;
            }
            if (rc == Z_OK) continue;
            if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the data ends early
            o.failed = true;
            break;
        }
    } catch (const Enough&) {
    }
    o.taken = data.size() - z.avail_in;
    inflateEnd(&z);
    return o;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t block = std::size_t(bytes[0] & 0x7f) + 1;
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    struct Way {
        Codec codec;
        bool multiMember;
        Outcome reference;
    };
    std::vector<Way> ways;
#if SKORVANE_FUZZ_CODEC == 1
    const bool multi = bytes[0] & 0x80;
    ways.push_back({Codec::Gzip, multi, referenceZlib(16 + MAX_WBITS, multi, data)});
#elif SKORVANE_FUZZ_CODEC == 2
    ways.push_back({Codec::Zlib, false, referenceZlib(MAX_WBITS, false, data)});
    ways.push_back({Codec::RawDeflate, false, referenceZlib(-MAX_WBITS, false, data)});
    // HTTP's deflate: zlib when the first two bytes make a zlib header, else raw.
    const bool zlibHead =
        data.size() >= 2 && (data[0] & 0x0f) == 8 &&
        (static_cast<unsigned char>(data[0]) >> 4) <= 7 &&
        ((static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1])) % 31 ==
            0;
    ways.push_back({Codec::Deflate, false,
                    data.size() < 2
                        ? Outcome{}
                        : referenceZlib(zlibHead ? MAX_WBITS : -MAX_WBITS, false, data)});
#else
    {
        // brotli in one call with a large output buffer.
        Outcome o;
        BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        static std::vector<char> out(1 << 20);
        std::size_t availIn = data.size();
        const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(data.data());
        try {
            for (;;) {
                std::size_t availOut = out.size();
                uint8_t* nextOut = reinterpret_cast<uint8_t*>(out.data());
                const BrotliDecoderResult rc = BrotliDecoderDecompressStream(
                    state, &availIn, &nextIn, &availOut, &nextOut, nullptr);
                keep(o, out.data(), out.size() - availOut);
                if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
                if (rc == BROTLI_DECODER_RESULT_SUCCESS) o.ended = o.whole = true;
                if (rc == BROTLI_DECODER_RESULT_ERROR) o.failed = true;
                break;
            }
        } catch (const Enough&) {
        }
        o.taken = data.size() - availIn;
        BrotliDecoderDestroyInstance(state);
        ways.push_back({Codec::Brotli, false, o});
    }
#endif

    // One decompressor for every input and way, as each reader keeps its own.
    static Decompressor d;
    for (const Way& way : ways) {
        const Outcome whole =
            decompress(d, way.codec, way.multiMember, data, data.empty() ? 1 : data.size());
        const Outcome blocks = decompress(d, way.codec, way.multiMember, data, block);
        const std::string name = "codec " + std::to_string(static_cast<int>(way.codec));
        if (!(whole == way.reference))
            failed(kTarget, name + " whole: " + describe(whole) +
                                "\n  reference: " + describe(way.reference));
        if (!(blocks == whole))
            failed(kTarget, name + " in blocks of " + std::to_string(block) + ": " +
                                describe(blocks) + "\n  whole: " + describe(whole));
        if (data.size() <= 4096) {
            const Outcome one = decompress(d, way.codec, way.multiMember, data, 1);
            if (!(one == whole))
                failed(kTarget,
                       name + " byte by byte: " + describe(one) + "\n  whole: " + describe(whole));
        }
    }
    return 0;
}
