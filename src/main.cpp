// viewpost, the camera console. It takes no arguments and reads no environment or files.
#include <exception>
#include <new>

#include "runtime/errors.h"
#include "runtime/program.h"
#include "terminal/screen.h"

namespace {

// An exception nobody caught, on any thread: the terminal is put back before the abort.
[[noreturn]] void restoreAndAbort() {
  viewpost::terminal::restoreStartupDisplay();
  std::abort();
}

}  // namespace

int main() {
  using namespace viewpost::runtime;
  std::set_terminate(restoreAndAbort);
  try {
    startProgram();
  } catch (const std::bad_alloc&) {
    raiseFatalError(kOutOfMemory, here());
  } catch (...) {
    raiseFatalError(kInternalError, here());
  }
}
