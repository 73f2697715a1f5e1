#!/usr/bin/env python3
"""The server's name: its lookup and the connection to its addresses, with the real program.

    server_name.py --program PATH --camsim PATH --work DIR --port N --help-screen FILE SCENARIO

The program is a viewpost whose first serial port is rfc2217://camhost.example:N. Each scenario
runs in a user, mount and network namespace of its own (this script enters one first), where it
binds its own /etc/hosts, /etc/resolv.conf, /etc/nsswitch.conf and /etc/gai.conf over the
machine's, so that the name means what the scenario wants and no query leaves the namespace:

  stuck_lookup   the name server (a UDP socket of this script's on 127.0.0.1:53) never answers:
                 SIGTERM, and then in a second run SIGINT, during the lookup end the program at
                 once with 128 plus the signal, the terminal put back.
  lookup_limit   the same name server: the report comes 5 s after the address and says that the
                 name was not found within 5 s; a key ends the program with 68.
  black_holed    camhost.example is ::1 first, then 127.0.0.1; ::1 drops every SYN (a listening
                 socket whose queue of connections is full), camsim serves 127.0.0.1: the
                 program reaches the second address within the limit and the keys go out.

Ends with 0 when the scenario passes, 1 when it fails, 77 when this machine can make no such
namespace (or has no IPv6 loopback, for black_holed).
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import termios
import time
import traceback
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
from ser2net_tier import Camera, Program, bring_loopback_up, parse_arguments  # noqa: E402
from camera_wire import PAN_RIGHT, Failed, check, hex_of, packets  # noqa: E402
from console_screen import PROMPT, help_screen  # noqa: E402

SKIPPED = 77
INSIDE_NAMESPACE = "VIEWPOST_SERVER_NAME_NAMESPACE"
NAME = "camhost.example"
LIMIT = 5.0  # the limit the README states for the lookup and the connection together


class Scenario:
    def __init__(self, arguments):
        self.arguments = arguments
        self.help_screen = help_screen(arguments.help_screen)
        self.folder = Path(arguments.work) / arguments.scenario
        self.running = []

    def bind_files(self, hosts, resolver):
        """The name's files for this namespace's mounts only."""
        files = {
            "/etc/hosts": hosts,
            "/etc/resolv.conf": resolver,
            "/etc/nsswitch.conf": "hosts: files dns\n",
            "/etc/gai.conf": "",  # the C library's default order of addresses
        }
        for target, text in files.items():
            source = self.folder / Path(target).name
            source.write_text(text)
            if not os.path.exists(target):
                # Only a missing hosts or resolver file matters; the others have defaults.
                check(target not in ("/etc/hosts", "/etc/resolv.conf"), f"no {target} to bind over")
                continue
            subprocess.run(["mount", "--bind", str(source), target], check=True)

    def program(self):
        program = Program(self.arguments.program, self.folder, self.help_screen[-1])
        self.running.append(program)
        return program

    def camera(self):
        camera = Camera(self.arguments.camsim, self.folder, (), self.arguments.port)
        self.running.append(camera)
        return camera

    def clean_up(self):
        for thing in reversed(self.running):
            if isinstance(thing, Program):
                thing.kill()
            else:
                thing.stop()


class SilentNameServer:
    """A name server on 127.0.0.1:53 that takes every query and answers none."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 53))
        self.socket.setblocking(False)
        self.queries = 0

    def count(self):
        while True:
            try:
                self.socket.recv(4096)
            except BlockingIOError:
                return self.queries
            self.queries += 1

    def stop(self):
        self.socket.close()


STUCK_RESOLVER = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"
ONLY_LOCALHOST = "127.0.0.1 localhost\n::1 localhost\n"


def give_address(program):
    """Types the camera's address; the time it was given."""
    program.wait_for(PROMPT)
    program.type("1")
    started = time.monotonic()
    program.type("return")
    return started


def stuck_lookup(scenario):
    scenario.bind_files(ONLY_LOCALHOST, STUCK_RESOLVER)
    server = SilentNameServer()
    scenario.running.append(server)
    # The modes a new pseudo-terminal has, as the program's had before it took it.
    master, slave = os.openpty()
    before = termios.tcgetattr(slave)
    os.close(master)
    os.close(slave)
    for sent in (signal.SIGTERM, signal.SIGINT):
        program = scenario.program()
        give_address(program)
        check(wait_until(lambda: server.count() > 0, 3.0),
              "the program asked the name server nothing")
        time.sleep(0.3)  # well into the lookup, which the name server never answers
        check(program.process.poll() is None, "the program ended during the lookup")
        shown = len(program.output)
        started = time.monotonic()
        program.process.send_signal(sent)
        status = program.exit_status(timeout=5)
        seconds = time.monotonic() - started
        print(f"    {signal.Signals(sent).name} during the lookup to the end: "
              f"{seconds * 1000:.1f} ms", flush=True)
        check(status == 128 + sent, f"{signal.Signals(sent).name} ended the program with {status}")
        check(seconds < 1, f"the program ended {seconds:.3f} s after the signal")
        program.read(0.1)
        after_signal = program.output[shown:]
        check(b"\033[?1049l" in after_signal,
              f"the terminal's screen was not put back: {after_signal!r}")
        after = termios.tcgetattr(program.master)
        check(after[:4] == before[:4], f"the terminal's modes were not put back: {after[:4]}, "
                                       f"not {before[:4]}")


def lookup_limit(scenario):
    scenario.bind_files(ONLY_LOCALHOST, STUCK_RESOLVER)
    server = SilentNameServer()
    scenario.running.append(server)
    program = scenario.program()
    started = give_address(program)
    program.wait_for("Device unavailable in module VIEWPOST", timeout=LIMIT + 10)
    seconds = time.monotonic() - started
    print(f"    from the address to the report: {seconds:.3f} s", flush=True)
    check(server.count() > 0, "the program asked the name server nothing")
    check(LIMIT - 0.05 <= seconds < LIMIT + 1, f"the report came {seconds:.3f} s after the address")
    port = scenario.arguments.port
    program.expect_fatal("Device unavailable", 68,
                         line=re.escape(f"viewpost: Device unavailable: rfc2217://{NAME}:{port}: "
                                        f"the server's name {NAME} was not found within 5 s"))


def listen_overflows():
    """The namespace's count of SYNs dropped for a full queue of connections."""
    lines = Path("/proc/net/netstat").read_text().splitlines()
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            table = dict(zip(names.split()[1:], values.split()[1:]))
            return int(table["ListenOverflows"])
    return 0


def black_holed(scenario):
    port = scenario.arguments.port
    scenario.bind_files(f"::1 {NAME}\n127.0.0.1 {NAME}\n", "nameserver 127.0.0.1\n")
    order = [entry[4][0] for entry in socket.getaddrinfo(NAME, port, type=socket.SOCK_STREAM)]
    check(order == ["::1", "127.0.0.1"], f"{NAME} resolves to {order}, not ::1 then 127.0.0.1")
    # ::1 listens with a queue of none that one connection never accepted fills: its next SYNs
    # are dropped, as a black-holed address drops them.
    held = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    held.bind(("::1", port))
    held.listen(0)
    filler = socket.create_connection(("::1", port))
    scenario.running.append(Closing(held, filler))
    dropped_before = listen_overflows()
    camera = scenario.camera()
    program = scenario.program()
    started = give_address(program)
    program.wait_for(program.help_end, timeout=LIMIT + 5)
    seconds = time.monotonic() - started
    print(f"    from the address to the help screen through the second address: {seconds:.3f} s",
          flush=True)
    check(listen_overflows() > dropped_before, "the program never tried ::1")
    check(seconds < LIMIT, f"the help screen came {seconds:.3f} s after the address")
    program.type("right")
    wire = camera.wait_for_bytes(packets(PAN_RIGHT))
    check(wire == packets(PAN_RIGHT), f"the wire held {hex_of(wire)}")
    program.type("alt-q")
    check(program.exit_status() == 0, "Alt-Q did not end the program with 0")


class Closing:
    def __init__(self, *sockets):
        self.sockets = sockets

    def stop(self):
        for held in self.sockets:
            held.close()


def wait_until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.01)
    return True


SCENARIOS = {"stuck_lookup": stuck_lookup, "lookup_limit": lookup_limit,
             "black_holed": black_holed}


def run(arguments):
    scenario = Scenario(arguments)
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


def namespace_command():
    """unshare into new user, mount and network namespaces, or None where none can be made."""
    unshare = shutil.which("unshare")
    if unshare is None:
        return None
    command = [unshare, "--net", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    probe = subprocess.run(command + ["true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return command if probe.returncode == 0 else None


def main():
    arguments = parse_arguments(__doc__.splitlines()[0], SCENARIOS)

    if os.environ.get(INSIDE_NAMESPACE) == "1":
        bring_loopback_up()
        if arguments.scenario == "black_holed" and not ipv6_loopback():
            print(f"{arguments.scenario} skipped: the namespace's loopback has no ::1")
            return SKIPPED
        folder = Path(arguments.work) / arguments.scenario
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        return run(arguments)
    command = namespace_command()
    if command is None:
        print(f"{arguments.scenario} skipped: this machine makes no user, mount and network "
              "namespace (unshare --net --mount --map-root-user)")
        return SKIPPED
    environment = dict(os.environ, **{INSIDE_NAMESPACE: "1"})
    return subprocess.run(command + [sys.executable, __file__] + sys.argv[1:],
                          env=environment).returncode


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


if __name__ == "__main__":
    sys.exit(main())
