// The operator terminal's key decoder on arbitrary byte streams, split at arbitrary points.
//
// The first input byte picks the cuts and the pauses between the pieces; the other bytes are
// what a terminal sent. The stream decoded in one piece, with whatever is left partial at its
// end cut short, is the reference: every key takes at least one byte and no more than there
// are, and only an incomplete sequence at the stream's end is partial. Prefixes of a key decide
// it as the whole stream does, or wait for more. The stream is then fed to a key buffer in
// pieces, one byte at a time and in the picked chunks, with pauses shorter than the escape
// time-out, and must give the same keys; and it is pushed through the key poll of the fake
// terminal, which must give the same keys as PC key strings (Ctrl-Break dropped, keys outside
// the PC set as empty polls).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "terminal/key_string.h"
#include "terminal/keys.h"
#include "terminal/terminal_host.h"
#include "terminal/vt/key_sequences.h"
#include "tests/doubles/fake_terminal.h"

namespace viewpost::terminal {
namespace {

using fuzz::check;
using Stream = std::span<const std::uint8_t>;

// The prefixes a key is looked at through: all up to a few bytes past its end, then a few
// longer ones, the longest beyond any sequence the decoder may wait on.
constexpr std::size_t kPrefixesPastTheKey = 2;
constexpr std::size_t kLongerPrefixes[] = {16, 32, 64};
constexpr std::size_t kLongestPrefixTried = 64;

bool isKey(const KeyEvent& event) {
  return event.kind != KeyEvent::Kind::None;
}

void checkEvent(const KeyEvent& event) {
  if (event.kind == KeyEvent::Kind::Character)
    check(event.code != 0, "a character key has a code from 1 to 255");
  if (event.kind == KeyEvent::Kind::Extended)
    check(event.code != 0, "an extended key has a scan code");
}

// The stream in one piece: complete keys while bytes follow, then, once the rest is partial,
// the rest cut short as when the time-out has passed.
std::vector<KeyEvent> decodeWhole(Stream stream) {
  std::vector<KeyEvent> keys;
  bool cutShort = false;
  std::size_t at = 0;
  while (at < stream.size()) {
    const Stream rest = stream.subspan(at);
    const DecodedKey decoded = decodeKey(rest, cutShort);
    if (decoded.match == Match::Partial) {
      check(!cutShort, "a key cut short is never partial");
      cutShort = true;
      continue;
    }
    check(decoded.length >= 1 && decoded.length <= rest.size(), "a key takes bytes it has");
    checkEvent(decoded.event);
    const auto checkPrefix = [&](std::size_t length) {
      const DecodedKey prefix = decodeKey(rest.first(length), false);
      check(prefix.match == Match::Partial ||
                (prefix.length == decoded.length && prefix.event == decoded.event),
            "a prefix is decoded as the whole stream is, or waits for more");
    };
    const std::size_t nearby = std::min(rest.size(), decoded.length + kPrefixesPastTheKey);
    for (std::size_t length = 1; length <= nearby; ++length)
      checkPrefix(length);
    for (const std::size_t length : kLongerPrefixes) {
      if (length > nearby && length <= rest.size())
        checkPrefix(length);
    }
    if (isKey(decoded.event))
      keys.push_back(decoded.event);
    at += decoded.length;
  }
  return keys;
}

// Takes the keys the buffer holds at `now`; afterwards nothing is ready.
void takeReady(KeyBuffer& buffer, KeyClock::time_point now, std::vector<KeyEvent>& keys) {
  for (KeyEvent event = takeKeyEvent(buffer, now); isKey(event); event = takeKeyEvent(buffer, now))
    keys.push_back(event);
  check(bufferState(buffer) != BufferState::KeyReady, "taking stops only when no key is ready");
}

std::vector<KeyEvent> decodeInChunks(const std::vector<Stream>& chunks, std::uint8_t seed) {
  KeyBuffer buffer;
  KeyClock::time_point now{std::chrono::hours(1)};
  std::vector<KeyEvent> keys;
  std::uint32_t pause = seed * 2654435761u + 1;
  for (const Stream chunk : chunks) {
    // A pause since the last bytes came (an empty piece is no arrival), shorter than the time-out.
    pause = pause * 1103515245u + 12345u;
    if (!chunk.empty())
      now += std::chrono::milliseconds((pause >> 16) % kEscapeTimeout.count());
    const std::size_t before = buffer.length;
    appendBytes(buffer, chunk, now);
    check(buffer.length == before + chunk.size(), "the buffer has room for every piece");
    takeReady(buffer, now, keys);
  }
  takeReady(buffer, now + kEscapeTimeout, keys);
  check(bufferState(buffer) == BufferState::Empty, "after the time-out every byte is taken");
  return keys;
}

KeyString keyStringOf(const KeyEvent& event) {
  return event.kind == KeyEvent::Kind::Character ? KeyString::character(event.code)
                                                 : KeyString::extended(event.code);
}

// What the key poll makes of the keys: Ctrl-Break dropped, keys outside the PC set empty polls.
std::vector<KeyString> pollStrings(const std::vector<KeyEvent>& keys) {
  std::vector<KeyString> strings;
  for (const KeyEvent& event : keys) {
    if (event.kind == KeyEvent::Kind::Character || event.kind == KeyEvent::Kind::Extended)
      strings.push_back(keyStringOf(event));
  }
  return strings;
}

/// Polls once; false when the poll was empty.
bool pollInto(std::vector<KeyString>& strings) {
  const KeyString key = pollKey();
  if (key.empty())
    return false;
  check((key.length() == 1 && key[0] != 0) || (key.length() == 2 && key[0] == 0),
        "a key string is a character from 1 to 255 or NUL and a scan code");
  const bool letter = key.length() == 1 && key[0] >= 'a' && key[0] <= 'z';
  check(
      toUpper(key) == (letter ? KeyString::character(static_cast<std::uint8_t>(key[0] - 32)) : key),
      "upper-casing changes the letters a to z only");
  strings.push_back(key);
  return true;
}

std::vector<KeyString> pollInChunks(const std::vector<Stream>& chunks) {
  FakeTerminal terminal;
  std::vector<KeyString> strings;
  for (const Stream chunk : chunks) {
    terminal.pushBytes({reinterpret_cast<const char*>(chunk.data()), chunk.size()});
    // Poll until only a partial sequence is left, as far as empty polls can tell: each takes a
    // key outside the PC set, or finds the rest of a sequence missing. Stopping too early would
    // only leave keys for later polls, so a bound on empty polls in a row keeps this quick.
    std::size_t emptyPolls = 0;
    while (terminal.keysQueued() && emptyPolls <= chunk.size() + 2)
      emptyPolls = pollInto(strings) ? 0 : emptyPolls + 1;
  }
  std::size_t polls = 0;
  while (terminal.keysQueued()) {
    check(++polls <= 2 * kLongestPrefixTried, "the key poll takes every byte");
    waitForKey();  // cuts a partial sequence short
    pollInto(strings);
  }
  return strings;
}

void checkStream(Stream stream, std::uint8_t seed) {
  const std::vector<KeyEvent> whole = decodeWhole(stream);
  const std::vector<Stream> single = fuzz::singleBytes(stream);
  const std::vector<Stream> chunks = fuzz::seededChunks(stream, seed);
  check(decodeInChunks(single, seed) == whole, "single bytes decode as one piece");
  check(decodeInChunks(chunks, seed) == whole, "chunks decode as one piece");
  if (stream.size() <= KeyBuffer{}.bytes.size())
    check(decodeInChunks({stream}, seed) == whole, "the buffer decodes as one piece");
  const std::vector<KeyString> strings = pollStrings(whole);
  check(pollInChunks(single) == strings, "single bytes poll as one piece decodes");
  check(pollInChunks(chunks) == strings, "chunks poll as one piece decodes");
}

}  // namespace
}  // namespace viewpost::terminal

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  viewpost::terminal::checkStream(std::span(data + 1, size - 1), data[0]);
  return 0;
}
