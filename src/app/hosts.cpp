/*
 * Collects the addresses of the three Linux hosts into one Hosts value.
 */
#include "app/hosts.h"

namespace viewpost::app {

Hosts linuxHosts() {
  return {
      .terminal = &terminal::linuxTerminalHost(),
      .process = &runtime::linuxProcessHost(),
      .lineClock = &line::linuxLineClock(),
  };
}

}  // namespace viewpost::app
