// skorvane-match-pages: the cost of the scanner's text pass alone, without the file system.
//
// Loads the pages under PATH (the scanner's walk order) into memory once, then runs them through
// the scanner's normaliser and matcher the way one scanning thread does: 64 KiB blocks, the
// normalised block fed to the page's matcher, a first look for the rare patterns and the whole
// page again where it finds one, the rest of a page no longer matched once every pattern is found.
// Each round is timed twice, normalising only and normalising plus matching, on one thread, in
// processor time; the best round of each is printed, and their difference is the matcher's cost.
// The pages each rule finds are counted, so two builds can be checked to find the same.
//
//   skorvane-match-pages [--rounds N] [--limit MB] [--match-only] PATH
//
// --match-only skips the normalising-only rounds (for profiling the matcher).
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rules/Matcher.h"
#include "rules/ModConst.h"
#include "rules/RuleTable.h"
#include "scan/TextNormalizer.h"
#include "walk.hpp"

namespace {

using skorvane::rules::PageMatcher;
using skorvane::rules::PatternSet;
using skorvane::scan::TextNormalizer;

constexpr std::size_t kBlock = 64 * 1024;  // the scanner's read block

struct Pages {
    std::string bytes;
    std::vector<std::size_t> ends;  // page k is bytes [ends[k-1], ends[k])
};

bool load(const std::string& path, std::string& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// The thread's processor time: other programs sharing the machine do not count.
double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One page's blocks through the normaliser and (when matching) the matcher.
void feedPage(const Pages& pages, std::size_t begin, std::size_t end, bool match,
              TextNormalizer& normalizer, PageMatcher& matcher, char* text) {
    normalizer.reset();
    for (std::size_t at = begin; at < end; at += kBlock) {
        std::size_t got = std::min(kBlock, end - at);
        if (match && matcher.complete()) break;
        std::size_t size = normalizer.feed(pages.bytes.data() + at, got, text);
        if (match) matcher.feed(text, size);
    }
    std::size_t tail = normalizer.finish(text);
    if (match) matcher.feed(text, tail);
}

// One pass over every page, as the scanner reads it: a first look, and a page that calls for it
// normalised and matched again, whole. Returns the per-rule page counts when matching, and the
// pages matched again.
std::vector<std::size_t> pass(const Pages& pages, bool match, TextNormalizer& normalizer,
                              PageMatcher& matcher, char* text, std::size_t& again) {
    std::vector<std::size_t> counts(skorvane::rules::kRules.size(), 0);
    std::size_t begin = 0;
    again = 0;
    for (std::size_t end : pages.ends) {
        matcher.setFirstLook(true);
        feedPage(pages, begin, end, match, normalizer, matcher, text);
        if (match && matcher.wantsWholeLook()) {
            ++again;
            matcher.finish();
            matcher.setFirstLook(false);
            feedPage(pages, begin, end, match, normalizer, matcher, text);
        }
        if (match) {
            PatternSet found = matcher.finish();
            for (std::size_t r = 0; r < counts.size(); ++r) {
                const PatternSet want = skorvane::rules::kRules[r].patterns;
                if ((found & want) == want) ++counts[r];
            }
        }
        begin = end;
    }
    return counts;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: skorvane-match-pages [--rounds N] [--limit MB] [--match-only] PATH\n");
    std::exit(64);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    double limit_mb = 0;
    bool match_only = false;
    std::string root;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--limit" && i + 1 < argc)
            limit_mb = std::atof(argv[++i]);
        else if (a == "--match-only")
            match_only = true;
        else if (!a.empty() && a[0] != '-' && root.empty())
            root = bench::trim_root(a);
        else
            usage();
    }
    if (root.empty()) usage();

    // The pages in walk order; their sizes first, so that the text is read into one buffer
    // without growing it (a profile then shows little besides the rounds).
    std::vector<std::string> paths;
    bench::WalkStats ws;
    bench::walk_pages(
        root,
        [&](const std::string& folder, const std::string& name) {
            paths.push_back(folder + "/" + name);
        },
        ws);
    std::size_t total = 0, count = 0;
    for (const auto& path : paths) {
        struct stat sb;
        if (stat(path.c_str(), &sb) != 0) {
            std::perror(path.c_str());
            return 2;
        }
        total += std::size_t(sb.st_size);
        ++count;
        if (limit_mb > 0 && double(total) >= limit_mb * 1e6) break;
    }
    Pages pages;
    pages.bytes.reserve(total);
    for (std::size_t k = 0; k < count; ++k) {
        if (!load(paths[k], pages.bytes)) {
            std::perror(paths[k].c_str());
            return 2;
        }
        pages.ends.push_back(pages.bytes.size());
    }
    if (ws.errors) return 2;

    TextNormalizer normalizer(skorvane::rules::signatureBytes());
    PageMatcher matcher;
    std::unique_ptr<char[]> text(new char[kBlock + TextNormalizer::kSlack]);
    double best_norm = 0, best_all = 1e300;
    std::vector<std::size_t> counts;
    std::size_t again = 0;
    for (int r = 0; r < rounds; ++r) {
        if (!match_only) {
            double t0 = cpu_seconds();
            pass(pages, false, normalizer, matcher, text.get(), again);
            double t = cpu_seconds() - t0;
            best_norm = r == 0 ? t : std::min(best_norm, t);
        }
        double t0 = cpu_seconds();
        counts = pass(pages, true, normalizer, matcher, text.get(), again);
        best_all = std::min(best_all, cpu_seconds() - t0);
    }
    const double mb = double(pages.bytes.size()) / 1e6;
    std::printf("%zu pages, %.1f MB, best of %d rounds, 1 thread, processor time\n",
                pages.ends.size(), mb, rounds);
    if (!match_only)
        std::printf("normalise:           %.3f s  %7.0f MB/s\n", best_norm, mb / best_norm);
    std::printf("normalise and match: %.3f s  %7.0f MB/s\n", best_all, mb / best_all);
    if (!match_only)
        std::printf("matching alone:      %.3f s  (%.2f ns per byte)\n", best_all - best_norm,
                    (best_all - best_norm) * 1e9 / double(pages.bytes.size()));
    std::printf("pages matched again, whole, after their first look: %zu\n", again);
    std::printf("pages per rule:");
    for (std::size_t r = 0; r < counts.size(); ++r) std::printf(" %zu", counts[r]);
    std::printf("\n");
    return 0;
}
