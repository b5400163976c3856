// The reader of run-length coded code lengths shared by both DEFLATE
// decoders: runs give the lengths a hand-worked sequence says, and the moves
// that write them stay within the slack the callers leave after the lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/codecs/deflate_common.h"
#include "tests/codecs/deflate_bits.h"

namespace {

using deflate_test::BitWriter;
using deflate_test::Bytes;

// Bits of a byte string for DeflateCommon_ReadCodeLengths, zeros past the end.
struct Reader {
  const Bytes& bytes;
  std::size_t pos = 0;
  std::uint64_t Peek() const {
    std::uint64_t v = 0;
    for (unsigned k = 0; k < 64 && pos + k < 8 * bytes.size(); ++k)
      v |= std::uint64_t{(bytes[(pos + k) / 8] >> ((pos + k) % 8)) & 1u} << k;
    return v;
  }
  std::uint32_t Available() const {
    const std::size_t left = 8 * bytes.size() - pos;
    return left > 64 ? 64 : static_cast<std::uint32_t>(left);
  }
  void Skip(unsigned bits) { pos += bits; }
};

// A code-length code giving every symbol 0-18 five bits: symbol s is code s.
DeflateHuffman FiveBitCode() {
  std::uint8_t lengths[kDeflateCodeLengthSymbols];
  for (auto& l : lengths)
    l = 5;
  DeflateHuffman code;
  EXPECT_EQ(DeflateHuffman_Build(code, lengths, kDeflateCodeLengthSymbols),
            DeflateCodeShape::kIncomplete);
  return code;
}

struct Step {
  unsigned symbol, extra, extraBits;
};

Bytes Encode(const std::vector<Step>& steps) {
  BitWriter w;
  for (const Step& s : steps) {
    w.PutCode(s.symbol, 5);
    w.Put(s.extra, s.extraBits);
  }
  return w.bytes();
}

TEST(DeflateCodeLengths, RunsGiveTheirLengthsAndWriteNoFurtherThanTheSlack) {
  const DeflateHuffman code = FiveBitCode();
  constexpr std::uint8_t kCanary = 0xA5;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    unsigned n;
    std::vector<std::uint8_t> want;  // lengths[0 .. n)
  };
  auto run = [](unsigned count, std::uint8_t value) {
    return std::vector<std::uint8_t>(count, value);
  };
  auto join = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts)
      all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const std::vector<Case> cases = {
      // 3, then 16 (previous 3 + 3 extra: six more), 17 (3 + 7: ten zeros),
      // 7, then 18 (11 + 11: 22 zeros) ending exactly at n = 40.
      {"runs of each kind up to the end",
       {{3, 0, 0}, {16, 3, 2}, {17, 7, 3}, {7, 0, 0}, {18, 11, 7}},
       40,
       join({run(7, 3), run(10, 0), run(1, 7), run(22, 0)})},
      // The longest run (138 zeros) and a repeat of 15 six times.
      {"the longest runs",
       {{15, 0, 0}, {18, 127, 7}, {9, 0, 0}, {16, 3, 2}, {1, 0, 0}},
       147,
       join({run(1, 15), run(138, 0), run(7, 9), run(1, 1)})},
      // A repeat of 9 (3 + 3) that runs 4 past the end is cut there.
      {"a run past the end, cut",
       {{2, 0, 0}, {9, 0, 0}, {16, 3, 2}},
       4,
       join({run(1, 2), run(3, 9)})},
      // A run of 30 zeros of which 17 fit.
      {"a long run past the end, cut", {{4, 0, 0}, {18, 19, 7}}, 18, join({run(1, 4), run(17, 0)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.want.size(), c.n);
    const Bytes input = Encode(c.steps);
    Reader in{input};
    std::vector<std::uint8_t> lengths(c.n + kDeflateLengthsSlack + 64, kCanary);
    ASSERT_EQ(DeflateCommon_ReadCodeLengths(in, code, lengths.data(), c.n, {true, true}),
              DeflateLengthsResult::kOk);
    EXPECT_EQ(std::vector<std::uint8_t>(lengths.begin(), lengths.begin() + c.n), c.want);
    for (std::size_t k = c.n + kDeflateLengthsSlack; k < lengths.size(); ++k)
      ASSERT_EQ(lengths[k], kCanary) << "byte " << k << " past the slack was written";
  }
}

}  // namespace
