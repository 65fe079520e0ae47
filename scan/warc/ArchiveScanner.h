// Scans web archives for infected pages: picks the records that are pages, reads their HTTP
// entity (de-chunked, decoded) through the same text rules and matcher as a page on disk, and
// reports each hit with the record's target URI, date and offset.
//
// Pages are the `response` records whose HTTP head has a Content-Type of text/html or
// application/xhtml+xml (with no Content-Type: a target URI whose path ends in .htm or .html,
// in any letter case), and `resource` records of those types. `request`, `metadata`,
// `warcinfo`, `revisit`, `conversion` and `continuation` records are not pages; nor are
// responses of other schemes than HTTP (dns:, ftp: ...). A record of a form this scanner does
// not know is a failure with a reason.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rules/Matcher.h"
#include "scan/TextNormalizer.h"
#include "scan/warc/HttpResponse.h"
#include "scan/warc/WarcReader.h"

namespace skorvane::scan::warc {

// A page record with hits, as they are reported. Valid during the call only.
struct PageRecord {
    std::string_view uri;   // WARC-Target-URI
    std::string_view date;  // WARC-Date
    std::uint64_t offset;   // where the record starts (its gzip member, in a gzip archive)
};

struct ArchiveFailure {
    std::string reason;
    int errorNumber = 0;     // errno when a system call failed, else 0
    bool hasOffset = false;  // false: the archive could not be opened or is not a file at all
    std::uint64_t offset = 0;
};

struct ArchiveCounts {
    std::size_t archives = 0;       // archives opened
    std::size_t records = 0;        // record headers read
    std::size_t revisits = 0;       // `revisit` records among them: no page of their own
    std::size_t pages = 0;          // page records read whole and matched
    std::size_t pagesWithHits = 0;  // pages with at least one hit
    std::size_t hits = 0;
    std::size_t failures = 0;
    std::uint64_t bytes = 0;  // archive bytes read, as stored

    ArchiveCounts& operator+=(const ArchiveCounts& other);
};

// Hears what one archive holds, in record order, on the scanning thread.
class ArchiveObserver {
public:
    virtual ~ArchiveObserver() = default;
    // One hit: `report` is "发现病毒 <name> 在<uri>". A page's hits come in rule-table order.
    virtual void onHit(const rules::Rule& rule, const PageRecord& page,
                       std::string_view report) = 0;
    virtual void onFailure(const ArchiveFailure& failure) = 0;
};

// Scans archives one after the other; owns a reader, an HTTP reader, a text normaliser and a
// matcher, all reused. Not thread-safe: one per thread.
class ArchiveScanner : private RecordSink, private HttpEntitySink {
public:
    ArchiveScanner();
    ~ArchiveScanner() override;

    // Scans the archive at `path`, telling `observer` each hit and failure. Stops early, quietly,
    // once `stop` is set. Returns what it counted.
    ArchiveCounts scan(const std::string& path, ArchiveObserver& observer,
                       const std::atomic<bool>* stop = nullptr);

private:
    enum class Kind { Other, Http, Resource, Broken };

    bool begin(const RecordHeader& header) override;
    void block(const char* data, std::size_t size) override;
    void end() override;
    void damaged(const Damage& damage) override;
    bool head(const HttpHead& head) override;
    void entity(const char* data, std::size_t size) override;

    void startText();
    void feedText(const char* data, std::size_t size);
    void finishPage();
    void abandonText();
    void recordFailure(std::string reason);
    void failure(ArchiveFailure failure);

    ArchiveReader reader_;
    HttpResponseReader http_;
    TextNormalizer normalizer_;
    rules::PageMatcher matcher_;
    std::unique_ptr<char[]> text_;
    std::string report_;

    ArchiveObserver* observer_ = nullptr;
    ArchiveCounts counts_;
    const RecordHeader* record_ = nullptr;  // the record begun last, until it ends
    Kind kind_ = Kind::Other;
    std::string broken_;  // why a Broken record is a failure
    bool page_ = false;   // the record's text is being matched
};

}  // namespace skorvane::scan::warc
