// The simulator proper: bytes from the console in; unit state, log lines and answers out.
//
// SimState is the one record of a run. receiveBytes decodes a chunk from the line, carries out
// every valid frame addressed to a simulated unit, counts the rest, and returns the log lines of
// what it found. An accepted packet is answered with the --reply bytes, and the first one also
// with the --burst bytes; answers wait in `unsent` until the event loop has written them. A frame
// whose bytes stop arriving is decided after kPartialFrameTimeout, as if the stream had ended.
// Nothing here does I/O or reads a clock: the caller passes the time.
//
// The log takes kLogLinesPerWindow lines of traffic in a window of kLogWindow, more than a console
// can cause on a line of 4800 baud (160 packets a second, each with its reply), so that its
// traffic is logged line by line. A flood beyond that is acted on and counted all the same, but
// what the window could not take is summed up in one line for each direction when it ends:
//
//       2.000 < ...          245760 more bytes: 81920 packets ok
//
// The settings a network line's console makes (DTR, RTS, the baud rate) share the budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camsim/frame_decoder.h"
#include "camsim/options.h"
#include "camsim/unit_state.h"

namespace viewpost::camsim {

/// Far longer than the gap between two bytes of one packet, even at 4800 baud.
inline constexpr Seconds kPartialFrameTimeout = 1.0;

/// Log lines the live view keeps for its list of recent traffic.
inline constexpr std::size_t kRecentLineCount = 64;

inline constexpr Seconds kLogWindow = 1.0;
inline constexpr std::size_t kLogLinesPerWindow = 400;

struct Counters {
  std::size_t accepted = 0;
  std::size_t notSimulated = 0;  ///< valid frames for addresses no unit has
  std::size_t badChecksums = 0;
  std::size_t garbageBytes = 0;
};

/// The log's window, and the traffic it could not take line by line.
struct LogBudget {
  Seconds windowStart = -kLogWindow;  ///< since the start; the first line opens one
  std::size_t lines = 0;              ///< traffic lines logged in the window
  std::size_t bytesFromConsole = 0;
  std::size_t bytesToConsole = 0;
  Counters fromConsole;      ///< what the bytes from the console held
  std::size_t settings = 0;  ///< of a network line's console
};

struct SimState {
  FrameDecoder decoder;
  Seconds pendingSince = 0.0;  ///< when the held partial frame began
  std::vector<UnitState> units;
  Bytes reply;
  std::size_t burst = 0;  ///< bytes still to send after the next accepted packet
  Bytes unsent;           ///< answers not yet written to the line
  Counters counters;
  LogBudget logBudget;
  std::deque<std::string> recentLines;
  Seconds startTime = 0.0;
};

/// A fresh run for the units and answers the options name.
SimState makeSimState(const Options& options, Seconds now);

/// Handles a chunk received from the console; returns its log lines.
std::string receiveBytes(SimState& state, std::span<const std::uint8_t> bytes, Seconds now);

/// Keeps log lines (each ending in a newline) for the live view's list of recent traffic, as
/// receiveBytes does with its own.
void remember(SimState& state, const std::string& lines);

/// When a partial frame must be decided, if one is held.
std::optional<Seconds> partialFrameDeadline(const SimState& state);

/// Decides a held partial frame once its deadline has come; returns its log lines.
std::string expirePartialFrame(SimState& state, Seconds now);

/// "# the console set DTR on": the log line of a setting a network line's console made, within
/// the log's budget as traffic is; nothing when the window is full.
std::string settingLine(SimState& state, const std::string& setting, Seconds now);

/// When the traffic the log could not take is to be summed up, if there is any.
std::optional<Seconds> withheldTrafficDeadline(const SimState& state);

/// Sums up the traffic the log could not take once its window has ended; returns the lines,
/// which it also keeps for the live view.
std::string summariseWithheldTraffic(SimState& state, Seconds now);

/// The unit at an address, or nullptr when that address is not simulated.
UnitState* findUnit(SimState& state, int address);

/// The burst bytes: 00 01 02 ... FF 00 01 ..., so a reader can see where bytes went missing.
Bytes burstBytes(std::size_t count);

}  // namespace viewpost::camsim
