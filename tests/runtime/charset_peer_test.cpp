// Our tables against independent converters on valid input: ICU's uconv for
// the single-byte charsets and GB18030, glibc's iconv for the other CJK
// charsets and for writing back what each charset reads. Documented
// differences: a byte that the published table leaves unassigned decodes as
// U+FFFD here, where ICU gives the C1 control of the same value or a
// private-use character.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/runtime/module_table.h"
#include "engine/runtime/text_conv.h"
#include "tests/support/charset_fixtures.h"
#include "tests/support/peer.h"

namespace {

std::string Conv(std::uint32_t from, const std::string& in, std::uint32_t to,
                 std::uint32_t* replaced = nullptr) {
  std::vector<char> out(in.size() * 4 + 8);
  TextConvRequest r{};
  r.sourceMib = from;
  r.source = in.data();
  r.sourceLength = static_cast<std::uint32_t>(in.size());
  r.targetMib = to;
  r.target = out.data();
  r.targetCapacity = static_cast<std::uint32_t>(out.size());
  EXPECT_EQ(TextConv_Convert(g_TextConvModule, &r), kOk);
  if (replaced) *replaced = r.replaced;
  return std::string(out.data(), r.targetCapacity);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(text.substr(at, nl - at));
  }
  return lines;
}

// The code point of a one-character UTF-8 string (0 when empty).
std::uint32_t CodePoint(const std::string& s) {
  const std::string wide = Conv(106, s, 1013);
  if (wide.size() < 2) return 0;
  return (static_cast<unsigned char>(wide[0]) << 8) | static_cast<unsigned char>(wide[1]);
}

// Every single-byte charset the reader decodes, by the name both peers know
// it by. 3 and 4 (US-ASCII, ISO-8859-1) are read with the windows-1252 table
// and 12 (ISO-8859-9) with the windows-1254 one, so those are their peers'
// names for them.
struct SingleByteCharset {
  std::uint32_t mib;
  const char* name;
};
const SingleByteCharset kSingleByteCharsets[] = {
    {3, "windows-1252"},    {4, "windows-1252"},    {5, "ISO-8859-2"},      {6, "ISO-8859-3"},
    {7, "ISO-8859-4"},      {8, "ISO-8859-5"},      {9, "ISO-8859-6"},      {10, "ISO-8859-7"},
    {11, "ISO-8859-8"},     {12, "windows-1254"},   {111, "ISO-8859-15"},   {2084, "KOI8-R"},
    {2088, "KOI8-U"},       {2250, "windows-1250"}, {2251, "windows-1251"}, {2252, "windows-1252"},
    {2253, "windows-1253"}, {2254, "windows-1254"}, {2255, "windows-1255"}, {2256, "windows-1256"},
    {2257, "windows-1257"}, {2258, "windows-1258"}, {8000, "windows-874"},
};

TEST(CharsetPeer, SingleByteCharsetsDecodeAsIcuDoes) {
  KELPO_REQUIRE_PEER("uconv");
  for (const SingleByteCharset& c : kSingleByteCharsets) {
    std::string input;
    for (int b = 0; b < 256; ++b) {
      if (b == '\n') continue;
      input += static_cast<char>(b);
      input += '\n';
    }
    int status = 0;
    const std::vector<std::string> theirs = Lines(
        RunPeer(std::string("uconv --from-callback escape-unicode -f ") + c.name + " -t UTF-8",
                input, &status));
    const std::vector<std::string> ours = Lines(Conv(c.mib, input, 106));
    ASSERT_EQ(ours.size(), 255u) << c.name;
    ASSERT_EQ(theirs.size(), 255u) << c.name;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const int byte = static_cast<int>(i < '\n' ? i : i + 1);
      if (ours[i] == "\xEF\xBF\xBD") {
        const std::uint32_t cp = CodePoint(theirs[i]);
        const bool documented = theirs[i].rfind("%X", 0) == 0 || cp == 0x1A || cp == 0xFFFD ||
                                cp == static_cast<std::uint32_t>(byte) ||
                                (cp >= 0xE000 && cp <= 0xF8FF);
        EXPECT_TRUE(documented) << c.name << " byte " << byte;
        continue;
      }
      EXPECT_EQ(ours[i], theirs[i]) << c.name << " byte " << byte;
      // Every decodable byte encodes back to itself.
      const std::string wide = Conv(c.mib, std::string(1, static_cast<char>(byte)), 1014);
      EXPECT_EQ(Conv(1014, wide, c.mib), std::string(1, static_cast<char>(byte)))
          << c.name << " byte " << byte;
    }
  }
}

// Every byte that a single-byte charset the reader decodes assigns goes to
// UTF-16 and back: iconv says which bytes are assigned, what each reads as
// and what that character is written as, and ours must do the same.
TEST(CharsetPeer, EverySingleByteCharsetWritesBackWhatItReads) {
  for (const SingleByteCharset& c : kSingleByteCharsets) {
    // The assigned bytes, what iconv reads each as (one UTF-16 unit each)
    // and what it writes that back as.
    std::string bytes, wide, back;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::optional<std::string> unit = IconvBytes(byte, c.name, "UTF-16LE");
      if (!unit) continue;  // the charset leaves the byte unassigned
      const std::optional<std::string> again = IconvBytes(*unit, "UTF-16LE", c.name);
      ASSERT_EQ(unit->size(), 2u) << c.name << " byte " << b;
      ASSERT_TRUE(again.has_value()) << c.name << " byte " << b;
      bytes += byte;
      wide += *unit;
      back += *again;
    }
    ASSERT_GE(bytes.size(), 128u + 80u) << c.name;  // ASCII and most of the upper half
    ASSERT_EQ(back.size(), bytes.size()) << c.name;
    std::uint32_t replaced = 0;
    const std::string read = Conv(c.mib, bytes, 1014);
    const std::string written = Conv(1014, wide, c.mib, &replaced);
    // The bytes read otherwise, and those written back otherwise.
    std::vector<int> misread, miswritten;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const int b = static_cast<unsigned char>(bytes[i]);
      if (read.substr(2 * i, 2) != wide.substr(2 * i, 2)) misread.push_back(b);
      if (written.substr(i, 1) != back.substr(i, 1)) miswritten.push_back(b);
    }
    EXPECT_EQ(misread, std::vector<int>{}) << c.name;
    EXPECT_EQ(miswritten, std::vector<int>{}) << c.name;
    EXPECT_EQ(replaced, 0u) << c.name;
  }
}

// Every character of the BMP but the surrogates, written alone to each
// single-byte charset by us and by iconv: the same bytes wherever iconv
// writes it, a letter the charset lacks included where iconv writes it as a
// base and combining marks (windows-1255 and windows-1258 hold such marks),
// and where iconv refuses it, the one 0 byte counted as replaced (no other
// character in its place). Documented difference: glibc writes six
// windows-1258 letters that carry two marks above as the base with the
// second mark, then the first (U+1E4C as O-acute and tilde), which is
// another letter; we write the marks in the letter's own order when each
// has a byte, which iconv reads back as the letter's decomposition, and
// refuse the letter otherwise.
TEST(CharsetPeer, EveryBmpCharacterIsWrittenAsIconvWritesIt) {
  struct Difference {
    std::uint32_t cp;
    const char* ours;        // null: refused
    const char* decomposed;  // the letter's decomposition, UTF-16LE
  };
  const Difference kGlibcMarkOrder[] = {
      {0x1E4C, "\x4F\xDE\xEC", "\xD5\x00\x01\x03"},  // O-tilde + acute
      {0x1E4D, "\x6F\xDE\xEC", "\xF5\x00\x01\x03"},
      {0x1E4E, nullptr, nullptr},  // O-tilde + diaeresis: no combining diaeresis
      {0x1E4F, nullptr, nullptr},
      {0x1E78, "\x55\xDE\xEC", "\x68\x01\x01\x03"},  // U-tilde + acute
      {0x1E79, "\x75\xDE\xEC", "\x69\x01\x01\x03"},
  };
  for (const SingleByteCharset& c : kSingleByteCharsets) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> differ;
    int composed = 0;
    for (std::uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const std::string unit{static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8)};
      std::uint32_t replaced = 0;
      const std::string ours = Conv(1014, unit, c.mib, &replaced);
      if (c.mib == 2258) {
        const auto known = std::find_if(std::begin(kGlibcMarkOrder), std::end(kGlibcMarkOrder),
                                        [cp](const Difference& d) { return d.cp == cp; });
        if (known != std::end(kGlibcMarkOrder)) {
          if (known->ours == nullptr) {
            EXPECT_EQ(ours, std::string(1, '\0')) << std::hex << cp;
            EXPECT_EQ(replaced, 1u) << std::hex << cp;
          } else {
            EXPECT_EQ(ours, known->ours) << std::hex << cp;
            EXPECT_EQ(IconvBytes(ours, c.name, "UTF-16LE"), std::string(known->decomposed, 4))
                << std::hex << cp;
          }
          continue;
        }
      }
      const std::optional<std::string> theirs = IconvBytes(unit, "UTF-16LE", c.name);
      if (theirs.value_or(std::string(1, '\0')) != ours || replaced != (theirs ? 0u : 1u)) {
        differ.push_back(cp);
      }
      composed += theirs && theirs->size() > 1;
    }
    EXPECT_EQ(differ, std::vector<std::uint32_t>{});
    // windows-1258 writes its Vietnamese letters so, windows-1255 its
    // Hebrew presentation forms; no other charset here has such marks.
    EXPECT_EQ(composed, c.mib == 2258 ? 175 : c.mib == 2255 ? 34 : 0);
  }
}

struct Cjk {
  std::uint32_t mib;
  const char* peer;  // command reading the charset on stdin, writing UTF-8
  std::vector<std::pair<int, int>> leads, trails;
};

// Every two-byte code of a CJK table, decoded by us and by the peer; each
// decoded character encodes back to a code that decodes to it again (to the
// same code except where the table holds duplicates).
void CheckCjk(const Cjk& c) {
  std::string input;
  std::vector<std::string> codes;
  for (auto [lo, hi] : c.leads) {
    for (int a = lo; a <= hi; ++a) {
      for (auto [tlo, thi] : c.trails) {
        for (int b = tlo; b <= thi; ++b) {
          const std::string code{static_cast<char>(a), static_cast<char>(b)};
          std::uint32_t replaced = 0;
          Conv(c.mib, code, 1014, &replaced);
          if (replaced) continue;  // unassigned in our table
          codes.push_back(code);
          input += code + "\n";
        }
      }
    }
  }
  ASSERT_GT(codes.size(), 5000u);
  int status = 0;
  const std::vector<std::string> theirs = Lines(RunPeer(c.peer, input, &status));
  const std::vector<std::string> ours = Lines(Conv(c.mib, input, 106));
  ASSERT_EQ(ours.size(), codes.size());
  ASSERT_EQ(theirs.size(), codes.size()) << c.peer;
  int differences = 0, duplicates = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (ours[i] != theirs[i] && ++differences <= 5) {
      ADD_FAILURE() << c.peer << " code " << std::hex << (codes[i][0] & 0xFF) << " "
                    << (codes[i][1] & 0xFF);
    }
    const std::string wide = Conv(106, ours[i], 1014);
    const std::string back = Conv(1014, wide, c.mib);
    if (back != codes[i]) {
      ++duplicates;
      EXPECT_EQ(Conv(c.mib, back, 106), ours[i]) << c.peer;
    }
  }
  EXPECT_EQ(differences, 0) << c.peer;
  EXPECT_LE(duplicates, 10) << c.peer;  // code page 950 repeats ten box-drawing codes
}

// The forms of the multi-byte charsets beside their two-byte tables, under
// every number that names each: Shift_JIS single-byte and EUC-JP 0x8E
// half-width katakana, and GB18030's four-byte forms (of the BMP and beyond),
// which the one GB decoder reads under the GB2312 and GBK numbers too and so
// must write back under them. The bytes are iconv's.
TEST(CharsetPeer, MultiByteCharsetsWriteBackWhatTheyRead) {
  struct Row {
    std::uint32_t mib;
    const char* iconv;
    const char* utf8;
  };
  const char* const kGb =
      "\xD2\x91 \xE4\xB8\xAD \xF0\x9F\x98\x80 \xC3\xA9 \xE2\x82\xAC";  // ґ 中 😀 é €
  const char* const kKana = "\xEF\xBD\xB1\xEF\xBD\xB2 \xE6\x97\xA5\xE6\x9C\xAC";  // ｱｲ 日本
  const Row rows[] = {
      {17, "SHIFT_JIS", kKana},
      {18, "EUC-JP", kKana},
      {38, "EUC-KR", "\xED\x95\x9C\xEA\xB5\xAD"},  // 한국
      {57, "GB18030", kGb},
      {113, "GB18030", kGb},
      {114, "GB18030", kGb},
      {2025, "GB18030", kGb},
      {2026, "BIG5", "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
      {2101, "BIG5", "\xE4\xB8\xAD\xE6\x96\x87"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.mib << " " << r.iconv);
    const std::optional<std::string> bytes = IconvBytes(r.utf8, "UTF-8", r.iconv);
    const std::optional<std::string> wide = IconvBytes(r.utf8, "UTF-8", "UTF-16LE");
    ASSERT_TRUE(bytes && wide);
    EXPECT_EQ(Conv(r.mib, *bytes, 1014), *wide);
    std::uint32_t replaced = 0;
    EXPECT_EQ(Conv(1014, *wide, r.mib, &replaced), *bytes);
    EXPECT_EQ(replaced, 0u);
  }
}

TEST(CharsetPeer, EucKr) {
  KELPO_REQUIRE_PEER("iconv");
  CheckCjk({38, "iconv -f EUC-KR -t UTF-8", {{0xA1, 0xFE}}, {{0xA1, 0xFE}}});
}

TEST(CharsetPeer, EucJp) {
  KELPO_REQUIRE_PEER("iconv");
  CheckCjk({18, "iconv -f EUC-JP -t UTF-8", {{0xA1, 0xFE}}, {{0xA1, 0xFE}}});
}

TEST(CharsetPeer, ShiftJis) {
  KELPO_REQUIRE_PEER("iconv");
  CheckCjk({17,
            "iconv -f SHIFT_JIS -t UTF-8",
            {{0x81, 0x9F}, {0xE0, 0xEF}},
            {{0x40, 0x7E}, {0x80, 0xFC}}});
}

TEST(CharsetPeer, Big5) {
  KELPO_REQUIRE_PEER("iconv");
  CheckCjk({2026, "iconv -f BIG5 -t UTF-8", {{0xA1, 0xF9}}, {{0x40, 0x7E}, {0xA1, 0xFE}}});
}

TEST(CharsetPeer, Gb18030TwoByteCodes) {
  KELPO_REQUIRE_PEER("uconv");
  CheckCjk({114, "uconv -f GB18030 -t UTF-8", {{0x81, 0xFE}}, {{0x40, 0x7E}, {0x80, 0xFE}}});
}

TEST(CharsetPeer, Gb18030FourByteFormsOfTheBmpRoundTrip) {
  KELPO_REQUIRE_PEER("uconv");
  // Every BMP code point outside the surrogates: UTF-16 -> GB18030 by us and
  // by ICU must agree, and decode back.
  std::string wide;
  for (std::uint32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    wide += static_cast<char>(cp & 0xFF);
    wide += static_cast<char>(cp >> 8);
  }
  std::uint32_t replaced = 0;
  const std::string ours = Conv(1014, wide, 114, &replaced);
  EXPECT_EQ(replaced, 0u);
  int status = 0;
  EXPECT_EQ(ours, RunPeer("uconv -f UTF-16LE -t GB18030", wide, &status));
  EXPECT_EQ(Conv(114, ours, 1014), wide);
}

}  // namespace
