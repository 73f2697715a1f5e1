#include "line/linux/port_holder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/descriptor_wait.h"
#include "runtime/file_descriptor.h"

namespace viewpost::line {
namespace {

/// The file's text, as much as it gives; empty where it cannot be read. Plain reads, not file
/// streams: those bring the locales into a program that has no other use for them, and nearly
/// double its resident memory.
std::string readText(const std::string& path) {
  const runtime::FileDescriptor fd(
      runtime::uninterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  std::string text;
  if (!fd)
    return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got =
        runtime::uninterrupted([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (got <= 0)
      return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The port's lock file names: LCK.. and the path's base name, then that of the device it links
/// to where the two differ.
std::vector<std::string> lockFileNames(const std::string& path) {
  std::vector<std::string> names{"LCK.." + baseName(path)};
  const std::unique_ptr<char, decltype(&std::free)> device(::realpath(path.c_str(), nullptr),
                                                           &std::free);
  if (device) {
    std::string linked = "LCK.." + baseName(device.get());
    if (linked != names.front())
      names.push_back(std::move(linked));
  }
  return names;
}

bool running(pid_t pid) {
  // EPERM: it runs, as another user's.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::string describeProcess(pid_t pid) {
  std::string name = readText("/proc/" + std::to_string(pid) + "/comm");
  name = name.substr(0, name.find('\n'));
  const std::string number = "pid " + std::to_string(pid);
  return name.empty() ? number : name + ", " + number;
}

std::optional<pid_t> flockHolder(int fd) {
  struct stat file {};
  if (::fstat(fd, &file) < 0)
    return std::nullopt;
  // One lock a line: "1: FLOCK  ADVISORY  WRITE 4242 00:05:1035 0 EOF", the file as the
  // major and minor number of its file system, in hex, and its inode. A process waiting for the
  // lock has a line of its own after it, marked "->".
  const std::string locks = readText("/proc/locks");
  for (std::size_t at = 0; at < locks.size();) {
    std::size_t end = locks.find('\n', at);
    if (end == std::string::npos)
      end = locks.size();
    const std::string line = locks.substr(at, end - at);
    at = end + 1;
    char kind[16] = {};
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), "%*s %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major, &minor,
                    &inode) != 5 ||
        std::string_view(kind) != "FLOCK")
      continue;
    if (major == ::major(file.st_dev) && minor == ::minor(file.st_dev) && inode == file.st_ino)
      return pid > 0 ? std::optional(static_cast<pid_t>(pid)) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<LockFile> liveLockFile(const std::string& folder, const std::string& path) {
  for (const std::string& name : lockFileNames(path)) {
    LockFile lock{folder + "/" + name};
    // HDB UUCP's form: the pid in ten ASCII digits and a line feed, spaces before it.
    long pid = 0;
    if (std::sscanf(readText(lock.path).c_str(), "%ld", &pid) != 1 || pid <= 0 ||
        pid != static_cast<pid_t>(pid))
      continue;
    lock.pid = static_cast<pid_t>(pid);
    if (running(lock.pid))
      return lock;
  }
  return std::nullopt;
}

}  // namespace viewpost::line
