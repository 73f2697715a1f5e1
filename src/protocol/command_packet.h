// The command packets of the camera protocol.
//
// A packet is the camera's address, a command code and a checksum, or, for the configuration
// menu alone, the address, the code, one data byte and the checksum. There is no start marker,
// length or terminator: the checksum makes the 8-bit sum of the whole packet 0, and every address
// byte lies below 0x80 while every code is 0x81 or above. The traffic is one-way; nothing here
// waits for or reads an answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace viewpost::protocol {

/// A camera address, 1 to 99 once the prompt has accepted it.
using CameraAddress = std::int16_t;

/// The second byte of a packet.
enum class CommandCode : std::uint8_t {
  PanLeft = 0x81,
  PanRight = 0x82,
  PanStop = 0x83,
  TiltUp = 0x84,
  TiltDown = 0x85,
  TiltStop = 0x86,
  FocusNear = 0x87,
  FocusFar = 0x88,
  FocusStop = 0x89,
  ZoomIn = 0x8A,
  ZoomOut = 0x8B,
  ZoomStop = 0x8C,
  IrisOpen = 0x90,
  IrisClose = 0x91,
  IrisStop = 0x92,
  ConfigMenu = 0xCC,
  /// OR'd with the four port bits (bit 0 is port bit 1): 0xE0 to 0xEF.
  PortBitsBase = 0xE0,
};

inline constexpr std::size_t kShortFrameLength = 3;  // address, command, checksum
inline constexpr std::size_t kDataFrameLength = 4;   // address, command, data, checksum

/// One frame, ready for the line.
struct CommandPacket {
  std::array<std::uint8_t, kDataFrameLength> bytes{};
  std::size_t length = 0;

  std::span<const std::uint8_t> span() const { return {bytes.data(), length}; }
};

/// (0 minus the sum of the values) AND 0xFF, the sum formed in 16-bit signed arithmetic.
constexpr std::uint8_t packetChecksum(std::initializer_list<std::int16_t> values) {
  std::int16_t sum = 0;
  for (const std::int16_t value : values)
    sum = static_cast<std::int16_t>(sum + value);
  return static_cast<std::uint8_t>((0 - sum) & 0xFF);
}

/// The three-byte frame: address, command, checksum.
CommandPacket makeCommandPacket(std::int16_t address, std::int16_t command);

/// The four-byte frame: address, command, data, checksum.
CommandPacket makeCommandPacketWithData(std::int16_t address, std::int16_t command,
                                        std::int16_t data);

/// A code as the 16-bit argument that sendCommand takes.
constexpr std::int16_t codeValue(CommandCode code) {
  return static_cast<std::int16_t>(code);
}

}  // namespace viewpost::protocol
