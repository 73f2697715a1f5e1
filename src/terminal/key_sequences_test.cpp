/*
 * Checks the decoding of terminal input into PC keys at two levels. The table tests hand decodeKey
 * a run of bytes and a flag that says whether the rest is overdue, and compare the match, the key
 * and the number of bytes taken. The KeyBufferTest cases feed bytes into a KeyBuffer with an
 * arrival time and poll it on a clock they move by hand, so that time alone decides when an
 * unfinished sequence stops waiting. Both levels expect the same readings: a sequence cut short in
 * the tables corresponds to one left too long in the buffer.
 */
#include "terminal/key_sequences.h"

#include <gtest/gtest.h>

#include <string_view>

namespace viewpost::terminal {
namespace {

using namespace std::chrono_literals;

constexpr KeyEvent ch(std::uint8_t code) {
  return characterEvent(code);
}
constexpr KeyEvent ext(std::uint8_t scanCode) {
  return extendedEvent(scanCode);
}
// A key that is taken from the input but has no PC code. It differs from kNoKey, so a test can
// tell a swallowed key from no key.
constexpr KeyEvent kUnmapped{KeyEvent::Kind::Unmapped, 0};
constexpr KeyEvent kCtrlBreak{KeyEvent::Kind::CtrlBreak, 0};
// Expected in two situations: decodeKey completes on bytes that give no key, such as a character
// outside the PC set, and takeKeyEvent has nothing to hand over yet.
constexpr KeyEvent kNoKey{};

// The span keeps the view's length, so a NUL byte inside the text counts like any other. It owns
// nothing: the text must outlive it.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One row of the table below. The family only labels a failure. In rows such as "\x1b[1;5P" the
// number after the semicolon is 1 plus the modifiers held: Shift 1, Alt 2, Ctrl 4. So 5 is Ctrl
// and F1 gives 94 instead of 59; 6 is Ctrl with Shift and still gives 94; 7 is Ctrl with Alt and
// gives 104, the same as Alt alone. A 9 holds none of these three and is unmapped.
struct SequenceCase {
  const char* family;
  std::string_view bytes;  // one whole key
  KeyEvent key;
};

// clang-format off
const SequenceCase kSequences[] = {
    // Plain bytes.
    {"byte", "a", ch('a')},            {"byte", "Z", ch('Z')},
    {"byte", "\x03", ch(3)},           // Ctrl-C is a character, not a break
    {"byte", "\r", ch(13)},            {"byte", "\t", ch(9)},        {"byte", "\x1a", ch(26)},
    {"byte", "\x7f", ch(8)},           {"byte", "\x08", ch(8)},      // both Backspaces
    {"byte", std::string_view("\0", 1), ext(3)},   // Ctrl-@
    // UTF-8, to the PC set; characters it lacks give no key.
    {"utf-8", "\xc3\xa9", ch(130)},    {"utf-8", "\xc3\xbc", ch(129)},  {"utf-8", "\xc2\xa3", ch(156)},
    {"utf-8", "\xe2\x96\x88", ch(219)}, {"utf-8", "\xc3\x9f", ch(225)}, {"utf-8", "\xc2\xa0", ch(255)},
    {"utf-8", "\xe2\x82\xac", kNoKey},  {"utf-8", "\xe2\x98\xba", kNoKey}, {"utf-8", "\xf0\x9f\x98\x80", kNoKey},
    {"utf-8", "\xa9", kNoKey},         {"utf-8", "\xff", kNoKey},       {"utf-8", "\xe0\x80\xaf", kNoKey},
    // xterm and VTE.
    {"xterm", "\x1b[A", ext(72)},      {"xterm", "\x1b[B", ext(80)},    {"xterm", "\x1b[C", ext(77)},
    {"xterm", "\x1b[D", ext(75)},      {"xterm", "\x1bOA", ext(72)},    {"xterm", "\x1bOC", ext(77)},
    {"xterm", "\x1b[H", ext(71)},      {"xterm", "\x1b[F", ext(79)},    {"xterm", "\x1bOH", ext(71)},
    {"xterm", "\x1bOF", ext(79)},      {"xterm", "\x1b[2~", ext(82)},   {"xterm", "\x1b[3~", ext(83)},
    {"xterm", "\x1b[5~", ext(73)},     {"xterm", "\x1b[6~", ext(81)},
    {"xterm", "\x1bOP", ext(59)},      {"xterm", "\x1bOQ", ext(60)},    {"xterm", "\x1bOR", ext(61)},
    {"xterm", "\x1bOS", ext(62)},      {"xterm", "\x1b[15~", ext(63)},  {"xterm", "\x1b[17~", ext(64)},
    {"xterm", "\x1b[18~", ext(65)},    {"xterm", "\x1b[19~", ext(66)},  {"xterm", "\x1b[20~", ext(67)},
    {"xterm", "\x1b[21~", ext(68)},    {"xterm", "\x1b[23~", ext(133)}, {"xterm", "\x1b[24~", ext(134)},
    {"xterm", "\x1b[1;2P", ext(84)},   {"xterm", "\x1b[1;5P", ext(94)}, {"xterm", "\x1b[1;3P", ext(104)},
    {"xterm", "\x1b[1;2S", ext(87)},   {"xterm", "\x1b[1;5R", ext(96)}, {"xterm", "\x1b[15;5~", ext(98)},
    {"xterm", "\x1b[15;2~", ext(88)},  {"xterm", "\x1b[21;5~", ext(103)}, {"xterm", "\x1b[17;3~", ext(109)},
    {"xterm", "\x1b[20;3~", ext(112)}, {"xterm", "\x1b[23;2~", ext(135)}, {"xterm", "\x1b[23;5~", ext(137)},
    {"xterm", "\x1b[24;3~", ext(140)}, {"xterm", "\x1b[1;6P", ext(94)}, // Ctrl before Shift
    {"xterm", "\x1b[1;7P", ext(104)},  // Alt before Ctrl
    {"xterm", "\x1b[1;5D", ext(115)},  {"xterm", "\x1b[1;5C", ext(116)}, {"xterm", "\x1b[1;5F", ext(117)},
    {"xterm", "\x1b[1;5H", ext(119)},  {"xterm", "\x1b[5;5~", ext(132)}, {"xterm", "\x1b[6;5~", ext(118)},
    {"xterm", "\x1b[1;2A", ext(72)},   {"xterm", "\x1b[1;2D", ext(75)},  {"xterm", "\x1b[2;2~", ext(82)},
    {"xterm", "\x1b[1;5A", kUnmapped}, {"xterm", "\x1b[1;5B", kUnmapped}, {"xterm", "\x1b[1;3D", kUnmapped},
    {"xterm", "\x1b[1;3A", kUnmapped}, {"xterm", "\x1b[3;5~", kUnmapped}, {"xterm", "\x1b[2;5~", kUnmapped},
    {"xterm", "\x1b[1;9A", kUnmapped}, {"xterm", "\x1b[1;10P", kUnmapped}, {"xterm", "\x1b[E", kUnmapped},
    {"xterm", "\x1b[Z", ext(15)},      {"xterm", "\x1bO2P", ext(84)},
    {"xterm", "\x1bOM", ch(13)},       {"xterm", "\x1bOp", ch('0')},   {"xterm", "\x1bOk", ch('+')},
    // Alt as an Esc prefix: letters and digits of the PC set, either case; the rest is outside.
    {"alt", "\x1bq", ext(16)},         {"alt", "\x1bQ", ext(16)},      {"alt", "\x1bp", ext(25)},
    {"alt", "\x1b" "a", ext(30)},      {"alt", "\x1bl", ext(38)},      {"alt", "\x1bz", ext(44)},
    {"alt", "\x1bm", ext(50)},         {"alt", "\x1b" "1", ext(120)},  {"alt", "\x1b" "9", ext(128)},
    {"alt", "\x1b" "0", ext(129)},     {"alt", "\x1b-", ext(130)},     {"alt", "\x1b=", ext(131)},
    {"alt", "\x1b,", kUnmapped},       {"alt", "\x1b\r", kUnmapped},   {"alt", "\x1b\x7f", kUnmapped},
    {"alt", "\x1b\x01", kUnmapped},    {"alt", "\x1b\xc3\xa9", kUnmapped},
    // rxvt.
    {"rxvt", "\x1b[11~", ext(59)},     {"rxvt", "\x1b[12~", ext(60)},  {"rxvt", "\x1b[13~", ext(61)},
    {"rxvt", "\x1b[14~", ext(62)},     {"rxvt", "\x1b[7~", ext(71)},   {"rxvt", "\x1b[8~", ext(79)},
    {"rxvt", "\x1b[11^", ext(94)},     {"rxvt", "\x1b[15^", ext(98)},  {"rxvt", "\x1b[23$", ext(135)},
    {"rxvt", "\x1b[24^", ext(138)},    {"rxvt", "\x1b[25~", ext(86)},  {"rxvt", "\x1b[26~", ext(87)},
    {"rxvt", "\x1b[28~", ext(88)},     {"rxvt", "\x1b[29~", ext(89)},  {"rxvt", "\x1b[31~", ext(90)},
    {"rxvt", "\x1b[32~", ext(91)},     {"rxvt", "\x1b[33~", ext(92)},  {"rxvt", "\x1b[34~", ext(93)},
    {"rxvt", "\x1b[7^", ext(119)},     {"rxvt", "\x1b[8^", ext(117)},  {"rxvt", "\x1b[5^", ext(132)},
    {"rxvt", "\x1b[6^", ext(118)},     {"rxvt", "\x1b[8$", ext(79)},   {"rxvt", "\x1b[2^", kUnmapped},
    {"rxvt", "\x1bOd", ext(115)},      {"rxvt", "\x1bOc", ext(116)},   {"rxvt", "\x1bOa", kUnmapped},
    {"rxvt", "\x1b[d", ext(75)},       {"rxvt", "\x1b[a", ext(72)},
    {"rxvt", "\x1b\x1b[11~", ext(104)}, {"rxvt", "\x1b\x1b[21~", ext(113)}, {"rxvt", "\x1b\x1b[A", kUnmapped},
    // tmux and screen.
    {"tmux", "\x1b[1~", ext(71)},      {"tmux", "\x1b[4~", ext(79)},   {"tmux", "\x1bOB", ext(80)},
    {"tmux", "\x1b[1;5D", ext(115)},   {"tmux", "\x1b[1;5A", kUnmapped},
    // The Linux console.
    {"linux", "\x1b[[A", ext(59)},     {"linux", "\x1b[[B", ext(60)},  {"linux", "\x1b[[C", ext(61)},
    {"linux", "\x1b[[D", ext(62)},     {"linux", "\x1b[[E", ext(63)},  {"linux", "\x1b[17~", ext(64)},
    {"linux", "\x1b[G", kUnmapped},
    // The kitty keyboard protocol.
    {"kitty", "\x1b[27u", ch(27)},     {"kitty", "\x1b[113;3u", ext(16)}, {"kitty", "\x1b[113:81;3u", ext(16)},
    {"kitty", "\x1b[99;5u", ch(3)},    {"kitty", "\x1b[97;5u", ch(1)},    {"kitty", "\x1b[97;6u", ch(1)},
    {"kitty", "\x1b[50;5u", ext(3)},   {"kitty", "\x1b[91;5u", ch(27)},   {"kitty", "\x1b[13u", ch(13)},
    {"kitty", "\x1b[13;5u", ch(10)},   {"kitty", "\x1b[9;2u", ext(15)},   {"kitty", "\x1b[127u", ch(8)},
    {"kitty", "\x1b[127;5u", ch(127)}, {"kitty", "\x1b[49;3u", ext(120)}, {"kitty", "\x1b[57362;5u", kCtrlBreak},
    {"kitty", "\x1b[57362u", kUnmapped}, {"kitty", "\x1b[57417u", ext(75)}, {"kitty", "\x1b[57399u", ch('0')},
    {"kitty", "\x1b[57414u", ch(13)},  {"kitty", "\x1b[97;7u", kUnmapped}, {"kitty", "\x1b[233;3u", kUnmapped},
    {"kitty", "\x1b[97;9u", kUnmapped}, {"kitty", "\x1b[57441u", kUnmapped}, {"kitty", "\x1b[u", kUnmapped},
    {"kitty", "\x1b[?1u", kUnmapped},  {"kitty", "\x1b[P", ext(59)},      {"kitty", "\x1b[13;5~", ext(96)},
    {"xterm", "\x1b[27;5;99~", ch(3)},  // modifyOtherKeys
    // Sequences of nothing the keyboard has are taken whole.
    {"other", "\x1b[200~", kUnmapped}, {"other", "\x1b[I", kUnmapped},  {"other", "\x1bOz", kUnmapped},
    {"other", "\x1b[<0;12;5M", kUnmapped},
};
// clang-format on

TEST(KeySequences, EachSequenceGivesItsPcKeyAndIsTakenWhole) {
  for (const SequenceCase& c : kSequences) {
    // With false the rest of a sequence may still come, so Complete here means that the bytes are
    // a whole key by themselves, without help from a timeout.
    const DecodedKey got = decodeKey(bytesOf(c.bytes), false);
    SCOPED_TRACE(::testing::Message() << c.family << " " << ::testing::PrintToString(c.bytes));
    // A wrong match ends the whole test at this row, since the key and length of an unfinished
    // match would say nothing; a wrong key or length lets the later rows run.
    ASSERT_EQ(got.match, Match::Complete);
    EXPECT_EQ(got.event, c.key);
    // Taking too few bytes would leave the tail to be read as typed characters: "\x1b[15~" cut
    // after the 1 would type "5~".
    EXPECT_EQ(got.length, c.bytes.size());
  }
}

// Each entry is a proper beginning of some longer key. "\x1b\x1b[" can grow into "\x1b\x1b[11~",
// and "\xe2\x82" lacks the last byte of a three-byte character. An entry that is also a key by
// itself, such as the lone Esc, must still wait here.
const std::string_view kPartialSequences[] = {
    "\x1b",     "\x1b[",    "\x1b[1",   "\x1b[1;",    "\x1b[1;5",  "\x1bO",
    "\x1b[[",   "\x1b[15",  "\x1b[15;", "\x1b\x1b",   "\x1b\x1b[", "\xc3",
    "\xe2\x82", "\x1b\xc3", "\x1b[99;", "\x1b[57362", "\x1bO2",
};

TEST(KeySequences, TheStartOfASequenceWaitsForTheRest) {
  for (const std::string_view bytes : kPartialSequences)
    EXPECT_EQ(decodeKey(bytesOf(bytes), false).match, Match::Partial)
        << ::testing::PrintToString(bytes);
}

// Unlike a SequenceCase, the length may be less than the size of the bytes: what lies beyond it
// stays for the next decoding.
struct CutShortCase {
  std::string_view bytes;
  KeyEvent key;
  std::size_t length;
};

// For example, "\x1b[1;5" is five bytes; two are taken as Alt-[ and the other three are left to be
// read as plain characters.
const CutShortCase kCutShort[] = {
    {"\x1b", ch(27), 1},         // a lone Esc is the Esc key
    {"\x1bO", ext(24), 2},       // Alt-O (Alt and Shift-O)
    {"\x1b[", kUnmapped, 2},     // Alt-[
    {"\x1b[1;5", kUnmapped, 2},  // Alt-[, then 1;5 on their own
    {"\x1b\x1b", ch(27), 1},     // two Esc keys, one at a time
    {"\x1b\x1b[", ch(27), 1},    //
    {"\xc3", kNoKey, 1},         // a broken UTF-8 character is dropped
    {"\x1b\xc3", ch(27), 1},     //
};

TEST(KeySequences, ACutShortSequenceIsTakenAsItStands) {
  for (const CutShortCase& c : kCutShort) {
    // With true nothing more is expected, so the same beginnings that were Partial above must now
    // complete. Were one still Partial, a buffer holding it could never move on.
    const DecodedKey got = decodeKey(bytesOf(c.bytes), true);
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    ASSERT_EQ(got.match, Match::Complete);
    EXPECT_EQ(got.event, c.key);
    EXPECT_EQ(got.length, c.length);
  }
}

// A KeyBuffer on a clock the test moves.
class KeyBufferTest : public ::testing::Test {
 protected:
  // Stamps the bytes with the test's current time, so now_ has to be moved before the call if they
  // are to arrive later.
  void arrive(std::string_view bytes) { appendBytes(buffer_, bytesOf(bytes), now_); }
  // Polls at the test's current time. Moving now_ between two polls is what makes an unfinished
  // sequence overdue.
  KeyEvent take() { return takeKeyEvent(buffer_, now_); }

  KeyBuffer buffer_;
  KeyClock::time_point now_{1h};
};

TEST_F(KeyBufferTest, ABurstComesOutOneKeyAtATimeInOrder) {
  arrive("ab\x1b[A\x03\x1b[1;5A\xc3\xa9\x1bqc");
  // The unmapped Ctrl-Up keeps its place between Ctrl-C and the accented character, so one poll
  // yields one entry of this list. The last entry is the poll of the emptied buffer.
  const KeyEvent expected[] = {ch('a'), ch('b'), ext(72), ch(3), kUnmapped,
                               ch(130), ext(16), ch('c'), kNoKey};
  for (const KeyEvent& key : expected)
    EXPECT_EQ(take(), key);
  EXPECT_EQ(bufferState(buffer_), BufferState::Empty);
}

TEST_F(KeyBufferTest, ASequenceSplitAcrossTwoReadsIsReadWhole) {
  arrive("x\x1b[1");
  EXPECT_EQ(take(), ch('x'));
  now_ += 10ms;
  // The poll must leave the unfinished bytes in place, or the "5~" that follows would come out as
  // two characters instead of completing F5.
  EXPECT_EQ(take(), kNoKey);
  EXPECT_EQ(bufferState(buffer_), BufferState::WaitingForRest);
  now_ += 10ms;
  arrive("5~");
  EXPECT_EQ(take(), ext(63));
  EXPECT_EQ(take(), kNoKey);
}

TEST_F(KeyBufferTest, ALoneEscIsTheEscKeyOnceTheRestIsOverdue) {
  arrive("\x1b");
  EXPECT_EQ(take(), kNoKey);
  EXPECT_EQ(bufferState(buffer_), BufferState::WaitingForRest);
  // The deadline counts from the arrival of the byte, and the poll just made does not push it
  // back.
  EXPECT_EQ(restDeadline(buffer_), now_ + kEscapeTimeout);
  now_ += kEscapeTimeout - 1ms;
  // One millisecond short of the timeout the Esc still waits; exactly at the timeout it is a key.
  // The limit itself counts as overdue.
  EXPECT_EQ(take(), kNoKey);
  now_ += 1ms;
  EXPECT_EQ(take(), ch(27));
  EXPECT_EQ(bufferState(buffer_), BufferState::Empty);
}

TEST_F(KeyBufferTest, EscThenALetterInTimeIsAltAndLateIsTwoKeys) {
  arrive("\x1b");
  now_ += 5ms;
  arrive("q");
  EXPECT_EQ(take(), ext(16));

  arrive("\x1b");
  now_ += kEscapeTimeout;
  // The Esc is taken before the q arrives, so nothing is left for the q to combine with.
  EXPECT_EQ(take(), ch(27));
  arrive("q");
  EXPECT_EQ(take(), ch('q'));
}

TEST_F(KeyBufferTest, TheWaitRunsFromTheLastByteThatCame) {
  arrive("\x1b[");
  now_ += 30ms;
  arrive("1");
  // This needs kEscapeTimeout to be more than 30 ms, and it tells the last byte from the first
  // only while the timeout is at most 60 ms. A change of the timeout beyond that calls for new
  // steps here.
  now_ += 30ms;  // 60 ms after the Esc, 30 after the last byte
  EXPECT_EQ(take(), kNoKey);
  arrive("5~");
  EXPECT_EQ(take(), ext(63));
}

TEST_F(KeyBufferTest, KeysBehindAnOverdueSequenceFollowIt) {
  arrive("\x1b");
  now_ += kEscapeTimeout;
  EXPECT_EQ(take(), ch(27));
  arrive("\x1b\x1b");
  now_ += kEscapeTimeout;
  EXPECT_EQ(take(), ch(27));
  // The second Esc arrived with the first and is just as overdue, so it comes out at the same
  // moment without a wait of its own.
  EXPECT_EQ(take(), ch(27));
  EXPECT_EQ(take(), kNoKey);
}

TEST_F(KeyBufferTest, AFullBufferKeepsWhatFitsAndTakesTheRestLater) {
  // Ten bytes more than the empty buffer has room for, whatever its capacity is.
  const std::string many(freeSpace(buffer_).size() + 10, 'k');
  arrive(many);
  EXPECT_TRUE(freeSpace(buffer_).empty());
  EXPECT_EQ(take(), ch('k'));
  // Taking one key of one byte frees exactly one byte, so the ten that did not fit were not held
  // anywhere in the buffer.
  EXPECT_EQ(freeSpace(buffer_).size(), 1u);
}

}  // namespace
}  // namespace viewpost::terminal
