/*
 * Runs LineEndpoint on real pseudo-terminals and real directory entries, first through a link and
 * then through a device path. Where cleanup is under test, the endpoint sits in an inner scope or
 * an optional, so that its destructor has run before the final checks. Terminal settings are read
 * through console_, a descriptor apart from the endpoint's own, because they belong to the
 * terminal and not to one descriptor.
 */
#include "camsim/line_endpoint.h"

#include <sys/stat.h>
#include <termios.h>

#include <fstream>
#include <optional>

#include "camsim/pty_fixture.h"

namespace viewpost::camsim {
namespace {

namespace fs = std::filesystem;

class LineEndpointTest : public PtyTest {
 protected:
  // A non-empty linkPath is what makes the LineEndpoint constructor choose the pseudo-terminal. It
  // does not read the addresses.
  Options linkOptions() const {
    Options options;
    options.linkPath = linkPath_;
    options.addresses = {1};
    return options;
  }

  // symlink_status looks at the link itself, so this holds for a dangling link too.
  bool isLink() const { return fs::is_symlink(fs::symlink_status(linkPath_)); }
};

TEST_F(LineEndpointTest, PublishesTheSlaveAndRemovesTheLinkAtTheEnd) {
  {
    LineEndpoint line(linkOptions());
    ASSERT_TRUE(isLink());
    EXPECT_EQ(fs::read_symlink(linkPath_).string(), line.slavePath());
    EXPECT_EQ(line.name(), linkPath_ + " -> " + line.slavePath());
    EXPECT_TRUE(line.slavePath().starts_with("/dev/pts/")) << line.slavePath();
    // No temporary name is left beside the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);
  }
  // Plain fs::exists(linkPath_) would follow the link and could report false for one left behind
  // dangling, since the slave goes away with its master. symlink_status detects the link itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath_)));
}

TEST_F(LineEndpointTest, SlaveIsRawAt4800Baud) {
  LineEndpoint line(linkOptions());
  openConsoleSide();
  termios settings{};
  ASSERT_EQ(tcgetattr(console_.get(), &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), speed_t(B4800));
  // The whole CSIZE field is masked out and compared, since testing the CS8 bits alone could not
  // be told from a partial match.
  EXPECT_EQ(settings.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  EXPECT_EQ(settings.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
}

TEST_F(LineEndpointTest, ReplacesALeftoverLink) {
  // The first target is accepted by its /dev/pts/ prefix even if such a terminal exists. The
  // second lacks the prefix and passes only because stat finds nothing there.
  const char* leftovers[] = {"/dev/pts/4242", "no-such-file"};
  for (const char* target : leftovers) {
    SCOPED_TRACE(target);
    fs::create_symlink(target, linkPath_);
    {
      LineEndpoint line(linkOptions());
      EXPECT_EQ(fs::read_symlink(linkPath_).string(), line.slavePath());
    }
    // The link also has to be gone for the next round, where create_symlink would throw on an
    // existing entry.
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath_)));
  }
}

TEST_F(LineEndpointTest, LeavesAnythingElseAlone) {
  const fs::path other = directory_ / "other";
  std::ofstream(other) << "keep";
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas below capture nothing; the target of
    // the link case comes in as the second argument.
    void (*make)(const fs::path& link, const fs::path& other);
    std::string error;
  };
  const Case cases[] = {
      {"regular file", [](const fs::path& link, const fs::path&) { std::ofstream(link) << "keep"; },
       ": exists and is not a symbolic link; it is left alone"},
      {"directory", [](const fs::path& link, const fs::path&) { fs::create_directory(link); },
       ": exists and is not a symbolic link; it is left alone"},
      {"link to a file",
       [](const fs::path& link, const fs::path& target) { fs::create_symlink(target, link); },
       ": is a symbolic link to " + other.string() +
           ", not to a pseudo-terminal; it is left alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(linkPath_, other);
    const fs::file_status before = fs::symlink_status(linkPath_);
    try {
      LineEndpoint line(linkOptions());
      // ADD_FAILURE records the failure and carries on, so the entry is still removed below and
      // the remaining cases run.
      ADD_FAILURE() << "opened over a " << c.name;
    } catch (const LineError& error) {
      EXPECT_EQ(error.what(), linkPath_ + c.error);
    }
    EXPECT_EQ(fs::symlink_status(linkPath_).type(), before.type());
    // Clears the path for the next case. fs::remove deletes an empty directory as well, and for a
    // link it deletes the link and not the file it points to.
    fs::remove(linkPath_);
  }
  std::ifstream kept(other);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
}

TEST_F(LineEndpointTest, RemovesOnlyItsOwnLink) {
  // The optional lets the test choose the order of destruction, and std::in_place builds the
  // endpoint inside it, as a LineEndpoint can be neither copied nor moved.
  std::optional<LineEndpoint> first(std::in_place, linkOptions());
  // A second simulator on the same path takes it over, as from a leftover.
  std::optional<LineEndpoint> second(std::in_place, linkOptions());
  EXPECT_EQ(fs::read_symlink(linkPath_).string(), second->slavePath());
  // The link now names the second slave, which differs from the first endpoint's slavePath_, so
  // this destructor has to leave it in place.
  first.reset();
  EXPECT_EQ(fs::read_symlink(linkPath_).string(), second->slavePath());
  second.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath_)));
}

TEST_F(LineEndpointTest, DeviceIsSetRawAndGetsItsSettingsBack) {
  // A pseudo-terminal's slave stands in for the serial device; it has no modem lines.
  LineEndpoint pty(linkOptions());
  openConsoleSide();
  termios original{};
  ASSERT_EQ(tcgetattr(console_.get(), &original), 0);
  // The pty endpoint has already made this terminal raw at 4800 baud. Without settings that differ
  // from that, the checks at the end would pass even if nothing were restored.
  original.c_lflag |= ICANON | ECHO;
  original.c_oflag |= OPOST;
  cfsetospeed(&original, B9600);
  ASSERT_EQ(tcsetattr(console_.get(), TCSANOW, &original), 0);
  Options options;
  options.devicePath = pty.slavePath();
  {
    LineEndpoint device(options);
    EXPECT_EQ(device.name(), pty.slavePath());
    termios settings{};
    ASSERT_EQ(tcgetattr(console_.get(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), speed_t(B4800));
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(console_.get(), &after), 0);
  EXPECT_EQ(cfgetospeed(&after), speed_t(B9600));
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
  EXPECT_NE(after.c_oflag & OPOST, 0u);
}

TEST_F(LineEndpointTest, DeviceThatIsNoTerminalIsRefused) {
  Options options;
  options.devicePath = (directory_ / "plain").string();
  std::ofstream(options.devicePath) << "x";
  try {
    LineEndpoint line(options);
    ADD_FAILURE() << "opened a plain file as a device";
  } catch (const LineError& error) {
    EXPECT_EQ(error.what(), options.devicePath + ": is not a serial device");
  }
}

}  // namespace
}  // namespace viewpost::camsim
