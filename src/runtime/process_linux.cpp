/*
 * Carries the program's output, error text and exit to the Linux process; both writes go through
 * writeForProgram, and one static object serves as the host.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "runtime/descriptor_wait.h"
#include "runtime/process.h"

namespace viewpost::runtime {
namespace {

class LinuxProcess final : public ProcessHost {
 public:
  void openMissingStandardStreams() override {
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (::fcntl(stream, F_GETFD) >= 0)
        continue;
      // The lowest free number is the missing stream's own.
      const int null = ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      // Another number comes back when a lower one is still free, as after an earlier open failed;
      // it is not kept.
      if (null >= 0 && null != stream)
        ::close(null);
    }
  }

  bool writeStandardOutput(std::string_view text) override {
    return writeForProgram(STDOUT_FILENO, text) != WriteResult::Failed;
  }

  void writeStandardError(std::string_view text) override { writeForProgram(STDERR_FILENO, text); }

  // _Exit runs no static destructors or atexit handlers and need not flush stdio.
  [[noreturn]] void exitProcess(int status) override { std::_Exit(status); }
};

LinuxProcess linuxProcess;

}  // namespace

ProcessHost& linuxProcessHost() {
  return linuxProcess;
}

}  // namespace viewpost::runtime
