#include "terminal/terminal_host.h"

namespace viewpost::terminal {
namespace {

TerminalHost* currentHost = nullptr;

}  // namespace

TerminalHost& terminalHost() {
  return currentHost != nullptr ? *currentHost : linuxTerminalHost();
}

void setTerminalHost(TerminalHost* host) {
  currentHost = host;
}

}  // namespace viewpost::terminal
