#!/usr/bin/env python3
"""The lab: viewpost on real serial drivers and on the Linux console, in QEMU guests.

    lab.py --work DIR --camsim PATH [--program NAME=PATH ...] [--probe PATH] image
    lab.py --work DIR --camsim PATH --help-screen FILE serial_port | modem_lines | usb_adapter

"image" builds the guest's kernel and initramfs once; each other command boots one guest and
runs its scenarios one after the other, the operator's keys coming through QEMU's keyboard and
the guest's own keyboard driver, the screen read from the guest's /dev/vcsa1, camsim on this
side of the guest's serial port. Every scenario checks the screen, the exit status, each byte
on the wire and the times that matter, and that the console's settings and keyboard modes are
as before; the help screen's rows are those of the FILE the build writes from the program's
table. Ends with 0 when all pass, 1 when any fails, 77 when QEMU is missing.
"""

import argparse
import os
import re
import sys
import time
import traceback
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import machine  # noqa: E402
from camera_wire import (CONFIG_MENU, FOCUS_FAR, FOCUS_NEAR, FOCUS_STOP,  # noqa: E402
                         IRIS_CLOSE, IRIS_OPEN, IRIS_STOP, PAN_LEFT, PAN_RIGHT, PAN_STOP,
                         PORT_BITS, TILT_DOWN, TILT_STOP, TILT_UP, ZOOM_IN, ZOOM_OUT,
                         ZOOM_STOP, Camsim, Failed, check, eventually, hex_of,
                         packets)
from console_screen import KEY_WAIT, PROMPT, help_screen  # noqa: E402
from machine import LabSkip, Machine  # noqa: E402

SKIPPED = 77

SCREEN_ROWS, SCREEN_COLUMNS = 30, 80

# The guest's console; its settings are compared before and after every run.
CONSOLE = "/dev/tty1"
CONSOLE_SCREEN = "/dev/vcsa1"
# Where the program on the console writes its standard error, inside the guest.
PROGRAM_ERRORS = "/tmp/viewpost.stderr"

PACING_INTERVAL = 0.05
BYTE_TIME = 10 / 4800  # a start bit, 8 data bits and a stop bit


def float_step_now():
    """The step of single-precision seconds since midnight at the guest's time of day (UTC)."""
    now = time.gmtime()
    seconds = (now.tm_hour * 60 + now.tm_min) * 60 + now.tm_sec
    return 1 / 128 if seconds >= 65536 else 1 / 256 if seconds >= 32768 else 1 / 512


# Every key of the key table, as QEMU presses it on the guest's keyboard, and what the camera at
# address 1 gets for it, each step from the state the steps before left.
KEY_TABLE_WALK = [
    (("right",), packets(PAN_RIGHT)),
    (("left",), packets(PAN_STOP, PAN_LEFT)),
    (("left",), packets(PAN_STOP)),
    (("up",), packets(TILT_UP)),
    (("down",), packets(TILT_STOP, TILT_DOWN)),
    (("z",), packets(ZOOM_IN)),
    (("x",), packets(ZOOM_STOP, ZOOM_OUT)),
    (("a",), packets(FOCUS_FAR)),
    (("s",), packets(FOCUS_STOP, FOCUS_NEAR)),
    (("q",), packets(IRIS_OPEN)),
    (("w",), packets(IRIS_STOP, IRIS_CLOSE)),
    (("spc",), packets(TILT_STOP, FOCUS_STOP, ZOOM_STOP, IRIS_STOP)),
    (("spc",), b""),
    (("shift", "z"), packets(ZOOM_IN)),
    (("shift", "q"), packets(IRIS_OPEN)),
    (("f1",), packets(PORT_BITS | 1)),
    (("f2",), packets(PORT_BITS | 3)),
    (("f3",), packets(PORT_BITS | 7)),
    (("f4",), packets(PORT_BITS | 15)),
    (("f1",), packets(PORT_BITS | 14)),
    (("f10",), packets((CONFIG_MENU, 1))),
    (("f10",), packets((CONFIG_MENU, 2))),
    (("f5",), b""),
    (("1",), b""),
]
QUIT = ("alt", "q")


class Camera(Camsim):
    """camsim on the host's end of a guest serial port, logging every byte it gets."""

    def __init__(self, camsim, folder, device, name, options=()):
        super().__init__(camsim, folder, ["--device", device], options, name)


class Lab:
    """One guest and what runs against it."""

    def __init__(self, arguments, name, devices):
        self.arguments = arguments
        self.help_screen = help_screen(arguments.help_screen)
        self.work = Path(arguments.work)
        self.machine = Machine(self.work, name, devices)
        self.folder = self.machine.folder
        self.results = []
        self.cameras = []
        print(f"{name}: booted in {self.machine.boot_seconds:.1f} s", flush=True)

    def camera(self, chardev, name, options=()):
        camera = Camera(self.arguments.camsim, self.folder, self.machine.chardev_path(chardev),
                        name, options)
        self.cameras.append(camera)
        return camera

    # The guest's console.

    def screen(self):
        status, lines = self.machine.shell(f"/console_probe screen {CONSOLE_SCREEN}")
        check(status == 0 and lines and lines[0].startswith("cursor "),
              f"the console's screen could not be read: {lines}")
        row, column = (int(value) for value in lines[0].split()[1:])
        return (row, column), [line.rstrip() for line in lines[1:]]

    def cell(self, row, column):
        """The glyph and the attribute of one cell of the console's screen."""
        status, lines = self.machine.shell(f"/console_probe cell {CONSOLE_SCREEN} {row} {column}")
        check(status == 0 and len(lines) == 1, f"the console's cell {row} {column}: {lines}")
        return tuple(int(value, 16) for value in lines[0].split())

    def settings_of(self, device):
        status, lines = self.machine.shell(f"/console_probe settings {device}")
        check(status == 0 and len(lines) == 1, f"the settings of {device}: {lines}")
        return lines[0]

    def console_settings(self):
        return self.settings_of(CONSOLE)

    def walk_key_table_on(self, camera, port):
        """Starts the program on the port and walks the key table; the port then has the
        settings it had before (the driver's own since the boot, not the line's)."""
        found = self.settings_of(port)
        self.start_program(port.removeprefix("/dev/"))
        self.enter_address()
        self.walk_key_table(camera)
        after = self.settings_of(port)
        check(after == found, f"{port} was not put back:\n before {found}\n after  {after}")

    def wait_for_screen(self, text, timeout=10.0):
        """Waits until `text` shows somewhere on the screen; the rows then."""
        shown = eventually(lambda: text in "\n".join(self.screen()[1]) and self.screen(),
                           timeout=timeout, step=0.05)
        check(shown, f"the screen never showed {text!r}:\n" + "\n".join(self.screen()[1]))
        return shown

    def timed_until_screen(self, text, action, timeout=20.0):
        """Runs `action` and returns the seconds until `text` shows on the screen; the guest
        watches the screen every 2 ms."""
        self.machine.start_command(
            f"/console_probe wait {CONSOLE_SCREEN} '{text}' {timeout:g}")
        check(self.machine.command_line() == "watching", "the screen watch did not start")
        started = time.monotonic()
        action()
        line = self.machine.command_line(timeout + 10)
        seen = time.monotonic()
        check(line == "seen", f"the screen never showed {text!r}")
        check(self.machine.command_line() is None, "the screen watch said more")
        return seen - started

    # The program.

    def start_program(self, port):
        """Starts viewpost on the console, its exit status to come on the events channel, and
        waits for the address prompt."""
        self.settings_before = self.console_settings()
        status, output = self.machine.shell(
            "setsid sh -c 'exec <" + CONSOLE + " >" + CONSOLE + " 2>&1 3>&-; "
            f"/viewpost-{port} 2>{PROGRAM_ERRORS}; echo \"exit $?\" >/dev/events' "
            ">/dev/null 2>&1 &")
        check(status == 0, f"the program did not start: {output}")
        (cursor, rows) = self.wait_for_screen(PROMPT)
        check(rows[0] == PROMPT and cursor == (0, len(PROMPT) + 1),
              f"the prompt: cursor {cursor}, rows {rows[:2]}")
        # The editor's cursor is drawn in its cell, whatever the console's own cursor looks
        # like: in overwrite mode the blank after the prompt, inverted.
        blank, marked = (self.cell(0, column) for column in (len(PROMPT), len(PROMPT) + 1))
        check(marked[0] == 0x20 and marked[1] != blank[1],
              f"the cursor's cell: glyph and attribute {marked}, a blank beside it {blank}")

    def enter_address(self, address="1"):
        self.machine.type(address + "\n")
        cursor, rows = self.wait_for_screen(self.help_screen[-1])
        check(rows == self.help_screen + [""] * (SCREEN_ROWS - len(self.help_screen)),
              "the help screen:\n" + "\n".join(rows))
        return cursor

    def exit_status(self, timeout=15.0):
        _, line = self.machine.event(timeout)
        check(line.startswith("exit "), f"the events channel said {line!r}")
        return int(line.split()[1])

    def check_console_restored(self):
        after = self.console_settings()
        check(after == self.settings_before,
              f"the console was not put back:\n before {self.settings_before}\n after  {after}")

    def program_errors(self):
        """What the program wrote on its standard error."""
        status, output = self.machine.shell(f"cat {PROGRAM_ERRORS}")
        check(status == 0, f"no {PROGRAM_ERRORS} in the guest: {output}")
        return output

    def check_quiet_end(self):
        """After a normal end: the console as it was, and nothing on standard error."""
        self.check_console_restored()
        errors = self.program_errors()
        check(errors == [], f"the program wrote on its standard error: {errors}")

    def expect_fatal(self, text, status, line):
        """The report of a fatal error on the screen; a key ends the program with `status`, and
        its standard error holds one line that matches the pattern `line`."""
        _, rows = self.wait_for_screen(KEY_WAIT)
        report = [row for row in rows if " in module VIEWPOST at address " in row]
        check(len(report) == 1 and report[0].startswith(text + " in module VIEWPOST"),
              f"the report: {report}")
        # Keys typed in the first 0.3 s of the wait are taken for keys typed too early.
        time.sleep(0.5)
        self.machine.press("spc")
        ended = self.exit_status()
        check(ended == status, f"exit status {ended}, expected {status}")
        self.check_console_restored()
        errors = self.program_errors()
        check(len(errors) == 1 and re.fullmatch(line, errors[0]),
              f"the program's standard error: {errors}, not one line matching {line!r}")

    def walk_key_table(self, camera):
        """Presses every key of the key table, checking the wire after each; then Alt-Q. The
        UART sends as fast as the guest fills it, so the gaps between the packets of one key
        are the program's own pacing: a byte counts as gone one byte time after the driver
        has emptied."""
        expected = b""
        gaps = []
        for keys, sent in KEY_TABLE_WALK + [(QUIT, packets(ZOOM_STOP, IRIS_STOP))]:
            expected += sent
            logged = len(camera.pieces())
            self.machine.press(*keys)
            wire = camera.wait_for_bytes(expected)
            check(wire == expected,
                  f"after {'-'.join(keys)}: the wire held\n  {hex_of(wire)}\nexpected\n  "
                  f"{hex_of(expected)}")
            times = [seconds for seconds, _ in camera.pieces()[logged:]]
            gaps += [later - earlier for earlier, later in zip(times, times[1:])]
        ended = self.exit_status()
        check(ended == 0, f"Alt-Q ended the program with {ended}")
        self.check_quiet_end()
        print(f"    packets of one key: {min(gaps) * 1000:.0f} to {max(gaps) * 1000:.0f} ms apart",
              flush=True)
        # Three bytes at 4800 baud, less camsim's rounding to the millisecond and its reading.
        check(min(gaps) >= 3 * BYTE_TIME - 0.002,
              f"two packets of one key {min(gaps) * 1000:.1f} ms apart")

    # Running the scenarios.

    def scenario(self, name, body):
        started = time.monotonic()
        try:
            body()
            outcome = "passed"
        except Failed as failure:
            outcome = f"FAILED: {failure}"
        except Exception:
            outcome = "FAILED:\n" + traceback.format_exc()
        if outcome != "passed":
            self.clean_up()
        self.results.append((name, outcome))
        print(f"  {name}: {outcome} ({time.monotonic() - started:.1f} s)", flush=True)

    def clean_up(self):
        """Ends what a failed scenario left running, so that the next one starts afresh."""
        for camera in self.cameras:
            if camera.process.poll() is None:
                camera.process.kill()
                camera.process.wait()
        self.machine.shell("killall -KILL viewpost-ttyS0 viewpost-ttyUSB0 2>/dev/null; true")
        try:
            while True:
                self.machine.event(2)
        except TimeoutError:
            pass

    def finish(self):
        self.machine.stop()
        failed = [name for name, outcome in self.results if outcome != "passed"]
        if failed:
            print(f"failed: {', '.join(failed)}; the guest's folder: {self.folder}")
        return 1 if failed else 0


# The machines.

def wire_stays_quiet(fd, seconds=0.3):
    """What the console sent on a line end that this side holds itself (no camsim there)."""
    time.sleep(seconds)
    data = b""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except BlockingIOError:
            return data
        if not chunk:
            return data
        data += chunk


def uart_breaks(lab):
    """The breaks that the guest's 8250 driver has counted on ttyS0 since the boot."""
    status, lines = lab.machine.shell("grep '^0: ' /proc/tty/driver/serial")
    check(status == 0 and len(lines) == 1, f"the driver's counters: {lines}")
    fields = dict(field.split(":", 1) for field in lines[0].split() if ":" in field)
    return int(fields.get("brk", "0"))


def serial_port(arguments):
    """The guest's 16550A UART on the 8250 driver, its far end on a host pseudo-terminal
    behind QEMU's multiplexer, which turns Ctrl-A b from this side into a break."""
    lab = Lab(arguments, "serial_port",
              ["-chardev", "pty,id=com1,mux=on", "-device", "isa-serial,chardev=com1"])
    line = "com1-base"

    def keys():
        camera = lab.camera(line, "keys")
        lab.walk_key_table_on(camera, "/dev/ttyS0")
        camera.stop()

    def port_held():
        camera = lab.camera(line, "held")
        lab.start_program("ttyS0")
        lab.enter_address()
        # A second program on the second console, its entry and its output redirected, finds
        # the port taken.
        status, output = lab.machine.shell(
            "setsid sh -c 'exec </dev/tty2 >/dev/tty2 2>&1 3>&-; printf \"1\\r\" | "
            "/viewpost-ttyS0 >/tmp/second 2>/tmp/second.stderr; echo $? >/tmp/second.status'; "
            "cat /tmp/second /tmp/second.stderr /tmp/second.status")
        check(status == 0 and len(output) >= 2 and output[-1] == "68" and
              re.fullmatch(r"viewpost: Device unavailable: /dev/ttyS0: held by another program "
                           r"\(flock\): viewpost-ttyS0, pid \d+", output[-2]) and
              any(line.startswith("Device unavailable in module VIEWPOST") for line in output),
              f"the second program: {output}")
        lab.machine.press("right")
        lab.machine.press(*QUIT)
        check(lab.exit_status() == 0, "Alt-Q did not end the first program with 0")
        lab.check_quiet_end()
        wire = camera.wait_for_bytes(packets(PAN_RIGHT, PAN_STOP))
        check(wire == packets(PAN_RIGHT, PAN_STOP), f"the wire held {hex_of(wire)}")
        camera.stop()

    def pacing():
        camera = lab.camera(line, "pacing")
        lab.start_program("ttyS0")
        lab.enter_address()
        burst = ["f1", "f2", "f3", "f4"] * 3
        bits, expected = 0, b""
        for key in burst:
            bits ^= 1 << int(key[1:]) - 1
            expected += packets(PORT_BITS | bits)
        for key in burst:
            lab.machine.press(key, hold_ms=5)
        wire = camera.wait_for_bytes(expected, settle=0.3)
        check(wire == expected, f"the burst's wire:\n  {hex_of(wire)}\nexpected\n  "
                                f"{hex_of(expected)}")
        times = [seconds for seconds, _ in camera.pieces()]
        check(len(times) == len(burst), f"{len(times)} packets logged apart, not {len(burst)}")
        gaps = [later - earlier for earlier, later in zip(times, times[1:])]
        print(f"    gaps between the burst's packets: {min(gaps) * 1000:.1f} to "
              f"{max(gaps) * 1000:.1f} ms, {(times[-1] - times[0]) * 1000:.0f} ms in all",
              flush=True)
        # The console waits until its clock reads 0.05 s on from the key's stamp. The clock
        # counts hundredths, in single precision: two readings can stand a hundredth and one
        # step of the float closer than the times they were taken. camsim's reading of the wire
        # may add 2 ms either way.
        allowance = 0.01 + float_step_now() + 0.002
        check(min(gaps) >= PACING_INTERVAL - allowance,
              f"a gap of {min(gaps) * 1000:.1f} ms between two keys")
        # Over the whole burst the clock's errors do not add up.
        span = times[-1] - times[0]
        check(span >= (len(burst) - 1) * PACING_INTERVAL - allowance,
              f"{len(burst)} keys went out in {span * 1000:.0f} ms")
        lab.machine.press(*QUIT)
        check(lab.exit_status() == 0, "Alt-Q did not end the program with 0")
        lab.check_quiet_end()
        camera.stop()

    def overflow():
        camera = lab.camera(line, "overflow", ["--burst", "2000"])
        lab.start_program("ttyS0")
        lab.enter_address()
        lab.machine.press("right")
        check(eventually(lambda: "burst, 2000 bytes" in camera.log()), "camsim sent no burst")
        # camsim sends at the line's rate: in 2 s, some 960 bytes, more than the 512 that the
        # console's queue holds. The next key's packets go out; the drain after them fails.
        time.sleep(2)
        lab.machine.press("left")
        lab.expect_fatal("Communication-buffer overflow", 69,
                         r"viewpost: Communication-buffer overflow: /dev/ttyS0: the camera sent "
                         r"more than 512 bytes between two keys")
        # The port is still there: the end stops the pan that the last key started.
        expected = packets(PAN_RIGHT, PAN_STOP, PAN_LEFT, PAN_STOP)
        wire = camera.wait_for_bytes(expected)
        check(wire == expected, f"the wire held {hex_of(wire)}, not {hex_of(expected)}")
        camera.stop()

    def line_break():
        device = lab.machine.chardev_path(line)
        # Opened before camsim takes the line for itself.
        far_end = os.open(device, os.O_WRONLY | os.O_NOCTTY)
        try:
            camera = lab.camera(line, "break")
            lab.start_program("ttyS0")
            lab.enter_address()
            lab.machine.press("right")
            check(camera.wait_for_bytes(packets(PAN_RIGHT)) == packets(PAN_RIGHT),
                  "the first key's packet did not come")
            breaks = uart_breaks(lab)
            os.write(far_end, b"\x01b")
            check(eventually(lambda: uart_breaks(lab) == breaks + 1),
                  "the guest's UART counted no break")
            lab.machine.press("left")
            # The key's packets go out; the drain after them finds the break.
            lab.expect_fatal("Device I/O error", 57,
                             r"viewpost: Device I/O error: /dev/ttyS0: a break on the line")
            # The port is still there: the end stops the pan that the last key started.
            expected = packets(PAN_RIGHT, PAN_STOP, PAN_LEFT, PAN_STOP)
            wire = camera.wait_for_bytes(expected)
            check(wire == expected, f"the wire held {hex_of(wire)}, not {hex_of(expected)}")
            camera.stop()
        finally:
            os.close(far_end)

    lab.scenario("every key on ttyS0", keys)
    lab.scenario("a port held by another program gives 68", port_held)
    lab.scenario("a burst of keys paced on ttyS0", pacing)
    # The multiplexer takes Ctrl-A from camsim's bytes as well: a burst can leave it halfway
    # through an escape, so the break comes before it.
    lab.scenario("a break gives 57", line_break)
    lab.scenario("receive overflow gives 69", overflow)
    return lab.finish()


def modem_lines(arguments):
    """The guest's UART, its modem lines taken low while a run goes on and then from the start:
    QEMU reads them off a host pseudo-terminal once the port's chardev is a "serial" one."""
    lab = Lab(arguments, "modem_lines", ["-chardev", "pty,id=com1",
                                         "-device", "isa-serial,chardev=com1"])
    far_end, far_end_device = os.openpty()
    os.set_blocking(far_end, False)

    def lines_dropping():
        camera = lab.camera("com1", "dropping")
        lab.start_program("ttyS0")
        lab.enter_address()
        lab.machine.press("right")
        check(camera.wait_for_bytes(packets(PAN_RIGHT)) == packets(PAN_RIGHT),
              "the first key's packet did not come")
        lab.machine.qmp_command("chardev-change", id="com1", backend={
            "type": "serial", "data": {"device": os.ttyname(far_end_device)}})
        time.sleep(0.5)
        seconds = lab.timed_until_screen("Device timeout", lambda: lab.machine.press("left"))
        print(f"    from the key to the report: {seconds:.3f} s", flush=True)
        check(1.045 <= seconds <= 1.6, f"the report came {seconds:.3f} s after the key")
        # The clock steps of 55 ms: 19 of them, one more where the wake-up came late.
        lab.expect_fatal("Device timeout", 24, r"viewpost: Device timeout: /dev/ttyS0: CTS stayed "
                                               r"low for 1\.(045|100) s before a byte")
        check(camera.bytes() == packets(PAN_RIGHT), f"camsim got {hex_of(camera.bytes())}")
        sent = wire_stays_quiet(far_end)
        check(sent == b"", f"the line sent {hex_of(sent)} with CTS and DSR low")
        # The chardev's change closed camsim's end.
        camera.stop(hung_up=True)

    def dsr_low_from_start():
        lab.start_program("ttyS0")
        lab.machine.type("1")
        lab.wait_for_screen(PROMPT + " 1")
        seconds = lab.timed_until_screen("Device timeout", lambda: lab.machine.press("ret"))
        print(f"    from the address to the report: {seconds:.3f} s", flush=True)
        check(10.01 <= seconds <= 10.7, f"the report came {seconds:.3f} s after the address")
        lab.expect_fatal("Device timeout", 24, r"viewpost: Device timeout: /dev/ttyS0: DSR did "
                                               r"not come within 10\.(010|065) s of opening")
        sent = wire_stays_quiet(far_end)
        check(sent == b"", f"the line sent {hex_of(sent)} with DSR low")

    lab.scenario("lines dropping while running give 24", lines_dropping)
    lab.scenario("DSR low from the start gives 24", dsr_low_from_start)
    status = lab.finish()
    os.close(far_end)
    os.close(far_end_device)
    return status


def usb_adapter(arguments):
    """An FTDI FT232 adapter on the guest's xHCI controller, through the ftdi_sio driver."""
    lab = Lab(arguments, "usb_adapter", [
        "-device", "qemu-xhci", "-chardev", "pty,id=ftdi",
        "-device", "usb-serial,chardev=ftdi,id=ftdi0"])
    # QEMU attaches the adapter while its chardev's pseudo-terminal is open on this side, and
    # takes it away when that closes: it stays open here, camsim or not.
    holder = os.open(lab.machine.chardev_path("ftdi"), os.O_RDWR | os.O_NOCTTY)
    present = "for i in $(seq 200); do [ -e /dev/ttyUSB0 ] && exit 0; usleep 50000; done; exit 1"
    gone = "for i in $(seq 200); do [ -e /dev/ttyUSB0 ] || exit 0; usleep 50000; done; exit 1"

    def keys():
        check(lab.machine.shell(present)[0] == 0, "the guest has no /dev/ttyUSB0")
        camera = lab.camera("ftdi", "keys")
        lab.walk_key_table_on(camera, "/dev/ttyUSB0")
        camera.stop()

    def unplugged():
        camera = lab.camera("ftdi", "unplugged")
        lab.start_program("ttyUSB0")
        lab.enter_address()
        lab.machine.press("right")
        check(camera.wait_for_bytes(packets(PAN_RIGHT)) == packets(PAN_RIGHT),
              "the first key's packet did not come")
        lab.machine.qmp_command("device_del", id="ftdi0")
        check(lab.machine.shell(gone)[0] == 0, "/dev/ttyUSB0 stayed after the unplugging")
        lab.machine.press("left")
        lab.expect_fatal("Device I/O error", 57,
                         r"viewpost: Device I/O error: /dev/ttyUSB0: the device vanished \(.+\)")
        check(camera.bytes() == packets(PAN_RIGHT), f"the wire held {hex_of(camera.bytes())}")
        camera.stop()

    lab.scenario("every key through the FTDI adapter", keys)
    lab.scenario("the adapter unplugged gives 57", unplugged)
    status = lab.finish()
    os.close(holder)
    return status


MACHINES = {"serial_port": serial_port, "modem_lines": modem_lines, "usb_adapter": usb_adapter}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, help="the lab's folder in the build")
    parser.add_argument("--camsim", required=True)
    parser.add_argument("--program", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("--probe")
    parser.add_argument("--help-screen", help="the help screen's rows, written by the build")
    parser.add_argument("command", choices=["image", *MACHINES])
    arguments = parser.parse_args()
    if arguments.command != "image" and not arguments.help_screen:
        parser.error("--help-screen is needed")
    try:
        if arguments.command == "image":
            programs = dict(entry.split("=", 1) for entry in arguments.program)
            started = time.monotonic()
            machine.build_image(Path(arguments.work), programs, arguments.probe)
            print(f"image built in {time.monotonic() - started:.1f} s")
            return 0
        if not (Path(arguments.work) / "image/initramfs.gz").exists():
            machine.check_qemu()
            print("no image: lab.image builds it first")
            return 1
        return MACHINES[arguments.command](arguments)
    except LabSkip as skip:
        print(f"lab skipped: {skip}")
        return SKIPPED


if __name__ == "__main__":
    sys.exit(main())
