// Streaming decompression (gzip, zlib, raw deflate, brotli): compressed bytes go in block by
// block, plain bytes come out into a buffer of fixed size, so memory stays flat whatever the
// data expands to (a decompression bomb costs time, never memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace skorvane::platform {

enum class Codec {
    Gzip,        // RFC 1952
    Zlib,        // RFC 1950
    RawDeflate,  // RFC 1951, no wrapper
    Deflate,     // HTTP's "deflate": zlib, or raw deflate as some servers send it; told apart by
                 // the first two bytes
    Brotli,      // RFC 7932
};

// The codec an HTTP Content-Encoding token names (letter case not counting; "x-gzip" is gzip).
// Returns false for a token it does not know; "identity" is not a codec.
bool codecForEncoding(std::string_view token, Codec& codec);

// One compressed stream at a time; reused from stream to stream. Not thread-safe.
//
// Contract of `feed`: it takes the next compressed bytes and calls `sink(data, size)` for each
// block of plain bytes it produces (at most kBlockSize each, in order; `data` is valid during the
// call only). It returns how many of the given bytes belong to the stream: all of them, unless
// the stream ended within them. After the end (`ended()`), further bytes are not taken. On
// damage it returns, `failed()` is true and `error()` says why; the stream is then dead until
// `reset`.
class Decompressor {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // `multiMember`: a gzip stream may go on with further members after the first one ends (as
    // gzip(1) writes them); without it the stream ends with its first member, and the caller
    // learns where from `feed`'s return value.
    explicit Decompressor(Codec codec = Codec::Gzip, bool multiMember = false);
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Starts a new stream.
    void reset(Codec codec, bool multiMember = false);
    void reset() { reset(codec_, multiMember_); }

    template <typename Sink>
    std::size_t feed(const void* data, std::size_t size, Sink&& sink) {
        const auto* in = static_cast<const unsigned char*>(data);
        std::size_t used = 0;
        for (;;) {
            Step step = run(in + used, size - used);
            used += step.consumed;
            if (step.produced > 0) sink(reinterpret_cast<const char*>(out_.get()), step.produced);
            if (step.done) return used;
        }
    }

    // Says that no more compressed bytes follow. Returns true when the stream had ended; false,
    // with the reason in error(), when it stops short (a truncated stream) or had failed.
    bool finish();

    bool ended() const { return state_ == State::Ended; }
    bool failed() const { return state_ == State::Failed; }
    const std::string& error() const { return error_; }
    // Plain bytes produced since the last reset.
    std::uint64_t producedTotal() const { return produced_; }

private:
    enum class State { Running, BetweenMembers, Ended, Failed };
    struct Step {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        bool done = false;  // nothing more to do with the bytes given (taken, ended or failed)
    };
    Step run(const unsigned char* in, std::size_t size);
    Step runZlib(const unsigned char* in, std::size_t size);
    Step runBrotli(const unsigned char* in, std::size_t size);
    bool startZlib(int windowBits);
    void fail(std::string reason);

    struct Engines;
    std::unique_ptr<Engines> engines_;
    std::unique_ptr<unsigned char[]> out_;
    Codec codec_;
    bool multiMember_;
    State state_ = State::Running;
    bool started_ = false;     // the engine has been set up for this stream
    unsigned char head_[2]{};  // Deflate: the first bytes, held until both are known
    std::size_t headCount_ = 0;
    std::string error_;
    std::uint64_t produced_ = 0;
};

}  // namespace skorvane::platform
