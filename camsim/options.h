// The command line of camsim.
//
// One table lists the options with their argument and help text; the parser and the usage text
// both come from it. An option's argument follows as the next word or after '=' (--address=3).
// As the next word it may not begin with "--": that is an option the argument was left out
// before (--link --log), refused rather than taken for a path.
// Exactly one of --link, --device and --rfc2217 names the simulator's end of the camera line;
// nothing else opens a device, so a real serial port is used only when one is named. With
// --rfc2217 the simulator is itself a serial device server, whose modem inputs --low sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/command_packet.h"
#include "protocol/serial_line.h"

namespace viewpost::camsim {

enum class OptionId : std::uint8_t { Link, Device, Rfc2217, Low, Address, Log, Reply, Burst, Help };

struct OptionInfo {
  OptionId id;
  std::string_view name;
  std::string_view argument;  ///< empty for a flag
  std::string_view help;
};

inline constexpr OptionInfo kOptions[] = {
    {OptionId::Link, "--link", "PATH", "make a pseudo-terminal, published as symlink PATH"},
    {OptionId::Device, "--device", "PATH",
     "use serial device PATH (4800 baud 8N1, DTR and RTS up)"},
    {OptionId::Rfc2217, "--rfc2217", "HOST:PORT",
     "serve the line by RFC 2217 on HOST:PORT (port 0: any)"},
    {OptionId::Low, "--low", "LINES", "with --rfc2217, report these inputs low: CTS, DSR, CD"},
    {OptionId::Address, "--address", "N", "simulate unit N (1 to 99; repeatable; default 1)"},
    {OptionId::Log, "--log", "", "log one line per packet (default when stdout is no tty)"},
    {OptionId::Reply, "--reply", "HEX", "answer each accepted packet with these bytes, e.g. 0615"},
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
  std::string serverAddress;    ///< HOST:PORT of --rfc2217
  protocol::ModemLines inputs;  ///< what --rfc2217 reports: all high but those --low names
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

/// The inputs --low leaves high: false for a name that is not CTS, DSR or CD (in any case).
bool parseLowLines(std::string_view text, protocol::ModemLines& inputs);

/// Hex bytes as --reply takes them: pairs of digits, optionally separated by spaces, commas or
/// colons. False when the text holds anything else or no byte at all.
bool parseHexBytes(std::string_view text, std::vector<std::uint8_t>& bytes);

}  // namespace viewpost::camsim
