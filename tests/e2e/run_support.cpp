/*
 * Gives the tests their run folder, whole-file reads, pattern comparison and polling; the
 * functions share no state.
 */
#include "run_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace viewpost::e2e {

namespace fs = std::filesystem;

// Needs a running test, whose name it takes. Parameterized names contain slashes, which become
// dashes so that the folder stays a single level deep.
fs::path freshRunFolder() {
  const testing::TestInfo& test = *testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test.test_suite_name()) + "." + test.name();
  for (char& c : name) {
    if (c == '/')
      c = '-';
  }
  const fs::path folder = fs::path(VIEWPOST_E2E_RUNS) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// A missing file and an empty one look the same to the caller.
std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// "####:####" matches "01AF:2C00" but not "01af:2c00".
bool matchesPattern(const std::string& pattern, const std::string& text) {
  if (pattern.size() != text.size())
    return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = text[i];
    const bool hexDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (pattern[i] == '#' ? !hexDigit : pattern[i] != c)
      return false;
  }
  return true;
}

// The condition is tested before the clock, so it runs at least once even with no patience, and
// once more after the last sleep.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace viewpost::e2e
