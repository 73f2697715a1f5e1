#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "runtime/descriptor_wait.h"
#include "runtime/process.h"
#include "runtime/program.h"

namespace viewpost::runtime {
namespace {

/// Once the program is ending, how long standard output may take no byte before the rest of
/// what is written is given up.
constexpr std::chrono::milliseconds kEndingWriteLimit{50};

class LinuxProcess final : public ProcessHost {
 public:
  void openMissingStandardStreams() override {
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (::fcntl(stream, F_GETFD) >= 0)
        continue;
      // The lowest free number is the missing stream's own.
      const int null = ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != stream)
        ::close(null);
    }
  }

  bool writeStandardOutput(std::string_view text) override {
    if (programEnding())
      return writeToDescriptor(STDOUT_FILENO, text, SignalsActedOn::None, kEndingWriteLimit) !=
             WriteResult::Failed;
    return writeToDescriptor(STDOUT_FILENO, text, SignalsActedOn::Ending) == WriteResult::Written;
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
