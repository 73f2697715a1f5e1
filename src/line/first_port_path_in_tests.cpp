// The tests' first serial port: the simulated port while a test uses one, else the path a test
// gives, paced as it says, its lock files in the folder it gives (simulated_port.h). Without
// either it is a path in the build folder where no device ever is, in place of the one the
// program is built with, so that no test can reach the port the build names (on a development
// machine possibly a real one, or the console), nor the machine's lock files.
// The program links first_port_path.cpp instead.
#include "line/first_port_path.h"

#include <utility>

#include "line/linux/port_device.h"
#include "tests/doubles/fake_serial_port.h"

#ifndef VIEWPOST_UNIT_TEST_COM1_DEVICE
#error "the build names the unit tests' first serial port in VIEWPOST_UNIT_TEST_COM1_DEVICE"
#endif
#ifndef VIEWPOST_UNIT_TEST_LOCK_FOLDER
#error "the build names the unit tests' folder of lock files in VIEWPOST_UNIT_TEST_LOCK_FOLDER"
#endif

namespace viewpost::line {
namespace {

const std::string kNoPortPath = VIEWPOST_UNIT_TEST_COM1_DEVICE;
std::string pathInForce = kNoPortPath;
const std::string kNoLockFolder = VIEWPOST_UNIT_TEST_LOCK_FOLDER;
std::string lockFolderInForce = kNoLockFolder;
BytePacing pacingInForce = BytePacing::AsThePortNeeds;
FakeSerialPort* portInUse = nullptr;

}  // namespace

const std::string& firstPortPath() {
  return pathInForce;
}

DeviceOpening openFirstPort(const LineSettings& settings) {
  if (portInUse != nullptr)
    return openFakeSerialDevice(*portInUse, settings);
  return openPortDevice(pathInForce, settings, pacingInForce, lockFolderInForce);
}

void setFirstPortPath(std::string path) {
  pathInForce = path.empty() ? kNoPortPath : std::move(path);
}

void setFirstPortPacing(BytePacing pacing) {
  pacingInForce = pacing;
}

void setFirstPortLockFolder(std::string folder) {
  lockFolderInForce = folder.empty() ? kNoLockFolder : std::move(folder);
}

void useFakeSerialPort(FakeSerialPort* port) {
  portInUse = port;
}

FakeSerialPort* fakeSerialPortInUse() {
  return portInUse;
}

}  // namespace viewpost::line
