// Saves on a file system mounted for real (FUSE: a passthrough of a local
// folder of the tests' own, tests/support/passthrough_fs.c) that refuses
// what some network mounts refuse: every lock, POSIX and OFD locks only, or
// rename flags. Skipped, with the reason, where FUSE cannot mount.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/runtime/file_sys.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/module_table.h"
#include "tests/runtime/save_line.h"
#include "tests/support/child_watchdog.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wide_text.h"

namespace {

namespace fs = std::filesystem;

bool MountedAt(const std::string& point) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    if (field == point) return true;
  }
  return false;
}

// The passthrough file system mounted over a folder of its own for as long
// as it lives; why() says what kept it from mounting.
class Mount {
 public:
  explicit Mount(const char* mode) {
#ifndef KELPO_PASSTHROUGH_FS
    why_ = "the test file system was not built (no libfuse3)";
    (void)mode;
#else
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "no /dev/fuse";
      return;
    }
    fs::create_directories(Folder());
    fs::create_directories(Point());
    (void)chmod(Folder().c_str(), 0777);
    child_ = fork();
    if (child_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) (void)dup2(null, 2);
      execl(KELPO_PASSTHROUGH_FS, "passthrough_fs", mode, Folder().c_str(), Point().c_str(), "-f",
            "-o", "allow_other,default_permissions", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Mounted, or the file system ended (it could not mount): a generous
    // ceiling only ends a hang.
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!MountedAt(Point())) {
      int status = 0;
      if (waitpid(child_, &status, WNOHANG) == child_ ||
          std::chrono::steady_clock::now() > ceiling) {
        child_ = -1;
        why_ = "FUSE could not mount here";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
#endif
  }
  ~Mount() {
    if (child_ <= 0) return;
    (void)umount2(Point().c_str(), MNT_DETACH);
    kill(child_, SIGTERM);
    (void)waitpid(child_, nullptr, 0);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  const std::string& why() const {
    return why_;
  }
  // The folder below, and the same folder through the mount.
  std::string Folder() const {
    return dir_.File("folder");
  }
  std::string Point() const {
    return dir_.File("mount");
  }

 private:
  TempDir dir_;
  // A temporary folder of the test's own: the records of the folders its
  // writers used stay out of the sweeps of other programs' starts.
  TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.Path()};
  pid_t child_ = -1;
  std::string why_;
};

#define MOUNT_OR_SKIP(var, mode) \
  Mount var(mode);               \
  if (!var.why().empty()) GTEST_SKIP() << var.why()

// Writers append lines in turns through the mount, each its own process:
// every line lands once, and no lock file is left.
void AppendInTurns(const std::string& book, int writers, int lines) {
  RunProcessesAtOnce(writers, [&](int w) {
    for (int k = 0; k < lines; ++k) {
      const StatusCode s = SaveLine(book, "w" + std::to_string(w) + "-" + std::to_string(k));
      if (s != kOk) {
        std::fprintf(stderr, "writer %d line %d: status %x errno %d\n", w, k,
                     static_cast<unsigned>(s), FileTurn_LastError());
        return 1;
      }
    }
    return 0;
  });
  EXPECT_EQ(LinesOf(ReadFileBytes(book)), WritersLines(writers, lines));
}

// New files are made (a copy that must not replace, a file replaced whole).
void NewFilesAreMade(const std::string& folder) {
  WriteFileBytes(folder + "/from", "copied");
  EXPECT_EQ(OpsOf<FileSysOps>(g_FileSysModule)
                .copy(g_FileSysModule, U16(folder + "/from").c_str(),
                      U16(folder + "/notes.kpa").c_str(), 0),
            kOk);
  EXPECT_EQ(ReadFileBytes(folder + "/notes.kpa"), "copied");
  EXPECT_EQ(FileSys_ReplaceFile(g_FileSysModule, U16(folder + "/fresh.kpa").c_str(), "new", 3),
            kOk);
  EXPECT_EQ(ReadFileBytes(folder + "/fresh.kpa"), "new");
}

// A mount without any lock (an NFS mount whose server has no lock service):
// saves take turns by making the lock file, their copies need no lock, and
// new files are made.
TEST(FileTurnMountTest, SavesWorkOnAMountWithoutLocks) {
  MOUNT_OR_SKIP(mount, "no-locks");
  const std::string book = mount.Point() + "/book.pdb";
  WriteFileBytes(book, "");
  AppendInTurns(book, 3, 20);
  NewFilesAreMade(mount.Point());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(mount.Folder()))
    names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"book.pdb", "from", "notes.kpa", "fresh.kpa"}));
}

// A mount that refuses POSIX and OFD locks but keeps flock (local_lock=flock):
// many saves at once, none refused, none lost.
TEST(FileTurnMountTest, SavesWorkOnAMountWithFlockOnly) {
  MOUNT_OR_SKIP(mount, "no-posix");
  const std::string book = mount.Point() + "/book.pdb";
  WriteFileBytes(book, "");
  AppendInTurns(book, 4, 40);
  NewFilesAreMade(mount.Point());
}

// A mount that refuses rename flags: saves and new files alike.
TEST(FileTurnMountTest, SavesWorkOnAMountWithoutRenameFlags) {
  MOUNT_OR_SKIP(mount, "no-rename2");
  const std::string book = mount.Point() + "/book.pdb";
  WriteFileBytes(book, "");
  AppendInTurns(book, 2, 10);
  NewFilesAreMade(mount.Point());
}

// One folder seen both ways: a writer through the mount without locks takes
// its turn by making the lock file; a process that reaches the folder
// directly, where locks work, neither sweeps that lock file away nor takes
// the turn while the writer holds it.
TEST(FileTurnMountTest, AWriterWithoutLocksKeepsItsTurnFromOneWithLocks) {
  MOUNT_OR_SKIP(mount, "no-locks");
  WriteFileBytes(mount.Folder() + "/book.pdb", "book");
  const std::u16string through = U16(mount.Point() + "/book.pdb");
  HeldInChild holder([&] {
    static FileTurn turn;
    return FileTurn_Take(through.c_str(), &turn) == kOk;
  });
  ASSERT_TRUE(holder.held());
  const std::string lock = mount.Folder() + "/.book.pdb.kelpo-turn";
  ASSERT_TRUE(fs::exists(lock));
  EXPECT_EQ(
      InChildWithWatchdog([&] {
        return FileSys_SweepLeftovers(g_FileSysModule, U16(mount.Folder()).c_str()) == kOk ? 0 : 1;
      }),
      0);
  EXPECT_TRUE(fs::exists(lock)) << "a live writer's lock file was swept";
  FileTurn_SetWaitLimit(50);
  EXPECT_EQ(InChildWithWatchdog([&] {
              FileTurn turn;
              return FileTurn_Take(U16(mount.Folder() + "/book.pdb").c_str(), &turn) == kFileSysBusy
                         ? 0
                         : 1;
            }),
            0)
      << "a second writer took the turn at once";
  FileTurn_SetWaitLimit(kFileTurnWaitMs);
}

}  // namespace
