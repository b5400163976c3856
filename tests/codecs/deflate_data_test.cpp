#include "engine/codecs/deflate_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "engine/runtime/allocator.h"
#include "tests/codecs/deflate_bits.h"

namespace {

using deflate_test::BitWriter;
using deflate_test::Bytes;
using deflate_test::CanonicalCodes;
namespace St = DeflateDataStatus;

// Packs an LSB-first bit stream into big-endian 32-bit words: stream bytes
// s0 s1 s2 s3 form the word s0 + s1·2^8 + s2·2^16 + s3·2^24 (s0's bits are
// taken first), which is stored as s3 s2 s1 s0. The last word is padded
// with zero bits.
Bytes ToWords(const BitWriter& w) {
  Bytes bytes = w.bytes();
  while (bytes.size() % 4 != 0)
    bytes.push_back(0);
  for (std::size_t i = 0; i < bytes.size(); i += 4)
    std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
  return bytes;
}

std::uint32_t Words(const Bytes& b) {
  return static_cast<std::uint32_t>(b.size() / 4);
}

// A decoder from the engine allocator, as the format handlers hold it.
EngineBuffer<DeflateDataDecoder> NewDecoder() {
  DeflateDataDecoder* d = nullptr;
  EXPECT_EQ(Engine_AllocArray(1, &d), kOk);
  d->status = 0xEEEE;
  d->tablesRead = false;
  return EngineBuffer<DeflateDataDecoder>(d);
}

// What the fast loops gave for a block.
struct FastRun {
  StatusCode answer = kOk;
  std::uint16_t length = 0;
  Bytes out;
};

// Decodes block into `capacity` bytes with the fast loops and again with
// the careful loops alone: both must give the same answer, status, length
// and bytes, those past the length included.
void DecodeBothWays(DeflateDataDecoder* d, const Bytes& block, std::uint16_t capacity,
                    FastRun* run) {
  Bytes careful(capacity, 0x5A);
  run->out.assign(capacity, 0x5A);
  run->length = 0xFFFF;
  std::uint16_t carefulLength = 0xFFFF;
  run->answer = DeflateData_DecodeBlock(d, block.data(), Words(block), run->out.data(), capacity,
                                        &run->length);
  const std::uint16_t fastStatus = d->status;
  StatusCode carefulAnswer;
  {
    deflate_test::CarefulLoopsOnly only;
    carefulAnswer = DeflateData_DecodeBlock(d, block.data(), Words(block), careful.data(), capacity,
                                            &carefulLength);
  }
  ASSERT_EQ(run->answer, carefulAnswer);
  ASSERT_EQ(fastStatus, d->status);
  ASSERT_EQ(run->length, carefulLength);
  ASSERT_EQ(run->out, careful);
}

// ---- zlib output, with its tables moved apart --------------------------

struct Fixture {
  Bytes tables, block;
};

// Splits zlib's one-block dynamic stream into the table words and the block
// words; false when zlib chose another block type.
bool SplitZlibBlock(const Bytes& stream, Fixture& out) {
  deflate_test::DynamicHeader h;
  if (!deflate_test::ParseDynamicHeader(stream, h) || !h.final) return false;
  BitWriter tables, block;
  deflate_test::CopyBits(stream, h.tablesStart, h.tablesEnd, tables);
  deflate_test::CopyBits(stream, h.tablesEnd, stream.size() * 8, block);
  out.tables = ToWords(tables);
  out.block = ToWords(block);
  return true;
}

TEST(DeflateDataZlibPeer, ZlibBlocksDecodeFromSplitTables) {
  int dynamicBlocks = 0;
  for (std::uint32_t seed = 1; seed <= 100; ++seed) {
    const std::size_t size = 50 + (seed * 977) % 4000;
    const Bytes data = deflate_test::MakeData(size, 1 + static_cast<int>(seed % 2), seed);
    const int strategy = seed % 4 == 0 ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    const Bytes stream = deflate_test::ZlibDeflate(data, seed % 2 ? 9 : 6, strategy);
    Fixture f;
    if (!SplitZlibBlock(stream, f)) continue;
    ++dynamicBlocks;
    SCOPED_TRACE(testing::Message() << "seed " << seed << " size " << size);
    auto d = NewDecoder();
    ASSERT_EQ(DeflateData_ReadTables(d.get(), f.tables.data(), Words(f.tables)), kOk);
    EXPECT_EQ(d->status, St::Ok);
    // One table serves many blocks: decode the block twice.
    for (int round = 0; round < 2; ++round) {
      Bytes out(4096, 0xCC);
      std::uint16_t length = 0;
      ASSERT_EQ(DeflateData_DecodeBlock(d.get(), f.block.data(), Words(f.block), out.data(), 4096,
                                        &length),
                kOk);
      ASSERT_EQ(length, data.size());
      out.resize(length);
      EXPECT_EQ(out, data);
    }
    // The first 8 bytes only, as the carried-over bytes are read: whichever
    // way the capacity is reached, the out length is 8 and the bytes are right.
    Bytes head(8);
    std::uint16_t length = 0;
    const StatusCode s =
        DeflateData_DecodeBlock(d.get(), f.block.data(), Words(f.block), head.data(), 8, &length);
    if (data.size() >= 8) {
      EXPECT_EQ(length, 8);
      if (IsFailure(s)) {  // a literal found the buffer full
        EXPECT_EQ(d->status, St::Ok);
      }
      EXPECT_TRUE(std::equal(head.begin(), head.end(), data.begin()));
    }
  }
  EXPECT_GE(dynamicBlocks, 40);
}

// The fast loop leaves every symbol it does not take, and any match that
// reaches the capacity, to the careful loop; with both, and with the careful
// loop alone, a block gives the same answer, status, length and buffer (also
// past the length), at capacities all over the block and after damage.
TEST(DeflateDataFastLoop, AgreesWithTheCarefulLoopOnRealTextAndDamage) {
  const Bytes text = deflate_test::RealText(256 * 1024);
  std::mt19937 rng(35);
  int blocks = 0, fastRuns = 0;
  for (std::size_t at = 0; at + 64 < text.size(); at += 4096) {
    const Bytes data(text.begin() + static_cast<std::ptrdiff_t>(at),
                     text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), at + 4096)));
    const Bytes stream =
        deflate_test::ZlibDeflate(data, 1 + static_cast<int>(at / 4096 % 9), Z_DEFAULT_STRATEGY);
    Fixture f;
    if (!SplitZlibBlock(stream, f)) continue;
    ++blocks;
    auto d = NewDecoder();
    ASSERT_EQ(DeflateData_ReadTables(d.get(), f.tables.data(), Words(f.tables)), kOk);
    std::vector<Bytes> variants = {f.block};
    for (int k = 0; k < 3; ++k) {
      Bytes damaged = f.block;
      damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      if (k == 2) damaged.resize(damaged.size() / 8 * 4);  // and cut short, in whole words
      variants.push_back(damaged);
    }
    std::vector<std::uint16_t> capacities = {4096, static_cast<std::uint16_t>(data.size()), 8, 0};
    for (int k = 0; k < 24; ++k)
      capacities.push_back(static_cast<std::uint16_t>(rng() % (data.size() + 1)));
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const Bytes& block = variants[v];
      for (const std::uint16_t capacity : capacities) {
        SCOPED_TRACE(testing::Message()
                     << "block at " << at << " variant " << v << " capacity " << capacity);
        FastRun run;
        ASSERT_NO_FATAL_FAILURE(DecodeBothWays(d.get(), block, capacity, &run));
        if (v == 0 && capacity >= data.size()) {
          ASSERT_EQ(run.answer, kOk);
          ASSERT_TRUE(std::equal(data.begin(), data.end(), run.out.begin()));
        }
        ++fastRuns;
      }
    }
  }
  EXPECT_GE(blocks, 40);
  EXPECT_GT(fastRuns, 4000);
}

// ---- Hand-built tables --------------------------------------------------

// The code-length code used by the hand-built tables: every symbol 5 bits.
const std::vector<std::uint32_t>& ClCodes() {
  static const auto codes = CanonicalCodes(std::vector<std::uint8_t>(19, 5));
  return codes;
}

using ClSymbols = std::vector<std::pair<unsigned, unsigned>>;

ClSymbols Literally(unsigned count, unsigned length) {
  return ClSymbols(count, {length, 0});
}

void WriteClSymbols(BitWriter& w, const ClSymbols& symbols) {
  for (auto [sym, extra] : symbols) {
    w.PutCode(ClCodes()[sym], 5);
    if (sym == 16) w.Put(extra, 2);
    if (sym == 17) w.Put(extra, 3);
    if (sym == 18) w.Put(extra, 7);
  }
}

// A table: counts, then the code-length code (`clLengths` in transmission
// order, default all 5), then the two runs of code-length symbols.
Bytes TableWords(unsigned hlit, unsigned hdist, const ClSymbols& lit, const ClSymbols& dist,
                 std::vector<unsigned> clLengths = std::vector<unsigned>(19, 5)) {
  BitWriter w;
  w.Put(hlit - 257, 5);
  w.Put(hdist - 1, 5);
  w.Put(static_cast<unsigned>(clLengths.size()) - 4, 4);
  for (unsigned l : clLengths)
    w.Put(l, 3);
  WriteClSymbols(w, lit);
  WriteClSymbols(w, dist);
  return ToWords(w);
}

// The standard hand-built table: every literal/length symbol 9 bits (286 of
// them: HLIT 29) and every distance symbol 5 bits (30).
Bytes StandardTable() {
  return TableWords(286, 30, Literally(286, 9), Literally(30, 5));
}

struct Coder {
  std::vector<std::uint32_t> lit = CanonicalCodes(std::vector<std::uint8_t>(286, 9));
  std::vector<std::uint32_t> dist = CanonicalCodes(std::vector<std::uint8_t>(30, 5));
  BitWriter w;
  Coder& Lit(unsigned s) {
    w.PutCode(lit[s], 9);
    return *this;
  }
  Coder& Text(const std::string& t) {
    for (unsigned char c : t)
      Lit(c);
    return *this;
  }
  Coder& Dist(unsigned s) {
    w.PutCode(dist[s], 5);
    return *this;
  }
  Coder& Bits(unsigned v, unsigned n) {
    w.Put(v, n);
    return *this;
  }
  Bytes words() const { return ToWords(w); }
};

struct BlockResult {
  StatusCode answer;
  std::uint16_t status;
  std::string output;
};

BlockResult Decode(const Bytes& table, const Bytes& block, std::uint16_t capacity) {
  auto d = NewDecoder();
  EXPECT_EQ(DeflateData_ReadTables(d.get(), table.data(), Words(table)), kOk);
  std::string out(capacity, '\0');
  std::uint16_t length = 0xFFFF;
  const StatusCode s =
      DeflateData_DecodeBlock(d.get(), block.data(), Words(block),
                              reinterpret_cast<std::uint8_t*>(out.data()), capacity, &length);
  EXPECT_LE(length, capacity);
  out.resize(std::min<std::size_t>(length, capacity));
  return {s, d->status, out};
}

// ---- Long blocks, hand-built ----------------------------------------------

// Writes length `n` (3-258) or distance `n` (1-32768) as its symbol and extra
// bits, with the hand-built table's codes.
template <std::size_t N>
unsigned SymbolFor(const std::array<std::uint16_t, N>& base, std::uint32_t n) {
  unsigned s = 0;
  while (s + 1 < N && base[s + 1] <= n)
    ++s;
  return s;
}

// A block of random literals and matches (lengths and distances from a
// list of edge values, up to 258 and 24576), with the bytes it stands for.
struct LongBlock {
  Bytes words;
  Bytes data;
  Coder coder;  // the symbols written, to go on from
};

LongBlock MakeLongBlock(std::uint32_t size, std::uint32_t seed, bool endOfBlock) {
  static const std::uint32_t kLengths[] = {3,  4,  5,  8,  10,  15,  16, 17,
                                           31, 32, 33, 64, 100, 257, 258};
  // Distance symbol 29 (24577 and up) is refused in this data.
  static const std::uint32_t kDistances[] = {1,    2,    3,    4,    5,    7,     8,     9,
                                             15,   16,   17,   31,   32,   33,    64,    255,
                                             1000, 4095, 4096, 4097, 8192, 16384, 24575, 24576};
  std::mt19937 rng(seed);
  Coder c;
  LongBlock b;
  while (b.data.size() < size) {
    const bool match = b.data.size() >= 1 && rng() % 3 == 0;
    if (!match) {
      const auto byte = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 256 : 'a' + rng() % 6);
      c.Lit(byte);
      b.data.push_back(byte);
      continue;
    }
    std::uint32_t length = kLengths[rng() % std::size(kLengths)];
    std::uint32_t distance = kDistances[rng() % std::size(kDistances)];
    if (rng() % 2 == 0) distance = 1 + rng() % 40;  // near ones, often overlapping
    distance = std::min<std::uint32_t>(distance, static_cast<std::uint32_t>(b.data.size()));
    length = std::min<std::uint32_t>(length, 258);
    const unsigned ls = SymbolFor(kDeflateLengthBase, length);
    c.Lit(257 + ls).Bits(length - kDeflateLengthBase[ls], kDeflateLengthExtra[ls]);
    const unsigned ds = SymbolFor(kDeflateDistanceBase, distance);
    c.Dist(ds).Bits(distance - kDeflateDistanceBase[ds], kDeflateDistanceExtra[ds]);
    for (std::uint32_t k = 0; k < length; ++k)
      b.data.push_back(b.data[b.data.size() - distance]);
  }
  if (endOfBlock) c.Lit(256);
  b.words = c.words();
  b.coder = c;
  return b;
}

// Blocks whose input runs over several of the windows the fast loop reads
// (4 KiB each) and blocks of a few words: the fast loop and the careful loop
// give the same answer, status, length and buffer, whole, cut short at words
// around the windows' edges, and with bits flipped.
TEST(DeflateDataFastLoop, LongAndShortBlocksAgreeWithTheCarefulLoop) {
  const Bytes table = StandardTable();
  auto d = NewDecoder();
  ASSERT_EQ(DeflateData_ReadTables(d.get(), table.data(), Words(table)), kOk);
  std::mt19937 rng(77);
  struct Shape {
    std::uint32_t size;
    bool endOfBlock;
  };
  const Shape shapes[] = {{60000, true}, {52000, true}, {50000, false}, {56000, true}, {12, true},
                          {3, true},     {1, true},     {30, true},     {5000, true}};
  int runs = 0;
  for (std::uint32_t n = 0; n < std::size(shapes); ++n) {
    const LongBlock b = MakeLongBlock(shapes[n].size, 100 + n, shapes[n].endOfBlock);
    std::vector<Bytes> variants = {b.words};
    // Cut short: at a few words, and at every word around the end of the
    // first window.
    std::vector<std::uint32_t> cuts = {1, 2, 3, 4, 5, 2050};
    for (std::uint32_t cut = 1012; cut <= 1036; ++cut)
      cuts.push_back(cut);
    for (const std::uint32_t cut : cuts) {
      if (cut < Words(b.words)) variants.emplace_back(b.words.begin(), b.words.begin() + 4 * cut);
    }
    for (int k = 0; k < 4; ++k) {
      Bytes damaged = b.words;
      damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      variants.push_back(damaged);
    }
    const auto whole = static_cast<std::uint16_t>(std::min<std::size_t>(b.data.size(), 65535));
    std::vector<std::uint16_t> capacities = {65535, whole, static_cast<std::uint16_t>(whole / 2),
                                             9};
    for (int k = 0; k < 4; ++k)
      capacities.push_back(static_cast<std::uint16_t>(rng() % (whole + 1)));
    for (std::size_t v = 0; v < variants.size(); ++v) {
      const Bytes& block = variants[v];
      for (const std::uint16_t capacity : capacities) {
        SCOPED_TRACE(testing::Message() << "shape " << n << " variant " << v << " words "
                                        << Words(block) << " capacity " << capacity);
        FastRun run;
        ASSERT_NO_FATAL_FAILURE(DecodeBothWays(d.get(), block, capacity, &run));
        if (v == 0 && capacity >= b.data.size()) {
          ASSERT_TRUE(std::equal(b.data.begin(), b.data.end(), run.out.begin()));
        }
        if (v == 0 && capacity > b.data.size()) {
          // Without the end-of-block symbol the input ends inside a code.
          ASSERT_EQ(run.answer, shapes[n].endOfBlock ? kOk : kFailed);
          ASSERT_EQ(run.length, shapes[n].endOfBlock ? b.data.size() : 0u);
        }
        ++runs;
      }
    }
  }
  EXPECT_GT(runs, 500);
}

TEST(DeflateDataBlocks, CapacityDistanceAndTruncationCases) {
  const Bytes table = StandardTable();
  struct Case {
    const char* name;
    Coder block;
    std::uint16_t capacity;
    BlockResult expected;
  };
  std::vector<Case> cases;
  cases.push_back({"end of block", Coder().Text("abc").Lit(256), 100, {kOk, St::Ok, "abc"}});
  cases.push_back({"match fills the capacity without an end",
                   Coder().Text("ab").Lit(258).Dist(1),  // length 4, distance 2
                   6,
                   {kOk, St::Ok, "ababab"}});
  cases.push_back({"match cut at the capacity",
                   Coder().Text("ab").Lit(265).Bits(1, 1).Dist(1),
                   5,
                   {kOk, St::Ok, "ababa"}});
  cases.push_back(
      {"literal into a full buffer", Coder().Text("abc").Lit(256), 2, {kFailed, St::Ok, "ab"}});
  cases.push_back(
      {"literal fills, then the end", Coder().Text("ab").Lit(256), 2, {kOk, St::Ok, "ab"}});
  cases.push_back({"overlapping match repeats bytes",
                   Coder().Text("xy").Lit(284).Bits(0, 5).Dist(0).Lit(256),  // 227 of distance 1
                   300,
                   {kOk, St::Ok, "xy" + std::string(227, 'y')}});
  cases.push_back({"distance equal to the bytes written",
                   Coder().Text("abc").Lit(257).Dist(2).Lit(256),
                   10,
                   {kOk, St::Ok, "abcabc"}});
  cases.push_back({"distance one past the bytes written",
                   Coder().Text("abc").Lit(257).Dist(3).Lit(256),
                   10,
                   {kFailed, St::BadDistanceCode, ""}});
  cases.push_back({"distance symbol 29",
                   Coder().Text("abc").Lit(257).Dist(29).Bits(0, 13),
                   100,
                   {kFailed, St::BadDistanceCode, ""}});
  cases.push_back({"length 258",
                   Coder().Text("z").Lit(285).Dist(0).Lit(256),
                   300,
                   {kOk, St::Ok, std::string(259, 'z')}});
  {
    // 31 literals and a length symbol with one extra bit end exactly on a
    // word boundary: the extra bit is missing.
    Coder c;
    for (int i = 0; i < 31; ++i)
      c.Lit('q');
    c.Lit(265);
    cases.push_back({"input ends in extra bits", c, 100, {kFailed, St::ShortField, ""}});
  }
  {
    // 3 literals (27 bits) and 5 bits of a 9-bit code fill one word.
    Coder c;
    c.Text("abc");
    c.Bits(0x1F, 5);
    cases.push_back({"input ends inside a code", c, 100, {kFailed, St::ShortCode, ""}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BlockResult r = Decode(table, c.block.words(), c.capacity);
    EXPECT_EQ(r.answer, c.expected.answer);
    EXPECT_EQ(r.status, c.expected.status);
    EXPECT_EQ(r.output, c.expected.output);
  }
}

// A block that fails after decoding some bytes answers out length 0 and
// leaves the bytes decoded before the fault in place and every byte after
// them as it was, through the fast loop (literals, short and long matches)
// and the careful loop alike.
TEST(DeflateDataBlocks, AFaultLeavesTheBytesAfterTheDecodedOnesAsTheyWere) {
  const Bytes table = StandardTable();
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuv";
  LongBlock longBlock = MakeLongBlock(3000, 5, false);
  longBlock.coder.Lit(257).Dist(28).Bits(0, 13);  // distance 16385, past the 3000+ bytes
  struct Case {
    const char* name;
    Coder block;
    std::string decoded;  // before the fault
    std::uint16_t status;
  };
  const Case cases[] = {
      {"literals, then a distance one past them", Coder().Text("abc").Lit(257).Dist(3), "abc",
       St::BadDistanceCode},
      {"literals and a short match, then distance symbol 29",
       Coder().Text(alphabet).Lit(264).Dist(8).Bits(3, 3).Lit(257).Dist(29).Bits(0, 13),
       alphabet + "cdefghijkl", St::BadDistanceCode},  // length 10, distance 20
      {"literals, then the input ends inside a code at a word's end",
       Coder().Text(alphabet + "xyz").Bits(0x1F, 5), alphabet + "xyz", St::ShortCode},
      {"a long block, then a distance past its start", longBlock.coder,
       std::string(longBlock.data.begin(), longBlock.data.end()), St::BadDistanceCode},
  };
  auto d = NewDecoder();
  ASSERT_EQ(DeflateData_ReadTables(d.get(), table.data(), Words(table)), kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr std::uint16_t kCapacity = 4096;
    FastRun run;
    ASSERT_NO_FATAL_FAILURE(DecodeBothWays(d.get(), c.block.words(), kCapacity, &run));
    EXPECT_EQ(run.answer, kFailed);
    EXPECT_EQ(d->status, c.status);
    EXPECT_EQ(run.length, 0);
    // DecodeBothWays fills the buffer with 0x5A first.
    std::string expected = c.decoded;
    expected.resize(kCapacity, '\x5A');
    EXPECT_EQ(std::string(run.out.begin(), run.out.end()), expected);
  }
}

TEST(DeflateDataTables, TableFaultsAnswerTheirStatus) {
  const ClSymbols lit = Literally(286, 9), dist = Literally(30, 5);
  struct Case {
    const char* name;
    Bytes words;
    std::uint16_t status;
  };
  // 14 bits of counts and 19 code-length code lengths of 3 bits need 71 bits.
  Bytes twoWords = StandardTable();
  twoWords.resize(8);
  const Case kCases[] = {
      {"no input", {}, St::ShortField},
      {"input ends in the code-length code lengths", twoWords, St::ShortField},
      {"HLIT 30", TableWords(287, 30, Literally(287, 9), dist), St::BadCounts},
      {"HDIST 30", TableWords(286, 31, lit, Literally(31, 5)), St::BadCounts},
      {"over-subscribed code-length code",
       TableWords(286, 30, lit, dist, std::vector<unsigned>(19, 1)), St::BadCodeLengthCode},
      {"empty code-length code", TableWords(286, 30, lit, dist, std::vector<unsigned>(4, 0)),
       St::BadCodeLengthCode},
      {"over-subscribed literal lengths", TableWords(286, 30, Literally(286, 1), dist),
       St::BadLiteralCode},
      {"no literal/length code", TableWords(286, 30, Literally(286, 0), dist), St::BadLiteralCode},
      {"over-subscribed distance lengths", TableWords(286, 30, lit, Literally(30, 1)),
       St::BadDistanceCode},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto d = NewDecoder();
    EXPECT_EQ(DeflateData_ReadTables(d.get(), c.words.data(), Words(c.words)), kFailed);
    EXPECT_EQ(d->status, c.status);
    // No usable table is left behind.
    const Bytes block = Coder().Text("a").Lit(256).words();
    std::uint8_t out[4];
    std::uint16_t length = 7;
    EXPECT_EQ(DeflateData_DecodeBlock(d.get(), block.data(), Words(block), out, 4, &length),
              kFailed);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(d->status, St::BadLiteralCode);
  }
  // Cut short inside the code-length symbols: status 2.
  Bytes full = StandardTable();
  full.resize(16);
  auto d = NewDecoder();
  EXPECT_EQ(DeflateData_ReadTables(d.get(), full.data(), Words(full)), kFailed);
  EXPECT_EQ(d->status, St::ShortCode);
}

// Random code lengths of every shape: the decoder's codes hold the counts
// and the canonical symbol order of the lengths (the coded symbols sorted by
// length, then by symbol), and its answer follows the Kraft sum: over one is
// refused, and so is an empty literal code.
TEST(DeflateDataTables, CodesHoldTheCanonicalOrderOfRandomLengths) {
  std::mt19937 rng(71);
  // A complete code on `n` symbols: leaves split at random from one
  // 1-bit pair, at most 15 bits, placed on random symbols.
  auto complete = [&](unsigned n, unsigned leaves) {
    std::vector<std::uint8_t> tree = {1, 1};
    while (tree.size() < leaves) {
      const std::size_t k = rng() % tree.size();
      if (tree[k] == kDeflateMaxCodeBits) continue;
      ++tree[k];
      tree.push_back(tree[k]);
    }
    std::vector<std::uint8_t> lengths(n, 0);
    for (std::size_t k = 0; k < tree.size(); ++k)
      lengths[k] = tree[k];
    std::shuffle(lengths.begin(), lengths.end(), rng);
    return lengths;
  };
  enum Shape { kComplete, kIncomplete, kOversubscribed, kEmpty };
  auto shaped = [&](unsigned n, Shape shape) {
    std::vector<std::uint8_t> lengths = complete(n, 2 + rng() % (n - 1));
    std::vector<std::size_t> coded;
    for (std::size_t k = 0; k < n; ++k)
      if (lengths[k] != 0) coded.push_back(k);
    const std::size_t pick = coded[rng() % coded.size()];
    if (shape == kIncomplete) lengths[pick] = 0;  // one leaf less
    if (shape == kOversubscribed) {
      for (std::size_t k : coded)
        if (lengths[k] > 1) {
          --lengths[k];  // twice the room for one leaf
          break;
        }
    }
    if (shape == kEmpty) std::fill(lengths.begin(), lengths.end(), 0);
    return lengths;
  };
  auto symbols = [](const std::vector<std::uint8_t>& lengths) {
    ClSymbols out;
    for (std::uint8_t l : lengths)
      out.push_back({l, 0});
    return out;
  };
  // The code the lengths make, worked out another way: the coded symbols
  // sorted, and the shape from the sum of 2^-length.
  struct Model {
    std::vector<std::uint16_t> order;
    DeflateCodeShape shape;
  };
  auto model = [](const std::vector<std::uint8_t>& lengths) {
    Model m;
    for (std::size_t k = 0; k < lengths.size(); ++k)
      if (lengths[k] != 0) m.order.push_back(static_cast<std::uint16_t>(k));
    std::stable_sort(m.order.begin(), m.order.end(),
                     [&](std::uint16_t a, std::uint16_t b) { return lengths[a] < lengths[b]; });
    std::uint64_t kraft = 0;  // in units of 2^-15
    for (std::uint16_t k : m.order)
      kraft += std::uint64_t{1} << (kDeflateMaxCodeBits - lengths[k]);
    constexpr std::uint64_t kOne = std::uint64_t{1} << kDeflateMaxCodeBits;
    m.shape = m.order.empty() ? DeflateCodeShape::kEmpty
              : kraft > kOne  ? DeflateCodeShape::kOversubscribed
              : kraft < kOne  ? DeflateCodeShape::kIncomplete
                              : DeflateCodeShape::kComplete;
    return m;
  };
  auto sameCode = [](const DeflateHuffman& a, const std::vector<std::uint8_t>& lengths,
                     const Model& m) {
    for (unsigned l = 1; l <= kDeflateMaxCodeBits; ++l) {
      if (a.count[l] != std::count(lengths.begin(), lengths.end(), l)) return false;
    }
    return std::equal(m.order.begin(), m.order.end(), a.symbol.begin());
  };
  int accepted = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const auto litShape = static_cast<Shape>(trial % 4);
    const auto distShape = static_cast<Shape>(trial / 4 % 4);
    const std::vector<std::uint8_t> lit = shaped(286, litShape), dist = shaped(30, distShape);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const Model litCode = model(lit), distCode = model(dist);
    const DeflateCodeShape litVerdict = litCode.shape;
    const DeflateCodeShape distVerdict = distCode.shape;
    std::uint16_t expected = St::Ok;
    if (litVerdict == DeflateCodeShape::kOversubscribed || litVerdict == DeflateCodeShape::kEmpty) {
      expected = St::BadLiteralCode;
    } else if (distVerdict == DeflateCodeShape::kOversubscribed) {
      expected = St::BadDistanceCode;
    }
    const Bytes table = TableWords(286, 30, symbols(lit), symbols(dist));
    auto d = NewDecoder();
    const StatusCode answer = DeflateData_ReadTables(d.get(), table.data(), Words(table));
    ASSERT_EQ(d->status, expected);
    ASSERT_EQ(answer, expected == St::Ok ? kOk : kFailed);
    if (expected != St::BadLiteralCode) {
      ASSERT_TRUE(sameCode(d->literals, lit, litCode));
    }
    if (expected == St::Ok) {
      ASSERT_TRUE(sameCode(d->distances, dist, distCode));
      ++accepted;
    }
  }
  EXPECT_GE(accepted, 100);
}

TEST(DeflateDataTables, RepeatRulesOfTheTwoRuns) {
  // A leading repeat of the previous length repeats 0: symbols 0-2 get no code.
  ClSymbols lit = {{16, 0}};
  for (auto s : Literally(283, 9))
    lit.push_back(s);
  const Bytes leading = TableWords(286, 30, lit, Literally(30, 5));
  Coder shifted;
  shifted.lit = CanonicalCodes([] {
    std::vector<std::uint8_t> l(286, 9);
    l[0] = l[1] = l[2] = 0;
    return l;
  }());
  shifted.Text("ok").Lit(256);
  BlockResult r = Decode(leading, shifted.words(), 10);
  EXPECT_EQ(r.answer, kOk);
  EXPECT_EQ(r.output, "ok");

  // A repeat that runs past the literal/length lengths is cut there; the
  // distance lengths are read from the next symbol on.
  ClSymbols cut = Literally(282, 9);
  cut.push_back({16, 3});  // 6 more of length 9 where only 4 remain
  const Bytes clamped = TableWords(286, 30, cut, Literally(30, 5));
  r = Decode(clamped, Coder().Text("abc").Lit(257).Dist(2).Lit(256).words(), 10);
  EXPECT_EQ(r.answer, kOk);
  EXPECT_EQ(r.output, "abcabc");

  // The distance run starts afresh: its leading repeat is of 0, not of the
  // literal/length run's last 9, so distance symbols 0-2 have no code and
  // the pattern that would be symbol 0 under the other reading is refused.
  ClSymbols dist = {{16, 0}};
  for (auto s : Literally(27, 5))
    dist.push_back(s);
  const Bytes separate = TableWords(286, 30, Literally(286, 9), dist);
  Coder c;
  c.Text("abcd").Lit(257).Bits(0, 0);
  c.w.PutCode(0b110110000, 9);
  c.Lit(256);
  r = Decode(separate, c.words(), 20);
  EXPECT_EQ(r.answer, kFailed);
  EXPECT_EQ(r.status, St::BadDistanceCode);
}

}  // namespace
