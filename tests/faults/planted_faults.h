// The keys of the build with planted faults (planted_faults.cpp) and what each makes the
// program do; keys that the console itself passes over, so that nothing else tells them apart.
#pragma once

#include <cstdint>

namespace viewpost::faults {

enum class PlantedFault : std::uint8_t {
  NullWrite,                 ///< SIGSEGV
  StackOverflow,             ///< SIGSEGV, on a stack with no room left
  BusError,                  ///< SIGBUS: a mapped page with no file behind it
  DivisionByZero,            ///< SIGFPE
  IllegalInstruction,        ///< SIGILL (__builtin_trap on x86-64)
  Abort,                     ///< SIGABRT
  OutOfMemory,               ///< std::bad_alloc out of the console
  Exception,                 ///< a std::runtime_error out of the console
  NotAnException,            ///< an int thrown out of the console
  TerminateOnAnotherThread,  ///< an exception that leaves a thread of its own
  TerminateHere,             ///< an exception that leaves a noexcept function
};

struct PlantedKey {
  std::uint8_t key;
  PlantedFault fault;
};

inline constexpr PlantedKey kPlantedKeys[] = {
    {'!', PlantedFault::NullWrite},          {'@', PlantedFault::StackOverflow},
    {'#', PlantedFault::BusError},           {'$', PlantedFault::DivisionByZero},
    {'%', PlantedFault::IllegalInstruction}, {'^', PlantedFault::Abort},
    {'&', PlantedFault::OutOfMemory},        {'*', PlantedFault::Exception},
    {'(', PlantedFault::NotAnException},     {')', PlantedFault::TerminateOnAnotherThread},
    {'_', PlantedFault::TerminateHere},
};

/// Where the program writes the time just before it fails.
inline constexpr const char* kFaultTimeFile = "fault-time";

}  // namespace viewpost::faults
