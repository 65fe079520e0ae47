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

#include "platform/Decompress.h"
#include "platform/FileSystem.h"
#include "platform/TextInput.h"
#include "rules/Matcher.h"
#include "rules/yara/RuleScanner.h"
#include "scan/PageJob.h"
#include "scan/ReadAhead.h"
#include "scan/TextNormalizer.h"

namespace skorvane::scan {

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
    // Why a gzip page fails that holds more than zeros after its last member.
    static constexpr const char* kTrailingData = "trailing data after the compressed page";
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

    // Where the last page's bytes came from (see PageSource).
    using Source = PageSource;
    Source source() const { return source_; }
    // How long reading the last page's first block kept this thread waiting, when the page cache
    // was asked first and lacked it (zero otherwise).
    std::chrono::nanoseconds storageWait() const { return storageWait_; }
    // Times the last page was looked at (its size and times asked of the system): once for a
    // settled page that fits one block, twice or more for any other.
    unsigned looks() const { return input_.looks(); }

private:
    // How a page stands on its way through `read`; each step says where it goes next.
    enum class Stage {
        Opened,    // opened and looked at: read it from its start, and look again after
        Unlooked,  // opened without a look (here, or by read-ahead): read its first block, then
                   // look
        Settled,   // its first block was the whole page, long unchanged before the open: done
        ReadOn,    // its first block was read and matched, and nothing changed it: read on
        Again,     // what was read cannot stand (it changed, or the look turned whole): read it
                   // from its start, and look again after
    };

    void read(PageJob& job, const std::atomic<bool>& stop);
    // Opens the page: Opened, or Unlooked for a listed page (or one read ahead) that may be read
    // before it is looked at. `opening`: the coarse clock just before the open.
    Stage open(PageJob& job, bool compressedPage, timespec& opening);
    // The first block of an Unlooked page, then its one look: Settled, ReadOn or Again.
    Stage readFirstBlock(PageJob& job, const std::atomic<bool>& stop, const timespec& opening);
    // Where the first look found a pattern that turns it into the whole look and the page's start
    // may matter: what was found is forgotten, and the page is matched again from its start. A
    // Settled page read whole in its first block is matched again from its text, still held; any
    // other is read again (true).
    bool turnToWholeLook(PageJob& job, Stage stage);
    // Forgets what was read, for a read from the start.
    void forget(PageJob& job);
    // Whether the first block of the page just opened on `device` is asked of the page cache.
    void probe(dev_t device);
    // Whether the open page's file system keeps change times that tell, and its change time says
    // it has not changed since `since` (ns since the epoch; see kSettled).
    bool settledSince(std::int64_t since);
    // Learns whether the open page's device keeps trustworthy change times, when it is not the
    // last page's.
    void noteDevice();
    void readOnce(PageJob& job, const std::atomic<bool>& stop);
    void readCompressed(PageJob& job, platform::Codec codec, const std::atomic<bool>& stop);
    void inflate(PageJob& job, platform::Codec codec, const std::atomic<bool>& stop);
    void feed(const char* bytes, std::size_t size);
    // A hole of `zeros` bytes in a sparse page.
    void feedHole(std::uint64_t zeros);
    // Reads the next block at `offset`. The page's first block is asked of the page cache first
    // when probe_ says so, which tells where the page comes from. `expected`: the bytes the file
    // holds there.
    std::size_t readBlock(char* buffer, std::size_t want, std::uint64_t offset, bool expected);

    platform::TextInput input_;
    TextNormalizer normalizer_;
    rules::PageMatcher matcher_;
    std::unique_ptr<rules::yara::RuleScanner> rules_;
    std::unique_ptr<char[]> raw_;
    std::unique_ptr<char[]> text_;
    std::size_t textSize_ = 0;  // what the last block's text holds
    bool compressed_;
    std::unique_ptr<platform::Decompressor> decompressor_;  // made at the first compressed page
    Source source_ = Source::Cache;
    std::chrono::nanoseconds storageWait_{0};
    std::chrono::nanoseconds settled_;
    // Whether the next block read is asked of the page cache first, and on which device.
    CacheProbe cacheProbe_;
    bool probe_ = false;
    dev_t probeDevice_ = 0;
    // The device of the last page looked at, and whether its change times can be trusted.
    dev_t timesDevice_ = 0;
    bool timesTrusted_ = false;
    bool timesKnown_ = false;
};

}  // namespace skorvane::scan
