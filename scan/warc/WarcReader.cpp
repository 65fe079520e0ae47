// The record framing (named fields, Content-Length, the two line ends after each block) and the
// gzip member walk with its resynchronisation after damage.
#include "scan/warc/WarcReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/AsciiText.h"
#include "platform/Heartbeat.h"

namespace skorvane::scan::warc {

namespace {

using platform::equalsNoCase;
using platform::trim;

// What an error message quotes of data it could not understand.
constexpr std::size_t kQuoted = 24;
std::string shown(std::string_view bytes) { return platform::shown(bytes, kQuoted); }

constexpr std::string_view kRecordEnd = "\r\n\r\n";

// A decimal number of at most 18 digits, nothing else.
bool parseLength(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

// Frames records in a byte stream: a stretch of it is an uncompressed archive from a record's
// start, or the content of one gzip member.
//
// Damage in a gzip member is told at once (the reader goes on with the next member). Damage in an
// uncompressed archive is held for the reader, with the offset from which a record may start
// again (resumeAt): the reader looks for the next record start from there, and tells the damage
// with where reading goes on. That offset is never before the bytes the parser has accepted, so
// no byte is searched twice on a record's account: the header is checked line by line as it
// comes, its first line may not run past kVersionLine, and a block's end is checked before the
// block is read (a block that ends in the wrong place fails at its header, not at its end).
class RecordParser {
public:
    // Says whether a block of `length` bytes that starts at `start` (an offset in the stretch)
    // is followed by the CR LF CR LF that closes a record: empty when it is, else what is wrong.
    using BlockCheck = std::function<std::string(std::uint64_t start, std::uint64_t length)>;

    static constexpr std::size_t kVersionLine = 32;  // "WARC/1.0" and room for what is not

    explicit RecordParser(std::size_t maxHeader) : maxHeader_(maxHeader) { header_.reserve(4096); }

    // A new stretch starts. `perMember`: records that start in it are at `origin` (a gzip
    // member); otherwise at `origin` plus their position in the stretch. `check`, for an
    // uncompressed archive, looks at where each block ends before it is read.
    void beginStream(RecordSink* sink, std::uint64_t origin, bool perMember,
                     BlockCheck check = {}) {
        sink_ = sink;
        origin_ = origin;
        perMember_ = perMember;
        check_ = std::move(check);
        pos_ = 0;
        state_ = State::Header;
        header_.clear();
        held_ = false;
    }

    bool failed() const { return state_ == State::Failed; }
    // Uncompressed: the damage held for the reader, and where to look for a record again.
    bool holdsDamage() const { return held_; }
    Damage takeDamage() {
        held_ = false;
        return std::move(damage_);
    }
    std::uint64_t resumeAt() const { return resumeAt_; }

    void feed(const char* data, std::size_t size) {
        while (size > 0 && state_ != State::Failed) {
            std::size_t used = 0;
            switch (state_) {
                case State::Header:
                    used = feedHeader(data, size);
                    break;
                case State::Block: {
                    used = static_cast<std::size_t>(
                        std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(size)));
                    if (wanted_) sink_->block(data, used);
                    remaining_ -= used;
                    if (remaining_ == 0) state_ = State::Trailer;
                    break;
                }
                case State::Trailer:
                    while (used < size && trailerSeen_ < kRecordEnd.size()) {
                        if (data[used] != kRecordEnd[trailerSeen_]) {
                            // Checked before the block was read: the archive changed since.
                            damage(
                                "the block is not followed by CR LF CR LF: its Content-Length (" +
                                    std::to_string(record_.contentLength) +
                                    ") does not fit the record",
                                origin_ + pos_ + used);
                            return;
                        }
                        ++used;
                        ++trailerSeen_;
                    }
                    if (trailerSeen_ == kRecordEnd.size()) {
                        state_ = State::Header;
                        header_.clear();
                        sink_->end();
                    }
                    break;
                case State::Failed:
                    return;
            }
            data += used;
            size -= used;
            pos_ += used;
        }
    }

    // The stretch ended: at the end of its gzip member, or at the end of the file. Nothing
    // follows, so damage here has nowhere to go on.
    void endStream() {
        if (state_ == State::Failed || (state_ == State::Header && header_.empty())) return;
        const std::uint64_t end = origin_ + pos_;
        if (perMember_) {
            if (state_ == State::Header)
                damage("its gzip member ends inside the record header", end);
            else
                damage("the record runs past the end of its gzip member (Content-Length " +
                           std::to_string(record_.contentLength) + ", " + missing() + ")",
                       end);
            return;
        }
        if (state_ == State::Header)
            damage("the archive ends inside a record header", end);
        else if (state_ == State::Block)
            damage("Content-Length " + std::to_string(record_.contentLength) +
                       " runs past the end of the archive (" + missing() + ")",
                   end);
        else
            damage("the archive ends before the CR LF CR LF that closes the record", end);
    }

private:
    enum class State { Header, Block, Trailer, Failed };

    std::string missing() const {
        std::uint64_t left = state_ == State::Block
                                 ? remaining_ + kRecordEnd.size()
                                 : static_cast<std::uint64_t>(kRecordEnd.size() - trailerSeen_);
        return std::to_string(left) + " bytes missing";
    }

    // `resume`: the offset in the archive from which a record may start again.
    void damage(std::string reason, std::uint64_t resume) {
        state_ = State::Failed;
        if (perMember_) {
            reason += "; the rest of its gzip member is skipped";
            sink_->damaged({recordOffset_, std::move(reason), 0});
            return;
        }
        damage_ = {recordOffset_, std::move(reason), 0};
        resumeAt_ = resume;
        held_ = true;
    }

    void startHeader() {
        recordOffset_ = perMember_ ? origin_ : origin_ + pos_;
        headerStart_ = origin_ + pos_;
        lineStart_ = 0;
        record_ = RecordHeader{};
        record_.offset = recordOffset_;
        haveLength_ = false;
        last_ = nullptr;
    }

    // Takes header bytes up to and including the blank line that ends the header, each line
    // checked as soon as it ends (fields are split at CR LF; a lone LF belongs to its line).
    std::size_t feedHeader(const char* data, std::size_t size) {
        if (header_.empty()) startHeader();
        std::size_t used = 0;
        while (used < size) {
            const std::size_t room = maxHeader_ - header_.size();
            if (room == 0) {
                damage("no end of the record header within " + std::to_string(maxHeader_ / 1024) +
                           " KiB",
                       headerStart_ + lineStart_);
                return used;
            }
            const std::size_t look = std::min(size - used, room);
            const void* lf = std::memchr(data + used, '\n', look);
            const std::size_t take =
                lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - (data + used)) + 1
                   : look;
            header_.append(data + used, take);
            used += take;
            if (lineStart_ == 0) {
                // The first line: a record's start, and short.
                if (header_.size() >= 5 && header_.compare(0, 5, "WARC/") != 0) {
                    noRecord(data + used, size - used);
                    return used;
                }
                if (header_.size() > kVersionLine) {
                    damage("unsupported WARC version \"" + shown(header_) + "\"", headerStart_ + 1);
                    return used;
                }
            }
            if (!lf || header_.size() - lineStart_ < 2 || header_[header_.size() - 2] != '\r')
                continue;
            const std::string_view line(header_.data() + lineStart_,
                                        header_.size() - lineStart_ - 2);
            if (lineStart_ == 0) {
                if (!line.starts_with("WARC/")) {
                    noRecord(data + used, size - used);
                    return used;
                }
                if (line != "WARC/1.0" && line != "WARC/1.1") {
                    damage("unsupported WARC version \"" + shown(line) + "\"", headerStart_ + 1);
                    return used;
                }
                record_.version = line;
            } else if (line.empty()) {
                endOfHeader();
                return used;
            } else if (!fieldLine(line)) {
                return used;
            }
            lineStart_ = header_.size();
        }
        return used;
    }

    // Damage: the header's first bytes are no record's start. They are quoted with what follows
    // them (`more`), so that a short line says as much as a long one.
    void noRecord(const char* more, std::size_t size) {
        std::string bytes = header_;
        bytes.append(more, std::min<std::size_t>(size, kQuoted + 1));
        damage("no WARC record here: the bytes start with \"" + shown(bytes) + "\"",
               headerStart_ + 1);
    }

    // One named field, or a continuation of the one before. False when it is damage.
    bool fieldLine(std::string_view line) {
        if (line.front() == ' ' || line.front() == '\t') {
            if (last_) {
                last_->push_back(' ');
                last_->append(trim(line));
            }
            return true;
        }
        const std::uint64_t lineAt = headerStart_ + lineStart_;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            damage("malformed record header line \"" + shown(line) + "\"", lineAt);
            return false;
        }
        std::string_view name = trim(line.substr(0, colon));
        std::string_view value = trim(line.substr(colon + 1));
        last_ = nullptr;
        if (equalsNoCase(name, "Content-Length")) {
            if (!parseLength(value, record_.contentLength)) {
                damage("bad Content-Length \"" + shown(value) + "\"", lineAt);
                return false;
            }
            haveLength_ = true;
        } else if (equalsNoCase(name, "WARC-Type")) {
            record_.type = value;
            last_ = &record_.type;
        } else if (equalsNoCase(name, "WARC-Target-URI")) {
            if (value.size() >= 2 && value.front() == '<' && value.back() == '>')
                value = value.substr(1, value.size() - 2);
            record_.targetUri = value;
            last_ = &record_.targetUri;
        } else if (equalsNoCase(name, "WARC-Date")) {
            record_.date = value;
        } else if (equalsNoCase(name, "Content-Type")) {
            record_.contentType = value;
            last_ = &record_.contentType;
        } else if (equalsNoCase(name, "WARC-Truncated")) {
            record_.truncated = true;
        } else if (equalsNoCase(name, "WARC-Segment-Number")) {
            record_.segmented = true;
        }
        return true;
    }

    void endOfHeader() {
        const std::uint64_t blockStart = headerStart_ + header_.size();
        if (!haveLength_) {
            damage("record header without Content-Length", blockStart);
            return;
        }
        if (check_) {
            std::string wrong = check_(blockStart, record_.contentLength);
            if (!wrong.empty()) {
                damage(std::move(wrong), blockStart);
                return;
            }
        }
        remaining_ = record_.contentLength;
        trailerSeen_ = 0;
        state_ = remaining_ == 0 ? State::Trailer : State::Block;
        wanted_ = sink_->begin(record_);
    }

    const std::size_t maxHeader_;
    RecordSink* sink_ = nullptr;
    std::uint64_t origin_ = 0;
    bool perMember_ = false;
    BlockCheck check_;
    std::uint64_t pos_ = 0;  // bytes of the stretch taken so far
    State state_ = State::Header;
    std::string header_;
    std::uint64_t recordOffset_ = 0;
    std::uint64_t headerStart_ = 0;  // where the header being read starts in the archive
    std::size_t lineStart_ = 0;      // where its line being read starts in header_
    bool haveLength_ = false;
    std::string* last_ = nullptr;  // the field a continuation line extends
    RecordHeader record_;
    bool wanted_ = false;
    std::uint64_t remaining_ = 0;
    std::size_t trailerSeen_ = 0;
    Damage damage_;
    bool held_ = false;
    std::uint64_t resumeAt_ = 0;
};

ArchiveReader::ArchiveReader()
    : in_(new char[kReadSize]), parser_(std::make_unique<RecordParser>(kMaxHeader)) {}

ArchiveReader::~ArchiveReader() = default;

ArchiveReader::Fill ArchiveReader::fill() {
    if (pos_ < end_) return Fill::Data;
    base_ += end_;
    pos_ = end_ = 0;
    ssize_t got;
    do {
        platform::beat();
        got = ::pread(fd_, in_.get(), kReadSize, static_cast<off_t>(base_));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        readErrno_ = errno;
        return Fill::Error;
    }
    if (got == 0) return Fill::End;
    end_ = static_cast<std::size_t>(got);
    bytesRead_ = std::max(bytesRead_, base_ + end_);
    return Fill::Data;
}

void ArchiveReader::seek(std::uint64_t offset) {
    if (offset >= base_ && offset <= base_ + end_) {
        pos_ = static_cast<std::size_t>(offset - base_);
        return;
    }
    base_ = offset;
    pos_ = end_ = 0;
}

void ArchiveReader::readError(std::uint64_t offset) {
    sink_->damaged({offset, std::string("read error: ") + std::strerror(readErrno_), readErrno_});
}

void ArchiveReader::read(int fd, RecordSink& sink, const std::atomic<bool>* stop) {
    fd_ = fd;
    sink_ = &sink;
    stop_ = stop;
    base_ = 0;
    pos_ = end_ = 0;
    bytesRead_ = 0;
    readErrno_ = 0;
    Fill f = fill();
    if (f == Fill::Error) return readError(0);
    if (f == Fill::End) return;  // an empty archive holds no record
    // Five bytes tell the kind; a shorter file is whatever its bytes say.
    std::string_view head(in_.get(), std::min<std::size_t>(end_, 5));
    if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x1f &&
        static_cast<unsigned char>(head[1]) == 0x8b)
        return readGzip();
    if (std::string_view("WARC/").starts_with(head) || head.starts_with("WARC/"))
        return readPlain();
    sink_->damaged({0,
                    "not a web archive: it starts with \"" + shown(head) +
                        "\", neither a gzip member nor a WARC record",
                    0});
}

std::string ArchiveReader::checkBlockEnd(std::uint64_t start, std::uint64_t length) {
    const std::uint64_t end = start + length;
    char after[kRecordEnd.size()];
    std::size_t got = 0;
    if (end >= base_ && end + kRecordEnd.size() <= base_ + end_) {
        std::memcpy(after, in_.get() + (end - base_), kRecordEnd.size());
        got = kRecordEnd.size();
    } else {
        ssize_t n;
        do {
            n = ::pread(fd_, after, kRecordEnd.size(), static_cast<off_t>(end));
        } while (n < 0 && errno == EINTR);
        // A read error here is told where the block itself is read.
        if (n < 0) return {};
        got = static_cast<std::size_t>(n);
    }
    if (got == kRecordEnd.size()) {
        if (std::string_view(after, got) == kRecordEnd) return {};
        return "the block is not followed by CR LF CR LF: its Content-Length (" +
               std::to_string(length) + ") does not fit the record";
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) return {};
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t missing = end + kRecordEnd.size() - std::min(size, end + kRecordEnd.size());
    return "Content-Length " + std::to_string(length) + " runs past the end of the archive (" +
           std::to_string(missing) + " bytes missing)";
}

bool ArchiveReader::findRecordStart(std::uint64_t from, std::uint64_t& found) {
    constexpr std::string_view kStart = "WARC/1.";
    constexpr std::uint64_t kOverlap = kStart.size() - 1;
    seek(from);
    for (;;) {
        if (stopped()) return false;
        Fill f = fill();
        if (f != Fill::Data) return false;
        const char* begin = in_.get() + pos_;
        if (const void* hit = ::memmem(begin, available(), kStart.data(), kStart.size())) {
            found = position() + static_cast<std::size_t>(static_cast<const char*>(hit) - begin);
            return true;
        }
        // A start may straddle this block and the next: read again from its last bytes.
        const std::uint64_t blockEnd = base_ + end_;
        base_ = std::max(position() + 1, blockEnd > kOverlap ? blockEnd - kOverlap : 0);
        pos_ = end_ = 0;
    }
}

void ArchiveReader::readPlain() {
    auto check = [this](std::uint64_t start, std::uint64_t length) {
        return checkBlockEnd(start, length);
    };
    parser_->beginStream(sink_, 0, false, check);
    for (;;) {
        if (stopped()) return;
        Fill f = fill();
        if (f == Fill::End) {
            parser_->endStream();
            if (parser_->holdsDamage()) sink_->damaged(parser_->takeDamage());
            return;
        }
        if (f == Fill::Error) return readError(position());
        parser_->feed(in_.get() + pos_, available());
        pos_ = end_;
        if (!parser_->holdsDamage()) continue;
        // Damage: tell it with where reading goes on, at the next record's start.
        Damage damage = parser_->takeDamage();
        std::uint64_t next = 0;
        const bool found = findRecordStart(parser_->resumeAt(), next);
        if (readErrno_ != 0) return readError(parser_->resumeAt());
        if (stopped()) return;
        damage.reason += found ? "; reading goes on at offset " + std::to_string(next)
                               : "; no record can be read after it";
        sink_->damaged(std::move(damage));
        if (!found) return;
        seek(next);
        parser_->beginStream(sink_, next, false, check);
    }
}

void ArchiveReader::readGzip() {
    std::uint64_t member = 0;
    // Tells damage at `at` and finds where to go on; false when nothing after it can be read.
    auto damagedAt = [&](std::uint64_t at, std::string reason) {
        std::uint64_t next = 0;
        bool found = resync(at + 1, next);
        if (readErrno_ != 0) {
            readError(at);
            return false;
        }
        reason += found ? "; reading goes on at offset " + std::to_string(next)
                        : "; no record can be read after it";
        sink_->damaged({at, std::move(reason), 0});
        member = next;
        return found;
    };
    for (;;) {
        if (stopped()) return;
        seek(member);
        Fill f = fill();
        if (f == Fill::End) return;
        if (f == Fill::Error) return readError(member);
        // A member starts with the gzip magic; the decoder checks the rest of its header.
        unsigned char magic[2] = {static_cast<unsigned char>(in_[pos_]), 0};
        bool two = available() >= 2;
        if (two) magic[1] = static_cast<unsigned char>(in_[pos_ + 1]);
        if (!two || magic[0] != 0x1f || magic[1] != 0x8b) {
            std::string_view bytes(in_.get() + pos_, std::min<std::size_t>(available(), 8));
            if (!two) platform::beat();
            if (!two && ::pread(fd_, magic, 2, static_cast<off_t>(member)) == 2 &&
                magic[0] == 0x1f && magic[1] == 0x8b) {
                // The magic straddles two reads: it is there after all.
            } else {
                if (!damagedAt(member, "no gzip member here: the bytes start with \"" +
                                           shown(bytes) + "\""))
                    return;
                continue;
            }
        }
        inflater_.reset(platform::Codec::Gzip, false);
        parser_->beginStream(sink_, member, true);
        bool broken = false;
        for (;;) {
            if (available() == 0) {
                f = fill();
                if (f == Fill::Error) return readError(member);
                if (f == Fill::End) {
                    sink_->damaged(
                        {member, "the archive ends inside this gzip member (truncated)", 0});
                    return;
                }
            }
            std::size_t used = inflater_.feed(
                in_.get() + pos_, available(),
                [this](const char* data, std::size_t size) { parser_->feed(data, size); });
            pos_ += used;
            if (inflater_.failed()) {
                broken = true;
                break;
            }
            if (inflater_.ended()) break;
            if (stopped()) return;
        }
        if (broken) {
            if (!damagedAt(member, inflater_.error())) return;
            continue;
        }
        parser_->endStream();
        member = position();
    }
}

bool ArchiveReader::resync(std::uint64_t from, std::uint64_t& found) {
    // A candidate is a gzip header (magic, deflate, no reserved flag) whose data decompresses to
    // a record's first bytes. Compressed data holds such a header only by chance, and then it
    // almost never decompresses to "WARC/".
    constexpr std::size_t kProbe = 64 * 1024;
    std::unique_ptr<char[]> probe(new char[kProbe]);
    std::uint64_t at = from;
    for (;;) {
        if (stopped()) return false;
        seek(at);
        Fill f = fill();
        if (f != Fill::Data) return false;
        const void* hit = std::memchr(in_.get() + pos_, 0x1f, available());
        if (!hit) {
            at = base_ + end_;
            continue;
        }
        const std::uint64_t candidate =
            base_ + static_cast<std::size_t>(static_cast<const char*>(hit) - in_.get());
        ssize_t got;
        do {
            platform::beat();
            got = ::pread(fd_, probe.get(), kProbe, static_cast<off_t>(candidate));
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            readErrno_ = errno;
            return false;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(probe.get());
        if (got >= 4 && p[1] == 0x8b && p[2] == 8 && (p[3] & 0xe0) == 0) {
            std::string first;
            inflater_.reset(platform::Codec::Gzip, false);
            inflater_.feed(probe.get(), static_cast<std::size_t>(got),
                           [&first](const char* data, std::size_t size) {
                               if (first.size() < 5)
                                   first.append(data,
                                                std::min<std::size_t>(size, 5 - first.size()));
                           });
            if (first == "WARC/") {
                found = candidate;
                return true;
            }
        }
        at = candidate + 1;
    }
}

}  // namespace skorvane::scan::warc
