// The page pass over the ordered engine.
#include "scan/PagePass.h"

#include <thread>

#include "rules/Matcher.h"

namespace skorvane::scan {

namespace {

unsigned workerThreads(unsigned jobs, bool workersOnly) {
    if (jobs <= 1 && !workersOnly) return 0;
    if (jobs == 0) jobs = 1;
    rules::SignatureDatabase::shared();  // compile before the workers race for it
    return jobs;
}

}  // namespace

PagePass::PagePass(unsigned jobs, Commit commit, Idle idle, std::chrono::milliseconds idleInterval,
                   bool workersOnly, bool compressed)
    : engine_(
          workerThreads(jobs, workersOnly),
          [compressed] { return std::make_unique<PageScanner>(compressed); }, std::move(commit),
          std::move(idle), idleInterval) {}

unsigned defaultJobs() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

}  // namespace skorvane::scan
