#!/usr/bin/env python3
"""The camera line through a real serial device server: Debian's ser2net.

    ser2net_tier.py --program PATH --camsim PATH --work DIR --port N --help-screen FILE SCENARIO

The program is a viewpost whose first serial port is rfc2217://127.0.0.1:N. Most scenarios
start ser2net on 127.0.0.1:N with a configuration of their own, its serial side the
pseudo-terminal of camsim --link (or one this script holds itself, for the latency); two need no
ser2net: no_server has nothing listen there, cts_low has camsim --rfc2217 serve it itself. Each
runs the program on a pseudo-terminal of 80 by 30 that this script reads and types on, as a
terminal would. The scenario runs in a network namespace of its
own (this script enters one first), so that the port is free whatever else runs and nothing can
leave the namespace; where none can be made it runs on this machine's loopback, one scenario at
a time. Ends with 0 when the scenario passes, 1 when it fails, 77 when it needs ser2net and
ser2net is missing.
"""

import argparse
import errno
import fcntl
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import termios
import time
import traceback
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import camera_wire  # noqa: E402
from camera_wire import (CONFIG_MENU, FOCUS_FAR, FOCUS_NEAR, FOCUS_STOP,  # noqa: E402
                         IRIS_CLOSE, IRIS_OPEN, IRIS_STOP, PAN_LEFT, PAN_RIGHT, PAN_STOP,
                         PORT_BITS, TILT_DOWN, TILT_STOP, TILT_UP, ZOOM_IN, ZOOM_OUT,
                         ZOOM_STOP, Camsim, Failed, check, hex_of, packet, packets,
                         stop_process)
from console_screen import KEY_WAIT, PROMPT, help_screen  # noqa: E402

SKIPPED = 77
INSIDE_NAMESPACE = "VIEWPOST_SER2NET_NAMESPACE"

ROWS, COLUMNS = 30, 80

# What a terminal sends for each key.
KEYS = {
    "right": b"\033[C", "left": b"\033[D", "up": b"\033[A", "down": b"\033[B",
    "space": b" ", "f1": b"\033OP", "f2": b"\033OQ", "f3": b"\033OR", "f4": b"\033OS",
    "f5": b"\033[15~", "f10": b"\033[21~", "alt-q": b"\033q", "return": b"\r",
}


def key(name):
    return KEYS.get(name, name.encode())


# Every key of the key table and what the camera at address 1 gets for it, each step from the
# state the steps before left.
KEY_TABLE_WALK = [
    ("right", packets(PAN_RIGHT)),
    ("left", packets(PAN_STOP, PAN_LEFT)),
    ("left", packets(PAN_STOP)),
    ("up", packets(TILT_UP)),
    ("down", packets(TILT_STOP, TILT_DOWN)),
    ("z", packets(ZOOM_IN)),
    ("x", packets(ZOOM_STOP, ZOOM_OUT)),
    ("a", packets(FOCUS_FAR)),
    ("s", packets(FOCUS_STOP, FOCUS_NEAR)),
    ("q", packets(IRIS_OPEN)),
    ("w", packets(IRIS_STOP, IRIS_CLOSE)),
    ("space", packets(TILT_STOP, FOCUS_STOP, ZOOM_STOP, IRIS_STOP)),
    ("space", b""),
    ("Z", packets(ZOOM_IN)),
    ("Q", packets(IRIS_OPEN)),
    ("f1", packets(PORT_BITS | 1)),
    ("f2", packets(PORT_BITS | 3)),
    ("f3", packets(PORT_BITS | 7)),
    ("f4", packets(PORT_BITS | 15)),
    ("f1", packets(PORT_BITS | 14)),
    ("f10", packets((CONFIG_MENU, 1))),
    ("f10", packets((CONFIG_MENU, 2))),
    ("f5", b""),
    ("1", b""),
]
QUIT_SENDS = packets(ZOOM_STOP, IRIS_STOP)


def eventually(predicate, timeout=10.0, step=0.01):
    """As camera_wire's, with the longer wait and the finer step that a server's start needs."""
    return camera_wire.eventually(predicate, timeout, step)


def bring_loopback_up():
    """The loopback of a new namespace is down, with 127.0.0.1 its one IPv4 address. ser2net
    resolves its accepter with AI_ADDRCONFIG, to which a host whose only IPv4 address is
    127.0.0.1 has no IPv4 at all: a second address of the loopback's own range, 127.0.0.2, is
    enough for it."""
    siocgifflags, siocsifflags, siocsifaddr, iff_up = 0x8913, 0x8914, 0x8916, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        request = struct.pack("16sh", b"lo", 0)
        flags = struct.unpack("16sh", fcntl.ioctl(probe, siocgifflags, request))[1]
        fcntl.ioctl(probe, siocsifflags, struct.pack("16sh", b"lo", flags | iff_up))
        alias = struct.pack("16sH2s4s8s", b"lo:1", socket.AF_INET, b"", socket.inet_aton(
            "127.0.0.2"), b"")
        fcntl.ioctl(probe, siocsifaddr, alias)


def namespace_command():
    """The command that runs the rest in a network namespace of its own, or None where this
    machine makes none."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return None
    command = [unshare, "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    probe = subprocess.run(command + ["true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return command if probe.returncode == 0 else None


def listening(port):
    """Whether something listens on the port of 127.0.0.1, from this namespace's table."""
    wanted = f"0100007F:{port:04X}"
    try:
        lines = Path("/proc/self/net/tcp").read_text().splitlines()[1:]
    except OSError:
        return False
    return any(fields[1] == wanted and fields[3] == "0A"
               for fields in (line.split() for line in lines))


class Camera(Camsim):
    """camsim logging every byte it gets: on a pseudo-terminal of its own (--link), or as the
    RFC 2217 server itself."""

    def __init__(self, camsim, folder, options=(), server_port=None):
        """With a server port, camsim is the RFC 2217 server itself, on 127.0.0.1."""
        link = folder / "camera"
        line = (["--link", str(link)] if server_port is None
                else ["--rfc2217", f"127.0.0.1:{server_port}"])
        super().__init__(camsim, folder, line, options)
        self.device = os.path.realpath(link) if server_port is None else None

    def stop(self):
        """Ends camsim, whatever it has seen: the scenarios check the wire and the program."""
        stop_process(self.process)


class Server:
    """ser2net with a configuration of this scenario's own: RFC 2217 on 127.0.0.1:port, its
    serial side the device, set at 9600 baud, so that 4800 shows what the client asked for."""

    def __init__(self, ser2net, folder, port, device):
        self.port = port
        config = folder / "ser2net.yaml"
        config.write_text(
            "%YAML 1.1\n"
            "---\n"
            "connection: &camera\n"
            f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
            f"  connector: serialdev,{device},9600n81,local\n")
        with open(folder / "ser2net.log", "wb") as log:
            # -d: in the foreground, its log on standard output; -u: no UUCP lock files.
            self.process = subprocess.Popen([ser2net, "-d", "-u", "-c", str(config)],
                                            stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT)
        check(eventually(lambda: listening(port) or self.process.poll() is not None),
              "ser2net did not start listening")
        check(self.process.poll() is None,
              f"ser2net ended at once: {(folder / 'ser2net.log').read_text()}")

    def stop(self):
        stop_process(self.process)


class Program:
    """viewpost on a pseudo-terminal of 80 by 30, its controlling terminal; the help screen
    has come once its last row, `help_end`, has."""

    def __init__(self, path, folder, help_end):
        self.help_end = help_end
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
        os.set_blocking(self.master, False)
        self.output = b""
        self.error_path = folder / "viewpost.stderr"

        def controlling_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        with open(self.error_path, "wb") as error:
            self.process = subprocess.Popen(
                [path], stdin=slave, stdout=slave, stderr=error, cwd=folder,
                start_new_session=True, preexec_fn=controlling_terminal,
                env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm"})
        os.close(slave)

    def read(self, seconds):
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                return
            try:
                chunk = os.read(self.master, 4096)
            except OSError as error:
                if error.errno in (errno.EAGAIN, errno.EIO):
                    return
                raise
            if not chunk:
                return
            self.output += chunk

    def wait_for(self, text, timeout=15.0, start=0):
        wanted = text.encode()
        deadline = time.monotonic() + timeout
        while wanted not in self.output[start:] and time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.read(0.05)
                break
            self.read(0.05)
        check(wanted in self.output[start:],
              f"the terminal never showed {text!r}; the end of its output: "
              f"{self.output[-400:]!r}")

    def type(self, name):
        os.write(self.master, key(name))

    def enter_address(self, address="1"):
        self.wait_for(PROMPT)
        self.type(address)
        self.type("return")
        self.wait_for(self.help_end)

    def exit_status(self, timeout=15.0, diagnostic="", line=""):
        """The program's status once it has ended; its standard error must hold the one line
        that begins with `diagnostic`, or the one line that the pattern `line` matches whole, or
        nothing when both are empty."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            self.read(0.05)
        check(self.process.poll() is not None, "the program did not end")
        errors = self.error_path.read_text(errors="replace")
        if line:
            check(re.fullmatch(line + "\n", errors) is not None,
                  f"the program's standard error: {errors!r}, not the line {line!r}")
        elif diagnostic:
            check(errors.startswith(diagnostic) and errors.count("\n") == 1,
                  f"the program's standard error: {errors!r}, not a line {diagnostic!r}...")
        else:
            check(errors == "", f"the program wrote on its standard error: {errors}")
        return self.process.returncode

    def expect_fatal(self, text, status, line=""):
        """The report of a fatal error; a key ends the program with `status`. Standard error
        then holds one line that names the report and the server's port: the one the pattern
        `line` matches whole, when given."""
        self.wait_for(KEY_WAIT)
        check(f"{text} in module VIEWPOST at address ".encode() in self.output,
              f"no report of {text!r}: {self.output[-400:]!r}")
        time.sleep(0.5)  # keys typed in the first moments of the wait are taken as too early
        self.type("space")
        # Once the terminal is back, one line names the report and the server's port.
        ended = self.exit_status(diagnostic=f"viewpost: {text}: rfc2217://", line=line)
        check(ended == status, f"exit status {ended}, expected {status}")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)


class HeldPort:
    """A pseudo-terminal whose master this script reads itself, as the camera."""

    def __init__(self):
        self.master, self.slave = os.openpty()

    def stop(self):
        os.close(self.master)
        os.close(self.slave)


class Scenario:
    def __init__(self, arguments, ser2net):
        self.arguments = arguments
        self.ser2net = ser2net
        self.help_screen = help_screen(arguments.help_screen)
        self.folder = Path(arguments.work) / arguments.scenario
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.running = []

    def camera(self, options=(), serving=False):
        camera = Camera(self.arguments.camsim, self.folder, options,
                        self.arguments.port if serving else None)
        self.running.append(camera)
        return camera

    def server(self, device):
        server = Server(self.ser2net, self.folder, self.arguments.port, device)
        self.running.append(server)
        return server

    def program(self):
        program = Program(self.arguments.program, self.folder, self.help_screen[-1])
        self.running.append(program)
        return program

    def clean_up(self):
        for thing in reversed(self.running):
            if isinstance(thing, Program):
                thing.kill()
            else:
                thing.stop()


def keys(scenario):
    camera = scenario.camera()
    scenario.server(camera.device)
    program = scenario.program()
    program.enter_address()
    expected = b""
    for name, sent in KEY_TABLE_WALK + [("alt-q", QUIT_SENDS)]:
        expected += sent
        program.type(name)
        wire = camera.wait_for_bytes(expected)
        check(wire == expected, f"after {name}: the wire held\n  {hex_of(wire)}\nexpected\n  "
                                f"{hex_of(expected)}")
    ended = program.exit_status()
    check(ended == 0, f"Alt-Q ended the program with {ended}")


def settings(scenario):
    camera = scenario.camera(["--address", "32"])
    scenario.server(camera.device)
    program = scenario.program()
    # At address 32 the packet of F1 ends in the byte 255, Telnet's IAC: it must reach the
    # camera once, as it was written.
    program.enter_address("32")
    program.type("f1")
    expected = packet(PORT_BITS | 1, address=32)
    check(expected[-1] == 0xFF, "the packet has no byte 255")
    check(camera.wait_for_bytes(expected) == expected, f"the wire held {hex_of(camera.bytes())}")
    # What ser2net set on its serial side, read from the pseudo-terminal itself.
    port = os.open(camera.device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        iflag, oflag, cflag, lflag, ispeed, ospeed, _ = termios.tcgetattr(port)
    finally:
        os.close(port)
    print(f"    the port as ser2net set it: ispeed {ispeed}, ospeed {ospeed}, "
          f"cflag {cflag:#o}", flush=True)
    check(ispeed == termios.B4800 and ospeed == termios.B4800,
          f"the port runs at speeds {ispeed} and {ospeed}, not 4800 baud")
    check(cflag & termios.CSIZE == termios.CS8, "the port does not have 8 data bits")
    check(not cflag & termios.PARENB, "the port has parity")
    check(not cflag & termios.CSTOPB, "the port has 2 stop bits")
    check(not cflag & termios.CRTSCTS, "the port has hardware flow control")
    check(not iflag & (termios.IXON | termios.IXOFF), "the port has software flow control")
    program.type("alt-q")
    check(program.exit_status() == 0, "Alt-Q did not end the program with 0")


def dropped(scenario):
    camera = scenario.camera()
    server = scenario.server(camera.device)
    program = scenario.program()
    program.enter_address()
    program.type("right")
    check(camera.wait_for_bytes(packets(PAN_RIGHT)) == packets(PAN_RIGHT),
          "the first key's packet did not come")
    server.stop()  # ser2net goes, and the connection with it
    time.sleep(0.3)
    program.type("left")
    program.expect_fatal("Device I/O error", 57)
    check(camera.bytes() == packets(PAN_RIGHT), f"the wire held {hex_of(camera.bytes())}")


def no_server(scenario):
    program = scenario.program()
    program.wait_for(PROMPT)
    program.type("1")
    started = time.monotonic()
    program.type("return")
    program.wait_for("Device unavailable in module VIEWPOST")
    seconds = time.monotonic() - started
    print(f"    from the address to the report: {seconds:.3f} s", flush=True)
    check(seconds < 2, f"the report came {seconds:.3f} s after the address")
    port = scenario.arguments.port
    program.expect_fatal("Device unavailable", 68,
                         line=re.escape(f"viewpost: Device unavailable: rfc2217://127.0.0.1:{port}: "
                                        f"no connection to 127.0.0.1 port {port}: connection "
                                        "refused (ECONNREFUSED)"))


def cts_low(scenario):
    """camsim as the server, reporting CTS low: the first byte waits for it and fails."""
    camera = scenario.camera(["--low", "CTS"], serving=True)
    program = scenario.program()
    program.enter_address()
    started = time.monotonic()
    program.type("right")
    program.wait_for("Device timeout in module VIEWPOST")
    seconds = time.monotonic() - started
    print(f"    from the key to the report: {seconds:.3f} s", flush=True)
    check(1.0 <= seconds < 2.5, f"the report came {seconds:.3f} s after the key")
    port = scenario.arguments.port
    program.expect_fatal("Device timeout", 24,
                         # The clock steps of 55 ms: 19 of them, one more where the wake-up
                         # came late.
                         line=re.escape(f"viewpost: Device timeout: rfc2217://127.0.0.1:{port}: ")
                         + r"CTS stayed low for 1\.(045|100) s before a byte")
    check(camera.bytes() == b"", f"the wire held {hex_of(camera.bytes())}")


def latency(scenario):
    """The time from a key on the terminal to its packet on ser2net's serial side, which this
    script holds itself."""
    port = HeldPort()
    scenario.running.append(port)
    master, slave = port.master, port.slave
    attributes = termios.tcgetattr(slave)
    attributes[3] &= ~(termios.ECHO | termios.ICANON)
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    scenario.server(os.ttyname(slave))
    program = scenario.program()
    program.enter_address()
    times = []
    bits = 0
    for press in range(20):
        bits ^= 1
        expected = packets(PORT_BITS | bits)
        time.sleep(0.1)  # past the pacing of the key before
        started = time.monotonic()
        program.type("f1")
        got = b""
        while len(got) < len(expected):
            ready, _, _ = select.select([master], [], [], 5)
            check(ready, f"press {press + 1}: only {hex_of(got)} came")
            got += os.read(master, 64)
        times.append(time.monotonic() - started)
        check(got == expected, f"press {press + 1}: {hex_of(got)}, not {hex_of(expected)}")
    times.sort()
    print(f"    key to the last byte of its packet on the port, over {len(times)} presses: "
          f"{times[0] * 1000:.1f} ms at least, {times[len(times) // 2] * 1000:.1f} ms median, "
          f"{times[-1] * 1000:.1f} ms at most", flush=True)
    # Three bytes at 4800 baud take 6.25 ms on a wire; the rest is the terminal, the program,
    # the loopback and ser2net.
    check(times[len(times) // 2] < 0.25, "the median latency is over a quarter of a second")
    program.type("alt-q")
    check(program.exit_status() == 0, "Alt-Q did not end the program with 0")


SCENARIOS = {"keys": keys, "settings": settings, "dropped": dropped, "no_server": no_server,
             "latency": latency, "cts_low": cts_low}
# The scenarios that need no ser2net, which run even where it cannot be had.
WITHOUT_SER2NET = {"no_server", "cts_low"}


def run(arguments, ser2net):
    scenario = Scenario(arguments, ser2net)
    started = time.monotonic()
    try:
        SCENARIOS[arguments.scenario](scenario)
        outcome = "passed"
    except Failed as failure:
        outcome = f"FAILED: {failure}"
    except Exception:
        outcome = "FAILED:\n" + traceback.format_exc()
    finally:
        scenario.clean_up()
    print(f"  {arguments.scenario}: {outcome} ({time.monotonic() - started:.1f} s); "
          f"its folder: {scenario.folder}", flush=True)
    return 0 if outcome == "passed" else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--camsim", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--help-screen", required=True,
                        help="the help screen's rows, written by the build")
    parser.add_argument("scenario", choices=SCENARIOS)
    arguments = parser.parse_args()

    ser2net = shutil.which("ser2net") or shutil.which("ser2net", path="/usr/sbin:/sbin")
    if ser2net is None and arguments.scenario not in WITHOUT_SER2NET:
        print("ser2net skipped: ser2net is not installed (Debian's package ser2net)")
        return SKIPPED

    if os.environ.get(INSIDE_NAMESPACE) == "1":
        bring_loopback_up()
        return run(arguments, ser2net)
    command = namespace_command()
    if command is not None:
        environment = dict(os.environ, **{INSIDE_NAMESPACE: "1"})
        return subprocess.run(command + [sys.executable, __file__] + sys.argv[1:],
                              env=environment).returncode
    # The machine's own loopback, shared: one scenario at a time, and the port must be free.
    print("no network namespace can be made here: the scenario runs on this machine's "
          "loopback", flush=True)
    Path(arguments.work).mkdir(parents=True, exist_ok=True)
    with open(Path(arguments.work) / "loopback.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if listening(arguments.port):
            print(f"FAILED: 127.0.0.1:{arguments.port} is taken by another program")
            return 1
        return run(arguments, ser2net)


if __name__ == "__main__":
    sys.exit(main())
