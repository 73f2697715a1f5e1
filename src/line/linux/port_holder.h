// Who holds a serial port that another program has: the ways the system tells. A flock() lock is
// listed in /proc/locks with the process that took it. A UUCP lock file, LCK.. and the port's base
// name in the folder of lock files (/var/lock), holds the pid of its program in ASCII, as
// minicom and cu keep it; one whose process no longer runs is a leftover, no lock. A
// port in exclusive mode (TIOCEXCL) has no owner the system records. The port is named by the
// path it is opened at and, where that is a link (/dev/serial/by-id/...), by the device behind
// it, since a program may have been given either.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace viewpost::line {

/// A lock file of the port whose program still runs.
struct LockFile {
  std::string path;
  pid_t pid = 0;
};

/// "minicom, pid 4242", or "pid 4242" where the process's name cannot be read.
std::string describeProcess(pid_t pid);

/// The process that holds the flock() lock on the open file, as /proc/locks tells it; nullopt
/// where it does not (no /proc, a process of another pid namespace).
std::optional<pid_t> flockHolder(int fd);

/// The first of the port's lock files in the folder that names a running process; nullopt when
/// there is none, or only leftovers and files that hold no pid.
std::optional<LockFile> liveLockFile(const std::string& folder, const std::string& path);

}  // namespace viewpost::line
