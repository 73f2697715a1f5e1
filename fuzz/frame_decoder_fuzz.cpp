// The camera simulator's frame decoder on arbitrary byte streams.
//
// The first input byte picks how the stream (the other bytes) is cut into chunks. The stream is
// decoded in one piece, one byte at a time and in the picked chunks, each followed by a flush;
// all three must give the same outcomes, counting consecutive garbage reported by different
// calls as one run. The outcomes must hold every input byte once, in order. Each frame has a
// known code, the length that code's frame has, and bytes that sum to 0; a bad checksum has the
// same shape with a sum that is not 0 and no frame starting inside it; no run of garbage hides a
// complete frame with a good checksum. The scanner itself must decide a candidate from a prefix
// only as it decides it on the whole stream, and never need more bytes than the decoder holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "camsim/frame_decoder.h"
#include "fuzz/fuzz_support.h"
#include "protocol/command_packet.h"

namespace viewpost::camsim {
namespace {

using fuzz::check;
using protocol::CommandCode;
using Stream = std::span<const std::uint8_t>;

// The protocol's command codes and the frame each starts, written out from the code table
// rather than taken from the simulator's own table.
struct CodeRange {
  CommandCode first;
  CommandCode last;
  std::size_t frameLength;
};

constexpr CodeRange kCodeRanges[] = {
    {CommandCode::PanLeft, CommandCode::ZoomStop, protocol::kShortFrameLength},
    {CommandCode::IrisOpen, CommandCode::IrisStop, protocol::kShortFrameLength},
    {CommandCode::ConfigMenu, CommandCode::ConfigMenu, protocol::kDataFrameLength},
    {CommandCode::PortBitsBase, static_cast<CommandCode>(0xEF), protocol::kShortFrameLength},
};

/// The length of the frame a code starts; 0 for a byte that is no command.
std::size_t frameLengthOf(std::uint8_t code) {
  for (const CodeRange& range : kCodeRanges) {
    if (code >= static_cast<std::uint8_t>(range.first) &&
        code <= static_cast<std::uint8_t>(range.last))
      return range.frameLength;
  }
  return 0;
}

/// The length of the frame that starts at `at` of the stream, 0 where none starts (or its code
/// byte lies beyond the stream's end).
std::size_t frameStartAt(Stream stream, std::size_t at) {
  if (at + 1 >= stream.size() || stream[at] >= 0x80)
    return 0;
  return frameLengthOf(stream[at + 1]);
}

bool sumsToZero(Stream bytes) {
  return (std::accumulate(bytes.begin(), bytes.end(), 0u) & 0xFF) == 0;
}

/// Appends one call's outcomes, joining garbage that continues the garbage before it.
void collect(std::vector<Decoded>& all, std::vector<Decoded> call) {
  for (std::size_t i = 0; i < call.size(); ++i) {
    check(!call[i].bytes.empty(), "an outcome holds at least one byte");
    check(i == 0 || call[i].outcome != Outcome::Garbage || call[i - 1].outcome != Outcome::Garbage,
          "one call reports consecutive garbage together");
    if (call[i].outcome == Outcome::Garbage && !all.empty() &&
        all.back().outcome == Outcome::Garbage)
      all.back().bytes.insert(all.back().bytes.end(), call[i].bytes.begin(), call[i].bytes.end());
    else
      all.push_back(std::move(call[i]));
  }
}

std::vector<Decoded> decodeInChunks(const std::vector<Stream>& chunks) {
  FrameDecoder decoder;
  std::vector<Decoded> all;
  for (const Stream chunk : chunks)
    collect(all, feedDecoder(decoder, chunk));
  collect(all, flushDecoder(decoder));
  check(decoder.pendingLength == 0, "a flush empties the decoder");
  check(flushDecoder(decoder).empty(), "a second flush finds nothing");
  return all;
}

bool sameOutcomes(const std::vector<Decoded>& a, const std::vector<Decoded>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].outcome != b[i].outcome || a[i].bytes != b[i].bytes)
      return false;
  }
  return true;
}

// The scanner on the whole stream, one candidate after the other; at each, every prefix that it
// decides must be decided the same way.
std::vector<Decoded> scanWhole(Stream stream) {
  check(scanFrame({}, false).kind == ScanKind::NeedMore, "an empty span needs more");
  std::vector<Decoded> all;
  std::size_t at = 0;
  while (at < stream.size()) {
    const Stream rest = stream.subspan(at);
    const ScanResult whole = scanFrame(rest, true);
    check(whole.kind != ScanKind::NeedMore, "at the stream's end nothing needs more");
    check(whole.length >= 1 && whole.length <= rest.size(), "a result takes bytes it has");
    for (std::size_t length = 1; length <= std::min<std::size_t>(rest.size(), 8); ++length) {
      const ScanResult prefix = scanFrame(rest.first(length), false);
      if (prefix.kind == ScanKind::NeedMore) {
        check(length <= protocol::kDataFrameLength, "no candidate outgrows the decoder's store");
        continue;
      }
      check(prefix.kind == whole.kind && prefix.length == whole.length,
            "a prefix is decided as the whole stream is");
    }
    const Outcome outcome = whole.kind == ScanKind::Frame         ? Outcome::Frame
                            : whole.kind == ScanKind::BadChecksum ? Outcome::BadChecksum
                                                                  : Outcome::Garbage;
    std::vector<Decoded> one;
    one.push_back({outcome, Bytes(rest.begin(), rest.begin() + whole.length)});
    collect(all, std::move(one));
    at += whole.length;
  }
  return all;
}

// What each outcome says about the bytes it holds, which stand at `at` in the stream.
void checkOutcome(const Decoded& decoded, Stream stream, std::size_t at) {
  const Stream bytes(decoded.bytes);
  switch (decoded.outcome) {
    case Outcome::Frame:
      check(frameStartAt(stream, at) == bytes.size(), "a frame has its code's length");
      check(sumsToZero(bytes), "a frame's bytes sum to 0");
      break;
    case Outcome::BadChecksum:
      check(frameStartAt(stream, at) == bytes.size(), "a bad checksum has its code's length");
      check(!sumsToZero(bytes), "a bad checksum's bytes do not sum to 0");
      for (std::size_t inner = at + 1; inner < at + bytes.size(); ++inner)
        check(frameStartAt(stream, inner) == 0, "no frame starts inside a bad checksum");
      break;
    case Outcome::Garbage:
      for (std::size_t inner = at; inner < at + bytes.size(); ++inner) {
        const std::size_t length = frameStartAt(stream, inner);
        check(length == 0 || inner + length > stream.size() ||
                  !sumsToZero(stream.subspan(inner, length)),
              "garbage hides no complete frame");
      }
      break;
  }
}

void checkStream(Stream stream, std::uint8_t seed) {
  const std::vector<Decoded> scanned = scanWhole(stream);
  std::size_t at = 0;
  for (const Decoded& decoded : scanned) {
    check(std::equal(decoded.bytes.begin(), decoded.bytes.end(), stream.begin() + at),
          "the outcomes hold the stream's bytes in order");
    checkOutcome(decoded, stream, at);
    at += decoded.bytes.size();
  }
  check(at == stream.size(), "the outcomes hold every byte of the stream");

  check(sameOutcomes(decodeInChunks({stream}), scanned), "one piece decodes as the scanner reads");
  check(sameOutcomes(decodeInChunks(fuzz::singleBytes(stream)), scanned),
        "single bytes decode as one piece");
  check(sameOutcomes(decodeInChunks(fuzz::seededChunks(stream, seed)), scanned),
        "chunks decode as one piece");
}

}  // namespace
}  // namespace viewpost::camsim

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  viewpost::camsim::checkStream(std::span(data + 1, size - 1), data[0]);
  return 0;
}
