#include "engine/codecs/dct.h"

#include "engine/codecs/dct_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/dct_writer.h"
#include "tests/support/jpeg_peer.h"

// libjpeg is the peer: its quality scaling, its quantised coefficients and
// its fast integer decode of the same coefficients.
#include <jpeglib.h>

namespace {

using dct_writer::Block;
using jpeg_peer::Component;
using jpeg_peer::ReadJpeg;
using jpeg_peer::WriteJpeg;

TEST(DctQuantisation, TablesEqualLibjpegsForEveryQuality) {
  for (int quality = 1; quality <= 100; ++quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    for (std::uint32_t t = 0; t < 2; ++t) {
      std::uint16_t ours[64];
      DctImage_QualityTable(t, static_cast<std::uint32_t>(quality), ours);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(ours[i], c.quant_tbl_ptrs[t]->quantval[i]) << "quality " << quality;
    }
    jpeg_destroy_compress(&c);
  }
  std::uint16_t q50[64], q100[64], q25[64];
  DctImage_QualityTable(0, 50, q50);
  DctImage_QualityTable(0, 100, q100);
  DctImage_QualityTable(0, 25, q25);
  EXPECT_EQ(q50[0], 16);
  EXPECT_EQ(q50[63], 99);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(q100[i], 1);
    EXPECT_EQ(q25[i], std::min(2 * q50[i], 255));
  }
  DctImageDecoder d;
  DctImage_Reset(&d);
  EXPECT_EQ(DctImage_SetQuality(&d, 2, 50), kBadArgument);
  EXPECT_EQ(DctImage_SetQuality(&d, 0, 101), kBadArgument);
}

// Gives decoder d the code written in table and the quantiser of quality,
// for the luma (0) or chroma (1) set.
void SetTables(DctImageDecoder& d, std::uint32_t set, const std::string& table,
               std::uint32_t quality) {
  ASSERT_EQ(DctImage_SetHuffmanTables(&d, set, reinterpret_cast<const std::uint8_t*>(table.data()),
                                      static_cast<std::uint32_t>(table.size()), nullptr),
            kOk);
  ASSERT_EQ(DctImage_SetQuality(&d, set, quality), kOk);
}

constexpr DctPath kPaths[] = {DctPath::kPortable, DctPath::kSse2, DctPath::kAvx2};

// DctImage_Decode into tile, and the same through every path into fresh
// tiles, which must come out byte for byte the same with the same status.
StatusCode DecodeEveryPath(DctImageDecoder& d, const std::string& stream, int rows, int cols,
                           bool chroma, DctTile& tile) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
  const auto n = static_cast<std::uint32_t>(stream.size());
  const auto r = static_cast<std::uint32_t>(rows);
  const auto c = static_cast<std::uint32_t>(cols);
  const DctTile before = tile;
  const StatusCode s = DctImage_Decode(&d, bytes, n, r, c, chroma, &tile);
  for (const DctPath path : kPaths) {
    DctTile other = before;
    EXPECT_EQ(DctImage_DecodeWith(path, &d, bytes, n, r, c, chroma, &other), s);
    EXPECT_EQ(std::memcmp(&other, &tile, sizeof tile), 0) << "path " << static_cast<int>(path);
  }
  return s;
}

// Decodes every tile of the image through a re-coded stream and compares
// with libjpeg's samples: the largest difference seen.
int CompareTiles(int width, int height, int quality, const std::vector<Component>& comps) {
  const bool colour = comps.size() == 3;
  dct_writer::Coder luma;
  dct_writer::Coder chroma;
  luma.Count(comps[0].blocks);
  if (colour) {
    chroma.Count(comps[1].blocks);
    chroma.Count(comps[2].blocks);
  }
  DctImageDecoder d;
  DctImage_Reset(&d);
  const std::string lumaTable = luma.Table();
  EXPECT_EQ(
      DctImage_SetHuffmanTables(&d, 0, reinterpret_cast<const std::uint8_t*>(lumaTable.data()),
                                static_cast<std::uint32_t>(lumaTable.size()), nullptr),
      kOk);
  EXPECT_EQ(DctImage_SetQuality(&d, 0, static_cast<std::uint32_t>(quality)), kOk);
  if (colour) {
    const std::string table = chroma.Table();
    EXPECT_EQ(DctImage_SetHuffmanTables(&d, 1, reinterpret_cast<const std::uint8_t*>(table.data()),
                                        static_cast<std::uint32_t>(table.size()), nullptr),
              kOk);
    EXPECT_EQ(DctImage_SetQuality(&d, 1, static_cast<std::uint32_t>(quality)), kOk);
  }
  int worst = 0;
  for (int ty = 0; ty * 32 < height; ++ty) {
    for (int tx = 0; tx * 32 < width; ++tx) {
      const int rows = std::min(4, (height - 32 * ty + 7) / 8);
      const int cols = std::min(4, (width - 32 * tx + 7) / 8);
      std::vector<Block> blocks;
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
          blocks.push_back(comps[0].At(4 * ty + r, 4 * tx + c));
      const std::string stream = luma.Code(blocks);
      DctTile tile{};
      EXPECT_EQ(DecodeEveryPath(d, stream, rows, cols, false, tile), kOk);
      for (int y = 0; y < 8 * rows; ++y)
        for (int x = 0; x < 8 * cols; ++x)
          worst = std::max(
              worst, std::abs(tile.y[y * 32 + x] - comps[0].Sample(32 * ty + y, 32 * tx + x)));
      if (!colour) continue;
      const int crows = (rows + 1) / 2;
      const int ccols = (cols + 1) / 2;
      std::vector<Block> cblocks;
      for (int plane = 1; plane <= 2; ++plane)
        for (int r = 0; r < crows; ++r)
          for (int c = 0; c < ccols; ++c)
            cblocks.push_back(comps[plane].At(2 * ty + r, 2 * tx + c));
      const std::string cstream = chroma.Code(cblocks);
      EXPECT_EQ(DecodeEveryPath(d, cstream, crows, ccols, true, tile), kOk);
      for (int y = 0; y < 8 * crows; ++y) {
        for (int x = 0; x < 8 * ccols; ++x) {
          const int at = 2 * y * 32 + 2 * x;
          EXPECT_EQ(tile.cb[at], tile.cb[at + 33]) << "samples doubled";
          worst =
              std::max(worst, std::abs(tile.cb[at] - comps[1].Sample(16 * ty + y, 16 * tx + x)));
          worst =
              std::max(worst, std::abs(tile.cr[at] - comps[2].Sample(16 * ty + y, 16 * tx + x)));
        }
      }
    }
  }
  return worst;
}

TEST(DctDecode, PlanesAgreeWithLibjpegsFastIntegerPath) {
  struct Case {
    int width, height;
    bool colour;
    int quality;
  } cases[] = {{77, 45, false, 75}, {96, 64, false, 30}, {70, 50, true, 75},
               {129, 97, true, 95}, {33, 17, true, 10},  {64, 64, true, 100}};
  for (const Case& c : cases) {
    std::mt19937 rng(static_cast<unsigned>(c.width * 131 + c.quality));
    std::vector<int> noise(1024);
    for (int& n : noise)
      n = static_cast<int>(rng() % 64);
    const auto jpeg = WriteJpeg(c.width, c.height, c.colour, c.quality, [&](int x, int y, int k) {
      const int v = (x * 5 + y * 3 + k * 70) % 256 / 2 + 40 * ((x / 9 + y / 7) % 3) +
                    noise[static_cast<std::size_t>((x * 7 + y * 13 + k) % 1024)];
      return static_cast<unsigned char>(std::clamp(v, 0, 255));
    });
    const auto comps = ReadJpeg(jpeg);
    ASSERT_EQ(comps.size(), c.colour ? 3u : 1u);
    EXPECT_LE(CompareTiles(c.width, c.height, c.quality, comps), 1)
        << c.width << "x" << c.height << " q" << c.quality;
  }
}

// Blocks holding a DC coefficient alone decode to one flat value: the
// transform of a lone DC coefficient F (the quantised value times the
// table's entry) is F / 8 in every sample, so the sample is 128 + F / 8
// rounded half up and limited to 0-255. libjpeg's fast path truncates
// instead of rounding: it gives the same value, or one less where the
// fraction is one half or more.
int DcOnlySample(int dc, int entry) {
  const double exact = 128.0 + dc * entry / 8.0;
  return std::clamp(static_cast<int>(std::floor(exact + 0.5)), 0, 255);
}

TEST(DctDecode, DcOnlyBlocksAreExact) {
  for (bool colour : {false, true}) {
    std::mt19937 rng(colour ? 3 : 4);
    std::vector<int> level(64);
    for (int& l : level)
      l = static_cast<int>(rng() % 256);
    const int quality = 90;
    const auto jpeg = WriteJpeg(80, 48, colour, quality, [&](int x, int y, int k) {
      return static_cast<unsigned char>(
          level[static_cast<std::size_t>((x / 16 + 5 * (y / 16) + k * 3) % 64)]);
    });
    const auto comps = ReadJpeg(jpeg);
    int roundedUp = 0;
    for (std::size_t ci = 0; ci < comps.size(); ++ci) {
      const Component& comp = comps[ci];
      const std::uint32_t set = ci == 0 ? 0 : 1;
      std::uint16_t table[64];
      DctImage_QualityTable(set, quality, table);
      for (int r = 0; r < comp.blocksHigh; ++r) {
        for (int c = 0; c < comp.blocksWide; ++c) {
          const Block& b = comp.At(r, c);
          for (int i = 1; i < 64; ++i)
            ASSERT_EQ(b[i], 0) << "the fixture must be DC-only";
          dct_writer::Coder coder;
          coder.Count({b});
          const std::string t = coder.Table();
          // A chroma stream holds the Cb block, then the Cr block.
          const std::string stream = set == 0 ? coder.Code({b}) : coder.Code({b, b});
          DctImageDecoder d;
          DctImage_Reset(&d);
          ASSERT_NO_FATAL_FAILURE(SetTables(d, set, t, quality));
          DctTile tile{};
          ASSERT_EQ(
              DctImage_Decode(&d, reinterpret_cast<const std::uint8_t*>(stream.data()),
                              static_cast<std::uint32_t>(stream.size()), 1, 1, set == 1, &tile),
              kOk);
          const int expected = DcOnlySample(b[0], table[0]);
          const int size = set == 0 ? 8 : 16;
          for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
              ASSERT_EQ((set == 0 ? tile.y : tile.cb)[y * 32 + x], expected) << ci << " " << r;
              if (set == 1) {
                ASSERT_EQ(tile.cr[y * 32 + x], expected) << ci << " " << r;
              }
            }
          }
          const int peer = comp.Sample(8 * r, 8 * c);
          const int up = ((b[0] * table[0]) & 7) >= 4 && expected < 255 ? 1 : 0;
          EXPECT_EQ(expected, std::clamp(peer + up, 0, 255)) << ci << " " << r << "," << c;
          roundedUp += up;
        }
      }
    }
    EXPECT_GT(roundedUp, 0) << "some blocks show the rounding";
  }
}

// DC values whose sample lands exactly half-way between two levels, and at
// the ends of the range, worked out by hand (128 + dc * entry / 8 rounded
// half up), through every path, luminance and chroma.
TEST(DctDecode, DcOnlyBlocksRoundHalfUp) {
  struct Case {
    int quality;  // 100: every entry 1; 90: the DC entry 3 in both tables
    int dc;
    int sample;
  } cases[] = {
      {100, 4, 129},     // 128.5
      {100, -4, 128},    // 127.5
      {100, 12, 130},    // 129.5
      {100, -12, 127},   // 126.5
      {90, 4, 130},      // 129.5
      {90, -4, 127},     // 126.5
      {90, 3, 129},      // 129.125
      {90, -3, 127},     // 126.875
      {100, -1020, 1},   // 0.5
      {100, -1028, 0},   // -0.5
      {100, 1012, 255},  // 254.5
      {100, 1020, 255},  // 255.5, limited
      {100, -2047, 0},   // far below
  };
  for (const Case& c : cases) {
    for (const bool chroma : {false, true}) {
      const std::uint32_t set = chroma ? 1 : 0;
      Block b{};
      b[0] = static_cast<std::int16_t>(c.dc);
      dct_writer::Coder coder;
      coder.Count({b});
      const std::string t = coder.Table();
      DctImageDecoder d;
      DctImage_Reset(&d);
      ASSERT_NO_FATAL_FAILURE(SetTables(d, set, t, static_cast<std::uint32_t>(c.quality)));
      DctTile tile{};
      ASSERT_EQ(
          DecodeEveryPath(d, chroma ? coder.Code({b, b}) : coder.Code({b}), 1, 1, chroma, tile),
          kOk);
      const int size = chroma ? 16 : 8;
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          const int at = y * 32 + x;
          ASSERT_EQ(chroma ? tile.cb[at] : tile.y[at], c.sample)
              << "dc " << c.dc << " at quality " << c.quality << (chroma ? ", chroma" : "");
          if (chroma) {
            ASSERT_EQ(tile.cr[at], c.sample) << "dc " << c.dc;
          }
        }
      }
    }
  }
}

// Blocks of coefficients from tiny to far beyond what a stream can hold (the
// fast paths' 32-bit lanes hold only moderate values, larger blocks go the
// 64-bit way), dense, sparse and DC-only, through every path: the samples
// are the portable path's, and nothing is written outside the block.
TEST(DctInverse, EveryPathGivesThePortableSamples) {
  std::mt19937 rng(64);
  const std::int32_t limits[] = {1, 100, 2047, 16383, 16384, 40000, 1 << 20, 0x7FFFFFFF};
  for (int round = 0; round < 4000; ++round) {
    const std::int32_t limit = limits[round % 8];
    std::int32_t in[64] = {};
    const int kind = (round / 8) % 3;  // dense, sparse, DC-only
    for (int k = 0; k < 64; ++k) {
      if (kind == 2 && k > 0) break;
      if (kind == 1 && rng() % 8 != 0) continue;
      const auto span = static_cast<std::uint64_t>(limit) * 2 + 1;
      in[k] = static_cast<std::int32_t>(static_cast<std::int64_t>(rng() % span) - limit);
    }
    std::uint8_t want[8 * 40];
    std::memset(want, 0xEE, sizeof want);
    DctImage_InverseDctWith(DctPath::kPortable, in, want + 4, 40);
    for (const DctPath path : kPaths) {
      std::uint8_t got[8 * 40];
      std::memset(got, 0xEE, sizeof got);
      DctImage_InverseDctWith(path, in, got + 4, 40);
      ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
          << "round " << round << ", path " << static_cast<int>(path);
    }
    std::uint8_t best[64];
    DctImage_InverseDct(in, best, 8);
    for (int y = 0; y < 8; ++y)
      ASSERT_EQ(std::memcmp(best + 8 * y, want + 4 + 40 * y, 8), 0) << round;
  }
}

// The inverse DCT in double precision of dequantised coefficients as the
// decoder takes them: each carries the AAN scale s(v) s(u) (s(0) = 1,
// s(k) = sqrt(2) cos(k pi / 16)) and two fraction bits, so the coefficient
// is in / (4 s(v) s(u)) and the sample 128 + 1/4 sum C(v) C(u) F cos cos.
// Samples are not limited to 0-255.
std::array<double, 64> ExactInverseDct(const std::int32_t in[64]) {
  const double pi = 3.14159265358979323846;
  double w[8][8];  // w[k][n] = C(k) cos((2n + 1) k pi / 16) / s(k)
  for (int k = 0; k < 8; ++k) {
    const double c = k == 0 ? 1 / std::sqrt(2.0) : 1.0;
    const double s = k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16);
    for (int n = 0; n < 8; ++n)
      w[k][n] = c * std::cos((2 * n + 1) * k * pi / 16) / s;
  }
  std::array<double, 64> out{};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      double sum = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
          sum += in[v * 8 + u] * w[v][y] * w[u][x];
      out[y * 8 + x] = 128 + sum / 16;
    }
  }
  return out;
}

// Blocks with every coefficient at +-B, B on both sides of the magnitudes
// that 32-bit lanes hold exactly and far beyond, signed to drive one sample
// as far as it goes (the signs of that sample's basis functions) or at
// random: every path against the double-precision transform. The 8-bit
// constants and the truncating shifts err by at most 1 + sum |in| / 2^14
// levels; a sample the exact transform puts further than that beyond 0-255
// must be limited on that side, the rest within the error of the exact value.
// An intermediate that overflows its lane lands samples on the wrong side.
TEST(DctInverse, LargeBlocksAgreeWithTheExactTransform) {
  const double pi = 3.14159265358979323846;
  const std::int32_t bounds[] = {1000,    16383,         16384,   1 << 15, 1 << 16,
                                 1 << 17, (1 << 18) - 1, 1 << 18, 1 << 20};
  std::mt19937 rng(18);
  for (const std::int32_t bound : bounds) {
    for (int pattern = 0; pattern < 192; ++pattern) {
      std::int32_t in[64];
      if (pattern < 128) {
        const int y = pattern / 16 % 8, x = pattern / 2 % 8;
        const int sign = pattern % 2 == 0 ? 1 : -1;
        for (int v = 0; v < 8; ++v) {
          for (int u = 0; u < 8; ++u) {
            const double basis =
                std::cos((2 * y + 1) * v * pi / 16) * std::cos((2 * x + 1) * u * pi / 16);
            in[v * 8 + u] = basis < 0 ? -sign * bound : sign * bound;
          }
        }
      } else {
        for (std::int32_t& c : in)
          c = rng() % 2 == 0 ? bound : -bound;
      }
      const std::array<double, 64> exact = ExactInverseDct(in);
      const double error = 1 + 64.0 * bound / 16384;
      std::uint8_t portable[64];
      DctImage_InverseDctWith(DctPath::kPortable, in, portable, 8);
      for (const DctPath path : kPaths) {
        std::uint8_t got[64];
        DctImage_InverseDctWith(path, in, got, 8);
        for (int k = 0; k < 64; ++k) {
          const double e = exact[k];
          const bool right = e > 255 + error ? got[k] == 255
                             : e < -error    ? got[k] == 0
                                          : std::abs(got[k] - std::clamp(e, 0.0, 255.0)) <= error;
          ASSERT_TRUE(right) << "bound " << bound << ", pattern " << pattern << ", path "
                             << static_cast<int>(path) << ", sample " << k << ": " << int{got[k]}
                             << ", exact " << e;
        }
        ASSERT_EQ(std::memcmp(got, portable, 64), 0)
            << "bound " << bound << ", pattern " << pattern << ", path " << static_cast<int>(path);
      }
    }
  }
}

// Blocks that reach every kind of symbol: dense and sparse, DC-only and
// empty, short and long zero runs, coefficients of 9 to 12 bits, with
// skewed counts so some codes are longer than the decoder's fast table.
std::vector<Block> VariedBlocks(std::uint32_t seed, int n) {
  std::mt19937 rng(seed);
  std::vector<Block> blocks;
  for (int i = 0; i < n; ++i) {
    Block b{};
    const int kind = i % 6;
    if (kind != 5) b[0] = static_cast<std::int16_t>(static_cast<int>(rng() % 401) - 200);
    if (kind == 0 || kind == 1) {
      const int every = kind == 0 ? 1 : 9;
      for (int k = 1; k < 64; ++k) {
        if (rng() % every != 0) continue;
        // Magnitudes 1, 2, 4, ... as rarely as they are large, a few wide.
        const int bitsWide = std::min(11, static_cast<int>(std::countl_zero(rng() | 1u)));
        int v = static_cast<int>(rng() % (1u << bitsWide)) + 1;
        if (rng() % 23 == 0) v = 128 + static_cast<int>(rng() % 1920);
        b[k] = static_cast<std::int16_t>(rng() % 2 == 0 ? v : -v);
      }
    } else if (kind == 2 || kind == 3) {
      b[kind == 2 ? 63 : 40] = static_cast<std::int16_t>(kind == 2 ? -2048 : 2047);
      b[9] = 1;
    }
    blocks.push_back(b);
  }
  return blocks;
}

// The tile with the first n blocks of full copied over before: block j is
// luminance block (j / cols, j % cols), or for chroma the Cb blocks then
// the Cr blocks, each 16 x 16.
DctTile FirstBlocks(const DctTile& before, const DctTile& full, int n, int rows, int cols,
                    bool chroma) {
  DctTile out = before;
  for (int j = 0; j < n; ++j) {
    const int plane = j / (rows * cols);
    const int r = j % (rows * cols) / cols;
    const int c = j % cols;
    const int size = chroma ? 16 : 8;
    const std::size_t at = static_cast<std::size_t>(size * r * 32 + size * c);
    const std::uint8_t* from = !chroma ? full.y : plane == 0 ? full.cb : full.cr;
    std::uint8_t* to = !chroma ? out.y : plane == 0 ? out.cb : out.cr;
    for (int y = 0; y < size; ++y)
      std::memcpy(to + at + 32 * y, from + at + 32 * y, static_cast<std::size_t>(size));
  }
  return out;
}

// A stream cut at every length decodes the blocks whose bits are all there
// into the tile, leaves the rest as it was and fails; the whole stream, and
// the stream with bytes after it, decode every block.
TEST(DctDecode, CutStreamsDecodeTheBlocksTheyHold) {
  struct Case {
    int rows, cols;
    bool chroma;
    std::uint32_t seed;
  } cases[] = {{4, 4, false, 1}, {4, 4, false, 2}, {2, 2, true, 3},
               {1, 3, false, 4}, {2, 1, true, 5},  {1, 1, false, 6}};
  for (const Case& c : cases) {
    const int n = c.rows * c.cols * (c.chroma ? 2 : 1);
    const std::vector<Block> blocks = VariedBlocks(c.seed, n);
    dct_writer::Coder coder;
    // Many plain blocks make the varied blocks' symbols rare: long codes.
    Block plain{};
    plain[0] = 1;
    coder.Count(std::vector<Block>(4000, plain));
    coder.Count(VariedBlocks(c.seed + 100, 96));
    coder.Count(blocks);
    const std::string table = coder.Table();
    const std::uint32_t set = c.chroma ? 1 : 0;
    DctImageDecoder d;
    DctImage_Reset(&d);
    ASSERT_NO_FATAL_FAILURE(SetTables(d, set, table, 75));
    int longCodes = 0;
    for (std::uint32_t len = kDctFastBits + 1; len <= kDctMaxCodeLength; ++len)
      longCodes += d.code[set].count[len];
    EXPECT_GT(longCodes, 0) << "some codes are longer than the fast table's";
    // Where each block's bits end: the stream of the first i blocks.
    std::vector<std::size_t> ends;
    for (int i = 1; i <= n; ++i)
      ends.push_back(coder.Code(std::vector<Block>(blocks.begin(), blocks.begin() + i)).size());
    const std::string stream = coder.Code(blocks);
    ASSERT_EQ(ends.back(), stream.size());
    DctTile before;
    std::memset(&before, 0x5A, sizeof before);
    DctTile full = before;
    ASSERT_EQ(DecodeEveryPath(d, stream, c.rows, c.cols, c.chroma, full), kOk);
    for (const std::string& tail : {std::string(1, '\0'), std::string(13, '\xFF')}) {
      DctTile more = before;
      EXPECT_EQ(DecodeEveryPath(d, stream + tail, c.rows, c.cols, c.chroma, more), kOk);
      EXPECT_EQ(std::memcmp(&more, &full, sizeof full), 0);
    }
    for (std::size_t length = 0; length < stream.size(); ++length) {
      const int whole =
          static_cast<int>(std::upper_bound(ends.begin(), ends.end(), length) - ends.begin());
      DctTile tile = before;
      EXPECT_EQ(DecodeEveryPath(d, stream.substr(0, length), c.rows, c.cols, c.chroma, tile),
                kFailed)
          << length;
      EXPECT_EQ(d.status, DctStatus::BadCoefficients);
      const DctTile want = FirstBlocks(before, full, whole, c.rows, c.cols, c.chroma);
      ASSERT_EQ(std::memcmp(&tile, &want, sizeof tile), 0)
          << "seed " << c.seed << ", " << length << " of " << stream.size() << " bytes, " << whole
          << " blocks";
    }
  }
}

// Random bytes as coefficients, with tables of short and of long codes:
// every path gives the same status and tile, and nothing is read or written
// outside (the sanitiser build).
TEST(DctDecode, RandomStreamsAgreeOnEveryPath) {
  std::mt19937 rng(77);
  for (const bool chroma : {false, true}) {
    for (std::uint32_t seed : {11u, 12u}) {
      dct_writer::Coder coder;
      coder.Count(VariedBlocks(seed, seed == 11 ? 6 : 120));
      if (seed == 12) {
        Block plain{};
        plain[1] = -1;
        coder.Count(std::vector<Block>(4000, plain));
      }
      const std::string table = coder.Table();
      const std::uint32_t set = chroma ? 1 : 0;
      DctImageDecoder d;
      DctImage_Reset(&d);
      ASSERT_NO_FATAL_FAILURE(SetTables(d, set, table, 60));
      int ok = 0;
      for (int round = 0; round < 300; ++round) {
        std::string stream(rng() % 200, '\0');
        for (char& ch : stream)
          ch = static_cast<char>(rng() % 256);
        const int most = chroma ? 2 : 4;
        DctTile tile;
        std::memset(&tile, round & 0xFF, sizeof tile);
        const StatusCode s = DecodeEveryPath(d, stream, 1 + static_cast<int>(rng() % most),
                                             1 + static_cast<int>(rng() % most), chroma, tile);
        ASSERT_TRUE(s == kOk || s == kFailed);
        ok += s == kOk ? 1 : 0;
      }
      EXPECT_GT(ok, 0);
    }
  }
}

TEST(DctDecode, DamagedInputFails) {
  dct_writer::Coder coder;
  Block b{};
  b[0] = 40;
  b[1] = -300;
  b[8] = 5;
  coder.Count({b});
  const std::string table = coder.Table();
  const std::string stream = coder.Code({b});
  DctImageDecoder d;
  DctImage_Reset(&d);
  DctTile tile{};
  const auto* t = reinterpret_cast<const std::uint8_t*>(table.data());
  EXPECT_EQ(DctImage_Decode(&d, nullptr, 0, 1, 1, false, &tile), kBadArgument) << "no tables";
  for (std::uint32_t n = 0; n < table.size(); ++n) {
    EXPECT_EQ(DctImage_SetHuffmanTables(&d, 0, t, n, nullptr), kFailed) << n;
    EXPECT_NE(d.status, DctStatus::Ok);
  }
  std::uint32_t used = 0;
  ASSERT_EQ(DctImage_SetHuffmanTables(&d, 0, t, static_cast<std::uint32_t>(table.size()), &used),
            kOk);
  EXPECT_EQ(used, table.size());
  ASSERT_EQ(DctImage_SetQuality(&d, 0, 50), kOk);
  const auto* s = reinterpret_cast<const std::uint8_t*>(stream.data());
  ASSERT_EQ(DctImage_Decode(&d, s, static_cast<std::uint32_t>(stream.size()), 1, 1, false, &tile),
            kOk);
  EXPECT_EQ(
      DctImage_Decode(&d, s, static_cast<std::uint32_t>(stream.size()) - 1, 1, 1, false, &tile),
      kFailed)
      << "the input ends inside the block";
  EXPECT_EQ(d.status, DctStatus::BadCoefficients);
  EXPECT_EQ(DctImage_Decode(&d, s, static_cast<std::uint32_t>(stream.size()), 2, 1, false, &tile),
            kFailed)
      << "a second block that is not there";
  EXPECT_EQ(DctImage_Decode(&d, s, static_cast<std::uint32_t>(stream.size()), 5, 1, false, &tile),
            kBadArgument);

  // Thirty-five code-length codes of one bit: over-subscribed.
  std::vector<std::uint8_t> bits((5 + 35 * 3 + 7) / 8);
  std::uint32_t at = 0;
  auto put = [&bits, &at](std::uint32_t v, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i, ++at)
      bits[at / 8] = static_cast<std::uint8_t>(bits[at / 8] | ((v >> i) & 1u) << (at % 8));
  };
  put(31, 5);
  for (int i = 0; i < 35; ++i)
    put(1, 3);
  EXPECT_EQ(DctImage_SetHuffmanTables(&d, 1, bits.data(), static_cast<std::uint32_t>(bits.size()),
                                      nullptr),
            kFailed);
  EXPECT_EQ(d.status, DctStatus::BadLengthCode);
}

}  // namespace
