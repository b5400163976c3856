// Preferences and window state: defaults, the checksum against zlib, the load
// rules for foreign, damaged, short and old records, the placement rule, and
// the merge of a record that two copies of the program changed.
#include "app/core/prefs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <variant>

namespace {

// The settings key in memory; a value keeps the type it was written with.
class MemoryStore : public KeyValueStore {
 public:
  using Value = std::variant<std::vector<std::uint8_t>, std::uint32_t, std::string>;
  std::map<std::string, Value> values;
  bool exists = true;
  bool refuseWrites = false;

  bool Exists() const override { return exists; }
  bool ReadBinary(std::string_view k, std::string_view n,
                  std::vector<std::uint8_t>* out) const override {
    return Read(k, n, out);
  }
  bool ReadU32(std::string_view k, std::string_view n, std::uint32_t* out) const override {
    return Read(k, n, out);
  }
  bool ReadString(std::string_view k, std::string_view n, std::string* out) const override {
    return Read(k, n, out);
  }
  bool WriteBinary(std::string_view k, std::string_view n, const std::uint8_t* data,
                   std::size_t size) override {
    return Write(k, n, std::vector<std::uint8_t>(data, data + size));
  }
  bool WriteU32(std::string_view k, std::string_view n, std::uint32_t v) override {
    return Write(k, n, v);
  }
  bool WriteString(std::string_view k, std::string_view n, std::string_view v) override {
    return Write(k, n, std::string(v));
  }

 private:
  static std::string Key(std::string_view k, std::string_view n) {
    return std::string(k) + "/" + std::string(n);
  }
  template <class T>
  bool Read(std::string_view k, std::string_view n, T* out) const {
    const auto it = values.find(Key(k, n));
    if (it == values.end() || !std::holds_alternative<T>(it->second)) return false;
    *out = std::get<T>(it->second);
    return true;
  }
  bool Write(std::string_view k, std::string_view n, Value v) {
    if (refuseWrites) return false;
    values[Key(k, n)] = std::move(v);
    exists = true;
    return true;
  }
};

Preferences Defaults() {
  Preferences p;
  Prefs_SetDefaults(&p);
  return p;
}

std::vector<std::uint8_t> Stored(const Preferences& p, std::size_t size) {
  return std::vector<std::uint8_t>(p.bytes.begin(), p.bytes.begin() + size);
}

TEST(Prefs, DefaultsAndTheChecksumAgreeWithZlib) {
  Preferences p = Defaults();
  EXPECT_EQ(p.version(), 4u);
  EXPECT_EQ(p.localSettingsLimitKB(), 1000);
  EXPECT_EQ(p.regionPercent(3), 25);
  EXPECT_EQ(p.keyDown(), 2);
  EXPECT_EQ(p.fontFace(2), u"Times New Roman");
  EXPECT_EQ(p.lastCategory(), 0xFFFF);
  p.setDefaultEncoding(2252);
  // The register is seeded and never inverted; zlib inverts on the way in and
  // out, so it is given and answers the complements.
  const std::uint32_t zlib =
      ~static_cast<std::uint32_t>(crc32(~kPrefsChecksumSeed, p.bytes.data() + 4, kPrefsSize - 4));
  EXPECT_EQ(Prefs_Checksum(p), zlib);
  EXPECT_EQ(Prefs_Checksum(p), 0xB4BF77E4u);
}

TEST(Prefs, SaveAndLoadKeepEveryByteIncludingReservedOnes) {
  MemoryStore store;
  Preferences p = Defaults();
  p.bytes[100] = 0x5A;  // reserved
  p.setSearchText(u"word \u20AC");
  p.setSaveMode(1);
  ASSERT_TRUE(Prefs_Save(store, &p));
  Preferences back;
  Prefs_Load(store, &back);
  EXPECT_EQ(back.bytes, p.bytes);
  EXPECT_EQ(back.searchText(), u"word \u20AC");
}

TEST(Prefs, LoadFallsBackToDefaultsForForeignOrDamagedRecords) {
  Preferences saved = Defaults();
  saved.setSaveMode(2);
  MemoryStore reference;
  ASSERT_TRUE(Prefs_Save(reference, &saved));
  const std::vector<std::uint8_t> good = std::get<0>(reference.values["Settings/Preferences"]);

  struct Case {
    const char* what;
    std::function<void(MemoryStore&)> prepare;
    bool defaults;
  };
  auto put = [](MemoryStore& s, std::vector<std::uint8_t> v) {
    s.values["Settings/Preferences"] = std::move(v);
  };
  const Case cases[] = {
      {"missing", [](MemoryStore&) {}, true},
      {"intact", [&](MemoryStore& s) { put(s, good); }, false},
      {"one byte changed after the checksum",
       [&](MemoryStore& s) {
         auto v = good;
         v[700] ^= 1;
         put(s, v);
       },
       true},
      {"519 bytes",
       [&](MemoryStore& s) {
         put(s, {good.begin(), good.begin() + 519});
       },
       true},
      {"longer than the record",
       [&](MemoryStore& s) {
         auto v = good;
         v.push_back(0);
         put(s, v);
       },
       true},
      {"version 0",
       [&](MemoryStore& s) {
         auto v = good;
         v[4] = 0;
         put(s, v);
       },
       true},
      {"not binary", [](MemoryStore& s) { s.values["Settings/Preferences"] = std::string("x"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStore store;
    c.prepare(store);
    Preferences p;
    p.bytes.fill(0xEE);
    Prefs_Load(store, &p);
    EXPECT_EQ(p.saveMode(), c.defaults ? 0 : 2);
    if (c.defaults) {
      EXPECT_EQ(p.bytes, Defaults().bytes);
    }
  }
}

TEST(Prefs, ShortRecordsKeepWhatWasReadAndZeroTheRest) {
  Preferences old = Defaults();
  old.setVersion(2);
  old.bytes[590] = 0x77;  // beyond a 600-byte record: must come back as 0
  old.bytes[599] = 0x42;
  MemoryStore store;
  store.values["Settings/Preferences"] = Stored(old, 600);
  Preferences p;
  Prefs_Load(store, &p);
  EXPECT_EQ(p.version(), 2u);  // kept until the next save
  EXPECT_EQ(p.bytes[599], 0x42);
  EXPECT_EQ(p.bytes[700], 0);
}

// The 8-bit search text of a version-1 record (bytes 18..49) is read as
// windows-1252, not widened as a signed byte: that would turn every byte
// from 0x80 on into U+FF80..U+FFFF (halfwidth forms and non-characters), so
// "café" would come back as "caf" and a halfwidth arrow (U+FFE9).
TEST(Prefs, VersionOneSearchTextIsReadAsWindows1252) {
  struct Case {
    std::string narrow;  // the 32 bytes at offset 18, NUL-padded
    std::u16string text;
  };
  const Case cases[] = {
      {"caf\xE9 \x80", u"caf\u00E9 \u20AC"},             // é and the euro sign
      {"\x9F\xFF\xA0|", u"\u0178\u00FF\u00A0|"},         // Ÿ, ÿ, no-break space
      {"a\x81z", u"a\uFFFDz"},                           // 0x81 has no character
      {std::string(32, 'q'), std::u16string(31, u'q')},  // no NUL: the first 31
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "narrow text of " << c.narrow.size() << " bytes");
    Preferences v1 = Defaults();
    v1.setVersion(1);
    v1.setSearchText(u"stale");
    std::memcpy(v1.bytes.data() + 18, c.narrow.data(), c.narrow.size());
    MemoryStore store;
    store.values["Settings/Preferences"] = Stored(v1, 520);
    Preferences p;
    Prefs_Load(store, &p);
    EXPECT_EQ(p.searchText(), c.text);
    EXPECT_EQ(p.U16(544), 0);
    EXPECT_EQ(p.version(), 1u);
  }
}

TEST(Prefs, WindowStateValuesAreTakenOnlyWhenWellFormed) {
  struct Case {
    const char* main;
    bool taken;
  };
  const Case cases[] = {
      {"10,20,300,400", true},
      {"-5,0,100,100", true},
      {" 1, 2, 3, 4", true},
      {"10,20,300", false},
      {"10,20,300,400,5", false},
      {"a,b,c,d", false},
      {"1", false},
      {"", false},
      {"1,2,3,99999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    MemoryStore store;
    store.values["WindowState/Main"] = std::string(c.main);
    store.values["WindowState/Flags"] = std::string("7");  // wrong type: ignored
    WindowState s;
    Prefs_InitWindowState(&s);
    Prefs_LoadWindowState(store, &s);
    EXPECT_EQ(s.x != -1 || s.width != -1, c.taken);
    EXPECT_EQ(s.flags, 0u);
  }
  MemoryStore store;
  WindowState s{5, 11, 12, 640, 480, 3};
  ASSERT_TRUE(Prefs_SaveWindowState(store, s));
  EXPECT_EQ(std::get<std::string>(store.values["WindowState/Main"]), "11,12,640,480");
  WindowState back;
  Prefs_LoadWindowState(store, &back);
  EXPECT_EQ(back.flags, 5u);
  EXPECT_EQ(back.height, 480);
  EXPECT_EQ(back.browseFilter, 3);
}

TEST(Prefs, SavedWindowRectangleIsUsedOnlyInsideTheWorkArea) {
  const ScreenRect area{0, 0, 1920, 1080};
  struct Case {
    WindowState s;
    bool usable;
  };
  const Case cases[] = {
      {{0, 10, 10, 800, 600, 0}, true},    {{0, 10, 10, 99, 600, 0}, false},
      {{0, 10, 10, 800, 99, 0}, false},    {{0, -1, 10, 800, 600, 0}, false},
      {{0, 1900, 10, 800, 600, 0}, true},  {{0, 1901, 10, 800, 600, 0}, false},
      {{0, 10, 1061, 800, 600, 0}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Prefs_WindowRectUsable(c.s, area), c.usable) << c.s.x << "," << c.s.y;
}

TEST(Prefs, LoadAllSettlesTheDefaultEncoding) {
  MemoryStore store;
  store.exists = false;
  Preferences p;
  WindowState s;
  Prefs_LoadAll(store, &p, &s);
  EXPECT_NE(p.defaultEncoding(), 0);  // the locale's, or windows-1252
  EXPECT_EQ(s.width, -1);

  Preferences kept = Defaults();
  kept.setDefaultEncoding(2252);
  ASSERT_TRUE(Prefs_Save(store, &kept));
  Prefs_LoadAll(store, &p, &s);
  EXPECT_EQ(p.defaultEncoding(), 2252);

  kept.setDefaultEncoding(9999);  // not a charset the converter offers
  ASSERT_TRUE(Prefs_Save(store, &kept));
  Prefs_LoadAll(store, &p, &s);
  EXPECT_NE(p.defaultEncoding(), 9999);
  EXPECT_NE(p.defaultEncoding(), 0);

  store.refuseWrites = true;
  EXPECT_FALSE(Prefs_SaveAll(store, &p, s));
}

// The merge of the Preferences record: from one record as both copies
// loaded it, this copy's edits (mine) and the other copy's (theirs, stored in
// between); the expected record is the loaded one with the edits written
// out by hand, sealed as a save seals it, and compared byte for byte.
TEST(Prefs, MergeTakesEachFieldThisCopyChangedAndTheOthersFromTheFile) {
  Preferences loaded = Defaults();
  loaded.setDefaultEncoding(2252);
  loaded.setFlags(0x0006);
  loaded.setSearchText(u"plum");
  loaded.setSearchOptions(1);
  MemoryStore sealer;
  ASSERT_TRUE(Prefs_Save(sealer, &loaded));

  using Edit = std::function<void(Preferences&)>;
  struct Case {
    const char* what;
    Edit mine, theirs, expected;
  };
  const Edit none = [](Preferences&) {};
  const Case cases[] = {
      {"two options, one each", [](Preferences& p) { p.setSaveMode(2); },
       [](Preferences& p) { p.setAutoScrollSpeed(7); },
       [](Preferences& p) {
         p.setSaveMode(2);
         p.setAutoScrollSpeed(7);
       }},
      {"one option changed by both: this copy's", [](Preferences& p) { p.setSaveMode(1); },
       [](Preferences& p) { p.setSaveMode(2); }, [](Preferences& p) { p.setSaveMode(1); }},
      {"nothing changed here: the file's", none,
       [](Preferences& p) {
         p.setKeys(0, 3, 1, 2);
         p.setLastCategory(4);
       },
       [](Preferences& p) {
         p.setKeys(0, 3, 1, 2);
         p.setLastCategory(4);
       }},
      // 0x0006 becomes 0x000E here (bit 3 set) and 0x0004 there (bit 1
      // cleared): 0x000C keeps both.
      {"option bits of flags, bit by bit", [](Preferences& p) { p.setFlags(0x000E); },
       [](Preferences& p) { p.setFlags(0x0004); }, [](Preferences& p) { p.setFlags(0x000C); }},
      {"option bits of the scroll flags", [](Preferences& p) { p.setScrollFlags(1); },
       [](Preferences& p) { p.setScrollFlags(2); }, [](Preferences& p) { p.setScrollFlags(3); }},
      // Heights from two copies would not add up to 100.
      {"the tap regions as one field",
       [](Preferences& p) {
         p.setRegion(0, 40, 3);
         p.setRegion(1, 10, 0);
       },
       [](Preferences& p) {
         p.setRegion(2, 10, 1);
         p.setRegion(3, 40, 5);
       },
       [](Preferences& p) {
         p.setRegion(0, 40, 3);
         p.setRegion(1, 10, 0);
       }},
      // Only the heights here, only an action there: still one field, so
      // the other copy's action goes with the rest of its regions.
      {"the tap regions' heights and actions together",
       [](Preferences& p) {
         p.setRegion(0, 10, 0);
         p.setRegion(1, 40, 0);
       },
       [](Preferences& p) { p.setRegion(3, 25, 4); },
       [](Preferences& p) {
         p.setRegion(0, 10, 0);
         p.setRegion(1, 40, 0);
       }},
      // Byte by byte, "Verdana Pro" over "Georgia" would give "Georgia Pro".
      {"a font face as one field", [](Preferences& p) { p.setFontFace(1, u"Verdana Pro"); },
       [](Preferences& p) {
         p.setFontFace(1, u"Georgia");
         p.setFontFace(2, u"Gentium");
       },
       [](Preferences& p) {
         p.setFontFace(1, u"Verdana Pro");
         p.setFontFace(2, u"Gentium");
       }},
      // The same for the last face: "Courier New Bold" here, "Menlo" there
      // would give "Menlo" with " Bold" left in its unused bytes.
      {"the fourth font face as one field",
       [](Preferences& p) { p.setFontFace(4, u"Courier New Bold"); },
       [](Preferences& p) {
         p.setFontFace(4, u"Menlo");
         p.setFontFace(3, u"Gentium");
       },
       [](Preferences& p) {
         p.setFontFace(4, u"Courier New Bold");
         p.setFontFace(3, u"Gentium");
       }},
      // A search for "apple" here without options; "pear", matching case,
      // there: the search is this copy's, options and text together.
      {"the last search as one field", [](Preferences& p) { p.setSearchText(u"apple"); },
       [](Preferences& p) {
         p.setSearchText(u"pear");
         p.setSearchOptions(3);
       },
       [](Preferences& p) { p.setSearchText(u"apple"); }},
      {"the last search's options alone", [](Preferences& p) { p.setSearchOptions(5); },
       [](Preferences& p) { p.setLastAnnotationColour(6); },
       [](Preferences& p) {
         p.setSearchOptions(5);
         p.setLastAnnotationColour(6);
       }},
      {"reserved bytes, each by itself", [](Preferences& p) { p.bytes[100] = 0x5A; },
       [](Preferences& p) { p.bytes[101] = 0x33; },
       [](Preferences& p) {
         p.bytes[100] = 0x5A;
         p.bytes[101] = 0x33;
       }},
  };
  auto stored = [](Preferences p, const Edit& edit) {
    edit(p);
    MemoryStore s;
    EXPECT_TRUE(Prefs_Save(s, &p));
    return std::get<std::vector<std::uint8_t>>(s.values["Settings/Preferences"]);
  };
  const std::vector<std::uint8_t> base = stored(loaded, none);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Preferences merged;
    ASSERT_TRUE(Prefs_Merge(base, stored(loaded, c.mine), stored(loaded, c.theirs), &merged));
    const std::vector<std::uint8_t> expected = stored(loaded, c.expected);
    std::vector<std::size_t> wrong;  // the offsets of the bytes that differ
    for (std::size_t i = 0; i < kPrefsSize; ++i)
      if (merged.bytes[i] != expected[i]) wrong.push_back(i);
    EXPECT_EQ(wrong, std::vector<std::size_t>{});
  }
}

// Records that are not whole: a base that is not one of ours counts as the
// defaults this copy loaded; a file's record that is damaged gives way to
// this copy's whole; an older, shorter one is merged as it loads; a record of
// this copy that is not one of ours is not merged at all.
TEST(Prefs, MergeOfRecordsThatAreNotWhole) {
  Preferences defaults = Defaults();
  defaults.setDefaultEncoding(2252);  // settled at load, in both copies
  MemoryStore sealer;
  ASSERT_TRUE(Prefs_Save(sealer, &defaults));
  auto record = [](const Preferences& p, std::size_t size = kPrefsSize) { return Stored(p, size); };

  // Both copies started without a file: this one settled the encoding only,
  // the other chose "never save".
  Preferences theirs = defaults;
  theirs.setSaveMode(2);
  ASSERT_TRUE(Prefs_Save(sealer, &theirs));
  Preferences merged;
  ASSERT_TRUE(Prefs_Merge({}, record(defaults), record(theirs), &merged));
  EXPECT_EQ(merged.bytes, theirs.bytes);

  // The file's record damaged: this copy's, whole.
  Preferences mine = defaults;
  mine.setAutoScrollSpeed(12);
  ASSERT_TRUE(Prefs_Save(sealer, &mine));
  std::vector<std::uint8_t> damaged = record(theirs);
  damaged[700] ^= 1;
  ASSERT_TRUE(Prefs_Merge(record(defaults), record(mine), damaged, &merged));
  EXPECT_EQ(merged.bytes, mine.bytes);
  ASSERT_TRUE(Prefs_Merge(record(defaults), record(mine), {}, &merged));
  EXPECT_EQ(merged.bytes, mine.bytes);

  // An older record of 600 bytes (version 2) in the file, with a speed and a
  // save mode of its own: the speed is this copy's, the save mode the
  // file's, and the result a whole record of version 4 that loads.
  Preferences old = defaults;
  old.setVersion(2);
  old.setAutoScrollSpeed(3);
  old.setSaveMode(1);
  ASSERT_TRUE(Prefs_Merge(record(defaults), record(mine), record(old, 600), &merged));
  Preferences expected = mine;
  expected.setSaveMode(1);
  ASSERT_TRUE(Prefs_Save(sealer, &expected));
  EXPECT_EQ(merged.bytes, expected.bytes);
  MemoryStore store;
  store.values["Settings/Preferences"] = record(merged);
  Preferences back;
  Prefs_Load(store, &back);
  EXPECT_EQ(back.bytes, expected.bytes);

  // This copy's record not one of ours: nothing merged, nothing given.
  merged.bytes.fill(0xEE);
  EXPECT_FALSE(Prefs_Merge(record(defaults), record(mine, 10), record(theirs), &merged));
  EXPECT_EQ(merged.bytes[0], 0xEE);
}

}  // namespace

// The recent-files list merged entry by entry. Lists are letters, most recent
// first; the limit 4 unless said. Each expected list worked out by hand.
TEST(Prefs, RecentListsMergeByTheirEntries) {
  auto list = [](std::string_view letters) {
    std::vector<std::string> out;
    for (char c : letters)
      out.emplace_back(1, c);
    return out;
  };
  struct Case {
    const char* what;
    std::string_view base, mine, theirs, merged;
    std::size_t limit = 4;
  };
  const Case cases[] = {
      {"both opened one", "ab", "xab", "yab", "xyab"},
      {"mine opened two, in order", "ab", "yxab", "zab", "yxza"},
      {"nothing changed here: theirs", "ab", "ab", "zab", "zab"},
      {"mine reopened an older one", "abc", "cab", "zabc", "czab"},
      {"mine removed one that theirs still has", "abc", "ac", "zabc", "zac"},
      {"theirs removed one that mine kept", "abc", "xabc", "ac", "xac"},
      {"theirs removed one that mine reopened", "abc", "cab", "ab", "cab"},
      {"the oldest fell off mine's end: not removed", "abcd", "xabc", "bcd", "xbcd"},
      {"everything fell off mine's end", "abcd", "wxyz", "abcd", "wxyz"},
      {"removed while full", "abcd", "abd", "abcd", "abd"},
      {"the limit counts the merged list", "ab", "xab", "yzab", "xyza"},
      {"from no list", "", "x", "y", "xy"},
      {"the list went elsewhere", "ab", "xab", "", "x"},
      {"a smaller limit", "ab", "xab", "yab", "xy", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Prefs_MergeRecent(list(c.base), list(c.mine), list(c.theirs), c.limit),
              list(c.merged));
  }
}
