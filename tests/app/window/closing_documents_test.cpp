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
#include "app/window/main_frame.h"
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

}  // namespace
