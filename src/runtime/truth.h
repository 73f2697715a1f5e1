// Truth values as the whole program keeps them: 16-bit integers, false 0 and true -1 (all bits
// set). A flag is inverted with bitwise NOT, so it only ever holds one of the two values, and it
// counts as set whenever it is not 0.
#pragma once

#include <cstdint>

namespace viewpost {

using Truth = std::int16_t;

inline constexpr Truth kFalse = 0;
inline constexpr Truth kTrue = -1;

/// The truth value of a C++ condition.
constexpr Truth truthOf(bool condition) {
  return condition ? kTrue : kFalse;
}

/// Bitwise NOT, the one way a flag is toggled.
constexpr Truth invert(Truth flag) {
  return static_cast<Truth>(~flag);
}

}  // namespace viewpost
