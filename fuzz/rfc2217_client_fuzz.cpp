// The RFC 2217 client's parser on any byte stream a server may send.
//
// The first input byte picks how the stream (the other bytes) is cut into chunks, and whether
// the stream is taken as it is or as a script of events. Taken as it is, it is decoded in one
// piece, one byte at a time and in the picked chunks; all three must give the same events, and
// the client's session the same answers, data, line conditions, modem inputs and stage. Taken as
// a script, its bytes say which events a server sends (data, negotiations, subnegotiations and
// other commands, IAC among them anywhere), which this file encodes on its own: decoding must
// give back exactly those events, so that no byte of a command reaches the data and no data byte
// is lost.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "protocol/com_port_client.h"
#include "protocol/telnet_codec.h"

namespace viewpost::protocol {
namespace {

using fuzz::check;
using telnet::Bytes;
using telnet::TelnetEvent;
using Kind = TelnetEvent::Kind;
using Chunks = std::vector<std::span<const std::uint8_t>>;

/// The events of the chunks, with data that runs on from one chunk to the next joined.
std::vector<TelnetEvent> decodeAll(const Chunks& chunks) {
  telnet::TelnetDecoder decoder;
  std::vector<TelnetEvent> all;
  for (const auto chunk : chunks) {
    std::vector<TelnetEvent> events;
    decoder.decode(chunk, events);
    for (TelnetEvent& event : events) {
      check(event.kind != Kind::Data || !event.bytes.empty(), "a data event holds bytes");
      check(event.kind != Kind::Subnegotiation ||
                event.bytes.size() <= telnet::kLongestSubnegotiation,
            "a subnegotiation is no longer than the longest kept");
      if (event.kind == Kind::Data && !all.empty() && all.back().kind == Kind::Data)
        all.back().bytes.insert(all.back().bytes.end(), event.bytes.begin(), event.bytes.end());
      else
        all.push_back(std::move(event));
    }
  }
  return all;
}

struct SessionResult {
  rfc2217::SessionOutput out;
  rfc2217::SessionStage stage;
  ModemLines lines;
};

SessionResult converse(const Chunks& chunks) {
  rfc2217::ComPortSession session;
  rfc2217::beginSession(session, rfc2217::PortFraming{});
  SessionResult result;
  for (const auto chunk : chunks) {
    const rfc2217::SessionStage before = session.stage;
    const std::size_t dataBefore = result.out.data.size();
    rfc2217::takeFromServer(session, chunk, result.out);
    // Fed one byte at a time, this holds for every byte.
    check(chunk.size() != 1 || result.out.data.size() == dataBefore ||
              before == rfc2217::SessionStage::Open,
          "data passes only while the session is open");
  }
  result.stage = session.stage;
  result.lines = rfc2217::modemLinesOf(session);
  return result;
}

void checkCutsChangeNothing(std::span<const std::uint8_t> stream, std::uint8_t seed) {
  const Chunks whole = {stream};
  const std::vector<TelnetEvent> events = decodeAll(whole);
  check(decodeAll(fuzz::singleBytes(stream)) == events, "one byte at a time decodes the same");
  check(decodeAll(fuzz::seededChunks(stream, seed)) == events, "any cuts decode the same");
  std::size_t dataBytes = 0;
  for (const TelnetEvent& event : events)
    dataBytes += event.kind == Kind::Data ? event.bytes.size() : 0;
  check(dataBytes <= stream.size(), "no more data than bytes");

  const SessionResult one = converse(whole);
  for (const Chunks& cut : {fuzz::singleBytes(stream), fuzz::seededChunks(stream, seed)}) {
    const SessionResult other = converse(cut);
    check(other.out.toServer == one.out.toServer, "cuts give the same answers");
    check(other.out.data == one.out.data, "cuts give the same data");
    check(other.out.conditions == one.out.conditions, "cuts give the same conditions");
    check(other.lines == one.lines, "cuts give the same modem inputs");
    check(other.stage == one.stage, "cuts end the session in the same stage");
  }
  check(one.out.data.size() <= dataBytes, "the session passes on only the stream's data");
}

/// Reads the script: each event takes a kind byte and then its own bytes.
std::vector<TelnetEvent> scriptOf(std::span<const std::uint8_t> script) {
  std::vector<TelnetEvent> events;
  std::size_t at = 0;
  const auto next = [&]() -> std::uint8_t { return at < script.size() ? script[at++] : 0; };
  while (at < script.size()) {
    const std::uint8_t kind = next();
    switch (kind % 4) {
      case 0: {  // data: a length, then the bytes
        const std::size_t length = 1 + next() % 16;
        Bytes bytes;
        for (std::size_t i = 0; i < length; ++i)
          bytes.push_back(next());
        if (!events.empty() && events.back().kind == Kind::Data)
          events.back().bytes.insert(events.back().bytes.end(), bytes.begin(), bytes.end());
        else
          events.push_back({Kind::Data, 0, 0, bytes});
        break;
      }
      case 1:  // a negotiation
        events.push_back(
            {Kind::Negotiation, static_cast<std::uint8_t>(telnet::kWill + next() % 4), next(), {}});
        break;
      case 2: {  // a subnegotiation: an option, a length, the bytes
        const std::uint8_t option = next();
        const std::size_t length = next() % 24;
        Bytes bytes;
        for (std::size_t i = 0; i < length; ++i)
          bytes.push_back(next());
        events.push_back({Kind::Subnegotiation, 0, option, bytes});
        break;
      }
      case 3: {  // a command of its own: any byte but those that start something else
        std::uint8_t code = next();
        if (code == telnet::kIac || code == telnet::kSb ||
            (code >= telnet::kWill && code <= telnet::kDont))
          code = 241;  // NOP
        events.push_back({Kind::Command, code, 0, {}});
        break;
      }
    }
  }
  return events;
}

/// The stream a server sends for the events, written out here from the Telnet rules.
Bytes streamOf(const std::vector<TelnetEvent>& events) {
  Bytes stream;
  const auto escaped = [&](const Bytes& bytes) {
    for (const std::uint8_t byte : bytes) {
      stream.push_back(byte);
      if (byte == 255)
        stream.push_back(255);
    }
  };
  for (const TelnetEvent& event : events) {
    switch (event.kind) {
      case Kind::Data:
        escaped(event.bytes);
        break;
      case Kind::Negotiation:
        stream.insert(stream.end(), {255, event.code, event.option});
        break;
      case Kind::Subnegotiation:
        stream.insert(stream.end(), {255, 250, event.option});
        escaped(event.bytes);
        stream.insert(stream.end(), {255, 240});
        break;
      case Kind::Command:
        stream.insert(stream.end(), {255, event.code});
        break;
    }
  }
  return stream;
}

void checkScriptComesBack(std::span<const std::uint8_t> script, std::uint8_t seed) {
  const std::vector<TelnetEvent> events = scriptOf(script);
  const Bytes stream = streamOf(events);
  check(decodeAll({stream}) == events, "the events a server sends come back as they were");
  check(decodeAll(fuzz::seededChunks(stream, seed)) == events,
        "the events come back however the stream is cut");
}

}  // namespace
}  // namespace viewpost::protocol

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::uint8_t seed = data[0];
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  if ((seed & 0x80) != 0)
    viewpost::protocol::checkScriptComesBack(rest, seed);
  else
    viewpost::protocol::checkCutsChangeNothing(rest, seed);
  return 0;
}
