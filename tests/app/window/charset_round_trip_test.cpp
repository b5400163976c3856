// A document in a charset of its own through the whole program window: a
// word with letters beyond ASCII, typed as an input method gives it, is found
// by Find, and a bookmark named with it and a note holding it reach their
// files as the document's own bytes, read back from the files apart from the
// program. In windows-1258 the word's letter is one the charset writes as a
// base and a combining mark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <string>

#include "app/core/bookmark_rules.h"
#include "app/core/commands.h"
#include "app/dialogs/annotation_dialogs.h"
#include "app/dialogs/bookmark_dialogs.h"
#include "app/dialogs/find_dialog.h"
#include "app/window/kelpo_view.h"
#include "app/window/main_frame.h"
#include "engine/view/text_view.h"
#include "engine/view/text_view_internal.h"
#include "tests/app/support/dialog_driver.h"
#include "tests/app/support/reader_fixture.h"
#include "tests/support/charset_fixtures.h"
#include "tests/support/native_writer.h"
#include "tests/support/peer.h"
#include "tests/support/record_db_fixtures.h"
#include "tests/support/wide_text.h"

namespace {

using record_db_fixtures::GetBE;
using record_db_fixtures::ParsePosList;
using record_db_fixtures::ParseRecords;
using record_db_fixtures::PosListEntries;

struct CharsetCase {
  const char* name;
  std::uint16_t mib;
  const char* iconvName;
  const char* wordUtf8;  // as typed: composed letters (NFC)
  const char* bytes;     // the word in the charset, worked out by hand
};

std::string CaseName(const testing::TestParamInfo<CharsetCase>& info) {
  return info.param.name;
}
void PrintTo(const CharsetCase& c, std::ostream* os) {
  *os << c.name;
}

class CharsetRoundTripTest : public ReaderTest, public testing::WithParamInterface<CharsetCase> {
 protected:
  void SetUp() override {
    // The word as the charset writes it, from iconv, which agrees with the
    // bytes worked out by hand.
    word_ = IconvBytes(GetParam().wordUtf8, "UTF-8", GetParam().iconvName).value_or("");
    ASSERT_EQ(word_, GetParam().bytes);
    text_ = "The book opens here and goes on.\n" + NumberedLines(200, " of the text.") +
            "The city of " + word_ + " stands here.\n" + NumberedLines(20, " more.");
    std::string error;
    const std::string file =
        native_tool::Write("{\"charset\":" + std::to_string(GetParam().mib) + "}", text_, &error);
    ASSERT_FALSE(file.empty()) << error;
    WriteFile(kBook, file);
    AcceptEveryMessage();  // a search that finds nothing would wait for OK
  }

  // Find from its dialog, the word typed as the window shows it.
  static void Find(MainFrame& frame, const QString& word) {
    auto typed = WhenModal<FindDialog>([word](FindDialog* d) {
      d->textEdit()->setText(word);
      QTest::mouseClick(d->findButton(), Qt::LeftButton);
    });
    frame.action(Cmd::Find)->trigger();
    EXPECT_TRUE(*typed);
  }
  // Add Bookmark from the menu: a bookmark of the kind, named `name`.
  static void AddBookmark(MainFrame& frame, int kind, const QString& name) {
    auto added = WhenModal<AddBookmarkDialog>([&](AddBookmarkDialog* d) {
      d->kindBox()->setCurrentIndex(kind);
      d->nameEdit()->setText(name);
      QTest::keyClick(d, Qt::Key_Return);
    });
    frame.UpdateCommands();
    frame.action(Cmd::AddBookmark)->trigger();
    EXPECT_TRUE(*added);
  }
  // A drag over the first line in select mode, then Annotate from the
  // selection's menu with `comment` written in the Annotation dialog.
  static void Annotate(MainFrame& frame, KelpoView* view, const QString& comment) {
    frame.RunCommand(Cmd::SelectMode);
    QWidget* vp = view->viewport();
    const QPoint from(8, 6), to(120, 6);
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    QMouseEvent drag(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &drag);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    QMenu* menu = nullptr;
    for (QMenu* m : view->findChildren<QMenu*>())
      if (m->isVisible()) menu = m;
    ASSERT_NE(menu, nullptr) << "no selection menu";
    ASSERT_EQ(menu->actions().size(), 2);
    QAction* annotate = menu->actions()[1];
    menu->close();
    auto written = WhenModal<AnnotationDialog>([comment](AnnotationDialog* d) {
      d->commentEdit()->setPlainText(comment);
      d->accept();
    });
    annotate->trigger();
    EXPECT_TRUE(*written);
  }

  static constexpr const char* kBook = "book.pdb";
  std::string word_;
  std::string text_;
};

TEST_P(CharsetRoundTripTest, AWordIsFoundAndStoredAsTheDocumentsBytes) {
  KELPO_REQUIRE_PEER("python3");
  const QString word = QString::fromUtf8(GetParam().wordUtf8);
  const std::string notes = files_.File("notes.kpa");
  {
    auto frame = ActiveWindow();
    KelpoView* view = Open(*frame, kBook, Layout::kToItsEnd);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->document()->state().encoding, GetParam().mib);

    // Find lands on the word and shows it.
    Find(*frame, word);
    const TextView& v = *static_cast<TextView*>(view->textView()->state);
    EXPECT_EQ(v.foundStart, text_.find(word_));
    EXPECT_EQ(v.foundEnd, text_.find(word_) + word_.size());
    KeepPicture(frame.get(), QString::fromLatin1(GetParam().name) + QStringLiteral("_word_found"));

    // A bookmark in the document and a note, both holding the word.
    AddBookmark(*frame, BookmarkKind::kDocument, word);
    frame->action(Cmd::Home)->trigger();
    const std::u16string path = U16(notes);
    ASSERT_EQ(OpsOf<TextViewOps>(view->textView())
                  .annotCommand(view->textView(), TextViewAnnot::SetPath,
                                static_cast<std::uint32_t>(path.size()),
                                const_cast<char16_t*>(path.c_str())),
              kOk);
    Annotate(*frame, view, word);
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
  }

  // The document's bookmark list (record 0 names it at 34) holds the name
  // as the document's bytes.
  const std::vector<std::string> records = ParseRecords(ReadFileBytes(files_.File(kBook)));
  ASSERT_FALSE(records.empty());
  const std::uint32_t list = GetBE(records[0], 34, 2);
  ASSERT_GT(list, 0u);
  ASSERT_LT(list, records.size());
  const PosListEntries bookmarks = ParsePosList(records[list]).entries;
  ASSERT_EQ(bookmarks.size(), 1u);
  EXPECT_EQ(bookmarks[0].first, word_);

  // The annotations file holds the note as the same bytes (the passage it
  // marks, the first line, has none of them).
  EXPECT_NE(ReadFileBytes(notes).find(word_), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Charsets, CharsetRoundTripTest,
                         testing::Values(
                             // "Łódź": Ł A3, ó F3, ź BC.
                             CharsetCase{"Iso8859_2", 5, "ISO-8859-2",
                                         "\xC5\x81\xC3\xB3\x64\xC5\xBA", "\xA3\xF3\x64\xBC"},
                             // "Việt" with U+1EC7, which windows-1258 lacks: e-circumflex EA and
                             // the combining dot below F2.
                             CharsetCase{"Windows1258", 2258, "WINDOWS-1258", "Vi\xE1\xBB\x87t",
                                         "Vi\xEA\xF2t"}),
                         CaseName);

}  // namespace
