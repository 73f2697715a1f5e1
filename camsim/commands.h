// The commands a camera unit understands, one row each.
//
// A row names a command code of the protocol, the length of its frame and what it does to the
// unit: a motion row starts one axis in one direction or stops it, the menu row carries a data
// byte, and the single port-bits row covers the sixteen codes 0xE0 to 0xEF, whose low four bits
// are the port bits. The frame decoder takes the accepted codes and frame lengths from this
// table, the unit state the effects, and the log the names and meanings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "protocol/command_packet.h"

namespace viewpost::camsim {

/// The five movements of the unit, in the order the view lists them.
enum class Axis : std::uint8_t { Pan, Tilt, Focus, Zoom, Iris };
inline constexpr std::size_t kAxisCount = 5;

enum class Effect : std::uint8_t { Motion, Menu, PortBits };

struct CommandInfo {
  protocol::CommandCode code;
  std::uint8_t codeCount;  ///< consecutive codes from `code` that the row covers
  std::string_view name;
  std::string_view meaning;
  std::size_t frameLength;
  Effect effect;
  Axis axis;      ///< motion rows only
  int direction;  ///< motion rows only: +1 or -1 starts that way, 0 stops
};

using protocol::CommandCode;
using protocol::kDataFrameLength;
using protocol::kShortFrameLength;

// Positive directions: right, up, far, in, open.
inline constexpr CommandInfo kCommands[] = {
    {CommandCode::PanLeft, 1, "PanLeft", "start panning left", kShortFrameLength, Effect::Motion,
     Axis::Pan, -1},
    {CommandCode::PanRight, 1, "PanRight", "start panning right", kShortFrameLength, Effect::Motion,
     Axis::Pan, +1},
    {CommandCode::PanStop, 1, "PanStop", "stop panning", kShortFrameLength, Effect::Motion,
     Axis::Pan, 0},
    {CommandCode::TiltUp, 1, "TiltUp", "start tilting up", kShortFrameLength, Effect::Motion,
     Axis::Tilt, +1},
    {CommandCode::TiltDown, 1, "TiltDown", "start tilting down", kShortFrameLength, Effect::Motion,
     Axis::Tilt, -1},
    {CommandCode::TiltStop, 1, "TiltStop", "stop tilting", kShortFrameLength, Effect::Motion,
     Axis::Tilt, 0},
    {CommandCode::FocusNear, 1, "FocusNear", "start focusing nearer", kShortFrameLength,
     Effect::Motion, Axis::Focus, -1},
    {CommandCode::FocusFar, 1, "FocusFar", "start focusing farther", kShortFrameLength,
     Effect::Motion, Axis::Focus, +1},
    {CommandCode::FocusStop, 1, "FocusStop", "stop focusing", kShortFrameLength, Effect::Motion,
     Axis::Focus, 0},
    {CommandCode::ZoomIn, 1, "ZoomIn", "start zooming in", kShortFrameLength, Effect::Motion,
     Axis::Zoom, +1},
    {CommandCode::ZoomOut, 1, "ZoomOut", "start zooming out", kShortFrameLength, Effect::Motion,
     Axis::Zoom, -1},
    {CommandCode::ZoomStop, 1, "ZoomStop", "stop zooming", kShortFrameLength, Effect::Motion,
     Axis::Zoom, 0},
    {CommandCode::IrisOpen, 1, "IrisOpen", "start opening the iris", kShortFrameLength,
     Effect::Motion, Axis::Iris, +1},
    {CommandCode::IrisClose, 1, "IrisClose", "start closing the iris", kShortFrameLength,
     Effect::Motion, Axis::Iris, -1},
    {CommandCode::IrisStop, 1, "IrisStop", "stop the iris", kShortFrameLength, Effect::Motion,
     Axis::Iris, 0},
    {CommandCode::ConfigMenu, 1, "ConfigMenu", "configuration menu", kDataFrameLength, Effect::Menu,
     Axis::Pan, 0},
    {CommandCode::PortBitsBase, 16, "PortBits", "set the four port bits", kShortFrameLength,
     Effect::PortBits, Axis::Pan, 0},
};
static_assert(std::size(kCommands) == 17);

/// The row covering a command byte, or nullptr for a byte that is no command.
const CommandInfo* findCommand(std::uint8_t code);

/// The first byte of every frame.
constexpr bool isAddressByte(std::uint8_t byte) {
  return byte < 0x80;
}

}  // namespace viewpost::camsim
