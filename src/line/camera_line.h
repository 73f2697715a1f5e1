// The camera line: the serial channel to the camera unit, opened from a device specification
// such as "COM1:4800,N,8,1" under a file number, written to byte by byte, drained of whatever the
// camera sends back, and closed at the end. Every failure is a numbered error raised through
// runtime::raiseFatalError; testing, counting and closing never fail.
//
// Sending and receiving run on their own, beside the program's thread: received bytes collect in
// a receive queue of 512 bytes whether or not the program reads, and written bytes go to the
// port's transmitter or to a transmit queue of 512 bytes, from which a sending thread hands them
// on one at a time while the hand-shake inputs allow. Before each byte written, CTS and DSR must
// be high, or come high within 1045 ms ("Device timeout"); at opening DSR has 10010 ms. DTR and
// RTS are raised for the whole time the line is open.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace viewpost::line {

/// The file number under which the console opens the camera line.
inline constexpr std::int16_t kCameraFileNumber = 1;

/// Opens the line named by the device specification under the file number.
void openLine(std::string_view deviceSpec, std::int16_t fileNumber);

/// Writes the bytes in order; returns when each is with the port or in the transmit queue.
void writeBytes(std::int16_t fileNumber, std::span<const std::uint8_t> bytes);

/// -1 (true) when no received byte waits, 0 (false) otherwise. Never waits, never fails.
std::int16_t lineAtEnd(std::int16_t fileNumber);

/// The number of received bytes waiting. Never waits, never fails.
std::int32_t pendingCount(std::int16_t fileNumber);

/// Takes exactly count received bytes, oldest first, waiting for them if need be.
std::string readBytes(std::int16_t fileNumber, std::int16_t count);

/// Called once the line has something for a read after it was quiet; see wakeOnActivity.
using ActivityWake = void (*)();

/// When the line is quiet (no received byte waits, and no line error, overflow or loss of the
/// device is noted), arranges that `wake` is called at the line's next activity: a byte
/// received, a line condition, the device's going. It is called at most once, from whichever
/// thread notes the activity, with the line's lock held; it must not block or call the line.
/// True when arranged; false, arranging nothing, when the line is not quiet or nothing is open
/// under the number. Never waits, never fails.
bool wakeOnActivity(std::int16_t fileNumber, ActivityWake wake);

/// Takes back wakeOnActivity's arrangement, if it still stands: once this returns, the wake is
/// not called. A number under which nothing is open is ignored.
void stopWakingOnActivity(std::int16_t fileNumber);

/// Closes the line; a number under which nothing is open is ignored.
void closeLine(std::int16_t fileNumber);

/// True while a line is open under the file number.
bool lineOpen(std::int16_t fileNumber);

/// For the end of the program: from now on, writes and the close's drain wait for the
/// hand-shake and for room at most until `limit` has passed; then the bytes not yet handed over
/// are dropped without an error, as are failures of the device. Writes also no longer give way
/// to signals. A number under which nothing is open is ignored.
void giveUpWritesAfter(std::int16_t fileNumber, std::chrono::milliseconds limit);

/// Keeps the bytes ready for a crash (runtime/crash_record.h) as the line's device writes them:
/// the stops of what runs now. A number under which nothing is open is ignored.
void keepStopsReadyForCrash(std::int16_t fileNumber, std::span<const std::uint8_t> bytes);

/// For a stop of the process (SIGTSTP), which would otherwise tear the packet on its way out:
/// waits until every byte written has left the port (nothing queued, the transmitter free), for
/// at most `limit`. True when they have (or nothing is open under the number, or the device has
/// gone); false when the hand-shake or the device kept some back, which go on after the stop.
/// Never fails.
bool finishSending(std::int16_t fileNumber, std::chrono::milliseconds limit);

/// Closes every line still open (the program's termination).
void closeAllFiles();

}  // namespace viewpost::line
