/*
 * Runs the simulated units on the console's bytes and on the time passed in; it reads no clock
 * itself. receiveBytes feeds the decoder and expirePartialFrame flushes it. Both pass the result
 * to handleAll, which applies the frames, queues answers in state.unsent and returns the log text,
 * also kept in state.recentLines.
 */
#include "camsim/simulator.h"

#include "camsim/log_line.h"

namespace viewpost::camsim {
namespace {

Seconds sinceStart(const SimState& state, Seconds now) {
  return now - state.startTime;
}

// The reply is queued after each accepted frame, the burst once, since its count is set to 0 here.
// When both are due the reply comes first.
std::string answer(SimState& state, Seconds now) {
  std::string log;
  const Seconds time = sinceStart(state, now);
  if (!state.reply.empty()) {
    state.unsent.insert(state.unsent.end(), state.reply.begin(), state.reply.end());
    log += logLine(time, kToConsole, state.reply, "reply", "");
  }
  if (state.burst > 0) {
    const Bytes burst = burstBytes(state.burst);
    state.unsent.insert(state.unsent.end(), burst.begin(), burst.end());
    log +=
        logLine(time, kToConsole, burst, "burst, " + std::to_string(burst.size()) + " bytes", "");
    state.burst = 0;
  }
  return log;
}

std::string handleDecoded(SimState& state, const Decoded& decoded, Seconds now) {
  const Seconds time = sinceStart(state, now);
  const Bytes& bytes = decoded.bytes;
  switch (decoded.outcome) {
    case Outcome::Frame: {
      // The first byte of a frame is the unit's address. A frame for an address without a unit is
      // counted and logged but gets no answer.
      UnitState* unit = findUnit(state, bytes[0]);
      if (unit == nullptr) {
        ++state.counters.notSimulated;
        return logLine(time, kFromConsole, bytes, frameMeaning(bytes), kVerdictNotSimulated);
      }
      ++state.counters.accepted;
      applyFrame(*unit, bytes, now);
      return logLine(time, kFromConsole, bytes, frameMeaning(bytes), kVerdictAccepted) +
             answer(state, now);
    }
    case Outcome::BadChecksum:
      ++state.counters.badChecksums;
      return logLine(time, kFromConsole, bytes, frameMeaning(bytes), badChecksumVerdict(bytes));
    case Outcome::Garbage:
      // Counts bytes, not items: one run of 5 garbage bytes adds 5.
      state.counters.garbageBytes += bytes.size();
      return logLine(
          time, kFromConsole, bytes,
          "garbage, " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes"),
          kVerdictGarbage);
  }
  return "";
}

std::string handleAll(SimState& state, const std::vector<Decoded>& decoded, Seconds now) {
  std::string log;
  for (const Decoded& item : decoded)
    log += handleDecoded(state, item, now);
  remember(state, log);
  return log;
}

}  // namespace

// Each line, the last included, must end in a newline, which is cut off here. Beyond
// kRecentLineCount the oldest lines are dropped.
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
  // Read before feedDecoder changes pendingLength. With 3 bytes held, a chunk that completes
  // nothing leaves pendingSince alone, so bytes that trickle in do not extend the deadline.
  const bool wasHolding = state.decoder.pendingLength > 0;
  const std::vector<Decoded> decoded = feedDecoder(state.decoder, bytes);
  // A partial frame's clock starts with its first byte; completing one and starting the next
  // within the same chunk starts a new clock.
  if (state.decoder.pendingLength > 0 && (!wasHolding || !decoded.empty()))
    state.pendingSince = now;
  return handleAll(state, decoded, now);
}

std::optional<Seconds> partialFrameDeadline(const SimState& state) {
  if (state.decoder.pendingLength == 0)
    return std::nullopt;
  return state.pendingSince + kPartialFrameTimeout;
}

std::string expirePartialFrame(SimState& state, Seconds now) {
  const std::optional<Seconds> deadline = partialFrameDeadline(state);
  // A time equal to the deadline already expires the frame, so a caller that wakes exactly then
  // makes progress.
  if (!deadline || now < *deadline)
    return "";
  return handleAll(state, flushDecoder(state.decoder), now);
}

// The pointer leads into state.units, so use it only while no unit is added or removed.
UnitState* findUnit(SimState& state, int address) {
  for (UnitState& unit : state.units) {
    if (unit.address == address)
      return &unit;
  }
  return nullptr;
}

// The values count up and wrap after 255, so a lost byte shows as a jump: 600 bytes are 0 to 255
// twice, then 0 to 87.
Bytes burstBytes(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

}  // namespace viewpost::camsim
