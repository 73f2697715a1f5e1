/*
 * Cuts a stream into frames, bad checksums and garbage. scanFrame judges only the front of the
 * bytes, and decodeAll repeats it until the bytes run out or the rest cannot be decided yet.
 * feedDecoder runs this over the held bytes followed by the new chunk and keeps the undecided
 * tail; flushDecoder runs it over that tail with nothing more to come.
 */
#include "camsim/frame_decoder.h"

#include <cassert>
#include <numeric>

#include "camsim/commands.h"

namespace viewpost::camsim {
namespace {

constexpr ScanResult kNeedMore = {ScanKind::NeedMore, 0};

// For 01 82 7D the sum is 0x100, whose low byte is 0.
bool sumsToZero(std::span<const std::uint8_t> bytes) {
  return (std::accumulate(bytes.begin(), bytes.end(), 0u) & 0xFF) == 0;
}

/// Whether a frame starts at `at`: true, false, or unknown while its code byte has not arrived.
enum class Start { Yes, No, Unknown };

Start frameStartAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  if (at >= bytes.size() || !isAddressByte(bytes[at]))
    return Start::No;
  if (at + 1 == bytes.size())
    return Start::Unknown;
  return findCommand(bytes[at + 1]) != nullptr ? Start::Yes : Start::No;
}

std::vector<Decoded> decodeAll(std::span<const std::uint8_t> bytes, bool streamEnded,
                               std::size_t& used) {
  std::vector<Decoded> decoded;
  used = 0;
  while (used < bytes.size()) {
    const auto rest = bytes.subspan(used);
    const ScanResult result = scanFrame(rest, streamEnded);
    // Any other result takes at least one byte, which is what makes this loop end.
    if (result.kind == ScanKind::NeedMore)
      break;
    const auto taken = rest.first(result.length);
    const Outcome outcome = result.kind == ScanKind::Frame         ? Outcome::Frame
                            : result.kind == ScanKind::BadChecksum ? Outcome::BadChecksum
                                                                   : Outcome::Garbage;
    // Joins garbage within one call only; a run that goes on in the next chunk is reported there
    // as a new piece.
    if (outcome == Outcome::Garbage && !decoded.empty() &&
        decoded.back().outcome == Outcome::Garbage)
      decoded.back().bytes.insert(decoded.back().bytes.end(), taken.begin(), taken.end());
    else
      decoded.push_back({outcome, Bytes(taken.begin(), taken.end())});
    used += result.length;
  }
  return decoded;
}

}  // namespace

ScanResult scanFrame(std::span<const std::uint8_t> bytes, bool streamEnded) {
  if (bytes.empty())
    return kNeedMore;
  switch (frameStartAt(bytes, 0)) {
    case Start::No:
      return {ScanKind::Garbage, 1};
    case Start::Unknown:
      return streamEnded ? ScanResult{ScanKind::Garbage, 1} : kNeedMore;
    case Start::Yes:
      break;
  }
  const std::size_t length = findCommand(bytes[1])->frameLength;
  // At the end the whole rest can go at once: at most three bytes are left, and a third byte alone
  // cannot be a frame.
  if (bytes.size() < length)
    return streamEnded ? ScanResult{ScanKind::Garbage, bytes.size()} : kNeedMore;
  if (sumsToZero(bytes.first(length)))
    return {ScanKind::Frame, length};
  // The code byte at 1 is no address, so an inner frame start can only lie from 2 on.
  for (std::size_t at = 2; at < length; ++at) {
    switch (frameStartAt(bytes, at)) {
      case Start::Yes:
        // In 01 82 01 83 7C the first three bytes sum to 0x84, and 01 83 starts a frame at 2, so
        // only 01 82 is skipped.
        return {ScanKind::Garbage, at};
      // The candidate's last byte could be the next frame's address. 01 82 01 therefore waits for
      // one more byte, although its own length is complete.
      case Start::Unknown:
        if (!streamEnded)
          return kNeedMore;
        break;
      case Start::No:
        break;
    }
  }
  return {ScanKind::BadChecksum, length};
}

std::vector<Decoded> feedDecoder(FrameDecoder& decoder, std::span<const std::uint8_t> chunk) {
  Bytes stream(decoder.pending.begin(), decoder.pending.begin() + decoder.pendingLength);
  stream.insert(stream.end(), chunk.begin(), chunk.end());
  std::size_t used = 0;
  std::vector<Decoded> decoded = decodeAll(stream, false, used);
  // The held bytes can fill the array: 01 CC 01 33 has a bad checksum, and its last byte may be an
  // address, so all four wait.
  decoder.pendingLength = stream.size() - used;
  // Only an undecided candidate stays behind, and none is longer than the longest frame.
  assert(decoder.pendingLength <= decoder.pending.size());
  std::copy(stream.begin() + used, stream.end(), decoder.pending.begin());
  return decoded;
}

std::vector<Decoded> flushDecoder(FrameDecoder& decoder) {
  std::size_t used = 0;
  std::vector<Decoded> decoded =
      decodeAll(std::span(decoder.pending).first(decoder.pendingLength), true, used);
  // The results hold copies of the bytes, so the decoder can be emptied here.
  decoder.pendingLength = 0;
  return decoded;
}

}  // namespace viewpost::camsim
