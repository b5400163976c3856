// Writers' turns: every writer of a file takes the file's turn before it reads
// the file for a change and holds it until the new file is in place
// (FileSys_ReplaceStreamFile), so that no writer ever builds on a file that
// another writer replaced meanwhile. Readers take no turn and are never
// delayed by one.
//
// Where the turn lives. A lock file of our own beside the file, in the folder
// that holds it (the file's real folder: a link to the file is followed):
//
//   ".<name>.kelpo-turn"      <name> the file's own name
//   ".kelpo-turn-<16 hex>"    for a name too long to carry a suffix (a hash
//                             of the name)
//
// Every writer of the file must be able to write that folder anyway to put its
// new file there, so every writer finds the same lock file: any user, any
// TMPDIR, any path that reaches the folder (links, bind mounts) and any
// machine that mounts it. The file's own bytes are never locked, so no
// reader's lock of the file (flock, POSIX or open-file-description, of any
// range) ever meets a turn.
//
// The locks. Open-file-description locks (F_OFD_SETLK), which a network file
// system carries to its server as POSIX locks, on three bytes of the lock
// file:
//
//   byte  lock        held by
//    0    exclusive   the writer whose turn it is
//    1    exclusive   the head of the queue: a writer that has waited longer
//                     than kFileTurnQueueAfterMs; no one else takes byte 0
//                     while another holds byte 1, so a waiter behind a stream
//                     of writers gets its turn
//    2    shared      every writer that waits for or holds the turn
//
// The lock file's first 8 bytes count the holder's progress: moved on when a
// holder takes the turn and as it writes its new file (FileTurn_ShowProgress).
//
// The lock file's life. The first writer makes it (writable by whoever may
// write the file, readable by all, its group the file's, so that anyone who
// may write the file may take the turn and anyone may watch it); the last
// holder removes it, under its lock, when no one else waits (byte 2), so that
// nothing is left once the turn ends. A writer that locks a file no longer
// named there (removed meanwhile) takes the name again. A lock file left by a
// killed holder is taken over by the next writer, who then removes it; one
// left by another user that we cannot open for writing is removed when no one
// holds it and made anew.
//
// What is a lock file. Only a regular file with one name, whose owner could
// have made it as a writer of the file: in a sticky folder only the file's
// owner, the folder's and root may replace the file, so only their files
// count there; elsewhere anyone's who could make it. Anything else at the
// lock's name (a link of any kind, a stranger's file, whatever it holds) is
// never opened for writing, moved or removed, and stops no save: the turn
// then lives under the next of a few further names (".kelpo-turn-<16 hex>",
// a hash of the lock's name and its place), the first that holds nothing or
// a lock file, which every writer chooses alike. A writer that took the turn
// under one of them checks that the names before it still hold what they
// held, and one under an earlier name that no later name holds a turn, so
// that a stranger's file that comes or goes meanwhile never lets two writers
// in. A real writer's lock file that this user may not even read stands in
// the way: kFileSysNoTurn, FileTurn_LastObstacle naming it and its owner; so
// does a stranger's file at every name.
//
// Waiting. A writer waits while the holder shows progress (a new holder, a
// moved counter); a holder that shows none for the wait limit
// (kFileTurnWaitMs) ends the wait with kFileSysBusy. The thread's wait hook
// (FileTurn_SetWaitHook) sees the wait and may end it (kFileSysCancelled).
//
// Nesting. Turns are per thread: a thread that holds a file's turn takes it
// again without waiting (the replacement inside a held turn); another thread
// of the same process waits like another process. A forked child holds none
// of its parent's turns and leaves them to it.
//
// A file system without locks (ENOLCK, EOPNOTSUPP: some FUSE and SMB
// mounts). There the lock file's being there is the turn, as with git's
// index.lock: the writer that makes it (O_EXCL) holds the turn until it
// removes it, and writes its run tag (file_sys.h) after the counter. Waiters
// poll for it to go, while its counter moves; one left by a writer whose run
// provably ended (on this machine) is moved aside, checked and removed; one
// that cannot be judged (another machine's) is waited for like any holder
// and then told busy. No queue head there. A writer for whom locks work
// never takes the turn of a live writer that made the lock file without
// them (its run tag tells it), and no sweep removes such a file before its
// run provably ended.
//
// A folder that cannot be written (read-only, no permission) or has no room
// for the lock file cannot hold a turn: kFileSysNoTurn, the system's reason
// in FileTurn_LastError. Nothing is written then.
//
// Progress. A holder's counter moves as it writes its new file and as it
// reads under its turn (file streams), a MiB at a time, so that a waiter
// behind a long read or write is not told busy.
#pragma once

#include <array>
#include <cstdint>

#include "engine/runtime/core.h"
#include "engine/runtime/file_status.h"
#include "engine/runtime/path.h"

// How long a writer waits for its turn while the holder shows no progress, in
// milliseconds.
constexpr std::uint32_t kFileTurnWaitMs = 10000;
// How long a writer waits before it queues at the head (byte 1).
constexpr std::uint32_t kFileTurnQueueAfterMs = 50;

struct FileTurn {
  int fd = -1;                   // the lock file; -1 for a turn taken again
  int folder = -1;               // the folder that holds it (O_PATH)
  std::array<char, 256> name{};  // the lock file's name there
  std::uint64_t key = 0;         // which file: its folder and name
  std::uint64_t stamp = 0;       // the progress shown to waiters
  FileTurn* outer = nullptr;     // the thread's turns, innermost first
  int owner = 0;                 // the process that took it
  bool held = false;
};

// Takes the turn of the file at path (or, when path is a link, of the file it
// names; a file not there yet: of its name in its folder). The turn stays at
// the address given until released. Path over kPathMax: kFileSysPathTooLong;
// a folder that cannot hold the turn: kFileSysNoTurn; a holder without
// progress: kFileSysBusy; the wait hook ended the wait: kFileSysCancelled.
StatusCode FileTurn_Take(const char16_t* path, FileTurn* turn) noexcept;
// Releases a turn taken on the same thread; one not held is ignored.
void FileTurn_Release(FileTurn* turn) noexcept;

// A turn released when it goes out of scope.
class FileTurnHeld {
 public:
  FileTurnHeld() = default;
  FileTurnHeld(const FileTurnHeld&) = delete;
  FileTurnHeld& operator=(const FileTurnHeld&) = delete;
  ~FileTurnHeld() { FileTurn_Release(&turn_); }
  FileTurn* get() { return &turn_; }
  void Release() { FileTurn_Release(&turn_); }

 private:
  FileTurn turn_;
};

// The thread's wait hook: called about every few milliseconds while the
// thread waits for a turn, with the file's path and the time waited so far;
// false ends the wait (kFileSysCancelled). Once the wait ends, however it
// ends, the hook is called once more with kFileTurnWaitOver (its answer then
// ignored). Null for none. Set for the calling thread only.
constexpr std::uint32_t kFileTurnWaitOver = 0xFFFFFFFFu;
using FileTurnWaitHook = bool (*)(void* context, const char16_t* path, std::uint32_t waitedMs);
void FileTurn_SetWaitHook(FileTurnWaitHook hook, void* context) noexcept;

// The system's reason (an errno value) for this thread's last turn that
// could not be had (kFileSysNoTurn); 0 after one that could.
int FileTurn_LastError() noexcept;

// A file at a lock file's name that kept this thread's last turn from being
// had: its path and its owner's user id.
struct FileTurnObstacle {
  char16_t path[kPathBufferSize] = {};
  std::uint32_t owner = 0;
};
// The obstacle of this thread's last turn refused (kFileSysNoTurn) because of
// another writer's file at the lock's name; false when there was none.
bool FileTurn_LastObstacle(FileTurnObstacle* out) noexcept;

// Shows progress on the turn this thread writes under (set by the
// replacement) or else on the innermost turn it holds: the counter moves
// after every MiB written or read.
void FileTurn_ShowProgress(std::uint64_t bytes) noexcept;

// For tests: the wait limit (kFileTurnWaitMs at the start).
void FileTurn_SetWaitLimit(std::uint32_t milliseconds) noexcept;
// For tests: called (with context) each time a waiter has opened the lock
// file and before it locks anything in it; null for none.
void FileTurn_SetOpenedHook(void (*hook)(void* context), void* context) noexcept;
// For tests: every lock refused as on a file system without locks (ENOLCK),
// the turn's and the copies' flock alike; the turn is then taken by making
// the lock file.
void FileTurn_RefuseLocks(bool on) noexcept;
// For tests: the name of path's lock file (its system form) in out; false when
// it cannot be told.
bool FileTurn_LockPath(const char16_t* path, char* out, std::uint32_t capacity) noexcept;
