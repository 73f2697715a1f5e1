// The Linux host's device behind a port's path: a port on a serial device server for
// rfc2217://HOST:PORT (rfc2217_device.h), a terminal device for any other path
// (termios_device.h). The tests' binding of openFirstPort() opens the first serial port with it,
// and so does the program's in a build that puts the port on a server (app/first_port_server.cpp);
// a build for a port of this machine opens the terminal device directly
// (app/first_port_local.cpp), linking no network code.
#pragma once

#include <string>

#include "line/line_types.h"
#include "line/serial_device.h"

namespace viewpost::line {

struct LineSettings;

/// Takes the port at the path as a device, a terminal device's lock files looked for in the
/// folder; a server's address that does not read as one is "Device unavailable" (68).
DeviceOpening openPortDevice(const std::string& path, const LineSettings& settings,
                             BytePacing pacing, const std::string& lockFolder);

}  // namespace viewpost::line
