// The terminal of the build with planted faults: the Linux terminal, except that each of a few
// keys the console passes over makes the program fail in one way, as nothing else can make it:
// a fault of its own, a stack overflow, an exception that nothing handles, std::terminate.
// Just before it fails, the program writes the time (CLOCK_MONOTONIC, in nanoseconds) to
// "fault-time" in its working directory, so that a test can tell how long the end took.
//
// This file binds the hosts in place of app/hosts_linux.cpp: this terminal, the Linux process and
// the steady clock. No build of the program holds it (tests/seams/no_test_doubles).
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/hosts.h"
#include "tests/faults/planted_faults.h"

namespace viewpost::faults {
namespace {

void noteTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::string text = std::to_string(now.tv_sec * 1'000'000'000LL + now.tv_nsec);
  const int fd = ::open(kFaultTimeFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

int* volatile nowhere = nullptr;
volatile int numerator = 26;
volatile int zero = 0;

volatile bool deeper = true;

[[gnu::noinline]] int overflowStack(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return (deeper ? overflowStack(depth + 1) : 0) + frame[0];
}

[[gnu::noinline]] void throwPlanted() {
  throw std::runtime_error("planted in a function that throws nothing");
}

void throwOutOfNothing() noexcept {
  throwPlanted();
}

// Faults as the hardware makes them, also where a sanitizer would catch them first.
[[gnu::no_sanitize("undefined")]] void fail(PlantedFault fault) {
  switch (fault) {
    case PlantedFault::NullWrite:
      *nowhere = 1;
      break;
    case PlantedFault::StackOverflow:
      overflowStack(0);
      break;
    case PlantedFault::BusError: {
      // A page of a file with no bytes behind it.
      const int file = ::memfd_create("planted", MFD_CLOEXEC);
      auto* page = static_cast<volatile char*>(
          ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0));
      page[0] = 1;
      break;
    }
    case PlantedFault::DivisionByZero:
      zero = numerator / zero;
      break;
    case PlantedFault::IllegalInstruction:
      __builtin_trap();
    case PlantedFault::Abort:
      std::abort();
    case PlantedFault::OutOfMemory:
      throw std::bad_alloc();
    case PlantedFault::Exception:
      throw std::runtime_error("planted");
    case PlantedFault::NotAnException:
      throw 26;
    case PlantedFault::TerminateOnAnotherThread:
      std::thread([] { throw std::runtime_error("planted on another thread"); }).join();
      break;
    case PlantedFault::TerminateHere:
      throwOutOfNothing();
      break;
  }
}

class PlantedFaults final : public terminal::TerminalHost {
 public:
  bool standardInputIsConsole() override { return host_.standardInputIsConsole(); }
  bool standardOutputIsScreen() override { return host_.standardOutputIsScreen(); }
  terminal::InputRead readStandardInput(std::uint8_t& byte) override {
    return host_.readStandardInput(byte);
  }
  void recordStartupDisplay() override { host_.recordStartupDisplay(); }
  terminal::DisplayTaking takeDisplay() override { return host_.takeDisplay(); }
  void scrollRegionUp() override { host_.scrollRegionUp(); }
  void showScreen() override { host_.showScreen(); }
  void bell() override { host_.bell(); }
  void restoreStartupDisplay() override { host_.restoreStartupDisplay(); }
  void finishOutput() override { host_.finishOutput(); }
  terminal::KeyEvent takeKeyEvent() override {
    const terminal::KeyEvent key = host_.takeKeyEvent();
    if (key.kind == terminal::KeyEvent::Kind::Character) {
      for (const PlantedKey& planted : kPlantedKeys) {
        if (planted.key == key.code) {
          noteTime();
          fail(planted.fault);
        }
      }
    }
    return key;
  }
  void waitForInput() override { host_.waitForInput(); }
  bool inputWakeReady() override { return host_.inputWakeReady(); }
  void waitForInputOrWake() override { host_.waitForInputOrWake(); }
  void wakeInputWait() override { host_.wakeInputWait(); }
  void discardTypeAhead() override { host_.discardTypeAhead(); }
  void awaitKeyPress() override { host_.awaitKeyPress(); }
  terminal::TimeOfDay timeOfDay() override { return host_.timeOfDay(); }
  void sleepFor(std::chrono::microseconds duration) override { host_.sleepFor(duration); }

 private:
  terminal::TerminalHost& host_ = terminal::linuxTerminalHost();
};

}  // namespace
}  // namespace viewpost::faults

namespace viewpost {
namespace {

const app::Hosts& plantedHosts() {
  static faults::PlantedFaults planted;
  static const app::Hosts hosts = [] {
    app::Hosts planting = app::linuxHosts();
    planting.terminal = &planted;
    return planting;
  }();
  return hosts;
}

}  // namespace

terminal::TerminalHost& terminal::terminalHost() {
  return *plantedHosts().terminal;
}

runtime::ProcessHost& runtime::processHost() {
  return *plantedHosts().process;
}

line::LineClock& line::lineClock() {
  return *plantedHosts().lineClock;
}

}  // namespace viewpost
