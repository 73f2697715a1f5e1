/*
 * Checks the parser on accepted and refused specifications, and the byte time on three framings.
 * The tables hold one case per row, and a row's settings count only where it expects no error.
 */
#include "line/line_settings.h"

#include <gtest/gtest.h>

namespace viewpost::line {
namespace {

// The time-outs and queue sizes stay at their defaults, so comparing whole settings also shows
// that parsing left them alone.
LineSettings framed(std::uint16_t baud, Parity parity, std::uint8_t dataBits, StopBits stopBits) {
  LineSettings settings;
  settings.baudRate = baud;
  settings.parity = parity;
  settings.dataBits = dataBits;
  settings.stopBits = stopBits;
  return settings;
}

// The values are spelled out here because the {} rows of the table below would silently follow a
// changed default.
TEST(LineSettings, TheConsolesSpecificationGivesTheDefaults) {
  const ParsedSpec parsed = parseDeviceSpec("COM1:4800,N,8,1");
  ASSERT_EQ(parsed.error, 0);
  const LineSettings& s = parsed.settings;
  EXPECT_EQ(s.port, SerialPort::First);
  EXPECT_EQ(s.baudRate, 4800);
  EXPECT_EQ(s.parity, Parity::None);
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.stopBits, StopBits::One);
  EXPECT_EQ(s.ctsTimeoutMs, 1000);
  EXPECT_EQ(s.dsrTimeoutMs, 1000);
  EXPECT_EQ(s.cdTimeoutMs, 0);
  EXPECT_EQ(s.openTimeoutMs, 10000);
  EXPECT_EQ(s.receiveQueueSize, 512);
  EXPECT_EQ(s.transmitQueueSize, 512);
}

TEST(LineSettings, SpecificationsAndWhatTheyGive) {
  struct Case {
    std::string_view spec;
    runtime::ErrorNumber error;
    LineSettings settings;
  };
  // A missing colon makes the whole text an unknown port, so "COM1" gives the device error while
  // "COM1:" gets as far as its fields. "COM10" shows that the name is compared whole, not as a
  // prefix, and 65536 is the first number that no longer fits the 16-bit baud rate.
  const Case kCases[] = {
      {"COM1:4800,N,8,1", 0, {}},
      {"com1:4800,n,8,1", 0, {}},
      {"Com1:9600,E,7,2", 0, framed(9600, Parity::Even, 7, StopBits::Two)},
      {"COM1:75,o,5,1", 0, framed(75, Parity::Odd, 5, StopBits::One)},
      {"COM1:57600,N,8,1", 0, framed(57600, Parity::None, 8, StopBits::One)},
      // Ports this machine does not have.
      {"COM2:4800,N,8,1", runtime::kDeviceUnavailable, {}},
      {"LPT1:4800,N,8,1", runtime::kDeviceUnavailable, {}},
      {"COM10:4800,N,8,1", runtime::kDeviceUnavailable, {}},
      {"COM1", runtime::kDeviceUnavailable, {}},
      {"", runtime::kDeviceUnavailable, {}},
      // Fields it cannot take.
      {"COM1:", runtime::kIllegalFunctionCall, {}},
      {"COM1:4800,N,8", runtime::kIllegalFunctionCall, {}},
      {"COM1:4800,N,8,1,CS0", runtime::kIllegalFunctionCall, {}},
      {"COM1:4801,N,8,1", runtime::kIllegalFunctionCall, {}},
      {"COM1:65536,N,8,1", runtime::kIllegalFunctionCall, {}},
      {"COM1:,N,8,1", runtime::kIllegalFunctionCall, {}},
      {"COM1: 4800,N,8,1", runtime::kIllegalFunctionCall, {}},
      {"COM1:4800,X,8,1", runtime::kIllegalFunctionCall, {}},
      {"COM1:4800,NE,8,1", runtime::kIllegalFunctionCall, {}},
      {"COM1:4800,N,4,1", runtime::kIllegalFunctionCall, {}},
      {"COM1:4800,N,9,1", runtime::kIllegalFunctionCall, {}},
      {"COM1:4800,N,8,0", runtime::kIllegalFunctionCall, {}},
      {"COM1:4800,N,8,3", runtime::kIllegalFunctionCall, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.spec);
    const ParsedSpec parsed = parseDeviceSpec(c.spec);
    EXPECT_EQ(parsed.error, c.error);
    // For a refused text only the error is compared.
    if (c.error == 0) {
      EXPECT_EQ(parsed.settings, c.settings);
    }
  }
}

TEST(LineSettings, ByteTimeCountsStartParityAndStopBits) {
  struct Case {
    LineSettings settings;
    std::chrono::nanoseconds time;
  };
  // The bits per character are 1+8+0+1 = 10, 1+7+1+2 = 11 and 1+5+1+1 = 8. The division drops the
  // remainder: 8 bits at 300 baud last 26666666.67 ns, and 26666666 is expected.
  const Case kCases[] = {
      {framed(4800, Parity::None, 8, StopBits::One), std::chrono::nanoseconds(2083333)},
      {framed(9600, Parity::Even, 7, StopBits::Two), std::chrono::nanoseconds(1145833)},
      {framed(300, Parity::Odd, 5, StopBits::One), std::chrono::nanoseconds(26666666)},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(byteTime(c.settings), c.time) << c.settings.baudRate;
}

}  // namespace
}  // namespace viewpost::line
