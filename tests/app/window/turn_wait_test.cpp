// A change stored while another copy of the reader holds the file's writers'
// turn, through the real window: the window goes on painting while it waits,
// a wait longer than a moment shows the "Waiting to Save..." dialog naming
// the file, Cancel or Escape ends the wait at once with the change unstored
// and told, and without a Cancel the change is stored once the other copy
// lets go. Keys typed and windows closed meanwhile are handled after the
// wait. A bookmark and an annotation, each both ways; and a message that
// names a file whose name holds "%s".
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/core/annotation_rules.h"
#include "app/core/bookmark_rules.h"
#include "app/core/commands.h"
#include "app/dialogs/annotation_dialogs.h"
#include "app/dialogs/bookmark_dialogs.h"
#include "app/program/reader_dialogs.h"
#include "app/window/kelpo_view.h"
#include "app/window/main_frame.h"
#include "app/window/progress_dialog.h"
#include "app/window/turn_wait.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/file_turn.h"
#include "engine/stores/annot_store.h"
#include "engine/view/text_view.h"
#include "tests/app/support/dialog_driver.h"
#include "tests/app/support/hang_ceiling.h"
#include "tests/app/support/reader_fixture.h"
#include "tests/support/child_watchdog.h"
#include "tests/support/native_writer.h"
#include "tests/support/peer.h"
#include "tests/support/wide_text.h"

namespace {

// Counts the paint events of a widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Runs then(true) once condition holds, checked every few milliseconds (also
// inside a wait's event processing); then(false) when it never does (the
// ceiling only ends a hang). The check goes with context.
void WhenTrue(QObject* context, std::function<bool()> condition, std::function<void(bool)> then) {
  auto* timer = new QTimer(context);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, condition, then, clock] {
    const bool met = condition();
    if (!met && clock->elapsed() < kHangCeilingMs / 4) return;
    timer->stop();
    timer->deleteLater();
    then(met);
  });
  timer->start();
}

// The first text position the view shows.
std::uint32_t Top(KelpoView* view) {
  std::uint32_t offset = 0;
  EXPECT_EQ(OpsOf<TextViewOps>(view->textView()).control(view->textView(), 1, 0, &offset), kOk);
  return offset;
}

// The notes of an annotations file, counted from the file itself.
int NoteCount(const std::string& path) {
  AnnotStore* store = nullptr;
  if (AnnotStore_Open(U16(path).c_str(), 0, kAnnotOpenRead, &store) != kOk) return -1;
  std::uint16_t count = 0;
  EXPECT_EQ(AnnotStore_GetCount(store, &count), kOk);
  EXPECT_EQ(AnnotStore_Close(store), kOk);
  return count;
}

// What the test saw while a store waited.
struct Seen {
  bool dialog = false;    // the wait's dialog came up
  QString text;           // what it said
  bool painted = false;   // the view painted again while it waited
  bool closeHeld = true;  // the document's window did not close while it waited
  bool fallback = false;  // the holder had to be let go to end a hang
};

class TurnWaitTest : public ReaderTest {
 protected:
  void SetUp() override {
    KELPO_REQUIRE_PEER("python3");
    AcceptEveryMessage();
    // A holder that shows no progress is waited for as long as the test
    // needs: only the test ends the wait.
    FileTurn_SetWaitLimit(kHangCeilingMs);
  }
  void TearDown() override {
    FileTurn_SetWaitLimit(kFileTurnWaitMs);
    FileTurn_RefuseLocks(false);
  }

  // A native book of numbered lines.
  std::string NativeBook(const std::string& name) {
    std::string text;
    for (int i = 1; i <= 400; ++i)
      text += "Line " + std::to_string(i) + " of a book that another copy is saving.\n";
    std::string error;
    const std::string file = native_tool::Write("{}", text, &error);
    EXPECT_FALSE(file.empty()) << error;
    WriteFile(name, file);
    return files_.File(name);
  }

  // Runs store (which makes a change through the window) while another
  // process holds the turn of `held`. Once the wait's dialog is up: the view
  // is asked to paint an area again, a Page Down is typed into it and its
  // window is asked to close (with closeWindow); once it has painted, the
  // wait is ended by Escape (cancel) or by the holder letting
  // go. Escape is typed into the view, where the keyboard was. Answers
  // whether the holder still held when store returned.
  bool StoreWhileHeld(const std::string& held, KelpoView* view, bool cancel, bool closeWindow,
                      const std::function<void()>& store, Seen* seen) {
    const std::u16string wide = U16(held);
    holder_ = std::make_unique<HeldInChild>([&] {
      static FileTurn turn;  // held until the child ends
      return FileTurn_Take(wide.c_str(), &turn) == kOk;
    });
    EXPECT_TRUE(holder_->held());
    counter_ = std::make_unique<PaintCounter>(view->viewport());
    returned_ = false;
    QPointer<QMdiSubWindow> window = qobject_cast<QMdiSubWindow*>(view->parentWidget());
    auto shown = WhenModal<ProgressDialog>([=, this](ProgressDialog* dialog) {
      seen->dialog = dialog == TurnWait_Dialog() && dialog->kind() == ProgressDialog::Kind::Turn;
      if (dialog->messageLabel() != nullptr) seen->text = dialog->messageLabel()->text();
      KeepPicture(dialog->window(), QStringLiteral("turn_wait_dialog"));
      const int before = counter_->paints;
      view->viewport()->update(QRect(0, 0, 200, 100));
      if (!cancel) QTest::keyClick(view, Qt::Key_PageDown);
      if (closeWindow && window != nullptr) seen->closeHeld = !window->close();
      WhenTrue(
          dialog, [this, before] { return counter_->paints > before; },
          [=, this, dialog = QPointer<ProgressDialog>(dialog)](bool painted) {
            seen->painted = painted;
            // Escape where the keyboard was before the wait: a window
            // manager need not give the dialog the focus.
            if (cancel && dialog != nullptr)
              QTest::keyClick(view, Qt::Key_Escape);
            else
              holder_.reset();
          });
    });
    // A wait that the dialog did not end ends here, failing the test.
    WhenTrue(
        view->window(), [this] { return returned_; },
        [this, seen](bool over) {
          if (over) return;
          seen->fallback = true;
          holder_.reset();
        });
    {
      HangWatchdog watchdog("a store while another copy holds the turn");
      store();
    }
    const bool stillHeld = holder_ != nullptr;
    returned_ = true;
    EXPECT_TRUE(*shown) << "the wait's dialog";
    holder_.reset();
    return stillHeld;
  }

  // Adds a Document bookmark named name at the view's place through Ctrl+B.
  static void AddDocumentBookmark(KelpoView* view, const QString& name) {
    auto added = WhenModal<AddBookmarkDialog>([name](AddBookmarkDialog* d) {
      d->kindBox()->setCurrentIndex(BookmarkKind::kDocument);
      d->nameEdit()->setText(name);
      QTest::keyClick(d, Qt::Key_Return);
    });
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(*added);
  }

  // Annotates two lines' worth from the top left of the text: dragged in
  // select mode, Annotate from the selection's menu, OK in the dialog.
  static void Annotate(MainFrame& frame, KelpoView* view) {
    QMenu* menu = DragSelect(frame, view, QPoint(8, 6), QPoint(160, 30));
    ASSERT_NE(menu, nullptr) << "the selection's menu";
    ASSERT_EQ(menu->actions().size(), 2);
    QAction* annotate = menu->actions()[1];
    menu->close();
    auto written = WhenModal<AnnotationDialog>([](AnnotationDialog* d) {
      d->commentEdit()->setPlainText(QStringLiteral("a note"));
      d->accept();
    });
    annotate->trigger();
    EXPECT_TRUE(*written);
  }

  std::unique_ptr<HeldInChild> holder_;
  std::unique_ptr<PaintCounter> counter_;
  bool returned_ = false;

  static std::string Cancelled(const std::string& file) {
    return "The wait for another window or copy of the reader to finish saving \"" + file +
           "\" was cancelled, so this change was not stored.";
  }
};

// Cancelled (Escape): the wait ends while the other copy still holds the
// book, nothing is written, the user is told, and the document's window that
// was asked to close meanwhile closes once the wait is over.
TEST_F(TurnWaitTest, ABookmarkWaitIsShownAndEscapeEndsItUnstored) {
  const std::string book = NativeBook("book.pdb");
  auto frame = ActiveWindow();
  KelpoView* view = Open(*frame, "book.pdb", Layout::kToItsEnd);
  ASSERT_NE(view, nullptr);
  const std::string before = ReadFileBytes(book);
  messages_.clear();
  Seen seen;
  const bool stillHeld = StoreWhileHeld(
      book, view, /*cancel=*/true, /*closeWindow=*/true,
      [&] { AddDocumentBookmark(view, QStringLiteral("not now")); }, &seen);
  EXPECT_TRUE(seen.dialog);
  EXPECT_TRUE(seen.text.contains(QStringLiteral("Another window or copy of the reader is saving")));
  EXPECT_TRUE(seen.text.contains(QString::fromStdString(book))) << seen.text.toStdString();
  EXPECT_TRUE(seen.painted) << "the window painted while it waited";
  EXPECT_TRUE(seen.closeHeld) << "the window closed while it waited";
  EXPECT_FALSE(seen.fallback) << "Escape did not end the wait";
  EXPECT_TRUE(stillHeld) << "the wait ended with the holder, not with Escape";
  EXPECT_EQ(messages_.join('\n').toStdString(), Cancelled(book));
  EXPECT_TRUE(ReadFileBytes(book) == before) << "the book was written";
  // The close asked for during the wait comes after it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return frame->area()->subWindowList().isEmpty(); },
                              kHangCeilingMs / 4));
}

// Without a Cancel: the bookmark is stored where it was asked for once the
// other copy lets go, and the Page Down typed during the wait moves the view
// after it.
TEST_F(TurnWaitTest, ABookmarkWaitEndsWithTheHolderAndTheBookmarkIsStored) {
  const std::string book = NativeBook("book.pdb");
  auto frame = ActiveWindow();
  KelpoView* view = Open(*frame, "book.pdb", Layout::kToItsEnd);
  ASSERT_NE(view, nullptr);
  const std::uint32_t top = Top(view);
  messages_.clear();
  Seen seen;
  (void)StoreWhileHeld(
      book, view, /*cancel=*/false, /*closeWindow=*/false,
      [&] { AddDocumentBookmark(view, QStringLiteral("waited")); }, &seen);
  EXPECT_TRUE(seen.dialog);
  EXPECT_TRUE(seen.painted);
  EXPECT_FALSE(seen.fallback);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  // Read back from the file by a view of its own.
  auto other = ActiveWindow();
  KelpoView* reread = Open(*other, "book.pdb", Layout::kToItsEnd);
  ASSERT_NE(reread, nullptr);
  std::uint16_t count = 0;
  EngineObject* tv = reread->textView();
  const auto list = static_cast<std::uint16_t>(Bookmark_ListOfKind(BookmarkKind::kDocument));
  ASSERT_EQ(
      OpsOf<TextViewOps>(tv).positionListCommand(tv, TextViewPosList::Count + list, 0, &count),
      kOk);
  ASSERT_EQ(count, 1) << "the bookmark is in the book";
  std::uint32_t at = 0;
  EXPECT_EQ(OpsOf<TextViewOps>(tv).positionListCommand(tv, 0x50 + list, 0, &at), kOk);
  EXPECT_EQ(at, top) << "where it was asked for, before the Page Down";
  // The key typed during the wait reached the view after it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Top(view) > top; }, kHangCeilingMs / 4));
}

// An annotation, both ways: Cancel leaves the notes file as it was and says
// so; without it the note is stored once the other copy lets go.
TEST_F(TurnWaitTest, AnAnnotationWaitIsShownAndEndedEitherWay) {
  std::string text;
  for (int i = 0; i < 80; ++i)
    text += "Paragraph " + std::to_string(i) +
            " runs on with words so that every line is filled from margin to margin.\n";
  WriteFile("book.txt", text);
  const std::string notes = files_.File("notes.kpa");
  ASSERT_EQ(Annotation_ReplaceFile(U16(notes)), kOk);
  auto frame = ActiveWindow();
  KelpoView* view = Open(*frame, "book.txt");
  ASSERT_NE(view, nullptr);
  std::u16string bound = U16(notes);
  ASSERT_EQ(OpsOf<TextViewOps>(view->textView())
                .annotCommand(view->textView(), TextViewAnnot::SetPath,
                              static_cast<std::uint32_t>(bound.size()), bound.data()),
            kOk);
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "waited for");
    const std::string before = ReadFileBytes(notes);
    messages_.clear();
    Seen seen;
    const bool stillHeld = StoreWhileHeld(
        notes, view, cancel, /*closeWindow=*/false, [&] { Annotate(*frame, view); }, &seen);
    EXPECT_TRUE(seen.dialog);
    EXPECT_TRUE(seen.text.contains(QString::fromStdString(notes))) << seen.text.toStdString();
    EXPECT_TRUE(seen.painted);
    EXPECT_FALSE(seen.fallback);
    if (cancel) {
      EXPECT_TRUE(stillHeld);
      EXPECT_EQ(messages_.join('\n').toStdString(), Cancelled(notes));
      EXPECT_TRUE(ReadFileBytes(notes) == before) << "the notes were written";
    } else {
      EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
      EXPECT_EQ(NoteCount(notes), 1);
    }
  }
}

// A book whose name holds "%s", in a folder that cannot hold the turn: the
// message names the book and the folder as they are, the system's reason in
// its place.
TEST_F(TurnWaitTest, AMessageNamesAFileWhoseNameHoldsPercentS) {
  const std::string book = NativeBook("50%s off.pdb");
  auto frame = ActiveWindow();
  KelpoView* view = Open(*frame, "50%s off.pdb", Layout::kToItsEnd);
  ASSERT_NE(view, nullptr);
  const std::string before = ReadFileBytes(book);
  // Something else at the turn's lock file name: it stands in the way of the
  // turn, named with its owner.
  const std::string lock = files_.File(".50%s off.pdb.kelpo-turn");
  ASSERT_EQ(symlink(files_.File("elsewhere").c_str(), lock.c_str()), 0);
  messages_.clear();
  AddDocumentBookmark(view, QStringLiteral("no turn"));
  ASSERT_EQ(unlink(lock.c_str()), 0);
  const passwd* owner = getpwuid(getuid());
  EXPECT_EQ(messages_.join('\n').toStdString(),
            "\"" + book + "\" could not be written (the lock file " + lock + " of user " +
                (owner != nullptr ? owner->pw_name : std::to_string(getuid())) +
                " stands in the way of the turn that windows and copies of the reader take to "
                "save into it: " +
                std::strerror(ELOOP) + "), so nothing was stored in it.");
  EXPECT_TRUE(ReadFileBytes(book) == before) << "the book was written";
}

}  // namespace
