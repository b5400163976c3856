// The main window going, by Exit or by its destruction, while a document
// window that was closed still waits for its deletion, with the preference
// that asks whether to keep a document's local settings: each document is
// asked about once, and each window goes once (a window deleted a second
// time is a fault AddressSanitizer reports).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>

#include "app/core/commands.h"
#include "app/core/strings.h"
#include "app/window/doc_links.h"
#include "app/window/main_frame.h"
#include "tests/app/support/hang_ceiling.h"
#include "tests/app/support/reader_fixture.h"

namespace {

class ClosingDocumentsTest : public ReaderTest {};

TEST_F(ClosingDocumentsTest, AClosedWindowWaitingForDeletionGoesOnceWithTheMainWindow) {
  WriteFile("first.txt", NumberedLines(60, " of the first document."));
  WriteFile("second.txt", NumberedLines(60, " of the second document."));
  prefs_.setSaveMode(static_cast<std::uint8_t>(SaveMode::Ask));
  struct Case {
    const char* how;
    std::function<void(std::unique_ptr<ReaderWindow>&)> end;
  };
  const Case cases[] = {
      {"Exit", [](std::unique_ptr<ReaderWindow>& f) { f->RunCommand(Cmd::Exit); }},
      {"the main window destroyed", [](std::unique_ptr<ReaderWindow>& f) { f.reset(); }},
  };
  // The window closed is the only one, or one of two: its waiting deletion
  // comes due in its own question or in the other's.
  for (const Case& c : cases)
    for (int open : {1, 2}) {
      SCOPED_TRACE(std::string(c.how) +
                   (open == 1 ? ", the only window closed" : ", one of two closed"));
      auto frame = ShownWindow(QSize(700, 500));
      ASSERT_NE(Open(*frame, "first.txt"), nullptr);
      if (open == 2) {
        ASSERT_NE(Open(*frame, "second.txt"), nullptr);
      }
      // The active window closes; its deletion waits for an event loop.
      frame->RunCommand(Cmd::Close);
      ASSERT_EQ(frame->Views().size(), open - 1);

      // Every question is answered Yes as it comes.
      QStringList asked;
      QTimer answer;
      QObject::connect(&answer, &QTimer::timeout, [&asked] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        asked << box->text();
        box->button(QMessageBox::Yes)->click();
      });
      answer.start(5);
      c.end(frame);
      frame.reset();
      answer.stop();

      const QString question = QString::fromUtf8(Resource_String(StringId::AskSaveLocalSettings));
      EXPECT_EQ(asked, QStringList(open, question));
    }
}

// A window that reaches, by a link and then by Back and Forward, the document
// another window of the program shows holds that document's settings a
// second time. Closing the main window then ends: neither window waits on the
// other, and the settings keep the reading place of one of them, whole.
TEST_F(ClosingDocumentsTest, TheMainWindowClosesWhenTwoOfItsWindowsShowOneDocument) {
  WriteFile("first.txt", NumberedLines(300, " of the first document."));
  WriteFile("second.txt", NumberedLines(60, " of the second document, which links to the first."));
  std::uint32_t shownByLink = 0, shownFirst = 0;
  {
    // Leaving a document (by the link, Back or Forward) stores its settings,
    // as closing does: none of them may wait on the other window.
    HangWatchdog watchdog("leaving or closing a document another window shows");
    auto frame = ShownWindow(QSize(700, 500));
    KelpoView* first = Open(*frame, "first.txt");
    KelpoView* second = Open(*frame, "second.txt");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(KelpoView_OpenLinkTarget(second, u"first.txt", nullptr));
    ASSERT_EQ(second->document()->path(), first->document()->path());
    frame->RunCommand(Cmd::Back);
    frame->RunCommand(Cmd::Forward);
    ASSERT_EQ(second->document()->path(), first->document()->path());
    for (int i = 0; i < 3; ++i)
      second->PageDown(true);
    second->Render();
    shownByLink = FirstShown(second);
    first->PageDown(true);
    first->Render();
    shownFirst = FirstShown(first);
    ASSERT_GT(shownFirst, 0u);
    ASSERT_NE(shownFirst, shownByLink);
    frame.reset();
  }
  auto frame = ShownWindow(QSize(700, 500));
  KelpoView* again = Open(*frame, "first.txt");
  ASSERT_NE(again, nullptr);
  const std::uint32_t kept = FirstShown(again);
  EXPECT_TRUE(kept == shownByLink || kept == shownFirst) << kept;
}

}  // namespace
