// Hosts: the machine as the layers reach it, one interface each.
//
// Each layer declares its own seam and calls nothing else to reach the machine: the terminal
// terminalHost() (terminal/terminal_host.h), the run-time processHost() (runtime/process.h), the
// line lineClock() (line/line_clock.h), and the first serial port firstPortPath() and
// openFirstPort() (line/first_port_path.h). No library defines them: each executable binds them
// once, when it is linked. The program binds them to the Linux hosts (hosts_linux.cpp) and its
// first serial port to the device it is built for (first_port_local.cpp, or first_port_server.cpp
// for a port on a serial device server, as viewpost_add_program picks); the tests bind them to the
// hosts a test has put in force, else the Linux ones (tests/support/test_hosts.h).
#pragma once

#include "line/line_clock.h"
#include "runtime/process.h"
#include "terminal/terminal_host.h"

namespace viewpost::app {

/// The hosts behind the seams terminalHost(), processHost() and lineClock().
struct Hosts {
  terminal::TerminalHost* terminal = nullptr;
  runtime::ProcessHost* process = nullptr;
  line::LineClock* lineClock = nullptr;
};

/// The Linux hosts: the controlling terminal, the process and the steady clock.
Hosts linuxHosts();

}  // namespace viewpost::app
