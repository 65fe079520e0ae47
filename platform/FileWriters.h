// Whether a file is still open for writing somewhere: a page that got its name with content in
// it (linked, or made and written before anyone looked) is scanned once its writer is through.
#pragma once

#include <string>

namespace skorvane::platform {

enum class Writers {
    None,     // nobody has it open for writing
    Some,     // a process has it open for writing (or mapped writable)
    Unknown,  // it cannot be told (not the file's owner without CAP_LEASE, a network file system)
};

// Asks by taking a read lease on `path` and giving it back at once: the system grants one only
// while nobody has the file open for writing. A process that opens the file for writing in the
// meantime waits for the lease to be given back, and this process is sent SIGIO: the caller
// ignores SIGIO. A link is not followed; anything but a regular file is Unknown.
Writers openWriters(const std::string& path);

}  // namespace skorvane::platform
