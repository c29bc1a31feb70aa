"""Part files: a file written under a hidden name beside its place and
renamed into it once whole, so that a reader never meets half of one.

A part file's name tells who wrote it (``.<name>.<host>-<pid>.<random>.part
<ext>``): a writer killed outright (SIGKILL, a power cut) cannot remove its
own, and the next writer of the same file on that host removes those whose
process is gone, leaving alone a live writer's and another host's (on a
folder several machines share).
"""

import contextlib
import os
import socket
import tempfile

__all__ = ["owner_tag", "new_part", "remove_abandoned"]


def owner_tag():
    """Who writes a part file: this host and process."""
    return f"{_host()}-{os.getpid()}"


def _host():
    # Without dots, so that a part file's name splits at them.
    return socket.gethostname().replace(".", "_")


def new_part(directory, name):
    """(fd, path) of a new part file for ``name`` in ``directory``, private
    to this process (mkstemp's mode)."""
    suffix = os.path.splitext(name)[1]
    return tempfile.mkstemp(prefix=f".{name}.{owner_tag()}.", suffix=".part" + suffix, dir=directory)


def remove_abandoned(directory, name):
    """Removes the part files of ``name`` that a process of this host left
    when it was killed (it can no longer rename or remove them itself)."""
    host = _host()
    prefix = f".{name}."
    with contextlib.suppress(OSError):
        for entry in os.listdir(directory):
            if not entry.startswith(prefix) or ".part" not in entry:
                continue
            owner = entry[len(prefix):].split(".", 1)[0]
            owner_host, dash, pid = owner.rpartition("-")
            if not dash or owner_host != host or not pid.isdigit() or _alive(int(pid)):
                continue
            with contextlib.suppress(OSError):
                os.unlink(os.path.join(directory, entry))


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True  # someone else's process
    return True
