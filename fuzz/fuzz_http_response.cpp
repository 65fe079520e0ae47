// Fuzz target: the HTTP response reader of web archives (scan/warc/HttpResponse): head,
// de-chunking and content decoding, fed in blocks.
//
// Input layout: byte 0 holds flags (bit 0: the record was cut short when written; bit 1: the
// entity is not wanted); byte 1 gives the size of the blocks (1 to 256 bytes); the rest is the
// record's block, an HTTP response.
//
// The response is read three times: whole, in blocks of that size, and byte by byte (for
// inputs of up to 4 KiB). Any difference between the three aborts: in the head handed over, in
// the entity's bytes (for a damaged entity, one must begin the other: a decoder may hand out
// more before it finds the damage when its input comes in pieces), in the result of finish()
// or its error. So does an error without a reason, or an entity handed over when it was not
// wanted. An entity that grows past 1 MiB (a compressed one may) is compared up to there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "scan/warc/HttpResponse.h"

namespace {

using skorvane::fuzz::failed;
using skorvane::scan::warc::HttpHead;
using skorvane::scan::warc::HttpResponseReader;

constexpr const char* kTarget = "fuzz_http_response";
constexpr std::size_t kEnough = 1 << 20;

struct Enough {};  // thrown by the sink once it has seen kEnough bytes

// What one reading told.
struct Told {
    std::string head = "(no head)";
    std::string entity;  // the first kEnough bytes
    std::string result;  // what finish() said, or that the entity grew too large

    bool operator==(const Told& o) const {
        if (head != o.head || result != o.result) return false;
        // How much a decoder hands out before it finds damage depends on how its input was cut:
        // then one entity must begin the other.
        if (result.starts_with("failed")) {
            const bool shorter = entity.size() < o.entity.size();
            return (shorter ? o.entity : entity).starts_with(shorter ? entity : o.entity);
        }
        return entity == o.entity;
    }
};

std::string describe(const Told& t) {
    return t.head + " / " + std::to_string(t.entity.size()) + " bytes / " + t.result;
}

class Recorder : public skorvane::scan::warc::HttpEntitySink {
public:
    explicit Recorder(bool wanted) : wanted_(wanted) {}

    bool head(const HttpHead& h) override {
        if (heads_ != 0) failed(kTarget, "head() twice");
        ++heads_;
        told.head = std::to_string(h.status) + "|" + h.mediaType + "|" + h.transferEncoding + "|" +
                    h.contentEncoding;
        return wanted_;
    }
    void entity(const char* data, std::size_t size) override {
        if (!wanted_ || heads_ == 0) failed(kTarget, "entity() not wanted or before head()");
        told.entity.append(data, std::min(size, kEnough - told.entity.size()));
        if (told.entity.size() >= kEnough) throw Enough{};
    }

    Told told;

private:
    bool wanted_;
    int heads_ = 0;
};

Told readInBlocks(HttpResponseReader& reader, std::string_view response, bool cutShort, bool wanted,
                  std::size_t block) {
    Recorder recorder(wanted);
    reader.start(recorder, cutShort);
    try {
        for (std::size_t at = 0; at < response.size(); at += block) {
            const std::size_t size = std::min(block, response.size() - at);
            reader.feed(response.data() + at, size);
        }
        const bool ok = reader.finish();
        if (!ok && reader.error().empty()) failed(kTarget, "finish() failed without a reason");
        if (reader.failed() && reader.error().empty()) failed(kTarget, "failed without a reason");
        recorder.told.result = ok ? "ok" : "failed: " + reader.error();
    } catch (const Enough&) {
        recorder.told.result = "enough";
    }
    return recorder.told;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool cutShort = data[0] & 1;
    const bool wanted = !(data[0] & 2);
    const std::size_t block = std::size_t(data[1]) + 1;
    const std::string_view response(reinterpret_cast<const char*>(data) + 2, size - 2);

    // One reader for every input, as each scanning thread keeps its own from record to record.
    static HttpResponseReader reader;
    const Told whole =
        readInBlocks(reader, response, cutShort, wanted, response.empty() ? 1 : response.size());
    const Told blocks = readInBlocks(reader, response, cutShort, wanted, block);
    if (!(blocks == whole))
        failed(kTarget, "in blocks of " + std::to_string(block) + ": " + describe(blocks) +
                            "\n  whole: " + describe(whole));
    if (response.size() <= 4096) {
        const Told bytes = readInBlocks(reader, response, cutShort, wanted, 1);
        if (!(bytes == whole))
            failed(kTarget, "byte by byte: " + describe(bytes) + "\n  whole: " + describe(whole));
    }
    return 0;
}
