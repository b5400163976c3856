// Runs an edit of a file once for every byte at which a write can fail: the
// nth run fails every write to a file after n bytes (as a full disk would),
// until a run finishes with the budget unspent. After each failed run the
// file must hold its old bytes and its folder nothing else. Also: writers
// held at a chosen point of a replacement, and killed there.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/runtime/file_sys.h"
#include "engine/startup/engine_start.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wide_text.h"

namespace write_faults {

// edit answers whether it reported success. Returns the file's bytes after
// the first run that succeeded (empty when none did within limit runs).
template <typename Edit>
std::string FailAtEveryByte(const std::string& path, Edit edit, std::uint64_t limit = 1u << 20) {
  if (const char* l = std::getenv("KELPO_FAULT_LIMIT")) limit = std::strtoull(l, nullptr, 10);
  const std::string old = ReadFileBytes(path);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  for (std::uint64_t n = 0; n < limit; ++n) {
    FileSys_FailWritesAfter(n);
    const bool ok = edit();
    FileSys_FailWritesAfter(kFileSysWritesUnlimited);
    const std::string now = ReadFileBytes(path);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
      ++entries;
    EXPECT_EQ(entries, 1u) << "a copy was left behind after failing at byte " << n;
    if (ok) return now;
    if (now != old) {
      ADD_FAILURE() << "the file changed although the edit failed at byte " << n;
      return {};
    }
  }
  ADD_FAILURE() << "the edit never succeeded";
  return {};
}

// For a forked writer: caps the size of every file it writes at `bytes`.
// Past the cap the kernel kills it (kill, as a crash would, with no core
// file) or refuses the write (as a full disk would).
inline void CapFileSize(std::uint64_t bytes, bool kill) {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  signal(SIGXFSZ, kill ? SIG_DFL : SIG_IGN);
  const rlimit size{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  setrlimit(RLIMIT_FSIZE, &size);
}

// Leaves in folder what a replacement's writer killed after naming its copy
// leaves: a copy named with the tag of a process of ours that has ended.
// Answers the copy's path (empty on failure).
inline std::string LeaveDeadWritersCopy(const std::string& folder, const std::string& bytes,
                                        const std::string& random = "0123456789ab") {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    // The tag of this process's instance, as its temporary files carry it.
    char16_t name[kPathBufferSize] = {};
    EngineObject* temp = nullptr;
    if (FileSys_Open(&FileSysModule, name, kPathBufferSize, kFileOpenTemporary, &temp) != kOk)
      _exit(1);
    const std::string path = U8(name);
    (void)StreamOf(temp).close(temp);
    std::remove(path.c_str());
    const std::size_t at = path.rfind("/iii");
    if (at == std::string::npos) _exit(1);
    const std::string copy =
        folder + "/.kelpo-new-" + path.substr(at + 4, kFileSysRunTagLength) + "-" + random;
    WriteFileBytes(copy, bytes);
    (void)!write(pipeFds[1], copy.data(), copy.size());
    _exit(0);
  }
  close(pipeFds[1]);
  std::string copy;
  char buffer[512];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    copy.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? copy : std::string();
}

// A source of the given content that runs `act` once, as the first read at or
// after byte `actAt` begins: something another program does while a save
// builds its new file.
class ActingSource {
 public:
  ActingSource(std::string content, std::function<void()> act, std::uint32_t actAt = 0)
      : body_{std::move(content), std::move(act), actAt, 0}, object_{&body_, &kOps} {}
  EngineObject* object() { return &object_; }

 private:
  struct Body {
    std::string content;
    std::function<void()> act;
    std::uint32_t actAt;
    std::uint32_t at;
  };
  static Body& Of(EngineObject* s) { return *static_cast<Body*>(s->state); }
  static StatusCode Close(EngineObject*) noexcept { return kOk; }
  static StatusCode Seek(EngineObject* s, std::int32_t offset, std::uint32_t origin,
                         std::uint32_t* position) noexcept {
    if (origin != kSeekSet) return kBadSeekOrigin;
    Of(s).at = static_cast<std::uint32_t>(offset);
    if (position != nullptr) *position = Of(s).at;
    return kOk;
  }
  static StatusCode Read(EngineObject* s, void* buffer, std::uint32_t n,
                         std::uint32_t* count) noexcept {
    Body& b = Of(s);
    if (b.act && b.at >= b.actAt) std::exchange(b.act, nullptr)();
    const std::uint32_t size = static_cast<std::uint32_t>(b.content.size());
    const std::uint32_t take = b.at < size ? std::min(n, size - b.at) : 0;
    std::memcpy(buffer, b.content.data() + b.at, take);
    b.at += take;
    if (count != nullptr) *count = take;
    return take == n || count != nullptr ? kOk : kStreamShortRead;
  }
  static StatusCode Write(EngineObject*, const void*, std::uint32_t, std::uint32_t*) noexcept {
    return kFailed;
  }
  static StatusCode GetSize(EngineObject* s, std::uint32_t* size) noexcept {
    *size = static_cast<std::uint32_t>(Of(s).content.size());
    return kOk;
  }
  static StatusCode SetSize(EngineObject*, std::uint32_t) noexcept { return kFailed; }
  static constexpr StreamOps kOps = MakeStreamOps({
      .close = Close,
      .seek = Seek,
      .read = Read,
      .write = Write,
      .getSize = GetSize,
      .setSize = SetSize,
  });

  Body body_;
  EngineObject object_;
};

// A source for FileSys_ReplaceFileFromStream of `size` bytes 'n' that, once
// `gate` bytes were read from it, writes one byte to `ready` and never
// answers again: its writer stays in the middle of the replacement (its copy
// made and partly written) until it is killed.
class GateSource : public ActingSource {
 public:
  GateSource(std::uint32_t size, std::uint32_t gate, int ready)
      : ActingSource(
            std::string(size, 'n'),
            [ready] {
              (void)!write(ready, "r", 1);
              for (;;)
                pause();
            },
            gate) {}
};

// A child process running body, held from the moment it writes to `ready`
// (a pipe the parent waits on) until Kill, or the object's end, kills it.
class HeldChild {
 public:
  explicit HeldChild(const std::function<void(int ready)>& body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      body(fds[1]);
      _exit(2);  // it ended without reaching its point
    }
    close(fds[1]);
    char c = 0;
    reached_ = pid_ > 0 && read(fds[0], &c, 1) == 1;
    close(fds[0]);
  }
  ~HeldChild() {
    if (pid_ > 0) Kill();
  }
  HeldChild(const HeldChild&) = delete;
  HeldChild& operator=(const HeldChild&) = delete;
  // Whether the child reached its point (else it has ended).
  bool Reached() const { return reached_; }
  // Kills and reaps the child: a run killed at that point.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool reached_ = false;
};

// A start of the reader (its sweep of what killed runs left), in a process of
// its own.
inline void StartInAnotherProcess() {
  const pid_t start = fork();
  ASSERT_GE(start, 0);
  if (start == 0) _exit(Core_SweepDeadCopies() == kOk ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(start, &status, 0), start);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace write_faults
