// The numbered errors of the program and the place a failure is reported from.
//
// Every failure of the terminal or the camera line is one of these numbers; raiseFatalError
// (program_end.h) prints its text from kErrorTexts together with the CodeLocation of the failing
// call.
#pragma once

#include <cstdint>
#include <string_view>

namespace viewpost::runtime {

using ErrorNumber = std::uint8_t;

inline constexpr ErrorNumber kIllegalFunctionCall = 5;
inline constexpr ErrorNumber kOverflow = 6;
inline constexpr ErrorNumber kOutOfMemory = 7;
inline constexpr ErrorNumber kTypeMismatch = 13;
inline constexpr ErrorNumber kDeviceTimeout = 24;
inline constexpr ErrorNumber kInternalError = 51;
inline constexpr ErrorNumber kDeviceIoError = 57;
inline constexpr ErrorNumber kInputPastEndOfFile = 62;
inline constexpr ErrorNumber kDeviceUnavailable = 68;
inline constexpr ErrorNumber kCommunicationBufferOverflow = 69;
inline constexpr ErrorNumber kPermissionDenied = 70;

struct ErrorText {
  ErrorNumber number;
  std::string_view text;
};

inline constexpr ErrorText kErrorTexts[] = {
    {kIllegalFunctionCall, "Illegal function call"},
    {kOverflow, "Overflow"},
    {kOutOfMemory, "Out of memory"},
    {kTypeMismatch, "Type mismatch"},
    {kDeviceTimeout, "Device timeout"},
    {kInternalError, "Internal error"},
    {kDeviceIoError, "Device I/O error"},
    {kInputPastEndOfFile, "Input past end of file"},
    {kDeviceUnavailable, "Device unavailable"},
    {kCommunicationBufferOverflow, "Communication-buffer overflow"},
    {kPermissionDenied, "Permission denied"},
};

inline constexpr std::string_view kUnprintableError = "Unprintable error";

/// The text of an error number, or "Unprintable error" for a number with no row.
constexpr std::string_view errorText(ErrorNumber number) {
  for (const ErrorText& row : kErrorTexts) {
    if (row.number == number)
      return row.text;
  }
  return kUnprintableError;
}

/// Names the call site of a failing operation: a base derived from the source file's name and an
/// offset that is its line, so the same call site always prints the same value.
struct CodeLocation {
  std::uint16_t base;
  std::uint16_t offset;

  friend constexpr bool operator==(const CodeLocation&, const CodeLocation&) = default;
};

/// A 16-bit FNV-1a fold of the file's base name: independent of where the tree was built.
constexpr std::uint16_t fileNameHash(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash != std::string_view::npos)
    path.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  for (const char c : path) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF));
}

/// The CodeLocation of the expression that calls it (used as a default argument, or directly).
constexpr CodeLocation here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  return {fileNameHash(file), static_cast<std::uint16_t>(line)};
}

}  // namespace viewpost::runtime
