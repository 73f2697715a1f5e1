// What the lab reads off the guest's Linux console, run inside the guest:
//
//   console_probe settings TTY         the terminal's settings and the keyboard's modes, one line
//   console_probe screen VCSA          the cursor, then the screen's rows as text
//   console_probe wait VCSA TEXT SECS  "watching", then "seen" once TEXT is on the screen
//   console_probe cell VCSA ROW COLUMN the glyph and the attribute of one cell, in hex
//
// A screen byte outside printable ASCII is shown as \xNN. The wait looks every 2 ms and ends
// with status 1 when the time runs out.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Screen {
  int rows = 0;
  int columns = 0;
  int cursorRow = 0;
  int cursorColumn = 0;
  std::vector<std::string> text;
  std::vector<unsigned char> cells;  ///< glyph and attribute of each cell, row by row
};

bool readScreen(const char* path, Screen& screen) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0)
    return false;
  std::vector<unsigned char> bytes(4 + 2 * 256 * 256);
  const ssize_t count = ::pread(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  if (count < 4)
    return false;
  screen.rows = bytes[0];
  screen.columns = bytes[1];
  screen.cursorColumn = bytes[2];
  screen.cursorRow = bytes[3];
  if (count < 4 + 2 * screen.rows * screen.columns)
    return false;
  screen.cells.assign(bytes.begin() + 4, bytes.begin() + 4 + 2 * screen.rows * screen.columns);
  screen.text.assign(screen.rows, std::string());
  for (int row = 0; row < screen.rows; ++row) {
    for (int column = 0; column < screen.columns; ++column) {
      const unsigned char glyph = bytes[4 + 2 * (row * screen.columns + column)];
      if (glyph >= 0x20 && glyph < 0x7f && glyph != '\\') {
        screen.text[row] += static_cast<char>(glyph);
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", glyph);
        screen.text[row] += escaped;
      }
    }
  }
  return true;
}

int printSettings(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  termios settings{};
  if (fd < 0 || ::tcgetattr(fd, &settings) != 0) {
    std::perror(path);
    return 2;
  }
  int keyboardMode = -1;
  int metaMode = -1;
  int displayMode = -1;
  ::ioctl(fd, KDGKBMODE, &keyboardMode);
  ::ioctl(fd, KDGKBMETA, &metaMode);
  ::ioctl(fd, KDGETMODE, &displayMode);
  std::printf("iflag=%o oflag=%o cflag=%o lflag=%o ispeed=%u ospeed=%u cc=", settings.c_iflag,
              settings.c_oflag, settings.c_cflag, settings.c_lflag, cfgetispeed(&settings),
              cfgetospeed(&settings));
  for (cc_t value : settings.c_cc)
    std::printf("%02x", value);
  std::printf(" kbmode=%d kbmeta=%d kdmode=%d\n", keyboardMode, metaMode, displayMode);
  ::close(fd);
  return 0;
}

int printScreen(const char* path) {
  Screen screen;
  if (!readScreen(path, screen)) {
    std::perror(path);
    return 2;
  }
  std::printf("cursor %d %d\n", screen.cursorRow, screen.cursorColumn);
  for (const std::string& row : screen.text)
    std::printf("%s\n", row.c_str());
  return 0;
}

int printCell(const char* path, int row, int column) {
  Screen screen;
  if (!readScreen(path, screen) || row < 0 || row >= screen.rows || column < 0 ||
      column >= screen.columns) {
    std::fprintf(stderr, "%s: no cell %d %d\n", path, row, column);
    return 2;
  }
  const std::size_t at = 2 * static_cast<std::size_t>(row * screen.columns + column);
  std::printf("%02X %02X\n", screen.cells[at], screen.cells[at + 1]);
  return 0;
}

double monotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int waitForText(const char* path, std::string_view text, double seconds) {
  std::printf("watching\n");
  std::fflush(stdout);
  const timespec step{0, 2'000'000};
  const double deadline = monotonicSeconds() + seconds;
  while (monotonicSeconds() < deadline) {
    Screen screen;
    if (readScreen(path, screen)) {
      for (const std::string& row : screen.text) {
        if (row.find(text) != std::string::npos) {
          std::printf("seen\n");
          return 0;
        }
      }
    }
    ::nanosleep(&step, nullptr);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "settings" && argc == 3)
    return printSettings(argv[2]);
  if (command == "screen" && argc == 3)
    return printScreen(argv[2]);
  if (command == "cell" && argc == 5)
    return printCell(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (command == "wait" && argc == 5)
    return waitForText(argv[2], argv[3], std::atof(argv[4]));
  std::fprintf(stderr,
               "usage: console_probe settings TTY | screen VCSA | cell VCSA ROW COLUMN | "
               "wait VCSA TEXT SECS\n");
  return 2;
}
