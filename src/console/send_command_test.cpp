/*
 * Sends commands through the real line code into a fake serial port and compares everything that
 * reached it. The line is opened before each test, and closed by the test itself when it collects
 * the bytes.
 */
#include "console/send_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "line/camera_line.h"
#include "tests/doubles/fake_process.h"
#include "tests/doubles/fake_serial_port.h"
#include "tests/support/test_hosts.h"

namespace viewpost::console {
namespace {

using protocol::codeValue;
using protocol::CommandCode;
using Bytes = std::vector<std::uint8_t>;

class SendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line::useFakeSerialPort(&port_);
    line::openLine("COM1:4800,N,8,1", line::kCameraFileNumber);
  }
  // Detaches the fake while port_ still exists, since members are destroyed only after TearDown.
  void TearDown() override { line::useFakeSerialPort(nullptr); }

  Bytes wire() {
    // Closing drains the transmit queue before the bytes are read; a later send in the same test
    // would find no line open.
    line::closeLine(line::kCameraFileNumber);
    return port_.sentBytes();
  }

  runtime::FakeProcess process_;
  line::FakeSerialPort port_;
};

TEST_F(SendTest, PacketsGoOutBackToBackWithNothingAdded) {
  sendCommand(1, codeValue(CommandCode::PanRight));
  sendCommand(1, codeValue(CommandCode::PanStop));
  sendCommand(1, codeValue(CommandCode::PanLeft));
  sendCommandWithData(10, codeValue(CommandCode::ConfigMenu), 2);
  EXPECT_EQ(wire(),
            (Bytes{0x01, 0x82, 0x7D, 0x01, 0x83, 0x7C, 0x01, 0x81, 0x7E, 0x0A, 0xCC, 0x02, 0x28}));
}

}  // namespace
}  // namespace viewpost::console
