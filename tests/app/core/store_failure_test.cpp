#include "app/core/store_failure.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "app/core/strings.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/stream.h"
#include "engine/stores/annot_store.h"
#include "tests/support/child_watchdog.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wide_text.h"
#include "tests/support/write_faults.h"

namespace {

struct Case {
  const char* what;
  StoreTarget target;
  StatusCode status;
  int systemError;
  const char* told;  // the whole message, as the user reads it
};

// Each failure of each store, told in its own words, the file and the
// system's reason filled in where the text has them.
TEST(StoreFailure, EachFailureIsToldInItsOwnWords) {
  const Case cases[] = {
      {"busy", StoreTarget::kDocument, kFileSysBusy, 0,
       "Another window or copy of the reader began saving \"/b/x.pdb\" and has not finished, so "
       "this change was not stored. Try again in a moment."},
      {"cancelled", StoreTarget::kSettings, kFileSysCancelled, 0,
       "The wait for another window or copy of the reader to finish saving \"/b/x.pdb\" was "
       "cancelled, so this change was not stored."},
      {"moved", StoreTarget::kDocument, kFileSysGone, 0,
       "The document was moved or deleted after it was opened here, so nothing was stored in it. "
       "Open it again where it is now."},
      {"another book", StoreTarget::kDocument, kFileSysChanged, 0,
       "Another document now stands at \"/b/x.pdb\" in place of the one shown here, so nothing "
       "was stored in it. Open it again to read what it holds now."},
      {"read-only", StoreTarget::kDocument, kFileSysAccessDenied, 0,
       "Document and global bookmarks can not be added to read-only documents."},
      {"a folder without locks", StoreTarget::kDocument, kFileSysNoTurn, ENOLCK,
       "\"/b/x.pdb\" could not be written (its folder /b cannot hold the turn that windows and "
       "copies of the reader take to save into it: No locks available), so nothing was stored "
       "in it."},
      {"a read-only folder", StoreTarget::kSettings, kFileSysNoTurn, EROFS,
       "The reading position, display settings and Local bookmarks of this window could not be "
       "stored in \"/b/x.pdb\" (its folder /b cannot hold the turn that windows and copies of "
       "the reader take to save into it: Read-only file system)."},
      {"a full disk", StoreTarget::kDocument, kFailed, ENOSPC,
       "\"/b/x.pdb\" could not be written (No space left on device), so nothing was stored in "
       "it."},
      {"no reason given", StoreTarget::kDocument, kFailed, 0,
       "\"/b/x.pdb\" could not be written (the file could not be opened for writing), so nothing "
       "was stored in it."},
      {"annotations busy", StoreTarget::kAnnotations, kFileSysBusy, 0,
       "Another window or copy of the reader began saving \"/b/x.pdb\" and has not finished, so "
       "this change was not stored. Try again in a moment."},
      {"annotations not written", StoreTarget::kAnnotations, kAnnotStoreNotWritable, 0,
       "The annotation could not be stored in the annotations file. The file may be read-only, "
       "damaged or on a disk that is full."},
      {"settings file damaged", StoreTarget::kSettingsFile, kStoreDamaged, 0,
       "The preferences could not be saved in \"/b/x.pdb\" (it is damaged, and the reader does "
       "not write over it); it keeps its previous contents."},
      {"settings file unreadable", StoreTarget::kSettingsFile, kStoreUnreadable, EACCES,
       "The preferences could not be saved in \"/b/x.pdb\" (it cannot be read: Permission "
       "denied); it keeps its previous contents."},
      {"settings file not one", StoreTarget::kSettingsFile, kStoreUnreadable, 0,
       "The preferences could not be saved in \"/b/x.pdb\" (it cannot be read: it is not a "
       "settings file); it keeps its previous contents."},
      {"settings file written in part", StoreTarget::kSettingsFile, kStoreNotWrittenWhole, ENOSPC,
       "The preferences could not be saved in \"/b/x.pdb\" (the new contents could not be written "
       "in full: No space left on device); it keeps its previous contents."},
      {"settings file busy", StoreTarget::kSettingsFile, kFileSysBusy, 0,
       "Another window or copy of the reader began saving \"/b/x.pdb\" and has not finished, so "
       "this change was not stored. Try again in a moment."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreFailure failure;
    failure.status = c.status;
    failure.systemError = c.systemError;
    failure.file = "/b/x.pdb";
    const StoreMessage m = Store_Message(c.target, failure);
    EXPECT_EQ(Resource_Fill(m.id, m.arguments), c.told);
  }
}

// A bookmark refused for what the document is says which kind it cannot
// keep; a Local one where no settings are kept says that.
TEST(StoreFailure, ARefusedKindIsNotToldAsReadOnly) {
  StoreFailure failure;
  failure.status = kStoreKindNotKept;
  failure.what = "Global";
  StoreMessage m = Store_Message(StoreTarget::kDocument, failure);
  EXPECT_EQ(Resource_Fill(m.id, m.arguments),
            "This document can not keep Global bookmarks, so the bookmark was not added.");
  failure.status = kStoreNoLocalSettings;
  m = Store_Message(StoreTarget::kSettings, failure);
  EXPECT_EQ(Resource_Fill(m.id, m.arguments),
            "Local bookmarks can not be added: no local settings are kept for this document.");
}

// A "%s" in an argument stays as it is: the text's own are filled from the
// last back.
TEST(StoreFailure, ArgumentsHoldingPercentSAreLeftAsTheyAre) {
  EXPECT_EQ(Resource_Fill(StringId::DocumentNotWritten, {"/b/50%s off %s.pdb", "why %s"}),
            "\"/b/50%s off %s.pdb\" could not be written (why %s), so nothing was stored in it.");
  // Fewer arguments than %s: the last ones are filled.
  EXPECT_EQ(Resource_Fill(StringId::DocumentNotWritten, {"why"}),
            "\"%s\" could not be written (why), so nothing was stored in it.");
}

// What a failure made in a child process came to: Store_Failure's status and
// system error, and the message the user reads. Skipped: the child could not
// set the failure up (no rights to mount, say).
struct RealFailure {
  bool skipped = false;
  StatusCode status = kOk;
  int systemError = 0;
  std::string told;
};

// Runs fail in a child process (which may drop rights, cap its file sizes or
// mount without touching this one) and reads back what it came to.
RealFailure InChild(const std::function<bool(StoreFailure*)>& fail, StoreTarget target) {
  int fds[2];
  if (pipe(fds) != 0) {
    RealFailure none;
    none.skipped = true;
    return none;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    alarm(60);
    StoreFailure failure;
    if (!fail(&failure)) _exit(2);
    const StoreMessage m = Store_Message(target, failure);
    const std::string told = Resource_Fill(m.id, m.arguments);
    const std::int32_t head[2] = {static_cast<std::int32_t>(failure.status), failure.systemError};
    (void)!write(fds[1], head, sizeof head);
    (void)!write(fds[1], told.data(), told.size());
    _exit(0);
  }
  close(fds[1]);
  RealFailure out;
  std::int32_t head[2] = {};
  const bool read = ::read(fds[0], head, sizeof head) == sizeof head;
  char buffer[1024];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.told.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  out.skipped = !read;
  out.status = static_cast<StatusCode>(head[0]);
  out.systemError = head[1];
  return out;
}

// Real failures, each made by the system, go through Store_Failure to the
// message: the errno the system gave is kept, and the message carries the C
// library's own words for it (and the folder, for a turn).
TEST(StoreFailure, TheSystemsReasonForARealFailureIsKeptAndTold) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string shelf = dir.Path() + "/shelf";
  ASSERT_EQ(mkdir(shelf.c_str(), 0755), 0);
  const std::string book = shelf + "/book.pdb";
  WriteFileBytes(book, std::string(100, 'o'));
  // A replacement of the book through a stream that read it.
  auto replace = [book](StoreFailure* failure, std::size_t size) {
    const std::u16string path = U16(book);
    std::u16string buffer = path;
    buffer.resize(kPathBufferSize, u'\0');
    EngineObject* stream = nullptr;
    if (FileSys_Open(&FileSysModule, buffer.data(), kPathBufferSize, kFileOpenReadWrite, &stream) !=
        kOk)
      return false;
    FileSysMark mark;
    if (FileSys_MarkStream(stream, &mark) != kOk) return false;
    const std::string bytes(size, 'n');
    const StatusCode status = FileSys_ReplaceStreamFile(stream, &mark, bytes.data(),
                                                        static_cast<std::uint32_t>(bytes.size()));
    *failure = Store_Failure(status, book, true);
    (void)StreamOf(stream).close(stream);
    return true;
  };
  struct Case {
    const char* what;
    std::function<bool(StoreFailure*)> fail;
    StoreTarget target;
    StatusCode status;
    int systemError;
    bool namesFolder;
  };
  const Case cases[] = {
      {"a folder this user may not write: no turn",
       [&](StoreFailure* failure) {
         // As root, as another user; otherwise the folder's mode refuses.
         if (chmod(shelf.c_str(), 0555) != 0) return false;
         if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return false;
         FileTurnHeld turn;
         const std::u16string path = U16(book);
         *failure = Store_Failure(FileTurn_Take(path.c_str(), turn.get()), book);
         return true;
       },
       StoreTarget::kDocument, kFileSysNoTurn, EACCES, true},
      {"a file size over the limit: the replacement refused",
       [&](StoreFailure* failure) {
         write_faults::CapFileSize(64, false);
         return replace(failure, 4096);
       },
       StoreTarget::kSettings, kFailed, EFBIG, false},
      {"a file size over the limit: a whole file's replacement refused (the settings' way)",
       [&](StoreFailure* failure) {
         write_faults::CapFileSize(64, false);
         const std::string bytes(4096, 'n');
         const StatusCode status =
             FileSys_ReplaceFile(&FileSysModule, U16(book).c_str(), bytes.data(), bytes.size());
         *failure = Store_Failure(status, book, true);
         return true;
       },
       StoreTarget::kSettings, kFailed, EFBIG, false},
      {"a full disk: the replacement refused",
       [&](StoreFailure* failure) {
         // A small file system of this process's own, filled up.
         if (unshare(CLONE_NEWNS) != 0 ||
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("tmpfs", shelf.c_str(), "tmpfs", 0, "size=64k") != 0)
           return false;
         WriteFileBytes(book, std::string(100, 'o'));
         WriteFileBytes(shelf + "/filler", std::string(40 * 1024, 'f'));
         return replace(failure, 100 * 1024);
       },
       StoreTarget::kSettings, kFailed, ENOSPC, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RealFailure got = InChild(c.fail, c.target);
    if (got.skipped) {
      std::printf("not checked here (the failure could not be set up): %s\n", c.what);
      continue;
    }
    if (c.status != kFailed) {
      EXPECT_EQ(got.status, c.status);
    } else {
      EXPECT_TRUE(IsFailure(got.status));
    }
    EXPECT_EQ(got.systemError, c.systemError) << std::strerror(got.systemError);
    EXPECT_NE(got.told.find(std::strerror(c.systemError)), std::string::npos) << got.told;
    if (c.namesFolder) {
      EXPECT_NE(got.told.find(shelf), std::string::npos) << got.told;
    }
  }
}

// A turn refused because another writer's lock file stands in the way names
// that file and its owner, so that the user knows what to remove: here a
// lock file of uid 1002 that another member of the folder's group (uid 1003)
// may not open. Needs the test run as root.
TEST(StoreFailure, ALockFileInTheWayIsNamedWithItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs the test run as root";
  TempDir dir;
  const std::string book = dir.File("x.pdb");
  const std::string lock = dir.File(".x.pdb.kelpo-turn");
  WriteFileBytes(book, "book");
  ASSERT_EQ(chown(dir.Path().c_str(), 0, 1002), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), 02775), 0);
  ASSERT_EQ(chmod(book.c_str(), 0666), 0);
  WriteFileBytes(lock, std::string(8, '\0'));
  ASSERT_EQ(chown(lock.c_str(), 1002, 1002), 0);
  ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_EQ(InChildWithWatchdog([&] {
              const gid_t groups[] = {1002};
              if (setgroups(1, groups) != 0 || setgid(1003) != 0 || setuid(1003) != 0) return 90;
              FileTurn turn;
              const StatusCode taken = FileTurn_Take(U16(book).c_str(), &turn);
              const StoreFailure failure = Store_Failure(taken, book);
              const StoreMessage m = Store_Message(StoreTarget::kDocument, failure);
              const std::string told = Resource_Fill(m.id, m.arguments);
              return write(pipeEnds[1], told.data(), told.size()) ==
                             static_cast<ssize_t>(told.size())
                         ? 0
                         : 1;
            }),
            0);
  close(pipeEnds[1]);
  std::string told;
  char buffer[512];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    told.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  const std::string owner = getpwuid(1002) != nullptr ? getpwuid(1002)->pw_name : "1002";
  EXPECT_EQ(told, "\"" + book + "\" could not be written (the lock file " + lock + " of user " +
                      owner +
                      " stands in the way of the turn that windows and copies of the reader take "
                      "to save into it: Permission denied), so nothing was stored in it.");
}

}  // namespace
