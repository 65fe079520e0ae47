// The command line's options for scans an administrator runs on a server: what to leave out
// (--exclude, --exclude-from, -x), what to scan (--files-from, -0, --compressed), changed pages
// only (--changed-within, --newer) and --low-priority. Parsed into DeployArgs by CLI11, then
// turned into the scan's options.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PathGlobs.h"
#include "scan/ScanRun.h"

namespace CLI {
class App;
}

namespace skorvane::app {

struct DeployArgs {
    std::vector<std::string> excludes;
    std::vector<std::string> excludeFrom;
    std::string filesFrom;  // empty: none
    bool nullSeparated = false;
    std::string changedWithin;  // an AGE; empty: none
    std::string newer;          // a stamp file; empty: none
    bool oneFileSystem = false;
    bool compressed = false;
    bool lowPriority = false;
};

// Adds the options above to `app`, in their groups, each with its help text and an example.
void addDeployOptions(CLI::App& app, DeployArgs& args);

// Turns `args` into `options` (the walk's exclusions, page filter, file system and page pattern;
// compressed pages), reading --exclude-from files and the --newer stamp; `now` is the time
// --changed-within counts back from. Returns an empty text, or what is wrong, as the program
// says it after its name.
std::string applyDeployArgs(const DeployArgs& args, std::timespec now, scan::ScanOptions& options);

// The first option in `args` that a --warc run cannot honour (an archive is read whole, and its
// pages are records, not files): "--exclude" and the like, or empty when there is none.
std::string_view optionNotForArchives(const DeployArgs& args);

// "90s", "30m", "12h", "7d": a whole number and a unit. False for anything else, or an age too
// long to count back from today.
bool parseAge(std::string_view text, std::chrono::seconds& age);

// Reads the globs of an --exclude-from file into `globs`: one a line; blank lines and lines that
// start with '#' are ignored, and so are spaces at the end of a line unless escaped with '\'.
// Returns an empty text, or what is wrong.
std::string readGlobFile(const std::string& path, platform::PathGlobs& globs);

// The entries of a --files-from list, read one at a time as the scan asks for them, so that a
// list of any length (or one still being written by `find`) costs no memory and no wait.
class PathList {
public:
    PathList() = default;
    ~PathList();
    PathList(const PathList&) = delete;
    PathList& operator=(const PathList&) = delete;

    // Opens `path` ("-": standard input); entries end with `separator` ('\n' or '\0'). Returns
    // an empty text, or what is wrong.
    std::string open(const std::string& path, char separator);
    // The next entry, without its separator, byte for byte; empty entries are passed over.
    // False at the end of the list, or when reading fails (error() then says why).
    bool next(std::string& entry);
    // Empty, or what went wrong while reading.
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    std::FILE* file_ = nullptr;
    bool ownFile_ = false;
    char separator_ = '\n';
    char* line_ = nullptr;
    std::size_t capacity_ = 0;
    std::string path_;
    std::string error_;
};

}  // namespace skorvane::app
