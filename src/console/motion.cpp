/*
 * Turns movement keys into start and stop packets and keeps the flags that remember what runs.
 * Both public functions send first and change the flags afterwards, then hand the line a new list
 * of stops for a crash to send.
 */
#include "console/motion.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "console/send_command.h"
#include "line/camera_line.h"

namespace viewpost::console {
namespace {

void sendToCamera(CommandCode code) {
  sendCommand(consoleState.address, protocol::codeValue(code));
}

bool running(const AxisPair& pair) {
  return (consoleState.*pair.first.flag | consoleState.*pair.second.flag) != 0;
}

/// The stops of the pairs that run, and of the one about to start, for a crash to send: ready
/// before a start goes out, so that no crash leaves a movement without its stop.
void keepStopsReady(const AxisPair* starting = nullptr) {
  // Room for the worst case, one short stop frame for each pair.
  std::array<std::uint8_t, std::size(kAxisPairs) * protocol::kShortFrameLength> bytes{};
  std::size_t length = 0;
  for (const AxisPair* pair : kAxisPairs) {
    if (!running(*pair) && pair != starting)
      continue;
    const protocol::CommandPacket stop =
        protocol::makeCommandPacket(consoleState.address, protocol::codeValue(pair->stop));
    std::ranges::copy(stop.span(), bytes.begin() + std::ptrdiff_t(length));
    length += stop.length;
  }
  line::keepStopsReadyForCrash(line::kCameraFileNumber, std::span(bytes.data(), length));
}

}  // namespace

void toggleAxis(const AxisPair& pair, Direction pressed) {
  const bool first = pressed == Direction::First;
  const AxisDirection& d = first ? pair.first : pair.second;
  const AxisDirection& o = first ? pair.second : pair.first;
  Truth& flagOfD = consoleState.*d.flag;
  Truth& flagOfO = consoleState.*o.flag;
  // The pair's flags may still be false here, so it is named explicitly.
  keepStopsReady(&pair);

  if ((flagOfD | flagOfO) != 0) {
    sendToCamera(pair.stop);
    // Only the opposite flag is cleared. flagOfD keeps its old value, which decides below between
    // start and no start: Left while Right runs sends stop and start, Right again sends only the
    // stop.
    flagOfO = kFalse;
  }
  if (flagOfD == 0)
    sendToCamera(d.start);
  flagOfD = invert(flagOfD);
  keepStopsReady();
}

void stopAllMovement() {
  for (const AxisPair* pair : kAxisPairs) {
    Truth& firstFlag = consoleState.*pair->first.flag;
    Truth& secondFlag = consoleState.*pair->second.flag;
    if ((firstFlag | secondFlag) != 0) {
      sendToCamera(pair->stop);
      firstFlag = kFalse;
      secondFlag = kFalse;
    }
  }
  // No pair runs now, so this leaves an empty list.
  keepStopsReady();
}

}  // namespace viewpost::console
