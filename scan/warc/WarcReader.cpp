// The record framing (named fields, Content-Length, the two line ends after each block) and the
// gzip member walk with its resynchronisation after damage.
#include "scan/warc/WarcReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/AsciiText.h"
#include "platform/Heartbeat.h"

namespace skorvane::scan::warc {

namespace {

using platform::equalsNoCase;

// What an error message quotes of data it could not understand.
std::string shown(std::string_view bytes) { return platform::shown(bytes, 24); }

constexpr std::string_view kRecordEnd = "\r\n\r\n";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The text of `bytes` for a message: printable ASCII kept, anything else escaped.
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

// Frames records in a byte stream: a stretch of it is an uncompressed archive from its start, or
// the content of one gzip member.
class RecordParser {
public:
    explicit RecordParser(std::size_t maxHeader) : maxHeader_(maxHeader) { header_.reserve(4096); }

    // A new stretch starts. `perMember`: records that start in it are at `origin` (a gzip
    // member); otherwise at `origin` plus their position in the stretch.
    void beginStream(RecordSink* sink, std::uint64_t origin, bool perMember) {
        sink_ = sink;
        origin_ = origin;
        perMember_ = perMember;
        pos_ = 0;
        state_ = State::Header;
        header_.clear();
    }

    bool failed() const { return state_ == State::Failed; }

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
                            damage(
                                "the block is not followed by CR LF CR LF: its Content-Length (" +
                                std::to_string(record_.contentLength) +
                                ") does not fit the record");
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

    // The stretch ended: at the end of its gzip member, or at the end of the file.
    void endStream() {
        if (state_ == State::Failed || (state_ == State::Header && header_.empty())) return;
        if (perMember_) {
            if (state_ == State::Header)
                damage("its gzip member ends inside the record header");
            else
                damage("the record runs past the end of its gzip member (Content-Length " +
                       std::to_string(record_.contentLength) + ", " + missing() + ")");
            return;
        }
        if (state_ == State::Header)
            damage("the archive ends inside a record header");
        else if (state_ == State::Block)
            damage("Content-Length " + std::to_string(record_.contentLength) +
                   " runs past the end of the archive (" + missing() + ")");
        else
            damage("the archive ends before the CR LF CR LF that closes the record");
    }

private:
    enum class State { Header, Block, Trailer, Failed };

    std::string missing() const {
        std::uint64_t left = state_ == State::Block
                                 ? remaining_ + kRecordEnd.size()
                                 : static_cast<std::uint64_t>(kRecordEnd.size() - trailerSeen_);
        return std::to_string(left) + " bytes missing";
    }

    void damage(std::string reason) {
        state_ = State::Failed;
        reason += perMember_ ? "; the rest of its gzip member is skipped"
                             : "; the rest of the archive is not read";
        sink_->damaged({recordOffset_, std::move(reason), 0});
    }

    // Takes header bytes up to and including the blank line that ends the header.
    std::size_t feedHeader(const char* data, std::size_t size) {
        if (header_.empty()) recordOffset_ = perMember_ ? origin_ : origin_ + pos_;
        const std::size_t old = header_.size();
        std::size_t endAt = std::string_view::npos;  // where the header ends within `data`
        // The end marker may straddle the bytes held and the new ones.
        if (old > 0) {
            char joined[6];
            std::size_t tail = std::min<std::size_t>(old, 3), head = std::min<std::size_t>(size, 3);
            std::memcpy(joined, header_.data() + old - tail, tail);
            std::memcpy(joined + tail, data, head);
            std::string_view both(joined, tail + head);
            if (auto at = both.find(kRecordEnd); at != std::string_view::npos)
                endAt = at + kRecordEnd.size() - tail;
        }
        const std::size_t room = maxHeader_ - old;
        const std::size_t look = std::min(size, room);
        if (endAt == std::string_view::npos) {
            if (const void* at = ::memmem(data, look, kRecordEnd.data(), kRecordEnd.size()))
                endAt = static_cast<std::size_t>(static_cast<const char*>(at) - data) +
                        kRecordEnd.size();
        }
        const std::size_t take = endAt == std::string_view::npos ? look : endAt;
        header_.append(data, take);
        if (header_.size() >= 5 && header_.compare(0, 5, "WARC/") != 0) {
            damage("no WARC record here: the bytes start with \"" + shown(header_) + "\"");
            return take;
        }
        if (endAt == std::string_view::npos) {
            if (header_.size() >= maxHeader_)
                damage("no end of the record header within " + std::to_string(maxHeader_ / 1024) +
                       " KiB");
            return take;
        }
        parseHeader();
        return take;
    }

    void parseHeader() {
        record_ = RecordHeader{};
        record_.offset = recordOffset_;
        std::string_view text(header_);
        text.remove_suffix(2);  // the blank line; every field line keeps its CR LF
        bool first = true;
        bool haveLength = false;
        std::string* last = nullptr;  // the field a continuation line extends
        while (!text.empty()) {
            std::size_t eol = text.find("\r\n");
            std::string_view line = text.substr(0, eol);
            text.remove_prefix(eol + 2);
            if (first) {
                first = false;
                if (line != "WARC/1.0" && line != "WARC/1.1") {
                    damage("unsupported WARC version \"" + shown(line) + "\"");
                    return;
                }
                record_.version = line;
                continue;
            }
            if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                if (last) {
                    last->push_back(' ');
                    last->append(trim(line));
                }
                continue;
            }
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0) {
                damage("malformed record header line \"" + shown(line) + "\"");
                return;
            }
            std::string_view name = trim(line.substr(0, colon));
            std::string_view value = trim(line.substr(colon + 1));
            last = nullptr;
            if (equalsNoCase(name, "Content-Length")) {
                if (!parseLength(value, record_.contentLength)) {
                    damage("bad Content-Length \"" + shown(value) + "\"");
                    return;
                }
                haveLength = true;
            } else if (equalsNoCase(name, "WARC-Type")) {
                record_.type = value;
                last = &record_.type;
            } else if (equalsNoCase(name, "WARC-Target-URI")) {
                if (value.size() >= 2 && value.front() == '<' && value.back() == '>')
                    value = value.substr(1, value.size() - 2);
                record_.targetUri = value;
                last = &record_.targetUri;
            } else if (equalsNoCase(name, "WARC-Date")) {
                record_.date = value;
            } else if (equalsNoCase(name, "Content-Type")) {
                record_.contentType = value;
                last = &record_.contentType;
            } else if (equalsNoCase(name, "WARC-Truncated")) {
                record_.truncated = true;
            } else if (equalsNoCase(name, "WARC-Segment-Number")) {
                record_.segmented = true;
            }
        }
        if (!haveLength) {
            damage("record header without Content-Length");
            return;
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
    std::uint64_t pos_ = 0;  // bytes of the stretch taken so far
    State state_ = State::Header;
    std::string header_;
    std::uint64_t recordOffset_ = 0;
    RecordHeader record_;
    bool wanted_ = false;
    std::uint64_t remaining_ = 0;
    std::size_t trailerSeen_ = 0;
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

void ArchiveReader::readPlain() {
    parser_->beginStream(sink_, 0, false);
    for (;;) {
        if (stopped()) return;
        Fill f = fill();
        if (f == Fill::End) break;
        if (f == Fill::Error) return readError(position());
        parser_->feed(in_.get() + pos_, available());
        pos_ = end_;
        if (parser_->failed()) return;
    }
    parser_->endStream();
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
