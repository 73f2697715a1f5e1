/*
 * Turns traffic into the text of the log, one newline-terminated line per call. frameMeaning and
 * badChecksumVerdict supply wording that logLine can set after its time, direction and hex
 * columns; withheldLine keeps the same columns for bytes that are only counted. The functions
 * return strings and keep no state.
 */
#include "camsim/log_line.h"

#include <algorithm>
#include <cstdio>

#include "camsim/commands.h"
#include "protocol/command_packet.h"

namespace viewpost::camsim {
namespace {

// Wide enough for the longest frame, so that the meanings line up.
constexpr std::size_t kHexColumnWidth = 11;

// Bit 0 is shown as 1, so 0x05 gives "on 1 3". Only the low four bits are named; the caller masks
// off the rest.
std::string portBitsText(std::uint8_t bits) {
  if (bits == 0)
    return "all off";
  std::string text = "on";
  for (int bit = 0; bit < 4; ++bit) {
    if (bits & (1 << bit))
      text += " " + std::to_string(bit + 1);
  }
  return text;
}

}  // namespace

std::string hexBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  const std::size_t shown = std::min(bytes.size(), kMaxHexBytesShown);
  for (std::size_t i = 0; i < shown; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    if (i > 0)
      text += ' ';
    text += digits;
  }
  if (shown < bytes.size())
    text += " ...";
  return text;
}

// Needs a code that findCommand knows at frame[1], and a third byte when the effect is Menu. The
// address is printed in decimal: 0C 84 70 begins "address 12 TiltUp".
std::string frameMeaning(std::span<const std::uint8_t> frame) {
  const CommandInfo* command = findCommand(frame[1]);
  std::string text = "address " + std::to_string(frame[0]) + " " + std::string(command->name) +
                     ": " + std::string(command->meaning);
  switch (command->effect) {
    case Effect::Motion:
      break;
    case Effect::Menu:
      text += ", data " + std::to_string(frame[2]);
      break;
    case Effect::PortBits:
      text += ": " + portBitsText(frame[1] & 0x0F);
      break;
  }
  return text;
}

// The length tells how many bytes precede the checksum. For 01 82 and a wrong third byte the
// result is 7D, since 01 + 82 + 7D is 100 in hex.
std::string badChecksumVerdict(std::span<const std::uint8_t> frame) {
  std::uint8_t expected = 0;
  if (frame.size() == kShortFrameLength)
    expected = protocol::packetChecksum({frame[0], frame[1]});
  else
    expected = protocol::packetChecksum({frame[0], frame[1], frame[2]});
  char text[32];
  std::snprintf(text, sizeof text, "checksum bad, expected %02X", expected);
  return text;
}

std::string logLine(Seconds time, char direction, std::span<const std::uint8_t> bytes,
                    std::string_view meaning, std::string_view verdict) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%9.3f %c ", time, direction);
  std::string hex = hexBytes(bytes);
  // Short frames are padded; longer runs of bytes keep their length and push the meaning right.
  if (hex.size() < kHexColumnWidth)
    hex.resize(kHexColumnWidth, ' ');
  std::string line = stamp + hex + "  " + std::string(meaning);
  if (!verdict.empty())
    line += "  [" + std::string(verdict) + "]";
  return line + "\n";
}

std::string withheldLine(Seconds time, char direction, std::size_t byteCount,
                         std::string_view contents) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%9.3f %c ", time, direction);
  // The dots fill the hex column: 3 characters and 8 spaces make 11.
  std::string line = stamp + std::string("...").append(kHexColumnWidth - 3, ' ') + "  " +
                     std::to_string(byteCount) + (byteCount == 1 ? " more byte" : " more bytes");
  if (!contents.empty())
    line += ": " + std::string(contents);
  return line + "\n";
}

std::string noteLine(std::string_view text) {
  return "# " + std::string(text) + "\n";
}

}  // namespace viewpost::camsim
