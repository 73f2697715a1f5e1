/*
 * Decodes a Telnet stream one byte at a time through a small state machine, and builds escaped
 * bytes for sending. Where the stream stands, and a negotiation or subnegotiation half read, live
 * in the decoder's members, so one decoder serves one stream and takes its chunks in order. A
 * negotiation, subnegotiation or command becomes an event once its last byte is in; what a chunk
 * leaves unfinished waits for the next.
 */
#include "protocol/telnet_codec.h"

namespace viewpost::protocol::telnet {
namespace {

bool isNegotiation(std::uint8_t code) {
  return code == kWill || code == kWont || code == kDo || code == kDont;
}

void appendData(std::vector<TelnetEvent>& out, std::size_t firstOfChunk, std::uint8_t byte) {
  if (out.size() > firstOfChunk && out.back().kind == TelnetEvent::Kind::Data) {
    out.back().bytes.push_back(byte);
    return;
  }
  out.push_back({TelnetEvent::Kind::Data, 0, 0, {byte}});
}

}  // namespace

void TelnetDecoder::takeCommand(std::uint8_t byte, std::vector<TelnetEvent>& out,
                                std::size_t firstOfChunk) {
  // Set first for the bytes that need nothing more, and overridden below for a verb or SB. It also
  // takes the decoder out of an unfinished subnegotiation when decode() calls from SubCommand.
  state_ = State::Data;
  if (byte == kIac) {
    appendData(out, firstOfChunk, byte);
  } else if (isNegotiation(byte)) {
    code_ = byte;
    state_ = State::Option;
  } else if (byte == kSb) {
    state_ = State::SubOption;
  } else {
    out.push_back({TelnetEvent::Kind::Command, byte, 0, {}});
  }
}

void TelnetDecoder::keepSubByte(std::uint8_t byte) {
  // With 255 bytes held, the 256th only sets the flag, which suppresses the event at IAC SE.
  if (sub_.size() < kLongestSubnegotiation)
    sub_.push_back(byte);
  else
    subTooLong_ = true;
}

void TelnetDecoder::decode(std::span<const std::uint8_t> chunk, std::vector<TelnetEvent>& out) {
  // Data is joined only within this chunk's events, so that what a caller already holds stays
  // as it was given.
  const std::size_t firstOfChunk = out.size();
  for (const std::uint8_t byte : chunk) {
    switch (state_) {
      case State::Data:
        if (byte == kIac)
          state_ = State::Command;
        else
          appendData(out, firstOfChunk, byte);
        break;
      case State::Command:
        takeCommand(byte, out, firstOfChunk);
        break;
      case State::Option:
        // Taken as it is, even 255: IAC DO 255 5 is option 255 and then the data byte 5.
        out.push_back({TelnetEvent::Kind::Negotiation, code_, byte, {}});
        state_ = State::Data;
        break;
      case State::SubOption:
        subOption_ = byte;
        sub_.clear();
        subTooLong_ = false;
        state_ = State::Sub;
        break;
      case State::Sub:
        if (byte == kIac)
          state_ = State::SubCommand;
        else
          keepSubByte(byte);
        break;
      case State::SubCommand:
        if (byte == kIac) {
          keepSubByte(byte);
          state_ = State::Sub;
        } else if (byte == kSe) {
          if (!subTooLong_)
            out.push_back({TelnetEvent::Kind::Subnegotiation, 0, subOption_, sub_});
          state_ = State::Data;
        } else {
          // The subnegotiation never ended: it is dropped, and this IAC starts a command.
          takeCommand(byte, out, firstOfChunk);
        }
        break;
    }
  }
}

void appendEscaped(std::span<const std::uint8_t> data, Bytes& out) {
  for (const std::uint8_t byte : data) {
    out.push_back(byte);
    if (byte == kIac)
      out.push_back(kIac);
  }
}

Bytes negotiation(std::uint8_t verb, std::uint8_t option) {
  return {kIac, verb, option};
}

Bytes subnegotiation(std::uint8_t option, std::span<const std::uint8_t> body) {
  Bytes bytes = {kIac, kSb, option};
  appendEscaped(body, bytes);
  // Added after the escaping: doubled, this IAC would read as a body byte and the end would be
  // missed.
  bytes.push_back(kIac);
  bytes.push_back(kSe);
  return bytes;
}

}  // namespace viewpost::protocol::telnet
