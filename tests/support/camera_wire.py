"""What the Python tiers (tests/lab, tests/terminals) share about the camera's wire: the command
codes, the packets for the camera at address 1, camsim's log of what came from the console, and
the checks that fail a scenario, and the wait for a condition."""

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
