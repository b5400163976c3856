// What the reader keeps on disk survives failures of its own: the preferences
// file is replaced whole or not at all (a file-size limit at every byte, a
// full disk), the failure answered; a damaged category file survives a start
// of the main window, every category list with it; readers killed while they
// save leave nothing behind once a start and a save have followed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/core/prefs.h"
#include "app/window/main_frame.h"
#include "engine/formats/pos_list.h"
#include "engine/runtime/dict.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/module_table.h"
#include "engine/stores/annot_store.h"
#include "engine/stores/settings_store.h"
#include "tests/app/support/reader_fixture.h"
#include "tests/stores/settings_test_support.h"
#include "tests/support/write_faults.h"

namespace {

// The folders without the fixture's settings store: each test makes its own
// stores, as it moves the settings file or fills the disk under them.
class SettingsFileTest : public testing::Test, public ReaderFolders {
 protected:
  std::string Conf() const { return config_.Path() + "/Kelpo/Kelpo.conf"; }
};

// Preferences saved once, then again with other values under a file-size
// limit of every length up to the new file's, and with the disk full after
// every length: the old file each time, and the save answers false; with
// room enough the new file.
TEST_F(SettingsFileTest, ASaveCutShortKeepsTheOldFileAndSaysSo) {
  {
    QtSettingsStore settings;
    ASSERT_TRUE(Prefs_SaveAll(settings, &prefs_, windowState_));
  }
  const std::string old = ReadFileBytes(Conf());
  ASSERT_FALSE(old.empty());
  Preferences changed = prefs_;
  changed.setAutoScrollSpeed(17);
  WindowState moved = windowState_;
  moved.x = 1234, moved.y = 56, moved.width = 789, moved.height = 1011;
  // The new file, written where the old one is not in the way.
  std::string fresh;
  {
    TempDir other;
    UseSettingsFolder(other.Path());
    {
      QtSettingsStore settings;
      ASSERT_TRUE(Prefs_SaveAll(settings, &changed, moved));
    }
    fresh = ReadFileBytes(other.Path() + "/Kelpo/Kelpo.conf");
    UseSettingsFolder(config_.Path());
  }
  ASSERT_NE(fresh, old);

  // The limit is lowered for this process only around each save (the hard
  // limit stays, so it can be raised again); the signal it raises is ignored
  // meanwhile, so that the writes fail with EFBIG.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  {
    QtSettingsStore settings;
    // Past the file's length the limit may still catch the working copy's
    // own writes for a few bytes; then the save goes through.
    bool through = false;
    for (std::size_t limit = 0; limit <= fresh.size() + 256 && !through; ++limit) {
      Preferences p = changed;
      const rlimit size{static_cast<rlim_t>(limit), saved.rlim_max};
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &size), 0);
      const bool ok = Prefs_SaveAll(settings, &p, moved);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
      const std::string now = ReadFileBytes(Conf());
      if (ok) {
        // Only a limit that holds the whole new file lets it through.
        EXPECT_LE(now.size(), limit);
        EXPECT_GE(limit + 8, fresh.size());
        QtSettingsStore reread;
        Preferences loaded;
        WindowState where;
        Prefs_LoadAll(reread, &loaded, &where);
        EXPECT_EQ(loaded.autoScrollSpeed(), 17);
        EXPECT_EQ(where.x, 1234);
        WriteFileBytes(Conf(), old);
      } else {
        EXPECT_EQ(now, old) << "limit " << limit;
      }
      through = ok;
    }
    EXPECT_TRUE(through);
  }
  signal(SIGXFSZ, previous);
  // A full disk after any number of bytes.
  QtSettingsStore full;
  for (std::uint64_t room = 0; room < fresh.size(); ++room) {
    Preferences p = changed;
    QtSettingsStore& settings = full;
    FileSys_FailWritesAfter(room);
    const bool saved = Prefs_SaveAll(settings, &p, moved);
    FileSys_FailWritesAfter(kFileSysWritesUnlimited);
    EXPECT_FALSE(saved) << "room " << room;
    EXPECT_EQ(ReadFileBytes(Conf()), old) << "room " << room;
  }
  // And then it goes through, whole.
  Preferences p = changed;
  QtSettingsStore settings;
  ASSERT_TRUE(Prefs_SaveAll(settings, &p, moved));
  EXPECT_EQ(ReadFileBytes(Conf()), fresh);
  Preferences loaded;
  WindowState where;
  QtSettingsStore again;
  Prefs_LoadAll(again, &loaded, &where);
  EXPECT_EQ(loaded.autoScrollSpeed(), 17);
  EXPECT_EQ(where.x, 1234);
}

// A damaged category file and the lists of the documents, through a start of
// the main window that a missing file would make a first run: nothing is
// written over the file, nothing deleted, and the damage is reported.
TEST_F(SettingsFileTest, AStartKeepsADamagedCategoryFileAndEveryList) {
  std::string good;
  const std::string folder = data_.Path() + "/Kelpo/Kelpo/Settings";
  {
    EngineObject* store = nullptr;
    std::uint32_t flags = 0;
    ASSERT_EQ(Settings_OpenStore(&SettingsModule, &flags, &store), kOk);
    std::uint16_t a = 0, b = 0;
    ASSERT_EQ(Settings_LookupCategory(store, u"Fiction", 0xFFFFFFFFu, 0, &a), kOk);
    ASSERT_EQ(Settings_LookupCategory(store, u"Crime", a, 1, &b), kOk);
    ASSERT_EQ(Settings_SaveCategories(store), kOk);
    for (const char16_t* doc : {u"one", u"two", u"three"}) {
      const std::u16string path = std::u16string(folder.begin(), folder.end()) + u"/" + doc;
      const std::uint16_t ids[] = {2, a, b};
      ASSERT_EQ(Settings_SetDocumentCategories(store, path.c_str(), ids), kOk);
    }
    ASSERT_EQ(Settings_CloseStore(store), kOk);
    good = ReadFileBytes(folder + "/_Reg_/cat");
  }
  std::vector<std::pair<std::string, std::string>> cases = {{"empty", ""}, {"one byte", "\x01"}};
  for (std::size_t i = 0; i < good.size(); i += 5) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ (1 << (i % 8)));
    cases.emplace_back("flip at " + std::to_string(i), bad);
    cases.emplace_back("cut to " + std::to_string(i), good.substr(0, i));
  }
  QtSettingsStore settings;
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    WriteFileBytes(folder + "/_Reg_/cat", bytes);
    const auto before = Snapshot(folder);
    bool warned = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        warned = true;
        box->reject();
      }
    });
    closer.start(10);
    {
      MainFrame frame(&settings, &prefs_, &windowState_);
      for (int i = 0; i < 30; ++i)
        QApplication::processEvents();
    }
    closer.stop();
    EXPECT_EQ(Snapshot(folder), before);
    if (what == "empty" || what == "one byte") {
      EXPECT_TRUE(warned);
    }
  }
}

// ---------------------------------------------------------------------------
// Readers killed while they save

namespace fs = std::filesystem;

// The writers of a reader's user data, each saving over and over in a child
// process until it is killed; a failing save ends the child with a code.
[[noreturn]] void SaveBookmarks(const std::u16string& doc) {
  EngineObject* store = nullptr;
  std::uint32_t flags = 0;
  if (Settings_OpenStore(&SettingsModule, &flags, &store) != kOk) _exit(10);
  PosListHandle list{};
  for (std::uint32_t i = 0;; ++i) {
    LocalSettings ls{};
    std::uint16_t count = 0;
    if (Settings_OpenDocument(store, doc.c_str(), 1, &ls) != kOk ||
        PosList_Insert(ls.db, &list, 0xFFFF, "mark", i) != kOk ||
        PosList_GetCount(ls.db, &list, &count) != kOk ||
        (count > 20 && PosList_Delete(ls.db, &list, 0) != kOk) ||
        Settings_CloseDocument(store, &ls, kSettingsCloseRecent) != kOk) {
      _exit(11);
    }
  }
}

[[noreturn]] void SaveAnnotations(const std::u16string& file) {
  const std::string note(3000, 'n');
  for (std::uint32_t i = 0;; ++i) {
    AnnotStore* s = nullptr;
    AnnotEntry e{0,
                 (i % 50) * 100,
                 50,
                 0,
                 1,
                 nullptr,
                 0,
                 const_cast<char*>(note.data()),
                 static_cast<std::uint32_t>(note.size())};
    if (AnnotStore_Open(file.c_str(), 0, 1, &s) != kOk || AnnotStore_AddEntry(s, &e) != kOk ||
        AnnotStore_Close(s) != kOk) {
      _exit(12);
    }
  }
}

[[noreturn]] void SavePreferences(Preferences prefs, WindowState where) {
  QtSettingsStore settings;
  for (int i = 0;; ++i) {
    prefs.setAutoScrollSpeed(i % 50);
    where.x = i;
    if (!Prefs_SaveAll(settings, &prefs, where)) _exit(13);
  }
}

[[noreturn]] void SaveCategories(const std::u16string& docSettings) {
  EngineObject* store = nullptr;
  std::uint32_t flags = 0;
  if (Settings_OpenStore(&SettingsModule, &flags, &store) != kOk) _exit(14);
  EngineObject* categories = nullptr;
  if (Settings_GetCategorySet(store, &categories) != kOk) _exit(14);
  for (int i = 0;; ++i) {
    const std::u16string name = u"Shelf " + std::u16string(1, static_cast<char16_t>(u'A' + i % 10));
    std::uint16_t id = 0;
    // A name added answers a success code of its own; one found, kOk.
    if (IsFailure(Dict_AddPath(categories, nullptr, name.c_str(), 0, 1, kDictInsertSorted, &id)) ||
        Settings_SaveCategories(store) != kOk) {
      _exit(15);
    }
    const std::uint16_t list[] = {1, id};
    if (Settings_SetDocumentCategories(store, docSettings.c_str(), list) != kOk) _exit(16);
  }
}

// The names in a folder and the folders below it, relative to it.
std::set<std::string> NamesBelow(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    out.insert(fs::relative(e.path(), folder).string());
  return out;
}

// Readers killed at random moments while they save their bookmarks,
// annotations, preferences and categories in turn, with every copy of the
// engine named from the start (as on file systems without unnamed files).
// Then a start, after which nothing of the killed runs is left, and one save
// in each folder, after which neither; every file of someone else's is as it
// was. KELPO_KILL_CAMPAIGN gives the number of kills (a few in the suite;
// 300 by hand); what the kills left is printed.
TEST_F(SettingsFileTest, ReadersKilledWhileSavingLeaveNothingAfterAStartAndASave) {
  int kills = 8;
  if (const char* n = std::getenv("KELPO_KILL_CAMPAIGN")) kills = std::atoi(n);
  TempDir tmp;
  ScopedEnv tmpEnv("TMPDIR", tmp.Path());
  const std::string temp = tmp.Path() + "/kelpo-" + std::to_string(getuid());
  const std::string docs = files_.Path();
  const std::string settings = data_.Path() + "/Kelpo/Kelpo/Settings";
  const std::string config = config_.Path() + "/Kelpo";
  WriteFileBytes(docs + "/book.txt", "a book");
  const std::u16string annotations = U16(docs + "/book.kpa");
  const std::u16string doc = U16(docs + "/book.txt");
  const std::u16string docSettings = U16(settings + "/book");
  {
    // Every folder there from the start, the settings file included.
    QtSettingsStore prefs;
    ASSERT_TRUE(Prefs_SaveAll(prefs, &prefs_, windowState_));
    EngineObject* store = nullptr;
    std::uint32_t flags = 0;
    ASSERT_EQ(Settings_OpenStore(&SettingsModule, &flags, &store), kOk);
    ASSERT_EQ(Settings_CloseStore(store), kOk);
    AnnotStore* s = nullptr;
    ASSERT_EQ(AnnotStore_Create(annotations.c_str(), 0, &s), kOk);
    ASSERT_EQ(AnnotStore_Close(s), kOk);
  }
  // Files of someone else's in every folder, some named much like ours: a
  // tag of another machine, our prefix without a tag, the toolkit's forms
  // without our names.
  const std::string otherTag(kFileSysRunTagLength, 'f');
  std::vector<std::string> foreign;
  for (const std::string& folder :
       {docs, settings, settings + "/_Reg_", settings + "/_Cat_", config})
    for (const std::string& name :
         {".kelpo-new-" + otherTag + "-abcdefABCDEF", std::string(".kelpo-new-deadDEADdead"),
          std::string("Kelpo.conf.lock")})
      foreign.push_back(folder + "/" + name);
  fs::create_directories(temp);
  for (const std::string& name :
       {"iii" + otherTag + "-aB3dE6.tmp", "iii" + otherTag + "-aB3dE6.tmp.lock",
        "instance-" + otherTag + ".folders", std::string("other.tmp.lock"),
        std::string("iiiold.tmp")})
    foreign.push_back(temp + "/" + name);
  for (const std::string& f : foreign)
    WriteFileBytes(f, "theirs");

  // This run's own tag: its files (its record of folders) stay while it runs.
  std::string ownTag;
  {
    char16_t name[kPathBufferSize] = {};
    EngineObject* s = nullptr;
    ASSERT_EQ(FileSys_Open(g_FileSysModule, name, kPathBufferSize, kFileOpenTemporary, &s), kOk);
    EXPECT_EQ(StreamOf(s).close(s), kOk);
    const std::string path = U8(name);
    fs::remove(path);
    ownTag = fs::path(path).filename().string().substr(3, kFileSysRunTagLength);
  }
  // The files of ours (of killed runs) in the folders and below them, by
  // path: neither the others' nor this run's own.
  const std::vector<std::pair<std::string, std::string>> folders = {
      {"documents", docs}, {"settings", settings}, {"preferences", config}, {"temporary", temp}};
  auto ours = [&] {
    std::set<std::string> out;
    for (const auto& [what, folder] : folders) {
      for (const std::string& name : NamesBelow(folder)) {
        const std::string path = folder + "/" + name;
        const std::string leaf = fs::path(name).filename();
        if (std::find(foreign.begin(), foreign.end(), path) == foreign.end() &&
            leaf.find(ownTag) == std::string::npos &&
            (leaf.starts_with(".kelpo-new-") || leaf.starts_with("iii") ||
             leaf.starts_with("instance-")))
          out.insert(path);
      }
    }
    return out;
  };
  // What a set of our files holds, by folder and form of name.
  auto tally = [&](const std::set<std::string>& files, const char* when) {
    std::map<std::string, int> counts;
    for (const std::string& path : files) {
      std::string where;
      for (const auto& [what, folder] : folders)
        if (path.starts_with(folder + "/")) where = what;
      const std::string leaf = fs::path(path).filename();
      const char* form = leaf.starts_with(".kelpo-new-") ? "named copies"
                         : leaf.starts_with("instance-") ? "records of folders"
                         : leaf.ends_with(".lock")       ? "toolkit lock files"
                         : leaf.ends_with(".tmp")        ? "working files"
                                                         : "toolkit copies";
      ++counts[where + " folder, " + form];
    }
    std::printf("%s: %zu files of ours\n", when, files.size());
    for (const auto& [what, count] : counts)
      std::printf("  %s: %d\n", what.c_str(), count);
  };

  const char* const kinds[] = {"bookmarks", "annotations", "preferences", "categories"};
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<int> delay(0, 30000);
  // Every file each kill left (a later save in the same folder may sweep it
  // before the start comes).
  std::set<std::string> leftByKills;
  for (int round = 0; round < kills; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FileSys_ReplaceNamedOnly(true);
      switch (round % 4) {
        case 0:
          SaveBookmarks(doc);
        case 1:
          SaveAnnotations(annotations);
        case 2:
          SavePreferences(prefs_, windowState_);
        default:
          SaveCategories(docSettings);
      }
    }
    usleep(static_cast<useconds_t>(delay(rng)));  // where the kill lands
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status))
        << kinds[round % 4] << " failed in round " << round << ": " << WEXITSTATUS(status);
    const std::set<std::string> now = ours();
    leftByKills.insert(now.begin(), now.end());
  }
  std::printf("%d kills\n", kills);
  tally(leftByKills, "left by the kills");
  tally(ours(), "there before the start");

  // A start, in a process of its own; then one save in each folder.
  write_faults::StartInAnotherProcess();
  const std::set<std::string> afterStart = ours();
  tally(afterStart, "there after the start");
  {
    AnnotStore* s = nullptr;
    AnnotEntry e{0, 7, 3, 0, 2, nullptr, 0, nullptr, 0};
    ASSERT_EQ(AnnotStore_Open(annotations.c_str(), 0, 1, &s), kOk);
    EXPECT_EQ(AnnotStore_AddEntry(s, &e), kOk);
    EXPECT_EQ(AnnotStore_Close(s), kOk);
    EngineObject* store = nullptr;
    std::uint32_t flags = 0;
    ASSERT_EQ(Settings_OpenStore(&SettingsModule, &flags, &store), kOk);
    std::uint16_t id = 0;
    EXPECT_EQ(Settings_LookupCategory(store, u"Shelf Z", 0xFFFFFFFFu, 0, &id), kOk);
    EXPECT_EQ(Settings_SaveCategories(store), kOk);
    const std::uint16_t list[] = {1, id};
    EXPECT_EQ(Settings_SetDocumentCategories(store, docSettings.c_str(), list), kOk);
    LocalSettings ls{};
    ASSERT_EQ(Settings_OpenDocument(store, doc.c_str(), 1, &ls), kOk);
    PosListHandle marks{};
    EXPECT_EQ(PosList_Insert(ls.db, &marks, 0, "last", 1), kOk);
    EXPECT_EQ(Settings_CloseDocument(store, &ls, 0), kOk);
    EXPECT_EQ(Settings_CloseStore(store), kOk);
    QtSettingsStore prefs;
    EXPECT_TRUE(Prefs_SaveAll(prefs, &prefs_, windowState_));
  }
  EXPECT_TRUE(afterStart.empty());
  const std::set<std::string> afterSaves = ours();
  tally(afterSaves, "there after one save in each folder");
  EXPECT_TRUE(afterSaves.empty());
  for (const std::string& f : foreign)
    EXPECT_EQ(ReadFileBytes(f), "theirs") << f;
}

}  // namespace
