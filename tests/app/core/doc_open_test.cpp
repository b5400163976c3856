// The document open pipeline with fake handler classes in the module table:
// probe order, the message of each failure, every engine object released on
// every failure branch, the encoding precedence and the two close modes of
// the local settings.
#include "app/core/doc_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/strings.h"
#include "engine/formats/flow_text.h"
#include "engine/runtime/db_file.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/module_table.h"
#include "tests/support/child_watchdog.h"
#include "tests/support/record_db_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wide_text.h"

namespace {

// What a fake class answers; one per class slot in the module table.
struct FakeClass {
  StatusCode probe = kOk;  // answer to the stream probe
  bool refuseCreate = false;
  StatusCode open = kOk;  // answer to the open command
  int steps = 0;          // background steps before done
  StatusCode stepFailure = kOk;
  std::uint16_t charset = 0;
  EngineObject module{};
  int live = 0;  // instances not yet destroyed
  std::uint32_t openCode = 0;
  int refuseReplace = 0;  // database swaps refused before one is taken
  std::uint32_t textLength = 0;
  bool textUnreadable = false;  // GetText fails
};

struct FakeBody {
  FakeClass* cls;
  int stepsLeft;
  DocHandlerSettings settings;
};

FakeClass* ClassOf(EngineObject* o);

StatusCode FakeCreate(EngineObject* module, EngineObject** out) noexcept {
  FakeClass* c = ClassOf(module);
  if (c->refuseCreate) return kOutOfMemory;
  auto* instance = new EngineInstance<FakeBody>{};
  instance->header = {&instance->body, module->ops};
  instance->body = {c, c->steps, {}};
  ++c->live;
  *out = &instance->header;
  return kOk;
}
StatusCode FakeDestroy(EngineObject* h) noexcept {
  auto& b = BodyOf<FakeBody>(h);
  --b.cls->live;
  delete reinterpret_cast<EngineInstance<FakeBody>*>(h);
  return kOk;
}
StatusCode FakeCommand(EngineObject* h, std::uint32_t code, void*, std::uint32_t) noexcept {
  if (h->state == nullptr) return code == DocCommand::ProbeStream ? ClassOf(h)->probe : kFailed;
  FakeBody& b = BodyOf<FakeBody>(h);
  b.cls->openCode = code;
  if (code == DocCommand::ReplaceDatabase && b.cls->refuseReplace > 0) {
    --b.cls->refuseReplace;
    return kDocMalformed;
  }
  return b.cls->open;
}
StatusCode FakeStep(EngineObject* h) noexcept {
  FakeBody& b = BodyOf<FakeBody>(h);
  if (b.stepsLeft-- > 0) return IsFailure(b.cls->stepFailure) ? b.cls->stepFailure : kOk;
  return kDocStepDone;
}
StatusCode FakeControl(EngineObject* h, std::uint16_t code, std::uint32_t, void* record) noexcept {
  FakeBody& b = BodyOf<FakeBody>(h);
  if (code != DocControl::DocumentCharset || b.cls->charset == 0) return kNotSupported;
  *static_cast<std::uint16_t*>(record) = b.cls->charset;
  return kOk;
}
StatusCode FakeTextLength(EngineObject* h, std::uint32_t* length) noexcept {
  *length = BodyOf<FakeBody>(h).cls->textLength;
  return kOk;
}
StatusCode FakeGetText(EngineObject* h, std::uint32_t position, const std::uint8_t** text,
                       std::uint32_t* length) noexcept {
  static const std::uint8_t kText[] = "text";
  const FakeClass* c = BodyOf<FakeBody>(h).cls;
  if (c->textUnreadable) return kDocMalformed;
  *text = position < c->textLength ? kText : nullptr;
  *length = position < c->textLength ? 1 : 0;
  return kOk;
}
template <class Fn>
constexpr Fn Refuse() {
  return CoreStub<Fn>::NotSupported;
}

constexpr DocHandlerOps kFakeOps = MakeDocHandlerOps({
    .create = FakeCreate,
    .destroy = FakeDestroy,
    .command = FakeCommand,
    .getSectionRange = Refuse<decltype(DocHandlerOps::getSectionRange)>(),
    .findSection = Refuse<decltype(DocHandlerOps::findSection)>(),
    .getTextLength = FakeTextLength,
    .getText = FakeGetText,
    .getTextBefore = Refuse<decltype(DocHandlerOps::getTextBefore)>(),
    .getCharStyle = Refuse<decltype(DocHandlerOps::getCharStyle)>(),
    .control = FakeControl,
    .backgroundStep = FakeStep,
});

FakeClass g_classes[4];  // native, 'RaZo', Palm Doc, plain text

FakeClass* ClassOf(EngineObject* o) {
  if (o->state != nullptr) return BodyOf<FakeBody>(o).cls;
  for (FakeClass& c : g_classes)
    if (&c.module == o) return &c;
  return nullptr;
}

class Recorder : public Prompter {
 public:
  std::vector<std::uint32_t> messages;
  std::vector<std::vector<std::string>> arguments;  // of each message, in order
  bool answer = true;
  void Message(std::uint32_t id, Icon) override {
    messages.push_back(id);
    arguments.emplace_back();
  }
  void Tell(std::uint32_t id, const std::vector<std::string>& told, Icon) override {
    messages.push_back(id);
    arguments.push_back(told);
  }
  bool AskYesNo(std::uint32_t id) override {
    messages.push_back(id);
    return answer;
  }
};

class DocOpenTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = {g_NativeDocModule, g_RaZoDocModule, g_PalmDocModule, g_TextDocModule};
    EngineObject** entries[] = {&g_NativeDocModule, &g_RaZoDocModule, &g_PalmDocModule,
                                &g_TextDocModule};
    for (int i = 0; i < 4; ++i) {
      g_classes[i] = FakeClass{};
      g_classes[i].module = {nullptr, &kFakeOps};
      g_classes[i].probe = kDocProbeText;  // nobody claims the file by default
      *entries[i] = &g_classes[i].module;
    }
    Prefs_SetDefaults(&prefs_);
    prefs_.setDefaultEncoding(2252);
    context_ = {&prefs_, nullptr, &prompter_};
    WriteFileBytes(dbPath_, record_db_fixtures::BuildDb({"record one", "record two"}));
    WriteFileBytes(textPath_, "plain text\n");
  }
  void TearDown() override {
    g_NativeDocModule = saved_[0];
    g_RaZoDocModule = saved_[1];
    g_PalmDocModule = saved_[2];
    g_TextDocModule = saved_[3];
    for (const FakeClass& c : g_classes)
      EXPECT_EQ(c.live, 0) << "a handler instance was not released";
  }
  std::u16string Path(const std::string& p) { return U16(p); }

  TempDir dir_;
  std::string dbPath_ = dir_.File("book.pdb");
  std::string textPath_ = dir_.File("notes.txt");
  std::vector<EngineObject*> saved_;
  Preferences prefs_;
  Recorder prompter_;
  DocContext context_;
};

TEST_F(DocOpenTest, TheFirstClassThatClaimsTheFileWinsInProbeOrder) {
  g_classes[0].probe = kDocProbeText;  // native only accepts it as text: not a claim
  g_classes[1].probe = kDocProbeMine;
  g_classes[2].probe = kDocProbeMine;
  KelpoDoc doc(context_);
  ASSERT_TRUE(doc.OnOpenDocument(Path(dbPath_)));
  EXPECT_EQ(doc.state().handlerClass, &g_classes[1].module);
  EXPECT_EQ(doc.state().probeResult, kDocProbeMine);
  EXPECT_NE(doc.state().container, nullptr);
  EXPECT_EQ(g_classes[1].openCode, DocCommand::OpenDatabase);
  EXPECT_EQ(g_classes[1].live, 1);
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(DocOpenTest, AnUnclaimedFileGoesToThePlainTextHandlerAndAnUnregisteredClassIsSkipped) {
  g_NativeDocModule = nullptr;  // not registered: never asked, never a fallback
  KelpoDoc doc(context_);
  ASSERT_TRUE(doc.OnOpenDocument(Path(dbPath_)));
  EXPECT_EQ(doc.state().handlerClass, &g_classes[3].module);
  EXPECT_EQ(doc.state().probeResult, kDocProbeText);
  EXPECT_EQ(doc.state().container, nullptr);
  EXPECT_EQ(g_classes[3].openCode, DocCommand::AttachStream);
}

TEST_F(DocOpenTest, AFileOfAFormatWhoseHandlerIsNotRegisteredIsRefusedNotShownAsText) {
  g_PalmDocModule = nullptr;  // the fixture database is a Palm Doc ("TEXt")
  KelpoDoc doc(context_);
  EXPECT_FALSE(doc.OnOpenDocument(Path(dbPath_)));
  EXPECT_EQ(prompter_.messages, std::vector<std::uint32_t>{StringId::UnsupportedFormat});
  EXPECT_EQ(g_classes[3].live, 0);
  EXPECT_EQ(g_classes[3].openCode, 0u) << "the text handler never saw it";
}

TEST_F(DocOpenTest, EachFailureShowsItsMessageAndReleasesEverything) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::optional<std::uint32_t> message;
  };
  const Case cases[] = {
      {"nobody accepts the file", [] { g_classes[3].probe = kOk; }, StringId::UnsupportedFormat},
      {"a newer version", [] { g_classes[3].open = kDocNewerVersion; },
       StringId::NeedsNewerVersion},
      {"cancelled", [] { g_classes[3].open = kCancelled; }, std::nullopt},
      {"damaged", [] { g_classes[3].open = kDocMalformed; }, StringId::CannotOpenCorrupt},
      {"handler not created", [] { g_classes[3].refuseCreate = true; }, std::nullopt},
      {"a background step fails",
       [] {
         g_classes[3].steps = 3;
         g_classes[3].stepFailure = kMalformed;
       },
       std::nullopt},
      {"the database does not open",
       [] { g_classes[0].probe = kDocProbeMine; },  // claims the text file
       std::nullopt},
      {"no text can be read",
       [] {
         g_classes[3].textLength = 100;
         g_classes[3].textUnreadable = true;
       },
       StringId::CannotOpenCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (FakeClass& k : g_classes) {
      const EngineObject m = k.module;
      k = FakeClass{};
      k.module = m;
      k.probe = kDocProbeText;
    }
    c.arrange();
    prompter_.messages.clear();
    KelpoDoc doc(context_);
    DocOpenState state;
    EXPECT_FALSE(doc.OpenDocumentState(&state, Path(textPath_)));
    EXPECT_EQ(state.reader, nullptr);
    EXPECT_EQ(state.stream, nullptr);
    EXPECT_EQ(state.container, nullptr);
    for (const FakeClass& k : g_classes)
      EXPECT_EQ(k.live, 0);
    if (c.message) {
      EXPECT_EQ(prompter_.messages, std::vector<std::uint32_t>{*c.message});
    } else {
      EXPECT_TRUE(prompter_.messages.empty());
    }
    // A caller that tells the user itself gets the failure instead.
    prompter_.messages.clear();
    DocOpenFailure failure;
    EXPECT_FALSE(doc.OpenDocumentState(&state, Path(textPath_), &failure));
    EXPECT_TRUE(prompter_.messages.empty());
    EXPECT_EQ(failure.message, c.message.value_or(0));
    EXPECT_TRUE(IsFailure(failure.status));
    for (const FakeClass& k : g_classes)
      EXPECT_EQ(k.live, 0);
  }
  KelpoDoc doc(context_);
  EXPECT_FALSE(doc.OnOpenDocument(Path(dir_.File("missing.txt"))));
  EXPECT_TRUE(prompter_.messages.empty()) << "a file that cannot be opened says nothing";
}

TEST_F(DocOpenTest, TheDocumentsOwnCharsetWinsOverThePreferences) {
  g_classes[3].steps = 2;
  KelpoDoc plain(context_);
  ASSERT_TRUE(plain.OnOpenDocument(Path(textPath_)));
  EXPECT_FALSE(plain.state().encodingGiven);
  EXPECT_EQ(plain.state().encoding, 2252u);
  EXPECT_FALSE(plain.state().readOnly);

  g_classes[3].charset = 106;
  KelpoDoc named(context_);
  ASSERT_TRUE(named.OnOpenDocument(Path(textPath_)));
  EXPECT_TRUE(named.state().encodingGiven);
  EXPECT_EQ(named.state().encoding, 106u);
}

TEST_F(DocOpenTest, AReadOnlyFileOpensButIsNotReopenedForWriting) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_EQ(chmod(textPath_.c_str(), 0444), 0);
  KelpoDoc doc(context_);
  ASSERT_TRUE(doc.OnOpenDocument(Path(textPath_)));
  EXPECT_TRUE(doc.state().readOnly);
  EXPECT_FALSE(doc.ReopenFile(1, false, false));
  EXPECT_NE(doc.state().reader, nullptr) << "the document stays open";
}

TEST_F(DocOpenTest, ReopeningForWritingSwapsTheDatabaseUnderTheHandler) {
  g_classes[2].probe = kDocProbeMine;
  KelpoDoc doc(context_);
  ASSERT_TRUE(doc.OnOpenDocument(Path(dbPath_)));
  EXPECT_TRUE(doc.ReopenFile(1, false, false));
  EXPECT_EQ(doc.state().openMode, 1u);
  EXPECT_EQ(g_classes[2].openCode, DocCommand::ReplaceDatabase);
  EXPECT_TRUE(doc.ReopenFile(1, false, false)) << "already open for writing";
  // The file vanished: it cannot be opened again, and the document keeps
  // its handler on the old source (a view may still be drawing from it).
  ASSERT_EQ(std::remove(dbPath_.c_str()), 0);
  EXPECT_FALSE(doc.ReopenFile(0, true, false));
  EXPECT_NE(doc.state().reader, nullptr);
  EXPECT_NE(doc.state().container, nullptr);
  EXPECT_EQ(doc.state().openMode, 1u);
  EXPECT_EQ(g_classes[2].live, 1);
}

// Two windows on one book each store a change: each is made on the file as
// the other left it, so both are kept, in either order, and nobody is told
// anything. Each document then reads the file as stored.
TEST_F(DocOpenTest, ChangesOfTwoWindowsAreBothStored) {
  g_classes[2].probe = kDocProbeMine;
  const std::string original = ReadFileBytes(dbPath_);
  for (const bool firstStoresFirst : {true, false}) {
    WriteFileBytes(dbPath_, original);
    KelpoDoc first(context_);
    KelpoDoc second(context_);
    ASSERT_TRUE(first.OnOpenDocument(Path(dbPath_)));
    ASSERT_TRUE(second.OnOpenDocument(Path(dbPath_)));
    auto insert = [](KelpoDoc& doc, const std::string& record) {
      return doc.StoreInDocument([&] {
        std::uint16_t at = 0xFFFF;
        return DbFile_InsertRecord(doc.state().container, &at,
                                   static_cast<std::uint32_t>(record.size()), record.data());
      });
    };
    KelpoDoc& one = firstStoresFirst ? first : second;
    KelpoDoc& two = firstStoresFirst ? second : first;
    EXPECT_EQ(insert(one, "one's"), kOk);
    EXPECT_EQ(insert(two, "two's"), kOk);
    const std::vector<std::string> both{"record one", "record two", "one's", "two's"};
    EXPECT_EQ(record_db_fixtures::ParseRecords(ReadFileBytes(dbPath_)), both);
    std::uint16_t count = 0;
    ASSERT_EQ(
        DbFile_GetInfo(two.state().container, nullptr, nullptr, nullptr, nullptr, nullptr, &count),
        kOk);
    EXPECT_EQ(count, 4u) << "the document reads the file as stored";
    EXPECT_EQ(two.state().openMode, 0u);
  }
  EXPECT_TRUE(prompter_.messages.empty());
}

// A book renamed or deleted while it is open: a change is not stored, the
// old name is not made again, and the user is told why.
TEST_F(DocOpenTest, AChangeToABookMovedOrDeletedSinceIsNotStoredAndTold) {
  g_classes[2].probe = kDocProbeMine;
  const std::string original = ReadFileBytes(dbPath_);
  const std::string moved = dbPath_ + ".moved";
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "renamed");
    WriteFileBytes(dbPath_, original);
    prompter_.messages.clear();
    KelpoDoc doc(context_);
    ASSERT_TRUE(doc.OnOpenDocument(Path(dbPath_)));
    ASSERT_EQ(deleted ? std::remove(dbPath_.c_str()) : std::rename(dbPath_.c_str(), moved.c_str()),
              0);
    bool changed = false;
    EXPECT_EQ(doc.StoreInDocument([&] {
      changed = true;
      return kOk;
    }),
              kFileSysGone);
    EXPECT_FALSE(changed);
    EXPECT_EQ(prompter_.messages, std::vector<std::uint32_t>{StringId::DocumentMovedOrDeleted});
    EXPECT_FALSE(std::filesystem::exists(dbPath_));
    if (!deleted) {
      EXPECT_EQ(ReadFileBytes(moved), original);
    }
    EXPECT_NE(doc.state().reader, nullptr) << "the document reads on as it was";
    std::remove(moved.c_str());
  }
}

// Whether the book at the path is still the one opened, file by file put
// there in its place: its header's name, creation date, type and creator and
// the first 64 KiB of its first text record tell; what a save changes (the
// attributes, the version, the other dates, the modification number) does
// not.
TEST_F(DocOpenTest, TheBookAtThePathIsJudgedByItsHeaderAndItsFirstTextRecord) {
  g_classes[2].probe = kDocProbeMine;
  std::string text(70000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>('a' + i % 26);
  const std::string original = record_db_fixtures::BuildDb({"header record", text, "record two"});
  const std::size_t textAt = record_db_fixtures::GetBE(original, 78 + 8, 4);
  ASSERT_EQ(original.substr(textAt, 4), "abcd");
  auto changed = [&](std::initializer_list<std::size_t> offsets) {
    std::string file = original;
    for (std::size_t at : offsets)
      file[at] = static_cast<char>(file[at] ^ 0x21);
    return file;
  };
  struct Case {
    const char* what;
    std::string file;
    StatusCode expected;
  };
  const Case cases[] = {
      {"saved again", changed({33, 35, 41, 47, 51, 55, 59, 71}), kOk},
      {"another name", changed({3}), kFileSysChanged},
      {"another creation date", changed({39}), kFileSysChanged},
      {"another type", changed({61}), kFileSysChanged},
      {"another creator", changed({66}), kFileSysChanged},
      {"the same header without a text record", record_db_fixtures::BuildDb({"header record"}),
       kFileSysChanged},
      {"a text record of the same first 16 bytes", changed({textAt + 16}), kFileSysChanged},
      {"a text that differs at its last byte digested", changed({textAt + 65535}), kFileSysChanged},
      {"a text that differs only past the 64 KiB digested", changed({textAt + 65536}), kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dbPath_, original);
    KelpoDoc doc(context_);
    ASSERT_TRUE(doc.OnOpenDocument(Path(dbPath_)));
    EXPECT_EQ(doc.StillAtPath(), kOk);
    const std::string next = dbPath_ + ".next";
    WriteFileBytes(next, c.file);
    ASSERT_EQ(std::rename(next.c_str(), dbPath_.c_str()), 0);
    EXPECT_EQ(doc.StillAtPath(), c.expected);
  }
}

// A plain text book has no identity of its own: any text at its name is it,
// and none at all is a book gone.
TEST_F(DocOpenTest, APlainTextBookIsThereWhileAFileIsAtItsName) {
  KelpoDoc doc(context_);
  ASSERT_TRUE(doc.OnOpenDocument(Path(textPath_)));
  EXPECT_EQ(doc.StillAtPath(), kOk);
  WriteFileBytes(textPath_, "other text\n");
  EXPECT_EQ(doc.StillAtPath(), kOk);
  ASSERT_EQ(std::remove(textPath_.c_str()), 0);
  EXPECT_EQ(doc.StillAtPath(), kFileSysGone);
}

// Every way a store into the document can fail is told by what happened,
// with the file (and the system's reason) named, and leaves the file as it
// was; a program that takes no turns saving the same book meanwhile is no
// failure: the change is made on its save.
TEST_F(DocOpenTest, AStoreThatFailsIsToldByWhatHappenedAndWritesNothing) {
  g_classes[2].probe = kDocProbeMine;
  const std::string original = ReadFileBytes(dbPath_);
  const std::string other = dir_.File("other.pdb");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    StatusCode answer;
    std::uint32_t message;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"another book put at the path",
       [&] {
         std::string book = record_db_fixtures::BuildDb({"another book"});
         book.replace(0, 7, "another");  // its name: another book
         WriteFileBytes(other, book);
         ASSERT_EQ(std::rename(other.c_str(), dbPath_.c_str()), 0);
       },
       kFileSysChanged,
       StringId::DocumentReplaced,
       {dbPath_}},
      {"another edition put at the path: the same name and creation date, other text",
       [&] {
         WriteFileBytes(other, record_db_fixtures::BuildDb({"record one", "record 2"}));
         ASSERT_EQ(std::rename(other.c_str(), dbPath_.c_str()), 0);
       },
       kFileSysChanged,
       StringId::DocumentReplaced,
       {dbPath_}},
      {"another book put at the path: the same name and text, made at another time",
       [&] {
         std::string book = record_db_fixtures::BuildDb({"record one", "record two"});
         book[39] = static_cast<char>(book[39] + 1);  // created a second later
         WriteFileBytes(other, book);
         ASSERT_EQ(std::rename(other.c_str(), dbPath_.c_str()), 0);
       },
       kFileSysChanged,
       StringId::DocumentReplaced,
       {dbPath_}},
      {"made read-only",
       [&] { ASSERT_EQ(chmod(dbPath_.c_str(), 0444), 0); },
       kFileSysAccessDenied,
       StringId::ReadOnlyDocument,
       {}},
      // (the byte the commit writes in place to prove the file writable
      // still fits)
      {"the disk full",
       [] { FileSys_FailWritesAfter(1); },
       kFailed,
       StringId::DocumentNotWritten,
       {dbPath_, std::strerror(ENOSPC)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dbPath_, original);
    ASSERT_EQ(chmod(dbPath_.c_str(), 0644), 0);
    prompter_.messages.clear();
    prompter_.arguments.clear();
    KelpoDoc doc(context_);
    ASSERT_TRUE(doc.OnOpenDocument(Path(dbPath_)));
    c.arrange();
    const std::string before = ReadFileBytes(dbPath_);
    const StatusCode stored = doc.StoreInDocument([&] {
      std::uint16_t at = 0xFFFF;
      return DbFile_InsertRecord(doc.state().container, &at, 4, "mark");
    });
    FileSys_FailWritesAfter(kFileSysWritesUnlimited);
    EXPECT_EQ(stored, c.answer);
    EXPECT_EQ(prompter_.messages, std::vector<std::uint32_t>{c.message});
    if (!prompter_.arguments.empty()) {
      EXPECT_EQ(prompter_.arguments[0], c.arguments);
    }
    EXPECT_EQ(ReadFileBytes(dbPath_), before) << "the file was written";
    EXPECT_NE(doc.state().reader, nullptr) << "the document reads on";
  }
  ASSERT_EQ(chmod(dbPath_.c_str(), 0644), 0);

  // The same book (its name, creation date and text) saved by another
  // program, which set its backup bit and moved its version on.
  WriteFileBytes(dbPath_, original);
  prompter_.messages.clear();
  KelpoDoc doc(context_);
  ASSERT_TRUE(doc.OnOpenDocument(Path(dbPath_)));
  std::string theirs = record_db_fixtures::BuildDb({"record one", "record two", "theirs"});
  theirs[33] = static_cast<char>(theirs[33] | 0x08);  // attributes: backup
  theirs[35] = static_cast<char>(theirs[35] + 1);     // version
  WriteFileBytes(other, theirs);
  ASSERT_EQ(std::rename(other.c_str(), dbPath_.c_str()), 0);
  EXPECT_EQ(doc.StoreInDocument([&] {
    std::uint16_t at = 0xFFFF;
    return DbFile_InsertRecord(doc.state().container, &at, 4, "mine");
  }),
            kOk);
  EXPECT_EQ(record_db_fixtures::ParseRecords(ReadFileBytes(dbPath_)),
            (std::vector<std::string>{"record one", "record two", "theirs", "mine"}));
  EXPECT_TRUE(prompter_.messages.empty());
}

// Another copy of the reader holds the book's turn and does not finish: the
// store waits only as long as the bound, writes nothing and says that the
// file was kept busy. Run in a watched child, so that a wait without bound
// fails the test.
TEST_F(DocOpenTest, AStoreThatCannotHaveTheTurnIsToldBusy) {
  g_classes[2].probe = kDocProbeMine;
  const std::string original = ReadFileBytes(dbPath_);
  const std::u16string path = Path(dbPath_);
  HeldInChild holder([&] {
    static FileTurn turn;  // held until the child ends
    return FileTurn_Take(path.c_str(), &turn) == kOk;
  });
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(InChildWithWatchdog([&] {
              FileTurn_SetWaitLimit(50);
              KelpoDoc doc(context_);
              if (!doc.OnOpenDocument(path)) return 2;
              bool changed = false;
              const StatusCode stored = doc.StoreInDocument([&] {
                changed = true;
                return kOk;
              });
              const bool told =
                  prompter_.messages == std::vector<std::uint32_t>{StringId::FileKeptBusy} &&
                  prompter_.arguments[0] == std::vector<std::string>{dbPath_};
              return stored == kFileSysBusy && !changed && told ? 0 : 1;
            }),
            0);
  EXPECT_EQ(ReadFileBytes(dbPath_), original);
}

TEST_F(DocOpenTest, AHandlerThatRefusesTheReopenedFileKeepsTheOldModeAndTheUserIsTold) {
  g_classes[2].probe = kDocProbeMine;
  KelpoDoc doc(context_);
  ASSERT_TRUE(doc.OnOpenDocument(Path(dbPath_)));
  // The handler refuses the file opened for writing: it reads it again as
  // it was opened, and the user hears why nothing is stored.
  g_classes[2].refuseReplace = 1;
  EXPECT_FALSE(doc.ReopenFile(1, false, false));
  EXPECT_NE(doc.state().reader, nullptr);
  EXPECT_NE(doc.state().container, nullptr);
  EXPECT_EQ(doc.state().openMode, 0u);
  EXPECT_EQ(g_classes[2].openCode, DocCommand::ReplaceDatabase) << "given the file again";
  EXPECT_EQ(prompter_.messages, std::vector<std::uint32_t>{StringId::CannotReopenForWriting});
  // Refused in both modes: nothing is left to read from, the document closes.
  g_classes[2].refuseReplace = 2;
  EXPECT_FALSE(doc.ReopenFile(1, false, false));
  EXPECT_EQ(doc.state().reader, nullptr);
  EXPECT_EQ(doc.state().container, nullptr);
  EXPECT_EQ(doc.state().stream, nullptr);
  EXPECT_EQ(g_classes[2].live, 0);
}

// The real settings store in a temporary data folder.
class DocOpenStoreTest : public DocOpenTest {
 protected:
  void SetUp() override {
    DocOpenTest::SetUp();
    std::uint32_t flags = 0;
    ASSERT_EQ(Settings_OpenStore(&SettingsModule, &flags, &store_), kOk);
    context_.store = store_;
  }
  void TearDown() override {
    if (store_ != nullptr) {
      EXPECT_EQ(Settings_CloseStore(store_), kOk);
    }
    DocOpenTest::TearDown();
  }
  bool SettingsExist(const std::u16string& path) {
    LocalSettings ls{};
    if (IsFailure(Settings_OpenDocument(store_, path.c_str(), 0, &ls))) return false;
    EXPECT_EQ(Settings_CloseDocument(store_, &ls, 0), kOk);
    return true;
  }
  TempDir data_;
  ScopedEnv env_{"KELPO_DATA_HOME", data_.Path()};
  EngineObject* store_ = nullptr;
};

TEST_F(DocOpenStoreTest, SavedStateComesBackAndUnsavedSettingsAreDeletedOnRelease) {
  const std::u16string path = Path(textPath_);
  {
    KelpoDoc doc(context_);
    ASSERT_TRUE(doc.OnOpenDocument(path));
    // Never saved: the preferences' display words and encoding.
    EXPECT_EQ(doc.state().displayFlags, prefs_.defaultDisplayFlags());
    EXPECT_EQ(doc.state().encoding, 2252u);
    DocOpenState& s = doc.state();
    ASSERT_EQ(
        Settings_SaveDocumentState(store_, &s.localSettings, path.c_str(), 3, 0x12, 7, 106, 5),
        kOk);
  }  // released with mode "recent": the settings stay
  ASSERT_TRUE(SettingsExist(path));
  {
    KelpoDoc doc(context_);
    ASSERT_TRUE(doc.OnOpenDocument(path));
    EXPECT_EQ(doc.state().locationFlags, 3);
    EXPECT_EQ(doc.state().displayFlags, 0x12);
    EXPECT_EQ(doc.state().displayExtra, 7);
    EXPECT_EQ(doc.state().encoding, 106u);
    EXPECT_EQ(doc.state().colourTheme, 5);
    doc.state().settingsNotSaved = true;
  }  // released with mode "delete"
  EXPECT_FALSE(SettingsExist(path));
}

// Settings that could not be opened again are not given up on in silence:
// each later store tries them afresh and tells the user while they cannot
// be had, and stores once they can.
TEST_F(DocOpenStoreTest, SettingsThatCannotBeOpenedAreToldAndTriedAgain) {
  const std::u16string path = Path(textPath_);
  KelpoDoc doc(context_);
  ASSERT_TRUE(doc.OnOpenDocument(path));
  const std::string settings(U8(doc.state().localSettings.path));
  ASSERT_FALSE(settings.empty());
  // The settings file goes (a cleaner), and a new one cannot be written
  // while the disk is full.
  ASSERT_EQ(std::remove(settings.c_str()), 0);
  FileSys_FailWritesAfter(0);
  auto store = [&](std::uint16_t location) {
    return doc.StoreInSettings(nullptr, [&] {
      DocOpenState& s = doc.state();
      return Settings_SaveDocumentState(store_, &s.localSettings, path.c_str(), location, 0, 0, 106,
                                        0);
    });
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    prompter_.messages.clear();
    EXPECT_TRUE(IsFailure(store(3)));
    EXPECT_EQ(prompter_.messages, std::vector<std::uint32_t>{StringId::SettingsNotStored});
  }
  FileSys_FailWritesAfter(kFileSysWritesUnlimited);
  prompter_.messages.clear();
  EXPECT_EQ(store(5), kOk);
  EXPECT_TRUE(prompter_.messages.empty());
  std::uint16_t location = 0, display = 0, extra = 0, theme = 0;
  std::uint32_t encoding = 0;
  LocalSettings ls{};
  ASSERT_EQ(Settings_OpenDocument(store_, path.c_str(), 0, &ls), kOk);
  EXPECT_EQ(Settings_GetDocumentState(store_, &ls, &location, &display, &extra, &encoding, &theme),
            kOk);
  EXPECT_EQ(Settings_CloseDocument(store_, &ls, 0), kOk);
  EXPECT_EQ(location, 5);
}

// Tells nothing itself: each time it is to tell something, another process
// tries to take the turn of the file the message names (or of `file`) and
// must have it at once, without a wait.
class TurnTryingPrompter : public Recorder {
 public:
  std::string file;
  std::vector<bool> hadTurn;  // for each message
  void Message(std::uint32_t id, Icon icon) override {
    Recorder::Message(id, icon);
    Try(file);
  }
  void Tell(std::uint32_t id, const std::vector<std::string>& told, Icon icon) override {
    Recorder::Tell(id, told, icon);
    Try(told.empty() ? file : told[0]);
  }

 private:
  void Try(const std::string& path) {
    const std::u16string wide = U16(path);
    hadTurn.push_back(InChildWithWatchdog([&] {
                        FileSys_FailWritesAfter(kFileSysWritesUnlimited);
                        // Any wait at all ends it.
                        FileTurn_SetWaitHook(
                            [](void*, const char16_t*, std::uint32_t waitedMs) {
                              return waitedMs == kFileTurnWaitOver;
                            },
                            nullptr);
                        FileTurnHeld turn;
                        return FileTurn_Take(wide.c_str(), turn.get()) == kOk ? 0 : 1;
                      }) == 0);
  }
};

// No turn is held while a failed store is told: another copy of the reader
// takes the book's or the settings file's turn at once while the message is
// on show.
TEST_F(DocOpenStoreTest, NoTurnIsHeldWhileAFailureIsTold) {
  g_classes[2].probe = kDocProbeMine;
  TurnTryingPrompter prompter;
  prompter.file = dbPath_;
  context_.prompter = &prompter;
  const std::string original = ReadFileBytes(dbPath_);
  auto insert = [](KelpoDoc& doc) {
    return [&doc] {
      std::uint16_t at = 0xFFFF;
      return DbFile_InsertRecord(doc.state().container, &at, 4, "mark");
    };
  };
  {
    SCOPED_TRACE("the book made read-only");
    KelpoDoc doc(context_);
    ASSERT_TRUE(doc.OnOpenDocument(Path(dbPath_)));
    ASSERT_EQ(chmod(dbPath_.c_str(), 0444), 0);
    EXPECT_EQ(doc.StoreInDocument(insert(doc)), kFileSysAccessDenied);
    ASSERT_EQ(chmod(dbPath_.c_str(), 0644), 0);
  }
  {
    SCOPED_TRACE("the disk full under the book");
    KelpoDoc doc(context_);
    ASSERT_TRUE(doc.OnOpenDocument(Path(dbPath_)));
    FileSys_FailWritesAfter(1);
    EXPECT_EQ(doc.StoreInDocument(insert(doc)), kFailed);
    FileSys_FailWritesAfter(kFileSysWritesUnlimited);
  }
  {
    SCOPED_TRACE("the disk full under the settings");
    g_classes[2].probe = kDocProbeText;  // the plain text file is the plain text handler's
    const std::u16string path = Path(textPath_);
    KelpoDoc doc(context_);
    ASSERT_TRUE(doc.OnOpenDocument(path));
    const std::string settings(U8(doc.state().localSettings.path));
    ASSERT_EQ(std::remove(settings.c_str()), 0);
    FileSys_FailWritesAfter(0);
    EXPECT_TRUE(IsFailure(doc.StoreInSettings(nullptr, [&] {
      DocOpenState& s = doc.state();
      return Settings_SaveDocumentState(store_, &s.localSettings, path.c_str(), 3, 0, 0, 106, 0);
    })));
    FileSys_FailWritesAfter(kFileSysWritesUnlimited);
  }
  EXPECT_EQ(prompter.messages,
            (std::vector<std::uint32_t>{StringId::ReadOnlyDocument, StringId::DocumentNotWritten,
                                        StringId::SettingsNotStored}));
  EXPECT_EQ(prompter.hadTurn, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(ReadFileBytes(dbPath_), original);
}

// Copies of the reader storing into one book and into its settings as fast
// as they can, half of them started with another TMPDIR or none: every store
// lands at once, none is left unstored, nobody is told anything, and both
// files hold every change.
TEST_F(DocOpenStoreTest, StoresFromManyProcessesAtOnceAllLandUntold) {
  g_classes[2].probe = kDocProbeMine;
  // A book of some size, so that reading and writing it takes a while.
  WriteFileBytes(
      dbPath_, record_db_fixtures::BuildDb(std::vector<std::string>(3000, std::string(100, 'x'))));
  constexpr int kProcesses = 4;
  constexpr int kStores = 25;
  TempDir otherTemp;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(120);  // a store that waits for ever fails the test
      // Copies started from other places: a TMPDIR of their own, or none.
      if (p % 2 == 1) {
        if (p == 1) {
          setenv("TMPDIR", otherTemp.Path().c_str(), 1);
        } else {
          unsetenv("TMPDIR");
        }
      }
      // A store of this process's own: the parent's shares open files.
      EngineObject* own = nullptr;
      std::uint32_t flags = 0;
      if (Settings_OpenStore(&SettingsModule, &flags, &own) != kOk) _exit(2);
      DocContext context = context_;
      context.store = own;
      int failures = 0;
      {
        KelpoDoc doc(context);
        if (!doc.OnOpenDocument(Path(dbPath_))) _exit(3);
        for (int k = 0; k < kStores; ++k) {
          const std::string record = std::to_string(p) + "/" + std::to_string(k);
          auto insert = [&](EngineObject* db) {
            std::uint16_t at = 0xFFFF;
            return DbFile_InsertRecord(db, &at, static_cast<std::uint32_t>(record.size()),
                                       record.data());
          };
          if (doc.StoreInDocument([&] { return insert(doc.state().container); }) != kOk) ++failures;
          if (doc.StoreInSettings(nullptr, [&] { return insert(doc.state().localSettings.db); }) !=
              kOk)
            ++failures;
        }
      }
      (void)Settings_CloseStore(own);
      _exit(failures == 0 && prompter_.messages.empty() ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a store did not land untold";
  }
  std::vector<std::string> expected;
  for (int p = 0; p < kProcesses; ++p)
    for (int k = 0; k < kStores; ++k)
      expected.push_back(std::to_string(p) + "/" + std::to_string(k));
  std::sort(expected.begin(), expected.end());
  auto stored = [&](const std::string& file) {
    std::vector<std::string> records = record_db_fixtures::ParseRecords(ReadFileBytes(file));
    std::vector<std::string> ours;
    for (const std::string& r : records)
      if (r.find('/') != std::string::npos && r.size() < 8) ours.push_back(r);
    std::sort(ours.begin(), ours.end());
    return ours;
  };
  EXPECT_EQ(stored(dbPath_), expected);
  LocalSettings ls{};
  ASSERT_EQ(Settings_OpenDocument(store_, Path(dbPath_).c_str(), 0, &ls), kOk);
  const std::string settings(U8(ls.path));
  EXPECT_EQ(Settings_CloseDocument(store_, &ls, 0), kOk);
  EXPECT_EQ(stored(settings), expected);
}

// A handler whose text lies in windows [start, end), each readable or not:
// GetText gives the rest of the window at a position, GetTextBefore the part
// of the window before it, both failing in a window that does not read.
struct TextWindow {
  std::uint32_t start, end;
  bool reads;
};
std::vector<TextWindow> g_windows;

const TextWindow* WindowHolding(std::uint32_t p) {
  for (const TextWindow& w : g_windows)
    if (w.start <= p && p < w.end) return &w;
  return nullptr;
}
StatusCode WindowedLength(EngineObject*, std::uint32_t* length) noexcept {
  *length = g_windows.empty() ? 0 : g_windows.back().end;
  return kOk;
}
StatusCode WindowedText(EngineObject*, std::uint32_t p, const std::uint8_t** text,
                        std::uint32_t* length) noexcept {
  static const std::uint8_t kBytes[4096] = {};
  const TextWindow* w = WindowHolding(p);
  *text = nullptr;
  if (w == nullptr) {
    *length = 0;
    return kOk;
  }
  if (!w->reads) {
    *length = 0;
    return kFailed;
  }
  *length = std::min(*length, w->end - p);
  *text = kBytes;
  return kOk;
}
StatusCode WindowedTextBefore(EngineObject*, std::uint32_t p, const std::uint8_t** text,
                              std::uint32_t* length) noexcept {
  static const std::uint8_t kBytes[4096] = {};
  const TextWindow* w = p == 0 ? nullptr : WindowHolding(p - 1);
  *text = nullptr;
  if (w == nullptr) {
    *length = 0;
    return kOk;
  }
  if (!w->reads) {
    *length = 0;
    return kFailed;
  }
  *length = std::min(*length, p - w->start);
  *text = kBytes;
  return kOk;
}
constexpr DocHandlerOps kWindowedOps = MakeDocHandlerOps({
    .create = Refuse<decltype(DocHandlerOps::create)>(),
    .destroy = Refuse<decltype(DocHandlerOps::destroy)>(),
    .command = Refuse<decltype(DocHandlerOps::command)>(),
    .getSectionRange = Refuse<decltype(DocHandlerOps::getSectionRange)>(),
    .findSection = Refuse<decltype(DocHandlerOps::findSection)>(),
    .getTextLength = WindowedLength,
    .getText = WindowedText,
    .getTextBefore = WindowedTextBefore,
    .getCharStyle = Refuse<decltype(DocHandlerOps::getCharStyle)>(),
    .control = Refuse<decltype(DocHandlerOps::control)>(),
});

// The first readable text at or after a position, over windows that start at
// multiples of 4096 (native and 'RaZo' blocks) and over windows that do not
// (Palm Doc records): the answer is the start of the first window that reads,
// never before the position asked about.
TEST(DocOpenReadable, FirstReadableTextIsTheStartOfTheFirstWindowThatReads) {
  struct Case {
    std::vector<TextWindow> windows;
    std::uint32_t from;
    std::optional<std::uint32_t> at;  // none: nothing reads
  };
  const Case cases[] = {
      {{{0, 4096, false}, {4096, 8192, true}, {8192, 10000, true}}, 0, 4096},
      {{{0, 4096, false}, {4096, 8192, true}, {8192, 10000, true}}, 5000, 5000},
      {{{0, 4096, false}, {4096, 8192, true}, {8192, 10000, true}}, 10000, 10000},  // the end
      {{{0, 3000, false}, {3000, 6000, true}, {6000, 9000, true}}, 0, 3000},
      {{{0, 3000, false}, {3000, 6000, true}, {6000, 9000, true}}, 2000, 3000},
      {{{0, 1000, false}, {1000, 3000, true}, {3000, 6000, true}}, 500, 1000},
      {{{0, 3000, true}, {3000, 6100, false}, {6100, 6500, false}, {6500, 9000, true}}, 3000, 6500},
      {{{0, 3000, true}, {3000, 6100, false}, {6100, 6500, false}, {6500, 9000, true}}, 0, 0},
      {{{0, 4096, true}, {4096, 8000, false}}, 5000, std::nullopt},
      {{{0, 4096, false}, {4096, 5000, false}}, 0, std::nullopt},
  };
  EngineObject handler{nullptr, &kWindowedOps};
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    g_windows = c.windows;
    SCOPED_TRACE("case " + std::to_string(k));
    std::uint32_t at = 0xDEAD;
    EXPECT_EQ(DocOpen_FirstReadable(&handler, c.from, &at), c.at.has_value());
    if (c.at) {
      EXPECT_EQ(at, *c.at);
    }
  }
  g_windows.clear();
}

}  // namespace
