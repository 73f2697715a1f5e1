/*
 * Gives the simulator a terminal to talk through, by one of two routes chosen by whether a link
 * path is set, and undoes its outward effects on destruction. The pseudo-terminal route checks the
 * link path before creating anything and publishes the link as its last system step, so a failure
 * earlier leaves nothing behind on disk. The device route stores the settings it found before
 * changing them. System call failures become a LineError through fail, which reads errno and so
 * has to follow the failing call closely.
 */
#include "camsim/line_endpoint.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace viewpost::camsim {
namespace {

constexpr std::string_view kPseudoTerminalDirectory = "/dev/pts/";

[[noreturn]] void fail(const std::string& what) {
  throw LineError(what + ": " + std::strerror(errno));
}

void setNonBlocking(int fd, const std::string& what) {
  const int flags = fcntl(fd, F_GETFL);
  // The flags are read first so that O_NONBLOCK is added to them instead of replacing them.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
    fail(what);
}

/// Raw, 4800 baud, 8 data bits, no parity, 1 stop bit, modem lines not waited for.
void setSerialSettings(termios& settings) {
  cfmakeraw(&settings);
  cfsetispeed(&settings, B4800);
  cfsetospeed(&settings, B4800);
  // CSIZE is a field of several bits, so it is cleared before CS8 is put in. cfmakeraw leaves
  // CSTOPB and CRTSCTS as it finds them, hence their clearing here.
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
}

std::optional<std::string> linkTarget(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  // readlink cuts a long target without an error and adds no terminating null. A result that fills
  // the buffer may therefore be incomplete and counts as unknown.
  if (length < 0 || std::size_t(length) == sizeof target)
    return std::nullopt;
  return std::string(target, std::size_t(length));
}

/// Refuses to go on when something other than a simulator's leftover link is at the path.
void checkLinkPathIsFree(const std::string& linkPath) {
  struct stat status {};
  if (lstat(linkPath.c_str(), &status) != 0) {
    if (errno == ENOENT)
      return;
    fail(linkPath);
  }
  if (!S_ISLNK(status.st_mode))
    throw LineError(linkPath + ": exists and is not a symbolic link; it is left alone");
  const std::optional<std::string> target = linkTarget(linkPath);
  // stat follows the link, unlike lstat above, and overwrites status, so the link test has to come
  // first. Only ENOENT counts as dangling; a target that can't be examined for another reason does
  // not.
  const bool dangles = stat(linkPath.c_str(), &status) != 0 && errno == ENOENT;
  if (dangles || (target && target->starts_with(kPseudoTerminalDirectory)))
    return;
  throw LineError(linkPath + ": is a symbolic link to " + target.value_or("?") +
                  ", not to a pseudo-terminal; it is left alone");
}

void publishLink(const std::string& linkPath, const std::string& slavePath) {
  const std::string temporary = linkPath + ".camsim-" + std::to_string(getpid());
  // A link of this name can remain from an earlier process with the same id, and symlink would
  // then fail with EEXIST.
  unlink(temporary.c_str());
  if (symlink(slavePath.c_str(), temporary.c_str()) != 0)
    fail(temporary);
  if (rename(temporary.c_str(), linkPath.c_str()) != 0) {
    // unlink may change errno, and the message has to report why rename failed.
    const int error = errno;
    unlink(temporary.c_str());
    errno = error;
    fail(linkPath);
  }
}

}  // namespace

SavedTermios::~SavedTermios() {
  if (fd_ < 0)
    return;
  while (tcsetattr(fd_, TCSANOW, &settings_) != 0 && errno == EINTR) {
  }
}

LineEndpoint::LineEndpoint(const Options& options) {
  if (!options.linkPath.empty())
    openPseudoTerminal(options.linkPath);
  else
    openDevice(options.devicePath);
}

// linkTarget yields no value when the path is gone or is no longer a link, and that never equals
// slavePath_, so nothing is removed then.
LineEndpoint::~LineEndpoint() {
  // Only our own link goes: another simulator may have taken the path over meanwhile.
  if (!linkPath_.empty() && linkTarget(linkPath_) == slavePath_)
    unlink(linkPath_.c_str());
}

void LineEndpoint::openPseudoTerminal(const std::string& linkPath) {
  checkLinkPathIsFree(linkPath);
  fd_ = runtime::FileDescriptor(posix_openpt(O_RDWR | O_NOCTTY));
  if (fd_.get() < 0)
    fail("posix_openpt");
  setNonBlocking(fd_.get(), "posix_openpt");
  if (grantpt(fd_.get()) != 0 || unlockpt(fd_.get()) != 0)
    fail("pseudo-terminal");
  char slavePath[256];
  if (ptsname_r(fd_.get(), slavePath, sizeof slavePath) != 0)
    fail("ptsname");
  slavePath_ = slavePath;
  slave_ = runtime::FileDescriptor(open(slavePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (slave_.get() < 0)
    fail(slavePath_);
  termios settings{};
  if (tcgetattr(slave_.get(), &settings) != 0)
    fail(slavePath_);
  setSerialSettings(settings);
  if (tcsetattr(slave_.get(), TCSANOW, &settings) != 0)
    fail(slavePath_);
  publishLink(linkPath, slavePath_);
  linkPath_ = linkPath;
  name_ = linkPath + " -> " + slavePath_;
}

void LineEndpoint::openDevice(const std::string& devicePath) {
  fd_ =
      runtime::FileDescriptor(open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd_.get() < 0)
    fail(devicePath);
  if (!isatty(fd_.get()))
    throw LineError(devicePath + ": is not a serial device");
  termios settings{};
  if (tcgetattr(fd_.get(), &settings) != 0)
    fail(devicePath);
  // Stored before the first change, so a throw further down still restores the device. saved_ is
  // declared after fd_ and is therefore destroyed first, while the descriptor is still open.
  saved_.emplace(fd_.get(), settings);
  setSerialSettings(settings);
  if (tcsetattr(fd_.get(), TCSANOW, &settings) != 0)
    fail(devicePath);
  // Drops bytes that were received or queued under the previous settings.
  tcflush(fd_.get(), TCIOFLUSH);
  // A device without modem lines (a pseudo-terminal named as a device) is still usable.
  const int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd_.get(), TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL)
    fail(devicePath + ": raising DTR and RTS");
  name_ = devicePath;
}

}  // namespace viewpost::camsim
