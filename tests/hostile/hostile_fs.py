#!/usr/bin/python3
"""A file system that misbehaves on demand, for the hostile suite.

Mirrors the folder BACKING at MOUNTPOINT, read-only, and fails or changes entries by what their
names hold:

  @eio        stat (and so open) fails with EIO: the listing shows the name, nothing can tell
              what it is
  @eio-open   stat works, open fails with EIO
  @eio-after  reads up to 128 KiB work, any read past that fails with EIO
  @eintr      every read fails with EINTR
  @restless   its times change every time it is looked at, for ever
  @settles    its times change every time it is looked at until it has been read to its end once
              (reads of both take 20 ms, so that a look after a read is never one the kernel
              answers from what it learnt before, within the same tick of its clock)
  @slow       each read takes a tenth of a second
  @stuck-open its open never returns (the file system answers nothing more: it is single-threaded,
              as a hung server is to its clients)
  @stuck-read its open works, its first read never returns (likewise)
  @stuck-dir  a folder whose opening for a listing never returns (likewise)

With --threads the file system answers each call on a thread of its own: a stuck call holds up
only itself.

The first read of each file is told on stdout ("read /path") once its bytes are read from the
backing file, so that a test knows how far a reader has come: a change to the backing file after
that is one the reader sees in the middle of its read. A stuck call is told likewise ("stuck
/path") before it hangs; the file system then ends only when killed. Entries are listed without
their kind, so that whoever lists a folder has to look at each entry.
Nothing is cached by the kernel (no attribute, entry or page cache), so that every look and every
read reaches this program. Runs in the foreground until unmounted.

usage: hostile_fs.py [--threads] BACKING MOUNTPOINT
"""

import errno
import os
import sys
import time

from fusepy import FUSE, FuseOSError, Operations

EIO_AFTER = 128 * 1024


class HostileFs(Operations):
    def __init__(self, backing):
        self.backing = os.path.realpath(backing)
        self.looks = 0  # a clock for the restless entries
        self.settled = set()  # @settles entries read to their end
        self.read_once = set()

    def real(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def getattr(self, path, fh=None):
        name = os.path.basename(path)
        if "@eio" in name and "@eio-open" not in name and "@eio-after" not in name:
            raise FuseOSError(errno.EIO)
        try:
            st = os.lstat(self.real(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        attrs = {key: getattr(st, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
            "st_atime", "st_mtime", "st_ctime")}
        if "@restless" in name or ("@settles" in name and path not in self.settled):
            self.looks += 1
            attrs["st_mtime"] = attrs["st_ctime"] = st.st_mtime + self.looks
        return attrs

    def opendir(self, path):
        if "@stuck-dir" in os.path.basename(path):
            self.hang(path)
        return 0

    def readdir(self, path, fh):
        return [".", ".."] + sorted(os.listdir(self.real(path)))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def hang(self, path):
        print("stuck", path, flush=True)
        while True:
            time.sleep(3600)

    def open(self, path, fi):
        if "@eio-open" in os.path.basename(path):
            raise FuseOSError(errno.EIO)
        if "@stuck-open" in os.path.basename(path):
            self.hang(path)
        if fi.flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        fi.fh = os.open(self.real(path), os.O_RDONLY)
        fi.direct_io = 1  # every read comes here, at the reader's own offsets
        return 0

    def read(self, path, size, offset, fi):
        name = os.path.basename(path)
        if "@eintr" in name:
            raise FuseOSError(errno.EINTR)
        if "@eio-after" in name and offset + size > EIO_AFTER:
            raise FuseOSError(errno.EIO)
        if "@stuck-read" in name:
            self.hang(path)
        data = os.pread(fi.fh, size, offset)
        if path not in self.read_once:
            self.read_once.add(path)
            print("read", path, flush=True)  # what this read returns is read already
        if "@slow" in name:
            time.sleep(0.1)
        if "@restless" in name or "@settles" in name:
            time.sleep(0.02)
        if "@settles" in name and offset + len(data) >= os.fstat(fi.fh).st_size:
            self.settled.add(path)
        return data

    def release(self, path, fi):
        os.close(fi.fh)
        return 0

    def statfs(self, path):
        st = os.statvfs(self.backing)
        return {key: getattr(st, key) for key in (
            "f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
            "f_files", "f_ffree", "f_favail", "f_namemax")}


def main():
    args = sys.argv[1:]
    threads = args[:1] == ["--threads"]
    if threads:
        args = args[1:]
    if len(args) != 2:
        sys.exit(__doc__)
    FUSE(HostileFs(args[0]), args[1], raw_fi=True, foreground=True, nothreads=not threads,
         ro=True, attr_timeout=0, entry_timeout=0, negative_timeout=0, fsname="hostile")


if __name__ == "__main__":
    main()
