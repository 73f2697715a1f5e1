/*
 * Turns what the terminal host reports into the key strings the program works with. pollKey first
 * asks whether input is the console: if so it translates key events, otherwise it reads single
 * bytes of the redirected input. The waiting, waking and discarding calls pass straight to the
 * host, whichever kind of input there is.
 */
#include "terminal/keys.h"

#include "runtime/program_end.h"
#include "terminal/standard_streams.h"
#include "terminal/terminal_host.h"

namespace viewpost::terminal {
namespace {

KeyString pollRedirectedInput() {
  std::uint8_t byte = 0;
  switch (terminalHost().readStandardInput(byte)) {
    case InputRead::Byte:
      return KeyString::character(byte);
    // Nothing to read yet gives the empty string, just as an idle keyboard does.
    case InputRead::NotYet:
      break;
    case InputRead::End:
      runtime::endProgram();
  }
  return {};
}

}  // namespace

KeyString pollKey() {
  if (!inputIsConsole())
    return pollRedirectedInput();
  for (;;) {
    const KeyEvent key = terminalHost().takeKeyEvent();
    switch (key.kind) {
      case KeyEvent::Kind::None:  // no key is waiting
        return {};
      case KeyEvent::Kind::Character:  // a character: its code alone
        return KeyString::character(key.code);
      case KeyEvent::Kind::Extended:  // an extended key: NUL and its scan code
        return KeyString::extended(key.code);
      // This continues the loop, not the switch: Ctrl-Break followed by "a" gives "a" in the same
      // poll. An unmapped key ends the poll instead, so an empty result does not prove that no key
      // is waiting.
      case KeyEvent::Kind::CtrlBreak:  // dropped; the poll goes on
        continue;
      case KeyEvent::Kind::Unmapped:  // taken, and this poll is empty
        return {};
    }
  }
}

KeyString toUpper(const KeyString& key) {
  // Empty and extended keys pass through unchanged, as do codes above 122. For "q", 113 - 32 gives
  // 81, "Q".
  if (key.length() != 1 || key[0] < 'a' || key[0] > 'z')
    return key;
  return KeyString::character(static_cast<std::uint8_t>(key[0] - 32));
}

void waitForKey() {
  terminalHost().waitForInput();
}

bool keyWaitCanBeWoken() {
  return terminalHost().inputWakeReady();
}

void waitForKeyOrWake() {
  terminalHost().waitForInputOrWake();
}

void wakeKeyWait() {
  terminalHost().wakeInputWait();
}

void discardTypeAhead() {
  terminalHost().discardTypeAhead();
}

void awaitKeyPress() {
  terminalHost().awaitKeyPress();
}

}  // namespace viewpost::terminal
