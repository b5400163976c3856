#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/runtime/allocator.h"
#include "engine/runtime/file_turn.h"
#include "tests/stores/settings_test_support.h"
#include "tests/stores/settings_themes_categories_shared.h"

namespace {

class SettingsThemes : public SettingsFixture {
 public:
  void SetUp() override {
    SettingsFixture::SetUp();
    ASSERT_EQ(Settings_GetColourThemes(store_, &set_), kOk);
  }
  void TearDown() override {
    if (set_) {
      EXPECT_EQ(Settings_SaveColourThemes(store_, set_, 0), kOk);
    }
    SettingsFixture::TearDown();
  }
  std::int32_t Add(const char16_t* name, std::uint16_t key, std::vector<ThemeColour> items) {
    std::int32_t index = -9;
    EXPECT_EQ(
        Settings_SetColourTheme(store_, set_, key, name, static_cast<std::uint32_t>(items.size()),
                                items.data(), &index),
        kOk);
    return index;
  }
  std::uint16_t KeyOf(std::int32_t index) {
    return Settings_ThemeKey(*set_, static_cast<std::uint32_t>(index));
  }
  void Save() {
    ASSERT_EQ(Settings_SaveColourThemes(store_, set_, 1), kOk);
    ASSERT_EQ(Settings_GetColourThemes(store_, &set_), kOk);
  }
  // Four processes change the themes at once (defined with its test).
  void ChangeThemesFromFourProcesses();
  ColourThemeSet* set_ = nullptr;
};

TEST_F(SettingsThemes, KeysAreAssignedFromOneAndNamesKeptInOrder) {
  EXPECT_EQ(set_->count, 0u);
  EXPECT_EQ(KeyOf(Add(u"Sepia", 0, {{1, 1, 2, 3}})), 1);
  EXPECT_EQ(Add(u"Night", 0, {}), 0);
  EXPECT_EQ(Add(u"paper", 0, {}), 1);
  Save();
  ASSERT_EQ(set_->count, 3u);
  std::int32_t index = 0;
  EXPECT_EQ(Settings_FindColourThemeByName(store_, set_, u"SEPIA", &index), kOk);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(Settings_FindColourThemeByName(store_, set_, u"Ocean", &index), kNotFound);
  EXPECT_EQ(index, ~1);
  EXPECT_EQ(Settings_FindColourThemeByKey(store_, set_, 2, &index), kOk);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(Settings_FindColourThemeByKey(store_, set_, 77, &index), kNotFound);
  // Case-only differences and taken keys are refused.
  std::int32_t out = 0;
  EXPECT_EQ(Settings_SetColourTheme(store_, set_, 0, u"NIGHT", 0, nullptr, &out),
            kSettingsThemeLimit);
  EXPECT_EQ(Settings_SetColourTheme(store_, set_, 3, u"Other", 0, nullptr, &out),
            kSettingsThemeLimit);
  EXPECT_EQ(KeyOf(Add(u"Other", 0, {})), 4);
  // Names are kept to 31 characters.
  const std::u16string longName(40, u'z');
  const std::int32_t z = Add(longName.c_str(), 0, {});
  std::int32_t found = 0;
  EXPECT_EQ(Settings_FindColourThemeByName(store_, set_, longName.substr(0, 31).c_str(), &found),
            kOk);
  EXPECT_EQ(found, z);
}

TEST_F(SettingsThemes, OnlyTextAndBackgroundItemsAreReturnedButAllAreKept) {
  const std::int32_t i = Add(u"Mixed", 9, {{1, 10, 20, 30}, {3, 1, 1, 1}, {2, 40, 50, 60}});
  Save();
  ThemeColour items[4];
  std::uint32_t count = 4;
  ASSERT_EQ(Settings_GetColourTheme(store_, set_, i, items, &count), kOk);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(items[0].slot, 1);
  EXPECT_EQ(items[1].blue, 60);
  EXPECT_EQ(items[2].slot, 0);
  count = 4;
  EXPECT_EQ(Settings_GetColourTheme(store_, set_, 1, items, &count), kSettingsThemeLimit);
  EXPECT_EQ(Settings_GetColourTheme(store_, set_, -1, items, &count), kSettingsThemeLimit);
  const std::string file = ReadFileBytes(Reg("clr"));
  EXPECT_EQ(file.size(), 8u + 4 + 10 + 12);
  EXPECT_EQ(file.substr(8, 4), std::string("\x09\x00\x03\x05", 4));
  ThemeColour pair[2];
  ASSERT_EQ(Settings_GetThemeColoursByKey(store_, 9, pair), kOk);
  EXPECT_EQ(pair[0].red, 10);
  EXPECT_EQ(pair[1].green, 50);
  EXPECT_EQ(Settings_GetThemeColoursByKey(store_, 8, pair), kNotFound);
  EXPECT_EQ(pair[0].red, 0);
  EXPECT_EQ(pair[1].red, 255);
}

TEST_F(SettingsThemes, DeletingClosesTheGap) {
  Add(u"a", 0, {{1, 1, 1, 1}});
  Add(u"b", 0, {{2, 2, 2, 2}});
  Add(u"c", 0, {});
  ASSERT_EQ(Settings_DeleteColourTheme(store_, set_, 1), kOk);
  EXPECT_EQ(Settings_DeleteColourTheme(store_, set_, 2), kSettingsThemeLimit);
  Save();
  ASSERT_EQ(set_->count, 2u);
  std::int32_t index = 0;
  EXPECT_EQ(Settings_FindColourThemeByName(store_, set_, u"c", &index), kOk);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(KeyOf(index), 3);
  // The next key keeps growing after a deletion.
  EXPECT_EQ(KeyOf(Add(u"d", 0, {})), 4);
}

TEST_F(SettingsThemes, DamagedFilesAreIgnoredOrCutToTheirWholeThemes) {
  ThemeColour pair[2];
  EXPECT_EQ(Settings_GetThemeColoursByKey(store_, 1, pair), kFailed);
  EXPECT_EQ(pair[1].blue, 255);
  Add(u"one", 0, {{1, 5, 5, 5}});
  Add(u"two", 0, {});
  Save();
  const std::string good = ReadFileBytes(Reg("clr"));
  WriteFileBytes(Reg("clr"), good + "x");
  EXPECT_EQ(Settings_SaveColourThemes(store_, set_, 0), kOk);
  ASSERT_EQ(Settings_GetColourThemes(store_, &set_), kOk);
  EXPECT_EQ(set_->count, 0u);
  // A count larger than the themes present: only the whole ones are kept.
  std::string more = good;
  more[2] = 5;
  WriteFileBytes(Reg("clr"), more);
  EXPECT_EQ(Settings_SaveColourThemes(store_, set_, 0), kOk);
  ASSERT_EQ(Settings_GetColourThemes(store_, &set_), kOk);
  EXPECT_EQ(set_->count, 2u);
  // A theme claiming more colours than remain ends the walk.
  std::string cut = good;
  cut[8 + 2] = 100;
  WriteFileBytes(Reg("clr"), cut);
  EXPECT_EQ(Settings_SaveColourThemes(store_, set_, 0), kOk);
  ASSERT_EQ(Settings_GetColourThemes(store_, &set_), kOk);
  EXPECT_EQ(set_->count, 0u);
}

TEST_F(SettingsThemes, TheFileStopsGrowingAtItsLimits) {
  const std::vector<ThemeColour> many(200, ThemeColour{1, 0, 0, 0});
  StatusCode s = kOk;
  int added = 0;
  for (int i = 0; i < 100 && s == kOk; ++i) {
    const std::u16string name = u"t" + U16(std::to_string(i));
    std::int32_t index = 0;
    s = Settings_SetColourTheme(store_, set_, 0, name.c_str(), 200, many.data(), &index);
    if (s == kOk) ++added;
  }
  EXPECT_EQ(s, kSettingsThemeLimit);
  // 32000 bytes is the last size to which one more theme may be added.
  EXPECT_EQ(added, 40);
  EXPECT_LE(set_->image.Size(), 0xFFFFu + 8);
}

// Copies of the reader sharing one theme file: each opens its own store,
// loads the themes, makes one change and writes, as a window's colour page
// does.

struct StoredTheme {
  std::uint16_t key;
  ThemeColour background;
};

// The themes in "clr" by name, as a fresh store reads them.
std::map<std::u16string, StoredTheme> StoredThemes() {
  std::map<std::u16string, StoredTheme> out;
  EngineObject* store = nullptr;
  if (Settings_OpenStore(&SettingsModule, nullptr, &store) != kOk) return out;
  ColourThemeSet* set = nullptr;
  if (Settings_GetColourThemes(store, &set) == kOk) {
    for (std::uint32_t i = 0; i < set->count; ++i) {
      const std::uint8_t* t = set->image.Data() + set->offsets[i];
      std::u16string name;
      for (std::uint32_t c = 0; c < t[3]; ++c)
        name += static_cast<char16_t>(t[4 + 2 * c] | (t[5 + 2 * c] << 8));
      ThemeColour items[2]{};
      std::uint32_t n = 2;
      (void)Settings_GetColourTheme(store, set, static_cast<std::int32_t>(i), items, &n);
      ThemeColour background{2, 255, 255, 255};
      for (std::uint32_t k = 0; k < n; ++k)
        if (items[k].slot == 2) background = items[k];
      out[name] = {Settings_ThemeKey(*set, i), background};
    }
    (void)Settings_SaveColourThemes(store, set, 0);
  }
  (void)Settings_CloseStore(store);
  return out;
}

// One copy's session on the themes: open, load, change, write, close.
class ThemeSession {
 public:
  ThemeSession() {
    ok_ = Settings_OpenStore(&SettingsModule, nullptr, &store_) == kOk &&
          Settings_GetColourThemes(store_, &set_) == kOk;
  }
  ~ThemeSession() {
    if (set_) (void)Settings_SaveColourThemes(store_, set_, 0);
    if (store_) (void)Settings_CloseStore(store_);
  }
  bool ok() const { return ok_; }
  ColourThemeSet* set() { return set_; }
  bool Add(const char16_t* name, std::uint8_t red, std::uint16_t key = 0) {
    const ThemeColour colours[2] = {{1, 0, 0, 0}, {2, red, 0, 0}};
    std::int32_t at = 0;
    return Settings_SetColourTheme(store_, set_, key, name, 2, colours, &at) == kOk;
  }
  std::int32_t Find(const char16_t* name) {
    std::int32_t at = -1;
    return Settings_FindColourThemeByName(store_, set_, name, &at) == kOk ? at : -1;
  }
  // As the colour page edits: the theme goes and comes back under its key.
  bool Change(const char16_t* name, std::uint8_t red) {
    const std::int32_t at = Find(name);
    if (at < 0) return false;
    const std::uint16_t key = Settings_ThemeKey(*set_, static_cast<std::uint32_t>(at));
    return Settings_DeleteColourTheme(store_, set_, at) == kOk && Add(name, red, key);
  }
  bool Delete(const char16_t* name) {
    const std::int32_t at = Find(name);
    return at >= 0 && Settings_DeleteColourTheme(store_, set_, at) == kOk;
  }
  StatusCode Write() {
    ColourThemeSet* set = set_;
    set_ = nullptr;
    return Settings_SaveColourThemes(store_, set, 1);
  }
  EngineObject* store() { return store_; }

 private:
  EngineObject* store_ = nullptr;
  ColourThemeSet* set_ = nullptr;
  bool ok_ = false;
};

// Four processes, twenty sessions each: every process deletes its four
// themes, changes its own theme four times and adds twelve. Every answer OK
// is in the file afterwards: 4 changed + 48 added themes, none deleted
// back, each with its own key, the changed ones under their first keys.
void SettingsThemes::ChangeThemesFromFourProcesses() {
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 4; ++k)
      Add(NumberedName("del", p, k).c_str(), 0, {{2, 1, 1, 1}});
    Add(NumberedName("chg", p).c_str(), 0, {{2, 1, 1, 1}});
  }
  ASSERT_EQ(Settings_SaveColourThemes(store_, set_, 1), kOk);
  set_ = nullptr;
  const auto before = StoredThemes();
  ASSERT_EQ(before.size(), 20u);

  RunProcessesAtOnce(4, [](int p) {
    int failures = 0;
    for (int j = 0; j < 20; ++j) {
      ThemeSession s;
      bool done = s.ok();
      if (j % 5 == 0) {
        done = done && s.Delete(NumberedName("del", p, j / 5).c_str());
      } else if (j % 5 == 1) {
        done = done && s.Change(NumberedName("chg", p).c_str(), static_cast<std::uint8_t>(j));
      } else {
        done = done && s.Add(NumberedName("add", p, j).c_str(), static_cast<std::uint8_t>(j));
      }
      if (!done || s.Write() != kOk) ++failures;
    }
    return failures;
  });

  const auto after = StoredThemes();
  std::map<std::uint16_t, std::u16string> byKey;
  for (const auto& [name, theme] : after)
    EXPECT_TRUE(byKey.emplace(theme.key, name).second) << "two themes under key " << theme.key;
  EXPECT_EQ(after.size(), 52u);
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(after.count(NumberedName("del", p, k)), 0u) << p << " " << k;
    const auto changed = after.find(NumberedName("chg", p));
    ASSERT_NE(changed, after.end()) << p;
    EXPECT_EQ(changed->second.key, before.at(NumberedName("chg", p)).key);
    EXPECT_EQ(changed->second.background.red, 16);  // its last change
    for (int j = 0; j < 20; ++j) {
      if (j % 5 < 2) continue;
      const auto added = after.find(NumberedName("add", p, j));
      ASSERT_NE(added, after.end()) << p << " " << j;
      EXPECT_EQ(added->second.background.red, j);
    }
  }
}
TEST_F(SettingsThemes, ProcessesChangingTheThemesAtOnceKeepEveryChange) {
  ChangeThemesFromFourProcesses();
}

// The same where the file system has no locks: the turn is the lock
// file's being there.
TEST_F(SettingsThemes, ProcessesChangingTheThemesAtOnceKeepEveryChangeWithoutLocks) {
  FileTurn_RefuseLocks(true);
  struct Restore {
    ~Restore() { FileTurn_RefuseLocks(false); }
  } restore;
  ChangeThemesFromFourProcesses();
}

// Two copies at a person's pace: A's set is loaded (its sheet open) while B
// adds, deletes and changes themes and writes.
TEST_F(SettingsThemes, ACopysEditsKeepWhatAnotherCopyWroteMeanwhile) {
  Add(u"Old", 0, {{2, 9, 9, 9}});
  Add(u"Kept", 0, {{2, 8, 8, 8}});
  ASSERT_EQ(Settings_SaveColourThemes(store_, set_, 1), kOk);
  set_ = nullptr;

  ThemeSession a;
  ASSERT_TRUE(a.ok());
  {
    ThemeSession b;
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(b.Add(u"B-theme", 0));  // blue stands for 0 red here
    ASSERT_TRUE(b.Delete(u"Old"));
    ASSERT_EQ(b.Write(), kOk);
  }
  const std::uint16_t bKey = StoredThemes().at(u"B-theme").key;
  ASSERT_TRUE(a.Add(u"A-theme", 200));
  ASSERT_EQ(a.Write(), kOk);
  const auto after = StoredThemes();
  ASSERT_EQ(after.count(u"B-theme"), 1u);
  ASSERT_EQ(after.count(u"A-theme"), 1u);
  EXPECT_EQ(after.count(u"Old"), 0u) << "a theme B deleted came back";
  EXPECT_EQ(after.at(u"B-theme").key, bKey);
  EXPECT_NE(after.at(u"A-theme").key, bKey);
  // B's document, which names B's key, still shows B's colours.
  ThemeColour pair[2];
  ASSERT_EQ(Settings_GetThemeColoursByKey(store_, bKey, pair), kOk);
  EXPECT_EQ(pair[1].red, 0);
}

// Changes that cannot be applied to the file as it is now are refused and
// told, theme by theme; the others are kept.
TEST_F(SettingsThemes, ChangesToThemesGoneOrNamesTakenMeanwhileAreRefusedAndTold) {
  Add(u"Old", 0, {{2, 9, 9, 9}});
  Add(u"Kept", 0, {{2, 8, 8, 8}});
  ASSERT_EQ(Settings_SaveColourThemes(store_, set_, 1), kOk);
  set_ = nullptr;
  const auto start = StoredThemes();

  ThemeSession a;
  ASSERT_TRUE(a.ok());
  {
    ThemeSession b;
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(b.Delete(u"Old"));
    ASSERT_TRUE(b.Add(u"Same", 50));
    ASSERT_EQ(b.Write(), kOk);
  }
  ASSERT_TRUE(a.Change(u"Old", 70));
  ASSERT_TRUE(a.Add(u"Same", 60));
  ASSERT_TRUE(a.Add(u"Fresh", 80));
  ASSERT_TRUE(a.Delete(u"Kept"));
  ThemeOutcome* outcomes = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(Settings_WriteColourThemes(a.store(), a.set(), &outcomes, &count), kOk);
  std::map<std::uint16_t, ThemeOutcome> bySetKey;
  for (std::uint32_t i = 0; i < count; ++i)
    bySetKey[outcomes[i].setKey] = outcomes[i];
  Engine_Free(outcomes);
  const auto after = StoredThemes();
  ASSERT_EQ(bySetKey.size(), 4u);
  const ThemeOutcome old = bySetKey.at(start.at(u"Old").key);
  EXPECT_EQ(old.fate, ThemeFate::Gone);
  EXPECT_EQ(old.fileKey, 0);
  const ThemeOutcome kept = bySetKey.at(start.at(u"Kept").key);
  EXPECT_EQ(kept.fate, ThemeFate::Deleted);
  int taken = 0, added = 0;
  for (const auto& [key, o] : bySetKey) {
    if (o.fate == ThemeFate::NameTaken) {
      ++taken;
      EXPECT_EQ(o.fileKey, 0);
    }
    if (o.fate == ThemeFate::Added) {
      ++added;
      EXPECT_EQ(o.fileKey, after.at(u"Fresh").key);
    }
  }
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(after.size(), 2u);  // B's "Same" and A's "Fresh"
  EXPECT_EQ(after.at(u"Same").background.red, 50);
  EXPECT_EQ(after.count(u"Old"), 0u);
  EXPECT_EQ(after.count(u"Kept"), 0u);
  // Slot 40 answers the refusal.
  {
    ThemeSession d;
    ASSERT_TRUE(d.ok());
    ThemeSession e;
    ASSERT_TRUE(e.ok());
    ASSERT_TRUE(d.Delete(u"Fresh"));
    ASSERT_EQ(d.Write(), kOk);
    ASSERT_TRUE(e.Change(u"Fresh", 3));
    EXPECT_EQ(e.Write(), kSettingsThemeLimit);
  }
  EXPECT_EQ(StoredThemes().count(u"Fresh"), 0u);
}

}  // namespace
