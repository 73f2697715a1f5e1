// The crash record: what a crash needs to leave the camera stopped and the terminal as it was
// found, kept ready in plain memory by the layers that own it.
//
// A crash's handler (signals.h) cannot call the program back: the thread it stopped may hold
// any lock and be half-way through any change. So the terminal and the line keep here, as they
// change, what their own ends would do, as bytes: the terminal its descriptor, the settings
// found at start and the bytes that put the display back; the line its descriptor and the
// packets that stop the movements running now, as its device writes them (an RFC 2217 line's
// with every IAC doubled). The handler writes the stops, the display's bytes and the settings,
// with write() and tcsetattr() only, once; it waits for a descriptor that has no room a moment
// at most.
//
// Only the program's thread keeps the record. The bytes are kept in two slots each: the one not
// in use is filled and then made current, so that a handler on any thread never reads a slot
// half-written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct termios;

namespace viewpost::runtime {

/// The most bytes of stops, and of the display's restore, that the record holds; more are cut.
inline constexpr std::size_t kMostCrashStopBytes = 64;
inline constexpr std::size_t kMostCrashDisplayBytes = 256;

/// The terminal and the settings that it is given back at a crash.
void keepTerminalForCrash(int fd, const ::termios& settings);

/// The bytes that put the display back, empty while the program does not have it; while they
/// are not empty, a crash also throws away the keys typed into the terminal, which are not for
/// the shell.
void keepDisplayRestoreForCrash(std::string_view bytes);

/// The camera line's descriptor, -1 while none can be written at a crash.
void keepLineForCrash(int fd);

/// The bytes that stop what runs now, as they go on the line's descriptor.
void keepStopsForCrash(std::span<const std::uint8_t> bytes);

/// Does what the record holds: the stops, then the display and the settings. Async-signal-safe;
/// only the first call acts, and a call on another thread meanwhile waits for ever, for the end
/// that the first one's crash makes.
void actOnCrashRecord();

}  // namespace viewpost::runtime
