// What the fuzz targets share: a property check that stops the run, and the ways a stream is cut
// into chunks.
//
// A broken property is reported like a crash: the message goes to standard error and the target
// aborts, so that libFuzzer keeps the input as a crash artifact and the run fails. The targets
// that feed a stream in pieces take their cutting from the input's first byte, so that the
// fuzzer varies the cuts as it varies the bytes; every stream is also fed one byte at a time,
// which puts a cut between every two bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace viewpost::fuzz {

/// Stops the run when a property does not hold.
inline void check(bool holds, const char* property) {
  if (holds)
    return;
  std::fprintf(stderr, "broken property: %s\n", property);
  std::abort();
}

/// Cuts a stream into chunks, by a seed: pieces of 0 to 1 + (seed % 8) bytes, empty ones too,
/// since feeding nothing must change nothing.
inline std::vector<std::span<const std::uint8_t>> seededChunks(std::span<const std::uint8_t> stream,
                                                               std::uint8_t seed) {
  std::vector<std::span<const std::uint8_t>> chunks;
  const std::size_t longest = 1 + seed % 8;
  std::uint32_t state = 0x9E3779B9u ^ (seed * 0x85EBCA6Bu);
  std::size_t at = 0;
  while (at < stream.size()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::size_t length = std::min<std::size_t>(state % (longest + 1), stream.size() - at);
    chunks.push_back(stream.subspan(at, length));
    at += length;
  }
  return chunks;
}

/// Cuts a stream into chunks of one byte each.
inline std::vector<std::span<const std::uint8_t>> singleBytes(
    std::span<const std::uint8_t> stream) {
  std::vector<std::span<const std::uint8_t>> chunks;
  for (std::size_t at = 0; at < stream.size(); ++at)
    chunks.push_back(stream.subspan(at, 1));
  return chunks;
}

}  // namespace viewpost::fuzz
