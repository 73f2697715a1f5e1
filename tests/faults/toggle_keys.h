// Keys whose every press sends one packet, alternating between two: a press starts the movement
// (or sets the bit, or opens the menu with data 1) and the next press of the same key undoes it.
// The keys act on different axes, so in any mix of them each key's packets alternate on their
// own, and a test can tell what the wire must hold without a model of the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "terminal/key_string.h"
#include "terminal/scan_codes.h"

namespace viewpost::faults {

using Bytes = std::vector<std::uint8_t>;

struct ToggleKey {
  terminal::KeyString key;
  /// The packets of the odd and of the even presses, at address 1.
  Bytes packets[2];
};

inline const ToggleKey kToggleKeys[] = {
    {terminal::KeyString::extended(terminal::kScanRight), {{0x01, 0x82, 0x7D}, {0x01, 0x83, 0x7C}}},
    {terminal::KeyString::extended(terminal::kScanUp), {{0x01, 0x84, 0x7B}, {0x01, 0x86, 0x79}}},
    {terminal::KeyString::character('z'), {{0x01, 0x8A, 0x75}, {0x01, 0x8C, 0x73}}},
    {terminal::KeyString::character('A'), {{0x01, 0x88, 0x77}, {0x01, 0x89, 0x76}}},
    {terminal::KeyString::character('q'), {{0x01, 0x90, 0x6F}, {0x01, 0x92, 0x6D}}},
    {terminal::KeyString::extended(terminal::kScanF1), {{0x01, 0xE1, 0x1E}, {0x01, 0xE0, 0x1F}}},
    {terminal::KeyString::extended(terminal::kScanF10),
     {{0x01, 0xCC, 0x01, 0x32}, {0x01, 0xCC, 0x02, 0x31}}},
};

inline constexpr std::size_t kToggleKeyCount = std::size(kToggleKeys);
/// The first five start and stop movements; F1 and F10 do not.
inline constexpr std::size_t kMovementKeyCount = 5;

/// The sequence a terminal sends for one of the toggle keys.
inline std::string typedKey(const terminal::KeyString& key) {
  if (key.length() == 1)
    return std::string(1, static_cast<char>(key[0]));
  switch (key[1]) {
    case terminal::kScanRight:
      return "\033[C";
    case terminal::kScanUp:
      return "\033[A";
    case terminal::kScanF1:
      return "\033OP";
    default:
      return "\033[21~";  // F10
  }
}

/// Presses of the toggle keys and the wire they must give, built up one press at a time.
class TogglePresses {
 public:
  /// The packet that pressing key number `index` sends now; counts the press.
  const Bytes& press(std::size_t index) {
    return kToggleKeys[index].packets[presses_[index]++ % 2];
  }

  /// Key number `index` has started something that its next press stops.
  bool running(std::size_t index) const { return presses_[index] % 2 != 0; }

  /// The movements left running (Alt-Q sends a stop for each).
  std::size_t movementsRunning() const {
    std::size_t running = 0;
    for (std::size_t i = 0; i < kMovementKeyCount; ++i)
      running += presses_[i] % 2;
    return running;
  }

  /// The stops of the movements left running, as Space, Alt-Q and the ends send them: pan, tilt,
  /// focus, zoom, iris.
  Bytes stopsOfRunning() const {
    constexpr std::size_t kStopOrder[] = {0, 1, 3, 2, 4};
    static_assert(std::size(kStopOrder) == kMovementKeyCount);
    Bytes stops;
    for (const std::size_t index : kStopOrder) {
      if (running(index))
        stops.insert(stops.end(), kToggleKeys[index].packets[1].begin(),
                     kToggleKeys[index].packets[1].end());
    }
    return stops;
  }

 private:
  std::size_t presses_[kToggleKeyCount] = {};
};

}  // namespace viewpost::faults
