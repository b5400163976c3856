// Loads a colour-theme file ("clr") from arbitrary bytes, then reads, adds,
// changes and deletes themes in the set; then applies the set's changes to
// the same file as another copy changed it meanwhile (a theme deleted, one
// added, one of the set's new names taken), as writing the themes does.
#include <cstddef>
#include <cstdint>
#include <set>

#include "engine/runtime/allocator.h"
#include "engine/runtime/swap.h"
#include "engine/stores/settings_store.h"

namespace {

void CheckWhole(const ColourThemeSet& set) {
  if (LoadLE16(set.image.Data()) + kThemeHeaderSize != set.image.Size()) __builtin_trap();
  if (LoadLE16(set.image.Data() + 2) != set.count) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 70000) return 0;
  const auto bytes = static_cast<std::uint32_t>(size);
  ColourThemeSet* set = nullptr;
  if (Settings_ThemesFromBytes(data, bytes, &set) != kOk) return 0;
  for (std::uint32_t i = 0; i < set->count; ++i) {
    ThemeColour items[4];
    std::uint32_t count = 4;
    (void)Settings_GetColourTheme(nullptr, set, static_cast<std::int32_t>(i), items, &count);
  }
  const ThemeColour colours[2] = {{1, 1, 2, 3}, {2, 4, 5, 6}};
  std::int32_t index = 0;
  (void)Settings_SetColourTheme(nullptr, set, 0, u"Fuzzed theme", 2, colours, &index);
  (void)Settings_SetColourTheme(nullptr, set, 0x1234, u"Keyed", 2, colours, &index);
  if (set->count > 0) (void)Settings_DeleteColourTheme(nullptr, set, 0);
  if (set->count > 1) {
    // A change: the theme goes and comes back under its key, renamed.
    const std::uint16_t key = Settings_ThemeKey(*set, 1);
    (void)Settings_DeleteColourTheme(nullptr, set, 1);
    (void)Settings_SetColourTheme(nullptr, set, key, u"Changed", 2, colours, &index);
  }
  CheckWhole(*set);

  ColourThemeSet* now = nullptr;
  if (Settings_ThemesFromBytes(data, bytes, &now) == kOk) {
    if (now->count > 1) (void)Settings_DeleteColourTheme(nullptr, now, 1);
    (void)Settings_SetColourTheme(nullptr, now, 0, u"Other copy's", 2, colours, &index);
    (void)Settings_SetColourTheme(nullptr, now, 0, u"Fuzzed theme", 2, colours, &index);
    std::set<std::uint16_t> keys;
    bool unique = true;
    for (std::uint32_t i = 0; i < now->count; ++i)
      unique = keys.insert(Settings_ThemeKey(*now, i)).second && unique;
    ThemeOutcome* outcomes = nullptr;
    std::uint32_t count = 0;
    bool changed = false;
    if (Settings_ThemesApply(*set, now, &outcomes, &count, &changed) == kOk) {
      CheckWhole(*now);
      // Keys that named one theme each still do, and every theme said to be
      // stored is there.
      keys.clear();
      for (std::uint32_t i = 0; i < now->count; ++i)
        if (!keys.insert(Settings_ThemeKey(*now, i)).second && unique) __builtin_trap();
      for (std::uint32_t i = 0; i < count; ++i) {
        const ThemeOutcome& o = outcomes[i];
        if ((o.fate == ThemeFate::Added || o.fate == ThemeFate::Changed) &&
            keys.count(o.fileKey) == 0)
          __builtin_trap();
        if (o.fate == ThemeFate::Deleted && o.fileKey != 0) __builtin_trap();
      }
      Engine_Free(outcomes);
    }
    Settings_ThemesFree(now);
  }
  Settings_ThemesFree(set);
  return 0;
}
