// walk_exclude: what exclusion globs cost a scan. Walks a tree with the scan's own walk (listing
// only: no page is read) without and with the globs of a file, several times each, and times the
// glob matching alone over every path the walk asked about. CPU time of this process, so the
// figures hold on a loaded machine too.
//
//   skorvane-walk-exclude ROOT GLOBFILE [REPEATS=20]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ScanArgs.h"
#include "platform/PathGlobs.h"
#include "scan/FolderWalk.h"

namespace {

double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Walked {
    std::size_t folders = 0, pages = 0, excluded = 0;
};

Walked walk(const std::string& root, const skorvane::scan::WalkOptions& options) {
    skorvane::scan::FolderWalk folderWalk(options);
    folderWalk.start(root);
    Walked w;
    while (folderWalk.next()) {
        ++w.folders;
        w.pages += folderWalk.entries().size();
    }
    w.excluded = folderWalk.excludedCount();
    return w;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROOT GLOBFILE [REPEATS]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 20;
    skorvane::platform::PathGlobs globs;
    if (std::string error = skorvane::app::readGlobFile(argv[2], globs); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }

    std::vector<std::pair<std::string, bool>> asked;  // every path the walk asks about
    skorvane::scan::WalkOptions plain, excluding, recording;
    excluding.excluded = [&](std::string_view relative, bool folder) {
        return globs.matches(relative, folder);
    };
    recording.excluded = [&](std::string_view relative, bool folder) {
        asked.emplace_back(std::string(relative), folder);
        return globs.matches(relative, folder);
    };
    const Walked counted = walk(root, recording);

    std::vector<double> without, with;
    Walked a, b;
    for (int i = 0; i < repeats; ++i) {
        double t0 = cpuSeconds();
        a = walk(root, plain);
        double t1 = cpuSeconds();
        b = walk(root, excluding);
        double t2 = cpuSeconds();
        without.push_back(t1 - t0);
        with.push_back(t2 - t1);
    }
    std::vector<double> matching;
    std::size_t hits = 0;
    for (int i = 0; i < repeats; ++i) {
        double t0 = cpuSeconds();
        for (const auto& [path, folder] : asked) hits += globs.matches(path, folder);
        matching.push_back(cpuSeconds() - t0);
    }
    std::printf("tree: %zu folders, %zu pages; %zu globs; %zu paths asked about, %zu excluded\n",
                a.folders, a.pages, globs.size(), asked.size(), counted.excluded);
    std::printf("walk without globs: median %.2f ms CPU (%d runs)\n", median(without) * 1e3,
                repeats);
    std::printf("walk with globs:    median %.2f ms CPU (%zu folders, %zu pages)\n",
                median(with) * 1e3, b.folders, b.pages);
    std::printf(
        "matching alone:     median %.3f ms CPU, %.0f ns a path\n", median(matching) * 1e3,
        median(matching) * 1e9 / static_cast<double>(std::max<std::size_t>(1, asked.size())));
    return hits == static_cast<std::size_t>(repeats) * counted.excluded ? 0 : 1;
}
