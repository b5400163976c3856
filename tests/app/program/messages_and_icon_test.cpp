// The program's own face on every window: each message, whichever part of
// the program raised it (start-up, the main window, the document's open and
// close, the reading view, a dialog), has the program's caption and icon;
// the main window, its document windows, its dialogs and the About box
// carry the program's icon, never the toolkit's logo.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <vector>

#include "app/core/commands.h"
#include "app/dialogs/category_dialogs.h"
#include "app/program/startup.h"
#include "tests/app/support/modal_script.h"
#include "tests/app/support/reader_fixture.h"

namespace {

// An icon as one picture of a size, in one pixel format.
QImage Picture(const QIcon& icon, int size = 32) {
  return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}
QImage Picture(const QPixmap& pixmap) {
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// The toolkit's logo, which a window without an icon of its own shows in its
// title bar.
QImage ToolkitLogo(int size = 32) {
  return Picture(QApplication::style()->standardIcon(QStyle::SP_TitleBarMenuButton), size);
}

// Not the toolkit's logo and not a blank: the picture of an icon of the
// program's own.
void ExpectOwnIcon(const QImage& picture, const char* where) {
  SCOPED_TRACE(where);
  ASSERT_FALSE(picture.isNull());
  EXPECT_NE(picture, ToolkitLogo(picture.width()));
  int opaque = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      opaque += qAlpha(picture.pixel(x, y)) > 128;
  EXPECT_GT(opaque, picture.width() * picture.height() / 4) << "an icon with little drawn";
}

// A message box as it was shown.
struct ShownMessage {
  QString text;
  QString caption;
  QImage icon;
};

class MessagesTest : public ReaderTest {
 protected:
  void SetUp() override {
    (void)FindProgramFolders();
    // Every message box that comes up is kept and answered with its mildest
    // button: Cancel, else No, else OK.
    QObject::connect(&watch_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      shown_.push_back({box->text(), box->windowTitle(), Picture(box->windowIcon())});
      QAbstractButton* button = box->button(QMessageBox::Cancel);
      if (button == nullptr) button = box->button(QMessageBox::No);
      if (button == nullptr) button = box->button(QMessageBox::Ok);
      if (button != nullptr)
        button->click();
      else
        box->close();
    });
    watch_.start(5);
  }
  void TearDown() override {
    watch_.stop();
    modal_script::CancelPending();
    (void)FindProgramFolders();  // the program's folders as found, for the tests after
  }

  QTimer watch_;
  std::vector<ShownMessage> shown_;
};

TEST_F(MessagesTest, EveryMessageHasTheProgramsCaptionAndIcon) {
  WriteFile("notes.txt", NumberedLines(40, " of notes in plain text."));
  const auto frame = ActiveWindow();
  ASSERT_NE(Open(*frame, "notes.txt"), nullptr);
  const QImage programIcon = Picture(frame->windowIcon());
  ExpectOwnIcon(programIcon, "the main window");

  struct Case {
    const char* raisedBy;
    const char* text;  // a part of the message's text
    std::function<void()> raise;
  };
  const Case cases[] = {
      {"start-up, the program folder not found", "Failed to get application path",
       [] {
         (void)FindProgramFolders([](char16_t* buffer, std::uint32_t* length) {
           buffer[0] = 0;
           *length = 0;
           return false;
         });
       }},
      {"the main window, a named file missing", "there is no such file",
       [&] { frame->OpenDocumentFiles({QString::fromStdString(files_.File("missing.txt"))}); }},
      {"the reading view, annotating without an annotations file",
       "not yet associated an annotations file",
       [&] {
         frame->RunCommand(Cmd::SelectMode);
         frame->RunCommand(Cmd::Annotate);
       }},
      {"a dialog, renaming without a category chosen", "You must first select a category.",
       [&] {
         modal_script::WhenModal<CategoriesDialog>([](CategoriesDialog* dialog) {
           dialog->tree()->setCurrentItem(nullptr);
           dialog->renameButton()->click();
           dialog->reject();
         });
         frame->RunCommand(Cmd::Categories);
       }},
      {"the document's close, asking to keep its settings", "save the local settings",
       [&] {
         prefs_.setSaveMode(1);  // ask
         frame->RunCommand(Cmd::Close);
         // The window goes as the program's event loop lets it go.
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raisedBy);
    shown_.clear();
    c.raise();
    ASSERT_EQ(shown_.size(), 1u);
    const ShownMessage& m = shown_.front();
    EXPECT_TRUE(m.text.contains(QString::fromUtf8(c.text))) << m.text.toStdString();
    EXPECT_EQ(m.caption.toStdString(), "Kelpo");
    EXPECT_EQ(m.icon, programIcon);
  }
}

class ProgramIconTest : public ReaderTest {
 protected:
  void TearDown() override { modal_script::CancelPending(); }
};

TEST_F(ProgramIconTest, TheWindowsAndTheAboutBoxCarryTheProgramsIcon) {
  WriteFile("notes.txt", "Notes in plain text.\nA second line of notes.\n");
  const auto frame = ShownWindow(QSize(700, 500));
  ASSERT_NE(Open(*frame, "notes.txt"), nullptr);
  const QImage programIcon = Picture(frame->windowIcon());
  ExpectOwnIcon(programIcon, "the main window");
  // Small and large, as title bars, task bars and the About box show it.
  for (int size : {16, 48, 128})
    ExpectOwnIcon(Picture(frame->windowIcon(), size), "one size");
  {
    QImage sizes(16 + 32 + 48 + 128 + 50, 128, QImage::Format_ARGB32);
    sizes.fill(Qt::white);
    QPainter p(&sizes);
    int x = 0;
    for (int size : {16, 32, 48, 128}) {
      p.drawPixmap(x, 0, frame->windowIcon().pixmap(size, size));
      x += size + 10;
    }
    p.end();
    KeepPicture(sizes, QStringLiteral("program_icon"));
  }

  // The document's window, whose title bar shows it.
  const QList<QMdiSubWindow*> documents = frame->area()->subWindowList();
  ASSERT_EQ(documents.size(), 1);
  EXPECT_EQ(Picture(documents.front()->windowIcon()), programIcon);

  // A dialog of a command.
  QImage dialogIcon;
  modal_script::WhenModal<QDialog>([&](QDialog* dialog) {
    dialogIcon = Picture(dialog->windowIcon());
    dialog->reject();
  });
  frame->RunCommand(Cmd::Find);
  EXPECT_EQ(dialogIcon, programIcon);

  // The About box: the icon beside the name and version, and on its window.
  QImage aboutPicture, aboutWindowIcon, aboutScreen;
  QString aboutCaption;
  modal_script::WhenModal<QMessageBox>([&](QMessageBox* box) {
    aboutPicture = Picture(box->iconPixmap());
    aboutWindowIcon = Picture(box->windowIcon());
    aboutCaption = box->windowTitle();
    aboutScreen = KeepPicture(box, QStringLiteral("about_box"));
    box->accept();
  });
  frame->RunCommand(Cmd::About);
  EXPECT_EQ(aboutCaption.toStdString(), "About Kelpo");
  ExpectOwnIcon(aboutPicture, "the About box");
  EXPECT_EQ(aboutPicture, Picture(frame->windowIcon(), aboutPicture.width()));
  EXPECT_EQ(aboutWindowIcon, programIcon);
}

}  // namespace
