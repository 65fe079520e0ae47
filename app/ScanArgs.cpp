// Options of scans run on servers, and what they make of a scan's options.
#include "app/ScanArgs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "scan/PageScanner.h"

namespace skorvane::app {

namespace {

// An age longer than this is surely a mistake, and counting it back could overflow.
constexpr std::uint64_t kLongestAge = 100ULL * 366 * 24 * 3600;

// Strictly later: seconds decide, nanoseconds only break a tie, and equal times give false.
bool after(const std::timespec& a, const std::timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// When a page last changed: the later of its content's change (mtime, which `touch -d` can set
// to any date) and its status change (ctime, which only the clock sets).
const std::timespec& changedAt(const struct stat& st) {
    return after(st.st_ctim, st.st_mtim) ? st.st_ctim : st.st_mtim;
}

// Copied into a string at once, since strerror may reuse its buffer at the next call.
std::string systemReason(int err) { return std::strerror(err); }

}  // namespace

// CLI11 writes into the fields of `args` during the parse, so `args` must live until then. Ages,
// globs and files are taken as plain text here; applyDeployArgs() checks them later.
void addDeployOptions(CLI::App& app, DeployArgs& args) {
    const std::string leaveOut = "Leaving out";
    // One value for each --exclude, so that a PATH after it is not taken for another glob.
    app.add_option("--exclude", args.excludes,
                   "Leave out files and folders that match GLOB, as in\n"
                   ".gitignore: without a / (but a trailing one) it matches a\n"
                   "name at any depth; with a / at its start or in its middle\n"
                   "it matches the path below PATH, anchored there. * and ?\n"
                   "stay within a name, ** spans folders, a trailing / matches\n"
                   "folders only. An excluded folder is never opened; a file\n"
                   "named as PATH is scanned whatever. Repeatable.\n"
                   "e.g. --exclude 'cache/' --exclude '*.bak'")
        ->type_name("GLOB")
        ->allow_extra_args(false)
        ->group(leaveOut);
    app.add_option("--exclude-from", args.excludeFrom,
                   "Read GLOBs for --exclude from FILE, one a line; blank lines\n"
                   "and lines that start with # are ignored. A line over 1 MiB\n"
                   "or a folder as FILE is an error (status 2). Repeatable.\n"
                   "e.g. --exclude-from /etc/skorvane-scan.exclude")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->group(leaveOut);
    app.add_flag("-x,--one-file-system", args.oneFileSystem,
                 "Do not enter folders on another file system than the PATH\n"
                 "they were found under (mounted backups, network shares).\n"
                 "e.g. skorvane-scan -x /var/www")
        ->group(leaveOut);

    const std::string pick = "Choosing pages";
    app.add_option("--files-from", args.filesFrom,
                   "Scan the paths listed in FILE too, one a line (- reads\n"
                   "standard input), each handled like a PATH operand: a folder\n"
                   "is walked, a file scanned alone. PATH is then optional. FILE\n"
                   "may be a pipe or FIFO, not a folder; a line over 1 MiB ends\n"
                   "the list with a failure naming it.\n"
                   "e.g. find /srv/www -mmin -60 | skorvane-scan --files-from -")
        ->type_name("FILE")
        ->group(pick);
    app.add_flag("-0,--null", args.nullSeparated,
                 "--files-from entries end with a NUL byte, not a line end,\n"
                 "so names may hold line ends.\n"
                 "e.g. find /srv/www -print0 | skorvane-scan -0 --files-from -")
        ->group(pick);
    app.add_flag("--compressed", args.compressed,
                 "Also read pages that web caches store compressed: *.htm.gz,\n"
                 "*.html.gz, *.html_gzip (gzip or zlib), *.htm.br, *.html.br\n"
                 "(brotli), in any letter case, reported under their own\n"
                 "names. A damaged one is a failure.\n"
                 "e.g. skorvane-scan --compressed /var/www/wp-content/cache")
        ->group(pick);

    const std::string changed = "Changed pages only";
    app.add_option("--changed-within", args.changedWithin,
                   "Only pages changed within AGE (90s, 30m, 12h, 7d): the\n"
                   "later of their modification and status change times, so a\n"
                   "back-dated page still counts. Folders are still walked;\n"
                   "pages left out are counted nowhere.\n"
                   "e.g. skorvane-scan --changed-within 25h /var/www")
        ->type_name("AGE")
        ->group(changed);
    app.add_option("--newer", args.newer,
                   "Only pages changed (as above) after FILE was last modified:\n"
                   "a stamp file that the previous run touched.\n"
                   "e.g. skorvane-scan --newer /var/lib/skorvane/stamp /var/www")
        ->type_name("FILE")
        ->group(changed);

    app.add_flag("--low-priority", args.lowPriority,
                 "Run at the lowest CPU priority (nice 19) and in the idle I/O\n"
                 "class, beside a busy web server.\n"
                 "e.g. skorvane-scan --low-priority --changed-within 25h /srv")
        ->group("Running beside a server");
}

// Reads the unit from the last character, then the digits before it: "90s" gives 90 * 1, "12h"
// gives 12 * 3600 = 43200 seconds. `age` is written only on success.
bool parseAge(std::string_view text, std::chrono::seconds& age) {
    // The shortest age is one digit and a unit. This also keeps back() off an empty text and
    // refuses a lone "s", which would otherwise pass as 0.
    if (text.size() < 2) return false;
    std::uint64_t unit = 0;
    switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            return false;
    }
    text.remove_suffix(1);
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so `value` is at most 3,162,240,000 before the next step and
        // neither the multiplication by 10 nor the one by `unit` below can overflow 64 bits.
        if (value > kLongestAge) return false;
    }
    // The limit itself passes: "36600d" is accepted, "36601d" is not.
    if (value * unit > kLongestAge) return false;
    age = std::chrono::seconds(static_cast<std::int64_t>(value * unit));
    return true;
}

std::string readGlobFile(const std::string& path,
                         const std::function<bool(const std::string& glob)>& add,
                         std::size_t maxLine) {
    PathList lines(maxLine);
    // The text from open() already names the list, so it is returned as it is; error() below does
    // not, and gets the name put in front.
    if (std::string error = lines.open(path, '\n'); !error.empty()) return error;
    std::string line;
    try {
        while (lines.next(line)) {
            // Spaces at the end go, unless escaped; a CR of a line end written elsewhere too.
            while (!line.empty() &&
                   (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
                // An escaped space or tab loses its backslash and ends the trimming. With two
                // spaces after "a\", the last one is dropped, then the backslash goes and "a" with
                // one space remains. A CR is dropped even after a backslash.
                if (line.back() != '\r' && line.size() >= 2 && line[line.size() - 2] == '\\') {
                    line.erase(line.size() - 2, 1);
                    break;
                }
                line.pop_back();
            }
            // Tested after the trimming, so a line of spaces counts as blank. Only a '#' in the
            // first column makes a comment: with a space before it, the line is a glob.
            if (line.empty() || line.front() == '#') continue;
            // The first refused glob ends the reading; those handed to `add` before it stay added.
            if (!add(line)) return lines.path() + ": the glob '" + line + "' names nothing";
        }
    } catch (const std::bad_alloc&) {
        return lines.path() + ": out of memory at line " + std::to_string(lines.line());
    }
    // next() returns false both at the end and on a failure. Without this test a list cut short
    // would pass as complete, and folders meant to be left out would be scanned.
    if (!lines.error().empty()) return lines.path() + ": " + lines.error();
    return {};
}

std::string readGlobFile(const std::string& path, platform::PathGlobs& globs) {
    return readGlobFile(path, [&globs](const std::string& glob) { return globs.add(glob); });
}

// Works through the options in order and stops at the first error, when `options` may already be
// partly changed: a bad --changed-within is found after the exclusions are set. After an error,
// `options` must not be used for a scan. Call it once for each `options`, since the page pattern
// is appended to.
std::string applyDeployArgs(const DeployArgs& args, std::timespec now, scan::ScanOptions& options) {
    if (args.nullSeparated && args.filesFrom.empty()) return "--null: needs --files-from";
    // Shared, because the function stored in `options` outlives this call and its copies should
    // use one set of globs.
    auto globs = std::make_shared<platform::PathGlobs>();
    for (const auto& glob : args.excludes)
        if (!globs->add(glob)) return "--exclude: the glob '" + glob + "' names nothing";
    for (const auto& file : args.excludeFrom)
        if (std::string error = readGlobFile(file, *globs); !error.empty())
            return "--exclude-from: " + error;
    if (!globs->empty())
        options.walk.excluded = [globs](std::string_view relative, bool folder) {
            return globs->matches(relative, folder);
        };

    bool limited = false;
    std::timespec limit{};
    if (!args.changedWithin.empty()) {
        std::chrono::seconds age;
        if (!parseAge(args.changedWithin, age))
            return "--changed-within: '" + args.changedWithin +
                   "' is not an age such as 90s, 30m, 12h or 7d";
        limit = now;
        // With `now` at 1,000,000 seconds, "25h" puts the limit at 910,000. The cap in parseAge()
        // keeps this subtraction in range.
        limit.tv_sec -= static_cast<std::time_t>(age.count());
        limited = true;
    }
    if (!args.newer.empty()) {
        // Of the stamp only the modification time counts, while a page is judged by the later of
        // its two times. A symbolic link is followed to the stamp it names.
        struct stat st;
        if (::stat(args.newer.c_str(), &st) != 0)
            return "--newer: " + args.newer + ": " + systemReason(errno);
        // Given both, a page must meet both: the later limit counts.
        if (!limited || after(st.st_mtim, limit)) limit = st.st_mtim;
        limited = true;
    }
    // The limit is copied into the filter and stays fixed for the whole run. A page changed at
    // exactly that instant is left out.
    if (limited)
        options.walk.pageWanted = [limit](const struct stat& st) {
            return after(changedAt(st), limit);
        };

    options.walk.oneFileSystem = args.oneFileSystem;
    if (args.compressed) {
        options.compressed = true;
        // Added after a ';' to the pattern already there, so uncompressed pages are still found.
        options.walk.pagePattern += ';';
        options.walk.pagePattern += scan::kCompressedPagePattern;
    }
    return {};
}

namespace {

// How much one read asks for. An entry may be longer: next() joins it from several blocks.
constexpr std::size_t kListBlock = 64 * 1024;

// "1 MiB" for the limits above, a plain count of bytes for any other.
std::string bytesText(std::size_t bytes) {
    // 2097152 gives "2 MiB"; 1500000, not a whole number of MiB, gives "1500000 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Why a file of this type cannot be a list, or null when it can.
const char* refusedList(mode_t mode) {
    // Pipes count as FIFOs here, and terminals and /dev/null as character devices.
    if (S_ISREG(mode) || S_ISFIFO(mode) || S_ISCHR(mode)) return nullptr;
    if (S_ISDIR(mode)) return "a folder, not a list";
    if (S_ISSOCK(mode)) return "a socket, not a list";
    if (S_ISBLK(mode)) return "a block device, not a list";
    return "not a file a list can be read from";
}

}  // namespace

PathList::PathList(std::size_t maxEntry) : maxEntry_(maxEntry) {}

PathList::~PathList() {
    // Standard input belongs to the whole program and is left open; only a descriptor from open()
    // is closed.
    if (ownFd_) ::close(fd_);
}

// Call it once for each object, before next(): the counts and the end and error state are not
// reset here.
std::string PathList::open(const std::string& path, char separator) {
    separator_ = separator;
    struct stat st;
    if (path == "-") {
        path_ = "standard input";
        if (::fstat(STDIN_FILENO, &st) != 0) return path_ + ": " + systemReason(errno);
        if (const char* refused = refusedList(st.st_mode)) return path_ + ": " + refused;
        // Set only after the checks, so that next() returns false at once on a list that was
        // refused.
        fd_ = STDIN_FILENO;
    } else {
        path_ = path;
        // The type first: a FIFO is opened waiting for its writer, as reading one does (opened
        // without waiting, it would end at once when its writer has not come yet); anything
        // else without waiting, and looked at again once open.
        if (::stat(path.c_str(), &st) != 0) return path + ": " + systemReason(errno);
        if (const char* refused = refusedList(st.st_mode)) return path + ": " + refused;
        const bool fifo = S_ISFIFO(st.st_mode);
        // O_NOCTTY keeps a terminal named as the list from becoming the controlling terminal;
        // O_CLOEXEC keeps the descriptor out of programs started later.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (fifo ? 0 : O_NONBLOCK));
        if (fd < 0) return path + ": " + systemReason(errno);
        // Stored before the checks that follow, so that the destructor closes it whichever of them
        // fails.
        fd_ = fd;
        ownFd_ = true;
        struct stat opened;
        if (::fstat(fd, &opened) != 0) return path + ": " + systemReason(errno);
        if (const char* refused = refusedList(opened.st_mode)) return path + ": " + refused;
        // The path may have come to name another file between stat() and open(). A FIFO opened
        // with O_NONBLOCK by such a swap could look finished before its writer came.
        if (S_ISFIFO(opened.st_mode) != fifo) return path + ": replaced while it was opened";
        if (!fifo) {
            // Not waiting was meant for the opening only. Reads should block again: a terminal
            // with nothing typed yet would otherwise answer EAGAIN.
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
                return path + ": " + systemReason(errno);
        }
    }
    // The nothrow form gives null instead of throwing, so a failure here is returned as text like
    // the others.
    buffer_.reset(new (std::nothrow) char[kListBlock]);
    if (!buffer_) return path_ + ": out of memory";
    return {};
}

// Sets done_ along with the reason, so every later next() returns false and the first error is
// kept.
void PathList::fail(std::string reason) {
    error_ = std::move(reason);
    done_ = true;
}

// Reads the next block. False at the end of the list, on a read error (told) and when stopped.
bool PathList::fill(const std::function<bool()>& waiting) {
    for (;;) {
        // Without `waiting` the poll is skipped and read() itself blocks until data or the end
        // comes.
        if (waiting) {
            // Read only once there is something to read (or the end): a pipe whose writer is
            // still at work keeps a read waiting, and nothing else would be heard meanwhile.
            pollfd ready{fd_, POLLIN, 0};
            const int seen = ::poll(&ready, 1, 100);
            // On a timeout or a signal `waiting` is asked whether to go on, so a stop requested by
            // a signal is noticed without delay. Any other result, a hang-up included, goes on to
            // read(), which tells data, end and error apart.
            if (seen == 0 || (seen < 0 && errno == EINTR)) {
                if (!waiting()) {
                    stopped_ = true;
                    return false;
                }
                continue;
            }
        }
        const ssize_t got = ::read(fd_, buffer_.get(), kListBlock);
        if (got > 0) {
            // The new block overwrites the old one, so this may run only when pos_ has reached
            // end_; next() has by then copied the unfinished entry out.
            pos_ = 0;
            end_ = static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Standard input may come non-blocking from whoever started the program.
            pollfd ready{fd_, POLLIN, 0};
            // Sleeps until there is input instead of spinning on EAGAIN. With `waiting` the sleep
            // is cut to 100 ms, after which the top of the loop asks it again.
            if (::poll(&ready, 1, waiting ? 100 : -1) >= 0 || errno == EINTR) continue;
        }
        // line_ counts the entries already finished, so the one being read is the next.
        fail("read error at line " + std::to_string(line_ + 1) + ": " + systemReason(errno));
        return false;
    }
}

// Gathers an entry over as many blocks as it needs. With the blocks "ab\ncd" and "ef\n", the first
// call returns "ab"; the second takes "cd", refills, adds "ef" and returns "cdef".
bool PathList::next(std::string& entry, const std::function<bool()>& waiting) {
    if (fd_ < 0 || done_) return false;
    entry.clear();
    const char* unit = separator_ == '\n' ? "line " : "entry ";
    std::size_t empties = 0;  // empty entries passed over in a row
    try {
        for (;;) {
            if (pos_ == end_ && !fill(waiting)) {
                // After an error or a stop, the part read so far is not handed out: half a path
                // could name some other file or folder.
                if (!error_.empty() || entry.empty() || stopped_) {
                    done_ = true;
                    return false;
                }
                // A last entry without its separator.
                ++line_;
                done_ = true;
                return true;
            }
            const char* start = buffer_.get() + pos_;
            const void* found = std::memchr(start, separator_, end_ - pos_);
            const std::size_t size =
                found ? static_cast<std::size_t>(static_cast<const char*>(found) - start)
                      : end_ - pos_;
            // Tested before appending, so `entry` never grows past the limit; one of exactly
            // maxEntry_ bytes still passes.
            if (entry.size() + size > maxEntry_) {
                fail(unit + std::to_string(line_ + 1) + " is longer than " + bytesText(maxEntry_) +
                     "; reading stopped there");
                return false;
            }
            entry.append(start, size);
            pos_ += size;
            // No separator in the rest of the block: the entry goes on in the next one.
            if (!found) continue;
            ++pos_;
            // Empty entries are counted too, so that line() matches the line number an editor
            // shows.
            ++line_;
            if (!entry.empty()) return true;
            // Separators alone, for ever (/dev/zero read with -0), are no list either.
            if (++empties > maxEntry_) {
                fail(unit + std::to_string(line_ - empties + 1) + " starts more than " +
                     bytesText(maxEntry_) + " of empty " +
                     (separator_ == '\n' ? "lines" : "entries") + "; reading stopped there");
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        fail("out of memory at line " + std::to_string(line_ + 1));
        return false;
    }
}

// Names only the first one found, in the order tested here. --files-from, --null and
// --low-priority are not tested, so they never cause a refusal here. The views point at literals
// and stay valid.
std::string_view optionNotForArchives(const DeployArgs& args) {
    if (!args.excludes.empty()) return "--exclude";
    if (!args.excludeFrom.empty()) return "--exclude-from";
    if (args.oneFileSystem) return "--one-file-system";
    if (!args.changedWithin.empty()) return "--changed-within";
    if (!args.newer.empty()) return "--newer";
    if (args.compressed) return "--compressed";
    return {};
}

}  // namespace skorvane::app
