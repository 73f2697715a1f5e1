// The program's first serial port, a terminal device of this machine, its lock files looked for
// in the folder the build fixes. A build whose device is on a serial device server links
// first_port_server.cpp instead, so that this one links no network code (and a static one no
// resolver of the C library).
#include "app/first_port.h"
#include "line/first_port_path.h"
#include "line/linux/termios_device.h"

namespace viewpost::line {

const std::string& firstPortPath() {
  return app::kFirstPortPath;
}

DeviceOpening openFirstPort(const LineSettings& settings) {
  return openTermiosDevice(app::kFirstPortPath, settings, BytePacing::AsThePortNeeds,
                           app::kLockFolder);
}

}  // namespace viewpost::line
