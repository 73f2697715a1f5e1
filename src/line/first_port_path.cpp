// The program's first serial port: the host device fixed when the program is built, opened as the
// Linux host opens a port. Each build of the program compiles this file with its own
// VIEWPOST_COM1_DEVICE; tests link first_port_path_in_tests.cpp instead.
#include "line/first_port_path.h"

#include "line/port_device.h"

#ifndef VIEWPOST_COM1_DEVICE
#error "the build names the host device of the first serial port in VIEWPOST_COM1_DEVICE"
#endif

namespace viewpost::line {
namespace {

const std::string kBuiltInPath = VIEWPOST_COM1_DEVICE;

}  // namespace

const std::string& firstPortPath() {
  return kBuiltInPath;
}

DeviceOpening openFirstPort(const LineSettings& settings) {
  return openPortDevice(kBuiltInPath, settings, BytePacing::AsThePortNeeds);
}

}  // namespace viewpost::line
