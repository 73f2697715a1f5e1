/*
 * Tests the frame decoder with a table of byte streams, with every way to cut one stream in up to
 * three chunks, and with direct calls of the scan. Results are copied into a comparable and
 * printable type, so a mismatch shows the bytes in hex. The table holds hand-written streams for
 * the awkward cases and adds generated ones for every code in the command table, so a new row
 * there is tested without a change here.
 */
#include "camsim/frame_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "camsim/commands.h"

namespace viewpost::camsim {
namespace {

// Mirrors Decoded, which has no equality of its own, so that whole vectors can be compared with
// EXPECT_EQ.
struct Expected {
  Outcome outcome;
  Bytes bytes;

  bool operator==(const Expected&) const = default;
};

// Prints an item as "frame 1 82 7d". The cast to int is needed because a uint8_t would be written
// as a character, and std::dec puts the stream back for what is printed next.
std::ostream& operator<<(std::ostream& out, const Expected& item) {
  out << (item.outcome == Outcome::Frame         ? "frame"
          : item.outcome == Outcome::BadChecksum ? "bad"
                                                 : "garbage");
  for (const std::uint8_t byte : item.bytes)
    out << ' ' << std::hex << int(byte) << std::dec;
  return out;
}

struct DecodeCase {
  std::string name;
  std::vector<Bytes> chunks;  ///< fed one after the other
  // Without it, bytes still held by the decoder show up nowhere in the result, and the case
  // expects only what was decided so far.
  bool flush;                 ///< the stream ends after the last chunk
  std::vector<Expected> expected;
};

constexpr Outcome kFrame = Outcome::Frame;
constexpr Outcome kBad = Outcome::BadChecksum;
constexpr Outcome kGarbage = Outcome::Garbage;

// The checksum brings the sum to 0 modulo 256: 07 and 83 make 0x8A, so the third byte is 0x76.
Bytes frameFor(std::uint8_t address, std::uint8_t code) {
  return {address, code, protocol::packetChecksum({address, code})};
}

std::vector<DecodeCase> decodeCases() {
  // The numbers are chosen to sit on the edges of the rules. 33 CC 01 already sums to 0x100, so
  // its checksum is 0. 01 CC 01 needs the checksum 0x32, so the same frame with 03 as its data
  // byte is bad. 01 82 7E sums to 0x101 and is bad at once, because 7E followed by 01 starts no
  // frame, while 01 82 01 stays open until the next byte or the end. Where garbage is cut by a
  // chunk boundary, two pieces are expected, since each call reports its own.
  std::vector<DecodeCase> cases = {
      {"menu data 1", {{0x63, 0xCC, 0x01, 0xD0}}, false, {{kFrame, {0x63, 0xCC, 0x01, 0xD0}}}},
      {"menu data 2", {{0x63, 0xCC, 0x02, 0xCF}}, false, {{kFrame, {0x63, 0xCC, 0x02, 0xCF}}}},
      {"menu with a zero checksum",
       {{0x33, 0xCC, 0x01, 0x00}},
       false,
       {{kFrame, {0x33, 0xCC, 0x01, 0x00}}}},
      {"control characters as address and checksum",
       {{0x63, 0x90, 0x0D, 0x0A, 0x81, 0x75, 0x0D, 0x84, 0x6F, 0x63, 0x83, 0x1A}},
       false,
       {{kFrame, {0x63, 0x90, 0x0D}},
        {kFrame, {0x0A, 0x81, 0x75}},
        {kFrame, {0x0D, 0x84, 0x6F}},
        {kFrame, {0x63, 0x83, 0x1A}}}},
      {"stop and start back to back",
       {{0x01, 0x83, 0x7C, 0x01, 0x81, 0x7E}},
       false,
       {{kFrame, {0x01, 0x83, 0x7C}}, {kFrame, {0x01, 0x81, 0x7E}}}},
      {"frame for another address is still a frame",
       {{0x05, 0x82, 0x79}},
       false,
       {{kFrame, {0x05, 0x82, 0x79}}}},
      {"checksum of FF, a byte that is no address",
       {{0x7F, 0x82, 0xFF, 0x01, 0x83, 0x7C}},
       false,
       {{kFrame, {0x7F, 0x82, 0xFF}}, {kFrame, {0x01, 0x83, 0x7C}}}},

      {"bad checksum, then a frame",
       {{0x01, 0x82, 0x7E, 0x01, 0x83, 0x7C}},
       false,
       {{kBad, {0x01, 0x82, 0x7E}}, {kFrame, {0x01, 0x83, 0x7C}}}},
      {"bad checksum on a menu frame",
       {{0x01, 0xCC, 0x01, 0x33, 0x01, 0x83, 0x7C}},
       false,
       {{kBad, {0x01, 0xCC, 0x01, 0x33}}, {kFrame, {0x01, 0x83, 0x7C}}}},
      {"bad data byte on a menu frame",
       {{0x01, 0xCC, 0x03, 0x32, 0x01, 0x83, 0x7C}},
       false,
       {{kBad, {0x01, 0xCC, 0x03, 0x32}}, {kFrame, {0x01, 0x83, 0x7C}}}},
      {"bad checksum below 0x80 waits for the next byte", {{0x01, 0x82, 0x01}}, false, {}},
      {"bad checksum below 0x80 decided at the end",
       {{0x01, 0x82, 0x01}},
       true,
       {{kBad, {0x01, 0x82, 0x01}}}},

      {"garbage between frames",
       {{0x01, 0x82, 0x7D, 0xFF, 0x00, 0x13, 0x01, 0x83, 0x7C}},
       false,
       {{kFrame, {0x01, 0x82, 0x7D}},
        {kGarbage, {0xFF, 0x00, 0x13}},
        {kFrame, {0x01, 0x83, 0x7C}}}},
      {"garbage before the first frame",
       {{0x80, 0x8D, 0x55, 0x01, 0x82, 0x7D}},
       false,
       {{kGarbage, {0x80, 0x8D, 0x55}}, {kFrame, {0x01, 0x82, 0x7D}}}},
      {"unused code 0x8D starts no frame",
       {{0x01, 0x8D, 0x72, 0x01, 0x83, 0x7C}},
       false,
       {{kGarbage, {0x01, 0x8D, 0x72}}, {kFrame, {0x01, 0x83, 0x7C}}}},
      {"frame that lost its checksum does not swallow the next",
       {{0x01, 0x82, 0x01, 0x83, 0x7C}},
       false,
       {{kGarbage, {0x01, 0x82}}, {kFrame, {0x01, 0x83, 0x7C}}}},
      {"menu frame that lost its tail",
       {{0x01, 0xCC, 0x01, 0x82, 0x7D}},
       false,
       {{kGarbage, {0x01, 0xCC}}, {kFrame, {0x01, 0x82, 0x7D}}}},
      {"frame that lost its code",
       {{0x01, 0x7D, 0x01, 0x83, 0x7C}},
       false,
       {{kGarbage, {0x01, 0x7D}}, {kFrame, {0x01, 0x83, 0x7C}}}},
      {"frame that lost its address",
       {{0x82, 0x7D, 0x01, 0x83, 0x7C}},
       false,
       {{kGarbage, {0x82, 0x7D}}, {kFrame, {0x01, 0x83, 0x7C}}}},

      {"split after the address", {{0x01}, {0x82, 0x7D}}, false, {{kFrame, {0x01, 0x82, 0x7D}}}},
      {"split before the checksum", {{0x01, 0x82}, {0x7D}}, false, {{kFrame, {0x01, 0x82, 0x7D}}}},
      {"byte by byte", {{0x01}, {0x82}, {0x7D}}, false, {{kFrame, {0x01, 0x82, 0x7D}}}},
      {"menu split after the data",
       {{0x63, 0xCC, 0x01}, {0xD0}},
       false,
       {{kFrame, {0x63, 0xCC, 0x01, 0xD0}}}},
      {"menu byte by byte",
       {{0x63}, {0xCC}, {0x02}, {0xCF}},
       false,
       {{kFrame, {0x63, 0xCC, 0x02, 0xCF}}}},
      {"end of one frame and start of the next in one chunk",
       {{0x01, 0x82}, {0x7D, 0x01}, {0x83, 0x7C}},
       false,
       {{kFrame, {0x01, 0x82, 0x7D}}, {kFrame, {0x01, 0x83, 0x7C}}}},
      {"lost checksum seen only in the next chunk",
       {{0x01, 0x82, 0x01}, {0x83, 0x7C}},
       false,
       {{kGarbage, {0x01, 0x82}}, {kFrame, {0x01, 0x83, 0x7C}}}},
      {"garbage split across chunks, then a split frame",
       {{0xFF, 0x01}, {0xFE, 0x01}, {0x82, 0x7D}},
       false,
       {{kGarbage, {0xFF}}, {kGarbage, {0x01, 0xFE}}, {kFrame, {0x01, 0x82, 0x7D}}}},

      {"incomplete frame waits", {{0x01, 0x82}}, false, {}},
      {"incomplete frame at the end is garbage", {{0x01, 0x82}}, true, {{kGarbage, {0x01, 0x82}}}},
      {"lone address at the end is garbage", {{0x01}}, true, {{kGarbage, {0x01}}}},
      {"incomplete menu at the end is garbage",
       {{0x01, 0xCC, 0x01}},
       true,
       {{kGarbage, {0x01, 0xCC, 0x01}}}},
  };
  // A valid frame of every code, alone and between others.
  for (const CommandInfo& command : kCommands) {
    for (int offset = 0; offset < command.codeCount; ++offset) {
      // A row may cover several codes: the port-bits row starts at 0xE0, so offset 5 gives 0xE5.
      // The sum is made in int because the row's code is an enum.
      const auto code = std::uint8_t(int(command.code) + offset);
      const std::string name = std::string(command.name) + " " + std::to_string(code);
      // The longer frame needs a data byte, and the checksum covers that too. It is tested alone,
      // while the short frames below stand between two others.
      if (command.frameLength == kDataFrameLength) {
        const Bytes frame = {0x07, code, 0x01, protocol::packetChecksum({0x07, code, 0x01})};
        cases.push_back({name, {frame}, false, {{kFrame, frame}}});
        continue;
      }
      const Bytes frame = frameFor(0x07, code);
      // The stop frame is 07 83 76. With one on each side, a frame cut at the wrong length would
      // also spoil its neighbour.
      const Bytes stop = frameFor(0x07, 0x83);
      Bytes stream = stop;
      stream.insert(stream.end(), frame.begin(), frame.end());
      stream.insert(stream.end(), stop.begin(), stop.end());
      cases.push_back({name, {stream}, false, {{kFrame, stop}, {kFrame, frame}, {kFrame, stop}}});
    }
  }
  return cases;
}

TEST(FrameDecoder, DecodesStreams) {
  for (const DecodeCase& c : decodeCases()) {
    SCOPED_TRACE(c.name);
    // A new decoder for each case, so bytes left waiting by one case cannot leak into the next.
    FrameDecoder decoder;
    std::vector<Expected> got;
    // Appends the results of each call in order without joining them, so a boundary between chunks
    // stays visible in the comparison.
    const auto collect = [&got](const std::vector<Decoded>& decoded) {
      for (const Decoded& item : decoded)
        got.push_back({item.outcome, item.bytes});
    };
    for (const Bytes& chunk : c.chunks)
      collect(feedDecoder(decoder, chunk));
    if (c.flush) {
      collect(flushDecoder(decoder));
      // A flush must leave nothing behind, or the old bytes would be put in front of the next
      // chunk.
      EXPECT_EQ(decoder.pendingLength, 0u);
    }
    EXPECT_EQ(got, c.expected);
  }
}

// Whatever the chunking, the same stream decodes to the same frames: every split point of a
// stream mixing both frame lengths, garbage and a bad checksum.
TEST(FrameDecoder, ChunkingDoesNotChangeTheResult) {
  // In order: a short frame, one byte of garbage, a menu frame, a bad checksum (01 82 7E sums to
  // 0x101), a frame whose checksum is 0 (20 and E0 make 0x100), and a frame without its end.
  const Bytes stream = {0x01, 0x82, 0x7D, 0xFF, 0x63, 0xCC, 0x02, 0xCF,
                        0x01, 0x82, 0x7E, 0x20, 0xE0, 0x00, 0x01, 0x83};
  // Cuts the stream at two places into three chunks. It needs first <= second <= size, as the
  // chunk length is an unsigned difference. Equal cuts give an empty chunk, which must change
  // nothing.
  const auto decodeInChunks = [&stream](std::size_t first, std::size_t second) {
    FrameDecoder decoder;
    std::vector<Expected> got;
    const std::size_t cuts[] = {0, first, second, stream.size()};
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
      const auto chunk = std::span(stream).subspan(cuts[i], cuts[i + 1] - cuts[i]);
      for (const Decoded& item : feedDecoder(decoder, chunk))
        got.push_back({item.outcome, item.bytes});
    }
    // The last two bytes, 01 83, are still waiting for a checksum, and only the flush turns them
    // into garbage.
    for (const Decoded& item : flushDecoder(decoder))
      got.push_back({item.outcome, item.bytes});
    return got;
  };
  const std::vector<Expected> whole = {
      {kFrame, {0x01, 0x82, 0x7D}},       {kGarbage, {0xFF}},
      {kFrame, {0x63, 0xCC, 0x02, 0xCF}}, {kBad, {0x01, 0x82, 0x7E}},
      {kFrame, {0x20, 0xE0, 0x00}},       {kGarbage, {0x01, 0x83}}};
  // Both cuts at 0 feed two empty chunks and then the whole stream. If this already differs, the
  // assertion stops the test before the loops repeat the same failure.
  ASSERT_EQ(decodeInChunks(0, 0), whole);
  // The stream has 16 bytes, so each cut can take 17 positions, which gives 153 ordered pairs,
  // among them cuts at the very start and end.
  for (std::size_t first = 0; first <= stream.size(); ++first) {
    for (std::size_t second = first; second <= stream.size(); ++second) {
      std::vector<Expected> got = decodeInChunks(first, second);
      // A garbage run cut by a chunk boundary comes in two pieces; join them to compare.
      for (std::size_t i = 1; i < got.size();) {
        if (got[i].outcome == kGarbage && got[i - 1].outcome == kGarbage) {
          got[i - 1].bytes.insert(got[i - 1].bytes.end(), got[i].bytes.begin(), got[i].bytes.end());
          // The index stays where it is, because the next item has moved into this place. Three
          // pieces in a row thus become one.
          got.erase(got.begin() + std::ptrdiff_t(i));
        } else {
          ++i;
        }
      }
      EXPECT_EQ(got, whole) << "cut at " << first << " and " << second;
    }
  }
}

TEST(FrameDecoder, ScanNeverNeedsMoreAtTheEnd) {
  // One example for each way to be undecided: an address alone, a short frame without its
  // checksum, a menu frame without its last byte, and a complete frame with a bad checksum whose
  // last byte may be the next address.
  const Bytes starts[] = {{0x01}, {0x01, 0x82}, {0x01, 0xCC, 0x01}, {0x01, 0x82, 0x01}};
  for (const Bytes& bytes : starts) {
    EXPECT_EQ(scanFrame(bytes, false).kind, ScanKind::NeedMore);
    const ScanResult ended = scanFrame(bytes, true);
    EXPECT_NE(ended.kind, ScanKind::NeedMore);
    // A decision that took no bytes would keep the decoding loop at the same place for ever.
    EXPECT_GT(ended.length, 0u);
  }
}

}  // namespace
}  // namespace viewpost::camsim
