// Reading and matching one page.
#include "scan/PageScanner.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/FileSystemKind.h"
#include "platform/RuntimeError.h"

namespace skorvane::scan {

namespace {

using platform::endsWithNoCase;

// Whether two bytes open a zlib stream (RFC 1950: deflate, a window of at most 32 KiB, and the
// check bits). A gzip stream never starts so (its first byte is 0x1f).
bool zlibHeader(unsigned char cmf, unsigned char flg) {
    return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

std::int64_t nanos(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

bool compressedPageCodec(std::string_view name, platform::Codec& codec) {
    for (const char* tail : {".html.gz", ".htm.gz", ".html_gzip"}) {
        if (endsWithNoCase(name, tail)) {
            codec = platform::Codec::Gzip;
            return true;
        }
    }
    for (const char* tail : {".html.br", ".htm.br"}) {
        if (endsWithNoCase(name, tail)) {
            codec = platform::Codec::Brotli;
            return true;
        }
    }
    return false;
}

void PageJob::reset(const std::string& path, bool listedAsRegular,
                    std::shared_ptr<const platform::UniqueFd> in, std::size_t nameAt,
                    dev_t folderDevice) {
    fullPath.assign(path);
    listed = listedAsRegular;
    folder = std::move(in);
    nameOffset = nameAt;
    device = folderDevice;
    opened.reset();
    // A new page in the slot: queued, under the next generation.
    ticket.store((ticket.load(std::memory_order_relaxed) | 3) + 1, std::memory_order_release);
    aheadBytes = 0;
    found = 0;
    ruleHits.clear();
    bytes = 0;
    failed = skipped = false;
    reason.clear();
    errorNumber = 0;
}

PageScanner::PageScanner(bool compressed, std::chrono::nanoseconds settled,
                         const rules::yara::RuleSet* rules)
    : normalizer_(rules::signatureBytes()),
      rules_(rules ? std::make_unique<rules::yara::RuleScanner>(*rules) : nullptr),
      raw_(new char[kBlockSize]),
      text_(new char[kBlockSize + TextNormalizer::kSlack]),
      compressed_(compressed),
      settled_(settled) {}

void PageScanner::scan(PageJob& job, const std::atomic<bool>& stop) {
    if (stop.load(std::memory_order_relaxed)) {
        job.skipped = true;
        job.folder.reset();
        job.opened.reset();
        return;
    }
    normalizer_.reset();
    if (rules_) rules_->begin();
    source_ = Source::Cache;
    storageWait_ = std::chrono::nanoseconds(0);
    try {
        read(job, stop);
    } catch (const platform::RuntimeError& e) {
        job.failed = true;
        job.reason = e.reason();
        job.errorNumber = e.errorNumber();
    } catch (const std::exception& e) {
        // The matcher or the allocator: whatever it is, it is this page's failure, not the run's.
        job.failed = true;
        job.reason = e.what();
        job.errorNumber = 0;
    }
    input_.Close();
    job.folder.reset();  // the folder stays open only while pages of it are still to be read
    rules::PatternSet found = 0;
    try {
        found = matcher_.finish();
    } catch (const std::exception& e) {
        if (!job.failed) {
            job.failed = true;
            job.reason = e.what();
        }
    }
    // What was read before a failure was read: its hits stand beside the failure. A rule file's
    // condition is evaluated only on a page read whole ("not $a" would hold on a part of it).
    if (!job.skipped) job.found = found;
    if (rules_ && !job.skipped && !job.failed) {
        try {
            const std::vector<std::size_t>& hits = rules_->finish();
            job.ruleHits.assign(hits.begin(), hits.end());
        } catch (const std::exception& e) {
            job.failed = true;
            job.reason = e.what();
        }
    }
}

// A page goes Opened or Unlooked, an Unlooked one then Settled, ReadOn or Again after its first
// block; each is read to its end from where it stands, and looked at again unless Settled. A page
// whose first look turns whole, or that changed while it was read, goes Again.
void PageScanner::read(PageJob& job, const std::atomic<bool>& stop) {
    platform::Codec codec;
    const bool compressedPage = compressed_ && compressedPageCodec(job.fullPath, codec);
    // The page gets a first look for the rare patterns; where that turns into the whole look and
    // the start may still matter, the page is read again, whole (see rules::startCouldComplete).
    matcher_.setFirstLook(true);
    timespec opening{};
    Stage stage = open(job, compressedPage, opening);
    if (stage == Stage::Unlooked) stage = readFirstBlock(job, stop, opening);
    // A link in a listed folder may lead anywhere; a file of the kernel's (a process's memory
    // map, a trace buffer) is no page, and may never end.
    if (job.folder && !job.listed && platform::onPseudoFileSystem(input_.fd()))
        throw platform::RuntimeError(job.fullPath, 0, kPseudoFileSystem);
    // A page whose size or times differ after the read from what they were before it was changed
    // meanwhile: what was read may hold parts of different versions, which can show a hit that
    // no version holds, or hide one. It is read again, a few times at most.
    for (int reread = 0;;) {
        if (compressedPage)
            readCompressed(job, codec, stop);
        else if (stage != Stage::Settled)
            readOnce(job, stop);
        if (job.skipped) return;
        if (turnToWholeLook(job, stage)) {
            stage = Stage::Again;
            continue;
        }
        if (stage == Stage::Settled || !input_.Changed()) return;
        forget(job);
        if (reread++ == kRereads) throw platform::RuntimeError(job.fullPath, 0, kChanged);
        stage = Stage::Again;
    }
}

PageScanner::Stage PageScanner::open(PageJob& job, bool compressedPage, timespec& opening) {
    const char* name = job.fullPath.c_str() + job.nameOffset;
    probe_ = false;
    // A page read ahead was asked of the page cache then: its first block is read outright.
    if (job.opened) {
        input_.AdoptUnlooked(std::move(job.opened), job.fullPath);
        opening = job.openedAt;
        if (!compressedPage) return Stage::Unlooked;
        input_.Look();
        noteDevice();
        return Stage::Opened;
    }
    // A listed page on a file system whose change times can be trusted is read before it is
    // looked at: most pages fit one block, and one look after that block says whether it was the
    // whole page, unchanged, which spares the look before the read.
    const bool timesUnknown = !timesKnown_ || job.device == 0 || job.device != timesDevice_;
    if (job.folder && job.listed && !compressedPage && (timesTrusted_ || timesUnknown)) {
        ::clock_gettime(CLOCK_REALTIME_COARSE, &opening);  // the clock file times come from
        if (input_.OpenListedUnlooked(job.folder->get(), name, job.fullPath)) {
            probe(job.device);
            return Stage::Unlooked;
        }
        // It has become a link since it was listed: opened as a link is, below.
    }
    if (job.folder)
        input_.OpenAt(job.folder->get(), name, job.fullPath, job.listed);
    else
        input_.Open(job.fullPath, job.listed);
    noteDevice();
    probe(input_.device());
    return Stage::Opened;
}

// The first block of a page opened without a look, then the look. Whatever was read is matched
// only once the look has found a regular file.
PageScanner::Stage PageScanner::readFirstBlock(PageJob& job, const std::atomic<bool>& stop,
                                               const timespec& opening) {
    std::size_t got = 0;
    try {
        got = readBlock(raw_.get(), kBlockSize, 0, false);
    } catch (const platform::RuntimeError&) {
        input_.Look();  // what is not a regular file says so, whatever its read said
        throw;
    }
    input_.Look();
    noteDevice();
    const std::uint64_t size = input_.size();
    if (got > size || !settledSince(nanos(opening) - settled_.count())) return Stage::Again;
    // Short of what the file holds: the rest is on its way from the storage.
    if (got < size && got < kBlockSize) source_ = Source::Storage;
    if (stop.load(std::memory_order_relaxed)) {
        job.skipped = true;
        return Stage::Settled;
    }
    job.bytes = got;
    if (got > 0) feed(raw_.get(), got);
    return got == size ? Stage::Settled : Stage::ReadOn;
}

bool PageScanner::turnToWholeLook(PageJob& job, Stage stage) {
    if (!matcher_.wantsWholeLook()) return false;
    if (stage == Stage::Settled && job.bytes > 0) {
        // Settled: the page was read whole in its first block, and its bytes are the page's,
        // unchanged; the text of that block is the text a second read would give. What rule
        // files found in them stands.
        matcher_.finish();
        matcher_.setFirstLook(false);
        matcher_.feed(text_.get(), textSize_);
        return false;
    }
    forget(job);
    matcher_.setFirstLook(false);
    return true;
}

void PageScanner::forget(PageJob& job) {
    matcher_.finish();
    normalizer_.reset();
    if (rules_) rules_->begin();
    job.bytes = 0;
}

// Decides whether the page's first block is asked of the page cache alone: not when it was read
// ahead (its read-ahead asked), nor on a device that cannot read so (where to tell is left to
// the reader's samples).
void PageScanner::probe(dev_t device) {
    probe_ = cacheProbe_.worthAsking(device);
    probeDevice_ = device;
    if (!probe_) source_ = Source::Unknown;
}

void PageScanner::noteDevice() {
    if (timesKnown_ && input_.device() == timesDevice_) return;
    timesDevice_ = input_.device();
    timesTrusted_ = platform::timesFollowChanges(input_.fd());
    timesKnown_ = true;
}

bool PageScanner::settledSince(std::int64_t since) {
    return timesTrusted_ && nanos(input_.changeTime()) < since;
}

void PageScanner::readOnce(PageJob& job, const std::atomic<bool>& stop) {
    // The page is read to the size it had when looked at last; a page whose size the system does
    // not know (0) is read to its end. Holes of a sparse page are not read (see feedHole).
    const std::uint64_t size = input_.size();
    std::uint64_t hole = size > kBlockSize ? input_.NextHole(job.bytes) : size;
    while (size == 0 || job.bytes < size) {
        if (stop.load(std::memory_order_relaxed)) {
            job.skipped = true;
            return;
        }
        if (size != 0 && job.bytes == hole) {
            const std::uint64_t data = std::min(input_.NextData(hole), size);
            if (data > hole) feedHole(data - hole);
            job.bytes = data;
            hole = data < size ? input_.NextHole(data) : size;
            if (hole <= data) hole = size;  // changed meanwhile: read on, the end tells
            continue;
        }
        std::size_t want = kBlockSize;
        const std::uint64_t end = size == 0 ? job.bytes + want : std::min(size, hole);
        if (end - job.bytes < want) want = static_cast<std::size_t>(end - job.bytes);
        const std::size_t got = readBlock(raw_.get(), want, job.bytes, size != 0);
        if (got == 0) break;
        job.bytes += got;
        // Every byte is read, but once all patterns are found (and no rule files are loaded)
        // there is nothing left to match.
        if (!matcher_.complete() || rules_) feed(raw_.get(), got);
    }
}

// A compressed page: its bytes go through the decompressor block by block, and the plain blocks
// it gives (never more than kBlockSize each) are matched as a plain page's blocks are, so memory
// does not grow with what the page expands to.
void PageScanner::readCompressed(PageJob& job, platform::Codec codec,
                                 const std::atomic<bool>& stop) {
    inflate(job, codec, stop);
    const std::size_t tail = normalizer_.finish(text_.get());
    matcher_.feed(text_.get(), tail);
}

void PageScanner::inflate(PageJob& job, platform::Codec codec, const std::atomic<bool>& stop) {
    if (!decompressor_) decompressor_ = std::make_unique<platform::Decompressor>();
    platform::Decompressor& inflater = *decompressor_;
    inflater.reset(codec);
    auto sink = [this](const char* data, std::size_t size) {
        // Once all patterns are found (and no rule files are loaded) there is nothing left to
        // match.
        if (!matcher_.complete() || rules_) feed(data, size);
    };
    const std::uint64_t size = input_.size();
    bool first = true;
    bool padding = false;  // after the last gzip member: only zeros may follow
    while (size == 0 || job.bytes < size) {
        if (stop.load(std::memory_order_relaxed)) {
            job.skipped = true;
            return;
        }
        std::size_t want = kBlockSize;
        if (size != 0 && size - job.bytes < want) want = static_cast<std::size_t>(size - job.bytes);
        const std::size_t got = readBlock(raw_.get(), want, job.bytes, size != 0);
        if (got == 0) break;
        job.bytes += got;
        const char* in = raw_.get();
        std::size_t left = got;
        if (padding) {
            if (std::any_of(in, in + left, [](char c) { return c != 0; }))
                throw platform::RuntimeError(job.fullPath, 0, kTrailingData);
            continue;
        }
        if (first) {
            first = false;
            // Some caches store zlib data under the same names as gzip.
            if (codec == platform::Codec::Gzip && got >= 2 &&
                zlibHeader(static_cast<unsigned char>(in[0]), static_cast<unsigned char>(in[1]))) {
                codec = platform::Codec::Zlib;
                inflater.reset(codec);
            }
        }
        while (left > 0) {
            if (inflater.ended()) {
                // Anything after the end of zlib or brotli data is not part of the page, as a
                // browser ignores it.
                if (codec != platform::Codec::Gzip) return;
                // A gzip file may hold further members, as gzip(1) reads them, and zeros after
                // its last one (a block's padding). Anything else would be passed over in
                // silence, and may hold what no member shows: the page fails.
                if (static_cast<unsigned char>(*in) != 0x1f) {
                    if (std::any_of(in, in + left, [](char c) { return c != 0; }))
                        throw platform::RuntimeError(job.fullPath, 0, kTrailingData);
                    padding = true;
                    break;
                }
                inflater.reset(codec);
            }
            const std::size_t used = inflater.feed(in, left, sink);
            if (inflater.failed()) throw platform::RuntimeError(job.fullPath, 0, inflater.error());
            in += used;
            left -= used;
        }
    }
    if (!padding && !inflater.finish())
        throw platform::RuntimeError(job.fullPath, 0, inflater.error());
}

std::size_t PageScanner::readBlock(char* buffer, std::size_t want, std::uint64_t offset,
                                   bool expected) {
    if (probe_) {
        probe_ = false;
        std::size_t got = 0;
        bool refused = false;
        switch (input_.ReadAtIfCached(buffer, want, offset, got, &refused)) {
            case platform::TextInput::Cached::Read:
                // Short of what the file holds: the rest is on its way from the storage.
                if (expected && got < want) source_ = Source::Storage;
                return got;
            case platform::TextInput::Cached::NotCached: {
                source_ = Source::Storage;
                const auto start = std::chrono::steady_clock::now();
                got = input_.ReadAt(buffer, want, offset);
                storageWait_ = std::chrono::steady_clock::now() - start;
                return got;
            }
            case platform::TextInput::Cached::CannotTell:
                source_ = Source::Unknown;
                if (refused) cacheProbe_.refused(probeDevice_);
                break;
        }
    }
    return input_.ReadAt(buffer, want, offset);
}

void PageScanner::feed(const char* bytes, std::size_t size) {
    if (rules_) rules_->feed(bytes, size);
    if (matcher_.complete()) return;
    textSize_ = normalizer_.feed(bytes, size, text_.get());
    matcher_.feed(text_.get(), textSize_);
}

void PageScanner::feedHole(std::uint64_t zeros) {
    // A hole is zeros, which no built-in pattern holds: the built-in rules see a few zeros, which
    // separate the text on either side just as all of them would, with the text's byte pairs kept
    // in step (a UTF-16 page) by an odd hole's odd count. Rule files see every zero, since their
    // offsets and sizes count them.
    if (!matcher_.complete()) {
        static const char kZeros[3] = {0, 0, 0};
        const std::size_t few = zeros >= 2 ? 2 + zeros % 2 : 1;
        const std::size_t text = normalizer_.feed(kZeros, few, text_.get());
        matcher_.feed(text_.get(), text);
    }
    if (!rules_) return;
    static const std::vector<char> kBlock(kBlockSize, 0);
    while (zeros > 0) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::uint64_t>(zeros, kBlockSize));
        rules_->feed(kBlock.data(), part);
        zeros -= part;
    }
}

}  // namespace skorvane::scan
