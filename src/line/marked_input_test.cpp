/*
 * Feeds the decoder streams cut into reads at different places and compares the bytes and
 * conditions gathered over all reads of a case.
 */
#include "line/marked_input.h"

#include <gtest/gtest.h>

namespace viewpost::line {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MarkedInputDecoder, MarksAcrossReadBoundaries) {
  struct Case {
    const char* name;
    std::vector<Bytes> reads;
    Bytes bytes;
    LineConditions conditions;
  };
  const Case kCases[] = {
      {"plain bytes", {{1, 2, 0, 3}}, {1, 2, 0, 3}, kNoCondition},
      {"a real 0377", {{0377, 0377}}, {0377}, kNoCondition},
      {"a framing error", {{'a', 0377, 0, 'X', 'b'}}, {'a', 'X', 'b'}, kFramingError},
      {"a break", {{0377, 0, 0}}, {0}, kBreak},
      {"a real 0377 split", {{1, 0377}, {0377, 2}}, {1, 0377, 2}, kNoCondition},
      {"a mark split after 0377", {{0377}, {0, 'X'}}, {'X'}, kFramingError},
      {"a mark split before its byte", {{0377, 0}, {0}}, {0}, kBreak},
      {"a mark in three reads", {{0377}, {0}, {'X'}}, {'X'}, kFramingError},
      {"two marks", {{0377, 0, 'X', 0377, 0, 0}}, {'X', 0}, kFramingError | kBreak},
      {"0377 followed by another byte", {{0377, 'A'}}, {0377, 'A'}, kNoCondition},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // One decoder serves all reads of a case, since a mark begun in {0377} is completed by the
    // next read's {0, 'X'}; a new one per case keeps a half-read mark from leaking into the next.
    MarkedInputDecoder decoder;
    Bytes bytes;
    LineConditions conditions = kNoCondition;
    // Each call returns only its own chunk's conditions, so they are combined here, while the
    // bytes append.
    for (const Bytes& read : c.reads)
      conditions |= decoder.decode(read, bytes);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(conditions, c.conditions);
  }
}

}  // namespace
}  // namespace viewpost::line
