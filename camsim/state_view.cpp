/*
 * Formats the simulator's state as text lines for one screen, without changing it. The three
 * helpers each write a part of a unit's block; renderView joins them under the heading and
 * counters, then adds recent traffic, which comes last because it gets only the rows still free.
 * Positions are shown as stored.
 */
#include "camsim/state_view.h"

#include <cstdio>

namespace viewpost::camsim {
namespace {

std::string axisLine(const UnitState& unit, Axis axis) {
  const AxisRange& range = rangeOf(axis);
  const AxisState& state = unit.axes[static_cast<std::size_t>(axis)];
  const std::string_view motion = state.direction > 0   ? range.positive
                                  : state.direction < 0 ? range.negative
                                                        : "-";
  char text[96];
  // A string_view need not end in a zero byte, so each name is passed with its length as the
  // precision. The fixed widths keep the columns aligned from axis to axis.
  std::snprintf(text, sizeof text, "  %-6.*s %-6.*s %7.1f %-3.*s (%g to %g)%s",
                int(range.name.size()), range.name.data(), int(motion.size()), motion.data(),
                state.position, int(range.unit.size()), range.unit.data(), range.minimum,
                range.maximum, atEndStop(unit, axis) ? "  end stop" : "");
  return text;
}

std::string portsLine(const UnitState& unit) {
  std::string text = "  ports ";
  // Both words are four characters wide, so the columns hold still as bits change; portBits 9,
  // binary 1001, reads on for 1 and 4.
  for (int bit = 0; bit < 4; ++bit)
    text += " " + std::to_string(bit + 1) + ((unit.portBits & (1 << bit)) ? " on " : " off");
  return text;
}

std::string menuLine(const UnitState& unit) {
  if (unit.menuData == 0)
    return "  menu   closed";
  return std::string("  menu   ") + (unit.menuOpen ? "open" : "closed") + " (last data " +
         std::to_string(unit.menuData) + ")";
}

}  // namespace

std::vector<std::string> renderView(const SimState& state, std::string_view lineName, Seconds now,
                                    std::size_t rows) {
  std::vector<std::string> lines;
  char heading[80];
  std::snprintf(heading, sizeof heading, "camsim  up %.1f s  (Ctrl-C ends)", now - state.startTime);
  lines.push_back(heading);
  lines.push_back("line " + std::string(lineName));
  const Counters& counters = state.counters;
  lines.push_back("accepted " + std::to_string(counters.accepted) + "  other addresses " +
                  std::to_string(counters.notSimulated) + "  bad checksums " +
                  std::to_string(counters.badChecksums) + "  garbage bytes " +
                  std::to_string(counters.garbageBytes));
  for (const UnitState& unit : state.units) {
    lines.push_back("");
    lines.push_back("unit " + std::to_string(unit.address));
    for (std::size_t i = 0; i < kAxisCount; ++i)
      lines.push_back(axisLine(unit, static_cast<Axis>(i)));
    lines.push_back(portsLine(unit));
    lines.push_back(menuLine(unit));
  }
  // The traffic gets the rows the units leave, newest last; with no row left it is not shown.
  if (lines.size() + 2 < rows) {
    lines.push_back("");
    // Taken after the blank line is added, so that line counts. Two units bring the list to 21
    // lines; with 24 rows the blank makes 22 and leaves room for two.
    const std::size_t room = rows - lines.size();
    const std::size_t shown = std::min(room, state.recentLines.size());
    if (shown == 0)
      lines.push_back("no packets yet");
    // shown is at most the list's size, so the unsigned subtraction cannot wrap.
    for (std::size_t i = state.recentLines.size() - shown; i < state.recentLines.size(); ++i)
      lines.push_back(state.recentLines[i]);
  }
  return lines;
}

}  // namespace viewpost::camsim
