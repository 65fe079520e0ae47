// The --warc run: archives on the ordered pass, the report put out in archive order.
#include "app/WarcScan.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Processors.h"
#include "scan/OrderedPass.h"
#include "scan/PagePass.h"
#include "scan/ScanRun.h"

namespace skorvane::app {

namespace {

using scan::warc::ArchiveCounts;
using scan::warc::ArchiveFailure;
using scan::warc::PageRecord;

// A hit or a failure of one archive, kept until its archive's turn to be reported.
struct Event {
    const rules::Rule* rule = nullptr;  // null for a failure and a rule file's hit
    std::string report;                 // a hit's report line, or a failure's reason
    std::string uri;
    std::string date;
    std::uint64_t offset = 0;
    bool hasOffset = true;
    int errorNumber = 0;
    const rules::yara::RuleSet* set = nullptr;  // a rule file's hit: its set and rule
    std::size_t setRule = 0;
};

void tell(CliReport& report, const std::string& archive, const Event& e) {
    if (e.set) {
        nlohmann::json record = CliReport::ruleHitRecord(*e.set, e.setRule);
        record["path"] = archive;
        record["report"] = e.report;
        record["uri"] = e.uri;
        record["offset"] = e.offset;
        record["date"] = e.date;
        report.hit(e.report, std::move(record));
        return;
    }
    if (!e.rule) {
        report.failure(archive, e.report, e.errorNumber,
                       e.hasOffset ? std::optional<std::uint64_t>(e.offset) : std::nullopt);
        return;
    }
    report.hit(e.report, {{"source", "builtin"},
                          {"rule", e.rule->number},
                          {"name", e.rule->name},
                          {"path", archive},
                          {"report", e.report},
                          {"uri", e.uri},
                          {"offset", e.offset},
                          {"date", e.date}});
}

// One archive of the pass.
struct ArchiveJob {
    std::string path;
    std::uint64_t seq = 0;    // its place in the run
    std::vector<Event> held;  // events kept until its turn
    ArchiveCounts counts;
};

// Puts the events of the run's archives out in archive order. The archive whose turn it is (the
// front) writes its events at once, from its worker; a later one keeps them, at most kHeldEvents,
// then waits for its turn. The run's thread moves the turn on as it commits each archive. One lock
// guards the report: every line is written whole by one thread at a time.
class OrderedReport {
public:
    explicit OrderedReport(CliReport& report) : report_(report) {}

    // From the archive's worker.
    void emit(ArchiveJob& job, Event event, const std::atomic<bool>& stop) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (job.seq < front_) return;  // given up: its turn has passed
        if (job.seq != front_ && job.held.size() >= kHeldEvents) {
            // Its turn comes once every archive before it is through; a stop lets it go on (its
            // reader then ends soon, with a record's hits at most held beyond the bound).
            turn_.wait(lock, [&] { return job.seq <= front_ || stop.load(); });
            if (job.seq < front_) return;
        }
        if (job.seq == front_) {
            flush(job);
            tell(report_, job.path, event);
        } else {
            job.held.push_back(std::move(event));
        }
    }

    // From the run's thread, in archive order: what the archive still holds goes out, and the
    // turn passes to the next one.
    void commit(ArchiveJob& job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            flush(job);
            job.held.shrink_to_fit();
            front_ = job.seq + 1;
        }
        turn_.notify_all();
    }

    // From the run's thread, in archive order, for an archive whose reader was given up: what it
    // holds goes out, then `reason` as its failure (none: nothing more), and the turn passes on.
    // Whatever its reader finds when it comes back is passed over.
    void giveUp(ArchiveJob& job, const std::string& reason) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            flush(job);
            if (!reason.empty())
                tell(report_, job.path, Event{nullptr, reason, {}, {}, 0, false, ETIMEDOUT});
            front_ = job.seq + 1;
        }
        turn_.notify_all();
    }

    // The report, for the run's thread, under the lock.
    template <typename Use>
    void use(Use&& use) {
        std::lock_guard<std::mutex> lock(mutex_);
        use(report_);
    }

    // A stop: archives waiting for their turn go on.
    void stopping() { turn_.notify_all(); }

private:
    void flush(ArchiveJob& job) {
        for (const Event& e : job.held) tell(report_, job.path, e);
        job.held.clear();
    }

    CliReport& report_;
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t front_ = 0;
};

// Hands each hit and failure of one archive to the ordered report.
class EventObserver : public scan::warc::ArchiveObserver {
public:
    EventObserver(OrderedReport& report, ArchiveJob& job, const std::atomic<bool>& stop)
        : report_(report), job_(job), stop_(stop) {}
    void onHit(const rules::Rule& rule, const PageRecord& page, std::string_view line) override {
        report_.emit(job_,
                     Event{&rule, std::string(line), std::string(page.uri), std::string(page.date),
                           page.offset, true, 0},
                     stop_);
    }
    void onRuleHit(const rules::yara::RuleSet& set, std::size_t rule, const PageRecord& page,
                   std::string_view line) override {
        Event e{nullptr,
                std::string(line),
                std::string(page.uri),
                std::string(page.date),
                page.offset,
                true,
                0};
        e.set = &set;
        e.setRule = rule;
        report_.emit(job_, std::move(e), stop_);
    }
    void onFailure(const ArchiveFailure& f) override {
        report_.emit(job_, Event{nullptr, f.reason, {}, {}, f.offset, f.hasOffset, f.errorNumber},
                     stop_);
    }

private:
    OrderedReport& report_;
    ArchiveJob& job_;
    const std::atomic<bool>& stop_;
};

// A worker: one archive scanner, made anew after anything went wrong inside it.
class ArchiveWorker {
public:
    ArchiveWorker(OrderedReport& report, const rules::yara::RuleSet* rules)
        : report_(report), rules_(rules) {}

    void operator()(ArchiveJob& job, const std::atomic<bool>& stop) {
        if (stop.load(std::memory_order_relaxed)) return;
        EventObserver observer(report_, job, stop);
        try {
            if (!scanner_) scanner_ = std::make_unique<scan::warc::ArchiveScanner>(rules_);
            job.counts = scanner_->scan(job.path, observer, &stop);
        } catch (const std::exception& e) {
            // The matcher, the allocator, a decoder: whatever it is, it is this archive's failure,
            // not the run's, and the next archive gets a fresh scanner.
            scanner_.reset();
            ++job.counts.failures;
            observer.onFailure(
                ArchiveFailure{std::string("reading stopped: ") + e.what(), 0, false, 0});
        }
    }

private:
    OrderedReport& report_;
    const rules::yara::RuleSet* rules_;
    std::unique_ptr<scan::warc::ArchiveScanner> scanner_;
};

}  // namespace

WarcRun runWarcScan(const ArchiveSource& next, const WarcRunOptions& options, CliReport& report) {
    const unsigned threads = options.jobs == 0 ? platform::usableProcessors() : options.jobs;
    // Held by a worker left behind in the kernel when it comes back: it then outlives the run.
    auto* ordered = new OrderedReport(report);
    WarcRun run;
    using Pass = scan::OrderedPass<ArchiveJob, ArchiveWorker>;
    std::unique_ptr<Pass> pass;
    bool stopped = false;
    auto stopping = [&] {
        if (!stopped && options.stopRequested && options.stopRequested()) {
            stopped = true;
            pass->requestStop();
            ordered->stopping();
        }
        return stopped;
    };
    // Always on workers: the run's thread only commits, so that it answers a stop at once
    // whatever an archive's reader is doing.
    auto start = [&] {
        pass = std::make_unique<Pass>(
            threads, [&] { return std::make_unique<ArchiveWorker>(*ordered, options.rules); },
            [&](ArchiveJob& job) {
                ordered->commit(job);
                run.counts += job.counts;
            },
            [&] { stopping(); });
        pass->setDeadline(options.readTimeout);
        if (stopped) pass->requestStop();
    };
    // A pass with a thread stuck in the kernel is left behind whole.
    auto retire = [&] {
        if (pass->leaveBehind()) {
            run.leftBehind = true;
            (void)pass.release();
        }
        pass.reset();
    };
    std::function<void(const std::string&, std::uint64_t)> queue;
    // A reader waited past the deadline for one read: its archive fails, the archives read
    // meanwhile are reported in order, and those not yet begun go through a new pass.
    std::function<void()> recover = [&] {
        std::vector<std::pair<std::string, std::uint64_t>> again;
        pass->drain(
            [&](ArchiveJob& job) {
                if (!stopped) ++run.counts.failures;
                ordered->giveUp(
                    job, stopped ? std::string() : scan::noAnswerReason(options.readTimeout));
            },
            [&](ArchiveJob& job) { again.emplace_back(job.path, job.seq); });
        retire();
        start();
        for (const auto& [path, seq] : again) queue(path, seq);
    };
    queue = [&](const std::string& path, std::uint64_t seq) {
        for (;;) {
            pass->push([&](ArchiveJob& job) {
                job.path = path;
                job.seq = seq;
                job.held.clear();
                job.counts = ArchiveCounts{};
            });
            if (!pass->stuck()) return;
            recover();
        }
    };
    start();
    const std::function<bool()> waiting = [&] {
        pass->poll();
        return !stopping();
    };
    std::string path;
    for (std::uint64_t seq = 0; !stopping() && next(path, waiting); ++seq) queue(path, seq);
    while (!pass->finish()) recover();
    retire();
    if (!run.leftBehind) delete ordered;
    return run;
}

void reportWarcSummary(const ArchiveCounts& total, CliReport& report,
                       std::string_view interruptedBy) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "%zu archives (%s), %zu records, %zu pages, %zu hits in %zu pages, %zu failures",
                  total.archives, humanBytes(total.bytes).c_str(), total.records, total.pages,
                  total.hits, total.pagesWithHits, total.failures);
    std::string text;
    if (!interruptedBy.empty()) text = "interrupted by " + std::string(interruptedBy) + "; ";
    text += line;
    // The fields every summary has, "files" counting pages, then what only archives have.
    nlohmann::json record = {{"folders", 0},
                             {"files", total.pages},
                             {"bytes", total.bytes},
                             {"hits", total.hits},
                             {"files_with_hits", total.pagesWithHits},
                             {"failures", total.failures},
                             {"excluded", 0},
                             {"archives", total.archives},
                             {"records", total.records},
                             {"revisits", total.revisits},
                             {"pages", total.pages}};
    if (!interruptedBy.empty()) record["interrupted"] = std::string(interruptedBy);
    report.summary(text, std::move(record));
}

}  // namespace skorvane::app
