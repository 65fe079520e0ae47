// The page pass over the ordered engine.
#include "scan/PagePass.h"

#include <thread>

#include "rules/Matcher.h"

namespace skorvane::scan {

namespace {

unsigned workerThreads(unsigned jobs) {
    if (jobs <= 1) return 0;
    rules::SignatureDatabase::shared();  // compile before the workers race for it
    return jobs;
}

}  // namespace

PagePass::PagePass(unsigned jobs, Commit commit, Idle idle, std::chrono::milliseconds idleInterval)
    : engine_(
          workerThreads(jobs), [] { return std::make_unique<PageScanner>(); }, std::move(commit),
          std::move(idle), idleInterval) {}

unsigned defaultJobs() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

}  // namespace skorvane::scan
