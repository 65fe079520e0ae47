// Fuzz target: the record reader of web archives (scan/warc/WarcReader) on an archive file.
//
// Input layout: the first byte holds flags, the rest is the archive.
//   bit 0     gzip per record: the rest is cut before each "WARC/" and each piece compressed as
//             its own gzip member, as crawlers write archives (without it, the rest is the file
//             as it stands: an uncompressed archive, or gzip bytes as the seeds hold them)
//   bit 1     an intact page record, the sentinel, goes after the rest
//   bits 2-7  when not zero, the reading is stopped after that many events
//
// Checked; any failure aborts:
//  - the reader's contract with its sink: block() only within a record begun and wanted, end()
//    only after begin(), a record ended has had exactly its Content-Length of block; damage has
//    a reason and an offset within the file; records come in archive order;
//  - a record begun starts at its offset: "WARC/1.0" or "WARC/1.1" and CR LF in an uncompressed
//    archive (where every record begun also ends: its block's end is checked first), a gzip
//    member's magic in a gzip one;
//  - whatever comes before it, the sentinel is read, unless a record begun before it holds it
//    in its block: damage never costs the intact records after it;
//  - a reader reused from archive to archive tells the same as a new one.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "scan/warc/WarcReader.h"

namespace {

using skorvane::fuzz::failed;
using skorvane::scan::warc::ArchiveReader;
using skorvane::scan::warc::Damage;
using skorvane::scan::warc::RecordHeader;

constexpr const char* kTarget = "fuzz_warc_reader";
constexpr std::string_view kSentinelUri = "http://sentinel.test/";
const std::string kSentinel =
    "WARC/1.0\r\nWARC-Type: resource\r\nWARC-Target-URI: http://sentinel.test/\r\n"
    "Content-Type: text/html\r\nContent-Length: 5\r\n\r\nhello\r\n\r\n";

std::string gzipMember(std::string_view data) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        failed(kTarget, "deflateInit2");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) failed(kTarget, "deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Tells every event as a line, checks the contract as the events come.
class Checker : public skorvane::scan::warc::RecordSink {
public:
    Checker(std::string_view file, bool plain, std::size_t stopAfter, std::atomic<bool>& stop)
        : file_(file), plain_(plain), stopAfter_(stopAfter), stop_(stop) {}

    std::vector<std::string> lines;
    // Where each record begun starts, and where its block and trailer end (uncompressed only).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    bool sentinelRead = false;

    bool begin(const RecordHeader& h) override {
        if (open_) failed(kTarget, "begin() within a record");
        if (h.offset >= file_.size()) failed(kTarget, "a record past the end of the file");
        if (h.offset < lastOffset_) failed(kTarget, "records out of order");
        lastOffset_ = h.offset;
        const std::string_view at = file_.substr(h.offset);
        if (plain_) {
            if (!at.starts_with("WARC/1.0\r\n") && !at.starts_with("WARC/1.1\r\n"))
                failed(kTarget, "a record begun where no record starts");
            const std::size_t headerEnd = at.find("\r\n\r\n");
            if (headerEnd == std::string_view::npos) failed(kTarget, "a header without its end");
            extents.emplace_back(h.offset, h.offset + headerEnd + 4 + h.contentLength + 4);
        } else if (at.size() < 2 || static_cast<unsigned char>(at[0]) != 0x1f ||
                   static_cast<unsigned char>(at[1]) != 0x8b) {
            failed(kTarget, "a record begun where no gzip member starts");
        }
        open_ = true;
        header_ = h;
        got_ = 0;
        wanted_ = (++records_ % 3) != 0;  // some blocks are not wanted
        uri_ = h.targetUri;
        tell("begin " + std::to_string(h.offset) + " " + h.type + " " + h.targetUri + " " +
             std::to_string(h.contentLength) + (wanted_ ? " wanted" : ""));
        return wanted_;
    }
    void block(const char*, std::size_t size) override {
        if (!open_ || !wanted_) failed(kTarget, "block() outside a wanted record");
        if (size == 0) failed(kTarget, "an empty block");
        got_ += size;
        if (got_ > header_.contentLength) failed(kTarget, "more block than Content-Length");
    }
    void end() override {
        if (!open_) failed(kTarget, "end() without begin()");
        if (wanted_ && got_ != header_.contentLength)
            failed(kTarget, "a record ended with " + std::to_string(got_) + " of " +
                                std::to_string(header_.contentLength) + " bytes");
        open_ = false;
        if (uri_ == kSentinelUri && header_.offset == sentinelAt) sentinelRead = true;
        tell("end " + std::to_string(got_));
    }
    void damaged(const Damage& d) override {
        if (d.reason.empty()) failed(kTarget, "damage without a reason");
        if (d.offset > file_.size()) failed(kTarget, "damage past the end of the file");
        if (plain_ && open_) failed(kTarget, "an uncompressed record begun and then damaged");
        open_ = false;
        tell("damaged " + std::to_string(d.offset) + " " + d.reason);
    }

    std::uint64_t sentinelAt = ~std::uint64_t(0);

private:
    void tell(std::string line) {
        lines.push_back(std::move(line));
        if (stopAfter_ != 0 && lines.size() >= stopAfter_) stop_ = true;
    }

    std::string_view file_;
    bool plain_;
    std::size_t stopAfter_;
    std::atomic<bool>& stop_;
    bool open_ = false;
    bool wanted_ = false;
    RecordHeader header_;
    std::string uri_;
    std::uint64_t got_ = 0;
    std::uint64_t lastOffset_ = 0;
    std::size_t records_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned flags = data[0];
    const bool composeGzip = flags & 1;
    const bool sentinel = flags & 2;
    const std::size_t stopAfter = flags >> 2;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string file;
    if (composeGzip) {
        for (std::size_t start = 0; start < rest.size();) {
            std::size_t next = rest.find("WARC/", start + 1);
            if (next == std::string_view::npos) next = rest.size();
            file += gzipMember(rest.substr(start, next - start));
            start = next;
        }
    } else {
        file = rest;
    }
    std::uint64_t sentinelAt = ~std::uint64_t(0);
    if (sentinel) {
        sentinelAt = file.size();
        file += composeGzip ? gzipMember(kSentinel) : kSentinel;
    }
    // The reader's choice: gzip by the magic, else a record's start.
    const std::string_view head = std::string_view(file).substr(0, 5);
    const bool plain = !(head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x1f &&
                         static_cast<unsigned char>(head[1]) == 0x8b) &&
                       (std::string_view("WARC/").starts_with(head) || head.starts_with("WARC/"));

    skorvane::fuzz::MemoryFile archive(file.data(), file.size());
    static ArchiveReader reused;
    std::vector<std::string> told[2];
    for (int pass = 0; pass < 2; ++pass) {
        std::atomic<bool> stop{false};
        Checker checker(file, plain, stopAfter, stop);
        checker.sentinelAt = sentinelAt;
        std::unique_ptr<ArchiveReader> fresh;
        ArchiveReader* reader = &reused;
        if (pass == 1) {
            fresh = std::make_unique<ArchiveReader>();
            reader = fresh.get();
        }
        reader->read(archive.fd(), checker, &stop);
        if (reader->bytesRead() > file.size()) failed(kTarget, "read past the end of the file");
        told[pass] = checker.lines;
        if (!sentinel || stop || !(plain || composeGzip) || checker.sentinelRead) continue;
        // Not read: only a record begun before it, whose block holds it, may excuse that.
        const bool held = std::any_of(
            checker.extents.begin(), checker.extents.end(),
            [&](const auto& e) { return e.first < sentinelAt && sentinelAt < e.second; });
        if (composeGzip || !held) {
            std::string events;
            for (const auto& line : checker.lines) events += "\n  " + line;
            failed(kTarget, "the intact record after the damage was not read:" + events);
        }
    }
    if (told[0] != told[1]) failed(kTarget, "a reused reader tells otherwise than a new one");
    return 0;
}
