// skorvane-rules-match RULES... -- FILE...: runs rule files over files as the scanner does (64 KiB
// blocks, or --block N) and prints "RULE FILE" for every match, as `yara` prints them, so the
// two can be compared line for line. Exit 2 when the rules do not load.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rules/yara/RuleLoad.h"
#include "rules/yara/RuleScanner.h"

using namespace skorvane::rules::yara;

int main(int argc, char** argv) {
    std::vector<std::string> rulePaths, files;
    std::size_t block = 64 * 1024;
    bool afterDash = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!afterDash && arg == "--") {
            afterDash = true;
        } else if (!afterDash && arg == "--block" && i + 1 < argc) {
            block = std::strtoul(argv[++i], nullptr, 10);
        } else {
            (afterDash ? files : rulePaths).push_back(arg);
        }
    }
    std::vector<RuleSource> sources;
    std::vector<Diagnostic> errors;
    for (const auto& path : rulePaths) readRulePath(path, sources, errors);
    LoadReport report;
    std::unique_ptr<RuleSet> set;
    if (errors.empty()) set = RuleSet::compile(sources, {}, report);
    errors.insert(errors.end(), report.errors.begin(), report.errors.end());
    for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.text().c_str());
    if (!set) return 2;
    RuleScanner scanner(*set);
    std::vector<char> buffer(block ? block : 1);
    for (const auto& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(file.c_str());
            continue;
        }
        scanner.begin();
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            scanner.feed(buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(fd);
        for (std::size_t r : scanner.finish())
            std::printf("%s %s\n", set->rules()[r].name.c_str(), file.c_str());
    }
    return 0;
}
