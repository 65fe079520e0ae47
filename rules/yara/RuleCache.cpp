// The cache of compiled rule databases.
#include "rules/yara/RuleCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace skorvane::rules::yara {

namespace {

// Keeps each compiled rule database in its own file, written by one run and read back by a later
// one. Storing creates the folders, puts a fixed-width text header before the payload, and moves a
// finished temporary file into place. Loading reads the whole file, then cuts the header at fixed
// offsets and recomputes the payload's digest before handing anything to the caller. The two sides
// share only the header layout, the digest and the path, so a change to one of these must be made
// for both.
constexpr std::string_view kMagic = "skorvane-rules-db 2\n";
// An entry larger than this is not read.
constexpr std::uint64_t kLargestEntry = 1ULL << 30;

// Spreads every bit of `v` over all of them.
std::uint64_t finalMix(std::uint64_t v) {
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    v *= 0xc4ceb9fe1a85ec53ULL;
    v ^= v >> 33;
    return v;
}

// Always 16 digits, filled from the lowest nibble backwards: 0x1f gives fourteen zeros and then
// "1f". The loader's offsets depend on this width.
std::string hex64(std::uint64_t v) {
    static const char* kHex = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) out[std::size_t(i)] = kHex[v & 15];
    return out;
}

std::string entryPath(const std::string& folder, const std::string& name) {
    return folder + "/rules-" + name + ".hsdb";
}

// Creates each prefix in turn, "/a" and then "/a/b" for "/a/b"; one that exists already is no
// error.
bool makeFolders(const std::string& folder, std::string& why) {
    std::string path;
    std::size_t at = 0;
    while (at != std::string::npos) {
        at = folder.find('/', at + 1);
        path = folder.substr(0, at);
        if (path.empty()) continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            why = (path == folder ? std::string() : path + ": ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string digest(std::string_view bytes) {
    // Two lanes over the bytes eight at a time (the payload is megabytes, read at every start).
    std::uint64_t a = 0xcbf29ce484222325ULL, b = 0x84222325cbf29ce4ULL;
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    auto mix = [&](std::uint64_t word) {
        a = std::rotl((a ^ word) * 0x9e3779b97f4a7c15ULL, 31);
        b = std::rotl((b + word) * 0xc2b2ae3d27d4eb4fULL, 29) ^ a;
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        mix(word);
    }
    // The last 0 to 7 bytes are padded with zeros to a word. Mixing in the length afterwards tells
    // apart inputs that pad to the same word, such as "a" and "a" followed by a zero byte.
    std::uint64_t last = 0;
    if (n > i) std::memcpy(&last, p + i, n - i);
    mix(last);
    mix(n);
    return hex64(finalMix(a)) + hex64(finalMix(b ^ std::rotl(a, 17)));
}

std::string defaultCacheFolder() {
    if (::geteuid() == 0) return "/var/cache/skorvane";
    // A relative path counts as unset, so HOME is tried next; with neither usable the result is
    // empty.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg) + "/skorvane";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.cache/skorvane";
    return {};
}

bool loadCachedDatabase(const std::string& folder, const std::string& name, std::string& keyDigest,
                        std::string& payload) {
    // A symbolic link as the entry itself is refused, and a FIFO cannot block the open. The type
    // and size are then taken from the open descriptor, so they describe the very file that is
    // read.
    const int fd = ::open(entryPath(folder, name).c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) <= kLargestEntry;
    std::string bytes;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // A read may return less than asked. If the file shrinks meanwhile, the loop ends early
        // and the entry is refused.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ok = got == bytes.size();
    }
    ::close(fd);
    if (!ok) return false;
    // magic, the key's digest, the payload's digest, its size, then the payload.
    std::string_view view(bytes);
    if (view.substr(0, kMagic.size()) != kMagic) return false;
    view.remove_prefix(kMagic.size());
    // 83 bytes: the key's digest at 0, the payload's at 33, the size at 66, each followed by a
    // newline, and the payload from 83 on.
    if (view.size() < 32 + 1 + 32 + 1 + 16 + 1) return false;
    if (view[32] != '\n') return false;
    const std::string_view key = view.substr(0, 32);
    const std::string_view sum = view.substr(33, 32);
    const std::string_view size = view.substr(66, 16);
    view.remove_prefix(83);
    // The size is compared first, so a truncated entry is refused without digesting it. Until this
    // line passes, neither output has been changed.
    if (size != hex64(view.size()) || sum != digest(view)) return false;
    // Copied before `bytes` is moved below, since `key` points into it.
    keyDigest.assign(key);
    // The payload is most of the entry: moved down in place rather than copied.
    const std::size_t header = bytes.size() - view.size();
    payload = std::move(bytes);
    payload.erase(0, header);
    return true;
}

std::string storeCachedDatabase(const std::string& folder, const std::string& name,
                                const std::string& keyDigest, std::string_view payload) {
    std::string why;
    const std::string problem = "compiled rules not kept in " + folder + ": ";
    if (!makeFolders(folder, why)) return problem + why;
    std::string head(kMagic);
    head += keyDigest + "\n" + digest(payload) + "\n" + hex64(payload.size()) + "\n";
    // In the same folder as the entry, because a rename cannot cross file systems.
    std::string temp = folder + "/.rules-" + name + ".XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable buffer ending in a
    // null; the rename and unlink below use that name.
    std::vector<char> path(temp.begin(), temp.end());
    path.push_back('\0');
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return problem + std::strerror(errno);
    auto writeAll = [fd](std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            // A write that takes nothing is reported as a full disk, so the loop cannot spin.
            if (n <= 0) return n < 0 ? errno : ENOSPC;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return 0;
    };
    int err = writeAll(head);
    if (err == 0) err = writeAll(payload);
    // The data is flushed before the rename, so that a crash does not leave the entry's name on a
    // partly written file. The first error is the one kept, and the descriptor is closed either
    // way.
    if (err == 0 && ::fdatasync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(path.data(), entryPath(folder, name).c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(path.data());
        return problem + std::strerror(err);
    }
    return {};
}

}  // namespace skorvane::rules::yara
