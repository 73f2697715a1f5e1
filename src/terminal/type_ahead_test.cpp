#include "terminal/type_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "terminal/scan_codes.h"

namespace viewpost::terminal {
namespace {

const KeyClock::time_point kStart{std::chrono::hours(1)};

class TypeAheadTest : public ::testing::Test {
 protected:
  /// The bytes arrive at `at`, and what is complete goes into the type-ahead.
  std::size_t arrive(std::string_view bytes, KeyClock::time_point at = kStart) {
    appendBytes(bytes_, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, at);
    return collectKeys(bytes_, typeAhead_, at);
  }

  std::vector<KeyEvent> takeAll() {
    std::vector<KeyEvent> keys;
    for (KeyEvent key = takeTypedKey(typeAhead_); key.kind != KeyEvent::Kind::None;
         key = takeTypedKey(typeAhead_))
      keys.push_back(key);
    return keys;
  }

  KeyBuffer bytes_;
  TypeAhead typeAhead_;
};

std::vector<KeyEvent> characters(std::string_view text) {
  std::vector<KeyEvent> keys;
  for (const char c : text)
    keys.push_back(characterEvent(static_cast<std::uint8_t>(c)));
  return keys;
}

// A burst larger than the type-ahead: the first fifteen keys are kept in order, the rest are
// dropped and counted, so that the host rings the bell.
TEST_F(TypeAheadTest, ABurstKeepsTheFirstFifteenKeysAndDropsTheRest) {
  EXPECT_EQ(arrive("abcdefghijklmnopqrst"), 5u);
  EXPECT_EQ(takeAll(), characters("abcdefghijklmno"));
  EXPECT_EQ(arrive("u"), 0u);
  EXPECT_EQ(takeAll(), characters("u"));
}

// A key taken makes room for exactly one more; the order is the order typed across the wrap of
// the ring.
TEST_F(TypeAheadTest, EachKeyTakenMakesRoomForOneMore) {
  EXPECT_EQ(arrive("abcdefghijklmno"), 0u);
  EXPECT_EQ(takeTypedKey(typeAhead_), characterEvent('a'));
  EXPECT_EQ(takeTypedKey(typeAhead_), characterEvent('b'));
  EXPECT_EQ(arrive("XYZ"), 1u);
  EXPECT_EQ(takeAll(), characters("cdefghijklmnoXY"));
  EXPECT_TRUE(typeAheadEmpty(typeAhead_));
}

// Keys count as keys, not bytes: fifteen escape sequences fit, and bytes that give no key take
// no room.
TEST_F(TypeAheadTest, AnEscapeSequenceIsOneKeyAndBytesWithoutAKeyTakeNoRoom) {
  std::string arrows;
  for (int i = 0; i < 15; ++i)
    arrows += "\x1b[C";
  EXPECT_EQ(arrive("\xe2\x82\xac" + arrows), 0u);  // the euro sign: no PC key
  const std::vector<KeyEvent> keys = takeAll();
  EXPECT_EQ(keys, std::vector<KeyEvent>(15, extendedEvent(kScanRight)));
}

// The start of a sequence waits in the bytes, outside the type-ahead, until its rest comes or it
// is cut short; a full type-ahead then drops it like any key.
TEST_F(TypeAheadTest, APartialSequenceWaitsUntilItsRestOrItsCutOff) {
  EXPECT_EQ(arrive("a\x1b"), 0u);
  EXPECT_EQ(takeAll(), characters("a"));
  EXPECT_EQ(arrive("q"), 0u);
  EXPECT_EQ(takeAll(), std::vector<KeyEvent>{extendedEvent(kScanAltQ)});  // in two parts

  EXPECT_EQ(arrive("\x1b"), 0u);
  EXPECT_TRUE(typeAheadEmpty(typeAhead_));
  EXPECT_EQ(collectKeys(bytes_, typeAhead_, kStart + kEscapeTimeout), 0u);
  EXPECT_EQ(takeAll(), characters("\x1b"));  // the Esc key

  EXPECT_EQ(arrive("abcdefghijklmno\x1b"), 0u);
  EXPECT_EQ(collectKeys(bytes_, typeAhead_, kStart + kEscapeTimeout), 1u);
}

}  // namespace
}  // namespace viewpost::terminal
