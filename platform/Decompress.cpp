// Streaming decompression over zlib and the brotli decoder.
#include "platform/Decompress.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <cstring>
#include <new>

#include "platform/AsciiText.h"

namespace skorvane::platform {

namespace {

// Turns a compressed stream into plain bytes through one fixed output buffer, with zlib's inflate
// or the brotli decoder behind the same kind of step. feed() calls run() until a step says done;
// run() sets the engine up on a stream's first bytes, then reports what was consumed and produced.
// The state goes from Running to Ended or Failed and stays there until reset(); multi-member gzip
// passes through BetweenMembers, from where it can run again. finish() must follow the last input,
// because only then can a truncated stream be told from one still waiting for bytes.
const char* codecName(Codec codec) {
    switch (codec) {
        case Codec::Gzip:
            return "gzip";
        case Codec::Zlib:
            return "zlib";
        case Codec::RawDeflate:
        case Codec::Deflate:
            return "deflate";
        case Codec::Brotli:
            return "brotli";
    }
    return "compressed";
}

// Whether two bytes open a zlib stream (RFC 1950: deflate method, a window of at most 32 KiB,
// and the check bits). A raw deflate stream starts like this only by chance, one time in
// several hundred, and then fails with a reason rather than passing unnoticed.
bool zlibHeader(unsigned char cmf, unsigned char flg) {
    // For 0x78 0x9c the low four bits are 8, the high four are 7, and 0x789c is 30876 = 31 * 996,
    // so all three tests pass.
    return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

}  // namespace

// The whole token is compared, so surrounding blanks make it unknown. An unknown token leaves
// codec as it was.
bool codecForEncoding(std::string_view token, Codec& codec) {
    if (equalsNoCase(token, "gzip") || equalsNoCase(token, "x-gzip")) {
        codec = Codec::Gzip;
        return true;
    }
    if (equalsNoCase(token, "deflate")) {
        codec = Codec::Deflate;
        return true;
    }
    if (equalsNoCase(token, "br")) {
        codec = Codec::Brotli;
        return true;
    }
    return false;
}

// Holds the decoder states, which outlive a single stream. zlibReady keeps inflateEnd away from a
// z_stream that was never set up.
struct Decompressor::Engines {
    z_stream zlib{};
    bool zlibReady = false;
    BrotliDecoderState* brotli = nullptr;

    ~Engines() {
        if (zlibReady) inflateEnd(&zlib);
        if (brotli) BrotliDecoderDestroyInstance(brotli);
    }
};

Decompressor::Decompressor(Codec codec, bool multiMember)
    : engines_(std::make_unique<Engines>()),
      out_(new unsigned char[kBlockSize]),
      codec_(codec),
      multiMember_(multiMember) {}

Decompressor::~Decompressor() = default;

// Touches no decoder: clearing started_ makes the next run() set one up for the new codec, so a
// setup error shows up in feed(), not here.
void Decompressor::reset(Codec codec, bool multiMember) {
    codec_ = codec;
    multiMember_ = multiMember;
    state_ = State::Running;
    started_ = false;
    headCount_ = 0;
    error_.clear();
    produced_ = 0;
}

void Decompressor::fail(std::string reason) {
    state_ = State::Failed;
    error_ = "corrupt " + std::string(codecName(codec_)) + " data (" + reason + ")";
}

bool Decompressor::startZlib(int windowBits) {
    z_stream& z = engines_->zlib;
    int rc;
    if (!engines_->zlibReady) {
        z = z_stream{};
        rc = inflateInit2(&z, windowBits);
        engines_->zlibReady = rc == Z_OK;
    } else {
        // Reuses the memory of the earlier stream; the window bits are passed again because the
        // codec may have changed since.
        rc = inflateReset2(&z, windowBits);
    }
    if (rc != Z_OK) {
        fail(rc == Z_MEM_ERROR ? "out of memory" : "cannot start the decoder");
        return false;
    }
    started_ = true;
    return true;
}

Decompressor::Step Decompressor::run(const unsigned char* in, std::size_t size) {
    if (state_ == State::Ended || state_ == State::Failed) return {0, 0, true};
    if (codec_ == Codec::Brotli) return runBrotli(in, size);

    if (state_ == State::BetweenMembers) {
        if (size == 0) return {0, 0, true};
        // Another member follows, or bytes that are none.
        if (in[0] != 0x1f) {
            fail("bytes after the end of the gzip stream");
            return {0, 0, true};
        }
        // Only the first magic byte was compared, as the second may not have arrived yet; inflate
        // checks the rest of the header once the decoder is restarted below.
        state_ = State::Running;
        started_ = false;
    }
    if (!started_) {
        switch (codec_) {
            case Codec::Gzip:
                // The window bits also choose the wrapper: 16 + 15 expects gzip, 15 expects zlib,
                // and -15 expects raw deflate without header or checksum.
                if (!startZlib(16 + MAX_WBITS)) return {0, 0, true};
                break;
            case Codec::Zlib:
                if (!startZlib(MAX_WBITS)) return {0, 0, true};
                break;
            case Codec::RawDeflate:
                if (!startZlib(-MAX_WBITS)) return {0, 0, true};
                break;
            case Codec::Deflate: {
                // The first two bytes decide; a lone first byte waits for the next block.
                if (headCount_ + size < 2) {
                    if (size == 1) head_[headCount_++] = in[0];
                    return {size, 0, true};
                }
                unsigned char first = headCount_ ? head_[0] : in[0];
                unsigned char second = headCount_ ? in[0] : in[1];
                if (!startZlib(zlibHeader(first, second) ? MAX_WBITS : -MAX_WBITS))
                    return {0, 0, true};
                if (headCount_ == 1) {
                    // Hand the held byte to the decoder first; it is taken at once, a header
                    // byte or the start of a block.
                    Step held = runZlib(head_, 1);
                    headCount_ = 0;
                    // The held byte was reported as consumed by the earlier call, so consumed is 0
                    // here; counting it again would make feed() skip a byte of the new input.
                    if (held.done && state_ != State::Running) return {0, held.produced, true};
                    // Output must leave before the next runZlib() overwrites the shared buffer;
                    // feed() then comes back with the same input.
                    if (held.produced > 0) return {0, held.produced, false};
                }
                break;
            }
            case Codec::Brotli:
                break;
        }
    }
    return runZlib(in, size);
}

Decompressor::Step Decompressor::runZlib(const unsigned char* in, std::size_t size) {
    z_stream& z = engines_->zlib;
    z.next_in = const_cast<unsigned char*>(in);
    // Large inputs are taken a piece at a time; the caller comes back for the rest.
    z.avail_in = static_cast<uInt>(size > (1u << 30) ? (1u << 30) : size);
    z.next_out = out_.get();
    z.avail_out = static_cast<uInt>(kBlockSize);
    const uInt given = z.avail_in;
    int rc = inflate(&z, Z_NO_FLUSH);
    Step step;
    step.consumed = given - z.avail_in;
    step.produced = kBlockSize - z.avail_out;
    produced_ += step.produced;
    switch (rc) {
        case Z_STREAM_END:
            if (codec_ == Codec::Gzip && multiMember_) {
                state_ = State::BetweenMembers;
                // With two members of 100 bytes in one block of 200, this step consumes 100 and is
                // not done, so feed() calls again and the second member starts.
                step.done = step.consumed == size;
            } else {
                state_ = State::Ended;
                step.done = true;
            }
            return step;
        case Z_OK:
        // Not a failure: after a step that fills all 65536 bytes, feed() calls again even without
        // input, and zlib answers this when nothing was pending.
        case Z_BUF_ERROR:
            // Done when every byte given is taken and the output had room to spare (nothing
            // left inside the decoder).
            step.done = step.consumed == size && z.avail_out != 0;
            // A step without any progress has to stop, or feed() would repeat it forever.
            if (rc == Z_BUF_ERROR && step.consumed == 0 && step.produced == 0) step.done = true;
            return step;
        case Z_NEED_DICT:
            fail("needs a preset dictionary");
            break;
        case Z_MEM_ERROR:
            fail("out of memory");
            break;
        default:
            fail(z.msg ? z.msg : "unknown error");
            break;
    }
    // Bytes decoded before the damage stay counted in the step, so the sink still receives them.
    step.done = true;
    return step;
}

Decompressor::Step Decompressor::runBrotli(const unsigned char* in, std::size_t size) {
    if (!started_) {
        if (engines_->brotli) BrotliDecoderDestroyInstance(engines_->brotli);
        engines_->brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        if (!engines_->brotli) {
            fail("out of memory");
            return {0, 0, true};
        }
        started_ = true;
    }
    std::size_t availIn = size;
    const uint8_t* nextIn = in;
    std::size_t availOut = kBlockSize;
    uint8_t* nextOut = out_.get();
    BrotliDecoderResult rc = BrotliDecoderDecompressStream(engines_->brotli, &availIn, &nextIn,
                                                           &availOut, &nextOut, nullptr);
    Step step;
    step.consumed = size - availIn;
    step.produced = kBlockSize - availOut;
    produced_ += step.produced;
    switch (rc) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            state_ = State::Ended;
            step.done = true;
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // Done once the output had room to spare: with the block full, the decoder may hold
            // plain bytes of what it was given (a truncated page's last ones, else lost).
            step.done = availOut != 0;
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            step.done = false;
            break;
        default:
            fail(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(engines_->brotli)));
            step.done = true;
            break;
    }
    return step;
}

bool Decompressor::finish() {
    switch (state_) {
        case State::Ended:
            return true;
        // Gzip data may stop after any complete member, so this is a proper end.
        case State::BetweenMembers:
            state_ = State::Ended;
            return true;
        case State::Failed:
            return false;
        case State::Running:
            break;
    }
    // A stream that got no bytes at all is also still Running and fails here, as does a Deflate
    // stream whose single byte is still held in head_.
    fail("truncated: the stream ends early");
    return false;
}

}  // namespace skorvane::platform
