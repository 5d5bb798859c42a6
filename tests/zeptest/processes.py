"""The process-ancestry walk: which processes a test's program started, read from /proc.

    helpers_started_by(host.pid)          live ntlm_auth processes under a host
    arguments_holding(b"secret", pid)     the argument lists in pid's tree that hold a secret
"""

import glob
import os

# The chain from a test's process to init is short; a walk is bounded all the same.
MAX_DEPTH = 64


def parent_of(pid):
    """The parent of process pid, or 0 when it has ended or cannot be read."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            # The command name, in parentheses, may hold blanks; the parent follows the state.
            return int(stat.read().rpartition(")")[2].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def descends_from(pid, root):
    """Whether process pid is root or one of its descendants."""
    for _ in range(MAX_DEPTH):
        if pid == root:
            return True
        if pid <= 1:
            return False
        pid = parent_of(pid)
    return False


def helpers_started_by(ancestor):
    """Live ntlm_auth processes that descend from the process ancestor."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                argv = cmdline.read().split(b"\0")
        except OSError:
            continue
        pid = int(entry)
        if argv and os.path.basename(argv[0]) == b"ntlm_auth" and descends_from(pid, ancestor):
            found.append(pid)
    return found


def arguments_holding(secret, root):
    """The argument lists, blank-separated, of root's tree that hold the bytes secret."""
    found = []
    for path in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(path, "rb") as handle:
                arguments = handle.read()
        except OSError:
            continue  # the process ended meanwhile
        if secret in arguments and descends_from(int(path.split("/")[2]), root):
            found.append(arguments.replace(b"\0", b" ").decode("latin-1"))
    return found
