/*
 * Clears the exit state before installing this host and after removing it, so runs don't affect
 * each other.
 */
#include "tests/doubles/fake_process.h"

#include "runtime/program_end.h"
#include "tests/support/state_records.h"
#include "tests/support/test_hosts.h"

namespace viewpost::runtime {

FakeProcess::FakeProcess() {
  resetExitState();
  setProcessHost(this);
}

FakeProcess::~FakeProcess() {
  setProcessHost(nullptr);
  resetExitState();
}

}  // namespace viewpost::runtime
