// Colour themes ("clr"): loaded whole into a theme set and edited in memory;
// the set's changes are applied, theme by theme, to the file as it is when
// they are written.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/runtime/allocator.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/swap.h"
#include "engine/stores/settings_internal.h"

namespace {

constexpr std::uint32_t kThemeImageLimit = 0xFFFFu + kThemeHeaderSize;

bool ClrPath(const SettingsStore& st, SettingsPath* p) {
  return Settings_SubfolderFile(st, u"_Reg_", u"clr", p);
}

StatusCode LoadThemes(const SettingsStore& st, ColourThemeSet** set, bool* present) {
  SettingsPath p;
  SettingsImage bytes;
  StatusCode s = ClrPath(st, &p) ? Settings_ReadWholeFile(p.text, kThemeImageLimit, &bytes)
                                 : kSettingsNoFolder;
  *present =
      s == kOk && bytes.Size() > 7 && LoadLE16(bytes.Data()) + kThemeHeaderSize == bytes.Size();
  if (s != kOk && s != kFileSysNotFound && s != kMalformed) return s;
  return Settings_ThemesFromBytes(s == kOk ? bytes.Data() : nullptr, s == kOk ? bytes.Size() : 0,
                                  set);
}

const std::uint8_t* Theme(const ColourThemeSet& set, std::uint32_t i) {
  return set.image.Data() + set.offsets[i];
}

std::uint32_t ThemeBytes(const std::uint8_t* t) {
  return 4u + 2u * t[3] + 4u * t[2];
}

// Theme name units (at most 31 compared).
std::uint32_t ThemeName(const std::uint8_t* t, char16_t* out) {
  const std::uint32_t n = std::min<std::uint32_t>(t[3], kThemeNameMax);
  for (std::uint32_t i = 0; i < n; ++i)
    out[i] = LoadLE16(t + 4 + 2 * i);
  return n;
}

bool ValidIndex(const ColourThemeSet* set, std::int32_t index) {
  return set && index >= 0 && static_cast<std::uint32_t>(index) < set->count;
}

// The largest theme record: a 255-unit name and 255 colours.
using ThemeRecord = std::array<std::uint8_t, 4 + 2 * 255 + 4 * 255>;

// Whether a theme of the image the set was loaded from has the key: a new
// key is one neither the set nor that image uses, so that a theme added in
// the set is never taken for one of the loaded themes.
bool LoadedHasKey(const ColourThemeSet& set, std::uint16_t key) {
  const SettingsImage& loaded = set.loaded;
  if (loaded.Size() < kThemeHeaderSize) return false;
  const std::uint32_t count = LoadLE16(loaded.Data() + 2);
  std::uint32_t at = kThemeHeaderSize;
  for (std::uint32_t i = 0; i < count && loaded.Size() - at > 3; ++i) {
    const std::uint32_t size = ThemeBytes(loaded.Data() + at);
    if (size > loaded.Size() - at) break;
    if (LoadLE16(loaded.Data() + at) == key) return true;
    at += size;
  }
  return false;
}

std::uint16_t NextKey(std::uint32_t key) {
  return static_cast<std::uint16_t>(key >= 0x7FFF ? 1 : key + 1);
}

// Whether key lies in [from, to) of the keys 1..0x7FFF taken in a circle.
bool KeyBetween(std::uint16_t key, std::uint16_t from, std::uint16_t to) {
  return from <= to ? key >= from && key < to : key >= from || key < to;
}

bool KeyUsed(ColourThemeSet* set, std::uint16_t key) {
  std::int32_t other = 0;
  return Settings_FindColourThemeByKey(nullptr, set, key, &other) == kOk || LoadedHasKey(*set, key);
}

// Whether a theme of set has the name of the theme record: *at its index,
// else (as Settings_FindColourThemeByName) the complement of where it goes.
bool FindByNameOf(ColourThemeSet* set, const std::uint8_t* record, std::int32_t* at) {
  char16_t name[kThemeNameMax + 1];
  name[ThemeName(record, name)] = 0;
  return Settings_FindColourThemeByName(nullptr, set, name, at) == kOk;
}

// Opens room for a record at index at and copies it there.
StatusCode InsertRecord(ColourThemeSet* set, std::uint32_t at, const std::uint8_t* record) {
  const std::uint32_t size = ThemeBytes(record);
  const std::uint32_t offset = at < set->count ? set->offsets[at] : set->image.Size();
  void* block = set->offsets;
  if (Engine_Realloc((set->count + 1) * sizeof(std::uint32_t), &block) != kOk) return kOutOfMemory;
  set->offsets = static_cast<std::uint32_t*>(block);
  if (set->image.Insert(offset, size) != kOk) return kOutOfMemory;
  std::memmove(set->offsets + at + 1, set->offsets + at, (set->count - at) * sizeof(std::uint32_t));
  set->offsets[at] = offset;
  for (std::uint32_t i = at + 1; i <= set->count; ++i)
    set->offsets[i] += size;
  ++set->count;
  std::memcpy(set->image.Data() + offset, record, size);
  std::uint8_t* header = set->image.Data();
  StoreLE16(header, static_cast<std::uint16_t>(LoadLE16(header) + size));
  StoreLE16(header + 2, static_cast<std::uint16_t>(set->count));
  return kOk;
}

// Adds a theme record (its key replaced by key, or by the next free key for
// 0) where its name belongs. kSettingsThemeLimit for every limit: 4096
// themes, a taken name or key, a file over 32000 bytes, no free key.
StatusCode AddRecord(ColourThemeSet* set, const std::uint8_t* record, std::uint16_t key,
                     std::int32_t* index, std::uint16_t* given) {
  if (set->count >= kThemesMax) return kSettingsThemeLimit;
  std::int32_t found = 0;
  if (FindByNameOf(set, record, &found)) return kSettingsThemeLimit;
  const auto at = static_cast<std::uint32_t>(~found);
  std::uint8_t* header = set->image.Data();
  const bool assign = key == 0;
  std::uint32_t next = 0;
  if (assign) {
    next = LoadLE16(header + 4);
    if (next == 0 || next >= 0x8000) next = 1;
    std::uint32_t tries = 0;
    while (KeyUsed(set, static_cast<std::uint16_t>(next))) {
      if (++tries >= 0x8000) return kSettingsThemeLimit;
      next = NextKey(next);
    }
    key = static_cast<std::uint16_t>(next);
  } else {
    // Keys name themes in the documents' settings: one key, one theme.
    std::int32_t other = 0;
    if (Settings_FindColourThemeByKey(nullptr, set, key, &other) == kOk) return kSettingsThemeLimit;
  }
  const std::uint32_t size = ThemeBytes(record);
  if (set->image.Size() > kThemeFileLimit || LoadLE16(header) + size > 0xFFFF)
    return kSettingsThemeLimit;
  ThemeRecord copy;
  std::memcpy(copy.data(), record, size);
  StoreLE16(copy.data(), key);
  const StatusCode s = InsertRecord(set, at, copy.data());
  if (s != kOk) return s;
  if (assign) StoreLE16(set->image.Data() + 4, NextKey(next));
  if (index) *index = static_cast<std::int32_t>(at);
  if (given) *given = key;
  return kOk;
}

}  // namespace

StatusCode Settings_GetColourThemes(EngineObject* store, ColourThemeSet** set) noexcept {
  if (set == nullptr) return kNullOutPointer;
  bool present = false;
  return LoadThemes(Settings_Body(store), set, &present);
}

StatusCode Settings_SaveColourThemes(EngineObject* store, ColourThemeSet* set,
                                     std::uint32_t write) noexcept {
  if (set == nullptr) return kBadArgument;
  StatusCode s = kOk;
  if (write) {
    ThemeOutcome* outcomes = nullptr;
    std::uint32_t count = 0;
    s = Settings_WriteColourThemes(store, set, &outcomes, &count);
    for (std::uint32_t i = 0; s == kOk && i < count; ++i) {
      const ThemeFate fate = outcomes[i].fate;
      if (fate == ThemeFate::Gone || fate == ThemeFate::NameTaken || fate == ThemeFate::NoRoom)
        s = kSettingsThemeLimit;
    }
    Engine_Free(outcomes);
  }
  Settings_ThemesFree(set);
  return s;
}

StatusCode Settings_FindColourThemeByName(EngineObject*, ColourThemeSet* set, const char16_t* name,
                                          std::int32_t* index) noexcept {
  if (set == nullptr || name == nullptr || index == nullptr) return kBadArgument;
  const std::uint32_t n =
      std::min<std::uint32_t>(Settings_TextLength(name, kThemeNameMax), kThemeNameMax);
  std::uint32_t lo = 0, hi = set->count;
  char16_t text[kThemeNameMax];
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const std::uint32_t tn = ThemeName(Theme(*set, mid), text);
    const StatusCode c = Dict_CompareNoCase(text, tn, name, n);
    if (c == kCompareEqual) {
      *index = static_cast<std::int32_t>(mid);
      return kOk;
    }
    if (c == kCompareLess) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *index = ~static_cast<std::int32_t>(lo);
  return kNotFound;
}

StatusCode Settings_FindColourThemeByKey(EngineObject*, ColourThemeSet* set, std::uint16_t key,
                                         std::int32_t* index) noexcept {
  if (set == nullptr || index == nullptr) return kBadArgument;
  for (std::uint32_t i = 0; i < set->count; ++i) {
    if (Settings_ThemeKey(*set, i) == key) {
      *index = static_cast<std::int32_t>(i);
      return kOk;
    }
  }
  return kNotFound;
}

StatusCode Settings_GetColourTheme(EngineObject*, ColourThemeSet* set, std::int32_t index,
                                   ThemeColour* items, std::uint32_t* count) noexcept {
  if (count == nullptr) return kNullOutPointer;
  if (!ValidIndex(set, index)) return kSettingsThemeLimit;
  if (items) std::memset(items, 0, *count * sizeof(ThemeColour));
  const std::uint8_t* t = Theme(*set, static_cast<std::uint32_t>(index));
  const std::uint8_t* item = t + 4 + 2u * t[3];
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < t[2] && n < *count; ++i, item += 4) {
    if (item[0] != 1 && item[0] != 2) continue;
    if (items) items[n] = {item[0], item[1], item[2], item[3]};
    ++n;
  }
  *count = n;
  return kOk;
}

StatusCode Settings_SetColourTheme(EngineObject*, ColourThemeSet* set, std::uint16_t key,
                                   const char16_t* name, std::uint32_t colourCount,
                                   const ThemeColour* items, std::int32_t* index) noexcept {
  if (set == nullptr || name == nullptr || (colourCount && items == nullptr)) return kBadArgument;
  if (colourCount > 255) return kSettingsThemeLimit;
  const std::uint32_t n = std::min(Settings_TextLength(name, kThemeNameMax), kThemeNameMax);
  ThemeRecord record;
  StoreLE16(record.data(), key);
  record[2] = static_cast<std::uint8_t>(colourCount);
  record[3] = static_cast<std::uint8_t>(n);
  for (std::uint32_t i = 0; i < n; ++i)
    StoreLE16(record.data() + 4 + 2 * i, name[i]);
  for (std::uint32_t i = 0; i < colourCount; ++i) {
    std::uint8_t* c = record.data() + 4 + 2 * n + 4 * i;
    c[0] = items[i].slot;
    c[1] = items[i].red;
    c[2] = items[i].green;
    c[3] = items[i].blue;
  }
  return AddRecord(set, record.data(), key, index, nullptr);
}

StatusCode Settings_DeleteColourTheme(EngineObject*, ColourThemeSet* set,
                                      std::int32_t index) noexcept {
  if (!ValidIndex(set, index)) return kSettingsThemeLimit;
  const auto at = static_cast<std::uint32_t>(index);
  const std::uint32_t offset = set->offsets[at];
  const std::uint32_t size = ThemeBytes(Theme(*set, at));
  set->image.Erase(offset, size);
  std::memmove(set->offsets + at, set->offsets + at + 1,
               (set->count - at - 1) * sizeof(std::uint32_t));
  --set->count;
  for (std::uint32_t i = at; i < set->count; ++i)
    set->offsets[i] -= size;
  std::uint8_t* header = set->image.Data();
  StoreLE16(header, static_cast<std::uint16_t>(LoadLE16(header) - size));
  StoreLE16(header + 2, static_cast<std::uint16_t>(set->count));
  return kOk;
}

StatusCode Settings_GetThemeColoursByKey(EngineObject* store, std::uint16_t key,
                                         ThemeColour items[2]) noexcept {
  if (items == nullptr) return kNullOutPointer;
  items[0] = {1, 0, 0, 0};
  items[1] = {2, 255, 255, 255};
  ColourThemeSet* set = nullptr;
  bool present = false;
  StatusCode s = LoadThemes(Settings_Body(store), &set, &present);
  if (s != kOk) return s;
  if (!present) {
    Settings_ThemesFree(set);
    return kFailed;
  }
  std::int32_t index = 0;
  s = Settings_FindColourThemeByKey(store, set, key, &index);
  if (s == kOk) {
    const std::uint8_t* t = Theme(*set, static_cast<std::uint32_t>(index));
    const std::uint8_t* item = t + 4 + 2u * t[3];
    for (std::uint32_t i = 0; i < t[2]; ++i, item += 4)
      if (item[0] == 1 || item[0] == 2) items[item[0] - 1] = {item[0], item[1], item[2], item[3]};
  }
  Settings_ThemesFree(set);
  return s;
}

StatusCode Settings_ThemesApply(const ColourThemeSet& edited, ColourThemeSet* now,
                                ThemeOutcome** outcomes, std::uint32_t* count,
                                bool* changed) noexcept {
  if (now == nullptr || outcomes == nullptr || count == nullptr || changed == nullptr)
    return kBadArgument;
  *changed = false;
  ColourThemeSet* loaded = nullptr;
  StatusCode s = Settings_ThemesFromBytes(edited.loaded.Data(), edited.loaded.Size(), &loaded);
  if (s != kOk) return s;
  ThemeOutcome* out = nullptr;
  if (Engine_AllocArray<ThemeOutcome>(edited.count + loaded->count + 1, &out) != kOk) {
    Settings_ThemesFree(loaded);
    return kOutOfMemory;
  }
  auto* e = const_cast<ColourThemeSet*>(&edited);  // only looked up
  std::uint32_t n = 0;
  std::int32_t at = 0;
  // The keys the file gave out since the set was loaded: [handed, fileNext).
  const std::uint16_t handed = LoadLE16(edited.loaded.Data() + 4);
  const std::uint16_t fileNext = LoadLE16(now->image.Data() + 4);
  // Deleted here: gone from the file too (a theme already gone stays gone).
  for (std::uint32_t i = 0; i < loaded->count; ++i) {
    const std::uint16_t key = Settings_ThemeKey(*loaded, i);
    if (Settings_FindColourThemeByKey(nullptr, e, key, &at) == kOk) continue;
    if (Settings_FindColourThemeByKey(nullptr, now, key, &at) == kOk) {
      (void)Settings_DeleteColourTheme(nullptr, now, at);  // a valid index
      *changed = true;
    }
    out[n++] = {key, 0, ThemeFate::Deleted};
  }
  // Changed here, then added here: new names are checked against the file
  // once its deletions and renames are in.
  for (const bool adding : {false, true}) {
    for (std::uint32_t i = 0; i < edited.count && s == kOk; ++i) {
      const std::uint8_t* theme = Theme(edited, i);
      const std::uint16_t key = Settings_ThemeKey(edited, i);
      std::int32_t was = 0, current = 0;
      const bool isNew = Settings_FindColourThemeByKey(nullptr, loaded, key, &was) != kOk;
      if (isNew != adding) continue;
      const bool there = Settings_FindColourThemeByKey(nullptr, now, key, &current) == kOk;
      ThemeOutcome& o = out[n++];
      o = {key, there ? key : std::uint16_t{0}, ThemeFate::Kept};
      if (!isNew) {
        const std::uint8_t* before = Theme(*loaded, static_cast<std::uint32_t>(was));
        const std::uint32_t size = ThemeBytes(theme);
        if (size == ThemeBytes(before) && std::memcmp(theme, before, size) == 0) continue;
        if (!there) {
          o.fate = ThemeFate::Gone;
          continue;
        }
        std::int32_t named = 0;
        if (FindByNameOf(now, theme, &named) && named != current) {
          o.fate = ThemeFate::NameTaken;
          continue;
        }
        // The file's theme goes and comes back changed, or as it was when
        // the change does not fit.
        ThemeRecord old;
        std::memcpy(old.data(), Theme(*now, static_cast<std::uint32_t>(current)),
                    ThemeBytes(Theme(*now, static_cast<std::uint32_t>(current))));
        (void)Settings_DeleteColourTheme(nullptr, now, current);  // a valid index
        // (A key 0 read from a file is given a proper one here.)
        const StatusCode a = AddRecord(now, theme, key, nullptr, &o.fileKey);
        if (a == kOk) {
          o.fate = ThemeFate::Changed;
          *changed = true;
        } else {
          o.fate = ThemeFate::NoRoom;
          s = InsertRecord(now, static_cast<std::uint32_t>(current), old.data());
          if (a == kOutOfMemory) s = a;
        }
        continue;
      }
      // The set's key stays when no one else may have been given it since
      // the set was loaded: free now and outside the keys the file handed
      // out meanwhile. Otherwise a key free now is chosen.
      const std::uint16_t next = LoadLE16(now->image.Data() + 4);
      const bool keep = !there && !KeyBetween(key, handed, fileNext);
      std::uint16_t given = 0;
      const StatusCode a = AddRecord(now, theme, keep ? key : std::uint16_t{0}, nullptr, &given);
      if (a == kOk && keep && KeyBetween(key, next, LoadLE16(edited.image.Data() + 4)))
        StoreLE16(now->image.Data() + 4, NextKey(key));
      o.fileKey = 0;
      if (a == kOk) {
        o = {key, given, ThemeFate::Added};
        *changed = true;
      } else if (a == kOutOfMemory) {
        s = a;
      } else {
        std::int32_t named = 0;
        o.fate = FindByNameOf(now, theme, &named) ? ThemeFate::NameTaken : ThemeFate::NoRoom;
      }
    }
  }
  Settings_ThemesFree(loaded);
  if (s != kOk) {
    Engine_Free(out);
    return s;
  }
  *outcomes = out;
  *count = n;
  return kOk;
}

StatusCode Settings_WriteColourThemes(EngineObject* store, ColourThemeSet* set,
                                      ThemeOutcome** outcomes, std::uint32_t* count) noexcept {
  if (set == nullptr) return kBadArgument;
  const SettingsStore& st = Settings_Body(store);
  SettingsPath p;
  if (!ClrPath(st, &p)) return kSettingsNoFolder;
  // The turn comes before the file is read, so that nothing another copy
  // writes meanwhile is written over.
  FileTurnHeld turn;
  StatusCode s = FileTurn_Take(p.text, turn.get());
  if (s != kOk) return s;
  const bool missing = Settings_PathIsFree(p.text);
  ColourThemeSet* now = nullptr;
  bool present = false;
  if ((s = LoadThemes(st, &now, &present)) != kOk) return s;
  ThemeOutcome* out = nullptr;
  std::uint32_t n = 0;
  bool changed = false;
  s = Settings_ThemesApply(*set, now, &out, &n, &changed);
  // A missing file is made even without a change; a damaged one is only
  // replaced by a change.
  if (s == kOk && (changed || missing))
    s = Settings_ReplaceFile(p.text, now->image.Data(), now->image.Size());
  // Applied: the set starts again from the file as it is now, so that a
  // second write applies nothing twice.
  if (s == kOk) {
    void* block = set->offsets;
    s = Engine_Realloc((now->count + 1) * sizeof(std::uint32_t), &block);
    if (s == kOk) {
      set->offsets = static_cast<std::uint32_t*>(block);
      s = set->image.Assign(now->image.Data(), now->image.Size());
    }
    if (s == kOk) {
      std::memcpy(set->offsets, now->offsets, now->count * sizeof(std::uint32_t));
      set->count = now->count;
      s = set->loaded.Assign(now->image.Data(), now->image.Size());
    }
  }
  Settings_ThemesFree(now);
  if (s != kOk) {
    Engine_Free(out);
    return s;
  }
  if (outcomes != nullptr && count != nullptr) {
    *outcomes = out;
    *count = n;
  } else {
    Engine_Free(out);
  }
  return kOk;
}
