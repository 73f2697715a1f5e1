#include "protocol/command_packet.h"

namespace viewpost::protocol {
namespace {

// Each argument lies in 0 to 255 (the callers guarantee it) and goes out as one byte.
constexpr std::uint8_t byteOf(std::int16_t value) {
  return static_cast<std::uint8_t>(value);
}

}  // namespace

CommandPacket makeCommandPacket(std::int16_t address, std::int16_t command) {
  const std::uint8_t checksum = packetChecksum({address, command});
  // The array's fourth byte stays 0, and the length of 3 keeps it out of span().
  return {{byteOf(address), byteOf(command), checksum}, kShortFrameLength};
}

CommandPacket makeCommandPacketWithData(std::int16_t address, std::int16_t command,
                                        std::int16_t data) {
  const std::uint8_t checksum = packetChecksum({address, command, data});
  return {{byteOf(address), byteOf(command), byteOf(data), checksum}, kDataFrameLength};
}

}  // namespace viewpost::protocol
