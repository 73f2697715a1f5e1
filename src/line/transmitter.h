// The camera line's transmitter: one state in the line's record, which the program's thread
// (writeBytes, closeLine and releasePort), the sending thread and the device's reports
// (modemLinesChanged, deviceLost) meet on, under the line's mutex.
//
// The transmitter holds at most one byte; the transmit queue holds the rest. A byte written while
// the transmitter is idle goes to the device from the writing thread itself, where the device can
// take it without waiting, so that it leaves without a wake-up of the sending thread (a device
// without a hand-shake takes the bytes written after it in the same write too); every other byte
// is the sending thread's to give the device, one at a time, each time the transmitter is free
// again and the hand-shake lets it.
//
// kTransmitterMoves is every move there is: an event takes the transmitter from one state to one
// of the states its row names, which the event's function picks from the queue and the hand-shake.
// Each event has one function below and nothing else sets the state; an event that has no row for
// the current state is refused and changes nothing (a byte that left after the device was lost,
// a device lost after sending stopped, a hold lifted while a byte is going out).
#pragma once

#include <cstdint>

namespace viewpost::line {

struct CameraLine;

enum class TransmitterState : std::uint8_t {
  /// No byte in the transmitter and none queued: a written byte goes to the transmitter.
  Idle,
  /// The writing thread is giving the byte to the device itself (with those after it, for a device
  /// without a hand-shake), with the line's lock released; bytes written meanwhile are queued. The
  /// transmit queue is empty: the writing thread, its only producer, is busy with the hand-over.
  HandingOver,
  /// The transmitter holds a byte (transmitterByte) for the sending thread to give the device.
  ForSender,
  /// The device took the writing thread's byte and is sending it; the sending thread is to wait
  /// until it has left.
  WithDevice,
  /// The sending thread is with the device, with the line's lock released, until the byte has
  /// left the port.
  Sending,
  /// The transmitter is free, but a tested hand-shake input is low (transmitHeld): nothing is sent
  /// until it rises. Busy, as a transmitter whose byte is still going out.
  Held,
  /// The device has gone: the queue is empty, nothing more is sent, and the next read or write
  /// fails with "Device I/O error".
  Lost,
  /// Sending has ended for the release of the port with a byte in the transmitter: the sending
  /// thread gives the device that byte, as the port's transmitter would send it, and no other.
  LastByte,
  /// Sending has ended for the release of the port; the sending thread leaves. The last state.
  Stopped,
};

/// What moves the transmitter, and who makes it happen.
enum class TransmitterEvent : std::uint8_t {
  /// writeBytes finds the transmitter idle and begins to hand the byte to the device.
  ByteWritten,
  /// writeBytes: the device would not take the byte at once; the sending thread is to give it.
  DeviceRefused,
  /// writeBytes: the device took the byte and is sending it.
  DeviceSending,
  /// The sending thread takes up the transmitter's byte (or, at the end, the last one).
  SenderTakes,
  /// The byte has left the port: the transmitter is free for the next queued byte, unless the
  /// hand-shake holds it. From the writing thread when the byte left as the device took it, else
  /// from the sending thread.
  ByteSent,
  /// Every tested hand-shake input is high again while the transmitter is held (whichever thread
  /// reports the inputs).
  HoldLifted,
  /// The device has gone: its report, or a transmit that failed.
  DeviceLost,
  /// releasePort ends sending; the queue is dropped.
  Stop,
};

struct TransmitterMove {
  TransmitterState from;
  TransmitterEvent event;
  TransmitterState to;
};

/// Every move of the transmitter there is.
inline constexpr TransmitterMove kTransmitterMoves[] = {
    // Writing: an idle transmitter takes the byte.
    {TransmitterState::Idle, TransmitterEvent::ByteWritten, TransmitterState::HandingOver},
    {TransmitterState::HandingOver, TransmitterEvent::DeviceRefused, TransmitterState::ForSender},
    {TransmitterState::HandingOver, TransmitterEvent::DeviceSending, TransmitterState::WithDevice},
    // The byte left as the device took it; the hand-shake can have dropped meanwhile.
    {TransmitterState::HandingOver, TransmitterEvent::ByteSent, TransmitterState::Idle},
    {TransmitterState::HandingOver, TransmitterEvent::ByteSent, TransmitterState::Held},
    // Sending.
    {TransmitterState::ForSender, TransmitterEvent::SenderTakes, TransmitterState::Sending},
    {TransmitterState::WithDevice, TransmitterEvent::SenderTakes, TransmitterState::Sending},
    {TransmitterState::Sending, TransmitterEvent::ByteSent, TransmitterState::ForSender},
    {TransmitterState::Sending, TransmitterEvent::ByteSent, TransmitterState::Held},
    {TransmitterState::Sending, TransmitterEvent::ByteSent, TransmitterState::Idle},
    // The hand-shake.
    {TransmitterState::Held, TransmitterEvent::HoldLifted, TransmitterState::ForSender},
    {TransmitterState::Held, TransmitterEvent::HoldLifted, TransmitterState::Idle},
    // The device goes, in any state that can still send (not Lost, LastByte or Stopped).
    {TransmitterState::Idle, TransmitterEvent::DeviceLost, TransmitterState::Lost},
    {TransmitterState::HandingOver, TransmitterEvent::DeviceLost, TransmitterState::Lost},
    {TransmitterState::ForSender, TransmitterEvent::DeviceLost, TransmitterState::Lost},
    {TransmitterState::WithDevice, TransmitterEvent::DeviceLost, TransmitterState::Lost},
    {TransmitterState::Sending, TransmitterEvent::DeviceLost, TransmitterState::Lost},
    {TransmitterState::Held, TransmitterEvent::DeviceLost, TransmitterState::Lost},
    // Stopping: the sending thread always leaves, after the byte the transmitter has, so a stop is
    // refused in no state that can still send. (The program's thread both writes and stops, so
    // HandingOver does not meet a stop today; its row keeps the stop unrefusable all the same.)
    {TransmitterState::Idle, TransmitterEvent::Stop, TransmitterState::Stopped},
    {TransmitterState::HandingOver, TransmitterEvent::Stop, TransmitterState::Stopped},
    {TransmitterState::ForSender, TransmitterEvent::Stop, TransmitterState::LastByte},
    {TransmitterState::LastByte, TransmitterEvent::SenderTakes, TransmitterState::Stopped},
    {TransmitterState::WithDevice, TransmitterEvent::Stop, TransmitterState::Stopped},
    {TransmitterState::Sending, TransmitterEvent::Stop, TransmitterState::Stopped},
    {TransmitterState::Held, TransmitterEvent::Stop, TransmitterState::Stopped},
    {TransmitterState::Lost, TransmitterEvent::Stop, TransmitterState::Stopped},
};

/// Whether kTransmitterMoves has the move.
constexpr bool transmitterMoves(TransmitterState from, TransmitterEvent event,
                                TransmitterState to) {
  for (const TransmitterMove& move : kTransmitterMoves) {
    if (move.from == from && move.event == event && move.to == to)
      return true;
  }
  return false;
}

/// A byte is in the transmitter or on its way out, or the queue waits for the hand-shake.
constexpr bool transmitterBusy(TransmitterState state) {
  return state != TransmitterState::Idle && state != TransmitterState::Lost &&
         state != TransmitterState::Stopped;
}

/// The sending thread has something to do: a byte to give the device or to wait for, or leave.
constexpr bool senderHasWork(TransmitterState state) {
  return state == TransmitterState::ForSender || state == TransmitterState::WithDevice ||
         state == TransmitterState::LastByte || state == TransmitterState::Stopped;
}

// One function an event; each is called with the line's mutex held, returns whether the
// transmitter moved, and notifies the waits that the move can end.

/// ByteWritten: Idle -> HandingOver; false while busy, and the byte is then the queue's.
bool beginHandOver(CameraLine& line);
/// DeviceRefused: HandingOver -> ForSender with the byte.
bool handOverRefused(CameraLine& line, std::uint8_t byte);
/// DeviceSending: HandingOver -> WithDevice.
bool handOverSending(CameraLine& line);
/// SenderTakes: ForSender or WithDevice -> Sending; LastByte -> Stopped.
bool senderTakes(CameraLine& line);
/// ByteSent: HandingOver or Sending -> Held while the hand-shake holds, else ForSender with the
/// oldest queued byte, else Idle.
bool byteSent(CameraLine& line);
/// HoldLifted: Held -> ForSender with the oldest queued byte, else Idle; refused while a tested
/// input is still low.
bool holdLifted(CameraLine& line);
/// DeviceLost: -> Lost; the queue is emptied.
bool transmitterLost(CameraLine& line);
/// Stop: ForSender -> LastByte, the others -> Stopped; the queue is emptied.
bool stopSending(CameraLine& line);

}  // namespace viewpost::line
