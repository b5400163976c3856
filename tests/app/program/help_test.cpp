// The help window as a user reaches it: Contents and F1 on the main window
// show the contents, F1 in a dialog shows that dialog's topic, Shift+F1 and
// a click name the topic of what was clicked, and Shift+F1 then a menu
// command (chosen with the mouse or the keys) names that command's topic
// without running it; the help set is found in the "help" folder next to
// the program, and a missing help set is told with the folders looked in.
#include "app/program/help_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <algorithm>
#include <string>
#include <tuple>

#include "app/core/commands.h"
#include "app/dialogs/find_dialog.h"
#include "app/dialogs/options_sheet.h"
#include "app/program/startup.h"
#include "tests/app/support/modal_script.h"
#include "tests/app/support/reader_fixture.h"

namespace {

using modal_script::WhenModal;

class HelpTest : public ReaderTest {
 protected:
  void SetUp() override { (void)FindProgramFolders(); }
  void TearDown() override {
    modal_script::CancelPending();
    delete HelpWindow::Current();
  }
  // The page the help window shows, as "page.html#anchor" (empty without
  // a help window or a page).
  static std::string Shown() {
    HelpWindow* help = HelpWindow::Current();
    // A page that could not be read shows nothing.
    if (help == nullptr || !help->isVisible() || help->browser()->toPlainText().isEmpty())
      return {};
    const QUrl url = help->browser()->source();
    QString page = url.fileName();
    if (url.hasFragment()) page += "#" + url.fragment();
    return page.toStdString();
  }
};

TEST_F(HelpTest, ContentsAndF1OnTheMainWindowShowTheContents) {
  const auto frame = ShownWindow();
  frame->RunCommand(Cmd::HelpContents);
  EXPECT_EQ(Shown(), "index.html");
  HelpWindow* help = HelpWindow::Current();
  ASSERT_NE(help, nullptr);
  // The page is the shipped one, with its text.
  EXPECT_TRUE(help->browser()->toPlainText().contains("Contents"));
  EXPECT_TRUE(help->browser()->source().toLocalFile().startsWith(ProgramPaths().help));
  help->close();
  QApplication::processEvents();
  EXPECT_EQ(Shown(), "");

  QApplication::setActiveWindow(frame.get());
  QTest::keyClick(frame.get(), Qt::Key_F1);
  EXPECT_EQ(Shown(), "index.html");
  KeepPicture(HelpWindow::Current(), QStringLiteral("help_contents"));

  // A link of the contents leads on to its topic.
  HelpWindow::Current()->browser()->setSource(QUrl(QStringLiteral("bookmarks.html")));
  EXPECT_EQ(Shown(), "bookmarks.html");
  EXPECT_TRUE(HelpWindow::Current()->browser()->toPlainText().contains("Add Bookmark"));
  KeepPicture(HelpWindow::Current(), QStringLiteral("help_bookmarks"));
}

// A program whose folder holds no help set, and whose prefix neither: F1
// says where it looked, both places, and shows no help window.
TEST_F(HelpTest, NoHelpSetIsToldWithTheFoldersLookedIn) {
  static std::u16string program;
  program = QString::fromStdString(files_.File("bin")).toStdU16String();
  (void)FindProgramFolders([](char16_t* buffer, std::uint32_t* length) {
    std::copy(program.begin(), program.end(), buffer);
    buffer[program.size()] = 0;
    *length = static_cast<std::uint32_t>(program.size());
    return true;
  });
  const QString prefix = QString::fromStdString(files_.Path());
  modal_script::AnswerMessage(QStringLiteral("The help could not be found in %1/bin/help or in "
                                             "%1/share/kelpo/help.")
                                  .arg(prefix),
                              QMessageBox::Ok, QMessageBox::Warning);
  const auto frame = ShownWindow();
  QApplication::setActiveWindow(frame.get());
  QTest::keyClick(frame.get(), Qt::Key_F1);
  EXPECT_EQ(HelpWindow::Current(), nullptr);
  (void)FindProgramFolders();  // the program's folders as found, for the tests after
}

TEST_F(HelpTest, F1InADialogShowsThatDialogsTopic) {
  const auto frame = ShownWindow();
  ASSERT_TRUE(frame->OpenDocumentFile(
      WriteFile("notes.txt", "Notes in plain text.\nA second line of notes.\n")));

  struct Case {
    std::uint16_t command;
    int optionsPage;  // -1: not the Options sheet
    const char* topic;
  };
  const Case cases[] = {
      {Cmd::Find, -1, "go.html#c32772"},
      {Cmd::Options, 0, "options.html#c106"},
      {Cmd::Options, 1, "options.html#c102"},
      {Cmd::Options, 2, "tap_regions.html#c146"},
      {Cmd::Options, 5, "options.html#c148"},
      {Cmd::Options, 4, "index.html"},  // the Color page has no topic of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    if (c.optionsPage >= 0) prefs_.setLastOptionsPage(static_cast<std::uint8_t>(c.optionsPage));
    std::string shown;
    bool helpOnTop = false;
    WhenModal<QDialog>([&](QDialog* dialog) {
      QTest::keyClick(dialog, Qt::Key_F1);
      shown = Shown();
      helpOnTop = HelpWindow::Current() != nullptr &&
                  QApplication::activeModalWidget() == HelpWindow::Current();
      if (HelpWindow::Current() != nullptr) HelpWindow::Current()->close();
      dialog->reject();
    });
    frame->RunCommand(c.command);
    EXPECT_EQ(shown, c.topic);
    EXPECT_TRUE(helpOnTop);  // usable over the dialog
  }
}

TEST_F(HelpTest, ShiftF1ThenAClickShowsTheTopicOfWhatWasClicked) {
  const auto frame = ShownWindow(QSize(900, 600));
  QApplication::setActiveWindow(frame.get());
  QApplication::processEvents();
  QToolBar* bar = frame->findChild<QToolBar*>();
  ASSERT_NE(bar, nullptr);
  QWidget* openButton = bar->widgetForAction(frame->action(Cmd::Open));
  ASSERT_NE(openButton, nullptr);

  struct Case {
    QWidget* widget;
    QPoint at;
    const char* topic;
  };
  const Case cases[] = {
      {openButton, openButton->rect().center(), "file.html#c57601"},
      {bar, QPoint(bar->width() - 3, bar->height() / 2), "view.html#c59392"},
      {frame->statusBar(), frame->statusBar()->rect().center(), "view.html#c59393"},
      {frame->area(), frame->area()->rect().center(), "index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    QApplication::setActiveWindow(frame.get());
    QTest::keyClick(frame.get(), Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_EQ(Shown(), "");  // nothing yet: the click names the topic
    QTest::mouseClick(c.widget, Qt::LeftButton, Qt::NoModifier, c.at);
    EXPECT_EQ(Shown(), c.topic);
    if (HelpWindow::Current() != nullptr) HelpWindow::Current()->close();
    QApplication::processEvents();
  }
}

TEST_F(HelpTest, AboutShowsTheVersion) {
  const auto frame = NewWindow();
  QString text;
  WhenModal<QMessageBox>([&](QMessageBox* box) {
    text = box->text();
    box->accept();
  });
  frame->RunCommand(Cmd::About);
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("^Kelpo version \\d+\\.\\d+"))))
      << text.toStdString();
}

TEST_F(HelpTest, ShiftF1ThenAMenuCommandShowsThatCommandsTopicAndDoesNotRunIt) {
  const auto frame = ActiveWindow(QSize(900, 600));
  WriteFile("notes.txt", NumberedLines(40, " of notes in plain text."));
  KelpoView* view = Open(*frame, "notes.txt");
  ASSERT_NE(view, nullptr);
  // What the commands below change when they run.
  auto effects = [&frame] {
    const CommandState s = frame->CurrentCommandState();
    return std::make_tuple(s.toolbarShown, s.fullScreen, (s.viewMode & ViewMode::Select) != 0,
                           s.savedPosition.value_or(0xFFFFFFFFu));
  };
  const auto before = effects();
  auto activate = [&frame, view] {
    frame->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    view->setFocus();
  };
  // A menu of the menu bar, opened with a click on its title or with Alt
  // and its letter.
  auto openMenu = [&frame](MenuId id, bool byMouse) {
    QMenu* menu = frame->menu(id);
    if (byMouse) {
      const QRect title = frame->menuBar()->actionGeometry(menu->menuAction());
      QTest::mouseClick(frame->menuBar(), Qt::LeftButton, {}, title.center());
    } else {
      QTest::keyClick(frame.get(), QKeySequence::mnemonic(menu->title())[0].key(), Qt::AltModifier);
    }
    return QTest::qWaitForWindowExposed(menu) && menu->isVisible() ? menu : nullptr;
  };

  enum class Choose { kClick, kArrowsAndEnter, kLetter, kKeys };
  struct Case {
    MenuId menu;
    std::uint16_t command;
    Choose how;
    const char* topic;
  };
  const Case cases[] = {
      {MenuId::View, Cmd::Toolbar, Choose::kClick, "view.html#c59392"},
      {MenuId::Edit, Cmd::SelectMode, Choose::kArrowsAndEnter, "edit.html#c32771"},
      {MenuId::View, Cmd::FullScreen, Choose::kLetter, "view.html#c32798"},
      {MenuId::None, Cmd::MarkLocation, Choose::kKeys, "go.html#c32782"},  // Ctrl+M
      // Greyed (no history yet): what they do can still be asked.
      {MenuId::Go, Cmd::Back, Choose::kClick, "go.html#c32774"},
      {MenuId::Go, Cmd::Forward, Choose::kLetter, "go.html#c32775"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    activate();
    QTest::keyClick(frame.get(), Qt::Key_F1, Qt::ShiftModifier);
    QAction* entry = frame->action(c.command);
    QMenu* menu = nullptr;
    if (c.how != Choose::kKeys) {
      menu = openMenu(c.menu, c.how == Choose::kClick);
      EXPECT_EQ(Shown(), "");  // the menu opens, no topic yet
      ASSERT_NE(menu, nullptr) << "the menu did not open";
    }
    switch (c.how) {
      case Choose::kClick:
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        break;
      case Choose::kArrowsAndEnter:
        for (int i = 0; i < menu->actions().size() && menu->activeAction() != entry; ++i)
          QTest::keyClick(menu, Qt::Key_Down);
        ASSERT_EQ(menu->activeAction(), entry);
        QTest::keyClick(menu, Qt::Key_Return);
        break;
      case Choose::kLetter:
        QTest::keyClick(menu, QKeySequence::mnemonic(entry->text())[0].key());
        break;
      case Choose::kKeys:
        QTest::keySequence(view, entry->shortcut());
        break;
    }
    QApplication::processEvents();
    EXPECT_EQ(Shown(), c.topic);
    EXPECT_EQ(effects(), before) << "the command ran";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menu stayed open";
    if (HelpWindow::Current() != nullptr) HelpWindow::Current()->close();
    QApplication::processEvents();
  }

  // An entry that is not a command (a recent file) shows the contents and
  // is not opened.
  ASSERT_TRUE(frame->OpenDocumentFile(WriteFile("other.txt", "Another document.\n")));
  frame->RunCommand(Cmd::Close);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(frame->Views().size(), 1);
  activate();
  QTest::keyClick(frame.get(), Qt::Key_F1, Qt::ShiftModifier);
  QMenu* file = openMenu(MenuId::File, false);
  ASSERT_NE(file, nullptr);
  QTest::keyClick(file, Qt::Key_F);  // Recent Files
  auto* recent = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(recent, nullptr);
  ASSERT_NE(recent, file);
  ASSERT_TRUE(recent->activeAction() != nullptr &&
              recent->activeAction()->text().endsWith(QStringLiteral("other.txt")));
  QTest::keyClick(recent, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(Shown(), "index.html");
  EXPECT_EQ(frame->Views().size(), 1);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  if (HelpWindow::Current() != nullptr) HelpWindow::Current()->close();
  QApplication::processEvents();

  // Help on one command only: the next command chosen runs.
  activate();
  QMenu* menu = openMenu(MenuId::View, true);
  ASSERT_NE(menu, nullptr);
  QTest::mouseClick(menu, Qt::LeftButton, {},
                    menu->actionGeometry(frame->action(Cmd::Toolbar)).center());
  QApplication::processEvents();
  EXPECT_EQ(Shown(), "");
  EXPECT_FALSE(frame->CurrentCommandState().toolbarShown);
}

}  // namespace
