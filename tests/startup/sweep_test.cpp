// Start-up housekeeping: writers of every kind killed at random moments leave
// their working copies behind; the next start removes them all, and nothing
// of anyone else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/runtime/block_file.h"
#include "engine/runtime/db_file.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/stream.h"
#include "engine/stores/settings_store.h"
#include "tests/support/record_db_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wide_text.h"
#include "tests/support/write_faults.h"

namespace {

namespace fs = std::filesystem;

// Every file below folder, by path relative to it.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A block container on a file: streams added and the container closed, over
// and over.
void BlockContainerWriter(const std::string& file) {
  std::u16string path = U16(file);
  for (;;) {
    EngineObject* c = nullptr;
    if (BlockFile_OpenPath(&BlockFileModule, path.data(), 0, kFileOpenReadWrite, 512, &c) != kOk)
      _exit(2);
    EngineObject* s = nullptr;
    std::uint32_t number = 0;
    if (BlockFile_CreateStream(c, &number, &s) != kOk) _exit(3);
    const std::string bytes(3000, 'b');
    (void)StreamOf(s).write(s, bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr);
    (void)StreamOf(s).close(s);
    if (BlockFile_Close(c) != kOk) _exit(4);
  }
}

// A record database edited through its temporary copy, over and over.
void TemporaryCopyDatabaseWriter(const std::string& file) {
  std::u16string path = U16(file);
  for (int i = 0;; ++i) {
    EngineObject* stream = nullptr;
    if (FileSys_Open(g_FileSysModule, path.data(), 0, kFileOpenReadWrite, &stream) != kOk) _exit(2);
    EngineObject* db = nullptr;
    const auto& ops = *static_cast<const DbFileOps*>(g_DbCopyModule->ops);
    if (ops.open(g_DbCopyModule, stream, kDbOpenWrite, &db) != kOk) _exit(3);
    const auto& dbOps = *static_cast<const DbFileOps*>(db->ops);
    std::uint16_t at = 0xFFFF;
    const std::string record(2000, static_cast<char>('a' + i % 26));
    (void)dbOps.insertRecord(db, &at, static_cast<std::uint32_t>(record.size()), record.data());
    if (i % 3 == 2) (void)dbOps.deleteRecord(db, 0);
    (void)dbOps.close(db);
    (void)StreamOf(stream).close(stream);
  }
}

// The settings store's category lists, written by replacement with copies
// named from the start (as on file systems without unnamed files).
void SettingsWriter(const std::string&) {
  FileSys_ReplaceNamedOnly(true);
  EngineObject* store = nullptr;
  std::uint32_t flags = 0;
  if (Settings_OpenStore(&SettingsModule, &flags, &store) != kOk) _exit(2);
  const std::u16string doc = u"/docs/book.txt";
  for (std::uint16_t i = 1;; ++i) {
    std::vector<std::uint16_t> ids(1 + 2000);
    ids[0] = 2000;
    for (std::uint16_t k = 0; k < 2000; ++k)
      ids[1 + k] = static_cast<std::uint16_t>(i + k);
    if (Settings_SetDocumentCategories(store, doc.c_str(), ids.data()) != kOk) _exit(3);
  }
}

struct Kind {
  const char* name;
  void (*writer)(const std::string& file);
};

class StartUpSweep : public testing::TestWithParam<Kind> {
 protected:
  TempDir dir_;
  ScopedEnv tmp_{"TMPDIR", dir_.File("tmp")};
  ScopedEnv data_{"KELPO_DATA_HOME", dir_.File("data")};
};

TEST_P(StartUpSweep, TwoHundredKilledWritersLeaveNoWorkingCopyAfterAStart) {
  fs::create_directories(dir_.File("tmp"));
  fs::create_directories(dir_.File("data"));
  fs::create_directories(dir_.File("docs"));
  const std::string file = dir_.File("docs/notes.pdb");
  WriteFileBytes(file, record_db_fixtures::BuildDb({"alpha", "beta"}));
  if (std::string(GetParam().name) == "BlockContainer") WriteFileBytes(file, "");
  // Files of others in every folder the writers and the sweep touch.
  const std::string tempFolder = dir_.File("tmp/kelpo-" + std::to_string(getuid()));
  fs::create_directories(tempFolder);
  const std::vector<std::string> foreign = {
      "tmp/kelpo-" + std::to_string(getuid()) + "/other.tmp", "tmp/iiiother.tmp",
      "docs/.notes.pdb.tmp-a1B2c3", "docs/.kelpo-new-deadDEADdead", "docs/.kelpo-copy-OLD123"};
  for (const std::string& f : foreign)
    WriteFileBytes(dir_.File(f), "theirs");

  std::mt19937 rng(20261211);
  std::uniform_int_distribution<int> delay(0, 20000);
  int left = 0;
  for (int round = 0; round < 200; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      GetParam().writer(file);
      _exit(0);
    }
    usleep(static_cast<useconds_t>(delay(rng)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status))
        << "the writer failed in round " << round << ": " << WEXITSTATUS(status);
  }
  const auto before = FilesBelow(dir_.Path());
  for (const std::string& f : before)
    left += f.find("iii") != std::string::npos || f.find(".kelpo-new-") != std::string::npos;
  RecordProperty("copiesLeftByKills", left);
  EXPECT_GT(left, 0) << "the kills left nothing to sweep";

  write_faults::StartInAnotherProcess();

  std::vector<std::string> expected = foreign;
  expected.push_back("docs/notes.pdb");
  for (const std::string& f : FilesBelow(dir_.Path())) {
    if (f.starts_with("data/")) continue;  // the settings themselves
    EXPECT_NE(std::find(expected.begin(), expected.end(), f), expected.end()) << f << " stayed";
  }
  for (const std::string& f : FilesBelow(dir_.File("data")))
    EXPECT_EQ(f.find(".kelpo-new-"), std::string::npos) << f << " stayed";
  for (const std::string& f : foreign)
    EXPECT_EQ(ReadFileBytes(dir_.File(f)), "theirs") << f;
}

INSTANTIATE_TEST_SUITE_P(Writers, StartUpSweep,
                         testing::Values(Kind{"BlockContainer", BlockContainerWriter},
                                         Kind{"TemporaryCopyDatabase", TemporaryCopyDatabaseWriter},
                                         Kind{"SettingsReplacement", SettingsWriter}),
                         [](const testing::TestParamInfo<Kind>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Runs that ended while they wrote, and runs that still go on

// A run of the reader killed at the point where body writes to `ready`.
void KilledOnceReady(const std::function<void(int ready)>& body) {
  write_faults::HeldChild child(body);
  ASSERT_TRUE(child.Reached()) << "the run ended before it reached its point";
  child.Kill();
}

// The names in a folder, hidden ones included.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class DeadRuns : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.File("tmp"));
    fs::create_directories(dir_.File("data"));
    fs::create_directories(dir_.File("docs"));
  }
  std::string TempFolder() const { return dir_.File("tmp/kelpo-" + std::to_string(getuid())); }
  // A working file made the way the reader makes one for its preferences,
  // with the lock file and the named copy the toolkit puts beside it while it
  // writes the file.
  static std::vector<std::string> WorkingFileWithToolkitFiles() {
    char16_t name[kPathBufferSize] = {};
    EngineObject* s = nullptr;
    if (FileSys_Open(g_FileSysModule, name, kPathBufferSize, kFileOpenTemporary, &s) != kOk)
      return {};
    (void)StreamOf(s).close(s);
    const std::string work = U8(name);
    WriteFileBytes(work + ".lock", "12345\nkelpo\nhost\n");
    WriteFileBytes(work + ".Ab12Cd", "[General]\n");
    return {work, work + ".lock", work + ".Ab12Cd"};
  }

  TempDir dir_;
  ScopedEnv tmp_{"TMPDIR", dir_.File("tmp")};
  ScopedEnv data_{"KELPO_DATA_HOME", dir_.File("data")};
};

// What follows a run killed in the middle of saving a document, with its
// copy named from the start (as on file systems without unnamed files).
enum class After {
  kStart,  // the next start
  kSave,   // a save in the document's folder
  // the temporary folder emptied (a restart of the machine, a cleaner), then
  // a start and a save
  kCleanedStartAndSave,
};

class DeadRunsCopy : public DeadRuns, public testing::WithParamInterface<After> {};

TEST_P(DeadRunsCopy, ADeadRunsNamedCopyBesideADocumentGoes) {
  const std::string doc = dir_.File("docs/book.pdb");
  const std::string old = record_db_fixtures::BuildDb({"alpha", "beta"});
  WriteFileBytes(doc, old);
  // A look-alike of someone else's, and a file of someone else's.
  const std::string foreign = ".kelpo-new-" + std::string(52, 'f') + "-abcdefABCDEF";
  WriteFileBytes(dir_.File("docs/" + foreign), "theirs");
  WriteFileBytes(dir_.File("docs/notes.txt"), "theirs");
  KilledOnceReady([&](int ready) {
    FileSys_ReplaceNamedOnly(true);
    write_faults::GateSource source(85 << 10, 65536, ready);
    const std::u16string path = U16(doc);
    (void)FileSys_ReplaceFileFromStream(g_FileSysModule, path.c_str(), source.object());
  });
  std::vector<std::string> left;
  for (const std::string& name : Names(dir_.File("docs")))
    if (name.starts_with(".kelpo-new-") && name != foreign) left.push_back(name);
  ASSERT_EQ(left.size(), 1u) << "the killed run left no copy";
  EXPECT_GE(fs::file_size(dir_.File("docs/" + left[0])), 65536u);

  const std::u16string other = U16(dir_.File("docs/other.pdb"));
  auto save = [&] {
    ASSERT_EQ(FileSys_ReplaceFile(g_FileSysModule, other.c_str(), "saved", 5), kOk);
  };
  switch (GetParam()) {
    case After::kStart:
      write_faults::StartInAnotherProcess();
      break;
    case After::kSave:
      save();
      break;
    case After::kCleanedStartAndSave:
      for (const std::string& name : Names(TempFolder()))
        fs::remove(TempFolder() + "/" + name);
      write_faults::StartInAnotherProcess();
      save();
      break;
  }
  std::vector<std::string> expected = {foreign, "book.pdb", "notes.txt"};
  if (GetParam() != After::kStart) expected.push_back("other.pdb");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir_.File("docs")), expected);
  EXPECT_EQ(ReadFileBytes(doc), old);
  EXPECT_EQ(ReadFileBytes(dir_.File("docs/" + foreign)), "theirs");
}

INSTANTIATE_TEST_SUITE_P(After, DeadRunsCopy,
                         testing::Values(After::kStart, After::kSave, After::kCleanedStartAndSave),
                         [](const testing::TestParamInfo<After>& info) {
                           switch (info.param) {
                             case After::kStart:
                               return "Start";
                             case After::kSave:
                               return "Save";
                             case After::kCleanedStartAndSave:
                               return "CleanedStartAndSave";
                           }
                           return "";
                         });

// A run killed while the toolkit saved its preferences into their working
// file: the working file, the toolkit's lock file and its named copy go at
// the next start; those of a run still going stay.
TEST_F(DeadRuns, AStartRemovesTheToolkitFilesOfADeadRunsWorkingFile) {
  KilledOnceReady([&](int ready) {
    if (WorkingFileWithToolkitFiles().size() != 3 || write(ready, "w", 1) != 1) _exit(3);
    for (;;)
      pause();
  });
  const std::vector<std::string> live = WorkingFileWithToolkitFiles();
  ASSERT_EQ(live.size(), 3u);
  const std::vector<std::string> foreign = {"iii.tmp.lock", "other.tmp.lock", "iiiold.tmp.lock"};
  for (const std::string& name : foreign)
    WriteFileBytes(TempFolder() + "/" + name, "theirs");
  auto workingFiles = [&] {
    std::vector<std::string> out;
    for (const std::string& name : Names(TempFolder()))
      if (name.starts_with("iii") &&
          std::find(foreign.begin(), foreign.end(), name) == foreign.end())
        out.push_back(TempFolder() + "/" + name);
    return out;
  };
  ASSERT_EQ(workingFiles().size(), 6u);
  write_faults::StartInAnotherProcess();
  std::vector<std::string> kept = live;
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(workingFiles(), kept);
  for (const std::string& name : foreign)
    EXPECT_EQ(ReadFileBytes(TempFolder() + "/" + name), "theirs") << name;
}

// Something else (an age-based cleaner of the temporary folder) removed every
// file of a running reader but its working files: a second reader's start
// keeps them all the same, for nothing proves their writer gone.
TEST_F(DeadRuns, ALiveRunsWorkingFilesStayWhateverElseWasRemoved) {
  const std::vector<std::string> live = WorkingFileWithToolkitFiles();
  ASSERT_EQ(live.size(), 3u);
  for (const std::string& name : Names(TempFolder()))
    if (!name.starts_with("iii")) fs::remove(TempFolder() + "/" + name);
  write_faults::StartInAnotherProcess();
  for (const std::string& f : live)
    EXPECT_TRUE(fs::exists(f)) << f;
}

}  // namespace
