// The tests' binding of the program's ends: the steps the program installs at its start, in
// force from before the first test, so that a test that ends the program without starting it
// ends it as the program would. The program installs them in startProgram instead.
#include "app/program.h"

namespace viewpost::app {
namespace {

[[maybe_unused]] const bool endStepsInstalled = (runtime::setEndSteps(kEndSteps), true);

}  // namespace
}  // namespace viewpost::app
