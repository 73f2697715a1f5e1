// Test fixture for the console's actions: a fresh ConsoleState at address 1 and the camera line
// open on a simulated port, whose wire the test reads back packet by packet.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/console_state.h"
#include "line/camera_line.h"
#include "tests/doubles/fake_process.h"
#include "tests/doubles/fake_serial_port.h"
#include "tests/support/test_hosts.h"

namespace viewpost::console {

using Bytes = std::vector<std::uint8_t>;

class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    consoleState = ConsoleState{};
    consoleState.address = 1;
    line::useFakeSerialPort(&port_);
    line::openLine(kLineSpec, line::kCameraFileNumber);
  }

  void TearDown() override {
    line::closeLine(line::kCameraFileNumber);
    line::useFakeSerialPort(nullptr);
  }

  /// The bytes put on the wire since the last call. Closing drains the line, so nothing still
  /// queued is missed; the line is opened again afterwards.
  Bytes takeWire() {
    line::closeLine(line::kCameraFileNumber);
    Bytes bytes = port_.sentBytes();
    port_.clearSentBytes();
    line::openLine(kLineSpec, line::kCameraFileNumber);
    return bytes;
  }

  runtime::FakeProcess process_;
  line::FakeSerialPort port_;
};

}  // namespace viewpost::console
