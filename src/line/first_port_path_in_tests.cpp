// The unit tests' copy of the first serial port's path: a path in the build folder where no
// device ever is, in place of the one the program is built with, so that no test can reach the
// port the build names (on a development machine possibly a real one, or the console). Tests
// that want a port give one with setFirstPortPath() or use the simulated port. This object is
// linked ahead of viewpost_core, whose own copy is then not taken.
#ifndef VIEWPOST_UNIT_TEST_COM1_DEVICE
#error "the build names the unit tests' first serial port in VIEWPOST_UNIT_TEST_COM1_DEVICE"
#endif
#define VIEWPOST_COM1_DEVICE VIEWPOST_UNIT_TEST_COM1_DEVICE
#include "line/first_port_path.cpp"
