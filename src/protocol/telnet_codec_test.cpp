/*
 * Checks the decoder on hand-written streams with the events they must give, and the encoders both
 * byte for byte and by decoding what they built. The streams go through one helper that feeds a
 * fresh decoder the chunks in order and joins data across them, so one expected list serves
 * however the stream is cut.
 */
#include "protocol/telnet_codec.h"

#include <gtest/gtest.h>

namespace viewpost::protocol::telnet {
namespace {

using Kind = TelnetEvent::Kind;

TelnetEvent data(Bytes bytes) {
  return {Kind::Data, 0, 0, std::move(bytes)};
}
TelnetEvent negotiated(std::uint8_t verb, std::uint8_t option) {
  return {Kind::Negotiation, verb, option, {}};
}
// The bytes are as the decoder reports them: without the option, and with a doubled IAC as one.
TelnetEvent sub(std::uint8_t option, Bytes bytes) {
  return {Kind::Subnegotiation, 0, option, std::move(bytes)};
}
TelnetEvent command(std::uint8_t code) {
  return {Kind::Command, code, 0, {}};
}

/// The events of the chunks, with data that runs on from one chunk to the next joined, as a
/// reader of the stream sees it.
std::vector<TelnetEvent> decodeAll(const std::vector<std::span<const std::uint8_t>>& chunks) {
  TelnetDecoder decoder;
  std::vector<TelnetEvent> all;
  for (const auto chunk : chunks) {
    // Decoded apart from the earlier events: the decoder joins data only within one call, so {1,
    // 2} cut in the middle comes as two Data events, which the loop below makes one.
    std::vector<TelnetEvent> events;
    decoder.decode(chunk, events);
    for (TelnetEvent& event : events) {
      if (event.kind == Kind::Data && !all.empty() && all.back().kind == Kind::Data)
        all.back().bytes.insert(all.back().bytes.end(), event.bytes.begin(), event.bytes.end());
      else
        all.push_back(std::move(event));
    }
  }
  return all;
}

// Each stream is decoded whole, cut in two at every place, and one byte at a time: a reader
// gets the same events however the reads fall.
TEST(TelnetDecoder, EventsOfAStreamCutAnywhere) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<TelnetEvent> events;
  };
  // A stream that stops midway expects nothing for its unfinished part: {4, IAC} gives the 4
  // alone. SE outside a subnegotiation is expected as a plain command.
  const Case kCases[] = {
      {"plain data", {1, 2, 0, 13, 10, 26}, {data({1, 2, 0, 13, 10, 26})}},
      {"a doubled IAC is one data byte 255", {7, kIac, kIac, 8}, {data({7, kIac, 8})}},
      {"two doubled IACs in a row", {kIac, kIac, kIac, kIac}, {data({kIac, kIac})}},
      {"each verb",
       {kIac, kWill, 0, kIac, kWont, 1, kIac, kDo, 3, kIac, kDont, 44},
       {negotiated(kWill, 0), negotiated(kWont, 1), negotiated(kDo, 3), negotiated(kDont, 44)}},
      {"a negotiation of option 255", {kIac, kDo, kIac, 5}, {negotiated(kDo, kIac), data({5})}},
      {"data around a negotiation",
       {1, kIac, kWill, 0, 2},
       {data({1}), negotiated(kWill, 0), data({2})}},
      {"a modem-state notification", {kIac, kSb, 44, 107, 0x30, kIac, kSe}, {sub(44, {107, 0x30})}},
      {"a doubled IAC inside a subnegotiation",
       {kIac, kSb, 44, 101, 0, 0, kIac, kIac, kIac, kSe},
       {sub(44, {101, 0, 0, kIac})}},
      {"an empty subnegotiation", {kIac, kSb, 44, kIac, kSe}, {sub(44, {})}},
      {"commands of their own",
       {kIac, 241, kIac, 242, kIac, 243, kIac, kSe},
       {command(241), command(242), command(243), command(kSe)}},
      {"a subnegotiation cut short by a command",
       {kIac, kSb, 44, 107, kIac, kWill, 3, 9},
       {negotiated(kWill, 3), data({9})}},
      {"a subnegotiation's data bytes stay out of the data",
       {5, kIac, kSb, 44, 1, 2, kIac, kSe, 6},
       {data({5}), sub(44, {1, 2}), data({6})}},
      {"an unfinished command at the end", {4, kIac}, {data({4})}},
      {"an unfinished subnegotiation at the end", {kIac, kSb, 44, 107, 0x10}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::span<const std::uint8_t> stream(c.stream);
    EXPECT_EQ(decodeAll({stream}), c.events);
    // Both ends are included, so an empty chunk comes once before the stream and once after it and
    // must change nothing. For {7, IAC, IAC, 8} the cut at 2 falls between the two IACs, which
    // only the kept state can pair.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut)
      EXPECT_EQ(decodeAll({stream.first(cut), stream.subspan(cut)}), c.events) << "cut at " << cut;
    std::vector<std::span<const std::uint8_t>> bytes;
    for (std::size_t at = 0; at < stream.size(); ++at)
      bytes.push_back(stream.subspan(at, 1));
    EXPECT_EQ(decodeAll(bytes), c.events) << "byte by byte";
  }
}

// A peer cannot make the decoder keep an endless subnegotiation: past the longest it drops it,
// and the data after its end comes through.
TEST(TelnetDecoder, AnOverlongSubnegotiationIsDroppedWhole) {
  Bytes stream = {kIac, kSb, 44};
  // One byte over the limit: the 256th is not kept, and the whole subnegotiation must go.
  stream.insert(stream.end(), kLongestSubnegotiation + 1, 7);
  stream.insert(stream.end(), {kIac, kSe, 'x', kIac, kSb, 44});
  // Exactly the limit, 255 bytes, is still kept; it also shows that the dropped one before left
  // neither its bytes nor its mark behind.
  stream.insert(stream.end(), kLongestSubnegotiation, 8);
  stream.insert(stream.end(), {kIac, kSe});
  const std::vector<TelnetEvent> events = decodeAll({stream});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], data({'x'}));
  EXPECT_EQ(events[1], sub(44, Bytes(kLongestSubnegotiation, 8)));
}

TEST(TelnetEncoding, EveryIacIsDoubledAndNothingElseChanges) {
  Bytes every(256);
  for (int i = 0; i < 256; ++i)
    every[i] = static_cast<std::uint8_t>(i);
  Bytes escaped;
  appendEscaped(every, escaped);
  // 256 values and one more for the doubled 255, which comes last and so fills places 255 and 256.
  ASSERT_EQ(escaped.size(), 257u);
  EXPECT_EQ(escaped[255], kIac);
  EXPECT_EQ(escaped[256], kIac);
  EXPECT_EQ(decodeAll({escaped}), std::vector{data(every)});

  EXPECT_EQ(negotiation(kWill, 44), (Bytes{kIac, kWill, 44}));
  // The 255 inside makes these four bytes five on the wire, ten with IAC SB 44 and IAC SE.
  const Bytes value = {101, 0, kIac, 0x12};
  EXPECT_EQ(subnegotiation(44, value), (Bytes{kIac, kSb, 44, 101, 0, kIac, kIac, 0x12, kIac, kSe}));
  EXPECT_EQ(decodeAll({subnegotiation(44, value)}), std::vector{sub(44, value)});
}

}  // namespace
}  // namespace viewpost::protocol::telnet
