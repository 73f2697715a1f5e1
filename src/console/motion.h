// The five paired movements of the camera: pan, tilt, focus, zoom and iris.
//
// Each pair has two opposite directions, each with its flag in ConsoleState and its start code,
// and one stop code for both. A key starts its direction with one press and stops it with the
// next; the opposite key stops the running direction and starts its own. At most one flag of a
// pair is ever true. The flags record what was sent, never what the camera did.
#pragma once

#include "console/console_state.h"
#include "protocol/command_packet.h"

namespace viewpost::console {

struct AxisDirection {
  Truth ConsoleState::*flag;
  protocol::CommandCode start;
};

struct AxisPair {
  AxisDirection first;
  AxisDirection second;
  protocol::CommandCode stop;
};

/// Which direction of a pair was pressed.
enum class Direction { First, Second };

using protocol::CommandCode;

inline constexpr AxisPair kPanPair = {{&ConsoleState::panRight, CommandCode::PanRight},
                                      {&ConsoleState::panLeft, CommandCode::PanLeft},
                                      CommandCode::PanStop};
inline constexpr AxisPair kTiltPair = {{&ConsoleState::tiltUp, CommandCode::TiltUp},
                                       {&ConsoleState::tiltDown, CommandCode::TiltDown},
                                       CommandCode::TiltStop};
inline constexpr AxisPair kFocusPair = {{&ConsoleState::focusNear, CommandCode::FocusNear},
                                        {&ConsoleState::focusFar, CommandCode::FocusFar},
                                        CommandCode::FocusStop};
inline constexpr AxisPair kZoomPair = {{&ConsoleState::zoomIn, CommandCode::ZoomIn},
                                       {&ConsoleState::zoomOut, CommandCode::ZoomOut},
                                       CommandCode::ZoomStop};
inline constexpr AxisPair kIrisPair = {{&ConsoleState::irisOpen, CommandCode::IrisOpen},
                                       {&ConsoleState::irisClose, CommandCode::IrisClose},
                                       CommandCode::IrisStop};

/// The pairs in the order stopAllMovement halts them.
inline constexpr const AxisPair* kAxisPairs[] = {&kPanPair, &kTiltPair, &kFocusPair, &kZoomPair,
                                                 &kIrisPair};

/// The action of a movement key: stop what runs on the pair, start the pressed direction unless
/// it was the one running.
void toggleAxis(const AxisPair& pair, Direction pressed);

/// Sends the stop of every running pair, pan to iris, and clears all ten flags.
void stopAllMovement();

}  // namespace viewpost::console
