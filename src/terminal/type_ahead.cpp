/*
 * A ring buffer of keys: collectKeys appends after the newest, takeTypedKey removes the oldest.
 */
#include "terminal/type_ahead.h"

namespace viewpost::terminal {

std::size_t collectKeys(KeyBuffer& bytes, TypeAhead& typeAhead, KeyClock::time_point now) {
  std::size_t dropped = 0;
  for (KeyEvent key = takeKeyEvent(bytes, now); key.kind != KeyEvent::Kind::None;
       key = takeKeyEvent(bytes, now)) {
    // When full, the loop still drains the bytes, so surplus keys are lost, not delayed.
    if (typeAhead.count == kTypeAheadKeys) {
      ++dropped;
      continue;
    }
    // With first 2 and count 13, the key wraps to slot 0.
    typeAhead.keys[(typeAhead.first + typeAhead.count) % kTypeAheadKeys] = key;
    ++typeAhead.count;
  }
  return dropped;
}

KeyEvent takeTypedKey(TypeAhead& typeAhead) {
  if (typeAhead.count == 0)
    return {};
  const KeyEvent key = typeAhead.keys[typeAhead.first];
  typeAhead.first = (typeAhead.first + 1) % kTypeAheadKeys;
  --typeAhead.count;
  return key;
}

}  // namespace viewpost::terminal
