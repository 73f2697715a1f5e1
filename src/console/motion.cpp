/*
 * Turns movement keys into start and stop commands, using the flags in consoleState to know what
 * was started before. Both functions send a pair's single stop code only when one of its flags is
 * set.
 */
#include "console/motion.h"

namespace viewpost::console {
namespace {

void sendToCamera(CommandCode code) {
  protocol::sendCommand(consoleState.address, protocol::codeValue(code));
}

}  // namespace

void toggleAxis(const AxisPair& pair, Direction pressed) {
  const bool first = pressed == Direction::First;
  const AxisDirection& d = first ? pair.first : pair.second;
  const AxisDirection& o = first ? pair.second : pair.first;
  Truth& flagOfD = consoleState.*d.flag;
  Truth& flagOfO = consoleState.*o.flag;

  // With right running and left pressed, the stop goes out and panRight is cleared; panLeft is
  // still 0, so left then starts.
  if ((flagOfD | flagOfO) != 0) {
    sendToCamera(pair.stop);
    flagOfO = kFalse;
  }
  if (flagOfD == 0)
    sendToCamera(d.start);
  flagOfD = invert(flagOfD);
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
}

}  // namespace viewpost::console
