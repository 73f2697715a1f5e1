// The program's first serial port, on a serial device server: the rfc2217://HOST:PORT fixed when
// the program is built (VIEWPOST_COM1_DEVICE). A build whose device is a terminal device of this
// machine links first_port_local.cpp instead (viewpost_add_program).
#include "line/first_port_path.h"
#include "line/linux/port_device.h"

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

DeviceOpening openFirstPort(const LineSettings& settings) {
  return openPortDevice(kBuiltInPath, settings, BytePacing::AsThePortNeeds, kLockFolder);
}

}  // namespace viewpost::line
