/*
 * Binds the program's host seams for a test executable. One TestHosts object holds what is in
 * force: the setters write it, and the accessors and openFirstPort read it at each call, so a
 * change counts from the next call on. Where a null host or an empty string is given, the setter
 * puts the default back, which lets a test undo its own change without knowing what that default
 * was.
 */
#include "tests/support/test_hosts.h"

#include <string_view>
#include <utility>

#include "app/hosts.h"
#include "app/program.h"
#include "line/first_port_path.h"
#include "line/linux/port_device.h"
#include "tests/doubles/fake_serial_port.h"

#ifndef VIEWPOST_UNIT_TEST_COM1_DEVICE
#error "the build names the unit tests' first serial port in VIEWPOST_UNIT_TEST_COM1_DEVICE"
#endif
#ifndef VIEWPOST_UNIT_TEST_LOCK_FOLDER
#error "the build names the unit tests' folder of lock files in VIEWPOST_UNIT_TEST_LOCK_FOLDER"
#endif

namespace viewpost {
namespace {

constexpr std::string_view kNoPortPath = VIEWPOST_UNIT_TEST_COM1_DEVICE;
constexpr std::string_view kNoLockFolder = VIEWPOST_UNIT_TEST_LOCK_FOLDER;

/// What the tests have put in force.
struct TestHosts {
  app::Hosts hosts = app::linuxHosts();
  line::FakeSerialPort* serialPort = nullptr;
  std::string firstPortPath{kNoPortPath};
  line::BytePacing firstPortPacing = line::BytePacing::AsThePortNeeds;
  std::string firstPortLockFolder{kNoLockFolder};
};

// Made at the first use, so that a double made before main finds it.
TestHosts& testHosts() {
  // Being local to the function, it is built by whichever call comes first, even one from another
  // file's static initialisation.
  static TestHosts hosts;
  return hosts;
}

// The comma expression exists for its side effect: initialising this constant runs setEndSteps
// during static initialisation, and the value true is only something to store.
[[maybe_unused]] const bool endStepsInstalled = (runtime::setEndSteps(app::kEndSteps), true);

}  // namespace

terminal::TerminalHost& terminal::terminalHost() {
  return *testHosts().hosts.terminal;
}

void terminal::setTerminalHost(TerminalHost* host) {
  // Only the terminal is taken from the new linuxHosts() result, so a process host or clock that a
  // test has put in force stays.
  testHosts().hosts.terminal = host != nullptr ? host : app::linuxHosts().terminal;
}

runtime::ProcessHost& runtime::processHost() {
  return *testHosts().hosts.process;
}

void runtime::setProcessHost(ProcessHost* host) {
  testHosts().hosts.process = host != nullptr ? host : app::linuxHosts().process;
}

line::LineClock& line::lineClock() {
  return *testHosts().hosts.lineClock;
}

void line::setLineClock(LineClock* clock) {
  testHosts().hosts.lineClock = clock != nullptr ? clock : app::linuxHosts().lineClock;
}

// The reference is to the stored string itself, so one that is kept shows a later setFirstPortPath
// too.
const std::string& line::firstPortPath() {
  return testHosts().firstPortPath;
}

line::DeviceOpening line::openFirstPort(const LineSettings& settings) {
  const TestHosts& hosts = testHosts();
  // The simulated port wins: while one is set, the path, pacing and lock folder are kept but not
  // used.
  if (hosts.serialPort != nullptr)
    return openFakeSerialDevice(*hosts.serialPort, settings);
  return openPortDevice(hosts.firstPortPath, settings, hosts.firstPortPacing,
                        hosts.firstPortLockFolder);
}

// Only the pointer is kept, so the port must outlive its use here; WireTest sets nullptr again in
// TearDown.
void line::useFakeSerialPort(FakeSerialPort* port) {
  testHosts().serialPort = port;
}

line::FakeSerialPort* line::fakeSerialPortInUse() {
  return testHosts().serialPort;
}

void line::setFirstPortPath(std::string path) {
  testHosts().firstPortPath = path.empty() ? std::string(kNoPortPath) : std::move(path);
}

void line::setFirstPortPacing(BytePacing pacing) {
  testHosts().firstPortPacing = pacing;
}

void line::setFirstPortLockFolder(std::string folder) {
  testHosts().firstPortLockFolder = folder.empty() ? std::string(kNoLockFolder) : std::move(folder);
}

}  // namespace viewpost
