// What the reader keeps on disk survives failures of its own: the preferences
// file is replaced whole or not at all (a file-size limit at every byte, a
// full disk), the failure answered; a damaged category file survives a start
// of the main window, every category list with it; readers killed while they
// save leave nothing behind once a start and a save have followed. Several
// copies of the reader share the preferences file: each keeps what it
// changed, in either order of closing, an option set in one copy's Options
// through its window included; a value changed by both is as the last save
// has it; a damaged or unreadable file is not written over, and said so;
// savers take turns, and two that save at once lose nothing of each other.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/core/prefs.h"
#include "app/dialogs/options_pages.h"
#include "app/dialogs/options_sheet.h"
#include "app/window/main_frame.h"
#include "engine/formats/pos_list.h"
#include "engine/runtime/dict.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/module_table.h"
#include "engine/stores/annot_store.h"
#include "engine/stores/settings_store.h"
#include "tests/app/support/hang_ceiling.h"
#include "tests/app/support/modal_script.h"
#include "tests/app/support/reader_fixture.h"
#include "tests/stores/settings_test_support.h"
#include "tests/support/child_watchdog.h"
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
    std::uint32_t added = 0;
    // Every round writes the category file: a name there already goes and
    // comes back.
    if (Settings_AddCategoryPath(store, nullptr, name.c_str(), 0, kDictInsertSorted, &id, &added) !=
            kOk ||
        (!added && (Settings_PurgeCategoryIds(store, id) != kOk ||
                    Settings_AddCategoryPath(store, nullptr, name.c_str(), 0, kDictInsertSorted,
                                             &id, nullptr) != kOk))) {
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

// ---------------------------------------------------------------------------
// Several copies of the reader on one preferences file

// A copy of the reader: its settings store and what it loaded at its start;
// Close saves as the program does when it ends.
struct ReaderCopy {
  QtSettingsStore store;
  Preferences prefs;
  WindowState where;
  ReaderCopy() { Prefs_LoadAll(store, &prefs, &where); }
  bool Close() { return Prefs_SaveAll(store, &prefs, where); }
};

// What a new copy of the reader starts with.
struct Started {
  Preferences prefs;
  WindowState where;
  QStringList recent;
};
Started StartAgain() {
  ReaderCopy copy;
  return {copy.prefs, copy.where,
          copy.store.settings().value(QStringLiteral("Recent File List/Files")).toStringList()};
}

class SeveralCopiesTest : public SettingsFileTest {
 protected:
  // The file as the copies find it: the preferences a former run left.
  void SetUp() override {
    windowState_ = {0, 20, 30, 800, 600, 0};
    ReaderCopy former;
    former.prefs = prefs_;
    former.where = windowState_;
    former.store.settings().setValue(QStringLiteral("Recent File List/Files"),
                                     QStringList{QStringLiteral("/books/a.pdb")});
    ASSERT_TRUE(former.Close());
  }
  void TearDown() override { modal_script::CancelPending(); }
};

// Two copies started on one file, each changing a value of its own: both
// values are in the file, whichever copy closes first.
TEST_F(SeveralCopiesTest, EachCopyKeepsWhatItChangedInEitherOrder) {
  using Change = std::function<void(ReaderCopy&)>;
  struct Case {
    const char* what;
    Change first, second;
    std::function<void(const Started&)> check;
  };
  const Case cases[] = {
      {"Local settings: Do not save; and the window's size",
       [](ReaderCopy& c) { c.prefs.setSaveMode(2); },
       [](ReaderCopy& c) { c.where.width = 1000, c.where.height = 700; },
       [](const Started& s) {
         EXPECT_EQ(s.prefs.saveMode(), 2);
         EXPECT_EQ(s.where.width, 1000);
         EXPECT_EQ(s.where.height, 700);
         EXPECT_EQ(s.where.x, 20);
       }},
      {"two options of the one Preferences record", [](ReaderCopy& c) { c.prefs.setSaveMode(2); },
       [](ReaderCopy& c) {
         c.prefs.setAutoScrollSpeed(15);
         c.prefs.setFontFace(2, u"Gentium");
       },
       [](const Started& s) {
         EXPECT_EQ(s.prefs.saveMode(), 2);
         EXPECT_EQ(s.prefs.autoScrollSpeed(), 15);
         EXPECT_EQ(s.prefs.fontFace(2), u"Gentium");
         EXPECT_EQ(s.prefs.fontFace(1), u"Verdana");
       }},
      {"the recent files; and the window's place",
       [](ReaderCopy& c) {
         c.store.settings().setValue(
             QStringLiteral("Recent File List/Files"),
             QStringList{QStringLiteral("/books/b.txt"), QStringLiteral("/books/a.pdb")});
       },
       [](ReaderCopy& c) { c.where.x = 300, c.where.y = 200; },
       [](const Started& s) {
         EXPECT_EQ(s.recent.join(u'|').toStdString(), "/books/b.txt|/books/a.pdb");
         EXPECT_EQ(s.where.x, 300);
         EXPECT_EQ(s.where.width, 800);
       }},
  };
  const std::string before = ReadFileBytes(Conf());
  for (const Case& c : cases) {
    for (const bool firstClosesFirst : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << c.what << (firstClosesFirst ? ", in order" : ", reversed"));
      WriteFileBytes(Conf(), before);
      ReaderCopy first, second;
      c.first(first);
      c.second(second);
      ASSERT_TRUE(firstClosesFirst ? first.Close() : second.Close());
      ASSERT_TRUE(firstClosesFirst ? second.Close() : first.Close());
      c.check(StartAgain());
    }
  }
}

// A value changed by both copies is as the last save has it; a copy that
// saves again without changing it leaves it so.
TEST_F(SeveralCopiesTest, AValueBothCopiesChangedIsAsTheLastSaveHasIt) {
  ReaderCopy first, second;
  first.prefs.setSaveMode(1);
  first.where.width = 500;
  second.prefs.setSaveMode(2);
  second.where.width = 600;
  ASSERT_TRUE(first.Close());
  ASSERT_TRUE(second.Close());
  Started now = StartAgain();
  EXPECT_EQ(now.prefs.saveMode(), 2);
  EXPECT_EQ(now.where.width, 600);
  ASSERT_TRUE(first.Close());  // nothing changed since its last save
  now = StartAgain();
  EXPECT_EQ(now.prefs.saveMode(), 2);
  EXPECT_EQ(now.where.width, 600);
  first.prefs.setSaveMode(0);  // changed again: the last save
  ASSERT_TRUE(first.Close());
  now = StartAgain();
  EXPECT_EQ(now.prefs.saveMode(), 0);
  EXPECT_EQ(now.where.width, 600);
}

// Two copies with main windows: in the first, Tools > Options > Settings >
// Local settings: "Do not save", OK; in the second, on the same page, a
// largest size of 500 KB, OK, and the window made smaller. The first closes,
// then the second, as the program ends each: the next start has both
// options, and the second window's size.
TEST_F(SeveralCopiesTest, AnOptionSetInOneCopyStaysWhenAnotherClosesLast) {
  ReaderCopy first, second;
  // Runs the Options sheet of a window on its Settings page.
  auto options = [](MainFrame& frame, std::function<void(SettingsPage*)> change) {
    bool ran = false;
    modal_script::WhenModal<OptionsSheet>([&ran, change](OptionsSheet* sheet) {
      ran = true;
      sheet->tabs->setCurrentWidget(sheet->settings);
      EXPECT_EQ(sheet->settings->mode->currentIndex(), 0);  // "Automatically save"
      EXPECT_EQ(sheet->settings->maxKB->value(), 1000);
      change(sheet->settings);
      sheet->buttons->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(RunOptionsSheet(&frame, nullptr));
    EXPECT_TRUE(ran);
  };
  {
    ReaderWindow one(&first.store, &first.prefs, &first.where);
    ReaderWindow two(&second.store, &second.prefs, &second.where);
    one.show();
    two.show();
    Settle();
    options(one, [](SettingsPage* page) { page->mode->setCurrentIndex(2); });  // "Do not save"
    options(two, [](SettingsPage* page) { page->maxKB->setValue(500); });
    EXPECT_EQ(first.prefs.saveMode(), 2);
    EXPECT_EQ(second.prefs.localSettingsLimitKB(), 500);
    one.close();
    ASSERT_TRUE(first.Close());
    two.resize(720, 510);
    Settle();
    two.close();
    EXPECT_EQ(second.prefs.saveMode(), 0);
  }
  const int width = second.where.width;
  ASSERT_TRUE(second.Close());
  const Started next = StartAgain();
  EXPECT_EQ(next.prefs.saveMode(), 2);
  EXPECT_EQ(next.prefs.localSettingsLimitKB(), 500);
  EXPECT_EQ(next.where.width, width);
  EXPECT_NE(width, windowState_.width);
}

// Two copies with main windows, each opening books (File > Open's own call)
// in turn: the recent files are merged by their entries. Every book either
// copy opened is in the list, most recent first, in the file and in the copy
// that stored last; a book one copy dropped (it no longer opens) stays out
// when the other, which still had it, stores its list.
TEST_F(SeveralCopiesTest, RecentFilesOfTwoCopiesAreMergedByTheirEntries) {
  const QString x = WriteFile("x.txt", "book x\n"), y = WriteFile("y.txt", "book y\n"),
                z = WriteFile("z.txt", "book z\n"), w = WriteFile("w.txt", "book w\n");
  // The list by file names, "|" between them.
  auto names = [](const QStringList& list) {
    QStringList out;
    for (const QString& path : list)
      out << QFileInfo(path).fileName();
    return out.join(u'|').toStdString();
  };
  const QString former = QStringLiteral("/books/a.pdb");  // the former run's, not there
  ReaderCopy first, second;
  const QString key = QStringLiteral("Recent File List/Files");
  {
    ReaderWindow one(&first.store, &first.prefs, &first.where);
    ReaderWindow two(&second.store, &second.prefs, &second.where);
    ASSERT_TRUE(one.OpenDocumentFile(x));
    ASSERT_TRUE(two.OpenDocumentFile(y));
    EXPECT_EQ(names(StartAgain().recent), "y.txt|x.txt|a.pdb");
    EXPECT_EQ(names(second.store.settings().value(key).toStringList()), "y.txt|x.txt|a.pdb");
    ASSERT_TRUE(one.OpenDocumentFile(z));
    EXPECT_EQ(names(StartAgain().recent), "z.txt|y.txt|x.txt|a.pdb");
    // The former run's book no longer opens in the first copy: it goes.
    EXPECT_FALSE(one.OpenDocumentFile(former));
    EXPECT_EQ(names(StartAgain().recent), "z.txt|y.txt|x.txt");
    // The second copy, which still has it, opens another and opens x again.
    ASSERT_TRUE(two.OpenDocumentFile(w));
    ASSERT_TRUE(two.OpenDocumentFile(x));
    EXPECT_EQ(names(StartAgain().recent), "x.txt|w.txt|z.txt|y.txt");
    EXPECT_EQ(names(second.store.settings().value(key).toStringList()), "x.txt|w.txt|z.txt|y.txt");
  }
  ASSERT_TRUE(first.Close());
  ASSERT_TRUE(second.Close());
  EXPECT_EQ(names(StartAgain().recent), "x.txt|w.txt|z.txt|y.txt");
}

// A file that cannot be read, or that the toolkit finds damaged, when a copy
// saves: the save answers false and says why, the file stays as it is, and
// the copy keeps its change: once the file is back, its next save stores it
// over the file's values. A pipe at the name is not waited on.
TEST_F(SeveralCopiesTest, ADamagedOrUnreadableFileIsNotWrittenOverAndTheChangeIsKept) {
  const std::string good = ReadFileBytes(Conf());
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::function<bool()> stillSpoilt;
    const char* reason;
  };
  const std::string stray = good + "a stray line\n";
  const std::string zeros(good.size(), '\0');
  const Case cases[] = {
      {"a stray line", [&] { WriteFileBytes(Conf(), stray); },
       [&] { return ReadFileBytes(Conf()) == stray; }, "it is damaged"},
      {"zeros", [&] { WriteFileBytes(Conf(), zeros); },
       [&] { return ReadFileBytes(Conf()) == zeros; }, "it is damaged"},
      {"a folder",
       [&] {
         fs::remove(Conf());
         fs::create_directory(Conf());
       },
       [&] { return fs::is_directory(Conf()); }, "it cannot be read"},
      {"a pipe",
       [&] {
         fs::remove(Conf());
         ASSERT_EQ(mkfifo(Conf().c_str(), 0600), 0);
       },
       [&] { return fs::is_fifo(Conf()); }, "it cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Conf());
    WriteFileBytes(Conf(), good);
    ReaderCopy copy;
    copy.prefs.setSaveMode(2);
    c.spoil();
    {
      HangWatchdog watch("a save over a spoilt settings file");
      EXPECT_FALSE(copy.Close());
    }
    EXPECT_TRUE(copy.store.errorText().startsWith(QLatin1String(c.reason)))
        << copy.store.errorText().toStdString();
    EXPECT_TRUE(c.stillSpoilt());
    fs::remove(Conf());
    // Another copy stores the window's size meanwhile.
    WriteFileBytes(Conf(), good);
    {
      ReaderCopy other;
      other.where.width = 640;
      ASSERT_TRUE(other.Close());
    }
    ASSERT_TRUE(copy.Close());
    const Started next = StartAgain();
    EXPECT_EQ(next.prefs.saveMode(), 2);
    EXPECT_EQ(next.where.width, 640);
    EXPECT_EQ(next.recent.join(u'|').toStdString(), "/books/a.pdb");
  }
}

// Savers take the file's writers' turn. While another process holds it
// without progress, a save waits at most its bound, then answers false and
// writes nothing; once it is let go, the save goes through.
TEST_F(SeveralCopiesTest, ASaveWaitsForItsTurnAtMostItsBound) {
  const std::string before = ReadFileBytes(Conf());
  ReaderCopy copy;
  copy.prefs.setSaveMode(2);
  const std::u16string path = copy.store.fileName().toStdU16String();
  struct ShortWait {
    ShortWait() { FileTurn_SetWaitLimit(50); }
    ~ShortWait() { FileTurn_SetWaitLimit(kFileTurnWaitMs); }
  };
  {
    const ShortWait wait;
    HeldInChild other([&] {
      static FileTurn turn;  // held until the child ends
      return FileTurn_Take(path.c_str(), &turn) == kOk;
    });
    ASSERT_TRUE(other.held());
    EXPECT_FALSE(copy.Close());
    EXPECT_TRUE(copy.store.errorText().contains(QLatin1String("another window or copy")))
        << copy.store.errorText().toStdString();
    EXPECT_EQ(ReadFileBytes(Conf()), before);
  }
  ASSERT_TRUE(copy.Close());
  EXPECT_EQ(StartAgain().prefs.saveMode(), 2);
}

// Two copies in processes of their own save over and over at once, each a
// value of its own that it changes before every save. Before each save a
// copy reads the file afresh: its value must be as it last stored it (a save
// of the other copy built on the file as it was before must not have put
// back an older one). At the end both last values are in the file.
TEST_F(SeveralCopiesTest, TwoCopiesSavingAtOnceLoseNothingOfEachOther) {
  constexpr int kRounds = 60;
  using Field = std::function<std::uint8_t&(Preferences&)>;
  const Field fields[2] = {
      [](Preferences& p) -> std::uint8_t& { return p.bytes[50]; },    // autoScrollSpeed
      [](Preferences& p) -> std::uint8_t& { return p.bytes[560]; }};  // lastAnnotationColour
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t children[2] = {-1, -1};
  for (int which = 0; which < 2; ++which) {
    children[which] = fork();
    ASSERT_GE(children[which], 0);
    if (children[which] != 0) continue;
    alarm(60);
    close(gate[1]);
    _exit([&] {
      // A save that waits long for its turn on a busy machine is no fault
      // here: the bound only ends a hang.
      FileTurn_SetWaitLimit(kHangCeilingMs / 4);
      ReaderCopy copy;
      char go = 0;
      if (read(gate[0], &go, 1) != 0) return 30;  // the test closes the gate: both start
      std::uint8_t last = fields[which](copy.prefs);
      for (int i = 1; i <= kRounds; ++i) {
        ReaderCopy now;
        if (fields[which](now.prefs) != last) return 20 + which;
        last = static_cast<std::uint8_t>(i);
        fields[which](copy.prefs) = last;
        if (!copy.Close()) return 10 + which;
      }
      return 0;
    }());
  }
  close(gate[0]);
  close(gate[1]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // 20, 21: a copy's value went back; 10, 11: a save failed; -n: signal n.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), 0);
  }
  Started end = StartAgain();
  EXPECT_EQ(end.prefs.autoScrollSpeed(), kRounds);
  EXPECT_EQ(end.prefs.lastAnnotationColour(), kRounds);
}

}  // namespace
