// The writers' turn among several local users: only the reader's own lock
// files are ever written or removed, and a user who cannot replace a book
// cannot stop, delay or hold its saves. Needs the test run as root (another
// user is a forked child that takes uid 1002).
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/runtime/file_sys.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/stream.h"
#include "tests/runtime/save_line.h"
#include "tests/support/child_watchdog.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wide_text.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 1002;

// Runs body in a child as uid/gid kOther (in the group kOther too).
int AsOther(const std::function<int()>& body) {
  return InChildWithWatchdog([&] {
    const gid_t groups[] = {kOther};
    if (setgroups(1, groups) != 0 || setgid(kOther) != 0 || setuid(kOther) != 0) return 90;
    return body();
  });
}

struct ShortWait {
  ShortWait() { FileTurn_SetWaitLimit(50); }
  ~ShortWait() { FileTurn_SetWaitLimit(kFileTurnWaitMs); }
};

class FileTurnUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a second user needs the test run as root";
    WriteFileBytes(Book(), "book\n");
  }
  TempDir dir_;
  // A temporary folder of the test's own: the records of the folders its
  // writers used stay out of the sweeps of other programs' starts.
  TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.Path()};
  std::string Book() const { return dir_.File("book.pdb"); }
  std::string Lock() const { return dir_.File(".book.pdb.kelpo-turn"); }
  // Makes the test's folder shared: sticky (01777) or group-shared (02775,
  // group kOther), the book writable by its group.
  void Share(mode_t mode) {
    ASSERT_EQ(chown(dir_.Path().c_str(), 0, kOther), 0);
    ASSERT_EQ(chmod(dir_.Path().c_str(), mode), 0);
    ASSERT_EQ(chown(Book().c_str(), 0, kOther), 0);
    ASSERT_EQ(chmod(Book().c_str(), 0664), 0);
  }
};

// A name at the lock's place with more than one link is no lock file: the
// file it links to is never written, and the name stays, in either folder.
TEST_F(FileTurnUsersTest, AHardLinkAtTheLocksNameIsNeverWrittenNorRemoved) {
  for (const mode_t folder : {mode_t{01777}, mode_t{02775}}) {
    SCOPED_TRACE(folder);
    Share(folder);
    const std::string victim = dir_.File("victim");
    WriteFileBytes(victim, "VICTIM-OWNED-DATA");
    ASSERT_EQ(link(victim.c_str(), Lock().c_str()), 0);
    EXPECT_EQ(InChildWithWatchdog([&] { return SaveLine(Book(), "a") == kOk ? 0 : 1; }), 0);
    EXPECT_EQ(ReadFileBytes(victim), "VICTIM-OWNED-DATA");
    EXPECT_TRUE(fs::exists(Lock()));
    EXPECT_EQ(ReadFileBytes(Book()), "book\na\n");
    fs::remove(Lock());
    fs::remove(victim);
    WriteFileBytes(Book(), "book\n");
  }
}

// Another user's file at the lock's name in a sticky folder, whose owner
// cannot replace the book: left as it is, and no obstacle to the book's
// owner, whether it is closed to others, open, or locked with its counter
// moving as a holder's would.
TEST_F(FileTurnUsersTest, ANonWritersFileInAStickyFolderStopsNoSave) {
  Share(01777);
  ASSERT_EQ(chmod(Book().c_str(), 0644), 0);
  for (const int kind : {0600, 0644, 0}) {
    SCOPED_TRACE(kind);
    // The squatter makes its file; kind 0 holds it locked and moves its
    // counter for as long as it lives.
    HeldInChild squatter([&] {
      const gid_t groups[] = {kOther};
      if (setgroups(1, groups) != 0 || setgid(kOther) != 0 || setuid(kOther) != 0) return false;
      const int fd = open(Lock().c_str(), O_RDWR | O_CREAT | O_EXCL, kind == 0 ? 0644 : kind);
      if (fd < 0 || write(fd, "SQUATTER", 8) != 8) return false;
      if (kind != 0) return true;
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_start = 0;
      lock.l_len = 3;
      if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;
      if (fork() == 0) {
        // Moves the counter until the test ends it.
        for (std::uint64_t n = 0; getppid() != 1; ++n) {
          (void)!pwrite(fd, &n, sizeof n, 0);
          usleep(1000);
        }
        _exit(0);
      }
      return true;
    });
    ASSERT_TRUE(squatter.held());
    struct stat before {};
    ASSERT_EQ(lstat(Lock().c_str(), &before), 0);
    {
      ShortWait wait;
      EXPECT_EQ(InChildWithWatchdog([&] { return SaveLine(Book(), "x") == kOk ? 0 : 1; }), 0);
    }
    struct stat after {};
    ASSERT_EQ(lstat(Lock().c_str(), &after), 0) << "the other user's file was removed";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, kOther);
    if (kind != 0) {
      EXPECT_EQ(ReadFileBytes(Lock()), "SQUATTER");
    }
    fs::remove(Lock());
  }
  EXPECT_EQ(ReadFileBytes(Book()), "book\nx\nx\nx\n");
}

// A sweep removes only lock files it can tell are the reader's own left by a
// killed writer: never another user's, nor one of ours that holds anything
// but a counter, nor a name with more than one link.
TEST_F(FileTurnUsersTest, ASweepTakesOnlyTheReadersOwnLockFiles) {
  Share(01777);
  const std::string counter(8, '\0');
  WriteFileBytes(dir_.File(".notes.kelpo-turn"), counter);
  ASSERT_EQ(chown(dir_.File(".notes.kelpo-turn").c_str(), kOther, kOther), 0);
  WriteFileBytes(dir_.File(".kelpo-turn-0123456789abcdef"), "my own text, not a counter");
  WriteFileBytes(dir_.File("keep"), counter);
  ASSERT_EQ(link(dir_.File("keep").c_str(), dir_.File(".keep.kelpo-turn").c_str()), 0);
  WriteFileBytes(dir_.File(".left.kelpo-turn"), counter);  // a killed writer's
  ASSERT_EQ(FileSys_SweepLeftovers(g_FileSysModule, U16(dir_.Path()).c_str()), kOk);
  EXPECT_TRUE(fs::exists(dir_.File(".notes.kelpo-turn")));
  EXPECT_EQ(ReadFileBytes(dir_.File(".kelpo-turn-0123456789abcdef")), "my own text, not a counter");
  EXPECT_TRUE(fs::exists(dir_.File(".keep.kelpo-turn")));
  EXPECT_FALSE(fs::exists(dir_.File(".left.kelpo-turn")));
}

// The lock file takes the book's group and its write bits, so that whoever
// may write the book may take its turn.
TEST_F(FileTurnUsersTest, TheLockFileTakesTheBooksGroup) {
  ASSERT_EQ(chown(Book().c_str(), 0, kOther), 0);
  ASSERT_EQ(chmod(Book().c_str(), 0664), 0);
  ASSERT_EQ(chmod(dir_.Path().c_str(), 0777), 0);
  FileTurnHeld held;
  ASSERT_EQ(FileTurn_Take(U16(Book()).c_str(), held.get()), kOk);
  struct stat st {};
  ASSERT_EQ(stat(Lock().c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, kOther);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  ShortWait wait;
  EXPECT_EQ(AsOther([&] {
              FileTurn turn;
              return FileTurn_Take(U16(Book()).c_str(), &turn) == kFileSysBusy ? 0 : 1;
            }),
            0)
      << "a writer of the book's group could not wait for its turn";
}

// A real writer's lock file that this user may not open, in a folder where its
// owner may replace the book: the turn is refused, and the refusal names the
// lock file and its owner.
TEST_F(FileTurnUsersTest, AWritersClosedLockFileIsNamedWithItsOwner) {
  Share(02775);
  ASSERT_EQ(AsOther([&] {
              const int fd = open(Lock().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
              return fd >= 0 && write(fd, "\0\0\0\0\0\0\0\0", 8) == 8 ? 0 : 1;
            }),
            0);
  ASSERT_EQ(chmod(Book().c_str(), 0666), 0);
  EXPECT_EQ(InChildWithWatchdog([&] {
              // Another user of the group (not root, who may open anything).
              const gid_t groups[] = {kOther};
              if (setgroups(1, groups) != 0 || setgid(kOther + 1) != 0 || setuid(kOther + 1) != 0)
                return 90;
              FileTurn turn;
              if (FileTurn_Take(U16(Book()).c_str(), &turn) != kFileSysNoTurn) return 1;
              FileTurnObstacle obstacle;
              if (!FileTurn_LastObstacle(&obstacle)) return 2;
              if (obstacle.owner != kOther) return 3;
              return std::u16string(obstacle.path) == U16(Lock()) ? 0 : 4;
            }),
            0);
  EXPECT_TRUE(fs::exists(Lock()));
}

}  // namespace
