// Reaching a server: the lookup and the connection within one limit, each address with its share
// of the time, and the texts that say what ran out. The lookup is the test's own, the addresses
// are the loopback's: one that listens, one that refuses, and one that drops every SYN (a
// listening socket whose queue of connections is full), as a black-holed address does.
#include "line/linux/server_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/file_descriptor.h"
#include "runtime/signals.h"
#include "runtime/system_reason.h"
#include "tests/doubles/fake_process.h"

// The cases name only what differs from an empty lookup; GCC warns of every member a designated
// initializer leaves to its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace viewpost::line {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using runtime::FileDescriptor;

const protocol::ServerAddress kServer{"camhost.example", 2217};

enum class Peer { Listening, Refusing, DroppingSyns };

/// A socket on 127.0.0.1 that behaves as the peer asks, for as long as it lives.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(Peer peer) {
    socket_ = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    address_.family = AF_INET;
    std::memcpy(&address_.address, &address, length);
    address_.length = length;
    if (peer == Peer::Refusing)
      return;  // bound, not listening: refused, and no other program can take the port
    EXPECT_EQ(listen(socket_.get(), peer == Peer::DroppingSyns ? 0 : 8), 0);
    if (peer == Peer::DroppingSyns) {
      // One connection that is never accepted fills a queue of none: the next SYNs are dropped.
      filler_ = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      EXPECT_EQ(connect(filler_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    }
  }

  const SocketAddress& address() const { return address_; }

 private:
  FileDescriptor socket_;
  FileDescriptor filler_;
  SocketAddress address_;
};

/// A lookup that answers after `delay`, or only when the test ends (never, for the program).
class FakeLookup {
 public:
  FakeLookup(NameLookup answer, std::optional<std::chrono::milliseconds> delay)
      : state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
    state_->delay = delay;
  }
  ~FakeLookup() {
    std::lock_guard guard(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

  LookUpName function() const {
    return [state = state_](const std::string& host, std::uint16_t port) {
      std::unique_lock lock(state->mutex);
      state->asked = host + " " + std::to_string(port);
      if (state->delay)
        state->changed.wait_for(lock, *state->delay, [&] { return state->released; });
      else
        state->changed.wait(lock, [&] { return state->released; });
      return state->answer;
    };
  }
  std::string asked() const {
    std::lock_guard guard(state_->mutex);
    return state_->asked;
  }

 private:
  // Shared with a lookup's thread that the connection left behind.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    NameLookup answer;
    std::optional<std::chrono::milliseconds> delay;
    std::string asked;
  };
  std::shared_ptr<State> state_;
};

NameLookup addressesOf(const std::vector<LoopbackPeer>& peers) {
  NameLookup found;
  for (const LoopbackPeer& peer : peers)
    found.addresses.push_back(peer.address());
  return found;
}

/// The local port of a connected socket's peer, to tell which address answered.
std::uint16_t peerPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  EXPECT_EQ(getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  return ntohs(address.sin_port);
}

std::uint16_t portOf(const LoopbackPeer& peer) {
  return ntohs(reinterpret_cast<const sockaddr_in&>(peer.address().address).sin_port);
}

// With a limit of 0.6 s: which address answers, or what the line on standard error says, and
// when, for each order of the peers. Each address has an even share of what is left of the
// limit, so a black-holed one never takes the time of those after it, and one that refuses at
// once gives its share to them.
TEST(ServerConnection, EachAddressHasItsShareOfTheTime) {
  struct Case {
    const char* name;
    std::vector<Peer> peers;
    int answering;  ///< the peer that answers, or -1
    std::string reason;
    std::chrono::milliseconds earliest, latest;
  };
  const std::string noAnswer = "no answer from camhost.example port 2217 within 0.6 s";
  const Case kCases[] = {
      {"the first of two answers", {Peer::Listening, Peer::DroppingSyns}, 0, "", 0ms, 200ms},
      {"the second after a black-holed first",
       {Peer::DroppingSyns, Peer::Listening},
       1,
       "",
       300ms,
       500ms},
      {"the third after two black-holed",
       {Peer::DroppingSyns, Peer::DroppingSyns, Peer::Listening},
       2,
       "",
       400ms,
       600ms},
      {"the second after a refusal", {Peer::Refusing, Peer::Listening}, 1, "", 0ms, 200ms},
      {"a refusal leaves the whole limit to the next",
       {Peer::Refusing, Peer::DroppingSyns},
       -1,
       noAnswer,
       600ms,
       800ms},
      {"every address black-holed",
       {Peer::DroppingSyns, Peer::DroppingSyns},
       -1,
       noAnswer,
       600ms,
       800ms},
      {"the last refuses after a black-holed first",
       {Peer::DroppingSyns, Peer::Refusing},
       -1,
       "no connection to camhost.example port 2217: connection refused (ECONNREFUSED)",
       300ms,
       500ms},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<LoopbackPeer> peers;
    for (const Peer peer : c.peers)
      peers.emplace_back(peer);
    const FakeLookup lookup(addressesOf(peers), 0ms);
    ConnectFailure failure;
    const Clock::time_point start = Clock::now();
    const FileDescriptor connected = connectToServer(kServer, 600ms, lookup.function(), failure);
    const auto took = Clock::now() - start;
    EXPECT_EQ(lookup.asked(), "camhost.example 2217");
    if (c.answering >= 0) {
      ASSERT_TRUE(connected);
      EXPECT_EQ(peerPort(connected.get()), portOf(peers[c.answering]));
    } else {
      EXPECT_FALSE(connected);
      EXPECT_EQ(failure.error, runtime::kDeviceUnavailable);
      EXPECT_EQ(failure.reason, c.reason);
    }
    EXPECT_GE(took, c.earliest);
    EXPECT_LT(took, c.latest);
  }
}

// The limit covers the lookup and the connection together, and the text names the one that ran
// out: a lookup that never answers, or one that takes most of the limit before an address that
// drops every SYN.
TEST(ServerConnection, TheLimitCoversTheLookupAndTheConnection) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> lookupTakes;
    std::string reason;
  };
  const Case kCases[] = {
      {"a lookup that never answers", std::nullopt,
       "the server's name camhost.example was not found within 0.5 s"},
      {"a lookup that answers after 0.3 s", 300ms,
       "no answer from camhost.example port 2217 within 0.5 s"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<LoopbackPeer> peers;
    peers.emplace_back(Peer::DroppingSyns);
    const FakeLookup lookup(addressesOf(peers), c.lookupTakes);
    ConnectFailure failure;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(connectToServer(kServer, 500ms, lookup.function(), failure));
    const auto took = Clock::now() - start;
    EXPECT_EQ(failure.error, runtime::kDeviceUnavailable);
    EXPECT_EQ(failure.reason, c.reason);
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 700ms);
  }
}

TEST(ServerConnection, WhatTheLookupFoundDecidesTheErrorAndItsText) {
  struct Case {
    const char* name;
    NameLookup found;
    runtime::ErrorNumber error;
    std::string reason;
  };
  const Case kCases[] = {
      {"no such name",
       {.error = EAI_NONAME},
       runtime::kDeviceUnavailable,
       std::string("the server's name camhost.example does not resolve: ") +
           gai_strerror(EAI_NONAME)},
      {"a failing system call",
       {.error = EAI_SYSTEM, .systemError = ENFILE},
       runtime::kDeviceUnavailable,
       "the server's name camhost.example does not resolve: " + runtime::systemReason(ENFILE)},
      {"no memory",
       {.error = EAI_MEMORY},
       runtime::kOutOfMemory,
       std::string("the server's name camhost.example does not resolve: ") +
           gai_strerror(EAI_MEMORY)},
      {"no address",
       {},
       runtime::kDeviceUnavailable,
       "the server's name camhost.example does not resolve: it has no address"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const FakeLookup lookup(c.found, 0ms);
    ConnectFailure failure;
    EXPECT_FALSE(connectToServer(kServer, 500ms, lookup.function(), failure));
    EXPECT_EQ(failure.error, c.error);
    EXPECT_EQ(failure.reason, c.reason);
  }
}

// The program's thread waits for the lookup in its one wait: a signal that ends the program ends
// it there at once, however long the lookup would take.
TEST(ServerConnection, ASignalEndsTheProgramDuringALookupThatNeverAnswers) {
  runtime::FakeProcess process;
  runtime::installSignalHandlers();
  const FakeLookup lookup({}, std::nullopt);
  std::jthread sender([] {
    std::this_thread::sleep_for(100ms);
    kill(getpid(), SIGTERM);
  });
  const Clock::time_point start = Clock::now();
  int status = -1;
  try {
    ConnectFailure failure;
    connectToServer(kServer, 5s, lookup.function(), failure);
  } catch (const runtime::ProgramExit& exit) {
    status = exit.status;
  }
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(ServerConnection, TheHostsResolverGivesTheAddressAndItsPort) {
  const NameLookup found = lookUpWithResolver("127.0.0.1", 2217);
  ASSERT_EQ(found.error, 0);
  ASSERT_EQ(found.addresses.size(), 1u);
  const auto& address = reinterpret_cast<const sockaddr_in&>(found.addresses[0].address);
  EXPECT_EQ(found.addresses[0].family, AF_INET);
  EXPECT_EQ(ntohs(address.sin_port), 2217);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(ServerConnection, LimitsReadAsTheLinesOnStandardErrorGiveThem) {
  EXPECT_EQ(limitText(5000ms), "5 s");
  EXPECT_EQ(limitText(250ms), "0.25 s");
  EXPECT_EQ(limitText(1045ms), "1.045 s");
}

}  // namespace
}  // namespace viewpost::line
