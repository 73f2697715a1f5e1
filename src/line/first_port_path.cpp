// The one file that the build hands VIEWPOST_COM1_DEVICE to, so that changing it rebuilds this
// file alone.
#include "line/first_port_path.h"

#ifndef VIEWPOST_COM1_DEVICE
#error "the build names the host device of the first serial port in VIEWPOST_COM1_DEVICE"
#endif

namespace viewpost::line {
namespace {

const std::string kBuiltInPath = VIEWPOST_COM1_DEVICE;
std::string pathInForce = kBuiltInPath;
BytePacing pacingInForce = BytePacing::AsThePortNeeds;

}  // namespace

const std::string& firstPortPath() {
  return pathInForce;
}

void setFirstPortPath(std::string path) {
  pathInForce = path.empty() ? kBuiltInPath : std::move(path);
}

BytePacing firstPortPacing() {
  return pacingInForce;
}

void setFirstPortPacing(BytePacing pacing) {
  pacingInForce = pacing;
}

}  // namespace viewpost::line
