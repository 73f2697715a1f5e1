// viewpost, the camera console. It takes no arguments and reads no environment or files.
#include <exception>
#include <new>
#include <string>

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
    noteFatalCause({"", "a request for memory was refused (std::bad_alloc)"});
    raiseFatalError(kOutOfMemory, here());
  } catch (const std::exception& failure) {
    noteFatalCause({"", std::string("an exception that nothing handled: ") + failure.what()});
    raiseFatalError(kInternalError, here());
  } catch (...) {
    noteFatalCause({"", "an exception that nothing handled (not a std::exception)"});
    raiseFatalError(kInternalError, here());
  }
}
