// The program's binding of the hosts: the Linux terminal, process and steady clock. Every build of
// the program links this file, and only the program does (viewpost_add_program).
#include "app/hosts.h"

namespace viewpost {
namespace {

// Made at the first call, which startProgram makes before it installs the signal handlers, not
// before main: the Linux hosts come into being with their first use.
const app::Hosts& programHosts() {
  static const app::Hosts hosts = app::linuxHosts();
  return hosts;
}

}  // namespace

terminal::TerminalHost& terminal::terminalHost() {
  return *programHosts().terminal;
}

runtime::ProcessHost& runtime::processHost() {
  return *programHosts().process;
}

line::LineClock& line::lineClock() {
  return *programHosts().lineClock;
}

}  // namespace viewpost
