// A book that other programs change under an open window: a Document
// bookmark added through the real window goes into the book the window shows
// or nowhere, and when it goes nowhere the user is told why. The file at the
// name is left exactly as the other program left it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "app/core/bookmark_rules.h"
#include "app/dialogs/bookmark_dialogs.h"
#include "app/window/kelpo_view.h"
#include "app/window/main_frame.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/file_turn.h"
#include "tests/app/support/dialog_driver.h"
#include "tests/app/support/hang_ceiling.h"
#include "tests/app/support/reader_fixture.h"
#include "tests/support/child_watchdog.h"
#include "tests/support/native_writer.h"
#include "tests/support/peer.h"
#include "tests/support/wide_text.h"

namespace {

class SharedBookTest : public ReaderTest {
 protected:
  void SetUp() override { AcceptEveryMessage(); }

  // A native book of numbered lines; `title` tells two books apart by their
  // database names.
  std::string NativeBook(const std::string& title, int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i)
      text += "Line " + std::to_string(i) + " of " + title + ".\n";
    std::string error;
    const std::string file =
        native_tool::Write("{\"database_name\":\"" + title + "\"}", text, &error);
    EXPECT_FALSE(file.empty()) << error;
    return file;
  }
  // The book "book.pdb" written anew and opened in the window at page 2.
  KelpoView* OpenBook(MainFrame& frame) {
    WriteFile("book.pdb", NativeBook("Mine", 400));
    KelpoView* view = Open(frame, "book.pdb", Layout::kToItsEnd);
    if (view != nullptr) view->PageDown(true);
    return view;
  }
  // Puts another native book at path, written beside it and renamed over it.
  void PutNative(const std::string& path) {
    WriteFile("other.new", NativeBook("Other", 30));
    ASSERT_EQ(std::rename(files_.File("other.new").c_str(), path.c_str()), 0);
  }
  // Puts a Palm Doc of another name at path, written beside it and renamed
  // over it.
  void PutPalmDoc(const std::string& path) {
    WriteFile("other.txt", "A Palm Doc of another name.\n");
    int status = -1;
    RunPeer(
        "txt2pdbdoc Other '" + files_.File("other.txt") + "' '" + files_.File("other.new") + "'",
        "", &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(std::rename(files_.File("other.new").c_str(), path.c_str()), 0);
  }
  // Adds a Document bookmark at the view's place through Ctrl+B.
  void AddDocumentBookmark(KelpoView* view, const QString& name) {
    auto added = WhenModal<AddBookmarkDialog>([&](AddBookmarkDialog* d) {
      d->kindBox()->setCurrentIndex(BookmarkKind::kDocument);
      d->nameEdit()->setText(name);
      QTest::keyClick(d, Qt::Key_Return);
    });
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(*added);
  }
};

// The book open at page 2; then another program puts another book at its name
// (written beside it and renamed over it), or makes it read-only, and the
// user adds a Document bookmark: the message says what happened, and the file
// at the name is not written.
TEST_F(SharedBookTest, ABookmarkIntoABookReplacedOrMadeReadOnlyIsToldAndNotWritten) {
  KELPO_REQUIRE_PEER("python3");
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
    const char* told;
  };
  const Case cases[] = {
      {"another native book put at the name", [&](const std::string& path) { PutNative(path); },
       "Another document now stands at"},
      {"a Palm Doc put at the name",
       [&](const std::string& path) {
         KELPO_REQUIRE_PEER("txt2pdbdoc");
         PutPalmDoc(path);
       },
       "Another document now stands at"},
      {"made read-only", [](const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0444), 0); },
       "can not be added to read-only documents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = files_.File("book.pdb");
    auto frame = ActiveWindow();
    KelpoView* view = OpenBook(*frame);
    ASSERT_NE(view, nullptr);
    view->Render();
    c.change(path);
    const std::string before = ReadFileBytes(path);
    messages_.clear();
    AddDocumentBookmark(view, QStringLiteral("page two"));
    ASSERT_EQ(messages_.size(), 1) << messages_.join(" | ").toStdString();
    EXPECT_TRUE(messages_[0].contains(QString::fromUtf8(c.told))) << messages_[0].toStdString();
    if (std::string(c.told).starts_with("Another")) {
      EXPECT_TRUE(messages_[0].contains(QString::fromStdString(path))) << "the file is named";
    }
    EXPECT_EQ(ReadFileBytes(path), before) << "the file at the name was written";
    frame.reset();
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  }
}

// The book replaced by another document, or moved away, while it is open;
// then a Local bookmark and the window's close (which keeps the reading
// place and the display settings): nothing is stored under the book's name,
// whose settings are now the other document's or nobody's, and the user is
// told each time why.
TEST_F(SharedBookTest, ABookReplacedOrMovedStoresNoLocalBookmarkNorItsPlaceUnderItsName) {
  KELPO_REQUIRE_PEER("python3");
  KELPO_REQUIRE_PEER("txt2pdbdoc");
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
    const char* told;
    SaveMode saveMode = SaveMode::Always;
  };
  auto putNative = [&](const std::string& path) { PutNative(path); };
  const Case cases[] = {
      {"a Palm Doc put at the name", [&](const std::string& path) { PutPalmDoc(path); },
       "Another document now stands at"},
      {"another native book put at the name", putNative, "Another document now stands at"},
      // Settings never kept: those of the name are not deleted at the close
      // either, and only the bookmark is told.
      {"another native book, settings never kept", putNative, "Another document now stands at",
       SaveMode::Never},
      {"moved away",
       [&](const std::string& path) {
         ASSERT_EQ(std::rename(path.c_str(), files_.File("moved.pdb").c_str()), 0);
       },
       "was moved or deleted"},
  };
  // Every file of the engine's data (the settings of every document), whole.
  auto settings = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_.Path()))
      if (entry.is_regular_file())
        files[entry.path().string()] = ReadFileBytes(entry.path().string());
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = files_.File("book.pdb");
    auto frame = ActiveWindow();
    KelpoView* view = OpenBook(*frame);
    ASSERT_NE(view, nullptr);
    view->Render();
    c.change(path);
    const std::map<std::string, std::string> before = settings();
    messages_.clear();
    auto added = WhenModal<AddBookmarkDialog>([&](AddBookmarkDialog* d) {
      d->kindBox()->setCurrentIndex(BookmarkKind::kLocal);
      d->nameEdit()->setText(QStringLiteral("page three"));
      QTest::keyClick(d, Qt::Key_Return);
    });
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(*added);
    prefs_.setSaveMode(static_cast<std::uint8_t>(c.saveMode));
    frame.reset();  // the close keeps its state, as the program's does
    Settle();
    prefs_.setSaveMode(static_cast<std::uint8_t>(SaveMode::Always));
    EXPECT_EQ(messages_.size(), c.saveMode == SaveMode::Never ? 1u : 2u)
        << messages_.join(" | ").toStdString();
    for (const QString& message : messages_)
      EXPECT_TRUE(message.contains(QString::fromUtf8(c.told))) << message.toStdString();
    EXPECT_EQ(settings(), before) << "the settings of the name were changed";
    std::remove(path.c_str());
    std::remove(files_.File("moved.pdb").c_str());
  }
}

// Another copy of the reader began saving the book and does not finish (its
// turn held in another process): the bookmark is not stored, the message
// names the book, and the window is not left waiting.
TEST_F(SharedBookTest, ABookmarkWhileAnotherCopyHoldsTheBookWithoutProgressIsToldBusy) {
  KELPO_REQUIRE_PEER("python3");
  const std::string path = files_.File("book.pdb");
  WriteFile("book.pdb", NativeBook("Mine", 400));
  auto frame = ActiveWindow();
  KelpoView* view = Open(*frame, "book.pdb", Layout::kToItsEnd);
  ASSERT_NE(view, nullptr);
  const std::u16string wide = U16(path);
  HeldInChild other([&] {
    static FileTurn turn;  // held until the child ends
    return FileTurn_Take(wide.c_str(), &turn) == kOk;
  });
  ASSERT_TRUE(other.held());
  const std::string before = ReadFileBytes(path);
  FileTurn_SetWaitLimit(50);
  messages_.clear();
  {
    HangWatchdog watchdog("a bookmark added while another copy holds the book");
    AddDocumentBookmark(view, QStringLiteral("waits"));
  }
  FileTurn_SetWaitLimit(kFileTurnWaitMs);
  ASSERT_EQ(messages_.size(), 1) << messages_.join(" | ").toStdString();
  EXPECT_TRUE(messages_[0].contains(QStringLiteral("has not finished")))
      << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains(QString::fromStdString(path)));
  EXPECT_EQ(ReadFileBytes(path), before);
}

}  // namespace
