// The command line's options for scans an administrator runs on a server: what to leave out
// (--exclude, --exclude-from, -x), what to scan (--files-from, -0, --compressed), changed pages
// only (--changed-within, --newer) and --low-priority. Parsed into DeployArgs by CLI11, then
// turned into the scan's options.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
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

// The entries of a --files-from list or the lines of an --exclude-from file, read one at a time
// as they are asked for, so that a list of any length (or one still being written by `find`)
// costs no memory and no wait: a block of the file and one entry are held, never more.
//
// What it opens: a regular file, a character device (a terminal, /dev/null), a FIFO or pipe
// named as the list (`<(find ...)` is /dev/fd/N, a pipe), or standard input whatever it is. Its
// type is looked at before it is opened for reading (opened without waiting, then fstat): a
// folder, a socket or a block device is refused. A FIFO is then opened again to wait for its
// writer, as reading a FIFO does. An entry longer than the limit, or more empty entries in a row
// than the limit allows bytes (/dev/zero read with -0), ends the reading with an error naming
// its line, as a read error or a failed allocation does: a list is never cut short quietly.
class PathList {
public:
    // No path is this long; a list with a longer line is no list of paths (a binary file,
    // /dev/zero, NUL-separated names read without -0).
    static constexpr std::size_t kMaxEntry = 1024 * 1024;

    explicit PathList(std::size_t maxEntry = kMaxEntry);
    ~PathList();
    PathList(const PathList&) = delete;
    PathList& operator=(const PathList&) = delete;

    // Opens `path` ("-": standard input); entries end with `separator` ('\n' or '\0'). Returns
    // an empty text, or what is wrong, after the list's name.
    std::string open(const std::string& path, char separator);
    // The next entry, without its separator, byte for byte; empty entries are passed over.
    // False at the end of the list, or when reading fails (error() then says why; nothing more
    // is read after that). While the list has nothing to read (a pipe whose writer is still at
    // work), `waiting` is called at least every 100 ms; when it returns false, next() gives up
    // and returns false without an error, and so does every later call (stopped() is then true).
    bool next(std::string& entry, const std::function<bool()>& waiting = {});
    bool stopped() const { return stopped_; }
    // Empty, or what went wrong while reading.
    const std::string& error() const { return error_; }
    // The list as named in messages: its path, or "standard input".
    const std::string& path() const { return path_; }
    // The line (or NUL-separated entry) the last entry came from, from 1.
    std::size_t line() const { return line_; }

private:
    bool fill(const std::function<bool()>& waiting);
    void fail(std::string reason);

    std::size_t maxEntry_;
    int fd_ = -1;
    bool ownFd_ = false;
    bool done_ = false;
    char separator_ = '\n';
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    std::size_t line_ = 0;
    bool stopped_ = false;
    std::string path_;
    std::string error_;
};

// Reads the globs of an --exclude-from file, one a line: blank lines and lines that start with
// '#' are ignored, and so are spaces at the end of a line unless escaped with '\', and the CR of
// a CR LF. Hands each glob to `add`, which returns false for a glob that names nothing. Returns
// an empty text, or what is wrong, after the file's name.
std::string readGlobFile(const std::string& path,
                         const std::function<bool(const std::string& glob)>& add,
                         std::size_t maxLine = PathList::kMaxEntry);
// The same, into `globs`.
std::string readGlobFile(const std::string& path, platform::PathGlobs& globs);

}  // namespace skorvane::app
