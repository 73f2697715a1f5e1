/*
 * Draws the simulator's state on a terminal through escape sequences. The constructor enters the
 * alternate screen and the destructor leaves it; in between, draw advances the units, has
 * renderView make the lines and sends them through writeAll. nextRefresh counts from the time that
 * draw recorded last.
 */
#include "camsim/screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "camsim/state_view.h"

namespace viewpost::camsim {
namespace {

constexpr std::string_view kEnterView = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view kLeaveView = "\x1b[?25h\x1b[?1049l";
constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kClearToLineEnd = "\x1b[K";
constexpr std::string_view kClearBelow = "\x1b[J";

struct ScreenSize {
  std::size_t columns = 80;
  std::size_t rows = 24;
};

// Falls back to 80 by 24 when `fd` is no terminal or reports a zero size.
ScreenSize screenSize(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
    return {};
  return {size.ws_col, size.ws_row};
}

}  // namespace

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    // write may take only part of the text; the rest goes in the next round.
    text.remove_prefix(std::size_t(written));
  }
}

ScreenView::ScreenView(int fd) : fd_(fd) {
  writeAll(fd_, kEnterView);
}

ScreenView::~ScreenView() {
  writeAll(fd_, kLeaveView);
}

void ScreenView::draw(SimState& state, const std::string& lineName, Seconds now) {
  for (UnitState& unit : state.units)
    advanceUnit(unit, now);
  const ScreenSize size = screenSize(fd_);
  const std::vector<std::string> lines = renderView(state, lineName, now, size.rows);
  std::string screen(kHome);
  for (std::size_t i = 0; i < lines.size() && i < size.rows; ++i) {
    // The break goes between lines, not after the last, because one on the bottom row would scroll
    // the screen.
    if (i > 0)
      screen += "\r\n";
    screen += std::string_view(lines[i]).substr(0, size.columns);
    // Removes what a longer line of the previous draw left behind, without blanking the whole
    // screen first.
    screen += kClearToLineEnd;
  }
  screen += kClearBelow;
  writeAll(fd_, screen);
  lastDrawn_ = now;
}

std::optional<Seconds> ScreenView::nextRefresh(const SimState& state) const {
  for (const UnitState& unit : state.units) {
    if (isMoving(unit))
      return lastDrawn_ + kViewRefreshInterval;
  }
  return std::nullopt;
}

}  // namespace viewpost::camsim
