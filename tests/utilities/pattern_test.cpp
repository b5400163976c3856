#include "engine/utilities/pattern.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/runtime/module_table.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/failing_allocator.h"

namespace {

const PatternOps& Ops() {
  return OpsOf<PatternOps>(g_PatternModule);
}

StatusCode Match(std::uint32_t kind, std::uint32_t options, const std::string& pattern,
                 const std::string& text) {
  return Ops().match(g_PatternModule, kind, options, pattern.data(),
                     static_cast<std::uint32_t>(pattern.size()), text.data(),
                     static_cast<std::uint32_t>(text.size()));
}

constexpr std::uint32_t O = kPatternSlashes;
constexpr std::uint32_t C = kPatternCaseSensitive;

struct MatchCase {
  std::uint32_t kind;
  std::uint32_t options;
  const char* pattern;
  const char* text;
  StatusCode expected;
};

TEST(Pattern, WildcardAndExpressionCases) {
  const MatchCase cases[] = {
      // Wildcards: unanchored, "?" any byte, A-Z folded unless C.
      {kPatternWildcard, 0, "b?d", "abcde", kOk},
      {kPatternWildcard, 0, "*", "x", kOk},
      {kPatternWildcard, 0, "***", "anything", kOk},
      {kPatternWildcard, 0, "A*c", "xaYc", kOk},
      {kPatternWildcard, C, "A*c", "xaYc", kNotFound},
      {kPatternWildcard, C, "a*c", "xaYc", kOk},
      {kPatternWildcard, 0, "ab*ba", "aba", kNotFound},  // segments may not overlap
      {kPatternWildcard, 0, "ab*ba", "abba", kOk},
      {kPatternWildcard, 0, "a?c*d?", "xxabcQQdz", kOk},
      {kPatternWildcard, 0, "a?c*d?", "xxabcQQd", kNotFound},  // "?" needs a byte
      {kPatternWildcard, 0, "\xC4", "\xE4", kNotFound},        // only A-Z fold
      {kPatternWildcard, 0, "", "text", kNotFound},
      {kPatternWildcard, 0, "a", "", kNotFound},
      // Expressions: caseless unless C; letters only after /.../ with O.
      {kPatternRegex, 0, "^AB+$", "abbb", kOk},
      {kPatternRegex, C, "^AB+$", "abbb", kNotFound},
      {kPatternRegex, C | O, "/^AB+$/i", "abbb", kOk},
      {kPatternRegex, C, "/^AB+$/i", "abbb", kNotFound},  // slashes are literal without O
      {kPatternRegex, C, "a/b", "xa/b", kOk},
      {kPatternRegex, O, "/^b$/m", "a\nb\nc", kOk},
      {kPatternRegex, O, "/^b$/", "a\nb\nc", kNotFound},
      {kPatternRegex, O, "/a.b/s", "a\nb", kOk},
      {kPatternRegex, O, "/a.b/", "a\nb", kNotFound},
      {kPatternRegex, O, "/a b c/x", "abc", kOk},
      {kPatternRegex, O, "/b/A", "ab", kNotFound},
      {kPatternRegex, O, "/a$/E", "a\n", kNotFound},
      {kPatternRegex, O, "/a$/", "a\n", kOk},
      {kPatternRegex, O, "/a+/UN", "aaa", kOk},
      {kPatternRegex, O, "/x*/N", "abc", kNotFound},  // only the empty match is there
      {kPatternRegex, O, "/^a/B", "abc", kNotFound},
      {kPatternRegex, O, "/c$/Z", "abc", kNotFound},
      {kPatternRegex, O, "/^.$/8", "\xC3\xA4", kOk},
      {kPatternRegex, O, "/^..$/", "\xC3\xA4", kOk},
      {kPatternRegex, O, "/./8", "\xC3", kNotFound},  // invalid UTF-8 subject
      {kPatternRegex, 0, "(a", "a", kPatternBadExpression},
      {kPatternRegex, O, "/(((((((((((((((a)))))))))))))))(b)/", "ab", kOk},  // 16 groups
      // Automatic patterns.
      {kPatternAuto, 0, "RE:O:/^ab+$/i", "ABBB", kOk},
      {kPatternAuto, 0, "re:oc:/^ab+$/", "ABBB", kNotFound},
      {kPatternAuto, 0, "WC:C:A*c", "xaYc", kNotFound},
      {kPatternAuto, 0, "wc::A*c", "xaYc", kOk},
      {kPatternAuto, 0, "XX::a", "a", kPatternBadKind},
      {kPatternAuto, 0, "-::a", "a", kPatternBadKind},
      {kPatternAuto, 0, "WC", "a", kPatternBadKind},
      {kPatternAuto, 0, "WC:OC", "a", kPatternBadOptions},
      {kPatternAuto, 0, "WC:C:", "a", kNotFound},
      {7, 0, "a", "a", kNotFound},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(Match(c.kind, c.options, c.pattern, c.text), c.expected)
        << c.kind << " " << c.options << " '" << c.pattern << "' ~ '" << c.text << "'";
  }
}

TEST(Pattern, ZeroLengthsMeasureTheStrings) {
  EXPECT_EQ(Ops().match(g_PatternModule, kPatternWildcard, 0, "b?d", 0, "abcde", 0), kOk);
  EXPECT_EQ(Ops().match(g_PatternModule, kPatternWildcard, 0, "", 0, "abc", 0), kNotFound);
  // A given length is honoured: "bc" is outside the first two bytes.
  EXPECT_EQ(Ops().match(g_PatternModule, kPatternWildcard, 0, "bc", 0, "abc", 2), kNotFound);
}

// The clock of the time limit, driven by the test for its scope: it stands
// still until its read number `passAt` (the first read is 1, taken when a
// match starts) and from then on shows the limit passed. It counts its reads.
class DrivenClock {
 public:
  explicit DrivenClock(std::uint64_t passAt = ~std::uint64_t{0}) : passAt_(passAt) {
    Pattern_SetClock(&clock_);
  }
  ~DrivenClock() { Pattern_SetClock(nullptr); }
  DrivenClock(const DrivenClock&) = delete;
  DrivenClock& operator=(const DrivenClock&) = delete;
  // Starts counting again, the limit passing at read passAt.
  void Reset(std::uint64_t passAt) {
    reads_ = 0;
    passAt_ = passAt;
  }
  std::uint64_t reads() const { return reads_; }

 private:
  static std::int64_t Now(void* user) noexcept {
    auto* self = static_cast<DrivenClock*>(user);
    return ++self->reads_ >= self->passAt_ ? std::int64_t{kPatternTimeLimitMs} * 1'000'000 + 1 : 0;
  }
  std::uint64_t passAt_;
  std::uint64_t reads_ = 0;
  PatternClock clock_{Now, this};
};

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// Linear time, counted in reads of the limit's clock: the clock passes the
// limit only after 4 reads per kPatternClockStride bytes of pattern and
// subject (each byte looked at a few times), so a match that does more than
// linear work ends with the limit status instead of its answer.
TEST(Pattern, WildcardsAreMatchedInLinearTime) {
  const std::string a1000 = std::string(1000, 'A') + "b";
  const std::string a100k = std::string(100000, 'A') + "b";
  const std::string mib(1 << 20, 'a');
  const std::string tenMib(10 << 20, 'a');
  const std::string runOf200k(200000, 'a');
  const struct {
    std::uint32_t options;
    std::string pattern;
    const std::string& text;
    std::string tail;
    StatusCode expected;
  } cases[] = {
      // A segment of 1,001 bytes over 1 MiB and one of 100 KB over 10 MiB,
      // each nearly matching everywhere: a naive search compares the whole
      // segment at every place.
      {0, a1000, mib, "", kNotFound},
      {0, "*" + a1000 + "*", mib, "B", kOk},
      {C, a1000, mib, "b", kNotFound},
      {0, a100k, tenMib, "", kNotFound},
      {0, "*" + a100k + "*", tenMib, "B", kOk},
      {C, a100k, tenMib, "b", kNotFound},
      // a*a*...*b over a run of a's: a backtracking search tries every
      // placement of every segment.
      {0, Repeat("a*", 40) + "b", runOf200k, "", kNotFound},
      {0, Repeat("a*", 40) + "b", runOf200k, "b", kOk},
  };
  DrivenClock clock;
  for (const auto& c : cases) {
    const std::string text = c.text + c.tail;
    const std::uint64_t bytes = c.pattern.size() + text.size();
    clock.Reset(4 * bytes / kPatternClockStride + 2);
    EXPECT_EQ(Match(kPatternWildcard, c.options, c.pattern, text), c.expected)
        << c.pattern.substr(0, 20) << " over " << text.size() << " bytes, " << clock.reads()
        << " reads of the clock";
  }
  // Borders: the occurrence after a partial one that overlaps it.
  EXPECT_EQ(Match(kPatternWildcard, 0, "aab*x", "aaab-x"), kOk);
  EXPECT_EQ(Match(kPatternWildcard, 0, "abab*ab", "abaababxab"), kOk);
  EXPECT_EQ(Match(kPatternWildcard, 0, "abab*abab", "abababab"), kOk);
  EXPECT_EQ(Match(kPatternWildcard, 0, "abab*abab", "ababbab"), kNotFound);
}

// A wildcard match reads the clock at least once per kPatternClockStride
// bytes of pattern and subject it goes through, and a segment costs no
// allocation: between two reads lies a bounded amount of work, so the match
// overruns its limit by that much at most, however many segments it has.
TEST(Pattern, AWildcardReadsTheClockAtBoundedWorkApart) {
  for (std::size_t segments : {std::size_t{500000}, std::size_t{5000000}}) {
    // *a*a...*a*b over a...ab: every segment is placed, each byte of pattern
    // and subject is looked at.
    const std::string pattern = Repeat("*a", segments) + "*b";
    const std::string text = std::string(segments, 'a') + "b";
    DrivenClock clock;
    AllocationCounter allocations;
    EXPECT_EQ(Match(kPatternWildcard, 0, pattern, text), kOk);
    EXPECT_GE(clock.reads(), (pattern.size() + text.size()) / kPatternClockStride) << segments;
    EXPECT_LE(AllocationCounter::allocations() + AllocationCounter::reallocations(), 1u)
        << segments;
  }
}

// A subject of n bytes in a mapping of its own: `head` at its start and
// zeros after it. Left untouched, even a gigabyte costs no memory, but every
// page the matcher reads first costs a page fault on the matcher's clock.
// A resident subject is in memory already, as a document's text is.
class BigSubject {
 public:
  BigSubject(std::size_t n, const std::string& head, bool resident = false) : size_(n) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<char*>(p);
    if (resident) std::memset(data_, 0, n);
    std::memcpy(data_, head.data(), head.size());
  }
  ~BigSubject() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  BigSubject(const BigSubject&) = delete;
  BigSubject& operator=(const BigSubject&) = delete;
  const char* data() const { return data_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }

 private:
  std::size_t size_;
  char* data_ = nullptr;
};

StatusCode MatchBig(std::uint32_t kind, std::uint32_t options, const std::string& pattern,
                    const BigSubject& subject) {
  return Ops().match(g_PatternModule, kind, options, pattern.data(),
                     static_cast<std::uint32_t>(pattern.size()), subject.data(), subject.size());
}

// An answer found at the start of a huge subject is given, not refused by a
// guess at what scanning the rest would cost. The search runs under the real
// limit; the work it needs is a tiny part of it (a caseless "a" makes PCRE2
// look for an 'A' through the whole subject first: a memchr over memory).
TEST(Pattern, AnAnswerAtTheStartOfAHugeSubjectIsGiven) {
  for (std::size_t size : {std::size_t{600000000}, std::size_t{1} << 30}) {
    BigSubject subject(size, "aab", true);
    ASSERT_NE(subject.data(), nullptr);
    const struct {
      std::uint32_t kind;
      const char* pattern;
    } cases[] = {
        {kPatternRegex, "a"},
        {kPatternRegex, "^a"},
        {kPatternRegex, "^a+b"},  // a repeat that ends at once
        {kPatternWildcard, "a"},
    };
    for (const auto& c : cases)
      EXPECT_EQ(MatchBig(c.kind, 0, c.pattern, subject), kOk)
          << c.kind << " " << c.pattern << " " << size;
  }
}

// Whatever the subject's size, a match that would run for minutes goes on
// while its clock stands still and ends at the first read that shows the
// limit passed, with the limit status. The subjects are zeros, so the
// patterns look for zeros.
TEST(Pattern, TheLimitEndsAMatchAtTheFirstReadPastIt) {
  const std::string zero(1, '\0');
  const struct {
    std::uint32_t kind;
    std::uint32_t options;
    std::string pattern;
  } cases[] = {
      {kPatternRegex, 0, "\\x00*[^\\x00]"},                  // a quadratic scan no step count sees
      {kPatternRegex, 0, "(?:\\x00|\\x00\\x00)*[^\\x00]"},   // backtracking at every start
      {kPatternRegex, O, "/\\x00*(?:[^\\x00]|$x)/8"},        // a UTF-8 subject, checked whole first
      {kPatternRegex, 0, "[^\\x00]"},                        // a try at every place
      {kPatternWildcard, 0, Repeat(zero + "?", 500) + "b"},  // '?' at every place
      {kPatternWildcard, 0, std::string(100000, '\0') + "b"},    // a long literal
      {kPatternWildcard, 0, Repeat("*" + zero, 500000) + "*b"},  // many short segments
      {kPatternWildcard, 0, Repeat("*" + zero, 5000000) + "*b"},
  };
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{100} << 20, std::size_t{1} << 30}) {
    BigSubject subject(size, "");
    ASSERT_NE(subject.data(), nullptr);
    for (const auto& c : cases) {
      for (std::uint64_t passAt : {3u, 6u}) {
        DrivenClock clock(passAt);
        EXPECT_EQ(MatchBig(c.kind, c.options, c.pattern, subject), kPatternLimitReached)
            << c.pattern.substr(0, 20) << " over " << (size >> 20) << " MiB";
        EXPECT_EQ(clock.reads(), passAt)
            << c.pattern.substr(0, 20) << " over " << (size >> 20) << " MiB";
      }
    }
  }
}

TEST(Pattern, CatastrophicExpressionsStopAtTheirLimit) {
  const std::string a30(30, 'a');
  const std::string longSubject(1 << 20, 'a');
  struct {
    const char* pattern;
    const std::string& text;
  } cases[] = {
      {"^(a+)+$", a30 + "b"},            // exponential backtracking
      {"(a|aa)*[^a]", longSubject},      // long subject, no match anywhere
      {"a*[^a]", longSubject},           // a quadratic scan no step count sees
      {"(?:(a)|b)(?1)*+(?:a*)*c", a30},  // nested quantifiers behind a recursion
      {"^(\\w+\\s?)*$", a30 + "!"},
  };
  // The clock passes the limit at its 100th read: these would otherwise
  // run for minutes or hours.
  DrivenClock clock(100);
  for (const auto& c : cases) {
    clock.Reset(100);
    const StatusCode s = Match(kPatternRegex, 0, c.pattern, c.text);
    EXPECT_TRUE(s == kPatternLimitReached || s == kNotFound) << c.pattern << " " << s;
  }
  clock.Reset(100);
  EXPECT_EQ(Match(kPatternRegex, 0, "^(a+)+$", a30 + "b"), kPatternLimitReached);
  clock.Reset(100);
  EXPECT_EQ(Match(kPatternRegex, 0, "a*[^a]", longSubject), kPatternLimitReached);
  clock.Reset(100);
  EXPECT_EQ(Match(kPatternRegex, 0, "a*[^a]", longSubject + "b"), kOk);
  // Deep nesting in the expression is refused when it is compiled.
  std::string deep;
  for (int i = 0; i < 5000; ++i)
    deep += "(";
  deep += "a";
  for (int i = 0; i < 5000; ++i)
    deep += ")";
  EXPECT_EQ(Match(kPatternRegex, 0, deep, "a"), kPatternBadExpression);
  // A deep recursion on a long subject is stopped by the depth or heap limit
  // while the clock stands still.
  clock.Reset(~std::uint64_t{0});
  EXPECT_EQ(Match(kPatternRegex, 0, "^(a(?1)?)$", longSubject), kPatternLimitReached);
}

TEST(Pattern, ExpressionMemoryComesFromTheEngineAllocator) {
  // With every engine block refused, PCRE2 gets no memory at all: a clean
  // failure, not a match or a crash.
  {
    LargeBlocksRefused refuse(0);
    EXPECT_EQ(Match(kPatternRegex, 0, "a", "a"), kOutOfMemory);
  }
  EXPECT_EQ(Match(kPatternRegex, 0, "a", "a"), kOk);
}

TEST(Pattern, NamesAndLetters) {
  char buffer[8] = {};
  std::uint32_t length = sizeof buffer;
  EXPECT_EQ(Ops().typeToName(g_PatternModule, kPatternRegex, buffer, &length), kOk);
  EXPECT_EQ(std::string(buffer, length), "RE:");
  length = 2;
  EXPECT_EQ(Ops().typeToName(g_PatternModule, kPatternWildcard, buffer, &length), kIndexOutOfRange);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(Ops().typeToName(g_PatternModule, 4, buffer, &length), kNotFound);

  length = 0;
  EXPECT_EQ(Ops().optionsToLetters(g_PatternModule, O | C, nullptr, &length), kOk);
  EXPECT_EQ(length, 3u);
  length = sizeof buffer;
  EXPECT_EQ(Ops().optionsToLetters(g_PatternModule, O | C, buffer, &length), kOk);
  EXPECT_EQ(std::string(buffer, length), "OC:");
  length = sizeof buffer;
  EXPECT_EQ(Ops().optionsToLetters(g_PatternModule, 0, buffer, &length), kOk);
  EXPECT_EQ(std::string(buffer, length), ":");

  std::uint32_t kind = 0;
  length = 9;
  EXPECT_EQ(Ops().parseType(g_PatternModule, "wC:C:abc", &length, &kind), kOk);
  EXPECT_EQ(kind, kPatternWildcard);
  EXPECT_EQ(length, 3u);
  length = 2;  // the colon lies beyond the given length
  EXPECT_EQ(Ops().parseType(g_PatternModule, "RE:", &length, &kind), kNotFound);

  std::uint32_t bits = 0;
  length = 6;
  EXPECT_EQ(Ops().parseOptions(g_PatternModule, "cxo:ab", &length, &bits), kOk);
  EXPECT_EQ(bits, O | C);
  EXPECT_EQ(length, 4u);
  length = 3;
  EXPECT_EQ(Ops().parseOptions(g_PatternModule, "oc:", &length, &bits), kOk);
  length = 2;
  EXPECT_EQ(Ops().parseOptions(g_PatternModule, "oc:", &length, &bits), kFailed);
}

}  // namespace
