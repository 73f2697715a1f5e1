// Decoding of the byte stream that a Linux terminal delivers with INPCK and PARMRK set: a byte
// taken with a framing or parity error arrives as \377 \0 X, a break as \377 \0 \0, and a real
// \377 as \377 \377. A mark may be split over two reads, so the decoder keeps its state between
// them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "line/line_types.h"

namespace viewpost::line {

class MarkedInputDecoder {
 public:
  /// Appends the bytes that the chunk completes to out and returns the conditions they carried:
  /// kBreak for \377 \0 \0, kFramingError for any other marked byte.
  LineConditions decode(std::span<const std::uint8_t> chunk, std::vector<std::uint8_t>& out);

 private:
  enum class State : std::uint8_t { Plain, AfterMark, AfterMarkZero };
  State state_ = State::Plain;
};

}  // namespace viewpost::line
