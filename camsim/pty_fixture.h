// Test fixture for camsim on a real pseudo-terminal: a fresh directory for the link, and helpers
// that act as the console does: open the link, write packet bytes, read what comes back, all
// with generous time limits so that a loaded machine only makes them slower.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "camsim/frame_decoder.h"
#include "runtime/file_descriptor.h"

namespace viewpost::camsim {

inline constexpr int kPatienceMs = 10000;

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "camsim-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    linkPath_ = (directory_ / "com1").string();
  }

  void TearDown() override {
    console_.reset();
    std::filesystem::remove_all(directory_);
  }

  /// Opens the line as the console does, through the link.
  void openConsoleSide() {
    console_.reset(open(linkPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(console_) << linkPath_;
  }

  void consoleWrites(const Bytes& bytes) {
    ASSERT_EQ(write(console_.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  /// Reads until `count` bytes came from the simulator or the patience ran out.
  Bytes consoleReads(std::size_t count) { return readFrom(console_.get(), count); }

  static Bytes readFrom(int fd, std::size_t count) {
    Bytes bytes;
    while (bytes.size() < count) {
      pollfd ready = {fd, POLLIN, 0};
      if (poll(&ready, 1, kPatienceMs) <= 0)
        break;
      std::uint8_t buffer[512];
      const ssize_t got = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (got <= 0)
        break;
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
  }

  /// What one read gives once something came, or nothing when the patience ran out.
  static Bytes readSome(int fd) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, kPatienceMs) <= 0)
      return {};
    std::uint8_t buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    return got > 0 ? Bytes(buffer, buffer + got) : Bytes{};
  }

  /// Whatever is waiting on a non-blocking fd, without waiting.
  static std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, std::size_t(got));
    return text;
  }

  std::filesystem::path directory_;
  std::string linkPath_;
  runtime::FileDescriptor console_;
};

}  // namespace viewpost::camsim
