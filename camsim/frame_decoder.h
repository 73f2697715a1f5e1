// Finding the frames of the camera protocol in a stream of bytes.
//
// Frames carry no start marker, so they are found by their shape: a frame starts with an address
// byte (below 0x80) directly followed by a known command code (0x81 or above), and the code's
// row says how long the frame is. A candidate whose bytes sum to 0 modulo 256 is a frame. One
// that does not is a bad checksum, unless another frame start lies inside it: then its leading
// bytes are a frame that lost its tail, and they are skipped as garbage so that the next frame
// is not swallowed. A byte that starts no frame is garbage; consecutive garbage bytes are reported
// together. The stream may arrive in chunks of any size: a candidate still incomplete at the end
// of a chunk waits in the decoder for the next one, and when no more bytes come the caller
// flushes it, which decides it as if the stream had ended.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/command_packet.h"

namespace viewpost::camsim {

using Bytes = std::vector<std::uint8_t>;

enum class ScanKind : std::uint8_t { Frame, BadChecksum, Garbage, NeedMore };

struct ScanResult {
  ScanKind kind;
  std::size_t length;  ///< bytes taken from the front; 0 with NeedMore
};

/// What `bytes` begin with. With `streamEnded` no byte follows them, so the result is never
/// NeedMore. An empty span needs more.
ScanResult scanFrame(std::span<const std::uint8_t> bytes, bool streamEnded);

enum class Outcome : std::uint8_t { Frame, BadChecksum, Garbage };

struct Decoded {
  Outcome outcome;
  Bytes bytes;
};

/// The bytes of a frame candidate that has not been decided yet.
struct FrameDecoder {
  std::array<std::uint8_t, protocol::kDataFrameLength> pending{};
  std::size_t pendingLength = 0;
};

/// Decodes one chunk of the stream, continuing whatever the decoder holds.
std::vector<Decoded> feedDecoder(FrameDecoder& decoder, std::span<const std::uint8_t> chunk);

/// Decides the held bytes as if the stream had ended there, and empties the decoder.
std::vector<Decoded> flushDecoder(FrameDecoder& decoder);

}  // namespace viewpost::camsim
