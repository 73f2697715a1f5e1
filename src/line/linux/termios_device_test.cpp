// The line on a Linux terminal device: a pseudo-terminal pair, whose slave the line opens as the
// first serial port and whose master the test reads and writes as the far end.
#include "line/linux/termios_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "line/camera_line.h"
#include "line/first_port_path.h"
#include "runtime/file_descriptor.h"
#include "tests/doubles/fake_process.h"
#include "tests/doubles/fake_serial_port.h"
#include "tests/support/line_test_support.h"
#include "tests/support/state_records.h"
#include "tests/support/test_hosts.h"

namespace viewpost::line {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::int16_t kFile = kCameraFileNumber;

Bytes everyByteValue() {
  Bytes bytes(256);
  for (int i = 0; i < 256; ++i)
    bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

int openPath(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool readable(int fd, std::chrono::milliseconds timeout) {
  pollfd wait{fd, POLLIN, 0};
  return poll(&wait, 1, static_cast<int>(timeout.count())) == 1;
}

/// Same settings, field by field, the speeds included.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b) &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

/// Another program, as ps names it, that has done what it was given (to the port) and runs
/// until the test ends it.
class OtherProgram {
 public:
  /// `hold` runs in the forked child and may make only async-signal-safe calls.
  OtherProgram(const char* name, const std::function<bool()>& hold) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_NAME, name);
      const char held = hold() ? 1 : 0;
      (void)!::write(ready[1], &held, 1);
      for (;;)
        pause();
    }
    close(ready[1]);
    char held = 0;
    held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
    close(ready[0]);
  }
  ~OtherProgram() { end(); }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool held() const { return held_; }
  /// Kills it, and waits until it is gone: its pid names no process any more.
  void end() {
    if (pid_ <= 0 || ended_)
      return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ended_ = true;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
  bool ended_ = false;
};

/// A lock file in the form minicom and picocom write: the pid in ten columns and a line feed.
void writeLockFile(const std::filesystem::path& file, pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  std::ofstream(file) << text;
}

class PtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master_);
    ASSERT_EQ(grantpt(master_.get()), 0);
    ASSERT_EQ(unlockpt(master_.get()), 0);
    char name[128];
    ASSERT_EQ(ptsname_r(master_.get(), name, sizeof name), 0);
    slavePath_ = name;
    // Held by the test throughout, raw like the line, so that what the master writes before the
    // line opens waits at the slave, and so that the test can see the slave's settings.
    slave_.reset(openPath(slavePath_));
    ASSERT_TRUE(slave_);
    termios raw{};
    tcgetattr(slave_.get(), &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_.get(), TCSANOW, &raw);
    useFakeSerialPort(nullptr);
    setFirstPortPath(slavePath_);
    folder_ =
        std::filesystem::temp_directory_path() / ("viewpost-line-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_ / "lock");
    setFirstPortLockFolder((folder_ / "lock").string());
  }

  void TearDown() override {
    closeAllFiles();
    setFirstPortPath("");
    setFirstPortPacing(BytePacing::AsThePortNeeds);
    setFirstPortLockFolder("");
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path lockFolder() const { return folder_ / "lock"; }
  /// The lock file that minicom would keep for the port at the path.
  std::filesystem::path lockFileOf(const std::filesystem::path& path) const {
    return lockFolder() / ("LCK.." + path.filename().string());
  }

  termios slaveSettings() const {
    termios settings{};
    EXPECT_EQ(tcgetattr(slave_.get(), &settings), 0);
    return settings;
  }

  void open(std::string_view spec = "COM1:4800,N,8,1") { openLine(spec, kFile); }

  void masterWrite(const Bytes& bytes) {
    ASSERT_EQ(::write(master_.get(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }

  /// Up to count bytes that arrive at the master within the time-out, each with its arrival.
  std::vector<std::pair<std::uint8_t, Clock::time_point>> masterRead(std::size_t count) {
    std::vector<std::pair<std::uint8_t, Clock::time_point>> arrived;
    const Clock::time_point giveUp = Clock::now() + 5s;
    while (arrived.size() < count && Clock::now() < giveUp) {
      if (!readable(master_.get(), 100ms))
        continue;
      std::uint8_t chunk[512];
      const ssize_t n =
          ::read(master_.get(), chunk, std::min(sizeof chunk, count - arrived.size()));
      for (ssize_t i = 0; i < n; ++i)
        arrived.emplace_back(chunk[i], Clock::now());
    }
    return arrived;
  }

  Bytes masterReadBytes(std::size_t count) {
    Bytes bytes;
    for (const auto& [byte, time] : masterRead(count))
      bytes.push_back(byte);
    return bytes;
  }

  void closeMaster() { master_.reset(); }

  runtime::FakeProcess process_;
  runtime::FileDescriptor master_;
  runtime::FileDescriptor slave_;
  std::string slavePath_;
  std::filesystem::path folder_;  ///< the test's own, the folder of lock files in it
};

TEST_F(PtyLineTest, EveryByteValueBothWaysUnchanged) {
  const Bytes all = everyByteValue();
  open("COM1:57600,N,8,1");  // the fastest rate keeps the 256 byte times short
  writeBytes(kFile, all);
  EXPECT_EQ(masterReadBytes(all.size()), all);
  masterWrite(all);  // 0377 reaches the line marked as 0377 0377
  EXPECT_EQ(readBytes(kFile, static_cast<std::int16_t>(all.size())),
            std::string(all.begin(), all.end()));
  EXPECT_EQ(lineAtEnd(kFile), kTrue);
}

TEST_F(PtyLineTest, ThePortIsSetRawWithTheFramingAndNoFlowControl) {
  open();
  termios set{};
  ASSERT_EQ(tcgetattr(slave_.get(), &set), 0);
  EXPECT_EQ(cfgetospeed(&set), B4800);
  EXPECT_EQ(cfgetispeed(&set), B4800);
  EXPECT_EQ(set.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  struct Flag {
    const char* name;
    tcflag_t flags;
    tcflag_t bit;
    bool set;
  };
  const Flag kFlags[] = {
      {"CLOCAL", set.c_cflag, CLOCAL, true},  {"CREAD", set.c_cflag, CREAD, true},
      {"HUPCL", set.c_cflag, HUPCL, true},    {"PARENB", set.c_cflag, PARENB, false},
      {"CSTOPB", set.c_cflag, CSTOPB, false}, {"CRTSCTS", set.c_cflag, CRTSCTS, false},
      {"INPCK", set.c_iflag, INPCK, true},    {"PARMRK", set.c_iflag, PARMRK, true},
      {"IGNPAR", set.c_iflag, IGNPAR, false}, {"IGNBRK", set.c_iflag, IGNBRK, false},
      {"BRKINT", set.c_iflag, BRKINT, false}, {"ISTRIP", set.c_iflag, ISTRIP, false},
      {"IXON", set.c_iflag, IXON, false},     {"IXOFF", set.c_iflag, IXOFF, false},
      {"ICRNL", set.c_iflag, ICRNL, false},   {"OPOST", set.c_oflag, OPOST, false},
      {"ICANON", set.c_lflag, ICANON, false}, {"ECHO", set.c_lflag, ECHO, false},
      {"ISIG", set.c_lflag, ISIG, false},
  };
  for (const Flag& flag : kFlags)
    EXPECT_EQ((flag.flags & flag.bit) != 0, flag.set) << flag.name;
}

TEST_F(PtyLineTest, WhatArrivedBeforeOpeningIsDiscarded) {
  masterWrite({'o', 'l', 'd'});
  ASSERT_TRUE(readable(slave_.get(), 2s));  // the bytes wait at the slave
  open();
  masterWrite({'n', 'e', 'w'});
  EXPECT_EQ(readBytes(kFile, 3), "new");
}

TEST_F(PtyLineTest, APortWithoutModemLinesReadsAsAllHigh) {
  open();
  const LineStatus status = inspectLine(kFile);
  EXPECT_EQ(status.modemStatus, ModemLines{});
  EXPECT_FALSE(status.transmitHeld);
  writeBytes(kFile, Bytes{42});
  EXPECT_EQ(masterReadBytes(1), Bytes{42});
}

// A pseudo-terminal is unpaced (termios_device.h): the writing thread hands every byte over
// itself and the transmitter is idle when it returns.
TEST_F(PtyLineTest, APortWithoutModemLinesTakesEveryByteFromTheWritingThread) {
  const Bytes bytes(20, 'u');
  open();
  writeBytes(kFile, bytes);
  const LineStatus status = inspectLine(kFile);
  EXPECT_FALSE(status.transmitterBusy);
  EXPECT_EQ(status.transmitQueued, 0u);
  EXPECT_EQ(masterReadBytes(bytes.size()), bytes);
}

// When the far end stops reading, the pseudo-terminal fills, the bytes wait in the transmit
// queue and the write waits for room; once the far end reads again every byte arrives, in order.
TEST_F(PtyLineTest, AFullPortKeepsTheBytesQueuedInOrder) {
  Bytes bytes(30000);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  open();
  Bytes arrived;
  bool queued = false;
  std::jthread farEnd([&] {
    queued = awaitLine([](const LineStatus& line) { return line.transmitQueued > 0; });
    arrived = masterReadBytes(bytes.size());
  });
  writeBytes(kFile, bytes);
  farEnd.join();
  EXPECT_TRUE(queued);
  EXPECT_EQ(arrived, bytes);
}

// A port with modem-control lines is paced so that the hand-shake can hold the next byte back:
// tried here on a pseudo-terminal with that pacing.
TEST_F(PtyLineTest, APacedPortSendsItsBytesOneByteTimeApart) {
  const Bytes bytes(20, 'u');
  setFirstPortPacing(BytePacing::OneByteTime);
  open();
  const Clock::time_point start = Clock::now();
  writeBytes(kFile, bytes);
  const Clock::time_point returned = Clock::now();
  const auto arrived = masterRead(bytes.size());
  ASSERT_EQ(arrived.size(), bytes.size());
  // The write only queues: it is back long before the last byte has left.
  EXPECT_LT(returned, arrived.back().second);
  // 19 byte times of 2.08 ms at least lie between handing over the first byte and the last
  // arriving; measured from before the write, since the reader may see the first byte late.
  EXPECT_GE(arrived.back().second - start, 19 * 2083us - 1ms);
}

// A byte for an idle transmitter goes to the device from the writing thread itself, so that it
// leaves without waiting for the sending thread to wake. On a paced port that thread then waits
// for it to leave, and the packet's next byte waits for its turn; an unpaced one takes all of it
// (termios_device.h).
TEST_F(PtyLineTest, AnIdlePortTakesBytesFromTheWritingThreadItself) {
  const Bytes packet = {0x01, 0x82, 0x7D};
  struct Case {
    const char* name;
    BytePacing pacing;
    HandOver handOver;
    std::size_t taken;
  };
  const Case kCases[] = {
      {"as the port needs", BytePacing::AsThePortNeeds, HandOver::Sent, 3},
      {"one byte time", BytePacing::OneByteTime, HandOver::Sending, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const DeviceOpening opening =
        openTermiosDevice(slavePath_, LineSettings{}, c.pacing, lockFolder().string());
    ASSERT_NE(opening.device, nullptr);
    const HandedOver handedOver = opening.device->transmitAtOnce(packet);
    EXPECT_EQ(handedOver.handOver, c.handOver);
    EXPECT_EQ(handedOver.taken, c.taken);
    EXPECT_EQ(masterReadBytes(c.taken), Bytes(packet.begin(), packet.begin() + c.taken));
    EXPECT_TRUE(opening.device->awaitTransmitted());
  }
}

// A port that cannot take the byte at once leaves it to transmit(), which reports the failure.
TEST_F(PtyLineTest, AVanishedPortRefusesAByteAtOnceAndTransmitReportsIt) {
  const DeviceOpening opening = openTermiosDevice(
      slavePath_, LineSettings{}, BytePacing::AsThePortNeeds, lockFolder().string());
  ASSERT_NE(opening.device, nullptr);
  closeMaster();
  const Bytes packet = {0x01, 0x82, 0x7D};
  const HandedOver handedOver = opening.device->transmitAtOnce(packet);
  EXPECT_EQ(handedOver.handOver, HandOver::Refused);
  EXPECT_EQ(handedOver.taken, 0u);
  EXPECT_FALSE(opening.device->transmit(1));
}

// The close of a pseudo-terminal flushes nothing (termios_device.cpp): the bytes written just
// before the close are still there for its reader afterwards, such as the stop sent as the
// program ends. (A flush at the close loses them only when the kernel has not yet passed them
// on, as on a loaded machine.)
TEST_F(PtyLineTest, BytesWrittenRightBeforeTheCloseStillReachAPseudoTerminalsReader) {
  const Bytes stop = {0x01, 0x83, 0x7C};
  for (int attempt = 0; attempt < 20; ++attempt) {
    open();
    writeBytes(kFile, stop);
    closeLine(kFile);
    EXPECT_EQ(masterReadBytes(stop.size()), stop) << attempt;
  }
}

TEST_F(PtyLineTest, ClosingReleasesTheDevice) {
  open();
  closeLine(kFile);
  const int other = openPath(slavePath_);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  int exclusive = -1;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(other);
  open();  // and the line can have it again
  EXPECT_TRUE(inspectLine(kFile).open);
}

// Only root's open() passes the exclusive bit; anyone else's is refused.
TEST_F(PtyLineTest, AnOpenPortIsTheLinesAlone) {
  open();
  const int other = openPath(slavePath_);
  if (geteuid() != 0) {
    EXPECT_EQ(other, -1);
    EXPECT_EQ(errno, EBUSY);
    return;
  }
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  int exclusive = 0;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  close(other);
}

// A port that another serial program holds by flock or by a lock file: 68, with how it holds the
// port and who; the port as it was, and the line's once the holder is gone (its lock file left
// behind, naming a process that no longer runs).
TEST_F(PtyLineTest, APortAnotherProgramHoldsGives68WithWhoHoldsIt) {
  const std::filesystem::path link = folder_ / "ttyUSB0";
  std::filesystem::create_symlink(slavePath_, link);
  const char* const slave = slavePath_.c_str();
  struct Case {
    const char* name;
    const char* program;
    std::string path;  // the line's port
    std::function<bool()> hold;
    std::filesystem::path lockFile;  // written with the program's pid
    std::string reason;              // "%s": the program and its pid as the reason names them
  };
  const auto flockIt = [slave] {
    const int fd = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK);
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  };
  const auto runs = [] { return true; };
  const Case kCases[] = {
      {"flock", "picocom", slavePath_, flockIt, {}, "held by another program (flock): %s"},
      {"flock, the line opening a link to the port",
       "tio",
       link.string(),
       flockIt,
       {},
       "held by another program (flock): %s"},
      {"a lock file", "minicom", slavePath_, runs, lockFileOf(slavePath_),
       "held by another program (lock file " + lockFileOf(slavePath_).string() + "): %s"},
      {"a lock file of the link's name", "minicom", link.string(), runs, lockFileOf(link),
       "held by another program (lock file " + lockFileOf(link).string() + "): %s"},
      {"a lock file of the device behind the link", "cu", link.string(), runs,
       lockFileOf(slavePath_),
       "held by another program (lock file " + lockFileOf(slavePath_).string() + "): %s"},
  };
  const termios before = slaveSettings();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    setFirstPortPath(c.path);
    process_.errors.clear();
    OtherProgram holder(c.program, c.hold);
    ASSERT_TRUE(holder.held());
    if (!c.lockFile.empty())
      writeLockFile(c.lockFile, holder.pid());
    EXPECT_EQ(fatalErrorOf([this] { open(); }), runtime::kDeviceUnavailable);
    std::string reason = c.reason;
    if (const std::size_t who = reason.find("%s"); who != std::string::npos)
      reason.replace(who, 2, std::string(c.program) + ", pid " + std::to_string(holder.pid()));
    EXPECT_EQ(process_.errors, "viewpost: Device unavailable: " + c.path + ": " + reason + "\n");
    EXPECT_FALSE(inspectLine(kFile).open);
    EXPECT_TRUE(sameSettings(slaveSettings(), before));
    holder.end();
    ioctl(slave_.get(), TIOCNXCL);  // the bit that outlives its holder
    open();                         // a lock file now names a process that has gone
    EXPECT_TRUE(inspectLine(kFile).open);
    closeLine(kFile);
    std::filesystem::remove(c.lockFile);
  }
}

// Another program's exclusive mode keeps the port from the line, also where open() passes it,
// as it does for root; the port is left as it was. The bit stays when its holder dies while
// anything else keeps the device open (here the test's descriptors), as it would to anyone
// but root, until something clears it.
TEST_F(PtyLineTest, APortInAnotherProgramsExclusiveModeGives68) {
  const termios before = slaveSettings();
  ASSERT_EQ(ioctl(slave_.get(), TIOCEXCL), 0);
  EXPECT_EQ(fatalErrorOf([this] { open(); }), runtime::kDeviceUnavailable);
  EXPECT_EQ(process_.errors, "viewpost: Device unavailable: " + slavePath_ +
                                 ": held by another program (TIOCEXCL)\n");
  EXPECT_FALSE(inspectLine(kFile).open);
  EXPECT_TRUE(sameSettings(slaveSettings(), before));
  ASSERT_EQ(ioctl(slave_.get(), TIOCNXCL), 0);
  open();
  EXPECT_TRUE(inspectLine(kFile).open);
}

// A lock file that names no running process is a leftover (of a program that was killed), and
// one that names no process at all is no lock either; the lock file of another port is that
// port's.
TEST_F(PtyLineTest, LockFilesThatHoldNoRunningProgramLeaveThePortFree) {
  OtherProgram gone("minicom", [] { return true; });
  gone.end();
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string text;
  };
  const Case kCases[] = {
      {"a program that has ended", lockFileOf(slavePath_), std::to_string(gone.pid()) + "\n"},
      {"no pid", lockFileOf(slavePath_), "\n"},
      {"pid 0", lockFileOf(slavePath_), "         0\n"},
      {"a negative pid", lockFileOf(slavePath_), "-1\n"},
      {"a binary pid", lockFileOf(slavePath_), std::string("\x01\x00\x00\x00", 4)},
      {"another port's, of a running program", lockFolder() / "LCK..ttyS9",
       std::to_string(getpid()) + "\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(c.file, std::ios::binary) << c.text;
    open();
    EXPECT_TRUE(inspectLine(kFile).open);
    closeLine(kFile);
    std::filesystem::remove(c.file);
  }
}

// The line sets the port as it needs it and puts back what it found when it closes, as terminal
// programs do, so that the port's next user finds it as before.
TEST_F(PtyLineTest, ClosingPutsBackTheSettingsThePortHad) {
  termios cooked = slaveSettings();
  cooked.c_iflag = ICRNL | IXON | BRKINT;
  cooked.c_oflag = OPOST | ONLCR;
  cooked.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  cooked.c_cflag = CS7 | PARENB | CREAD;
  cfsetispeed(&cooked, B9600);
  cfsetospeed(&cooked, B9600);
  termios raw = slaveSettings();
  cfmakeraw(&raw);
  raw.c_cflag |= HUPCL | CSTOPB | CLOCAL;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 7;
  cfsetispeed(&raw, B57600);
  cfsetospeed(&raw, B57600);
  struct Case {
    const char* name;
    termios found;
  };
  const Case kCases[] = {
      {"cooked at 9600 7E1 without HUPCL", cooked},
      {"raw at 57600 8N2 with HUPCL and a read time-out", raw},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(tcsetattr(slave_.get(), TCSANOW, &c.found), 0);
    const termios found = slaveSettings();
    open();
    const termios set = slaveSettings();
    EXPECT_EQ(cfgetospeed(&set), B4800);
    writeBytes(kFile, Bytes{0x01, 0x83, 0x7C});
    closeLine(kFile);
    EXPECT_TRUE(sameSettings(slaveSettings(), found));
    EXPECT_EQ(masterReadBytes(3), (Bytes{0x01, 0x83, 0x7C}));
  }
}

TEST_F(PtyLineTest, PathsWithNoPortBehindThemGive68) {
  const std::filesystem::path& folder = folder_;
  std::ofstream(folder / "plain-file") << "not a terminal";
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  };
  const Case kCases[] = {
      {"a missing path", (folder / "missing").string(), "no such device (ENOENT)"},
      {"a plain file", (folder / "plain-file").string(), "not a serial port (ENOTTY)"},
      {"a folder", folder.string(), "is a directory (EISDIR)"},
      {"a device that is no terminal", "/dev/null", "not a serial port (ENOTTY)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    setFirstPortPath(c.path);
    process_.errors.clear();
    EXPECT_EQ(fatalErrorOf([this] { open(); }), runtime::kDeviceUnavailable);
    EXPECT_FALSE(inspectLine(kFile).open);
    EXPECT_EQ(process_.errors, "viewpost: Device unavailable: " + c.path + ": " + c.reason + "\n");
  }
}

// The tests never see the port the build names: their built-in path is one where no device is.
TEST_F(PtyLineTest, TheTestsBuiltInPortIsNoDevice) {
  setFirstPortPath("");
  EXPECT_FALSE(std::filesystem::exists(firstPortPath())) << firstPortPath();
  EXPECT_NE(firstPortPath().rfind("/dev/", 0), 0u) << firstPortPath();
  EXPECT_EQ(fatalErrorOf([this] { open(); }), runtime::kDeviceUnavailable);
}

TEST(HostFailures, EachErrnoHasItsErrorNumberAndItsReason) {
  struct Case {
    int error;
    runtime::ErrorNumber number;
    const char* reason;
  };
  const Case kCases[] = {
      {ENOENT, runtime::kDeviceUnavailable, "no such device (ENOENT)"},
      {ENODEV, runtime::kDeviceUnavailable, "no such device (ENODEV)"},
      {ENXIO, runtime::kDeviceUnavailable, "no port behind the device (ENXIO)"},
      {EIO, runtime::kDeviceUnavailable, "input/output error (EIO)"},
      {ENOTTY, runtime::kDeviceUnavailable, "not a serial port (ENOTTY)"},
      {EBUSY, runtime::kDeviceUnavailable, "held by another program (TIOCEXCL)"},
      {EWOULDBLOCK, runtime::kDeviceUnavailable, "held by another program (flock)"},
      {EISDIR, runtime::kDeviceUnavailable, "is a directory (EISDIR)"},
      // Out of descriptors, the device may well be there: told as such, still 68.
      {EMFILE, runtime::kDeviceUnavailable, "too many open files (EMFILE)"},
      {ENFILE, runtime::kDeviceUnavailable, "too many open files in system (ENFILE)"},
      {EACCES, runtime::kPermissionDenied, "the device may not be opened by this user (EACCES)"},
      {EPERM, runtime::kPermissionDenied, "the device may not be opened by this user (EPERM)"},
      {ENOMEM, runtime::kOutOfMemory, "cannot allocate memory (ENOMEM)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(errorForHostFailure(c.error), c.number) << c.error;
    EXPECT_EQ(reasonForHostFailure(c.error), c.reason) << c.error;
  }
  EXPECT_EQ(runtime::errorText(runtime::kPermissionDenied), "Permission denied");
}

TEST_F(PtyLineTest, AVanishedDeviceEndsABlockedReadWith57) {
  open();
  std::jthread farEnd([this] {
    std::this_thread::sleep_for(20ms);
    closeMaster();
  });
  EXPECT_EQ(fatalErrorOf([] { readBytes(kFile, 1); }), runtime::kDeviceIoError);
  // The kernel hangs the slave up when its master closes: read() finds the end.
  EXPECT_EQ(process_.errors,
            "viewpost: Device I/O error: " + slavePath_ + ": the device vanished (hung up)\n");
}

TEST_F(PtyLineTest, AVanishedDeviceFailsTheNextWrite) {
  open();
  closeMaster();
  awaitLine([](const LineStatus& line) { return line.deviceLost; });
  EXPECT_EQ(fatalErrorOf([] { writeBytes(kFile, Bytes{1}); }), runtime::kDeviceIoError);
}

TEST_F(PtyLineTest, AnOpenLineWithNothingToDoCostsNoProcessorTime) {
  open();
  expectIdleLineCostsNothing();
}

}  // namespace
}  // namespace viewpost::line
