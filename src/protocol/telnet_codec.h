// The Telnet byte stream (RFC 854/855) that carries the camera line to and from a serial device
// server: plain bytes, with the byte 255 (IAC) starting a command. IAC IAC is a data byte 255;
// IAC WILL, WONT, DO or DONT with an option byte negotiates that option; IAC SB, an option, its
// bytes (an IAC among them doubled) and IAC SE is a subnegotiation; IAC and any other byte is a
// command of its own (NOP, Data Mark, Break, ...).
//
// TelnetDecoder turns what one end receives into these events, whatever the cuts between reads:
// it keeps its state from one chunk to the next, and a chunk never holds half an event. Bytes of
// a subnegotiation never reach the data. A subnegotiation longer than any this system knows is
// dropped whole, so that a peer cannot make the decoder hold more than a few hundred bytes; an
// IAC inside one followed by anything but SE or IAC ends it unfinished (it is dropped) and counts
// as the start of that command. The encoders build the same stream for sending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace viewpost::protocol::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

// The options this system deals with.
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
/// RFC 2217's COM-PORT-OPTION.
inline constexpr std::uint8_t kComPort = 44;

/// The longest subnegotiation body kept (after the option byte, IAC IAC undone); a longer one is
/// dropped.
inline constexpr std::size_t kLongestSubnegotiation = 255;

using Bytes = std::vector<std::uint8_t>;

struct TelnetEvent {
  enum class Kind : std::uint8_t { Data, Negotiation, Subnegotiation, Command };
  Kind kind = Kind::Data;
  /// Negotiation: kWill, kWont, kDo or kDont. Command: the byte after IAC.
  std::uint8_t code = 0;
  /// Negotiation and Subnegotiation: the option.
  std::uint8_t option = 0;
  /// Data: the bytes. Subnegotiation: the bytes after the option.
  Bytes bytes;

  friend bool operator==(const TelnetEvent&, const TelnetEvent&) = default;
};

class TelnetDecoder {
 public:
  /// Appends the events that the chunk completes; consecutive data bytes of one chunk come as
  /// one Data event.
  void decode(std::span<const std::uint8_t> chunk, std::vector<TelnetEvent>& out);

 private:
  /// The byte after an IAC.
  void takeCommand(std::uint8_t byte, std::vector<TelnetEvent>& out, std::size_t firstOfChunk);

  void keepSubByte(std::uint8_t byte);

  enum class State : std::uint8_t { Data, Command, Option, SubOption, Sub, SubCommand };
  State state_ = State::Data;
  std::uint8_t code_ = 0;
  std::uint8_t subOption_ = 0;
  bool subTooLong_ = false;
  Bytes sub_;
};

/// Appends the data bytes with every IAC doubled.
void appendEscaped(std::span<const std::uint8_t> data, Bytes& out);

/// IAC, the verb (kWill, kWont, kDo or kDont) and the option.
Bytes negotiation(std::uint8_t verb, std::uint8_t option);

/// IAC SB, the option, the body with every IAC doubled, IAC SE.
Bytes subnegotiation(std::uint8_t option, std::span<const std::uint8_t> body);

}  // namespace viewpost::protocol::telnet
