// Bookmarks added through the Add Bookmark dialog of the whole program
// window, for every format that keeps bookmarks and for both kinds the user
// picks from: Document (in the document file, which is reopened for writing
// under the open view) and Local (in the document's own settings). The view
// must go on reading (paging, finding), the file must hold exactly what an
// independent reader expects, and after a restart the bookmark must bring the
// reader back to the very screen it marked, with the whole text still there.
// One book in two windows: each change is made on the list as the other
// window left it, on the bookmark of the name the user picked, and nothing
// the other window stored is changed unasked. Every kind in every kind of
// book, plain text too: stored, or refused with the reason.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/core/bookmark_rules.h"
#include "app/core/commands.h"
#include "app/dialogs/bookmark_dialogs.h"
#include "app/program/reader_dialogs.h"
#include "app/window/doc_links.h"
#include "app/window/kelpo_view.h"
#include "app/window/main_frame.h"
#include "engine/view/text_view.h"
#include "tests/app/support/dialog_driver.h"
#include "tests/app/support/hang_ceiling.h"
#include "tests/app/support/reader_fixture.h"
#include "tests/formats/razo_fixture.h"
#include "tests/support/native_writer.h"
#include "tests/support/peer.h"
#include "tests/support/record_db_fixtures.h"
#include "tests/support/wide_text.h"

namespace {

using record_db_fixtures::GetBE;
using record_db_fixtures::ParsePosList;
using record_db_fixtures::ParseRecords;
using record_db_fixtures::PosListEntries;

enum class Format { kNative, kRaZo, kPalmDoc, kText };

struct BookmarkCase {
  const char* name;
  Format format;
  int kind;  // BookmarkKind
};

std::string CaseName(const testing::TestParamInfo<BookmarkCase>& info) {
  return info.param.name;
}

// The books, the main windows on them and the bookmark commands of those
// windows, every message accepted unless a test answers it itself.
class BookWindowsFixture : public ReaderFixture {
 protected:
  // The default encoding as the program starts.
  BookWindowsFixture()
      : ReaderFixture(DefaultEncoding::kFromLocale),
        book_(NumberedLines(400, " of a book with bookmarks in it.")) {
    AcceptEveryMessage();
  }

  // The tool that WriteBook needs for the format.
  static const char* BookWriter(Format format) {
    return format == Format::kPalmDoc ? "txt2pdbdoc" : "python3";
  }
  // The document file of the format, made by a writer that shares no code
  // with the readers.
  std::string WriteBook(Format format, const std::string& name = kBook) {
    const std::string path = files_.File(name);
    switch (format) {
      case Format::kNative: {
        std::string error;
        const std::string file = native_tool::Write("{}", book_, &error);
        EXPECT_FALSE(file.empty()) << error;
        WriteFileBytes(path, file);
        break;
      }
      case Format::kRaZo:
        WriteFileBytes(path, razo_fixture::Write("{\"text\":" + razo_fixture::Json(book_) + "}"));
        break;
      case Format::kPalmDoc: {
        WriteFileBytes(files_.File("book.txt"), book_);
        int status = -1;
        RunPeer("txt2pdbdoc Book '" + files_.File("book.txt") + "' '" + path + "'", "", &status);
        EXPECT_EQ(status, 0);
        break;
      }
      case Format::kText:
        WriteFileBytes(path, book_);
        break;
    }
    return path;
  }

  // The document's bookmarks as a reader of the file's layout sees them.
  static PosListEntries StoredBookmarks(Format format, const std::string& file) {
    const std::vector<std::string> records = ParseRecords(file);
    if (records.empty() || records[0].size() < 12) {
      ADD_FAILURE() << "no record 0";
      return {};
    }
    PosListEntries out;
    if (format == Format::kPalmDoc) {
      // After the text records: one record per bookmark, a 16-byte name
      // and the position at 16.
      for (std::size_t k = GetBE(records[0], 8, 2) + 1; k < records.size(); ++k) {
        const std::string& r = records[k];
        EXPECT_GE(r.size(), 20u);
        if (r.size() < 20) continue;
        EXPECT_EQ(r[15], '\0');
        out.emplace_back(r.substr(0, r.find('\0')), GetBE(r, 16, 4));
      }
      return out;
    }
    // List 0 is the record named in record 0: at 34 for native documents,
    // at 44 for 'RaZo' ones; 0 while there is none.
    const std::uint32_t at = format == Format::kNative ? 34 : 44;
    EXPECT_GE(records[0].size(), at + 2);
    if (records[0].size() < at + 2) return out;
    const std::uint32_t list = GetBE(records[0], at, 2);
    if (list == 0) return out;
    EXPECT_LT(list, records.size());
    if (list >= records.size()) return out;
    return ParsePosList(records[list]).entries;
  }

  static std::uint32_t Top(KelpoView* view) {
    std::uint32_t offset = 0;
    EXPECT_FALSE(
        IsFailure(OpsOf<TextViewOps>(view->textView()).control(view->textView(), 1, 0, &offset)));
    return offset;
  }
  static std::uint32_t End(KelpoView* view) {
    std::uint32_t end = 0;
    EXPECT_EQ(OpsOf<TextViewOps>(view->textView()).control(view->textView(), 7, 0, &end), kOk);
    return end;
  }
  // Whether the screen shows the line.
  bool Shows(KelpoView* view, int line) {
    const auto at = static_cast<std::uint32_t>(book_.find("Line " + std::to_string(line) + " "));
    return Top(view) <= at && at < End(view);
  }
  // The view still reads: a page down moves it on, and a word further on is
  // found and shown.
  void ExpectReading(KelpoView* view) {
    const std::uint32_t before = Top(view);
    view->PageDown(true);
    view->Render();
    EXPECT_GT(Top(view), before) << "paging moves on";
    prefs_.setSearchText(u"Line 371 ");
    prefs_.setSearchOptions(0);
    view->DoFind(false);
    EXPECT_TRUE(Shows(view, 371));
  }
  // The whole text as the view's Save As writes it, line ends as in the book.
  std::string WholeText(KelpoView* view) {
    const std::string out = files_.File("export.txt");
    EXPECT_TRUE(KelpoView_SaveTextTo(view, U16(out)));
    std::string text;
    for (char c : ReadFileBytes(out))
      if (c != '\r') text += c;
    return text;
  }
  // Adds a bookmark of the kind at the view's place through Ctrl+B.
  void AddBookmark(KelpoView* view, int kind, const QString& name) {
    auto added = WhenModal<AddBookmarkDialog>([&](AddBookmarkDialog* d) {
      d->kindBox()->setCurrentIndex(kind);
      d->nameEdit()->setText(name);
      QTest::keyClick(d, Qt::Key_Return);
    });
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(*added);
  }
  // The book `name` open in two main windows, the second one active.
  struct TwoWindows {
    std::unique_ptr<ReaderWindow> first, second;
    KelpoView* one = nullptr;
    KelpoView* two = nullptr;
  };
  TwoWindows OpenInTwoWindows(const std::string& name) {
    TwoWindows w;
    w.first = ActiveWindow();
    w.one = Open(*w.first, name, Layout::kToItsEnd);
    w.second = ActiveWindow();
    w.two = Open(*w.second, name, Layout::kToItsEnd);
    return w;
  }
  // Makes the window active, so that Ctrl+B reaches it, and adds a bookmark
  // at its view's place.
  void AddBookmarkIn(ReaderWindow* frame, KelpoView* view, int kind, const char* name) {
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    AddBookmark(view, kind, QString::fromUtf8(name));
  }
  // Picks the first bookmark from the bookmarks pop-up that `open` brings
  // up; answers the names it offered.
  static QStringList JumpToFirstBookmark(const std::function<void()>& open) {
    QStringList shown;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      for (QAction* a : menu->actions())
        shown << a->text();
      ASSERT_FALSE(menu->actions().isEmpty());
      QTest::mouseClick(menu, Qt::LeftButton, {},
                        menu->actionGeometry(menu->actions().front()).center());
    });
    open();
    return shown;
  }

  // Makes the window active and runs Edit Bookmarks there (Ctrl+E);
  // `edit` is run on the dialog, which it must close.
  void EditBookmarksIn(ReaderWindow* frame, KelpoView* view,
                       const std::function<void(EditBookmarksDialog*)>& edit) {
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    auto edited = WhenModal<EditBookmarksDialog>(edit);
    QTest::keyClick(view, Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(*edited);
  }
  // Stores a change of a window's list of the kind as that window does: in
  // the document file for Document bookmarks, in the settings for Local ones.
  static StatusCode StoreIn(KelpoView* view, int kind, const DocChange& change) {
    return kind == BookmarkKind::kLocal
               ? view->document()->StoreInSettings(view->textView(), change)
               : view->document()->StoreInDocument(change);
  }
  // A position-list command of the view on the list of the kind.
  static StatusCode ListOp(KelpoView* view, std::uint16_t operation, int kind,
                           std::uint32_t argument, void* io) {
    EngineObject* tv = view->textView();
    return OpsOf<TextViewOps>(tv).positionListCommand(
        tv, static_cast<std::uint16_t>(operation | Bookmark_ListOfKind(kind)), argument, io);
  }
  // The rows an edit dialog shows.
  static QStringList Rows(const EditBookmarksDialog* d) {
    QStringList rows;
    for (int i = 0; i < d->list()->count(); ++i)
      rows << d->list()->item(i)->text();
    return rows;
  }
  // Shows the kind in the edit dialog as a user picking it does.
  static void ShowKind(EditBookmarksDialog* d, int kind) {
    d->kindBox()->setCurrentIndex(kind);
    emit d->kindBox()->activated(kind);
  }
  // Whether each kind can be picked in a kind box (Document, Local, Global).
  static std::vector<bool> Offered(const QComboBox* box) {
    std::vector<bool> offered;
    const auto* model = qobject_cast<const QStandardItemModel*>(box->model());
    for (int kind = 0; kind < BookmarkKind::kCount; ++kind)
      offered.push_back(model != nullptr && model->item(kind) != nullptr &&
                        model->item(kind)->isEnabled());
    return offered;
  }
  // The message box texts.
  static QString ReplaceQuestion(const char* name) {
    return QString::fromUtf8(BookmarkText::kReplaceExisting)
        .replace(QStringLiteral("%s"), QString::fromUtf8(name));
  }

  static constexpr const char* kBook = "book.pdb";
  std::string book_;
};

class DocumentBookmarksTest : public testing::TestWithParam<BookmarkCase>,
                              public BookWindowsFixture {};

TEST_P(DocumentBookmarksTest, ABookmarkLandsWhereItWasPutAfterARestart) {
  const BookmarkCase c = GetParam();
  KELPO_REQUIRE_PEER(BookWriter(c.format));
  const std::string path = WriteBook(c.format);
  const std::string original = ReadFileBytes(path);
  ASSERT_FALSE(original.empty());
  const bool inFile = c.kind == BookmarkKind::kDocument;

  std::uint32_t marked = 0;
  int markedLine = 0;
  {
    auto frame = ActiveWindow();
    KelpoView* view = Open(*frame, kBook, Layout::kToItsEnd);
    ASSERT_NE(view, nullptr);
    // The screen to mark starts on the line that runs across the end of the
    // first 4096 bytes (a Palm Doc text record), a few pages on.
    const auto target = static_cast<std::uint32_t>(book_.rfind("Line ", 4095));
    for (int i = 0; i < 3; ++i)
      view->PageDown(true);
    view->Render();
    for (int i = 0; i < 400 && Top(view) != target; ++i) {
      if (Top(view) < target)
        view->LineDown();
      else
        view->LineUp();
      view->Render();
    }
    marked = Top(view);
    ASSERT_EQ(marked, target);
    markedLine = std::stoi(book_.substr(marked + 5));
    AddBookmark(view, c.kind, QStringLiteral("Marked"));
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
    EXPECT_EQ(Top(view), marked) << "the view stays where it was";
    if (c.format == Format::kNative && inFile) {
      KeepPicture(frame.get(), QStringLiteral("native_document_bookmark_added"));
    }
    ExpectReading(view);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  }

  // The file, read apart from the program: a Document bookmark is there with
  // its place and the text is untouched; a Local one leaves the file as it was.
  const std::string written = ReadFileBytes(path);
  if (inFile) {
    EXPECT_EQ(StoredBookmarks(c.format, written), (PosListEntries{{"Marked", marked}}));
  } else {
    EXPECT_EQ(written, original) << "a Local bookmark is not kept in the document";
  }
  if (c.format == Format::kPalmDoc) {
    // txt2pdbdoc decodes every record after record 0 as text, bookmarks too:
    // it is given record 0 and the text records only.
    std::vector<std::string> records = ParseRecords(written);
    ASSERT_GE(records.size(), 2u);
    records.resize(std::min<std::size_t>(records.size(), GetBE(records[0], 8, 2) + 1u));
    WriteFileBytes(files_.File("text.pdb"), record_db_fixtures::BuildDb(records));
    int status = -1;
    const std::string decoded =
        RunPeer("txt2pdbdoc -d '" + files_.File("text.pdb") + "'", "", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(decoded, book_);
  }

  messages_.clear();
  // After a restart the bookmarks pop-up lists it and brings the reader back
  // to the marked screen.
  auto frame = ActiveWindow();
  KelpoView* view = Open(*frame, kBook, Layout::kToItsEnd);
  ASSERT_NE(view, nullptr);
  frame->action(Cmd::Home)->trigger();
  ASSERT_EQ(Top(view), 0u);
  // Ctrl+K, then the Bookmarks command of the menu bar.
  const QStringList expected{QStringLiteral("Marked")};
  EXPECT_EQ(JumpToFirstBookmark([&] { QTest::keyClick(view, Qt::Key_K, Qt::ControlModifier); }),
            expected);
  EXPECT_EQ(Top(view), marked) << "the screen that was marked, from its top";
  EXPECT_TRUE(Shows(view, markedLine));
  // From the screen just before it (the marked line right below its bottom)
  // the bookmark still brings the marked screen, not the one that ends there.
  view->PageUp(true);
  view->Render();
  ASSERT_LT(Top(view), marked);
  ASSERT_FALSE(Shows(view, markedLine + 1));
  EXPECT_EQ(JumpToFirstBookmark([&] { frame->action(Cmd::Bookmarks)->trigger(); }), expected);
  EXPECT_EQ(Top(view), marked) << "from the screen before it";
  ExpectReading(view);
  EXPECT_EQ(WholeText(view), book_);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

// The entries of a list as the view reads them: (name, position).
PosListEntries ListedBookmarks(KelpoView* view, int kind) {
  EngineObject* tv = view->textView();
  const auto list = static_cast<std::uint16_t>(Bookmark_ListOfKind(kind));
  const TextViewOps& ops = OpsOf<TextViewOps>(tv);
  std::uint16_t count = 0;
  EXPECT_EQ(ops.positionListCommand(tv, TextViewPosList::Count + list, 0, &count), kOk);
  PosListEntries out;
  const char** names = nullptr;
  if (count == 0 || IsFailure(ops.positionListCommand(tv, TextViewPosList::Names + list, 0,
                                                      static_cast<void*>(&names))))
    return out;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint32_t value = 0;
    EXPECT_EQ(ops.positionListCommand(tv, 0x50 + list, i, &value), kOk);
    out.emplace_back(names[i], value);
  }
  (void)ops.positionListCommand(tv, TextViewPosList::FreeNames + list, 0,
                                static_cast<void*>(names));
  return out;
}

// The same book in two windows: each reader goes to a place of their own and
// adds a bookmark there, then both close, in either order. Each bookmark was
// stored on the file as the other window left it: both are kept, the reading
// position is the one of the window that closed last, and nobody is told
// anything. A close that waits on the other window fails the run.
TEST_P(DocumentBookmarksTest, TwoWindowsOnOneBookKeepBothBookmarksInEitherCloseOrder) {
  const BookmarkCase c = GetParam();
  KELPO_REQUIRE_PEER(BookWriter(c.format));
  for (const bool firstClosesFirst : {true, false}) {
    SCOPED_TRACE(firstClosesFirst ? "the first window closes first" : "the second closes first");
    const std::string name = firstClosesFirst ? "shared-a.pdb" : "shared-b.pdb";
    const std::string path = WriteBook(c.format, name);
    messages_.clear();
    std::uint32_t alpha = 0, beta = 0;
    {
      // Neither window's store or close may wait on the other.
      HangWatchdog watchdog("two windows on one book");
      auto [first, second, one, two] = OpenInTwoWindows(name);
      ASSERT_NE(one, nullptr);
      ASSERT_NE(two, nullptr);
      for (int i = 0; i < 4; ++i)
        one->PageDown(true);
      one->Render();
      for (int i = 0; i < 8; ++i)
        two->PageDown(true);
      two->Render();
      alpha = Top(one);
      beta = Top(two);
      ASSERT_LT(alpha, beta);
      AddBookmarkIn(first.get(), one, c.kind, "alpha");
      AddBookmarkIn(second.get(), two, c.kind, "beta");
      (firstClosesFirst ? first : second).reset();
      (firstClosesFirst ? second : first).reset();
    }
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
    const PosListEntries both{{"alpha", alpha}, {"beta", beta}};
    if (c.kind == BookmarkKind::kDocument) {
      PosListEntries stored = StoredBookmarks(c.format, ReadFileBytes(path));
      std::sort(stored.begin(), stored.end());
      EXPECT_EQ(stored, both);
    }
    auto frame = ActiveWindow();
    KelpoView* view = Open(*frame, name, Layout::kToItsEnd);
    ASSERT_NE(view, nullptr);
    PosListEntries listed = ListedBookmarks(view, c.kind);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, both);
    EXPECT_EQ(Top(view), firstClosesFirst ? beta : alpha) << "the last window closed";
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  }
}

// One bookmark renamed in two windows: the first rename stored wins; the
// second window's rename, or delete, finds the name gone, leaves the
// bookmark as the first left it, names it in its message and shows the list
// as stored. The first window's new name begins with the old one, so a list
// that takes a name for any name it begins would find it and change it.
TEST_P(DocumentBookmarksTest, ABookmarkRenamedInAnotherWindowIsNamedAndLeftAsThatWindowLeftIt) {
  const BookmarkCase c = GetParam();
  KELPO_REQUIRE_PEER(BookWriter(c.format));
  for (const bool deleteIt : {false, true}) {
    SCOPED_TRACE(deleteIt ? "the second window deletes it" : "the second window renames it");
    const std::string name = deleteIt ? "conflict-delete.pdb" : "conflict-rename.pdb";
    WriteBook(c.format, name);
    HangWatchdog watchdog("renaming in two windows");
    TwoWindows w = OpenInTwoWindows(name);
    KelpoView* one = w.one;
    KelpoView* two = w.two;
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    for (auto [frame, view, label] :
         {std::tuple{w.first.get(), one, "alpha"}, std::tuple{w.second.get(), two, "beta"}}) {
      view->PageDown(true);
      view->Render();
      AddBookmarkIn(frame, view, c.kind, label);
    }
    // The first window renames "alpha" while the second one's edit dialog
    // still shows it.
    auto renameInFirst = [&] {
      return StoreIn(one, c.kind, [&] {
        DocBookmarkFind find{"alpha", 0};
        if (ListOp(one, DocBookmark::Find, c.kind, 0, &find) != kOk) return kFailed;
        DocBookmarkRename to{"alpha1"};
        return ListOp(one, DocBookmark::Rename, c.kind, find.index, &to);
      });
    };
    QStringList told;
    EditBookmarksIn(w.second.get(), two, [&](EditBookmarksDialog* d) {
      ShowKind(d, c.kind);
      const QList<QListWidgetItem*> rows = d->list()->findItems("alpha", Qt::MatchExactly);
      ASSERT_EQ(rows.size(), 1);
      d->list()->setCurrentItem(rows.front());
      ASSERT_EQ(renameInFirst(), kOk);
      std::shared_ptr<bool> renamed;
      if (!deleteIt) {
        renamed = WhenModal<RenameBookmarkDialog>([](RenameBookmarkDialog* r) {
          r->nameEdit()->setText(QStringLiteral("alpha2"));
          QTest::keyClick(r, Qt::Key_Return);
        });
      }
      // The message is answered here, not by the fixture's answering of
      // every message.
      StopAcceptingMessages();
      auto message = WhenModal<QMessageBox>([&](QMessageBox* box) {
        told << box->text();
        box->accept();
      });
      (deleteIt ? d->deleteButton() : d->renameButton())->click();
      AcceptEveryMessage();
      if (renamed) {
        EXPECT_TRUE(*renamed);
      }
      EXPECT_TRUE(*message);
      QStringList shown = Rows(d);
      shown.sort();
      EXPECT_EQ(shown, (QStringList{"alpha1", "beta"})) << "the list as stored";
      d->accept();
    });
    EXPECT_EQ(told, QStringList(QString::fromUtf8(BookmarkText::kChangedElsewhere)
                                    .replace(QStringLiteral("%s"), QStringLiteral("alpha"))));
    w.first.reset();
    w.second.reset();
    auto frame = ActiveWindow();
    KelpoView* view = Open(*frame, name, Layout::kToItsEnd);
    ASSERT_NE(view, nullptr);
    QStringList stored;
    for (const auto& [entry, position] : ListedBookmarks(view, c.kind))
      stored << QString::fromStdString(entry);
    stored.sort();
    EXPECT_EQ(stored, (QStringList{"alpha1", "beta"}));
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  }
}

// A name that another window added after this window's list was read: this
// window had no cause to ask before it stored, so the store itself finds the
// name taken, stores nothing and asks. No leaves the other window's bookmark
// where it was put; Yes moves it to this window's place. Either way the book
// holds one bookmark of the name.
TEST_P(DocumentBookmarksTest, ANameAnotherWindowAddedIsReplacedOnlyWhenTheUserSaysSo) {
  const BookmarkCase c = GetParam();
  KELPO_REQUIRE_PEER(BookWriter(c.format));
  const std::string name = "same-name.pdb";
  WriteBook(c.format, name);
  HangWatchdog watchdog("one name added in two windows");
  TwoWindows w = OpenInTwoWindows(name);
  ASSERT_NE(w.one, nullptr);
  ASSERT_NE(w.two, nullptr);
  for (int i = 0; i < 4; ++i)
    w.one->PageDown(true);
  w.one->Render();
  for (int i = 0; i < 8; ++i)
    w.two->PageDown(true);
  w.two->Render();
  const std::uint32_t first = Top(w.one), second = Top(w.two);
  ASSERT_LT(first, second);
  for (const auto& [label, answer] :
       {std::pair{"alpha", QMessageBox::No}, std::pair{"beta", QMessageBox::Yes}}) {
    SCOPED_TRACE(label);
    AddBookmarkIn(w.first.get(), w.one, c.kind, label);
    // The second window's list was read before the first stored the name.
    DocBookmarkFind find{label, 0};
    ASSERT_EQ(ListOp(w.two, DocBookmark::Find, c.kind, 0, &find), kNotFound);
    StopAcceptingMessages();
    QStringList asked;
    auto question = WhenModal<QMessageBox>([&asked, answer = answer](QMessageBox* box) {
      asked << box->text();
      box->button(answer)->click();
    });
    AddBookmarkIn(w.second.get(), w.two, c.kind, label);
    AcceptEveryMessage();
    EXPECT_TRUE(*question);
    EXPECT_EQ(asked, QStringList(ReplaceQuestion(label)));
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  // The second window reads the book as it stored it last.
  const PosListEntries expected{{"alpha", first}, {"beta", second}};
  PosListEntries listed = ListedBookmarks(w.two, c.kind);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
  if (c.kind == BookmarkKind::kDocument) {
    PosListEntries stored = StoredBookmarks(c.format, ReadFileBytes(files_.File(name)));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
  }
}

// Delete All deletes the bookmarks the list showed; one that another window
// stored while the dialog was open stays.
TEST_P(DocumentBookmarksTest, DeleteAllKeepsABookmarkAnotherWindowAddedMeanwhile) {
  const BookmarkCase c = GetParam();
  KELPO_REQUIRE_PEER(BookWriter(c.format));
  const std::string name = "delete-all.pdb";
  WriteBook(c.format, name);
  HangWatchdog watchdog("Delete All beside another window");
  TwoWindows w = OpenInTwoWindows(name);
  ASSERT_NE(w.one, nullptr);
  ASSERT_NE(w.two, nullptr);
  AddBookmarkIn(w.first.get(), w.one, c.kind, "alpha");
  AddBookmarkIn(w.second.get(), w.two, c.kind, "beta");
  EditBookmarksIn(w.second.get(), w.two, [&](EditBookmarksDialog* d) {
    ShowKind(d, c.kind);
    ASSERT_EQ(Rows(d), (QStringList{"alpha", "beta"}));
    ASSERT_EQ(StoreIn(w.one, c.kind,
                      [&] {
                        char added[] = "gamma";
                        return ListOp(w.one, TextViewPosList::InsertHere, c.kind,
                                      TextViewPosList::Append, added);
                      }),
              kOk);
    StopAcceptingMessages();
    auto asked = WhenModal<QMessageBox>([](QMessageBox* box) {
      EXPECT_EQ(box->text(), QString::fromUtf8(BookmarkText::kConfirmDeleteAll));
      box->button(QMessageBox::Yes)->click();
    });
    d->deleteAllButton()->click();
    AcceptEveryMessage();
    EXPECT_TRUE(*asked);
    EXPECT_EQ(Rows(d), QStringList{"gamma"}) << "the list as stored";
    d->accept();
  });
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  PosListEntries listed = ListedBookmarks(w.two, c.kind);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.front().first, "gamma");
}

// Another window stores bookmarks: this window's Bookmarks pop-up and its
// Edit Bookmarks list, shown afterwards, hold them (the file read again, as
// it was stored), each in the order of the list.
TEST_P(DocumentBookmarksTest, TheMenuAndTheListShowWhatAnotherWindowStored) {
  const BookmarkCase c = GetParam();
  KELPO_REQUIRE_PEER(BookWriter(c.format));
  const std::string name = "shown.pdb";
  WriteBook(c.format, name);
  HangWatchdog watchdog("lists beside another window");
  TwoWindows w = OpenInTwoWindows(name);
  ASSERT_NE(w.one, nullptr);
  ASSERT_NE(w.two, nullptr);
  AddBookmarkIn(w.first.get(), w.one, c.kind, "alpha");
  AddBookmarkIn(w.second.get(), w.two, c.kind, "beta");
  w.first->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.first.get()));
  EXPECT_EQ(JumpToFirstBookmark([&] { w.first->action(Cmd::Bookmarks)->trigger(); }),
            (QStringList{"alpha", "beta"}));
  AddBookmarkIn(w.second.get(), w.two, c.kind, "gamma");
  EditBookmarksIn(w.first.get(), w.one, [&](EditBookmarksDialog* d) {
    ShowKind(d, c.kind);
    EXPECT_EQ(Rows(d), (QStringList{"alpha", "beta", "gamma"}));
    d->accept();
  });
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

// A row's bookmark is changed by its name, wherever another window's change
// has put it in the list since the dialog was filled: a row added or removed
// above it moves it to another index.
TEST_P(DocumentBookmarksTest, AChangeReachesTheRowsBookmarkAfterAnotherWindowMovedItsIndex) {
  const BookmarkCase c = GetParam();
  KELPO_REQUIRE_PEER(BookWriter(c.format));
  enum class Edit { kDelete, kRename, kUp, kDown };
  struct RowCase {
    const char* what;
    bool addAbove;  // the other window adds "first" at the top, else deletes "alpha"
    const char* row;
    Edit edit;
    QStringList stored;  // worked out by hand from alpha, beta, gamma
  };
  const RowCase cases[] = {
      {"delete after a row above went", false, "beta", Edit::kDelete, {"gamma"}},
      {"rename after a row came above",
       true,
       "beta",
       Edit::kRename,
       {"first", "alpha", "delta", "gamma"}},
      {"down after a row came above",
       true,
       "beta",
       Edit::kDown,
       {"first", "alpha", "gamma", "beta"}},
      {"up after a row above went", false, "gamma", Edit::kUp, {"gamma", "beta"}},
  };
  int n = 0;
  for (const RowCase& rc : cases) {
    SCOPED_TRACE(rc.what);
    const std::string name = "rows-" + std::to_string(n++) + ".pdb";
    WriteBook(c.format, name);
    HangWatchdog watchdog("a change after another window's");
    messages_.clear();
    TwoWindows w = OpenInTwoWindows(name);
    ASSERT_NE(w.one, nullptr);
    ASSERT_NE(w.two, nullptr);
    AddBookmarkIn(w.first.get(), w.one, c.kind, "alpha");
    AddBookmarkIn(w.first.get(), w.one, c.kind, "beta");
    AddBookmarkIn(w.second.get(), w.two, c.kind, "gamma");
    auto otherWindow = [&] {
      return StoreIn(w.one, c.kind, [&] {
        if (rc.addAbove) {
          const std::uint32_t at = Top(w.one);
          const DocBookmarkInsert added{"first", &at};
          return ListOp(w.one, DocBookmark::Insert, c.kind, 0,
                        const_cast<DocBookmarkInsert*>(&added));
        }
        DocBookmarkFind find{"alpha", 0};
        if (ListOp(w.one, DocBookmark::Find, c.kind, 0, &find) != kOk) return kFailed;
        return ListOp(w.one, DocBookmark::Delete, c.kind, find.index, nullptr);
      });
    };
    EditBookmarksIn(w.second.get(), w.two, [&](EditBookmarksDialog* d) {
      ShowKind(d, c.kind);
      ASSERT_EQ(Rows(d), (QStringList{"alpha", "beta", "gamma"}));
      d->list()->setCurrentRow(static_cast<int>(Rows(d).indexOf(QString::fromUtf8(rc.row))));
      ASSERT_EQ(otherWindow(), kOk);
      switch (rc.edit) {
        case Edit::kDelete:
          d->deleteButton()->click();
          break;
        case Edit::kRename: {
          auto renamed = WhenModal<RenameBookmarkDialog>([](RenameBookmarkDialog* r) {
            r->nameEdit()->setText(QStringLiteral("delta"));
            QTest::keyClick(r, Qt::Key_Return);
          });
          d->renameButton()->click();
          EXPECT_TRUE(*renamed);
          break;
        }
        case Edit::kUp:
          d->upButton()->click();
          break;
        case Edit::kDown:
          d->downButton()->click();
          break;
      }
      EXPECT_EQ(Rows(d), rc.stored) << "the list as stored";
      d->accept();
    });
    QStringList stored;
    for (const auto& [entry, position] : ListedBookmarks(w.two, c.kind))
      stored << QString::fromStdString(entry);
    EXPECT_EQ(stored, rc.stored);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormatAndKind, DocumentBookmarksTest,
    testing::Values(BookmarkCase{"NativeDocument", Format::kNative, BookmarkKind::kDocument},
                    BookmarkCase{"NativeLocal", Format::kNative, BookmarkKind::kLocal},
                    BookmarkCase{"RaZoDocument", Format::kRaZo, BookmarkKind::kDocument},
                    BookmarkCase{"RaZoLocal", Format::kRaZo, BookmarkKind::kLocal},
                    BookmarkCase{"PalmDocDocument", Format::kPalmDoc, BookmarkKind::kDocument},
                    BookmarkCase{"PalmDocLocal", Format::kPalmDoc, BookmarkKind::kLocal}),
    CaseName);

// What each kind of book keeps: Document, Local, Global.
struct KindsCase {
  const char* name;
  Format format;
  std::vector<bool> kept;
};

class BookmarkKindsTest : public testing::TestWithParam<KindsCase>, public BookWindowsFixture {};

std::string KindsCaseName(const testing::TestParamInfo<KindsCase>& info) {
  return info.param.name;
}

// Each kind of bookmark added through Ctrl+B in each kind of book. One the
// book keeps is offered, stored and listed again after a restart; one it
// cannot keep is greyed out in both dialogs, which start on a kind it keeps,
// and chosen anyway it is refused with the reason and leaves the file as it
// was. Nothing is dropped without a word.
TEST_P(BookmarkKindsTest, EveryKindIsStoredOrRefusedWithTheReason) {
  const KindsCase c = GetParam();
  if (c.format != Format::kText) {
    KELPO_REQUIRE_PEER(BookWriter(c.format));
  }
  const std::string name = c.format == Format::kText ? "plain.txt" : kBook;
  const std::string path = WriteBook(c.format, name);
  // A new document remembers Document: the dialogs start there, or on Local
  // where the book keeps no Document list.
  const int start =
      c.kept[BookmarkKind::kDocument] ? BookmarkKind::kDocument : BookmarkKind::kLocal;
  // Refused for what the book is, not as read-only: it is writable.
  const char* const refused[BookmarkKind::kCount] = {
      "This document can not keep Document bookmarks, so the bookmark was not added.",
      "Local bookmarks can not be added: no local settings are kept for this document.",
      "This document can not keep Global bookmarks, so the bookmark was not added."};
  PosListEntries marks[BookmarkKind::kCount];
  {
    auto frame = ActiveWindow();
    KelpoView* view = Open(*frame, name, Layout::kToItsEnd);
    ASSERT_NE(view, nullptr);
    EditBookmarksIn(frame.get(), view, [&](EditBookmarksDialog* d) {
      EXPECT_EQ(Offered(d->kindBox()), c.kept) << "Edit Bookmarks";
      EXPECT_EQ(d->kindBox()->currentIndex(), start) << "Edit Bookmarks";
      d->accept();
    });
    auto shown = WhenModal<AddBookmarkDialog>([&](AddBookmarkDialog* d) {
      EXPECT_EQ(Offered(d->kindBox()), c.kept) << "Add Bookmark";
      EXPECT_EQ(d->kind(), start) << "Add Bookmark";
      d->reject();
    });
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(*shown);

    for (int kind = 0; kind < BookmarkKind::kCount; ++kind) {
      SCOPED_TRACE(kind);
      view->PageDown(true);
      view->Render();
      messages_.clear();
      const std::string before = ReadFileBytes(path);
      const std::string mark = "mark" + std::to_string(kind);
      AddBookmarkIn(frame.get(), view, kind, mark.c_str());
      if (c.kept[kind]) {
        EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
        marks[kind] = {{mark, Top(view)}};
        EXPECT_EQ(ListedBookmarks(view, kind), marks[kind]);
      } else {
        EXPECT_EQ(messages_, QStringList(QString::fromUtf8(refused[kind])));
        EXPECT_EQ(ReadFileBytes(path), before) << "nothing stored";
      }
    }
    if (c.kept[BookmarkKind::kDocument] && c.format != Format::kText) {
      EXPECT_EQ(StoredBookmarks(c.format, ReadFileBytes(path)), marks[BookmarkKind::kDocument]);
    }
  }
  messages_.clear();
  auto frame = ActiveWindow();
  KelpoView* view = Open(*frame, name, Layout::kToItsEnd);
  ASSERT_NE(view, nullptr);
  for (int kind = 0; kind < BookmarkKind::kCount; ++kind) {
    if (c.kept[kind]) {
      EXPECT_EQ(ListedBookmarks(view, kind), marks[kind]) << "after a restart, kind " << kind;
    }
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, BookmarkKindsTest,
    testing::Values(KindsCase{"PlainText", Format::kText, {false, true, false}},
                    KindsCase{"PalmDoc", Format::kPalmDoc, {true, true, false}},
                    KindsCase{"RaZo", Format::kRaZo, {true, true, true}},
                    KindsCase{"Native", Format::kNative, {true, true, true}}),
    KindsCaseName);

}  // namespace
