#include "line/camera_line.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "line/first_port_path.h"
#include "line/interruptible_thread.h"
#include "line/line_clock.h"
#include "line/line_state.h"
#include "runtime/crash_record.h"
#include "runtime/descriptor_wait.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"
#include "runtime/system_reason.h"

namespace viewpost::line {

std::unique_ptr<CameraLine> registeredLine;

namespace {

using runtime::CodeLocation;
using runtime::ErrorNumber;
using runtime::here;

constexpr std::int16_t kHighestFileNumber = 255;
/// One step of the time-of-day clock that the hand-shake waits count in, 18.2 steps a second.
constexpr auto kClockStep = std::chrono::milliseconds(55);
constexpr std::uint16_t kMostElapsedMs = 65535;
/// The pause at closing before DTR and RTS drop, so that the last byte leaves the wire; it ends
/// as soon as the transmitter is idle.
constexpr auto kClosingPause = std::chrono::milliseconds(50);

/// How often a wait for the sender looks at the clock once the end has set a give-up time.
constexpr auto kGiveUpLook = std::chrono::milliseconds(10);

using runtime::SignalsActedOn;
using runtime::WaitEnd;

/// Notes why the line fails, for the line on standard error: the device, and the reason.
void noteCause(std::string reason, bool lineDown = false) {
  runtime::noteFatalCause(
      {.subject = firstPortPath(), .reason = std::move(reason), .lineDown = lineDown});
}

/// A line that is down (a device timeout, the device gone) is sent no stop at the end.
[[noreturn]] void fail(std::unique_lock<std::mutex>& lock, ErrorNumber number, std::string reason,
                       bool lineDown, CodeLocation where) {
  lock.unlock();  // the end sends the stops and closes the line, which take the lock
  noteCause(std::move(reason), lineDown);
  runtime::raiseFatalError(number, where);
}

ErrorNumber errorOf(WaitEnd outcome) {
  return outcome == WaitEnd::HungUp ? runtime::kDeviceIoError : runtime::kDeviceTimeout;
}

/// Milliseconds as seconds, to the millisecond: "1.045 s".
std::string secondsOf(std::uint16_t ms) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%03u s", ms / 1000u, ms % 1000u);
  return text;
}

std::string lossReasonOf(const CameraLine& line) {
  return line.lossReason.empty() ? std::string(LineEvents::kDeviceVanished) : line.lossReason;
}

/// Why a wait for the modem lines failed, at opening or before a byte.
std::string reasonOf(const CameraLine& line, WaitEnd outcome, bool opening) {
  if (outcome == WaitEnd::HungUp)
    return lossReasonOf(line);
  const std::string input(line.timedOutInput);
  if (opening)
    return input + " did not come within " + secondsOf(line.timedOutAfterMs) + " of opening";
  return input + " stayed low for " + secondsOf(line.timedOutAfterMs) + " before a byte";
}

/// The conditions the receiver recorded, in the order overrun, framing error, break.
std::string reasonOf(LineConditions conditions) {
  constexpr std::pair<LineConditions, std::string_view> kNames[] = {
      {kOverrun, "an overrun"},
      {kFramingError, "a framing error"},
      {kBreak, "a break on the line"}};
  std::vector<std::string_view> found;
  for (const auto& [condition, name] : kNames) {
    if ((conditions & condition) != 0)
      found.push_back(name);
  }
  std::string reason;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i > 0)
      reason += i + 1 == found.size() ? " and " : ", ";
    reason += found[i];
  }
  return reason;
}

/// At opening CTS is not tested, and DSR and CD, where tested at all, have the open time-out.
HandshakeTimeouts openingHandshake(const LineSettings& settings) {
  return {0, settings.dsrTimeoutMs != 0 ? settings.openTimeoutMs : std::uint16_t{0},
          settings.cdTimeoutMs != 0 ? settings.openTimeoutMs : std::uint16_t{0}};
}

HandshakeTimeouts writingHandshake(const LineSettings& settings) {
  return {settings.ctsTimeoutMs, settings.dsrTimeoutMs, settings.cdTimeoutMs};
}

struct InputTest {
  std::string_view name;
  bool high;
  std::uint16_t timeoutMs;

  bool testedLow() const { return timeoutMs != 0 && !high; }
};

/// CTS, DSR and CD, in this order.
std::array<InputTest, 3> inputTests(ModemLines lines, HandshakeTimeouts timeouts) {
  return {{{"CTS", lines.cts, timeouts.ctsMs},
           {"DSR", lines.dsr, timeouts.dsrMs},
           {"CD", lines.cd, timeouts.cdMs}}};
}

bool anyTestedLow(ModemLines lines, HandshakeTimeouts timeouts) {
  return std::ranges::any_of(inputTests(lines, timeouts), &InputTest::testedLow);
}

std::uint16_t elapsedMs(long long steps) {
  return static_cast<std::uint16_t>(
      std::min<long long>(steps * kClockStep.count(), kMostElapsedMs));
}

// The functions from here to runSender are called with line.mutex held.

/// The inputs as the device reports them or the line reads them; the hand-shake's verdict follows
/// them, and a held transmitter goes on when they allow.
void takeModemLines(CameraLine& line, ModemLines lines) {
  line.modemStatus = lines;
  line.transmitHeld = anyTestedLow(lines, line.handshake);
  holdLifted(line);
  line.programWake.notify_all();
}

void setHandshake(CameraLine& line, HandshakeTimeouts timeouts) {
  line.handshake = timeouts;
  takeModemLines(line, line.modemStatus);
}

/// The line has something for a read: the wake arranged with wakeOnActivity, if any, is called.
void noteActivity(CameraLine& line) {
  if (line.activityWake != nullptr)
    std::exchange(line.activityWake, nullptr)();
}

/// The reason is the device's own, or empty when the line found the loss itself; the first one
/// given stays.
void loseDevice(CameraLine& line, std::string_view reason = {}) {
  if (line.lossReason.empty())
    line.lossReason = reason;
  transmitterLost(line);
  noteActivity(line);
}

bool deviceGone(const CameraLine& line) {
  return line.transmitter == TransmitterState::Lost;
}

/// Every byte written has left the port, or none ever will: a transmitter held by the
/// hand-shake with nothing queued has no byte still going out.
bool sendingFinished(const CameraLine& line) {
  return line.transmitQueue.empty() &&
         (!transmitterBusy(line.transmitter) || line.transmitter == TransmitterState::Held);
}

void clearReadErrors(CameraLine& line) {
  line.lineErrors = kNoCondition;
  line.overflowed = false;
}

/// Has the device look at its inputs itself, for a change its watcher may have missed; what it
/// finds arrives as modemLinesChanged. The lock is released meanwhile: the device's lock comes
/// before the line's.
void refreshModemLines(CameraLine& line, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  line.device->refreshModemLines();
  lock.lock();
}

/// Waits until no tested input is low, counting whole clock steps from the first look that finds
/// one low; fails at the first look where a low input's time-out has elapsed. Each look reads the
/// inputs afresh. Ends Ready, TimedOut (an input's time-out), HungUp (the device lost), GaveUp
/// (the end's give-up time) or Signalled. The signals acted on are those that end the program
/// (Ending), in the program's own waits at opening and writing: the wait ends for them, and its
/// caller acts on them once the lock is free. The drain at closing, which the end itself runs,
/// acts on none (None).
WaitEnd waitForModemLines(CameraLine& line, std::unique_lock<std::mutex>& lock,
                          HandshakeTimeouts timeouts, SignalsActedOn acting) {
  LineClock& clock = lineClock();
  std::optional<LineClock::TimePoint> firstLook;
  for (;;) {
    refreshModemLines(line, lock);
    if (deviceGone(line))
      return WaitEnd::HungUp;
    const std::array<InputTest, 3> tests = inputTests(line.modemStatus, timeouts);
    if (std::ranges::none_of(tests, &InputTest::testedLow))
      return WaitEnd::Ready;
    const LineClock::TimePoint now = clock.now();
    if (!firstLook)
      firstLook = now;
    const long long steps = (now - *firstLook) / kClockStep;
    const std::uint16_t elapsed = elapsedMs(steps);
    for (const InputTest& test : tests) {
      if (test.testedLow() && elapsed >= test.timeoutMs) {
        line.timedOutInput = test.name;
        line.timedOutAfterMs = elapsed;
        return WaitEnd::TimedOut;
      }
    }
    if (line.giveUpAt && now >= *line.giveUpAt)
      return WaitEnd::GaveUp;
    // A signal wakes no condition variable: it is looked for at each step of the clock.
    if (acting != SignalsActedOn::None && runtime::endingSignalPending())
      return WaitEnd::Signalled;
    LineClock::TimePoint nextLook = *firstLook + (steps + 1) * kClockStep;
    if (line.giveUpAt)
      nextLook = std::min(nextLook, *line.giveUpAt);
    clock.waitUntil(lock, line.programWake, nextLook);
  }
}

/// Waits for a change of the shared state; false, at once or later, when the end's give-up time
/// has passed. The sender moves on in real time, also under a test's clock, which moves only
/// when the line waits for it: so this waits in short real steps and asks the clock after each.
bool awaitChange(CameraLine& line, std::unique_lock<std::mutex>& lock) {
  if (!line.giveUpAt) {
    line.programWake.wait(lock);
    return true;
  }
  if (lineClock().now() >= *line.giveUpAt)
    return false;
  line.programWake.wait_for(lock, kGiveUpLook);
  return true;
}

/// The asynchronous sender: gives the device the transmitter's byte, or waits for the one the
/// writing thread gave it, until the byte has left; the transmitter then takes the next queued
/// byte unless sending is held.
void runSender(CameraLine& line) {
  std::unique_lock lock(line.mutex);
  for (;;) {
    line.senderWake.wait(lock, [&] { return senderHasWork(line.transmitter); });
    if (line.transmitter == TransmitterState::Stopped)
      return;
    const bool withDevice = line.transmitter == TransmitterState::WithDevice;
    const std::uint8_t byte = line.transmitterByte;
    senderTakes(line);
    lock.unlock();
    const bool sent = withDevice ? line.device->awaitTransmitted() : line.device->transmit(byte);
    lock.lock();
    if (!sent)
      loseDevice(line);
    // CTS and DSR as they are now decide whether the next byte may go. A device lost or a stop
    // meanwhile (or the last byte) has moved the transmitter on, and the byte's leaving is
    // refused.
    if (line.transmitter == TransmitterState::Sending)
      refreshModemLines(line, lock);
    byteSent(line);
  }
}

/// The end of closing, also of a failed opening: the asynchronous side stops (so that nothing is
/// sent after DTR and RTS have dropped), the transmit queue is emptied, DTR and RTS drop and the
/// port goes back to the machine.
void releasePort(CameraLine& line) {
  runtime::keepLineForCrash(-1);
  runtime::keepStopsForCrash({});
  {
    std::lock_guard guard(line.mutex);
    stopSending(line);
  }
  line.device->stop();
  if (line.sender.joinable())
    line.sender.join();
  line.device->setDtrRts(false);
  line.device.reset();
}

CameraLine* lineUnder(std::int16_t fileNumber) {
  return registeredLine && registeredLine->fileNumber == fileNumber ? registeredLine.get()
                                                                    : nullptr;
}

CameraLine& openLineUnder(std::int16_t fileNumber, CodeLocation where) {
  if (CameraLine* line = lineUnder(fileNumber))
    return *line;
  runtime::raiseFatalError(runtime::kIllegalFunctionCall, where);
}

}  // namespace

void LineEventSink::bytesReceived(std::span<const std::uint8_t> bytes, LineConditions conditions) {
  // A condition reported without a byte (a serial device server's notice, an overrun that only
  // the counters show) is taken with a NUL, as a port's receiver takes a break: the next drain
  // finds a byte waiting, and its read reports the condition.
  static constexpr std::uint8_t kConditionByte[] = {0};
  if (bytes.empty() && conditions != kNoCondition)
    bytes = kConditionByte;
  std::lock_guard guard(line_.mutex);
  line_.lineErrors |= conditions;
  for (const std::uint8_t byte : bytes) {
    // No flow control: a byte that finds the queue full is lost, and DTR and RTS stay raised.
    if (line_.receiveQueue.full())
      line_.overflowed = true;
    else
      line_.receiveQueue.push(byte);
  }
  if (!bytes.empty() || conditions != kNoCondition)
    noteActivity(line_);
  line_.programWake.notify_all();
}

void LineEventSink::modemLinesChanged(ModemLines lines) {
  std::lock_guard guard(line_.mutex);
  takeModemLines(line_, lines);
}

void LineEventSink::deviceLost(std::string_view reason) {
  std::lock_guard guard(line_.mutex);
  loseDevice(line_, reason);
}

void openLine(std::string_view deviceSpec, std::int16_t fileNumber) {
  if (fileNumber < 1 || fileNumber > kHighestFileNumber)
    runtime::raiseFatalError(runtime::kIllegalFunctionCall, here());
  const ParsedSpec spec = parseDeviceSpec(deviceSpec);
  if (spec.error != 0)
    runtime::raiseFatalError(spec.error, here());
  // At most one channel per port, and the machine has one port.
  if (registeredLine)
    runtime::raiseFatalError(runtime::kDeviceUnavailable, here());

  // The queues, before anything touches the port.
  std::unique_ptr<CameraLine> line(new (std::nothrow) CameraLine);
  if (!line || !line->receiveQueue.allocate(spec.settings.receiveQueueSize) ||
      !line->transmitQueue.allocate(spec.settings.transmitQueueSize)) {
    noteCause("the line's queues could not be allocated");
    runtime::raiseFatalError(runtime::kOutOfMemory, here());
  }
  line->fileNumber = fileNumber;
  line->settings = spec.settings;

  // Taking the port: it is taken over with DTR raised, set to the framing, and emptied of whatever
  // reached it before; the queues start empty, the flags clear, the transmitter idle.
  DeviceOpening opening = openFirstPort(spec.settings);
  if (!opening.device) {
    noteCause(std::move(opening.reason));
    runtime::raiseFatalError(opening.error, here());
  }
  line->device = std::move(opening.device);
  const ModemLines lines = line->device->modemLines();
  std::unique_lock lock(line->mutex);
  line->handshake = openingHandshake(spec.settings);
  takeModemLines(*line, lines);
  lock.unlock();

  // DTR and RTS, and the asynchronous side.
  line->device->setDtrRts(true);
  try {
    line->sender = startSignalFreeThread([&line = *line] {
      wakeOnTime();
      runSender(line);
    });
    line->device->start(line->events);
  } catch (const std::system_error& failure) {
    releasePort(*line);
    noteCause("the line's threads could not be started: " +
              runtime::systemReason(failure.code().value()));
    runtime::raiseFatalError(runtime::kOutOfMemory, here());
  }

  // DSR, with the open time-out; a failure leaves nothing open and DTR and RTS low.
  lock.lock();
  const WaitEnd outcome = waitForModemLines(*line, lock, line->handshake, SignalsActedOn::Ending);
  if (outcome != WaitEnd::Ready) {
    std::string reason = reasonOf(*line, outcome, /*opening=*/true);
    lock.unlock();
    releasePort(*line);
    if (outcome == WaitEnd::Signalled)
      runtime::serviceSignals();
    noteCause(std::move(reason));
    runtime::raiseFatalError(errorOf(outcome), here());
  }

  // Registering the channel: later waits test the writing time-outs.
  setHandshake(*line, writingHandshake(spec.settings));
  lock.unlock();
  runtime::keepLineForCrash(line->device->crashDescriptor());
  registeredLine = std::move(line);
}

void writeBytes(std::int16_t fileNumber, std::span<const std::uint8_t> bytes) {
  CameraLine& line = openLineUnder(fileNumber, here());
  std::unique_lock lock(line.mutex);
  // At the end of the program the writes are bounded by the give-up time instead.
  const SignalsActedOn acting = line.giveUpAt ? SignalsActedOn::None : SignalsActedOn::Ending;
  std::span<const std::uint8_t> rest = bytes;
  while (!rest.empty()) {
    // The hand-shake, and when the queue is full the hand-shake again until there is room.
    for (;;) {
      const WaitEnd outcome = waitForModemLines(line, lock, line.handshake, acting);
      if (outcome == WaitEnd::Signalled) {
        lock.unlock();
        runtime::serviceSignals();
        lock.lock();
        continue;
      }
      if (outcome != WaitEnd::Ready && line.giveUpAt)
        return;  // given up: the rest is dropped, without an error
      if (outcome != WaitEnd::Ready)
        fail(lock, errorOf(outcome), reasonOf(line, outcome, /*opening=*/false),
             /*lineDown=*/true, here());
      if (!line.transmitQueue.full())
        break;
      if (!awaitChange(line, lock))
        return;
    }
    // One step that the sender cannot split: an idle transmitter takes the byte at once, a busy
    // one has it queued.
    if (!beginHandOver(line)) {
      line.transmitQueue.push(rest.front());
      rest = rest.subspan(1);
      continue;
    }
    // The byte goes to the device from this thread where the device allows, so that it does not
    // wait for the sending thread to wake; a device without a hand-shake takes the bytes after it
    // as well. The device may take its own lock, which comes before the line's. A device lost
    // meanwhile refuses the move that follows, and the bytes with it.
    lock.unlock();
    const HandedOver handedOver = line.device->transmitAtOnce(rest);
    lock.lock();
    switch (handedOver.handOver) {
      case HandOver::Refused:
        handOverRefused(line, rest.front());
        break;
      case HandOver::Sending:
        handOverSending(line);
        break;
      case HandOver::Sent:
        byteSent(line);
        break;
    }
    // The first byte is the transmitter's either way; a device whose bytes were sent may have
    // taken more (one at least, and no more than it was offered).
    const bool sent = handedOver.handOver == HandOver::Sent;
    rest = rest.subspan(sent ? std::clamp<std::size_t>(handedOver.taken, 1, rest.size()) : 1);
  }
}

std::int32_t pendingCount(std::int16_t fileNumber) {
  CameraLine* line = lineUnder(fileNumber);
  if (line == nullptr)
    return 0;
  std::lock_guard guard(line->mutex);
  return static_cast<std::int32_t>(line->receiveQueue.size());
}

std::int16_t lineAtEnd(std::int16_t fileNumber) {
  return truthOf(pendingCount(fileNumber) == 0);
}

std::string readBytes(std::int16_t fileNumber, std::int16_t count) {
  if (count == 0)
    return {};
  if (count < 0)
    runtime::raiseFatalError(runtime::kIllegalFunctionCall, here());
  CameraLine& line = openLineUnder(fileNumber, here());
  std::unique_lock lock(line.mutex);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(count));
  while (bytes.size() < static_cast<std::size_t>(count)) {
    // Reporting either error clears both, so an overflow that coincides with a line error is
    // reported as the line error alone.
    if (line.lineErrors != kNoCondition || deviceGone(line)) {
      std::string reason =
          line.lineErrors != kNoCondition ? reasonOf(line.lineErrors) : lossReasonOf(line);
      clearReadErrors(line);
      fail(lock, runtime::kDeviceIoError, std::move(reason), deviceGone(line), here());
    }
    if (line.overflowed) {
      clearReadErrors(line);
      fail(lock, runtime::kCommunicationBufferOverflow,
           "the camera sent more than " + std::to_string(line.settings.receiveQueueSize) +
               " bytes between two keys",
           /*lineDown=*/false, here());
    }
    if (line.receiveQueue.empty()) {
      line.programWake.wait(lock);
      continue;
    }
    bytes.push_back(static_cast<char>(line.receiveQueue.pop()));
  }
  return bytes;
}

bool wakeOnActivity(std::int16_t fileNumber, ActivityWake wake) {
  CameraLine* line = lineUnder(fileNumber);
  if (line == nullptr)
    return false;
  std::lock_guard guard(line->mutex);
  if (!line->receiveQueue.empty() || line->lineErrors != kNoCondition || line->overflowed ||
      deviceGone(*line))
    return false;
  line->activityWake = wake;
  return true;
}

void stopWakingOnActivity(std::int16_t fileNumber) {
  CameraLine* line = lineUnder(fileNumber);
  if (line == nullptr)
    return;
  std::lock_guard guard(line->mutex);
  line->activityWake = nullptr;
}

void closeLine(std::int16_t fileNumber) {
  CameraLine* line = lineUnder(fileNumber);
  if (line == nullptr)
    return;
  {
    std::unique_lock lock(line->mutex);
    // Drain while the hand-shake allows; when it stops allowing, what is queued is dropped,
    // without an error.
    while (!line->transmitQueue.empty()) {
      if (waitForModemLines(*line, lock, line->handshake, SignalsActedOn::None) != WaitEnd::Ready)
        break;
      if (!line->transmitQueue.empty() && !awaitChange(*line, lock))
        break;
    }
    // The closing pause, while the last byte leaves the transmitter.
    LineClock& clock = lineClock();
    const LineClock::TimePoint pauseEnd = clock.now() + kClosingPause;
    while (transmitterBusy(line->transmitter) && clock.now() < pauseEnd)
      clock.waitUntil(lock, line->programWake, pauseEnd);
  }
  // Releasing the port, and freeing the queues with the channel.
  releasePort(*line);
  registeredLine.reset();
}

bool lineOpen(std::int16_t fileNumber) {
  return lineUnder(fileNumber) != nullptr;
}

void giveUpWritesAfter(std::int16_t fileNumber, std::chrono::milliseconds limit) {
  CameraLine* line = lineUnder(fileNumber);
  if (line == nullptr)
    return;
  std::lock_guard guard(line->mutex);
  line->giveUpAt = lineClock().now() + limit;
}

void keepStopsReadyForCrash(std::int16_t fileNumber, std::span<const std::uint8_t> bytes) {
  const CameraLine* line = lineUnder(fileNumber);
  if (line == nullptr)
    return;
  runtime::keepStopsForCrash(line->device->asWritten(bytes));
}

bool finishSending(std::int16_t fileNumber, std::chrono::milliseconds limit) {
  CameraLine* line = lineUnder(fileNumber);
  if (line == nullptr)
    return true;
  std::unique_lock lock(line->mutex);
  LineClock& clock = lineClock();
  const LineClock::TimePoint end = clock.now() + limit;
  while (!sendingFinished(*line) && clock.now() < end)
    clock.waitUntil(lock, line->programWake, end);
  return sendingFinished(*line);
}

void closeAllFiles() {
  if (registeredLine)
    closeLine(registeredLine->fileNumber);
}

}  // namespace viewpost::line
