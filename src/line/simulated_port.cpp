/*
 * Keeps the sent bytes and the modem-line levels behind one mutex, so that a test and the line may
 * call from different threads; setting a level only stores it and wakes nobody.
 */
#include "line/simulated_port.h"

namespace viewpost::line {

std::vector<std::uint8_t> SimulatedPort::sentBytes() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released, so later sends don't alter it.
  return sent_;
}

void SimulatedPort::clearSentBytes() {
  std::lock_guard lock(mutex_);
  sent_.clear();
}

void SimulatedPort::setCts(bool high) {
  std::lock_guard lock(mutex_);
  cts_ = high;
}

void SimulatedPort::setDsr(bool high) {
  std::lock_guard lock(mutex_);
  dsr_ = high;
}

void SimulatedPort::setCd(bool high) {
  std::lock_guard lock(mutex_);
  cd_ = high;
}

bool SimulatedPort::dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

bool SimulatedPort::rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

void SimulatedPort::transmit(std::uint8_t byte) {
  std::lock_guard lock(mutex_);
  sent_.push_back(byte);
}

void SimulatedPort::setDtrRts(bool high) {
  std::lock_guard lock(mutex_);
  // Both change under one lock, but a change can still fall between separate dtr() and rts()
  // calls.
  dtr_ = high;
  rts_ = high;
}

}  // namespace viewpost::line
