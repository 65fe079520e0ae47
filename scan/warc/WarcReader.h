// Reads a web archive (WARC 1.0 or 1.1; uncompressed, or gzip with each record in its own member)
// record by record: each record's named fields, then its block as a stream of bytes. Damage is
// told with the offset where it sits, and reading goes on after it: in a gzip archive with the
// next member that holds a record, in an uncompressed one at the next "WARC/1." after the
// damaged part (a record's block is checked to end where its Content-Length says before it is
// read, so a wrong length costs no more than its header).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Decompress.h"

namespace skorvane::scan::warc {

// The named fields of a record that a scan uses.
struct RecordHeader {
    // Where the record starts in the archive file; in a gzip archive, where the gzip member that
    // holds its first byte starts, so that a reader can seek there and decompress.
    std::uint64_t offset = 0;
    std::string version;      // "WARC/1.0" or "WARC/1.1"
    std::string type;         // WARC-Type, as written
    std::string targetUri;    // WARC-Target-URI, without the angle brackets some writers add
    std::string date;         // WARC-Date
    std::string contentType;  // Content-Type of the block; empty when the field is absent
    std::uint64_t contentLength = 0;
    bool truncated = false;  // WARC-Truncated is present: the block was cut when it was written
    bool segmented = false;  // WARC-Segment-Number is present: the block is split over records
};

// Something wrong with the archive itself.
struct Damage {
    std::uint64_t offset = 0;  // the record, the gzip member or the byte where it is
    std::string reason;        // what is wrong, and where reading goes on
    int errorNumber = 0;       // errno when a read failed, else 0
};

// What a reader tells while it reads, in archive order. Calls for one record: begin, then block
// any number of times (only when begin wanted it), then end, unless damaged comes first.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // A record's header has been read; `header` stays valid until the record ends or is
    // abandoned. Returns whether its block is wanted; an unwanted block is read past without
    // being handed over.
    virtual bool begin(const RecordHeader& header) = 0;
    // The next bytes of the block of the record begun last.
    virtual void block(const char* data, std::size_t size) = 0;
    // The record begun last ended properly: its whole block, then the two line ends after it.
    virtual void end() = 0;
    // The archive is damaged. A record begun and not ended is abandoned: no end() follows.
    virtual void damaged(const Damage& damage) = 0;
};

class RecordParser;

// Reads archives one after the other; owns the buffers and the decoder, reused from archive to
// archive. Not thread-safe: one per thread.
class ArchiveReader {
public:
    static constexpr std::size_t kReadSize = 256 * 1024;
    static constexpr std::size_t kMaxHeader = 64 * 1024;  // a record header longer is damage

    ArchiveReader();
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Reads the archive open on `fd` (a regular file, read with pread from offset 0) and tells
    // `sink` everything in it. A gzip archive is recognised by its first bytes (the gzip magic),
    // an uncompressed one by "WARC/"; anything else is damage at offset 0, and so is a failed
    // read. Returns early, quietly, once `stop` is set.
    void read(int fd, RecordSink& sink, const std::atomic<bool>* stop = nullptr);

    // Bytes of the archive file read by the last `read`.
    std::uint64_t bytesRead() const { return bytesRead_; }

private:
    enum class Fill { Data, End, Error };
    Fill fill();
    void seek(std::uint64_t offset);
    std::size_t available() const { return end_ - pos_; }
    std::uint64_t position() const { return base_ + pos_; }
    bool stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }
    void readPlain();
    void readGzip();
    // Empty when the `length` bytes of a block that starts at `start` are followed by CR LF CR
    // LF, else what is wrong.
    std::string checkBlockEnd(std::uint64_t start, std::uint64_t length);
    // The offset of the next "WARC/1." at or after `from`; false at the end of the archive, on a
    // read error (readErrno_ set) or when stopped.
    bool findRecordStart(std::uint64_t from, std::uint64_t& found);
    // Looks for the next gzip member after damage at `from` that opens with a record; returns
    // its offset, or false at the end of the archive.
    bool resync(std::uint64_t from, std::uint64_t& found);
    void readError(std::uint64_t offset);

    int fd_ = -1;
    RecordSink* sink_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    std::unique_ptr<char[]> in_;
    std::size_t pos_ = 0, end_ = 0;
    std::uint64_t base_ = 0;  // file offset of in_[0]
    std::uint64_t bytesRead_ = 0;
    int readErrno_ = 0;
    platform::Decompressor inflater_;
    std::unique_ptr<RecordParser> parser_;
};

}  // namespace skorvane::scan::warc
