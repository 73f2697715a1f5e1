// The terminal that shows the live view.
//
// While a ScreenView lives the terminal shows its alternate screen with the cursor hidden; both
// are put back when it goes, so the shell's screen returns as it was. Each draw advances the
// units to the time given, renders them and rewrites the whole screen from the top, every line
// cut to the terminal's width so that nothing wraps. While some unit moves the view wants a
// redraw every kViewRefreshInterval; at rest it is drawn only when something happens.
#pragma once

#include <optional>
#include <string>

#include "camsim/simulator.h"

namespace viewpost::camsim {

inline constexpr Seconds kViewRefreshInterval = 0.1;

class ScreenView {
 public:
  explicit ScreenView(int fd);
  ScreenView(const ScreenView&) = delete;
  ScreenView& operator=(const ScreenView&) = delete;
  ~ScreenView();

  void draw(SimState& state, const std::string& lineName, Seconds now);

  /// When the next redraw is due, if positions are still changing.
  std::optional<Seconds> nextRefresh(const SimState& state) const;

 private:
  int fd_;
  Seconds lastDrawn_ = 0.0;
};

/// Writes all of `text`, retrying after interruptions; an output that fails is given up.
void writeAll(int fd, std::string_view text);

}  // namespace viewpost::camsim
