// The camsim program from outside, as a script runs it: started on a link, ready once it says
// so, answering a packet, and ended by a signal with its link gone; and as a serial device
// server, with the camera line's own RFC 2217 client at the console's end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "camsim/pty_fixture.h"
#include "camsim/simulator.h"
#include "line/camera_line.h"
#include "line/first_port_path.h"
#include "line/linux/rfc2217_device.h"
#include "protocol/server_address.h"
#include "runtime/file_descriptor.h"
#include "tests/doubles/fake_process.h"
#include "tests/doubles/fake_serial_port.h"
#include "tests/support/line_test_support.h"
#include "tests/support/test_hosts.h"

// POSIX leaves it to the program to declare this; startCamsim hands it to posix_spawn so that the
// child runs in the test's own environment.
extern char** environ;

namespace viewpost::camsim {
namespace {

namespace fs = std::filesystem;

// Holds at most one running child: pid_ is positive from the spawn until the child is reaped. A
// test that starts camsim twice has to reap the first run before the second, since startCamsim
// overwrites pid_.
class CamsimProgramTest : public PtyTest {
 protected:
  // A failed ASSERT leaves its test at once, perhaps with the program still running. SIGKILL
  // cannot be caught or ignored, so the waitpid that follows is sure to return and leaves no
  // zombie behind.
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    PtyTest::TearDown();
  }

  // Takes the arguments by value because argv points into their buffers. A failed ASSERT returns
  // from this function only; the calling test goes on and fails at its next read.
  void startCamsim(std::vector<std::string> arguments) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the four pipe descriptors out of the program. The copies adddup2 makes
    // do not carry the flag, so the program gets the pipes as its standard output and error alone.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // This has to come before argv is filled: an insertion moves the strings, and pointers taken
    // earlier would dangle. The same string is the path to run, as posix_spawn does not search
    // PATH.
    arguments.insert(arguments.begin(), VIEWPOST_CAMSIM_EXECUTABLE);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The test's own write ends must go. While one stayed open the pipe would not reach end of
    // file when the program exits, and readAll would have no end to find.
    close(out[1]);
    close(err[1]);
    out_.reset(out[0]);
    err_.reset(err[0]);
  }

  /// One line of the program's standard output, waiting for it.
  std::string readLine() {
    // Reads a byte at a time, so whatever follows the newline stays in the pipe for the next
    // readLine or readAll. An empty result is either a blank line or no more output, and a line
    // cut short comes back without a sign of it.
    std::string line;
    for (;;) {
      const Bytes byte = readFrom(out_.get(), 1);
      if (byte.empty() || byte[0] == '\n')
        return line;
      line += char(byte[0]);
    }
  }

  /// Everything on a stream until the program closes it.
  static std::string readAll(int fd) {
    std::string text;
    for (Bytes bytes; !(bytes = readFrom(fd, 1)).empty();)
      text += char(bytes[0]);
    return text;
  }

  // Blocks until the program ends, so the caller must already have given it a reason to. Clearing
  // pid_ keeps TearDown from signalling a number the system may have given to another process.
  int exitStatus() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    // Death by an uncaught signal fails here. The 128 + signal the tests expect is therefore a
    // status the program itself returned, such as 143 for SIGTERM, which is 15.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    return WEXITSTATUS(status);
  }

  // -1 while there is no child to reap.
  pid_t pid_ = -1;
  runtime::FileDescriptor out_;
  runtime::FileDescriptor err_;
};

TEST_F(CamsimProgramTest, ReadyAnswersAndEndsCleanlyOnSigterm) {
  startCamsim({"--link", linkPath_, "--address", "2", "--reply", "06", "--log"});
  const std::string ready = readLine();
  ASSERT_TRUE(ready.starts_with("# camsim ready on " + linkPath_ + " -> /dev/pts/")) << ready;
  EXPECT_TRUE(ready.ends_with(", address 2")) << ready;
  // The link is there by the time the program says it is ready.
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(linkPath_)));
  openConsoleSide();
  // The bytes add up to 0x02 + 0x82 + 0x7C = 0x100, a sum with a zero low byte, which the log line
  // below reports as a good checksum.
  consoleWrites({0x02, 0x82, 0x7C});
  EXPECT_EQ(consoleReads(1), Bytes{0x06});
  const std::string packet = readLine();
  EXPECT_TRUE(
      packet.ends_with("< 02 82 7C     address 2 PanRight: start panning right  [checksum ok]"))
      << packet;
  EXPECT_TRUE(readLine().ends_with("> 06           reply"));
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  // Equality holds only because the ready, packet and reply lines have been read already: the stop
  // message must be all that is left.
  EXPECT_EQ(readAll(out_.get()), "# camsim stopped by SIGTERM\n");
  EXPECT_EQ(exitStatus(), 128 + SIGTERM);
  // symlink_status looks at the link itself. Following it would make a link left behind with its
  // pseudoterminal gone look like no link at all.
  EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath_)));
}

TEST_F(CamsimProgramTest, RemovesItsLinkOnEveryStopSignal) {
  for (const int signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    startCamsim({"--link", linkPath_});
    ASSERT_TRUE(readLine().starts_with("# camsim ready on "));
    ASSERT_EQ(kill(pid_, signal), 0);
    // The text is not wanted, but reading to the end lets the program finish writing before it is
    // waited for.
    readAll(out_.get());
    EXPECT_EQ(exitStatus(), 128 + signal);
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath_)));
    out_.reset();
    err_.reset();
  }
}

TEST_F(CamsimProgramTest, AFloodKeepsTheLogSmallAndEveryByteCounted) {
  startCamsim({"--link", linkPath_, "--log"});
  ASSERT_TRUE(readLine().starts_with("# camsim ready on "));
  openConsoleSide();
  constexpr std::size_t kPackets = 30000;
  Bytes flood;
  for (std::size_t i = 0; i < kPackets; ++i)
    flood.insert(flood.end(), {0x01, 0x82, 0x7D});
  // The terminal takes only part of the flood at a time, so each turn waits for room and sends on
  // from what was accepted. kPatienceMs limits each wait, not the whole loop. Nothing reads the
  // log meanwhile; at a line per packet it would be over two million characters.
  for (std::size_t sent = 0; sent < flood.size();) {
    pollfd room = {console_.get(), POLLOUT, 0};
    ASSERT_EQ(poll(&room, 1, kPatienceMs), 1);
    const ssize_t count = write(console_.get(), flood.data() + sent, flood.size() - sent);
    ASSERT_GT(count, 0);
    sent += std::size_t(count);
  }
  // Each packet on a line of its own while the window has room, the rest summed up when it
  // ends: every byte is in the log once, and no window holds more than its lines.
  const std::string packetLine =
      "< 01 82 7D     address 1 PanRight: start panning right  "
      "[checksum ok]";
  std::size_t bytesLogged = 0;
  std::size_t linesInWindow = 0;
  while (bytesLogged < flood.size()) {
    const std::string line = readLine();
    // An empty line means that output has stopped, and without this check the loop would never
    // reach its byte count.
    ASSERT_FALSE(line.empty()) << "after " << bytesLogged << " bytes";
    if (line.ends_with(packetLine)) {
      bytesLogged += 3;
      // The count is compared before it goes up, so exactly kLogLinesPerWindow packet lines pass
      // and the next one fails. It returns to zero only at a summary line.
      ASSERT_LT(linesInWindow++, kLogLinesPerWindow);
      continue;
    }
    // The marker is 15 characters long, so the number starts at more + 15, and stoul stops at the
    // first character after its digits. A count of 300 has to read "300 more bytes: 100 packets
    // ok".
    const std::size_t more = line.find("< ...          ");
    ASSERT_NE(more, std::string::npos) << line;
    const std::size_t count = std::stoul(line.substr(more + 15));
    EXPECT_TRUE(line.ends_with(" " + std::to_string(count) +
                               " more bytes: " + std::to_string(count / 3) + " packets ok"))
        << line;
    bytesLogged += count;
    linesInWindow = 0;
  }
  // The loop also ends if the log claims too much, so equality is what shows that no byte was
  // counted twice: 30000 packets of 3 bytes are 90000.
  EXPECT_EQ(bytesLogged, flood.size());
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  EXPECT_EQ(readAll(out_.get()), "# camsim stopped by SIGTERM\n");
  EXPECT_EQ(exitStatus(), 128 + SIGTERM);
}

TEST_F(CamsimProgramTest, RefusesToReplaceAFile) {
  { std::ofstream(linkPath_) << "keep"; }
  startCamsim({"--link", linkPath_});
  EXPECT_EQ(readAll(err_.get()),
            "camsim: " + linkPath_ + ": exists and is not a symbolic link; it is left alone\n");
  // Three statuses are told apart in these tests: 1 for a path that cannot be used, 2 for a wrong
  // command line, 0 for help.
  EXPECT_EQ(exitStatus(), 1);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(linkPath_)));
}

TEST_F(CamsimProgramTest, HelpAndUsageErrors) {
  startCamsim({"--help"});
  const std::string usage = readAll(out_.get());
  EXPECT_TRUE(usage.starts_with(
      "usage: camsim --link PATH | --device PATH | --rfc2217 HOST:PORT [options]\n"))
      << usage;
  EXPECT_EQ(exitStatus(), 0);
  out_.reset();
  err_.reset();
  startCamsim({"--link", linkPath_, "--address", "100"});
  EXPECT_EQ(readAll(err_.get()),
            "camsim: --address '100': the address is a whole number from 1 to 99\n"
            "Try 'camsim --help'.\n");
  EXPECT_EQ(exitStatus(), 2);
  EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath_)));
  out_.reset();
  err_.reset();
  // A forgotten path: no link named "--log" is made.
  startCamsim({"--link", "--log"});
  EXPECT_EQ(readAll(err_.get()),
            "camsim: --link needs PATH, not '--log' (write --link=--log to mean it)\n"
            "Try 'camsim --help'.\n");
  EXPECT_EQ(exitStatus(), 2);
  // The relative name is looked up in the test's working directory, which the program shares
  // because the spawn actions do not change it.
  EXPECT_FALSE(fs::exists(fs::symlink_status("--log")));
}

/// camsim --rfc2217 on a free port of the loopback, the line's first serial port pointed at it.
class CamsimServerTest : public CamsimProgramTest {
 protected:
  void SetUp() override {
    CamsimProgramTest::SetUp();
    line::useFakeSerialPort(nullptr);
  }
  // The line is closed while the server still runs, and only then does the base class kill it. The
  // port path is not part of the fixture, so it is cleared here lest it reach a later test.
  void TearDown() override {
    line::closeAllFiles();
    line::setFirstPortPath("");
    CamsimProgramTest::TearDown();
  }

  /// Starts camsim with the options after --rfc2217 and --log; its ready line.
  std::string serve(std::vector<std::string> options) {
    // Port 0 lets the system pick a free port, so tests do not collide; the real number is known
    // only from the ready line.
    options.insert(options.begin(), {"--rfc2217", "127.0.0.1:0", "--log"});
    startCamsim(options);
    const std::string ready = readLine();
    const std::string prefix = "# camsim ready on rfc2217://127.0.0.1:";
    EXPECT_TRUE(ready.starts_with(prefix)) << ready;
    // The port ends at a space or a comma, as the line may go on with " (CTS low), address 1" or
    // with ", address 32".
    const std::string port =
        ready.substr(prefix.size(), ready.find_first_of(" ,", prefix.size()) - prefix.size());
    line::setFirstPortPath("rfc2217://127.0.0.1:" + port);
    return ready;
  }

  // Gives the fatal error that opening the line ends in, or 0 when it opens.
  runtime::ErrorNumber open() {
    return line::fatalErrorOf([] { line::openLine("COM1:4800,N,8,1", line::kCameraFileNumber); });
  }

  runtime::FakeProcess process_;
};

TEST_F(CamsimServerTest, ServesOneConsoleAtATimeEveryByteAsItWas) {
  const std::string ready = serve({"--address", "32", "--reply", "FF06"});
  EXPECT_TRUE(ready.ends_with(", address 32")) << ready;
  ASSERT_EQ(open(), 0);
  EXPECT_TRUE(readLine().starts_with("# a console connected from 127.0.0.1:"));
  EXPECT_EQ(readLine(), "# the console set DTR on");
  EXPECT_EQ(readLine(), "# the console set RTS on");

  // A second console finds the line in use, as a port another program holds.
  const line::DeviceOpening second = line::openRfc2217Device(
      {"127.0.0.1", protocol::parseServerAddress(line::firstPortPath())->port},
      line::LineSettings{});
  EXPECT_EQ(second.device, nullptr);
  EXPECT_EQ(second.error, runtime::kDeviceUnavailable);
  EXPECT_TRUE(readLine().starts_with("# a console from 127.0.0.1:")) << "turned away";

  // F1 at address 32 ends in the byte 255, Telnet's IAC, and so does the first byte of the reply.
  line::writeBytes(line::kCameraFileNumber, Bytes{0x20, 0xE1, 0xFF});
  const std::string packet = readLine();
  // Searched for inside the line because the log puts text of its own before the "<". The 255 must
  // show once, though Telnet sends it doubled.
  EXPECT_NE(packet.find("< 20 E1 FF     address 32 "), std::string::npos) << packet;
  EXPECT_TRUE(packet.ends_with("[checksum ok]")) << packet;
  EXPECT_EQ(line::readBytes(line::kCameraFileNumber, 2), "\xFF\x06");

  // Closing first is fine for the reply's log line: it waits in the pipe, ahead of the lines the
  // closing causes.
  line::closeLine(line::kCameraFileNumber);
  EXPECT_TRUE(readLine().ends_with("> FF 06        reply"));
  EXPECT_EQ(readLine(), "# the console set DTR off");
  EXPECT_EQ(readLine(), "# the console set RTS off");
  EXPECT_EQ(readLine(), "# the console left");
  // And the next console is served again.
  ASSERT_EQ(open(), 0);
  EXPECT_TRUE(readLine().starts_with("# a console connected from 127.0.0.1:"));
}

TEST_F(CamsimServerTest, AConnectionThatNeverNegotiatesLetsTheNextConsoleIn) {
  serve({});
  const std::uint16_t port = protocol::parseServerAddress(line::firstPortPath())->port;
  // A bare TCP connection that sends nothing, so the server never hears an offer of
  // COM-PORT-OPTION.
  runtime::FileDescriptor silent(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // Taken before connecting, hence before the server can start its own count, so the time measured
  // below cannot come out shorter than the limit it checks.
  const auto connecting = std::chrono::steady_clock::now();
  ASSERT_EQ(connect(silent.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string connected = readLine();
  ASSERT_TRUE(connected.starts_with("# a console connected from 127.0.0.1:")) << connected;

  // While it is within its limit the line is in use, as a port another program holds.
  EXPECT_EQ(line::openRfc2217Device({"127.0.0.1", port}, line::LineSettings{}).error,
            runtime::kDeviceUnavailable);
  EXPECT_TRUE(readLine().ends_with(" turned away: the line is in use"));
  EXPECT_EQ(readLine(), "# the console let go: no COM-PORT-OPTION within 5 s");
  EXPECT_GE(std::chrono::steady_clock::now() - connecting, std::chrono::seconds(5));
  pollfd closed = {silent.get(), POLLIN, 0};
  ASSERT_EQ(poll(&closed, 1, kPatienceMs), 1);
  char byte;
  // 0 is the end of the stream. A waiting byte would give 1, so this also shows that the server
  // sent nothing before it closed.
  EXPECT_EQ(recv(silent.get(), &byte, 1, MSG_DONTWAIT), 0) << "the connection is closed";
  ASSERT_EQ(open(), 0);
  EXPECT_TRUE(readLine().starts_with("# a console connected from 127.0.0.1:"));
  EXPECT_EQ(readLine(), "# the console set DTR on");
}

TEST_F(CamsimServerTest, InputsHeldLowTimeTheLineOut) {
  struct Case {
    const char* low;
    const char* readyEnd;
    // Whether the low inputs already stop the opening; otherwise the line opens and the first
    // write times out.
    bool failsAtOpening;
    // When the timeout is reported, on the fake clock and not in real time.
    std::chrono::milliseconds reportedAt;
  };
  const Case kCases[] = {
      {"CTS", " (CTS low), address 1", false, std::chrono::milliseconds(1045)},
      {"dsr,cd", " (DSR, CD low), address 1", true, std::chrono::milliseconds(10010)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.low);
    EXPECT_TRUE(serve({"--low", c.low}).ends_with(c.readyEnd));
    // Clock and process are made anew for each case, so the second time is not added to the first.
    line::FakeLineClock clock;
    line::ReportingProcess process(clock);
    const runtime::ErrorNumber opened =
        line::fatalErrorOf([] { line::openLine("COM1:4800,N,8,1", line::kCameraFileNumber); });
    if (c.failsAtOpening) {
      EXPECT_EQ(opened, runtime::kDeviceTimeout);
    } else {
      ASSERT_EQ(opened, 0);
      EXPECT_EQ(line::fatalErrorOf([] { line::writeBytes(line::kCameraFileNumber, Bytes{1}); }),
                runtime::kDeviceTimeout);
    }
    EXPECT_EQ(process.reportedAt, c.reportedAt);
    line::closeAllFiles();
    // The next case needs a server with other inputs. How this one ends is not under test, so it
    // is killed and reaped as in TearDown, and pid_ is cleared.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    out_.reset();
    err_.reset();
  }
}

}  // namespace
}  // namespace viewpost::camsim
