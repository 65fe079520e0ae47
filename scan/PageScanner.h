// Reading one page: open it, read it block by block, normalise its text and match the signature
// patterns. One PageScanner per thread; it keeps its buffers, text input and matcher from page to
// page.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileSystem.h"
#include "platform/TextInput.h"
#include "rules/Matcher.h"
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
    rules::PatternSet found = 0;  // patterns found in the page's text
    std::uint64_t bytes = 0;      // bytes read
    // The page could not be opened or read whole; `found` holds what was read before that.
    bool failed = false;
    bool skipped = false;  // the run was stopped before the page was read
    std::string reason;    // why it failed: the system's reason where there is one
    int errorNumber = 0;   // errno, or 0

    // Makes the job the page at `path`, keeping the strings' capacity for the next page.
    void reset(const std::string& path, bool listedAsRegular = false,
               std::shared_ptr<const platform::UniqueFd> in = {}, std::size_t nameAt = 0);
};

class PageScanner {
public:
    static constexpr std::size_t kBlockSize = 64 * 1024;  // both buffers stay in the L2 cache
    // Times a page that changed while it was read is read again before it fails with kChanged.
    static constexpr int kRereads = 3;
    static constexpr const char* kChanged = "changed while being read";
    // Why a page found through a link in a listed folder on one of the kernel's file systems
    // (proc, sysfs ...) fails.
    static constexpr const char* kPseudoFileSystem = "on a kernel pseudo file system, not a page";

    PageScanner();
    // Fills in `job`'s result. Gives up early, marking the job skipped, once `stop` is set. Never
    // throws: whatever goes wrong while reading the page becomes the job's failure.
    void scan(PageJob& job, const std::atomic<bool>& stop);
    void operator()(PageJob& job, const std::atomic<bool>& stop) { scan(job, stop); }

private:
    void read(PageJob& job, const std::atomic<bool>& stop);
    void readOnce(PageJob& job, const std::atomic<bool>& stop);
    void feed(const char* bytes, std::size_t size);

    platform::TextInput input_;
    TextNormalizer normalizer_;
    rules::PageMatcher matcher_;
    std::unique_ptr<char[]> raw_;
    std::unique_ptr<char[]> text_;
};

}  // namespace skorvane::scan
