#include "engine/runtime/run_record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "engine/runtime/file_status.h"
#include "engine/runtime/path.h"

namespace {

constexpr std::size_t kTagLength = kRunTagLength;
// The tag of names made while this process cannot tell its own run (no
// /proc): never a tag, so such names are never swept.
constexpr std::string_view kNoTag = "----------------------------------------------------";
static_assert(kNoTag.size() == kTagLength);

std::uint32_t Utf16Length(std::string_view bytes) {
  std::uint32_t n = 0;
  if (Path_Utf8ToUtf16(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr, 0, &n) !=
      kOk) {
    return 0xFFFFFFFFu;
  }
  return n;
}

// Reads at most size - 1 bytes of a small system file and ends them with a
// NUL; the count, or -1.
ssize_t ReadSmall(const char* path, char* buffer, std::size_t size) {
  FdGuard fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return -1;
  std::size_t n = 0;
  while (n + 1 < size) {
    const ssize_t r = read(fd.get(), buffer + n, size - 1 - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    n += static_cast<std::size_t>(r);
  }
  buffer[n] = '\0';
  return static_cast<ssize_t>(n);
}

int HexDigit(char c, bool upperToo) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (upperToo && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first `digits` hexadecimal digits of text, dashes passed over.
bool LeadingHex(const char* text, int digits, std::uint64_t* value) {
  std::uint64_t v = 0;
  int got = 0;
  for (const char* p = text; *p != '\0' && got < digits; ++p) {
    if (*p == '-') continue;
    const int d = HexDigit(*p, true);
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint64_t>(d);
    ++got;
  }
  if (got < digits) return false;
  *value = v;
  return true;
}

// The process id (field 1) and start time (field 22) in a /proc/<pid>/stat.
bool ReadProcessStat(const char* path, std::uint64_t* pid, std::uint64_t* start) {
  std::array<char, 1024> text{};
  const ssize_t n = ReadSmall(path, text.data(), text.size());
  if (n <= 0) return false;
  char* end = nullptr;
  const unsigned long long id = std::strtoull(text.data(), &end, 10);
  if (end == text.data() || *end != ' ') return false;
  // The command name in parentheses may hold spaces and parentheses itself:
  // the fields that follow start after the last ')'.
  const char* p = static_cast<const char*>(memrchr(text.data(), ')', static_cast<std::size_t>(n)));
  if (p == nullptr) return false;
  ++p;
  for (int field = 3; field < 22; ++field) {
    while (*p == ' ')
      ++p;
    if (*p == '\0') return false;
    while (*p != ' ' && *p != '\0')
      ++p;
  }
  while (*p == ' ')
    ++p;
  const unsigned long long ticks = std::strtoull(p, &end, 10);
  if (end == p) return false;
  *pid = id;
  *start = ticks;
  return true;
}

// This process's run; false when it cannot be told (no /proc, or a /proc of
// another pid namespace).
bool ReadOwnRun(RunId* out) {
  RunId run{};
  std::array<char, 128> text{};
  if (ReadSmall("/proc/sys/kernel/random/boot_id", text.data(), text.size()) <= 0 ||
      !LeadingHex(text.data(), 12, &run.boot)) {
    return false;
  }
  std::uint64_t pid = 0;
  if (!ReadProcessStat("/proc/self/stat", &pid, &run.start) ||
      pid != static_cast<std::uint64_t>(getpid()) || (run.start >> 48) != 0) {
    return false;
  }
  run.pid = static_cast<std::uint32_t>(pid);
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (ReadSmall(path, text.data(), text.size()) > 0 && LeadingHex(text.data(), 12, &run.machine))
      break;
    run.machine = 0;
  }
  // "pid:[4026531836]"
  const ssize_t n = readlink("/proc/self/ns/pid", text.data(), text.size() - 1);
  if (n > 0) {
    text[static_cast<std::size_t>(n)] = '\0';
    const char* open = std::strchr(text.data(), '[');
    char* end = nullptr;
    const unsigned long long ns = open != nullptr ? std::strtoull(open + 1, &end, 10) : 0;
    if (end != nullptr && *end == ']' && ns <= 0xFFFFFFFFull)
      run.pidNamespace = static_cast<std::uint32_t>(ns);
  }
  *out = run;
  return true;
}

void FormatTag(const RunId& run, std::array<char, kTagLength + 1>* tag) {
  std::snprintf(tag->data(), tag->size(), "%012llx%012llx%08x%08x%012llx",
                static_cast<unsigned long long>(run.machine),
                static_cast<unsigned long long>(run.boot), run.pidNamespace, run.pid,
                static_cast<unsigned long long>(run.start));
}

}  // namespace

// The private temporary folder of this user; created when missing.
StatusCode Run_TempFolder(Bytes* folder) noexcept {
  const char* root = std::getenv("TMPDIR");
  if (root == nullptr || root[0] != '/') root = "/tmp";
  std::string_view r(root);
  while (r.size() > 1 && r.back() == '/')
    r.remove_suffix(1);
  std::array<char, 32> own{};
  std::snprintf(own.data(), own.size(), "/kelpo-%u", static_cast<unsigned>(getuid()));
  if (!folder->Append(r == "/" ? "" : r) || !folder->Append(own.data())) {
    return kFileSysNoTempFolder;
  }
  // Named with its trailing separator, the folder must stay within 247 units.
  const std::uint32_t units = Utf16Length({folder->c_str(), folder->size});
  if (units == 0xFFFFFFFFu || units + 1 > 247) return kFileSysNoTempFolder;
  if (mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) return kFileSysNoTempFolder;
  struct stat st {};
  if (lstat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return kFileSysNoTempFolder;
  }
  if ((st.st_mode & 077) != 0 && chmod(folder->c_str(), 0700) != 0) return kFileSysNoTempFolder;
  return kOk;
}

// ---------------------------------------------------------------------------
// Run tags
//
// The layout of a run tag and what proves a run ended are in file_sys.h. A
// run whose machine id is unknown is judged only within its own boot; boot
// ids are random, and two machines whose first 48 bits agree by chance are
// still told apart by their machine ids.

bool Run_ParseTag(std::string_view text, RunId* run) noexcept {
  if (text.size() != kTagLength) return false;
  std::uint64_t fields[5] = {};
  constexpr int kDigits[5] = {12, 12, 8, 8, 12};
  std::size_t at = 0;
  for (int f = 0; f < 5; ++f) {
    for (int i = 0; i < kDigits[f]; ++i) {
      const int d = HexDigit(text[at++], false);
      if (d < 0) return false;
      fields[f] = fields[f] << 4 | static_cast<std::uint64_t>(d);
    }
  }
  *run = RunId{fields[0], fields[1], static_cast<std::uint32_t>(fields[2]),
               static_cast<std::uint32_t>(fields[3]), fields[4]};
  return true;
}

// Whether the run of tag has provably ended, as this process (self) sees it.
bool Run_TagEnded(std::string_view tag, const RunId& self) noexcept {
  RunId run{};
  if (!Run_ParseTag(tag, &run)) return false;
  if (run.machine != 0 && self.machine != 0 && run.machine != self.machine) return false;
  if (run.boot != self.boot) return run.machine != 0 && run.machine == self.machine;
  if (run.pidNamespace == 0 || run.pidNamespace != self.pidNamespace) return false;
  if (run.pid == 0 || run.pid > 0x7FFFFFFFu) return false;
  const pid_t pid = static_cast<pid_t>(run.pid);
  // No process has the id (of whatever user: kill asks without signalling).
  if (kill(pid, 0) != 0) return errno == ESRCH;
  // One has it: another process when it started at another time.
  std::array<char, 32> path{};
  std::snprintf(path.data(), path.size(), "/proc/%d/stat", static_cast<int>(pid));
  std::uint64_t id = 0;
  std::uint64_t start = 0;
  return ReadProcessStat(path.data(), &id, &start) && id == run.pid && start != run.start;
}
namespace {

// What this process knows of its own run.
struct OwnRunState {
  std::mutex mutex;
  pid_t owner = 0;  // a forked child is a run of its own
  bool known = false;
  RunId run{};
  std::array<char, kTagLength + 1> tag{};
  // Folders already in this run's record of folders (hashes of their real
  // paths), so that a save does not write the record each time.
  std::array<std::uint64_t, 16> noted{};
  std::uint32_t nextNoted = 0;
};

OwnRunState& OwnRun() {
  static OwnRunState state;
  return state;
}

// The record of the folders in which the run of tag named copies:
// "instance-<tag>.folders" in the temporary folder, each folder's real path
// ended by a NUL.
constexpr std::string_view kRecordPrefix = "instance-";
constexpr std::string_view kRecordSuffix = ".folders";

}  // namespace

// This process's run and its tag (kNoTag when the run cannot be told, and
// then false). Either out may be null.
bool Run_Own(RunId* run, std::array<char, kTagLength + 1>* tag) noexcept {
  OwnRunState& s = OwnRun();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (s.owner != getpid()) {
    s.owner = getpid();
    s.known = ReadOwnRun(&s.run);
    s.noted = {};
    s.nextNoted = 0;
    if (s.known) {
      FormatTag(s.run, &s.tag);
    } else {
      std::memcpy(s.tag.data(), kNoTag.data(), kTagLength);
      s.tag[kTagLength] = '\0';
    }
  }
  if (run != nullptr) *run = s.run;
  if (tag != nullptr) *tag = s.tag;
  return s.known;
}

bool Run_RecordName(const Bytes& temp, std::string_view tag, Bytes* out) noexcept {
  return out->Append({temp.c_str(), temp.size}) && out->Append("/") && out->Append(kRecordPrefix) &&
         out->Append(tag) && out->Append(kRecordSuffix);
}

// The tag in a record's name, or empty.
std::string_view Run_RecordTag(std::string_view name) noexcept {
  if (name.size() != kRecordPrefix.size() + kTagLength + kRecordSuffix.size() ||
      !name.starts_with(kRecordPrefix) || !name.ends_with(kRecordSuffix)) {
    return {};
  }
  return name.substr(kRecordPrefix.size(), kTagLength);
}

// Adds folder to this run's record before a copy is named in it, so that the
// next start finds the copy should this run be killed. Best effort: without
// the record the copy still goes with the next save in its folder.
void Run_NoteFolder(const char* folder) noexcept {
  std::array<char, kTagLength + 1> tag{};
  if (!Run_Own(nullptr, &tag)) return;
  Bytes temp;
  Bytes record;
  if (Run_TempFolder(&temp) != kOk || !Run_RecordName(temp, tag.data(), &record)) return;
  char* real = realpath(folder, nullptr);
  if (real == nullptr) return;
  const std::uint64_t hash = Sys_Hash(real);
  OwnRunState& s = OwnRun();
  std::lock_guard<std::mutex> guard(s.mutex);
  struct stat st {};
  if (lstat(record.c_str(), &st) != 0) {
    s.noted = {};  // the record is gone (a cleaner): it starts again
  } else if (std::find(s.noted.begin(), s.noted.end(), hash) != s.noted.end()) {
    std::free(real);
    return;
  }
  FdGuard fd(open(record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  const std::size_t size = std::strlen(real) + 1;  // with its NUL
  if (fd.get() >= 0 && write(fd.get(), real, size) == static_cast<ssize_t>(size)) {
    s.noted[s.nextNoted++ % s.noted.size()] = hash;
  }
  std::free(real);
}

StatusCode Run_SetOwn(const char* tag) noexcept {
  RunId run{};
  if (tag != nullptr && !Run_ParseTag(tag, &run)) return kBadArgument;
  OwnRunState& s = OwnRun();
  std::lock_guard<std::mutex> guard(s.mutex);
  s.noted = {};
  s.nextNoted = 0;
  if (tag == nullptr) {
    s.owner = 0;  // read from the kernel again at the next use
    return kOk;
  }
  s.owner = getpid();
  s.known = true;
  s.run = run;
  FormatTag(run, &s.tag);
  return kOk;
}

bool Run_Ended(std::string_view tag) noexcept {
  RunId self{};
  return Run_Own(&self, nullptr) && Run_TagEnded(tag, self);
}
