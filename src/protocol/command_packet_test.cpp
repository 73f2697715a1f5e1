/*
 * Checks that command packets come out byte for byte as the line expects. One test compares built
 * frames with a table written out by hand, one runs through addresses and codes to confirm that
 * the 8-bit sum is zero, and one calls the checksum on its own. The literal bytes matter because a
 * sum of zero alone would not notice swapped fields.
 */
#include "protocol/command_packet.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace viewpost::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const CommandPacket& packet) {
  // Both span() calls view the same packet's array, so the two iterators form a valid range; it
  // ends at length, leaving out the unused fourth byte of a short frame.
  return Bytes(packet.span().begin(), packet.span().end());
}

struct FrameCase {
  std::int16_t address;
  CommandCode command;
  std::int16_t data;  // < 0: the three-byte frame
  Bytes bytes;
};

const FrameCase kFrameCases[] = {
    {1, CommandCode::PanRight, -1, {0x01, 0x82, 0x7D}},
    {1, CommandCode::PanStop, -1, {0x01, 0x83, 0x7C}},
    {12, CommandCode::IrisStop, -1, {0x0C, 0x92, 0x62}},
    {99, CommandCode::ConfigMenu, 1, {0x63, 0xCC, 0x01, 0xD0}},
    {99, CommandCode::ConfigMenu, 2, {0x63, 0xCC, 0x02, 0xCF}},
    {1, CommandCode::PortBitsBase, -1, {0x01, 0xE0, 0x1F}},
    {1, CommandCode(0xEF), -1, {0x01, 0xEF, 0x10}},
    // A checksum of 0 is a zero byte.
    {32, CommandCode::PortBitsBase, -1, {0x20, 0xE0, 0x00}},
    {51, CommandCode::ConfigMenu, 1, {0x33, 0xCC, 0x01, 0x00}},
    // Checksums and addresses that are control characters in text stay as they are.
    {99, CommandCode::IrisOpen, -1, {0x63, 0x90, 0x0D}},
    {99, CommandCode::PanStop, -1, {0x63, 0x83, 0x1A}},
    {10, CommandCode::PanLeft, -1, {0x0A, 0x81, 0x75}},
    {13, CommandCode::TiltUp, -1, {0x0D, 0x84, 0x6F}},
};

TEST(CommandPacket, FramesAreByteExact) {
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(testing::Message() << c.address << " " << int(codeValue(c.command)));
    const CommandPacket packet =
        c.data < 0 ? makeCommandPacket(c.address, codeValue(c.command))
                   : makeCommandPacketWithData(c.address, codeValue(c.command), c.data);
    EXPECT_EQ(bytesOf(packet), c.bytes);
  }
}

TEST(CommandPacket, EveryPacketSumsToZero) {
  std::vector<std::int16_t> codes;
  // The ranges step over the gaps between the named codes; 0xCC is left to the loop with data
  // below.
  for (int code = 0x81; code <= 0x8C; ++code)
    codes.push_back(std::int16_t(code));
  for (int code = 0x90; code <= 0x92; ++code)
    codes.push_back(std::int16_t(code));
  for (int code = 0xE0; code <= 0xEF; ++code)
    codes.push_back(std::int16_t(code));
  const auto sum = [](const CommandPacket& packet) {
    return std::accumulate(packet.span().begin(), packet.span().end(), 0u) & 0xFF;
  };
  for (std::int16_t address = 1; address <= 99; ++address) {
    for (const std::int16_t code : codes) {
      const CommandPacket packet = makeCommandPacket(address, code);
      ASSERT_EQ(packet.length, kShortFrameLength);
      // ASSERT stops at the first bad packet, which the message names, instead of repeating one
      // fault for thousands of combinations.
      ASSERT_EQ(sum(packet), 0u) << address << " " << code;
    }
    for (const std::int16_t data : {1, 2}) {
      const CommandPacket packet =
          makeCommandPacketWithData(address, codeValue(CommandCode::ConfigMenu), data);
      ASSERT_EQ(packet.length, kDataFrameLength);
      ASSERT_EQ(sum(packet), 0u) << address << " " << data;
    }
  }
}

TEST(CommandPacket, ChecksumIsTheMaskedNegativeSum) {
  EXPECT_EQ(packetChecksum({0x01, 0x82}), 0x7D);
  EXPECT_EQ(packetChecksum({0x63, 0xCC, 0x02}), 0xCF);
  EXPECT_EQ(packetChecksum({0, 0}), 0x00);
  // The sum is 765, or 0x2FD; negated and masked it leaves 0x03.
  EXPECT_EQ(packetChecksum({0xFF, 0xFF, 0xFF}), 0x03);
}

}  // namespace
}  // namespace viewpost::protocol
