/*
 * Runs a program on pseudo-terminals and observes it from their master ends. A Subject takes over
 * both terminals and holds the port open; start() then launches the program and stores the pid
 * that the later waits and /proc readings use. Screen output collects in one string, which
 * waitForScreen() searches and waitForExit() keeps filling. The read loops rely on the
 * non-blocking masters that openPty() makes.
 */
#include "pty_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace bench {
namespace {

// Reads errno, so call it before anything else can change it.
[[noreturn]] void failWith(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

constexpr Nanoseconds kNanosecondsPerSecond = 1'000'000'000;

timespec timespecOf(Nanoseconds ns) {
  return {static_cast<time_t>(ns / kNanosecondsPerSecond),
          static_cast<long>(ns % kNanosecondsPerSecond)};
}

}  // namespace

Nanoseconds monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Nanoseconds>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

void sleepUntil(Nanoseconds deadline) {
  const timespec until = timespecOf(deadline);
  // The deadline is absolute, so resuming after a signal does not lengthen the sleep. The call
  // returns its error number instead of setting errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

Pty openPty(unsigned short rows, unsigned short columns) {
  Pty pty = viewpost::support::openPty(viewpost::support::WindowSize{rows, columns}, O_NONBLOCK);
  if (!pty.master)
    failWith("pseudo-terminal");
  return pty;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    // A full descriptor is not a failure: wait up to 100 ms for room, then try again, for as long
    // as it stays full.
    if (written < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (written <= 0)
      failWith("write");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

Subject::Subject(std::string name, Pty terminal, Pty port)
    : name_(std::move(name)), terminal_(std::move(terminal)), port_(std::move(port)) {
  // O_NOCTTY keeps the port from becoming the bench's own controlling terminal, and O_CLOEXEC
  // keeps this descriptor out of the started program.
  portHold_ = Fd(::open(port_.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (portHold_.get() < 0)
    failWith(port_.slavePath);
}

Subject::~Subject() {
  viewpost::support::endChild(pid_);
}

Nanoseconds Subject::start(const std::vector<std::string>& argv) {
  // The pipe carries the child's time stamp to the parent. The parent must close its own write end
  // before reading, or the read to the end would never finish.
  int stamp[2];
  if (::pipe2(stamp, O_CLOEXEC) != 0)
    failWith("pipe2");
  viewpost::support::ChildTerminal terminal;
  terminal.slavePath = terminal_.slavePath;
  terminal.closed = {stamp[0]};
  const pid_t pid = viewpost::support::startProgram(terminal, {argv, std::nullopt}, [&] {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const Nanoseconds at =
        static_cast<Nanoseconds>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
    [[maybe_unused]] const ssize_t written = ::write(stamp[1], &at, sizeof at);
  });
  if (pid < 0)
    failWith("fork");
  ::close(stamp[1]);
  // Stored before the stamp is checked, so that the destructor still has the pid if start() throws
  // below.
  pid_ = pid;
  Nanoseconds execAt = 0;
  ssize_t got;
  do {
    got = ::read(stamp[0], &execAt, sizeof execAt);
  } while (got < 0 && errno == EINTR);
  // The pipe closes at execve (close-on-exec); reading to its end makes sure exec has happened.
  char rest;
  while (::read(stamp[0], &rest, 1) > 0) {
  }
  ::close(stamp[0]);
  if (got != sizeof execAt)
    throw std::runtime_error(name_ + ": the child did not reach execve");
  screen_.clear();
  return execAt;
}

void Subject::readScreen() {
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(terminal_.master.get(), chunk, sizeof chunk);
    // An empty terminal, a hang-up and a read error all end the loop alike; waitForScreen() tells
    // a hang-up apart by its poll events.
    if (got <= 0)
      return;
    screen_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::optional<Nanoseconds> Subject::waitForScreen(std::string_view text, Nanoseconds deadline) {
  // Text already on the screen gives the present time, not the time it was drawn. The search
  // covers all output since start(), so text split across two reads is still found.
  if (screen_.find(text) != std::string::npos)
    return monotonicNow();
  for (;;) {
    const Nanoseconds now = monotonicNow();
    if (now >= deadline)
      return std::nullopt;
    pollfd p{terminal_.master.get(), POLLIN, 0};
    const timespec left = timespecOf(deadline - now);
    if (::ppoll(&p, 1, &left, nullptr) <= 0)
      continue;
    // Taken before the read, so that draining and searching the output do not count towards the
    // measured time.
    const Nanoseconds readAt = monotonicNow();
    if ((p.revents & POLLIN) == 0)
      return std::nullopt;  // hung up: the program has ended
    readScreen();
    if (screen_.find(text) != std::string::npos)
      return readAt;
  }
}

// Adds up the first field of each listed thread's schedstat, its time on the CPU. Callers subtract
// two readings to get the cost of an interval.
Nanoseconds Subject::cpuTime() const {
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr)
    failWith(tasks);
  Nanoseconds total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
    Nanoseconds onCpu = 0;
    // A thread may end between the listing and this read; it then adds nothing.
    if (schedstat >> onCpu)
      total += onCpu;
  }
  ::closedir(dir);
  return total;
}

long Subject::peakResidentKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number starts after the 6 characters of the label; strtol skips the blanks and stops at
    // the unit, so "VmHWM:  1840 kB" gives 1840. Read it before the program quits, as
    // measureSession() does: without the line the result is -1.
    if (line.rfind("VmHWM:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

int Subject::waitForExit(Nanoseconds deadline, bool killAtDeadline) {
  if (pid_ <= 0)
    return -1;
  readScreen();
  // The deadline becomes a steady_clock time unchanged, which relies on that clock counting from
  // the same origin as CLOCK_MONOTONIC.
  const std::optional<int> status = viewpost::support::waitForEnd(
      pid_, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)), [&] {
        // Draining the screen every 2 ms keeps a program that draws while quitting from blocking
        // on a full terminal.
        sleepUntil(monotonicNow() + 2'000'000);
        readScreen();
      });
  if (!status) {
    if (killAtDeadline)
      viewpost::support::endChild(pid_);
    return -1;
  }
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace bench
