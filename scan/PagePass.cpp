// The page pass over the ordered engine.
#include "scan/PagePass.h"

#include <algorithm>

#include "platform/Processors.h"
#include "rules/Matcher.h"

namespace skorvane::scan {

namespace {

// Returns 0 when pages are to be read on the calling thread: jobs 0 or 1 gives 0, but 1 with
// `workersOnly`.
unsigned workerThreads(unsigned jobs, bool workersOnly) {
    if (jobs <= 1 && !workersOnly) return 0;
    if (jobs == 0) jobs = 1;
    rules::SignatureDatabase::shared();  // compile before the workers race for it
    return jobs;
}

}  // namespace

void PagePass::Worker::operator()(PageJob& job, const std::atomic<bool>& stop) {
    reader.begin(job);
    scanner.scan(job, stop);
    // Reached for skipped and failed pages too, since `scan` turns exceptions into the job's
    // failure.
    reader.end(job, scanner.source(), scanner.storageWait());
}

// `threads_` must stay declared before `readAhead_` and `engine_`, whose initialisers read it;
// without workers, `push` offers nothing.
PagePass::PagePass(const Options& options, Commit commit, Idle idle)
    : threads_(workerThreads(options.jobs, options.workersOnly)),
      readAhead_(threads_ > 0 ? options.readAhead : nullptr),
      engine_(
          threads_,
          [readAhead = options.readAhead, compressed = options.compressed, rules = options.rules] {
              // The captures are copies, so this never refers back to `options`.
              return std::make_unique<Worker>(readAhead, compressed, rules);
          },
          std::move(commit), std::move(idle), options.idleInterval) {
    engine_.setDeadline(options.deadline);
    engine_.setWindow(options.window);
}

unsigned defaultJobs() { return std::min(platform::usableProcessors(), kMostDefaultJobs); }

}  // namespace skorvane::scan
