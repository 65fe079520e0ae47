// HTTP/1.x response head parsing, de-chunking and content decoding.
#include "scan/warc/HttpResponse.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/AsciiText.h"

namespace skorvane::scan::warc {

namespace {

using platform::equalsNoCase;
using platform::lower;
using platform::trim;

// What an error message quotes of data it could not understand.
constexpr std::size_t kJunkShown = 40;
std::string shown(std::string_view bytes) { return platform::shown(bytes, kJunkShown); }

// Printable ASCII kept, anything else escaped; for messages.
// "HTTP/1.1 200 OK", "HTTP/1.0 404", "HTTP/2 200": returns the status, or -1.
int parseStatusLine(std::string_view line) {
    if (!line.starts_with("HTTP/")) return -1;
    std::size_t i = 5;
    auto digits = [&] {
        std::size_t start = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        return i > start;
    };
    // The minor version may be absent, but a dot needs digits after it: "HTTP/2 200" passes,
    // "HTTP/1. 200" does not.
    if (!digits()) return -1;
    if (i < line.size() && line[i] == '.') {
        ++i;
        if (!digits()) return -1;
    }
    if (i >= line.size() || line[i] != ' ') return -1;
    ++i;
    // For "HTTP/1.1 200 OK" i is 9 here, so positions 9 to 11 must exist before they are read.
    if (i + 3 > line.size()) return -1;
    int status = 0;
    for (int k = 0; k < 3; ++k) {
        char c = line[i + k];
        if (c < '0' || c > '9') return -1;
        status = status * 10 + (c - '0');
    }
    i += 3;
    // Refuses a fourth digit, as in "2000", while a line that ends right after the status is
    // accepted.
    if (i < line.size() && line[i] != ' ') return -1;
    return status;
}

// The tokens of a comma-separated field value, trimmed and lower-cased; empty ones dropped.
std::vector<std::string> tokens(std::string_view value) {
    std::vector<std::string> out;
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        // For the last token comma is npos, and substr then takes all that is left. "GZIP, , br"
        // gives "gzip" and "br".
        std::string_view token = trim(value.substr(0, comma));
        if (!token.empty()) out.push_back(lower(token));
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return out;
}

// Repeated fields become one list, so two Content-Encoding lines "gzip" and "br" are judged like
// the single line "gzip, br".
void appendField(std::string& field, std::string_view value) {
    if (!field.empty()) field += ", ";
    field.append(value);
}

}  // namespace

// Resets what the previous response left behind, since the reader is reused. The decoder is not
// touched here; endOfHead() resets it once a coding is known.
void HttpResponseReader::start(HttpEntitySink& sink, bool cutShort) {
    sink_ = &sink;
    cutShort_ = cutShort;
    state_ = State::Head;
    error_.clear();
    line_.clear();
    headBytes_ = 0;
    expectStatus_ = true;
    interim_ = false;
    sawContentType_ = false;
    lastField_ = nullptr;
    head_ = HttpHead{};
    chunked_ = false;
    chunkLeft_ = 0;
    chunkEndCr_ = false;
    decoding_ = false;
    entityBytes_ = 0;
}

void HttpResponseReader::fail(std::string reason) {
    // The first reason wins, so later consequences of the same fault cannot replace it.
    if (state_ == State::Failed) return;
    state_ = State::Failed;
    error_ = std::move(reason);
}

// Appends bytes to line_ up to and including a LF (not kept, nor a CR before it). Returns how
// many bytes were taken; `complete` tells whether the line ended. A line past `max` fails.
std::size_t HttpResponseReader::takeLine(const char* data, std::size_t size, std::size_t max,
                                         bool& complete) {
    const void* lf = std::memchr(data, '\n', size);
    std::size_t take =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : size;
    complete = lf != nullptr;
    std::size_t keep = complete ? take - 1 : take;
    // line_ may already hold the start of this line from earlier calls, so the limit applies to
    // the sum. Nothing is appended on failure, and the whole input is reported as taken.
    if (line_.size() + keep > max) {
        complete = false;
        fail("a line of the HTTP response is longer than " + std::to_string(max) + " bytes");
        return size;
    }
    line_.append(data, keep);
    // The CR is looked for in line_ and not in data, because it may have come with the previous
    // call while the LF starts this one.
    if (complete && !line_.empty() && line_.back() == '\r') line_.pop_back();
    return take;
}

// Input may be cut anywhere, so what a step needs later is kept in members. Each pass lets the
// current state take some bytes, and the next pass goes on in whatever state that left.
void HttpResponseReader::feed(const char* data, std::size_t size) {
    while (size > 0) {
        std::size_t used = size;
        bool complete = false;
        switch (state_) {
            case State::Head:
                used = takeLine(data, size, kMaxHead, complete);
                // Line ends count too, and the sum is not reset after an interim response, so all
                // heads before the entity share the one limit.
                headBytes_ += used;
                if (headBytes_ > kMaxHead) {
                    fail("the HTTP head is longer than " + std::to_string(kMaxHead / 1024) +
                         " KiB");
                    return;
                }
                if (complete) {
                    // This may run endOfHead() and change the state; the bytes after the blank
                    // line are then handled by the next pass as entity.
                    headLine();
                    line_.clear();
                } else if (expectStatus_ && line_.size() > kJunkShown + 1 &&
                           !line_.starts_with("HTTP/")) {
                    // Not a response at all: say so once the error has all it quotes (a CR
                    // that may end the line not counted), rather than at the end of the block.
                    headLine();
                }
                break;
            case State::Identity:
                emit(data, size);
                break;
            case State::ChunkSize:
                // The limit covers the whole line with any chunk extension, not just the digits.
                used = takeLine(data, size, 1024, complete);
                if (complete) {
                    chunkSizeLine();
                    line_.clear();
                }
                break;
            case State::ChunkData:
                used = static_cast<std::size_t>(
                    std::min<std::uint64_t>(chunkLeft_, static_cast<std::uint64_t>(size)));
                // Must run before chunkLeft_ is lowered and the state moves on, since it can fail
                // the response.
                emit(data, used);
                // Damaged compressed data at a chunk's end: that is what is wrong, not what the
                // framing says after it.
                if (state_ == State::Failed) return;
                chunkLeft_ -= used;
                if (chunkLeft_ == 0) {
                    state_ = State::ChunkEnd;
                    chunkEndCr_ = false;
                }
                break;
            case State::ChunkEnd:
                used = 1;
                // Accepts CR LF or a lone LF. The flag remembers a CR that was the last byte of a
                // call; a second CR is an error.
                if (data[0] == '\r' && !chunkEndCr_) {
                    chunkEndCr_ = true;
                } else if (data[0] == '\n') {
                    state_ = State::ChunkSize;
                } else {
                    fail("a chunk's data is not followed by a line end: its size does not fit");
                    return;
                }
                break;
            case State::Trailer:
                used = takeLine(data, size, kMaxHead, complete);
                if (complete) {
                    // Trailer fields are read and dropped; the blank line ends them.
                    if (line_.empty()) state_ = State::Done;
                    line_.clear();
                }
                break;
            case State::Done:
                used = 0;
                while (used < size && (data[used] == '\r' || data[used] == '\n')) ++used;
                // Only the line ends were taken, so the next pass sees the first odd byte in the
                // Junk state and keeps it.
                if (used < size) {
                    // Told at the end with what they are, the same however they were cut.
                    state_ = State::Junk;
                    line_.clear();
                }
                break;
            case State::Junk:
                // Keeps one byte more than a message quotes and swallows the rest, so trailing
                // data of any length costs little memory.
                if (line_.size() <= kJunkShown)
                    line_.append(data, std::min(size, kJunkShown + 1 - line_.size()));
                break;
            case State::Discard:
                return;
            case State::Failed:
                return;
        }
        if (state_ == State::Failed) return;
        data += used;
        size -= used;
    }
}

void HttpResponseReader::headLine() {
    std::string_view line(line_);
    if (expectStatus_) {
        int status = parseStatusLine(line);
        if (status < 0) {
            fail("malformed HTTP status line \"" + shown(line) + "\"");
            return;
        }
        head_.status = status;
        // 101 is left out because it is a final answer: no second head follows it.
        interim_ = status >= 100 && status < 200 && status != 101;
        expectStatus_ = false;
        return;
    }
    if (line.empty()) {
        if (interim_) {
            // "100 Continue" and the like: the final response's head follows.
            head_ = HttpHead{};
            sawContentType_ = false;
            lastField_ = nullptr;
            expectStatus_ = true;
            return;
        }
        endOfHead();
        return;
    }
    // The line is not empty here, so front() is valid.
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete line folding: the field before goes on.
        if (!lastField_) {
            fail("HTTP header continuation line without a field before it");
            return;
        }
        lastField_->push_back(' ');
        lastField_->append(trim(line));
        return;
    }
    std::size_t colon = line.find(':');
    // The name is trimmed, so "Content-Type : text/html" is still recognised, while a line
    // starting with a colon is malformed.
    std::string_view name = colon == std::string_view::npos ? line : trim(line.substr(0, colon));
    if (colon == std::string_view::npos || name.empty()) {
        fail("malformed HTTP header line \"" + shown(line) + "\"");
        return;
    }
    std::string_view value = trim(line.substr(colon + 1));
    // By default a folded line goes to a throwaway string. Leaving the pointer on the field before
    // would glue the continuation of, say, a Server field onto Transfer-Encoding.
    lastField_ = &ignoredField_;
    if (equalsNoCase(name, "Content-Type")) {
        // The first Content-Type decides, even when its value is empty; later ones are ignored.
        if (!sawContentType_) {
            sawContentType_ = true;
            head_.mediaType = lower(trim(value.substr(0, value.find(';'))));
        }
    } else if (equalsNoCase(name, "Transfer-Encoding")) {
        appendField(head_.transferEncoding, value);
        lastField_ = &head_.transferEncoding;
    } else if (equalsNoCase(name, "Content-Encoding")) {
        appendField(head_.contentEncoding, value);
        lastField_ = &head_.contentEncoding;
    }
    // Drops what folded lines added to the previous ignored field.
    ignoredField_.clear();
}

void HttpResponseReader::endOfHead() {
    // The sink is asked before the codings are looked at, so an image with an unknown coding is
    // discarded and not reported as an error.
    if (!sink_->head(head_)) {
        state_ = State::Discard;
        return;
    }
    // Transfer codings: "chunked", last, or none ("identity" says nothing).
    auto transfer = tokens(head_.transferEncoding);
    for (std::size_t i = 0; i < transfer.size(); ++i) {
        if (transfer[i] == "identity") continue;
        // "identity, chunked" passes; "gzip, chunked" and "chunked, identity" fail, since chunked
        // must be the last token and no other coding is undone here.
        if (transfer[i] == "chunked" && i + 1 == transfer.size()) {
            chunked_ = true;
            continue;
        }
        fail("unsupported Transfer-Encoding \"" + shown(head_.transferEncoding) + "\"");
        return;
    }
    // One content coding at most.
    std::vector<std::string> content;
    for (auto& token : tokens(head_.contentEncoding))
        if (token != "identity") content.push_back(token);
    if (content.size() > 1) {
        fail("unsupported Content-Encoding \"" + shown(head_.contentEncoding) +
             "\": more than one coding");
        return;
    }
    if (content.size() == 1) {
        platform::Codec codec;
        // A failure here comes after the sink accepted the head, so the sink must be ready to drop
        // an entity it has started.
        if (!platform::codecForEncoding(content[0], codec)) {
            fail("unsupported Content-Encoding \"" + shown(content[0]) + "\"");
            return;
        }
        // A gzip body may hold several members, as gzip(1) writes them.
        decoder_.reset(codec, codec == platform::Codec::Gzip);
        decoding_ = true;
    }
    state_ = chunked_ ? State::ChunkSize : State::Identity;
}

void HttpResponseReader::chunkSizeLine() {
    std::string_view line = trim(line_);
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line.size(); ++digits) {
        char c = line[digits];
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) break;
        // Fifteen hex digits are 60 bits and fit in 64; the sixteenth digit is refused, leading
        // zeros included.
        if (digits >= 15) {
            fail("chunk size too large \"" + shown(line) + "\"");
            return;
        }
        size = size * 16 + static_cast<std::uint64_t>(v);
    }
    std::string_view rest = trim(line.substr(digits));
    // Only an extension may follow the digits: "1a;x=y" gives 1 * 16 + 10 = 26, while "1a x" and
    // an empty line are malformed.
    if (digits == 0 || (!rest.empty() && rest.front() != ';')) {
        fail("malformed chunk size line \"" + shown(line) + "\"");
        return;
    }
    // A zero size marks the last chunk, so no data or line end of its own is expected, only the
    // trailer.
    if (size == 0) {
        state_ = State::Trailer;
        return;
    }
    chunkLeft_ = size;
    state_ = State::ChunkData;
}

void HttpResponseReader::emit(const char* data, std::size_t size) {
    if (size == 0) return;
    // Counts the bytes as stored, before decoding; finish() uses it to tell an empty entity from
    // one whose compressed data stopped early.
    entityBytes_ += size;
    if (!decoding_) {
        sink_->entity(data, size);
        return;
    }
    // The decoder takes fewer bytes than offered when its data has ended, so a remainder means
    // something follows the compressed entity.
    std::size_t used = decoder_.feed(
        data, size, [this](const char* plain, std::size_t n) { sink_->entity(plain, n); });
    if (decoder_.failed())
        fail(decoder_.error());
    else if (used < size)
        fail("bytes after the end of the compressed entity");
}

bool HttpResponseReader::finish() {
    switch (state_) {
        case State::Failed:
            return false;
        case State::Head:
            // A short block such as "abc" has no line end and never reached headLine(), so it is
            // judged now and the error quotes it. A cut "HTTP/1." is reported as an early end.
            if (expectStatus_ && !line_.empty() && !line_.starts_with("HTTP/")) {
                headLine();  // not a response at all
                return false;
            }
            fail(headBytes_ == 0 ? "empty HTTP response" : "the HTTP head ends early");
            return false;
        // An unwanted entity was not examined, so it cannot be at fault.
        case State::Discard:
            return true;
        case State::Junk:
            fail("bytes after the last chunk: \"" + shown(line_) + "\"");
            return false;
        case State::Identity:
        case State::Done:
            break;
        case State::ChunkSize:
        case State::ChunkData:
        case State::ChunkEnd:
        case State::Trailer:
            // A cut record succeeds with the text handed on so far; the decoder is not asked, as
            // it would be incomplete too.
            if (cutShort_) return true;
            fail("the chunked entity ends early");
            return false;
    }
    // An empty entity needs no decoding, whatever its coding says.
    if (decoding_ && entityBytes_ > 0 && !decoder_.finish() && !cutShort_) {
        fail(decoder_.error());
        return false;
    }
    return true;
}

}  // namespace skorvane::scan::warc
