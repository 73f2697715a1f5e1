// The program's process: the Linux one, bound at link time. Tests link process_in_tests.cpp
// instead.
#include "runtime/process.h"

namespace viewpost::runtime {

ProcessHost& processHost() {
  return linuxProcessHost();
}

}  // namespace viewpost::runtime
