// Waiting for a writers' turn: a waiter behind a stream of writers gets its
// turn, a holder's writes show its progress, and the real wait limit holds
// both ways: a holder that shows progress is waited for past it, one that
// shows none is given up on at it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/file_sys.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/stream.h"
#include "tests/support/child_watchdog.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wide_text.h"

namespace {

// What the processes of a test share: anonymous shared memory made before
// they fork.
template <class T>
class SharedWith {
 public:
  SharedWith() {
    void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    value_ = p == MAP_FAILED ? nullptr : new (p) T();
  }
  ~SharedWith() {
    if (value_ != nullptr) munmap(value_, sizeof(T));
  }
  SharedWith(const SharedWith&) = delete;
  SharedWith& operator=(const SharedWith&) = delete;
  T* operator->() { return value_; }
  T* get() { return value_; }

 private:
  T* value_ = nullptr;
};

// Replaces the file at path with bytes as a save does: a file stream marked
// before it reads, replaced through it.
StatusCode Replace(const std::u16string& path, const std::string& bytes) {
  std::u16string name = path;
  EngineObject* stream = nullptr;
  StatusCode s = OpsOf<FileSysOps>(g_FileSysModule)
                     .open(g_FileSysModule, name.data(), 0, kFileOpenRead, &stream);
  if (s != kOk) return s;
  FileSysMark mark;
  s = FileSys_MarkStream(stream, &mark);
  if (s == kOk)
    s = FileSys_ReplaceStreamFile(stream, &mark, bytes.data(),
                                  static_cast<std::uint32_t>(bytes.size()));
  (void)StreamOf(stream).close(stream);
  return s;
}

// The progress counter in the lock file of path's turn (its first 8 bytes);
// 0 when there is no lock file.
std::uint64_t Counter(const std::u16string& path) {
  char lock[4096];
  if (!FileTurn_LockPath(path.c_str(), lock, sizeof lock)) return 0;
  const int fd = open(lock, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::uint64_t counter = 0;
  if (pread(fd, &counter, sizeof counter, 0) != static_cast<ssize_t>(sizeof counter)) counter = 0;
  close(fd);
  return counter;
}

bool LockFileThere(const std::u16string& path) {
  char lock[4096];
  return FileTurn_LockPath(path.c_str(), lock, sizeof lock) && access(lock, F_OK) == 0;
}

// Waits, polling, for a condition another process makes true; the ceiling
// only ends a hang.
template <class Condition>
bool Eventually(Condition condition) {
  const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > ceiling) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class FileTurnWaitTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::u16string book_;
  void SetUp() override {
    WriteFileBytes(dir_.File("book.pdb"), "book");
    book_ = U16(dir_.File("book.pdb"));
    FileTurn_SetWaitLimit(kFileTurnWaitMs);
  }
};

// Whether a writer holds the head of the queue of path's turn (byte 1 of its
// lock file, file_turn.h).
bool HeadHeld(const std::u16string& path) {
  char lock[4096];
  if (!FileTurn_LockPath(path.c_str(), lock, sizeof lock)) return false;
  const int fd = open(lock, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 1;
  probe.l_len = 1;
  const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return held;
}

// A waiter that has waited a moment behind a holder queues at the head. A
// stream of writers then joins, taking the turn one after another as fast as
// they can, and the holder lets go: the waiter has the next turn, before any
// of the stream, however eager. (A waiter that does not queue polls less
// often the longer it waits, and fresh writers take turn after turn before
// it.)
TEST_F(FileTurnWaitTest, AWaiterBehindAStreamOfWritersGetsItsTurn) {
  struct Stream {
    std::atomic<int> started{0};
    std::atomic<std::uint64_t> turns{0};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> before{~std::uint64_t{0}};  // the stream's turns before the waiter's
  };
  SharedWith<Stream> stream;
  ASSERT_NE(stream.get(), nullptr);
  // The holder lets go when its pipe ends; the other children close their
  // copy of its end first.
  int release[2], ready[2];
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    alarm(120);
    close(release[1]);
    close(ready[0]);
    FileTurnHeld turn;
    if (FileTurn_Take(book_.c_str(), turn.get()) != kOk) _exit(1);
    (void)!write(ready[1], "y", 1);
    char c = 0;
    (void)!read(release[0], &c, 1);
    turn.Release();
    _exit(0);
  }
  close(release[0]);
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  const pid_t waiter = fork();
  ASSERT_GE(waiter, 0);
  if (waiter == 0) {
    close(release[1]);
    alarm(120);
    FileTurnHeld turn;
    const StatusCode s = FileTurn_Take(book_.c_str(), turn.get());
    if (s != kOk) _exit(s == kFileSysBusy ? 2 : s == kFileSysNoTurn ? 3 + FileTurn_LastError() : 1);
    // Read under the turn: the stream takes none meanwhile.
    stream->before = stream->turns.load();
    _exit(0);
  }
  ASSERT_TRUE(Eventually([&] { return HeadHeld(book_); })) << "the waiter queues";
  constexpr int kWriters = 6;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(release[1]);
      alarm(120);
      stream->started.fetch_add(1);
      while (!stream->stop.load()) {
        FileTurnHeld turn;
        if (FileTurn_Take(book_.c_str(), turn.get()) != kOk) _exit(1);
        stream->turns.fetch_add(1);
      }
      _exit(0);
    }
    writers.push_back(child);
  }
  ASSERT_TRUE(Eventually([&] { return stream->started.load() == kWriters; }));
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "waiter status " << status;
  // The stream goes on after the waiter.
  EXPECT_TRUE(Eventually([&] { return stream->turns.load() > stream->before.load() + 10; }));
  stream->stop = true;
  for (pid_t w : writers) {
    ASSERT_EQ(waitpid(w, &status, 0), w);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }
  EXPECT_EQ(stream->before.load(), 0u) << "turns the stream took before the waiter";
}

// A holder's writes move its counter after every MiB they write, so that a
// waiter sees a large file being written as progress.
TEST_F(FileTurnWaitTest, AHoldersWritesMoveItsCounterEveryMiB) {
  const std::string large(3 * (std::size_t{1} << 20) + 7, 'x');
  FileTurnHeld turn;
  ASSERT_EQ(FileTurn_Take(book_.c_str(), turn.get()), kOk);
  const std::uint64_t before = Counter(book_);
  ASSERT_EQ(Replace(book_, large), kOk);
  // Three whole MiB, and the rest not yet.
  EXPECT_EQ(Counter(book_) - before, 3u);
  EXPECT_EQ(ReadFileBytes(dir_.File("book.pdb")), large);
}

// The real limit, both ways. A holder that writes the book in pieces, each
// let go by the waiter once it has waited another third of the limit, keeps
// its waiter waiting past the limit, and the waiter then has its turn. A
// holder that shows nothing is given up on: kFileSysBusy, with the holder
// still holding.
TEST_F(FileTurnWaitTest, TheWaitLimitHoldsForAHolderWithoutProgressOnly) {
  constexpr int kPieces = 4;  // let go at a third of the limit each: past it
  constexpr std::uint32_t kEvery = kFileTurnWaitMs / 3;
  int go[2], ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    alarm(120);
    close(go[1]);
    close(ready[0]);
    FileTurnHeld turn;
    if (FileTurn_Take(book_.c_str(), turn.get()) != kOk) _exit(1);
    (void)!write(ready[1], "y", 1);
    const std::string piece((std::size_t{1} << 20) + 1, 'p');
    for (int i = 0; i < kPieces; ++i) {
      char c = 0;
      if (read(go[0], &c, 1) != 1) _exit(2);
      if (Replace(book_, piece) != kOk) _exit(3);
    }
    turn.Release();
    _exit(0);
  }
  close(go[0]);
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);

  struct Pacer {
    int go;
    int sent = 0;
  };
  const int waited = InChildWithWatchdog([&] {
    Pacer pacer{go[1]};
    FileTurn_SetWaitHook(
        [](void* context, const char16_t*, std::uint32_t waitedMs) {
          auto* p = static_cast<Pacer*>(context);
          if (waitedMs == kFileTurnWaitOver) return true;
          if (p->sent < kPieces && waitedMs >= static_cast<std::uint32_t>(p->sent + 1) * kEvery) {
            (void)!write(p->go, "g", 1);
            ++p->sent;
          }
          return true;
        },
        &pacer);
    FileTurnHeld turn;
    const StatusCode s = FileTurn_Take(book_.c_str(), turn.get());
    if (s == kFileSysBusy) return 2;  // given up on a holder that wrote
    if (s != kOk) return 3;
    // Every piece was let go before the turn came, the last once the wait
    // had lasted longer than the limit.
    return pacer.sent == kPieces ? 0 : 4;
  });
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "holder status " << status;
  EXPECT_EQ(waited, 0) << "2: gave up on a holder that showed progress";

  // A holder that shows nothing.
  HeldInChild still([&] {
    static FileTurn turn;  // held until the child ends
    return FileTurn_Take(book_.c_str(), &turn) == kOk;
  });
  ASSERT_TRUE(still.held());
  const int gaveUp = InChildWithWatchdog([&] {
    FileTurn turn;
    return FileTurn_Take(book_.c_str(), &turn) == kFileSysBusy ? 0 : 2;
  });
  EXPECT_EQ(gaveUp, 0);
  EXPECT_TRUE(LockFileThere(book_)) << "the holder still holds";
}

}  // namespace
