// Line throughput on the simulated port: back-to-back bytes through the real camera line
// (openLine, writeBytes, closeLine) on the in-process FakeSerialPort, sending at the baud rate,
// timed against the physical limit of 10 bit times a byte.
#pragma once

#include <cstddef>

namespace bench {

struct ThroughputFigures {
  std::size_t bytes = 0;
  double seconds = 0;       ///< from the first writeBytes to the last byte off the wire
  double limitSeconds = 0;  ///< bytes times 10 bit times
  double longestGapMs = 0;  ///< the longest time between two bytes going onto the wire
  bool allSent = false;
  bool inOrder = false;
};

/// Writes count bytes at 4800 baud and times them.
ThroughputFigures measureLineThroughput(std::size_t count);

}  // namespace bench
