// The --warc run: a thread per archive, the report put back in archive order.
#include "app/WarcScan.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "scan/PagePass.h"
#include "scan/warc/ArchiveScanner.h"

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

// Hands each hit and failure to `emit` as an Event.
template <typename Emit>
class EventObserver : public scan::warc::ArchiveObserver {
public:
    explicit EventObserver(Emit emit) : emit_(std::move(emit)) {}
    void onHit(const rules::Rule& rule, const PageRecord& page, std::string_view report) override {
        emit_(Event{&rule, std::string(report), std::string(page.uri), std::string(page.date),
                    page.offset, true, 0});
    }
    void onRuleHit(const rules::yara::RuleSet& set, std::size_t rule, const PageRecord& page,
                   std::string_view report) override {
        Event e{nullptr,
                std::string(report),
                std::string(page.uri),
                std::string(page.date),
                page.offset,
                true,
                0};
        e.set = &set;
        e.setRule = rule;
        emit_(std::move(e));
    }
    void onFailure(const ArchiveFailure& f) override {
        emit_(Event{nullptr, f.reason, {}, {}, f.offset, f.hasOffset, f.errorNumber});
    }

private:
    Emit emit_;
};

// One archive's events as its worker hands them over.
struct Slot {
    std::vector<Event> events;
    bool done = false;
    ArchiveCounts counts;
};

ArchiveCounts scanInOrder(const std::vector<std::string>& archives, unsigned threads,
                          CliReport& report, const rules::yara::RuleSet* rules) {
    ArchiveCounts total;
    if (threads <= 1) {
        scan::warc::ArchiveScanner scanner(rules);
        for (const auto& archive : archives) {
            auto emit = [&](const Event& e) { tell(report, archive, e); };
            EventObserver<decltype(emit)> observer(emit);
            total += scanner.scan(archive, observer);
        }
        return total;
    }

    std::vector<Slot> slots(archives.size());
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        scan::warc::ArchiveScanner scanner(rules);
        for (std::size_t i; (i = next.fetch_add(1)) < archives.size();) {
            auto emit = [&](Event e) {
                std::lock_guard<std::mutex> lock(mutex);
                slots[i].events.push_back(std::move(e));
                changed.notify_all();
            };
            EventObserver<decltype(emit)> observer(emit);
            ArchiveCounts counts = scanner.scan(archives[i], observer);
            std::lock_guard<std::mutex> lock(mutex);
            slots[i].counts = counts;
            slots[i].done = true;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);

    // The front archive is reported as its events come; later ones wait for their turn.
    std::vector<Event> batch;
    for (std::size_t i = 0; i < archives.size(); ++i) {
        for (bool done = false; !done;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return !slots[i].events.empty() || slots[i].done; });
                batch.swap(slots[i].events);
                done = slots[i].done;  // set after the archive's last event
                if (done) total += slots[i].counts;
            }
            for (const Event& e : batch) tell(report, archives[i], e);
            batch.clear();
        }
        slots[i].events.shrink_to_fit();
    }
    for (auto& worker : workers) worker.join();
    return total;
}

}  // namespace

void runWarcScan(const std::vector<std::string>& archives, unsigned jobs, CliReport& report,
                 const rules::yara::RuleSet* rules) {
    unsigned threads = jobs == 0 ? scan::defaultJobs() : jobs;
    if (threads > archives.size()) threads = static_cast<unsigned>(archives.size());
    const ArchiveCounts total = scanInOrder(archives, threads, report, rules);

    char line[256];
    std::snprintf(line, sizeof line,
                  "%zu archives (%s), %zu records, %zu pages, %zu hits in %zu pages, %zu failures",
                  total.archives, humanBytes(total.bytes).c_str(), total.records, total.pages,
                  total.hits, total.pagesWithHits, total.failures);
    // The fields every summary has, "files" counting pages, then what only archives have.
    report.summary(line, {{"folders", 0},
                          {"files", total.pages},
                          {"bytes", total.bytes},
                          {"hits", total.hits},
                          {"files_with_hits", total.pagesWithHits},
                          {"failures", total.failures},
                          {"excluded", 0},
                          {"archives", total.archives},
                          {"records", total.records},
                          {"pages", total.pages}});
}

}  // namespace skorvane::app
