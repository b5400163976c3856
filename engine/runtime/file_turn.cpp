#include "engine/runtime/file_turn.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "engine/runtime/file_turn_internal.h"
#include "engine/runtime/run_record.h"

namespace {

// The bytes of the lock file that are locked (see file_turn.h).
constexpr off_t kTurnByte = 0;
constexpr off_t kHeadByte = 1;
constexpr off_t kWaitByte = 2;

constexpr std::string_view kLockSuffix = ".kelpo-turn";
constexpr std::string_view kHashedPrefix = ".kelpo-turn-";

std::atomic<std::uint32_t> g_waitLimitMs{kFileTurnWaitMs};
std::atomic<bool> g_refuseLocks{false};
std::atomic<void (*)(void*)> g_openedHook{nullptr};
std::atomic<void*> g_openedContext{nullptr};

struct WaitHook {
  FileTurnWaitHook hook = nullptr;
  void* context = nullptr;
};
thread_local WaitHook t_hook;
thread_local int t_lastError = 0;
thread_local FileTurnObstacle t_obstacle;
thread_local bool t_hasObstacle = false;

// The turns this thread holds, innermost first.
thread_local FileTurn* t_turns = nullptr;
// The turn whose progress this thread's writes show, and the bytes written
// since they last showed it.
thread_local FileTurn* t_progressTurn = nullptr;
thread_local std::uint64_t t_unshownBytes = 0;
constexpr std::uint64_t kProgressEvery = 1u << 20;

// Answers of TakeLocked beside errno values.
constexpr int kWaitGaveUp = -2;  // a holder without progress
constexpr int kWaitCancelled = -3;

// An open-file-description lock of `length` bytes from `start`, never waited
// for. 0 or an errno value (EAGAIN: someone else holds a conflicting lock).
int LockBytes(int fd, off_t start, off_t length, short type) {
  if (g_refuseLocks.load() && type != F_UNLCK) return ENOLCK;
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return errno == EACCES ? EAGAIN : errno;
  }
}

// Whether another open file holds a lock on the byte that a lock of `type`
// there would meet.
bool HeldElsewhere(int fd, off_t byte, short type = F_WRLCK) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// Where the turn of a file lives: the real folder that holds it, open, and
// the lock file's name there; the key tells turns apart within a thread.
// The names the turn may live under: the lock file's own name first, then
// names of the hashed form for when a file that is no lock file stands at
// the names before them (see ChooseName).
constexpr int kNames = 8;
using LockName = std::array<char, 256>;

// A lock file's name of the hashed form: ".kelpo-turn-<16 hex digits>".
LockName HashedName(std::uint64_t hash) {
  LockName name{};
  std::snprintf(name.data(), name.size(), "%.*s%016llx", static_cast<int>(kHashedPrefix.size()),
                kHashedPrefix.data(), static_cast<unsigned long long>(hash));
  return name;
}

// Whether name is prefix followed by 16 hexadecimal digits.
bool IsHexName(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + 16 && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

struct LockPlace {
  FdGuard folder{-1};
  Bytes folderPath;
  LockName first{};  // the lock file's own name
  LockName name{};   // the name the turn lives under now
  int nameIndex = 0;
  std::uint64_t key = 0;
  mode_t mode = 0666;  // the file's write bits, readable by all; 0666 for a new file
  bool fileExists = false;
  uid_t fileOwner = 0;
  gid_t fileGroup = 0;
  uid_t folderOwner = 0;
  gid_t folderGroup = 0;
  bool sticky = false;  // the folder's: only the owners and root replace a file there
};

// 0 or an errno value.
int FindLockPlace(const char* native, LockPlace* place) {
  Bytes real;
  if (char* resolved = realpath(native, nullptr)) {
    const bool fits = real.Append(resolved);
    std::free(resolved);
    if (!fits) return ENAMETOOLONG;
  } else {
    if (errno != ENOENT) return errno;
    // Not there yet: its name in its folder's real path.
    const std::string_view path(native);
    Bytes folder;
    if (!folder.Append(Sys_FolderOf(path))) return ENAMETOOLONG;
    char* resolvedFolder = realpath(folder.c_str(), nullptr);
    if (resolvedFolder == nullptr) return errno;
    const bool fits = real.Append(resolvedFolder) && real.Append("/") &&
                      real.Append(path.substr(path.rfind('/') + 1));
    std::free(resolvedFolder);
    if (!fits) return ENAMETOOLONG;
  }
  const std::string_view whole = real.view();
  const std::string_view name = whole.substr(whole.rfind('/') + 1);
  if (name.empty()) return EISDIR;
  Bytes& folder = place->folderPath;
  if (!folder.Append(Sys_FolderOf(whole))) return ENAMETOOLONG;
  place->folder.adopt(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (place->folder.get() < 0) return errno;
  if (1 + name.size() + kLockSuffix.size() < place->first.size()) {
    std::snprintf(place->first.data(), place->first.size(), ".%.*s%.*s",
                  static_cast<int>(name.size()), name.data(), static_cast<int>(kLockSuffix.size()),
                  kLockSuffix.data());
  } else {
    place->first = HashedName(Sys_Hash(name));
  }
  place->name = place->first;
  struct stat folderStat {};
  if (fstat(place->folder.get(), &folderStat) != 0) return errno;
  place->folderOwner = folderStat.st_uid;
  place->folderGroup = folderStat.st_gid;
  place->sticky = (folderStat.st_mode & S_ISVTX) != 0;
  std::uint64_t key = Sys_Hash(place->first.data());
  key =
      Sys_Hash({reinterpret_cast<const char*>(&folderStat.st_dev), sizeof folderStat.st_dev}, key);
  key =
      Sys_Hash({reinterpret_cast<const char*>(&folderStat.st_ino), sizeof folderStat.st_ino}, key);
  place->key = key;
  struct stat file {};
  if (stat(real.c_str(), &file) == 0) {
    place->fileExists = true;
    place->mode = (file.st_mode & 0666) | 0644;
    place->fileOwner = file.st_uid;
    place->fileGroup = file.st_gid;
  }
  return 0;
}

// The name of the turn's nth place: the lock file's own name first.
LockName NameAt(const LockPlace& place, int n) {
  if (n == 0) return place.first;
  return HashedName(
      Sys_Hash({reinterpret_cast<const char*>(&n), sizeof n}, Sys_Hash(place.first.data())));
}

// Whether a file owned by uid can have been made by a writer of the file:
// anyone who may write the folder may replace a file in it, but in a sticky
// folder only the file's owner, the folder's and root may.
bool WriterMayOwn(const LockPlace& place, uid_t uid) {
  return !place.sticky || !place.fileExists || uid == 0 || uid == place.fileOwner ||
         uid == place.folderOwner || uid == geteuid();
}

// Whether a file is one a writer of the file may take for the turn's lock
// file: a regular file with this one name, of an owner who could have made
// it as a writer. Anything else is some other file, never written.
bool IsLockFile(const LockPlace& place, const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && WriterMayOwn(place, st.st_uid);
}

// The path of name in the turn's folder.
bool PathIn(const LockPlace& place, const char* name, Bytes* out) {
  const std::string_view folder = place.folderPath.view();
  return out->Append(folder) && out->Append(folder == "/" ? "" : "/") && out->Append(name);
}

// Notes the file at name as what kept this thread's turn from being had.
void NoteObstacle(const LockPlace& place, const char* name, uid_t owner) {
  Bytes path;
  if (!PathIn(place, name, &path)) return;
  std::uint32_t units = 0;
  t_obstacle = FileTurnObstacle{};
  t_obstacle.owner = owner;
  t_hasObstacle =
      Path_Utf8ToUtf16(path.c_str(), path.size, t_obstacle.path,
                       static_cast<std::uint32_t>(std::size(t_obstacle.path)), &units) == kOk;
}

// Which file stood at each name when the turn's name was chosen.
struct SeenNames {
  std::array<std::uint64_t, kNames> inode{};
};

// Chooses the name the turn lives under: the first that names nothing or a
// lock file; the files that are no lock file at the names before it are
// noted in seen. A writer's link or folder at a name, or strangers' files at
// every name, and the turn cannot be had: ELOOP or EEXIST, the obstacle
// noted.
int ChooseName(LockPlace* place, SeenNames* seen) {
  for (int n = 0; n < kNames; ++n) {
    const LockName name = NameAt(*place, n);
    struct stat st {};
    if (fstatat(place->folder.get(), name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && errno != ESTALE) return errno;
    } else if (!IsLockFile(*place, st)) {
      // Anything but a regular file that a writer put there (a link, a
      // folder) stands in the way: it is theirs to remove. A stranger's file,
      // or a name with other links (whoever made it), is passed over.
      if (!S_ISREG(st.st_mode) && WriterMayOwn(*place, st.st_uid)) {
        NoteObstacle(*place, name.data(), st.st_uid);
        return S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
      }
      seen->inode[n] = static_cast<std::uint64_t>(st.st_ino);
      continue;
    }
    place->name = name;
    place->nameIndex = n;
    return 0;
  }
  struct stat st {};
  if (fstatat(place->folder.get(), place->first.data(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    NoteObstacle(*place, place->first.data(), st.st_uid);
  return EEXIST;
}

// Where locks cannot be had, the lock file holds its maker's run tag after the
// counter, so that one left by a writer whose run provably ended can be told,
// and so that a writer for whom locks work never takes the turn of a live
// one that has none.
constexpr off_t kTagAt = sizeof(std::uint64_t);
constexpr off_t kTaggedSize = kTagAt + kFileSysRunTagLength;

void MarkMadeLockFile(int fd) {
  RunTag tag{};
  (void)Run_Own(nullptr, &tag);
  (void)pwrite(fd, tag.data(), kFileSysRunTagLength, kTagAt);
}

// Makes the lock file where none is (O_EXCL), with the file's permissions and
// group (a new file's: the folder's): its descriptor, or -1 with errno set
// (EEXIST: there is one).
int MakeLockFile(const LockPlace& place) {
  // A writer killed while it holds the turn leaves the lock file: the next
  // start sweeps the folders its run noted.
  Run_NoteFolder(place.folderPath.c_str());
  const int dir = place.folder.get();
  const gid_t group = place.fileExists ? place.fileGroup : place.folderGroup;
  // Made whole before it is named (its counter, and the run tag where this
  // file system has no locks), so that no sweep ever meets one half made and
  // a writer killed while making it leaves nothing.
  FdGuard fd(openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() >= 0) {
    (void)!fchown(fd.get(), static_cast<uid_t>(-1), group);
    (void)fchmod(fd.get(), place.mode);
    const std::uint64_t counter = 0;
    if (pwrite(fd.get(), &counter, sizeof counter, 0) != static_cast<ssize_t>(sizeof counter))
      return -1;
    if (FileTurn_NoLocks(LockBytes(fd.get(), kWaitByte, 1, F_RDLCK))) MarkMadeLockFile(fd.get());
    (void)LockBytes(fd.get(), 0, 0, F_UNLCK);
    const int err = FileTurn_LinkUnnamed(fd.get(), dir, place.name.data());
    if (err == 0) return fd.release();
    if (err == EEXIST) {
      errno = EEXIST;
      return -1;
    }
  }
  // Where the file system has no unnamed files: made at its name, empty
  // until its maker writes it.
  const int named =
      openat(dir, place.name.data(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (named < 0) return -1;
  (void)!fchown(named, static_cast<uid_t>(-1), group);
  (void)fchmod(named, place.mode);
  return named;
}

// Opens the lock file for taking the turn (*writable) or, when it is another
// user's that we may not write, for watching it. Makes it when missing, with
// the file's permissions and group. -1 with errno set when there is none to
// be had: a file that is no lock file at the name (a link of any kind, one
// of a stranger) is never opened for writing (EBUSY: the name is to be
// chosen again); another writer's that we may not even read is the obstacle
// (EACCES).
int OpenLockFile(const LockPlace& place, bool* writable, bool* made) {
  *made = false;
  const int dir = place.folder.get();
  const char* name = place.name.data();
  for (int attempt = 0; attempt < 16; ++attempt) {
    FdGuard fd(MakeLockFile(place));
    if (fd.get() >= 0) {
      *writable = true;
      *made = true;
      return fd.release();
    }
    if (errno != EEXIST) return -1;
    // Looked at before it is opened for writing: opening a link to another
    // file would already change it (its times); looked at again once open.
    struct stat st {};
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ESTALE) continue;  // removed meanwhile
      return -1;
    }
    if (!IsLockFile(place, st)) {
      errno = EBUSY;
      return -1;
    }
    int flags = O_RDWR;
    fd.adopt(openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 && (errno == EACCES || errno == EPERM)) {
      flags = O_RDONLY;
      fd.adopt(openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (fd.get() < 0) {
      if (errno == ENOENT || errno == ESTALE) continue;  // removed meanwhile
      if (errno == EACCES || errno == EPERM) NoteObstacle(place, name, st.st_uid);
      return -1;
    }
    if (fstat(fd.get(), &st) != 0) {
      if (errno == ESTALE) continue;  // removed meanwhile
      return -1;
    }
    if (!IsLockFile(place, st)) {
      errno = EBUSY;
      return -1;
    }
    *writable = flags == O_RDWR;
    return fd.release();
  }
  errno = EEXIST;
  return -1;
}

// What a waiter sees of the holder: which lock file and its counter.
struct Progress {
  std::uint64_t inode = 0;
  std::uint64_t stamp = 0;
  bool operator==(const Progress&) const = default;
};

Progress ReadProgress(int fd) {
  Progress p;
  struct stat st {};
  if (fstat(fd, &st) == 0) p.inode = static_cast<std::uint64_t>(st.st_ino);
  if (pread(fd, &p.stamp, sizeof p.stamp, 0) != static_cast<ssize_t>(sizeof p.stamp)) p.stamp = 0;
  return p;
}

void WriteStamp(FileTurn* turn) {
  ++turn->stamp;
  (void)pwrite(turn->fd, &turn->stamp, sizeof turn->stamp, 0);
}

// One wait for a turn: how long it has gone on, what the holder last showed,
// and the thread's hook, called while it goes on and once more when it ends.
class Waiting {
 public:
  explicit Waiting(const char16_t* path) : path_(path), hook_(t_hook) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() {
    if (called_) (void)hook_.hook(hook_.context, path_, kFileTurnWaitOver);
  }
  std::uint32_t WaitedMs() const {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
  }
  // Looks at the holder's lock file (fd), then waits a little: 0 to try
  // again, kWaitGaveUp when the holder has shown no progress for the wait
  // limit, kWaitCancelled when the hook ends the wait.
  int Pause(int fd) {
    const auto now = Clock::now();
    const Progress progress = ReadProgress(fd);
    if (!(progress == seen_)) {
      seen_ = progress;
      lastProgress_ = now;
    } else if (now - lastProgress_ >= std::chrono::milliseconds(g_waitLimitMs.load())) {
      return kWaitGaveUp;
    }
    if (hook_.hook != nullptr) {
      called_ = true;
      if (!hook_.hook(hook_.context, path_, std::min(WaitedMs(), kFileTurnWaitOver - 1)))
        return kWaitCancelled;
    }
    std::this_thread::sleep_for(pause_);
    pause_ = std::min(pause_ * 2, std::chrono::microseconds(2000));
    return 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  const char16_t* path_;
  WaitHook hook_;
  bool called_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastProgress_ = start_;
  Progress seen_;
  std::chrono::microseconds pause_{100};
};

// Who made a lock file: a writer with locks (no tag), or one without them
// whose run still goes on (or cannot be judged) or provably ended.
enum class Maker { kLocks, kLiveRun, kEndedRun };

Maker MakerOf(int fd) {
  char tag[kFileSysRunTagLength] = {};
  const ssize_t n = pread(fd, tag, sizeof tag, kTagAt);
  if (n <= 0) return Maker::kLocks;
  return n == static_cast<ssize_t>(sizeof tag) && Run_Ended({tag, sizeof tag}) ? Maker::kEndedRun
                                                                               : Maker::kLiveRun;
}

// Takes away the lock file `name` whose maker's run ended, judged on the file
// open as fd: moved to a name of its own first, so that a lock file another
// writer made meanwhile is never the one removed (it gets its name back).
void RemoveLeftLockFile(int dir, const char* name, int fd) {
  std::array<char, 300> aside{};
  std::snprintf(
      aside.data(), aside.size(), "%s.ended-%d-%llx", name, static_cast<int>(getpid()),
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
  if (renameat(dir, name, dir, aside.data()) != 0) return;
  if (!FileTurn_NamesFile(dir, aside.data(), fd)) (void)linkat(dir, aside.data(), dir, name, 0);
  (void)unlinkat(dir, aside.data(), 0);
}

// Whether the turn is held at the lock file open as fd, by a writer with
// locks (locks: we have them too) or one that made it without them.
bool TurnHeldAt(int fd, bool locks) {
  const Maker maker = MakerOf(fd);
  if (maker == Maker::kLiveRun) return true;
  return locks ? HeldElsewhere(fd, kTurnByte) : maker != Maker::kEndedRun;
}

// Once the turn is had at the chosen name, the other names must agree: each
// before it still holds the file that was no lock file (else the turn may
// now live there: kNamesChanged), and none after it holds a turn (another
// writer chose it while a stranger's file stood at ours: kNamesHeld, that
// lock file open in *held).
constexpr int kNamesAgree = 0;
constexpr int kNamesChanged = 1;
constexpr int kNamesHeld = 2;

int CheckOtherNames(const LockPlace& place, const SeenNames& seen, bool locks, FdGuard* held) {
  const int dir = place.folder.get();
  for (int n = 0; n < kNames; ++n) {
    if (n == place.nameIndex) continue;
    const LockName name = NameAt(place, n);
    struct stat st {};
    const bool there = fstatat(dir, name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (n < place.nameIndex) {
      if (!there || static_cast<std::uint64_t>(st.st_ino) != seen.inode[n] || IsLockFile(place, st))
        return kNamesChanged;
      // A writer's file passed over only for its other names may be a held
      // lock file that someone linked elsewhere: its holder keeps the turn.
      if (locks && S_ISREG(st.st_mode) && WriterMayOwn(place, st.st_uid)) {
        FdGuard fd(openat(dir, name.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() >= 0 && HeldElsewhere(fd.get(), kTurnByte)) {
          held->adopt(fd.release());
          return kNamesHeld;
        }
      }
      continue;
    }
    if (!there || !IsLockFile(place, st)) continue;
    FdGuard fd(openat(dir, name.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() >= 0 && TurnHeldAt(fd.get(), locks)) {
      held->adopt(fd.release());
      return kNamesHeld;
    }
  }
  return kNamesAgree;
}

// Waits for the turn where the file system has no locks: the writer that
// makes the lock file (O_EXCL) holds the turn until it removes it. 0,
// kWaitGaveUp, kWaitCancelled or an errno value.
int TakeByCreation(LockPlace& place, Waiting& waiting, FileTurn* turn);

// A pause after which the turn's name is chosen again: 0 to go on, else
// what ended the wait.
int PauseOn(Waiting& waiting, FdGuard& fd) {
  const int waited = waiting.Pause(fd.get());
  fd.reset();
  return waited;
}

// Waits for the turn at place and takes it into turn: 0, kWaitGaveUp,
// kWaitCancelled or an errno value.
int TakeLocked(LockPlace& place, const char16_t* path, FileTurn* turn) {
  Waiting waiting(path);
  FdGuard fd(-1);
  SeenNames seen;
  bool writable = false;
  bool head = false;
  int changed = 0;  // names that changed under a look: chosen again
  const int dir = place.folder.get();
  for (;;) {
    const char* name = place.name.data();
    if (fd.get() < 0) {
      if (changed > 64) return EEXIST;  // the names change under every look
      seen = SeenNames{};
      if (const int err = ChooseName(&place, &seen); err != 0) return err;
      name = place.name.data();
      bool made = false;
      fd.adopt(OpenLockFile(place, &writable, &made));
      if (fd.get() < 0) {
        if (errno == EBUSY) {  // no lock file after all: chosen again
          ++changed;
          continue;
        }
        return errno;
      }
      if (void (*const hook)(void*) = g_openedHook.load()) hook(g_openedContext.load());
      head = false;
      // Seen as waiting from here on, so that a holder leaves the file in
      // place for us.
      if (writable) {
        if (const int err = LockBytes(fd.get(), kWaitByte, 1, F_RDLCK); err != 0) {
          if (FileTurn_NoLocks(err)) {
            // The lock file's being there is the turn: ours if we just made
            // it (and no other name holds one), else waited for.
            if (made) {
              MarkMadeLockFile(fd.get());
              FdGuard held(-1);
              const int names = CheckOtherNames(place, seen, false, &held);
              if (names == kNamesAgree) break;
              if (FileTurn_NamesFile(dir, name, fd.get())) (void)unlinkat(dir, name, 0);
              fd.reset();
              if (names == kNamesHeld) {
                if (const int waited = PauseOn(waiting, held); waited != 0) return waited;
              }
            }
            fd.reset();
            return TakeByCreation(place, waiting, turn);
          }
          if (made && FileTurn_NamesFile(dir, name, fd.get())) (void)unlinkat(dir, name, 0);
          return err;
        }
      }
    }
    if (writable) {
      // Byte 0 is left to the head of the queue when another writer is it.
      if (head || !HeldElsewhere(fd.get(), kHeadByte)) {
        const int err = LockBytes(fd.get(), kTurnByte, 1, F_WRLCK);
        if (err == 0) {
          // A holder removes the lock file before it lets go: a lock on a
          // file no longer named there is no turn; nor is one on a lock file
          // whose maker has no locks and goes on, nor one while another name
          // holds the turn.
          FdGuard held(-1);
          if (!FileTurn_NamesFile(dir, name, fd.get())) {
            fd.reset();
            continue;
          }
          const Maker maker = MakerOf(fd.get());
          const int names =
              maker == Maker::kLiveRun ? kNamesHeld : CheckOtherNames(place, seen, true, &held);
          if (names == kNamesAgree) {
            // A lock file left by a writer without locks is ours now.
            if (maker == Maker::kEndedRun) (void)ftruncate(fd.get(), kTagAt);
            break;
          }
          (void)LockBytes(fd.get(), kTurnByte, 1, F_UNLCK);
          if (names == kNamesChanged) {
            ++changed;
            fd.reset();
            continue;
          }
          if (held.get() >= 0) {
            if (const int waited = PauseOn(waiting, held); waited != 0) return waited;
            continue;
          }
        } else if (err != EAGAIN) {
          return err;
        }
      }
      if (!head && waiting.WaitedMs() >= kFileTurnQueueAfterMs)
        head = LockBytes(fd.get(), kHeadByte, 1, F_WRLCK) == 0;
    } else {
      // Another user's lock file that we may not write: when no one holds the
      // turn it is a leftover, removed under a shared lock (so that no one
      // takes the turn on it meanwhile) and made anew as ours.
      const int err = LockBytes(fd.get(), kTurnByte, 2, F_RDLCK);
      if (err == 0) {
        if (MakerOf(fd.get()) != Maker::kLiveRun) {
          const bool removed =
              FileTurn_NamesFile(dir, name, fd.get()) && unlinkat(dir, name, 0) == 0;
          const int why = errno;
          fd.reset();
          struct stat still {};
          if (!removed && fstatat(dir, name, &still, AT_SYMLINK_NOFOLLOW) == 0) {
            NoteObstacle(place, name, still.st_uid);
            return why;
          }
          continue;
        }
        (void)LockBytes(fd.get(), kTurnByte, 2, F_UNLCK);
      } else if (FileTurn_NoLocks(err)) {
        fd.reset();
        return TakeByCreation(place, waiting, turn);
      } else if (err != EAGAIN) {
        return err;
      }
    }
    if (const int waited = waiting.Pause(fd.get()); waited != 0) return waited;
    // The holder may have removed the file and another made a new one.
    if (!FileTurn_NamesFile(dir, name, fd.get())) fd.reset();
  }
  if (head) (void)LockBytes(fd.get(), kHeadByte, 1, F_UNLCK);
  turn->fd = fd.release();
  return 0;
}

int TakeByCreation(LockPlace& place, Waiting& waiting, FileTurn* turn) {
  const int dir = place.folder.get();
  for (int changed = 0;;) {
    SeenNames seen;
    if (const int err = ChooseName(&place, &seen); err != 0) return err;
    const char* name = place.name.data();
    FdGuard fd(MakeLockFile(place));
    if (fd.get() >= 0) {
      MarkMadeLockFile(fd.get());
      FdGuard held(-1);
      const int names = CheckOtherNames(place, seen, false, &held);
      if (names == kNamesAgree) {
        turn->fd = fd.release();
        return 0;
      }
      (void)unlinkat(dir, name, 0);
      if (names == kNamesHeld) {
        if (const int waited = waiting.Pause(held.get()); waited != 0) return waited;
      } else if (++changed > 64) {
        return EEXIST;  // the names change under every look
      }
      continue;
    }
    if (errno != EEXIST) return errno;
    fd.adopt(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT || errno == ESTALE) continue;  // gone meanwhile
      return errno;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
      if (errno == ESTALE) continue;
      return errno;
    }
    if (!IsLockFile(place, st)) {
      if (++changed > 64) return EEXIST;  // the names change under every look
      continue;                           // chosen again
    }
    if (MakerOf(fd.get()) == Maker::kEndedRun) {
      RemoveLeftLockFile(dir, name, fd.get());
      continue;
    }
    if (const int waited = waiting.Pause(fd.get()); waited != 0) return waited;
  }
}

void ForgetTurnsInChild() {
  t_turns = nullptr;
  t_progressTurn = nullptr;
}

// Takes the turn of the file at native: 0, kWaitGaveUp, kWaitCancelled or an
// errno value.
int TakeTurn(const char* native, const char16_t* path, FileTurn* turn) {
  // A child process holds none of its parent's turns: the parent's lock
  // files stay locked for the parent, and the child waits like any writer.
  static std::once_flag forkHandler;
  std::call_once(forkHandler, [] { (void)pthread_atfork(nullptr, nullptr, ForgetTurnsInChild); });
  *turn = FileTurn{};
  t_hasObstacle = false;
  LockPlace place;
  if (const int err = FindLockPlace(native, &place); err != 0) return err;
  turn->key = place.key;
  for (FileTurn* t = t_turns; t != nullptr; t = t->outer) {
    if (t->key == place.key) {  // this thread holds it already
      turn->held = true;
      turn->outer = t_turns;
      t_turns = turn;
      return 0;
    }
  }
  if (const int err = TakeLocked(place, path, turn); err != 0) {
    *turn = FileTurn{};
    return err;
  }
  turn->folder = place.folder.get();
  (void)place.folder.release();
  turn->name = place.name;
  turn->owner = static_cast<int>(getpid());
  turn->held = true;
  turn->stamp = ReadProgress(turn->fd).stamp;
  WriteStamp(turn);
  turn->outer = t_turns;
  t_turns = turn;
  return 0;
}

StatusCode TurnStatus(int err) {
  t_lastError = err > 0 ? err : 0;
  if (err == 0) return kOk;
  if (err == kWaitGaveUp) return kFileSysBusy;
  if (err == kWaitCancelled) return kFileSysCancelled;
  if (err == ENOENT || err == ENOTDIR) return kFileSysGone;
  return kFileSysNoTurn;
}

}  // namespace

StatusCode FileTurn_TakeNative(const char* native, const char16_t* wide, FileTurn* turn) noexcept {
  return TurnStatus(TakeTurn(native, wide, turn));
}

StatusCode FileTurn_Take(const char16_t* path, FileTurn* turn) noexcept {
  if (turn == nullptr) return kNullOutPointer;
  *turn = FileTurn{};
  NativePath native;
  const StatusCode s = FileTurn_ToNative(path, &native);
  if (s != kOk) return s;
  return FileTurn_TakeNative(native.c_str(), path, turn);
}

void FileTurn_Release(FileTurn* turn) noexcept {
  if (turn == nullptr || !turn->held) return;
  for (FileTurn** link = &t_turns; *link != nullptr; link = &(*link)->outer) {
    if (*link == turn) {
      *link = turn->outer;
      break;
    }
  }
  if (t_progressTurn == turn) t_progressTurn = nullptr;
  if (turn->fd >= 0) {
    // The lock file goes with the last turn, removed while still locked so
    // that no one takes a turn on a name about to go (a writer that opened
    // it meanwhile sees it is no longer named and makes it anew). A child
    // process that inherited the turn leaves it to its parent.
    if (turn->owner == static_cast<int>(getpid())) {
      if (!HeldElsewhere(turn->fd, kWaitByte) && !HeldElsewhere(turn->fd, kHeadByte) &&
          FileTurn_NamesFile(turn->folder, turn->name.data(), turn->fd))
        (void)unlinkat(turn->folder, turn->name.data(), 0);
      // Let go explicitly: a forked child may still hold the descriptor.
      (void)LockBytes(turn->fd, 0, 0, F_UNLCK);
    }
    close(turn->fd);
  }
  if (turn->folder >= 0) close(turn->folder);
  *turn = FileTurn{};
}

bool FileTurn_IsLockName(std::string_view name) noexcept {
  if (IsHexName(name, kHashedPrefix)) return true;
  return name.size() > 1 + kLockSuffix.size() && name.front() == '.' && name.ends_with(kLockSuffix);
}

void FileTurn_SweepLockFile(int dirFd, const char* name) noexcept {
  // Looked at before it is opened: only a file that is one of our lock files
  // by its owner, its one name and its size (a counter, and the run tag of a
  // maker without locks) is opened at all. Lock files are named only once
  // made whole, but where a file system has no unnamed files: there one
  // still empty is its maker's, about to write it.
  struct stat st {};
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_nlink != 1 || st.st_uid != geteuid() ||
      (st.st_size != kTagAt && st.st_size != kTaggedSize))
    return;
  FdGuard fd(openat(dirFd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (fd.get() < 0 || fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
      opened.st_nlink != 1)
    return;
  // Made by a writer without locks: its being there is its turn, gone only
  // once its run provably ended.
  const Maker maker = MakerOf(fd.get());
  if (maker == Maker::kLiveRun) return;
  const int err = LockBytes(fd.get(), kTurnByte, 1, F_WRLCK);
  if (err != 0) {
    if (FileTurn_NoLocks(err) && maker == Maker::kEndedRun)
      RemoveLeftLockFile(dirFd, name, fd.get());
    return;  // held, or no locks here to tell
  }
  if (!HeldElsewhere(fd.get(), kWaitByte) && !HeldElsewhere(fd.get(), kHeadByte) &&
      FileTurn_NamesFile(dirFd, name, fd.get()))
    (void)unlinkat(dirFd, name, 0);
  (void)LockBytes(fd.get(), 0, 0, F_UNLCK);
}

int FileTurn_LinkUnnamed(int fd, int dirFd, const char* name) noexcept {
  std::array<char, 48> proc{};
  std::snprintf(proc.data(), proc.size(), "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, proc.data(), dirFd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  const int err = errno;
  if (err == EEXIST || err == ENOSPC || err == EDQUOT || err == EACCES || err == EROFS) return err;
  // Without /proc: the descriptor itself (needs a privilege most lack).
  if (linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0) return 0;
  return errno == EEXIST ? EEXIST : err;
}

bool FileTurn_IsOldLockName(std::string_view name) noexcept {
  return IsHexName(name, "turn-");
}

void FileTurn_SweepOldLockFile(int dirFd, const char* name) noexcept {
  FdGuard fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (fd.get() < 0 || fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_uid != getuid() || opened.st_nlink != 1 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return;
  if (FileTurn_NamesFile(dirFd, name, fd.get())) (void)unlinkat(dirFd, name, 0);
}

bool FileTurn_LockOrNone(int fd, int operation) noexcept {
  int err = 0;
  if (g_refuseLocks.load() && (operation & LOCK_UN) == 0) {
    err = ENOLCK;
  } else {
    while (flock(fd, operation) != 0) {
      if (errno != EINTR) {
        err = errno;
        break;
      }
    }
  }
  if (err == 0 || FileTurn_NoLocks(err)) return true;
  errno = err;
  return false;
}

bool FileTurn_LastObstacle(FileTurnObstacle* out) noexcept {
  if (out == nullptr || !t_hasObstacle) return false;
  *out = t_obstacle;
  return true;
}

StatusCode FileTurn_ToNative(const char16_t* path, NativePath* out) noexcept {
  if (path == nullptr) return kBadArgument;
  const std::uint32_t n = Path_Length(path, kPathMax);
  if (n > kPathMax) return kFileSysPathTooLong;
  if (!Path_ToNative(path, n, out)) return kFailed;
  return kOk;
}

void FileTurn_SetWaitHook(FileTurnWaitHook hook, void* context) noexcept {
  t_hook = {hook, context};
}

int FileTurn_LastError() noexcept {
  return t_lastError;
}

void FileTurn_ShowProgress(std::uint64_t bytes) noexcept {
  // The turn the writes are for; else, for reads, the innermost turn this
  // thread holds.
  FileTurn* turn = t_progressTurn;
  for (FileTurn* t = t_turns; turn == nullptr && t != nullptr; t = t->outer)
    if (t->fd >= 0) turn = t;
  if (turn == nullptr || turn->fd < 0) return;
  t_unshownBytes += bytes;
  if (t_unshownBytes < kProgressEvery) return;
  t_unshownBytes = 0;
  WriteStamp(turn);
}

FileTurnProgressScope::FileTurnProgressScope(const FileTurn* taken) : previous_(t_progressTurn) {
  t_progressTurn = nullptr;
  if (taken == nullptr || !taken->held) return;
  for (FileTurn* t = t_turns; t != nullptr && t_progressTurn == nullptr; t = t->outer)
    if (t->key == taken->key && t->fd >= 0) t_progressTurn = t;
}

FileTurnProgressScope::~FileTurnProgressScope() {
  t_progressTurn = previous_;
}

void FileTurn_SetWaitLimit(std::uint32_t milliseconds) noexcept {
  g_waitLimitMs = milliseconds;
}

void FileTurn_SetOpenedHook(void (*hook)(void* context), void* context) noexcept {
  g_openedContext = context;
  g_openedHook = hook;
}

void FileTurn_RefuseLocks(bool on) noexcept {
  g_refuseLocks = on;
}

bool FileTurn_LockPath(const char16_t* path, char* out, std::uint32_t capacity) noexcept {
  NativePath native;
  LockPlace place;
  if (out == nullptr || FileTurn_ToNative(path, &native) != kOk ||
      FindLockPlace(native.c_str(), &place) != 0)
    return false;
  Bytes lock;
  if (!PathIn(place, place.name.data(), &lock) || lock.size >= capacity) return false;
  std::memcpy(out, lock.c_str(), lock.size + 1);
  return true;
}
