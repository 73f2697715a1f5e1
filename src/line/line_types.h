// The few values that the camera line, its devices and the simulated port share: the modem
// inputs and the receiver's conditions (as the protocol layer names them for both kinds of
// port), and how a written byte is paced.
#pragma once

#include "protocol/serial_line.h"

namespace viewpost::line {

using protocol::kBreak;
using protocol::kFramingError;
using protocol::kNoCondition;
using protocol::kOverrun;
using protocol::LineConditions;
using protocol::ModemLines;

/// When a byte written to a terminal device counts as having left: as the port needs (paced with
/// modem-control lines, unpaced without them: termios_device.h), or, so that a port's pacing can
/// be tried on a pseudo-terminal, always one byte time.
enum class BytePacing { AsThePortNeeds, OneByteTime };

}  // namespace viewpost::line
