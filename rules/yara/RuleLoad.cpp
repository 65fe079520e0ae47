// Reading rule files.
#include "rules/yara/RuleLoad.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace skorvane::rules::yara {

namespace {

// Turns a path into rule sources in memory, collecting a diagnostic for each failure instead of
// throwing. A path that is not a folder goes straight to the file reader; a folder is listed,
// filtered by suffix and sorted first, and its files then go through the same reader one by one.
// That reader appends a source only once the whole file has been read within the size limit. The
// default folders are worked out separately, from the environment and what exists on disk.
std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a folder";
    return "not a regular file";
}

Diagnostic trouble(const std::string& path, const std::string& message) {
    return Diagnostic{path, {1, 1}, message, false, {}};
}

// The name must be longer than the tail, so a file called just ".yar" does not count.
bool endsWith(const std::string& name, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
}

// Reads the regular file at `path` (opened without waiting: a FIFO's open would block).
bool readFile(const std::string& path, std::vector<RuleSource>& sources,
              std::vector<Diagnostic>& errors) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        errors.push_back(trouble(path, std::strerror(errno)));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        errors.push_back(trouble(path, std::strerror(errno)));
        ::close(fd);
        return false;
    }
    // Checked on the open descriptor rather than the path, so what is tested is what would be
    // read.
    if (!S_ISREG(st.st_mode)) {
        errors.push_back(trouble(path, kindOf(st.st_mode) + ", not a rule file"));
        ::close(fd);
        return false;
    }
    if (std::uint64_t(st.st_size) > kLargestRuleFile) {
        errors.push_back(trouble(path, "larger than 16 MiB, the most a rule file may hold"));
        ::close(fd);
        return false;
    }
    RuleSource source;
    source.path = path;
    // Read to the end, but never past the limit (a file may grow while read).
    std::string& text = source.text;
    // The spare byte lets an unchanged file finish without growing the buffer: 100 bytes get room
    // for 101, the first read fills 100, and the next one returns 0.
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        // A full buffer means the file holds more than fstat reported: a reported size of 0 starts
        // with 1 byte, then grows to 4098. Growth stops at one byte past the limit, which is
        // enough to tell a file of exactly the limit from a larger one.
        if (got == text.size()) {
            if (text.size() > kLargestRuleFile) break;
            text.resize(std::min(text.size() * 2 + 4096, kLargestRuleFile + 1));
        }
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            errors.push_back(trouble(path, std::strerror(errno)));
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got > kLargestRuleFile) {
        errors.push_back(trouble(path, "larger than 16 MiB, the most a rule file may hold"));
        return false;
    }
    // Cuts off the unused room, which would otherwise end the text in zero bytes.
    text.resize(got);
    sources.push_back(std::move(source));
    return true;
}

}  // namespace

bool readRulePath(const std::string& path, std::vector<RuleSource>& sources,
                  std::vector<Diagnostic>& errors) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder is listed like the folder.
    if (::stat(path.c_str(), &st) != 0) {
        errors.push_back(trouble(path, std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) return readFile(path, sources, errors);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        errors.push_back(
            trouble(path, std::string("cannot list the folder: ") + std::strerror(errno)));
        return false;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared here and saved before closedir can change it.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (endsWith(name, ".yar") || endsWith(name, ".yara")) names.push_back(std::move(name));
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
        errors.push_back(
            trouble(path, std::string("cannot list the folder: ") + std::strerror(err)));
        return false;
    }
    // readdir promises no order. Sorting keeps the load order the same on every machine, with
    // "10.yar" before "9.yar".
    std::sort(names.begin(), names.end());
    const std::string folder =
        path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    bool ok = true;
    // readFile stands left of `&& ok` so that it still runs after an earlier failure, and every
    // bad file in the folder gets its diagnostic.
    for (const std::string& name : names) ok = readFile(folder + "/" + name, sources, errors) && ok;
    return ok;
}

std::vector<std::string> defaultRuleFolders() {
    std::vector<std::string> folders;
    // The system folder comes first, the user's after it.
    std::vector<std::string> candidates = {"/etc/skorvane/rules.d"};
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        candidates.push_back(std::string(xdg) + "/skorvane/rules.d");
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        candidates.push_back(std::string(home) + "/.config/skorvane/rules.d");
    for (const std::string& folder : candidates) {
        struct stat st;
        // A folder that is missing or cannot be examined is skipped without a diagnostic, so the
        // result may be empty.
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(folder);
    }
    return folders;
}

}  // namespace skorvane::rules::yara
