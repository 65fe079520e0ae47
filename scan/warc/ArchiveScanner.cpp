// Which records are pages, and their text through the normaliser and the matcher.
#include "scan/warc/ArchiveScanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/AsciiText.h"
#include "platform/Heartbeat.h"

namespace skorvane::scan::warc {

namespace {

// Text goes to the normaliser in pieces that keep its input and output in the L2 cache.
constexpr std::size_t kPiece = 64 * 1024;

using platform::lower;

// A Content-Type's media type: without parameters, trimmed, lower-cased.
std::string mediaType(std::string_view contentType) {
    // Without a ';' the search gives npos and the whole value is kept, so "Text/HTML ; charset=x"
    // and "text/html" both come out as "text/html".
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    return lower(type);
}

// The comparison is exact, so the value must already have been through mediaType() or an equal
// clean-up. An empty type is no page here; callers fall back on pageUri() for it.
bool pageType(std::string_view media) {
    return media == "text/html" || media == "application/xhtml+xml";
}

bool httpUri(std::string_view uri) {
    std::string start = lower(uri.substr(0, 8));
    return start.starts_with("http://") || start.starts_with("https://");
}

// Whether the path of `uri` (before any query or fragment) ends in .htm or .html.
bool pageUri(std::string_view uri) {
    // The query is cut first, so "/A.HTML?x=1" counts as a page and "/get?f=a.html" does not.
    std::string path = lower(uri.substr(0, uri.find_first_of("?#")));
    return path.ends_with(".htm") || path.ends_with(".html");
}

}  // namespace

// Adds field by field, so a new counter needs its own line here or it is missing from totals over
// several archives.
ArchiveCounts& ArchiveCounts::operator+=(const ArchiveCounts& other) {
    archives += other.archives;
    records += other.records;
    revisits += other.revisits;
    pages += other.pages;
    pagesWithHits += other.pagesWithHits;
    hits += other.hits;
    failures += other.failures;
    bytes += other.bytes;
    return *this;
}

// The buffer holds the output for one piece of at most kPiece bytes plus the normaliser's slack,
// so feedText() must not pass a larger piece.
ArchiveScanner::ArchiveScanner()
    : normalizer_(rules::signatureBytes()), text_(new char[kPiece + TextNormalizer::kSlack]) {}

ArchiveScanner::~ArchiveScanner() = default;

ArchiveCounts ArchiveScanner::scan(const std::string& path, ArchiveObserver& observer,
                                   const std::atomic<bool>* stop) {
    observer_ = &observer;
    counts_ = ArchiveCounts{};
    record_ = nullptr;
    page_ = false;
    // Only a regular file is an archive, and its type is known before it is opened for reading:
    // opening a FIFO waits for a writer, a device may never answer. It is opened without
    // waiting and looked at again, in case it was replaced in between.
    auto refuse = [this](int err, const char* reason = nullptr) {
        // A given reason replaces the errno text. At this point archives is still 0, so a refused
        // path counts as a failure but not as an archive.
        failure({reason ? reason : std::strerror(err), err, false, 0});
        return counts_;
    };
    auto notAFile = [&refuse](const struct stat& st) {
        return S_ISDIR(st.st_mode) ? refuse(EISDIR) : refuse(0, "not a regular file");
    };
    platform::beat();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return refuse(errno);
    if (!S_ISREG(st.st_mode)) return notAFile(st);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return refuse(errno);
    if (::fstat(fd, &st) != 0) {
        // close() may overwrite errno, so it is saved first.
        const int err = errno;
        ::close(fd);
        return refuse(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return notAFile(st);
    }
    counts_.archives = 1;
    reader_.read(fd, *this, stop);
    ::close(fd);
    // A stopped reader returns without calling end() or damaged(); without this the matcher would
    // carry the page's finds into the next archive.
    if (page_) abandonText();  // stopped within a page
    counts_.bytes = reader_.bytesRead();
    return counts_;
}

void ArchiveScanner::failure(ArchiveFailure f) {
    ++counts_.failures;
    observer_->onFailure(f);
}

void ArchiveScanner::recordFailure(std::string reason) {
    failure({std::move(reason), 0, true, record_->offset});
}

// The result only decides whether block() is called: the reader calls end() for an unwanted record
// too. Each path must therefore leave kind_ telling end() what to do.
bool ArchiveScanner::begin(const RecordHeader& header) {
    ++counts_.records;
    record_ = &header;
    kind_ = Kind::Other;
    page_ = false;
    const std::string type = lower(header.type);
    // The reason is kept until end(). If the record proves damaged before that, damaged() reports
    // the damage alone, so one record does not give two failures.
    auto broken = [this](std::string why) {
        kind_ = Kind::Broken;
        broken_ = std::move(why);
        return false;
    };
    if (type == "response" || type == "resource") {
        if (header.targetUri.empty()) return broken(type + " record without WARC-Target-URI");
        // Tested before the media type, so a segmented image is a failure as well.
        if (header.segmented)
            return broken("segmented " + type +
                          " record (WARC-Segment-Number): segments are not joined");
        const std::string media = mediaType(header.contentType);
        if (type == "resource") {
            // A resource holds the page itself with no HTTP head, so the record's own type decides
            // and its block goes straight to feedText().
            if (!(pageType(media) || (media.empty() && pageUri(header.targetUri)))) return false;
            kind_ = Kind::Resource;
            startText();
            return true;
        }
        if (media == "application/http" || (media.empty() && httpUri(header.targetUri))) {
            kind_ = Kind::Http;
            http_.start(*this, header.truncated);
            return true;
        }
        if (httpUri(header.targetUri))
            return broken("response record of an HTTP URI with Content-Type \"" +
                          header.contentType + "\", not application/http");
        return false;  // dns:, ftp: and other schemes store no web page
    }
    if (type == "revisit") {
        ++counts_.revisits;
        return false;
    }
    if (type == "request" || type == "metadata" || type == "warcinfo" || type == "conversion" ||
        type == "continuation")
        return false;
    if (type.empty()) return broken("record without WARC-Type");
    return broken("unknown WARC-Type \"" + header.type + "\"");
}

void ArchiveScanner::block(const char* data, std::size_t size) {
    if (kind_ == Kind::Http)
        http_.feed(data, size);
    else if (kind_ == Kind::Resource)
        feedText(data, size);
}

bool ArchiveScanner::head(const HttpHead& head) {
    // The status plays no part: an error page sent as text/html is matched like any other.
    if (!(pageType(head.mediaType) || (head.mediaType.empty() && pageUri(record_->targetUri))))
        return false;
    startText();
    return true;
}

void ArchiveScanner::entity(const char* data, std::size_t size) { feedText(data, size); }

void ArchiveScanner::end() {
    switch (kind_) {
        case Kind::Broken:
            recordFailure(std::move(broken_));
            break;
        case Kind::Http:
            // The response can fail after part of its text was matched. That page is then dropped
            // whole, because hits are reported only from finishPage().
            if (!http_.finish()) {
                if (page_) abandonText();
                recordFailure(http_.error());
            } else if (page_) {
                finishPage();
            }
            break;
        case Kind::Resource:
            finishPage();
            break;
        case Kind::Other:
            break;
    }
    record_ = nullptr;
}

// The offset comes from the damage itself, since it can strike while no record is open and record_
// is null.
void ArchiveScanner::damaged(const Damage& damage) {
    if (page_) abandonText();
    record_ = nullptr;
    failure({damage.reason, damage.errorNumber, true, damage.offset});
}

void ArchiveScanner::startText() {
    normalizer_.reset();
    page_ = true;
}

void ArchiveScanner::feedText(const char* data, std::size_t size) {
    while (size > 0) {
        // Once every pattern is found, the rest of the page cannot change the result.
        if (matcher_.complete()) return;
        // A block of 150000 bytes goes through as 65536, 65536 and 18928.
        std::size_t piece = size < kPiece ? size : kPiece;
        std::size_t n = normalizer_.feed(data, piece, text_.get());
        matcher_.feed(text_.get(), n);
        data += piece;
        size -= piece;
    }
}

void ArchiveScanner::abandonText() {
    normalizer_.reset();
    // Called to end the matcher's page; the set it returns is discarded, so nothing is reported.
    matcher_.finish();
    page_ = false;
}

void ArchiveScanner::finishPage() {
    // The normaliser may still hold back text, which has to reach the matcher before the matcher
    // is asked for its result.
    matcher_.feed(text_.get(), normalizer_.finish(text_.get()));
    const rules::PatternSet found = matcher_.finish();
    page_ = false;
    ++counts_.pages;
    if (found == 0) return;
    // These are views into the record's header, which is why end() clears record_ only after this
    // method has returned.
    const PageRecord page{record_->targetUri, record_->date, record_->offset};
    std::size_t hits = 0;
    for (const rules::Rule& rule : rules::kRules) {
        // A rule hits only when all its patterns were found: with patterns 0110, a found set of
        // 0111 is a hit and 0010 is not.
        if ((found & rule.patterns) != rule.patterns) continue;
        report_ = rules::reportPrefix(rule);
        report_.append(record_->targetUri);
        ++hits;
        observer_->onHit(rule, page, report_);
    }
    counts_.hits += hits;
    // Single patterns may be found without completing a rule, so a non-empty set alone does not
    // make a page with hits.
    if (hits > 0) ++counts_.pagesWithHits;
}

}  // namespace skorvane::scan::warc
