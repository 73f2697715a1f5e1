/*
 * Checks how camsim's command line is parsed and how its usage text looks. Two tables pair command
 * lines with the options or the exact error text they must give, and one loop for each names the
 * words of a failing row. Two further tests walk kOptions itself, so an option added there is
 * covered without a new row. No line or device is opened: only returned values are looked at.
 */
#include "camsim/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace viewpost::camsim {
namespace {

// Lets a case be written as a braced list. The vector lives until the call is over, and the result
// holds strings of its own.
ParsedOptions parse(std::vector<std::string_view> words) {
  return parseOptions(words);
}

// An accepted command line with what the options must come to, defaults included: a row that names
// only --link also checks that the address is 1 and the burst 0.
struct GoodCase {
  std::vector<std::string_view> words;
  std::string link;
  std::string device;
  std::vector<protocol::CameraAddress> addresses;
  bool log;
  std::vector<std::uint8_t> reply;
  std::size_t burst;
  // This field and the next have initial values, so that rows without --rfc2217 can leave them
  // out.
  std::string server = "";
  // True is high, and CTS comes first: --low cts gives {false, true, true}.
  protocol::ModemLines inputs = {};
};

// The addresses 3, 99, 12 are out of numeric order on purpose of the check: the list must keep the
// order given. "06 15,a0:FF" mixes the three separators and both cases of hex digit.
const GoodCase kGoodCases[] = {
    {{"--link", "/tmp/com1"}, "/tmp/com1", "", {1}, false, {}, 0},
    {{"--link=/tmp/com1"}, "/tmp/com1", "", {1}, false, {}, 0},
    {{"--device", "/dev/ttyUSB0"}, "", "/dev/ttyUSB0", {1}, false, {}, 0},
    {{"--link", "x", "--address", "3", "--address=99", "--address", "12"},
     "x",
     "",
     {3, 99, 12},
     false,
     {},
     0},
    {{"--log", "--link", "x", "--reply", "06"}, "x", "", {1}, true, {0x06}, 0},
    {{"--link", "x", "--reply", "06 15,a0:FF"}, "x", "", {1}, false, {0x06, 0x15, 0xA0, 0xFF}, 0},
    {{"--link", "x", "--reply=0615"}, "x", "", {1}, false, {0x06, 0x15}, 0},
    {{"--link", "x", "--burst", "600"}, "x", "", {1}, false, {}, 600},
    {{"--rfc2217", "127.0.0.1:0"}, "", "", {1}, false, {}, 0, "127.0.0.1:0"},
    {{"--rfc2217=[::1]:2217", "--low", "cts"},
     "",
     "",
     {1},
     false,
     {},
     0,
     "[::1]:2217",
     {false, true, true}},
    {{"--rfc2217", "h:1", "--low", "DSR,Cd"},
     "",
     "",
     {1},
     false,
     {},
     0,
     "h:1",
     {true, false, false}},
    // After '=' the value is taken as it is, even when it looks like an option.
    {{"--link=--log"}, "--log", "", {1}, false, {}, 0},
    {{"--device=--x", "--address=5"}, "", "--x", {5}, false, {}, 0},
    // A value that only begins with one dash is a value.
    {{"--link", "-", "--log"}, "-", "", {1}, true, {}, 0},
};

TEST(Options, GoodCommandLines) {
  for (const GoodCase& c : kGoodCases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const ParsedOptions parsed = parse(c.words);
    // ASSERT rather than EXPECT: after an error the options are only partly filled, and comparing
    // them would bury the message that matters. It ends the whole test, so the rows after it do
    // not run.
    ASSERT_EQ(parsed.error, "");
    EXPECT_FALSE(parsed.help);
    EXPECT_EQ(parsed.options.linkPath, c.link);
    EXPECT_EQ(parsed.options.devicePath, c.device);
    EXPECT_EQ(parsed.options.addresses, c.addresses);
    EXPECT_EQ(parsed.options.log, c.log);
    EXPECT_EQ(parsed.options.reply, c.reply);
    EXPECT_EQ(parsed.options.burst, c.burst);
    EXPECT_EQ(parsed.options.serverAddress, c.server);
    EXPECT_EQ(parsed.options.inputs, c.inputs);
  }
}

// The error is compared in full, so rewording a message in the parser means changing its rows
// here.
struct BadCase {
  std::vector<std::string_view> words;
  std::string error;
};

// Numbers are tried just outside their ranges: 0 and 100 for the address, 0 and 1000001 for the
// burst. "--link=" fails while its value is applied, before the lines are counted, hence "needs a
// path" and not the message about naming one line.
const BadCase kBadCases[] = {
    {{}, "name the line with exactly one of --link PATH, --device PATH and --rfc2217 HOST:PORT"},
    {{"--link", "a", "--device", "b"},
     "name the line with exactly one of --link PATH, --device PATH and --rfc2217 HOST:PORT"},
    {{"--log"},
     "name the line with exactly one of --link PATH, --device PATH and --rfc2217 HOST:PORT"},
    {{"--link", "a", "--rfc2217", "h:1"},
     "name the line with exactly one of --link PATH, --device PATH and --rfc2217 HOST:PORT"},
    {{"--link", "a", "--low", "CTS"},
     "--low needs --rfc2217: the other lines have no inputs camsim can set"},
    {{"--rfc2217", "h:1", "--low", "RTS"}, "--low 'RTS': expected CTS, DSR or CD, comma-separated"},
    {{"--rfc2217", "h:1", "--low", "CTS,,DSR"},
     "--low 'CTS,,DSR': expected CTS, DSR or CD, comma-separated"},
    {{"--rfc2217", "h:1", "--low", ""}, "--low '': expected CTS, DSR or CD, comma-separated"},
    {{"--link"}, "--link needs PATH"},
    {{"--link", "--log"}, "--link needs PATH, not '--log' (write --link=--log to mean it)"},
    {{"--link="}, "--link needs a path"},
    {{"--link", "x", "--frobnicate"}, "unknown option '--frobnicate'"},
    {{"--link", "x", "/dev/null"}, "unknown option '/dev/null'"},
    {{"--link", "x", "--log=yes"}, "--log takes no value"},
    {{"--link", "x", "--address", "0"},
     "--address '0': the address is a whole number from 1 to 99"},
    {{"--link", "x", "--address", "100"},
     "--address '100': the address is a whole number from 1 to 99"},
    {{"--link", "x", "--address", "3x"},
     "--address '3x': the address is a whole number from 1 to 99"},
    {{"--link", "x", "--address", "-1"},
     "--address '-1': the address is a whole number from 1 to 99"},
    {{"--link", "x", "--address", "5", "--address", "5"},
     "--address '5': that address is already simulated"},
    {{"--link", "x", "--reply", ""}, "--reply '': expected hex bytes such as 06"},
    {{"--link", "x", "--reply", "6"}, "--reply '6': expected hex bytes such as 06"},
    {{"--link", "x", "--reply", "0g"}, "--reply '0g': expected hex bytes such as 06"},
    {{"--link", "x", "--reply", "061"}, "--reply '061': expected hex bytes such as 06"},
    {{"--link", "x", "--burst", "0"}, "--burst '0': the count is a whole number from 1 to 1000000"},
    {{"--link", "x", "--burst", "1000001"},
     "--burst '1000001': the count is a whole number from 1 to 1000000"},
};

TEST(Options, BadCommandLinesSayWhy) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(parse(c.words).error, c.error);
  }
}

TEST(Options, AnOptionWhereAValueBelongsIsRefused) {
  // Each option that takes a value, followed by each other option (and one camsim does not
  // know), as when the value was forgotten: the word is never taken for the value.
  const std::string_view kFollowers[] = {"--log",     "--help",       "--link",
                                         "--address", "--frobnicate", "--"};
  for (const OptionInfo& option : kOptions) {
    // A flag takes no value, so an option right after it is a proper command line.
    if (option.argument.empty())
      continue;
    for (const std::string_view next : kFollowers) {
      // The line is named first, so that a missing line cannot be what makes these words fail.
      const std::vector<std::string_view> words = {"--rfc2217=h:1", option.name, next};
      SCOPED_TRACE(testing::PrintToString(words));
      const ParsedOptions parsed = parse(words);
      // Would be true if the parser had gone on to read --help as an option of its own.
      EXPECT_FALSE(parsed.help);
      // Both checks are needed: "--link needs a path", the error for an empty value, begins the
      // same way, but only the refusal of an option-like word quotes that word.
      EXPECT_TRUE(parsed.error.starts_with(std::string(option.name) + " needs ")) << parsed.error;
      EXPECT_NE(parsed.error.find("'" + std::string(next) + "'"), std::string::npos)
          << parsed.error;
    }
  }
}

TEST(Options, HelpNeedsNoLine) {
  // Passes without a line only because parseOptions returns on help before it counts the lines.
  const ParsedOptions parsed = parse({"--help"});
  EXPECT_TRUE(parsed.help);
  EXPECT_EQ(parsed.error, "");
}

TEST(Options, UsageListsEveryOption) {
  const std::string usage = usageText();
  for (const OptionInfo& option : kOptions) {
    std::string shown(option.name);
    if (!option.argument.empty())
      shown += " " + std::string(option.argument);
    // The two spaces before and the one after pin the whole left-hand entry, so a name that merely
    // begins a longer one does not count as listed.
    EXPECT_NE(usage.find("  " + shown + " "), std::string::npos) << shown;
    EXPECT_NE(usage.find(option.help), std::string::npos) << shown;
  }
  // An 80-column terminal shows it unwrapped.
  std::size_t lineStart = 0;
  // end - lineStart leaves the newline out. As the help texts start after 23 columns, one of them
  // can be at most 57 characters long before this fails.
  for (std::size_t end = usage.find('\n'); end != std::string::npos;
       lineStart = end + 1, end = usage.find('\n', lineStart))
    EXPECT_LE(end - lineStart, 80u) << usage.substr(lineStart, end - lineStart);
}

}  // namespace
}  // namespace viewpost::camsim
