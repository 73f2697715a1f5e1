// What the build fixes of the program's first serial port: the host device that stands for it
// (VIEWPOST_COM1_DEVICE) and the folder of the ports' lock files (VIEWPOST_LOCK_FOLDER). Only the
// program's own port files include it, first_port_local.cpp for a terminal device of this machine
// or first_port_server.cpp for a port on a serial device server, of which viewpost_add_program
// compiles one into each build of the program with that build's device.
#pragma once

#include <string>

#ifndef VIEWPOST_COM1_DEVICE
#error "the build names the host device of the first serial port in VIEWPOST_COM1_DEVICE"
#endif
#ifndef VIEWPOST_LOCK_FOLDER
#error "the build names the folder of the ports' lock files in VIEWPOST_LOCK_FOLDER"
#endif

namespace viewpost::app {

inline const std::string kFirstPortPath = VIEWPOST_COM1_DEVICE;
inline const std::string kLockFolder = VIEWPOST_LOCK_FOLDER;

}  // namespace viewpost::app
