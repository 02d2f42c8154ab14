"""FUSE file systems for the tests, as users meet them:
  fuse_fs.py hung MOUNT              never answers: a hard NFS or SSHFS mount
                                     whose server went away
  fuse_fs.py slow MOUNT SOURCE MS    SOURCE's files, each call answered after
                                     MS milliseconds: sshfs over a poor link
  fuse_fs.py slow MOUNT SOURCE 0 FILE
                                     the same, each call held while FILE exists
  fuse_fs.py noopen MOUNT SOURCE     SOURCE's files, whose status is answered
                                     and whose open() is held for good, as a
                                     network mount answers from its cache a
                                     while after its server went away
  fuse_fs.py coarse MOUNT SOURCE     SOURCE's files, their times kept to two
                                     seconds, as FAT keeps them
It prints "ready" once the kernel has the mount, and "held <call>" for each
call it holds; only its end (SIGKILL) lets a call held for good go, with an
error."""
import errno
import math
import os
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class Hung(Operations):
    def __call__(self, op, *args):
        # The kernel's handshake gets its answer, so the mount comes up;
        # nothing a program asks for ever does.
        if op == "init":
            print("ready", flush=True)
            return None
        print("held", op, flush=True)
        threading.Event().wait()


class Passthrough(Operations):
    """The files of a folder, read only."""

    def __init__(self, source, delay=0.0, time_unit=None, hold_file=None, held_calls=()):
        self.source = source
        self.delay = delay
        self.time_unit = time_unit
        self.hold_file = hold_file
        self.held_calls = held_calls

    def __call__(self, op, *args):
        if op == "init":
            print("ready", flush=True)
            return None
        if op in self.held_calls:
            print("held", op, flush=True)
            threading.Event().wait()
        if self.delay:
            time.sleep(self.delay)
        if self.hold_file and os.path.exists(self.hold_file):
            print("held", op, flush=True)
            while os.path.exists(self.hold_file):
                time.sleep(0.01)
        if not hasattr(self, op):
            raise FuseOSError(errno.ENOSYS)
        try:
            return getattr(self, op)(*args)
        except OSError as error:
            raise FuseOSError(error.errno) from error

    def real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path, fh=None):
        st = os.lstat(self.real(path))
        attrs = {key: getattr(st, key) for key in (
            "st_mode", "st_nlink", "st_uid", "st_gid", "st_size",
            "st_atime", "st_mtime", "st_ctime")}
        if self.time_unit:
            for key in ("st_atime", "st_mtime", "st_ctime"):
                attrs[key] = math.floor(attrs[key] / self.time_unit) * self.time_unit
        return attrs

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise FuseOSError(errno.EACCES)

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {key: getattr(st, key) for key in (
            "f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
            "f_files", "f_ffree", "f_favail", "f_flag", "f_namemax")}


def main():
    kind, mount = sys.argv[1], sys.argv[2]
    if kind == "hung":
        operations = Hung()
    elif kind == "slow":
        hold_file = sys.argv[5] if len(sys.argv) > 5 else None
        operations = Passthrough(sys.argv[3], delay=int(sys.argv[4]) / 1000, hold_file=hold_file)
    elif kind == "noopen":
        operations = Passthrough(sys.argv[3], held_calls=("open",))
    else:
        operations = Passthrough(sys.argv[3], time_unit=2)
    # Other users reach it too: a window under test may run as one.
    FUSE(operations, mount, foreground=True, allow_other=True)


main()
