// Fixture for whole-program tests in one process: the real program, from startProgram to its
// end, against the fake terminal (screen, keys, clock), the simulated serial port with a fake
// line clock, and a fake process that turns the exit into ProgramExit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/program.h"
#include "console/console_state.h"
#include "line/camera_line.h"
#include "runtime/program_end.h"
#include "tests/doubles/fake_line_clock.h"
#include "tests/doubles/fake_process.h"
#include "tests/doubles/fake_serial_port.h"
#include "tests/doubles/fake_terminal.h"
#include "tests/support/test_hosts.h"

namespace viewpost::runtime {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kRanOutOfKeys = -1;

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    console::consoleState = console::ConsoleState{};
    line::useFakeSerialPort(&port);
  }

  ~ProgramTest() override {
    line::closeAllFiles();
    line::useFakeSerialPort(nullptr);
  }

  /// Runs the program to its end; the exit status, or kRanOutOfKeys when the script of keys ran
  /// out first.
  int run() {
    try {
      app::startProgram();
    } catch (const ProgramExit& exit) {
      return exit.status;
    } catch (const terminal::KeysExhausted&) {
      return kRanOutOfKeys;
    }
    ADD_FAILURE() << "startProgram returned";
    return kRanOutOfKeys;
  }

  /// Everything the line has sent, once it is all out.
  Bytes wire() const { return port.sentBytes(); }

  static terminal::KeyString key(std::uint8_t code) { return terminal::KeyString::character(code); }
  static terminal::KeyString extended(std::uint8_t scanCode) {
    return terminal::KeyString::extended(scanCode);
  }

  /// In a pattern of matches(): one upper-case hexadecimal digit.
  static constexpr char kHexDigit = '\x01';

  /// The report of a numbered error, whatever the location.
  static std::string reportPattern(std::string_view text) {
    const std::string digits(4, kHexDigit);
    return "\r\n" + std::string(text) + " in module VIEWPOST at address " + digits + ":" + digits +
           "\r\n";
  }
  /// The output is the pattern, each kHexDigit standing for one digit 0-9 or A-F.
  static bool matches(std::string_view output, std::string_view pattern) {
    if (output.size() != pattern.size())
      return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      const char c = output[i];
      const bool hexDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
      if (pattern[i] == kHexDigit ? !hexDigit : c != pattern[i])
        return false;
    }
    return true;
  }

  FakeProcess process;
  terminal::FakeTerminal terminal;
  line::FakeLineClock lineClock;
  line::FakeSerialPort port;
};

}  // namespace viewpost::runtime
