// The tests' process: the host a test has installed with setProcessHost (fake_process.h), else
// the Linux process. The program links process.cpp instead.
#include "runtime/process.h"
#include "tests/doubles/fake_process.h"

namespace viewpost::runtime {
namespace {

ProcessHost* hostInForce = nullptr;

}  // namespace

ProcessHost& processHost() {
  return hostInForce != nullptr ? *hostInForce : linuxProcessHost();
}

void setProcessHost(ProcessHost* host) {
  hostInForce = host;
}

}  // namespace viewpost::runtime
