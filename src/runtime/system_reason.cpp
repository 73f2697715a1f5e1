#include "runtime/system_reason.h"

#include <string.h>

namespace viewpost::runtime {

std::string errorName(int error) {
  const char* name = ::strerrorname_np(error);
  return name != nullptr ? name : "error " + std::to_string(error);
}

std::string systemReason(int error) {
  const char* description = ::strerrordesc_np(error);
  if (description == nullptr)
    return errorName(error);
  std::string reason = description;
  // The description begins a sentence of its own; here it follows a colon.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason + " (" + errorName(error) + ")";
}

}  // namespace viewpost::runtime
