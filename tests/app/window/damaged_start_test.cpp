// Books whose first text block cannot be read, in the 'RaZo' and the native
// format, through the whole program window: every way to the start reaches
// the first text that reads; Save As, Copy Entire Document and Print use
// all the text that reads and say once that some could not be, as Print
// Preview does, and only then: not for an undamaged book, a page range on
// one side of the damage or a page without damaged text; the first screen,
// drawn behind the message that tells of the damage, is drawn in the styles
// of the text it shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/core/commands.h"
#include "app/program/startup.h"
#include "app/window/kelpo_view.h"
#include "app/window/main_frame.h"
#include "app/window/print_preview.h"
#include "engine/view/text_view.h"
#include "tests/app/support/dialog_driver.h"
#include "tests/app/support/reader_fixture.h"
#include "tests/formats/razo_fixture.h"
#include "tests/support/native_writer.h"
#include "tests/support/peer.h"
#include "tests/support/record_db_fixtures.h"

namespace {

// What the reader says when a damaged start makes it show the text after it,
// and when a command used only the text that reads.
const char* const kShownAfterDamage =
    "Some of the text cannot be read: the document is damaged there. The reader shows the first "
    "text after it that can be read.";
const char* const kLeftOutDamage =
    "Some of the text cannot be read: the document is damaged there. Only the text that can be "
    "read was used.";

// Both formats keep their text in blocks of 4096 bytes.
constexpr std::uint32_t kBlock = 4096;

// Three blocks of numbered lines.
std::string BookText() {
  return NumberedLines(280, " of a book whose start is damaged.");
}

// The text as it is saved or copied: every line feed as CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Book {
  std::string name;
  std::string bytes;
};

// The book in both formats, one block unreadable (none for block -1): the
// 'RaZo' block's record has an unknown type; the native record holding the
// block (one block a record) has a spoilt header length.
std::vector<Book> DamagedBooks(const std::string& text, int block,
                               const std::string& razoExtra = "") {
  std::string error;
  std::string native = native_tool::Write("{\"blocks_per_record\": 1}", text, &error);
  EXPECT_FALSE(native.empty()) << error;
  if (!native.empty() && block >= 0)
    native[record_db_fixtures::GetBE(native, 78 + 8 * (block + 1), 4)] = '\xff';
  const std::string damaged = block >= 0 ? std::to_string(block) : "";
  const std::string suffix = "-" + std::to_string(block) + ".pdb";
  return {
      {"razo" + suffix, razo_fixture::Write("{\"text\":" + razo_fixture::Json(text) + razoExtra +
                                            ",\"unreadable_blocks\":[" + damaged + "]}")},
      {"native" + suffix, native},
  };
}

// The lines of a text, each without its line end and the spaces around it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    const std::size_t first = line.find_first_not_of(" \t\f\r");
    const std::size_t last = line.find_last_not_of(" \t\f\r");
    lines.push_back(first == std::string::npos ? "" : line.substr(first, last - first + 1));
    at = end + 1;
  }
  return lines;
}

class DamagedStartTest : public ReaderTest {
 protected:
  DamagedStartTest() : ReaderTest(DefaultEncoding::kAsDefaults) {}
  void SetUp() override {
    KELPO_REQUIRE_PEER("python3");
    AcceptEveryMessage();
  }
  // The book opened from the command line, in its own window; the damage
  // of its start is told once on opening (other damage is not on its first
  // screen), and the list of messages emptied.
  KelpoView* OpenBook(std::unique_ptr<ReaderWindow>* frame, const Book& book,
                      bool startDamaged = true) {
    WriteFileBytes(files_.File(book.name), book.bytes);
    *frame = StartReader(&settings_, &prefs_, &windowState_,
                         {QString::fromStdString(files_.File(book.name))});
    Settle();
    EXPECT_EQ(messages_.join(u'|').toStdString(), startDamaged ? kShownAfterDamage : "");
    messages_.clear();
    if ((*frame)->Views().size() != 1) return nullptr;
    KelpoView* view = (*frame)->Views().front();
    (*frame)->activateWindow();
    view->setFocus();
    return view;
  }
  // Prints through the print dialog to the PDF file `name` of the test's
  // folder, pages from..to (from 0: every page); answers the text of each
  // page printed, as pdftotext reads it.
  std::vector<std::string> Print(ReaderWindow& frame, const std::string& name, int from = 0,
                                 int to = 0) {
    const std::string pdf = files_.File(name);
    auto printed = WhenModal<QPrintDialog>([pdf, from, to](QPrintDialog* dialog) {
      AnswerPrintDialog(dialog, pdf, from == 0 ? QPrinter::AllPages : QPrinter::PageRange, from,
                        to);
    });
    frame.RunCommand(Cmd::Print);
    EXPECT_TRUE(*printed);
    Settle();
    int status = -1;
    const std::string text = RunPeer("pdftotext '" + pdf + "' -", "", &status);
    EXPECT_EQ(status, 0);
    // Each page ends in a form feed.
    std::vector<std::string> pages;
    for (std::size_t at = 0, end = 0; (end = text.find('\f', at)) != std::string::npos;
         at = end + 1)
      pages.push_back(text.substr(at, end - at));
    return pages;
  }
};

TEST_F(DamagedStartTest, EveryWayToTheStartShowsTheFirstReadableText) {
  const std::string text = BookText();
  ASSERT_GT(text.size(), 2 * kBlock);
  for (const Book& book : DamagedBooks(text, 0)) {
    SCOPED_TRACE(book.name);
    std::unique_ptr<ReaderWindow> frame;
    KelpoView* view = OpenBook(&frame, book);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(FirstShown(view), kBlock);
    const QImage opened = view->viewport()->grab().toImage();
    struct Way {
      const char* name;
      std::function<void()> go;
    };
    const std::vector<Way> ways = {
        {"Ctrl+Home", [&] { QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier); }},
        {"Home", [&] { QTest::keyClick(view, Qt::Key_Home); }},
        {"Page Up", [&] { QTest::keyClick(view, Qt::Key_PageUp); }},
        {"scroll bar to its top",
         [&] { view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum); }},
        {"Home command", [&] { frame->RunCommand(Cmd::Home); }},
    };
    for (const Way& way : ways) {
      SCOPED_TRACE(way.name);
      QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
      Settle();
      ASSERT_GT(FirstShown(view), 2 * kBlock) << "Ctrl+End reaches the last block";
      // Page Up from the end takes one screen at a time.
      for (int i = 0;
           i < (std::string(way.name) == "Page Up" ? 100 : 1) && FirstShown(view) > kBlock; ++i) {
        way.go();
        Settle();
      }
      EXPECT_EQ(FirstShown(view), kBlock);
      EXPECT_TRUE(view->viewport()->grab().toImage() == opened) << "the screen shown on opening";
    }
    EXPECT_EQ(messages_.join(u'|').toStdString(), "") << "the damage was told once, on opening";
  }
}

// The first block cannot be read, or the second: what reads before and
// after it is saved, copied and printed, and the preview's pages leave it
// out; each says so once. A book without damage: nothing is said.
TEST_F(DamagedStartTest, SaveAsCopyAndPrintUseTheReadableTextAndSaySoOnce) {
  KELPO_REQUIRE_PEER("pdftotext");
  const std::string text = BookText();
  for (const int block : {-1, 0, 1}) {
    const bool damaged = block >= 0;
    const std::uint32_t damageStart = damaged ? block * kBlock : text.size(),
                        damageEnd = damaged ? damageStart + kBlock : text.size();
    const std::string readable = text.substr(0, damageStart) + text.substr(damageEnd);
    const std::string told = damaged ? kLeftOutDamage : "";
    for (const Book& book : DamagedBooks(text, block)) {
      SCOPED_TRACE(book.name);
      std::unique_ptr<ReaderWindow> frame;
      KelpoView* view = OpenBook(&frame, book, block == 0);
      ASSERT_NE(view, nullptr);

      const std::string saved = files_.File(book.name + ".txt");
      auto chosen = WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(QString::fromStdString(saved));
        QMetaObject::invokeMethod(dialog, "accept");
      });
      frame->RunCommand(Cmd::SaveAs);
      ASSERT_TRUE(*chosen);
      Settle();
      EXPECT_EQ(ReadFileBytes(saved), WithCrLf(readable));
      EXPECT_EQ(messages_.join(u'|').toStdString(), told);
      messages_.clear();

      // The book is one section: its page is the whole text.
      for (const std::uint16_t copy : {Cmd::CopyEntireDocument, Cmd::CopyEntirePage}) {
        QApplication::clipboard()->clear();
        frame->RunCommand(copy);
        Settle();
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), WithCrLf(readable)) << copy;
        EXPECT_EQ(messages_.join(u'|').toStdString(), told) << copy;
        messages_.clear();
      }

      std::string printedText;
      for (const std::string& page : Print(*frame, book.name + ".pdf"))
        printedText += page + "\n";
      const std::vector<std::string> pages = Lines(printedText);
      // Every whole line of the text that reads is printed, in order; no
      // whole line of the damaged block is.
      std::vector<std::string> missing, extra;
      auto next = pages.begin();
      std::size_t at = 0;
      for (const std::string& line : Lines(text)) {
        const std::size_t end = at + line.size() + 1;
        if (end <= damageStart || at >= damageEnd) {
          const auto found = std::find(next, pages.end(), line);
          if (found == pages.end())
            missing.push_back(line);
          else
            next = found;
        } else if (at >= damageStart && end <= damageEnd &&
                   std::find(pages.begin(), pages.end(), line) != pages.end()) {
          extra.push_back(line);
        }
        at = end;
      }
      EXPECT_EQ(missing, std::vector<std::string>{}) << "lines not printed in order";
      EXPECT_EQ(extra, std::vector<std::string>{}) << "lines of the damaged block";
      EXPECT_EQ(messages_.join(u'|').toStdString(), told);
      messages_.clear();

      // The preview holds every page: turning them, two at a time, larger
      // and back draws sheet after sheet, and it is said once.
      std::uint32_t drawn = 0;
      auto previewed = WhenModal<PrintPreview>([&drawn](PrintPreview* preview) {
        const std::function<void()> steps[] = {
            [&] { QTest::mouseClick(preview->button(PrintPreview::Next), Qt::LeftButton); },
            [&] { QTest::mouseClick(preview->button(PrintPreview::TwoPage), Qt::LeftButton); },
            [&] { QTest::keyClick(preview, Qt::Key_End); },
            [&] { QTest::mouseClick(preview->button(PrintPreview::ZoomIn), Qt::LeftButton); },
            [&] { QTest::keyClick(preview, Qt::Key_Home); },
            [&] { QTest::mouseClick(preview->button(PrintPreview::ZoomOut), Qt::LeftButton); },
        };
        for (const auto& step : steps) {
          step();
          preview->Refresh();
        }
        drawn = preview->sheetsDrawn();
        preview->reject();
      });
      frame->RunCommand(Cmd::PrintPreview);
      ASSERT_TRUE(*previewed);
      Settle();
      EXPECT_GE(drawn, 6u) << "sheets drawn again as the preview turned";
      EXPECT_EQ(messages_.join(u'|').toStdString(), told) << "Print Preview";
      messages_.clear();
    }
  }
}

// A print of some of the pages says that text was left out only when the
// pages printed run across the damage (or from the first page over a
// damaged start, or to the last page over a damaged end); a range on one
// side of it prints the pages of the whole print that it names and says
// nothing.
TEST_F(DamagedStartTest, APrintedPageRangeSaysSoOnlyWhenItRunsAcrossTheDamage) {
  KELPO_REQUIRE_PEER("pdftotext");
  const std::string text = BookText();
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GT(text.size(), 2 * kBlock);
  ASSERT_LE(text.size(), 3 * kBlock);
  for (const int block : {0, 1, 2}) {
    const std::uint32_t damageStart = block * kBlock, damageEnd = damageStart + kBlock;
    // The last whole line before the damage and the first after it (none
    // after the last block).
    std::string lastBefore, firstAfter;
    for (std::size_t i = 0, at = 0; i < lines.size(); at += lines[i].size() + 1, ++i) {
      if (at + lines[i].size() + 1 <= damageStart) lastBefore = lines[i];
      if (at >= damageEnd && firstAfter.empty()) firstAfter = lines[i];
    }
    for (const Book& book : DamagedBooks(text, block)) {
      SCOPED_TRACE(book.name);
      std::unique_ptr<ReaderWindow> frame;
      ASSERT_NE(OpenBook(&frame, book, block == 0), nullptr);
      const std::vector<std::string> whole = Print(*frame, book.name + ".pdf");
      messages_.clear();
      // The pages of the whole print on either side of the damage (page 0
      // before a damaged start, the page after the last after a damaged end).
      auto pageHolding = [&whole](const std::string& line) {
        for (std::size_t p = 0; p < whole.size(); ++p) {
          const std::vector<std::string> held = Lines(whole[p]);
          if (std::find(held.begin(), held.end(), line) != held.end())
            return static_cast<int>(p + 1);
        }
        return 0;
      };
      const int before = lastBefore.empty() ? 0 : pageHolding(lastBefore);
      const int count = static_cast<int>(whole.size());
      const int after = firstAfter.empty() ? count + 1 : pageHolding(firstAfter);
      ASSERT_EQ(after, before + 1) << "the damage falls between two pages";
      ASSERT_GE(count, 3);
      struct Range {
        int from, to;
        bool told;
        const char* why;
      };
      std::vector<Range> ranges;
      if (before == 0)
        ranges = {{1, 1, true, "the first page, after the damaged start"},
                  {2, count, false, "the pages after the first"}};
      else if (after > count)
        ranges = {{count, count, true, "the last page, before the damaged end"},
                  {1, count - 1, false, "the pages before the last"}};
      else
        ranges = {{1, before, false, "the pages up to the damage"},
                  {before, after, true, "across the damage"},
                  {after, count, false, "the pages after the damage"}};
      for (const Range& r : ranges) {
        SCOPED_TRACE(r.why);
        const std::vector<std::string> printed =
            Print(*frame, book.name + "-range.pdf", r.from, r.to);
        EXPECT_EQ(printed,
                  std::vector<std::string>(whole.begin() + r.from - 1, whole.begin() + r.to));
        EXPECT_EQ(messages_.join(u'|').toStdString(), r.told ? kLeftOutDamage : "");
        messages_.clear();
      }
    }
  }
}

// The picture of the first screen while the message about the damage is up
// is the picture after it is answered.
TEST_F(DamagedStartTest, FirstScreenBehindTheMessageIsDrawnInItsOwnStyles) {
  const std::string text = BookText();
  // Style runs every 300 bytes, several records of them.
  std::string styles = ",\"per_record\":3,\"styles\":[";
  const char* const words[] = {"1024,0", "1792,0", "32768,0", "1152,0"};
  for (std::uint32_t at = 0, k = 0; at < text.size(); at += 300, ++k)
    styles += (k > 0 ? "," : "") + ("[" + std::to_string(at) + "," + words[k % 4] + "]");
  styles += "]";
  StopAcceptingMessages();
  for (const Book& book : DamagedBooks(text, 0, styles)) {
    SCOPED_TRACE(book.name);
    WriteFileBytes(files_.File(book.name), book.bytes);
    QImage behind;
    QString told;
    std::unique_ptr<ReaderWindow> frame;
    auto answered = WhenModal<QMessageBox>([&](QMessageBox* box) {
      told = box->text();
      for (QWidget* widget : QApplication::allWidgets())
        if (auto* view = dynamic_cast<KelpoView*>(widget))
          behind = view->viewport()->grab().toImage();
      box->accept();
    });
    frame = StartReader(&settings_, &prefs_, &windowState_,
                        {QString::fromStdString(files_.File(book.name))});
    Settle();
    ASSERT_TRUE(*answered);
    EXPECT_EQ(told.toStdString(), kShownAfterDamage);
    ASSERT_EQ(frame->Views().size(), 1);
    const QImage after = frame->Views().front()->viewport()->grab().toImage();
    ASSERT_FALSE(behind.isNull());
    {
      KeepPicture(behind, QString::fromStdString("damaged_start_behind_message_" + book.name));
      KeepPicture(after, QString::fromStdString("damaged_start_after_message_" + book.name));
    }
    EXPECT_TRUE(behind == after) << "the screen behind the message differs from the one after it";
  }
}

}  // namespace

// A native book whose whole first section cannot be read: it opens at the
// first readable text, in the section that holds it, and shows it (the
// position was once kept apart from its section, on a blank screen).
TEST_F(DamagedStartTest, AnUnreadableFirstSectionOpensInTheSectionOfTheFirstReadableText) {
  const std::string text = BookText();
  const std::string sections =
      "{\"blocks_per_record\": 1, \"section_count\": 2, \"run_lists\": {\"1\": {\"runs\": [[0, " +
      std::to_string(kBlock) + ", 0], [" + std::to_string(kBlock) + ", " +
      std::to_string(text.size()) +
      ", 0]], \"delta_encoding\": 3, \"value_encoding\": 3, \"runs_per_record\": 256}}}";
  std::string error;
  std::string bytes = native_tool::Write(sections, text, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  bytes[record_db_fixtures::GetBE(bytes, 78 + 8, 4)] = '\xff';  // block 0: section 1 whole
  std::unique_ptr<ReaderWindow> frame;
  KelpoView* view = OpenBook(&frame, {"sections.pdb", bytes});
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(FirstShown(view), kBlock);
  std::uint16_t page = 0, count = 0;
  ASSERT_EQ(OpsOf<TextViewOps>(view->textView()).getPageNumber(view->textView(), &page, &count),
            kOk);
  EXPECT_EQ(page, 2) << "the section holding the first readable text";
  EXPECT_EQ(count, 2);
  const QImage shown = view->viewport()->grab().toImage();
  bool ink = false;
  for (int y = 0; y < shown.height() && !ink; ++y)
    for (int x = 0; x < shown.width() && !ink; ++x)
      ink = qGray(shown.pixel(x, y)) < 128;
  EXPECT_TRUE(ink) << "its text is drawn";

  // The page on show holds no damaged text: Copy Entire Page copies it
  // and says nothing; the whole document leaves the first section out.
  for (const std::uint16_t copy : {Cmd::CopyEntirePage, Cmd::CopyEntireDocument}) {
    QApplication::clipboard()->clear();
    frame->RunCommand(copy);
    Settle();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), WithCrLf(text.substr(kBlock)))
        << copy;
    EXPECT_EQ(messages_.join(u'|').toStdString(), copy == Cmd::CopyEntirePage ? "" : kLeftOutDamage)
        << copy;
    messages_.clear();
  }
}
