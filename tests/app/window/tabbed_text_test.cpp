// Plain text with TABs through the real main window: on screen the words
// either side of a TAB stand apart and the word after it starts at a tab
// stop (the picture is kept); a press on the word after a TAB in select mode
// selects that word (the inversion covers it and nothing else) and Copy gives
// it; a copied line gives its TABs back; printed to a PDF, pdftotext reads
// the words apart and finds the words after TABs at one column.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/commands.h"
#include "app/window/kelpo_view.h"
#include "app/window/main_frame.h"
#include "tests/app/support/dialog_driver.h"
#include "tests/app/support/reader_fixture.h"
#include "tests/support/peer.h"

namespace {

// Paragraphs apart (an empty line between them), so that the ink of one
// never touches the next on screen. The words after the TABs of the first
// two lines share one tab stop; the Vim help line reaches the second stop.
const char kTabbed[] =
    "alpha\tbeta\tgamma\n"
    "\n"
    "ab\tbeta\n"
    "\n"
    "alpha beta\n"
    "\n"
    "*arabic.txt*\tFor Vim version 9.0.\n";

// A run of inked columns within a band of rows.
struct Span {
  int left, right;  // inclusive
};

// The picture's text: rows holding ink form bands, one per line shown; the
// columns of a band holding ink form words where blank columns part them by
// more than `gap` pixels.
class Ink {
 public:
  explicit Ink(QImage picture) : picture_(std::move(picture)) {
    bool inBand = false;
    for (int y = 0; y < picture_.height(); ++y) {
      bool any = false;
      for (int x = 0; x < picture_.width() && !any; ++x)
        any = Inked(x, y);
      if (any && !inBand) bands_.push_back({y, y});
      if (any) bands_.back().right = y;
      inBand = any;
    }
  }
  bool Inked(int x, int y) const { return qGray(picture_.pixel(x, y)) < 128; }
  const std::vector<Span>& Bands() const { return bands_; }
  // The inked column runs of a band, runs closer than gap joined.
  std::vector<Span> Words(const Span& band, int gap) const {
    std::vector<Span> words;
    for (int x = 0; x < picture_.width(); ++x) {
      bool any = false;
      for (int y = band.left; y <= band.right && !any; ++y)
        any = Inked(x, y);
      if (!any) continue;
      if (!words.empty() && x - words.back().right <= gap + 1)
        words.back().right = x;
      else
        words.push_back({x, x});
    }
    return words;
  }
  // The widest run of blank columns between the band's first and last ink.
  int WidestGap(const Span& band) const {
    const std::vector<Span> runs = Words(band, 0);
    int widest = 0;
    for (std::size_t i = 1; i < runs.size(); ++i)
      widest = std::max(widest, runs[i].left - runs[i - 1].right - 1);
    return widest;
  }

 private:
  QImage picture_;
  std::vector<Span> bands_;
};

class TabbedTextTest : public ReaderTest {
 protected:
  void SetUp() override { WriteFile("tabs.txt", kTabbed); }
  KelpoView* OpenTabs(MainFrame& frame) { return Open(frame, "tabs.txt", Layout::kToItsEnd); }
  // A press at from dragged to to in select mode; the selection's menu
  // that comes up is closed.
  static void Drag(KelpoView* view, QPoint from, QPoint to) {
    QWidget* vp = view->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    for (QMenu* menu : view->findChildren<QMenu*>())
      menu->close();
  }
  // The viewport's picture once it has painted.
  static QImage Picture(KelpoView* view) {
    view->Render();
    QApplication::processEvents();
    return view->viewport()->grab().toImage();
  }
};

TEST_F(TabbedTextTest, WordsAroundATabStandApartAtTabStopsOnScreen) {
  auto frame = ActiveWindow();
  KelpoView* view = OpenTabs(*frame);
  ASSERT_NE(view, nullptr);
  KeepPicture(frame.get(), QStringLiteral("tabbed_text_window"));
  const Ink ink(Picture(view));
  const std::vector<Span>& bands = ink.Bands();
  ASSERT_GE(bands.size(), 4u) << "four lines of text on show";
  // One space parts "alpha beta"; a TAB parts the same words by far more.
  const int space = ink.WidestGap(bands[2]);
  ASSERT_GT(space, 0);
  EXPECT_GT(ink.WidestGap(bands[0]), 3 * space);
  EXPECT_GT(ink.WidestGap(bands[1]), 3 * space);
  // Words, with the gaps inside a word (a letter's side bearings) joined.
  const std::vector<Span> first = ink.Words(bands[0], space / 2);
  const std::vector<Span> second = ink.Words(bands[1], space / 2);
  const std::vector<Span> vim = ink.Words(bands[3], space / 2);
  ASSERT_EQ(first.size(), 3u) << "alpha, beta and gamma apart";
  ASSERT_EQ(second.size(), 2u) << "ab and beta apart";
  ASSERT_GE(vim.size(), 2u);
  // "beta" starts at the first tab stop after "alpha" and after "ab" alike.
  EXPECT_EQ(first[1].left, second[1].left);
  // "For" after the longer name starts at the second stop: twice as far from
  // the line's start as the first stop (a letter's bearing either way).
  const int stop = first[1].left - first[0].left;
  EXPECT_NEAR(vim[1].left - vim[0].left, 2 * stop, 3);
  EXPECT_GT(vim[1].left, vim[0].right);
}

TEST_F(TabbedTextTest, APressOnTheWordAfterATabSelectsItAndCopyGivesTheTabBack) {
  auto frame = ActiveWindow();
  KelpoView* view = OpenTabs(*frame);
  ASSERT_NE(view, nullptr);
  const QImage before = Picture(view);
  const Ink ink(before);
  ASSERT_GE(ink.Bands().size(), 4u);
  const Span band = ink.Bands()[0];
  const int space = ink.WidestGap(ink.Bands()[2]);
  const std::vector<Span> words = ink.Words(band, space / 2);
  ASSERT_EQ(words.size(), 3u);
  const Span beta = words[1];

  // In select mode: a press on the drawn "beta", dragged to just past it
  // (into the room of the TAB after it).
  frame->RunCommand(Cmd::SelectMode);
  ASSERT_TRUE(view->viewMode() & ViewMode::Select);
  const int y = (band.left + band.right) / 2;
  Drag(view, QPoint(beta.left + 1, y), QPoint(beta.right + 3, y));

  // The inversion covers the drawn word and none of its neighbours.
  const QImage after = view->viewport()->grab().toImage();
  KeepPicture(after, QStringLiteral("tabbed_text_selected_word"));
  int changedLeft = after.width(), changedRight = -1;
  for (int x = 0; x < after.width(); ++x)
    for (int row = band.left; row <= band.right; ++row)
      if (after.pixel(x, row) != before.pixel(x, row)) {
        changedLeft = std::min(changedLeft, x);
        changedRight = std::max(changedRight, x);
      }
  ASSERT_GE(changedRight, 0) << "nothing inverted";
  EXPECT_LE(changedLeft, beta.left);
  EXPECT_GE(changedRight, beta.right);
  EXPECT_GT(changedLeft, words[0].right);
  EXPECT_LT(changedRight, words[2].left);

  QApplication::clipboard()->clear();
  frame->RunCommand(Cmd::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("beta"));

  // The whole first line selected and copied keeps both TABs.
  Drag(view, QPoint(words[0].left, y), QPoint(words[2].right + 2, y));
  QApplication::clipboard()->clear();
  frame->RunCommand(Cmd::Copy);
  EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("alpha\tbeta\tgamma")))
      << QApplication::clipboard()->text().toStdString();
}

TEST_F(TabbedTextTest, PrintedWordsAroundATabStandApartAtOneColumn) {
  KELPO_REQUIRE_PEER("pdftotext");
  auto frame = ActiveWindow();
  KelpoView* view = OpenTabs(*frame);
  ASSERT_NE(view, nullptr);
  const std::string pdf = files_.File("tabs.pdf");
  auto printed = WhenPrintDialogPrintsTo(pdf);
  frame->RunCommand(Cmd::Print);
  ASSERT_TRUE(*printed);

  // Read as laid out, each run of blanks as one space: the words apart.
  int status = -1;
  const std::string layout = RunPeer("pdftotext -layout '" + pdf + "' -", "", &status);
  ASSERT_EQ(status, 0);
  std::string text;
  for (char ch : layout)
    if (ch != ' ' || text.empty() || text.back() != ' ') text += ch;
  for (const char* words : {"alpha beta gamma", "ab beta", "*arabic.txt* For Vim"})
    EXPECT_NE(text.find(words), std::string::npos) << words << " in\n" << layout;

  // The word boxes, line by line (pdftotext may list them column by
  // column): both "beta"s start at one x, well right of the end of "alpha"
  // and of "ab".
  const std::string boxes = RunPeer("pdftotext -bbox '" + pdf + "' -", "", &status);
  ASSERT_EQ(status, 0);
  struct Box {
    std::string word;
    double left, right, top;
  };
  std::vector<Box> found;
  std::istringstream lines(boxes);
  for (std::string line; std::getline(lines, line);) {
    Box b{};
    double bottom = 0;
    if (std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"",
                    &b.left, &b.top, &b.right, &bottom) != 4)
      continue;
    const std::size_t open = line.find('>'), close = line.rfind("</word>");
    if (open == std::string::npos || close == std::string::npos) continue;
    b.word = line.substr(open + 1, close - open - 1);
    found.push_back(b);
  }
  // The first box of a word on the line of another word's box.
  auto onLineOf = [&](const std::string& word, const Box* other) -> const Box* {
    for (const Box& b : found)
      if (b.word == word && (other == nullptr || std::abs(b.top - other->top) < 1)) return &b;
    return nullptr;
  };
  const Box* alpha = onLineOf("alpha", nullptr);
  const Box* ab = onLineOf("ab", nullptr);
  ASSERT_TRUE(alpha != nullptr && ab != nullptr) << boxes;
  const Box* beta1 = onLineOf("beta", alpha);
  const Box* beta2 = onLineOf("beta", ab);
  ASSERT_TRUE(beta1 != nullptr && beta2 != nullptr) << boxes;
  EXPECT_NEAR(beta1->left, beta2->left, 0.5);
  const double space = 3;  // points: about a space at the printing size
  EXPECT_GT(beta1->left - alpha->right, 3 * space);
  EXPECT_GT(beta2->left - ab->right, 3 * space);
}

}  // namespace
