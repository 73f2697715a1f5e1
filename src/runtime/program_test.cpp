/*
 * These tests check the run-time's pieces without the rest of the program: the texts of the report
 * and of the diagnostic line, the system's reasons, code locations and the ends themselves. The
 * ends do not return, so under FakeProcess the exit arrives as a thrown ProgramExit that carries
 * the status, while both output streams are collected as strings. The exit state can therefore
 * still be examined after an end.
 */
#include "runtime/program_end.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "runtime/system_reason.h"
#include "tests/doubles/fake_process.h"

namespace viewpost::runtime {
namespace {

// Both halves of the address are four upper-case hexadecimal digits, padded with zeros: 0x00FF
// prints as 00FF and 0 as 0000.
TEST(ErrorReport, PiecesInOrder) {
  EXPECT_EQ(errorReport(kDeviceTimeout, {0x1A2B, 0x00FF}),
            "\r\nDevice timeout in module VIEWPOST at address 1A2B:00FF\r\n");
  EXPECT_EQ(errorReport(kIllegalFunctionCall, {0, 0}),
            "\r\nIllegal function call in module VIEWPOST at address 0000:0000\r\n");
}

// An unknown number changes just the error's text; the module and the address are still reported.
TEST(ErrorReport, NumberWithoutATextIsUnprintable) {
  EXPECT_EQ(errorReport(200, {0xABCD, 0xEF01}),
            "\r\nUnprintable error in module VIEWPOST at address ABCD:EF01\r\n");
  EXPECT_EQ(errorText(0), kUnprintableError);
}

TEST(DiagnosticLine, TheErrorsTextThenWhatFailedAndWhyLeavingOutWhatIsNotKnown) {
  struct Case {
    ErrorNumber number;
    FatalCause cause;
    std::string_view line;
  };
  // An empty piece takes its ": " with it, so a line without a reason ends right after the
  // subject. In the last case the reason stands alone, and both the error's text and the subject
  // "ignored" disappear.
  const Case kCases[] = {
      {kDeviceUnavailable,
       {"/dev/ttyUSB0", "held by another program (flock)"},
       "viewpost: Device unavailable: /dev/ttyUSB0: held by another program (flock)\n"},
      {kInputPastEndOfFile,
       {"", "standard input ended at the address prompt"},
       "viewpost: Input past end of file: standard input ended at the address prompt\n"},
      {kDeviceUnavailable,
       {"rfc2217://camera:2217", ""},
       "viewpost: Device unavailable: "
       "rfc2217://camera:2217\n"},
      {kInternalError, {}, "viewpost: Internal error\n"},
      {200, {"x", "y"}, "viewpost: Unprintable error: x: y\n"},
      {kIllegalFunctionCall,
       {"ignored", "this window has 24 rows of 80 columns; ...", true},
       "viewpost: this window has 24 rows of 80 columns; ...\n"},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(diagnosticLine(c.number, c.cause), c.line);
}

TEST(SystemReason, TheSystemsWordsInLowerCaseAndTheErrorsName) {
  EXPECT_EQ(systemReason(EMFILE), "too many open files (EMFILE)");
  EXPECT_EQ(systemReason(ENFILE), "too many open files in system (ENFILE)");
  EXPECT_EQ(systemReason(EIO), "input/output error (EIO)");
  // A number the system has no name for gives the bare number, with no name in parentheses.
  EXPECT_EQ(systemReason(99999), "error 99999");
}

TEST(CodeLocation, SameCallSiteSameValueOtherSiteOther) {
  CodeLocation sites[2];
  // The loop makes one call site run twice; two calls written out would be two sites with
  // different values.
  for (int i = 0; i < 2; ++i)
    sites[i] = here();
  EXPECT_EQ(sites[0], sites[1]);
  const CodeLocation other = here();
  EXPECT_NE(other, sites[0]);
  // The directory does not count, so the place where the sources are built does not change a
  // reported address.
  EXPECT_EQ(fileNameHash("/a/b/program_test.cpp"), fileNameHash("program_test.cpp"));
}

TEST(ProgramEnd, FatalErrorReportsAndExitsWithItsNumber) {
  FakeProcess process;
  // Before the program is ending, the latest note wins, so this one must not show up in the line
  // on standard error.
  noteFatalCause({"/dev/ttyUSB9", "an earlier note, replaced"});
  noteFatalCause({"/dev/ttyUSB9", "the camera sent more than 512 bytes between two keys"});
  try {
    raiseFatalError(kCommunicationBufferOverflow, {0x0001, 0x0002});
    FAIL() << "returned";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.status, kCommunicationBufferOverflow);
  }
  EXPECT_EQ(process.output,
            "\r\nCommunication-buffer overflow in module VIEWPOST at address 0001:0002\r\n");
  EXPECT_EQ(process.errors,
            "viewpost: Communication-buffer overflow: /dev/ttyUSB9: the camera sent more than 512 "
            "bytes between two keys\n");
  EXPECT_EQ(exitState.endReason, EndReason::FatalError);
  // Once the program is ending, a later failure's note leaves the first end's cause.
  noteFatalCause({"standard output", "no space left on device (ENOSPC)"});
  EXPECT_EQ(exitState.fatalCause.reason, "the camera sent more than 512 bytes between two keys");
}

TEST(ProgramEnd, BreakAndNormalEndExitWithZero) {
  {
    // Each end gets its own process double, so the output of the break cannot be mistaken for that
    // of the normal end.
    FakeProcess process;
    try {
      breakProgram();
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.status, 0);
    }
    // The text comes without a line end; the request for a key that follows it on a console is a
    // separate step of the end.
    EXPECT_EQ(process.output, "*Break*");
    EXPECT_EQ(process.errors, "");
  }
  {
    FakeProcess process;
    try {
      endProgram();
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.status, 0);
    }
    EXPECT_EQ(process.output, "");
    EXPECT_EQ(process.errors, "");
  }
}

}  // namespace
}  // namespace viewpost::runtime
