// The signals that ask a command-line scan to end (SIGINT, SIGTERM, SIGHUP): caught while a scan
// runs, so that it stops as a window's close stops it, every hit found so far is written out
// whole, and the program ends with 128 + the signal's number. A second one ends it at once.
#pragma once

#include <signal.h>

#include <atomic>
#include <string_view>
#include <thread>

#include "scan/ScanObserver.h"

namespace skorvane::app {

// Catches the signals while it lives. Make it before any thread of the run: it blocks them in the
// thread that makes it, which every thread started later inherits, and one thread of its own
// waits for them and records which came. So a signal meant for the program is never taken by a
// thread that sleeps until the run's end (as a sanitizer, which runs a handler only once its
// thread comes back from a blocking call, would leave it).
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal caught first, 0 while none was.
    int caught() const;

private:
    void wait();

    sigset_t waited_;  // those not ignored when the program started
    sigset_t before_;  // the thread's mask before
    int wake_ = 0;     // the first of them: sent to the waiter to end it
    std::atomic<int> caught_{0};
    std::atomic<bool> closing_{false};
    std::thread waiter_;  // last: it goes before what it reads
};

// "SIGTERM" and the like, for the signals above.
std::string_view signalName(int signal);

// The observer `inner`, asked to stop as well once a signal was caught.
class StopOnSignal : public scan::ScanObserver {
public:
    StopOnSignal(scan::ScanObserver& inner, const StopSignals& signals)
        : inner_(inner), signals_(signals) {}

    void onFailure(const scan::ScanFailure& failure) override { inner_.onFailure(failure); }
    void onHit(const rules::Rule& rule, std::string_view fullPath,
               std::string_view report) override {
        inner_.onHit(rule, fullPath, report);
    }
    void onRuleHit(const rules::yara::RuleSet& set, std::size_t rule, std::string_view fullPath,
                   std::string_view report) override {
        inner_.onRuleHit(set, rule, fullPath, report);
    }
    void onProgress(const scan::ScanStats& stats, std::string_view folder) override {
        inner_.onProgress(stats, folder);
    }
    bool stopRequested() override { return signals_.caught() != 0 || inner_.stopRequested(); }

private:
    scan::ScanObserver& inner_;
    const StopSignals& signals_;
};

}  // namespace skorvane::app
