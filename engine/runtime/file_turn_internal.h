// Helpers of the writers' turns that the file-system service above them uses
// too (not for other callers): descriptors, byte strings, the one place where
// every lock of a file is taken, and the turn's own steps.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/runtime/core.h"
#include "engine/runtime/path.h"
#include "engine/runtime/sys_helpers.h"

// Whether `name` in the folder dirFd (AT_FDCWD: name is a path) still names
// the open file fd, not a link to it.
inline bool FileTurn_NamesFile(int dirFd, const char* name, int fd) {
  struct stat named {};
  struct stat opened {};
  return fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &opened) == 0 &&
         named.st_ino == opened.st_ino && named.st_dev == opened.st_dev;
}

// flock(fd, operation) where every lock is taken (the tests refuse them here,
// FileTurn_RefuseLocks): true when it is held, or when the file system has
// no locks at all (ENOLCK, EOPNOTSUPP, ENOSYS), which a caller that locks
// only to keep sweeps off a live file may do without; false with errno set
// otherwise (EWOULDBLOCK: held elsewhere).
bool FileTurn_LockOrNone(int fd, int operation) noexcept;
// Gives the unnamed file fd (O_TMPFILE) the name `name` in the folder dirFd
// (AT_FDCWD: name is a path), never replacing anything: 0 or an errno value
// (EEXIST: the name is taken).
int FileTurn_LinkUnnamed(int fd, int dirFd, const char* name) noexcept;
// Whether an error says the file system has no locks.
inline bool FileTurn_NoLocks(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS;
}

// An engine path of at most kPathMax units in its system form: kBadArgument
// for none, kFileSysPathTooLong for a longer one.
StatusCode FileTurn_ToNative(const char16_t* path, NativePath* out) noexcept;

// The writers' turn a replacement of the file at native (its engine path
// wide, for the wait hook) takes: the thread's own when it holds it already.
struct FileTurn;
StatusCode FileTurn_TakeNative(const char* native, const char16_t* wide, FileTurn* turn) noexcept;
// Whether a name in a folder is that of a turn's lock file.
bool FileTurn_IsLockName(std::string_view name) noexcept;
// Whether a name in the temporary folder is that of a turn's lock file as
// earlier versions kept them there: "turn-<16 hex digits>".
bool FileTurn_IsOldLockName(std::string_view name) noexcept;
// Removes such a lock file that a killed writer left, when it is ours and no
// one holds it.
void FileTurn_SweepOldLockFile(int dirFd, const char* name) noexcept;
// Removes the lock file `name` in the folder dirFd when no one holds or waits
// for its turn (left by a writer killed while it held it), as its last holder
// would: under its lock. Only a file that is ours by its owner, its one name
// and its size is looked at. One made without locks goes only once its
// maker's run provably ended. Anything else stays.
void FileTurn_SweepLockFile(int dirFd, const char* name) noexcept;
// While it lives, the thread's writes show their progress on the lock file of
// the turn taken (or, for a turn taken again, of the one that holds it).
class FileTurnProgressScope {
 public:
  explicit FileTurnProgressScope(const FileTurn* taken);
  FileTurnProgressScope(const FileTurnProgressScope&) = delete;
  FileTurnProgressScope& operator=(const FileTurnProgressScope&) = delete;
  ~FileTurnProgressScope();

 private:
  FileTurn* previous_;
};
