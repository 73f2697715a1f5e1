// The console's main routine: set the screen, ask for the camera's address, open the camera
// line, show the help screen, then turn each key into its action until Alt-Q.
//
// One pass of the loop takes at most one key. A key is time-stamped before its action runs; the
// pass then waits until the clock has moved kPacingInterval from that stamp and throws away
// whatever the camera has sent meanwhile. An empty poll sleeps until a key comes instead of
// polling again at once; nothing else differs from a loop that polls without pause.
//
// While the line is quiet, the end of the interval can change nothing: the drain there would
// find nothing, and the loop would go on to wait for a key. So a pass that will go on waits,
// from a quiet line, without a time-out for a key or for the line's activity, whichever comes
// first; woken before the end it sleeps to the end and drains as above, woken at or after it
// the pass is over (what came after the end waits for the next key's drain, as it would have).
#pragma once

#include <chrono>

#include "protocol/command_packet.h"

namespace viewpost::console {

/// The program's main routine; ends the program through runtime::endProgram.
[[noreturn]] void runConsole();

/// Asks for the address until the operator types one from 1 to 99.
protocol::CameraAddress promptForAddress();

/// Prints the help screen.
void showKeyHelp();

/// One pass of the main loop.
void runLoopPass();

/// With the line quiet, waits for a key or the line's activity; true when the clock reads at
/// least kPacingInterval away from keyTime by then, the line having been quiet at that moment.
/// False, at once, when the line is not quiet, the interval is over already or the terminal
/// cannot be woken; false too when woken before the interval is over.
bool waitWhileLineQuiet(float keyTime);

/// Returns once the clock reads at least kPacingInterval away from keyTime.
void waitPacingInterval(float keyTime);

/// Reads and throws away the bytes the camera line holds now.
void drainReplies();

/// How long the stop at an end from outside or a fatal error may take on the line, all packets
/// together.
inline constexpr std::chrono::milliseconds kStopAtEndLimit{1000};

/// The end of a console whose operator has gone (a signal, a hung-up terminal) or can no longer
/// use it (a fatal error): while the line is open, the stop of every movement that runs, as
/// Space sends it, for at most kStopAtEndLimit; what the hand-shake holds back longer is given
/// up without an error.
void stopCameraAtEnd();

/// How long a stop of the process (SIGTSTP) waits for the bytes on their way to the camera. A
/// key's packets, Space's five stops at the most (15 bytes, 31 ms at 4800 baud), leave well
/// within it; a hand-shake that holds them longer could hold them for its whole time-out, and
/// the stop is not to wait that long: what is left then goes on after the stop.
inline constexpr std::chrono::milliseconds kFinishBeforeStopLimit{100};

/// Before the process stops: while the line is open, the bytes written go out, for at most
/// kFinishBeforeStopLimit, so that the stop tears no packet.
void finishSendingBeforeStop();

}  // namespace viewpost::console
