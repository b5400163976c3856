#include "engine/runtime/file_sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "engine/runtime/allocator.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/file_turn_internal.h"
#include "engine/runtime/run_record.h"
#include "engine/runtime/url.h"

namespace {

constexpr std::size_t kTagLength = kRunTagLength;

constexpr std::uint32_t kFileStreamTemporary = 0x1;
// A temporary file that lives in memory only (nothing to delete on close).
constexpr std::uint32_t kFileStreamInMemory = 0x2;

struct FileStreamBody {
  int fd;
  std::uint32_t flags;
  char16_t* path;  // the characters follow the body in the same allocation
  // The file the stream opened at its path, or that its own save put there
  // (none for temporary files).
  FileSysIdentity opened;
  bool openedAtPath;
};
using FileStreamInstance = EngineInstance<FileStreamBody>;

// Opens a regular file (following links). The open itself does not wait: a
// FIFO would otherwise block until a writer appears, and a device or FIFO is
// no document. Anything but a regular file is closed again with errno EISDIR
// (folders) or EINVAL. The descriptor is blocking once returned.
int OpenRegular(const char* path, int flags, mode_t mode = 0) {
  FdGuard fd(open(path, flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (fd.get() < 0) return -1;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  const int status = fcntl(fd.get(), F_GETFL);
  if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
  return fd.release();
}

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// An engine path of at most kPathMax units in its system form.
StatusCode ToSystem(const char16_t* path, NativePath* out) {
  return FileTurn_ToNative(path, out);
}

bool DateFromTime(const timespec& t, DateTime* out) {
  if (t.tv_sec < 0 || t.tv_sec > 0xFFFFFFFFll) return false;
  DateTime d{};
  if (Date_FromUnixTime(&DateModule, static_cast<std::uint32_t>(t.tv_sec), &d) != kOk) {
    return false;
  }
  d.hundredths = static_cast<std::uint8_t>(t.tv_nsec / 10000000);
  *out = d;
  return true;
}

std::uint32_t ClampSize(off_t size) {
  return size >= 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

// Creates the folder that holds `to` (everything before its last separator).
StatusCode CreateParentFolder(const char16_t* to) {
  const std::uint32_t n = Path_Length(to, kPathMax);
  std::uint32_t cut = n;
  while (cut > 0 && !IsSeparator(to[cut - 1]))
    --cut;
  if (cut == 0 || cut - 1 > kPathMax) return kFailed;
  std::array<char16_t, kPathBufferSize> folder{};
  std::memcpy(folder.data(), to, (cut - 1) * sizeof(char16_t));
  return FileSys_CreateFolderPath(&FileSysModule, folder.data());
}

// ---------------------------------------------------------------------------
// Names of ours

bool Letters(std::string_view text) {
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// Whether what follows a name of ours is nothing, or what the toolkit puts
// beside a file while it writes into it: its lock file ("<name>.lock") and
// its named copy ("<name>.XXXXXX").
bool NothingOrCompanion(std::string_view suffix) {
  return suffix.empty() || suffix == ".lock" ||
         (suffix.size() == 7 && suffix[0] == '.' && Letters(suffix.substr(1)));
}

// The tag in the name of a temporary file of ours, or empty:
// "iii<tag>-XXXXXX.tmp" as FileSys_Open makes it, and what the toolkit puts
// beside such a file while it writes into it: its lock file ("<name>.lock")
// and its named copy ("<name>.XXXXXX").
std::string_view TempFileTag(std::string_view name) {
  constexpr std::size_t kBase = 3 + kTagLength + 1 + 6 + 4;
  if (name.size() < kBase || !name.starts_with("iii") || name[3 + kTagLength] != '-' ||
      name.substr(kBase - 4, 4) != ".tmp") {
    return {};
  }
  if (!Letters(name.substr(3 + kTagLength + 1, 6)) || !NothingOrCompanion(name.substr(kBase)))
    return {};
  return name.substr(3, kTagLength);
}

// ---------------------------------------------------------------------------
// Moving and copying

std::atomic<bool> g_refuseRenameFlags{false};

// renameat2 with flags, refused as the tests ask (FileSys_RefuseRenameFlags).
int RenameWithFlags(const char* from, const char* to, unsigned flags) {
  if (g_refuseRenameFlags.load()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}

// Whether an error of renameat2 says the file system has no such flag.
bool NoRenameFlags(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

int RenameNoReplace(const char* from, const char* to) {
  if (RenameWithFlags(from, to, RENAME_NOREPLACE) == 0) return 0;
  if (!NoRenameFlags(errno)) return errno;
  // File systems without the flag: a hard link refuses an existing target.
  if (link(from, to) == 0) return unlink(from) == 0 ? 0 : errno;
  if (errno == EEXIST) return EEXIST;
  struct stat st {};
  if (lstat(to, &st) == 0) return EEXIST;
  return rename(from, to) == 0 ? 0 : errno;
}

// ---------------------------------------------------------------------------
// Replacing a file in one step
//
// The new copy is made unnamed (O_TMPFILE) in the target's folder, written,
// flushed, and only then given a name: directly the target's when nothing may
// be replaced (link refuses an existing name), else a temporary name that is
// at once renamed over the target. A writer killed before that leaves nothing
// behind. Where the file system refuses unnamed files the copy is made under
// a temporary name from the start. Every temporary name is kReplacePrefix,
// the writer's run tag, '-' and kRandomLength random letters and digits; the
// writer holds an exclusive lock on the file while the name exists. A sweep
// removes a file only when all of that proves it a copy of ours whose writer
// is gone: the exact form of the name, our user, no lock on the file and the
// run of the tag ended. Anything else, whatever its name, is someone else's
// and stays.

constexpr std::string_view kReplacePrefix = ".kelpo-new-";
constexpr std::size_t kRandomLength = 12;
constexpr std::size_t kInodeLength = 16;

std::atomic<std::uint32_t> g_replaceFailStep{0};
std::atomic<bool> g_replaceNamedOnly{false};
std::atomic<bool> g_replaceWithoutExchange{false};
std::atomic<bool> g_failSwapBack{false};
std::atomic<void (*)(void*)> g_beforeNaming{nullptr};
std::atomic<void*> g_beforeNamingContext{nullptr};
std::atomic<void (*)(void*)> g_afterSwap{nullptr};
std::atomic<void*> g_afterSwapContext{nullptr};
std::atomic<std::uint64_t> g_writeBudget{kFileSysWritesUnlimited};

// write(2) under the tests' byte budget (FileSys_FailWritesAfter): past it
// the write fails with ENOSPC, after the part that still fits.
ssize_t WriteSome(int fd, const void* data, std::size_t size) {
  std::uint64_t budget = g_writeBudget.load();
  if (budget != kFileSysWritesUnlimited) {
    if (budget == 0) {
      errno = ENOSPC;
      return -1;
    }
    if (size > budget) size = static_cast<std::size_t>(budget);
  }
  const ssize_t w = write(fd, data, size);
  while (w > 0 && budget != kFileSysWritesUnlimited &&
         !g_writeBudget.compare_exchange_weak(
             budget, budget > static_cast<std::uint64_t>(w) ? budget - w : 0)) {
  }
  return w;
}

// Counts one step of a replacement; false (with errno set) when the injected
// fault says this step fails.
bool ReplaceStepAllowed() {
  const std::uint32_t n = g_replaceFailStep.load();
  if (n == 0) return true;
  g_replaceFailStep = n - 1;
  if (n != 1) return true;
  errno = EIO;
  return false;
}

// Writes the new content into fd; answers an errno value.
using ReplaceFill = int (*)(int fd, const void* context);

struct ReplaceSource {
  const void* data;
  std::uint32_t size;
};

// Writes in pieces of at most a MiB, each shown as progress on the writer's
// turn once written, so that a waiter sees a large file being written.
int WriteAll(int fd, const char* data, std::size_t size) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (std::size_t done = 0; done < size;) {
    const ssize_t w = WriteSome(fd, data + done, std::min(size - done, kPiece));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    done += static_cast<std::size_t>(w);
    FileTurn_ShowProgress(static_cast<std::uint64_t>(w));
  }
  return 0;
}

// The bytes of a ReplaceSource; an injected fault stops after half of them.
int FillFromMemory(int fd, const void* context) {
  const auto& source = *static_cast<const ReplaceSource*>(context);
  const char* data = static_cast<const char*>(source.data);
  if (!ReplaceStepAllowed()) {
    const int err = WriteAll(fd, data, source.size / 2);
    return err != 0 ? err : EIO;
  }
  return WriteAll(fd, data, source.size);
}

int CopyBytes(int from, int to) {
  std::array<char, 16384> buffer;
  while (true) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    const int err = WriteAll(to, buffer.data(), static_cast<std::size_t>(n));
    if (err != 0) return err;
  }
}

// The whole of an engine stream, read in pieces.
int FillFromStream(int fd, const void* context) {
  EngineObject* source = const_cast<EngineObject*>(static_cast<const EngineObject*>(context));
  std::uint32_t size = 0;
  if (IsFailure(StreamOf(source).getSize(source, &size))) return EIO;
  if (!ReplaceStepAllowed()) return EIO;
  std::array<char, 65536> buffer;
  for (std::uint32_t at = 0; at < size;) {
    const std::uint32_t piece =
        size - at < buffer.size() ? size - at : static_cast<std::uint32_t>(buffer.size());
    if (Stream_ReadExact(source, at, buffer.data(), piece) != kOk) return EIO;
    const int err = WriteAll(fd, buffer.data(), piece);
    if (err != 0) return err;
    at += piece;
  }
  return 0;
}

// The bytes of an open file from its start.
int FillFromFile(int fd, const void* context) {
  const int source = *static_cast<const int*>(context);
  if (lseek(source, 0, SEEK_SET) < 0) return errno;
  if (!ReplaceStepAllowed()) return EIO;
  return CopyBytes(source, fd);
}

// Appends "/.kelpo-new-<tag>-" and 12 random letters and digits to the
// folder, which is noted in this run's record first. With inode given, the
// copy's inode in 16 hexadecimal digits takes the random part's place: the
// name a copy swaps names under, which may for a moment name another file
// (see PlaceExpected), so that a sweep removes only the copy it was made for;
// with swapped given too, '-' and the inode of the file it is to swap with
// follow (the old file, which the name holds once the swap is made, until its
// writer removes it), so that a sweep removes that file too.
bool TemporaryName(std::string_view folder, Bytes* out, const std::uint64_t* inode = nullptr,
                   const std::uint64_t* swapped = nullptr) {
  std::array<char, kTagLength + 1> tag{};
  (void)Run_Own(nullptr, &tag);  // kNoTag when the run cannot be told
  Bytes dir;
  if (dir.Append(folder)) Run_NoteFolder(dir.c_str());
  static constexpr char kDigits[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::array<unsigned char, kRandomLength> random{};
  if (getrandom(random.data(), random.size(), GRND_NONBLOCK) !=
      static_cast<ssize_t>(random.size())) {
    // Without entropy: the clock and the process still make clashes unlikely,
    // and a clash is only retried.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t v = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(clock()) ^ (++counter << 40);
    for (auto& c : random) {
      c = static_cast<unsigned char>(v);
      v = v * 6364136223846793005ull + 1442695040888963407ull;
    }
  }
  std::array<char, 2 * kInodeLength + 2> suffix{};
  if (inode != nullptr && swapped != nullptr) {
    std::snprintf(suffix.data(), suffix.size(), "%016llx-%016llx",
                  static_cast<unsigned long long>(*inode),
                  static_cast<unsigned long long>(*swapped));
  } else if (inode != nullptr) {
    std::snprintf(suffix.data(), suffix.size(), "%016llx", static_cast<unsigned long long>(*inode));
  } else {
    for (std::size_t i = 0; i < random.size(); ++i)
      suffix[i] = kDigits[random[i] % (sizeof kDigits - 1)];
  }
  return out->Append(folder) && out->Append("/") && out->Append(kReplacePrefix) &&
         out->Append(tag.data()) && out->Append("-") && out->Append(suffix.data());
}

// Creates the new copy in folder: unnamed where the system allows (*temp
// left empty), else under a temporary name in *temp. Locked either way where
// the file system has locks (without them the run tag alone keeps a sweep
// off the copy of a live writer).
// Answers the descriptor or -1 with errno set.
int CreateLockedCopy(std::string_view folder, mode_t mode, bool* unnamed, Bytes* temp) {
  *unnamed = false;
  if (!ReplaceStepAllowed()) {
    errno = ENOSPC;
    return -1;
  }
  Bytes dir;
  if (!dir.Append(folder.empty() ? "." : folder)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // An unnamed file is named through /proc; without it, names from the start.
  static const bool procMounted = access("/proc/self/fd", X_OK) == 0;
  if (procMounted && !g_replaceNamedOnly.load()) {
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (FileTurn_LockOrNone(fd, LOCK_EX)) {
        *unnamed = true;
        return fd;
      }
      close(fd);
      return -1;
    }
    // Refused by this file system or kernel: fall back to a name. Anything
    // else (a missing folder, no permission, a full disk) is the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) return -1;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp->size = 0;
    temp->data[0] = '\0';
    if (!TemporaryName(folder.empty() ? "." : folder, temp)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    FdGuard fd(open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (!FileTurn_LockOrNone(fd.get(), LOCK_EX)) {
      const int err = errno;
      unlink(temp->c_str());
      errno = err;
      return -1;
    }
    if (FileTurn_NamesFile(AT_FDCWD, temp->c_str(), fd.get())) return fd.release();
  }
  errno = EEXIST;
  return -1;
}

// An inode in 16 lowercase hexadecimal digits.
std::optional<std::uint64_t> InodeDigits(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) ||
        std::isupper(static_cast<unsigned char>(c)))
      return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return value;
}

// The tag in a name of the form TemporaryName makes (for a working file, or
// what the toolkit puts beside one), or empty; *inode and *swapped set to the
// inodes such a name carries (else left alone).
std::string_view CopyTag(std::string_view name, std::optional<std::uint64_t>* inode,
                         std::optional<std::uint64_t>* swapped) {
  const std::size_t fixed = kReplacePrefix.size() + kTagLength + 1;
  const bool inodes =
      name.size() == fixed + kInodeLength || name.size() == fixed + 2 * kInodeLength + 1;
  if (!name.starts_with(kReplacePrefix) || name.size() < fixed + kRandomLength ||
      (!inodes && !NothingOrCompanion(name.substr(fixed + kRandomLength)))) {
    return {};
  }
  const std::string_view tag = name.substr(kReplacePrefix.size(), kTagLength);
  const std::string_view rest = name.substr(fixed);
  RunId run{};
  if (name[fixed - 1] != '-' || !Run_ParseTag(tag, &run)) return {};
  if (inodes) {
    *inode = InodeDigits(rest.substr(0, kInodeLength));
    if (!*inode) return {};
    if (rest.size() == kInodeLength) return tag;
    *swapped = InodeDigits(rest.substr(kInodeLength + 1));
    if (rest[kInodeLength] != '-' || !*swapped) return {};
    return tag;
  }
  return Letters(rest.substr(0, kRandomLength)) ? tag : std::string_view();
}

// Sweeps the copies of dead writers of ours from an open folder.
void SweepFolder(DIR* dir) {
  RunId self{};
  if (!Run_Own(&self, nullptr)) return;  // nothing can be proved
  while (const dirent* d = readdir(dir)) {
    if (FileTurn_IsLockName(d->d_name)) {
      FileTurn_SweepLockFile(dirfd(dir), d->d_name);
      continue;
    }
    std::optional<std::uint64_t> inode;
    std::optional<std::uint64_t> swapped;
    const std::string_view tag = CopyTag(d->d_name, &inode, &swapped);
    if (tag.empty()) continue;
    FdGuard fd(
        openat(dirfd(dir), d->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) continue;
    struct stat opened {};
    if (fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1) continue;
    // The old file its writer swapped out and was killed before removing: it
    // had replaced it, whoever owns it. Any other file under a name that
    // carries an inode (one that stood at the name when its writer was killed
    // in a swap) stays, and so does any other user's file.
    const auto ino = static_cast<std::uint64_t>(opened.st_ino);
    const bool oldFile = swapped && *swapped == ino;
    if (!oldFile && (opened.st_uid != getuid() || (inode && *inode != ino))) continue;
    // A writer still at work holds the lock (where there are locks), and its
    // run has not ended.
    if (!FileTurn_LockOrNone(fd.get(), LOCK_EX | LOCK_NB) || !Run_TagEnded(tag, self)) continue;
    // Not when renamed into place or replaced meanwhile.
    if (FileTurn_NamesFile(dirfd(dir), d->d_name, fd.get())) unlinkat(dirfd(dir), d->d_name, 0);
  }
}

// Sweeps every folder that an ended run's record names (see NoteCopyFolder).
void SweepRecordedFolders(int dirFd, const char* name) {
  FdGuard fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid())
    return;
  std::array<char, 2 * PATH_MAX> buffer;
  std::size_t have = 0;
  bool skipping = false;  // inside an entry too long to be a path
  for (;;) {
    const ssize_t r = read(fd.get(), buffer.data() + have, buffer.size() - have);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    have += static_cast<std::size_t>(r);
    std::size_t from = 0;
    for (std::size_t i = 0; i < have; ++i) {
      if (buffer[i] != '\0') continue;
      if (!skipping && buffer[from] == '/') {
        if (DIR* dir = opendir(buffer.data() + from)) {
          SweepFolder(dir);
          closedir(dir);
        }
      }
      skipping = false;
      from = i + 1;
    }
    if (from == 0 && have == buffer.size()) {
      skipping = true;
      have = 0;
    } else {
      std::memmove(buffer.data(), buffer.data() + from, have - from);
      have -= from;
    }
  }
}

// Flushes a folder, so that a rename in it reaches the disk.
void SyncFolder(const char* folder) {
  FdGuard dir(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be flushed (some file systems refuse) still holds
  // the complete new file: nothing to report.
  if (dir.get() >= 0) (void)fsync(dir.get());
}

// Puts a new file at `to` through fill, whole or not at all. A link at `to`
// is followed: the file it names is replaced. Without replace an existing
// target is left alone (EEXIST). like, when given, supplies the new file's
// permissions and times; otherwise an existing target keeps its permissions
// and a new one gets the default ones. Answers an errno value.
// A second descriptor, in accessMode, on the file that fd is open on; -1
// when there is none to be had. Through /proc it is that very file even
// when the path has moved on; without /proc, whatever path names now.
int OpenAgain(int fd, int accessMode, const char* path) {
  char own[40];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
  const int again = open(own, accessMode | O_CLOEXEC);
  return again >= 0 ? again : open(path, accessMode | O_CLOEXEC);
}

// ReplaceWith's answers beside errno values: what the new file would have
// replaced is not the file expected (kReplacedOther) or is gone (kReplacedGone).
constexpr int kReplacedOther = -2;
constexpr int kReplacedGone = -3;
// kReplacedOther, the other file left at the temporary name.
constexpr int kReplacedOtherStranded = -4;

FileSysMark MarkOf(const struct stat& st) {
  return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), true};
}

bool IsMarked(const struct stat& st, const FileSysMark& mark) {
  return MarkOf(st).SameFileAs(mark);
}

// Gives the named new file `temp` the name `target` when what the name holds
// is what `expect` says: the marked file (swapped out in one step and looked
// at, its name given back when it is another), or nothing for a new file.
// Answers 0, kReplacedOther, kReplacedGone or an errno value; on failure the
// new file is still at temp.
void BeforeNaming() {
  if (void (*const hook)(void*) = g_beforeNaming.load()) hook(g_beforeNamingContext.load());
}

int PlaceExpected(const char* temp, const char* target, const FileSysMark& expect) {
  if (!expect.atPath) {
    const int err = RenameNoReplace(temp, target);
    return err == EEXIST ? kReplacedOther : err;
  }
  const bool exchange = !g_replaceWithoutExchange.load();
  if (exchange) BeforeNaming();
  if (exchange && RenameWithFlags(temp, target, RENAME_EXCHANGE) == 0) {
    if (void (*const hook)(void*) = g_afterSwap.load()) hook(g_afterSwapContext.load());
    struct stat was {};
    if (lstat(temp, &was) == 0 && IsMarked(was, expect)) {
      unlink(temp);  // the old file, out of every name now
      return 0;
    }
    // Another file was at the name: it gets it back, and temp names the new
    // file again.
    if (!g_failSwapBack.exchange(false) && RenameWithFlags(temp, target, RENAME_EXCHANGE) == 0)
      return kReplacedOther;
    // It cannot be swapped back: it is put back over the new file, which
    // goes. Should even that fail, it stays under temp, never removed as a
    // copy of ours (its inode is not the one the name carries).
    return rename(temp, target) == 0 ? kReplacedOther : kReplacedOtherStranded;
  }
  if (exchange) {
    if (errno == ENOENT) return kReplacedGone;
    if (!NoRenameFlags(errno)) return errno;
  }
  // No swapping here: the last look just before a plain rename.
  struct stat now {};
  if (lstat(target, &now) != 0) return errno == ENOENT ? kReplacedGone : errno;
  if (!IsMarked(now, expect)) return kReplacedOther;
  BeforeNaming();  // what happens here is not seen: the window of a plain rename
  return rename(temp, target) == 0 ? 0 : errno;
}

// With reopened given, the new file is opened once more in reopenMode once it
// stands at the target (*reopened -1 when that fails), for a stream to read it.
// With a known expect, the new file takes the name only as PlaceExpected
// allows.
int ReplaceWith(const char* to, bool replace, const struct stat* like, ReplaceFill fill,
                const void* context, int reopenMode = O_RDONLY, int* reopened = nullptr,
                const FileSysMark* expect = nullptr) {
  if (reopened != nullptr) *reopened = -1;
  Bytes target;
  struct stat existing {};
  bool exists = lstat(to, &existing) == 0;
  if (exists && !replace) return EEXIST;
  if (exists && S_ISLNK(existing.st_mode)) {
    char* real = realpath(to, nullptr);
    if (real == nullptr) return errno;
    const bool fits = target.Append(real);
    std::free(real);
    if (!fits) return ENAMETOOLONG;
    if (stat(target.c_str(), &existing) != 0) return errno;
  }
  if (target.size == 0 && !target.Append(to)) return ENAMETOOLONG;
  if (exists && !S_ISREG(existing.st_mode)) return EISDIR;
  const std::string_view path(target.c_str(), target.size);
  const std::size_t slash = path.rfind('/');
  Bytes folder;
  if (slash != std::string_view::npos && !folder.Append(path.substr(0, slash == 0 ? 1 : slash))) {
    return ENAMETOOLONG;
  }

  mode_t mode = 0666;  // narrowed by the umask when created
  bool setMode = false;
  if (like != nullptr) {
    mode = like->st_mode & 07777;
    setMode = true;
  } else if (exists) {
    mode = existing.st_mode & 07777;
    setMode = true;
  }
  bool unnamed = false;
  Bytes temp;
  FdGuard fd(
      CreateLockedCopy({folder.c_str(), folder.size}, setMode ? 0600 : mode, &unnamed, &temp));
  if (fd.get() < 0) return errno;
  int err = fill(fd.get(), context);
  if (err == 0 && setMode && fchmod(fd.get(), mode) != 0) err = errno;
  if (err == 0 && like != nullptr) {
    const timespec times[2] = {like->st_atim, like->st_mtim};
    if (futimens(fd.get(), times) != 0) err = errno;
  }
  if (err == 0 && (!ReplaceStepAllowed() || fsync(fd.get()) != 0)) err = errno;
  if (err == 0 && unnamed && !replace) {
    // The target's own name, refused when taken: no temporary name at all.
    err = ReplaceStepAllowed() ? FileTurn_LinkUnnamed(fd.get(), AT_FDCWD, target.c_str()) : errno;
  } else if (err == 0) {
    // The name that may swap with the file at the target carries the copy's
    // inode (the first try; a random one if that name is taken).
    struct stat copy {};
    const bool inodeKnown = fstat(fd.get(), &copy) == 0;
    const std::uint64_t inode = static_cast<std::uint64_t>(copy.st_ino);
    // The file it swaps with, which the name holds between the swap and its
    // removal.
    const bool swaps = expect != nullptr && expect->known && expect->atPath;
    const std::uint64_t* const swapped = swaps ? &expect->inode : nullptr;
    const std::string_view in = folder.size ? folder.view() : std::string_view(".");
    if (unnamed) {
      for (int attempt = 0; attempt < 16; ++attempt) {
        temp.size = 0;
        if (!TemporaryName(in, &temp, attempt == 0 && inodeKnown ? &inode : nullptr,
                           attempt == 0 && inodeKnown ? swapped : nullptr)) {
          err = ENAMETOOLONG;
          break;
        }
        err = ReplaceStepAllowed() ? FileTurn_LinkUnnamed(fd.get(), AT_FDCWD, temp.c_str()) : errno;
        if (err != EEXIST) break;
      }
      if (err != 0) temp.size = 0;
    } else if (swaps && inodeKnown) {
      Bytes swapName;
      if (TemporaryName(in, &swapName, &inode, swapped) &&
          RenameNoReplace(temp.c_str(), swapName.c_str()) == 0)
        temp = swapName;
    }
    if (err == 0) {
      if (!ReplaceStepAllowed()) {
        err = errno;
      } else if (expect != nullptr && expect->known) {
        err = PlaceExpected(temp.c_str(), target.c_str(), *expect);
      } else if (replace) {
        err = rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
      } else {
        err = RenameNoReplace(temp.c_str(), target.c_str());
      }
    }
  }
  if (err == kReplacedOtherStranded) {
    err = kReplacedOther;
  } else if (err != 0 && temp.size != 0) {
    unlink(temp.c_str());
  }
  if (err == 0) {
    SyncFolder(folder.size ? folder.c_str() : ".");
    if (reopened != nullptr) *reopened = OpenAgain(fd.get(), reopenMode, target.c_str());
    fd.reset();  // the lock goes with the descriptor, the file being in place
    // A writer killed while its copy had a name (from the start where the
    // file system has no unnamed files, else between naming and renaming)
    // left it here: every replacement clears those of dead writers.
    if (DIR* dir = opendir(folder.size ? folder.c_str() : ".")) {
      SweepFolder(dir);
      closedir(dir);
    }
  }
  return err;
}

// ---------------------------------------------------------------------------
// Listing

StatusCode MakeEntry(std::string_view name, const struct stat& st, FileEntry** out) {
  std::uint32_t units = 0;
  if (Path_Utf8ToUtf16(name.data(), static_cast<std::uint32_t>(name.size()), nullptr, 0, &units) !=
          kOk ||
      units > kPathMax) {
    return kFailed;
  }
  void* block = nullptr;
  const StatusCode s = Engine_Alloc(
      static_cast<std::uint32_t>(sizeof(FileEntry) + (units + 1) * sizeof(char16_t)), &block);
  if (s != kOk) return s;
  auto* e = static_cast<FileEntry*>(block);
  e->name = reinterpret_cast<char16_t*>(e + 1);
  if (Path_Utf8ToUtf16(name.data(), static_cast<std::uint32_t>(name.size()), e->name, units + 1,
                       &units) != kOk) {
    Engine_Free(e);
    return kFailed;
  }
  e->flags = 0;
  if (S_ISDIR(st.st_mode)) e->flags |= kFileEntryFolder;
  if (!name.empty() && name.front() == '.') e->flags |= kFileEntryHidden;
  if ((st.st_mode & S_IWUSR) == 0) e->flags |= kFileEntryReadOnly;
  e->lastWrite = DateTime{};
  DateFromTime(st.st_mtim, &e->lastWrite);
  e->size = S_ISDIR(st.st_mode) ? 0 : ClampSize(st.st_size);
  e->firstChild = nullptr;
  e->next = nullptr;
  *out = e;
  return kOk;
}

// Lists the folder whose engine path is path[0, length) (its system form
// native) into *first.
StatusCode ListChildren(const char16_t* path, std::uint32_t length, const NativePath& native,
                        std::uint32_t options, std::uint32_t depth, FileEntry** first) {
  if (length + 2 > kPathMax) return kFileSysListPathTooLong;
  DIR* dir = opendir(native.c_str());
  if (dir == nullptr) return FileSys_MapError(errno);
  FileEntry* head = nullptr;
  FileEntry** tail = &head;
  StatusCode status = kOk;
  while (true) {
    errno = 0;
    const dirent* d = readdir(dir);
    if (d == nullptr) {
      if (errno != 0) status = FileSys_MapError(errno);
      break;
    }
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    if ((options & kListSkipDotNames) && name.front() == '.') continue;
    struct stat st {};
    if (fstatat(dirfd(dir), d->d_name, &st, 0) != 0 &&
        fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // gone since the folder was read
    }
    FileEntry* entry = nullptr;
    status = MakeEntry(name, st, &entry);
    if (status == kFailed) {
      status = kOk;  // a name too long for an engine path is left out
      continue;
    }
    if (status != kOk) break;
    *tail = entry;
    tail = &entry->next;
    const std::uint32_t nameUnits = Path_Length(entry->name, kPathMax);
    const std::uint32_t childLength = length + 1 + nameUnits;
    // Child folders are listed only where their own "path/*" still fits.
    if (depth > 1 && (entry->flags & kFileEntryFolder) && nameUnits > 0 &&
        childLength + 2 <= kPathMax) {
      std::array<char16_t, kPathBufferSize> child{};
      std::memcpy(child.data(), path, length * sizeof(char16_t));
      child[length] = u'/';
      std::memcpy(child.data() + length + 1, entry->name, nameUnits * sizeof(char16_t));
      NativePath childNative;
      if (!Path_ToNative(child.data(), childLength, &childNative)) continue;
      status = ListChildren(child.data(), childLength, childNative, options, depth - 1,
                            &entry->firstChild);
      if (status == kFileSysNotFound || status == kFileSysAccessDenied) status = kOk;
      if (status != kOk) break;
    }
  }
  closedir(dir);
  if (status != kOk) {
    (void)FileSys_FreeEntries(&FileSysModule, head);  // only frees; cannot fail
    return status;
  }
  *first = head;
  return kOk;
}

// ---------------------------------------------------------------------------
// File streams

constexpr StreamOps kFileStreamOps = MakeStreamOps({
    .close = FileStream_Close,
    .seek = FileStream_Seek,
    .read = FileStream_Read,
    .write = FileStream_Write,
    .getSize = FileStream_GetSize,
    .setSize = FileStream_SetSize,
    .getProperty = FileStream_GetProperty,
});

FileStreamBody& Body(EngineObject* s) {
  return BodyOf<FileStreamBody>(s);
}

// Wraps fd (owned from here on) and a copy of path in a new stream; a
// temporary file's name is no path it was opened at.
StatusCode MakeStream(int fd, const char16_t* path, std::uint32_t length, std::uint32_t flags,
                      EngineObject** out, bool temporaryName = false) {
  void* block = nullptr;
  const std::uint32_t bytes =
      static_cast<std::uint32_t>(sizeof(FileStreamInstance) + (length + 1) * sizeof(char16_t));
  if (Engine_Alloc(bytes, &block) != kOk) {
    close(fd);
    return kOutOfMemory;
  }
  auto* instance = static_cast<FileStreamInstance*>(block);
  auto* chars = reinterpret_cast<char16_t*>(instance + 1);
  std::memcpy(chars, path, length * sizeof(char16_t));
  chars[length] = u'\0';
  instance->body = FileStreamBody{fd, flags, chars, {}, false};
  struct stat st {};
  if (!temporaryName && fstat(fd, &st) == 0) {
    instance->body.opened = {static_cast<std::uint64_t>(st.st_dev),
                             static_cast<std::uint64_t>(st.st_ino)};
    instance->body.openedAtPath = true;
  }
  instance->header = EngineObject{&instance->body, &kFileStreamOps};
  *out = &instance->header;
  return kOk;
}

// A temporary file in memory, for when the temporary folder cannot hold one:
// a file without a name is all a stream deleted on close needs, and a save
// must never fail for want of a temporary folder.
StatusCode OpenInMemory(EngineObject** out) {
  const int fd = memfd_create("kelpo-temporary", MFD_CLOEXEC);
  if (fd < 0) return kFileSysNoTempFolder;
  return MakeStream(fd, u"", 0, kFileStreamInMemory, out, /*temporaryName=*/true);
}

StatusCode OpenTemporary(char16_t* nameBuffer, std::uint32_t bufferLength, EngineObject** out) {
  if (nameBuffer != nullptr && bufferLength < kPathMax) return kFileSysNameBufferTooShort;
  Bytes folder;
  StatusCode s = Run_TempFolder(&folder);
  if (s != kOk) return nameBuffer == nullptr ? OpenInMemory(out) : s;
  std::array<char, kTagLength + 1> tag{};
  (void)Run_Own(nullptr, &tag);  // kNoTag when the run cannot be told
  Bytes name;
  if (!name.Append({folder.c_str(), folder.size}) || !name.Append("/iii") ||
      !name.Append(tag.data()) || !name.Append("-XXXXXX.tmp")) {
    return kFileSysNoTempName;
  }
  FdGuard fd(mkostemps(name.data.data(), 4, O_CLOEXEC));
  if (fd.get() < 0) return nameBuffer == nullptr ? OpenInMemory(out) : kFileSysNoTempName;
  std::array<char16_t, kPathBufferSize> wide{};
  std::uint32_t units = 0;
  const std::uint32_t room = nameBuffer != nullptr ? bufferLength : kPathBufferSize;
  if (Path_Utf8ToUtf16(name.c_str(), name.size, wide.data(), kPathBufferSize, &units) != kOk ||
      units + 1 > room) {
    unlink(name.c_str());
    return kFileSysNoTempName;
  }
  s = MakeStream(fd.release(), wide.data(), units, nameBuffer == nullptr ? kFileStreamTemporary : 0,
                 out, /*temporaryName=*/true);
  if (s != kOk) {
    unlink(name.c_str());
    return s;
  }
  if (nameBuffer != nullptr) std::memcpy(nameBuffer, wide.data(), (units + 1) * sizeof(char16_t));
  return kOk;
}

constexpr FileSysOps kFileSysOps = {
    Core_NotImplemented,  FileSys_GetFileInfo,     FileSys_Open,     FileSys_Delete,
    FileSys_OpenInFolder, FileSys_DeleteInFolder,  FileSys_Move,     FileSys_CreateFolderPath,
    FileSys_Copy,         FileSys_DeleteTempFiles, FileSys_ListPath, FileSys_FreeEntries,
    Core_NotImplemented,
};

}  // namespace

EngineObject FileSysModule = {nullptr, &kFileSysOps};

StatusCode FileSys_MapError(int error) noexcept {
  switch (error) {
    case 0:
      return kOk;
    case ENOENT:
    case ENOTDIR:
      return kFileSysNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kFileSysAccessDenied;
    case ENOMEM:
      return kOutOfMemory;
    default:
      return kFailed;
  }
}

StatusCode FileSys_GetFileInfo(EngineObject*, const char16_t* path, DateTime* lastWrite,
                               std::uint8_t* cleared, std::uint32_t flag,
                               std::uint32_t* size) noexcept {
  NativePath native;
  if (ToSystem(path, &native) != kOk) return kCannotOpen;
  FdGuard fd(OpenRegular(native.c_str(), O_RDONLY));
  if (fd.get() < 0) return kCannotOpen;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return kFileSysNoFileTime;
  DateTime date{};
  if (lastWrite != nullptr && !DateFromTime(st.st_mtim, &date)) return kFileSysNoFileTime;
  if (lastWrite != nullptr) *lastWrite = date;
  if (size != nullptr) *size = ClampSize(st.st_size);
  if (cleared != nullptr && flag != 0) *cleared = 0;
  return kOk;
}

StatusCode FileSys_Open(EngineObject*, char16_t* path, std::uint32_t bufferLength,
                        std::uint32_t type, EngineObject** stream) noexcept {
  if (stream == nullptr) return kNullOutPointer;
  if (type > kFileOpenTemporary) return kBadArgument;
  if (type == kFileOpenTemporary) return OpenTemporary(path, bufferLength, stream);
  if (path == nullptr) return kBadArgument;
  const std::uint32_t length = Path_Length(path, kPathMax);
  if (length > kPathMax) return kFileSysPathTooLong;
  NativePath native;
  if (!Path_ToNative(path, length, &native)) return kFailed;
  int flags = O_RDONLY;
  if (type == kFileOpenReadWrite) {
    flags = O_RDWR;
  } else if (type != kFileOpenRead) {
    flags = O_RDWR | O_CREAT | O_TRUNC;
  }
  FdGuard fd(OpenRegular(native.c_str(), flags, 0666));
  if (fd.get() < 0) return kFailed;
  return MakeStream(fd.release(), path, length, 0, stream);
}

StatusCode FileSys_Delete(EngineObject*, const char16_t* path) noexcept {
  NativePath native;
  const StatusCode s = ToSystem(path, &native);
  if (s != kOk) return s;
  if (unlink(native.c_str()) == 0) return kOk;
  return (errno == ENOENT || errno == ENOTDIR) ? kFileSysNotFound : kFailed;
}

StatusCode FileSys_OpenInFolder(EngineObject* module, const char16_t* folder, const char16_t* name,
                                std::uint32_t type, EngineObject** stream) noexcept {
  if (type > kFileOpenCreate) return kBadArgument;
  std::array<char16_t, kPathBufferSize> path{};
  const StatusCode s = Url_JoinFolderAndName(&UrlModule, folder, name, path.data(), kPathMax);
  if (s != kOk) return s;
  return FileSys_Open(module, path.data(), 0, type, stream);
}

StatusCode FileSys_DeleteInFolder(EngineObject* module, const char16_t* folder,
                                  const char16_t* name) noexcept {
  std::array<char16_t, kPathBufferSize> path{};
  const StatusCode s = Url_JoinFolderAndName(&UrlModule, folder, name, path.data(), kPathMax);
  if (s != kOk) return s;
  return FileSys_Delete(module, path.data());
}

StatusCode FileSys_Move(EngineObject*, const char16_t* from, const char16_t* to,
                        std::uint32_t replace) noexcept {
  NativePath source;
  NativePath target;
  StatusCode s = ToSystem(from, &source);
  if (s == kOk) s = ToSystem(to, &target);
  if (s != kOk) return s == kFileSysPathTooLong ? kFailed : s;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int err = replace ? (rename(source.c_str(), target.c_str()) == 0 ? 0 : errno)
                            : RenameNoReplace(source.c_str(), target.c_str());
    if (err == 0) return kOk;
    struct stat st {};
    if (err == EEXIST && !replace) return kFileSysTargetExists;
    if (err == ENOENT && attempt == 0 && lstat(source.c_str(), &st) == 0) {
      s = CreateParentFolder(to);
      if (s != kOk) return s;
      continue;
    }
    if (err == EXDEV && lstat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      FdGuard fd(OpenRegular(source.c_str(), O_RDONLY));
      if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return kFailed;
      const int sourceFd = fd.get();
      const int copied = ReplaceWith(target.c_str(), replace != 0, &st, FillFromFile, &sourceFd);
      if (copied == EEXIST && !replace) return kFileSysTargetExists;
      if (copied != 0) return kFailed;
      return unlink(source.c_str()) == 0 ? kOk : kFailed;
    }
    return kFailed;
  }
  return kFailed;
}

StatusCode FileSys_CreateFolderPath(EngineObject*, const char16_t* path) noexcept {
  if (path == nullptr) return kBadArgument;
  const std::uint32_t length = Path_Length(path, kPathMax);
  if (length > kPathMax) return kFileSysPathTooLong;
  if (length == 0) return kOk;
  NativePath native;
  if (!Path_ToNative(path, length, &native)) return kFileSysCannotExamine;
  char* buf = native.bytes;
  std::uint32_t end = native.length;
  std::array<std::uint32_t, kPathBufferSize> cuts{};
  std::uint32_t cutCount = 0;
  bool prefixExists = false;
  // Backward: cut components off until an existing folder (or the root).
  while (true) {
    struct stat st {};
    if (stat(buf, &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return kFileSysNotAFolder;
      prefixExists = true;
      break;
    }
    if (errno != ENOENT && errno != ENOTDIR) return kFileSysCannotExamine;
    std::uint32_t k = end;
    while (k > 0 && buf[k - 1] != '/')
      --k;
    if (k == 0) break;  // no separator left
    const std::uint32_t sep = k - 1;
    if (sep == 0) break;             // "/" is never cut off
    if (buf[sep - 1] == ':') break;  // nor a drive root "X:/"
    buf[sep] = '\0';
    cuts[cutCount++] = sep;
    end = sep;
  }
  auto makeFolder = [&]() {
    if (mkdir(buf, 0777) == 0) return true;
    struct stat st {};
    return errno == EEXIST && stat(buf, &st) == 0 && S_ISDIR(st.st_mode);
  };
  // Forward: make the first missing component, then restore each cut.
  if (!prefixExists && !makeFolder()) return kFileSysCannotCreateFolder;
  while (cutCount > 0) {
    buf[cuts[--cutCount]] = '/';
    if (!makeFolder()) return kFileSysCannotCreateFolder;
  }
  return kOk;
}

StatusCode FileSys_Copy(EngineObject*, const char16_t* from, const char16_t* to,
                        std::uint32_t replace) noexcept {
  NativePath source;
  NativePath target;
  StatusCode s = ToSystem(from, &source);
  if (s == kOk) s = ToSystem(to, &target);
  if (s != kOk) return s == kFileSysPathTooLong ? kFailed : s;
  FdGuard fd(OpenRegular(source.c_str(), O_RDONLY));
  if (fd.get() < 0) return (errno == EACCES || errno == EPERM) ? kFileSysAccessDenied : kFailed;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return kFailed;
  struct stat existing {};
  if (!replace && lstat(target.c_str(), &existing) == 0) return kFileSysTargetExists;
  const int sourceFd = fd.get();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int err = ReplaceWith(target.c_str(), replace != 0, &st, FillFromFile, &sourceFd);
    if (err == 0) return kOk;
    if (err == EEXIST && !replace) return kFileSysTargetExists;
    if (err == ENOENT && attempt == 0) {
      s = CreateParentFolder(to);
      if (s != kOk) return s;
      continue;
    }
    if (err == EACCES || err == EPERM || err == EROFS) return kFileSysAccessDenied;
    return kFailed;
  }
  return kFailed;
}

StatusCode FileSys_DeleteTempFiles(EngineObject*) noexcept {
  Bytes folder;
  const StatusCode s = Run_TempFolder(&folder);
  if (s != kOk) return s;
  RunId self{};
  if (!Run_Own(&self, nullptr)) return kOk;  // nothing can be proved
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return kOk;
  while (const dirent* d = readdir(dir)) {
    const std::string_view name(d->d_name);
    if (const std::string_view tag = TempFileTag(name); !tag.empty()) {
      if (Run_TagEnded(tag, self)) unlinkat(dirfd(dir), d->d_name, 0);
    } else if (const std::string_view run = Run_RecordTag(name); !run.empty()) {
      // The copies an ended run may have left in other folders go first; its
      // record after them.
      if (Run_TagEnded(run, self)) {
        SweepRecordedFolders(dirfd(dir), d->d_name);
        unlinkat(dirfd(dir), d->d_name, 0);
      }
    } else if (FileTurn_IsOldLockName(name)) {
      FileTurn_SweepOldLockFile(dirfd(dir), d->d_name);
    }
  }
  closedir(dir);
  return kOk;
}

namespace {

thread_local int t_lastReplaceError = 0;

// A whole file's replacement ended with err: kept as the thread's last
// replacement's system reason, and answered as a status.
StatusCode Replaced(int err) {
  t_lastReplaceError = err > 0 ? err : 0;
  return FileSys_MapError(err);
}

}  // namespace

StatusCode FileSys_ReplaceFile(EngineObject*, const char16_t* path, const void* data,
                               std::uint32_t size) noexcept {
  t_lastReplaceError = 0;
  if (data == nullptr && size != 0) return kBadArgument;
  NativePath native;
  const StatusCode s = ToSystem(path, &native);
  if (s != kOk) return s;
  const ReplaceSource source{data, size};
  return Replaced(ReplaceWith(native.c_str(), true, nullptr, FillFromMemory, &source));
}

StatusCode FileSys_ReplaceFileFromStream(EngineObject*, const char16_t* path,
                                         EngineObject* source) noexcept {
  t_lastReplaceError = 0;
  if (source == nullptr) return kBadArgument;
  NativePath native;
  const StatusCode s = ToSystem(path, &native);
  if (s != kOk) return s;
  return Replaced(ReplaceWith(native.c_str(), true, nullptr, FillFromStream, source));
}

int FileSys_StreamDescriptor(EngineObject* stream) noexcept {
  int fd = -1;
  std::uint32_t length = 0;
  const StatusCode status =
      StreamOf(stream).getProperty(stream, kStreamPropertyHandle, sizeof fd, &length, &fd);
  return !IsFailure(status) && length == sizeof fd ? fd : -1;
}

namespace {

// The system form of a file stream's path; kFileSysNoPath for a stream
// without one. With wide given, the engine path too (an engine allocation
// the caller frees).
StatusCode StreamNativePath(EngineObject* stream, NativePath* native, char16_t** wide = nullptr) {
  char16_t* path = nullptr;
  const StatusCode status = FileSys_StreamPath(stream, &path);
  if (IsFailure(status)) return status;
  if (path == nullptr) return kFileSysNoPath;
  const StatusCode converted = ToSystem(path, native);
  if (converted == kOk && wide != nullptr) {
    *wide = path;
  } else {
    Engine_Free(path);
  }
  return converted;
}

StatusCode MarkDescriptor(int fd, FileSysMark* out) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return FileSys_MapError(errno);
  *out = MarkOf(st);
  return kOk;
}

}  // namespace

int FileSys_LastReplaceError() noexcept {
  return t_lastReplaceError;
}

StatusCode FileSys_MarkPath(const char16_t* path, FileSysMark* out) noexcept {
  if (out == nullptr) return kNullOutPointer;
  NativePath native;
  const StatusCode s = ToSystem(path, &native);
  if (s != kOk) return s;
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) return FileSys_MapError(errno);
  *out = MarkOf(st);
  return kOk;
}

StatusCode FileSys_CheckWritable(const char16_t* path) noexcept {
  NativePath native;
  const StatusCode s = ToSystem(path, &native);
  if (s != kOk) return s;
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) return FileSys_MapError(errno);
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return kFileSysAccessDenied;
  return access(native.c_str(), W_OK) == 0 ? kOk : FileSys_MapError(errno);
}

StatusCode FileSys_MarkStream(EngineObject* stream, FileSysMark* out) noexcept {
  if (out == nullptr) return kNullOutPointer;
  *out = FileSysMark{};
  if (stream == nullptr) return kBadArgument;
  const int fd = FileSys_StreamDescriptor(stream);
  if (fd < 0) return kOk;
  FileSysMark mark;
  const StatusCode s = MarkDescriptor(fd, &mark);
  if (s != kOk) return s;
  // The file was at the path when the stream opened it there, whatever was
  // saved over it since; a stream that cannot tell (not ours) is judged by
  // what the path names now. A new file that a save will name there is not.
  FileSysIdentity opened;
  std::uint32_t length = 0;
  const bool told = StreamOf(stream).getProperty(stream, kFilePropertyOpenedFile, sizeof opened,
                                                 &length, &opened) == kOk &&
                    length == sizeof opened;
  NativePath native;
  struct stat st {};
  const bool namedNow = StreamNativePath(stream, &native) == kOk &&
                        stat(native.c_str(), &st) == 0 &&
                        static_cast<std::uint64_t>(st.st_dev) == mark.device &&
                        static_cast<std::uint64_t>(st.st_ino) == mark.inode;
  mark.atPath = namedNow || (told && opened.device == mark.device && opened.inode == mark.inode);
  *out = mark;
  return kOk;
}

namespace {

// FileSys_ReplaceStreamFile with the new content written by fill.
StatusCode ReplaceMarked(EngineObject* stream, FileSysMark* markInOut, ReplaceFill fill,
                         const void* context) {
  const FileSysMark mark = *markInOut;
  t_lastReplaceError = 0;
  NativePath native;
  char16_t* wide = nullptr;
  const StatusCode status = StreamNativePath(stream, &native, &wide);
  if (status != kOk) return status;
  const EngineBuffer<char16_t> ownedWide(wide);

  FileTurnHeld turn;
  if (const StatusCode taken = FileTurn_TakeNative(native.c_str(), wide, turn.get()); taken != kOk)
    return taken;
  // A first look, so that a file changed or gone already costs no write; the
  // name is judged again as the new file takes it.
  struct stat now {};
  if (stat(native.c_str(), &now) == 0) {
    if (mark.known && !IsMarked(now, mark)) return kFileSysChanged;
  } else if (errno != ENOENT) {
    return FileSys_MapError(errno);
  } else if (mark.known && mark.atPath) {
    return kFileSysGone;
  }

  const int fd = FileSys_StreamDescriptor(stream);
  const int accessMode = fd >= 0 ? fcntl(fd, F_GETFL) & O_ACCMODE : O_RDONLY;
  int reopened = -1;
  int err = 0;
  {
    // The writes show their progress on the lock file of this file's turn
    // (the caller's, when this thread held it already).
    const FileTurnProgressScope progress(turn.get());
    err = ReplaceWith(native.c_str(), true, nullptr, fill, context, accessMode,
                      fd >= 0 ? &reopened : nullptr, &mark);
  }
  t_lastReplaceError = err > 0 ? err : 0;
  if (err == kReplacedOther) return kFileSysChanged;
  if (err == kReplacedGone) return kFileSysGone;
  if (err != 0) return FileSys_MapError(err);
  if (reopened >= 0) {
    // The stream's descriptor now names the new file.
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position >= 0) (void)lseek(reopened, position, SEEK_SET);
    // Once turned, the stream is marked on its own save, so that a further
    // save through it is judged against that.
    if (dup3(reopened, fd, O_CLOEXEC) >= 0) {
      (void)MarkDescriptor(fd, markInOut);
      if (&StreamOf(stream) == &kFileStreamOps) {
        FileStreamBody& body = Body(stream);
        body.opened = {markInOut->device, markInOut->inode};
        body.openedAtPath = true;
      }
    }
    close(reopened);
  }
  return kOk;
}

}  // namespace

StatusCode FileSys_ReplaceStreamFile(EngineObject* stream, FileSysMark* mark, const void* data,
                                     std::uint32_t size) noexcept {
  if (stream == nullptr || mark == nullptr || (data == nullptr && size != 0)) return kBadArgument;
  const ReplaceSource source{data, size};
  return ReplaceMarked(stream, mark, FillFromMemory, &source);
}

StatusCode FileSys_ReplaceStreamFileFromStream(EngineObject* stream, FileSysMark* mark,
                                               EngineObject* source) noexcept {
  if (stream == nullptr || mark == nullptr || source == nullptr) return kBadArgument;
  return ReplaceMarked(stream, mark, FillFromStream, source);
}

StatusCode FileSys_StreamPath(EngineObject* stream, char16_t** out) noexcept {
  if (out == nullptr) return kNullOutPointer;
  *out = nullptr;
  if (stream == nullptr) return kBadArgument;
  const StreamOps& ops = StreamOf(stream);
  std::uint32_t length = 0;
  StatusCode status = ops.getProperty(stream, kStreamPropertyPath, 0, &length, nullptr);
  if (status == kNotSupported || status == kStreamPropertyEmpty || status == kFileSysNoPath ||
      (!IsFailure(status) && length <= 1)) {
    return kOk;
  }
  if (IsFailure(status)) return status;
  if (length > 0x10000) return kFailed;
  char16_t* wide = nullptr;
  status = Engine_AllocArray(length, &wide);
  if (IsFailure(status)) return status;
  status = ops.getProperty(stream, kStreamPropertyPath, length, &length, wide);
  if (IsFailure(status)) {
    Engine_Free(wide);
    return status;
  }
  *out = wide;
  return kOk;
}

StatusCode FileSys_NewWorkingFile(const char16_t* beside, char16_t* name,
                                  std::uint32_t capacity) noexcept {
  if (name == nullptr) return kBadArgument;
  NativePath native;
  const StatusCode s = ToSystem(beside, &native);
  if (s != kOk) return s;
  const std::string_view folder = Sys_FolderOf({native.c_str(), native.length});
  for (int attempt = 0; attempt < 16; ++attempt) {
    Bytes made;
    if (!TemporaryName(folder, &made)) return kFileSysPathTooLong;
    const int fd = open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return FileSys_MapError(errno);
    }
    close(fd);
    std::uint32_t units = 0;
    if (Path_Utf8ToUtf16(made.c_str(), made.size, name, capacity, &units) != kOk) {
      unlink(made.c_str());
      return kFileSysNameBufferTooShort;
    }
    return kOk;
  }
  return kFileSysNoTempName;
}

StatusCode FileSys_SweepLeftovers(EngineObject*, const char16_t* folder) noexcept {
  NativePath native;
  const StatusCode s = ToSystem(folder, &native);
  if (s != kOk) return s;
  DIR* dir = opendir(native.length ? native.c_str() : ".");
  if (dir == nullptr) return FileSys_MapError(errno);
  SweepFolder(dir);
  closedir(dir);
  return kOk;
}

bool FileSys_IsServiceName(const char16_t* name) noexcept {
  NativePath native;
  if (name == nullptr || ToSystem(name, &native) != kOk) return false;
  const std::string_view n(native.c_str(), native.length);
  std::optional<std::uint64_t> inode;
  std::optional<std::uint64_t> swapped;
  return FileTurn_IsLockName(n) || !CopyTag(n, &inode, &swapped).empty();
}

void FileSys_FailReplaceStep(std::uint32_t nth) noexcept {
  g_replaceFailStep = nth;
}

void FileSys_FailWritesAfter(std::uint64_t bytes) noexcept {
  g_writeBudget = bytes;
}

void FileSys_ReplaceWithoutExchange(bool on) noexcept {
  g_replaceWithoutExchange = on;
}

void FileSys_SetBeforeNamingHook(void (*hook)(void* context), void* context) noexcept {
  g_beforeNamingContext = context;
  g_beforeNaming = hook;
}

void FileSys_FailSwapBack(bool on) noexcept {
  g_failSwapBack = on;
}

void FileSys_ReplaceNamedOnly(bool on) noexcept {
  g_replaceNamedOnly = on;
}

StatusCode FileSys_SetOwnRun(const char* tag) noexcept {
  return Run_SetOwn(tag);
}

StatusCode FileSys_ListPath(EngineObject*, const char16_t* path, std::uint32_t options,
                            std::uint32_t depth, FileEntry** entry) noexcept {
  if (entry == nullptr) return kNullOutPointer;
  if (path == nullptr) return kBadArgument;
  std::uint32_t length = Path_Length(path, kPathMax);
  if (length > kPathMax) return kFileSysPathTooLong;
  if (length == 0) return kFileSysNotFound;
  if (IsSeparator(path[length - 1])) --length;
  if (length == 0) return kFileSysNotFound;
  NativePath native;
  if (!Path_ToNative(path, length, &native)) return kFileSysNotFound;
  struct stat st {};
  if (stat(native.c_str(), &st) != 0 && lstat(native.c_str(), &st) != 0) {
    return FileSys_MapError(errno);
  }
  std::string_view name(native.c_str(), native.length);
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  FileEntry* top = nullptr;
  StatusCode s = MakeEntry(name, st, &top);
  if (s != kOk) return s;
  if (depth > 0 && (top->flags & kFileEntryFolder)) {
    s = ListChildren(path, length, native, options, depth, &top->firstChild);
    if (s != kOk) {
      (void)FileSys_FreeEntries(&FileSysModule, top);  // only frees; cannot fail
      return s;
    }
  }
  *entry = top;
  return kOk;
}

StatusCode FileSys_FreeEntries(EngineObject*, FileEntry* first) noexcept {
  FileEntry* e = first;
  while (e != nullptr) {
    if (e->firstChild != nullptr) {
      // Splice the children in front of the rest, so no recursion is needed.
      FileEntry* last = e->firstChild;
      while (last->next != nullptr)
        last = last->next;
      last->next = e->next;
      e->next = e->firstChild;
      e->firstChild = nullptr;
    }
    FileEntry* next = e->next;
    Engine_Free(e);
    e = next;
  }
  return kOk;
}

namespace {

bool IsDiskFull(int error) {
  return error == ENOSPC || error == EDQUOT;
}

// A temporary file deleted on close whose folder has no room left moves into
// memory with what it holds, and its file goes: the work it serves (a save)
// goes on. False for any other stream, or when that cannot be done.
bool MoveIntoMemory(FileStreamBody& body) {
  if (!(body.flags & kFileStreamTemporary) || (body.flags & kFileStreamInMemory)) return false;
  FdGuard memory(memfd_create("kelpo-temporary", MFD_CLOEXEC));
  if (memory.get() < 0) return false;
  const off_t position = lseek(body.fd, 0, SEEK_CUR);
  std::array<char, 65536> buffer;
  for (off_t at = 0;;) {
    const ssize_t r = pread(body.fd, buffer.data(), buffer.size(), at);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    for (ssize_t put = 0; put < r;) {
      const ssize_t w =
          pwrite(memory.get(), buffer.data() + put, static_cast<std::size_t>(r - put), at + put);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      put += w;
    }
    at += r;
  }
  if (position < 0 || lseek(memory.get(), position, SEEK_SET) < 0) return false;
  if (dup3(memory.get(), body.fd, O_CLOEXEC) < 0) return false;
  (void)FileSys_Delete(&FileSysModule, body.path);
  body.flags |= kFileStreamInMemory;
  return true;
}

}  // namespace

StatusCode FileStream_Close(EngineObject* s) noexcept {
  FileStreamBody& body = Body(s);
  bool closed = close(body.fd) == 0;
  if ((body.flags & kFileStreamTemporary) && !(body.flags & kFileStreamInMemory)) {
    // A temporary file that stays behind is reported; it is gone for good
    // only when a start after this run's end finds it.
    const StatusCode removed = FileSys_Delete(&FileSysModule, body.path);
    if (removed != kOk && removed != kFileSysNotFound) closed = false;
  }
  Engine_Free(s);
  return closed ? kOk : kFailed;
}

StatusCode FileStream_Seek(EngineObject* s, std::int32_t offset, std::uint32_t origin,
                           std::uint32_t* position) noexcept {
  const int fd = Body(s).fd;
  std::int64_t base = 0;
  std::int64_t delta = offset;
  switch (origin) {
    case kSeekSet:
      delta = static_cast<std::uint32_t>(offset);
      break;
    case kSeekCur: {
      const off_t at = lseek(fd, 0, SEEK_CUR);
      if (at < 0) return kFailed;
      base = at;
      break;
    }
    case kSeekEnd: {
      struct stat st {};
      if (fstat(fd, &st) != 0) return kFailed;
      base = st.st_size;
      break;
    }
    default:
      return kBadSeekOrigin;
  }
  const std::int64_t target = base + delta;
  if (target < 0 || target > 0xFFFFFFFFll) return kFailed;
  const off_t at = lseek(fd, static_cast<off_t>(target), SEEK_SET);
  if (at < 0) return kFailed;
  if (position != nullptr) {
    *position = static_cast<std::uint32_t>(at);
  } else if (origin == kSeekSet && at != static_cast<std::uint32_t>(offset)) {
    return kStreamSeekMismatch;
  }
  return kOk;
}

StatusCode FileStream_Read(EngineObject* s, void* buffer, std::uint32_t n,
                           std::uint32_t* count) noexcept {
  if (buffer == nullptr && n != 0) return kBadArgument;
  const int fd = Body(s).fd;
  std::uint32_t done = 0;
  while (done < n) {
    const ssize_t r = read(fd, static_cast<char*>(buffer) + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return kFailed;
    }
    if (r == 0) break;
    done += static_cast<std::uint32_t>(r);
  }
  // A writer that reads the file under its turn shows progress as it reads.
  FileTurn_ShowProgress(done);
  if (count != nullptr) {
    *count = done;
    return kOk;
  }
  return done < n ? kStreamShortRead : kOk;
}

StatusCode FileStream_Write(EngineObject* s, const void* buffer, std::uint32_t n,
                            std::uint32_t* count) noexcept {
  if (buffer == nullptr && n != 0) return kBadArgument;
  std::uint32_t done = 0;
  while (done < n) {
    const ssize_t w = WriteSome(Body(s).fd, static_cast<const char*>(buffer) + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (IsDiskFull(errno) && MoveIntoMemory(Body(s))) continue;
      if (done == 0) return kFailed;
      break;  // a full disk after some bytes: a short write
    }
    if (w == 0) break;
    done += static_cast<std::uint32_t>(w);
  }
  if (count != nullptr) {
    *count = done;
    return kOk;
  }
  return done < n ? kStreamShortWrite : kOk;
}

StatusCode FileStream_GetSize(EngineObject* s, std::uint32_t* size) noexcept {
  if (size == nullptr) return kNullOutPointer;
  struct stat st {};
  if (fstat(Body(s).fd, &st) != 0 || st.st_size > 0xFFFFFFFFll) return kFailed;
  *size = static_cast<std::uint32_t>(st.st_size);
  return kOk;
}

StatusCode FileStream_SetSize(EngineObject* s, std::uint32_t size) noexcept {
  int fd = Body(s).fd;
  struct stat st {};
  if (fstat(fd, &st) != 0) return kFailed;
  if (st.st_size < size && g_writeBudget.load() == kFileSysWritesUnlimited) {
    // The zeros get their room on the disk now (a full disk shows here), in
    // one call rather than a write per piece.
    const off_t from = st.st_size;
    int r = posix_fallocate(fd, from, static_cast<off_t>(size) - from);
    if (r != 0) {
      (void)ftruncate(fd, from);
      if (!IsDiskFull(r) || !MoveIntoMemory(Body(s))) return kFailed;
      r = posix_fallocate(Body(s).fd, from, static_cast<off_t>(size) - from);
      if (r != 0) return kFailed;
    }
  } else if (st.st_size < size) {
    // Under the tests' byte budget: zeros are written, as a full disk would
    // see them.
    if (lseek(fd, 0, SEEK_END) < 0) return kFailed;
    static constexpr std::array<char, 512> kZeros{};
    std::uint64_t left = size - static_cast<std::uint64_t>(st.st_size);
    while (left > 0) {
      const std::size_t piece =
          left < kZeros.size() ? static_cast<std::size_t>(left) : kZeros.size();
      const ssize_t w = WriteSome(fd, kZeros.data(), piece);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && IsDiskFull(errno) && MoveIntoMemory(Body(s))) {
        fd = Body(s).fd;
        if (lseek(fd, 0, SEEK_END) < 0) return kFailed;
        continue;
      }
      if (w <= 0) return kFailed;
      left -= static_cast<std::uint64_t>(w);
    }
  }
  if (lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) return kFailed;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return kFailed;
  return kOk;
}

StatusCode FileStream_GetProperty(EngineObject* s, std::uint32_t property, std::uint32_t capacity,
                                  std::uint32_t* length, void* value) noexcept {
  const FileStreamBody& body = Body(s);
  if (property == kFilePropertyHandle) {
    if (value == nullptr) return kFailed;
    if (capacity < sizeof body.fd) return kStreamPropertyTooSmall;
    std::memcpy(value, &body.fd, sizeof body.fd);
    if (length != nullptr) *length = sizeof body.fd;
    return kOk;
  }
  if (property == kFilePropertyOpenedFile) {
    if (!body.openedAtPath) return kNotSupported;
    if (value == nullptr) return kFailed;
    if (capacity < sizeof body.opened) return kStreamPropertyTooSmall;
    std::memcpy(value, &body.opened, sizeof body.opened);
    if (length != nullptr) *length = sizeof body.opened;
    return kOk;
  }
  if (property != kFilePropertyPath) return kNotSupported;
  if (body.path == nullptr) return kFileSysNoPath;
  const std::uint32_t units = Path_Length(body.path, 0xFFFFFFFEu);
  if (units == 0) return kStreamPropertyEmpty;
  if (length != nullptr) *length = units + 1;
  if (value != nullptr) {
    if (capacity < units + 1) return kStreamPropertyTooSmall;
    std::memcpy(value, body.path, (units + 1) * sizeof(char16_t));
  }
  return kOk;
}

void FileSys_SetAfterSwapHook(void (*hook)(void* context), void* context) noexcept {
  g_afterSwapContext = context;
  g_afterSwap = hook;
}

void FileSys_RefuseRenameFlags(bool on) noexcept {
  g_refuseRenameFlags = on;
}
