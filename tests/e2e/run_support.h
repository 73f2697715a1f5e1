// What every end-to-end test needs around the programs it drives: a folder of its own for the
// run, files read whole, and waiting for a condition with a deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace viewpost::e2e {

/// How long a test waits for anything the programs do, however loaded the machine.
inline constexpr std::chrono::milliseconds kPatience{10'000};

/// The current test's own folder under the build folder, empty and new. It is the working
/// directory of the program under test, so its first serial port "com1" is found there; it stays
/// after the test, for a look at what went wrong.
std::filesystem::path freshRunFolder();

/// The whole file, or an empty string when there is none.
std::string readFile(const std::filesystem::path& path);

/// Whether the text is the pattern, in which # stands for any upper-case hexadecimal digit (as
/// in the location of a fatal report) and every other character for itself.
bool matchesPattern(const std::string& pattern, const std::string& text);

/// Polls the condition every few milliseconds until it holds or the patience runs out; whether
/// it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds patience = kPatience);

}  // namespace viewpost::e2e
