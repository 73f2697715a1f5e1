// The program's first serial port, on a serial device server: the rfc2217://HOST:PORT the build
// fixes. A build whose device is a terminal device of this machine links first_port_local.cpp
// instead.
#include "app/first_port.h"
#include "line/first_port_path.h"
#include "line/linux/port_device.h"

namespace viewpost::line {

const std::string& firstPortPath() {
  return app::kFirstPortPath;
}

DeviceOpening openFirstPort(const LineSettings& settings) {
  return openPortDevice(app::kFirstPortPath, settings, BytePacing::AsThePortNeeds,
                        app::kLockFolder);
}

}  // namespace viewpost::line
