#include "line/linux/termios_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "line/interruptible_thread.h"
#include "line/linux/device_wait.h"
#include "line/linux/port_holder.h"
#include "line/marked_input.h"
#include "runtime/descriptor_wait.h"
#include "runtime/file_descriptor.h"
#include "runtime/system_reason.h"
#include "runtime/wake_up.h"

namespace viewpost::line {
namespace {

using Clock = std::chrono::steady_clock;
using runtime::FileDescriptor;
using runtime::uninterrupted;

constexpr int kModemInputs = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
constexpr int kDtrRts = TIOCM_DTR | TIOCM_RTS;
constexpr auto kModemPollInterval = std::chrono::milliseconds(30);
// Far longer than a byte takes at any rate offered: a driver that has not sent one by then is
// stuck.
constexpr auto kTransmitStallLimit = std::chrono::seconds(1);
constexpr std::size_t kReadChunk = 256;
constexpr short kPollTrouble = POLLERR | POLLHUP | POLLNVAL;

struct SpeedRow {
  std::uint16_t baud;
  speed_t speed;
};

constexpr SpeedRow kSpeeds[] = {
    {75, B75},       {110, B110},     {150, B150},     {300, B300},   {600, B600},
    {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600},
};

constexpr const SpeedRow* speedRowOf(std::uint16_t baud) {
  for (const SpeedRow& row : kSpeeds) {
    if (row.baud == baud)
      return &row;
  }
  return nullptr;
}

constexpr bool everyBaudRateHasASpeed() {
  for (const std::uint16_t baud : kBaudRates) {
    if (speedRowOf(baud) == nullptr)
      return false;
  }
  return true;
}
static_assert(everyBaudRateHasASpeed());

/// The driver has no such ioctl (pseudo-terminals, cp210x for TIOCMIWAIT, pl2303 for counters).
bool unknownToDriver(int error) {
  return error == ENOTTY || error == EINVAL;
}

struct ErrorCounts {
  long long overruns = 0;
  long long framesAndBreaks = 0;
};

std::optional<ErrorCounts> errorCounts(int fd) {
  serial_icounter_struct counts{};
  if (ioctl(fd, TIOCGICOUNT, &counts) < 0)
    return std::nullopt;
  return ErrorCounts{static_cast<long long>(counts.overrun) + counts.buf_overrun,
                     static_cast<long long>(counts.frame) + counts.brk};
}

/// A host failure while a port is taken over: its error number, and the reason the line on
/// standard error gives, with the tag in its parentheses. An empty reason is the system's own
/// description; an empty tag is the errno's name.
struct HostFailure {
  int error;
  runtime::ErrorNumber number;
  std::string_view reason;
  std::string_view tag;
};

constexpr HostFailure kHostFailures[] = {
    {EACCES, runtime::kPermissionDenied, "the device may not be opened by this user", ""},
    {EPERM, runtime::kPermissionDenied, "the device may not be opened by this user", ""},
    {ENOMEM, runtime::kOutOfMemory, "", ""},
    {ENOENT, runtime::kDeviceUnavailable, "no such device", ""},
    {ENODEV, runtime::kDeviceUnavailable, "no such device", ""},
    {ENXIO, runtime::kDeviceUnavailable, "no port behind the device", ""},
    {ENOTTY, runtime::kDeviceUnavailable, "not a serial port", ""},
    // open() refuses a port that another program has in exclusive mode.
    {EBUSY, runtime::kDeviceUnavailable, "held by another program", "TIOCEXCL"},
    // flock()'s answer when another program has the lock; no other step of opening gives it.
    {EWOULDBLOCK, runtime::kDeviceUnavailable, "held by another program", "flock"},
};

const HostFailure* hostFailureRow(int error) {
  for (const HostFailure& row : kHostFailures) {
    if (row.error == error)
      return &row;
  }
  return nullptr;
}

/// Why opening stopped short: the error number and the reason for the line on standard error.
struct Refusal {
  runtime::ErrorNumber number;
  std::string reason;
};

/// A host failure, with who holds the port (describeProcess) when it tells another program's hold.
Refusal hostFailure(int error, std::optional<pid_t> holder = std::nullopt) {
  std::string reason = reasonForHostFailure(error);
  if (holder)
    reason += ": " + describeProcess(*holder);
  return {errorForHostFailure(error), std::move(reason)};
}

/// The device went away: read() found its end (a hang-up), or a call failed with the error.
std::string vanished(int error) {
  return std::string(LineEvents::kDeviceVanished) + " (" +
         (error == 0 ? std::string("hung up") : runtime::errorName(error)) + ")";
}

tcflag_t characterSize(std::uint8_t dataBits) {
  switch (dataBits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
  }
  return CS8;
}

void configure(termios& tio, const LineSettings& settings) {
  cfmakeraw(&tio);
  tio.c_iflag &= ~(IGNPAR | IGNBRK | BRKINT | ISTRIP | IXON | IXOFF | IXANY);
  tio.c_iflag |= INPCK | PARMRK;
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_cflag |= CLOCAL | CREAD | HUPCL | characterSize(settings.dataBits);
  if (settings.parity != Parity::None)
    tio.c_cflag |= PARENB;
  if (settings.parity == Parity::Odd)
    tio.c_cflag |= PARODD;
  if (settings.stopBits == StopBits::Two)
    tio.c_cflag |= CSTOPB;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = speedRowOf(settings.baudRate)->speed;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
}

class TermiosDevice final : public SerialDevice {
 public:
  TermiosDevice(FileDescriptor fd, const LineSettings& settings)
      : fd_(std::move(fd)), settings_(settings), byteTime_(byteTime(settings)) {}
  ~TermiosDevice() override;

  /// The steps of opening after open() itself; nullopt when the port is the line's.
  std::optional<Refusal> takeOver(const std::string& path, const std::string& lockFolder,
                                  BytePacing pacing);

  ModemLines modemLines() override { return readModemLines().value_or(ModemLines{}); }
  void setDtrRts(bool raised) override;
  void start(LineEvents& events) override;
  bool transmit(std::uint8_t byte) override;
  HandedOver transmitAtOnce(std::span<const std::uint8_t> bytes) override;
  bool awaitTransmitted() override { return awaitDriverEmpty(Clock::now() + kTransmitStallLimit); }
  void refreshModemLines() override;
  void stop() override;
  int crashDescriptor() const override { return fd_.get(); }

 private:
  /// How a wait of the device ended (waitForDevice); Woken: by stop().
  using Wake = runtime::WaitEnd;

  /// Waits one byte time at a time until the driver holds no output; false when the driver is
  /// still not empty at giveUp or the device has failed.
  bool awaitDriverEmpty(Clock::time_point giveUp);

  void receive(LineEvents& events);
  void watch(LineEvents& events);
  /// nullopt: the device is gone.
  std::optional<ModemLines> readModemLines();
  /// Reads the inputs and reports them when they differ from the last report; false when the
  /// device is gone. The read and the report are one step, so that reports come in the order of
  /// the reads, whichever thread makes them; between start() and stop() only.
  bool reportModemLines();
  LineConditions countedConditions(LineConditions marks);
  /// Waits for the events on the device (none: only for the deadline) or for stop().
  Wake waitFor(short events, Clock::time_point deadline, short* revents = nullptr);

  FileDescriptor fd_;
  runtime::WakeUp wake_;
  const LineSettings settings_;
  const std::chrono::nanoseconds byteTime_;
  bool tookOver_ = false;
  termios found_{};  ///< the port's settings before they were changed, put back at the close
  bool hasModemLines_ = false;
  /// Whether a written byte is taken to have left only after one byte time with the driver empty:
  /// on a paced port (termios_device.h), and on any under BytePacing::OneByteTime.
  bool pacesBytes_ = false;
  std::optional<ErrorCounts> counts_;  // the receiving thread's once it runs
  std::atomic<bool> stopping_{false};
  std::thread receiver_;
  InterruptibleThread watcher_;
  std::mutex modemMutex_;
  LineEvents* modemEvents_ = nullptr;        // under modemMutex_, from start() until stop()
  std::optional<ModemLines> reportedLines_;  // under modemMutex_
};

std::optional<Refusal> TermiosDevice::takeOver(const std::string& path,
                                               const std::string& lockFolder, BytePacing pacing) {
  const int fd = fd_.get();
  if (uninterrupted([&] { return flock(fd, LOCK_EX | LOCK_NB); }) < 0) {
    const int error = errno;
    return hostFailure(error, error == EWOULDBLOCK ? flockHolder(fd) : std::nullopt);
  }
  // open() refuses a port in another program's exclusive mode, except to root, who must ask.
  // A bit left set by a program killed while it had the port stays only as long as something
  // else keeps the device open; to root, as to anyone else, the port is held until then.
  int exclusive = 0;
  if (uninterrupted([&] { return ioctl(fd, TIOCGEXCL, &exclusive); }) == 0 && exclusive != 0)
    return hostFailure(EBUSY);
  if (const std::optional<LockFile> lock = liveLockFile(lockFolder, path))
    return Refusal{runtime::kDeviceUnavailable, "held by another program (lock file " + lock->path +
                                                    "): " + describeProcess(lock->pid)};
  if (uninterrupted([&] { return tcgetattr(fd, &found_); }) < 0)
    return hostFailure(errno);
  if (uninterrupted([&] { return ioctl(fd, TIOCEXCL); }) < 0)
    return hostFailure(errno);
  tookOver_ = true;
  const int dtr = TIOCM_DTR;
  if (uninterrupted([&] { return ioctl(fd, TIOCMBIS, &dtr); }) < 0 && !unknownToDriver(errno))
    return hostFailure(errno);
  termios tio = found_;
  configure(tio, settings_);
  if (uninterrupted([&] { return tcsetattr(fd, TCSANOW, &tio); }) < 0 ||
      uninterrupted([&] { return tcflush(fd, TCIFLUSH); }) < 0)
    return hostFailure(errno);
  int status = 0;
  if (uninterrupted([&] { return ioctl(fd, TIOCMGET, &status); }) == 0)
    hasModemLines_ = true;
  else if (!unknownToDriver(errno))
    return hostFailure(errno);
  pacesBytes_ = hasModemLines_ || pacing == BytePacing::OneByteTime;
  counts_ = errorCounts(fd);
  wake_ = runtime::WakeUp::make();
  if (!wake_)
    return hostFailure(errno);
  return std::nullopt;
}

TermiosDevice::~TermiosDevice() {
  stop();
  if (!tookOver_)
    return;  // the port may be another program's: leave it as it is
  const int fd = fd_.get();
  // Without the flush, close() could wait up to 30 s for the output to drain. A device without
  // modem-control lines has handed each byte on as it was written (termios_device.h) and its
  // close waits for nothing, while a flush there throws away what the kernel has not yet passed
  // to the reader, such as the stop sent just before the end.
  if (hasModemLines_)
    uninterrupted([&] { return tcflush(fd, TCOFLUSH); });
  const int lines = kDtrRts;
  uninterrupted([&] { return ioctl(fd, TIOCMBIC, &lines); });
  // Only once the lines are down: settings without HUPCL would leave them up at the close, and
  // a driver raises them when the speed leaves B0, which the line's settings never are.
  uninterrupted([&] { return tcsetattr(fd, TCSANOW, &found_); });
  uninterrupted([&] { return ioctl(fd, TIOCNXCL); });
}

void TermiosDevice::setDtrRts(bool raised) {
  // A port without the lines, or one that has gone, has nothing to set.
  const int lines = kDtrRts;
  uninterrupted([&] { return ioctl(fd_.get(), raised ? TIOCMBIS : TIOCMBIC, &lines); });
}

void TermiosDevice::start(LineEvents& events) {
  {
    std::lock_guard guard(modemMutex_);
    modemEvents_ = &events;
  }
  receiver_ = startSignalFreeThread([this, &events] { receive(events); });
  if (hasModemLines_)
    watcher_.start([this, &events] { watch(events); });
}

void TermiosDevice::stop() {
  if (stopping_.exchange(true))
    return;
  wake_.wake();
  watcher_.interruptAndJoin();
  if (receiver_.joinable())
    receiver_.join();
  std::lock_guard guard(modemMutex_);
  modemEvents_ = nullptr;
}

void TermiosDevice::refreshModemLines() {
  if (hasModemLines_)
    reportModemLines();  // a device that is gone is the watcher's to report
}

bool TermiosDevice::reportModemLines() {
  std::lock_guard guard(modemMutex_);
  if (modemEvents_ == nullptr)
    return true;
  const std::optional<ModemLines> lines = readModemLines();
  if (!lines)
    return false;
  if (lines != reportedLines_) {
    reportedLines_ = lines;
    modemEvents_->modemLinesChanged(*lines);
  }
  return true;
}

bool TermiosDevice::transmit(std::uint8_t byte) {
  const Clock::time_point giveUp = Clock::now() + kTransmitStallLimit;
  for (;;) {
    const ssize_t written = ::write(fd_.get(), &byte, 1);
    if (written == 1)
      break;
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0 && errno == EAGAIN) {
      short revents = 0;
      const Wake wake = waitFor(POLLOUT, giveUp, &revents);
      if (wake == Wake::Woken)
        return true;
      if (wake != Wake::Ready || (revents & kPollTrouble) != 0)
        return false;
      continue;
    }
    return false;
  }
  return awaitDriverEmpty(giveUp);
}

HandedOver TermiosDevice::transmitAtOnce(std::span<const std::uint8_t> bytes) {
  // A paced port takes one byte, to be waited for; an unpaced one all it has room for.
  // The descriptor does not block: a driver with no room refuses, and the byte goes through
  // transmit(), which waits for room. A failure is left to transmit() to report as well.
  const std::size_t offered = pacesBytes_ ? 1 : bytes.size();
  const ssize_t written = uninterrupted([&] { return ::write(fd_.get(), bytes.data(), offered); });
  if (written <= 0)
    return {};
  if (pacesBytes_)
    return {HandOver::Sending, 1};
  return {HandOver::Sent, static_cast<std::size_t>(written)};
}

bool TermiosDevice::awaitDriverEmpty(Clock::time_point giveUp) {
  if (!pacesBytes_)
    return true;
  Clock::time_point deadline = Clock::now() + byteTime_;
  for (;;) {
    const Wake wake = waitFor(0, deadline);
    if (wake == Wake::Woken)
      return true;
    if (wake == Wake::Failed)
      return false;
    int queued = 0;
    if (ioctl(fd_.get(), TIOCOUTQ, &queued) < 0)
      return unknownToDriver(errno);
    if (queued == 0)
      return true;
    if (deadline >= giveUp)
      return false;
    deadline += byteTime_;
  }
}

void TermiosDevice::receive(LineEvents& events) {
  MarkedInputDecoder decoder;
  std::uint8_t chunk[kReadChunk];
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kReadChunk);
  for (;;) {
    short revents = 0;
    // Any other end of the wait is looked into by the read.
    const Wake wake = waitFor(POLLIN, Clock::time_point::max(), &revents);
    if (wake == Wake::Woken)
      return;
    if (wake == Wake::Failed) {
      events.deviceLost(vanished(errno));
      return;
    }
    const ssize_t count = ::read(fd_.get(), chunk, sizeof chunk);
    if (count < 0 && (errno == EINTR || errno == EAGAIN) && (revents & kPollTrouble) == 0)
      continue;
    if (count <= 0) {  // 0 is a hang-up; EIO a device that has gone
      events.deviceLost(vanished(count == 0 ? 0 : errno));
      return;
    }
    bytes.clear();
    const LineConditions marks =
        decoder.decode(std::span(chunk, static_cast<std::size_t>(count)), bytes);
    const LineConditions conditions = countedConditions(marks);
    if (!bytes.empty() || conditions != kNoCondition)
      events.bytesReceived(bytes, conditions);
  }
}

LineConditions TermiosDevice::countedConditions(LineConditions marks) {
  if (!counts_)
    return marks;
  const std::optional<ErrorCounts> now = errorCounts(fd_.get());
  if (!now)
    return marks;
  LineConditions conditions = marks;
  if (now->overruns != counts_->overruns)
    conditions |= kOverrun;
  // With parity checked a mark can be a parity error alone, which is no condition of the line;
  // only the counters tell it from a framing error or a break.
  if (settings_.parity != Parity::None && now->framesAndBreaks == counts_->framesAndBreaks)
    conditions &= static_cast<LineConditions>(~(kFramingError | kBreak));
  counts_ = now;
  return conditions;
}

void TermiosDevice::watch(LineEvents& events) {
  bool driverWaits = true;
  while (!stopping_) {
    if (!reportModemLines()) {
      events.deviceLost(vanished(errno));
      return;
    }
    if (driverWaits) {
      // A change between the look above and the start of the wait is seen only at the next
      // change here; the driver offers no way to close that window. The line's own looks
      // (refreshModemLines) see it before the next byte and at each step of a wait.
      if (ioctl(fd_.get(), TIOCMIWAIT, kModemInputs) == 0 || errno == EINTR)
        continue;
      if (!unknownToDriver(errno)) {
        events.deviceLost(vanished(errno));
        return;
      }
      driverWaits = false;
    }
    if (waitFor(0, Clock::now() + kModemPollInterval) == Wake::Woken)
      return;
  }
}

std::optional<ModemLines> TermiosDevice::readModemLines() {
  if (!hasModemLines_)
    return ModemLines{};
  int status = 0;
  if (uninterrupted([&] { return ioctl(fd_.get(), TIOCMGET, &status); }) < 0)
    return unknownToDriver(errno) ? std::optional(ModemLines{}) : std::nullopt;
  return ModemLines{(status & TIOCM_CTS) != 0, (status & TIOCM_DSR) != 0, (status & TIOCM_CD) != 0};
}

TermiosDevice::Wake TermiosDevice::waitFor(short events, Clock::time_point deadline,
                                           short* revents) {
  return waitForDevice(fd_.get(), events, wake_.fd(), deadline, revents);
}

}  // namespace

runtime::ErrorNumber errorForHostFailure(int error) {
  const HostFailure* row = hostFailureRow(error);
  return row != nullptr ? row->number : runtime::kDeviceUnavailable;
}

std::string reasonForHostFailure(int error) {
  const HostFailure* row = hostFailureRow(error);
  if (row == nullptr || row->reason.empty())
    return runtime::systemReason(error);
  return std::string(row->reason) + " (" +
         (row->tag.empty() ? runtime::errorName(error) : std::string(row->tag)) + ")";
}

DeviceOpening openTermiosDevice(const std::string& path, const LineSettings& settings,
                                BytePacing pacing, const std::string& lockFolder) {
  FileDescriptor fd(uninterrupted(
      [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
  if (!fd) {
    const int error = errno;
    return {nullptr, errorForHostFailure(error), reasonForHostFailure(error)};
  }
  auto device = std::make_unique<TermiosDevice>(std::move(fd), settings);
  if (std::optional<Refusal> refusal = device->takeOver(path, lockFolder, pacing))
    return {nullptr, refusal->number, std::move(refusal->reason)};
  return {std::move(device), 0};
}

}  // namespace viewpost::line
