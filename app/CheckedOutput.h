// Standard output that cannot fail in silence: a report cut short by a full disk, a closed
// descriptor or an I/O error must never pass for a complete one.
#pragma once

#include <cstdio>

namespace skorvane::app {

// A stream over the descriptor `fd` (standard output), buffered by lines where someone reads
// them as they come (lineBuffered), in blocks elsewhere. When a write to it fails, it writes
// "<program>: write error: <reason>" to standard error and ends the process at once with exit
// status `status`. A pipe whose reader has gone ends the process by SIGPIPE before any of this,
// unless SIGPIPE is ignored: the failed write is then reported like any other.
//
// A closed `fd` is first taken by a descriptor that cannot be written, so that nothing the
// program opens later gets its number and every write fails as it should. Call it before the
// program opens anything. Never fails; the stream lives until the process ends.
std::FILE* openCheckedOutput(int fd, const char* program, int status);

// Whether output to `fd` goes out line by line: on a terminal, and into the journal (systemd
// names the journal's stream in JOURNAL_STREAM, "DEVICE:INODE"), so that a unit's hits are in
// the journal as they are found and none is lost when the unit's processes are killed.
bool lineBuffered(int fd);

}  // namespace skorvane::app
