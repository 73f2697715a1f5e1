// The keyboard's side of a terminal: the bytes a key sends, turned back into PC keys.
//
// A terminal sends a key as its character (UTF-8), a control byte, or an escape sequence; Alt
// comes as Esc in front of the key. A terminal that sets the eighth bit for Alt instead (xterm's
// eightBitInput, which reaches a program inside tmux or screen as UTF-8) turns Alt-q into the
// letter ñ: every character beyond ASCII is read as the letter it is, never as an Alt key, so
// that typing a letter cannot quit. kKeySequences (key_sequences.cpp) holds the sequences of
// xterm, VTE, kitty, rxvt, tmux, screen and the Linux console as data rows, with templates for
// the modifier forms; the kitty keyboard protocol's CSI u forms are read besides. decodeKey looks
// at the bytes at the front and answers complete (with the key and its length), or partial: the
// bytes so far begin a sequence and the rest may follow. A lone Esc is partial too, since Alt-Q
// begins with it, and Esc then Q typed by hand within kEscapeTimeout is Alt-Q. Keys outside the
// PC set decode to KeyEvent::Kind::Unmapped, characters the PC set lacks to no key at all.
//
// A sequence is never read as the keys of its bytes: a line (SSH, a busy machine) may hold its
// bytes apart, and the tail of Up, ESC [ A, read on its own is the letter A. So the rest of a
// sequence may take as long as kEscapeTimeout after each byte, as tmux's escape-time allows;
// one cut short then stands as it is only when it is a key by itself (a lone Esc, Alt-O, Alt-[)
// and is dropped whole otherwise, and one broken by a byte that cannot go on in it is dropped up
// to that byte. A tail that comes after the time-out is dropped too: the buffer keeps the bytes
// of the sequence it cut short, and what then comes and goes on from them (after a lone Esc,
// only a [ or an O does) is no key of its own.
//
// KeyBuffer keeps the bytes that came and not yet taken, in order, so that keys typed in a burst
// come out one at a time and a sequence that came in parts is read whole.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "terminal/terminal_host.h"

namespace viewpost::terminal {

enum class Match { Complete, Partial };

struct DecodedKey {
  Match match = Match::Complete;
  /// The bytes the key takes (when complete).
  std::size_t length = 0;
  /// Kind::None when the bytes give no key (a character the PC set lacks).
  KeyEvent event;
};

/// Decodes the key at the front of bytes, which is not empty. With cutShort, no more bytes are
/// coming for it, so the answer is never partial.
DecodedKey decodeKey(std::span<const std::uint8_t> bytes, bool cutShort);

/// How long the next byte of an escape sequence may take to follow the one before.
inline constexpr std::chrono::milliseconds kEscapeTimeout{500};

using KeyClock = std::chrono::steady_clock;

struct KeyBuffer {
  std::array<std::uint8_t, 512> bytes{};
  std::size_t length = 0;
  /// When bytes last came; a partial sequence is cut short kEscapeTimeout after it.
  KeyClock::time_point lastArrival{};
  /// The first cutHead bytes are a sequence cut short and taken already, kept so that its rest,
  /// should it still come, is dropped with it.
  std::size_t cutHead = 0;
};

/// The room for more bytes, at the end of the buffer.
std::span<std::uint8_t> freeSpace(KeyBuffer& buffer);

/// Adds count bytes, just written into freeSpace, that came at now.
void noteArrival(KeyBuffer& buffer, std::size_t count, KeyClock::time_point now);

/// Appends bytes that came at now (as many as there is room for).
void appendBytes(KeyBuffer& buffer, std::span<const std::uint8_t> bytes, KeyClock::time_point now);

/// Takes the oldest key; Kind::None when there is none, or when the bytes at the front are a
/// sequence whose rest may still come.
KeyEvent takeKeyEvent(KeyBuffer& buffer, KeyClock::time_point now);

enum class BufferState { Empty, KeyReady, WaitingForRest };

BufferState bufferState(const KeyBuffer& buffer);

/// When the sequence waiting at the front is cut short (for BufferState::WaitingForRest).
inline KeyClock::time_point restDeadline(const KeyBuffer& buffer) {
  return buffer.lastArrival + kEscapeTimeout;
}

inline void clearKeyBuffer(KeyBuffer& buffer) {
  buffer.length = 0;
  buffer.cutHead = 0;
}

}  // namespace viewpost::terminal
