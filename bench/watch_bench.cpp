// skorvane-watch-bench: drives `skorvane-scan --watch` and measures it from outside.
//
//   skorvane-watch-bench latency --scanner S --dir D [--method M] [--pages 1000] [--seconds 10]
//   skorvane-watch-bench burst   --scanner S --dir D [--method M] [--pages 20000]
//                                [--infected 500] [--others 200000] [--seconds 5] [--writers 2]
//   skorvane-watch-bench startup --scanner S --dir D [--method M] [--folders 1000000]
//
// latency: infected pages written one at a time, evenly over the seconds; for each, the time from
// the writer's close() returning to the hit line read from the scanner's stdout.
// burst: page writes (some infected) among writes of other files, as fast as the seconds allow;
// every infected page must be reported exactly once, no clean page at all.
// startup: a tree of that many folders (made once in D/tree), the time from starting the scanner
// to its "watching" record, and its peak memory then.
// Prints one JSON object on stdout; progress on stderr. M: auto (fanotify as root) or inotify.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// The text that makes a page a hit. burst also puts it inside .css and .txt files, where a hit
// would count as wrong, so the count shows whether the scanner keeps to pages.
const std::string kInfection = "<script src=\"http://www.whg.test/x.js\"></script>";

// Ends the run with status 2. main prints its JSON object last, so a run that dies here leaves
// stdout without a result.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "skorvane-watch-bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

// The index reaches only the title, so pages of one kind differ in size by no more than its
// digits. The infection comes after the 24 paragraphs, near the end of the body, so a reader has
// to get through nearly the whole page to find it.
std::string pageText(std::size_t index, bool infected) {
    std::string text = "<!DOCTYPE html>\n<html><head><title>Page " + std::to_string(index) +
                       "</title></head>\n<body>\n";
    for (int i = 0; i < 24; ++i)
        text += "<p>Paragraph " + std::to_string(i) +
                " of an ordinary page, with a link to <a href=\"/about.html\">about</a>.</p>\n";
    if (infected) text += kInfection + "\n";
    text += "</body></html>\n";
    return text;
}

// Creates or empties the file, writes the text with a single write() and closes it. A short write
// counts as a failure, so a page is never left half written while the run goes on. latency() takes
// its start time as soon as this returns, which is why the close happens in here.
void writeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("open " + path);
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        die("write " + path);
    if (::close(fd) != 0) die("close " + path);
}

// Makes one level only, so callers create parents first. A folder that exists already is accepted,
// which lets a run reuse what an earlier one left.
void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) die("mkdir " + path);
}

// The scanner as a child, its stdout read on a thread of its own: each hit's path with the time
// its line was read, the "watching" records, the summary.
class Scanner {
public:
    // Starts the child and the reader thread and returns at once; callers use waitWatching()
    // before they write anything. If the scanner cannot be executed, the child exits with 127, the
    // pipe closes, and the waits end early through ended_ instead of running to their limit.
    Scanner(const std::string& scanner, const std::string& method, unsigned jobs,
            const std::vector<std::string>& folders) {
        std::vector<std::string> args{scanner, "--watch", "--json", "--watch-with", method};
        // With 0 jobs the option is left out and the scanner uses its own default.
        if (jobs) args.push_back("--jobs=" + std::to_string(jobs));
        args.insert(args.end(), folders.begin(), folders.end());
        int out[2];
        // Both ends are close-on-exec, so the scanner keeps neither of them. The copy that dup2
        // puts on descriptor 1 does not carry that flag and survives the exec.
        if (::pipe2(out, O_CLOEXEC) != 0) die("pipe");
        // Taken before the fork, so the start-up time includes creating the process and loading
        // the program.
        started_ = Clock::now();
        pid_ = ::fork();
        if (pid_ < 0) die("fork");
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            // The pointers lead into the strings of args, which the child has as its own copy
            // after the fork. execv needs the closing null pointer.
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its write end by now. Otherwise the pipe would never report its
        // end after the scanner exits, and the join in stop() would hang.
        reader_ = std::thread([this, fd = out[0]] { read(fd); });
    }
    // Covers a Scanner that was not stopped by hand. stop() also joins the reader, without which
    // destroying a running std::thread would terminate the program.
    ~Scanner() {
        if (pid_ > 0) stop();
    }

    // Waits for `count` watching records; the seconds from the start, or -1.
    double waitWatching(std::size_t count, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Also wakes when the output ends, so a scanner that exits early gives -1 without using up
        // the limit. The second test tells that case from success.
        if (!changed_.wait_for(lock, limit, [&] { return watching_ >= count || ended_; }) ||
            watching_ < count)
            return -1;
        return std::chrono::duration<double>(watchingAt_ - started_).count();
    }
    // Waits until `done` holds for the hits; false when `limit` passed first.
    bool waitHits(const std::function<
                      bool(const std::map<std::string, std::vector<Clock::time_point>>&)>& done,
                  std::chrono::seconds limit) {
        // done runs with mutex_ held, so it must look at the map it is given and not call hits(),
        // which would lock the same mutex again. It is asked once more after the wait because the
        // wait also succeeds when the scanner has ended.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(hits_) || ended_; }) && done(hits_);
    }
    std::map<std::string, std::vector<Clock::time_point>> hits() {
        // Hands out a copy, so the caller can go through it while the reader thread keeps adding
        // hits.
        std::lock_guard<std::mutex> lock(mutex_);
        return hits_;
    }
    // The peak resident memory so far, KiB.
    long peakKiB() const {
        // Has to be read before stop(): once the child has been waited for, its /proc entry is
        // gone.
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }
    // Processor time so far, seconds.
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The second field is the program's name in parentheses and may itself hold spaces or
        // parentheses, so counting starts after the last ')'. Skipping two characters lands on
        // field 3.
        const std::size_t close = text.rfind(')');
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        // Fields 14 and 15 are user and system time in clock ticks. With 100 ticks a second, 150
        // and 50 give 2.0 seconds.
        for (int i = 3; i <= 15; ++i) {
            fields >> field;
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    // SIGTERM; the summary record.
    Json stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marks the child as gone, so the destructor does not signal or wait for it a second time.
        pid_ = -1;
        // The reader runs until the pipe is empty and closed, so the summary written during
        // shutdown has been read by then. After the join no other thread touches summary_, and it
        // is returned without the lock.
        reader_.join();
        return summary_;
    }

private:
    // The reader thread's loop: cuts the stream into lines, files each record by its type and
    // wakes the waiters once per chunk. It ends at the end of the pipe or on a read error.
    void read(int fd) {
        std::string partial;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            // Taken before the lock and the parsing, so neither adds to a measured latency. Lines
            // that arrive in one chunk share this time.
            const Clock::time_point now = Clock::now();
            partial.append(buffer, static_cast<std::size_t>(got));
            std::lock_guard<std::mutex> lock(mutex_);
            // A line may be split over two reads. What follows the last newline stays in partial
            // until the rest arrives.
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                // With exceptions off, a line that is not JSON gives a discarded value. That is no
                // object, so its type becomes empty and the line is passed over.
                const Json record = Json::parse(partial.substr(0, end), nullptr, false);
                partial.erase(0, end + 1);
                const std::string type = record.is_object() ? record.value("type", "") : "";
                if (type == "hit") {
                    hits_[record.value("path", "")].push_back(now);
                } else if (type == "watching") {
                    ++watching_;
                    // Overwritten by each such record, so waitWatching() measures up to the latest
                    // one.
                    watchingAt_ = now;
                } else if (type == "summary") {
                    summary_ = record;
                }
            }
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        // Set after the last record has been stored, so a waiter woken by it sees the complete
        // hits.
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    Clock::time_point started_, watchingAt_;
    // Guards what the reader thread shares with the waiting thread: hits_, watching_, watchingAt_,
    // ended_ and, until the join, summary_. pid_ and started_ are left to the owning thread.
    std::mutex mutex_;
    std::condition_variable changed_;
    // One time per hit line, in order of arrival: the first gives the latency, and more than one
    // means the page was reported again.
    std::map<std::string, std::vector<Clock::time_point>> hits_;
    std::size_t watching_ = 0;
    bool ended_ = false;
    Json summary_;
    std::thread reader_;
};

// Sorts its own copy and picks by rank, without interpolation. For 1000 values, 50 gives index
// 500, and 100 would give 1000, which is held to the last index, 999. No values give -1.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const std::size_t at =
        std::min(values.size() - 1,
                 static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size())));
    return values[at];
}

// Runs the scanner on a fresh folder, writes pages at a steady pace and matches each close time
// with the first hit for that path. Both times come from the same steady clock, so they can be
// subtracted.
Json latency(const std::string& scanner, const std::string& dir, const std::string& method,
             unsigned jobs, std::size_t pages, double seconds) {
    const std::string site = dir + "/latency";
    makeFolder(dir);
    makeFolder(site);
    for (int i = 0; i < 10; ++i) makeFolder(site + "/d" + std::to_string(i));
    Scanner scan(scanner, method, jobs, {site});
    if (scan.waitWatching(1, std::chrono::seconds(60)) < 0) die("the scanner did not start");
    std::vector<std::string> paths(pages);
    std::vector<Clock::time_point> closed(pages);
    const auto interval = std::chrono::duration<double>(seconds / static_cast<double>(pages));
    const Clock::time_point start = Clock::now();
    const std::string text = pageText(0, true);
    // Six changing digits of the system clock, put into the file names so that they are unlikely
    // to repeat those of an earlier run.
    const long run =
        static_cast<long>(std::chrono::system_clock::now().time_since_epoch().count() % 1000000);
    for (std::size_t i = 0; i < pages; ++i) {
        // Each page has a due time counted from the start, so time spent writing does not add up.
        // With 1000 pages in 10 seconds the interval is 10 ms, and page 250 is due at 2.5 s.
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(interval * static_cast<double>(i)));
        paths[i] = site + "/d" + std::to_string(i % 10) + "/r" + std::to_string(run) + "-" +
                   std::to_string(i) + ".html";
        writeFile(paths[i], text);
        closed[i] = Clock::now();
    }
    // The result is not needed: a page without a hit after 60 seconds is counted as missed below.
    scan.waitHits(
        [&](const auto& hits) {
            return std::all_of(paths.begin(), paths.end(),
                               [&](const std::string& p) { return hits.count(p) > 0; });
        },
        std::chrono::seconds(60));
    const auto hits = scan.hits();
    // Memory first, then the stop, then the removal, so the files stay in place for as long as the
    // scanner runs.
    const long peak = scan.peakKiB();
    const Json summary = scan.stop();
    std::filesystem::remove_all(site);
    std::vector<double> ms;
    std::size_t missed = 0, twice = 0;
    for (std::size_t i = 0; i < pages; ++i) {
        const auto found = hits.find(paths[i]);
        if (found == hits.end()) {
            ++missed;
            continue;
        }
        if (found->second.size() > 1) ++twice;
        // Missed pages add no time here, so the percentiles describe reported pages only.
        ms.push_back(
            std::chrono::duration<double, std::milli>(found->second.front() - closed[i]).count());
    }
    // A list of pairs that each begin with a string becomes a JSON object, not an array.
    return {{"mode", "latency"},
            {"method", method},
            {"pages", pages},
            {"seconds", seconds},
            {"missed", missed},
            {"reported_twice", twice},
            {"median_ms", percentile(ms, 50)},
            {"p90_ms", percentile(ms, 90)},
            {"p99_ms", percentile(ms, 99)},
            {"max_ms", percentile(ms, 100)},
            {"peak_kib", peak},
            {"summary", summary}};
}

Json burst(const std::string& scanner, const std::string& dir, const std::string& method,
           unsigned jobs, std::size_t pages, std::size_t infected, std::size_t others,
           double seconds, unsigned writers) {
    const long run =
        static_cast<long>(std::chrono::system_clock::now().time_since_epoch().count() % 1000000);
    const std::string site = dir + "/burst-" + std::to_string(run);
    makeFolder(dir);
    makeFolder(site);
    constexpr std::size_t kFolders = 200;
    for (std::size_t i = 0; i < kFolders; ++i) makeFolder(site + "/f" + std::to_string(i));
    Scanner scan(scanner, method, jobs, {site});
    if (scan.waitWatching(1, std::chrono::seconds(120)) < 0) die("the scanner did not start");
    // Which writes are pages, and which of those are infected: spread evenly.
    const std::size_t writes = pages + others;
    std::set<std::string> expected;
    const std::string clean = pageText(1, false), dirty = pageText(2, true);
    const std::string other = "body { color: #333; }\n/* " + kInfection + " */\n";
    // Write i is a page when the pages' share of writes steps up at it, and that page infected
    // when the infected pages' share of pages does.
    std::vector<int> kind(writes, 0);  // 0 other, 1 clean page, 2 infected page
    // With 20000 pages among 220000 writes, the share steps up at writes 10, 21, 32 and so on,
    // every 11th. With 500 infected, every 40th page is infected, the first being page 39: write
    // 439, which goes to f39/p439.html.
    for (std::size_t i = 0, page = 0; i < writes; ++i) {
        if ((i * pages) / writes == ((i + 1) * pages) / writes) continue;
        kind[i] = (page * infected) / pages != ((page + 1) * infected) / pages ? 2 : 1;
        ++page;
    }
    // Builds the same paths as the writers below. The two must stay alike, or good hits would
    // count as wrong and the pages as missed.
    for (std::size_t i = 0; i < writes; ++i)
        if (kind[i] == 2)
            expected.insert(site + "/f" + std::to_string(i % kFolders) + "/p" + std::to_string(i) +
                            ".html");
    const Clock::time_point start = Clock::now();
    const auto total = std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    // Writer w takes writes w, w + writers, w + 2 * writers and so on, so no two threads write the
    // same file, and they only read the shared data. w is captured by value because the loop
    // changes it.
    for (unsigned w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (std::size_t i = w; i < writes; i += writers) {
                // Each writer checks the clock once in 500 of its writes and runs at full speed in
                // between. Write 110000 of 220000 is due at half the time. A writer that is late
                // does not sleep, so the writing may take longer than asked.
                if ((i / writers) % 500 == 0)
                    std::this_thread::sleep_until(
                        start +
                        std::chrono::duration_cast<Clock::duration>(
                            total * (static_cast<double>(i) / static_cast<double>(writes))));
                const std::string folder = site + "/f" + std::to_string(i % kFolders);
                if (kind[i] == 0)
                    writeFile(folder + "/o" + std::to_string(i) + (i % 2 ? ".css" : ".txt"), other);
                else
                    writeFile(folder + "/p" + std::to_string(i) + ".html",
                              kind[i] == 2 ? dirty : clean);
            }
        });
    for (std::thread& thread : threads) thread.join();
    const double wrote = std::chrono::duration<double>(Clock::now() - start).count();
    scan.waitHits(
        [&](const auto& hits) {
            return std::all_of(expected.begin(), expected.end(),
                               [&](const std::string& p) { return hits.count(p) > 0; });
        },
        std::chrono::seconds(300));
    // Counted from the first write, so it includes the time spent writing.
    const double lastHit = std::chrono::duration<double>(Clock::now() - start).count();
    // Anything reported twice comes soon after: a marker written last, and its hit.
    const std::string marker = site + "/marker.html";
    writeFile(marker, dirty);
    scan.waitHits([&](const auto& hits) { return hits.count(marker) > 0; },
                  std::chrono::seconds(60));
    const auto hits = scan.hits();
    const long peak = scan.peakKiB();
    const double cpu = scan.cpuSeconds();
    const Json summary = scan.stop();
    std::filesystem::remove_all(site);
    std::size_t missed = 0, twice = 0, wrong = 0;
    for (const std::string& path : expected) {
        const auto found = hits.find(path);
        if (found == hits.end())
            ++missed;
        else if (found->second.size() > 1)
            ++twice;
    }
    // Takes in clean pages and the other files alike: any reported path that is neither expected
    // nor the marker.
    for (const auto& [path, times] : hits)
        if (path != marker && !expected.count(path)) ++wrong;
    // A path is either missed or reported twice, never both, so what remains was reported once:
    // 500 expected with 3 missed and 2 doubled leaves 495.
    return {{"mode", "burst"},
            {"method", method},
            {"page_writes", pages},
            {"infected", infected},
            {"other_writes", others},
            {"writers", writers},
            {"write_seconds", wrote},
            {"seconds_to_last_hit", lastHit},
            {"reported_once", expected.size() - missed - twice},
            {"missed", missed},
            {"reported_twice", twice},
            {"clean_reported", wrong},
            {"scanner_cpu_seconds", cpu},
            {"peak_kib", peak},
            {"summary", summary}};
}

Json startup(const std::string& scanner, const std::string& dir, const std::string& method,
             unsigned jobs, std::size_t folders) {
    const std::string tree = dir + "/tree";
    // Holds the number of folders made. It lies beside the tree, not in it, so it is not part of
    // what the scanner watches.
    const std::string made = dir + "/tree.folders";
    std::size_t have = 0;
    if (std::ifstream in(made); in) in >> have;
    constexpr std::size_t kWide = 1000;
    if (have != folders) {
        std::fprintf(stderr, "making %zu folders in %s\n", folders, tree.c_str());
        makeFolder(dir);
        makeFolder(tree);
        // Rounded up so that a remainder gets a top folder of its own: 2500 folders make a0 to a2,
        // the last holding 500. The top folders come on top of the number asked for.
        for (std::size_t i = 0; i < (folders + kWide - 1) / kWide; ++i) {
            const std::string top = tree + "/a" + std::to_string(i);
            makeFolder(top);
            for (std::size_t j = 0; j < kWide && i * kWide + j < folders; ++j)
                makeFolder(top + "/b" + std::to_string(j));
        }
        writeFile(tree + "/index.html", pageText(0, false));
        // Written last, so a run broken off while making the tree leaves no matching number and
        // the next run goes through the making again.
        std::ofstream(made) << folders;
    }
    Scanner scan(scanner, method, jobs, {tree});
    const double ready = scan.waitWatching(1, std::chrono::seconds(1800));
    if (ready < 0) die("the scanner did not start");
    // Both figures are taken before the test page is written, so they cover the start-up alone.
    const long peak = scan.peakKiB();
    const double cpu = scan.cpuSeconds();
    // It watches: a page written in the last folder is reported.
    const std::string page = tree + "/a" + std::to_string((folders - 1) / kWide) + "/b" +
                             std::to_string((folders - 1) % kWide) + "/p.html";
    writeFile(page, pageText(3, true));
    const bool seen = scan.waitHits([&](const auto& hits) { return hits.count(page) > 0; },
                                    std::chrono::seconds(60));
    ::unlink(page.c_str());
    const Json summary = scan.stop();
    return {{"mode", "startup"},
            {"method", method},
            {"folders", folders},
            {"seconds_to_watching", ready},
            {"cpu_seconds_to_watching", cpu},
            {"peak_kib", peak},
            {"page_seen", seen},
            {"summary", summary}};
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Drives skorvane-scan --watch and measures it."};
    // Exactly one mode must be given, which is what lets the code below take the first parsed
    // subcommand without a check.
    app.require_subcommand(1);
    std::string scanner, dir, method = "auto";
    unsigned jobs = 0, writers = 2;
    // 0 pages, like 0 seconds below, stands for the mode's own default: 1000 pages in 10 seconds
    // for latency, 20000 in 5 for burst.
    std::size_t pages = 0, infected = 500, others = 200000, folders = 1000000;
    double seconds = 0;
    // All three modes accept the same options, bound to the same variables. An option that the
    // chosen mode does not use is accepted and has no effect.
    for (auto* sub : {app.add_subcommand("latency", "close() to hit line"),
                      app.add_subcommand("burst", "a burst of writes, every hit once"),
                      app.add_subcommand("startup", "start-up time and memory")}) {
        sub->add_option("--scanner", scanner)->required();
        sub->add_option("--dir", dir)->required();
        sub->add_option("--method", method);
        sub->add_option("--jobs", jobs);
        sub->add_option("--pages", pages);
        sub->add_option("--seconds", seconds);
        sub->add_option("--infected", infected);
        sub->add_option("--others", others);
        sub->add_option("--folders", folders);
        sub->add_option("--writers", writers);
    }
    CLI11_PARSE(app, argc, argv);
    Json result;
    const std::string mode = app.get_subcommands().front()->get_name();
    if (mode == "latency")
        result =
            latency(scanner, dir, method, jobs, pages ? pages : 1000, seconds > 0 ? seconds : 10);
    else if (mode == "burst")
        result = burst(scanner, dir, method, jobs, pages ? pages : 20000, infected, others,
                       seconds > 0 ? seconds : 5, std::max(1u, writers));
    else
        result = startup(scanner, dir, method, jobs, folders);
    // Missed or doubled hits do not change the exit status; a caller finds them in this object.
    std::printf("%s\n", result.dump().c_str());
    return 0;
}
