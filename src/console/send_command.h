// The console's commands to the camera: a command packet built and written to the camera line.
#pragma once

#include <cstdint>

#include "protocol/command_packet.h"

namespace viewpost::console {

/// Builds the three-byte frame and writes it to the camera line.
void sendCommand(std::int16_t address, std::int16_t command);

/// Builds the four-byte frame and writes it to the camera line.
void sendCommandWithData(std::int16_t address, std::int16_t command, std::int16_t data);

}  // namespace viewpost::console
