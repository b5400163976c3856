#include "app/core/prefs.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "app/core/window_text.h"
#include "engine/runtime/checksum.h"
#include "engine/runtime/swap.h"
#include "engine/runtime/text_conv.h"

namespace {

constexpr std::string_view kWindowState = "WindowState";
constexpr std::size_t kTextUnits = 32;  // 31 characters and the terminator
constexpr std::size_t kNarrowSearchText = 18;

// Parses an optionally signed decimal integer that fills [text, end) but for
// leading blanks; false on anything else or overflow.
bool ParseInt(std::string_view text, std::int32_t* out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  *out = value;
  return true;
}

// The version-1 search text: bytes 18..48, read as windows-1252. Widening
// each byte as a signed char instead would put U+FF80..U+FFFF (halfwidth
// forms, non-characters) in the Find box for every letter from 0x80 on.
void MigrateNarrowSearchText(Preferences* p) {
  const char* narrow = reinterpret_cast<const char*>(p->bytes.data() + kNarrowSearchText);
  p->setSearchText(WindowText_FromDocument(
      std::string_view(narrow, strnlen(narrow, kTextUnits - 1)), Mib::kWindows1252));
}

// The record a stored value holds; false, *out untouched, when it is not one
// of ours: shorter than 520 bytes, longer than the record (the registry's
// query of 772 bytes would fail on it), of version 0, or 772 bytes with a
// wrong checksum. A shorter record keeps what was read and zeroes the rest.
bool ReadRecord(std::span<const std::uint8_t> stored, Preferences* out) {
  if (stored.size() < kPrefsMinimumSize || stored.size() > kPrefsSize) return false;
  Preferences read;
  std::memcpy(read.bytes.data(), stored.data(), stored.size());
  if (read.version() == 0 ||
      (stored.size() == kPrefsSize && Prefs_Checksum(read) != read.checksum()))
    return false;
  if (stored.size() < kPrefsSize && read.version() == 1) MigrateNarrowSearchText(&read);
  *out = read;
  return true;
}

void Seal(Preferences* p) {
  p->setVersion(kPrefsVersion);
  p->SetU32(0, Prefs_Checksum(*p));
}

// The fields that a merge takes whole, or bit by bit, rather than byte by
// byte: an option is never put together from two copies' halves.
struct MergeUnit {
  struct Span {
    std::uint16_t at = 0, size = 0;
  };
  std::array<Span, 3> spans;
  bool bits = false;  // option bits, each one merged by itself
};

constexpr MergeUnit kMergeUnits[] = {
    {{{{8, 2}}}, true},                  // flags
    {{{{10, 2}}}},                       // localSettingsLimitKB
    {{{{16, 1}}}},                       // saveMode
    {{{{17, 1}, {18, 32}, {482, 64}}}},  // the last search: options and text
    {{{{50, 1}}}},                       // autoScrollSpeed
    {{{{51, 1}}}},                       // lastOptionsPage
    {{{{52, 2}}}},                       // defaultLocationFlags
    {{{{54, 2}}}},                       // defaultDisplayFlags
    {{{{56, 2}}}},                       // defaultDisplayExtra
    {{{{60, 8}}}},                       // the tap regions: heights and actions
    {{{{68, 2}}}, true},                 // scrollFlags
    {{{{70, 1}}}},                       // screenUpBehaviour
    {{{{71, 1}}}},                       // screenDownBehaviour
    {{{{72, 1}}}},                       // keyUp
    {{{{73, 1}}}},                       // keyDown
    {{{{74, 1}}}},                       // keyLeft
    {{{{75, 1}}}},                       // keyRight
    {{{{224, 64}}}},                     // fontFace1
    {{{{288, 64}}}},                     // fontFace2
    {{{{352, 64}}}},                     // fontFace3
    {{{{416, 64}}}},                     // fontFace4
    {{{{546, 2}}}},                      // defaultEncoding
    {{{{552, 2}}}},                      // lastCategory
    {{{{560, 1}}}},                      // lastAnnotationColour
};

// Every unit lies inside the record, past its checksum and version.
constexpr bool UnitsInRecord() {
  for (const MergeUnit& unit : kMergeUnits)
    for (const MergeUnit::Span& span : unit.spans)
      if (span.size != 0 && (span.at < 8 || span.at + span.size > kPrefsSize)) return false;
  return true;
}
static_assert(UnitsInRecord());

}  // namespace

std::uint16_t Preferences::U16(std::size_t at) const {
  return LoadLE16(bytes.data() + at);
}
std::uint32_t Preferences::U32(std::size_t at) const {
  return LoadLE32(bytes.data() + at);
}
void Preferences::SetU16(std::size_t at, std::uint16_t v) {
  StoreLE16(bytes.data() + at, v);
}
void Preferences::SetU32(std::size_t at, std::uint32_t v) {
  StoreLE32(bytes.data() + at, v);
}

std::u16string Preferences::Text(std::size_t at) const {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < kTextUnits; ++i) {
    const char16_t c = U16(at + 2 * i);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

void Preferences::SetText(std::size_t at, std::u16string_view text) {
  const std::size_t n = std::min(text.size(), kTextUnits - 1);
  for (std::size_t i = 0; i < kTextUnits; ++i)
    SetU16(at + 2 * i, i < n ? text[i] : u'\0');
}

void Prefs_SetDefaults(Preferences* p) noexcept {
  p->bytes.fill(0);
  p->setVersion(kPrefsVersion);
  p->setFlags(2);
  p->setLocalSettingsLimitKB(1000);
  p->setDefaultLocationFlags(2);
  p->setDefaultDisplayFlags(2);
  for (int band = 0; band < 4; ++band)
    p->setRegion(band, 25, 0);
  p->setKeys(1, 2, 1, 2);
  p->setFontFace(1, u"Verdana");
  p->setFontFace(2, u"Times New Roman");
  p->setFontFace(3, u"Verdana");
  p->setFontFace(4, u"Courier New");
  p->setLastCategory(0xFFFF);
}

std::uint32_t Prefs_Checksum(const Preferences& p) noexcept {
  std::uint32_t crc = kPrefsChecksumSeed;
  // The built-in module cannot fail on a whole in-memory buffer.
  (void)Checksum_Crc32(&ChecksumModule, p.bytes.data() + 4, kPrefsSize - 4, &crc);
  return crc;
}

void Prefs_Load(const KeyValueStore& store, Preferences* p) noexcept {
  std::vector<std::uint8_t> stored;
  if (!store.ReadBinary(kPrefsSubkey, kPrefsValueName, &stored) || !ReadRecord(stored, p))
    Prefs_SetDefaults(p);
}

bool Prefs_Save(KeyValueStore& store, Preferences* p) noexcept {
  Seal(p);
  return store.WriteBinary(kPrefsSubkey, kPrefsValueName, p->bytes.data(), kPrefsSize);
}

void Prefs_InitWindowState(WindowState* state) noexcept {
  *state = WindowState{};
}

void Prefs_LoadWindowState(const KeyValueStore& store, WindowState* state) noexcept {
  std::uint32_t flags = 0;
  if (store.ReadU32(kWindowState, "Flags", &flags)) state->flags = flags;
  std::string text;
  if (store.ReadString(kWindowState, "Main", &text) && text.size() > 1) {
    std::int32_t v[4];
    std::string_view rest = text;
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
      const std::size_t comma = i < 3 ? rest.find(',') : rest.size();
      ok = comma != std::string_view::npos && ParseInt(rest.substr(0, comma), &v[i]);
      if (ok && i < 3) rest.remove_prefix(comma + 1);
    }
    if (ok) {
      state->x = v[0];
      state->y = v[1];
      state->width = v[2];
      state->height = v[3];
    }
  }
  std::int32_t filter = 0;
  if (store.ReadString(kWindowState, "BrowseFilter", &text) && ParseInt(text, &filter))
    state->browseFilter = filter;
}

bool Prefs_SaveWindowState(KeyValueStore& store, const WindowState& s) noexcept {
  const std::string main = std::to_string(s.x) + "," + std::to_string(s.y) + "," +
                           std::to_string(s.width) + "," + std::to_string(s.height);
  const bool flags = store.WriteU32(kWindowState, "Flags", s.flags);
  const bool rect = store.WriteString(kWindowState, "Main", main);
  const bool filter =
      store.WriteString(kWindowState, "BrowseFilter", std::to_string(s.browseFilter));
  return flags && rect && filter;
}

void Prefs_SelectDefaultEncoding(Preferences* p) noexcept {
  const std::uint32_t current = p->defaultEncoding();
  if (current != 0) {
    const std::uint32_t* list = nullptr;
    std::uint32_t count = 0;
    if (!IsFailure(TextConv_ListCharsets(WindowText_Converter(), &list, &count)) &&
        list != nullptr && std::find(list, list + count, current) != list + count) {
      return;
    }
  }
  std::uint32_t mib = 0;
  if (IsFailure(TextConv_GetDefaultCharset(WindowText_Converter(), &mib)) || mib == 0 ||
      mib > 0xFFFF)
    mib = Mib::kWindows1252;
  p->setDefaultEncoding(static_cast<std::uint16_t>(mib));
}

void Prefs_LoadAll(const KeyValueStore& store, Preferences* prefs, WindowState* state) noexcept {
  Prefs_InitWindowState(state);
  if (!store.Exists()) {
    Prefs_SetDefaults(prefs);
  } else {
    Prefs_Load(store, prefs);
    Prefs_LoadWindowState(store, state);
  }
  Prefs_SelectDefaultEncoding(prefs);
}

bool Prefs_SaveAll(KeyValueStore& store, Preferences* prefs, const WindowState& state) noexcept {
  const bool a = Prefs_Save(store, prefs);
  const bool b = Prefs_SaveWindowState(store, state);
  return a && b && store.Commit();
}

bool Prefs_WindowRectUsable(const WindowState& s, const ScreenRect& workArea) noexcept {
  return s.x >= 0 && s.y >= 0 && s.width >= 100 && s.height >= 100 &&
         std::int64_t{s.x} <= std::int64_t{workArea.right} - 20 &&
         std::int64_t{s.y} <= std::int64_t{workArea.bottom} - 20;
}

bool Prefs_Merge(std::span<const std::uint8_t> base, std::span<const std::uint8_t> mine,
                 std::span<const std::uint8_t> theirs, Preferences* out) noexcept {
  Preferences m;
  if (!ReadRecord(mine, &m)) return false;
  Preferences t;
  if (!ReadRecord(theirs, &t)) {
    Seal(&m);
    *out = m;
    return true;
  }
  Preferences b;
  if (!ReadRecord(base, &b)) Prefs_SetDefaults(&b);
  // Byte by byte first (the reserved bytes stay so), then the units over it.
  Preferences r = t;
  for (std::size_t i = 8; i < kPrefsSize; ++i)
    if (m.bytes[i] != b.bytes[i]) r.bytes[i] = m.bytes[i];
  for (const MergeUnit& unit : kMergeUnits) {
    bool changed = false;
    for (const MergeUnit::Span& span : unit.spans)
      for (std::size_t i = span.at; i < span.at + span.size; ++i) {
        const std::uint8_t mineBits = m.bytes[i] ^ b.bytes[i];
        if (unit.bits) r.bytes[i] = (t.bytes[i] & ~mineBits) | (m.bytes[i] & mineBits);
        changed = changed || mineBits != 0;
      }
    if (unit.bits || !changed) continue;
    for (const MergeUnit::Span& span : unit.spans)
      std::memcpy(r.bytes.data() + span.at, m.bytes.data() + span.at, span.size);
  }
  Seal(&r);
  *out = r;
  return true;
}

std::vector<std::string> Prefs_MergeRecent(const std::vector<std::string>& base,
                                           const std::vector<std::string>& mine,
                                           const std::vector<std::string>& theirs,
                                           std::size_t limit) {
  auto has = [](const std::vector<std::string>& list, const std::string& e) {
    return std::find(list.begin(), list.end(), e) != list.end();
  };
  // The front this copy put on: mine after it keeps base's order (each entry
  // matched to base from the back, before the one matched after it).
  std::size_t front = mine.size();
  std::size_t at = base.size();  // base's index of the entry matched last
  std::size_t lastKept = base.size();
  while (front > 0) {
    const auto it =
        std::find(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(at), mine[front - 1]);
    if (it == base.begin() + static_cast<std::ptrdiff_t>(at)) break;
    at = static_cast<std::size_t>(it - base.begin());
    if (front == mine.size()) lastKept = at;
    --front;
  }
  const auto opened = mine.begin() + static_cast<std::ptrdiff_t>(front);
  // Base's entries no longer in mine were removed, unless the list was full
  // and they came after its last entry kept: those fell off its end.
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (has(mine, base[i])) continue;
    const bool fellOff = mine.size() >= limit && (lastKept == base.size() || i > lastKept);
    if (!fellOff) removed.push_back(base[i]);
  }
  std::vector<std::string> merged(mine.begin(), opened);
  for (const std::string& entry : theirs) {
    if (merged.size() >= limit) break;
    if (has(merged, entry) || has(removed, entry)) continue;
    merged.push_back(entry);
  }
  if (merged.size() > limit) merged.resize(limit);
  return merged;
}
