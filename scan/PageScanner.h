// Reading one page: open it, read it block by block (decompressing it as it comes, for a page
// stored compressed), normalise its text and match the signature patterns. One PageScanner per
// thread; it keeps its buffers, text input, decompressor and matcher from page to page.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Decompress.h"
#include "platform/FileSystem.h"
#include "platform/TextInput.h"
#include "rules/Matcher.h"
#include "rules/yara/RuleScanner.h"
#include "scan/TextNormalizer.h"

namespace skorvane::scan {

// One page of the pass: queued with its path, filled in by the scanner.
struct PageJob {
    std::string fullPath;  // folder, separator and name: what is opened and reported
    bool listed = false;   // a folder listing saw a regular file there
    // The listed folder, held open, and where the page's name starts in fullPath; no folder for
    // a page named alone.
    std::shared_ptr<const platform::UniqueFd> folder;
    std::size_t nameOffset = 0;
    // Opened ahead of the scan (a listed page only, as OpenListedUnlookedAt opens it): its
    // descriptor, and the coarse real-time clock just before it was opened; the scanner reads
    // through it rather than opening the page again.
    platform::UniqueFd opened;
    timespec openedAt{};
    rules::PatternSet found = 0;  // patterns found in the page's text
    // Rules of rule files the page matched (indices into the set's rules), for a page read whole.
    std::vector<std::size_t> ruleHits;
    std::uint64_t bytes = 0;  // bytes read
    // The page could not be opened or read whole; `found` holds what was read before that.
    bool failed = false;
    bool skipped = false;  // the run was stopped before the page was read
    std::string reason;    // why it failed: the system's reason where there is one
    int errorNumber = 0;   // errno, or 0

    // Makes the job the page at `path`, keeping the strings' capacity for the next page.
    void reset(const std::string& path, bool listedAsRegular = false,
               std::shared_ptr<const platform::UniqueFd> in = {}, std::size_t nameAt = 0);
};

// Pages that web caches store compressed, by the end of their names in any letter case:
// ".htm.gz", ".html.gz" and ".html_gzip" hold gzip (or zlib) data, ".htm.br" and ".html.br"
// brotli. Sets `codec` and returns true for such a name.
bool compressedPageCodec(std::string_view name, platform::Codec& codec);
// Wildcards of those names, for a walk's page pattern.
inline constexpr const char* kCompressedPagePattern =
    "*.htm.gz;*.html.gz;*.html_gzip;*.htm.br;*.html.br";

class PageScanner {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;  // both buffers stay in the L2 cache
    // Times a page that changed while it was read is read again before it fails with kChanged.
    static constexpr int kRereads = 3;
    static constexpr const char* kChanged = "changed while being read";
    // Why a page found through a link in a listed folder on one of the kernel's file systems
    // (proc, sysfs ...) fails.
    static constexpr const char* kPseudoFileSystem = "on a kernel pseudo file system, not a page";
    static_assert(platform::Decompressor::kBlockSize <= kBlockSize);

    // A listed page is read before it is looked at, and not looked at again after the read, when
    // its one look finds it whole and its file system says it has not changed since this long
    // before it was opened: longer than the coarsest time stamps (ext3's whole seconds) and the
    // clock's tick. Any other page is looked at before and after it is read.
    static constexpr std::chrono::nanoseconds kSettled = std::chrono::seconds(2);

    // `compressed`: a page whose name compressedPageCodec knows is decompressed as it is read,
    // and matched on its plain text; a damaged or truncated one fails like an unreadable page.
    // Memory stays the same whatever the plain text's size. `settled`: see kSettled (tests make
    // it negative, so that pages just written count as settled). `rules`: rule files whose rules
    // are run over the page's raw bytes (decompressed, for a compressed page) in the same read.
    explicit PageScanner(bool compressed = false, std::chrono::nanoseconds settled = kSettled,
                         const rules::yara::RuleSet* rules = nullptr);
    // Fills in `job`'s result. Gives up early, marking the job skipped, once `stop` is set. Never
    // throws: whatever goes wrong while reading the page becomes the job's failure.
    void scan(PageJob& job, const std::atomic<bool>& stop);
    void operator()(PageJob& job, const std::atomic<bool>& stop) { scan(job, stop); }

    // Where the last page's bytes came from: the page cache (or nothing was read), the storage
    // (its first block, or part of it, was not in the cache), or unknown (a file system that
    // cannot be asked).
    enum class Source { Cache, Storage, Unknown };
    Source source() const { return source_; }
    // Times the last page was looked at (its size and times asked of the system): once for a
    // settled page that fits one block, twice or more for any other.
    unsigned looks() const { return input_.looks(); }

private:
    void read(PageJob& job, const std::atomic<bool>& stop);
    // How the first read of a listed page that was opened without a look ended.
    enum class FirstRead {
        Whole,    // the page was read whole and has not changed since long before: done
        Partial,  // its start was read and matched, and nothing changed it: read on from there
        Again,    // it changed lately, or its size says otherwise: read it from its start
    };
    // `opened`: the coarse clock just before the page was opened.
    // `probe`: the first block is asked of the page cache first (see readBlock).
    FirstRead readUnlooked(PageJob& job, const std::atomic<bool>& stop, const timespec& opened,
                           bool probe);
    // Whether the open page's file system keeps change times that tell, and its change time says
    // it has not changed since `since` (ns since the epoch; see kSettled).
    bool settledSince(std::int64_t since);
    // Learns whether the open page's device keeps trustworthy change times, when it is not the
    // last page's.
    void noteDevice();
    void readOnce(PageJob& job, const std::atomic<bool>& stop, bool probeFirst = true);
    void readCompressed(PageJob& job, platform::Codec codec, const std::atomic<bool>& stop);
    void inflate(PageJob& job, platform::Codec codec, const std::atomic<bool>& stop);
    void feed(const char* bytes, std::size_t size);
    // A hole of `zeros` bytes in a sparse page.
    void feedHole(std::uint64_t zeros);
    // Starts the page's text over (a reread from its start).
    void restart();
    // Reads the next block at `offset`; the first block of a page is asked of the page cache
    // first, which tells where the page comes from. `expected`: the bytes the file holds there.
    std::size_t readBlock(char* buffer, std::size_t want, std::uint64_t offset, bool first,
                          bool expected);

    platform::TextInput input_;
    TextNormalizer normalizer_;
    rules::PageMatcher matcher_;
    std::unique_ptr<rules::yara::RuleScanner> rules_;
    std::unique_ptr<char[]> raw_;
    std::unique_ptr<char[]> text_;
    bool compressed_;
    std::unique_ptr<platform::Decompressor> decompressor_;  // made at the first compressed page
    Source source_ = Source::Cache;
    std::chrono::nanoseconds settled_;
    // The device of the last page looked at, and whether its change times can be trusted.
    dev_t timesDevice_ = 0;
    bool timesTrusted_ = false;
    bool timesKnown_ = false;
};

}  // namespace skorvane::scan
