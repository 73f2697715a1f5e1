// The host device that stands for the first serial port ("COM1"): the path fixed when the
// program is built (VIEWPOST_COM1_DEVICE), which a test may replace, for example by the slave of
// a pseudo-terminal.
#pragma once

#include <string>

#include "line/line_types.h"

namespace viewpost::line {

/// The path the first serial port is opened at.
const std::string& firstPortPath();

/// Makes the first serial port another path (empty: the built-in path again).
void setFirstPortPath(std::string path);

/// How the first serial port paces its bytes: as the port needs, unless a test says otherwise.
BytePacing firstPortPacing();
void setFirstPortPacing(BytePacing pacing);

}  // namespace viewpost::line
