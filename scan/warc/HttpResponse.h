// Reads an HTTP/1.x response as a web archive stores it (status line, header fields, entity),
// block by block: the head is parsed, then the entity is handed on de-chunked
// (Transfer-Encoding: chunked) and decoded (Content-Encoding: gzip, deflate, br). A form it
// does not know is an error with a reason, never passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Decompress.h"

namespace skorvane::scan::warc {

// What the head of a response says about its entity.
struct HttpHead {
    int status = 0;
    std::string mediaType;  // Content-Type without parameters, lower-cased; empty when absent
    std::string transferEncoding;  // every Transfer-Encoding field, joined by ", "
    std::string contentEncoding;   // every Content-Encoding field, joined by ", "
};

class HttpEntitySink {
public:
    virtual ~HttpEntitySink() = default;
    // The head has been read; `head` is valid during the call. Returns whether the entity is
    // wanted; an unwanted one is neither de-chunked nor decoded.
    virtual bool head(const HttpHead& head) = 0;
    // The next bytes of the entity, de-chunked and decoded.
    virtual void entity(const char* data, std::size_t size) = 0;
};

// One response at a time; reused. Not thread-safe.
class HttpResponseReader {
public:
    static constexpr std::size_t kMaxHead = 64 * 1024;  // a longer head is malformed

    // Starts a response. `cutShort`: its record was truncated when it was written, so an entity
    // that stops early (in a chunk, in compressed data) is expected, not an error.
    void start(HttpEntitySink& sink, bool cutShort);
    // The next bytes of the record's block.
    void feed(const char* data, std::size_t size);
    // The block has ended. Returns false when the response is malformed, uses a coding this
    // reader does not know, or its entity stops early (unless cut short); error() says why.
    bool finish();
    bool failed() const { return state_ == State::Failed; }
    const std::string& error() const { return error_; }

private:
    enum class State {
        Head,       // status line and header fields
        Identity,   // the entity runs to the end of the block
        ChunkSize,  // a chunk's size line
        ChunkData,  // a chunk's bytes
        ChunkEnd,   // the line end after a chunk's bytes
        Trailer,    // trailer fields after the last chunk
        Done,       // after the last chunk: only line ends may follow
        Junk,       // something else followed: its first bytes are kept for the error
        Discard,    // the entity is not wanted
        Failed,
    };

    void fail(std::string reason);
    std::size_t takeLine(const char* data, std::size_t size, std::size_t max, bool& complete);
    void headLine();
    void endOfHead();
    void chunkSizeLine();
    void emit(const char* data, std::size_t size);

    HttpEntitySink* sink_ = nullptr;
    bool cutShort_ = false;
    State state_ = State::Head;
    std::string error_;
    std::string line_;  // the line being read, without its line end
    std::size_t headBytes_ = 0;
    bool expectStatus_ = true;  // the next head line is a status line
    bool interim_ = false;      // the head being read is a 1xx response's, another one follows
    bool sawContentType_ = false;
    std::string* lastField_ = nullptr;  // the field an obsolete continuation line extends
    std::string ignoredField_;
    HttpHead head_;
    bool chunked_ = false;
    std::uint64_t chunkLeft_ = 0;
    bool chunkEndCr_ = false;
    bool decoding_ = false;
    std::uint64_t entityBytes_ = 0;  // entity bytes before decoding
    platform::Decompressor decoder_;
};

}  // namespace skorvane::scan::warc
