#!/usr/bin/env python3
"""Records the bytes that the terminal it runs in sends, in the modes viewpost asks for.

    keyrec.py RECORD STOP

Run by the session in the terminal under test, before the program. Like the program it sets
the terminal raw, takes the alternate screen, asks for Alt as an Esc in front (xterm's mode
1036, saved first) and pushes the first level of the kitty keyboard protocol, so that each key
sends here what it sends to the program. It writes "ready" to RECORD once it is set, then one
line for every read, the bytes in hex, until the file STOP exists; then it puts the terminal
back as it found it.
"""

import os
import select
import sys
import termios
import tty

TAKE = b"\033[?1049h\033[?1036s\033[?1036h\033[>1u"
GIVE_BACK = b"\033[<u\033[?1036r\033[?1049l"


def main():
    record_path, stop_path = sys.argv[1:]
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    os.write(1, TAKE + b"recording keys\r\n")
    try:
        with open(record_path, "wb", buffering=0) as record:
            record.write(b"ready\n")
            while not os.path.exists(stop_path):
                readable, _, _ = select.select([0], [], [], 0.05)
                if readable:
                    data = os.read(0, 1024)
                    record.write(data.hex(" ").encode() + b"\n")
    finally:
        os.write(1, GIVE_BACK)
        termios.tcsetattr(0, termios.TCSAFLUSH, saved)


if __name__ == "__main__":
    main()
