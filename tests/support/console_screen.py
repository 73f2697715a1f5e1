"""What the Python tiers (tests/lab, tests/terminals, tests/ser2net) share about the console's
screen: the prompt's row, the line of the wait for a key, and the help screen, which the build
writes from the program's own table (viewpost_help_rows in tests/support/CMakeLists.txt), one
row a line; each tier is given the file's path as --help-screen."""

from pathlib import Path

# The address prompt's row as the screen shows it, its trailing blank dropped.
PROMPT = "Camera address ?"
# What a fatal error's report is followed by on an interactive terminal.
KEY_WAIT = "Hit any key to return to system"


def help_screen(path):
    """The help screen's rows, from the top row; the rows below them are blank."""
    try:
        text = Path(path).read_text(encoding="ascii")
    except OSError as error:
        raise SystemExit(f"no help screen: {error} (the build writes it)") from error
    if not text.endswith("\n"):
        raise SystemExit(f"{path}: not the help screen's rows, one a line")
    return text[:-1].split("\n")
