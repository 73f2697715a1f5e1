#include "line/transmitter.h"

#include "line/line_state.h"

namespace viewpost::line {
namespace {

/// The one place that sets the state: only a move of kTransmitterMoves, and every move wakes the
/// waits it can end (the sending thread's for its work, the program's for a queue with room or
/// an idle transmitter).
bool moveTransmitter(CameraLine& line, TransmitterEvent event, TransmitterState to) {
  if (!transmitterMoves(line.transmitter, event, to))
    return false;
  line.transmitter = to;
  if (senderHasWork(to))
    line.senderWake.notify_one();
  line.programWake.notify_all();
  return true;
}

/// A free transmitter takes the oldest queued byte, or is idle.
bool takeNextByte(CameraLine& line, TransmitterEvent event) {
  if (line.transmitQueue.empty())
    return moveTransmitter(line, event, TransmitterState::Idle);
  if (!moveTransmitter(line, event, TransmitterState::ForSender))
    return false;
  line.transmitterByte = line.transmitQueue.pop();
  return true;
}

}  // namespace

bool beginHandOver(CameraLine& line) {
  return moveTransmitter(line, TransmitterEvent::ByteWritten, TransmitterState::HandingOver);
}

bool handOverRefused(CameraLine& line, std::uint8_t byte) {
  if (!moveTransmitter(line, TransmitterEvent::DeviceRefused, TransmitterState::ForSender))
    return false;
  line.transmitterByte = byte;
  return true;
}

bool handOverSending(CameraLine& line) {
  return moveTransmitter(line, TransmitterEvent::DeviceSending, TransmitterState::WithDevice);
}

bool senderTakes(CameraLine& line) {
  return moveTransmitter(line, TransmitterEvent::SenderTakes,
                         line.transmitter == TransmitterState::LastByte
                             ? TransmitterState::Stopped
                             : TransmitterState::Sending);
}

bool byteSent(CameraLine& line) {
  if (line.transmitHeld)
    return moveTransmitter(line, TransmitterEvent::ByteSent, TransmitterState::Held);
  return takeNextByte(line, TransmitterEvent::ByteSent);
}

bool holdLifted(CameraLine& line) {
  return !line.transmitHeld && takeNextByte(line, TransmitterEvent::HoldLifted);
}

bool transmitterLost(CameraLine& line) {
  if (!moveTransmitter(line, TransmitterEvent::DeviceLost, TransmitterState::Lost))
    return false;
  line.transmitQueue.clear();
  return true;
}

bool stopSending(CameraLine& line) {
  if (!moveTransmitter(line, TransmitterEvent::Stop,
                       line.transmitter == TransmitterState::ForSender ? TransmitterState::LastByte
                                                                       : TransmitterState::Stopped))
    return false;
  line.transmitQueue.clear();
  return true;
}

}  // namespace viewpost::line
