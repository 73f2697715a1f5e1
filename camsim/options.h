// The command line of camsim.
//
// One table lists the options with their argument and help text; the parser and the usage text
// both come from it. An option's argument follows as the next word or after '=' (--address=3).
// Exactly one of --link and --device names the simulator's end of the camera line; nothing else
// opens a device, so a real serial port is used only when one is named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/command_packet.h"

namespace viewpost::camsim {

enum class OptionId : std::uint8_t { Link, Device, Address, Log, Reply, Burst, Help };

struct OptionInfo {
  OptionId id;
  std::string_view name;
  std::string_view argument;  ///< empty for a flag
  std::string_view help;
};

inline constexpr OptionInfo kOptions[] = {
    {OptionId::Link, "--link", "PATH",
     "make a pseudo-terminal, its path published as symlink PATH"},
    {OptionId::Device, "--device", "PATH",
     "use the serial device PATH (4800 baud 8N1, DTR and RTS up)"},
    {OptionId::Address, "--address", "N",
     "simulate the unit at address N (1 to 99; repeatable; default 1)"},
    {OptionId::Log, "--log", "", "log one line per packet (default when stdout is no terminal)"},
    {OptionId::Reply, "--reply", "HEX",
     "answer each accepted packet with these bytes, e.g. 06 or 0615"},
    {OptionId::Burst, "--burst", "N", "send N bytes once, after the first accepted packet"},
    {OptionId::Help, "--help", "", "print this help and exit"},
};

inline constexpr protocol::CameraAddress kDefaultAddress = 1;
inline constexpr int kMinimumAddress = 1;
inline constexpr int kMaximumAddress = 99;
inline constexpr std::size_t kMaximumBurst = 1000000;

struct Options {
  std::string linkPath;
  std::string devicePath;
  std::vector<protocol::CameraAddress> addresses;  ///< in the order given; never empty
  bool log = false;  ///< from --log; the program also logs when stdout is no terminal
  std::vector<std::uint8_t> reply;
  std::size_t burst = 0;
};

struct ParsedOptions {
  Options options;
  bool help = false;
  std::string error;  ///< empty when the command line was good
};

/// Parses the words after the program name.
ParsedOptions parseOptions(std::span<const std::string_view> arguments);

/// The text --help prints.
std::string usageText();

/// Hex bytes as --reply takes them: pairs of digits, optionally separated by spaces, commas or
/// colons. False when the text holds anything else or no byte at all.
bool parseHexBytes(std::string_view text, std::vector<std::uint8_t>& bytes);

}  // namespace viewpost::camsim
