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
#include <QCursor>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
#include "tests/app/support/x_input.h"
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

// Whether the wait's dialog is on show.
bool WaitShown() {
  return TurnWait_Dialog() != nullptr && TurnWait_Dialog()->isVisible();
}

// Runs act once the wait's dialog is on show (the flag then turns true).
std::shared_ptr<bool> WhenWaitShown(std::function<void(ProgressDialog*)> act) {
  auto ran = std::make_shared<bool>(false);
  WhenTrue(qApp, WaitShown, [act, ran](bool shown) {
    if (!shown) return;
    *ran = true;
    act(TurnWait_Dialog());
  });
  return ran;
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
    auto shown = WhenWaitShown([=, this](ProgressDialog* dialog) {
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

  // The Document bookmarks stored in the book `name` of the test's folder,
  // read back by a view of its own in a window of its own (-1 when none
  // opens); at: the place of the first.
  int StoredBookmarks(const std::string& name, std::uint32_t* at = nullptr) {
    auto other = ActiveWindow();
    KelpoView* reread = Open(*other, name, Layout::kToItsEnd);
    if (reread == nullptr) return -1;
    std::uint16_t count = 0;
    EngineObject* tv = reread->textView();
    const auto list = static_cast<std::uint16_t>(Bookmark_ListOfKind(BookmarkKind::kDocument));
    EXPECT_EQ(
        OpsOf<TextViewOps>(tv).positionListCommand(tv, TextViewPosList::Count + list, 0, &count),
        kOk);
    if (at != nullptr && count > 0)
      EXPECT_EQ(OpsOf<TextViewOps>(tv).positionListCommand(tv, 0x50 + list, 0, at), kOk);
    return count;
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
  std::uint32_t at = 0;
  ASSERT_EQ(StoredBookmarks("book.pdb", &at), 1) << "the bookmark is in the book";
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

// The wait hook with a clock the test sets: each look of a wait goes to the
// real hook with the test's time, after the test's step for that look.
struct TestClock {
  std::uint32_t ms = 0;
  std::function<void(int look)> step;
  int looks = 0;
  bool shown = false;  // the wait's dialog was on show after a look
};
TestClock* g_clock = nullptr;

bool ClockedHook(void*, const char16_t* path, std::uint32_t waitedMs) {
  if (waitedMs == kFileTurnWaitOver || g_clock == nullptr)
    return TurnWait_Hook(nullptr, path, waitedMs);
  ++g_clock->looks;
  if (g_clock->step) g_clock->step(g_clock->looks);
  const bool go = TurnWait_Hook(nullptr, path, g_clock->ms);
  if (WaitShown()) g_clock->shown = true;
  return go;
}

// The clocked hook, for as long as it lives.
class ClockedWait {
 public:
  explicit ClockedWait(TestClock* clock) {
    g_clock = clock;
    FileTurn_SetWaitHook(&ClockedHook, nullptr);
  }
  ~ClockedWait() {
    FileTurn_SetWaitHook(&TurnWait_Hook, nullptr);
    g_clock = nullptr;
  }
  ClockedWait(const ClockedWait&) = delete;
  ClockedWait& operator=(const ClockedWait&) = delete;
};

// Steps run one after another while a store waits: each waits for its
// condition (checked every few milliseconds), then acts. A condition that
// never holds fails the test and runs the fallback (which ends the wait).
class Script {
 public:
  explicit Script(std::function<void()> fallback) : fallback_(std::move(fallback)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  }
  Script& Then(const char* what, std::function<bool()> ready, std::function<void()> act) {
    steps_.push_back({what, std::move(ready), std::move(act)});
    return *this;
  }
  // Starts the steps (again does nothing).
  void Start() {
    if (started_) return;
    started_ = true;
    clock_.start();
    timer_.start();
  }

 private:
  struct Step {
    const char* what;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  void Tick() {
    if (next_ >= steps_.size()) {
      timer_.stop();
      return;
    }
    Step& step = steps_[next_];
    if (step.ready()) {
      ++next_;
      clock_.restart();
      step.act();
      return;
    }
    if (clock_.elapsed() < kHangCeilingMs / 8) return;
    timer_.stop();
    ADD_FAILURE() << "never came: " << step.what;
    fallback_();
  }

  std::function<void()> fallback_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool started_ = false;
  QElapsedTimer clock_;
  QTimer timer_;
};

// Counts the presses of one key that reach a widget.
class KeyCount : public QObject {
 public:
  KeyCount(QWidget* widget, int key) : key_(key) { widget->installEventFilter(this); }
  int presses = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == key_)
      ++presses;
    return false;
  }

 private:
  int key_;
};

// Counts the close requests that reach a window (installed during a wait, it
// sees them before the wait does).
class CloseCount : public QObject {
 public:
  explicit CloseCount(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~CloseCount() override { qApp->removeEventFilter(this); }
  int closes = 0;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Close && (object == window_ || object == window_->windowHandle()))
      ++closes;
    return false;
  }

 private:
  QWidget* window_;
};

// The wait's Cancel button.
QPushButton* CancelOf(ProgressDialog* dialog) {
  auto* box = dialog->findChild<QDialogButtonBox*>();
  return box != nullptr ? box->button(QDialogButtonBox::Cancel) : nullptr;
}

// What the user does while a bookmark waits for the book's turn, offscreen
// through the toolkit and, on the X platform under a window manager, through
// the X server (xdotool), as a user's desktop delivers it.
class TurnWaitInputTest : public TurnWaitTest {
 protected:
  void SetUp() override {
    TurnWaitTest::SetUp();
    if (IsSkipped()) return;
    onX_ = x_input::Available();
    if (HasFailure()) return;
    book_ = NativeBook("book.pdb");
    frame_ = ActiveWindow();
    view_ = Open(*frame_, "book.pdb", Layout::kToItsEnd);
    ASSERT_NE(view_, nullptr);
    messages_.clear();
  }
  void TearDown() override {
    holder_.reset();
    TurnWaitTest::TearDown();
  }

  // Another process holds the book's turn until LetGo.
  void Hold() {
    const std::u16string wide = U16(book_);
    holder_ = std::make_unique<HeldInChild>([&] {
      static FileTurn turn;  // held until the child ends
      return FileTurn_Take(wide.c_str(), &turn) == kOk;
    });
    EXPECT_TRUE(holder_->held());
  }
  void LetGo() { holder_.reset(); }

  // Adds a Document bookmark named name through the window while the turn
  // is held; answers whether the holder still held when the store returned.
  bool StoreBookmark(const QString& name) {
    // The window has the keyboard again (a dialog closed before need not
    // give it back).
    frame_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
    view_->setFocus();
    returned_ = false;
    {
      HangWatchdog watchdog("a bookmark stored while another copy holds the turn");
      AddDocumentBookmark(view_, name);
    }
    returned_ = true;
    return holder_ != nullptr;
  }

  // Types keys (xdotool's names) into the window that has the keyboard.
  void Type(const QStringList& keys, QWidget* offscreenTarget) {
    if (onX_) {
      run_ = x_input::Xdotool(QStringList{QStringLiteral("key")} + keys);
      return;
    }
    for (const QString& name : keys) {
      QWidget* to =
          QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : offscreenTarget;
      if (name == QLatin1String("ctrl+b"))
        QTest::keyClick(to, Qt::Key_B, Qt::ControlModifier);
      else
        QTest::keyClick(to, name == QLatin1String("Next")     ? Qt::Key_PageDown
                            : name == QLatin1String("space")  ? Qt::Key_Space
                            : name == QLatin1String("Return") ? Qt::Key_Return
                            : name == QLatin1String("Tab")    ? Qt::Key_Tab
                                                              : Qt::Key_Escape);
    }
  }
  // Whether what Type started is over and `keys` key presses of the X
  // server reached this process.
  bool Taken(int keys) const {
    return !onX_ || (run_ != nullptr && run_->done && presses_.keys >= keys);
  }
  // Moves the pointer to a widget's `at`, or to the screen's `at` when
  // widget is null (X only).
  void PointAt(QWidget* widget, QPoint at) {
    pointAt_ = widget != nullptr ? widget->mapToGlobal(at) : at;
    run_ = x_input::Xdotool({QStringLiteral("mousemove"), QString::number(pointAt_.x()),
                             QString::number(pointAt_.y())});
  }
  // Whether the pointer came where PointAt sent it (xdotool's --sync would
  // wait for a move, and the pointer may be there already).
  bool PointerThere() const { return run_ != nullptr && run_->done && QCursor::pos() == pointAt_; }
  // Clicks where the pointer is (X), or at `at` of widget (offscreen).
  void Click(QWidget* widget, QPoint at) {
    if (onX_)
      run_ = x_input::Xdotool({QStringLiteral("click"), QStringLiteral("1")});
    else
      QTest::mouseClick(widget, Qt::LeftButton, {}, at);
  }
  // Keeps a picture of the screen, the pointer marked by a red ring (X).
  static void KeepScreen(const QString& name) {
    QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QPainter painter(&screen);
    painter.setPen(QPen(Qt::red, 2));
    painter.drawEllipse(QCursor::pos(), 9, 9);
    painter.end();
    KeepPicture(screen, name);
  }
  // Whether the wait's dialog is on show and, on X, has the keyboard.
  bool DialogHasKeyboard() const {
    ProgressDialog* d = TurnWait_Dialog();
    return d != nullptr && d->isVisible() && d->isActiveWindow();
  }
  // Whether the main window has the keyboard: on X once the window manager
  // gave it back after the Add Bookmark dialog; offscreen it is given.
  bool WindowHasKeyboard() const {
    if (!onX_) {
      frame_->activateWindow();
      view_->setFocus();
    }
    return frame_->isActiveWindow();
  }

  bool onX_ = false;
  std::string book_;
  std::unique_ptr<ReaderWindow> frame_;
  KelpoView* view_ = nullptr;
  std::shared_ptr<x_input::Run> run_;
  QPoint pointAt_;

 private:
  x_input::KeyPressCount presses_;
};

// A wait shorter than the showing time shows no dialog; one that reaches it
// does. The wait's clock is the test's; the holder lets go at a known look.
TEST_F(TurnWaitInputTest, OnlyAWaitThatReachesTheShowingTimeShowsItsDialog) {
  int stored = 0;
  for (const std::uint32_t last : {kTurnWaitShowAfterMs - 1, kTurnWaitShowAfterMs}) {
    SCOPED_TRACE(last);
    Hold();
    TestClock clock;
    clock.step = [&](int look) {
      clock.ms = std::min<std::uint32_t>(static_cast<std::uint32_t>(look) * 50, last);
      if (look == 12) LetGo();
    };
    ClockedWait clocked(&clock);
    StoreBookmark(QStringLiteral("waited %1").arg(++stored));
    EXPECT_GE(clock.looks, 12);
    EXPECT_EQ(clock.shown, last >= 300) << "the dialog came up";
  }
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  EXPECT_EQ(StoredBookmarks("book.pdb"), 2);
}

// Cancel ends a shown wait at once however it is pressed: clicked, Space or
// Return on the focused button, Tab (which keeps the focus among the
// dialog's controls) then Space, or Escape. The user is told it was
// cancelled and nothing is stored, while the other copy still holds.
TEST_F(TurnWaitInputTest, CancelEndsTheWaitHoweverItIsPressed) {
  const std::string before = ReadFileBytes(book_);
  const struct {
    const char* how;
    QStringList keys;  // none: a click
  } ways[] = {
      {"clicked", {}},
      {"Space", {QStringLiteral("space")}},
      {"Return", {QStringLiteral("Return")}},
      {"Tab then Space", {QStringLiteral("Tab"), QStringLiteral("space")}},
      {"Escape", {QStringLiteral("Escape")}},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    messages_.clear();
    Hold();
    TestClock clock;
    clock.ms = kTurnWaitShowAfterMs;  // shown at the first look
    Script script([this] { LetGo(); });
    QPoint middle;
    if (way.keys.isEmpty()) {
      script
          .Then(
              "the dialog", [this] { return DialogHasKeyboard(); },
              [&] {
                QPushButton* cancel = CancelOf(TurnWait_Dialog());
                middle = cancel->rect().center();
                if (onX_) PointAt(cancel, middle);
              })
          .Then(
              "the pointer on Cancel", [this] { return !onX_ || PointerThere(); },
              [&] {
                if (onX_) KeepScreen(QStringLiteral("turn_wait_pointer_on_cancel"));
                Click(CancelOf(TurnWait_Dialog()), middle);
              });
    } else {
      script.Then(
          "the dialog has the keyboard", [this] { return DialogHasKeyboard(); },
          [&] {
            if (onX_) KeepScreen(QStringLiteral("turn_wait_dialog_under_wm"));
            Type(way.keys, TurnWait_Dialog());
          });
    }
    script.Then(
        "the wait's end", [this] { return returned_; }, [] {});
    clock.step = [&](int) { script.Start(); };
    ClockedWait clocked(&clock);
    const bool stillHeld = StoreBookmark(QStringLiteral("not now, ") + way.how);
    EXPECT_TRUE(stillHeld) << "the wait ended with the holder, not with Cancel";
    EXPECT_EQ(messages_.join('\n').toStdString(), Cancelled(book_));
    EXPECT_TRUE(ReadFileBytes(book_) == before) << "the book was written";
    LetGo();
  }
}

// Keys typed while a store waits, before its dialog shows (into the window)
// and while it shows (into the dialog, which takes none of them), reach the
// view once it is over, in order: two Page Downs, each typed once.
TEST_F(TurnWaitInputTest, KeysTypedBeforeAndWhileTheWaitShowsReachTheViewAfterIt) {
  const std::uint32_t top = Top(view_);
  KeyCount pageDowns(view_, Qt::Key_PageDown);
  Hold();
  TestClock clock;
  Script script([this] { LetGo(); });
  script
      .Then(
          "the window has the keyboard", [this] { return WindowHasKeyboard(); },
          [this] { Type({QStringLiteral("Next")}, view_); })
      .Then(
          "the first key taken", [this] { return Taken(1); },
          [&] { clock.ms = kTurnWaitShowAfterMs; })
      .Then(
          "the dialog has the keyboard", [this] { return DialogHasKeyboard(); },
          [this] { Type({QStringLiteral("Next")}, TurnWait_Dialog()); })
      .Then(
          "the second key taken", [this] { return Taken(2); },
          [&] {
            EXPECT_EQ(pageDowns.presses, 0) << "a key reached the view during the wait";
            if (onX_) KeepScreen(QStringLiteral("turn_wait_keys_typed"));
            LetGo();
          });
  clock.step = [&](int) { script.Start(); };
  ClockedWait clocked(&clock);
  StoreBookmark(QStringLiteral("kept"));
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return pageDowns.presses == 2; }, kHangCeilingMs / 8))
      << pageDowns.presses << " Page Downs reached the view";
  EXPECT_GT(Top(view_), top);
  std::uint32_t at = 0;
  EXPECT_EQ(StoredBookmarks("book.pdb", &at), 1);
  EXPECT_EQ(at, top) << "the bookmark is where it was asked for";
}

// A mouse press before the wait shows is refused visibly: the dialog comes
// up at once (the wait's clock never reaches the showing time), and the
// press (on the File menu) does nothing, then or after the wait.
TEST_F(TurnWaitInputTest, AClickBeforeTheWaitShowsBringsItUpAndDoesNothing) {
  QMenuBar* bar = frame_->menuBar();
  ASSERT_FALSE(bar->actions().isEmpty());
  const QPoint file = bar->actionGeometry(bar->actions().first()).center();
  Hold();
  TestClock clock;  // 0 ms throughout
  bool menuDuring = false;
  Script script([this] { LetGo(); });
  script
      .Then(
          "the window", [this] { return WindowHasKeyboard(); },
          [&] {
            if (onX_)
              PointAt(bar, file);
            else
              Click(bar, file);
          })
      .Then(
          "the pointer on the menu", [this] { return !onX_ || PointerThere(); },
          [&] {
            if (onX_) Click(bar, file);
          })
      .Then("the dialog", WaitShown, [&] {
        menuDuring = QApplication::activePopupWidget() != nullptr;
        if (onX_) KeepScreen(QStringLiteral("turn_wait_click_refused"));
        LetGo();
      });
  clock.step = [&](int) { script.Start(); };
  ClockedWait clocked(&clock);
  StoreBookmark(QStringLiteral("clicked"));
  EXPECT_TRUE(clock.shown) << "the dialog came up on the press";
  EXPECT_FALSE(menuDuring) << "the menu opened during the wait";
  // What waited for the wait has run once a later event has.
  bool later = false;
  QTimer::singleShot(0, qApp, [&] { later = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return later; }, kHangCeilingMs / 8));
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the press was handed on";
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  EXPECT_EQ(StoredBookmarks("book.pdb"), 1);
}

// A command chosen during a wait (Ctrl+B, Add Bookmark, typed before the
// dialog shows) runs once the wait is over, not during it.
TEST_F(TurnWaitInputTest, ACommandChosenDuringAWaitRunsAfterIt) {
  Hold();
  TestClock clock;
  bool ran = false;
  bool ranDuringWait = false;
  Script script([this] { LetGo(); });
  script
      .Then(
          "the window has the keyboard", [this] { return WindowHasKeyboard(); },
          [&] {
            WhenModal<AddBookmarkDialog>([&](AddBookmarkDialog* d) {
              ran = true;
              ranDuringWait = !returned_;
              d->reject();
            });
            Type({QStringLiteral("ctrl+b")}, view_);
          })
      .Then(
          "the key taken", [this] { return Taken(2); }, [&] { clock.ms = kTurnWaitShowAfterMs; })
      .Then("the dialog", WaitShown, [this] { LetGo(); });
  clock.step = [&](int) { script.Start(); };
  ClockedWait clocked(&clock);
  StoreBookmark(QStringLiteral("first"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, kHangCeilingMs / 8)) << "the command ran";
  EXPECT_FALSE(ranDuringWait);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  EXPECT_EQ(StoredBookmarks("book.pdb"), 1);
}

// The window manager's close (the title bar's close button) of the main
// window while its store waits: the bookmark is stored once the other copy
// lets go, and the window closes after the wait. On the X platform only:
// offscreen there is no title bar.
TEST_F(TurnWaitInputTest, AWindowClosedFromItsTitleBarDuringAWaitClosesAfterIt) {
  if (!onX_) GTEST_SKIP() << "a title bar needs a window manager";
  const char* source = std::getenv("KELPO_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "KELPO_SOURCE_DIR";
  Hold();
  TestClock clock;
  clock.ms = kTurnWaitShowAfterMs;
  std::unique_ptr<CloseCount> closes;
  Script script([this] { LetGo(); });
  script
      .Then(
          "the dialog", [this] { return DialogHasKeyboard(); },
          [&] {
            run_ = x_input::Start(
                QString::fromUtf8(source) + QStringLiteral("/tests/app/support/wm_close_button.sh"),
                {QString::number(frame_->winId())});
          })
      .Then(
          "the close button found", [this] { return run_->done; },
          [&] {
            const QStringList at = QString::fromUtf8(run_->output).split(' ');
            EXPECT_TRUE(run_->ok && at.size() == 2) << run_->output.toStdString();
            closes = std::make_unique<CloseCount>(frame_.get());
            PointAt(nullptr, QPoint(at.value(0).toInt(), at.value(1).trimmed().toInt()));
          })
      .Then(
          "the pointer on it", [this] { return PointerThere(); },
          [&] {
            KeepScreen(QStringLiteral("turn_wait_pointer_on_title_close"));
            run_ = x_input::Xdotool({QStringLiteral("click"), QStringLiteral("1")});
          })
      .Then(
          "the close request", [&] { return closes->closes > 0; },
          [&] {
            EXPECT_TRUE(frame_->isVisible()) << "the window closed during the wait";
            LetGo();
          });
  clock.step = [&](int) { script.Start(); };
  ClockedWait clocked(&clock);
  StoreBookmark(QStringLiteral("stored, then closed"));
  closes.reset();
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame_->isVisible(); }, kHangCeilingMs / 8))
      << "the window stayed open";
  EXPECT_EQ(StoredBookmarks("book.pdb"), 1);
}

}  // namespace
