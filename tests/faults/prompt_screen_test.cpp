// The address prompt as the terminal shows it at the foot of the screen: the viewpost executable
// on a pseudo-terminal, its output read into a VT model of the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "tests/faults/console_process.h"
#include "tests/support/vt_emulator.h"

namespace viewpost::faults {
namespace {

using namespace std::chrono_literals;

/// The prompt as it stands before the entry, with the blank after its question mark.
constexpr std::string_view kPromptBeforeEntry = "Camera address ? ";

// Ten bad entries bring the prompt to row 29, and an entry that ends in column 80 there leaves
// the position in column 1 below it. Row 30 stays blank: the region scrolls, and the editor's
// cursor, an inverted cell, stands in column 1 of row 29.
TEST(ThePrompt, OnRow29EndingInColumn80ShowsItsCursorOnRow29) {
  ConsoleProcess run;
  run.plugCamera();
  run.start();
  ASSERT_TRUE(run.waitForScreen(kPromptBeforeEntry)) << run.output();
  for (int entry = 0; entry < 10; ++entry) {
    run.type("x\r");
    run.readUntilQuiet();
  }
  ASSERT_EQ(terminal::trimmed(terminal::shownRow(run.screen(), 29)), "Camera address ?");
  const std::string text(80 - kPromptBeforeEntry.size(), '7');
  for (std::size_t at = 0; at < text.size(); at += 10) {  // within the type-ahead
    run.type(text.substr(at, 10));
    run.readUntilQuiet();
  }
  const terminal::VtScreen& screen = run.screen();
  EXPECT_EQ(terminal::shownRow(screen, 28), std::string(kPromptBeforeEntry) + text);
  EXPECT_EQ(terminal::trimmed(terminal::shownRow(screen, 29)), "");
  EXPECT_EQ(terminal::trimmed(terminal::shownRow(screen, 30)), "");
  EXPECT_EQ(terminal::attributesAt(screen, 29, 1), terminal::kInverse);
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(terminal::attributesAt(screen, 30, column), 0) << "row 30, column " << column;
    if (column > 1) {
      EXPECT_EQ(terminal::attributesAt(screen, 29, column), 0) << "row 29, column " << column;
    }
  }
  run.type("\033");  // alone, else Esc and 1 are Alt-1
  run.readFor(1s);
  run.type("1\r");
  ASSERT_TRUE(run.waitForScreen(kHelp)) << run.output();
  run.type("\033q");
  EXPECT_EQ(run.waitForEnd().status, 0);
}

}  // namespace
}  // namespace viewpost::faults
