#include "engine/codecs/deflate_data.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

namespace St = DeflateDataStatus;

// Bits of big-endian 32-bit words, least significant first, with up to 64
// pending; past the last word the pending bits read as zeros.
class WordBits {
 public:
  WordBits(const std::uint8_t* words, std::uint32_t count)
      : base_(words), count_(words == nullptr ? 0 : count), next_(words), left_(count_) {}
  std::uint64_t Peek() noexcept {
    while (held_ <= 32 && left_ > 0) {
      const std::uint32_t word = (std::uint32_t{next_[0]} << 24) | (std::uint32_t{next_[1]} << 16) |
                                 (std::uint32_t{next_[2]} << 8) | next_[3];
      pending_ |= std::uint64_t{word} << held_;
      held_ += 32;
      next_ += 4;
      --left_;
    }
    return pending_;
  }
  std::uint32_t Available() const noexcept { return held_; }
  void Skip(unsigned bits) noexcept {
    pending_ >>= bits;
    held_ -= bits;
  }
  // Bits used since the first word.
  std::uint64_t Position() const noexcept {
    return 32 * static_cast<std::uint64_t>(count_ - left_) - held_;
  }
  // Goes on from bit `at` (not past the last word's end).
  void Seek(std::uint64_t at) noexcept {
    const auto word = static_cast<std::uint32_t>(at >> 5);
    next_ = base_ + 4 * static_cast<std::size_t>(word);
    left_ = count_ - word;
    pending_ = 0;
    held_ = 0;
    Peek();
    Skip(static_cast<unsigned>(at & 31));
  }

 private:
  const std::uint8_t* base_;
  std::uint32_t count_;
  const std::uint8_t* next_;
  std::uint32_t left_;
  std::uint64_t pending_ = 0;
  std::uint32_t held_ = 0;
};

// Reads a Huffman symbol; on failure sets the status: 2 when the input ends
// inside the code, else `bad`.
bool ReadSymbol(WordBits& in, const DeflateHuffman& code, std::uint16_t bad, std::uint16_t& status,
                unsigned& symbol) noexcept {
  const DeflateSymbol s = DeflateHuffman_Decode(code, in.Peek());
  if (s.length != 0 && s.length <= in.Available()) {
    in.Skip(s.length);
    symbol = s.symbol;
    return true;
  }
  const bool ended = in.Available() < kDeflateMaxCodeBits || s.length > in.Available();
  status = ended ? St::ShortCode : bad;
  return false;
}

// Reads an n-bit number (n <= 16); status 1 when the input ends first.
bool ReadBits(WordBits& in, unsigned n, std::uint16_t& status, unsigned& value) noexcept {
  const std::uint64_t bits = in.Peek();
  if (n > in.Available()) {
    status = St::ShortField;
    return false;
  }
  value = static_cast<unsigned>(bits & ((1u << n) - 1));
  in.Skip(n);
  return true;
}

// Two words at p as the next 64 bits: the first word's value in the low half.
inline std::uint64_t LoadTwoWords(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) {
    v = __builtin_bswap64(v);  // second word low, first word high
    return v << 32 | v >> 32;
  } else {
    return v << 32 | v >> 32;  // each word is already its value
  }
}

// Eight bytes at p as a little-endian number.
inline std::uint64_t LoadLittle64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The length or distance of entry `e` whose element starts at bit 0 of
// `bits` (as DeflateFast_Value). An element takes at most 28 bits, so the
// mask is taken in 32 bits.
inline std::uint32_t ElementValue(std::uint32_t e, std::uint64_t bits) noexcept {
  namespace E = DeflateFastEntry;
  const std::uint32_t element = static_cast<std::uint32_t>(bits) & ((1u << (e & E::kBitsMask)) - 1);
  return (e >> 16) + (element >> ((e >> E::kCodeShift) & 31));
}

// The fast loop's rare exits. Told of them, GCC keeps the bit buffer and
// the input pointers of the literal path in registers (1-4% less time in
// the benchmarks); clang lays the loop out better without the hint.
#if defined(__GNUC__) && !defined(__clang__)
#define KELPO_RARE_EXIT [[unlikely]]
#else
#define KELPO_RARE_EXIT
#endif

// Copies a match the fast loop does not copy in two 16-byte moves (a short
// distance, a long match or little room left). Out of line: the loops of
// this copy would otherwise take registers from the fast loop around it.
[[gnu::noinline]] void CopyMatchApart(std::uint8_t* dst, std::uint32_t distance,
                                      std::uint32_t length) noexcept {
  DeflateFast_CopyMatch(dst, distance, length);
}

// Copies a match from 16 or more bytes back in 16-byte moves; the 16 bytes
// after it are read first and written back after, so nothing past it
// changes (they must be inside the caller's buffer).
inline void CopyFar(std::uint8_t* dst, std::uint32_t distance, std::uint32_t length) noexcept {
  typedef std::uint8_t Chunk __attribute__((vector_size(16)));
  Chunk keep;
  std::memcpy(&keep, dst + length, 16);
  const std::uint8_t* src = dst - distance;
  std::uint32_t k = 0;
  do {
    Chunk chunk;  // bytes written before: the source stays 16 bytes behind
    std::memcpy(&chunk, src + k, 16);
    std::memcpy(dst + k, &chunk, 16);
    k += 16;
  } while (k < length);
  std::memcpy(dst + length, &keep, 16);
}

// The fast loop reads a window of the input turned into plain stream order
// (StreamWindow): byte k holds stream bits 8k to 8k+7, lowest first, so a
// refill is one unaligned load that tops the bit buffer up to 56 bits or
// more whatever the bit position, as in a raw DEFLATE stream. After a refill
// all 64 bits are input; 56 of them cover four literals (a first one of at
// most 15 bits, found through a subtable, and three of at most 11 from the
// main table) or a whole match (a length of at most 20 bits and a distance
// of at most 28), so neither needs a refill of its own.
constexpr std::uint32_t kWindowWords = 1024;  // 4 KiB: a whole block of most texts
// Zero bytes after the window's input: a refill near its end reads at most
// 16 bytes past it.
constexpr std::uint32_t kWindowPad = 32;

struct StreamWindow {
  std::uint32_t first = 0;  // the first word it holds
  std::uint32_t count = 0;  // words held (0: none yet)
  std::uint8_t bytes[4 * kWindowWords + kWindowPad];
};

// Fills the window with `count` words from word `first` of the input.
void FillWindow(StreamWindow& w, const std::uint8_t* words, std::uint32_t first,
                std::uint32_t count) noexcept {
  const std::uint8_t* src = words + 4 * static_cast<std::size_t>(first);
  std::uint8_t* dst = w.bytes;
  std::uint32_t k = 0;
  for (; k + 2 <= count; k += 2, src += 8, dst += 8) {
    std::uint64_t v = LoadTwoWords(src);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(dst, &v, 8);
  }
  if (k < count) {
    for (int b = 0; b < 4; ++b)
      dst[b] = src[3 - b];
    dst += 4;
  }
  std::memset(dst, 0, kWindowPad);
  w.first = first;
  w.count = count;
}

// The fast loop: decodes from bit `at` of `stream` (`streamBytes` bytes of
// input in stream order, then kWindowPad zero bytes) while eight bytes of
// room are left in the output, and stops at the first bit of any symbol it
// leaves to the careful loop (see deflate_common.h); answers the bit it
// stopped at. Matches go in whole, never cut by the capacity, and nothing
// is written past them.
//
// Not kTail: it also stops where a refill would read past the input, so
// every bit it looks at is input. kTail: the input ends with the window
// (`realBits` bits); refills may read the zeros after it, and the loop stops
// at the first symbol that would take a bit past the input (the careful
// loop reports it).
template <bool kTail>
[[gnu::always_inline]] inline std::uint64_t FastBlockBody(
    const DeflateFastCode& fast, const std::uint8_t* stream, std::uint32_t streamBytes,
    std::uint64_t realBits, std::uint64_t at, std::uint8_t* output, std::uint32_t capacity,
    std::uint32_t& i) noexcept {
  namespace E = DeflateFastEntry;
  constexpr std::uint32_t kLiteralMask = (1u << DeflateFastCode::kLiteralBits) - 1;
  constexpr std::uint32_t kDistanceMask = (1u << DeflateFastCode::kDistanceBits) - 1;
  if (capacity - i < 8) return at;
  // The two refills below read up to byte 15 from the bit's byte.
  if constexpr (kTail) {
    if ((at >> 3) > streamBytes) return at;
  } else {
    if (streamBytes < 16 || (at >> 3) + 16 > streamBytes) return at;
  }
  // A refill from past `last` would read past the input (not kTail), or more
  // than 16 bytes past it (kTail: never, as no bit past the input is taken).
  const std::uint8_t* const last = kTail ? stream + streamBytes + 8 : stream + streamBytes - 8;
  // The bit buffer: `held` bits of `bits` are counted, those from byte `next`
  // on are not; the bits above `held` (up to 64 after a refill) are the next
  // ones of the stream, so a look-up may read them. Only the low byte of
  // `held` counts (Held()): a literal subtracts its whole entry, whose low
  // byte is its bit count, so the shift of `bits` takes the entry as it is,
  // and the bits above are garbage.
  const std::uint8_t* next = stream + (at >> 3);
  std::uint64_t bits = 0;
  std::uint32_t held = 0;
  auto Held = [&] { return held & 0xFF; };
  // Whether the bits used so far, with `more` held bits, run past the input.
  auto PastInput = [&](std::uint32_t more) {
    return kTail && 8 * static_cast<std::uint64_t>(next - stream) - Held() + more > realBits;
  };
  // Tops the buffer up to 56-63 counted bits, with whole bytes.
  auto refill = [&] {
    bits |= LoadLittle64(next) << (held & 63);
    next += 7 - ((held >> 3) & 7);
    held |= 56;
  };
  refill();
  bits >>= at & 7;
  held -= static_cast<std::uint32_t>(at & 7);
  refill();
  std::uint32_t out = i;
  const std::uint32_t outLast = capacity - 8;  // the last output position with 8 bytes of room
  std::uint32_t e = fast.literals[bits & kLiteralMask];
  std::uint32_t rewind = 0;  // bits taken by a length left to the careful loop
  for (;;) {
    if ((e & E::kLiteral) != 0) {
      bool stop = false;
      for (int k = 0; k < 4 && (e & E::kLiteral) != 0; ++k) {
        if (PastInput(e & E::kBitsMask)) {
          stop = true;
          break;
        }
        held -= e;
        bits >>= e & 63;
        output[out++] = static_cast<std::uint8_t>(e >> 16);
        e = fast.literals[bits & kLiteralMask];
      }
      if (stop || next > last || out > outLast) KELPO_RARE_EXIT break;
      refill();
      continue;
    }
    // Here 56 or more bits are held: a refill came after the last element.
    if ((e & E::kSubtable) != 0) {
      e = DeflateFast_Subentry(fast.literals.data(), e, DeflateFastCode::kLiteralBits, bits);
      if ((e & E::kLiteral) != 0) continue;  // nothing is taken yet: the literal path takes it
    }
    if ((e & E::kBitsMask) == 0 || (e & E::kEndOfBlock) != 0) KELPO_RARE_EXIT break;
    const std::uint32_t length = ElementValue(e, bits);
    bits >>= e & 63;
    held -= e & E::kBitsMask;
    std::uint32_t d = fast.distances[bits & kDistanceMask];
    if ((d & E::kSubtable) != 0) {
      d = DeflateFast_Subentry(fast.distances.data(), d, DeflateFastCode::kDistanceBits, bits);
    }
    const std::uint32_t distance = ElementValue(d, bits);
    // A match that reaches the capacity ends the block: the careful loop takes
    // it from its length's first bit.
    // clang-format off
    if ((d & E::kBitsMask) == 0 || distance > out || length >= capacity - out ||
        PastInput(d & E::kBitsMask)) KELPO_RARE_EXIT {
      rewind = e & E::kBitsMask;
      break;
    }
    // clang-format on
    bits >>= d & 63;
    held -= d & E::kBitsMask;
    const bool more = next <= last;
    if (more) {
      refill();
      e = fast.literals[bits & kLiteralMask];
    }
    if (distance >= 16 && length <= 32 && capacity - out - length >= 32) {
      DeflateFast_CopyShort(output + out, distance, length);
    } else if (distance >= 16 && capacity - out - length >= 16) {
      CopyFar(output + out, distance, length);
    } else {
      CopyMatchApart(output + out, distance, length);
    }
    out += length;
    if (!more || out > outLast) KELPO_RARE_EXIT break;
  }
  i = out;
  return 8 * static_cast<std::uint64_t>(next - stream) - Held() - rewind;
}

template <bool kTail>
std::uint64_t FastBlockPlain(const DeflateFastCode& fast, const std::uint8_t* stream,
                             std::uint32_t streamBytes, std::uint64_t realBits, std::uint64_t at,
                             std::uint8_t* output, std::uint32_t capacity,
                             std::uint32_t& i) noexcept {
  return FastBlockBody<kTail>(fast, stream, streamBytes, realBits, at, output, capacity, i);
}

#if KELPO_DEFLATE_BMI2
// The same loop built for processors with BMI2 (shifts by a register that
// leave the flags alone, and masks of n low bits in one step).
template <bool kTail>
__attribute__((target("bmi2"))) std::uint64_t FastBlockBmi2(
    const DeflateFastCode& fast, const std::uint8_t* stream, std::uint32_t streamBytes,
    std::uint64_t realBits, std::uint64_t at, std::uint8_t* output, std::uint32_t capacity,
    std::uint32_t& i) noexcept {
  return FastBlockBody<kTail>(fast, stream, streamBytes, realBits, at, output, capacity, i);
}
#endif

template <bool kTail>
std::uint64_t FastBlock(const DeflateFastCode& fast, const std::uint8_t* stream,
                        std::uint32_t streamBytes, std::uint64_t realBits, std::uint64_t at,
                        std::uint8_t* output, std::uint32_t capacity, std::uint32_t& i) noexcept {
#if KELPO_DEFLATE_BMI2
  if (DeflateFast_HaveBmi2()) {
    return FastBlockBmi2<kTail>(fast, stream, streamBytes, realBits, at, output, capacity, i);
  }
#endif
  return FastBlockPlain<kTail>(fast, stream, streamBytes, realBits, at, output, capacity, i);
}

// The fast loops from bit `at`, over windows of the input: the window is
// kept while the bit is inside it with more than 16 bytes of input left, or
// the input ends with it; otherwise it is filled afresh from the bit's word.
// Within the last window a second loop runs to the input's end. Answers the
// bit they stopped at.
std::uint64_t FastLoops(const DeflateFastCode& fast, const std::uint8_t* words,
                        std::uint32_t wordCount, std::uint64_t at, std::uint8_t* output,
                        std::uint32_t capacity, std::uint32_t& i, StreamWindow& window) noexcept {
  for (;;) {
    const auto word = static_cast<std::uint32_t>(at >> 5);
    if (word >= wordCount || capacity - i < 8) return at;
    const std::uint32_t end = window.first + window.count;  // past the window's last word
    const bool keep = window.count != 0 && word >= window.first &&
                      (end == wordCount || (at >> 3) + 16 < 4 * std::uint64_t{end});
    if (!keep) {
      // No more words than the room left could use (an element takes at most
      // 16 bits per byte it gives), so that a caller who wants only the first
      // bytes does not pay for turning the whole input.
      const std::uint32_t need = (capacity - i) / 2 + 8;
      FillWindow(window, words, word, std::min({wordCount - word, kWindowWords, need}));
    }
    const std::uint64_t base = 32 * std::uint64_t{window.first};
    const std::uint32_t bytes = 4 * window.count;
    const bool final = window.first + window.count == wordCount;
    const std::uint64_t to =
        base + FastBlock<false>(fast, window.bytes, bytes, 0, at - base, output, capacity, i);
    if (final) {
      // The input's last bytes, where the first loop stopped short of them.
      if ((to - base) / 8 + 16 >= bytes) {
        return base + FastBlock<true>(fast, window.bytes, bytes, 8 * std::uint64_t{bytes},
                                      to - base, output, capacity, i);
      }
      return to;
    }
    // Stopped short of the window's end: at a symbol for the careful loop.
    if ((to >> 3) + 16 < 4 * std::uint64_t{window.first + window.count}) return to;
    at = to;
  }
}

// Fills the first 2^7 look-up entries of the code-length code (built
// without its table; its codes are at most 7 bits) and narrows its mask to
// them: the full 1,024-entry table would cost more to fill than the few
// dozen code lengths read with it. The table doubles once per code length,
// repeating the entries of the shorter codes, and each code then sets its
// one entry.
void FillCodeLengthLookup(DeflateHuffman& code) noexcept {
  constexpr unsigned kBits = kDeflateMaxCodeLengthBits;
  static constexpr std::array<std::uint8_t, 1u << kBits> kReversed = [] {
    std::array<std::uint8_t, 1u << kBits> t{};
    for (unsigned v = 0; v < t.size(); ++v)
      for (unsigned b = 0; b < kBits; ++b)
        t[v] = static_cast<std::uint8_t>(t[v] | ((v >> b) & 1u) << (kBits - 1 - b));
    return t;
  }();
  std::uint16_t* const table = code.fast.data();
  table[0] = 0;
  unsigned value = 0, index = 0;
  for (unsigned length = 1, size = 1; length <= kBits; ++length, size <<= 1) {
    std::memcpy(table + size, table, size * sizeof *table);
    // The code's bits with its first bit lowest: value's low `length` bits reversed.
    for (unsigned k = 0; k < code.count[length]; ++k, ++value, ++index) {
      table[kReversed[value] >> (kBits - length)] =
          static_cast<std::uint16_t>((length << 9) | code.symbol[index]);
    }
    value <<= 1;
  }
  code.fastMask = (1u << kBits) - 1;
}

std::uint16_t LengthsFailure(DeflateLengthsResult r) noexcept {
  switch (r) {
    case DeflateLengthsResult::kShortCode:
      return St::ShortCode;
    case DeflateLengthsResult::kShortBits:
      return St::ShortField;
    default:
      return St::BadCodeLengthCode;
  }
}

}  // namespace

StatusCode DeflateData_ReadTables(DeflateDataDecoder* decoder, const std::uint8_t* words,
                                  std::uint32_t wordCount) noexcept {
  if (decoder == nullptr) return kFailed;
  DeflateDataDecoder& d = *decoder;
  d.status = St::Ok;
  d.tablesRead = false;
  WordBits in(words, wordCount);
  auto fail = [&](std::uint16_t status) {
    d.status = status;
    return kFailed;
  };

  unsigned hlit = 0, hdist = 0, hclen = 0;
  std::uint16_t status = St::Ok;
  if (!ReadBits(in, 5, status, hlit) || !ReadBits(in, 5, status, hdist) ||
      !ReadBits(in, 4, status, hclen)) {
    return fail(status);
  }
  if (hlit + 257 > 286 || hdist + 1 > 30) return fail(St::BadCounts);

  std::array<std::uint8_t, kDeflateCodeLengthSymbols> clLengths{};
  for (unsigned k = 0; k < hclen + 4; ++k) {
    unsigned length = 0;
    if (!ReadBits(in, 3, status, length)) return fail(status);
    clLengths[kDeflateCodeLengthOrder[k]] = static_cast<std::uint8_t>(length);
  }
  DeflateHuffman clCode;
  const DeflateCodeShape clShape = DeflateHuffman_Build(
      clCode, clLengths.data(), kDeflateCodeLengthSymbols, DeflateLookup::kNone);
  if (clShape == DeflateCodeShape::kOversubscribed || clShape == DeflateCodeShape::kEmpty) {
    return fail(St::BadCodeLengthCode);
  }
  FillCodeLengthLookup(clCode);

  // Two separate runs of lengths; a leading repeat repeats 0 and a run past
  // the end is cut there (the lengths beyond are never used).
  constexpr DeflateLengthsPolicy policy{true, true};
  // The two runs through one call of the reader, which the compilers then
  // build into this function, its bit reader in registers.
  std::array<std::uint8_t, 286 + kDeflateLengthsSlack> litLengths{};
  std::array<std::uint8_t, 30 + kDeflateLengthsSlack> distLengths{};
  // Each code is built from the lengths read, the symbols after them having
  // none (the bytes after them are the reader's slack).
  for (const bool literal : {true, false}) {
    const unsigned n = literal ? hlit + 257 : hdist + 1;
    const DeflateLengthsResult r = DeflateCommon_ReadCodeLengths(
        in, clCode, literal ? litLengths.data() : distLengths.data(), n, policy);
    if (r != DeflateLengthsResult::kOk) return fail(LengthsFailure(r));
    if (literal) {
      // The fast loop's tables serve all but a few symbols of each block
      // (the careful loop decodes the rest without a look-up table).
      const DeflateCodeShape litShape =
          DeflateHuffman_Build(d.literals, litLengths.data(), n, DeflateLookup::kNone);
      if (litShape == DeflateCodeShape::kOversubscribed || litShape == DeflateCodeShape::kEmpty) {
        return fail(St::BadLiteralCode);
      }
    } else if (DeflateHuffman_Build(d.distances, distLengths.data(), n, DeflateLookup::kNone) ==
               DeflateCodeShape::kOversubscribed) {
      // An empty distance code is allowed: the blocks then hold literals only.
      return fail(St::BadDistanceCode);
    }
  }
  DeflateFast_Build(d.fast, d.literals, d.distances, 29);
  d.tablesRead = true;
  return kOk;
}

StatusCode DeflateData_DecodeBlock(DeflateDataDecoder* decoder, const std::uint8_t* words,
                                   std::uint32_t wordCount, std::uint8_t* output,
                                   std::uint16_t capacity, std::uint16_t* outLength) noexcept {
  if (outLength != nullptr) *outLength = 0;
  if (decoder == nullptr || outLength == nullptr || (output == nullptr && capacity != 0)) {
    return kFailed;
  }
  DeflateDataDecoder& d = *decoder;
  d.status = St::Ok;
  if (!d.tablesRead) {
    d.status = St::BadLiteralCode;
    return kFailed;
  }
  WordBits in(words, wordCount);
  std::uint32_t i = 0;
  std::uint16_t status = St::Ok;
  const bool fast = DeflateFast_Enabled() && words != nullptr;
  StreamWindow window;  // filled by the fast loops when they first run
  for (;;) {
    // The fast loop takes what it can; the careful loop one symbol.
    if (fast && capacity - i >= 8) {
      const std::uint64_t from = in.Position();
      const std::uint64_t to =
          FastLoops(d.fast, words, wordCount, from, output, capacity, i, window);
      if (to != from) in.Seek(to);
    }
    unsigned symbol = 0;
    if (!ReadSymbol(in, d.literals, St::BadLiteralCode, status, symbol)) break;
    if (symbol < 256) {
      if (i >= capacity) {
        *outLength = capacity;
        return kFailed;
      }
      output[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    if (symbol == kDeflateEndOfBlock) {
      *outLength = static_cast<std::uint16_t>(i);
      return kOk;
    }
    if (symbol > 285) {
      status = St::BadLiteralCode;
      break;
    }
    unsigned extra = 0;
    if (!ReadBits(in, kDeflateLengthExtra[symbol - 257], status, extra)) break;
    const std::uint32_t length = kDeflateLengthBase[symbol - 257] + extra;

    unsigned dsym = 0;
    if (!ReadSymbol(in, d.distances, St::BadDistanceCode, status, dsym)) break;
    if (dsym >= 29) {  // symbol 29 is never valid in this data
      status = St::BadDistanceCode;
      break;
    }
    if (!ReadBits(in, kDeflateDistanceExtra[dsym], status, extra)) break;
    const std::uint32_t distance = kDeflateDistanceBase[dsym] + extra;
    if (distance > i) {
      status = St::BadDistanceCode;
      break;
    }
    const std::uint32_t n = std::min<std::uint32_t>(length, capacity - i);
    for (std::uint32_t k = 0; k < n; ++k, ++i)
      output[i] = output[i - distance];
    if (i == capacity) {
      *outLength = capacity;
      return kOk;
    }
  }
  d.status = status;
  return kFailed;
}
