// The one conversion between the window's UTF-16 and a document's bytes:
// charsets the converter knows (checked against iconv where it can say),
// the byte-for-byte copy for charsets it cannot convert, the '?' for a
// character the charset lacks, and cuts at whole characters.
#include "app/core/window_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/charset_fixtures.h"

namespace {

// Charset number that the converter cannot convert. The rows below expect the byte-for-byte copy
// for it in both directions, and WindowText_StoredCharset returns it unchanged.
constexpr std::uint32_t kIbm437 = 2011;
// A number that names no charset at all. The rows expect exactly the same byte-for-byte copy as
// for kIbm437.
constexpr std::uint32_t kNoSuchCharset = 60000;

TEST(WindowText, TheWindowsTextBecomesTheDocumentsBytes) {
  struct Row {
    const char* why;
    std::u16string text;
    std::uint32_t charset;
    std::uint32_t maxBytes;
    std::string bytes;  // worked out by hand
  };
  // In these rows, windows-1252 writes the euro U+20AC as 0x80, and charset 0 is expected to
  // behave as windows-1252. The IBM437 row keeps only each unit's low byte, so U+4E2D becomes
  // 0x2D. In the cut-pair row, "ab" takes two bytes and the emoji needs four more, which passes 5,
  // so the emoji is dropped. The UTF-16 expectation uses the length-taking string constructor so
  // its zero bytes are kept.
  const Row rows[] = {
      {"windows-1252", u"Caf\u00e9 \u20ac", Mib::kWindows1252, kWindowTextNoLimit, "Caf\xE9 \x80"},
      {"no charset: windows-1252", u"Caf\u00e9", 0, kWindowTextNoLimit, "Caf\xE9"},
      {"a character windows-1252 lacks is '?'", u"a\u4e2d\u00e9b", Mib::kWindows1252,
       kWindowTextNoLimit,
       "a?\xE9"
       "b"},
      {"and one Shift_JIS lacks", u"\u3042\u00e9", Mib::kShiftJis, kWindowTextNoLimit, "\x82\xA0?"},
      {"UTF-8", u"a\u4e2d\u00e9b\U0001F600", Mib::kUtf8, kWindowTextNoLimit,
       "a\xE4\xB8\xAD\xC3\xA9"
       "b\xF0\x9F\x98\x80"},
      {"UTF-16 keeps its zero bytes", u"a\u00e9", Mib::kUtf16Le, kWindowTextNoLimit,
       std::string("a\0\xE9\0", 4)},
      {"UTF-8 cut before a character that does not fit", u"a\u00e9", Mib::kUtf8, 2, "a"},
      {"UTF-8 cut before a pair that does not fit", u"ab\U0001F600", Mib::kUtf8, 5, "ab"},
      {"IBM437: the low byte of each unit", u"Caf\u00e9 \u0080\u0082\u4e2d", kIbm437,
       kWindowTextNoLimit, "Caf\xE9 \x80\x82\x2D"},
      {"a charset no number names: the same", u"Caf\u00e9", kNoSuchCharset, kWindowTextNoLimit,
       "Caf\xE9"},
      {"byte for byte, cut too", u"abc", kIbm437, 2, "ab"},
      {"empty", u"", Mib::kUtf8, kWindowTextNoLimit, ""},
  };
  // Each row is checked on its own; the why text names the row that failed.
  for (const Row& r : rows)
    EXPECT_EQ(WindowText_ToDocument(r.text, r.charset, r.maxBytes), r.bytes) << r.why;
}

TEST(WindowText, TheDocumentsBytesBecomeTheWindowsText) {
  struct Row {
    const char* why;
    std::string bytes;
    std::uint32_t charset;
    // Limit counted in UTF-16 units, so a surrogate pair needs room for both halves. "x" plus the
    // emoji is 3 units, which fits a limit of 3; with 2 only "x" comes back.
    std::uint32_t maxUnits;
    std::u16string text;  // worked out by hand
  };
  // A byte UTF-8 cannot start a character with (0xFF) becomes one U+FFFD. A lone lead byte at the
  // very end (0xC3) is dropped rather than replaced. For the unknown charset, C3 A9 is not decoded
  // as UTF-8: each byte widens to its own unit.
  const Row rows[] = {
      {"windows-1252", "Caf\xE9 \x80", Mib::kWindows1252, kWindowTextNoLimit, u"Caf\u00e9 \u20ac"},
      {"no charset: windows-1252", "\x80", 0, kWindowTextNoLimit, u"\u20ac"},
      {"a byte UTF-8 cannot read is U+FFFD",
       "a\xFF"
       "b",
       Mib::kUtf8, kWindowTextNoLimit, u"a\uFFFDb"},
      {"a character cut off at the end is left out", "ab\xC3", Mib::kUtf8, kWindowTextNoLimit,
       u"ab"},
      {"UTF-16 with a big-endian mark", std::string("\xFE\xFF\0a\0\xE9", 6), Mib::kUtf16,
       kWindowTextNoLimit, u"a\u00e9"},
      {"never half a pair", "x\xF0\x9F\x98\x80", Mib::kUtf8, 2, u"x"},
      {"a whole pair", "x\xF0\x9F\x98\x80", Mib::kUtf8, 3, u"x\U0001F600"},
      {"IBM437: each byte widened", "Caf\xE9 \x80\x82", kIbm437, kWindowTextNoLimit,
       u"Caf\u00e9 \u0080\u0082"},
      {"a charset no number names: the same", "\xC3\xA9", kNoSuchCharset, kWindowTextNoLimit,
       u"\u00c3\u00a9"},
      {"byte for byte, cut too", "abc", kIbm437, 2, u"ab"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(WindowText_FromDocument(r.bytes, r.charset, r.maxUnits), r.text) << r.why;
}

// Every byte of a charset the reader cannot convert comes back as itself.
TEST(WindowText, BytesOfAnUnknownCharsetSurviveTheRoundTrip) {
  // All 256 byte values in order, so every value goes through the fallback once.
  std::string all;
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  for (const std::uint32_t charset : {kIbm437, kNoSuchCharset}) {
    const std::u16string shown = WindowText_FromDocument(all, charset);
    // One unit per byte, so the copy neither merges nor splits bytes.
    EXPECT_EQ(shown.size(), 256u) << charset;
    EXPECT_EQ(WindowText_ToDocument(shown, charset), all) << charset;
  }
}

// Against iconv, for charsets both convert: a text with letters from each.
TEST(WindowText, KnownCharsetsAgreeWithIconv) {
  struct Row {
    std::uint32_t mib;
    const char* iconvName;
    std::u16string text;
  };
  const Row rows[] = {
      {Mib::kWindows1252, "WINDOWS-1252", u"\u201cna\u00efve\u201d \u20ac5"},
      {Mib::kWindows1250, "WINDOWS-1250", u"Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105"},
      {Mib::kShiftJis, "SHIFT_JIS", u"\u65e5\u672c\u8a9e\u306e\u30c6"},
      {Mib::kGb18030, "GB18030", u"\u4e2d\u6587 \u00e9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.iconvName);
    // The char16_t array is reinterpreted as raw bytes in memory order, so the iconv source name
    // is chosen from kWindowTextUtf16 to match that order. The test stops for a charset if no
    // result comes back.
    const std::optional<std::string> utf16 =
        IconvBytes(std::string(reinterpret_cast<const char*>(r.text.data()), r.text.size() * 2),
                   kWindowTextUtf16 == Mib::kUtf16Le ? "UTF-16LE" : "UTF-16BE", r.iconvName);
    ASSERT_TRUE(utf16.has_value());
    // The same text must give iconv's bytes going out and the original text coming back, so both
    // directions are checked against one reference.
    EXPECT_EQ(WindowText_ToDocument(r.text, r.mib), *utf16);
    EXPECT_EQ(WindowText_FromDocument(*utf16, r.mib), r.text);
  }
}

TEST(WindowText, TheReadersOwnTextsOfAUtf16DocumentAreUtf8) {
  // Each of the three UTF-16 numbers maps to UTF-8; the other numbers below, including 0, come
  // back unchanged.
  EXPECT_EQ(WindowText_StoredCharset(Mib::kUtf16), Mib::kUtf8);
  EXPECT_EQ(WindowText_StoredCharset(Mib::kUtf16Be), Mib::kUtf8);
  EXPECT_EQ(WindowText_StoredCharset(Mib::kUtf16Le), Mib::kUtf8);
  EXPECT_EQ(WindowText_StoredCharset(Mib::kWindows1252), Mib::kWindows1252);
  EXPECT_EQ(WindowText_StoredCharset(kIbm437), kIbm437) << "left to the byte-for-byte copy";
  EXPECT_EQ(WindowText_StoredCharset(0), 0u);
}

}  // namespace
