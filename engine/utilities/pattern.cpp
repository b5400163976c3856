#include "engine/utilities/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string_view>

#include "engine/runtime/allocator.h"
#include "engine/runtime/str.h"

namespace {

const PatternOps kPatternOps = {
    Core_NotImplemented,  Pattern_TypeToName, Pattern_ParseType,   Pattern_OptionsToLetters,
    Pattern_ParseOptions, Pattern_Match,      Core_NotImplemented,
};

constexpr std::string_view kKindNames[] = {"-", "WC", "RE"};  // kinds 1, 2, 3

// Writes `text` into buffer when it fits; reports the needed length.
StatusCode WriteOut(std::string_view text, char* buffer, std::uint32_t* length) {
  if (length == nullptr) return kNullOutPointer;
  const std::uint32_t capacity = *length;
  *length = static_cast<std::uint32_t>(text.size());
  if (buffer == nullptr) return kOk;
  if (capacity < text.size()) return kIndexOutOfRange;
  std::memcpy(buffer, text.data(), text.size());
  return kOk;
}

bool SameFolded(const char* a, std::string_view b, std::uint32_t n) {
  if (n != b.size()) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (Str_FoldByte(static_cast<unsigned char>(a[i])) !=
        Str_FoldByte(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// PCRE2's memory hooks: the engine allocator, which counts sizes in 32 bits.
void* Pattern_Alloc(PCRE2_SIZE size, void*) {
  if (size > 0xFFFFFFEFu) return nullptr;
  void* block = nullptr;
  if (Engine_Alloc(static_cast<std::uint32_t>(size), &block) != kOk) return nullptr;
  return block;
}

void Pattern_Free(void* block, void*) {
  Engine_Free(block);
}

std::atomic<const PatternClock*> g_patternClock{nullptr};

// Bytes of the subject an expression match goes through between two reads
// of the clock at most, apart from the scan of a repeated item.
constexpr std::size_t kLongScan = 64 * 1024;

std::int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The time limit of one match, from its start on the module's clock.
class Budget {
 public:
  Budget()
      : clock_(g_patternClock.load(std::memory_order_acquire)),
        end_(Now() + std::int64_t{kPatternTimeLimitMs} * 1'000'000) {}
  std::int64_t Now() const { return clock_ != nullptr ? clock_->now(clock_->user) : ThreadCpuNs(); }
  std::int64_t end() const { return end_; }

 private:
  const PatternClock* clock_;
  std::int64_t end_;
};

// Whether text is valid UTF-8 as PCRE2 defines it (no overlong forms, no
// surrogates, nothing above U+10FFFF), checked under the clock: false with
// *late once the time is up.
bool ValidUtf8(const unsigned char* text, std::size_t n, const Budget& budget, bool* late) {
  std::size_t i = 0;
  std::size_t nextCheck = 0;
  while (i < n) {
    if (i >= nextCheck) {
      if (budget.Now() > budget.end()) {
        *late = true;
        return false;
      }
      nextCheck = i + kLongScan;
    }
    if (i + 8 <= n) {
      std::uint64_t word = 0;
      std::memcpy(&word, text + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = text[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (text[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Everything one expression match holds from PCRE2, released on every path.
struct RegexRun {
  pcre2_general_context* general = nullptr;
  pcre2_compile_context* compile = nullptr;
  pcre2_match_context* match = nullptr;
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
  ~RegexRun() {
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    pcre2_match_context_free(match);
    pcre2_compile_context_free(compile);
    pcre2_general_context_free(general);
  }
};

// The clock is read at the first callout, every kCallsPerRead-th, and after
// every jump of kLongScan bytes or more.
constexpr std::uint32_t kCallsPerRead = 64;
// A repeated item is tried on its own before it scans a rest at least this
// long; a shorter scan takes a few ms even at the slowest item's pace.
constexpr PCRE2_SIZE kLookAheadFrom = 1u << 20;
constexpr PCRE2_SIZE kFirstWindow = 1u << 20;

// Whether an item of the expression, as a callout names it, is a repeat of
// one item ("a*", "[^a]{2,}", "\w+?"). A bracket's repeat is called back item
// by item; a single item's repeat scans without a callout.
bool RepeatsOneItem(std::string_view item) {
  while (!item.empty() && (item.back() == ' ' || item.back() == '\t' || item.back() == '\n'))
    item.remove_suffix(1);  // extended mode
  if (item.size() < 2 || item[0] == '(' || item[0] == ')' || item[0] == '|') return false;
  const char last = item.back();
  return last == '*' || last == '+' || last == '?' || last == '}';
}

// Whether the expression changes its options inside ("(?i)", "(?x:"): an
// item compiled on its own would then not mean what it means in place.
bool ChangesOptionsInside(std::string_view e) {
  for (std::size_t i = 0; i + 2 < e.size(); ++i) {
    if (e[i] == '\\') {
      ++i;
    } else if (e[i] == '(' && e[i + 1] == '?' &&
               std::string_view("imnsxJU^-").find(e[i + 2]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The settings such as "(*UTF)" that open an expression, which an item
// compiled on its own needs too.
std::string_view LeadingSettings(std::string_view e) {
  std::size_t end = 0;
  while (e.substr(end, 2) == "(*") {
    const std::size_t close = e.find(')', end);
    if (close == std::string_view::npos) break;
    end = close + 1;
  }
  return e.substr(0, end);
}

// Called before every item of the expression (automatic callouts): ends the
// match once its time is up, or before a repeated item would scan past it.
class Deadline {
 public:
  Deadline(RegexRun* run, const char* subject, std::uint32_t length)
      : run_(run), subject_(reinterpret_cast<PCRE2_SPTR>(subject)), length_(length) {}
  ~Deadline() {
    for (Probe& p : probes_)
      pcre2_code_free(p.code);
    pcre2_match_data_free(probeData_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // The expression as compiled, once run->code holds it.
  void SetExpression(std::string_view expression) {
    expression_ = expression;
    std::uint32_t all = 0;
    (void)pcre2_pattern_info(run_->code, PCRE2_INFO_ALLOPTIONS, &all);  // always 0
    probeOptions_ = all & ~PCRE2_AUTO_CALLOUT;
    utf_ = (all & PCRE2_UTF) != 0;
    probesUsable_ = !ChangesOptionsInside(expression);
  }
  const Budget& budget() const { return budget_; }
  bool passed() const { return passed_; }

  static int Callout(pcre2_callout_block* block, void* data) {
    auto* d = static_cast<Deadline*>(data);
    if (d->Check(*block)) return 0;
    d->passed_ = true;
    return PCRE2_ERROR_CALLOUT;
  }

 private:
  // What a repeated item did when it was tried on its own.
  struct Probe {
    PCRE2_SIZE item = PCRE2_UNSET;  // its place in the expression
    pcre2_code* code = nullptr;     // the item alone; null when that does not compile
    bool known = false;             // a run from `from` to `to`, at nsPerByte
    PCRE2_SIZE from = 0;
    PCRE2_SIZE to = 0;
    double nsPerByte = 0;
  };

  bool Check(const pcre2_callout_block& b) {
    // The end of the expression: the match is made.
    if (b.next_item_length == 0 && b.pattern_position == expression_.size()) return true;
    const PCRE2_SIZE at = b.current_position;
    const PCRE2_SIZE moved = at > readAt_ ? at - readAt_ : readAt_ - at;
    if (calls_++ % kCallsPerRead == 0 || moved >= kLongScan) {
      readAt_ = at;
      lastRead_ = budget_.Now();
      if (lastRead_ > budget_.end()) return false;
    }
    if (length_ - at < kLookAheadFrom ||
        !RepeatsOneItem(expression_.substr(b.pattern_position, b.next_item_length))) {
      return true;
    }
    return RepeatFits(b);
  }

  // Whether the scan of the repeat that starts at b.current_position ends
  // within the limit, going by the item tried alone from there, window by
  // window of doubling size: true as soon as even a scan to the end of the
  // subject would fit at the pace measured, false as soon as what was tried
  // already shows the scan cannot fit.
  bool RepeatFits(const pcre2_callout_block& b) {
    Probe* probe = ProbeOf(b);
    if (probe == nullptr) return true;  // left to the clock
    const PCRE2_SIZE at = b.current_position;
    if (probe->known && at >= probe->from && at <= probe->to) {
      // Within a run already tried: the scan ends where that one did.
      const double cost = static_cast<double>(probe->to - at) * probe->nsPerByte;
      return static_cast<double>(lastRead_) + cost <= static_cast<double>(budget_.end());
    }
    if (probeData_ == nullptr) {
      probeData_ = pcre2_match_data_create(1, run_->general);
      if (probeData_ == nullptr) return true;
    }
    const std::int64_t start = budget_.Now();
    if (start > budget_.end()) return false;
    const double end = static_cast<double>(budget_.end());
    PCRE2_SIZE from = at;
    PCRE2_SIZE window = kFirstWindow;
    for (;;) {
      PCRE2_SIZE stop = length_ - from <= window ? length_ : from + window;
      while (utf_ && stop < length_ && (subject_[stop] & 0xC0) == 0x80)
        ++stop;  // a window ends between characters
      const int rc =
          pcre2_match(probe->code, subject_, stop, from,
                      PCRE2_ANCHORED | (utf_ ? PCRE2_NO_UTF_CHECK : 0), probeData_, run_->match);
      if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) return true;  // left to the clock
      const PCRE2_SIZE reached = rc >= 0 ? pcre2_get_ovector_pointer(probeData_)[1] : from;
      lastRead_ = budget_.Now();
      if (lastRead_ > budget_.end()) return false;
      const auto now = static_cast<double>(lastRead_);
      const auto spent = static_cast<double>(lastRead_ - start);
      if (reached < stop || stop == length_) {
        // The scan to come covers the same bytes at about the same pace.
        probe->known = true;
        probe->from = at;
        probe->to = reached;
        probe->nsPerByte = reached > at ? spent / static_cast<double>(reached - at) : 0.0;
        return now + spent <= end;
      }
      const double pace = spent / static_cast<double>(reached - at);
      if (now + pace * static_cast<double>(length_ - at) <= end) return true;
      if (now + spent > end) return false;  // the scan is longer still
      from = reached;
      window *= 2;
    }
  }

  // The probe of the item the callout names, compiled on first use; null
  // when the item cannot be tried alone.
  Probe* ProbeOf(const pcre2_callout_block& b) {
    if (!probesUsable_) return nullptr;
    for (Probe& p : probes_) {
      if (p.item == b.pattern_position) return p.code != nullptr ? &p : nullptr;
    }
    Probe& p = probes_[nextProbe_];
    nextProbe_ = (nextProbe_ + 1) % probes_.size();
    pcre2_code_free(p.code);
    p = {};
    p.item = b.pattern_position;
    const std::string_view settings = LeadingSettings(expression_);
    const std::string_view item = expression_.substr(b.pattern_position, b.next_item_length);
    const auto size = static_cast<std::uint32_t>(settings.size() + item.size());
    char* alone = nullptr;
    if (Engine_AllocArray(size, &alone) != kOk) return nullptr;
    const EngineBuffer<char> owner(alone);
    std::memcpy(alone, settings.data(), settings.size());
    std::memcpy(alone + settings.size(), item.data(), item.size());
    int error = 0;
    PCRE2_SIZE offset = 0;
    p.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(alone), size, probeOptions_, &error,
                           &offset, run_->compile);
    return p.code != nullptr ? &p : nullptr;
  }

  RegexRun* run_;
  PCRE2_SPTR subject_;
  PCRE2_SIZE length_;
  Budget budget_;
  std::string_view expression_;
  std::uint32_t probeOptions_ = 0;
  bool utf_ = false;
  bool probesUsable_ = false;
  std::uint32_t calls_ = 0;
  PCRE2_SIZE readAt_ = 0;
  std::int64_t lastRead_ = 0;
  bool passed_ = false;
  std::array<Probe, 8> probes_{};
  std::size_t nextProbe_ = 0;
  pcre2_match_data* probeData_ = nullptr;
};

}  // namespace

EngineObject PatternModule = {nullptr, &kPatternOps};

StatusCode Pattern_TypeToName(EngineObject*, std::uint32_t kind, char* buffer,
                              std::uint32_t* length) noexcept {
  if (kind < kPatternAuto || kind > kPatternRegex) return kNotFound;
  char name[4] = {};
  const std::string_view base = kKindNames[kind - 1];
  std::memcpy(name, base.data(), base.size());
  name[base.size()] = ':';
  return WriteOut(std::string_view(name, base.size() + 1), buffer, length);
}

StatusCode Pattern_ParseType(EngineObject*, const char* text, std::uint32_t* length,
                             std::uint32_t* kind) noexcept {
  if (text == nullptr || length == nullptr || kind == nullptr) return kNotFound;
  const auto* colon = static_cast<const char*>(std::memchr(text, ':', *length));
  if (colon == nullptr) return kNotFound;
  const auto n = static_cast<std::uint32_t>(colon - text);
  for (std::uint32_t k = 0; k < 3; ++k) {
    if (SameFolded(text, kKindNames[k], n)) {
      *length = n + 1;
      *kind = k + 1;
      return kOk;
    }
  }
  return kNotFound;
}

StatusCode Pattern_OptionsToLetters(EngineObject*, std::uint32_t options, char* buffer,
                                    std::uint32_t* length) noexcept {
  char letters[3];
  std::size_t n = 0;
  if (options & kPatternSlashes) letters[n++] = 'O';
  if (options & kPatternCaseSensitive) letters[n++] = 'C';
  letters[n++] = ':';
  return WriteOut(std::string_view(letters, n), buffer, length);
}

StatusCode Pattern_ParseOptions(EngineObject*, const char* text, std::uint32_t* length,
                                std::uint32_t* options) noexcept {
  if (text == nullptr || length == nullptr || options == nullptr) return kFailed;
  std::uint32_t bits = 0;
  for (std::uint32_t i = 0; i < *length; ++i) {
    switch (text[i]) {
      case ':':
        *length = i + 1;
        *options = bits;
        return kOk;
      case 'O':
      case 'o':
        bits |= kPatternSlashes;
        break;
      case 'C':
      case 'c':
        bits |= kPatternCaseSensitive;
        break;
      default:
        break;
    }
  }
  return kFailed;
}

namespace {

// Counts the steps of a wildcard match (each a byte of pattern or subject
// looked at) and reads the clock once every kPatternClockStride of them.
class StepClock {
 public:
  // False once the time is up.
  bool Step() {
    if (++steps_ < kPatternClockStride) return true;
    steps_ = 0;
    return budget_.Now() <= budget_.end();
  }

 private:
  Budget budget_;
  std::uint32_t steps_ = 0;
};

// The border table of a segment: on the stack for a short one, otherwise in
// one block that only grows (to twice its size at least), so a match
// allocates a handful of times at most, however many segments it has.
class BorderTable {
 public:
  BorderTable() = default;
  ~BorderTable() { Engine_Free(heap_); }
  BorderTable(const BorderTable&) = delete;
  BorderTable& operator=(const BorderTable&) = delete;
  // Room for n entries (n <= most), or null when memory is short.
  std::uint32_t* Room(std::uint32_t n, std::uint32_t most) {
    if (n <= inline_.size()) return inline_.data();
    if (n > capacity_) {
      const auto size = static_cast<std::uint32_t>(
          std::max<std::uint64_t>(n, std::min<std::uint64_t>(most, std::uint64_t{capacity_} * 2)));
      std::uint32_t* block = nullptr;
      if (Engine_AllocArray(size, &block) != kOk) return nullptr;
      Engine_Free(heap_);
      heap_ = block;
      capacity_ = size;
    }
    return heap_;
  }

 private:
  std::array<std::uint32_t, 64> inline_{};
  std::uint32_t* heap_ = nullptr;
  std::uint32_t capacity_ = 0;
};

// The leftmost occurrence of a segment without '?' at or after *at, in
// linear time (Knuth-Morris-Pratt over the bytes as `map` folds them). kOk
// with *at set, kNotFound, kPatternLimitReached when the time is up, or
// kOutOfMemory for the table.
StatusCode FindLiteral(const unsigned char* segment, std::uint32_t n, const unsigned char* map,
                       BorderTable* table, std::uint32_t most, const unsigned char* text,
                       std::uint32_t textLength, StepClock* clock, std::uint32_t* at) {
  if (n > textLength || *at > textLength - n) return kNotFound;
  std::uint32_t* border = table->Room(n, most);
  if (border == nullptr) return kOutOfMemory;
  border[0] = 0;
  for (std::uint32_t i = 1, k = 0; i < n; ++i) {
    if (!clock->Step()) return kPatternLimitReached;
    const unsigned char c = map[segment[i]];
    while (k > 0 && c != map[segment[k]])
      k = border[k - 1];
    if (c == map[segment[k]]) ++k;
    border[i] = k;
  }
  for (std::uint32_t i = *at, k = 0; i < textLength; ++i) {
    if (!clock->Step()) return kPatternLimitReached;
    const unsigned char t = map[text[i]];
    while (k > 0 && t != map[segment[k]])
      k = border[k - 1];
    if (t == map[segment[k]]) ++k;
    if (k == n) {
      *at = i + 1 - n;
      return kOk;
    }
  }
  return kNotFound;
}

}  // namespace

void Pattern_SetClock(const PatternClock* clock) noexcept {
  g_patternClock.store(clock, std::memory_order_release);
}

// Each "*"-separated segment is placed at its leftmost occurrence after the
// previous one. Trying later occurrences of an earlier segment can never help:
// it only moves the start of the rest further right. So the first segment that
// cannot be placed decides "no match". A segment without '?' is found in
// linear time; one with '?' is compared position by position. Every byte of
// pattern and subject looked at is a step under the time limit
// (kPatternLimitReached once it is up).
StatusCode Pattern_MatchWildcard(std::uint32_t options, const char* pattern,
                                 std::uint32_t patternLength, const char* text,
                                 std::uint32_t textLength) noexcept {
  const bool fold = (options & kPatternCaseSensitive) == 0;
  StepClock clock;
  std::array<unsigned char, 256> map{};
  for (std::size_t b = 0; b < map.size(); ++b) {
    const auto byte = static_cast<unsigned char>(b);
    map[b] = fold ? Str_FoldByte(byte) : byte;
  }
  BorderTable table;
  const auto* p = reinterpret_cast<const unsigned char*>(pattern);
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  std::uint32_t at = 0;  // first text byte still free
  std::uint32_t i = 0;
  while (i < patternLength) {
    if (!clock.Step()) return kPatternLimitReached;
    if (p[i] == '*') {
      ++i;
      continue;
    }
    std::uint32_t end = i;
    bool joker = false;
    for (; end < patternLength && p[end] != '*'; ++end) {
      if (!clock.Step()) return kPatternLimitReached;
      joker = joker || p[end] == '?';
    }
    const std::uint32_t n = end - i;
    if (!joker) {
      const StatusCode s =
          FindLiteral(p + i, n, map.data(), &table, patternLength, t, textLength, &clock, &at);
      if (s != kOk) return s;
    } else {
      bool placed = false;
      for (; n <= textLength && at <= textLength - n; ++at) {
        std::uint32_t k = 0;
        for (; k < n; ++k) {
          if (!clock.Step()) return kPatternLimitReached;
          if (p[i + k] != '?' && map[p[i + k]] != map[t[at + k]]) break;
        }
        if (k == n) {
          placed = true;
          break;
        }
      }
      if (!placed) return kNotFound;
    }
    at += n;
    i = end;
  }
  return kOk;
}

StatusCode Pattern_MatchRegex(std::uint32_t options, const char* pattern,
                              std::uint32_t patternLength, const char* text,
                              std::uint32_t textLength) noexcept {
  std::uint32_t compileOptions = (options & kPatternCaseSensitive) ? 0 : PCRE2_CASELESS;
  std::uint32_t matchOptions = 0;
  std::string_view expression(pattern, patternLength);
  if ((options & kPatternSlashes) && patternLength >= 2 && pattern[0] == '/') {
    const std::size_t last = expression.rfind('/');
    if (last > 0) {
      for (char letter : expression.substr(last + 1)) {
        switch (letter) {
          case 'i':
            compileOptions |= PCRE2_CASELESS;
            break;
          case 'm':
            compileOptions |= PCRE2_MULTILINE;
            break;
          case 's':
            compileOptions |= PCRE2_DOTALL;
            break;
          case 'x':
            compileOptions |= PCRE2_EXTENDED;
            break;
          case 'A':
            compileOptions |= PCRE2_ANCHORED;
            break;
          case 'E':
            compileOptions |= PCRE2_DOLLAR_ENDONLY;
            break;
          case 'U':
            compileOptions |= PCRE2_UNGREEDY;
            break;
          case '8':
            compileOptions |= PCRE2_UTF;
            break;
          case 'B':
            matchOptions |= PCRE2_NOTBOL;
            break;
          case 'Z':
            matchOptions |= PCRE2_NOTEOL;
            break;
          case 'N':
            matchOptions |= PCRE2_NOTEMPTY;
            break;
          // "X" (unknown escapes are errors) is how PCRE2 always behaves.
          default:
            break;
        }
      }
      expression = expression.substr(1, last - 1);
    }
  }
  if (expression.size() > kPatternMaxExpression) return kPatternBadExpression;

  RegexRun run;
  run.general = pcre2_general_context_create(Pattern_Alloc, Pattern_Free, nullptr);
  if (run.general == nullptr) return kOutOfMemory;
  run.compile = pcre2_compile_context_create(run.general);
  run.match = pcre2_match_context_create(run.general);
  if (run.compile == nullptr || run.match == nullptr) return kOutOfMemory;
  (void)pcre2_set_max_pattern_length(run.compile, kPatternMaxExpression);  // always 0
  (void)pcre2_set_match_limit(run.match, kPatternMatchLimit);              // always 0
  (void)pcre2_set_depth_limit(run.match, kPatternDepthLimit);              // always 0
  (void)pcre2_set_heap_limit(run.match, kPatternHeapLimitKiB);             // always 0
  Deadline deadline(&run, text, textLength);                               // released before run
  (void)pcre2_set_callout(run.match, Deadline::Callout, &deadline);        // always 0

  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  run.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                           compileOptions | PCRE2_AUTO_CALLOUT, &error, &errorOffset, run.compile);
  if (run.code == nullptr) {
    return error == PCRE2_ERROR_HEAPLIMIT || error == PCRE2_ERROR_NOMEMORY ? kOutOfMemory
                                                                           : kPatternBadExpression;
  }
  deadline.SetExpression(expression);
  run.data = pcre2_match_data_create(15, run.general);  // 15 pairs, the 30-integer vector
  if (run.data == nullptr) return kOutOfMemory;
  if (compileOptions & PCRE2_UTF) {
    // Checked here, under the clock, rather than by PCRE2 in one go.
    bool late = false;
    if (!ValidUtf8(reinterpret_cast<const unsigned char*>(text), textLength, deadline.budget(),
                   &late))
      return late ? kPatternLimitReached : kNotFound;
    matchOptions |= PCRE2_NO_UTF_CHECK;
  }
  const int rc = pcre2_match(run.code, reinterpret_cast<PCRE2_SPTR>(text), textLength, 0,
                             matchOptions, run.data, run.match);
  if (rc >= 0) return kOk;  // 0: more groups than the vector holds, still a match
  if (deadline.passed()) return kPatternLimitReached;
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
      return kPatternLimitReached;
    case PCRE2_ERROR_NOMEMORY:
      return kOutOfMemory;
    default:
      return kNotFound;  // no match, or a subject that is not valid UTF-8
  }
}

StatusCode Pattern_Match(EngineObject* module, std::uint32_t kind, std::uint32_t options,
                         const char* pattern, std::uint32_t patternLength, const char* text,
                         std::uint32_t textLength) noexcept {
  if (pattern == nullptr || text == nullptr) return kNotFound;
  if (patternLength == 0) patternLength = static_cast<std::uint32_t>(std::strlen(pattern));
  if (textLength == 0) textLength = static_cast<std::uint32_t>(std::strlen(text));
  if (patternLength == 0 || textLength == 0) return kNotFound;
  if (kind == kPatternAuto) {
    std::uint32_t used = patternLength;
    if (Pattern_ParseType(module, pattern, &used, &kind) != kOk ||
        (kind != kPatternWildcard && kind != kPatternRegex)) {
      return kPatternBadKind;
    }
    pattern += used;
    patternLength -= used;
    used = patternLength;
    std::uint32_t parsed = 0;
    if (Pattern_ParseOptions(module, pattern, &used, &parsed) != kOk) return kPatternBadOptions;
    options |= parsed;
    pattern += used;
    patternLength -= used;
    if (patternLength == 0) return kNotFound;
  }
  if (kind == kPatternWildcard)
    return Pattern_MatchWildcard(options, pattern, patternLength, text, textLength);
  if (kind == kPatternRegex)
    return Pattern_MatchRegex(options, pattern, patternLength, text, textLength);
  return kNotFound;
}
