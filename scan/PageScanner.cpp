// Reading and matching one page.
#include "scan/PageScanner.h"

#include <exception>

#include "platform/RuntimeError.h"

namespace skorvane::scan {

void PageJob::reset(const std::string& path, bool listedAsRegular,
                    std::shared_ptr<const platform::UniqueFd> in, std::size_t nameAt) {
    fullPath.assign(path);
    listed = listedAsRegular;
    folder = std::move(in);
    nameOffset = nameAt;
    found = 0;
    bytes = 0;
    failed = skipped = false;
    reason.clear();
    errorNumber = 0;
}

PageScanner::PageScanner()
    : normalizer_(rules::signatureBytes()),
      raw_(new char[kBlockSize]),
      text_(new char[kBlockSize + TextNormalizer::kSlack]) {}

void PageScanner::scan(PageJob& job, const std::atomic<bool>& stop) {
    if (stop.load(std::memory_order_relaxed)) {
        job.skipped = true;
        job.folder.reset();
        return;
    }
    normalizer_.reset();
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
    if (!job.failed && !job.skipped) job.found = found;
}

void PageScanner::read(PageJob& job, const std::atomic<bool>& stop) {
    if (job.folder)
        input_.OpenAt(job.folder->get(), job.fullPath.c_str() + job.nameOffset, job.fullPath,
                      job.listed);
    else
        input_.Open(job.fullPath, job.listed);
    // The page is read to the size it had when opened; a page whose size the system does not
    // know (0) is read to its end.
    const std::uint64_t size = input_.size();
    while (size == 0 || job.bytes < size) {
        if (stop.load(std::memory_order_relaxed)) {
            job.skipped = true;
            break;
        }
        std::size_t want = kBlockSize;
        if (size != 0 && size - job.bytes < want) want = static_cast<std::size_t>(size - job.bytes);
        const std::size_t got = input_.Read(raw_.get(), want);
        if (got == 0) break;
        job.bytes += got;
        // Every byte is read, but once all patterns are found there is nothing left to match.
        if (matcher_.complete()) continue;
        const std::size_t text = normalizer_.feed(raw_.get(), got, text_.get());
        matcher_.feed(text_.get(), text);
    }
    const std::size_t tail = normalizer_.finish(text_.get());
    matcher_.feed(text_.get(), tail);
}

}  // namespace skorvane::scan
