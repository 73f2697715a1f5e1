// The crash's end in a child process: whatever the crash, on whatever thread or threads, the
// record's stops reach the line, the display's bytes and the settings the terminal (a
// pseudo-terminal here), once, and the child dies by the crash's signal.
#include "runtime/crash_record.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/file_descriptor.h"
#include "runtime/signals.h"

namespace viewpost::runtime {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const Bytes kStops = {0x01, 0x83, 0x7C, 0x01, 0x8C, 0x73};
// Not empty, so acting on the record also discards input waiting in the terminal.
constexpr std::string_view kDisplayRestore = "\033[?25h\033[?1049l";

// Volatile, so that the compiler cannot count on the null and has to make the write.
int* volatile nowhere = nullptr;
volatile bool deeper = true;

// Each call takes at least 1024 bytes of stack, so 8 MiB is gone within 8192 calls. Adding
// frame[0] after the inner call keeps the recursion from becoming a loop on one frame, and the
// volatile flag keeps it from being known endless.
[[gnu::noinline]] int overflowStack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return (deeper ? overflowStack(depth + 1) : 0) + frame[0];
}

enum class Crash {
  NullWrite,
  NullWriteOnAnotherThread,
  NullWritesOnTwoThreadsAtOnce,
  StackOverflow,
  Abort,
  SentBusError,
  SentTrap,
  SentBadSystemCall,
  AfterTheRecordActedOnce,
  LineWithoutRoom,
};

struct Case {
  const char* name;
  Crash crash;
  int signal;
};

// A fault as the hardware makes it, also where a sanitizer would catch it first.
[[gnu::no_sanitize("undefined")]] void writeNowhere() {
  *nowhere = 1;
}

// Returns only when nothing ended the process; the child then exits with 0, which fails the test.
void crash(Crash how) {
  switch (how) {
    case Crash::NullWrite:
    case Crash::LineWithoutRoom:
      writeNowhere();
      break;
    case Crash::NullWriteOnAnotherThread:
      // Joined, because destroying a std::thread still joinable calls std::terminate, which could
      // end the child by SIGABRT before the fault does by SIGSEGV.
      std::thread(writeNowhere).join();
      break;
    case Crash::NullWritesOnTwoThreadsAtOnce: {
      // Holds both threads until each is ready, so that the faults fall close together and one may
      // find the record being acted on by the other.
      std::latch bothReady(2);
      const auto writeWhenBothReady = [&bothReady] {
        bothReady.arrive_and_wait();
        writeNowhere();
      };
      std::thread first(writeWhenBothReady);
      std::thread second(writeWhenBothReady);
      first.join();
      second.join();
      break;
    }
    case Crash::StackOverflow:
      overflowStack(0);
      break;
    case Crash::Abort:
      std::abort();
    case Crash::SentBusError:
      ::kill(::getpid(), SIGBUS);
      break;
    case Crash::SentTrap:
      ::kill(::getpid(), SIGTRAP);
      break;
    case Crash::SentBadSystemCall:
      ::kill(::getpid(), SIGSYS);
      break;
    case Crash::AfterTheRecordActedOnce:
      // Uses the record up, so the crash that follows must send nothing again: the test compares
      // with exactly one copy.
      actOnCrashRecord();
      writeNowhere();
      break;
  }
}

Bytes readAll(int fd) {
  Bytes bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    // The wait bounds the read: the test still holds the terminal's slave end open, so the master
    // reports no end of its own, and 100 ms of silence counts as one.
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0)
      break;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0)
      break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

TEST(CrashRecord, ACrashSendsTheStopsPutsTheTerminalBackAndDiesByItsSignal) {
  const Case cases[] = {
      {"a null write", Crash::NullWrite, SIGSEGV},
      {"a null write on another thread", Crash::NullWriteOnAnotherThread, SIGSEGV},
      {"null writes on two threads at once", Crash::NullWritesOnTwoThreadsAtOnce, SIGSEGV},
      {"a stack overflow", Crash::StackOverflow, SIGSEGV},
      {"abort()", Crash::Abort, SIGABRT},
      {"SIGBUS sent", Crash::SentBusError, SIGBUS},
      {"SIGTRAP sent", Crash::SentTrap, SIGTRAP},
      {"SIGSYS sent", Crash::SentBadSystemCall, SIGSYS},
      {"a crash after the record was acted on", Crash::AfterTheRecordActedOnce, SIGSEGV},
      {"a line that takes nothing", Crash::LineWithoutRoom, SIGSEGV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const FileDescriptor terminalMaster(master);
    const FileDescriptor terminalSlave(slave);
    termios found{};
    ASSERT_EQ(::tcgetattr(slave, &found), 0);
    int line[2];
    ASSERT_EQ(::pipe2(line, O_CLOEXEC), 0);
    const FileDescriptor lineReader(line[0]);
    FileDescriptor lineWriter(line[1]);
    // Fills the pipe before the fork, non-blocking so that the loop ends when it is full. The
    // child shares that mode, and the write of the stops has to give up after its 200 ms.
    if (c.crash == Crash::LineWithoutRoom) {
      ::fcntl(line[1], F_SETFL, O_NONBLOCK);
      const std::string fill(4096, 'x');
      while (::write(line[1], fill.data(), fill.size()) > 0) {
      }
    }
    const auto started = Clock::now();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      installSignalHandlers();
      keepLineForCrash(line[1]);
      keepStopsForCrash(kStops);
      // The settings found, not the raw ones set next; without the change to raw, the comparison
      // at the end would hold even if nothing were restored.
      keepTerminalForCrash(slave, found);
      termios raw = found;
      ::cfmakeraw(&raw);
      ::tcsetattr(slave, TCSANOW, &raw);
      keepDisplayRestoreForCrash(kDisplayRestore);
      crash(c.crash);
      ::_exit(0);
    }
    // With this copy closed, the child's death leaves no writer, and the pipe reports its end to
    // readAll().
    lineWriter.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const Bytes wire = readAll(line[0]);
    if (c.crash == Crash::LineWithoutRoom) {
      EXPECT_EQ(wire.size(), 65536u) << "the pipe's own";
    } else {
      EXPECT_EQ(wire, kStops);
    }
    const Bytes shown = readAll(master);
    // Expected for a full line too: giving up on the stops must not keep the terminal from being
    // put back.
    EXPECT_EQ(std::string(shown.begin(), shown.end()), kDisplayRestore);
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(sameSettings(after, found));
  }
}

}  // namespace
}  // namespace viewpost::runtime
