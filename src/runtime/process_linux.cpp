#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "runtime/process.h"

namespace viewpost::runtime {
namespace {

class LinuxProcess final : public ProcessHost {
 public:
  void writeStandardOutput(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
        return;  // nowhere left to report to
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  [[noreturn]] void exitProcess(int status) override { std::_Exit(status); }
};

LinuxProcess linuxProcess;
ProcessHost* currentHost = &linuxProcess;

}  // namespace

ProcessHost& processHost() {
  return *currentHost;
}

void setProcessHost(ProcessHost* host) {
  currentHost = host != nullptr ? host : &linuxProcess;
}

}  // namespace viewpost::runtime
