"""The lab's guest machines: the image they boot, QEMU around them, and the channels to them.

A machine is QEMU under software emulation (TCG), started with -nodefaults and explicit
chardevs only. Its sockets are unix sockets in the machine's folder that this side listens on
before QEMU starts, so that nothing races its start:
  - qmp.sock     the QEMU monitor (QMP): keys, chardev changes, device removal;
  - control.sock a virtio-serial port: shell commands for the guest, see guest/init;
  - events.sock  a virtio-serial port: what the programs started in the background report.
The guest's serial ports end on host pseudo-terminals that QEMU makes; camsim opens them there.
"""

import gzip
import json
import lzma
import os
import queue
import shutil
import socket
import stat
import subprocess
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent

# The drivers the guest loads, with whatever they need before them.
WANTED_MODULES = ["virtio_pci", "virtio_console", "xhci_pci", "ftdi_sio"]


class LabSkip(Exception):
    """The lab cannot run on this machine; the message says why."""


def run(command, **options):
    return subprocess.run(command, check=True, text=True, capture_output=True, **options)


def debian_package(cache, name):
    """The files of Debian package `name`, downloaded once into the cache and unpacked there."""
    unpacked = cache / name
    if unpacked.is_dir():
        return unpacked
    downloads = cache / "downloads"
    downloads.mkdir(parents=True, exist_ok=True)
    if not list(downloads.glob(f"{name}_*.deb")):
        run(["apt-get", "download", name], cwd=downloads)
    [deb] = downloads.glob(f"{name}_*.deb")
    partial = cache / (name + ".partial")
    shutil.rmtree(partial, ignore_errors=True)
    run(["dpkg-deb", "-x", str(deb), str(partial)])
    partial.rename(unpacked)
    return unpacked


def kernel_package():
    """The kernel package that Debian's linux-image-amd64 stands for today."""
    output = run(["apt-cache", "depends", "linux-image-amd64"]).stdout
    for line in output.splitlines():
        field, _, value = line.strip().partition(": ")
        if field == "Depends" and value.startswith("linux-image-"):
            return value
    raise RuntimeError("apt-cache names no kernel for linux-image-amd64:\n" + output)


def module_name(text):
    return text.replace("-", "_")


def module_bytes(path):
    """A module file's contents; newer Debian kernels ship them compressed with xz."""
    data = path.read_bytes()
    return lzma.decompress(data) if path.name.endswith(".ko.xz") else data


def module_depends(path):
    """The modules a kernel module needs, from the depends= entry of its .modinfo."""
    data = module_bytes(path)
    at = data.find(b"\0depends=")
    if at < 0:
        return []
    end = data.index(b"\0", at + 1)
    value = data[at + len(b"\0depends="):end].decode()
    return [module_name(name) for name in value.split(",") if name]


def modules_in_order(kernel_root):
    """The files of WANTED_MODULES and what they need, each after what it needs."""
    files = {module_name(path.name.split(".")[0]): path
             for pattern in ["*.ko", "*.ko.xz"]
             for path in (kernel_root / "lib/modules").rglob(pattern)}
    ordered = []

    def visit(name):
        if name in ordered:
            return
        if name not in files:
            raise RuntimeError(f"the kernel package has no module {name}")
        for needed in module_depends(files[name]):
            visit(needed)
        ordered.append(name)

    for name in WANTED_MODULES:
        visit(name)
    return [(name, files[name]) for name in ordered]


class Cpio:
    """An initramfs archive in the "newc" format, written from memory."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 1

    def _entry(self, name, mode, content=b"", rdev=(0, 0)):
        fields = [self.inode, mode, 0, 0, 1, 0, len(content), 0, 0, rdev[0], rdev[1],
                  len(name) + 1, 0]
        self.inode += 1
        self.data += b"070701" + b"".join(b"%08X" % field for field in fields)
        self.data += name.encode() + b"\0"
        self._pad()
        self.data += content
        self._pad()

    def _pad(self):
        self.data += b"\0" * (-len(self.data) % 4)

    def directory(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, content, executable=False):
        self._entry(name, stat.S_IFREG | (0o755 if executable else 0o644), content)

    def character_device(self, name, major, minor):
        self._entry(name, stat.S_IFCHR | 0o600, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


def check_qemu():
    if not shutil.which("qemu-system-x86_64"):
        raise LabSkip("qemu-system-x86_64 is not installed and could not be (package "
                      "qemu-system-x86; scripts/setup --lab installs it)")


def build_image(work, programs, probe):
    """Builds <work>/image: the kernel and an initramfs holding busybox, the drivers, the
    programs (name: path, installed as /viewpost-<name>) and the console probe."""
    check_qemu()
    cache = work / "cache"
    kernel_root = debian_package(cache, kernel_package())
    busybox_root = debian_package(cache, "busybox-static")
    [vmlinuz] = (kernel_root / "boot").glob("vmlinuz-*")

    archive = Cpio()
    for folder in ["bin", "dev", "lib", "lib/modules", "proc", "sys", "tmp"]:
        archive.directory(folder)
    archive.character_device("dev/console", 5, 1)
    archive.file("init", (HERE / "guest/init").read_bytes(), executable=True)
    archive.file("bin/busybox", (busybox_root / "bin/busybox").read_bytes(), executable=True)
    modules = modules_in_order(kernel_root)
    for name, path in modules:
        archive.file(f"lib/modules/{name}.ko", module_bytes(path))
    archive.file("lib/modules/order", "".join(name + "\n" for name, _ in modules).encode())
    for name, path in programs.items():
        archive.file(f"viewpost-{name}", Path(path).read_bytes(), executable=True)
    archive.file("console_probe", Path(probe).read_bytes(), executable=True)

    image = work / "image"
    image.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(vmlinuz, image / "vmlinuz")
    with gzip.open(image / "initramfs.gz.partial", "wb", compresslevel=1) as out:
        out.write(archive.finish())
    os.replace(image / "initramfs.gz.partial", image / "initramfs.gz")
    return image


class LineChannel:
    """A byte stream from a unix socket, read into lines by a thread, each with its arrival
    time on the monotonic clock."""

    def __init__(self, connection):
        self.connection = connection
        self.lines = queue.Queue()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        pending = b""
        while True:
            try:
                data = self.connection.recv(4096)
            except OSError:
                data = b""
            if not data:
                self.lines.put((time.monotonic(), None))
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                self.lines.put((time.monotonic(), line.decode(errors="replace").rstrip("\r")))

    def send(self, text):
        self.connection.sendall(text.encode())

    def next_line(self, timeout):
        """(arrival time, line); the line is None once the stream has ended."""
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(f"no line within {timeout} s") from None


class Machine:
    """One guest, booted and ready for commands."""

    BOOT_SECONDS = 120

    def __init__(self, work, name, devices, memory="256M"):
        self.folder = work / "runs" / name
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        image = work / "image"
        listeners = {}
        for channel in ["qmp", "control", "events"]:
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(str(self.folder / f"{channel}.sock"))
            listener.listen(1)
            listeners[channel] = listener
        command = [
            "qemu-system-x86_64", "-nodefaults", "-no-user-config", "-machine", "pc",
            "-accel", os.environ.get("VIEWPOST_LAB_ACCEL", "tcg"), "-m", memory, "-smp", "1",
            "-display", "none", "-vga", "std", "-no-reboot",
            "-kernel", str(image / "vmlinuz"), "-initrd", str(image / "initramfs.gz"),
            "-append", "console=tty1 quiet loglevel=0 vga=0x0f05 panic=-1 rdinit=/init",
            "-chardev", f"socket,id=qmp,path={self.folder / 'qmp.sock'}",
            "-mon", "chardev=qmp,mode=control",
            "-device", "virtio-serial-pci",
            "-chardev", f"socket,id=control,path={self.folder / 'control.sock'}",
            "-device", "virtserialport,chardev=control,name=control",
            "-chardev", f"socket,id=events,path={self.folder / 'events.sock'}",
            "-device", "virtserialport,chardev=events,name=events",
        ] + devices
        self.started = time.monotonic()
        with open(self.folder / "qemu.log", "wb") as log:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT)
        try:
            connections = {}
            for channel, listener in listeners.items():
                listener.settimeout(30)
                connections[channel], _ = listener.accept()
                listener.close()
            self.qmp = LineChannel(connections["qmp"])
            self.control = LineChannel(connections["control"])
            self.events = LineChannel(connections["events"])
            self._qmp_greeting()
            _, line = self.control.next_line(self.BOOT_SECONDS)
            if line != "ready":
                raise RuntimeError(f"the guest did not get ready: {line!r}")
            self.boot_seconds = time.monotonic() - self.started
        except BaseException:
            self.stop()
            raise

    # The monitor.

    def _qmp_greeting(self):
        self.qmp.next_line(30)
        self.qmp_command("qmp_capabilities")

    def qmp_command(self, name, **arguments):
        message = {"execute": name}
        if arguments:
            message["arguments"] = arguments
        self.qmp.send(json.dumps(message) + "\n")
        while True:
            _, line = self.qmp.next_line(30)
            if line is None:
                raise RuntimeError(f"QEMU went during {name}: {self.log()}")
            reply = json.loads(line)
            if "event" in reply:
                continue
            if "error" in reply:
                raise RuntimeError(f"{name}: {reply['error']}")
            return reply["return"]

    def chardev_path(self, label):
        """The host pseudo-terminal of a pty chardev."""
        for chardev in self.qmp_command("query-chardev"):
            if chardev["label"] == label:
                return chardev["filename"].removeprefix("pty:")
        raise RuntimeError(f"no chardev {label}")

    def press(self, *keys, hold_ms=20):
        """Presses keys together (QEMU's qcodes: "a", "ret", "f1", "alt", "up", ...)."""
        self.qmp_command("send-key", keys=[{"type": "qcode", "data": key} for key in keys],
                         **{"hold-time": hold_ms})

    def type(self, text):
        names = {" ": "spc", "\n": "ret"}
        for character in text:
            self.press(names.get(character, character))

    # The guest's shell.

    def start_command(self, command):
        self.control.send(command + "\n")

    def command_line(self, timeout=30):
        """The next line of the running command's output; None once it has ended (its status
        is then in self.status)."""
        _, line = self.control.next_line(timeout)
        if line is None:
            raise RuntimeError("the guest's control channel closed")
        if line.startswith("@@ "):
            self.status = int(line[3:])
            return None
        return line

    def shell(self, command, timeout=30):
        """Runs a command in the guest; its status and its output lines."""
        self.start_command(command)
        lines = []
        while (line := self.command_line(timeout)) is not None:
            lines.append(line)
        return self.status, lines

    def event(self, timeout):
        """(arrival time, line) of the next report on the events channel."""
        arrival, line = self.events.next_line(timeout)
        if line is None:
            raise RuntimeError("the guest's events channel closed")
        return arrival, line

    def log(self):
        return (self.folder / "qemu.log").read_text(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
