// The first serial port ("COM1"): the path of its host device and its opening, bound when the
// executable is linked. In the program (first_port_path.cpp) the path is the one fixed when the
// program is built (VIEWPOST_COM1_DEVICE), opened as a terminal device (termios_device.h), or as
// a port on a serial device server (port_device.h) in a build that puts the port on one; in the
// tests (first_port_path_in_tests.cpp) it is the simulated port or the path a test gives
// (simulated_port.h), for example the slave of a pseudo-terminal, opened through port_device.h.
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
