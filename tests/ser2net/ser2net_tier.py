#!/usr/bin/env python3
"""The camera line through real serial device servers: Debian's ser2net, and pyserial's.

    ser2net_tier.py --program PATH --camsim PATH --work DIR --port N --help-screen FILE SCENARIO

The program is a viewpost whose first serial port is rfc2217://127.0.0.1:N. Most scenarios
start ser2net on 127.0.0.1:N with a configuration of their own, its serial side the
pseudo-terminal of camsim --link (or one this script holds itself, for the latency); three need
no ser2net: no_server has nothing listen there, cts_low has camsim --rfc2217 serve it itself,
split has it serve behind a proxy that cuts every byte into a TCP segment of its own. The
pyserial_ scenarios take the second real peer, Debian's python3-serial: its RFC 2217 server
(serial.rfc2217.PortManager) around a pseudo-terminal whose modem inputs this script sets, or
its RFC 2217 client against camsim --rfc2217. Each scenario that runs the program runs it on a
pseudo-terminal of 80 by 30 that this script reads and types on, as a terminal would. The
scenario runs in a network namespace of its
own (this script enters one first), so that the port is free whatever else runs and nothing can
leave the namespace; where none can be made it runs on this machine's loopback, one scenario at
a time. Ends with 0 when the scenario passes, 1 when it fails, 77 when it needs ser2net or
pyserial and that is missing.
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
import threading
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
# Where Debian's python3-serial is, for an interpreter that is not Debian's own.
DEBIAN_PYTHON_PACKAGES = "/usr/lib/python3/dist-packages"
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


IAC, SB, SE, COM_PORT = 0xFF, 0xFA, 0xF0, 44
# The server's codes: the client's command plus 100.
NOTIFY_LINESTATE, FLOWCONTROL_SUSPEND, FLOWCONTROL_RESUME = 106, 108, 109


def com_port(code, *value):
    """IAC SB COM-PORT-OPTION, the code and its value, IAC SE: as a server sends it."""
    return bytes([IAC, SB, COM_PORT, code, *value, IAC, SE])


class PyserialMissing(Exception):
    """Debian's python3-serial cannot be imported."""


def pyserial():
    """The module serial with serial.rfc2217, from this interpreter or from Debian's own
    packages (pyserial is pure Python)."""
    try:
        import serial.rfc2217  # noqa: F401
    except ImportError:
        if DEBIAN_PYTHON_PACKAGES not in sys.path:
            sys.path.append(DEBIAN_PYTHON_PACKAGES)
        try:
            import serial.rfc2217  # noqa: F401,F811
        except ImportError as missing:
            raise PyserialMissing(str(missing)) from None
    import serial
    return serial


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
        """With a server port, camsim is an RFC 2217 server itself, on 127.0.0.1."""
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
    serial side the device, set at 9600 baud, so that 4800 shows what the client asked for; or,
    as a gateway, another RFC 2217 server's port on 127.0.0.1. `options` are the connection's."""

    def __init__(self, ser2net, folder, port, device=None, gateway_to=None, options=None):
        self.port = port
        config = folder / "ser2net.yaml"
        connector = (f"telnet(rfc2217),tcp,127.0.0.1,{gateway_to}" if gateway_to is not None
                     else f"serialdev,{device},9600n81,local")
        config.write_text(
            "%YAML 1.1\n"
            "---\n"
            "connection: &camera\n"
            f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
            f"  connector: {connector}\n"
            + ("  options:\n" + "".join(f"    {name}: {value}\n"
                                        for name, value in options.items()) if options else ""))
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


def close_listener(listener):
    """Closes a listening socket, waking a thread blocked in its accept: a close alone does not."""
    try:
        listener.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    listener.close()


def raw_terminal(fd):
    attributes = termios.tcgetattr(fd)
    attributes[0] = 0
    attributes[1] = 0
    attributes[3] = 0
    attributes[2] = (attributes[2] & ~termios.CSIZE) | termios.CS8 | termios.CREAD
    termios.tcsetattr(fd, termios.TCSANOW, attributes)


class PyserialServer:
    """pyserial's RFC 2217 server on 127.0.0.1:port, served as its example server does: a
    serial.rfc2217.PortManager between the connection and a serial.Serial on a pseudo-terminal,
    whose master this script reads and writes as the camera. A pseudo-terminal has no modem
    lines, so the port's inputs (CTS, DSR, RI, CD) are this script's, and what the client sets of
    DTR, RTS and the break is recorded. Raw bytes can be sent to the client as the server's own
    (a NOTIFY-LINESTATE, a FLOWCONTROL-SUSPEND): everything goes out from the serving thread, in
    order."""

    def __init__(self, folder, port, cts=True, dsr=True):
        serial = pyserial()
        self.inputs = {"cts": cts, "dsr": dsr, "ri": False, "cd": True}
        self.outputs = {}
        self.lock = threading.Lock()
        self.pending = []
        self.wake_read, self.wake_write = os.pipe()
        self.running = True
        self.master, slave = os.openpty()
        raw_terminal(slave)
        self.slave_name = os.ttyname(slave)
        self.slave = slave  # kept open so that the master never reads as hung up
        self.received = b""
        os.set_blocking(self.master, False)
        self.log = open(folder / "pyserial.log", "w")
        self.listener = socket.create_server(("127.0.0.1", port))
        self.thread = threading.Thread(target=self._serve, args=(serial,), daemon=True)
        self.thread.start()

    def _port(self, serial):
        inputs, outputs = self.inputs, self.outputs

        class ControlledPort(serial.Serial):
            cts = property(lambda self: inputs["cts"])
            dsr = property(lambda self: inputs["dsr"])
            ri = property(lambda self: inputs["ri"])
            cd = property(lambda self: inputs["cd"])

            def _update_dtr_state(self):
                outputs["dtr"] = self._dtr_state

            def _update_rts_state(self):
                outputs["rts"] = self._rts_state

            def _update_break_state(self):
                outputs["break"] = self._break_state

        return ControlledPort(self.slave_name, baudrate=9600)

    def _serve(self, serial):
        import logging
        logger = logging.getLogger(f"pyserial.{id(self)}")
        logger.setLevel(logging.DEBUG)
        handler = logging.StreamHandler(self.log)
        handler.setFormatter(logging.Formatter("%(relativeCreated)8.0f %(message)s"))
        logger.addHandler(handler)
        logger.propagate = False
        try:
            connection, peer = self.listener.accept()
        except OSError:
            return
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        logger.info(f"connected from {peer}")
        try:
            port = self._port(serial)
        except Exception:
            logger.info("the port could not be opened:\n" + traceback.format_exc())
            connection.close()
            return

        class Connection:
            def write(self, data):
                connection.sendall(data)

        manager = serial.rfc2217.PortManager(port, Connection(), logger=logger)
        try:
            while self.running:
                ready, _, _ = select.select([connection, port.fd, self.wake_read], [], [], 0.05)
                if connection in ready:
                    data = connection.recv(4096)
                    if not data:
                        logger.info("the client closed the connection")
                        break
                    port.write(b"".join(manager.filter(data)))
                if port.fd in ready:
                    data = os.read(port.fd, 4096)
                    connection.sendall(b"".join(manager.escape(data)))
                if self.wake_read in ready:
                    os.read(self.wake_read, 64)
                with self.lock:
                    pending, self.pending = self.pending, []
                for raw in pending:
                    logger.info(f"sends {hex_of(raw)}")
                    connection.sendall(raw)
                manager.check_modem_lines()
        except OSError as error:
            logger.info(f"the connection failed: {error}")
        finally:
            connection.close()
            port.close()

    def _wake(self):
        os.write(self.wake_write, b"x")

    def set_inputs(self, **lines):
        """Sets modem inputs, as a cable would; the server tells the client at its next turn."""
        with self.lock:
            self.inputs.update(lines)
        self._wake()

    def send_raw(self, raw):
        with self.lock:
            self.pending.append(raw)
        self._wake()

    def camera_write(self, data):
        os.write(self.master, data)

    def wire(self):
        """Every byte the port has passed on to the camera so far."""
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except BlockingIOError:
                return self.received
            if not chunk:
                return self.received
            self.received += chunk

    def wait_for_bytes(self, expected, settle=0.15, timeout=5.0):
        eventually(lambda: len(self.wire()) >= len(expected), timeout)
        time.sleep(settle)
        return self.wire()

    def stop(self):
        self.running = False
        close_listener(self.listener)
        self._wake()
        self.thread.join(5)
        os.close(self.master)
        os.close(self.slave)
        self.log.close()


class SplittingProxy:
    """A TCP proxy on 127.0.0.1:port to 127.0.0.1:upstream that sends every byte, both ways,
    in a segment of its own, a millisecond apart: the reader at either end meets every Telnet
    command, every doubled 255, cut at every boundary."""

    def __init__(self, port, upstream):
        self.upstream = upstream
        self.listener = socket.create_server(("127.0.0.1", port))
        self.sockets = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        server = socket.create_connection(("127.0.0.1", self.upstream))
        self.sockets += [client, server]
        for end in (client, server):
            end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for source, sink in ((client, server), (server, client)):
            threading.Thread(target=self._forward, args=(source, sink), daemon=True).start()

    @staticmethod
    def _forward(source, sink):
        try:
            while True:
                data = source.recv(4096)
                if not data:
                    break
                for byte in data:
                    sink.sendall(bytes([byte]))
                    time.sleep(0.001)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def stop(self):
        close_listener(self.listener)
        for end in self.sockets:
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            end.close()


class Holder:
    """A connection this script holds until the scenario ends."""

    def __init__(self, connection):
        self.connection = connection

    def stop(self):
        self.connection.close()


class Skipped(Exception):
    """The scenario cannot run on this machine."""


class Scenario:
    def __init__(self, arguments, ser2net):
        self.arguments = arguments
        self.ser2net = ser2net
        self.help_screen = help_screen(arguments.help_screen)
        self.folder = Path(arguments.work) / arguments.scenario
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.running = []

    def camera(self, options=(), serving=False, through_proxy=False, server_port=None):
        """camsim on a pseudo-terminal of its own; serving: as the RFC 2217 server on the
        program's port (or on `server_port`), or behind a one-byte-segment proxy there."""
        port = self.arguments.port if server_port is None else server_port
        camera = Camera(self.arguments.camsim, self.folder, options,
                        (port + 1 if through_proxy else port) if serving else None)
        self.running.append(camera)
        if through_proxy:
            self.running.append(SplittingProxy(port, port + 1))
        return camera

    def server(self, device=None, gateway_to=None, options=None):
        server = Server(self.ser2net, self.folder, self.arguments.port, device, gateway_to,
                        options)
        self.running.append(server)
        return server

    def program(self):
        program = Program(self.arguments.program, self.folder, self.help_screen[-1])
        self.running.append(program)
        return program

    def pyserial_server(self, through_proxy=False, **inputs):
        """pyserial's server on the program's port, or behind a one-byte-segment proxy there."""
        port = self.arguments.port
        server = PyserialServer(self.folder, port + 1 if through_proxy else port, **inputs)
        self.running.append(server)
        if through_proxy:
            self.running.append(SplittingProxy(port, port + 1))
        return server

    def end(self, thing):
        """Stops one of the things the scenario runs, before the next of its kind."""
        self.running.remove(thing)
        thing.kill() if isinstance(thing, Program) else thing.stop()

    def clean_up(self):
        for thing in reversed(self.running):
            if isinstance(thing, Program):
                thing.kill()
            else:
                thing.stop()


def walk_keys(program, camera):
    """Every key of the key table and Alt-Q, each packet checked on the wire; Alt-Q ends with 0."""
    expected = b""
    for name, sent in KEY_TABLE_WALK + [("alt-q", QUIT_SENDS)]:
        expected += sent
        program.type(name)
        wire = camera.wait_for_bytes(expected)
        check(wire == expected, f"after {name}: the wire held\n  {hex_of(wire)}\nexpected\n  "
                                f"{hex_of(expected)}")
    ended = program.exit_status()
    check(ended == 0, f"Alt-Q ended the program with {ended}")


def keys(scenario):
    """ser2net on camsim's pseudo-terminal, which has no modem lines: ser2net answers neither
    DTR nor RTS and reports every input low, and the program takes the inputs as high."""
    camera = scenario.camera()
    scenario.server(camera.device)
    program = scenario.program()
    program.enter_address()
    walk_keys(program, camera)


def gateway(scenario):
    """ser2net as a gateway in front of camsim's RFC 2217 server: ser2net passes on camsim's
    answers to DTR and RTS but reports its own modem state, every input low, which says nothing
    of the camera's; the program must not take it for the camera's inputs."""
    camera = scenario.camera(serving=True, server_port=scenario.arguments.port + 1)
    scenario.server(gateway_to=scenario.arguments.port + 1)
    program = scenario.program()
    program.enter_address()
    walk_keys(program, camera)


def refused_at_the_address(scenario, reason):
    """The address typed, the opening fails at once with 68, and the line on standard error
    gives the server's port and then the reason the pattern `reason` matches."""
    program = scenario.program()
    program.wait_for(PROMPT)
    program.type("1")
    report_within(program, "return", "Device unavailable", 0, 2, "the address")
    port = scenario.arguments.port
    program.expect_fatal("Device unavailable", 68,
                         line=re.escape(f"viewpost: Device unavailable: rfc2217://127.0.0.1:{port}: ")
                         + reason)


def busy(scenario):
    """ser2net that takes one connection: a second client gets "Port already in use" and the
    connection's end, which the program reports at once as the refusal it is, no time-out. ser2net
    closes after its words; whether that reaches the client as a close or a reset depends on
    whether the client's opening came first, so either is right."""
    camera = scenario.camera()
    scenario.server(camera.device, options={"max-connections": 1})
    first = socket.create_connection(("127.0.0.1", scenario.arguments.port))
    scenario.running.append(Holder(first))
    time.sleep(0.3)  # ser2net has the first connection
    refused_at_the_address(scenario, "the server (reset|closed)"
                           + re.escape(" the connection before its port was set up")
                           + r'(: "Port already in use")?')
    check(camera.bytes() == b"", f"the wire held {hex_of(camera.bytes())}")


def silent_cut(scenario):
    """camsim as the server, the loopback then dropping every packet, as a cable cut does: the
    connection's keep-alive finds the cut while the line is idle, so a key some seconds later
    reports the lost device at once instead of waiting for its packet to fail."""
    tc = shutil.which("tc", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
    if os.environ.get(INSIDE_NAMESPACE) != "1" or tc is None:
        print("    skipped: a silent cut needs a network namespace of its own and tc")
        raise Skipped()
    camera = scenario.camera(serving=True)
    program = scenario.program()
    program.enter_address()
    program.type("right")
    check(camera.wait_for_bytes(packets(PAN_RIGHT)) == packets(PAN_RIGHT),
          "the first key's packet did not come")
    cut = subprocess.run([tc, "qdisc", "add", "dev", "lo", "root", "blackhole"],
                         capture_output=True, text=True)
    if cut.returncode != 0:
        print(f"    skipped: no blackhole queue on the loopback: {cut.stderr.strip()}")
        raise Skipped()
    time.sleep(7)  # past the keep-alive's 5 s
    report_within(program, "left", "Device I/O error", 0, 1, "the key 7 s after the cut")
    port = scenario.arguments.port
    program.expect_fatal("Device I/O error", 57,
                         line=re.escape(f"viewpost: Device I/O error: rfc2217://127.0.0.1:{port}: "
                                        "the device vanished (ETIMEDOUT)"))
    check(camera.bytes() == packets(PAN_RIGHT), f"the wire held {hex_of(camera.bytes())}")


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
    port = scenario.arguments.port
    refused_at_the_address(scenario, re.escape(f"no connection to 127.0.0.1 port {port}: "
                                               "connection refused (ECONNREFUSED)"))


def report_within(program, key, report, shortest, longest, since):
    """Types the key and waits for the report of the fatal error `report`; it must come between
    `shortest` and `longest` seconds after the key. The seconds it took."""
    started = time.monotonic()
    program.type(key)
    program.wait_for(f"{report} in module VIEWPOST")
    seconds = time.monotonic() - started
    print(f"    from {since} to the report: {seconds:.3f} s", flush=True)
    check(shortest <= seconds < longest, f"the report came {seconds:.3f} s after {since}")
    return seconds


def first_key_waits_for_cts(scenario, wire):
    """The first key's byte waits for a CTS the server reports low, and fails with 24 after the
    CTS time-out; nothing reaches the camera's side (`wire`)."""
    program = scenario.program()
    program.enter_address()
    report_within(program, "right", "Device timeout", 1.0, 2.5, "the key")
    port = scenario.arguments.port
    program.expect_fatal("Device timeout", 24,
                         # The clock steps of 55 ms: 19 of them, one more where the wake-up
                         # came late.
                         line=re.escape(f"viewpost: Device timeout: rfc2217://127.0.0.1:{port}: ")
                         + r"CTS stayed low for 1\.(045|100) s before a byte")
    check(wire() == b"", f"the wire held {hex_of(wire())}")


def cts_low(scenario):
    """camsim as the server, reporting CTS low: the first byte waits for it and fails."""
    camera = scenario.camera(["--low", "CTS"], serving=True)
    first_key_waits_for_cts(scenario, camera.bytes)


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


def pyserial_dsr_low(scenario):
    """pyserial's server with DSR low: the port does not open."""
    scenario.pyserial_server(dsr=False)
    program = scenario.program()
    program.wait_for(PROMPT)
    program.type("1")
    program.type("return")
    program.wait_for("Device timeout in module VIEWPOST")
    port = scenario.arguments.port
    program.expect_fatal("Device timeout", 24,
                         line=re.escape(f"viewpost: Device timeout: rfc2217://127.0.0.1:{port}: ")
                         + r"DSR did not come within [0-9]+\.[0-9]{3} s of opening")


def pyserial_cts_low(scenario):
    """pyserial's server with CTS low: the first byte waits for it and fails, as on camsim."""
    server = scenario.pyserial_server(cts=False)
    first_key_waits_for_cts(scenario, server.wire)


def pyserial_cts_back(scenario):
    """CTS low, then high again before the time-out: the held packet goes, and the rest."""
    server = scenario.pyserial_server(cts=False)
    program = scenario.program()
    program.enter_address()
    program.type("right")
    time.sleep(0.5)
    check(server.wire() == b"", f"with CTS low the wire held {hex_of(server.wire())}")
    server.set_inputs(cts=True)
    wire = server.wait_for_bytes(packets(PAN_RIGHT))
    check(wire == packets(PAN_RIGHT), f"after CTS came back the wire held {hex_of(wire)}")
    program.type("alt-q")
    ended = program.exit_status()
    check(ended == 0, f"Alt-Q ended the program with {ended}")
    expected = packets(PAN_RIGHT, PAN_STOP)
    wire = server.wait_for_bytes(expected)
    check(wire == expected, f"the wire held {hex_of(wire)}, not {hex_of(expected)}")


# The server's NOTIFY-LINESTATE of each error, and how the program names it.
LINE_STATE_ERRORS = [(0x10, "a break on the line"), (0x08, "a framing error"),
                     (0x02, "an overrun")]


def pyserial_line_state(scenario):
    """Each line-state error the server notifies ends the program at the next key with 57, as
    the same error on a local port does; no data byte comes with it."""
    port = scenario.arguments.port
    for bit, reason in LINE_STATE_ERRORS:
        print(f"    NOTIFY-LINESTATE {bit:#04x}: {reason}", flush=True)
        server = scenario.pyserial_server()
        program = scenario.program()
        program.enter_address()
        program.type("right")
        check(server.wait_for_bytes(packets(PAN_RIGHT)) == packets(PAN_RIGHT),
              f"the first key's packet did not come: {hex_of(server.wire())}")
        server.send_raw(com_port(NOTIFY_LINESTATE, bit))
        time.sleep(0.3)
        program.type("left")
        program.expect_fatal("Device I/O error", 57,
                             line=re.escape(f"viewpost: Device I/O error: rfc2217://127.0.0.1:"
                                            f"{port}: {reason}"))
        scenario.end(program)
        scenario.end(server)


def pyserial_suspend(scenario):
    """The server's FLOWCONTROL-SUSPEND holds the packets as a low CTS does, its RESUME releases
    them; a suspension that outlasts CTS's time-out ends the program with 24."""
    server = scenario.pyserial_server()
    program = scenario.program()
    program.enter_address()
    server.send_raw(com_port(FLOWCONTROL_SUSPEND))
    time.sleep(0.3)
    program.type("right")
    time.sleep(0.5)
    check(server.wire() == b"", f"while suspended the wire held {hex_of(server.wire())}")
    server.send_raw(com_port(FLOWCONTROL_RESUME))
    wire = server.wait_for_bytes(packets(PAN_RIGHT))
    check(wire == packets(PAN_RIGHT), f"after the resume the wire held {hex_of(wire)}")
    server.send_raw(com_port(FLOWCONTROL_SUSPEND))
    time.sleep(0.3)
    report_within(program, "left", "Device timeout", 1.0, 2.5, "the key")
    program.expect_fatal("Device timeout", 24)
    check(server.wire() == packets(PAN_RIGHT), f"the wire held {hex_of(server.wire())}")


def pyserial_split(scenario):
    """Bytes 255 both ways, through a proxy that cuts every byte into a segment of its own: the
    camera's 255s reach the program, which reads past them, and the packet of F1 at address 32,
    which ends in 255, reaches the camera once."""
    server = scenario.pyserial_server(through_proxy=True)
    program = scenario.program()
    program.enter_address("32")
    # What the camera says is no Telnet command, however it looks: 255 250 (SB), 255 240 (SE).
    server.camera_write(bytes([0xFF, 0xFA, 0x2C, 0x6A, 0x10, 0xFF, 0xF0, 0xFF]))
    time.sleep(0.5)
    program.type("f1")
    expected = packet(PORT_BITS | 1, address=32)
    check(expected[-1] == 0xFF, "the packet has no byte 255")
    wire = server.wait_for_bytes(expected)
    check(wire == expected, f"the wire held {hex_of(wire)}, not {hex_of(expected)}")
    program.type("alt-q")
    ended = program.exit_status()
    check(ended == 0, f"Alt-Q ended the program with {ended}")


def split(scenario):
    """camsim as the server behind the one-byte-segment proxy: its modem state, its answers and
    its doubled 255s come cut at every byte, and the packet of F1 at address 32, which ends in
    255, reaches it once."""
    camera = scenario.camera(["--address", "32", "--reply", "06FF"], serving=True,
                             through_proxy=True)
    program = scenario.program()
    program.enter_address("32")
    program.type("f1")
    expected = packet(PORT_BITS | 1, address=32)
    check(expected[-1] == 0xFF, "the packet has no byte 255")
    check(camera.wait_for_bytes(expected) == expected, f"the wire held {hex_of(camera.bytes())}")
    program.type("f2")
    expected += packet(PORT_BITS | 3, address=32)
    check(camera.wait_for_bytes(expected) == expected, f"the wire held {hex_of(camera.bytes())}")
    program.type("right")
    expected += packet(PAN_RIGHT, address=32)
    check(camera.wait_for_bytes(expected) == expected, f"the wire held {hex_of(camera.bytes())}")
    program.type("alt-q")
    ended = program.exit_status()
    check(ended == 0, f"Alt-Q ended the program with {ended}")
    expected += packet(PAN_STOP, address=32)
    check(camera.wait_for_bytes(expected) == expected, f"the wire held {hex_of(camera.bytes())}")


# camsim's inputs held low, and the lines pyserial's client then reads.
PYSERIAL_CLIENT_INPUTS = [
    ((), {"cts": True, "dsr": True, "cd": True, "ri": False}),
    (("--low", "CTS,CD"), {"cts": False, "dsr": True, "cd": False, "ri": False}),
]


def pyserial_client(scenario):
    """pyserial's RFC 2217 client against camsim --rfc2217: every setting is answered as asked
    (pyserial raises on any other answer), the modem lines are known without asking, a break is
    taken, and packets and answers with a 255 travel both ways."""
    serial = pyserial()
    url = f"rfc2217://127.0.0.1:{scenario.arguments.port}"
    for low, lines in PYSERIAL_CLIENT_INPUTS:
        print(f"    camsim {' '.join(low) or 'with every input high'}", flush=True)
        camera = scenario.camera(["--reply", "06FF", *low], serving=True)
        port = serial.serial_for_url(url, baudrate=4800, timeout=3)
        try:
            read = {name: getattr(port, name) for name in lines}
            check(read == lines, f"pyserial read the lines {read}, not {lines}")
            port.bytesize, port.parity, port.stopbits = 7, serial.PARITY_EVEN, serial.STOPBITS_TWO
            port.baudrate = 9600
            port.bytesize, port.parity, port.stopbits = 8, serial.PARITY_NONE, serial.STOPBITS_ONE
            port.send_break(0.05)
            port.write(packets(PAN_RIGHT))
            answer = port.read(2)
            check(answer == bytes([0x06, 0xFF]), f"the answer was {hex_of(answer)}")
        finally:
            port.close()
        check(camera.wait_for_bytes(packets(PAN_RIGHT)) == packets(PAN_RIGHT),
              f"camsim got {hex_of(camera.bytes())}")
        log = camera.log()
        for note in ("# the console set 9600 baud", "# the console set break on",
                     "# the console set break off"):
            check(note in log, f"camsim's log has no {note!r}: {log}")
        scenario.end(camera)


SCENARIOS = {"keys": keys, "settings": settings, "dropped": dropped, "no_server": no_server,
             "latency": latency, "cts_low": cts_low, "gateway": gateway, "busy": busy,
             "silent_cut": silent_cut, "pyserial_dsr_low": pyserial_dsr_low,
             "pyserial_cts_low": pyserial_cts_low, "pyserial_cts_back": pyserial_cts_back,
             "pyserial_line_state": pyserial_line_state, "pyserial_suspend": pyserial_suspend,
             "pyserial_split": pyserial_split, "pyserial_client": pyserial_client,
             "split": split}
# The scenarios that need no ser2net, which run even where it cannot be had.
WITHOUT_SER2NET = {"no_server", "cts_low", "silent_cut", "split"} | {
    name for name in SCENARIOS if name.startswith("pyserial_")}


def run(arguments, ser2net):
    scenario = Scenario(arguments, ser2net)
    started = time.monotonic()
    try:
        SCENARIOS[arguments.scenario](scenario)
        outcome = "passed"
    except PyserialMissing as missing:
        print(f"{arguments.scenario} skipped: pyserial cannot be imported ({missing}; Debian's "
              "package python3-serial)", flush=True)
        return SKIPPED
    except Skipped:
        outcome = "skipped"
    except Failed as failure:
        outcome = f"FAILED: {failure}"
    except Exception:
        outcome = "FAILED:\n" + traceback.format_exc()
    finally:
        scenario.clean_up()
    print(f"  {arguments.scenario}: {outcome} ({time.monotonic() - started:.1f} s); "
          f"its folder: {scenario.folder}", flush=True)
    return {"passed": 0, "skipped": SKIPPED}.get(outcome, 1)


def parse_arguments(description, scenarios):
    """The arguments of a script of this tier: the program, camsim, the work folder, the port
    the program is built for, the help screen's rows, and one of the scenarios."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--program", required=True)
    parser.add_argument("--camsim", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--help-screen", required=True,
                        help="the help screen's rows, written by the build")
    parser.add_argument("scenario", choices=scenarios)
    return parser.parse_args()


def main():
    arguments = parse_arguments(__doc__.splitlines()[0], SCENARIOS)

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
