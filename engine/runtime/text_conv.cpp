/*
 * Converts text between UTF-8, UTF-16 in either byte order, a set of single-byte charsets and the
 * Shift_JIS, EUC-JP, EUC-KR, GB18030 and Big5 multi-byte charsets, each chosen by a MIBenum
 * number. Every charset has a decoder that reads one character from bytes and an encoder that
 * writes one code point. Convert picks a pair from the source and target numbers, and the
 * templated Run loop drives it over a TextConvRequest, adding to the request what it took, wrote
 * and replaced. Single bytes to UTF-16 and UTF-8 to UTF-16LE have quicker loops that hand anything
 * unusual to Run's general step. Built on this are piecewise stream conversion and validation,
 * per-character measuring, the default charset taken from the locale or from a query set by the
 * caller, and NUL-terminated UTF-8/UTF-16 helpers, all published through kTextConvOps.
 */
#include "engine/runtime/text_conv.h"

#include "engine/runtime/text_conv_internal.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <span>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/runtime/allocator.h"
#include "engine/runtime/charset_name.h"
#include "engine/runtime/charset_tables/charset_tables.h"
#include "engine/runtime/charset_tables/single_byte.h"
#include "engine/runtime/stream.h"

namespace {

namespace ct = charset_tables;

// ---------------------------------------------------------------------------
// Decoders. Decode() looks at the bytes from p (p < end) and says what the
// next character is and how many bytes it takes.

// What a byte sequence that cannot be read decodes to: never nothing, so
// that no byte of a text vanishes without a sign.
constexpr std::uint32_t kReplacement = 0xFFFD;

// How callers treat each step: Run stops on kIncomplete only when kConvStopBeforeIncomplete is
// set, and otherwise counts every step other than kOk as a replacement. Measure takes one byte for
// kInvalid and kIncomplete and the whole length for kUnmapped. ValidateStream fails on kInvalid,
// and fails on kIncomplete only in the last piece.
enum class Step : std::uint8_t {
  kOk,          // a character
  kUnmapped,    // a well-formed code without a mapping: U+FFFD, whole length
  kInvalid,     // starts no character: U+FFFD, one byte
  kIncomplete,  // cut off by the end of the source
};

// One decoding step: the code point (kReplacement unless the step is kOk) and how far the caller
// moves p.
struct Decoded {
  std::uint32_t cp;
  std::uint32_t length;  // for kIncomplete: bytes taken when not stopping
  Step step;
};

constexpr Decoded Ok(std::uint32_t cp, std::uint32_t length) {
  return {cp, length, Step::kOk};
}
constexpr Decoded Unmapped(std::uint32_t length) {
  return {kReplacement, length, Step::kUnmapped};
}
constexpr Decoded Invalid() {
  return {kReplacement, 1, Step::kInvalid};
}
constexpr Decoded Incomplete(std::uint32_t length = 1) {
  return {kReplacement, length, Step::kIncomplete};
}

// One unsigned compare for lo <= b <= hi: below lo the subtraction wraps to a huge value, so for
// example b = 0x30, lo = 0x40 gives 0xFFFFFFF0, which is above hi - lo, and the answer is false.
constexpr bool InRange(std::uint32_t b, std::uint32_t lo, std::uint32_t hi) {
  return b - lo <= hi - lo;
}

struct Utf8Decoder {
  // kAscii marks decoders in which every byte below 0x80 is that character on its own, which lets
  // Run copy ASCII runs eight bytes at a time.
  static constexpr bool kAscii = true;
  // Whether the conversion to UTF-16LE may take the vector loop
  // (Utf8ToUtf16Fast); false keeps to the portable loop.
  bool vector = true;
  // Takes the lead byte's payload bits, then six bits from each continuation byte. For example E2
  // 82 AC gives 0x2 from the lead, then 0x82, then 0x20AC.
  Decoded Decode(const std::uint8_t* p, const std::uint8_t* end) const {
    const std::uint32_t b = p[0];
    if (b < 0x80) return Ok(b, 1);
    std::uint32_t n;
    std::uint32_t cp;
    // A lone continuation byte (0x80-0xBF) starts no character.
    if (b < 0xC0) return Invalid();
    if (b < 0xE0) {
      n = 2, cp = b & 0x1F;
    } else if (b < 0xF0) {
      n = 3, cp = b & 0x0F;
    } else if (b < 0xF8) {
      n = 4, cp = b & 0x07;
    } else if (b < 0xFC) {
      n = 5, cp = b & 0x03;
    } else if (b < 0xFE) {
      n = 6, cp = b & 0x01;
    } else {
      return Invalid();
    }
    for (std::uint32_t i = 1; i < n; ++i) {
      // The source ends inside the form; the single byte reported lets a non-stopping caller move
      // past the lead byte alone.
      if (p + i == end) return Incomplete();
      // A missing continuation byte makes only the lead byte invalid, so the next step starts at
      // the byte that broke the form.
      if ((p[i] & 0xC0) != 0x80) return Invalid();
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Five- and six-byte forms reach far beyond Unicode; such values would
    // come out as garbage surrogates, so they decode as U+FFFD.
    if (cp > 0x10FFFF) return Unmapped(n);
    return Ok(cp, n);
  }
};

// A single-byte charset's code point for every byte (ASCII below 0x80), 0
// for a byte it leaves unassigned.
using SingleByteTable = std::array<std::uint16_t, 256>;

// Decodes through a table built by MakeSingleByteCharset; table points into a kSingleByte instance
// that lives for the whole program.
struct SingleByteDecoder {
  static constexpr bool kAscii = true;
  const SingleByteTable* table;
  Decoded Decode(const std::uint8_t* p, const std::uint8_t*) const {
    const std::uint32_t b = p[0];
    const std::uint32_t cp = (*table)[b];
    // A 0 entry marks an unassigned byte, except for byte 0, which is a real NUL.
    return cp != 0 || b == 0 ? Ok(cp, 1) : Unmapped(1);
  }
};

// JIS X 0208 row/cell (0-93) to a code point; 0 when unassigned.
inline std::uint32_t Jis(std::uint32_t row, std::uint32_t cell) {
  // kJisX0208 holds 94 rows of 94 cells, so row and cell must both be below 94.
  return ct::kJisX0208[row * 94 + cell];
}

// Decodes ASCII, single-byte half-width katakana, and two-byte JIS X 0208 codes in which each lead
// byte covers two rows.
struct ShiftJisDecoder {
  static constexpr bool kAscii = true;
  Decoded Decode(const std::uint8_t* p, const std::uint8_t* end) const {
    const std::uint32_t b = p[0];
    if (b < 0x80) return Ok(b, 1);
    // Bytes 0xA1-0xDF are the half-width katakana U+FF61-U+FF9F, for example 0xB1 becomes U+FF71.
    if (InRange(b, 0xA1, 0xDF)) return Ok(0xFF61 + (b - 0xA1), 1);
    if (!InRange(b, 0x81, 0x9F) && !InRange(b, 0xE0, 0xFC)) return Invalid();
    // Only a lead byte of a two-byte code reaches this point, so a cut-off source is incomplete
    // here.
    if (p + 1 == end) return Incomplete();
    const std::uint32_t t = p[1];
    if (!InRange(t, 0x40, 0xFC) || t == 0x7F) return Invalid();
    if (b >= 0xF0) return Unmapped(2);  // user-defined area
    // Each lead byte holds an even row and the row after it, and the lead bytes jump from 0x9F to
    // 0xE0. For example 0x88 gives row 14, and 0xE0 gives row 62.
    std::uint32_t row = (b < 0xA0 ? b - 0x81 : b - 0xC1) * 2;
    std::uint32_t cell;
    // Trail bytes 0x9F-0xFC are the odd row's cells 0-93. For example 88 9F is row 15, cell 0.
    if (t >= 0x9F) {
      row += 1;
      cell = t - 0x9F;
    } else {
      // Trail bytes 0x40-0x9E are the even row's cells; 0x7F is skipped, so 0x80 is cell 63.
      cell = t - 0x40 - (t >= 0x80 ? 1 : 0);
    }
    const std::uint32_t cp = Jis(row, cell);
    return cp != 0 ? Ok(cp, 2) : Unmapped(2);
  }
};

struct EucJpDecoder {
  static constexpr bool kAscii = true;
  Decoded Decode(const std::uint8_t* p, const std::uint8_t* end) const {
    const std::uint32_t b = p[0];
    if (b < 0x80) return Ok(b, 1);
    // 0x8E plus one byte in 0xA1-0xDF is half-width katakana, with the same mapping as single-byte
    // Shift_JIS.
    if (b == 0x8E) {
      if (p + 1 == end) return Incomplete();
      if (!InRange(p[1], 0xA1, 0xDF)) return Invalid();
      return Ok(0xFF61 + (p[1] - 0xA1), 2);
    }
    // Three-byte forms are checked byte by byte, so that a truncated or broken form is told apart
    // from a whole one without a mapping.
    if (b == 0x8F) {  // JIS X 0212: well-formed, not mapped
      for (int i = 1; i < 3; ++i) {
        if (p + i == end) return Incomplete();
        if (!InRange(p[i], 0xA1, 0xFE)) return Invalid();
      }
      return Unmapped(3);
    }
    if (!InRange(b, 0xA1, 0xFE)) return Invalid();
    if (p + 1 == end) return Incomplete();
    if (!InRange(p[1], 0xA1, 0xFE)) return Invalid();
    // Both bytes count from 0xA1, which gives the JIS row and cell directly; for example B0 A1 is
    // row 15, cell 0.
    const std::uint32_t cp = Jis(b - 0xA1, p[1] - 0xA1u);
    return cp != 0 ? Ok(cp, 2) : Unmapped(2);
  }
};

struct EucKrDecoder {
  static constexpr bool kAscii = true;
  Decoded Decode(const std::uint8_t* p, const std::uint8_t* end) const {
    const std::uint32_t b = p[0];
    if (b < 0x80) return Ok(b, 1);
    if (!InRange(b, 0xA1, 0xFE)) return Invalid();
    if (p + 1 == end) return Incomplete();
    if (!InRange(p[1], 0xA1, 0xFE)) return Invalid();
    // 94 by 94 table indexed like EUC-JP; for example B0 A1 is index 15 * 94 + 0 = 1410.
    const std::uint32_t cp = ct::kKsX1001[(b - 0xA1) * 94 + (p[1] - 0xA1u)];
    return cp != 0 ? Ok(cp, 2) : Unmapped(2);
  }
};

// Four-byte codes from 81 30 81 30 through 84 31 A4 39 count 0 through 39419, which the range
// table maps into the BMP; linear index ((b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10
// + (b4 - 0x30).
constexpr std::uint32_t kGbBmpFourByteCount = 39420;    // 81 30 81 30 .. 84 31 A4 39
constexpr std::uint32_t kGbSupplementaryBase = 189000;  // linear index of 90 30 81 30

// Binary search of kGb18030Ranges, which assumes the ranges are sorted by index and do not
// overlap; answers 0 when the index falls in no range, which the caller reports as unmapped.
std::uint32_t GbFourByteToBmp(std::uint32_t index) {
  std::uint32_t lo = 0;
  std::uint32_t hi = ct::kGb18030RangeCount;
  while (lo < hi) {
    const std::uint32_t mid = (lo + hi) / 2;
    const ct::GbRange& r = ct::kGb18030Ranges[mid];
    if (index < r.index) {
      hi = mid;
    } else if (index >= std::uint32_t{r.index} + r.length) {
      lo = mid + 1;
    } else {
      return r.codePoint + (index - r.index);
    }
  }
  return 0;
}

// Trail byte 0x40-0x7E, 0x80-0xFE to its column 0-189.
constexpr std::uint32_t GbTrailIndex(std::uint32_t t) {
  // The trail byte 0x7F is skipped: 0x40 gives 0, 0x7E gives 62, 0x80 gives 63 and 0xFE gives 189.
  return t - 0x40 - (t >= 0x80 ? 1 : 0);
}

// Serves every GB number: two-byte codes come from a 126 by 190 table, and four-byte codes come
// from the BMP ranges or, from 90 30 81 30 on, lie in a straight line over U+10000 and beyond.
struct GbDecoder {
  static constexpr bool kAscii = true;
  Decoded Decode(const std::uint8_t* p, const std::uint8_t* end) const {
    const std::uint32_t b = p[0];
    if (b < 0x80) return Ok(b, 1);
    if (!InRange(b, 0x81, 0xFE)) return Invalid();
    if (p + 1 == end) return Incomplete();
    const std::uint32_t b2 = p[1];
    // A digit in the second byte marks a four-byte form. Each remaining byte is checked for
    // presence before its range, so that truncation is reported as incomplete and not as invalid.
    if (InRange(b2, 0x30, 0x39)) {
      if (p + 2 == end) return Incomplete();
      if (!InRange(p[2], 0x81, 0xFE)) return Invalid();
      if (p + 3 == end) return Incomplete();
      if (!InRange(p[3], 0x30, 0x39)) return Invalid();
      // For example 84 31 A4 39 gives ((3 * 10 + 1) * 126 + 35) * 10 + 9 = 39419, the last BMP
      // form, and 90 30 81 30 gives 150 * 1260 = 189000.
      const std::uint32_t index =
          (((b - 0x81) * 10 + (b2 - 0x30)) * 126 + (p[2] - 0x81u)) * 10 + (p[3] - 0x30u);
      std::uint32_t cp = 0;
      if (index < kGbBmpFourByteCount) {
        cp = GbFourByteToBmp(index);
      } else if (index >= kGbSupplementaryBase && index - kGbSupplementaryBase <= 0xFFFFF) {
        // Supplementary forms cover index 189000 through 189000 + 0xFFFFF, which is U+10000
        // through U+10FFFF. Indexes between the two areas stay at 0 and are unmapped.
        cp = 0x10000 + (index - kGbSupplementaryBase);
      }
      return cp != 0 ? Ok(cp, 4) : Unmapped(4);
    }
    if (!InRange(b2, 0x40, 0xFE) || b2 == 0x7F) return Invalid();
    const std::uint32_t cp = ct::kGb18030[(b - 0x81) * 190 + GbTrailIndex(b2)];
    return cp != 0 ? Ok(cp, 2) : Unmapped(2);
  }
};

// Big5 trail byte 0x40-0x7E, 0xA1-0xFE to its column 0-156.
constexpr std::uint32_t Big5TrailIndex(std::uint32_t t) {
  // The gap 0x7F-0xA0 is skipped: 0x40 gives 0, 0x7E gives 62, 0xA1 gives 63 and 0xFE gives 156.
  return t < 0x80 ? t - 0x40 : t - 0x62;
}

struct Big5Decoder {
  static constexpr bool kAscii = true;
  Decoded Decode(const std::uint8_t* p, const std::uint8_t* end) const {
    const std::uint32_t b = p[0];
    if (b < 0x80) return Ok(b, 1);
    if (!InRange(b, 0x81, 0xFE)) return Invalid();
    if (p + 1 == end) return Incomplete();
    const std::uint32_t t = p[1];
    if (!InRange(t, 0x40, 0x7E) && !InRange(t, 0xA1, 0xFE)) return Invalid();
    // Leads 0x81-0xA0 and 0xFA-0xFE are well-formed but have no table rows; the table covers the
    // 89 leads 0xA1-0xF9.
    if (!InRange(b, 0xA1, 0xF9)) return Unmapped(2);  // user-defined areas
    const std::uint32_t cp = ct::kBig5[(b - 0xA1) * 157 + Big5TrailIndex(t)];
    return cp != 0 ? Ok(cp, 2) : Unmapped(2);
  }
};

// UTF-16 in either byte order. `kRaw` passes unpaired surrogates through as
// they are (UTF-16 to UTF-16 copies); otherwise they decode as U+FFFD.
template <bool kBigEndian, bool kRaw>
struct Utf16Decoder {
  static constexpr bool kAscii = false;
  // Reads one 16-bit unit in the template's byte order; for little-endian, bytes 3D D8 give
  // 0xD83D.
  static std::uint32_t Unit(const std::uint8_t* p) {
    return kBigEndian ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
  }
  Decoded Decode(const std::uint8_t* p, const std::uint8_t* end) const {
    // A single trailing byte cannot make a unit, so one byte is taken when the caller does not
    // stop.
    if (end - p < 2) return Incomplete(1);
    const std::uint32_t u = Unit(p);
    if (u < 0xD800 || u > 0xDFFF) return Ok(u, 2);
    if (u <= 0xDBFF) {
      // A high surrogate with its low partner cut off takes the rest of the source, so that the
      // partial pair becomes one replacement.
      if (end - p < 4) return Incomplete(static_cast<std::uint32_t>(end - p));
      const std::uint32_t v = Unit(p + 2);
      // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      if (InRange(v, 0xDC00, 0xDFFF)) return Ok(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00), 4);
    }
    // Reached for a lone low surrogate, or a high one followed by something else. Only the first
    // unit is taken, so the next unit is decoded again as a new character.
    return kRaw ? Ok(u, 2) : Unmapped(2);
  }
};

// ---------------------------------------------------------------------------
// Encoders. Encode() writes the bytes of one code point (at most 4) and
// answers their count; a code point without a mapping becomes one 0 byte
// and `mapped` goes false.

struct Encoded {
  // Bytes written into the caller's 4-byte scratch; mapped false makes Run count a replacement.
  std::uint32_t length;
  bool mapped;
};

// Writes the 1- to 4-byte form. Every code point it receives is at most U+10FFFF, because the
// decoders replace anything larger, so four bytes are always enough.
struct Utf8Encoder {
  static constexpr std::uint32_t kAsciiWidth = 1;
  static void Ascii(std::uint8_t* out, std::uint32_t b) { out[0] = static_cast<std::uint8_t>(b); }
  Encoded Encode(std::uint32_t cp, std::uint8_t* out) const {
    if (cp < 0x80) {
      out[0] = static_cast<std::uint8_t>(cp);
      return {1, true};
    }
    if (cp < 0x800) {
      out[0] = static_cast<std::uint8_t>(0xC0 | (cp >> 6));
      out[1] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
      return {2, true};
    }
    if (cp < 0x10000) {
      out[0] = static_cast<std::uint8_t>(0xE0 | (cp >> 12));
      out[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
      return {3, true};
    }
    out[0] = static_cast<std::uint8_t>(0xF0 | (cp >> 18));
    out[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    return {4, true};
  }
};

template <bool kBigEndian>
struct Utf16Encoder {
  static constexpr std::uint32_t kAsciiWidth = 2;
  // Writes the high byte first for big-endian and the low byte first for little-endian.
  static void Put(std::uint8_t* out, std::uint32_t u) {
    out[kBigEndian ? 0 : 1] = static_cast<std::uint8_t>(u >> 8);
    out[kBigEndian ? 1 : 0] = static_cast<std::uint8_t>(u);
  }
  static void Ascii(std::uint8_t* out, std::uint32_t b) { Put(out, b); }
  Encoded Encode(std::uint32_t cp, std::uint8_t* out) const {
    if (cp < 0x10000) {
      Put(out, cp);
      return {2, true};
    }
    // Splits into a surrogate pair; for example U+1F600 minus 0x10000 is 0xF600, which gives D83D
    // and DE00.
    cp -= 0x10000;
    Put(out, 0xD800 | (cp >> 10));
    Put(out + 2, 0xDC00 | (cp & 0x3FF));
    return {4, true};
  }
};

// Lets Run choose its table loop for single bytes to UTF-16, whichever byte order.
template <class Encoder>
struct IsUtf16Encoder : std::false_type {};
template <bool kBigEndian>
struct IsUtf16Encoder<Utf16Encoder<kBigEndian>> : std::true_type {};

// An unmappable code point becomes one 0 byte in the output, so nothing is silently dropped.
// mapped false lets Run count the replacement.
Encoded Unmappable(std::uint8_t* out) {
  out[0] = 0;
  return {1, false};
}

// A single-byte encoder's (unit, byte) pairs sorted by unit, and the
// letters it writes as a base and combining marks, sorted by code point.
struct SingleByteEncodeTable {
  // At most 128 pairs, one per upper-half byte with an assigned code point; count is how many are
  // used and sorted.
  std::array<CharsetPair, 128> pairs{};
  std::uint32_t count = 0;
  // Letters the charset writes as a base plus combining marks; empty for most charsets.
  std::span<const ct::ComposedLetter> composed;
};

// A single-byte charset: its decoding table and its encoder, both built at
// compile time from the one generated table of its upper half, so that
// every charset read is written back as the bytes it was read from.
struct SingleByteCharset {
  SingleByteTable decode{};
  SingleByteEncodeTable encode;
};

// Runs at compile time for every kSingleByte instance: the lower half maps to itself, the upper
// half comes from upper, and each assigned upper byte also becomes an encode pair.
constexpr SingleByteCharset MakeSingleByteCharset(const std::array<std::uint16_t, 128>& upper,
                                                  std::span<const ct::ComposedLetter> composed) {
  SingleByteCharset c;
  c.encode.composed = composed;
  for (std::uint32_t b = 0; b < 0x80; ++b)
    c.decode[b] = static_cast<std::uint16_t>(b);
  for (std::uint32_t i = 0; i < 0x80; ++i) {
    c.decode[0x80 + i] = upper[i];
    // Unassigned bytes (0) decode as U+FFFD and get no encode pair.
    if (upper[i] == 0) continue;
    c.encode.pairs[c.encode.count++] = CharsetPair{upper[i], static_cast<std::uint8_t>(0x80 + i)};
  }
  // Charset_Lookup16 binary-searches the pairs, so they must be sorted by unit.
  std::sort(c.encode.pairs.begin(), c.encode.pairs.begin() + c.encode.count,
            [](const CharsetPair& a, const CharsetPair& b) { return a.unit < b.unit; });
  // The encoder is the inverse only while no code point stands on two bytes
  // and none of the upper half is ASCII (which is written as itself); a
  // table that breaks this stops the build.
  for (std::uint32_t i = 0; i < c.encode.count; ++i) {
    assert(c.encode.pairs[i].unit >= 0x80);
    assert(i == 0 || c.encode.pairs[i - 1].unit != c.encode.pairs[i].unit);
  }
  // A composed letter is one the charset lacks, and the letters are sorted.
  for (std::size_t i = 0; i < composed.size(); ++i) {
    assert(std::none_of(c.encode.pairs.begin(), c.encode.pairs.begin() + c.encode.count,
                        [&](const CharsetPair& p) { return p.unit == composed[i].codePoint; }));
    assert(i == 0 || composed[i - 1].codePoint < composed[i].codePoint);
  }
  return c;
}

// The default composed list for charsets that have none.
constexpr std::span<const ct::ComposedLetter> kNoComposedLetters;

// One constant object per table and composed-list pair, so decoder and encoder of a charset share
// it and its address is stable for SingleByteCharsetOf.
template <const std::array<std::uint16_t, 128>& kUpper, const auto& kComposed = kNoComposedLetters>
constexpr SingleByteCharset kSingleByte = MakeSingleByteCharset(kUpper, kComposed);

// Writes ASCII as itself and looks up any other code point among the sorted pairs. A miss falls
// back to the composed letters, then to a 0 byte.
struct SingleByteEncoder {
  static constexpr std::uint32_t kAsciiWidth = 1;
  static void Ascii(std::uint8_t* out, std::uint32_t b) { out[0] = static_cast<std::uint8_t>(b); }
  const SingleByteEncodeTable* table;
  Encoded Encode(std::uint32_t cp, std::uint8_t* out) const {
    if (cp < 0x80) {
      out[0] = static_cast<std::uint8_t>(cp);
      return {1, true};
    }
    // 0xFFFF means the code point has no byte; real bytes never exceed 0xFF, so the two cannot
    // clash.
    const std::uint32_t b = Charset_Lookup16(table->pairs.data(), table->count, cp);
    if (b == 0xFFFF) return Composed(cp, out);
    out[0] = static_cast<std::uint8_t>(b);
    return {1, true};
  }
  // A letter without a byte: its base and marks when the charset writes it
  // so, else one 0 byte.
  Encoded Composed(std::uint32_t cp, std::uint8_t* out) const {
    const auto& letters = table->composed;
    // The composed list is sorted by code point, so lower_bound finds the entry or the place it
    // would be.
    const auto it = std::lower_bound(
        letters.begin(), letters.end(), cp,
        [](const ct::ComposedLetter& l, std::uint32_t unit) { return l.codePoint < unit; });
    if (it == letters.end() || it->codePoint != cp) return Unmappable(out);
    std::uint32_t n = 0;
    // Copies the bytes up to the first 0 or the end of the entry, so an entry can hold fewer bytes
    // than its array.
    while (n < it->bytes.size() && it->bytes[n] != 0) {
      out[n] = it->bytes[n];
      ++n;
    }
    return {n, true};
  }
};

// Code point to (index into a CJK decoding table) + 1, 0 when absent; built
// on first use from the decoding table (first code wins, then the
// overrides) and kept for the life of the process.
using InverseTable = std::array<std::uint16_t, 0x10000>;

// Walks the table backwards so that, for a code point found at several indexes, the lowest index
// is written last and wins. The overrides then replace chosen entries. Stores index + 1, so 0
// still means absent; the largest table, 126 * 190, fits in 16 bits.
void BuildInverse(InverseTable& inverse, const std::uint16_t* table, std::uint32_t size,
                  const ct::CjkOverride* overrides, std::uint32_t overrideCount) {
  for (std::uint32_t i = size; i-- > 0;) {
    if (table[i] != 0) inverse[table[i]] = static_cast<std::uint16_t>(i + 1);
  }
  for (std::uint32_t i = 0; i < overrideCount; ++i) {
    inverse[overrides[i].codePoint] = static_cast<std::uint16_t>(overrides[i].index + 1);
  }
}

// kWhich picks the table: 0 JIS X 0208, 1 KS X 1001, 2 GB18030, 3 Big5. Each inverse takes 128 KiB
// and is filled once, on first use.
template <int kWhich>
const InverseTable& Inverse() {
  static InverseTable inverse;  // zero-initialised
  // Filling through a static local's initialiser makes the build happen once, and C++ makes that
  // initialisation safe when several threads call at the same time.
  static const bool built = [] {
    if constexpr (kWhich == 0) {
      BuildInverse(inverse, ct::kJisX0208, 94 * 94, ct::kJisX0208Overrides,
                   ct::kJisX0208OverrideCount);
    } else if constexpr (kWhich == 1) {
      BuildInverse(inverse, ct::kKsX1001, 94 * 94, ct::kKsX1001Overrides,
                   ct::kKsX1001OverrideCount);
    } else if constexpr (kWhich == 2) {
      BuildInverse(inverse, ct::kGb18030, 126 * 190, ct::kGb18030Overrides,
                   ct::kGb18030OverrideCount);
    } else {
      BuildInverse(inverse, ct::kBig5, 89 * 157, ct::kBig5Overrides, ct::kBig5OverrideCount);
    }
    return true;
  }();
  (void)built;
  return inverse;
}

// Index + 1 of a code point in a CJK table, 0 when it has none.
template <int kWhich>
std::uint32_t CjkIndex(std::uint32_t cp) {
  // Code points above the BMP have no table entry, and the inverse only spans 0x10000 entries, so
  // they return early and never index past its end.
  if (cp > 0xFFFF) return 0;
  return Inverse<kWhich>()[cp];
}

// Writes a two-byte code; a and b must already be byte values.
Encoded Two(std::uint8_t* out, std::uint32_t a, std::uint32_t b) {
  out[0] = static_cast<std::uint8_t>(a);
  out[1] = static_cast<std::uint8_t>(b);
  return {2, true};
}

// The reverse of ShiftJisDecoder: ASCII, half-width katakana as one byte, and JIS rows and cells
// folded two rows to a lead byte.
struct ShiftJisEncoder {
  Encoded Encode(std::uint32_t cp, std::uint8_t* out) const {
    if (cp < 0x80) {
      out[0] = static_cast<std::uint8_t>(cp);
      return {1, true};
    }
    if (InRange(cp, 0xFF61, 0xFF9F)) {
      out[0] = static_cast<std::uint8_t>(0xA1 + (cp - 0xFF61));
      return {1, true};
    }
    const std::uint32_t i = CjkIndex<0>(cp);
    if (i == 0) return Unmappable(out);
    // i is index + 1; for example index 1410 is row 15, cell 0.
    const std::uint32_t row = (i - 1) / 94;
    const std::uint32_t cell = (i - 1) % 94;
    // Two rows share a lead byte, and leads jump from 0x9F to 0xE0 at row 62. For example row 15
    // gives 0x88, and row 62 gives 0xE0.
    const std::uint32_t s1 = (row >> 1) + (row < 62 ? 0x81 : 0xC1);
    std::uint32_t s2;
    // Odd rows use trails 0x9F-0xFC. Even rows use 0x40 upward with 0x7F skipped, so cell 63
    // becomes 0x80.
    if (row & 1) {
      s2 = cell + 0x9F;
    } else {
      s2 = cell + 0x40 + (cell >= 63 ? 1 : 0);
    }
    return Two(out, s1, s2);
  }
};

struct EucJpEncoder {
  Encoded Encode(std::uint32_t cp, std::uint8_t* out) const {
    if (cp < 0x80) {
      out[0] = static_cast<std::uint8_t>(cp);
      return {1, true};
    }
    // Half-width katakana take the 0x8E prefix in EUC-JP.
    if (InRange(cp, 0xFF61, 0xFF9F)) return Two(out, 0x8E, 0xA1 + (cp - 0xFF61));
    const std::uint32_t i = CjkIndex<0>(cp);
    if (i == 0) return Unmappable(out);
    // Row and cell each count from 0xA1, as EucJpDecoder reads them.
    return Two(out, 0xA1 + (i - 1) / 94, 0xA1 + (i - 1) % 94);
  }
};

struct EucKrEncoder {
  Encoded Encode(std::uint32_t cp, std::uint8_t* out) const {
    if (cp < 0x80) {
      out[0] = static_cast<std::uint8_t>(cp);
      return {1, true};
    }
    const std::uint32_t i = CjkIndex<1>(cp);
    if (i == 0) return Unmappable(out);
    return Two(out, 0xA1 + (i - 1) / 94, 0xA1 + (i - 1) % 94);
  }
};

// GB18030, two-byte codes first, then the four-byte forms: the inverse of
// the one GB decoder, whichever number of the family names the text.
struct GbEncoder {
  // Breaks a linear four-byte index into digits, from the last byte to the first; 189000 becomes
  // 90 30 81 30.
  static Encoded Four(std::uint8_t* out, std::uint32_t index) {
    out[3] = static_cast<std::uint8_t>(0x30 + index % 10);
    index /= 10;
    out[2] = static_cast<std::uint8_t>(0x81 + index % 126);
    index /= 126;
    out[1] = static_cast<std::uint8_t>(0x30 + index % 10);
    out[0] = static_cast<std::uint8_t>(0x81 + index / 10);
    return {4, true};
  }
  Encoded Encode(std::uint32_t cp, std::uint8_t* out) const {
    if (cp < 0x80) {
      out[0] = static_cast<std::uint8_t>(cp);
      return {1, true};
    }
    // Two-byte codes come first. Trail column 63 and up skip 0x7F, so column 63 is 0x80.
    const std::uint32_t i = CjkIndex<2>(cp);
    if (i != 0) {
      const std::uint32_t t = (i - 1) % 190;
      return Two(out, 0x81 + (i - 1) / 190, t < 0x3F ? 0x40 + t : 0x41 + t);
    }
    // Supplementary code points are a straight offset from kGbSupplementaryBase and need no table.
    if (cp >= 0x10000) return Four(out, kGbSupplementaryBase + (cp - 0x10000));
    std::uint32_t lo = 0;
    std::uint32_t hi = ct::kGb18030RangeCount;
    while (lo < hi) {
      const std::uint32_t mid = (lo + hi) / 2;
      // kGb18030RangesByCodePoint lists the ranges in code point order, so the same table can be
      // searched by code point; a BMP code point found in no range is unmappable.
      const ct::GbRange& r = ct::kGb18030Ranges[ct::kGb18030RangesByCodePoint[mid]];
      if (cp < r.codePoint) {
        hi = mid;
      } else if (cp >= std::uint32_t{r.codePoint} + r.length) {
        lo = mid + 1;
      } else {
        return Four(out, r.index + (cp - r.codePoint));
      }
    }
    return Unmappable(out);
  }
};

struct Big5Encoder {
  Encoded Encode(std::uint32_t cp, std::uint8_t* out) const {
    if (cp < 0x80) {
      out[0] = static_cast<std::uint8_t>(cp);
      return {1, true};
    }
    const std::uint32_t i = CjkIndex<3>(cp);
    if (i == 0) return Unmappable(out);
    const std::uint32_t t = (i - 1) % 157;
    // Lead bytes start at 0xA1. Trail column 63 and up jump the gap to 0xA1: 63 + 0x62 = 0xA1.
    return Two(out, 0xA1 + (i - 1) / 157, t < 0x3F ? 0x40 + t : 0x62 + t);
  }
};

// ---------------------------------------------------------------------------
// UTF-8 to UTF-16LE, the common forms without the general loop's steps:
// ASCII 16 bytes at a time with SSE2 and whole 2- to 4-byte forms one at a
// time, with the results Utf8Decoder and Utf16Encoder give, while 4 input
// bytes are left and the target has room for 32 bytes; nothing is written
// past the output. It stops
// before anything else (a stray or missing continuation byte, a form past
// U+10FFFF, a 5- or 6-byte form), which the general loop takes. Answers the
// characters taken.

constexpr bool IsContinuation(std::uint32_t b) {
  return (b & 0xC0u) == 0x80u;
}

// Input bytes after which 16 more characters (32 bytes of output) follow
// whatever they hold: a character takes at most 6 bytes, a cut one 3.
constexpr std::ptrdiff_t kUtf8Ahead = 16 * 6 + 3;

// Copies n bytes (n even, below 32) with at most two overlapping copies of
// a fixed size.
inline void CopyShort(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n) {
  // n is even and below 32. For n between 16 and 31 the two 16-byte copies overlap in the middle,
  // so no byte past n is written; 8 to 15 and 4 to 7 work the same way. The n == 2 case covers the
  // rest.
  if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n == 2) {
    std::memcpy(to, from, 2);
  }
}

// A UTF-16LE unit, in one store where the processor is little-endian.
inline void PutUnit(std::uint8_t* out, std::uint32_t u) {
  // On a little-endian processor the native 16-bit store already has UTF-16LE's byte order.
  if constexpr (std::endian::native == std::endian::little) {
    const auto unit = static_cast<std::uint16_t>(u);
    std::memcpy(out, &unit, 2);
  } else {
    out[0] = static_cast<std::uint8_t>(u);
    out[1] = static_cast<std::uint8_t>(u >> 8);
  }
}

// Advances p and written past what it converted and returns the character count. The caller adds
// that count and resumes its general loop wherever this stops.
std::uint32_t Utf8ToUtf16Fast(const std::uint8_t*& p, const std::uint8_t* end, std::uint8_t* target,
                              std::uint32_t capacity, std::uint32_t& written) {
  std::uint32_t characters = 0;
  const std::uint8_t* q = p;
  std::uint32_t w = written;
  // At least 4 source bytes let q[1] to q[3] be read without end checks, and 32 free bytes hold
  // the widest output of one step: 16 ASCII units.
  while (end - q >= 4 && capacity - w >= 32) {
    const std::uint32_t b = q[0];
    if (b < 0x80) {
#if defined(__SSE2__)
      if (end - q >= 16) {
        // The ASCII bytes that start the next 16; only their units count.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        // movemask collects the high bit of each of the 16 bytes.
        const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(v));
        // The lowest set bit is the first non-ASCII byte. For example, five ASCII bytes followed
        // by 0xC3 give n = 5. q[0] is ASCII, so n is at least 1.
        const std::uint32_t n = high == 0 ? 16 : static_cast<std::uint32_t>(std::countr_zero(high));
        const __m128i zero = _mm_setzero_si128();
        // Every 6 input bytes give at least one unit of output until the
        // last 3 (an incomplete form), and the target holds the next 32
        // bytes whatever comes: then the units past the ASCII bytes are
        // overwritten by the output after them, and all 16 are stored.
        if (n == 16 || (end - q >= 16 + kUtf8Ahead && capacity - w >= 32 + 36)) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(target + w), _mm_unpacklo_epi8(v, zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(target + w + 16), _mm_unpackhi_epi8(v, zero));
        } else {
          // Only the units of the ASCII bytes are written: the caller's
          // bytes past the output stay as they were.
          alignas(16) std::uint8_t units[32];
          // Widens each byte to a little-endian unit by interleaving it with zeros.
          _mm_store_si128(reinterpret_cast<__m128i*>(units), _mm_unpacklo_epi8(v, zero));
          _mm_store_si128(reinterpret_cast<__m128i*>(units + 16), _mm_unpackhi_epi8(v, zero));
          // n is below 16 here, so 2n is even and at most 30, which CopyShort can write exactly.
          CopyShort(target + w, units, 2 * n);
        }
        q += n;
        w += 2 * n;
        characters += n;
        continue;
      }
#endif
      PutUnit(target + w, b);
      ++q;
      w += 2;
      ++characters;
      continue;
    }
    const std::uint32_t c1 = q[1];
    // The 2-byte form with its continuation byte, written as one unit.
    if (b >= 0xC0 && b < 0xE0 && IsContinuation(c1)) {
      PutUnit(target + w, ((b & 0x1Fu) << 6) | (c1 & 0x3Fu));
      q += 2;
      w += 2;
    } else if (b >= 0xE0 && b < 0xF0 && IsContinuation(c1) && IsContinuation(q[2])) {
      PutUnit(target + w, ((b & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (q[2] & 0x3Fu));
      q += 3;
      w += 2;
    } else if (b >= 0xF0 && b < 0xF8 && IsContinuation(c1) && IsContinuation(q[2]) &&
               IsContinuation(q[3])) {
      const std::uint32_t cp =
          ((b & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((q[2] & 0x3Fu) << 6) | (q[3] & 0x3Fu);
      // Anything past U+10FFFF goes to the general loop, which reports it as unmapped.
      if (cp > 0x10FFFF) break;
      if (cp < 0x10000) {
        PutUnit(target + w, cp);
        w += 2;
      } else {
        PutUnit(target + w, 0xD800u | ((cp - 0x10000) >> 10));
        PutUnit(target + w + 2, 0xDC00u | ((cp - 0x10000) & 0x3FFu));
        w += 4;
      }
      q += 4;
    } else {
      break;
    }
    // Only the multi-byte branches reach here; the ASCII paths count their own characters and
    // continue.
    ++characters;
  }
  // p and written are written back only once, so the loop works on local copies.
  p = q;
  written = w;
  return characters;
}

// ---------------------------------------------------------------------------
// The conversion loop.

template <class Decoder, class Encoder>
StatusCode Run(TextConvRequest& r, const std::uint8_t* p, const std::uint8_t* end,
               const Decoder& decoder, const Encoder& encoder) {
  // begin is the request's own source, not p: a byte-order mark that Convert has skipped still
  // counts in consumed.
  const std::uint8_t* const begin = static_cast<const std::uint8_t*>(r.source);
  auto* const target = static_cast<std::uint8_t*>(r.target);
  // A null target only measures: capacity is 0, and every byte needed is counted.
  const bool measureOnly = target == nullptr;
  const std::uint32_t capacity = measureOnly ? 0 : r.targetCapacity;
  // kConvStopBeforeIncomplete leaves a cut-off character unconsumed, for a caller that reads it
  // again with more bytes. kConvStopWhenFull ends the loop at the first character that does not
  // fit.
  const bool stopBeforeIncomplete = (r.flags & kConvStopBeforeIncomplete) != 0;
  const bool stopWhenFull = (r.flags & kConvStopWhenFull) != 0;
  std::uint32_t written = 0;
  std::uint64_t needed = 0;
  bool full = false;
  std::uint32_t characters = 0;
  std::uint32_t replaced = 0;

  // Single bytes to UTF-16: one table look-up per byte for as many bytes as
  // the target holds; the loop below measures whatever is left.
  if constexpr (std::is_same_v<Decoder, SingleByteDecoder> && IsUtf16Encoder<Encoder>::value) {
    if (!measureOnly) {
      const auto n = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(end - p), capacity / 2));
      const SingleByteTable& table = *decoder.table;
      std::uint32_t unmapped = 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t b = p[i];
        const std::uint32_t u = table[b];
        // Works without a branch: a 0 entry for a nonzero byte yields U+FFFD and adds one
        // replacement.
        const std::uint32_t gap = (u == 0) & (b != 0);
        Encoder::Put(target + 2 * i, gap ? kReplacement : u);
        unmapped += gap;
      }
      p += n;
      written = needed = 2 * n;
      characters = n;
      replaced = unmapped;
    }
  }
  // Each pass may first run a fast bulk loop, then decodes and encodes exactly one character.
  while (p < end) {
    if constexpr (std::is_same_v<Decoder, Utf8Decoder> &&
                  std::is_same_v<Encoder, Utf16Encoder<false>>) {
      // The vector loop runs only while output is still written. Once the target is full, the
      // general step carries on counting the size needed.
      if (decoder.vector && !full && !measureOnly) {
        const std::uint32_t before = written;
        characters += Utf8ToUtf16Fast(p, end, target, capacity, written);
        needed += written - before;
        if (p == end) break;
      }
    }
    // Decoders with kAscii false (UTF-16) discard this block, so the CJK encoders, which have no
    // kAsciiWidth and are paired only with UTF-16 decoders, are never asked for one.
    if constexpr (Decoder::kAscii) {
      // Runs of ASCII go eight bytes at a time while the target has room.
      constexpr std::uint32_t kWidth = Encoder::kAsciiWidth;
      while (!full && !measureOnly && end - p >= 8 && capacity - written >= 8 * kWidth) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // Any byte with its high bit set ends the bulk copy, and the general step takes it.
        if (word & 0x8080808080808080ull) break;
        for (int i = 0; i < 8; ++i)
          Encoder::Ascii(target + written + i * kWidth, p[i]);
        p += 8;
        written += 8 * kWidth;
        needed += 8 * kWidth;
        characters += 8;
      }
      if (p == end) break;
    }
    const Decoded d = decoder.Decode(p, end);
    // The cut-off character is neither written nor consumed, so consumed ends before it.
    if (d.step == Step::kIncomplete && stopBeforeIncomplete) break;
    std::uint8_t bytes[4];
    const Encoded e = encoder.Encode(d.cp, bytes);
    // Once full, nothing more is written, even a character that would still fit, so the output
    // stays a prefix of the whole result.
    if (!full) {
      if (!measureOnly && capacity - written >= e.length) {
        std::memcpy(target + written, bytes, e.length);
        written += e.length;
      } else if (!measureOnly) {
        full = true;
        if (stopWhenFull) break;
      }
    }
    // needed grows whether or not the bytes were written, so a too-small target learns the full
    // size.
    needed += e.length;
    p += d.length;
    ++characters;
    // Invalid, incomplete, unmapped and unencodable characters all count as replaced.
    if (d.step != Step::kOk || !e.mapped) ++replaced;
  }

  // consumed, characters and replaced are added to what the request already holds, so callers
  // start from a zeroed request.
  r.consumed += static_cast<std::uint32_t>(p - begin);
  r.characters += characters;
  r.replaced += replaced;
  // Sizes past 32 bits are clamped to 0xFFFFFFFF.
  const auto neededSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(needed, 0xFFFFFFFFu));
  if (measureOnly) {
    r.targetCapacity = neededSize;
    return kOk;
  }
  if (full) {
    // With kConvStopWhenFull the caller gets the bytes actually written; without it, the size
    // needed for the whole source.
    r.targetCapacity = stopWhenFull ? written : neededSize;
    return kTextConvTargetTooSmall;
  }
  r.targetCapacity = written;
  return kOk;
}

// Assumes the three UTF-16 numbers are consecutive, from kUtf16Be through kUtf16.
bool IsUtf16(std::uint32_t mib) {
  return mib >= Mib::kUtf16Be && mib <= Mib::kUtf16;
}

// The single-byte charset a MIBenum names, read and written with the same
// table; null for any other number.
const SingleByteCharset* SingleByteCharsetOf(std::uint32_t mib) {
  // Numbers that share a case share one kSingleByte instance, so they read and write identically.
  switch (mib) {
    case 3:
    case 4:
    case 2252:
      return &kSingleByte<ct::kCp1252Upper>;
    case 5:
      return &kSingleByte<ct::kIso8859_2Upper>;
    case 6:
      return &kSingleByte<ct::kIso8859_3Upper>;
    case 7:
      return &kSingleByte<ct::kIso8859_4Upper>;
    case 8:
      return &kSingleByte<ct::kIso8859_5Upper>;
    case 9:
      return &kSingleByte<ct::kIso8859_6Upper>;
    case 10:
      return &kSingleByte<ct::kIso8859_7Upper>;
    case 11:
      return &kSingleByte<ct::kIso8859_8Upper>;
    case 12:
    case 2254:
      return &kSingleByte<ct::kCp1254Upper>;
    case 111:
      return &kSingleByte<ct::kIso8859_15Upper>;
    case 2084:
      return &kSingleByte<ct::kKoi8RUpper>;
    case 2088:
      return &kSingleByte<ct::kKoi8UUpper>;
    case 2250:
      return &kSingleByte<ct::kCp1250Upper>;
    case 2251:
      return &kSingleByte<ct::kCp1251Upper>;
    case 2253:
      return &kSingleByte<ct::kCp1253Upper>;
    case 2255:
      return &kSingleByte<ct::kCp1255Upper, ct::kCp1255Composed>;
    case 2256:
      return &kSingleByte<ct::kCp1256Upper>;
    case 2257:
      return &kSingleByte<ct::kCp1257Upper>;
    case 2258:
      return &kSingleByte<ct::kCp1258Upper, ct::kCp1258Composed>;
    case 8000:
      return &kSingleByte<ct::kCp874Upper>;
    default:
      return nullptr;
  }
}

// Decoding into UTF-8 or UTF-16.
template <class Decoder>
StatusCode DecodeInto(TextConvRequest& r, const std::uint8_t* p, const std::uint8_t* end,
                      const Decoder& decoder) {
  // kUtf16 as a target is written little-endian without a byte-order mark.
  switch (r.targetMib) {
    case Mib::kUtf8:
      return Run(r, p, end, decoder, Utf8Encoder{});
    case Mib::kUtf16Be:
      return Run(r, p, end, decoder, Utf16Encoder<true>{});
    case Mib::kUtf16Le:
    case Mib::kUtf16:
      return Run(r, p, end, decoder, Utf16Encoder<false>{});
    default:
      return kNotSupported;
  }
}

// Encoding from UTF-16.
template <class Decoder>
StatusCode EncodeFrom(TextConvRequest& r, const std::uint8_t* p, const std::uint8_t* end,
                      const Decoder& decoder) {
  // The single-byte targets come first; all other targets fall to the switch.
  if (const SingleByteCharset* c = SingleByteCharsetOf(r.targetMib)) {
    return Run(r, p, end, decoder, SingleByteEncoder{&c->encode});
  }
  switch (r.targetMib) {
    case Mib::kShiftJis:
      return Run(r, p, end, decoder, ShiftJisEncoder{});
    case Mib::kEucJp:
      return Run(r, p, end, decoder, EucJpEncoder{});
    case Mib::kEucKr:
      return Run(r, p, end, decoder, EucKrEncoder{});
    case Mib::kGb2312_80:
    case Mib::kGbk:
    case Mib::kGb18030:
    case Mib::kGb2312:
      return Run(r, p, end, decoder, GbEncoder{});
    case Mib::kUtf8:
      return Run(r, p, end, decoder, Utf8Encoder{});
    case Mib::kBig5:
    case Mib::kBig5Hkscs:
      return Run(r, p, end, decoder, Big5Encoder{});
    default:
      return kNotSupported;
  }
}

// A 1015 source: the byte order of its mark (consumed), little-endian
// without one.
bool Utf16SourceIsBigEndian(TextConvRequest& r, const std::uint8_t*& p, const std::uint8_t* end) {
  // For kUtf16 without a mark, and for kUtf16Le, p stays where it is and the text is read
  // little-endian.
  if (r.sourceMib == Mib::kUtf16Be) return true;
  if (r.sourceMib != Mib::kUtf16 || end - p < 2) return false;
  if (p[0] == 0xFE && p[1] == 0xFF) {
    p += 2;
    return true;
  }
  // A little-endian mark is consumed too, so it never reaches the output.
  if (p[0] == 0xFF && p[1] == 0xFE) p += 2;
  return false;
}

// Applies fn to the decoder of a non-UTF-16 source; kNotSupported for an
// unknown charset.
template <class Fn>
StatusCode WithDecoder(std::uint32_t mib, bool vector, Fn&& fn) {
  // vector only reaches Utf8Decoder; every other decoder ignores the path.
  if (const SingleByteCharset* c = SingleByteCharsetOf(mib))
    return fn(SingleByteDecoder{&c->decode});
  switch (mib) {
    case Mib::kUtf8:
      return fn(Utf8Decoder{vector});
    case Mib::kShiftJis:
      return fn(ShiftJisDecoder{});
    case Mib::kEucJp:
      return fn(EucJpDecoder{});
    case Mib::kEucKr:
      return fn(EucKrDecoder{});
    case Mib::kGb2312_80:
    case Mib::kGbk:
    case Mib::kGb18030:
    case Mib::kGb2312:
      return fn(GbDecoder{});
    case Mib::kBig5:
    case Mib::kBig5Hkscs:
      return fn(Big5Decoder{});
    default:
      return kNotSupported;
  }
}

}  // namespace

// Lower-bound binary search over pairs sorted by unit. mid is lo + (hi - lo) / 2, so lo + hi
// cannot overflow. Answers 0xFFFF on a miss, and on count 0.
std::uint32_t Charset_Lookup16(const CharsetPair* pairs, std::uint32_t count,
                               std::uint32_t unit) noexcept {
  std::uint32_t lo = 0;
  std::uint32_t hi = count;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (pairs[mid].unit < unit) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < count && pairs[lo].unit == unit ? pairs[lo].byte : 0xFFFFu;
}

namespace {

// Picks the decoder and encoder from the request's MIB numbers. UTF-16 to UTF-16 copies through
// raw decoders; a UTF-16 source goes to any supported target; UTF-8 may go to Windows-1252; any
// other source may only go to UTF-8 or UTF-16.
StatusCode Convert(TextConvPath path, TextConvRequest* request) {
  if (request == nullptr) return kNullOutPointer;
  TextConvRequest& r = *request;
  // A null source is accepted only when it is empty.
  if (r.source == nullptr && r.sourceLength != 0) return kBadArgument;
  static const std::uint8_t kEmpty = 0;
  // Points an empty null source at a static byte, so that p + 0 and the begin used by Run are
  // valid pointers.
  if (r.source == nullptr) r.source = &kEmpty;
  const auto* p = static_cast<const std::uint8_t*>(r.source);
  const std::uint8_t* const end = p + r.sourceLength;

  const bool sourceWide = IsUtf16(r.sourceMib);
  const bool targetWide = IsUtf16(r.targetMib);
  // Raw decoders let lone surrogates pass unchanged from one UTF-16 to the other.
  if (sourceWide && targetWide) {
    const bool sourceBe = Utf16SourceIsBigEndian(r, p, end);
    const bool targetBe = r.targetMib == Mib::kUtf16Be;
    if (sourceBe) {
      return targetBe ? Run(r, p, end, Utf16Decoder<true, true>{}, Utf16Encoder<true>{})
                      : Run(r, p, end, Utf16Decoder<true, true>{}, Utf16Encoder<false>{});
    }
    return targetBe ? Run(r, p, end, Utf16Decoder<false, true>{}, Utf16Encoder<true>{})
                    : Run(r, p, end, Utf16Decoder<false, true>{}, Utf16Encoder<false>{});
  }
  if (sourceWide) {
    if (Utf16SourceIsBigEndian(r, p, end)) {
      return EncodeFrom(r, p, end, Utf16Decoder<true, false>{});
    }
    return EncodeFrom(r, p, end, Utf16Decoder<false, false>{});
  }
  // UTF-8 to Windows-1252 is the one single-byte target reachable from a non-UTF-16 source.
  if (r.sourceMib == Mib::kUtf8 && r.targetMib == Mib::kWindows1252) {
    return Run(r, p, end, Utf8Decoder{}, SingleByteEncoder{&kSingleByte<ct::kCp1252Upper>.encode});
  }
  // Any other single-byte or CJK target needs a UTF-16 source.
  if (r.targetMib != Mib::kUtf8 && !targetWide) return kNotSupported;
  // Only TextConvPath::kPortable turns off the UTF-8 vector loop.
  return WithDecoder(r.sourceMib, path != TextConvPath::kPortable,
                     [&](const auto& decoder) { return DecodeInto(r, p, end, decoder); });
}

}  // namespace

// Always takes the vector path; the module argument is not used.
StatusCode TextConv_Convert(EngineObject*, TextConvRequest* request) noexcept {
  return Convert(TextConvPath::kVector, request);
}

// Lets a caller pick the path, so that the portable and vector loops can be run on the same input.
StatusCode TextConv_ConvertWith(TextConvPath path, TextConvRequest* request) noexcept {
  return Convert(path, request);
}

namespace {

// The size of a stream and the part of [start, start + length) inside it.
StatusCode StreamRange(EngineObject* stream, std::uint32_t start, std::uint32_t length,
                       std::uint32_t* available) {
  // Computes the part of the range that lies inside the stream. For size 100, start 90 and length
  // 50 it gives 10.
  std::uint32_t size = 0;
  const StatusCode s = StreamOf(stream).getSize(stream, &size);
  if (IsFailure(s)) return s;
  // kTextConvToEnd asks for everything from start, so a start at or past the end (an empty stream
  // too) is an error.
  if (length == kTextConvToEnd) {
    if (start >= size) return kTextConvStartBeyondEnd;
    *available = size - start;
    return kOk;
  }
  // An explicit length past the end is cut short and may leave nothing, which is not an error.
  const std::uint32_t rest = start < size ? size - start : 0;
  *available = std::min(length, rest);
  return kOk;
}

}  // namespace

// Converts a stream range piece by piece into a second stream at targetPosition. Each piece is
// converted into a fixed output area and written out, and only the bytes the conversion consumed
// move the read position, so cut characters and overflow are read again.
StatusCode TextConv_ConvertStream(EngineObject* module, std::uint32_t sourceMib,
                                  EngineObject* source, std::uint32_t start, std::uint32_t length,
                                  std::uint32_t targetMib, EngineObject* target,
                                  std::uint32_t targetPosition, std::uint32_t* written) noexcept {
  if (source == nullptr || target == nullptr) return kBadArgument;
  std::uint32_t remaining = 0;
  StatusCode s = StreamRange(source, start, length, &remaining);
  if (IsFailure(s)) return s;
  void* block = nullptr;
  // A single block holds both areas: the first kTextConvStreamPiece bytes are input and the rest
  // is output, so the block must be larger than one piece.
  s = Engine_Alloc(kTextConvStreamBuffer, &block);
  if (IsFailure(s)) return s;
  const EngineBuffer<std::uint8_t> buffer(static_cast<std::uint8_t*>(block));
  std::uint8_t* const in = buffer.get();
  std::uint8_t* const out = in + kTextConvStreamPiece;

  std::uint32_t position = start;
  std::uint32_t total = 0;
  bool first = true;
  while (remaining > 0) {
    const std::uint32_t n = std::min(remaining, kTextConvStreamPiece);
    s = Stream_ReadExact(source, position, in, n);
    if (IsFailure(s)) return s;
    std::uint32_t skip = 0;
    // A UTF-16 source's mark is looked for only in the first piece. After that sourceMib names the
    // byte order, so later pieces are never taken for marks.
    if (first && sourceMib == Mib::kUtf16) {
      // The mark fixes the byte order for every later piece.
      if (n >= 2 && in[0] == 0xFE && in[1] == 0xFF) {
        sourceMib = Mib::kUtf16Be, skip = 2;
      } else {
        if (n >= 2 && in[0] == 0xFF && in[1] == 0xFE) skip = 2;
        sourceMib = Mib::kUtf16Le;
      }
    }
    first = false;
    // Only the last piece may end in a cut-off character, which is then replaced. Earlier pieces
    // leave it for the next read.
    const bool last = n == remaining;
    TextConvRequest r{};
    // kConvStopWhenFull keeps output inside the output area; what did not fit is consumed on a
    // later turn.
    r.flags = kConvStopWhenFull | (last ? 0u : kConvStopBeforeIncomplete);
    r.sourceMib = sourceMib;
    r.source = in + skip;
    r.sourceLength = n - skip;
    r.targetMib = targetMib;
    r.target = out;
    r.targetCapacity = kTextConvStreamBuffer - kTextConvStreamPiece;
    s = TextConv_Convert(module, &r);
    // TargetTooSmall only means the output area filled up; the loop continues from r.consumed.
    if (IsFailure(s) && s != kTextConvTargetTooSmall) return s;
    // With kConvStopWhenFull set, r.targetCapacity returns the bytes written.
    if (r.targetCapacity != 0) {
      std::uint32_t put = 0;
      s = StreamOf(target).writeAt(target, targetPosition, out, r.targetCapacity, &put);
      if (IsFailure(s)) return s;
      if (put != r.targetCapacity) return kStreamShortWrite;
      targetPosition += put;
      total += put;
    }
    // r.consumed counts from in + skip, so the skipped mark is added back.
    std::uint32_t consumed = r.consumed + skip;
    if (consumed == 0) consumed = 1;  // never stall on a piece
    position += consumed;
    // consumed never exceeds the piece, so this clamp only guards the subtraction.
    remaining -= std::min(consumed, remaining);
  }
  if (written != nullptr) *written = total;
  return kOk;
}

namespace {

// Records each character's byte length in lengths while room lasts, and counts every character. On
// return *byteLength is the bytes covered and *count is the total, which may exceed room so a
// caller can size its array.
template <class Decoder>
StatusCode Measure(const Decoder& decoder, std::uint32_t flags, const std::uint8_t* data,
                   std::uint32_t* byteLength, std::uint8_t* lengths, std::uint32_t* count) {
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + *byteLength;
  // A null lengths array gives room 0, so Measure only counts.
  const std::uint32_t room = lengths != nullptr ? *count : 0;
  std::uint32_t characters = 0;
  while (p < end) {
    const Decoded d = decoder.Decode(p, end);
    std::uint32_t n = d.length;
    // An invalid or cut-off character counts as one byte, or ends the measure when
    // kConvStopBeforeIncomplete is set; unmapped codes keep their whole length.
    if (d.step == Step::kInvalid || d.step == Step::kIncomplete) {
      if (flags & kConvStopBeforeIncomplete) break;
      n = 1;
    }
    // Lengths are at most 6, so they fit a byte.
    if (characters < room) lengths[characters] = static_cast<std::uint8_t>(n);
    ++characters;
    p += n;
  }
  *byteLength = static_cast<std::uint32_t>(p - data);
  *count = characters;
  return kOk;
}

// Every byte is one character, so single-byte charsets are measured without a table.
struct OneByteDecoder {
  Decoded Decode(const std::uint8_t*, const std::uint8_t*) const { return Ok(0, 1); }
};

}  // namespace

// Measures characters in any supported charset. UTF-16 lone surrogates count as one unit, and for
// kUtf16 a mark is measured as one more character, read little-endian.
StatusCode TextConv_MeasureChars(EngineObject*, std::uint32_t flags, std::uint32_t mib,
                                 const void* data, std::uint32_t* byteLength, std::uint8_t* lengths,
                                 std::uint32_t* count) noexcept {
  if (byteLength == nullptr || count == nullptr) return kNullOutPointer;
  if (data == nullptr && *byteLength != 0) return kBadArgument;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Single-byte charsets are checked first so that no decoder or table is built for them.
  if (SingleByteCharsetOf(mib) != nullptr)
    return Measure(OneByteDecoder{}, flags, p, byteLength, lengths, count);
  switch (mib) {
    case Mib::kUtf16Be:
      return Measure(Utf16Decoder<true, true>{}, flags, p, byteLength, lengths, count);
    case Mib::kUtf16Le:
    case Mib::kUtf16:
      return Measure(Utf16Decoder<false, true>{}, flags, p, byteLength, lengths, count);
    default:
      return WithDecoder(mib, true, [&](const auto& decoder) {
        return Measure(decoder, flags, p, byteLength, lengths, count);
      });
  }
}

// ---------------------------------------------------------------------------
// Default charset.

namespace {

// Set by TextConv_SetLocaleCodePageQuery; null selects TextConv_LocaleCodePage.
LocaleCodePageQuery g_codePageQuery = nullptr;

struct CodesetEntry {
  // Stored in the normal form that Charset_CodePageFromCodeset builds, so comparing is a plain
  // equality.
  std::string_view codeset;  // upper case, without '-' and '_'
  std::uint32_t codePage;
};

constexpr CodesetEntry kCodesets[] = {
    {"UTF8", 65001},    {"ANSIX3.41968", 1252}, {"ASCII", 1252},  {"USASCII", 1252},
    {"ISO88591", 1252}, {"ISO885915", 1252},    {"CP1252", 1252}, {"ISO88592", 1250},
    {"CP1250", 1250},   {"ISO88595", 1251},     {"CP1251", 1251}, {"KOI8R", 20866},
    {"KOI8U", 21866},   {"ISO88597", 1253},     {"CP1253", 1253}, {"ISO88599", 1254},
    {"CP1254", 1254},   {"ISO88598", 1255},     {"CP1255", 1255}, {"ISO88596", 1256},
    {"CP1256", 1256},   {"ISO885913", 1257},    {"CP1257", 1257}, {"CP1258", 1258},
    {"TIS620", 874},    {"CP874", 874},         {"EUCJP", 51932}, {"SHIFTJIS", 932},
    {"SJIS", 932},      {"CP932", 932},         {"EUCKR", 51949}, {"GB2312", 936},
    {"GBK", 936},       {"GB18030", 936},       {"EUCCN", 936},   {"CP936", 936},
    {"BIG5", 950},      {"BIG5HKSCS", 950},     {"CP950", 950},
};

}  // namespace

// Normalises the codeset by dropping '-' and '_' and upper-casing ASCII letters, then looks it up.
// For example "utf-8" becomes "UTF8", giving 65001. Unknown names give 0.
std::uint32_t Charset_CodePageFromCodeset(std::string_view codeset) noexcept {
  char key[32];
  std::size_t n = 0;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    // A name of more than 32 kept characters cannot be in the table, so it gives 0 without
    // overflowing key.
    if (n == sizeof key) return 0;
    key[n++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view normal(key, n);
  for (const CodesetEntry& e : kCodesets) {
    if (e.codeset == normal) return e.codePage;
  }
  return 0;
}

std::uint32_t TextConv_LocaleCodePage() noexcept {
  // The user's LC_CTYPE locale from the environment, without touching the
  // process locale.
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return 0;
  // The codeset must be converted before freelocale, because the returned string belongs to the
  // locale object.
  const char* codeset = nl_langinfo_l(CODESET, locale);
  const std::uint32_t codePage = codeset != nullptr ? Charset_CodePageFromCodeset(codeset) : 0;
  freelocale(locale);
  return codePage;
}

// Replaces the code page source for TextConv_GetDefaultCharset; null restores the locale query.
void TextConv_SetLocaleCodePageQuery(LocaleCodePageQuery query) noexcept {
  g_codePageQuery = query;
}

// Code pages without a charset here give 0.
std::uint32_t Charset_FromCodePage(std::uint32_t codePage) noexcept {
  switch (codePage) {
    case 437:
    case 1252:
      return Mib::kWindows1252;
    case 874:
      return Mib::kWindows874;
    case 932:
      return Mib::kShiftJis;
    case 936:
      return Mib::kGb2312;
    case 950:
      return Mib::kBig5;
    case 1250:
      return Mib::kWindows1250;
    case 1251:
      return Mib::kWindows1251;
    case 1253:
      return Mib::kWindows1253;
    case 1254:
      return Mib::kWindows1254;
    case 1255:
      return Mib::kWindows1255;
    case 1256:
      return Mib::kWindows1256;
    case 1257:
      return Mib::kWindows1257;
    case 1258:
      return Mib::kWindows1258;
    case 20866:
      return Mib::kKoi8R;
    case 21866:
      return Mib::kKoi8U;
    case 51932:
      return Mib::kEucJp;
    case 51949:
      return Mib::kEucKr;
    case 65001:
      return Mib::kUtf8;
    default:
      return 0;
  }
}

StatusCode TextConv_GetDefaultCharset(EngineObject*, std::uint32_t* mib) noexcept {
  if (mib == nullptr) return kNullOutPointer;
  // An unknown code page still returns kOk, with *mib set to 0.
  const LocaleCodePageQuery query = g_codePageQuery ? g_codePageQuery : TextConv_LocaleCodePage;
  *mib = Charset_FromCodePage(query());
  return kOk;
}

namespace {
// The charsets reported by TextConv_ListCharsets; the count it returns must match this array's 18
// entries.
constexpr std::uint32_t kOfferedCharsets[18] = {106,  2025, 114,  2026, 18,   17,
                                                38,   2250, 2251, 2252, 2253, 2254,
                                                2255, 2256, 2257, 2258, 8000, 2084};
}  // namespace

StatusCode TextConv_ListCharsets(EngineObject*, const std::uint32_t** list,
                                 std::uint32_t* count) noexcept {
  if (list == nullptr || count == nullptr) return kNullOutPointer;
  *list = kOfferedCharsets;
  *count = 18;
  return kOk;
}

// Places a MIB number in a class and folds aliases to one number, for example 3 and 4 both become
// 2252. Numbers outside the switch return kNotSupported and leave both outputs untouched.
StatusCode TextConv_CanonicalCharset(EngineObject*, std::uint32_t mib, std::uint32_t* classCode,
                                     std::uint32_t* canonical) noexcept {
  if (classCode == nullptr || canonical == nullptr) return kNullOutPointer;
  std::uint32_t cls = 0;
  std::uint32_t number = mib;
  switch (mib) {
    case 3:
    case 4:
    case 2252:
      cls = CharsetClass::kSingleByte, number = 2252;
      break;
    case 10:
    case 2253:
      cls = CharsetClass::kSingleByte, number = 2253;
      break;
    case 11:
    case 2255:
      cls = CharsetClass::kSingleByte, number = 2255;
      break;
    case 12:
    case 2254:
      cls = CharsetClass::kSingleByte, number = 2254;
      break;
    case 17:
    case 38:
      cls = CharsetClass::kMultiByte;
      break;
    case 18:
      cls = CharsetClass::kEucJp;
      break;
    case 57:
    case 113:
    case 2025:
      cls = CharsetClass::kMultiByte, number = 2025;
      break;
    case 106:
      cls = CharsetClass::kUtf8;
      break;
    case 114:
      cls = CharsetClass::kGb18030;
      break;
    case 1013:
    case 1014:
    case 1015:
      cls = CharsetClass::kUtf16;
      break;
    case 2026:
    case 2101:
      cls = CharsetClass::kMultiByte, number = 2026;
      break;
    case 2084:
    case 2088:
    case 2250:
    case 2251:
    case 2256:
    case 2257:
    case 2258:
    case 8000:
      cls = CharsetClass::kSingleByte;
      break;
    default:
      return kNotSupported;
  }
  *classCode = cls;
  *canonical = number;
  return kOk;
}

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16 with a terminator.

namespace {

// Converts into the caller's buffer, or into an allocated one when the
// result and its terminator do not fit. Units are 1 or 2 bytes.
template <class Unit>
StatusCode ConvertTerminated(EngineObject* module, std::uint32_t sourceMib, const void* text,
                             std::uint32_t byteLength, std::uint32_t targetMib, Unit** buffer,
                             std::uint32_t* count) {
  // kUnit converts between units and bytes; the terminator is one unit wide.
  constexpr std::uint32_t kUnit = sizeof(Unit);
  // The caller's capacity in bytes; a null buffer has none, whatever *count says.
  const std::uint64_t capacity = (*buffer != nullptr ? std::uint64_t{*count} : 0) * kUnit;
  TextConvRequest r{};
  r.sourceMib = sourceMib;
  r.source = text;
  r.sourceLength = byteLength;
  r.targetMib = targetMib;
  r.target = *buffer;
  // Capped so that needed plus one unit cannot pass the 32-bit limit checked below.
  r.targetCapacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, 0xFFFFFFF0u));
  if (r.target == nullptr) r.targetCapacity = 0;
  // A null target only measures; give it a valid empty one.
  Unit none[1];
  // Run sees a non-null target of capacity 0, so any text returns TargetTooSmall with the size
  // needed, and empty text returns kOk with 0 bytes.
  if (r.target == nullptr) r.target = none;
  StatusCode s = TextConv_Convert(module, &r);
  Unit* result = *buffer;
  std::uint32_t produced = r.targetCapacity;
  // needed plus the terminator; the block is converted into anew, so the first result is never
  // copied.
  if (s == kTextConvTargetTooSmall) {
    // size counts the terminator, so the second conversion fits with a unit to spare.
    const std::uint64_t size = std::uint64_t{r.targetCapacity} + kUnit;
    if (size > 0xFFFFFFEFu) return kOutOfMemory;
    void* block = nullptr;
    s = Engine_Alloc(static_cast<std::uint32_t>(size), &block);
    if (IsFailure(s)) return s;
    TextConvRequest again{};
    again.sourceMib = sourceMib;
    again.source = text;
    again.sourceLength = byteLength;
    again.targetMib = targetMib;
    again.target = block;
    again.targetCapacity = static_cast<std::uint32_t>(size);
    s = TextConv_Convert(module, &again);
    // A second overflow means the source text gave a different size on the second pass.
    if (s == kTextConvTargetTooSmall) {
      Engine_Free(block);
      return kTextConvNoRoomForTerminator;
    }
    if (IsFailure(s)) {
      Engine_Free(block);
      return s;
    }
    result = static_cast<Unit*>(block);
    produced = again.targetCapacity;
    // produced fits within needed, so the terminator's unit is still free; this check guards it.
    if (produced + kUnit > size) {
      Engine_Free(block);
      return kTextConvNoRoomForTerminator;
    }
  } else if (IsFailure(s)) {
    return s;
  } else if (std::uint64_t{produced} + kUnit > capacity) {
    // Everything fitted but the terminator: a copy one unit larger.
    void* block = nullptr;
    // Empty text into a null buffer also lands here: a block of one unit holds just the
    // terminator.
    s = Engine_Alloc(produced + kUnit, &block);
    if (IsFailure(s)) return s;
    if (produced != 0) std::memcpy(block, result, produced);
    result = static_cast<Unit*>(block);
  }
  // UTF-16 output is always a whole number of 2-byte units, so produced / kUnit loses nothing.
  const std::uint32_t units = produced / kUnit;
  result[units] = 0;
  *buffer = result;
  *count = units;
  return kOk;
}

}  // namespace

// Converts UTF-8 to NUL-terminated UTF-16LE. *buffer is either the caller's buffer or a new
// Engine_Alloc block, and *count gets the units without the terminator.
StatusCode TextConv_Utf8ToWide(EngineObject* module, const char* text, std::uint32_t length,
                               char16_t** buffer, std::uint32_t* count) noexcept {
  if (buffer == nullptr || count == nullptr) return kNullOutPointer;
  if (text == nullptr) return kBadArgument;
  // A length of 0 means text is NUL-terminated, so an empty string can only be passed that way.
  if (length == 0) length = static_cast<std::uint32_t>(std::strlen(text));
  return ConvertTerminated(module, Mib::kUtf8, text, length, Mib::kUtf16Le, buffer, count);
}

// Converts UTF-16LE to NUL-terminated UTF-8, with the same buffer rules as TextConv_Utf8ToWide.
StatusCode TextConv_WideToUtf8(EngineObject* module, const char16_t* text, std::uint32_t count,
                               char** buffer, std::uint32_t* bufferCount) noexcept {
  if (buffer == nullptr || bufferCount == nullptr) return kNullOutPointer;
  if (text == nullptr) return kBadArgument;
  // A count of 0 means text ends at its first 0 unit.
  if (count == 0) {
    while (text[count] != 0)
      ++count;
  }
  // count * 2 must fit 32 bits: 0x80000000 * 2 would wrap to 0.
  if (count > 0x7FFFFFFFu) return kBadArgument;
  return ConvertTerminated(module, Mib::kUtf16Le, text, count * 2, Mib::kUtf8, buffer, bufferCount);
}

// Checks a stream range piece by piece as UTF-8, rereading any character cut off at a piece's end.
// On success *length becomes the range actually checked, which may be shorter than asked.
StatusCode TextConv_ValidateStream(EngineObject*, EngineObject* stream, std::uint32_t start,
                                   std::uint32_t* length, std::uint32_t mib) noexcept {
  if (length == nullptr) return kNullOutPointer;
  if (stream == nullptr) return kBadArgument;
  // Only UTF-8 can be validated; any other number reports malformed.
  if (mib != Mib::kUtf8) return kTextConvMalformed;
  std::uint32_t remaining = 0;
  StatusCode s = StreamRange(stream, start, *length, &remaining);
  if (IsFailure(s)) return s;
  const std::uint32_t total = remaining;
  // The piece buffer is on the stack, kTextConvStreamPiece bytes.
  std::uint8_t piece[kTextConvStreamPiece];
  std::uint32_t position = start;
  const Utf8Decoder decoder;
  while (remaining > 0) {
    const std::uint32_t n = std::min(remaining, kTextConvStreamPiece);
    s = Stream_ReadExact(stream, position, piece, n);
    if (IsFailure(s)) return s;
    const bool last = n == remaining;
    const std::uint8_t* p = piece;
    const std::uint8_t* const end = piece + n;
    while (p < end) {
      const Decoded d = decoder.Decode(p, end);
      // Only kInvalid and kIncomplete fail; well-formed forms that decode as unmapped pass.
      if (d.step == Step::kInvalid) return kTextConvMalformed;
      // A character cut off at the end of the range is malformed; one cut only by the piece is
      // read again whole.
      if (d.step == Step::kIncomplete) {
        if (last) return kTextConvMalformed;
        break;  // read the character whole with the next piece
      }
      p += d.length;
    }
    const auto used = static_cast<std::uint32_t>(p - piece);
    // A piece that ends before it finishes its first character cannot advance, so the loop reports
    // malformed instead of looping.
    if (used == 0) return kTextConvMalformed;
    position += used;
    remaining -= used;
  }
  *length = total;
  return kOk;
}

namespace {
// The module's operation table; the slots filled with Core_NotImplemented report not implemented.
constexpr TextConvOps kTextConvOps = {
    Core_NotImplemented,       TextConv_Convert,           TextConv_ConvertStream,
    TextConv_MeasureChars,     TextConv_GetDefaultCharset, TextConv_ListCharsets,
    TextConv_CanonicalCharset, TextConv_Utf8ToWide,        TextConv_WideToUtf8,
    TextConv_ValidateStream,   Core_NotImplemented,
};
}  // namespace

EngineObject TextConvModule = {nullptr, &kTextConvOps};
