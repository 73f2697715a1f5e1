// Whether standard input is the keyboard and standard output the screen.
//
// Decided once, at start: a stream is the console when it is the controlling terminal itself;
// a file, a pipe or another terminal device makes it redirected. A redirected standard input
// gives its bytes as keys (keys.h, line_input.h); a redirected standard output takes the lines,
// the prompt and the messages, each line ended with CR LF (screen.h).
#pragma once

namespace viewpost::terminal {

/// Decides (once) whether standard input and output are the console.
void noteStandardStreams();

/// Standard input is the console's keyboard.
bool inputIsConsole();

/// Standard output is the console's screen.
bool outputIsScreen();

}  // namespace viewpost::terminal
