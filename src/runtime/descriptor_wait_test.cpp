#include "runtime/descriptor_wait.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "runtime/file_descriptor.h"

namespace viewpost::runtime {
namespace {

using namespace std::chrono_literals;
using End = WaitEnd;

// Either end can be closed early with reset(), which is how a case hangs up or breaks its pipe.
struct Pipe {
  Pipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
  void fill() const { ASSERT_EQ(::write(write.get(), "x", 1), 1); }

  FileDescriptor read;
  FileDescriptor write;
};

// The descriptor and the wake-up as each case leaves them.
enum class Descriptor { Quiet, Readable, HungUp, Broken, None };

struct WaitCase {
  const char* name;
  Descriptor descriptor;
  // The poll events asked for. With 0, poll itself would still report POLLHUP and POLLERR, which a
  // plain sleep has to ignore.
  short events;
  bool wakeReadable;
  bool deadlinePassed;
  End end;
  short reported;                  ///< the descriptor's events in the answer
  bool otherWakeReadable = false;  ///< a second wake-up given, and readable
};

// The rows fix the precedence: the first wake-up, then the other one, then the descriptor, then
// the deadline. A wake-up that wins does not hide the descriptor's events: Woken beside a readable
// descriptor still reports POLLIN.
const WaitCase kWaits[] = {
    {"a readable descriptor", Descriptor::Readable, POLLIN, false, false, End::Ready, POLLIN},
    {"the wake-up beside a readable descriptor", Descriptor::Readable, POLLIN, true, false,
     End::Woken, POLLIN},
    {"the wake-up alone", Descriptor::Quiet, POLLIN, true, false, End::Woken, 0},
    {"the wake-up without a descriptor", Descriptor::None, POLLIN, true, false, End::Woken, 0},
    {"nothing until the deadline", Descriptor::Quiet, POLLIN, false, false, End::TimedOut, 0},
    {"a deadline already past looks once", Descriptor::Readable, POLLIN, false, true, End::Ready,
     POLLIN},
    {"a deadline already past, nothing there", Descriptor::Quiet, POLLIN, false, true,
     End::TimedOut, 0},
    {"a hang-up ends a wait for bytes", Descriptor::HungUp, POLLIN, false, false, End::Ready,
     POLLHUP},
    {"an error ends a wait for room", Descriptor::Broken, POLLOUT, false, false, End::Ready,
     POLLOUT | POLLERR},
    {"a sleep is not cut short by a hang-up", Descriptor::HungUp, 0, false, false, End::TimedOut,
     0},
    {"the other wake-up alone", Descriptor::Quiet, POLLIN, false, false, End::OtherWoken, 0, true},
    {"both wake-ups: the first comes first", Descriptor::Quiet, POLLIN, true, false, End::Woken, 0,
     true},
    {"the other wake-up beside a readable descriptor", Descriptor::Readable, POLLIN, false, false,
     End::OtherWoken, POLLIN, true},
};

/// Holds the limit of open files (its soft value) at `most` while it exists.
class OpenFileLimit {
 public:
  explicit OpenFileLimit(rlim_t most) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &before_), 0);
    rlimit held = before_;
    held.rlim_cur = most;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &held), 0);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

 private:
  rlimit before_{};
};

/// Runs every case of kWaits; with `limit`, under that limit of open files, the descriptors
/// being made before it.
void runWaitCases(std::optional<rlim_t> limit) {
  for (const WaitCase& c : kWaits) {
    SCOPED_TRACE(c.name);
    Pipe descriptor;
    Pipe wake;
    Pipe otherWake;
    int fd = descriptor.read.get();
    switch (c.descriptor) {
      case Descriptor::Quiet:
        break;
      case Descriptor::Readable:
        descriptor.fill();
        break;
      case Descriptor::HungUp:
        descriptor.write.reset();
        break;
      case Descriptor::Broken:  // the write end of a pipe that nobody reads
        descriptor.read.reset();
        fd = descriptor.write.get();
        break;
      case Descriptor::None:
        fd = -1;
        break;
    }
    if (c.wakeReadable)
      wake.fill();
    if (c.otherWakeReadable)
      otherWake.fill();
    std::optional<OpenFileLimit> held;
    if (limit)
      held.emplace(*limit);
    const auto deadline = WaitClock::now() + (c.deadlinePassed ? -1s : 20ms);
    const DescriptorWait wait = waitForDescriptor(fd, c.events, wake.read.get(), deadline,
                                                  c.otherWakeReadable ? otherWake.read.get() : -1);
    held.reset();
    EXPECT_EQ(wait.end, c.end);
    // Under the limit a hang-up or an error shows as the events asked for: the read or the
    // write that follows finds it.
    const bool trouble = (c.reported & (POLLHUP | POLLERR)) != 0;
    EXPECT_EQ(wait.events, limit && trouble ? c.events : c.reported);
  }
}

TEST(DescriptorWait, SaysWhatEndedTheWait) {
  runWaitCases(std::nullopt);
}

// ppoll() refuses to watch more descriptors than the limit of open files, though they are open
// already; a limit lowered below them (prlimit) must not make every wait fail.
TEST(DescriptorWait, SaysTheSameUnderALimitOfOpenFilesBelowItsDescriptors) {
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1}}) {
    SCOPED_TRACE(limit);
    runWaitCases(limit);
  }
}

/// A loopback connection whose far end sent "bye" and then reset it, as a server does that
/// refuses a client with a text; `near` is the client's end.
struct ResetConnection {
  ResetConnection() {
    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const auto* any = reinterpret_cast<sockaddr*>(&address);
    EXPECT_EQ(::bind(listener.get(), any, length), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    near.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    EXPECT_TRUE(::connect(near.get(), any, length) == 0 || errno == EINPROGRESS);
    FileDescriptor far(::accept(listener.get(), nullptr, nullptr));
    EXPECT_EQ(::send(far.get(), "bye", 3, 0), 3);
    const linger abort{1, 0};  // close() resets the connection
    EXPECT_EQ(::setsockopt(far.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    far.reset();
    pollfd hungUp{near.get(), POLLIN, 0};
    while ((hungUp.revents & POLLERR) == 0)
      EXPECT_EQ(::poll(&hungUp, 1, 5000), 1);
  }
  FileDescriptor near;
};

// Bytes that came before a hang-up or an error are read first, the end after them: from a pipe
// whose writer has gone, and from a connection that the far end reset after its last words.
TEST(DescriptorWait, AProgramsWaitForBytesGivesThoseBeforeAHangUpFirst) {
  const auto soon = WaitClock::now() + 5s;
  char bytes[8];
  {
    Pipe pipe;
    pipe.fill();
    pipe.write.reset();
    EXPECT_EQ(waitActingOnSignals(pipe.read.get(), POLLIN, soon, SignalsActedOn::None), End::Ready);
    EXPECT_EQ(::read(pipe.read.get(), bytes, sizeof bytes), 1);
    EXPECT_EQ(waitActingOnSignals(pipe.read.get(), POLLIN, soon, SignalsActedOn::None),
              End::HungUp);
  }
  {
    ResetConnection reset;
    const int fd = reset.near.get();
    EXPECT_EQ(waitActingOnSignals(fd, POLLIN, soon, SignalsActedOn::None), End::Ready);
    EXPECT_EQ(::recv(fd, bytes, sizeof bytes, 0), 3);
    EXPECT_EQ(waitActingOnSignals(fd, POLLIN, soon, SignalsActedOn::None), End::Ready);
    EXPECT_EQ(::recv(fd, bytes, sizeof bytes, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
  }
  // A wait for room has nothing to read first.
  Pipe broken;
  broken.read.reset();
  EXPECT_EQ(waitActingOnSignals(broken.write.get(), POLLOUT, soon, SignalsActedOn::None),
            End::HungUp);
}

// A lock-free atomic is among the few objects that a signal handler may change.
std::atomic<int> handlerRuns{0};
extern "C" void countRun(int) {
  ++handlerRuns;
}

// A signal's handler that runs during the wait ends it, for the caller to look at what the
// handler noted; nothing else would end this one.
TEST(DescriptorWait, ASignalHandlerEndsTheWaitAsInterrupted) {
  struct sigaction action {};
  struct sigaction before {};
  action.sa_handler = countRun;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR2, &action, &before), 0);
  handlerRuns = 0;
  std::atomic<bool> ended{false};
  // The signal is aimed at this thread; one sent to the whole process could be delivered to the
  // signaller and leave the wait undisturbed.
  const pthread_t waiter = ::pthread_self();
  // Sent again until the wait has ended, since one sent before the wait began is no test.
  std::thread signaller([&] {
    while (!ended) {
      ::pthread_kill(waiter, SIGUSR2);
      std::this_thread::sleep_for(5ms);
    }
  });
  Pipe quiet;
  const DescriptorWait wait = waitForDescriptor(quiet.read.get(), POLLIN, -1, std::nullopt);
  // Must come before the join, or the signaller would go on sending without end. The old action is
  // put back only after the join, since a late SIGUSR2 under the default action would kill the
  // process.
  ended = true;
  signaller.join();
  ::sigaction(SIGUSR2, &before, nullptr);
  EXPECT_EQ(wait.end, End::Interrupted);
  EXPECT_GE(handlerRuns, 1);
}

}  // namespace
}  // namespace viewpost::runtime
