"""What the Python tiers (tests/lab, tests/terminals, tests/ser2net) share about the camera's
wire: the command codes, the packets for the camera at address 1, camsim run with its log of what
came from the console, the checks that fail a scenario, the wait for a condition and the end of a
process."""

import signal
import subprocess
import time

PAN_LEFT, PAN_RIGHT, PAN_STOP = 0x81, 0x82, 0x83
TILT_UP, TILT_DOWN, TILT_STOP = 0x84, 0x85, 0x86
FOCUS_NEAR, FOCUS_FAR, FOCUS_STOP = 0x87, 0x88, 0x89
ZOOM_IN, ZOOM_OUT, ZOOM_STOP = 0x8A, 0x8B, 0x8C
IRIS_OPEN, IRIS_CLOSE, IRIS_STOP = 0x90, 0x91, 0x92
CONFIG_MENU = 0xCC
PORT_BITS = 0xE0


def packet(code, data=None, address=1):
    """Address, code, the data if any, and the checksum that makes the bytes sum to 0."""
    frame = [address, code] + ([] if data is None else [data])
    return bytes(frame + [-sum(frame) & 0xFF])


def packets(*frames):
    """The packets of codes, or of (code, data) pairs, one after the other."""
    return b"".join(packet(*frame) if isinstance(frame, tuple) else packet(frame)
                    for frame in frames)


def hex_of(data):
    return " ".join(f"{byte:02X}" for byte in data)


def logged_pieces(log):
    """(seconds, bytes) of each line of camsim's log about bytes from the console:
    "  1.234 < 01 82 7D     address 1 PanRight: ..."."""
    pieces = []
    for line in log.splitlines():
        fields = line.split()
        if len(fields) < 3 or fields[1] != "<":
            continue
        data = bytearray()
        for field in fields[2:]:
            if len(field) != 2 or any(c not in "0123456789ABCDEF" for c in field):
                break
            data.append(int(field, 16))
        pieces.append((float(fields[0]), bytes(data)))
    return pieces


class Failed(Exception):
    """A check of a scenario failed; the message says what was seen."""


def check(condition, message):
    if not condition:
        raise Failed(message)


def eventually(predicate, timeout=5.0, step=0.02):
    """The predicate's first true value within the time, or its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def stop_process(process, timeout=10.0):
    """Ends a Popen process with SIGTERM, with SIGKILL when it outlasts the time; its status."""
    if process.poll() is None:
        process.terminate()
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
    return process.wait()


class Camsim:
    """camsim on the line its `line` arguments name (--link PATH, --device PATH, --rfc2217
    HOST:PORT), logging every byte from the console; its log and its standard error are NAME.log
    and NAME.stderr in the folder. `start` makes the process, as subprocess.Popen does."""

    def __init__(self, camsim, folder, line, options=(), name="camsim", start=subprocess.Popen):
        self.log_path = folder / f"{name}.log"
        self.error_path = folder / f"{name}.stderr"
        with open(self.log_path, "wb") as log, open(self.error_path, "wb") as error:
            self.process = start([camsim, *line, "--log", *options],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=error)
        check(eventually(lambda: "# camsim ready on " in self.log()),
              f"camsim did not get ready: {self.log()}{self.error_path.read_text()}")

    def log(self):
        return self.log_path.read_text(errors="replace")

    def pieces(self):
        """(seconds, bytes) of each line of bytes from the console."""
        return logged_pieces(self.log())

    def bytes(self):
        """Every byte the console sent, in order."""
        return b"".join(data for _, data in self.pieces())

    def wait_for_bytes(self, expected, settle=0.15):
        """The wire once it holds `expected` (or the time is up), and a little after."""
        eventually(lambda: len(self.bytes()) >= len(expected))
        time.sleep(settle)
        return self.bytes()

    def stop(self, hung_up=False):
        """Ends camsim, which must still be running and have said nothing on its standard error;
        unless its line was `hung_up`: then it must have ended by itself and said so."""
        status = stop_process(self.process)
        errors = self.error_path.read_text()
        if hung_up:
            check(status == 1 and errors == "camsim: the line was hung up\n",
                  f"camsim ended with {status}: {errors}")
            return
        check(status == 128 + signal.SIGTERM, f"camsim ended with {status}: {self.log()}")
        check(errors == "", f"camsim wrote on its standard error: {errors}")
