/*
 * Holds the one ConsoleState that the console's actions share, and resets its toggled flags while
 * leaving the address and last-key fields as they are.
 */
#include "console/console_state.h"

namespace viewpost::console {

ConsoleState consoleState;

void clearConsoleFlags() {
  ConsoleState& s = consoleState;
  for (Truth* flag : {&s.menuToggle, &s.panRight, &s.panLeft, &s.tiltUp, &s.tiltDown, &s.zoomIn,
                      &s.zoomOut, &s.focusNear, &s.focusFar, &s.irisOpen, &s.irisClose, &s.portBit1,
                      &s.portBit2, &s.portBit3, &s.portBit4}) {
    *flag = kFalse;
  }
}

}  // namespace viewpost::console
