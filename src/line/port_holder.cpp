#include "line/port_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace viewpost::line {
namespace {

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool running(pid_t pid) {
  // EPERM: it runs, as another user's.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::string describeProcess(pid_t pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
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
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advice, access, identity;
    long pid = 0;
    if (!(fields >> number >> kind >> advice >> access >> pid >> identity) || kind != "FLOCK")
      continue;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(identity.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3)
      continue;
    if (major == ::major(file.st_dev) && minor == ::minor(file.st_dev) && inode == file.st_ino)
      return pid > 0 ? std::optional(static_cast<pid_t>(pid)) : std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> lockFileNames(const std::string& path) {
  std::vector<std::string> names{"LCK.." + baseName(path)};
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(path, error);
  if (!error) {
    std::string linked = "LCK.." + baseName(device.string());
    if (linked != names.front())
      names.push_back(std::move(linked));
  }
  return names;
}

std::optional<LockFile> liveLockFile(const std::string& folder, const std::string& path) {
  for (const std::string& name : lockFileNames(path)) {
    LockFile lock{folder + "/" + name};
    // HDB UUCP's form: the pid in ten ASCII digits and a line feed, spaces before it.
    long pid = 0;
    if (!(std::ifstream(lock.path) >> pid) || pid <= 0 || pid != static_cast<pid_t>(pid))
      continue;
    lock.pid = static_cast<pid_t>(pid);
    if (running(lock.pid))
      return lock;
  }
  return std::nullopt;
}

}  // namespace viewpost::line
