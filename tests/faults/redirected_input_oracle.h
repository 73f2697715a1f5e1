// What a redirected standard input must make of its bytes, worked out from the rules of the
// prompt and the key poll rather than by running the program, and random inputs to try it on.
//
// At the prompt the bytes are typed: 13 ends the entry, 8 takes back the last character, 27
// erases the entry, 3 is the break, any code from 32 on is typed (the 256th character of an entry
// is refused), and other control codes change nothing. No byte can move the editor's position
// away from the end of the text, so the entry is a plain stack of characters. An entry that does
// not convert, or converts to a value outside 1 to 99, is asked again. Once an address is taken
// every further byte is one key, and the end of the input is the normal end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "camsim/frame_decoder.h"
#include "terminal/parse_integer.h"

namespace viewpost::faults {

struct RedirectedRun {
  enum class End { InputEnded, PastEndOfFile, Break };
  End end = End::PastEndOfFile;
  /// The address taken, when the run got past the prompt.
  std::int16_t address = 0;
  /// How many bytes follow the entry that gave the address: the keys of the loop.
  std::size_t keys = 0;
};

inline RedirectedRun expectedRun(std::string_view input) {
  std::string entry;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto code = static_cast<std::uint8_t>(input[i]);
    switch (code) {
      case 13: {
        const terminal::ParsedInteger parsed = terminal::parseInteger(entry);
        entry.clear();
        if (parsed.outcome == terminal::ParseOutcome::Value && parsed.value >= 1 &&
            parsed.value <= 99)
          return {RedirectedRun::End::InputEnded, parsed.value, input.size() - i - 1};
        break;
      }
      case 8:
        if (!entry.empty())
          entry.pop_back();
        break;
      case 27:
        entry.clear();
        break;
      case 3:
        return {RedirectedRun::End::Break, 0, 0};
      default:
        if (code >= 32 && entry.size() < 255)
          entry.push_back(static_cast<char>(code));
    }
  }
  return {};
}

/// Random bytes from the seed, leaning towards what the prompt makes something of (digits, the
/// marks of a number, the editing codes, line ends) so that some entries convert. Every other
/// input puts an address line in after a few bytes, so that many runs reach the loop.
inline std::string randomConsoleInput(std::uint32_t seed, std::size_t longest = 3000) {
  constexpr std::string_view kTelling = "0123456789012345\r\r\n\b\x1b &HhOo.+-EeDd%!#";
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> length(0, longest);
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::uniform_int_distribution<std::size_t> telling(0, kTelling.size() - 1);
  std::bernoulli_distribution leaning(0.5);
  std::string input;
  const std::size_t size = length(random);
  const std::size_t addressAt = seed % 2 == 0 ? size / 8 : size + 1;
  for (std::size_t i = 0; i < size; ++i) {
    if (i == addressAt)
      input += "\r" + std::to_string(1 + seed % 99) + "\r";
    input += leaning(random) ? kTelling[telling(random)] : static_cast<char>(anyByte(random));
  }
  return input;
}

/// What a run sent to the camera is whole packets, every one for the address taken.
inline void expectWholePacketsFor(const std::vector<std::uint8_t>& sent, std::int16_t address) {
  camsim::FrameDecoder decoder;
  std::vector<camsim::Decoded> frames = camsim::feedDecoder(decoder, sent);
  for (camsim::Decoded& frame : camsim::flushDecoder(decoder))
    frames.push_back(std::move(frame));
  for (const camsim::Decoded& frame : frames) {
    EXPECT_EQ(frame.outcome, camsim::Outcome::Frame);
    EXPECT_EQ(frame.bytes.at(0), address);
  }
}

}  // namespace viewpost::faults
