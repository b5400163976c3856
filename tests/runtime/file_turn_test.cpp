#include "engine/runtime/file_turn.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/module_table.h"
#include "engine/runtime/stream.h"
#include "tests/runtime/save_line.h"
#include "tests/support/child_watchdog.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wide_text.h"

namespace {

namespace fs = std::filesystem;

// The names in a folder that hold "kelpo-turn".
std::vector<std::string> LockFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find("kelpo-turn") != std::string::npos)
      names.push_back(e.path().filename().string());
  return names;
}

struct ShortWait {
  explicit ShortWait(std::uint32_t ms = 50) { FileTurn_SetWaitLimit(ms); }
  ~ShortWait() { FileTurn_SetWaitLimit(kFileTurnWaitMs); }
};

// A user other than root whom a test running as root becomes in a child.
std::optional<uid_t> OtherUser() {
  if (geteuid() != 0) return std::nullopt;
  if (const passwd* nobody = getpwnam("nobody")) return nobody->pw_uid;
  return 65534;
}

// Runs body in a child process as user (when given), under the watchdog.
int AsUser(std::optional<uid_t> user, const std::function<int()>& body) {
  return InChildWithWatchdog([&] {
    if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0)) return 90;
    return body();
  });
}

// Appends lines "w<w>-<k>" to the file at path in turns, each through a file
// stream marked before it reads and replaced as a save does. 0 when all
// landed.
int AppendLines(const std::string& path, int w, int count) {
  const std::u16string wide = U16(path);
  for (int k = 0; k < count; ++k) {
    FileTurnHeld turn;
    if (FileTurn_Take(wide.c_str(), turn.get()) != kOk) return 10;
    std::u16string name = wide;
    EngineObject* stream = nullptr;
    if (OpsOf<FileSysOps>(g_FileSysModule)
            .open(g_FileSysModule, name.data(), 0, kFileOpenRead, &stream) != kOk)
      return 11;
    FileSysMark mark;
    std::uint32_t size = 0;
    std::string text;
    bool ok =
        FileSys_MarkStream(stream, &mark) == kOk && StreamOf(stream).getSize(stream, &size) == kOk;
    text.resize(size);
    ok = ok && (size == 0 || Stream_ReadExact(stream, 0, text.data(), size) == kOk);
    text += "w" + std::to_string(w) + "-" + std::to_string(k) + "\n";
    ok = ok && FileSys_ReplaceStreamFile(stream, &mark, text.data(),
                                         static_cast<std::uint32_t>(text.size())) == kOk;
    (void)StreamOf(stream).close(stream);
    if (!ok) return 12;
  }
  return 0;
}

// One writer process per path, writer w appending `count` lines; all ended.
void AppendInTurns(const std::vector<std::string>& paths, int count) {
  std::vector<pid_t> writers;
  for (std::size_t w = 0; w < paths.size(); ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(120);
      _exit(AppendLines(paths[w], static_cast<int>(w), count));
    }
    writers.push_back(child);
  }
  for (std::size_t w = 0; w < writers.size(); ++w) {
    int status = 0;
    ASSERT_EQ(waitpid(writers[w], &status, 0), writers[w]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "writer " << w << " status " << status;
  }
}

// A child that takes the turn of path and holds it until killed.
class KilledHolder {
 public:
  explicit KilledHolder(const std::u16string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      static FileTurn turn;
      const char ok = FileTurn_Take(path.c_str(), &turn) == kOk ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      for (;;)
        pause();  // killed here, holding the turn
    }
    char ok = 0;
    held_ = child_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
    close(ready[1]);
  }
  ~KilledHolder() { Kill(); }
  KilledHolder(const KilledHolder&) = delete;
  KilledHolder& operator=(const KilledHolder&) = delete;
  bool held() const { return held_; }
  void Kill() {
    if (child_ <= 0) return;
    kill(child_, SIGKILL);
    (void)waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  bool held_ = false;
};

class FileTurnTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // A temporary folder of the test's own: the records of the folders its
  // killed writers used stay out of the sweeps of other programs' starts.
  TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.Path()};
  std::string Book() const { return dir_.File("book.pdb"); }
  void SetUp() override { WriteFileBytes(Book(), "book"); }
};

// The lock file sits beside the file under a name of its own, exists only while
// the turn is held, and none is made in the temporary folder.
TEST_F(FileTurnTest, TheLockFileIsBesideTheFileAndGoesWithTheTurn) {
  TempDir tmp;
  ScopedEnv env("TMPDIR", tmp.Path());
  const std::u16string book = U16(Book());
  {
    FileTurnHeld turn;
    ASSERT_EQ(FileTurn_Take(book.c_str(), turn.get()), kOk);
    EXPECT_EQ(LockFiles(dir_.Path()), std::vector<std::string>{".book.pdb.kelpo-turn"});
    // The same thread takes it again without waiting.
    FileTurnHeld again;
    ASSERT_EQ(FileTurn_Take(book.c_str(), again.get()), kOk);
  }
  EXPECT_TRUE(LockFiles(dir_.Path()).empty()) << "a released turn left its lock file";
  // The temporary folder holds at most this run's record of the folders it
  // made files in, for the next start's sweep.
  for (const auto& e : fs::recursive_directory_iterator(tmp.Path())) {
    if (e.is_regular_file()) {
      EXPECT_TRUE(e.path().filename().string().starts_with("instance-")) << e.path();
    }
  }
  // A file not there yet has a turn too.
  const std::u16string fresh = U16(dir_.File("new.kpa"));
  FileTurnHeld turn;
  ASSERT_EQ(FileTurn_Take(fresh.c_str(), turn.get()), kOk);
  EXPECT_EQ(LockFiles(dir_.Path()), std::vector<std::string>{".new.kpa.kelpo-turn"});
}

// Every path that reaches the file takes the one turn: through a link to the
// file, through a link to its folder, with another TMPDIR, from another
// process.
TEST_F(FileTurnTest, EveryPathToTheFileSharesItsTurn) {
  TempDir other;
  fs::create_symlink(Book(), other.File("link.pdb"));
  fs::create_directory_symlink(dir_.Path(), other.File("folder"));
  FileTurnHeld held;
  ASSERT_EQ(FileTurn_Take(U16(Book()).c_str(), held.get()), kOk);
  ShortWait wait;
  for (const std::string& path : {Book(), other.File("link.pdb"), other.File("folder/book.pdb")}) {
    EXPECT_EQ(InChildWithWatchdog([&] {
                ScopedEnv env("TMPDIR", other.Path());
                FileTurn turn;
                return FileTurn_Take(U16(path).c_str(), &turn) == kFileSysBusy ? 0 : 1;
              }),
              0)
        << path;
  }
}

// A holder killed while it held the turn leaves its lock file; the next
// writer takes it over at once and removes it when done.
TEST_F(FileTurnTest, AKilledHoldersLockFileIsTakenOverByTheNextWriter) {
  const std::u16string book = U16(Book());
  KilledHolder holder(book);
  ASSERT_TRUE(holder.held());
  holder.Kill();
  ASSERT_EQ(LockFiles(dir_.Path()).size(), 1u);
  {
    ShortWait wait;  // taken at once: no wait could end busy
    FileTurnHeld turn;
    ASSERT_EQ(FileTurn_Take(book.c_str(), turn.get()), kOk);
  }
  EXPECT_TRUE(LockFiles(dir_.Path()).empty());
}

// The known race of removing a lock file: a writer opens the lock file just
// as its holder, seeing no one waiting, removes it and lets go, and a third
// writer makes a new one and takes the turn there. The first writer then
// locks a file no longer named: that is no turn, and it waits for the third.
TEST_F(FileTurnTest, ALockOnARemovedLockFileIsNoTurn) {
  const std::u16string book = U16(Book());
  auto held = std::make_unique<FileTurnHeld>();
  ASSERT_EQ(FileTurn_Take(book.c_str(), held->get()), kOk);
  struct Gate {
    std::promise<void> opened;
    std::promise<void> go;
    std::atomic<bool> once{false};
  } gate;
  FileTurn_SetOpenedHook(
      [](void* context) {
        auto* g = static_cast<Gate*>(context);
        if (g->once.exchange(true)) return;
        g->opened.set_value();
        g->go.get_future().wait();
      },
      &gate);
  ShortWait wait(200);
  std::future<StatusCode> late = std::async(std::launch::async, [&] {
    FileTurn turn;
    const StatusCode taken = FileTurn_Take(book.c_str(), &turn);
    FileTurn_Release(&turn);
    return taken;
  });
  ASSERT_EQ(gate.opened.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
  held.reset();  // no one seen waiting: the lock file goes
  EXPECT_TRUE(LockFiles(dir_.Path()).empty());
  HeldInChild third([&] {
    static FileTurn turn;
    return FileTurn_Take(book.c_str(), &turn) == kOk;
  });
  ASSERT_TRUE(third.held());
  gate.go.set_value();
  ASSERT_EQ(late.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  FileTurn_SetOpenedHook(nullptr, nullptr);
  EXPECT_EQ(late.get(), kFileSysBusy) << "two writers held the turn at once";
}

// A forked child holds none of its parent's turns: whatever it does with the
// parent's turn, the parent keeps it and its lock file.
TEST_F(FileTurnTest, AForkedChildLeavesItsParentsTurnAlone) {
  const std::u16string book = U16(Book());
  FileTurnHeld held;
  ASSERT_EQ(FileTurn_Take(book.c_str(), held.get()), kOk);
  EXPECT_EQ(InChildWithWatchdog([&] {
              FileTurn_Release(held.get());
              return 0;
            }),
            0);
  EXPECT_EQ(LockFiles(dir_.Path()).size(), 1u);
  ShortWait wait;
  EXPECT_EQ(InChildWithWatchdog([&] {
              FileTurn turn;
              return FileTurn_Take(book.c_str(), &turn) == kFileSysBusy ? 0 : 1;
            }),
            0)
      << "another writer took the turn the parent holds";
}

// A thread's wait hook sees that thread's waits only; turns taken and let go
// leave no descriptor open.
TEST_F(FileTurnTest, AWaitHookIsTheThreadsOwnAndTurnsLeaveNoDescriptor) {
  const auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = openDescriptors();
  const std::u16string book = U16(Book());
  for (int i = 0; i < 3; ++i) {
    FileTurnHeld outer;
    ASSERT_EQ(FileTurn_Take(book.c_str(), outer.get()), kOk);
    FileTurnHeld inner;
    ASSERT_EQ(FileTurn_Take(book.c_str(), inner.get()), kOk);
  }
  EXPECT_EQ(openDescriptors(), before);

  HeldInChild holder([&] {
    static FileTurn turn;
    return FileTurn_Take(book.c_str(), &turn) == kOk;
  });
  ASSERT_TRUE(holder.held());
  std::atomic<int> calls{0};
  FileTurn_SetWaitHook(
      [](void* context, const char16_t*, std::uint32_t) {
        ++*static_cast<std::atomic<int>*>(context);
        return true;
      },
      &calls);
  ShortWait wait;
  std::thread([&] {
    FileTurn turn;
    EXPECT_EQ(FileTurn_Take(book.c_str(), &turn), kFileSysBusy);
  }).join();
  FileTurn_SetWaitHook(nullptr, nullptr);
  EXPECT_EQ(calls.load(), 0) << "another thread's wait reached this thread's hook";
}

// A sweep of the folder (at start-up, and after every save there) removes a
// lock file no one holds, and leaves one that is held.
TEST_F(FileTurnTest, ASweepRemovesOnlyLockFilesNoOneHolds) {
  WriteFileBytes(dir_.File("other.pdb"), "other");
  KilledHolder killed(U16(Book()));
  ASSERT_TRUE(killed.held());
  killed.Kill();
  FileTurnHeld live;
  ASSERT_EQ(FileTurn_Take(U16(dir_.File("other.pdb")).c_str(), live.get()), kOk);
  ASSERT_EQ(LockFiles(dir_.Path()).size(), 2u);
  // An empty file of ours at a lock file's name (lock files are named whole):
  // not a lock file.
  WriteFileBytes(dir_.File(".empty.pdb.kelpo-turn"), "");
  EXPECT_EQ(InChildWithWatchdog([&] {
              return FileSys_SweepLeftovers(g_FileSysModule, U16(dir_.Path()).c_str()) == kOk ? 0
                                                                                              : 1;
            }),
            0);
  const std::vector<std::string> left = LockFiles(dir_.Path());
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
            (std::set<std::string>{".empty.pdb.kelpo-turn", ".other.pdb.kelpo-turn"}));
}

// A lock file that no one holds but writers wait on (the moment between one
// holder's end and the next one's turn) stays: a sweep takes only one that no
// one holds or waits for.
TEST_F(FileTurnTest, ASweepLeavesALockFileWritersWaitOn) {
  KilledHolder killed(U16(Book()));
  ASSERT_TRUE(killed.held());
  killed.Kill();
  const std::string lock = dir_.File(".book.pdb.kelpo-turn");
  HeldInChild waiter([&] {
    const int fd = open(lock.c_str(), O_RDWR);
    struct flock wait {};
    wait.l_type = F_RDLCK;
    wait.l_start = 2;  // as a waiter marks itself
    wait.l_len = 1;
    return fd >= 0 && fcntl(fd, F_OFD_SETLK, &wait) == 0;
  });
  ASSERT_TRUE(waiter.held());
  ASSERT_EQ(FileSys_SweepLeftovers(g_FileSysModule, U16(dir_.Path()).c_str()), kOk);
  EXPECT_TRUE(fs::exists(lock)) << "a lock file writers wait on was swept";
}

// A folder whose file system refuses locks: the writer that makes the lock
// file holds the turn. Writers append lines in turns there too, and none is
// lost or doubled; one killed while it held the turn leaves its lock file,
// which the next writer takes away since its run has ended; one of a run that
// cannot be judged (another machine's) is waited for and then told busy.
TEST_F(FileTurnTest, AFolderWithoutLocksTakesTurnsByMakingTheLockFile) {
  FileTurn_RefuseLocks(true);
  struct Refused {
    ~Refused() { FileTurn_RefuseLocks(false); }
  } refused;
  const std::u16string book = U16(Book());
  WriteFileBytes(Book(), "");
  AppendInTurns({Book(), Book(), Book()}, 30);
  EXPECT_EQ(LinesOf(ReadFileBytes(Book())), WritersLines(3, 30));
  EXPECT_TRUE(LockFiles(dir_.Path()).empty());

  // A holder killed while it held the turn.
  KilledHolder killed(book);
  ASSERT_TRUE(killed.held());
  ASSERT_EQ(LockFiles(dir_.Path()).size(), 1u);
  ASSERT_EQ(InChildWithWatchdog([&] {
              FileTurn turn;
              return FileTurn_Take(book.c_str(), &turn) == kFileSysBusy ? 0 : 1;
            }),
            0)
      << "the live holder's turn was taken";
  killed.Kill();
  {
    ShortWait wait;  // taken at once
    FileTurnHeld turn;
    ASSERT_EQ(FileTurn_Take(book.c_str(), turn.get()), kOk);
  }
  EXPECT_TRUE(LockFiles(dir_.Path()).empty());

  // One made on another machine.
  const std::string lock = dir_.File(".book.pdb.kelpo-turn");
  WriteFileBytes(lock, std::string(8, '\0') + "0123456789ab" + std::string(40, '1'));
  ShortWait wait;
  FileTurn turn;
  EXPECT_EQ(FileTurn_Take(book.c_str(), &turn), kFileSysBusy);
  EXPECT_TRUE(fs::exists(lock));
}

// Where no lock can be had at all (flock refused too), saves still work:
// the turn is the lock file's being there, and the new copy needs no lock,
// whether it is made unnamed or named from the start; a new file is made too.
TEST_F(FileTurnTest, SavesWorkWhereNoLockCanBeHad) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named);
    EXPECT_EQ(InChildWithWatchdog([&] {
                FileTurn_RefuseLocks(true);
                FileSys_ReplaceNamedOnly(named);
                if (AppendLines(Book(), 0, 2) != 0) return 1;
                const std::u16string fresh = U16(dir_.File("fresh.kpa"));
                return FileSys_ReplaceFile(g_FileSysModule, fresh.c_str(), "a", 1) == kOk ? 0 : 2;
              }),
              0);
    EXPECT_TRUE(LockFiles(dir_.Path()).empty());
  }
  EXPECT_EQ(ReadFileBytes(dir_.File("fresh.kpa")), "a");
}

// A writer that took its turn by making the lock file (its file system gives
// it no locks) keeps it whatever a process for which locks work does there:
// that process's sweep leaves the lock file, and its own save waits.
TEST_F(FileTurnTest, ALockFileMadeWithoutLocksIsKeptWhereLocksWork) {
  const std::u16string book = U16(Book());
  HeldInChild holder([&] {
    FileTurn_RefuseLocks(true);
    static FileTurn turn;
    return FileTurn_Take(book.c_str(), &turn) == kOk;
  });
  ASSERT_TRUE(holder.held());
  ASSERT_EQ(LockFiles(dir_.Path()).size(), 1u);
  EXPECT_EQ(InChildWithWatchdog([&] {
              return FileSys_SweepLeftovers(g_FileSysModule, U16(dir_.Path()).c_str()) == kOk ? 0
                                                                                              : 1;
            }),
            0);
  EXPECT_EQ(LockFiles(dir_.Path()).size(), 1u) << "a live writer's lock file was swept";
  ShortWait wait;
  EXPECT_EQ(InChildWithWatchdog([&] {
              FileTurn turn;
              return FileTurn_Take(book.c_str(), &turn) == kFileSysBusy ? 0 : 1;
            }),
            0)
      << "a second writer took the turn at once";
}

// A holder shows progress while it reads the file as well as while it writes
// it: its counter moves with every MiB read under the turn, so that a waiter
// behind a long read is not told busy.
TEST_F(FileTurnTest, AHolderShowsProgressWhileItReads) {
  WriteFileBytes(Book(), std::string(3u << 20, 'r'));
  const std::u16string book = U16(Book());
  const auto counter = [&] {
    std::uint64_t value = 0;
    std::memcpy(&value, ReadFileBytes(dir_.File(".book.pdb.kelpo-turn")).data(), sizeof value);
    return value;
  };
  FileTurnHeld held;
  ASSERT_EQ(FileTurn_Take(book.c_str(), held.get()), kOk);
  const std::uint64_t before = counter();
  std::u16string name = book;
  EngineObject* stream = nullptr;
  ASSERT_EQ(OpsOf<FileSysOps>(g_FileSysModule)
                .open(g_FileSysModule, name.data(), 0, kFileOpenRead, &stream),
            kOk);
  std::string piece(1u << 16, '\0');  // read in pieces, as a reader reads
  for (std::uint32_t at = 0; at < (3u << 20); at += 1u << 16) {
    ASSERT_EQ(Stream_ReadExact(stream, at, piece.data(), 1u << 16), kOk);
  }
  (void)StreamOf(stream).close(stream);
  EXPECT_GE(counter(), before + 2) << "three MiB read showed no progress";
}

// Anything but a regular file that a writer put at the lock's name (a link,
// a folder) is neither followed nor written nor removed: it stands in the
// way, and the refusal names it and its owner.
TEST_F(FileTurnTest, ALinkAtTheLocksNameIsNotFollowed) {
  const std::string target = dir_.File("victim");
  WriteFileBytes(target, "theirs");
  const std::string lock = dir_.File(".book.pdb.kelpo-turn");
  fs::create_symlink(target, lock);
  FileTurn turn;
  EXPECT_EQ(FileTurn_Take(U16(Book()).c_str(), &turn), kFileSysNoTurn);
  EXPECT_EQ(FileTurn_LastError(), ELOOP);
  FileTurnObstacle obstacle;
  ASSERT_TRUE(FileTurn_LastObstacle(&obstacle));
  EXPECT_EQ(std::u16string(obstacle.path),
            U16(fs::canonical(dir_.Path()).string() + "/.book.pdb.kelpo-turn"));
  EXPECT_EQ(obstacle.owner, getuid());
  EXPECT_EQ(ReadFileBytes(target), "theirs");
  EXPECT_TRUE(fs::is_symlink(lock));
}

// Another user's lock file that this user may not write: left by a writer
// that ended, it is no obstacle; held by a live one, it is waited for. Needs a
// second user (run as root).
TEST_F(FileTurnTest, AnotherUsersLockFileIsNoObstacleOnceItsHolderEnded) {
  const std::optional<uid_t> user = OtherUser();
  if (!user) GTEST_SKIP() << "a second user needs the test run as root";
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(Book().c_str(), 0666), 0);
  const std::u16string book = U16(Book());
  const std::string lock = dir_.File(".book.pdb.kelpo-turn");
  const auto takeAsOther = [&] {
    return AsUser(user, [&] {
      FileTurn turn;
      const StatusCode taken = FileTurn_Take(book.c_str(), &turn);
      FileTurn_Release(&turn);
      return taken == kOk ? 0 : taken == kFileSysBusy ? 1 : 2;
    });
  };
  {
    // Held by a live writer of ours, its file closed to others.
    FileTurnHeld held;
    ASSERT_EQ(FileTurn_Take(book.c_str(), held.get()), kOk);
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    ShortWait wait;
    EXPECT_EQ(takeAsOther(), 1) << "the live turn was not waited for";
    EXPECT_TRUE(fs::exists(lock));
  }
  // Left behind, closed to others.
  WriteFileBytes(lock, "");
  ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
  EXPECT_EQ(takeAsOther(), 0);
  EXPECT_FALSE(fs::exists(lock));
}

// The wait hook sees the wait with the file's path, may end it, and hears once
// that it is over.
TEST_F(FileTurnTest, TheWaitHookSeesTheWaitAndMayEndIt) {
  const std::u16string book = U16(Book());
  HeldInChild holder([&] {
    static FileTurn turn;
    return FileTurn_Take(book.c_str(), &turn) == kOk;
  });
  ASSERT_TRUE(holder.held());
  struct Seen {
    std::u16string path;
    int calls = 0;
    int over = 0;
  } seen;
  FileTurn_SetWaitHook(
      [](void* context, const char16_t* path, std::uint32_t waitedMs) {
        auto* s = static_cast<Seen*>(context);
        if (waitedMs == kFileTurnWaitOver) {
          ++s->over;
          return true;
        }
        s->path = path;
        return ++s->calls < 3;
      },
      &seen);
  FileTurn turn;
  EXPECT_EQ(FileTurn_Take(book.c_str(), &turn), kFileSysCancelled);
  FileTurn_SetWaitHook(nullptr, nullptr);
  EXPECT_EQ(seen.calls, 3);
  EXPECT_EQ(seen.over, 1);
  EXPECT_EQ(seen.path, book);
}

// Writers append one line each to a file in turns, each through a file stream
// marked before it reads and replaced as a save does, as fast as they can:
// half of them with another TMPDIR or none, one through a link to the folder
// and, when the test runs as root, one through a bind mount of the folder and
// one as another user. Every line lands
// once, and a reader never sees a file that is not whole.
TEST_F(FileTurnTest, WritersInEveryEnvironmentShareOneTurn) {
  TempDir other;
  fs::create_directory_symlink(dir_.Path(), other.File("folder"));
  WriteFileBytes(Book(), "");
  const std::optional<uid_t> user = OtherUser();
  if (user) {
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(Book().c_str(), 0666), 0);
  }
  constexpr int kWriters = 6;
  constexpr int kLines = 40;
  fs::create_directories(other.File("bound"));
  const auto writer = [&](int w) {
    std::string path = w == 1 ? other.File("folder/book.pdb") : Book();
    // Writer 4 reaches the folder through a bind mount at another path where
    // this machine lets the test make one (in a mount namespace of its own).
    if (w == 4 && unshare(CLONE_NEWNS) == 0 &&
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount(dir_.Path().c_str(), other.File("bound").c_str(), nullptr, MS_BIND, nullptr) == 0)
      path = other.File("bound/book.pdb");
    std::optional<ScopedEnv> env;
    if (w % 2 == 1) env.emplace("TMPDIR", w == 3 ? std::nullopt : std::optional(other.Path()));
    return AsUser(w == 5 ? user : std::nullopt, [&] { return AppendLines(path, w, kLines); });
  };
  // A reader that reads the file over and over while they write: only whole
  // lines, never fewer than it saw before.
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    close(stop[1]);
    (void)fcntl(stop[0], F_SETFL, O_NONBLOCK);
    std::size_t seen = 0;
    char c = 0;
    while (read(stop[0], &c, 1) != 0) {
      const std::string text = ReadFileBytes(Book());
      if (!text.empty() && text.back() != '\n') _exit(1);
      const std::size_t lines =
          static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
      if (lines < seen) _exit(2);
      seen = lines;
    }
    _exit(0);
  }
  close(stop[0]);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(writer(w));
    writers.push_back(child);
  }
  for (int w = 0; w < kWriters; ++w) {
    int status = 0;
    ASSERT_EQ(waitpid(writers[w], &status, 0), writers[w]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "writer " << w << " status " << status;
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader saw " << status;
  EXPECT_EQ(LinesOf(ReadFileBytes(Book())), WritersLines(kWriters, kLines));
  EXPECT_TRUE(LockFiles(dir_.Path()).empty());
}

}  // namespace

namespace {

// A held lock file that someone links elsewhere has two names and is no
// longer taken for a lock file, but its holder still holds the turn: a second
// writer waits for it rather than take the turn under the next name.
TEST_F(FileTurnTest, AHeldLockFileLinkedElsewhereStillHoldsTheTurn) {
  const std::u16string book = U16(Book());
  FileTurnHeld held;
  ASSERT_EQ(FileTurn_Take(book.c_str(), held.get()), kOk);
  ASSERT_EQ(link(dir_.File(".book.pdb.kelpo-turn").c_str(), dir_.File("linked").c_str()), 0);
  ShortWait wait;
  EXPECT_EQ(InChildWithWatchdog([&] {
              FileTurn turn;
              return FileTurn_Take(book.c_str(), &turn) == kFileSysBusy ? 0 : 1;
            }),
            0)
      << "two writers held the turn at once";
}

}  // namespace
