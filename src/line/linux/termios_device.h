// The first serial port as a Linux terminal device.
//
// Opening takes the port for this program alone (flock, which binds root too, and TIOCEXCL),
// sets it raw with the framing of the settings, CLOCAL and CREAD, HUPCL (so DTR and RTS drop even
// when the process is killed), no flow control of the driver's own (the hand-shake is the line's,
// per byte), INPCK and PARMRK (so framing errors and breaks are marked in the data), and discards
// what had arrived. A receiving thread polls the device and decodes the marks; overruns never
// show in the data and are read from the TIOCGICOUNT counters where the driver has them. A
// watching thread follows CTS, DSR and CD with TIOCMIWAIT where the driver has it, or else by
// asking TIOCMGET every few tens of milliseconds; a device whose modem ioctls are unknown (a
// pseudo-terminal) has no modem-control lines and reads as all high. A port with modem-control
// lines is paced: one byte at a time is written, and it has left once one byte time has passed
// and TIOCOUTQ shows the driver empty, so that the hand-shake can hold the next one back. A
// device without them is unpaced: nothing can hold a byte back, and a pseudo-terminal, the usual
// such device, has no wire (its peer reads a byte as soon as write() has taken it, and TIOCOUTQ
// always shows it empty), so it takes a whole packet in one write, each byte sent as it is taken.
// Closing drops DTR and RTS and puts back the settings the port had when it was opened. Before
// it takes anything, opening refuses a port that another program holds, by flock, in exclusive
// mode or by a UUCP lock file in the folder of lock files (port_holder.h).
#pragma once

#include <string>

#include "line/line_settings.h"
#include "line/serial_device.h"

namespace viewpost::line {

/// The error number for a host failure (an errno value) while a port is taken over: 70 when
/// access is refused, 7 when memory runs out, 68 for everything else, such as a missing path, a
/// node with no port behind it, a file that is no terminal, or a port another program holds.
runtime::ErrorNumber errorForHostFailure(int error);

/// Its reason, for the line on standard error: "held by another program (flock)", "no such device
/// (ENOENT)", "too many open files (EMFILE)". Opening adds who holds the port where the system
/// tells: "held by another program (flock): picocom, pid 4242".
std::string reasonForHostFailure(int error);

/// Takes the port at the path; a lock file of it in lockFolder (/var/lock) whose program runs
/// keeps it from the line.
DeviceOpening openTermiosDevice(const std::string& path, const LineSettings& settings,
                                BytePacing pacing, const std::string& lockFolder);

}  // namespace viewpost::line
