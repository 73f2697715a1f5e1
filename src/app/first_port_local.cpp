// The program's first serial port, a terminal device of this machine: the device fixed when the
// program is built (VIEWPOST_COM1_DEVICE), its lock files looked for in the folder fixed with it
// (VIEWPOST_LOCK_FOLDER). A build whose device is on a serial device server links
// first_port_server.cpp instead (viewpost_add_program), so that this one links no network code
// (and a static one no resolver of the C library).
#include "line/first_port_path.h"
#include "line/linux/termios_device.h"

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
  return openTermiosDevice(kBuiltInPath, settings, BytePacing::AsThePortNeeds, kLockFolder);
}

}  // namespace viewpost::line
