/*
 * Turns chunks of console bytes into changes of unit state, answers queued in `unsent`, and log
 * text returned to the caller. A chunk goes through the decoder to handleAll, which settles the
 * summary of an ended log window and then passes each item to handleDecoded; a timed-out partial
 * frame joins that path from expirePartialFrame. Packets, replies and settings draw on one budget
 * of log lines, while counters and answers do not depend on it. withheldSummary has to run before
 * logTakesLine, which may open a new window and so hide that the old one ended.
 */
#include "camsim/simulator.h"

#include "camsim/log_line.h"

namespace viewpost::camsim {
namespace {

Seconds sinceStart(const SimState& state, Seconds now) {
  return now - state.startTime;
}

// The default windowStart of -kLogWindow makes this true from time 0, so the first line opens a
// window. The end itself counts as ended: a window opened at 0.5 is over at 1.5.
bool logWindowEnded(const SimState& state, Seconds now) {
  return sinceStart(state, now) >= state.logBudget.windowStart + kLogWindow;
}

/// Whether the log takes one more line of traffic; a caller whose line it does not take counts
/// what the line would have said in the budget, for the window's summary.
bool logTakesLine(SimState& state, Seconds now) {
  LogBudget& budget = state.logBudget;
  // A window with traffic withheld has been summed up before its successor opens.
  if (logWindowEnded(state, now)) {
    // A window opens at the time of the line that needs it, not on a fixed grid, so after a quiet
    // spell a burst of traffic still gets a full window.
    budget.windowStart = sinceStart(state, now);
    budget.lines = 0;
  }
  // Equality is enough, since the count rises by one at a time and stops here.
  if (budget.lines == kLogLinesPerWindow)
    return false;
  ++budget.lines;
  return true;
}

/// The line of bytes from the console, or nothing when the log is full: then the bytes and what
/// they were (`kind`, counted by `amount`) wait for the summary. `meaning` and `verdict` give the
/// line's texts, asked for only when the log takes it, so that a flood builds no text.
template <typename Meaning, typename Verdict>
std::string fromConsole(SimState& state, Seconds now, std::size_t Counters::*kind,
                        std::size_t amount, std::span<const std::uint8_t> bytes, Meaning meaning,
                        Verdict verdict) {
  if (logTakesLine(state, now))
    return logLine(sinceStart(state, now), kFromConsole, bytes, meaning(), verdict());
  state.logBudget.bytesFromConsole += bytes.size();
  // `kind` selects the counter: packets add 1, garbage adds its number of bytes. These counts
  // cover the withheld part alone; the run's totals are in state.counters.
  state.logBudget.fromConsole.*kind += amount;
  return "";
}

/// The line of bytes sent, or nothing when the log is full; `meaning` as for fromConsole.
template <typename Meaning>
std::string toConsole(SimState& state, Seconds now, std::span<const std::uint8_t> bytes,
                      Meaning meaning) {
  if (logTakesLine(state, now))
    return logLine(sinceStart(state, now), kToConsole, bytes, meaning(), "");
  state.logBudget.bytesToConsole += bytes.size();
  return "";
}

// Queues the reply, then any burst, and returns their lines. The bytes enter `unsent` before the
// log is asked, so a full log never costs the console an answer.
std::string answer(SimState& state, Seconds now) {
  std::string log;
  if (!state.reply.empty()) {
    state.unsent.insert(state.unsent.end(), state.reply.begin(), state.reply.end());
    log += toConsole(state, now, state.reply, [] { return "reply"; });
  }
  if (state.burst > 0) {
    const Bytes burst = burstBytes(state.burst);
    state.unsent.insert(state.unsent.end(), burst.begin(), burst.end());
    log += toConsole(state, now, burst,
                     [&] { return "burst, " + std::to_string(burst.size()) + " bytes"; });
    // Clearing the count is what limits the burst to one accepted packet; the reply stays set and
    // is sent again for the next.
    state.burst = 0;
  }
  return log;
}

std::string handleDecoded(SimState& state, const Decoded& decoded, Seconds now) {
  const Bytes& bytes = decoded.bytes;
  switch (decoded.outcome) {
    case Outcome::Frame: {
      UnitState* unit = findUnit(state, bytes[0]);
      if (unit == nullptr) {
        ++state.counters.notSimulated;
        return fromConsole(
            state, now, &Counters::notSimulated, 1, bytes, [&] { return frameMeaning(bytes); },
            [] { return kVerdictNotSimulated; });
      }
      // Counted and carried out before the log is consulted, so a flood changes the unit even when
      // its lines are withheld.
      ++state.counters.accepted;
      applyFrame(*unit, bytes, now);
      // The packet's line is made in a statement of its own so that it draws on the budget before
      // its reply does. Inside one `+` expression the order of the two calls would not be fixed.
      const std::string log = fromConsole(
          state, now, &Counters::accepted, 1, bytes, [&] { return frameMeaning(bytes); },
          [] { return kVerdictAccepted; });
      return log + answer(state, now);
    }
    case Outcome::BadChecksum:
      ++state.counters.badChecksums;
      return fromConsole(
          state, now, &Counters::badChecksums, 1, bytes, [&] { return frameMeaning(bytes); },
          [&] { return badChecksumVerdict(bytes); });
    case Outcome::Garbage:
      state.counters.garbageBytes += bytes.size();
      return fromConsole(
          state, now, &Counters::garbageBytes, bytes.size(), bytes,
          [&] {
            return "garbage, " + std::to_string(bytes.size()) +
                   (bytes.size() == 1 ? " byte" : " bytes");
          },
          [] { return kVerdictGarbage; });
  }
  return "";
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

/// "81917 packets ok, 3 bad checksums": what the withheld bytes from the console held.
std::string withheldContents(const Counters& counters) {
  const std::pair<std::size_t, std::string> parts[] = {
      {counters.accepted, counted(counters.accepted, "packet ok", "packets ok")},
      {counters.notSimulated,
       counted(counters.notSimulated, "packet for another address", "packets for other addresses")},
      {counters.badChecksums, counted(counters.badChecksums, "bad checksum", "bad checksums")},
      {counters.garbageBytes, counted(counters.garbageBytes, "garbage byte", "garbage bytes")},
  };
  std::string text;
  // Kinds with a zero count are left out and the rest keep the table's order: 1 accepted, 1
  // notSimulated and 1 garbage byte give "1 packet ok, 1 packet for another address, 1 garbage
  // byte".
  for (const auto& [count, part] : parts) {
    if (count > 0)
      text += (text.empty() ? "" : ", ") + part;
  }
  return text;
}

// Returns nothing, and changes nothing, unless traffic was withheld and its window has ended. Its
// lines are not charged to the budget.
std::string withheldSummary(SimState& state, Seconds now) {
  if (!withheldTrafficDeadline(state) || !logWindowEnded(state, now))
    return "";
  LogBudget& budget = state.logBudget;
  const Seconds time = sinceStart(state, now);
  std::string log;
  if (budget.bytesFromConsole > 0)
    log += withheldLine(time, kFromConsole, budget.bytesFromConsole,
                        withheldContents(budget.fromConsole));
  if (budget.bytesToConsole > 0)
    log += withheldLine(time, kToConsole, budget.bytesToConsole, "");
  if (budget.settings > 0)
    log += noteLine("the console changed its settings " +
                    counted(budget.settings, "more time", "more times"));
  // Clearing these counts keeps the same traffic from being reported twice and makes
  // withheldTrafficDeadline empty. The window itself is left for logTakesLine to replace.
  budget.bytesFromConsole = 0;
  budget.bytesToConsole = 0;
  budget.fromConsole = {};
  budget.settings = 0;
  return log;
}

std::string handleAll(SimState& state, const std::vector<Decoded>& decoded, Seconds now) {
  // One call is enough for the chunk: all its items share `now`, so no window can end between
  // them.
  std::string log = withheldSummary(state, now);
  for (const Decoded& item : decoded)
    log += handleDecoded(state, item, now);
  remember(state, log);
  return log;
}

}  // namespace

// Stores the lines without their newlines. Each must end in one: otherwise find returns npos, `end
// + 1` wraps to 0 and the loop starts over.
void remember(SimState& state, const std::string& lines) {
  std::size_t begin = 0;
  while (begin < lines.size()) {
    const std::size_t end = lines.find('\n', begin);
    state.recentLines.push_back(lines.substr(begin, end - begin));
    begin = end + 1;
  }
  while (state.recentLines.size() > kRecentLineCount)
    state.recentLines.pop_front();
}

SimState makeSimState(const Options& options, Seconds now) {
  SimState state;
  state.startTime = now;
  for (const protocol::CameraAddress address : options.addresses)
    state.units.push_back(makeUnitState(address, now));
  state.reply = options.reply;
  state.burst = options.burst;
  return state;
}

std::string receiveBytes(SimState& state, std::span<const std::uint8_t> bytes, Seconds now) {
  // Read before feedDecoder changes it. With 01 at 2.0 and 82 at 2.5 the clock stays at 2.0,
  // because a frame was already held and nothing was decoded.
  const bool wasHolding = state.decoder.pendingLength > 0;
  const std::vector<Decoded> decoded = feedDecoder(state.decoder, bytes);
  // A partial frame's clock starts with its first byte; completing one and starting the next
  // within the same chunk starts a new clock.
  if (state.decoder.pendingLength > 0 && (!wasHolding || !decoded.empty()))
    state.pendingSince = now;
  return handleAll(state, decoded, now);
}

// pendingSince keeps its old value once a frame is done, so it means something only while
// pendingLength is above 0.
std::optional<Seconds> partialFrameDeadline(const SimState& state) {
  if (state.decoder.pendingLength == 0)
    return std::nullopt;
  return state.pendingSince + kPartialFrameTimeout;
}

std::string expirePartialFrame(SimState& state, Seconds now) {
  const std::optional<Seconds> deadline = partialFrameDeadline(state);
  if (!deadline || now < *deadline)
    return "";
  return handleAll(state, flushDecoder(state.decoder), now);
}

// Unlike handleAll, this does not put its lines in recentLines; a caller that wants them there
// passes them to remember.
std::string settingLine(SimState& state, const std::string& setting, Seconds now) {
  std::string log = withheldSummary(state, now);
  if (logTakesLine(state, now))
    log += noteLine("the console set " + setting);
  else
    ++state.logBudget.settings;
  return log;
}

std::optional<Seconds> withheldTrafficDeadline(const SimState& state) {
  const LogBudget& budget = state.logBudget;
  if (budget.bytesFromConsole == 0 && budget.bytesToConsole == 0 && budget.settings == 0)
    return std::nullopt;
  // windowStart counts from the start of the run, so startTime is added to give a time on the
  // caller's clock: 5000 + 0.5 + 1 = 5001.5.
  return state.startTime + budget.windowStart + kLogWindow;
}

std::string summariseWithheldTraffic(SimState& state, Seconds now) {
  const std::string log = withheldSummary(state, now);
  remember(state, log);
  return log;
}

// The pointer leads into state.units and holds only until that vector grows or is replaced. If an
// address occurs twice, the first unit is found.
UnitState* findUnit(SimState& state, int address) {
  for (UnitState& unit : state.units) {
    if (unit.address == address)
      return &unit;
  }
  return nullptr;
}

Bytes burstBytes(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

}  // namespace viewpost::camsim
