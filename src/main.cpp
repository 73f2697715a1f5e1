// viewpost, the camera console. It takes no arguments and reads no environment or files.
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "app/program.h"
#include "runtime/errors.h"
#include "runtime/program_end.h"

namespace {

using namespace viewpost::runtime;

// The exception has left the console where it stood, the camera perhaps moving: the fatal end
// stops it before the report, as at a signal's end.
[[noreturn]] void endByException(ErrorNumber number, FatalCause cause, CodeLocation location) {
  noteFatalCause(std::move(cause));
  raiseFatalError(number, location);
}

}  // namespace

int main() {
  // An exception nobody caught on another thread, or std::terminate on any: abort, whose SIGABRT
  // is a crash (runtime/signals.h), with its stops, the terminal put back from the crash record,
  // and its core.
  std::set_terminate(std::abort);
  try {
    viewpost::app::startProgram();
  } catch (const std::bad_alloc&) {
    endByException(kOutOfMemory, {"", "a request for memory was refused (std::bad_alloc)"}, here());
  } catch (const std::exception& failure) {
    endByException(kInternalError,
                   {"", std::string("an exception that nothing handled: ") + failure.what()},
                   here());
  } catch (...) {
    endByException(kInternalError, {"", "an exception that nothing handled (not a std::exception)"},
                   here());
  }
}
