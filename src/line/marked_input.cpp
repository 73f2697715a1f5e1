#include "line/marked_input.h"

namespace viewpost::line {
namespace {

constexpr std::uint8_t kMark = 0377;

}  // namespace

LineConditions MarkedInputDecoder::decode(std::span<const std::uint8_t> chunk,
                                          std::vector<std::uint8_t>& out) {
  LineConditions conditions = kNoCondition;
  for (const std::uint8_t byte : chunk) {
    switch (state_) {
      case State::Plain:
        if (byte == kMark)
          state_ = State::AfterMark;
        else
          out.push_back(byte);
        break;
      case State::AfterMark:
        if (byte == 0) {
          state_ = State::AfterMarkZero;
          break;
        }
        // \377 \377 is a real \377; a mark followed by anything else is not one the terminal
        // makes, so both bytes are taken as they are.
        out.push_back(kMark);
        if (byte != kMark)
          out.push_back(byte);
        state_ = State::Plain;
        break;
      case State::AfterMarkZero:
        conditions |= byte == 0 ? kBreak : kFramingError;
        out.push_back(byte);
        state_ = State::Plain;
        break;
    }
  }
  return conditions;
}

}  // namespace viewpost::line
