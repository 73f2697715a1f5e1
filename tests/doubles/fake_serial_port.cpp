/*
 * Joins two ends of a simulated port through one FakeSerialPort: the line drives it as a
 * SerialDevice, the test through the port's own members. Both work on the same fields under the
 * port's mutex. Opening creates the device, start() registers the events sink that receives input
 * changes, bytes and loss, and stop() clears it. Only the device's destructor frees the port for
 * another opening.
 */
#include "tests/doubles/fake_serial_port.h"

#include "line/camera_line.h"
#include "line/line_settings.h"
#include "tests/support/test_hosts.h"

namespace viewpost::line {

// The line's side of a FakeSerialPort. The port's mutex is taken before the line's (events are
// delivered under it, so that they arrive in the order of the changes); the line never calls a
// device while it holds its own.
class FakeSerialDevice final : public SerialDevice {
 public:
  explicit FakeSerialDevice(FakeSerialPort& port) : port_(port) {}

  ~FakeSerialDevice() override {
    // Comes before the guard because stop() locks the same non-recursive mutex.
    stop();
    std::lock_guard guard(port_.mutex_);
    port_.dtr_ = false;  // as HUPCL does on a real port
    port_.rts_ = false;
    port_.attached_ = false;
  }

  ModemLines modemLines() override {
    std::lock_guard guard(port_.mutex_);
    return port_.inputs_;
  }

  void setDtrRts(bool raised) override {
    std::lock_guard guard(port_.mutex_);
    port_.dtr_ = raised;
    port_.rts_ = raised;
  }

  void start(LineEvents& events) override {
    std::lock_guard guard(port_.mutex_);
    port_.events_ = &events;
    // The present inputs become the baseline, so changes made before start are not reported as
    // events.
    port_.reported_ = port_.inputs_;
  }

  void refreshModemLines() override {
    std::lock_guard guard(port_.mutex_);
    // Finds what setCtsUnreported changed: with CTS dropped, inputs_ and reported_ differ and one
    // event goes out; a second call finds them equal and sends nothing.
    if (port_.events_ == nullptr || port_.inputs_ == port_.reported_)
      return;
    port_.reported_ = port_.inputs_;
    port_.events_->modemLinesChanged(port_.inputs_);
  }

  bool transmit(std::uint8_t byte) override {
    std::unique_lock lock(port_.mutex_);
    if (!port_.plugged_)
      return false;
    const auto start = std::chrono::steady_clock::now();
    // Recorded before the callback runs, so a callback that reads sentBytes already finds this
    // byte there.
    port_.sent_.push_back({byte, start});
    port_.changed_.notify_all();
    // Copied under the lock and called without it, since the callback may use port members that
    // take the mutex.
    const auto callback = port_.onSent_;
    const bool takesTime = port_.timing_ == FakeSerialPort::ByteTiming::BaudRate;
    lock.unlock();
    if (callback)
      callback(byte);
    if (takesTime) {
      lock.lock();
      // The deadline counts from start, so time spent in the callback is part of the byte time,
      // not added to it. Stopping or unplugging ends the wait early, yet the byte still counts as
      // sent.
      port_.changed_.wait_until(lock, start + port_.byteTime_,
                                [&] { return port_.stopping_ || !port_.plugged_; });
    }
    return true;
  }

  void stop() override {
    std::lock_guard guard(port_.mutex_);
    port_.events_ = nullptr;
    port_.stopping_ = true;
    port_.changed_.notify_all();
  }

 private:
  FakeSerialPort& port_;
};

DeviceOpening openFakeSerialDevice(FakeSerialPort& port, const LineSettings& settings) {
  std::lock_guard guard(port.mutex_);
  if (!port.plugged_)
    return {nullptr, runtime::kDeviceUnavailable, "no such device (unplugged)"};
  if (port.attached_)
    return {nullptr, runtime::kDeviceUnavailable, "held by another program (already open)"};
  port.attached_ = true;
  // The previous device's stop() left this set; if it stayed so, baud-rate pacing would end each
  // wait at once.
  port.stopping_ = false;
  port.byteTime_ = byteTime(settings);
  port.dtr_ = true;
  return {std::make_unique<FakeSerialDevice>(port), 0};
}

FakeSerialPort::~FakeSerialPort() {
  // The device holds a reference to this port and locks its mutex on destruction, so it must be
  // gone before the members are. isOpen() has released the mutex by the time the files are closed.
  if (isOpen())
    closeAllFiles();
  if (fakeSerialPortInUse() == this)
    useFakeSerialPort(nullptr);
}

// With a line listening, this reports even when the value is unchanged. With none, only inputs_
// changes, and start() later takes it as the baseline.
void FakeSerialPort::setInput(bool ModemLines::*input, bool high) {
  std::lock_guard guard(mutex_);
  inputs_.*input = high;
  if (events_ == nullptr)
    return;
  reported_ = inputs_;
  events_->modemLinesChanged(inputs_);
}

void FakeSerialPort::setCtsUnreported(bool high) {
  std::lock_guard guard(mutex_);
  // reported_ stays behind on purpose. A later setDsr or setCd passes on all the inputs, this CTS
  // value included.
  inputs_.cts = high;
}

void FakeSerialPort::setCts(bool high) {
  setInput(&ModemLines::cts, high);
}

void FakeSerialPort::setDsr(bool high) {
  setInput(&ModemLines::dsr, high);
}

void FakeSerialPort::setCd(bool high) {
  setInput(&ModemLines::cd, high);
}

bool FakeSerialPort::dtr() const {
  std::lock_guard guard(mutex_);
  return dtr_;
}

bool FakeSerialPort::rts() const {
  std::lock_guard guard(mutex_);
  return rts_;
}

void FakeSerialPort::injectReceived(std::span<const std::uint8_t> bytes,
                                    LineConditions conditions) {
  std::lock_guard guard(mutex_);
  if (plugged_ && events_ != nullptr)
    events_->bytesReceived(bytes, conditions);
}

std::vector<std::uint8_t> FakeSerialPort::sentBytes() const {
  std::lock_guard guard(mutex_);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(sent_.size());
  for (const SentByte& sent : sent_)
    bytes.push_back(sent.value);
  return bytes;
}

std::vector<FakeSerialPort::SentByte> FakeSerialPort::sentRecords() const {
  std::lock_guard guard(mutex_);
  return sent_;
}

void FakeSerialPort::clearSentBytes() {
  std::lock_guard guard(mutex_);
  sent_.clear();
}

bool FakeSerialPort::waitForSentBytes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Returns at once if enough bytes are already recorded. transmit's pacing waits on the same
  // condition variable, hence notify_all there.
  return changed_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
}

void FakeSerialPort::onSent(std::function<void(std::uint8_t)> callback) {
  std::lock_guard guard(mutex_);
  onSent_ = std::move(callback);
}

void FakeSerialPort::setByteTiming(ByteTiming timing) {
  std::lock_guard guard(mutex_);
  timing_ = timing;
}

void FakeSerialPort::unplug() {
  std::lock_guard guard(mutex_);
  // attached_ stays true, so even after plugIn a new opening is refused until the old device is
  // destroyed.
  plugged_ = false;
  if (events_ != nullptr)
    events_->deviceLost("the device vanished (unplugged)");
  changed_.notify_all();
}

void FakeSerialPort::plugIn() {
  std::lock_guard guard(mutex_);
  plugged_ = true;
}

bool FakeSerialPort::isOpen() const {
  std::lock_guard guard(mutex_);
  return attached_;
}

}  // namespace viewpost::line
