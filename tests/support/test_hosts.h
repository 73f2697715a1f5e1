// The tests' binding of the hosts (app/hosts.h): every test executable links
// tests/support/test_hosts.cpp in place of the program's bindings, and no build of the program
// links it (tests/seams/no_test_doubles).
//
// Each seam gives the host a test has put in force, else the Linux one: the doubles put
// themselves in force while they exist (FakeTerminal, FakeProcess, FakeLineClock), and a test may
// put in any host of its own. The first serial port is the simulated one while a test uses one
// (useFakeSerialPort), else the host device at the path a test gives, paced as it says, its lock
// files in the folder it gives; without a path it is one in the build folder where no device ever
// is, in place of the one the program is built with, so that no test can reach the port the build
// names (on a development machine possibly a real one, or the console), nor the machine's lock
// files. The program's steps of its ends (app::kEndSteps) are installed from before the first
// test, so that a test that ends the program without starting it ends it as the program would.
#pragma once

#include <string>

#include "line/line_types.h"

namespace viewpost {
namespace terminal {

class TerminalHost;

/// Puts a host in force for terminalHost() (nullptr: the Linux terminal again); a FakeTerminal
/// does so while it exists.
void setTerminalHost(TerminalHost* host);

}  // namespace terminal

namespace runtime {

class ProcessHost;

/// Puts a host in force for processHost() (nullptr: the Linux process again); a FakeProcess
/// does so while it exists.
void setProcessHost(ProcessHost* host);

}  // namespace runtime

namespace line {

class LineClock;
class FakeSerialPort;

/// Puts a clock in force for lineClock() (nullptr: the steady clock again); a FakeLineClock
/// does so while it exists.
void setLineClock(LineClock* clock);

/// Makes the first serial port the simulated one for the next openLine (nullptr: the host device
/// again).
void useFakeSerialPort(FakeSerialPort* port);

/// The port that openLine uses instead of the host device, or nullptr.
FakeSerialPort* fakeSerialPortInUse();

/// Makes the first serial port's host device another path, for example the slave of a
/// pseudo-terminal or a serial device server (empty: the tests' path where no device is).
void setFirstPortPath(std::string path);

/// How the first serial port's host device paces its bytes (at first as the port needs).
void setFirstPortPacing(BytePacing pacing);

/// Makes the folder where the first serial port's lock files are looked for another (empty: the
/// tests' folder where no lock file is).
void setFirstPortLockFolder(std::string folder);

}  // namespace line
}  // namespace viewpost
