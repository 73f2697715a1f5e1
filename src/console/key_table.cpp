/*
 * Maps each console key to the action it runs and finds that action by a linear search. Movement
 * keys go through toggleAxis, the function keys through togglePortBit and toggleCameraMenu, and
 * these read and change consoleState and send the packets. The lambdas capture nothing, which lets
 * them convert to the plain function pointers a KeyBinding holds.
 */
#include "console/key_table.h"

#include "console/motion.h"
#include "console/port_bits.h"
#include "terminal/scan_codes.h"

namespace viewpost::console {
namespace {

using namespace terminal::scan_codes;
using terminal::KeyString;

// The cast keeps the character's byte value whether or not char is signed on the platform.
constexpr KeyString letter(char c) {
  return KeyString::character(static_cast<std::uint8_t>(c));
}

}  // namespace

const std::array<KeyBinding, kKeyCount> kKeyTable = {{
    {KeyString::extended(kScanAltQ),
     [] {
       // The stops are issued before the quit flag is raised, while the flags still tell which
       // pairs are running.
       stopAllMovement();
       consoleState.quitRequested = kTrue;
     }},
    {KeyString::extended(kScanRight), [] { toggleAxis(kPanPair, Direction::First); }},
    {KeyString::extended(kScanLeft), [] { toggleAxis(kPanPair, Direction::Second); }},
    {KeyString::extended(kScanUp), [] { toggleAxis(kTiltPair, Direction::First); }},
    {KeyString::extended(kScanDown), [] { toggleAxis(kTiltPair, Direction::Second); }},
    {letter('Z'), [] { toggleAxis(kZoomPair, Direction::First); }},
    {letter('X'), [] { toggleAxis(kZoomPair, Direction::Second); }},
    {letter('S'), [] { toggleAxis(kFocusPair, Direction::First); }},
    {letter('A'), [] { toggleAxis(kFocusPair, Direction::Second); }},
    {letter('Q'), [] { toggleAxis(kIrisPair, Direction::First); }},
    {letter('W'), [] { toggleAxis(kIrisPair, Direction::Second); }},
    {letter(' '), [] { stopAllMovement(); }},
    {KeyString::extended(kScanF10), [] { toggleCameraMenu(); }},
    {KeyString::extended(kScanF4), [] { togglePortBit(&ConsoleState::portBit4); }},
    {KeyString::extended(kScanF3), [] { togglePortBit(&ConsoleState::portBit3); }},
    {KeyString::extended(kScanF2), [] { togglePortBit(&ConsoleState::portBit2); }},
    {KeyString::extended(kScanF1), [] { togglePortBit(&ConsoleState::portBit1); }},
}};

void dispatchKey(const KeyString& key) {
  for (const KeyBinding& binding : kKeyTable) {
    // Equality is exact, so a lower-case letter must be upper-cased before it gets here.
    if (binding.key == key) {
      binding.action();
      return;
    }
  }
}

}  // namespace viewpost::console
