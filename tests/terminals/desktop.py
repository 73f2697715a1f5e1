"""The terminals' surroundings: a private X server, its real key events, an sshd on the
loopback, and the processes they all start.

A Display is an Xvfb of its own, on the first free display number (Xvfb picks it and says which
through -displayfd), listening on its unix socket only. Keys go in through xdotool, which
presses them with the XTEST extension as a keyboard would: the terminal sees real key events,
not the synthetic ones that xterm ignores by default.

An Sshd is OpenSSH's server started here, on 127.0.0.1 and a free port, with its own
configuration, host key and a user key made for the run; it lets in the user running the tests,
with that key only.

The harness makes itself a subreaper, so that what its terminals leave behind (the servers of
tmux and screen, which leave their parents, a program under sshd) stays among its descendants:
ProcessTree ends them by their ids, and only them.
"""

import ctypes
import getpass
import os
import shutil
import signal
import socket
import subprocess
from pathlib import Path

from camera_wire import eventually, stop_process
from framebuffer import Framebuffer


class TerminalSkip(Exception):
    """A terminal cannot run on this machine; the message says why."""


def require(program, package):
    """The path of an installed program; skips when it is missing. Servers are found in sbin
    also where PATH has no sbin, as for most users but root."""
    path = shutil.which(program, path=os.environ.get("PATH", "/usr/bin") + ":/usr/sbin:/sbin")
    if path is None:
        raise TerminalSkip(f"{program} is not installed and could not be (package {package}; "
                           f"scripts/setup --terminals installs it)")
    return path




# Processes.

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def parent_and_state(pid):
    """(parent id, state letter) from /proc/PID/stat; None once the process is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), fields[0]


def descendants(root=None):
    """The ids of every living process below `root` (this process by default)."""
    root = os.getpid() if root is None else root
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            found = parent_and_state(int(entry))
            if found is not None:
                children.setdefault(found[0], []).append(int(entry))
    below, waiting = [], [root]
    while waiting:
        for child in children.get(waiting.pop(), []):
            below.append(child)
            waiting.append(child)
    return below


class ProcessTree:
    """The processes this run started, ended together: by SIGTERM, then SIGKILL for those
    still there after a moment. Processes named in `keep` (and what runs below them) are
    left alone, as are those started with Popen, which their owners wait for."""

    def __init__(self):
        self.popen_ids = set()

    def start(self, command, **options):
        process = subprocess.Popen(command, **options)
        self.popen_ids.add(process.pid)
        return process

    def end_all(self, keep=()):
        kept = set(keep)
        for pid in list(kept):
            kept.update(descendants(pid))
        for sig, pause in [(signal.SIGTERM, 1.0), (signal.SIGKILL, 1.0)]:
            targets = [pid for pid in descendants() if pid not in kept]
            for pid in targets:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            eventually(lambda: not self._living(targets), timeout=pause)
            self.reap_orphans()
            if not self._living(targets):
                return

    def _living(self, pids):
        return [pid for pid in pids
                if (found := parent_and_state(pid)) is not None and found[1] != "Z"]

    def reap_orphans(self):
        """Waits for the orphans that came to this process and have ended; the children it
        started itself are waited for by their Popen."""
        for pid in descendants():
            found = parent_and_state(pid)
            if (found is not None and found[0] == os.getpid() and found[1] == "Z"
                    and pid not in self.popen_ids):
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass


# The X server and its keys.

class Display:
    """A private Xvfb, 1280 by 1024 pixels, its log in `folder`. It keeps its screen in a file
    in `screen_folder` (-fbdir), where pictures of the windows are read from
    (framebuffer.py)."""

    def __init__(self, tree, folder, screen_folder):
        self.xvfb = require("Xvfb", "xvfb")
        self.xdotool_path = require("xdotool", "xdotool")
        self.tree = tree
        read_end, write_end = os.pipe()
        with open(folder / "xvfb.log", "wb") as log:
            self.process = tree.start(
                [self.xvfb, "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                 "-fbdir", str(screen_folder), "-nolisten", "tcp", "-noreset"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                pass_fds=[write_end])
        os.close(write_end)
        number = b""
        try:
            with os.fdopen(read_end, "rb") as reader:
                number = reader.readline().strip()
        finally:
            if not number.isdigit():
                self.stop()
                raise RuntimeError("Xvfb did not start: "
                                   + (folder / "xvfb.log").read_text(errors="replace"))
        self.name = f":{number.decode()}"
        self.framebuffer = Framebuffer(screen_folder / "Xvfb_screen0")
        # The pointer, which Xvfb draws into the screen, out of the way of every window.
        self.xdotool("mousemove", "1279", "1023")

    def environment(self):
        return {"DISPLAY": self.name}

    def xdotool(self, *arguments, timeout=15):
        result = subprocess.run([self.xdotool_path, *arguments], capture_output=True,
                                text=True, timeout=timeout,
                                env={**os.environ, "DISPLAY": self.name})
        if result.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(arguments)}: {result.stderr.strip()}")
        return result.stdout

    def window_of(self, pid, timeout=30.0):
        """The visible window of process `pid`, once it has one."""
        windows = eventually(
            lambda: self._windows_of(pid), timeout=timeout, step=0.1)
        if not windows:
            raise RuntimeError(f"process {pid} showed no window in {timeout:g} s")
        return windows[-1]

    def _windows_of(self, pid):
        result = subprocess.run([self.xdotool_path, "search", "--onlyvisible", "--pid",
                                 str(pid)], capture_output=True, text=True,
                                env={**os.environ, "DISPLAY": self.name})
        return result.stdout.split()

    def geometry(self, window):
        """(x, y, width, height) of `window` on the screen, in pixels."""
        values = dict(line.split("=", 1) for line in
                      self.xdotool("getwindowgeometry", "--shell", window).split())
        return tuple(int(values[name]) for name in ["X", "Y", "WIDTH", "HEIGHT"])

    def picture(self, window):
        """What `window` shows now, as an Image."""
        return self.framebuffer.grab(*self.geometry(window))

    def focus(self, window):
        """Gives `window` the keyboard: there is no window manager to do it."""
        self.xdotool("windowfocus", "--sync", window)

    def press(self, key):
        """One key, as xdotool names it (keysyms, with modifiers: "shift+F1", "alt+q")."""
        self.xdotool("key", "--delay", "0", key)

    def press_together(self, *keys):
        """Several keys one right after the other, in one go (Esc then q as Alt-Q)."""
        self.xdotool("key", "--delay", "0", *keys)

    def type(self, text):
        self.xdotool("type", "--delay", "15", text)

    def stop(self):
        stop_process(self.process)


# OpenSSH on the loopback.

def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Sshd:
    """sshd in the foreground on 127.0.0.1, its files in `folder`."""

    # Where sshd, started as root, keeps its unprivileged children; Debian's init makes it.
    # Where the tiers make it, a mark in it says so, for whichever of the sshds that run side
    # by side (this run's, another terminal's) stops last to take it away.
    PRIVILEGE_SEPARATION = Path("/run/sshd")
    SEPARATION_MARK = PRIVILEGE_SEPARATION / "made-by-viewpost-terminals"

    def __init__(self, tree, folder):
        self.sshd = require("sshd", "openssh-server")
        keygen = self.keygen = require("ssh-keygen", "openssh-client")
        self.ssh = require("ssh", "openssh-client")
        self.folder = folder
        self.user = getpass.getuser()
        for key in ["host_key", "user_key"]:
            subprocess.run([keygen, "-q", "-t", "ed25519", "-N", "", "-C", "viewpost-terminals",
                            "-f", str(folder / key)], check=True, capture_output=True)
        shutil.copyfile(folder / "user_key.pub", folder / "authorized_keys")
        if os.geteuid() == 0 and not self.PRIVILEGE_SEPARATION.exists():
            self.PRIVILEGE_SEPARATION.mkdir(mode=0o755, exist_ok=True)
            self.SEPARATION_MARK.touch()
        for attempt in range(5):
            self.port = free_port()
            self._write_config()
            self.log_path = folder / "sshd.log"
            with open(self.log_path, "wb") as log:
                self.process = tree.start(
                    [self.sshd, "-D", "-e", "-f", str(folder / "sshd_config")],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
            if eventually(self._answers, timeout=10, step=0.05):
                break
            stop_process(self.process)
        else:
            raise RuntimeError(f"sshd did not start: {self.log_path.read_text()}")
        host_key = (folder / "host_key.pub").read_text().split()
        (folder / "known_hosts").write_text(f"[127.0.0.1]:{self.port} {host_key[0]} "
                                            f"{host_key[1]}\n")

    def _write_config(self):
        folder = self.folder
        (folder / "sshd_config").write_text(f"""\
ListenAddress 127.0.0.1
Port {self.port}
HostKey {folder / 'host_key'}
PidFile none
AuthorizedKeysFile {folder / 'authorized_keys'}
AllowUsers {self.user}
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTunnel no
PrintMotd no
PrintLastLog no
LogLevel VERBOSE
""")

    def _answers(self):
        if self.process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1) as connection:
                return connection.recv(4).startswith(b"SSH-")
        except OSError:
            return False

    def client(self, remote_command):
        """ssh with a terminal on the far side, into this server, running `remote_command`."""
        folder = self.folder
        return [self.ssh, "-F", "/dev/null", "-tt", "-p", str(self.port),
                "-i", str(folder / "user_key"), "-o", "IdentitiesOnly=yes",
                "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
                "-o", f"UserKnownHostsFile={folder / 'known_hosts'}", "-o", "LogLevel=ERROR",
                f"{self.user}@127.0.0.1", remote_command]

    def putty_options(self):
        """PuTTY's options for this server: the user, the user key in PuTTY's own format
        (made by puttygen), and the host key by its fingerprint, so that PuTTY asks nothing."""
        folder = self.folder
        ppk = folder / "user_key.ppk"
        if not ppk.exists():
            puttygen = require("puttygen", "putty-tools")
            subprocess.run([puttygen, str(folder / "user_key"), "-O", "private", "-o",
                            str(ppk)], check=True, capture_output=True)
        fingerprint = subprocess.run(
            [self.keygen, "-l", "-E", "sha256", "-f", str(folder / "host_key.pub")],
            check=True, capture_output=True, text=True).stdout.split()[1]
        return ["-ssh", "-P", str(self.port), "-l", self.user, "-i", str(ppk), "-noagent",
                "-hostkey", fingerprint]

    def _others_running(self):
        """Whether another sshd runs here: each needs the privilege separation folder for every
        connection, also one that another run's sshd made (terminals run side by side)."""
        own = os.path.realpath(self.sshd)
        for entry in os.listdir("/proc"):
            if entry.isdigit() and int(entry) != self.process.pid:
                try:
                    if os.readlink(f"/proc/{entry}/exe") == own:
                        return True
                except OSError:
                    pass
        return False

    def stop(self):
        stop_process(self.process)
        if self.SEPARATION_MARK.exists() and not self._others_running():
            try:
                self.SEPARATION_MARK.unlink()
                self.PRIVILEGE_SEPARATION.rmdir()
            except OSError:
                pass
