// The keyboard's type-ahead: the keys that came and are not yet taken, oldest first.
//
// It holds at most kTypeAheadKeys keys, as the PC keyboard's buffer does: keys are collected into
// it as they arrive, also while the program is busy, and a key that arrives when it is full is
// dropped (the host rings the bell for it). So however fast keys come (a paste, a stuck key, a
// fast auto-repeat), a key that gets in is taken after at most that many others.
#pragma once

#include <array>
#include <cstddef>

#include "terminal/terminal_host.h"
#include "terminal/vt/key_sequences.h"

namespace viewpost::terminal {

inline constexpr std::size_t kTypeAheadKeys = 15;

struct TypeAhead {
  std::array<KeyEvent, kTypeAheadKeys> keys{};
  std::size_t first = 0;
  std::size_t count = 0;
};

/// Moves every complete key at the front of the bytes into the type-ahead, in order; a partial
/// sequence stays in the bytes until its rest comes or it is cut short. Returns how many keys
/// were dropped because the type-ahead was full.
std::size_t collectKeys(KeyBuffer& bytes, TypeAhead& typeAhead, KeyClock::time_point now);

/// Takes the oldest key; Kind::None when the type-ahead is empty.
KeyEvent takeTypedKey(TypeAhead& typeAhead);

inline bool typeAheadEmpty(const TypeAhead& typeAhead) {
  return typeAhead.count == 0;
}

inline void clearTypeAhead(TypeAhead& typeAhead) {
  typeAhead.count = 0;
}

}  // namespace viewpost::terminal
