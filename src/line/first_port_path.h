// The first serial port ("COM1"): the path of its host device and its opening. No library defines
// them: each executable binds them when it is linked (app/hosts.h). In the program the path is
// the one fixed when the program is built (VIEWPOST_COM1_DEVICE), opened as a terminal device
// (linux/termios_device.h, app/first_port_local.cpp), or, for an rfc2217:// path, as a port on a
// serial device server (linux/port_device.h, app/first_port_server.cpp); the build picks the
// file. In the tests it is the simulated port while a test uses one, else the path a test gives,
// for example the slave of a pseudo-terminal, opened through linux/port_device.h
// (tests/support/test_hosts.h).
#pragma once

#include <string>

#include "line/serial_device.h"

namespace viewpost::line {

struct LineSettings;

/// The path the first serial port is opened at.
const std::string& firstPortPath();

/// Takes the first serial port as a device, with the settings.
DeviceOpening openFirstPort(const LineSettings& settings);

}  // namespace viewpost::line
