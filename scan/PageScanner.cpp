// Reading and matching one page.
#include "scan/PageScanner.h"

#include <algorithm>
#include <exception>

#include "platform/FileSystemKind.h"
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
    // What was read before a failure was read: its hits stand beside the failure.
    if (!job.skipped) job.found = found;
}

void PageScanner::read(PageJob& job, const std::atomic<bool>& stop) {
    if (job.folder)
        input_.OpenAt(job.folder->get(), job.fullPath.c_str() + job.nameOffset, job.fullPath,
                      job.listed);
    else
        input_.Open(job.fullPath, job.listed);
    // A link in a listed folder may lead anywhere; a file of the kernel's (a process's memory
    // map, a trace buffer) is no page, and may never end.
    if (job.folder && !job.listed && platform::onPseudoFileSystem(input_.fd()))
        throw platform::RuntimeError(job.fullPath, 0, kPseudoFileSystem);
    // A page whose size or times differ after the read from what they were before it was changed
    // meanwhile: what was read may hold parts of different versions, which can show a hit that
    // no version holds, or hide one. It is read again, a few times at most.
    for (int reread = 0;; ++reread) {
        readOnce(job, stop);
        if (job.skipped || !input_.Changed()) return;
        matcher_.finish();  // forget what this read found
        normalizer_.reset();
        job.bytes = 0;
        if (reread == kRereads) throw platform::RuntimeError(job.fullPath, 0, kChanged);
    }
}

void PageScanner::readOnce(PageJob& job, const std::atomic<bool>& stop) {
    // The page is read to the size it had when looked at last; a page whose size the system does
    // not know (0) is read to its end. Holes of a sparse page are not read: a hole is zeros, which
    // no pattern holds, so a few zeros in its place separate the text on either side just as all
    // of them would, with the text's byte pairs kept in step (a UTF-16 page) by an odd hole's
    // odd count.
    const std::uint64_t size = input_.size();
    std::uint64_t hole = size > kBlockSize ? input_.NextHole(0) : size;
    static const char kZeros[3] = {0, 0, 0};
    while (size == 0 || job.bytes < size) {
        if (stop.load(std::memory_order_relaxed)) {
            job.skipped = true;
            return;
        }
        if (size != 0 && job.bytes == hole) {
            const std::uint64_t data = std::min(input_.NextData(hole), size);
            if (data > hole && !matcher_.complete()) {
                const std::uint64_t zeros = data - hole;
                feed(kZeros, zeros >= 2 ? 2 + zeros % 2 : 1);
            }
            job.bytes = data;
            hole = data < size ? input_.NextHole(data) : size;
            if (hole <= data) hole = size;  // changed meanwhile: read on, the end tells
            continue;
        }
        std::size_t want = kBlockSize;
        const std::uint64_t end = size == 0 ? job.bytes + want : std::min(size, hole);
        if (end - job.bytes < want) want = static_cast<std::size_t>(end - job.bytes);
        const std::size_t got = input_.ReadAt(raw_.get(), want, job.bytes);
        if (got == 0) break;
        job.bytes += got;
        // Every byte is read, but once all patterns are found there is nothing left to match.
        if (!matcher_.complete()) feed(raw_.get(), got);
    }
    const std::size_t tail = normalizer_.finish(text_.get());
    matcher_.feed(text_.get(), tail);
}

void PageScanner::feed(const char* bytes, std::size_t size) {
    const std::size_t text = normalizer_.feed(bytes, size, text_.get());
    matcher_.feed(text_.get(), text);
}

}  // namespace skorvane::scan
