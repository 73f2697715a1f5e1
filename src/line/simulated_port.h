// A serial port in the same process, for tests and for the simulated-camera build: the far end
// of the line as a test sees it. The test sets CTS, DSR and CD, reads DTR and RTS, and reads
// back every byte that the line sent.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace viewpost::line {

class SimulatedPort {
 public:
  /// Every byte the line has sent so far, in order.
  std::vector<std::uint8_t> sentBytes() const;
  void clearSentBytes();

  void setCts(bool high);
  void setDsr(bool high);
  void setCd(bool high);
  bool dtr() const;
  bool rts() const;

  // The line's side.
  void transmit(std::uint8_t byte);
  void setDtrRts(bool high);

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> sent_;
  bool cts_ = true;
  bool dsr_ = true;
  bool cd_ = true;
  bool dtr_ = false;
  bool rts_ = false;
};

/// Makes the first serial port the simulated one (nullptr: the host device again).
void useSimulatedPort(SimulatedPort* port);

}  // namespace viewpost::line
