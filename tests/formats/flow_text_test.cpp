// The flowing-text defaults through the recording fake device: a table of
// layout cases, agreement with an independent word wrapper, hit testing and
// x positions as inverses, line search in both directions, drawing with
// styles and annotation marks, inversion, copying and reading ranges, and
// handlers whose slots misbehave.
#include "engine/formats/flow_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/stores/annot_store.h"
#include "tests/formats/styled_doc.h"
#include "tests/support/fake_device.h"
#include "tests/support/peer.h"
#include "tests/support/temp_dir.h"

namespace {

// Fake metrics at size 10: ascent 8, descent 2, advance 5 ('i', 'l', '.', ...
// 2; 'm', 'w' 7). At size 20: ascent 16, descent 4, advance 10.
struct Line {
  // One line as LayoutAll records it: its first byte, the first byte of the line after it, and the
  // metrics that layoutLine filled in.
  std::uint32_t start, next;
  LineMetrics m;
};

// The fixture opens the fake device and begins drawing. The handler holds the addresses of doc and
// of the ops member, so a test that replaces one slot in ops changes what every default calls.
class FlowTest : public testing::Test {
 protected:
  void SetUp() override {
    dev = FakeDevice_Open(400, 300);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(DeviceOf(dev).beginDraw(dev, &ctx), kOk);
    // ops starts as the StyledOps defaults under test; tests overwrite single slots.
    ops = StyledOps();
    handler = EngineObject{&doc, &ops};
  }
  void TearDown() override {
    (void)DeviceOf(dev).endDraw(dev, ctx);
    FakeDevice_Close(dev);
  }
  EngineObject* h() { return &handler; }
  FakeDevice& fake() { return FakeDevice_Of(dev); }

  // Lays out the whole document from byte 0 at the given width, with each call starting where the
  // previous one said the next line begins.
  std::vector<Line> LayoutAll(std::int16_t width) {
    std::vector<Line> lines;
    std::uint32_t p = 0;
    const auto end = static_cast<std::uint32_t>(doc.text.size());
    // The 10000-line cap, together with the progress check below, stops a misbehaving handler from
    // hanging the test.
    while (p < end && lines.size() < 10000) {
      Line l{p, 0, {}};
      const StatusCode s = ops.layoutLine(h(), dev, ctx, p, end, width, &l.next, &l.m);
      EXPECT_EQ(s, kOk) << "at " << p;
      if (s != kOk || l.next <= p) break;
      lines.push_back(l);
      p = l.next;
    }
    return lines;
  }

  StyledDoc doc;
  DocHandlerOps ops{};
  EngineObject handler{};
  EngineObject* dev = nullptr;
  DeviceContext ctx = nullptr;
};

// Builds a format with only the given flags set and every other field zero.
CharFormat Format(std::uint16_t flags) {
  CharFormat f{};
  f.formatFlags = flags;
  return f;
}

// One row of the layout table: the text and runs, the offered width, the expected (start, next) of
// every line, and the expected metrics of line checkLine.
struct LayoutCase {
  const char* name;
  std::string text;
  std::vector<StyledRun> runs;
  std::int16_t width;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;  // start, next start
  int checkLine;                                               // line whose metrics are checked
  // width_ is the measured width of the checked line, not the width offered above.
  std::int16_t width_, height, indent, ascent;
};

CharFormat Indents(std::uint8_t l, std::uint8_t l2, std::int8_t shift, std::uint8_t r,
                   std::uint8_t r2) {
  CharFormat f{};
  f.leftIndent = l;
  f.leftIndent2 = l2;
  f.shiftIndent = shift;
  f.rightIndent = r;
  f.rightIndent2 = r2;
  return f;
}
CharFormat MinHeight(std::uint8_t points) {
  CharFormat f{};
  f.minHeightCode = points;
  return f;
}
CharFormat MinWidth(std::uint16_t value, bool percent) {
  CharFormat f{};
  f.minWidth = value;
  if (percent) f.formatFlags = DocFormat::MinWidthPercent;
  return f;
}
CharFormat Break(std::uint16_t height) {
  CharFormat f = Format(DocFormat::NativeBreak);
  f.breakHeight = height;
  return f;
}

// A plain size-10 font for runs that change only the format.
const DeviceFontSpec kPlain = Font(10);

TEST_F(FlowTest, LayoutCases) {
  // Worked from the fake metrics: "hello " is 5+5+2+2+5+5 = 24, so "world" moves down at 40. At
  // 22, four letters (20) fit per line. Indents(10, 4, -2, 5, 3) gives indent 10 + 4 - 2 = 12 and
  // room 60 - 12 - 5 - 3 = 40, eight letters. Right alignment puts "abc" (15) at 100 - 15 = 85,
  // and centring puts it at 42. "ab " 15 plus "cde" at size 20 (30) is 45. The marker "1." is 7
  // wide, so the indent is 12 - 7 = 5 and the width 7 + 24.
  const std::vector<LayoutCase> cases = {
      {"word wrap", "hello world", {}, 40, {{0, 6}, {6, 11}}, 0, 24, 10, 0, 8},
      {"second word moves whole", "aa bbbbb", {}, 30, {{0, 3}, {3, 8}}, 0, 15, 10, 0, 8},
      {"long word cut where it overflows",
       "abcdefghjk",
       {},
       22,
       {{0, 4}, {4, 8}, {8, 10}},
       1,
       20,
       10,
       0,
       8},
      {"one character at least", "abc", {}, 3, {{0, 1}, {1, 2}, {2, 3}}, 0, 5, 10, 0, 8},
      {"blanks at a wrap do not begin the next line",
       "ab   cd",
       {},
       20,
       {{0, 5}, {5, 7}},
       0,
       20,
       10,
       0,
       8},
      {"CR LF is one break", "abc\r\ndef", {}, 100, {{0, 5}, {5, 8}}, 0, 15, 10, 0, 8},
      {"lone CR breaks", "abc\rdef", {}, 100, {{0, 4}, {4, 7}}, 1, 15, 10, 0, 8},
      {"empty paragraph has the font's height",
       "abc\n\ndef",
       {},
       100,
       {{0, 4}, {4, 5}, {5, 8}},
       1,
       0,
       10,
       0,
       8},
      {"indents in order",
       "abcdefghjk",
       {{0, 10, kPlain, Indents(10, 4, -2, 5, 3)}},
       60,
       {{0, 8}, {8, 10}},
       0,
       40,
       10,
       12,
       8},
      {"positive shift indent",
       "abcdefghjk",
       {{0, 10, kPlain, Indents(0, 0, 6, 0, 0)}},
       40,
       {{0, 6}, {6, 10}},
       0,
       30,
       10,
       6,
       8},
      {"block indent of 12 points",
       "abcdefghjk",
       {{0, 10, kPlain, Format(DocFormat::BlockIndent)}},
       62,
       {{0, 10}},
       0,
       50,
       10,
       12,
       8},
      {"right alignment",
       "abc",
       {{0, 3, kPlain, Format(DocFormat::AlignRight)}},
       100,
       {{0, 3}},
       0,
       15,
       10,
       85,
       8},
      {"centred",
       "abc",
       {{0, 3, kPlain, Format(DocFormat::AlignCentre)}},
       100,
       {{0, 3}},
       0,
       15,
       10,
       42,
       8},
      {"no alignment shift at the unbounded width",
       "abc",
       {{0, 3, kPlain, Format(DocFormat::AlignRight)}},
       kDocUnboundedWidth,
       {{0, 3}},
       0,
       15,
       10,
       0,
       8},
      {"minimum height", "abc", {{0, 3, kPlain, MinHeight(20)}}, 100, {{0, 3}}, 0, 15, 20, 0, 18},
      {"minimum width of a one-character line",
       "a",
       {{0, 1, kPlain, MinWidth(30, false)}},
       100,
       {{0, 1}},
       0,
       30,
       10,
       0,
       8},
      {"minimum width in percent of the free width",
       "a",
       {{0, 1, kPlain, MinWidth(50, true)}},
       100,
       {{0, 1}},
       0,
       47,
       10,
       0,
       8},
      {"minimum width ignored on longer lines",
       "ab",
       {{0, 2, kPlain, MinWidth(30, false)}},
       100,
       {{0, 2}},
       0,
       10,
       10,
       0,
       8},
      {"raised run",
       "abcd",
       {{2, 4, Font(10, DocFontFlag::SetHigh), {}}},
       100,
       {{0, 4}},
       0,
       20,
       14,
       0,
       12},
      {"lowered run",
       "abcd",
       {{2, 4, Font(10, DocFontFlag::SetLow), {}}},
       100,
       {{0, 4}},
       0,
       20,
       12,
       0,
       8},
      {"larger run raises ascent and depth",
       "ab cde",
       {{3, 6, Font(20), {}}},
       100,
       {{0, 6}},
       0,
       45,
       20,
       0,
       16},
      {"overflow inside a later run wraps at its word start",
       "hello world",
       {{6, 11, Font(20), {}}},
       60,
       {{0, 6}, {6, 11}},
       0,
       24,
       20,
       0,
       16},
      {"nothing of a later run fits",
       "hello world",
       {{6, 11, Font(20), {}}},
       35,
       {{0, 6}, {6, 9}, {9, 11}},
       1,
       35,
       20,
       0,
       16},
      {"native break height",
       "ab\ncd",
       {{2, 3, kPlain, Break(30)}},
       100,
       {{0, 3}, {3, 5}},
       0,
       10,
       32,
       0,
       30},
      {"marker text ends at the indent",
       "*1. item",
       {{0, 8, kPlain, Format(DocFormat::MarkerParagraph)}},
       100,
       {{0, 8}},
       0,
       31,
       10,
       5,
       8},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    doc.text = c.text;
    doc.runs = c.runs;
    const std::vector<Line> lines = LayoutAll(c.width);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const Line& l : lines)
      got.emplace_back(l.start, l.next);
    EXPECT_EQ(got, c.lines);
    // Metrics are checked only when the checked line exists. top and extra must stay 0 because the
    // default layout adds no spacing.
    if (c.checkLine < static_cast<int>(lines.size())) {
      const LineMetrics& m = lines[c.checkLine].m;
      EXPECT_EQ(m.width, c.width_);
      EXPECT_EQ(m.height, c.height);
      EXPECT_EQ(m.indent, c.indent);
      EXPECT_EQ(m.ascent, c.ascent);
      EXPECT_EQ(m.top, 0);
      EXPECT_EQ(m.extra, 0);
    }
  }
}

TEST_F(FlowTest, LayoutAnswersNoMoreForNothingAndTheNewlineProbe) {
  doc.text = "ab\ncd";
  std::uint32_t next = 99;
  LineMetrics m{};
  m.reserved0 = 77;
  // An empty range (3, 3) and a reversed one (4, 2) both give kNoMore and leave next untouched.
  EXPECT_EQ(ops.layoutLine(h(), dev, ctx, 3, 3, 100, &next, &m), kNoMore);
  EXPECT_EQ(ops.layoutLine(h(), dev, ctx, 4, 2, 100, &next, &m), kNoMore);
  m.width = 50;  // the probe passes the free width here
  // With next null, width 0 and a single LF byte, the call is a newline probe. The default answers
  // kNoMore and leaves the offered width in m.
  EXPECT_EQ(ops.layoutLine(h(), dev, ctx, 2, 3, 0, nullptr, &m), kNoMore);
  EXPECT_EQ(m.width, 50);
  EXPECT_EQ(next, 99u);
  // A line at the newline itself is an ordinary (empty) line.
  ASSERT_EQ(ops.layoutLine(h(), dev, ctx, 2, 5, 100, &next, &m), kOk);
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(m.reserved0, 77) << "reserved fields belong to the caller";
}

TEST_F(FlowTest, StylesThatFailOrStallStillLayOut) {
  doc.text = "hello world again";
  doc.failStyle = true;
  // Even when every style lookup fails, the text still wraps into three lines at 40, each with the
  // default size-10 height.
  const auto a = LayoutAll(40);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].m.height, 10);  // the default style: size 10
  doc.failStyle = false;
  // Run lookups that report no progress must not stop layout; the second line still starts after
  // "hello ".
  doc.stallRuns = true;
  const auto b = LayoutAll(40);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[1].start, 6u);
}

TEST_F(FlowTest, PiecesAreJoinedAcrossShortWindows) {
  doc.text = "abcdefgh ijklmnop qrstuvwx";
  // Reading the text 3 bytes at a time must give the same breaks and widths as one large read, so
  // words split across reads are joined before they are measured.
  doc.window = 3;
  const auto narrow = LayoutAll(60);
  doc.window = 4096;
  const auto wide = LayoutAll(60);
  ASSERT_EQ(narrow.size(), wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    EXPECT_EQ(narrow[i].start, wide[i].start);
    EXPECT_EQ(narrow[i].next, wide[i].next);
    EXPECT_EQ(narrow[i].m.width, wide[i].m.width);
  }
}

TEST_F(FlowTest, MultiByteCharactersAreNeverSplit) {
  std::uint32_t mib = 106;
  // Switches the device charset so that the text below is stepped through as multi-byte
  // characters.
  ASSERT_EQ(DeviceOf(dev).setProperty(dev, &mib, 0, DeviceProp::Charset), kOk);
  doc.text = "\xC3\xA9\xC3\xA9\xE2\x82\xAC";  // e-acute twice, euro sign
  // At width 3 no character fits, so each line holds exactly one whole character: bytes 0..2, 2..4
  // and 4..7.
  const auto lines = LayoutAll(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].next, 2u);
  EXPECT_EQ(lines[1].next, 4u);
  EXPECT_EQ(lines[2].next, 7u);
  std::uint32_t a = 0, b = 0;
  // A hit on the second line answers its whole two-byte character.
  ASSERT_EQ(ops.hitTest(h(), dev, ctx, 1, 1, &lines[1].m, 2, 4, nullptr, &a, &b), kOk);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 4u);
}

// An independent wrapper: Python's textwrap, on single-spaced words no
// longer than the line, with a monospaced alphabet of the fake device.
TEST_F(FlowTest, LineBreaksAgreeWithTextwrap) {
  KELPO_REQUIRE_PEER("python3");
  std::mt19937 rng(7);
  // The alphabet leaves out i, l, m and w, which have other advances. Every letter is therefore 5
  // wide, and n characters take n * 5 pixels.
  const std::string alphabet = "abcdefghjknopqrstuvxyz";
  for (int width : {6, 9, 14, 23, 40}) {
    std::string text;
    for (int w = 0; w < 300; ++w) {
      if (!text.empty()) text += ' ';
      // Words never exceed the width in characters, so no word has to be cut.
      const int len = 1 + static_cast<int>(rng() % std::min(width, 12));
      for (int k = 0; k < len; ++k)
        text += alphabet[rng() % alphabet.size()];
    }
    doc.text = text;
    std::string ours;
    for (const Line& l : LayoutAll(static_cast<std::int16_t>(width * 5))) {
      std::string s = text.substr(l.start, l.next - l.start);
      // Trailing blanks stay on our lines but textwrap drops them, so they are stripped before
      // comparing.
      while (!s.empty() && s.back() == ' ')
        s.pop_back();
      ours += s + "\n";
    }
    int status = -1;
    // print joins textwrap's lines with newlines and adds one at the end, matching the newline
    // written after each of our lines.
    const std::string theirs = RunPeer(
        "python3 -c 'import sys,textwrap; "
        "print(\"\\n\".join(textwrap.wrap(sys.stdin.read(), width=" +
            std::to_string(width) + ", break_on_hyphens=False)))'",
        text, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ours, theirs) << "width " << width;
  }
}

// A paragraph of mixed sizes, narrow and wide letters, a raised run and a
// marker line: every character hit at its left and right edges answers
// itself, at the x PositionToX gives it.
TEST_F(FlowTest, HitTestAndPositionToXAreInverses) {
  doc.text = "*1. milk and wine\nThe quick brown fox jumps over lazy dogs, il.mw MW again\n";
  doc.runs = {{0, 17, kPlain, Format(DocFormat::MarkerParagraph)},
              {22, 30, Font(20), {}},
              {34, 40, Font(10, DocFontFlag::SetHigh | DeviceFontStyle::Bold), {}},
              {50, 60, Font(14), {}}};
  const auto lines = LayoutAll(90);
  ASSERT_GT(lines.size(), 4u);
  int checked = 0;
  for (const Line& l : lines) {
    std::uint32_t textStart = l.start;
    if (l.start == 0) textStart = 3;  // after the marker text "1."
    for (std::uint32_t p = textStart; p < l.next; ++p) {
      if (doc.text[p] == '\n') continue;
      std::int16_t x1 = 0, x2 = 0;
      ASSERT_EQ(ops.positionToX(h(), dev, ctx, l.start, p, p + 1, &x1, &x2), kOk);
      ASSERT_LT(x1, x2) << "at " << p;
      // These are the first column of the character and the last column before the next one.
      // positionToX answers from the text's left, while hitTest takes line coordinates, so the
      // indent is added.
      for (int x : {x1 + l.m.indent, x2 + l.m.indent - 1}) {
        std::uint32_t a = 0, b = 0;
        HitBox box{};
        ASSERT_EQ(ops.hitTest(h(), dev, ctx, static_cast<std::int16_t>(x), 2, &l.m, l.start, l.next,
                              &box, &a, &b),
                  kOk);
        EXPECT_EQ(a, p) << "x " << x;
        EXPECT_EQ(b, p + 1);
        EXPECT_EQ(box.x, x1 + l.m.indent);
        EXPECT_EQ(box.width, x2 - x1);
        EXPECT_EQ(box.height, l.m.height);
        EXPECT_EQ(box.ascent, l.m.ascent);
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 100);
  // Inside the marker text the marker's range is answered.
  std::uint32_t a = 0, b = 0;
  // One pixel inside the indent lies on the marker text, and the hit answers bytes 0..3 as one
  // piece.
  ASSERT_EQ(ops.hitTest(h(), dev, ctx, static_cast<std::int16_t>(lines[0].m.indent + 1), 2,
                        &lines[0].m, 0, lines[0].next, nullptr, &a, &b),
            kOk);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 3u);
}

TEST_F(FlowTest, HitTestOutsideTheLine) {
  doc.text = "hello world";
  doc.runs = {{0, 11, kPlain, Indents(10, 0, 0, 0, 0)}};
  const auto lines = LayoutAll(200);
  ASSERT_EQ(lines.size(), 1u);
  const LineMetrics& m = lines[0].m;
  struct Case {
    std::int16_t x, y;
    std::uint32_t a, b;
  };
  // With indent 10: a point left of the indent, or above the line at y -1, answers the empty range
  // at 0. A point at y 10 (the line height) or right of the text answers the empty range at the
  // end, 11. x 10 hits character 0.
  for (const Case& c : {Case{5, 2, 0, 0}, Case{20, -1, 0, 0}, Case{20, 10, 11, 11},
                        Case{150, 2, 11, 11}, Case{10, 2, 0, 1}}) {
    std::uint32_t a = 99, b = 99;
    ASSERT_EQ(ops.hitTest(h(), dev, ctx, c.x, c.y, &m, 0, 11, nullptr, &a, &b), kOk);
    EXPECT_EQ(a, c.a) << c.x << "," << c.y;
    EXPECT_EQ(b, c.b) << c.x << "," << c.y;
  }
}

TEST_F(FlowTest, FindLineAboveRetracesTheLinesFoundForwards) {
  doc.text =
      "First paragraph with several words to wrap.\n\nSecond one\r\nthird, after CR "
      "LF, with a longer tail of words\rfourth\n";
  doc.runs = {{20, 30, Font(20), {}}, {60, 70, Font(10, DocFontFlag::SetLow), {}}};
  const auto lines = LayoutAll(70);
  ASSERT_GT(lines.size(), 8u);
  std::vector<std::uint32_t> back;
  std::uint32_t q = static_cast<std::uint32_t>(doc.text.size());
  while (q > 0 && back.size() < 100) {
    std::uint32_t start = 0;
    std::int16_t height = 1, count = 0;
    // A target height of 1 is met by a single line, so each call steps back exactly one line. The
    // backward walk must meet every forward line start in reverse order.
    ASSERT_EQ(ops.findLineAbove(h(), dev, ctx, q, 0, 70, 0, &start, &height, nullptr, &count), kOk);
    ASSERT_EQ(count, 1);
    ASSERT_LT(start, q);
    back.push_back(start);
    q = start;
  }
  std::vector<std::uint32_t> forward;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    forward.push_back(it->start);
  EXPECT_EQ(back, forward);
  // And FindLine finds each line from any position inside it.
  for (const Line& l : lines) {
    // Positions run from one past a line's start up to its end inclusive. A position at a break
    // belongs to the line before it, and a line's own start belongs to the previous line.
    for (std::uint32_t p = l.start + 1; p <= l.next; ++p) {
      std::uint32_t s = 0, e = 0;
      LineMetrics m{};
      ASSERT_EQ(ops.findLine(h(), dev, ctx, p, 0, 70, &s, &e, &m), kOk) << p;
      EXPECT_EQ(s, l.start) << p;
      EXPECT_EQ(e, l.next) << p;
      EXPECT_EQ(m.height, l.m.height);
    }
  }
}

TEST_F(FlowTest, FindLineTakesTheNewlineBeforeThePosition) {
  doc.text = "abc\ndef";
  std::uint32_t s = 9, e = 9;
  // Position 4 is just after the LF, so the line holding the break, 0..4, is answered.
  ASSERT_EQ(ops.findLine(h(), dev, ctx, 4, 0, 100, &s, &e, nullptr), kOk);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 4u);
  // Position 0 has nothing before it, and a position at the lower bound is refused too.
  EXPECT_EQ(ops.findLine(h(), dev, ctx, 0, 0, 100, &s, &e, nullptr), kFailed);
  EXPECT_EQ(ops.findLine(h(), dev, ctx, 5, 5, 100, &s, &e, nullptr), kFailed);
  // The lower bound is a paragraph start.
  ASSERT_EQ(ops.findLine(h(), dev, ctx, 6, 5, 100, &s, &e, nullptr), kOk);
  EXPECT_EQ(s, 5u);
  EXPECT_EQ(e, 7u);
}

TEST_F(FlowTest, FindLineAboveKeepsTheLast32Lines) {
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += i ? " abcd" : "abcd";
  // 40 words make lines of "abcd " 25 wide, one per line at width 25, each 10 high.
  doc.text = text;
  ASSERT_EQ(LayoutAll(25).size(), 40u);
  std::uint32_t start = 0;
  std::int16_t height = 10000, count = 0, overlap = 0;
  ASSERT_EQ(ops.findLineAbove(h(), dev, ctx, static_cast<std::uint32_t>(text.size()), 0, 25, 0,
                              &start, &height, &overlap, &count),
            kOk);
  EXPECT_EQ(count, 32);
  EXPECT_EQ(start, 8u * 5);
  EXPECT_EQ(height, 320);
  // At or below the lower bound nothing is laid out.
  height = 50;
  // A position at the lower bound lays out nothing: height 0, count 0, and the start unchanged.
  ASSERT_EQ(ops.findLineAbove(h(), dev, ctx, 10, 10, 25, 0, &start, &height, nullptr, &count), kOk);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(start, 10u);
  EXPECT_EQ(count, 0);
}

// A handler whose lines carry space above and below: consecutive lines
// share the smaller of the upper line's space below and the lower's above.
StatusCode SpacedLayout(EngineObject* h, EngineObject* dev, DeviceContext ctx, std::uint32_t start,
                        std::uint32_t end, std::int16_t width, std::uint32_t* next,
                        LineMetrics* m) noexcept {
  // Only real layouts (next non-null) get the spacing; newline probes pass through unchanged.
  const StatusCode s = DocHandler_LayoutLine(h, dev, ctx, start, end, width, next, m);
  if (s == kOk && next != nullptr) {
    m->top = 3;
    m->extra = 4;
  }
  return s;
}
StatusCode HugeLayout(EngineObject* h, EngineObject* dev, DeviceContext ctx, std::uint32_t start,
                      std::uint32_t end, std::int16_t width, std::uint32_t* next,
                      LineMetrics* m) noexcept {
  // Each real line reports 30000 pixels high, so two lines exceed the 16-bit range.
  const StatusCode s = DocHandler_LayoutLine(h, dev, ctx, start, end, width, next, m);
  if (s == kOk && next != nullptr) m->height = 30000;
  return s;
}

TEST_F(FlowTest, FindLineAboveOverlapsSpacesAndNeverOverflows) {
  doc.text = "abcd abcd abcd";
  ops.layoutLine = SpacedLayout;
  std::uint32_t start = 0;
  std::int16_t height = 1000, overlap = 1, count = 0;
  // Each line is 10 high plus 3 above and 4 below, 17 in all. The first line loses the overlap of
  // 1 passed in, and each later pair shares min(4, 3) = 3. overlap comes back as 3.
  ASSERT_EQ(ops.findLineAbove(h(), dev, ctx, 14, 0, 25, 0, &start, &height, &overlap, &count), kOk);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(height, 16 + 14 + 14);  // 17 each, less the overlap in and the two shared spaces
  EXPECT_EQ(overlap, 3);

  // 30000 + 30000 passes the target of 32767 on the second line. The sum saturates instead of
  // wrapping.
  ops.layoutLine = HugeLayout;
  height = 32767;
  ASSERT_EQ(ops.findLineAbove(h(), dev, ctx, 14, 0, 25, 0, &start, &height, nullptr, &count), kOk);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(height, kDocUnboundedWidth);  // 60000 saturates instead of wrapping negative
}

// Every default reaches the others through the handler's table.
StatusCode ThreeByteLines(EngineObject*, EngineObject*, DeviceContext, std::uint32_t start,
                          std::uint32_t end, std::int16_t, std::uint32_t* next,
                          LineMetrics* m) noexcept {
  // Lines of exactly 3 bytes whatever the text, with width 15, height 7 and ascent 6 in the
  // metrics. Probes and empty ranges get kNoMore.
  if (start >= end || next == nullptr) return kNoMore;
  *next = std::min(start + 3, end);
  *m = LineMetrics{0, 0, 15, 7, 0, 6, 0, 0};
  return kOk;
}
// Reports success without advancing, so the loops in the defaults must detect the lack of
// progress.
StatusCode StalledLines(EngineObject*, EngineObject*, DeviceContext, std::uint32_t start,
                        std::uint32_t, std::int16_t, std::uint32_t* next, LineMetrics* m) noexcept {
  if (next == nullptr) return kNoMore;
  *next = start;
  *m = LineMetrics{};
  return kOk;
}
StatusCode CountingDrawLine(EngineObject* h, EngineObject* dev, DeviceContext ctx, std::int16_t x,
                            std::int16_t y, const LineMetrics* m, std::uint32_t start,
                            std::uint32_t end) noexcept {
  // Counts only the empty-range calls, which the default DrawLine makes for each LF, then draws as
  // the default does.
  if (start == end) ++Styled(h).drawLineCalls;
  return DocHandler_DrawLine(h, dev, ctx, x, y, m, start, end);
}

TEST_F(FlowTest, DefaultsCallThroughTheHandlersOwnTable) {
  doc.text = "abcdefghijkl";
  ops.layoutLine = ThreeByteLines;
  std::uint32_t s = 0, e = 0;
  LineMetrics m{};
  ASSERT_EQ(ops.findLine(h(), dev, ctx, 8, 0, 100, &s, &e, &m), kOk);
  EXPECT_EQ(s, 6u);
  EXPECT_EQ(e, 9u);
  EXPECT_EQ(m.height, 7);
  std::int16_t height = 15, count = 0;
  ASSERT_EQ(ops.findLineAbove(h(), dev, ctx, 12, 0, 100, 0, &s, &height, nullptr, &count), kOk);
  EXPECT_EQ(count, 3);  // 7 + 7 < 15 <= 21
  EXPECT_EQ(s, 3u);

  ops.layoutLine = DocHandler_LayoutLine;
  ops.drawLine = CountingDrawLine;
  doc.text = "ab\ncd\r\nef";
  LineMetrics lm{0, 0, 100, 10, 0, 8, 0, 0};
  // The text has two LFs, the second one after a CR.
  ASSERT_EQ(ops.drawLine(h(), dev, ctx, 0, 0, &lm, 0, 9), kOk);
  EXPECT_EQ(doc.drawLineCalls, 2) << "one empty DrawLine per LF";
}

TEST_F(FlowTest, LoopsStopWhenASlotMakesNoProgress) {
  doc.text = "abcdef\nghijkl";
  ops.layoutLine = StalledLines;
  std::uint32_t s = 0, e = 0;
  // A layout that never advances makes findLine fail instead of looping.
  EXPECT_EQ(ops.findLine(h(), dev, ctx, 10, 0, 100, &s, &e, nullptr), kFailed);
  std::int16_t height = 100, count = 5;
  // findLineAbove ends with no lines, zero height, and the start left at the position.
  ASSERT_EQ(ops.findLineAbove(h(), dev, ctx, 10, 0, 100, 0, &s, &height, nullptr, &count), kOk);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(s, 10u);

  // Text that stops being readable inside the range ends the line there,
  // and a line that cannot start answers "nothing to lay out".
  ops.layoutLine = DocHandler_LayoutLine;
  doc.readableEnd = 4;
  std::uint32_t next = 0;
  LineMetrics m{};
  ASSERT_EQ(ops.layoutLine(h(), dev, ctx, 0, 13, 200, &next, &m), kOk);
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(ops.layoutLine(h(), dev, ctx, 4, 13, 200, &next, &m), kNoMore);
  // A failing read is passed on.
  doc.readableEnd = 0xFFFFFFFFu;
  doc.failTextAfter = 0;
  EXPECT_EQ(ops.layoutLine(h(), dev, ctx, 0, 13, 200, &next, &m), kFailed);
}

StatusCode BlockNewline(EngineObject* h, EngineObject* dev, DeviceContext ctx, std::uint32_t start,
                        std::uint32_t end, std::int16_t width, std::uint32_t* next,
                        LineMetrics* m) noexcept {
  // Recognises the newline probe: next null, one byte, width 0, on an LF. The LF at 2 answers a
  // block line as wide as the width offered in m; any other LF answers kDocBlockCentre without
  // metrics.
  if (next == nullptr && end == start + 1 && width == 0 && Styled(h).text[start] == '\n') {
    if (start == 2) {  // a rule: a block line of its own, as wide as offered
      const std::int16_t offered = m->width;
      *m = LineMetrics{0, 0, offered, 4, 0, 3, 0, 0};
      return kOk;
    }
    return kDocBlockCentre;
  }
  return DocHandler_LayoutLine(h, dev, ctx, start, end, width, next, m);
}

TEST_F(FlowTest, NewlineProbesMakeBlocksAndAlignLines) {
  doc.text = "ab\nab\ncd";
  ops.layoutLine = BlockNewline;
  // LF at 2: a block line whose metrics become the line's.
  std::uint32_t next = 0;
  LineMetrics m{};
  ASSERT_EQ(ops.layoutLine(h(), dev, ctx, 2, 8, 100, &next, &m), kOk);
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(m.width, 100);
  EXPECT_EQ(m.height, 4);
  EXPECT_EQ(m.ascent, 3);
  // The text before the block's LF is a line of its own, ending before the
  // LF, with the text's own metrics; the probe was offered the whole width.
  LineMetrics text{};
  ASSERT_EQ(ops.layoutLine(h(), dev, ctx, 0, 8, 100, &next, &text), kOk);
  EXPECT_EQ(next, 2u);
  EXPECT_LT(text.width, 100);
  EXPECT_NE(text.height, 4);
  EXPECT_EQ(text.indent, 0);
  std::uint32_t s = 0, e = 0;
  ASSERT_EQ(ops.findLine(h(), dev, ctx, 2, 0, 100, &s, &e, nullptr), kOk);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 2u);
  ASSERT_EQ(ops.findLine(h(), dev, ctx, 3, 0, 100, &s, &e, nullptr), kOk);
  EXPECT_EQ(s, 2u);
  EXPECT_EQ(e, 3u);
  // LF at 5: an alignment answered without a size centres the line "ab".
  ASSERT_EQ(ops.layoutLine(h(), dev, ctx, 3, 8, 100, &next, &m), kOk);
  EXPECT_EQ(next, 6u);
  // "ab" is 10 wide: (100 - 10) / 2 = 45, and the line ends after the LF at 6.
  EXPECT_EQ(m.indent, 45);
  // FindLine does not stop its paragraph scan at a special newline.
  ASSERT_EQ(ops.findLine(h(), dev, ctx, 4, 0, 100, &s, &e, nullptr), kOk);
  EXPECT_EQ(s, 3u);
  EXPECT_EQ(e, 6u);
}

TEST_F(FlowTest, DrawLineDrawsRunsOnTheBaseline) {
  doc.text = "ab cd ef\n";
  doc.runs = {{3, 5, Font(20), {}}, {6, 8, Font(10, DocFontFlag::SetLow), {}}};
  const auto lines = LayoutAll(300);
  ASSERT_EQ(lines.size(), 1u);
  const LineMetrics& m = lines[0].m;
  // The log is cleared so that only the drawing calls below are counted.
  fake().ClearLog();
  ASSERT_EQ(ops.drawLine(h(), dev, ctx, 10, 20, &m, 0, 9), kOk);
  // Exactly one such call puts the pen at x 10 on the baseline, which is y 20 plus the line
  // ascent.
  const auto origin = fake().Calls(17);
  ASSERT_EQ(origin.size(), 1u);
  EXPECT_EQ(origin[0]->args[0], 10);
  EXPECT_EQ(origin[0]->args[1], 20 + m.ascent);
  EXPECT_EQ(origin[0]->args[3], DeviceTextAlign::Baseline | DeviceTextAlign::Advance);
  const auto texts = fake().Calls(19);
  ASSERT_EQ(texts.size(), 4u);
  const std::vector<std::string> pieces = {"ab ", "cd", " ", "ef"};
  // "ab " is 15 wide from x 10, "cd" at size 20 is 20, and the space is 5. The lowered "ef" sits 8
  // / 3 = 2 pixels below the baseline in integers.
  const std::vector<std::int64_t> xs = {10, 25, 45, 50};
  const int baseline = 20 + m.ascent;
  const std::vector<std::int64_t> ys = {baseline, baseline, baseline, baseline + 8 / 3};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i]->text, pieces[i]);
    EXPECT_EQ(texts[i]->args[1], xs[i]);
    EXPECT_EQ(texts[i]->args[2], ys[i]) << i;
  }
  EXPECT_EQ(fake().Count(18), 1);
  // An empty range draws nothing and answers kNoMore.
  EXPECT_EQ(ops.drawLine(h(), dev, ctx, 0, 0, &m, 4, 4), kNoMore);
}

TEST_F(FlowTest, DrawLineDrawsListMarkersAndMarkerText) {
  CharFormat bullet = Indents(20, 0, 0, 0, 0);
  bullet.markerShape = kMarkerBullet | kMarkerLeftOfText;
  doc.text = "item\n*7. seven";
  doc.runs = {{0, 5, kPlain, bullet}, {5, 14, kPlain, Format(DocFormat::MarkerParagraph)}};
  const auto lines = LayoutAll(300);
  ASSERT_EQ(lines.size(), 2u);
  fake().ClearLog();
  ASSERT_EQ(ops.drawLine(h(), dev, ctx, 0, 0, &lines[0].m, 0, 5), kOk);
  const auto markers = fake().Calls(26);
  ASSERT_EQ(markers.size(), 1u);
  // The bullet is drawn 12 points left of the text, which starts at the indent of 20. It sits on
  // the baseline at the line's ascent, and the shape is passed through.
  EXPECT_EQ(markers[0]->args[0], 20 - 12);
  EXPECT_EQ(markers[0]->args[1], lines[0].m.ascent);
  EXPECT_EQ(markers[0]->args[2], kMarkerBullet | kMarkerLeftOfText);

  fake().ClearLog();
  ASSERT_EQ(ops.drawLine(h(), dev, ctx, 0, 0, &lines[1].m, 5, 14), kOk);
  const auto texts = fake().Calls(19);
  ASSERT_EQ(texts.size(), 2u);
  // "7." is drawn at the indent and the text after it at 12. "7." is 7 wide, so the indent is 12 -
  // 7 = 5.
  EXPECT_EQ(texts[0]->text, "7.");
  EXPECT_EQ(texts[0]->args[1], lines[1].m.indent);
  EXPECT_EQ(texts[1]->text, " seven");
  EXPECT_EQ(texts[1]->args[1], 12) << "the text starts 12 points from the marker's left";
  EXPECT_EQ(lines[1].m.indent + 7, 12);
}

TEST_F(FlowTest, InvertRangeAndBackground) {
  doc.text = "hello world";
  const auto lines = LayoutAll(300);
  fake().ClearLog();
  ASSERT_EQ(ops.invertRange(h(), dev, ctx, 1, 5, 7, &lines[0].m, 0, 0, 0, 2, 5), kOk);
  ASSERT_EQ(ops.invertRange(h(), dev, ctx, 1, 5, 7, &lines[0].m, 0, 40, 90, 8, 11), kOk);
  ASSERT_EQ(ops.drawLineBackground(h(), dev, ctx, 3, 4, &lines[0].m, 99, 0, 0, 11), kOk);
  const auto inv = fake().Calls(11);
  ASSERT_EQ(inv.size(), 2u);
  // The first range runs from x 5 plus "he" (10) to 5 plus "hello" (19), and from y 7 down by the
  // line height of 10.
  EXPECT_EQ(inv[0]->args, (std::vector<std::int64_t>{15, 7, 24, 17}));
  EXPECT_EQ(inv[1]->args, (std::vector<std::int64_t>{45, 7, 53, 17})) << "x2 cut to the width";
  const auto fill = fake().Calls(10);
  ASSERT_EQ(fill.size(), 1u);
  // The fill starts at x 3, y 4 and ends one line height lower at 14; 99 is passed through
  // unchanged.
  EXPECT_EQ(fill[0]->args[0], 3);
  EXPECT_EQ(fill[0]->args[1], 4);
  EXPECT_EQ(fill[0]->args[2], 99);
  EXPECT_EQ(fill[0]->args[3], 14);
}

// Adds an annotation store, created in a temporary directory, to the flow fixture.
class AnnotFlowTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    const std::string path = dir.File("marks.kpa");
    // Widens the path byte by byte to UTF-16, which keeps ASCII paths intact.
    std::u16string p(path.begin(), path.end());
    ASSERT_EQ(AnnotStore_Create(p.c_str(), 0, &store), kOk);
  }
  // The store is closed before the base fixture ends drawing and closes the device.
  void TearDown() override {
    (void)AnnotStore_Close(store);
    FlowTest::TearDown();
  }
  // Adds one mark of the given length. In these tests attribute2 carries the colour code, and
  // attribute1 0xFF makes an entry that is not a mark.
  void Add(std::uint32_t start, std::uint16_t length, std::uint8_t a1, std::uint8_t a2) {
    AnnotEntry e{};
    e.start = start;
    e.length = length;
    e.attribute1 = a1;
    e.attribute2 = a2;
    ASSERT_EQ(AnnotStore_AddEntry(store, &e), kOk);
  }
  TempDir dir;
  AnnotStore* store = nullptr;
};

TEST_F(AnnotFlowTest, MarksColourTheirRuns) {
  // One mark per colour code at positions 10 k, plus 0x00FF (no mark).
  for (std::uint8_t k = 1; k <= 18; ++k)
    Add(10u * k, 5, 0, k);
  Add(300, 5, 0xFF, 0);
  // Codes 17 and 18 expect the same colour as code 1.
  const std::vector<std::uint32_t> expected = {
      0xFFFF00, 0xFF00FF, 0xFF0000, 0x800000, 0x800080, 0x0000FF, 0x000080, 0x00FFFF, 0x008080,
      0x00FF00, 0x808000, 0x008000, 0xFFFFFF, 0xC0C0C0, 0x808080, 0x000000, 0xFFFF00, 0xFFFF00};
  for (std::uint8_t k = 1; k <= 18; ++k) {
    DeviceFontSpec font = Font(10);
    std::uint32_t runEnd = kRunToEnd;
    // Position 10 k + 1 lies inside the k-th mark.
    ASSERT_EQ(DocHandler_ApplyAnnotationMark(store, 10u * k + 1, &font, &runEnd), kOk);
    EXPECT_EQ(FakeRgb(font.background), expected[k - 1]) << int{k};
    EXPECT_EQ(font.style, DocFontFlag::AnnotationMark);
    EXPECT_EQ(runEnd, 10u * k + 5) << "the run ends with the mark";
  }
  DeviceFontSpec font = Font(10);
  std::uint32_t runEnd = 1000;
  // The entry at 300, with attribute1 0xFF, leaves the font unmarked.
  ASSERT_EQ(DocHandler_ApplyAnnotationMark(store, 301, &font, &runEnd), kOk);
  EXPECT_EQ(font.style, 0);
  ASSERT_EQ(DocHandler_ApplyAnnotationMark(store, 5, &font, &runEnd), kOk);
  EXPECT_EQ(runEnd, 10u) << "an unmarked run ends where the next mark starts";
  EXPECT_EQ(font.style, 0);
}

TEST_F(AnnotFlowTest, DrawLineSplitsRunsAtMarks) {
  Add(2, 3, 0, 3);
  doc.text = "abcdefgh";
  // The handler consults the store while drawing. It is detached at the end, before TearDown
  // closes the store.
  ASSERT_EQ(ops.control(h(), DocControl::SetAnnotations, 0, store), kOk);
  const auto lines = LayoutAll(300);
  fake().ClearLog();
  ASSERT_EQ(ops.drawLine(h(), dev, ctx, 0, 0, &lines[0].m, 0, 8), kOk);
  std::vector<std::string> pieces;
  std::vector<std::int64_t> styles;
  for (const FakeCall& c : fake().log) {
    if (c.slot == 19) pieces.push_back(c.text);
    if (c.slot == 13) styles.push_back(c.args[2]);
  }
  // The pieces split at the mark's start (2) and end (2 + 3). Pixel 14 lies in "cde", which starts
  // at 10, and code 3 is red in the colour table.
  EXPECT_EQ(pieces, (std::vector<std::string>{"ab", "cde", "fgh"}));
  EXPECT_EQ(styles, (std::vector<std::int64_t>{0, DocFontFlag::AnnotationMark, 0}));
  // The marked piece is drawn on the mark colour.
  EXPECT_EQ(fake().Pixel(14, 1), 0xFF0000u);
  ASSERT_EQ(ops.control(h(), DocControl::SetAnnotations, 0, nullptr), kOk);
}

TEST_F(FlowTest, CopyRangeCommitsInEveryCase) {
  doc.text = "hello world";
  doc.window = 4;
  // The range is given end first: 9, 2 copies bytes 2..9, seven characters read in windows of 4.
  ASSERT_EQ(ops.copyRange(h(), dev, 9, 2), kOk);
  EXPECT_EQ(fake().clipboard, u"llo wor");
  EXPECT_EQ(fake().Calls(21)[0]->args[0], 7);
  fake().ClearLog();
  // An empty range appends nothing.
  ASSERT_EQ(ops.copyRange(h(), dev, 3, 3), kOk);
  EXPECT_EQ(fake().Count(21), 0);

  // The second text read fails, so only the first window, "hell", reaches the clipboard, which is
  // still committed once.
  doc.failTextAfter = doc.textCalls + 1;
  EXPECT_EQ(ops.copyRange(h(), dev, 0, 11), kFailed);
  EXPECT_EQ(fake().Count(22), 1);
  EXPECT_EQ(fake().clipboard, u"hell");

  doc.failTextAfter = -1;
  // A clipboard that cannot be opened returns that code.
  fake().clipboardFailure = kClipboardCannotOpen;
  EXPECT_EQ(ops.copyRange(h(), dev, 0, 11), kClipboardCannotOpen);
  fake().clipboardFailure = kOk;

  // An append the device refuses (out of memory) ends the copy with its
  // failure; the clipboard is still committed.
  static DeviceOps refusing;
  // A copy of the fake's table with only the append slot replaced. The fake's own table is
  // restored at the end for TearDown.
  refusing = DeviceOf(dev);
  refusing.clipboardAppend = [](EngineObject*, const std::uint8_t*, std::uint32_t) noexcept {
    return kOutOfMemory;
  };
  const void* own = dev->ops;
  dev->ops = &refusing;
  const int commits = fake().clipboardCommits;
  EXPECT_EQ(ops.copyRange(h(), dev, 0, 11), kOutOfMemory);
  EXPECT_EQ(fake().clipboardCommits, commits + 1);
  dev->ops = own;
}

TEST_F(FlowTest, ReadRangeHonoursItsCapacity) {
  doc.text = "0123456789abcdef";
  doc.window = 5;
  std::string buf(20, '#');
  std::uint32_t copied = 0;
  auto* b = reinterpret_cast<std::uint8_t*>(buf.data());
  // Bytes 3..14 give 11 bytes in windows of 5, and the buffer byte after them keeps its '#'.
  ASSERT_EQ(ops.readRange(h(), 3, 14, b, 20, &copied), kOk);
  EXPECT_EQ(copied, 11u);
  EXPECT_EQ(buf.substr(0, 12), "3456789abcd#");
  buf.assign(20, '#');
  // A capacity of 6 stops the copy at 6 bytes and still succeeds.
  ASSERT_EQ(ops.readRange(h(), 0, 16, b, 6, &copied), kOk);
  EXPECT_EQ(copied, 6u);
  EXPECT_EQ(buf.substr(0, 7), "012345#");
  ASSERT_EQ(ops.readRange(h(), 10, 99, b, 20, &copied), kOk);
  EXPECT_EQ(copied, 6u) << "stops where the text ends";
  EXPECT_EQ(ops.readRange(h(), 9, 3, b, 20, &copied), kBadArgument);
  EXPECT_EQ(ops.readRange(h(), 0, 3, nullptr, 3, &copied), kNullOutPointer);
  // The second read fails after the first window of 5 is copied, and copied reports those 5.
  doc.failTextAfter = doc.textCalls + 1;
  EXPECT_EQ(ops.readRange(h(), 0, 16, b, 20, &copied), kFailed);
  EXPECT_EQ(copied, 5u);
}

TEST_F(FlowTest, MeasureLineAndMeasureRun) {
  doc.text = "ab cdefg hi\r\nxyz";
  doc.runs = {{0, 13, kPlain, Indents(10, 0, 0, 0, 0)}};
  std::uint32_t next = 0;
  std::int16_t full = 0, widest = 0;
  // The measure stops after the CR LF at 13. full is "ab cdefg hi" = 10 + 5 + 25 + 5 + 7 = 52 plus
  // the indent 10; widest is "cdefg" (25) plus 10.
  ASSERT_EQ(DocHandler_MeasureLine(h(), dev, ctx, 0, 16, &next, &full, &widest), kOk);
  EXPECT_EQ(next, 13u);
  EXPECT_EQ(full, 52 + 10);
  EXPECT_EQ(widest, 25 + 10);
  // A long word is capped by the usable width less 2, at least 98.
  doc.text = std::string(40, 'x') + " ab";
  doc.runs.clear();
  ASSERT_EQ(DocHandler_MeasureLine(h(), dev, ctx, 0, 43, &next, &full, &widest), kOk);
  EXPECT_EQ(widest, 200);
  // With the window 80 wide the cap drops to its floor of 98, while full still counts every
  // letter: 200 + 5 + 10 = 215.
  ASSERT_EQ(Device_SetWindow(dev, fake().window, 80, 100), kOk);
  ASSERT_EQ(DocHandler_MeasureLine(h(), dev, ctx, 0, 43, &next, &full, &widest), kOk);
  EXPECT_EQ(widest, 98);
  EXPECT_EQ(full, 215);

  doc.text = "hello world and more";
  const auto lines = LayoutAll(300);
  // Asks whether bytes 6..11, "world", are visible; "world" starts 24 pixels into the line.
  DocLinkVisibility q{dev, ctx, 0, 0, &lines[0].m, 0, 20, 6, 11, 100, 50};
  EXPECT_EQ(DocHandler_MeasureRun(h(), &q), kYes);
  q.rightLimit = 24;
  EXPECT_EQ(DocHandler_MeasureRun(h(), &q), kNo) << "starts right of the limit";
  q.rightLimit = 100;
  q.y = 50;
  EXPECT_EQ(DocHandler_MeasureRun(h(), &q), kNo) << "below the bottom limit";
  q.y = 0;
  q.rangeStart = 25;
  q.rangeEnd = 30;
  EXPECT_EQ(DocHandler_MeasureRun(h(), &q), kNo) << "not on this line";
}

TEST_F(FlowTest, SectionDefaults) {
  std::uint16_t policy = 9, count = 9;
  // A handler without sections of its own reports one section, policy 0, with flags 0; index 1
  // lies past the end.
  ASSERT_EQ(ops.getSectionInfo(h(), &policy, &count), kOk);
  EXPECT_EQ(policy, 0);
  EXPECT_EQ(count, 1);
  std::uint32_t flags = 9;
  ASSERT_EQ(ops.getSectionFlags(h(), 0, &flags), kOk);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(ops.getSectionFlags(h(), 1, &flags), kNoMore);
}

// TABs with the fake's metrics at size 10: letters advance 5 and the stops
// lie every 8 average widths, 40 pixels (48 in bold, whose letters advance
// 6), counted from the start of each line's text. A TAB is a blank: a line
// may end at one, and it never begins the next line.
TEST_F(FlowTest, TabsReachTheNextStopOfTheLine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<StyledRun> runs;
    std::int16_t width;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
    std::vector<std::int16_t> widths;
  } cases[] = {
      {"stops at 40 and 80", "ab\tcd\tef", {}, 300, {{0, 8}}, {90}},
      {"a TAB at a stop goes to the next one", "abcdefgh\tx", {}, 300, {{0, 10}}, {85}},
      {"stops in the TAB's own font",
       "ab\tcd",
       {{2, 5, Font(10, DeviceFontStyle::Bold), {}}},
       300,
       {{0, 5}},
       {48 + 12}},
      {"a TAB that does not fit ends the line and does not begin the next",
       "ab cdefg\tjk",
       {},
       60,
       {{0, 9}, {9, 11}},
       {40, 10}},
      {"the word after a TAB wraps alone", "ab\tcdefgh", {}, 60, {{0, 3}, {3, 9}}, {40, 30}},
      {"a wrapped line counts its stops from its own start",
       "abcdefghjk ab\tc",
       {},
       55,
       {{0, 11}, {11, 15}},
       {55, 45}},
  };
  // "ab\tcd\tef" is 10, a TAB to 40, then 50, a TAB to 80, then 90. "abcdefgh" ends on the stop at
  // 40, so its TAB goes to 80. The bold TAB reaches 48 and bold "cd" adds 12. At 60, "ab cdefg" is
  // 40 and its TAB would end at 80, so the line ends after the TAB. The next line's "ab\tc" is 10,
  // a TAB to 40, then 45.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc.text = c.text;
    doc.runs = c.runs;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    std::vector<std::int16_t> widths;
    for (const Line& l : LayoutAll(c.width)) {
      got.emplace_back(l.start, l.next);
      widths.push_back(l.m.width);
    }
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(widths, c.widths);
  }
  // Measured without wrapping, as a table cell is: the same stops.
  doc.text = "ab\tcd\tef\nx";
  doc.runs.clear();
  std::uint32_t next = 0;
  std::int16_t full = 0, widest = 0;
  // The LF ends the measure at 9. widest is a word (10), while TABs count only in full.
  ASSERT_EQ(DocHandler_MeasureLine(h(), dev, ctx, 0, 10, &next, &full, &widest), kOk);
  EXPECT_EQ(next, 9u);
  EXPECT_EQ(full, 90);
  EXPECT_EQ(widest, 10);
}

// What is drawn, hit, inverted and measured of a tabbed line agrees: the
// fake's ink of each word starts at the stop, a point in a TAB's room hits
// the TAB, a point on a word hits its letter, and the inversion of a word
// covers its ink.
TEST_F(FlowTest, TabbedLinesAreDrawnHitAndInvertedAlike) {
  doc.text = "ab\tcd\tef\n";
  const auto lines = LayoutAll(300);
  ASSERT_EQ(lines.size(), 1u);
  const LineMetrics& m = lines[0].m;
  const int x0 = 10, y0 = 20;
  ASSERT_EQ(ops.drawLine(h(), dev, ctx, x0, y0, &m, 0, 9), kOk);
  const int row = y0 + m.ascent - 1;  // just above the baseline
  auto inked = [&](int x) { return fake().Pixel(x, row) != kFakeWindowColour; };
  for (int x : {x0, x0 + 5, x0 + 40, x0 + 45, x0 + 80, x0 + 85})
    EXPECT_TRUE(inked(x)) << "a letter starts at " << x - x0;
  for (int x = x0 + 10; x < x0 + 40; ++x)
    EXPECT_FALSE(inked(x)) << "the first TAB's room at " << x - x0;
  for (int x = x0 + 50; x < x0 + 80; ++x)
    EXPECT_FALSE(inked(x)) << "the second TAB's room at " << x - x0;

  // Each x with the character it hits and that character's box: 12 and 39 fall in the first TAB's
  // room 10..40, and 60 in the second TAB's room 50..80.
  struct Hit {
    int x;
    std::uint32_t a;
    std::int16_t left, width;
  } hits[] = {{4, 0, 0, 5},   {12, 2, 10, 30}, {39, 2, 10, 30}, {40, 3, 40, 5},
              {47, 4, 45, 5}, {60, 5, 50, 30}, {84, 6, 80, 5},  {89, 7, 85, 5}};
  for (const Hit& t : hits) {
    std::uint32_t a = 99, b = 99;
    HitBox box{};
    ASSERT_EQ(ops.hitTest(h(), dev, ctx, static_cast<std::int16_t>(t.x), 2, &m, 0, 9, &box, &a, &b),
              kOk);
    EXPECT_EQ(a, t.a) << "x " << t.x;
    EXPECT_EQ(b, t.a + 1) << "x " << t.x;
    EXPECT_EQ(box.x, t.left) << "x " << t.x;
    EXPECT_EQ(box.width, t.width) << "x " << t.x;
  }
  std::int16_t x1 = 0, x2 = 0;
  // The "cd" after the first TAB spans 40..50, and bytes 2..8, from that TAB through "ef", span
  // 10..90.
  ASSERT_EQ(ops.positionToX(h(), dev, ctx, 0, 3, 5, &x1, &x2), kOk);
  EXPECT_EQ(x1, 40);
  EXPECT_EQ(x2, 50);
  ASSERT_EQ(ops.positionToX(h(), dev, ctx, 0, 2, 8, &x1, &x2), kOk);
  EXPECT_EQ(x1, 10);
  EXPECT_EQ(x2, 90);
  fake().ClearLog();
  // Inverting bytes 6..8, "ef", covers exactly its ink at 80..90 from the line's x.
  ASSERT_EQ(ops.invertRange(h(), dev, ctx, 1, x0, y0, &m, 0, 0, 0, 6, 8), kOk);
  const auto inv = fake().Calls(11);
  ASSERT_EQ(inv.size(), 1u);
  EXPECT_EQ(inv[0]->args[0], x0 + 80);
  EXPECT_EQ(inv[0]->args[2], x0 + 90);
  for (int x = x0 + 80; x < x0 + 90; ++x)
    EXPECT_TRUE(fake().Inverted(x, row)) << x - x0;
  EXPECT_FALSE(fake().Inverted(x0 + 79, row));
}

// A tabbed paragraph with a bold run, TABs more than one hit-test piece (32
// bytes) into a line and lines that wrap: every character is drawn by the
// fake exactly where PositionToX puts it (its first column inked, the one
// before it blank), hit testing at its edges answers it, and a TAB's room
// holds no ink.
TEST_F(FlowTest, TabbedParagraphsAreDrawnWhereTheyAreHit) {
  doc.text =
      "The quick brown fox jumps over\tlazy dogs,\tand\tmore words\there.\n"
      "ab\tcd efgh\tjk nopq rstu vxyz abcd efgh jknop\tqrs tuv\txyz\n";
  // The bold run covers "dogs,", both TABs around "and", and "more", so the stops there use bold
  // widths.
  doc.runs = {{36, 50, Font(10, DeviceFontStyle::Bold), {}}};
  const auto lines = LayoutAll(230);
  ASSERT_GE(lines.size(), 3u);
  const int x0 = 6;
  int y = 0, tabs = 0, checked = 0;
  for (const Line& l : lines) {
    ASSERT_EQ(ops.drawLine(h(), dev, ctx, x0, static_cast<std::int16_t>(y), &l.m, l.start, l.next),
              kOk);
    const int row = y + l.m.ascent - 1;
    for (std::uint32_t p = l.start; p < l.next; ++p) {
      const char c = doc.text[p];
      if (c == '\n') continue;
      std::int16_t x1 = 0, x2 = 0;
      ASSERT_EQ(ops.positionToX(h(), dev, ctx, l.start, p, p + 1, &x1, &x2), kOk);
      ASSERT_LT(x1, x2) << "at " << p;
      // positionToX answers from the text's left, so the drawn column adds the drawing x and the
      // line indent.
      const int left = x0 + l.m.indent + x1, right = x0 + l.m.indent + x2;
      if (c == '\t') {
        ++tabs;
        for (int x = left; x < right; ++x)
          EXPECT_EQ(fake().Pixel(x, row), kFakeWindowColour) << "TAB at " << p << " x " << x;
      } else if (c != ' ') {
        // A letter's first column is inked and the column before it is blank. Spaces are skipped
        // because they leave no ink.
        EXPECT_NE(fake().Pixel(left, row), kFakeWindowColour) << "'" << c << "' at " << p;
        EXPECT_EQ(fake().Pixel(left - 1, row), kFakeWindowColour) << "'" << c << "' at " << p;
      }
      for (int x : {x1 + l.m.indent, x2 + l.m.indent - 1}) {
        std::uint32_t a = 0, b = 0;
        ASSERT_EQ(ops.hitTest(h(), dev, ctx, static_cast<std::int16_t>(x), 2, &l.m, l.start, l.next,
                              nullptr, &a, &b),
                  kOk);
        EXPECT_EQ(a, p) << "x " << x;
        ++checked;
      }
    }
    // Lines are drawn one below another so that their rows do not overlap.
    y += l.m.height;
  }
  EXPECT_GE(tabs, 6);
  EXPECT_GT(checked, 150);
}

// A TAB in a list item reaches the stops counted from where the item's text
// starts, after its marker, in layout and in drawing alike. By hand, at size
// 10 (letters 5, '.' 2, stops every 40): a marker text ("1.", the bullet
// 0x95) stands right before the text, which starts 12 points from the item's
// left, so a first TAB takes a whole stop and the letter after it stands at
// 12 + 40 = 52; a drawn bullet stands 12 points left of the text, which
// starts at the indent. The width beside each is the one offered; the text
// gets it less the 12 points (or the indent).
TEST_F(FlowTest, TabsInListItemsCountFromTheItemsText) {
  CharFormat bullet = Indents(20, 0, 0, 0, 0);
  bullet.markerShape = kMarkerBullet | kMarkerLeftOfText;
  const CharFormat numbered = Format(DocFormat::MarkerParagraph);
  struct Case {
    const char* name;
    std::string text;
    CharFormat format;
    std::int16_t width;
    std::uint32_t next;  // the first line's end
    std::int16_t lineWidth, indent;
    std::uint32_t after;  // the character after the last TAB
    int x;                // its left, from the line's x
  } cases[] = {
      // TAB 40 + "ab " 15 = 55, "cd" no longer fits in 60.
      {"numbered, the next word wraps", "*1.\tab cd", numbered, 72, 7, 7 + 55, 12 - 7, 4, 52},
      {"bulleted, the next word wraps", "*\x95\tab cd", numbered, 72, 6, 5 + 55, 12 - 5, 3, 52},
      // TAB 40 + "ab" 10: 188 - 50 = 138 to the left of the text.
      {"numbered, right-aligned to the edge", "*1.\tab",
       Format(DocFormat::MarkerParagraph | DocFormat::AlignRight), 200, 6, 7 + 50, 5 + 138, 4,
       5 + 138 + 7 + 40},
      // The marker "12." is as wide as the 12 points; TAB 40, "ab" 10, TAB
      // to 80, "c" 5.
      {"numbered, a second TAB", "*12.\tab\tc", numbered, 300, 9, 12 + 85, 0, 8, 12 + 80},
      // Text at the indent of 20, 60 wide: TAB 40 + "ab " 15, "cd" wraps.
      {"bullet drawn left of the text", "\tab cd", bullet, 80, 4, 55, 20, 1, 20 + 40},
  };
  const int x0 = 10;
  int y0 = 0;  // each item drawn on rows of its own
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    y0 += 20;
    doc.text = c.text;
    doc.runs = {{0, static_cast<std::uint32_t>(c.text.size()), kPlain, c.format}};
    const auto end = static_cast<std::uint32_t>(c.text.size());
    std::uint32_t next = 0;
    LineMetrics m{};
    // Only the first line is laid out; next is where that line ends.
    ASSERT_EQ(ops.layoutLine(h(), dev, ctx, 0, end, c.width, &next, &m), kOk);
    EXPECT_EQ(next, c.next);
    EXPECT_EQ(m.width, c.lineWidth);
    EXPECT_EQ(m.indent, c.indent);

    std::int16_t x1 = 0, x2 = 0;
    ASSERT_EQ(ops.positionToX(h(), dev, ctx, 0, c.after, c.after + 1, &x1, &x2), kOk);
    // positionToX answers from the text's left, so the indent is added before comparing with the
    // expected column.
    EXPECT_EQ(m.indent + x1, c.x) << "laid out";
    std::uint32_t a = 0, b = 0;
    ASSERT_EQ(
        ops.hitTest(h(), dev, ctx, static_cast<std::int16_t>(c.x), 2, &m, 0, next, nullptr, &a, &b),
        kOk);
    EXPECT_EQ(a, c.after) << "hit at " << c.x;

    ASSERT_EQ(ops.drawLine(h(), dev, ctx, x0, static_cast<std::int16_t>(y0), &m, 0, next), kOk);
    const int row = y0 + m.ascent - 1;  // just above the baseline
    EXPECT_NE(fake().Pixel(x0 + c.x, row), kFakeWindowColour) << "drawn: the letter's first column";
    // The 10 columns before the letter, the end of the TAB's room, must be blank.
    for (int x = x0 + c.x - 10; x < x0 + c.x; ++x)
      EXPECT_EQ(fake().Pixel(x, row), kFakeWindowColour) << "drawn: the TAB's room at " << x - x0;
  }
}

// In UTF-16 text a TAB is the two bytes of U+0009, and a character whose
// code starts or ends with the byte 09 (U+0931, U+0109) is no TAB.
TEST_F(FlowTest, Utf16TabsAreWholeCharacters) {
  struct Case {
    std::uint32_t charset;
    std::string text;
  } cases[] = {
      {1013, std::string("\x09\x31\0\x09\0c", 6)},
      {1014, std::string("\x09\x01\x09\0c\0", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    // Here the fake's charset is set directly rather than through setProperty.
    fake().charset = c.charset;
    doc.text = c.text;
    const auto lines = LayoutAll(300);
    ASSERT_EQ(lines.size(), 1u);
    // The character with a 09 byte takes bytes 0..1, the real TAB 2..3 and 'c' 4..5, so the width
    // is 5 + 35 + 5 = 45.
    EXPECT_EQ(lines[0].m.width, 45) << "a letter, the TAB to 40, a letter";
    std::int16_t x1 = 0, x2 = 0;
    ASSERT_EQ(ops.positionToX(h(), dev, ctx, 0, 2, 4, &x1, &x2), kOk);
    EXPECT_EQ(x1, 5);
    EXPECT_EQ(x2, 40);
    std::uint32_t a = 0, b = 0;
    // x 20 lies in the TAB's room 5..40, and the hit answers both of its bytes.
    ASSERT_EQ(ops.hitTest(h(), dev, ctx, 20, 2, &lines[0].m, 0, 6, nullptr, &a, &b), kOk);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 4u);
  }
}

}  // namespace
