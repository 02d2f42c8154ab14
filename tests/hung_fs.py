"""A FUSE file system that never answers, as a hard NFS or SSHFS mount whose
server went away. Mounted at argv[1], it prints "ready" once the kernel has
it, then "held <call>" for each call, which waits for good. Only its end
(SIGKILL) lets the callers go, with an error."""
import sys
import threading

from fusepy import FUSE, Operations


class Hung(Operations):
    def __call__(self, op, *args):
        # The kernel's handshake gets its answer, so the mount comes up;
        # nothing a program asks for ever does.
        if op == "init":
            print("ready", flush=True)
            return None
        print("held", op, flush=True)
        threading.Event().wait()


FUSE(Hung(), sys.argv[1], foreground=True)
