// The first, synchronous form of the line: bytes go straight to the simulated port.
#include "line/camera_line.h"

#include "line/simulated_port.h"
#include "runtime/program.h"

namespace viewpost::line {
namespace {

SimulatedPort* simulatedPort = nullptr;
SimulatedPort* openPort = nullptr;

}  // namespace

void useSimulatedPort(SimulatedPort* port) {
  simulatedPort = port;
}

void openLine(std::string_view, std::int16_t) {
  if (simulatedPort == nullptr)
    runtime::raiseFatalError(runtime::kDeviceUnavailable, runtime::here());
  openPort = simulatedPort;
  openPort->setDtrRts(true);
}

void writeBytes(std::int16_t, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes)
    openPort->transmit(byte);
}

std::int16_t lineAtEnd(std::int16_t) {
  return -1;
}

std::int32_t pendingCount(std::int16_t) {
  return 0;
}

std::string readBytes(std::int16_t, std::int16_t) {
  return {};
}

void closeLine(std::int16_t) {
  if (openPort == nullptr)
    return;
  openPort->setDtrRts(false);
  openPort = nullptr;
}

void closeAllFiles() {
  closeLine(kCameraFileNumber);
}

}  // namespace viewpost::line
