/*
 * Checks how pollKey turns waiting bytes and key events into KeyString values, one key per call.
 * Tests queue input on a fake terminal, which the polling functions reach without being passed it,
 * and then compare what each poll returns. A wait with nothing left to arrive throws
 * KeysExhausted, so a test cannot hang. The last tests cover toUpper and KeyString equality and
 * need no terminal.
 */
#include "terminal/keys.h"

#include <gtest/gtest.h>

#include "runtime/program_end.h"
#include "terminal/scan_codes.h"
#include "tests/doubles/fake_process.h"
#include "tests/doubles/fake_terminal.h"

namespace viewpost::terminal {
namespace {

KeyString ch(std::uint8_t code) {
  return KeyString::character(code);
}
KeyString ext(std::uint8_t scanCode) {
  return KeyString::extended(scanCode);
}

class PollKeyTest : public ::testing::Test {
 protected:
  runtime::FakeProcess process_;
  FakeTerminal terminal_;
};

TEST_F(PollKeyTest, NoKeyWaitingIsTheEmptyString) {
  EXPECT_EQ(pollKey(), KeyString());
  EXPECT_EQ(pollKey().length(), 0);
}

TEST_F(PollKeyTest, KeysTypedInABurstComeOnePerPollInOrder) {
  terminal_.pushBytes("q\x1b[C\x1bq\x03\x1bOP");
  terminal_.pushKey(ext(kScanF10));
  for (const KeyString& key :
       {ch('q'), ext(kScanRight), ext(kScanAltQ), ch(3), ext(kScanF1), ext(kScanF10), KeyString()})
    EXPECT_EQ(pollKey(), key);
}

TEST_F(PollKeyTest, CtrlBreakIsDroppedAndThePollGoesOn) {
  terminal_.pushCtrlBreak();
  terminal_.pushKey(ch('a'));
  EXPECT_EQ(pollKey(), ch('a'));
  terminal_.pushCtrlBreak();
  EXPECT_EQ(pollKey(), KeyString());
  EXPECT_FALSE(terminal_.keysQueued());
}

TEST_F(PollKeyTest, AKeyOutsideThePcSetIsTakenAndThatPollIsEmpty) {
  terminal_.pushBytes("\x1b[1;5A");  // Ctrl-Up
  terminal_.pushKey(ch('z'));
  // The unknown sequence is consumed whole and uses up this poll although 'z' is queued, so an
  // empty result does not prove that the queue is empty. A Ctrl-Break, by contrast, is skipped
  // within the same poll.
  EXPECT_EQ(pollKey(), KeyString());
  EXPECT_EQ(pollKey(), ch('z'));
}

TEST_F(PollKeyTest, KeypadAndCursorBlockGiveTheSameRightArrow) {
  terminal_.pushBytes("\x1b[C\x1bOC\x1b[57418u");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(pollKey(), ext(kScanRight)) << i;
}

TEST_F(PollKeyTest, ALoneEscIsTheEscKeyAfterTheWaitAndPollNeverWaits) {
  terminal_.pushBytes("\x1b");
  EXPECT_EQ(pollKey(), KeyString());  // returns at once
  waitForKey();                       // sleeps until the rest is overdue
  EXPECT_EQ(pollKey(), ch(27));
  EXPECT_THROW(waitForKey(), KeysExhausted);
}

TEST_F(PollKeyTest, WaitForKeyTakesNothing) {
  terminal_.pushKey(ch('x'));
  waitForKey();
  EXPECT_EQ(pollKey(), ch('x'));
}

TEST_F(PollKeyTest, DiscardDropsTypeAheadAndAwaitTakesTheNextKeyPress) {
  terminal_.pushKey(ch('a'));
  // An escape sequence cut off halfway must go too, or its start would join the bytes of the next
  // key.
  terminal_.pushBytes("\x1b[");
  terminal_.pushKeyAfterDiscard(ch('b'));
  discardTypeAhead();
  awaitKeyPress();
  EXPECT_EQ(terminal_.keyPressesAwaited(), 1);
  EXPECT_EQ(pollKey(), KeyString());
  EXPECT_THROW(awaitKeyPress(), KeysExhausted);
}

TEST_F(PollKeyTest, RedirectedInputGivesEveryByteAsACharacterThenEndsTheProgram) {
  // The explicit length 4 keeps the final zero byte, where a plain literal would end. Redirected
  // bytes are not decoded, so ESC [ A stays three characters and is no arrow key.
  terminal_.redirectStandardInput(std::string("\x1b[A\0", 4));
  for (const KeyString& key : {ch(27), ch('['), ch('A'), ch(0)})
    EXPECT_EQ(pollKey(), key);
  try {
    pollKey();
    FAIL() << "returned";
  } catch (const runtime::ProgramExit& exit) {
    EXPECT_EQ(exit.status, 0);
  }
  // Running out of input is a normal end here, while editLine makes it a fatal error.
  EXPECT_EQ(runtime::exitState.endReason, runtime::EndReason::Normal);
  EXPECT_EQ(process_.output, "");
}

TEST_F(PollKeyTest, PollKeyWritesNothing) {
  terminal_.pushText("abc");
  pollKey();
  EXPECT_EQ(terminal_.rowTrimmed(1), "");
  EXPECT_EQ(terminal_.cursorColumn(), 1);
  EXPECT_FALSE(terminal_.editorCursorShown());
}

TEST(ToUpper, LettersAToZOnly) {
  // '`' (96) and '{' (123) sit just outside 'a' to 'z' (97 to 122) and catch a range that is off
  // by one. Alt-F1 has scan code 104, also the code of 'h'; folding it would give 72, the Up key.
  const struct {
    KeyString in, out;
  } cases[] = {
      {ch('q'), ch('Q')},         {ch('a'), ch('A')},
      {ch('z'), ch('Z')},         {ch('1'), ch('1')},
      {ch(' '), ch(' ')},         {ch(132), ch(132)},
      {ch('`'), ch('`')},         {ch('{'), ch('{')},
      {ch('Q'), ch('Q')},         {ext(kScanAltF1), ext(kScanAltF1)},
      {KeyString(), KeyString()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toUpper(c.in), c.out) << int(c.in[0]) << ' ' << int(c.in[1]);
  EXPECT_EQ(toUpper(ch('q'))[0], 81);
}

TEST(KeyStringEquality, IsByteExact) {
  EXPECT_NE(ext(kScanUp), ext(kScanAltF1));
  EXPECT_NE(ch(kScanUp), ext(kScanUp));
  // Both carry the number 0, so comparing codes alone would merge them.
  EXPECT_NE(ch(0), ext(0));
}

}  // namespace
}  // namespace viewpost::terminal
