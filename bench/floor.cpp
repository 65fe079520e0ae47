// skorvane-floor: the lower bound for a scan of a web-root.
//
// Walks the tree exactly like skorvane-scan (same order, same page test, no
// symlinks followed), then reads every byte of every page with plain read()
// into a buffer that each thread reuses, and prints the total. No matching
// at all: whatever a real scanner spends above this is the cost of its
// matching and bookkeeping.
//
//   skorvane-floor [--threads N] [--whole | --chunk BYTES] PATH...
//
// Default: each page is read to EOF through a fixed 128 KiB buffer, the
// cheapest way to see every byte. --whole grows the reused buffer until the
// largest page fits in one piece, the least a scanner that matches on an
// in-memory page must pay; on small VMs the page faults of that growth
// (a few MB per thread) show up as a fixed extra cost.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "walk.hpp"

namespace {

struct Totals {
    unsigned long long bytes = 0;
    unsigned long long pages = 0;
    unsigned long long errors = 0;
};

size_t g_chunk = 128 * 1024;
bool g_whole = false;

void read_pages(const std::vector<std::string>& paths, std::atomic<size_t>& next, Totals& out) {
    std::vector<char> buf(g_chunk);
    size_t total = 0;
    for (;;) {
        size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= paths.size()) break;
        int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ++out.errors;
            continue;
        }
        struct stat sb;
        if (g_whole && fstat(fd, &sb) == 0 && size_t(sb.st_size) + 1 > buf.size())
            buf.resize(size_t(sb.st_size) + 1);
        // Read to EOF. Whole: keep the page in one piece, growing the buffer
        // if the file grew under us. Chunked: start over at the buffer front.
        size_t have = 0;
        total = 0;
        bool failed = false;
        for (;;) {
            if (have == buf.size()) {
                if (g_whole)
                    buf.resize(buf.size() * 2);
                else
                    have = 0;
            }
            ssize_t n = read(fd, buf.data() + have, buf.size() - have);
            if (n > 0) {
                have += size_t(n);
                total += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            failed = n < 0;
            break;
        }
        close(fd);
        if (failed) {
            ++out.errors;
            continue;
        }
        out.bytes += total;
        ++out.pages;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Walks like skorvane-scan and reads every page, matching nothing.",
                 "skorvane-floor"};
    unsigned threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    std::vector<std::string> roots;
    app.add_option("-j,--threads", threads, "Reading threads (default: one per core)")
        ->check(CLI::Range(1u, 1024u));
    auto* whole =
        app.add_flag("--whole", g_whole, "Grow one buffer until the largest page fits in it");
    app.add_option("--chunk", g_chunk, "Size of the reused read buffer in bytes")
        ->capture_default_str()
        ->check(CLI::Range(size_t(512), size_t(1) << 30))
        ->excludes(whole);
    app.add_option("PATH", roots, "Folders to walk")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 64;
    }
    for (auto& root : roots) root = bench::trim_root(root);

    std::vector<std::string> paths;
    bench::WalkStats ws;
    for (auto& r : roots)
        bench::walk_pages(
            r,
            [&](const std::string& folder, const std::string& name) {
                paths.push_back(folder + "/" + name);
            },
            ws);

    std::atomic<size_t> next{0};
    std::vector<Totals> per(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(read_pages, std::cref(paths), std::ref(next), std::ref(per[t]));
    read_pages(paths, next, per[0]);
    for (auto& th : pool) th.join();

    Totals sum;
    for (auto& p : per) {
        sum.bytes += p.bytes;
        sum.pages += p.pages;
        sum.errors += p.errors;
    }
    std::printf("%llu bytes in %llu pages, %zu folders, %u threads, %s\n", sum.bytes, sum.pages,
                ws.folders, threads, g_whole ? "whole pages" : "chunked reads");
    if (sum.errors + ws.errors) {
        std::fprintf(stderr, "skorvane-floor: %llu read errors\n", sum.errors + ws.errors);
        return 2;
    }
    return 0;
}
