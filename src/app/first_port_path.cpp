// The program's first serial port: the host device fixed when the program is built, opened as the
// Linux host opens a port, its lock files looked for in the folder fixed with it
// (VIEWPOST_LOCK_FOLDER). Each build of the program compiles this file with its own
// VIEWPOST_COM1_DEVICE; tests link first_port_path_in_tests.cpp instead.
#include "line/first_port_path.h"

#ifdef VIEWPOST_COM1_ON_SERVER
#include "line/linux/port_device.h"
#else
#include "line/linux/termios_device.h"
#endif

#ifndef VIEWPOST_COM1_DEVICE
#error "the build names the host device of the first serial port in VIEWPOST_COM1_DEVICE"
#endif
#ifndef VIEWPOST_LOCK_FOLDER
#error "the build names the folder of the ports' lock files in VIEWPOST_LOCK_FOLDER"
#endif

namespace viewpost::line {
namespace {

const std::string kBuiltInPath = VIEWPOST_COM1_DEVICE;
const std::string kLockFolder = VIEWPOST_LOCK_FOLDER;

}  // namespace

const std::string& firstPortPath() {
  return kBuiltInPath;
}

// Whether the device is a server's is fixed with it, so that a build for a port of this machine
// links no network code (and a static one no resolver of the C library).
#ifdef VIEWPOST_COM1_ON_SERVER
DeviceOpening openFirstPort(const LineSettings& settings) {
  return openPortDevice(kBuiltInPath, settings, BytePacing::AsThePortNeeds, kLockFolder);
}
#else
DeviceOpening openFirstPort(const LineSettings& settings) {
  return openTermiosDevice(kBuiltInPath, settings, BytePacing::AsThePortNeeds, kLockFolder);
}
#endif

}  // namespace viewpost::line
