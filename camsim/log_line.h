// The lines of camsim's log: one for each event on the line.
//
// A line holds the seconds since the start, '<' for bytes from the console or '>' for bytes the
// simulator sent, the bytes in hex, what they mean, and the verdict in brackets:
//
//       1.234 < 01 82 7D     address 1 PanRight: start panning right  [checksum ok]
//
// Lines about the simulator itself (ready, stopped) begin with "# ", so that a reader of the
// log can tell them from the traffic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "camsim/unit_state.h"

namespace viewpost::camsim {

inline constexpr char kFromConsole = '<';
inline constexpr char kToConsole = '>';

inline constexpr std::string_view kVerdictAccepted = "checksum ok";
inline constexpr std::string_view kVerdictNotSimulated = "checksum ok, address not simulated";
inline constexpr std::string_view kVerdictGarbage = "no frame, skipped";

/// Longer runs show their first bytes and " ...".
inline constexpr std::size_t kMaxHexBytesShown = 16;

/// "01 82 7D".
std::string hexBytes(std::span<const std::uint8_t> bytes);

/// What a frame of a known code means: "address 1 ConfigMenu: configuration menu, data 1".
std::string frameMeaning(std::span<const std::uint8_t> frame);

/// "checksum bad, expected 7D": the verdict on a frame whose bytes do not sum to 0.
std::string badChecksumVerdict(std::span<const std::uint8_t> frame);

/// One line of the log, its newline included; no brackets when `verdict` is empty.
std::string logLine(Seconds time, char direction, std::span<const std::uint8_t> bytes,
                    std::string_view meaning, std::string_view verdict);

/// "    2.000 < ...          245760 more bytes: 81920 packets ok": traffic that was not logged
/// line by line, with what it held when `contents` says.
std::string withheldLine(Seconds time, char direction, std::size_t byteCount,
                         std::string_view contents);

/// A line about the simulator itself, its newline included.
std::string noteLine(std::string_view text);

}  // namespace viewpost::camsim
