/*
 * Finds the table row that covers a command byte.
 */
#include "camsim/commands.h"

namespace viewpost::camsim {

const CommandInfo* findCommand(std::uint8_t code) {
  for (const CommandInfo& command : kCommands) {
    const auto first = static_cast<std::uint8_t>(command.code);
    // Without the first test, a lower code would give a negative difference and match.
    if (code >= first && code - first < command.codeCount)
      return &command;
  }
  return nullptr;
}

}  // namespace viewpost::camsim
