#!/usr/bin/env python3
"""The terminals: viewpost in real terminal emulators, under a private X server.

    terminals.py --work DIR --program PATH --camsim PATH --help-screen FILE NAME
                                                               runs one terminal's checks
    terminals.py list                                          the terminals' names
    terminals.py table                                         the terminals, as Markdown
    terminals.py summary --work DIR                            the last runs' results and the
                                                               bytes each terminal sent

Each terminal of TERMINALS starts on an Xvfb of its own, 100 by 35, running a session script in
a run folder that also holds camsim's link: the script records the bytes every key of the walk
sends (keyrec.py, in the modes the program asks for), saves `stty -g` and `stty size`, draws
the shell's screen (a prompt with the cursor after it in a steady underline, and two red cells
by which the harness finds the cells in pictures of the window), runs the program, saves its
exit status, `stty -g` and `stty size` again, and leaves an interactive shell. The keys come
from xdotool as real X key events; the pictures come from Xvfb's screen (framebuffer.py).

The main session looks at the shell's cursor a while, then at the prompt: the cell after
"Camera address ? " must be a light block, in insert mode (Insert) its lower half, whatever the
terminal's own cursor looks like. Then the address, ended with keypad Enter, and every check of
WALK, each key's packets read off camsim's log before the next key; the exit status, in screen
and tmux the window's text (nothing of the console left in it), the terminal's settings and the
shell, by a command line typed into it; last the shell's cursor, which must look as it did
before and blink only if it did. screen and tmux run one more session with their alternate
screen the other way. Terminals in an xterm (xterm itself, and screen, tmux and ssh inside it)
run two sessions in a stock xterm, without metaSendsEscape, one in a UTF-8 locale and one in an
8-bit one: there the xterm's Alt-Q quits or is no key at all. Every terminal runs a session in
a window of 80 by 24, too small for the screen: the program asks it to grow, and either goes on
(Alt-Q, 0, the window asked back to its size) or ends with 5 after its report and key wait, a
note on standard error saying what the window has; in an xterm, also with allowWindowOps.

Ends with 0 when every check passes, 1 when one fails, 77 when the terminal or the X server
cannot be had here. The run folder <work>/runs/NAME keeps camsim's logs, the recorded bytes,
the settings and results.json.
"""

import argparse
import fcntl
import getpass
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import struct
import sys
import tempfile
import termios
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import desktop  # noqa: E402
import framebuffer  # noqa: E402
from camera_wire import (CONFIG_MENU, FOCUS_FAR, FOCUS_NEAR, FOCUS_STOP,  # noqa: E402
                         IRIS_CLOSE, IRIS_OPEN, IRIS_STOP, PAN_LEFT, PAN_RIGHT, PAN_STOP,
                         PORT_BITS, TILT_DOWN, TILT_STOP, TILT_UP, ZOOM_IN, ZOOM_OUT,
                         ZOOM_STOP, Camsim, Failed, check, eventually, packets)
from console_screen import PROMPT, help_screen  # noqa: E402
from desktop import Display, ProcessTree, Sshd, TerminalSkip, require  # noqa: E402

HERE = Path(__file__).resolve().parent
SKIPPED = 77


NOTHING = b""

# Every check of the walk, in the order typed, each a list of keys (as xdotool names them) and
# what the camera at address 1 gets for each, from the state the keys before left. Each check
# but the capitals leaves every movement stopped, so that a failing check spoils at most the
# next. With Num Lock off the keypad's 4, 6, 8 and 2 are cursor keys, as on the PC keyboard;
# its other keys are Home, End and the like, which the console has no use for.
WALK = [
    ("cursor keys", [
        ("Right", packets(PAN_RIGHT)),
        ("Left", packets(PAN_STOP, PAN_LEFT)),
        ("Left", packets(PAN_STOP)),
        ("Up", packets(TILT_UP)),
        ("Down", packets(TILT_STOP, TILT_DOWN)),
        ("Down", packets(TILT_STOP)),
    ]),
    ("keypad cursor keys", [
        ("KP_Right", packets(PAN_RIGHT)),
        ("KP_Left", packets(PAN_STOP, PAN_LEFT)),
        ("KP_Left", packets(PAN_STOP)),
        ("KP_Up", packets(TILT_UP)),
        ("KP_Down", packets(TILT_STOP, TILT_DOWN)),
        ("KP_Down", packets(TILT_STOP)),
    ]),
    ("letters", [
        ("z", packets(ZOOM_IN)),
        ("x", packets(ZOOM_STOP, ZOOM_OUT)),
        ("x", packets(ZOOM_STOP)),
        ("a", packets(FOCUS_FAR)),
        ("s", packets(FOCUS_STOP, FOCUS_NEAR)),
        ("s", packets(FOCUS_STOP)),
        ("q", packets(IRIS_OPEN)),
        ("w", packets(IRIS_STOP, IRIS_CLOSE)),
        ("w", packets(IRIS_STOP)),
    ]),
    # Left running: zoom out, focus near and iris close, for Space.
    ("capitals", [
        ("shift+z", packets(ZOOM_IN)),
        ("shift+x", packets(ZOOM_STOP, ZOOM_OUT)),
        ("shift+a", packets(FOCUS_FAR)),
        ("shift+s", packets(FOCUS_STOP, FOCUS_NEAR)),
        ("shift+q", packets(IRIS_OPEN)),
        ("shift+w", packets(IRIS_STOP, IRIS_CLOSE)),
    ]),
    ("Space", [
        ("Right", packets(PAN_RIGHT)),
        ("Up", packets(TILT_UP)),
        ("space", packets(PAN_STOP, TILT_STOP, FOCUS_STOP, ZOOM_STOP, IRIS_STOP)),
        ("space", NOTHING),
    ]),
    ("F1 to F4", [
        ("F1", packets(PORT_BITS | 0b0001)),
        ("F2", packets(PORT_BITS | 0b0011)),
        ("F3", packets(PORT_BITS | 0b0111)),
        ("F4", packets(PORT_BITS | 0b1111)),
        ("F1", packets(PORT_BITS | 0b1110)),
        ("F2", packets(PORT_BITS | 0b1100)),
        ("F3", packets(PORT_BITS | 0b1000)),
        ("F4", packets(PORT_BITS | 0b0000)),
    ]),
    ("F10", [
        ("F10", packets((CONFIG_MENU, 1))),
        ("F10", packets((CONFIG_MENU, 2))),
    ]),
    ("keys that do nothing", [(key, NOTHING) for key in [
        "shift+F1", "ctrl+Up", "ctrl+Down", "ctrl+Left", "ctrl+Right",
        "KP_Home", "KP_Prior", "KP_Begin", "KP_End", "KP_Next", "KP_Insert", "KP_Delete",
        "F5", "F11", "F12", "Escape", "Tab", "Home", "End", "Insert", "Delete", "Prior", "Next",
    ]]),
    # The stops of what runs, then the end, and nothing after them.
    ("Alt-Q", [
        ("Right", packets(PAN_RIGHT)),
        ("z", packets(ZOOM_IN)),
        ("alt+q", packets(PAN_STOP, ZOOM_STOP)),
    ]),
]
DELIVERY_CHECK = "keys delivered"
PROMPT_CHECK = "cursor at the prompt"
INSERT_CHECK = "insert cursor at the prompt"
QUIT_CHECK = WALK[-1][0]
WINDOW_CHECK = "nothing left after exit"
CURSOR_AFTER_CHECK = "cursor shape after exit"
SMALL_CHECK = "small window"
SMALL_OPS_CHECK = "small window, allowWindowOps"
SMALL_WINDOW_NOTE = ("viewpost: this window has {rows} rows of {columns} columns; the console "
                     "needs 30 rows of 80 columns. Enlarge the window or make its font "
                     "smaller, and start again (xterm grows it itself with "
                     "XTerm*allowWindowOps: true).\n")
ADDRESS_KEYS = ["1", "Return"]
# The main session ends the address with keypad Enter, which tmux passes on as a line feed.
KEYPAD_ADDRESS_KEYS = ["1", "KP_Enter"]
# A stock xterm sends Alt-q with the eighth bit set: in a UTF-8 locale as the character ñ, in
# an 8-bit one as the byte F1. Each way has a check of its own: its name, the xterm's locale
# and the session's folder.
STOCK_CHECKS = [("Alt-Q, stock xterm, UTF-8", "C.UTF-8", "stock-utf8"),
                ("Alt-Q, stock xterm, 8-bit", "C", "stock-8bit")]
STOCK_KEYS = ["alt+q"]
ESCAPE_THEN_Q = ("Escape", "q")

# Names for the keys in reports and tables.
KEY_NAMES = {"space": "Space", "Escape": "Esc", "Prior": "PgUp", "Next": "PgDn",
             "Return": "Enter", "KP_Prior": "KP_PgUp", "KP_Next": "KP_PgDn"}


def key_name(key):
    if " " in key:  # keys pressed in one go
        return " then ".join(key_name(one) for one in key.split())
    *modifiers, base = key.split("+")
    base = KEY_NAMES.get(base, base)
    return "-".join([modifier.capitalize() for modifier in modifiers] + [base])


def recorded_keys():
    """Every key the session presses, once each, in the order of the walk."""
    keys = []
    walk = [key for _, steps in WALK for key, _ in steps]
    for key in ADDRESS_KEYS + KEYPAD_ADDRESS_KEYS + walk:
        if key not in keys:
            keys.append(key)
    return keys


# What the checks of the window look at. The prompt's cursor stands after "Camera address ? ";
# the console's texts (console_texts) must not stay in the window after the end.
PROMPT_CURSOR_CELL = (1, 18)
PROMPT_WAIT = 5.0
LIGHT_CELL = 0.85   # the share of a cell's pixels that are light, where it is a light block
DARK_CELL = 0.9     # and dark, where it is dark
LETTER_LIGHT = 0.05  # a letter has at least this share of light pixels

# Timing. The console takes a key at most every 0.05 s; a key's packets follow within a few
# milliseconds of its taking. tmux holds a lone Esc for its escape-time of 0.5 s and screen for
# 0.3 s, to see whether more follows, and the program holds it another 0.5 s: the key after Esc
# waits longer.
PACKETS_WAIT = 3.0
SETTLE = 0.12
QUIET_SETTLE = 0.25
LONE_ESCAPE_SETTLE = 1.5
EXIT_WAIT = 5.0


def settle_after(key):
    return LONE_ESCAPE_SETTLE if key == "Escape" else QUIET_SETTLE


def hex_of(data):
    return " ".join(f"{byte:02X}" for byte in data) if data else "nothing"


def readable_bytes(hex_text):
    """Recorded bytes as a person reads them: ESC, printable characters, the rest in hex."""
    if not hex_text:
        return "(nothing)"
    names = {0x1B: "ESC", 0x09: "TAB", 0x0D: "CR", 0x0A: "LF", 0x20: "SP", 0x7F: "DEL"}
    shown = []
    for byte in bytes.fromhex(hex_text):
        shown.append(names.get(byte) or (chr(byte) if 0x21 <= byte < 0x7F else f"{byte:02X}"))
    return " ".join(shown)


# The terminals.

@dataclass
class Terminal:
    name: str
    title: str
    # Programs it needs besides the X server, each with its Debian package.
    needs: list
    # How it starts: start(session, stock) gives the command line of the terminal running
    # the session's script; with stock, its xterm has no metaSendsEscape.
    start: Callable
    # The one setting it needs for the program's keys, as the table shows it.
    setting: str = "none"
    # What it does otherwise than the others, as far as the program sees.
    difference: str = ""
    # Files of its private configuration, relative to the run folder.
    files: dict = field(default_factory=dict)
    # Keys for which it sends nothing, keeping them for itself or having no sequence.
    silent: tuple = ()
    # For terminals in an xterm: what a stock xterm's Alt-Q does there ("quits" or "ignored").
    stock_alt_q: Optional[str] = None
    # What a window too small for the screen does when the program asks it to grow: "grows"
    # or "stays"; for terminals in an xterm, also in an xterm that allows window operations.
    small_window: str = "stays"
    small_window_ops: Optional[str] = None
    # For the multiplexers: how the text of the session's window is read (window_text(session)
    # gives its lines), whether the main session has an alternate screen, and the session that
    # has it the other way: its check's name and its configuration files.
    window_text: Optional[Callable] = None
    alternate_screen: bool = True
    other_screen: Optional[tuple] = None
    after_exit: str = "not read: its own alternate screen"


GEOMETRY = "100x35"
# Smaller than the program's 80 by 30, as the stock xterm's 80 by 24.
SMALL_GEOMETRY = "80x24"
META_SENDS_ESCAPE = "XTerm*metaSendsEscape: true"
WINDOW_OPS = "XTerm*allowWindowOps: true"


def xterm(inner):
    """An xterm running `inner` (the session's argv, or what wraps it)."""
    def start(session, stock):
        meta = [] if stock else ["-xrm", META_SENDS_ESCAPE]
        resources = [option for resource in session.resources for option in ["-xrm", resource]]
        return ["xterm", "-geometry", session.geometry, "-title", session.title, *meta,
                *resources, "-e", *inner(session)]
    return start


def plain(session):
    return session.script


def in_screen(session):
    return ["screen", "-c", str(session.config("screenrc")), "-S", session.folder.name,
            *session.script]


def screen_text(session):
    """The lines of screen's window, from its hardcopy."""
    path = session.folder / "hardcopy"
    path.unlink(missing_ok=True)
    subprocess.run(["screen", "-S", session.folder.name, "-X", "hardcopy", str(path)],
                   env=session.run.environment(session), capture_output=True, timeout=10)
    if not eventually(path.exists, timeout=3):
        raise Failed("screen wrote no hardcopy of its window")
    return path.read_text(errors="replace").splitlines()


def tmux_socket(session):
    return str(session.run.sockets / f"tmux-{session.folder.name}")


def in_tmux(session):
    return ["tmux", "-S", tmux_socket(session), "-f", str(session.config("tmux.conf")),
            "new-session", shlex.join(session.script)]


def tmux_text(session):
    """The lines of tmux's pane, as capture-pane shows them."""
    result = subprocess.run(["tmux", "-S", tmux_socket(session), "capture-pane", "-p"],
                            env=session.run.environment(session), capture_output=True,
                            text=True, timeout=10)
    if result.returncode != 0:
        raise Failed(f"tmux capture-pane: {result.stderr.strip()}")
    return result.stdout.splitlines()


def over_ssh(session):
    return session.run.sshd.client(f"cd {shlex.quote(str(session.folder))} && "
                                   f"exec {shlex.join(session.script)}")


def urxvt(session, stock):
    return ["urxvt", "-geometry", session.geometry, "-title", session.title,
            "-xrm", "URxvt.perl-ext-common:", "-pe", "", "-e", *session.script]


def xfce4_terminal(session, stock):
    return ["xfce4-terminal", "--disable-server", f"--geometry={session.geometry}",
            f"--title={session.title}", "--hide-menubar", "-x", *session.script]


def kitty(session, stock):
    columns, rows = session.geometry.split("x")
    return ["kitty", "--config", "NONE", "--title", session.title,
            "-o", f"initial_window_width={columns}c", "-o", f"initial_window_height={rows}c",
            "-o", "remember_window_size=no", "-o", "update_check_interval=0",
            "-o", "confirm_os_window_close=0", "-o", "enable_audio_bell=no",
            "-o", "allow_remote_control=no", *session.script]


def putty(session, stock):
    """PuTTY as operators use it: SSH to the machine (the loopback sshd), with a key."""
    command = session.folder / "putty-command"
    command.write_text(f"cd {shlex.quote(str(session.folder))} && "
                       f"exec {shlex.join(session.script)}\n")
    return ["putty", *session.run.sshd.putty_options(), "-t", "-m", str(command),
            "-geometry", session.geometry, "-title", session.title, "127.0.0.1"]


def konsole(session, stock):
    columns, rows = session.geometry.split("x")
    return ["konsole", "--separate", "--nofork", "--hide-menubar", "--hide-tabbar",
            "-p", f"TerminalColumns={columns}", "-p", f"TerminalRows={rows}",
            "-e", *session.script]


XTERM = ("xterm", "xterm")
# The xterms of the main sessions have metaSendsEscape, the setting an operator is told to give
# them; the stock sessions show what happens without it.
AS_ESCAPE = "none: the program asks for Alt as Esc itself (mode 1036)"
IN_XTERM = ("xterm's metaSendsEscape: true, for Alt-Q; the program's own request for it stops "
            "at {}")
# screen's alternate screen is off unless asked for; tmux's is on unless turned off.
SCREENRC = "startup_message off\nautodetach off\nvbell off\n"
TMUX_CONF = "set -g status off\nset -g destroy-unattached on\n"
STOCK_AS_CHARACTER = ("a stock xterm's Alt-q reaches the program as ñ (C3 B1), in an 8-bit "
                      "locale as {}: no key, so Esc then q quits")
# PuTTY's Ctrl with a cursor key by default sends the key of the other cursor mode (SS3 A
# where the mode is normal): that is the plain key, and Ctrl-Up would tilt.
PUTTY_SETTING = ("Ctrl with the cursor keys as xterm does: Keyboard, \"Shift/Ctrl/Alt with the "
                 "arrow keys\", \"xterm-style bitmap\" (ShiftedArrowKeys=1); by default "
                 "Ctrl-Up is Up in the other cursor mode, and tilts")
PUTTY_DIFFERENCE = ("F1 to F4 as CSI 11~ to 14~ (its function keys \"ESC[n~\"), Shift-F1 as "
                    "F11 (CSI 23~), Home and End as CSI 1~ and 4~, the keypad's 5 as CSI G; "
                    "keypad Enter as Enter")
TERMINALS = [
    Terminal("xterm", "xterm", [XTERM], xterm(plain), setting=AS_ESCAPE, stock_alt_q="quits",
             small_window_ops="grows"),
    Terminal("urxvt", "rxvt-unicode", [("urxvt", "rxvt-unicode")], urxvt,
             difference="F1 to F4 as CSI 11~ to 14~, Shift-F1 as F11 (CSI 23~), Ctrl with the "
                        "cursor keys as SS3 a to d, Home and End as CSI 7~ and 8~",
             silent=("KP_Begin",), small_window="grows"),
    # xfce4-terminal draws with VTE, GNOME's terminal widget, as GNOME Terminal does: the keys'
    # bytes are VTE's, so this run stands for GNOME Terminal too. Only the shortcuts are each
    # terminal's own: GNOME Terminal's F1, F10 (its menu accelerator) and F11 are off in its
    # Preferences.
    Terminal("xfce4_terminal", "xfce4-terminal (VTE, as GNOME Terminal)",
             [("xfce4-terminal", "xfce4-terminal")],
             xfce4_terminal,
             setting="its shortcuts for F1 (help) and F10 (menu) off: ShortcutsNoHelpkey and "
                     "ShortcutsNoMenukey in terminalrc",
             difference="F11 is its full-screen key",
             files={"config/xfce4/terminal/terminalrc":
                    "[Configuration]\nShortcutsNoHelpkey=TRUE\nShortcutsNoMenukey=TRUE\n"},
             silent=("F11",), small_window="grows"),
    Terminal("kitty", "kitty", [("kitty", "kitty")], kitty,
             difference="F1 to F4 as CSI P, Q, R, S (F3's CSI R is also the form of a cursor "
                        "position report); the keypad, Esc and Alt-q in the kitty keyboard "
                        "protocol (CSI ... u), which the program asks for"),
    Terminal("putty", "PuTTY, over SSH on the loopback",
             [("putty", "putty"), ("puttygen", "putty-tools"), ("sshd", "openssh-server"),
              ("ssh-keygen", "openssh-client")], putty,
             setting=PUTTY_SETTING, difference=PUTTY_DIFFERENCE,
             files={"home/.putty/sessions/Default%20Settings": "ShiftedArrowKeys=1\n"},
             small_window="grows"),
    # Konsole keeps its last window's size for the next one, unless told not to.
    Terminal("konsole", "Konsole", [("konsole", "konsole")], konsole,
             setting="none for the program's keys; KDE's What's This on Shift-F1 swallows the "
                     "key after it, so it is off here (WhatsThis=none in kdeglobals)",
             difference="F11 is its full-screen key; Shift-F1 as SS3 2 P",
             files={"config/kdeglobals": "[Shortcuts]\nWhatsThis=none\n",
                    "config/konsolerc": "[KonsoleWindow]\nRememberWindowSize=false\n"},
             silent=("F11",), small_window="grows"),
    Terminal("screen_in_xterm", "GNU screen in xterm", [XTERM, ("screen", "screen")],
             xterm(in_screen), setting=IN_XTERM.format("screen"),
             difference="Home and End as CSI 1~ and 4~, the keypad's 5 as SS3 E; "
                        + STOCK_AS_CHARACTER.format("the byte F1"),
             files={"screenrc": SCREENRC}, stock_alt_q="ignored", small_window_ops="stays",
             window_text=screen_text, alternate_screen=False,
             after_exit="hardcopy, with altscreen off (its default) and on",
             other_screen=("nothing left after exit, altscreen on",
                           {"screenrc": SCREENRC + "altscreen on\n"})),
    Terminal("tmux_in_xterm", "tmux in xterm", [XTERM, ("tmux", "tmux")], xterm(in_tmux),
             setting=IN_XTERM.format("tmux"),
             difference="Home and End as CSI 1~ and 4~, the keypad's 5 as SS3 E, a lone Esc "
                        "0.5 s late (escape-time); "
                        + STOCK_AS_CHARACTER.format("nothing at all"),
             files={"tmux.conf": TMUX_CONF}, stock_alt_q="ignored", small_window_ops="stays",
             window_text=tmux_text,
             after_exit="capture-pane, with alternate-screen on (its default) and off",
             other_screen=("nothing left after exit, alternate-screen off",
                           {"tmux.conf": TMUX_CONF + "set -g alternate-screen off\n"})),
    Terminal("ssh_in_xterm", "ssh -tt on the loopback, in xterm",
             [XTERM, ("sshd", "openssh-server"), ("ssh", "openssh-client")], xterm(over_ssh),
             setting=AS_ESCAPE + ", through ssh", stock_alt_q="quits", small_window_ops="grows"),
]
BY_NAME = {terminal.name: terminal for terminal in TERMINALS}


def checks_of(terminal):
    """The checks of a terminal, in the order they run."""
    names = [DELIVERY_CHECK, PROMPT_CHECK, INSERT_CHECK] + [name for name, _ in WALK]
    names += ["exit status 0"] + ([WINDOW_CHECK] if terminal.window_text else [])
    names += ["terminal settings put back", "shell usable", CURSOR_AFTER_CHECK]
    names += [terminal.other_screen[0]] if terminal.other_screen else []
    names += [name for name, _, _ in STOCK_CHECKS] if terminal.stock_alt_q else []
    return names + [SMALL_CHECK] + ([SMALL_OPS_CHECK] if terminal.small_window_ops else [])


# The camera's end of the line.

class Camera(Camsim):
    """camsim publishing its link as com1 in a session's folder, logging every byte."""

    def __init__(self, camsim, folder, tree):
        self.link = folder / "com1"
        super().__init__(camsim, folder, ["--link", str(self.link)], start=tree.start)
        self.device = os.path.realpath(self.link)


# Sessions.

# The shell's screen before the program: a prompt "$ " on the first row, with the cursor after
# it in a steady underline (DECSCUSR 4, which no terminal has by default, so that any shape the
# program leaves shows), two cells painted red that show the harness where the cells stand, and
# a line of text.
SHELL_CURSOR_CELL = (1, 3)
SHELL_BLANK_CELL = (1, 5)
MARKS = [(3, 1), (5, 21)]
BEFORE_TEXT = "the shell before viewpost"
SHELL_SCREEN = ("\\033[0m\\033[H\\033[2J"
                + "".join(f"\\033[{row};{column}H\\033[41m \\033[0m" for row, column in MARKS)
                + f"\\033[7;1H{BEFORE_TEXT}\\033[1;1H\\033[4 q$ ")

SESSION_SCRIPT = """\
# The session in the terminal under test: the keys' bytes recorded, the shell's screen drawn,
# then, once the harness has looked at it, the program with the terminal's settings and size
# saved around it and its standard error kept, then an interactive shell for the harness to
# type into.
export LANG=C.UTF-8
unset LC_ALL
{python} {keyrec} keys.rec keys.stop
stty -g > stty.new && mv stty.new stty.before
stty size > size.new && mv size.new size.before
printf '{shell_screen}'
: > shell.drawn
while [ ! -e program.go ]; do sleep 0.05; done
sh -c 'echo $$ > program.pid; exec "$0"' {program} 2> program.stderr
echo $? > status.new && mv status.new status
stty -g > stty.new && mv stty.new stty.after
stty size > size.new && mv size.new size.after
: > shell.started
PS1='$ ' exec sh -i
"""


def program_tty(pid):
    return os.readlink(f"/proc/{pid}/fd/0")


def terminal_is_raw(pid):
    """Whether the terminal of process `pid` has line editing off (the program has taken it)."""
    try:
        fd = os.open(program_tty(pid), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        return False
    try:
        return not termios.tcgetattr(fd)[3] & termios.ICANON
    finally:
        os.close(fd)


def has_open(pid, device):
    try:
        return any(os.readlink(f"/proc/{pid}/fd/{fd}") == device
                   for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def alive(pid):
    found = desktop.parent_and_state(pid)
    return found is not None and found[1] != "Z"


def window_size(path):
    """(rows, columns) of the terminal at `path`; None when it cannot be read."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        return None
    try:
        rows, columns, _, _ = struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ,
                                                                bytes(8)))
        return rows, columns
    finally:
        os.close(fd)


# The cursor's looks: pictures of one cell, taken some time apart, so that a blink shows. A
# terminal draws the same cell the same way each time: two pictures of one look differ in no
# more than SAME_LOOK pixels; a cursor differs from a blank cell in more (VTE's underline is
# one line of pixels).
CURSOR_LOOKS = 8
CURSOR_LOOK_GAP = 0.15
SAME_LOOK = 2


def distinct_looks(cells):
    """The cells that look different from each other (one for a cursor that does not blink)."""
    looks = []
    for cell in cells:
        if all(framebuffer.differing(cell, look) > SAME_LOOK for look in looks):
            looks.append(cell)
    return looks


class Session:
    """One terminal window running the session script in a folder of its own. A stock
    session's xterm runs without metaSendsEscape, in the locale `stock_locale`. The window
    has `geometry` (columns x rows); `resources` are more X resources for its xterm; `files`
    are configuration files of its own, which take the place of the run's."""

    def __init__(self, run, name, stock_locale=None, geometry=GEOMETRY, resources=(),
                 files=None):
        self.run = run
        self.stock_locale = stock_locale
        self.geometry = geometry
        self.resources = list(resources)
        self.folder = run.folder / name
        self.folder.mkdir(parents=True)
        for file_name, text in (files or {}).items():
            (self.folder / file_name).write_text(text)
        self.title = f"viewpost-terminals {run.terminal.name} {name}"
        self.script = ["sh", str(self.folder / "session.sh")]
        (self.folder / "session.sh").write_text(SESSION_SCRIPT.format(
            python=shlex.quote(sys.executable), keyrec=shlex.quote(str(HERE / "keyrec.py")),
            program=shlex.quote(run.arguments.program), shell_screen=SHELL_SCREEN))
        self.camera = Camera(run.arguments.camsim, self.folder, run.tree)
        self.window_process = None
        self.window = None
        self.program_pid = None
        self.tty = None
        self.keys = {}
        self.grid = None
        self.cursor_before = None
        self.blank_before = None
        self.prompt_before = None

    def config(self, name):
        """The session's own configuration file `name`, or else the run's."""
        own = self.folder / name
        return own if own.exists() else self.run.folder / name

    def start(self):
        command = self.run.terminal.start(self, self.stock_locale is not None)
        command[0] = shutil.which(command[0]) or command[0]
        with open(self.folder / "terminal.log", "wb") as log:
            self.window_process = self.run.tree.start(
                command, cwd=self.folder, env=self.run.environment(self),
                start_new_session=True, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT)
        self.window = self.run.display.window_of(self.window_process.pid)
        self.run.display.focus(self.window)

    # Pictures of the window.

    def picture(self):
        return self.run.display.picture(self.window)

    def cell(self, row, column):
        """A picture of the cell at `row`, `column` (from 1) as the window shows it now."""
        return self.run.display.framebuffer.grab(*self.grid.box(row, column))

    def save_picture(self, name, image=None):
        """Keeps a picture (the whole window by default) in the session's folder; its path."""
        path = self.folder / f"{name}.png"
        (image or self.picture()).save(path)
        return path

    def cursor_looks(self):
        looks = []
        for number in range(CURSOR_LOOKS):
            if number:
                time.sleep(CURSOR_LOOK_GAP)
            looks.append(self.cell(*SHELL_CURSOR_CELL))
        return looks

    def before_program(self, look_at_cursor=False):
        """Once the shell's screen is drawn, finds the cells by its red marks and, if asked,
        looks at the shell's cursor a while; then lets the program start. What cannot be seen
        is left None, for the checks that need it to say so."""
        check(eventually((self.folder / "shell.drawn").exists, timeout=30),
              "the session did not draw the shell's screen")
        origin = self.run.display.geometry(self.window)[:2]

        def grid():
            top = self.picture()
            top = top.crop(0, 0, top.width, top.height // 2)
            found = framebuffer.grid_from_marks(top, MARKS)
            return found and found.moved(*origin)

        self.grid = eventually(grid, timeout=5, step=0.1)
        if self.grid is None:
            self.save_picture("shell-before")
        elif look_at_cursor:
            self.cursor_before = self.cursor_looks()
            self.blank_before = self.cell(*SHELL_BLANK_CELL)
            self.prompt_before = self.cell(1, 1)
        (self.folder / "program.go").touch()

    def require_grid(self):
        check(self.grid is not None,
              "the red marks of the shell's screen were not seen, so the cells were not found "
              f"(the window as it was: {self.folder / 'shell-before.png'})")

    def press(self, key):
        self.run.display.press(key)

    # The bytes of each key, recorded in the terminal before the program runs.

    def record_keys(self, keys):
        """Presses each key (a group of keys separated by blanks goes in one go), keeping the
        hex of the bytes it sent in self.keys; then ends the recorder."""
        path = self.folder / "keys.rec"

        def lines():
            return path.read_text().splitlines() if path.exists() else []

        check(eventually(lambda: lines()[:1] == ["ready"], timeout=30),
              "the key recorder did not start in the terminal")
        for key in keys:
            before = len(lines())
            self.run.display.press_together(*key.split())
            eventually(lambda: len(lines()) > before, timeout=settle_after(key) + 0.5)
            count = len(lines())
            while True:  # until no more pieces come
                time.sleep(0.15)
                if len(lines()) == count:
                    break
                count = len(lines())
            self.keys[key] = " ".join(lines()[before:])
        (self.folder / "keys.stop").touch()
        (self.folder / "keys.txt").write_text("".join(
            f"{key_name(key)}: {readable_bytes(data)}\n" for key, data in self.keys.items()))

    def sent(self, key):
        return readable_bytes(self.keys.get(key, ""))

    # The program.

    def start_program(self):
        """Lets the program start, if the shell's screen was not looked at, and waits until it
        has taken the terminal: at the address prompt, or at the key wait of an end."""
        (self.folder / "program.go").touch()
        pid_path = self.folder / "program.pid"
        check(eventually(lambda: pid_path.exists() and pid_path.read_text().strip(),
                         timeout=20), "the program did not start")
        self.program_pid = int(pid_path.read_text())
        self.tty = program_tty(self.program_pid)
        check(eventually(lambda: terminal_is_raw(self.program_pid), timeout=10),
              "the program did not take the terminal")

    def enter_address(self, keys=ADDRESS_KEYS):
        for key in keys:
            self.press(key)
        check(eventually(lambda: has_open(self.program_pid, self.camera.device), timeout=10),
              "the program did not open its line after the address")
        time.sleep(0.3)  # the help screen is drawn

    def step(self, keys, expected):
        """Presses a key (or keys in one go); what came on the wire for it."""
        before = len(self.camera.bytes())
        self.run.display.press_together(*keys.split())
        if expected:
            eventually(lambda: len(self.camera.bytes()) >= before + len(expected),
                       timeout=PACKETS_WAIT)
            time.sleep(SETTLE)
        else:
            time.sleep(settle_after(keys))
        return self.camera.bytes()[before:]

    def exit_status(self, timeout=EXIT_WAIT):
        path = self.folder / "status"
        if not eventually(path.exists, timeout=timeout):
            return None
        return int(path.read_text())

    def end_program(self):
        """Ends a program that did not end by its keys; its exit status."""
        if self.program_pid and alive(self.program_pid):
            os.kill(self.program_pid, signal.SIGTERM)
        return self.exit_status()

    def check_settings(self):
        before = (self.folder / "stty.before").read_text()
        after_path = self.folder / "stty.after"
        check(eventually(after_path.exists), "no settings were saved after the program")
        after = after_path.read_text()
        check(before == after, f"stty -g before {before.strip()}, after {after.strip()}")

    def check_shell(self):
        check(eventually((self.folder / "shell.started").exists),
              "the session did not reach its shell")
        self.run.display.type("echo shell-ok > shell.ok")
        self.press("Return")
        done = self.folder / "shell.ok"
        check(eventually(lambda: done.exists() and done.read_text() == "shell-ok\n"),
              "the shell did not run a typed command line")

    def standard_error(self):
        path = self.folder / "program.stderr"
        return path.read_text(errors="replace") if path.exists() else ""

    def saved_size(self, name):
        """(rows, columns) that the session saved with stty size in the file `name`."""
        path = self.folder / name
        check(eventually(path.exists), f"the session saved no {name}")
        rows, columns = path.read_text().split()
        return int(rows), int(columns)

    # The cursor at the prompt, drawn by the program in the cell after "Camera address ? ".

    def check_prompt_cursor(self, insert):
        """The prompt's first letter is there, the cell after the prompt is a light block (in
        insert mode its lower half is light, its upper half dark), and the cells on either
        side of it are dark."""
        self.require_grid()
        row, column = PROMPT_CURSOR_CELL
        measured = {}

        def drawn():
            cursor = self.cell(row, column)
            third = cursor.height // 3
            measured.update(
                letter=framebuffer.light_share(self.cell(row, 1)),
                before=framebuffer.dark_share(self.cell(row, column - 1)),
                after=framebuffer.dark_share(self.cell(row, column + 1)),
                whole=framebuffer.light_share(cursor),
                upper=framebuffer.dark_share(cursor.crop(0, 0, cursor.width, third)),
                lower=framebuffer.light_share(
                    cursor.crop(0, cursor.height - third, cursor.width, third)))
            if insert:
                looks = measured["upper"] >= DARK_CELL and measured["lower"] >= LIGHT_CELL
            else:
                looks = measured["whole"] >= LIGHT_CELL
            return (looks and measured["letter"] >= LETTER_LIGHT
                    and measured["before"] >= DARK_CELL and measured["after"] >= DARK_CELL)

        if eventually(drawn, timeout=PROMPT_WAIT, step=0.1):
            return
        name = "prompt-insert" if insert else "prompt"
        path = self.save_picture(name)
        self.save_picture(f"{name}-cell", self.cell(row, column).scaled(8))
        look = (f"its upper third {measured['upper']:.0%} dark and its lower third "
                f"{measured['lower']:.0%} light" if insert
                else f"{measured['whole']:.0%} of it light")
        raise Failed(f"the cell after the prompt (row {row}, column {column}) has {look}; the "
                     f"cell before it is {measured['before']:.0%} dark, the one after it "
                     f"{measured['after']:.0%}, the prompt's C {measured['letter']:.0%} light "
                     f"(the window: {path})")

    # The shell's cursor after the program, against what it was before.

    def check_cursor_after(self):
        """At the shell's prompt again, in the same cell, the cursor looks as it did before the
        program, and blinks if and only if it did."""
        self.require_grid()
        check(self.cursor_before is not None, "the cursor was not looked at before the program")
        # The prompt in the first row again, where it was before.
        self.run.display.type("printf '\\033[H\\033[2J'")
        self.press("Return")

        def prompt_back():
            return (framebuffer.differing(self.cell(1, 1), self.prompt_before) <= SAME_LOOK
                    and all(framebuffer.differing(self.cell(1, column), self.blank_before)
                            <= SAME_LOOK for column in [4, 5]))

        if not eventually(prompt_back, timeout=5, step=0.1):
            raise Failed("the shell's prompt did not come back to the first row after printf "
                         f"(the window: {self.save_picture('shell-after')})")
        time.sleep(CURSOR_LOOK_GAP)
        after = self.cursor_looks()
        blank_after = self.cell(*SHELL_BLANK_CELL)
        looks_before, looks_after = distinct_looks(self.cursor_before), distinct_looks(after)

        def shown(looks, blank):  # of a blinking cursor, its look when shown
            return max(looks, key=lambda look: framebuffer.differing(look, blank))

        before_shown = shown(looks_before, self.blank_before)
        after_shown = shown(looks_after, blank_after)
        wrong = []
        if framebuffer.differing(before_shown, self.blank_before) <= SAME_LOOK:
            wrong.append("no cursor was seen at the shell's prompt before the program")
        if framebuffer.differing(after_shown, blank_after) <= SAME_LOOK:
            wrong.append("no cursor is seen at the shell's prompt after the program")
        elif framebuffer.differing(before_shown, after_shown) > SAME_LOOK:
            wrong.append(f"it looks different after the program: "
                         f"{framebuffer.differing(before_shown, after_shown)} of the "
                         f"{after_shown.width * after_shown.height} pixels of its cell changed")
        if len(looks_before) == 1 and len(looks_after) > 1:
            wrong.append("it blinks after the program, and did not before")
        if len(looks_before) > 1 and len(looks_after) == 1:
            wrong.append("it blinked before the program, and does not after")
        for name, look in [("cursor-before", before_shown), ("cursor-after", after_shown)]:
            self.save_picture(name, look.scaled(8))
        check(not wrong, "; ".join(wrong) + f" (the cell, 8 times larger: {self.folder}/"
                                           "cursor-before.png and cursor-after.png)")

    # The window's text after the program, in screen and tmux.

    def check_window_after(self, alternate_screen):
        """Nothing of the console is left in the window. With an alternate screen the shell's
        screen from before the program is back; without one, the window was cleared, and holds
        nothing but the shell's prompt."""
        check(eventually((self.folder / "shell.started").exists),
              "the session did not reach its shell")
        lines = []

        def wrong():
            found = [f"{text!r} is still there" for text in self.run.console_texts
                     if any(text in line for line in lines)]
            shown = [line.strip() for line in lines if line.strip()]
            if alternate_screen and not any(BEFORE_TEXT in line for line in lines):
                found.append("the shell's screen from before the program did not come back")
            if not alternate_screen and shown != ["$"]:
                found.append(f"the window shows {shown}, not only the shell's prompt")
            return found

        def settled():
            lines[:] = self.run.terminal.window_text(self)
            return not wrong()

        eventually(settled, timeout=3, step=0.2)
        path = self.folder / "window-after.txt"
        path.write_text("".join(line + "\n" for line in lines))
        problems = wrong()
        check(not problems, "; ".join(problems) + f" (the window's text: {path})")

    def close(self):
        """Leaves the shell, which closes the window; ends what is left and stops camsim."""
        if self.program_pid and alive(self.program_pid):
            self.end_program()
        if (self.folder / "shell.ok").exists() and self.window_process.poll() is None:
            self.run.display.type("exit")
            self.press("Return")
            try:
                self.window_process.wait(10)
            except subprocess.TimeoutExpired:
                pass
        self.run.end_session_processes()
        self.camera.stop()


# One terminal's run.

def console_texts(help_rows):
    """The prompt and every piece of the help screen's rows, pieces apart by two blanks or more
    ("Z - zoom in", "X - zoom out"), so that a row the shell has partly written over is found
    by the rest of it."""
    pieces = [piece for row in help_rows for piece in re.split(r" {2,}", row.strip()) if piece]
    return [PROMPT, *pieces]


class Run:
    def __init__(self, arguments, terminal):
        self.arguments = arguments
        self.console_texts = console_texts(help_screen(arguments.help_screen))
        self.terminal = terminal
        self.folder = Path(arguments.work) / "runs" / terminal.name
        self.results = {}
        self.keys = {}
        self.tree = ProcessTree()
        self.display = None
        self.sshd = None
        self.sockets = None
        self.sessions = []

    def environment(self, session):
        """The environment of a session's terminal: nothing of this process's own but PATH and
        the user, its home and configuration in the run folder, its locale and screen's
        configuration the session's."""
        folders = {name: self.folder / name for name in ["home", "runtime", "config"]}
        for folder in folders.values():
            folder.mkdir(mode=0o700, exist_ok=True)
        return {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(folders["home"]),
            "USER": getpass.getuser(), "LOGNAME": getpass.getuser(),
            "SHELL": "/bin/sh", "LANG": session.stock_locale or "C.UTF-8",
            "XDG_CONFIG_HOME": str(folders["config"]), "XDG_RUNTIME_DIR": str(folders["runtime"]),
            "SCREENDIR": str(self.sockets), "SYSSCREENRC": str(session.config("screenrc")),
            "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory", "LIBGL_ALWAYS_SOFTWARE": "1",
            "QT_QPA_PLATFORM": "xcb",
            **self.display.environment(),
        }

    def end_session_processes(self):
        """Ends what the sessions left running, camsim, the X server and sshd apart."""
        kept = [self.display.process.pid] + ([self.sshd.process.pid] if self.sshd else [])
        cameras = [session.camera.process.pid for session in self.sessions]
        self.tree.end_all(keep=kept + cameras)

    def prepare(self):
        for program, package in self.terminal.needs + [("Xvfb", "xvfb"), ("xdotool", "xdotool")]:
            require(program, package)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        # A socket's path has room for 107 bytes: tmux's and screen's go where it is short.
        self.sockets = Path(tempfile.mkdtemp(prefix="viewpost-terminals-"))
        for name, text in self.terminal.files.items():
            (self.folder / name).parent.mkdir(parents=True, exist_ok=True)
            (self.folder / name).write_text(text)
        desktop.become_subreaper()
        self.display = Display(self.tree, self.folder, self.sockets)
        if any(program == "sshd" for program, _ in self.terminal.needs):
            self.sshd = Sshd(self.tree, self.folder)

    def session(self, name, stock_locale=None, **options):
        session = Session(self, name, stock_locale, **options)
        self.sessions.append(session)
        return session

    def outcome(self, name, body):
        started = time.monotonic()
        try:
            body()
            result = "passed"
        except Failed as failure:
            result = f"FAILED: {failure}"
        self.results[name] = result
        print(f"  {name}: {result} ({time.monotonic() - started:.1f} s)", flush=True)
        return result == "passed"

    def check_delivery(self, session):
        """Every key sent something, but for those the terminal is known to keep quiet."""
        wrong = [f"{key_name(key)} sent {session.sent(key)}" if key in self.terminal.silent
                 else f"{key_name(key)} sent nothing"
                 for key, data in session.keys.items()
                 if bool(data) == (key in self.terminal.silent)]
        check(not wrong, "; ".join(wrong))

    def walk_check(self, session, name, steps):
        def body():
            wrong = []
            for key, expected in steps:
                got = session.step(key, expected)
                if got != expected:
                    wrong.append(f"{key_name(key)} gave {hex_of(got)}, not {hex_of(expected)} "
                                 f"(the terminal sent {session.sent(key)})")
            if name == QUIT_CHECK:
                wire = session.camera.bytes()
                check(session.exit_status() is not None,
                      "; ".join(wrong + ["the program did not end"]))
                time.sleep(SETTLE)  # for camsim to log what the end may have sent
                late = session.camera.bytes()[len(wire):]
                check(not late, f"after the stops came {hex_of(late)}")
            check(not wrong, "; ".join(wrong))
        return self.outcome(name, body)

    def main_session(self):
        session = self.session("main")
        session.start()
        session.record_keys(recorded_keys())
        self.keys = session.keys
        self.outcome(DELIVERY_CHECK, lambda: self.check_delivery(session))
        session.before_program(look_at_cursor=True)
        session.start_program()
        self.outcome(PROMPT_CHECK, lambda: session.check_prompt_cursor(insert=False))
        session.press("Insert")
        self.outcome(INSERT_CHECK, lambda: session.check_prompt_cursor(insert=True))
        session.enter_address(KEYPAD_ADDRESS_KEYS)
        for name, steps in WALK:
            self.walk_check(session, name, steps)
        status = session.exit_status()
        if status is None:
            status = session.end_program()
            ended = f"{status}, after Alt-Q left it running and the harness sent SIGTERM"
        else:
            ended = str(status)

        def ended_well():
            check(status == 0, f"the exit status was {ended}")
            errors = session.standard_error()
            check(errors == "", f"the program wrote on its standard error: {errors!r}")

        self.outcome("exit status 0", ended_well)
        if self.terminal.window_text:
            self.outcome(WINDOW_CHECK,
                         lambda: session.check_window_after(self.terminal.alternate_screen))
        self.outcome("terminal settings put back", session.check_settings)
        self.outcome("shell usable", session.check_shell)
        self.outcome(CURSOR_AFTER_CHECK, session.check_cursor_after)
        session.close()

    def other_screen_session(self, name, files):
        """screen or tmux with its alternate screen the other way than in the main session:
        the address, Alt-Q, and then the window's text."""
        session = self.session("other-screen", files=files)

        def body():
            session.start()
            session.record_keys([])
            session.start_program()
            session.enter_address()
            session.press("alt+q")
            status = session.exit_status()
            check(status == 0, f"Alt-Q gave exit status {status}")
            session.check_window_after(not self.terminal.alternate_screen)
            session.check_settings()
            session.check_shell()

        self.outcome(name, body)
        session.close()

    def small_window_session(self, name, folder, resources, expected):
        """A window of 80 by 24, too small for the screen. Where it grows when asked, the
        program goes on to its prompt and ends by Alt-Q with 0, and asks the window back to
        its size; where it stays, the program ends with 5 after its report and the key wait,
        and says on standard error what the window has and what it needs."""
        session = self.session(folder, geometry=SMALL_GEOMETRY, resources=resources)

        def body():
            session.start()
            session.record_keys([])
            session.start_program()
            rows, columns = session.saved_size("size.before")
            check(rows < 30 or columns < 80,
                  f"the window had {rows} rows of {columns} columns: not too small")
            size = window_size(session.tty)
            grew = size is not None and size[0] >= 30 and size[1] >= 80
            wrong = []
            if grew:
                if expected != "grows":
                    wrong.append(f"the window grew to {size[0]} rows of {size[1]} columns")
                session.enter_address()
                session.press("alt+q")
                status = session.exit_status()
                if status != 0:
                    wrong.append(f"Alt-Q gave exit status {status}")
                note = ""
            else:
                if expected == "grows":
                    wrong.append(f"the window stayed at {rows} rows of {columns} columns")
                session.press("space")  # for the key wait after the report
                status = session.exit_status()
                if status != 5:
                    wrong.append(f"the exit status was {status}, not 5")
                note = SMALL_WINDOW_NOTE.format(rows=rows, columns=columns)
            errors = session.standard_error()
            if errors != note:
                wrong.append(f"standard error had {errors!r}, not {note!r}")
            if not eventually(lambda: window_size(session.tty) == (rows, columns)):
                now = window_size(session.tty)
                wrong.append(f"after the program the window has {now[0]} rows of {now[1]} "
                             f"columns, not {rows} of {columns} as before" if now else
                             "the window's size could not be read after the program")
            check(not wrong, "; ".join(wrong))
            session.check_settings()
            session.check_shell()

        self.outcome(name, body)
        session.close()

    def stock_session(self, name, locale, folder):
        """An xterm without metaSendsEscape: its Alt-Q either quits, where the program's own
        request for an Esc in front reaches the xterm, or comes as a character or byte that is
        no key, and nothing happens. Then Esc and q in one go quit, as Alt-Q typed the long
        way. The terminal is put back and the shell takes a command line, as always."""
        session = self.session(folder, locale)

        def body():
            session.start()
            session.record_keys(STOCK_KEYS + [" ".join(ESCAPE_THEN_Q)])
            session.start_program()
            session.enter_address()
            got = session.step("Right", packets(PAN_RIGHT))
            check(got == packets(PAN_RIGHT), f"Right gave {hex_of(got)}")
            alt_q = f"(the terminal sent {session.sent('alt+q')})"
            if self.terminal.stock_alt_q == "quits":
                got = session.step("alt+q", packets(PAN_STOP))
                status = session.exit_status()
                check(got == packets(PAN_STOP) and status == 0,
                      f"Alt-Q gave {hex_of(got)} and exit status {status} {alt_q}")
            else:
                got = session.step("alt+q", NOTHING)
                running = alive(session.program_pid)
                check(got == NOTHING and running, f"Alt-Q gave {hex_of(got)}"
                      + ("" if running else " and ended the program") + f" {alt_q}")
                got = session.step(" ".join(ESCAPE_THEN_Q), packets(PAN_STOP))
                status = session.exit_status()
                check(got == packets(PAN_STOP) and status == 0,
                      f"Esc then q gave {hex_of(got)} and exit status {status}")
            session.check_settings()
            session.check_shell()

        self.outcome(name, body)
        session.close()

    def not_reached(self, why):
        for name in checks_of(self.terminal):
            self.results.setdefault(name, f"FAILED: not reached: {why}")

    def save(self):
        (self.folder / "results.json").write_text(json.dumps({
            "terminal": self.terminal.name, "results": self.results,
            "keys": {session.folder.name: session.keys for session in self.sessions}},
            indent=1) + "\n")

    def execute(self):
        started = time.monotonic()
        terminal = self.terminal
        session_runs = [self.main_session]
        if terminal.other_screen:
            session_runs.append(lambda: self.other_screen_session(*terminal.other_screen))
        if terminal.stock_alt_q:
            session_runs += [lambda stock=stock: self.stock_session(*stock)
                             for stock in STOCK_CHECKS]
        session_runs.append(lambda: self.small_window_session(
            SMALL_CHECK, "small", [], terminal.small_window))
        if terminal.small_window_ops:
            session_runs.append(lambda: self.small_window_session(
                SMALL_OPS_CHECK, "small-window-ops", [WINDOW_OPS], terminal.small_window_ops))
        try:
            self.prepare()
            for run_session in session_runs:
                try:
                    run_session()
                except (Failed, RuntimeError, OSError) as failure:
                    print(f"  broke off: {failure}", flush=True)
                    self.not_reached(failure)
                    self.end_session_processes()
        finally:
            self.tree.end_all()
            if self.sshd:
                self.sshd.stop()
            if self.display:
                self.display.stop()
            self.tree.end_all()
            if self.sockets:
                shutil.rmtree(self.sockets, ignore_errors=True)
        self.save()
        failed = [name for name, result in self.results.items() if result != "passed"]
        print(f"{self.terminal.name}: {len(self.results) - len(failed)} of "
              f"{len(self.results)} checks passed in {time.monotonic() - started:.1f} s"
              + (f"; failed: {', '.join(failed)}; the run folder: {self.folder}" if failed
                 else ""), flush=True)
        return 1 if failed else 0


# The tables.

def markdown(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |" for row in rows]
    return "\n".join(lines)


SMALL_WINDOW_OUTCOMES = {"grows": "grows when asked",
                         "stays": "stays: status 5, the sizes on standard error"}


def small_window_text(terminal):
    text = SMALL_WINDOW_OUTCOMES[terminal.small_window]
    if terminal.small_window_ops:
        text += "; in an xterm with allowWindowOps it " + (
            "grows" if terminal.small_window_ops == "grows" else "stays too")
    return text


def print_table():
    print(markdown(["Terminal", "Test", "Setting it needs", "Keys it sends nothing for",
                    "Known difference", "A window of 80 by 24", "Window's text after exit"],
                   [[terminal.title, f"terminals.{terminal.name}", terminal.setting,
                     ", ".join(map(key_name, terminal.silent)) or "none",
                     terminal.difference or "none", small_window_text(terminal),
                     terminal.after_exit] for terminal in TERMINALS]))


def print_summary(work):
    """The results of the last run of each terminal, the reasons of the failures, and the
    bytes each terminal sent for each key."""
    runs = {}
    for terminal in TERMINALS:
        path = Path(work) / "runs" / terminal.name / "results.json"
        if path.exists():
            runs[terminal.name] = json.loads(path.read_text())
    names = list(runs)

    def cell(result):
        return "—" if result is None else "pass" if result == "passed" else "FAIL"

    checks = []  # every terminal's checks, each in its place among the others
    for terminal in TERMINALS:
        place = 0
        for name in checks_of(terminal):
            if name not in checks:
                checks.insert(place, name)
            place = checks.index(name) + 1
    print(markdown(["Check", *names],
                   [[name, *[cell(runs[run]["results"].get(name)) for run in names]]
                    for name in checks]))
    print()
    for run in names:
        for name, result in runs[run]["results"].items():
            if result != "passed":
                print(f"- {run}, {name}: {result}")
    for session, keys in [("main", recorded_keys()),
                          *[(folder, STOCK_KEYS + [" ".join(ESCAPE_THEN_Q)])
                            for _, _, folder in STOCK_CHECKS]]:
        having = [run for run in names if session in runs[run]["keys"]]
        if not having:
            continue
        print()
        print(markdown([f"Key ({session})", *having],
                       [[key_name(key), *[readable_bytes(runs[run]["keys"][session].get(key, ""))
                                          for run in having]] for key in keys]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", help="the tier's folder in the build")
    parser.add_argument("--program", help="viewpost_e2e, its first port com1 in its folder")
    parser.add_argument("--camsim")
    parser.add_argument("--help-screen", help="the help screen's rows, written by the build")
    parser.add_argument("command", choices=["list", "table", "summary", *BY_NAME])
    arguments = parser.parse_args()
    if arguments.command == "list":
        print(";".join(BY_NAME))
        return 0
    if arguments.command == "table":
        print_table()
        return 0
    if not arguments.work:
        parser.error("--work is needed")
    if arguments.command == "summary":
        print_summary(arguments.work)
        return 0
    if not (arguments.program and arguments.camsim and arguments.help_screen):
        parser.error("--program, --camsim and --help-screen are needed")
    run = Run(arguments, BY_NAME[arguments.command])
    # Ended from outside (CTest's timeout, a hang-up), it still ends what it started.
    for number in [signal.SIGTERM, signal.SIGHUP]:
        signal.signal(number, lambda number, _: sys.exit(128 + number))
    try:
        return run.execute()
    except TerminalSkip as skip:
        print(f"terminals.{arguments.command} skipped: {skip}")
        return SKIPPED


if __name__ == "__main__":
    sys.exit(main())
