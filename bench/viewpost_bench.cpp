// The benchmark: viewpost beside picocom and a trivial relay, on the same pseudo-terminal set-up,
// in one run.
//
// Each program gets its own controlling terminal (80 by 30) and its own port pseudo-terminal;
// the bench types keys on the terminal and timestamps the bytes that reach the port's master.
//   1. start-up, repeated: viewpost from exec to its address prompt drawn; the peers, which draw
//      nothing, from exec to the first of a stream of keys typed every 100 us reaching the port;
//   2. one long session of all three side by side: 10 idle seconds (viewpost with its help
//      screen up), then the latency run, the three programs taking turns key by key so that
//      they share the machine's state, and CPU per key over that run; peak resident memory;
//   3. viewpost alone: a burst of 15 keys typed at once, as many as its type-ahead holds, the
//      gaps between their packets;
//   4. in process: 5,000 bytes through the camera line on the simulated port at 4800 baud.
// Besides its absolute targets, viewpost is held against picocom in the same run: CPU per key at
// most 1.5 times picocom's, peak resident memory at most 1.25 times, start-up to the prompt no
// longer than picocom's to its first byte, and the key-to-wire latency (median no more than
// picocom's and 1.10 times the relay's, p99 under 1 ms). The closing lines say whether those
// four are met, and then which of all the table's targets this run missed. The table goes to
// standard output and into the results file, which holds that one run only (what was learnt from
// many runs is in doc/bench-findings.md); the exit status is 1 when any target is missed.
// With --cpu N the benchmark and every program it starts run on that one CPU.
#include <poll.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "figures.h"
#include "line_throughput.h"
#include "pty_process.h"
#include "tests/support/pacing_gaps.h"

namespace bench {
namespace {

constexpr unsigned short kRows = 30;
constexpr unsigned short kColumns = 80;
constexpr Nanoseconds kMs = 1'000'000;
constexpr Nanoseconds kSecond = 1000 * kMs;
/// The least time between two keys typed at one program in the latency run: beyond viewpost's
/// pacing interval, which may last up to 60 ms on its hundredths clock.
constexpr Nanoseconds kKeySpacing = 75 * kMs;
/// How much earlier or later than the clock's arithmetic a pacing gap may be measured: each
/// packet is timed by the read that brought it, and the console wakes a little after the
/// hundredth that ends its wait, later still on a busy machine.
constexpr double kPacingEarlyMs = 1;
constexpr double kPacingLateMs = 5;
constexpr double kPacingMedianSlackMs = 3;

// ---------------------------------------------------------------------------------------------
// What viewpost sends for each key: the command packets of address 1.

constexpr std::uint8_t kAddress = 1;

struct KeyPress {
  std::string_view name;
  std::string_view bytes;  ///< as an xterm sends the key
  std::uint8_t command;
  int data;  ///< the menu's data byte, or -1 for a three-byte packet
};

// Every key twice, so that each press sends exactly one packet (start, then stop; a port bit on,
// then all off; the menu with data 1, then 2) and the cycle ends where it began, all idle.
constexpr KeyPress kCycle[] = {
    {"Right", "\x1b[C", 0x82, -1}, {"Right", "\x1b[C", 0x83, -1}, {"Up", "\x1b[A", 0x84, -1},
    {"Up", "\x1b[A", 0x86, -1},    {"z", "z", 0x8A, -1},          {"z", "z", 0x8C, -1},
    {"a", "a", 0x88, -1},          {"a", "a", 0x89, -1},          {"q", "q", 0x90, -1},
    {"q", "q", 0x92, -1},          {"Left", "\x1b[D", 0x81, -1},  {"Left", "\x1b[D", 0x83, -1},
    {"Down", "\x1b[B", 0x85, -1},  {"Down", "\x1b[B", 0x86, -1},  {"x", "x", 0x8B, -1},
    {"x", "x", 0x8C, -1},          {"s", "s", 0x87, -1},          {"s", "s", 0x89, -1},
    {"w", "w", 0x91, -1},          {"w", "w", 0x92, -1},          {"F1", "\x1bOP", 0xE1, -1},
    {"F1", "\x1bOP", 0xE0, -1},    {"F2", "\x1bOQ", 0xE2, -1},    {"F2", "\x1bOQ", 0xE0, -1},
    {"F3", "\x1bOR", 0xE4, -1},    {"F3", "\x1bOR", 0xE0, -1},    {"F4", "\x1bOS", 0xE8, -1},
    {"F4", "\x1bOS", 0xE0, -1},    {"F10", "\x1b[21~", 0xCC, 1},  {"F10", "\x1b[21~", 0xCC, 2},
};
constexpr std::size_t kCycleLength = std::size(kCycle);

const KeyPress& pressAt(std::size_t i) {
  return kCycle[i % kCycleLength];
}

std::string packetOf(const KeyPress& press) {
  std::string packet{static_cast<char>(kAddress), static_cast<char>(press.command)};
  unsigned sum = kAddress + press.command;
  if (press.data >= 0) {
    packet += static_cast<char>(press.data);
    sum += static_cast<unsigned>(press.data);
  }
  packet += static_cast<char>((0u - sum) & 0xFF);
  return packet;
}

// ---------------------------------------------------------------------------------------------
// The programs.

struct Options {
  std::string viewpost;
  std::string com1;  ///< the path viewpost was built to open as its first serial port
  std::string picocom = "/usr/bin/picocom";
  std::string results;
  /// Said of the machine on the results' first line, e.g. that other work shared it.
  std::string machineNote;
  std::string sourceVersion;
  /// Where to write every key's latency, one line a key, for a closer look; none by default.
  std::string latencies;
  /// The one CPU that the benchmark and the programs it starts run on; any CPU by default. On
  /// one CPU no wake-up crosses to another, whose cost on a virtual machine depends on where the
  /// scheduler happened to place each program for the run.
  std::optional<int> cpu;
  int keys = 240;
  int idleSeconds = 10;
  int starts = 21;
  /// As many keys as the console's type-ahead holds; more are dropped with the bell.
  int burst = 15;
  std::size_t lineBytes = 5000;
};

enum class Kind { Viewpost, Picocom, Relay };

struct Program {
  Kind kind;
  std::unique_ptr<Subject> subject;
  Nanoseconds execAt = 0;
  Nanoseconds readyAt = 0;
};

const char* nameOf(Kind kind) {
  switch (kind) {
    case Kind::Viewpost:
      return "viewpost";
    case Kind::Picocom:
      return "picocom";
    case Kind::Relay:
      return "relay";
  }
  return "?";
}

std::vector<std::string> argvOf(Kind kind, const Options& options, const std::string& port) {
  switch (kind) {
    case Kind::Viewpost:
      return {options.viewpost};
    case Kind::Picocom:
      return {options.picocom, "-b", "4800", "--noreset", "--quiet", port};
    case Kind::Relay:
      return {"/bin/sh", "-c", "stty raw -echo && exec cat > " + port};
  }
  return {};
}

/// Reads what has reached the port, without waiting.
std::string readPort(int fd) {
  std::string bytes;
  char chunk[512];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0)
      return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

/// Waits up to the deadline for the port to become readable; the time it did.
std::optional<Nanoseconds> waitForPort(int fd, Nanoseconds deadline) {
  for (;;) {
    const Nanoseconds now = monotonicNow();
    if (now >= deadline)
      return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const Nanoseconds left = deadline - now;
    const timespec timeout{static_cast<time_t>(left / kSecond), static_cast<long>(left % kSecond)};
    const int ready = ::ppoll(&p, 1, &timeout, nullptr);
    if (ready > 0 && (p.revents & POLLIN) != 0)
      return monotonicNow();
    if (ready < 0 && errno != EINTR)
      throw std::runtime_error("poll on the port failed");
  }
}

/// Reads the port until it holds count bytes or the deadline passes.
std::string readPortBytes(int fd, std::size_t count, Nanoseconds deadline) {
  std::string bytes = readPort(fd);
  while (bytes.size() < count && waitForPort(fd, deadline))
    bytes += readPort(fd);
  return bytes;
}

/// Starts the program on fresh pseudo-terminals and waits until it is ready for keys: viewpost
/// with its prompt drawn, the peers with a first key through to the port. readyAt is the moment
/// that showed it.
Program startProgram(Kind kind, const Options& options) {
  Program program{
      kind,
      std::make_unique<Subject>(nameOf(kind), openPty(kRows, kColumns), openPty(kRows, kColumns)),
      0, 0};
  Subject& s = *program.subject;
  if (kind == Kind::Viewpost) {
    std::error_code ignored;
    std::filesystem::remove(options.com1, ignored);
    std::filesystem::create_symlink(s.portPath(), options.com1);
  }
  program.execAt = s.start(argvOf(kind, options, s.portPath()));
  const Nanoseconds deadline = program.execAt + 5 * kSecond;
  if (kind == Kind::Viewpost) {
    const std::optional<Nanoseconds> drawn = s.waitForScreen("Camera address ?", deadline);
    if (!drawn)
      throw std::runtime_error("viewpost drew no address prompt; it drew: " + s.screen());
    program.readyAt = *drawn;
    return program;
  }
  // The peers draw nothing: a key typed every 100 us shows when they relay.
  for (;;) {
    s.type("a");
    s.readScreen();
    const std::optional<Nanoseconds> relayed = waitForPort(s.portFd(), monotonicNow() + kMs / 10);
    if (relayed) {
      program.readyAt = *relayed;
      break;
    }
    if (monotonicNow() >= deadline)
      throw std::runtime_error(std::string(nameOf(kind)) + " relayed no key");
  }
  // The keys still in flight.
  sleepUntil(monotonicNow() + 50 * kMs);
  readPort(s.portFd());
  s.readScreen();
  return program;
}

/// Answers viewpost's prompt and waits for the help screen.
void answerPrompt(Program& program) {
  Subject& s = *program.subject;
  s.type("1\r");
  if (!s.waitForScreen("Use [ALT-Q] to quit", monotonicNow() + 15 * kSecond))
    throw std::runtime_error("viewpost showed no help screen; it drew: " + s.screen());
}

int quit(Program& program) {
  Subject& s = *program.subject;
  switch (program.kind) {
    case Kind::Viewpost:
      s.type("\x1bq");  // Alt-Q
      break;
    case Kind::Picocom:
      s.type("\x01\x18");  // Ctrl-A Ctrl-X
      break;
    case Kind::Relay:
      ::kill(s.pid(), SIGTERM);
      break;
  }
  return s.waitForExit(monotonicNow() + 5 * kSecond);
}

// ---------------------------------------------------------------------------------------------
// The measurements.

struct PeerFigures {
  Summary startupMs;
  Summary latencyMs;
  double idleCpuMs = -1;
  double idleSeconds = 0;
  double cpuPerKeyMs = -1;
  long peakKiB = -1;
  int wrongPackets = 0;
  int missingPackets = 0;
  int exitStatus = -1;
};

struct PacingFigures {
  Summary gapsMs;
  std::size_t packets = 0;
  bool inOrder = false;
  /// The local time of day, in seconds since midnight, when the burst was typed.
  double typedAt = 0;
};

/// The local time of day in seconds since midnight, as the console's clock reads it before it
/// rounds to hundredths and to single precision.
double secondsSinceMidnight() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return (local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59) +
         static_cast<double>(now.tv_nsec) / kSecond;
}

std::vector<double> measureStartups(Kind kind, const Options& options, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    Program program = startProgram(kind, options);
    times.push_back(static_cast<double>(program.readyAt - program.execAt) / kMs);
    Subject& s = *program.subject;
    if (kind == Kind::Viewpost) {
      s.type("\x03");  // Ctrl-C at the prompt: "*Break*", then a key to return to the system
      s.waitForScreen("Hit any key", monotonicNow() + 5 * kSecond);
      // The type-ahead is discarded before the key is awaited: typed until it ends.
      int status = -1;
      for (int tries = 0; tries < 100 && status < 0; ++tries) {
        s.type(" ");
        status = s.waitForExit(monotonicNow() + 50 * kMs, false);
      }
      if (status != 0)
        throw std::runtime_error("viewpost ended with " + std::to_string(status) +
                                 " after a break at the prompt; it drew: " + s.screen());
    } else {
      quit(program);
    }
  }
  return times;
}

/// One key on one program: the time from typing it to the first byte at the port.
struct KeyResult {
  std::optional<double> latencyMs;
  bool rightBytes = false;
};

KeyResult typeKey(Subject& s, std::string_view key, const std::string& expected) {
  readPort(s.portFd());
  s.readScreen();
  const Nanoseconds typedAt = monotonicNow();
  s.type(key);
  const std::optional<Nanoseconds> arrived = waitForPort(s.portFd(), typedAt + kSecond);
  KeyResult result;
  if (!arrived)
    return result;
  result.latencyMs = static_cast<double>(*arrived - typedAt) / kMs;
  const std::string got = readPortBytes(s.portFd(), expected.size(), *arrived + 200 * kMs);
  result.rightBytes = got == expected;
  return result;
}

PacingFigures measureBurst(Subject& s, int count) {
  std::string typed;
  std::vector<std::string> packets;
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) {
    typed += pressAt(static_cast<std::size_t>(i)).bytes;
    packets.push_back(packetOf(pressAt(static_cast<std::size_t>(i))));
    total += packets.back().size();
  }
  readPort(s.portFd());
  const double typedAt = secondsSinceMidnight();
  s.type(typed);
  // Each byte with the time of the read that brought it.
  std::string received;
  std::vector<Nanoseconds> times;
  const Nanoseconds deadline = monotonicNow() + (count * 100 + 2000) * kMs;
  while (received.size() < total) {
    const std::optional<Nanoseconds> at = waitForPort(s.portFd(), deadline);
    if (!at)
      break;
    const std::string bytes = readPort(s.portFd());
    received += bytes;
    times.insert(times.end(), bytes.size(), *at);
    s.readScreen();
  }
  PacingFigures figures;
  std::vector<double> gaps;
  std::size_t offset = 0;
  bool inOrder = received.size() == total;
  std::optional<Nanoseconds> previous;
  for (const std::string& packet : packets) {
    if (offset + packet.size() > received.size()) {
      inOrder = false;
      break;
    }
    if (received.compare(offset, packet.size(), packet) != 0)
      inOrder = false;
    if (previous)
      gaps.push_back(static_cast<double>(times[offset] - *previous) / kMs);
    previous = times[offset];
    offset += packet.size();
    ++figures.packets;
  }
  figures.inOrder = inOrder;
  figures.gapsMs = summarise(gaps);
  figures.typedAt = typedAt;
  return figures;
}

/// Every figure of a run, for the report: the three programs' (in the order of kKinds), the
/// burst's and the line's, and the load average when the run began.
struct RunFigures {
  PeerFigures peers[3];
  PacingFigures pacing;
  ThroughputFigures line;
  std::string loadAtStart;
};

constexpr Kind kKinds[] = {Kind::Viewpost, Kind::Picocom, Kind::Relay};

/// Start-up, the three programs in turn.
void measureStartupsInTurn(const Options& options, PeerFigures (&figures)[3]) {
  std::cerr << "start-up: " << options.starts << " starts each\n";
  std::vector<double> startups[3];
  for (int i = 0; i < options.starts; ++i) {
    for (int k = 0; k < 3; ++k) {
      const std::vector<double> one = measureStartups(kKinds[k], options, 1);
      startups[k].insert(startups[k].end(), one.begin(), one.end());
    }
  }
  for (int k = 0; k < 3; ++k)
    figures[k].startupMs = summarise(startups[k]);
}

/// The idle seconds of the session, viewpost with its help screen up.
void measureIdle(const Options& options, std::vector<Program>& programs,
                 PeerFigures (&figures)[3]) {
  std::cerr << "idle: " << options.idleSeconds << " s\n";
  Nanoseconds idleCpu[3];
  for (int k = 0; k < 3; ++k)
    idleCpu[k] = programs[k].subject->cpuTime();
  const Nanoseconds idleFrom = monotonicNow();
  sleepUntil(idleFrom + options.idleSeconds * kSecond);
  const Nanoseconds idleTo = monotonicNow();
  for (int k = 0; k < 3; ++k) {
    figures[k].idleCpuMs = static_cast<double>(programs[k].subject->cpuTime() - idleCpu[k]) / kMs;
    figures[k].idleSeconds = static_cast<double>(idleTo - idleFrom) / kSecond;
    programs[k].subject->readScreen();
  }
}

/// The latency run of the session, and CPU per key over it; each key's latency goes to the
/// log, when it is open.
void measureLatency(const Options& options, std::vector<Program>& programs,
                    std::ofstream& latencyLog, PeerFigures (&figures)[3]) {
  std::cerr << "latency: " << options.keys << " keys each, taking turns\n";
  std::mt19937 random(20240611);
  std::vector<double> latencies[3];
  Nanoseconds cpuBefore[3];
  for (int k = 0; k < 3; ++k)
    cpuBefore[k] = programs[k].subject->cpuTime();
  std::uniform_int_distribution<Nanoseconds> spacing(25 * kMs, 35 * kMs);
  // The turns rotate, so that each program follows each other one; a program's next key may then
  // come only two turns after its last, and waits for the rest of its spacing.
  Nanoseconds lastKeyAt[3] = {0, 0, 0};
  for (int i = 0; i < options.keys; ++i) {
    for (int turn = 0; turn < 3; ++turn) {
      const int k = (i + turn) % 3;
      Subject& s = *programs[k].subject;
      sleepUntil(std::max(monotonicNow(), lastKeyAt[k] + kKeySpacing));
      lastKeyAt[k] = monotonicNow();
      std::string_view key = "a";
      std::string expected = "a";
      if (kKinds[k] == Kind::Viewpost) {
        key = pressAt(static_cast<std::size_t>(i)).bytes;
        expected = packetOf(pressAt(static_cast<std::size_t>(i)));
      }
      const KeyResult result = typeKey(s, key, expected);
      if (latencyLog.is_open() && result.latencyMs)
        latencyLog << nameOf(kKinds[k]) << ' '
                   << (kKinds[k] == Kind::Viewpost ? pressAt(static_cast<std::size_t>(i)).name
                                                   : "a")
                   << ' ' << *result.latencyMs << '\n';
      if (result.latencyMs)
        latencies[k].push_back(*result.latencyMs);
      else
        ++figures[k].missingPackets;
      if (result.latencyMs && !result.rightBytes)
        ++figures[k].wrongPackets;
      sleepUntil(monotonicNow() + spacing(random));
    }
  }
  sleepUntil(monotonicNow() + 200 * kMs);
  for (int k = 0; k < 3; ++k) {
    figures[k].latencyMs = summarise(latencies[k]);
    figures[k].cpuPerKeyMs =
        static_cast<double>(programs[k].subject->cpuTime() - cpuBefore[k]) / kMs / options.keys;
  }
}

/// One session of the three side by side: idle, the latency run, then the burst on
/// viewpost; at its end each program's peak memory and how it ended when told to quit.
void measureSession(const Options& options, std::ofstream& latencyLog, RunFigures& figures) {
  std::vector<Program> programs;
  for (const Kind kind : kKinds)
    programs.push_back(startProgram(kind, options));
  answerPrompt(programs[0]);
  sleepUntil(monotonicNow() + 500 * kMs);
  for (Program& p : programs)
    p.subject->readScreen();

  measureIdle(options, programs, figures.peers);
  measureLatency(options, programs, latencyLog, figures.peers);

  std::cerr << "pacing: a burst of " << options.burst << " keys\n";
  figures.pacing = measureBurst(*programs[0].subject, options.burst);
  sleepUntil(monotonicNow() + 200 * kMs);

  for (int k = 0; k < 3; ++k) {
    figures.peers[k].peakKiB = programs[k].subject->peakResidentKiB();
    figures.peers[k].exitStatus = quit(programs[k]);
  }
  programs.clear();
  std::filesystem::remove(options.com1);
}

// ---------------------------------------------------------------------------------------------
// The report.

std::string fixed(double value, int decimals) {
  if (value < 0)
    return "n/a";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string ratio(double ours, double theirs) {
  if (ours < 0 || theirs <= 0)
    return "n/a";
  return fixed(ours / theirs, 2) + "x";
}

struct Row {
  std::string figure;
  double viewpost;
  double picocom;  ///< < 0: not measured for it
  double relay;
  int decimals;
  std::string target;
  std::optional<bool> met;
};

/// One of the targets that set viewpost against picocom and the relay in the same run: its name
/// and the figures of the rows that hold it.
struct RatioTarget {
  std::string name;
  std::vector<std::string> figures;
};

/// A missed row as the closing lines tell it: the figures of the three and the target.
std::string missedRow(const Row& row) {
  std::string what = "- " + row.figure + ": viewpost " + fixed(row.viewpost, row.decimals);
  if (row.picocom >= 0)
    what += ", picocom " + fixed(row.picocom, row.decimals) + " (" +
            ratio(row.viewpost, row.picocom) + ")";
  if (row.relay >= 0)
    what +=
        ", relay " + fixed(row.relay, row.decimals) + " (" + ratio(row.viewpost, row.relay) + ")";
  return what + "; target " + row.target + ".\n";
}

/// The closing lines: whether every target against picocom and the relay is met; if not, which
/// are not, and the rows that missed.
std::string ratioVerdict(const std::vector<Row>& rows, const std::vector<RatioTarget>& targets) {
  std::string names;
  std::string missedNames;
  std::string details;
  std::size_t missed = 0;
  for (const RatioTarget& target : targets) {
    names += (names.empty() ? "" : ", ") + target.name;
    bool met = true;
    for (const std::string& figure : target.figures) {
      const auto row =
          std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.figure == figure; });
      if (row == rows.end())
        throw std::logic_error("no row " + figure);
      if (!row->met.value_or(true)) {
        met = false;
        details += missedRow(*row);
      }
    }
    if (!met) {
      ++missed;
      missedNames += (missedNames.empty() ? "" : ", ") + target.name;
    }
  }
  const std::string count = std::to_string(targets.size());
  if (missed == 0)
    return "Against picocom and the relay: all " + count + " targets met (" + names + ").\n";
  return "Against picocom and the relay: " + std::to_string(missed) + " of the " + count +
         " targets NOT met (" + missedNames + "):\n" + details;
}

std::string table(const std::vector<Row>& rows) {
  std::ostringstream out;
  out << "| Figure | viewpost | picocom | relay | viewpost/picocom | viewpost/relay | Target | Met "
         "|\n"
      << "|---|---:|---:|---:|---:|---:|---|---|\n";
  for (const Row& r : rows) {
    out << "| " << r.figure << " | " << fixed(r.viewpost, r.decimals) << " | "
        << (r.picocom < 0 ? "" : fixed(r.picocom, r.decimals)) << " | "
        << (r.relay < 0 ? "" : fixed(r.relay, r.decimals)) << " | "
        << (r.picocom < 0 ? "" : ratio(r.viewpost, r.picocom)) << " | "
        << (r.relay < 0 ? "" : ratio(r.viewpost, r.relay)) << " | " << r.target << " | "
        << (r.met ? (*r.met ? "yes" : "**no**") : "") << " |\n";
  }
  return out.str();
}

std::string cpuModel() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "unknown";
}

/// A time of day in seconds since midnight as HH:MM:SS.
std::string clockTime(double seconds) {
  const auto whole = static_cast<int>(seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &local);
  return text;
}

/// The 1-minute load average, as /proc/loadavg gives it.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string first;
  in >> first;
  return first.empty() ? "?" : first;
}

std::string picocomVersion(const std::string& path) {
  std::string command = path + " --help 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return "picocom";
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  std::string text = got ? line : "picocom";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

/// The benchmark, and every program it starts from now on, on that CPU only.
void pinToCpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0)
    throw std::runtime_error("--cpu " + std::to_string(cpu) + ": " + std::strerror(errno));
}

/// The table's rows: each figure of the three beside its target.
std::vector<Row> rowsOf(const Options& options, const RunFigures& figures) {
  const PeerFigures& v = figures.peers[0];
  const PeerFigures& p = figures.peers[1];
  const PeerFigures& r = figures.peers[2];
  const PacingFigures& pacing = figures.pacing;
  const ThroughputFigures& line = figures.line;
  const double idlePerTen = v.idleCpuMs * 10.0 / std::max(v.idleSeconds, 1e-9);
  // What the console's clock allows at the time of day of the burst; the measured gaps also
  // carry when each packet was read, so a little slack on either side.
  const viewpost::support::PacingGaps allowed =
      viewpost::support::burstPacingGaps(pacing.typedAt, options.burst);
  const double leastGap = std::max(0.0, allowed.shortestMs - kPacingEarlyMs);
  const double greatestGap = allowed.longestMs + kPacingLateMs;
  const double lowestMedian = allowed.lowestMedianMs - kPacingMedianSlackMs;
  const double highestMedian = allowed.highestMedianMs + kPacingMedianSlackMs;
  // The targets against picocom, each in a row of its own beside the absolute one.
  constexpr double kCpuPerKeyToPicocom = 1.5;
  constexpr double kPeakMemoryToPicocom = 1.25;
  std::vector<Row> rows = {
      {"Key-to-wire latency, median (ms)", v.latencyMs.median, p.latencyMs.median,
       r.latencyMs.median, 3, "<= picocom's and <= 1.10x relay's",
       v.latencyMs.median <= p.latencyMs.median && v.latencyMs.median <= 1.10 * r.latencyMs.median},
      {"Key-to-wire latency, p99 (ms)", v.latencyMs.p99, p.latencyMs.p99, r.latencyMs.p99, 3,
       "< 1 ms", v.latencyMs.p99 < 1.0},
      {"Key-to-wire latency, max (ms)", v.latencyMs.max, p.latencyMs.max, r.latencyMs.max, 3, "",
       std::nullopt},
      {"Idle CPU in " + fixed(v.idleSeconds, 1) + " s (ms)", v.idleCpuMs, p.idleCpuMs, r.idleCpuMs,
       3, "< 1 ms in 10 s", idlePerTen < 1.0},
      {"Idle CPU (% of one core)", v.idleCpuMs / 10.0 / v.idleSeconds,
       p.idleCpuMs / 10.0 / p.idleSeconds, r.idleCpuMs / 10.0 / r.idleSeconds, 5, "", std::nullopt},
      {"CPU per key (ms)", v.cpuPerKeyMs, p.cpuPerKeyMs, r.cpuPerKeyMs, 3, "< 0.2 ms",
       v.cpuPerKeyMs < 0.2},
      {"CPU per key, against picocom (ms)", v.cpuPerKeyMs, p.cpuPerKeyMs, r.cpuPerKeyMs, 3,
       "<= " + fixed(kCpuPerKeyToPicocom, 2) + "x picocom's",
       v.cpuPerKeyMs >= 0 && p.cpuPerKeyMs > 0 &&
           v.cpuPerKeyMs <= kCpuPerKeyToPicocom * p.cpuPerKeyMs},
      {"Start-up to ready, median (ms)", v.startupMs.median, p.startupMs.median, r.startupMs.median,
       2, "< 5 ms", v.startupMs.median < 5.0},
      {"Start-up to ready, median, against picocom (ms)", v.startupMs.median, p.startupMs.median,
       r.startupMs.median, 2, "<= picocom's",
       v.startupMs.count > 0 && p.startupMs.count > 0 && v.startupMs.median <= p.startupMs.median},
      {"Start-up to ready, max (ms)", v.startupMs.max, p.startupMs.max, r.startupMs.max, 2, "",
       std::nullopt},
      {"Peak resident memory (KiB)", static_cast<double>(v.peakKiB), static_cast<double>(p.peakKiB),
       static_cast<double>(r.peakKiB), 0, "< 3072 KiB", v.peakKiB > 0 && v.peakKiB < 3072},
      {"Peak resident memory, against picocom (KiB)", static_cast<double>(v.peakKiB),
       static_cast<double>(p.peakKiB), static_cast<double>(r.peakKiB), 0,
       "<= " + fixed(kPeakMemoryToPicocom, 2) + "x picocom's",
       v.peakKiB > 0 && p.peakKiB > 0 &&
           static_cast<double>(v.peakKiB) <= kPeakMemoryToPicocom * static_cast<double>(p.peakKiB)},
      {"Pacing gap, min (ms)", pacing.gapsMs.min, -1, -1, 2, ">= " + fixed(leastGap, 0) + " ms",
       pacing.gapsMs.min >= leastGap},
      {"Pacing gap, median (ms)", pacing.gapsMs.median, -1, -1, 2,
       fixed(lowestMedian, 0) + " to " + fixed(highestMedian, 0) + " ms",
       pacing.gapsMs.median >= lowestMedian && pacing.gapsMs.median <= highestMedian},
      {"Pacing gap, max (ms)", pacing.gapsMs.max, -1, -1, 2, "<= " + fixed(greatestGap, 0) + " ms",
       pacing.gapsMs.max <= greatestGap},
      {"Pacing: " + std::to_string(pacing.packets) + " packets in the typed order (1 = yes)",
       pacing.inOrder ? 1.0 : 0.0, -1, -1, 0, "1", pacing.inOrder},
      {"Line: " + std::to_string(line.bytes) + " bytes at 4800 baud (s)", line.seconds, -1, -1, 3,
       "<= " + fixed(line.limitSeconds / 0.95, 2) + " s",
       line.allSent && line.inOrder && line.seconds <= line.limitSeconds / 0.95},
      {"Line: share of the physical limit (" + fixed(line.limitSeconds, 3) + " s) (%)",
       line.seconds > 0 ? 100.0 * line.limitSeconds / line.seconds : -1, -1, -1, 1, ">= 95%",
       line.allSent && line.inOrder && line.seconds > 0 &&
           100.0 * line.limitSeconds / line.seconds >= 95.0},
      {"Line: longest gap between bytes (ms)", line.longestGapMs, -1, -1, 3, "", std::nullopt},
  };
  return rows;
}

/// The notes under the table: how the figures were taken.
std::string notesOf(const Options& options, const RunFigures& figures) {
  const PeerFigures& v = figures.peers[0];
  const PeerFigures& p = figures.peers[1];
  const PeerFigures& r = figures.peers[2];
  const PacingFigures& pacing = figures.pacing;
  const viewpost::support::PacingGaps allowed =
      viewpost::support::burstPacingGaps(pacing.typedAt, options.burst);
  std::ostringstream notes;
  notes << "- Keys: " << options.keys << " per program, spaced 75 ms or more apart for each "
        << "program (the three take turns, 25 to 35 ms between turns); viewpost's cycle through "
        << kCycleLength << " presses (Right, Up, Z, A, Q, Left, Down, X, S, W, F1 to F4, F10, "
        << "each twice), the peers' the key \"a\". Packets missing / wrong: viewpost "
        << v.missingPackets << " / " << v.wrongPackets << ", picocom " << p.missingPackets << " / "
        << p.wrongPackets << ", relay " << r.missingPackets << " / " << r.wrongPackets << ".\n"
        << "- Start-up: " << options.starts << " starts each; viewpost from exec to its address "
        << "prompt drawn, the peers (which draw nothing) from exec to the first of a stream of "
        << "keys typed every 100 us arriving at the port, so theirs includes one relay hop.\n"
        << "- Pacing: the burst typed at " << clockTime(pacing.typedAt)
        << " local time, when the clock's readings give gaps of " << fixed(allowed.shortestMs, 0)
        << " to " << fixed(allowed.longestMs, 0) << " ms and a median of "
        << fixed(allowed.lowestMedianMs, 0) << " to " << fixed(allowed.highestMedianMs, 0)
        << " ms (tests/support/pacing_gaps.h); the targets allow " << fixed(kPacingEarlyMs, 0)
        << " ms less, " << fixed(kPacingLateMs, 0) << " ms more and "
        << fixed(kPacingMedianSlackMs, 0) << " ms either way for the median.\n"
        << "- Exit status after quitting: viewpost " << v.exitStatus << ", picocom " << p.exitStatus
        << ", relay " << r.exitStatus << " (SIGTERM).\n";
  return notes.str();
}

/// Every target of the table in one line: all met, or the figures that missed theirs.
std::string overallVerdict(const std::vector<Row>& rows) {
  int targets = 0;
  std::string missedNames;
  for (const Row& row : rows) {
    if (!row.met)
      continue;
    ++targets;
    if (!*row.met)
      missedNames += (missedNames.empty() ? "" : "; ") + row.figure;
  }
  const std::string count = std::to_string(targets);
  if (missedNames.empty())
    return "In this run: all " + count + " targets of the table met.\n";
  return "In this run: NOT met, of the table's " + count + " targets: " + missedNames + ".\n";
}

/// Prints the table, its notes and whether the targets against picocom and the relay are met,
/// and writes them into the results file; 0 when every target is met.
int report(const Options& options, const RunFigures& figures) {
  const std::vector<Row> rows = rowsOf(options, figures);
  const std::string notes = notesOf(options, figures);
  const std::vector<RatioTarget> ratioTargets = {
      {"CPU per key", {"CPU per key, against picocom (ms)"}},
      {"peak resident memory", {"Peak resident memory, against picocom (KiB)"}},
      {"start-up", {"Start-up to ready, median, against picocom (ms)"}},
      {"key-to-wire latency",
       {"Key-to-wire latency, median (ms)", "Key-to-wire latency, p99 (ms)"}},
  };
  const std::string verdict = ratioVerdict(rows, ratioTargets) + overallVerdict(rows);

  const std::string tableText = table(rows);
  std::cout << tableText << "\n" << notes << "\n" << verdict;

  bool allMet = true;
  for (const Row& row : rows)
    allMet = allMet && row.met.value_or(true);

  if (!options.results.empty()) {
    utsname host{};
    ::uname(&host);
    std::ofstream out(options.results);
    out << "# Benchmark results\n\n"
        << "One run of `scripts/bench`, written by it; compare only figures of one run. What was "
        << "learnt from many runs, each finding with its figures, is in doc/bench-findings.md.\n\n"
        << "- Commit: viewpost " << (options.sourceVersion.empty() ? "?" : options.sourceVersion)
        << "\n"
        << "- Run: " << today()
        << (options.cpu ? ", everything on CPU " + std::to_string(*options.cpu) : std::string())
        << "; load average " << figures.loadAtStart << " at the start, " << loadAverage()
        << " at the end\n"
        << "- Machine: " << cpuModel() << ", " << std::thread::hardware_concurrency()
        << " cores, Linux " << host.release
        << (options.machineNote.empty() ? std::string() : "; " + options.machineNote) << "\n"
        << "- Peer: " << picocomVersion(options.picocom) << "\n\n"
        << tableText << "\n"
        << notes << "\n"
        << verdict;
  }
  return allMet ? 0 : 1;
}

int run(const Options& options) {
  if (options.cpu)
    pinToCpu(*options.cpu);
  std::ofstream latencyLog;
  if (!options.latencies.empty()) {
    latencyLog.open(options.latencies);
    if (!latencyLog)
      throw std::runtime_error("--latencies " + options.latencies + ": cannot be written");
  }
  RunFigures figures;
  figures.loadAtStart = loadAverage();
  measureStartupsInTurn(options, figures.peers);
  measureSession(options, latencyLog, figures);
  std::cerr << "line: " << options.lineBytes << " bytes at 4800 baud on the simulated port\n";
  figures.line = measureLineThroughput(options.lineBytes);
  return report(options, figures);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        throw std::runtime_error("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--viewpost")
      options.viewpost = value();
    else if (arg == "--com1")
      options.com1 = value();
    else if (arg == "--picocom")
      options.picocom = value();
    else if (arg == "--results")
      options.results = value();
    else if (arg == "--machine-note")
      options.machineNote = value();
    else if (arg == "--version-label")
      options.sourceVersion = value();
    else if (arg == "--latencies")
      options.latencies = value();
    else if (arg == "--cpu")
      options.cpu = std::stoi(value());
    else if (arg == "--keys")
      options.keys = std::stoi(value());
    else if (arg == "--idle-seconds")
      options.idleSeconds = std::stoi(value());
    else if (arg == "--starts")
      options.starts = std::stoi(value());
    else if (arg == "--line-bytes")
      options.lineBytes = static_cast<std::size_t>(std::stoul(value()));
    else
      throw std::runtime_error("unknown argument " + std::string(arg));
  }
  if (options.viewpost.empty() || options.com1.empty())
    throw std::runtime_error(
        "usage: viewpost_bench --viewpost PATH --com1 PATH [--picocom PATH] [--results FILE] "
        "[--machine-note TEXT] [--keys N] [--idle-seconds N] [--starts N] [--line-bytes N] "
        "[--latencies FILE] [--cpu N] [--version-label TEXT]");
  // The benchmark puts a link to a pseudo-terminal of its own at that path, removing what is
  // there: never a device or a file, only a free path or such a link.
  const auto found = std::filesystem::symlink_status(options.com1);
  if (std::filesystem::exists(found) && !std::filesystem::is_symlink(found))
    throw std::runtime_error("--com1 " + options.com1 +
                             " is not a link: the benchmark replaces that path with a link to a "
                             "pseudo-terminal, so it takes only a free path or such a link");
  return options;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  try {
    return bench::run(bench::parseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::cerr << "viewpost_bench: " << error.what() << "\n";
    return 2;
  }
}
