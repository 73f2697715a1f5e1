#include "runtime/program.h"

#include <gtest/gtest.h>

#include "runtime/fake_process.h"

namespace viewpost::runtime {
namespace {

TEST(ErrorReport, PiecesInOrder) {
  EXPECT_EQ(errorReport(kDeviceTimeout, {0x1A2B, 0x00FF}),
            "\r\nDevice timeout in module VIEWPOST at address 1A2B:00FF\r\n");
  EXPECT_EQ(errorReport(kIllegalFunctionCall, {0, 0}),
            "\r\nIllegal function call in module VIEWPOST at address 0000:0000\r\n");
}

TEST(ErrorReport, NumberWithoutATextIsUnprintable) {
  EXPECT_EQ(errorReport(200, {0xABCD, 0xEF01}),
            "\r\nUnprintable error in module VIEWPOST at address ABCD:EF01\r\n");
  EXPECT_EQ(errorText(0), kUnprintableError);
}

TEST(CodeLocation, SameCallSiteSameValueOtherSiteOther) {
  CodeLocation sites[2];
  for (int i = 0; i < 2; ++i)
    sites[i] = here();
  EXPECT_EQ(sites[0], sites[1]);
  const CodeLocation other = here();
  EXPECT_NE(other, sites[0]);
  EXPECT_EQ(fileNameHash("/a/b/program_test.cpp"), fileNameHash("program_test.cpp"));
}

TEST(ProgramEnd, FatalErrorReportsAndExitsWithItsNumber) {
  FakeProcess process;
  try {
    raiseFatalError(kCommunicationBufferOverflow, {0x0001, 0x0002});
    FAIL() << "returned";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.status, kCommunicationBufferOverflow);
  }
  EXPECT_EQ(process.output,
            "\r\nCommunication-buffer overflow in module VIEWPOST at address 0001:0002\r\n");
  EXPECT_EQ(exitState.endReason, EndReason::FatalError);
}

TEST(ProgramEnd, BreakAndNormalEndExitWithZero) {
  {
    FakeProcess process;
    try {
      breakProgram();
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.status, 0);
    }
    EXPECT_EQ(process.output, "*Break*");
  }
  {
    FakeProcess process;
    try {
      endProgram();
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.status, 0);
    }
    EXPECT_EQ(process.output, "");
  }
}

}  // namespace
}  // namespace viewpost::runtime
