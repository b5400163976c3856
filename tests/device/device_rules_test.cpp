// The rules every device shares: colour precedence of text, backgrounds,
// fills, lines and boxes under plain mode and the colour theme, theme
// entries, face names, underline and bullet geometry, scroll values, and
// the keyed horizontal bars.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/device/device.h"

namespace {

// Equality over the red, green and blue channels alone; the fill, line and box checks compare
// through it, while the text check compares the first three bytes with memcmp.
bool Same(DeviceColour a, DeviceColour b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Each row gives a style, the plain flag and a theme, and the expected text and background
// decisions. Read together, the rows say: own colours apply only when their style bits are set; an
// active theme replaces both colours unless BackWins keeps the spec's own background; a suspended
// theme acts as no theme; plain mode drops every colour bit, and among these rows only
// PlainInverse yields a colour there, white text on black.
TEST(DeviceColours, TextAndBackgroundPrecedence) {
  using namespace DeviceFontStyle;
  const DeviceColour text{10, 20, 30}, back{40, 50, 60};
  const DeviceColour themeText{1, 2, 3}, themeBack{4, 5, 6};
  // The brace order is on, suspended, text, background, as the later field reads show; a default
  // DeviceTheme is off.
  DeviceTheme off, on{true, false, themeText, themeBack},
      suspended{true, true, themeText, themeBack};
  struct Case {
    const char* what;
    std::uint16_t style;
    bool plain;
    DeviceTheme theme;
    bool changeText;
    DeviceColour wantText;
    bool opaque;
    DeviceColour wantBack;
  } cases[] = {
      {"nothing asked", 0, false, off, false, {}, false, {}},
      {"own colours", TextColour | BackColour, false, off, true, text, true, back},
      {"theme wins over own", TextColour | BackColour, false, on, true, themeText, true, themeBack},
      {"background that wins", TextColour | BackWins, false, on, true, themeText, true, back},
      {"suspended theme", TextColour | BackColour, false, suspended, true, text, true, back},
      {"suspended, nothing own", 0, false, suspended, false, {}, false, {}},
      {"plain ignores colours", TextColour | BackWins, true, on, false, {}, false, {}},
      {"plain inverse", PlainInverse, true, off, true, {255, 255, 255}, true, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const DeviceFontSpec spec{DeviceFace::Serif, 10, c.style, text, back};
    const DeviceTextColours got = Device_TextColours(spec, c.plain, c.theme);
    EXPECT_EQ(got.changeText, c.changeText) << c.what;
    // The colour is compared only when its flag is set, so the empty {} expected in rows without a
    // change is never checked.
    if (c.changeText) {
      EXPECT_EQ(std::memcmp(&got.text, &c.wantText, 3), 0) << c.what;
    }
    EXPECT_EQ(got.opaque, c.opaque) << c.what;
    // The background likewise counts only when opaque is reported.
    if (c.opaque) {
      EXPECT_EQ(std::memcmp(&got.background, &c.wantBack, 3), 0) << c.what;
    }
  }
}

// Fills and lines part ways under a suspended theme: a fill keeps the theme background even when a
// colour is given, while a line goes back to the given colour. Plain mode wins over the theme in
// both, giving the window colour for fills and black for lines; a null line colour is black.
TEST(DeviceColours, FillsAndLines) {
  const DeviceColour given{7, 8, 9};
  const DeviceTheme off, on{true, false, {1, 2, 3}, {4, 5, 6}},
      suspended{true, true, {1, 2, 3}, {4, 5, 6}};
  EXPECT_TRUE(Same(Device_FillColour(&given, false, off), given));
  // A null colour is the window colour, except that a theme colours it: the
  // text view clears its bands with a null colour.
  EXPECT_TRUE(Same(Device_FillColour(nullptr, false, off), kDeviceWindowColour));
  EXPECT_TRUE(Same(Device_FillColour(nullptr, false, on), on.background));
  // Plain mode overrides the theme for a null colour as well as for a given one.
  EXPECT_TRUE(Same(Device_FillColour(nullptr, true, on), kDeviceWindowColour));
  EXPECT_TRUE(Same(Device_FillColour(&given, true, on), kDeviceWindowColour));
  EXPECT_TRUE(Same(Device_FillColour(&given, false, suspended), on.background));  // fills keep it
  EXPECT_TRUE(Same(Device_LineColour(&given, false, off), given));
  EXPECT_TRUE(Same(Device_LineColour(nullptr, false, off), kDeviceBlack));
  // With an active theme a given line colour is replaced by the theme's text colour.
  EXPECT_TRUE(Same(Device_LineColour(&given, false, on), on.text));
  EXPECT_TRUE(Same(Device_LineColour(&given, false, suspended), given));
  EXPECT_TRUE(Same(Device_LineColour(&given, true, on), kDeviceBlack));
}

// Box rules in one table: an active theme drops the fill and frames in the theme text colour;
// plain mode fills with the window colour only when a fill was asked for, and frames black; a
// missing frame colour becomes black; a suspended theme leaves both own colours.
TEST(DeviceColours, BoxFillAndFrame) {
  const DeviceColour frame{7, 8, 9}, fill{70, 80, 90};
  const DeviceTheme off, on{true, false, {1, 2, 3}, {4, 5, 6}},
      suspended{true, true, {1, 2, 3}, {4, 5, 6}};
  // Pointers let a row pass nullptr for the frame or the fill; filled tells whether wantFill is to
  // be checked.
  struct Case {
    const char* what;
    const DeviceColour* frame;
    const DeviceColour* fill;
    bool plain;
    DeviceTheme theme;
    bool filled;
    DeviceColour wantFill, wantFrame;
  } cases[] = {
      {"own colours", &frame, &fill, false, off, true, fill, frame},
      {"frame only", &frame, nullptr, false, off, false, {}, frame},
      {"fill with a null frame: black frame", nullptr, &fill, false, off, true, fill, kDeviceBlack},
      {"plain: white fill, black frame", &frame, &fill, true, on, true, kDeviceWindowColour,
       kDeviceBlack},
      {"plain without fill", &frame, nullptr, true, off, false, {}, kDeviceBlack},
      {"theme: no fill, theme frame", &frame, &fill, false, on, false, {}, on.text},
      {"suspended theme: own colours", &frame, &fill, false, suspended, true, fill, frame},
  };
  for (const auto& c : cases) {
    const DeviceBoxColours got = Device_BoxColours(c.frame, c.fill, c.plain, c.theme);
    EXPECT_EQ(got.filled, c.filled) << c.what;
    // The fill colour is checked only when a fill is reported.
    if (c.filled) {
      EXPECT_TRUE(Same(got.fill, c.wantFill)) << c.what;
    }
    EXPECT_TRUE(Same(got.frame, c.wantFrame)) << c.what;
  }
}

// Device_SetTheme takes a two-entry array here, each entry a slot and a colour: slot 1 sets the
// text, slot 2 the background, and other slots are skipped. Any colour not named returns to the
// DeviceTheme default, so successive themes do not build on each other.
TEST(DeviceColours, ThemeEntries) {
  DeviceTheme theme;
  // Entries may come in either order; here the background entry is first.
  const DeviceThemeEntry both[2] = {{2, {1, 2, 3}}, {1, {9, 9, 9}}};
  Device_SetTheme(&theme, both);
  EXPECT_TRUE(theme.on);
  EXPECT_TRUE(Same(theme.background, {1, 2, 3}));
  EXPECT_TRUE(Same(theme.text, {9, 9, 9}));
  // A later theme with one entry (and an unknown slot) takes the default for
  // the other colour, not the earlier theme's.
  theme.suspended = true;
  // Slot 7 is neither colour slot, so only the text colour changes and the background falls back
  // to the default.
  const DeviceThemeEntry textOnly[2] = {{1, {5, 5, 5}}, {7, {6, 6, 6}}};
  Device_SetTheme(&theme, textOnly);
  EXPECT_TRUE(Same(theme.text, {5, 5, 5}));
  EXPECT_TRUE(Same(theme.background, DeviceTheme{}.background));
  EXPECT_TRUE(theme.suspended);  // suspension is its own property
  // A null entry array switches the theme off and restores the default colours.
  Device_SetTheme(&theme, nullptr);
  EXPECT_FALSE(theme.on);
  EXPECT_TRUE(Same(theme.text, DeviceTheme{}.text));
  Device_SetTheme(nullptr, both);  // no record: nothing happens
}

// Device_FaceName returns the slot it accepts, or -1, and writes the name length. 0xFFFF is taken
// as slot 0, and slots 1, 2, 3 and 5 are taken as given; slot 0 itself, 6 and 0xFFFE are refused.
// The length is capped at 31, so the 36-character name reports 31, and an empty or null name
// reports 0.
TEST(DeviceFaces, SlotsAndNameLength) {
  const char16_t* longName = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij";  // 36 characters
  struct Case {
    std::uint16_t slot;
    const char16_t* name;
    int wantSlot;
    std::uint32_t wantLength;
  } cases[] = {
      {0xFFFF, u"Sans", 0, 4}, {1, u"Serif", 1, 5},   {5, longName, 5, 31},  // kept to 31
      {3, u"", 3, 0},          {2, nullptr, 2, 0},    {0, u"x", -1, 0},
      {6, u"x", -1, 0},        {0xFFFE, u"x", -1, 0},
  };
  for (const auto& c : cases) {
    // The length is reset for each row and checked only where the slot is accepted.
    std::uint32_t length = 0;
    EXPECT_EQ(Device_FaceName(DeviceFaceName{c.slot, c.name}, &length), c.wantSlot) << c.slot;
    if (c.wantSlot >= 0) {
      EXPECT_EQ(length, c.wantLength) << c.slot;
    }
  }
}

// Descent 2 gives 1, the band one pixel below the baseline that the dotted underline in the device
// tests lands on, and descent 5 gives 2 whether or not Advance is set. A descent of 0 and Bottom
// alignment both give -1; Top alignment gives kDeviceNoUnderline.
TEST(DeviceGeometry, UnderlineOffsetAndBullet) {
  using namespace DeviceTextAlign;
  EXPECT_EQ(Device_UnderlineOffset(Baseline, 2), 1);
  EXPECT_EQ(Device_UnderlineOffset(Baseline, 0), -1);
  EXPECT_EQ(Device_UnderlineOffset(Baseline | Advance, 5), 2);
  EXPECT_EQ(Device_UnderlineOffset(Bottom, 5), -1);
  EXPECT_EQ(Device_UnderlineOffset(Top, 5), kDeviceNoUnderline);
  // For x 100, y 50 and size 16 the box spans x 100 to 106 and y 41 to 47, that is (x, y - 9, x +
  // 6, y - 3), the same square the list-marker test finds for a 16-pixel ascent.
  const DeviceRect box = Device_BulletBox(100, 50, 16);
  EXPECT_EQ(box.left, 100);
  EXPECT_EQ(box.top, 41);
  EXPECT_EQ(box.right, 106);
  EXPECT_EQ(box.bottom, 47);
  // Edges that would leave the 16-bit range saturate: a top far below -32000 becomes INT16_MIN and
  // a right edge past 32767 becomes INT16_MAX.
  const DeviceRect huge = Device_BulletBox(32000, -32000, 0x7FFFFFFF);
  EXPECT_EQ(huge.top, INT16_MIN);
  EXPECT_EQ(huge.right, INT16_MAX);
}

// Device_ScrollValues clamps the page end to the maximum and the position to the page end, and the
// page is what lies between them. Traced: (0, 100, 1000) keeps position 0 with page 100 and a bar
// maximum of 901, one more than 1000 - 100; (500, 400, 1000) pulls the position back to 400 with
// page 0, and the bar then runs to 1000. Bar figures above the signed 32-bit range stop at
// 0x7FFFFFFF, as the last row shows.
TEST(DeviceScrollRules, ValuesAreClampedAndMappedToABar) {
  struct Case {
    std::uint32_t position, pageEnd, maximum;
    std::uint32_t wantPosition, wantPage;
    int barMaximum, barValue;
  } cases[] = {
      {0, 100, 1000, 0, 100, 901, 0},
      {950, 1050, 1000, 950, 50, 951, 950},  // page end clamped to the maximum
      {500, 400, 1000, 400, 0, 1000, 400},   // position beyond the page end: empty page
      {0, 0, 0, 0, 0, 0, 0},
      {0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, 1, 0},
      {0x90000000, 0x90000010, 0xFFFFFFFF, 0x90000000, 16, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    const DeviceScroll v = Device_ScrollValues(c.position, c.pageEnd, c.maximum);
    EXPECT_EQ(v.position, c.wantPosition);
    EXPECT_EQ(v.page, c.wantPage);
    EXPECT_EQ(v.barMaximum, c.barMaximum) << c.position << " " << c.pageEnd;
    EXPECT_EQ(v.barValue, c.barValue);
  }
}

// The key table has 32 slots. Acquire hands out the lowest free slot, refuses kNoHScrollKey, and
// refuses once every slot is taken; Find maps a key back to its slot and SlotOfControl maps a
// control id to one, both giving -1 for a free slot.
TEST(DeviceScrollRules, ThirtyTwoKeyedBars) {
  DeviceHScrollKeys keys;
  EXPECT_EQ(keys.First(), -1);
  EXPECT_EQ(keys.Acquire(kNoHScrollKey), -1);
  for (std::uint32_t k = 0; k < 32; ++k)
    ASSERT_EQ(keys.Acquire(1000 + k), static_cast<int>(k));
  EXPECT_EQ(keys.Acquire(5000), -1);  // a 33rd
  EXPECT_EQ(keys.InUse(), 32);
  EXPECT_EQ(keys.Find(1007), 7);
  // Control ids start at 50000 for slot 0, so 50007 is slot 7, while 49999 and 50032 lie outside
  // the 32 ids.
  EXPECT_EQ(keys.SlotOfControl(50007), 7);
  // Releasing slot 7 makes both its key and its control id unknown.
  keys.Release(7);
  EXPECT_EQ(keys.Find(1007), -1);
  EXPECT_EQ(keys.SlotOfControl(50007), -1);
  EXPECT_EQ(keys.SlotOfControl(49999), -1);
  EXPECT_EQ(keys.SlotOfControl(50032), -1);
  EXPECT_EQ(keys.Acquire(77), 7);  // the first free slot is reused
  EXPECT_EQ(keys.KeyAt(7), 77u);
  EXPECT_EQ(keys.Find(kNoHScrollKey), -1);  // a free slot is never found as a key
}

// Device_TabRoom gives the distance from x to the next multiple of the stop, and a whole stop when
// x is already on one. Negative x counts the same way, so -1 has 1 to go and -40 a whole 40;
// 100000 with stops of 7 sits 5 past a stop (7 × 14285 = 99995) and has 2 to go. A stop of zero or
// less gives no room.
TEST(DeviceGeometry, TabRoomReachesTheNextStop) {
  struct Case {
    // x is 64-bit while the stop and the room are 32-bit.
    std::int64_t x;
    std::int32_t stop, room;
  } cases[] = {
      // From a stop a TAB goes a whole stop on; from between stops, to the
      // next one.
      {0, 40, 40},
      {40, 40, 40},
      {39, 40, 1},
      {41, 40, 39},
      {100000, 7, 2},
      // Left of where the stops start.
      {-1, 40, 1},
      {-40, 40, 40},
      // No stops: no room.
      {5, 0, 0},
      {5, -3, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Device_TabRoom(c.x, c.stop), c.room) << c.x << " " << c.stop;
  using namespace DeviceTextAlign;
  // Device_TabStart gives where tab counting starts: under left alignment, with 50 and 10, the
  // difference 40; under centre or right alignment 0, the text's own start.
  EXPECT_EQ(Device_TabStart(Left | Baseline, 50, 10), 40);
  EXPECT_EQ(Device_TabStart(Centre, 50, 10), 0);
  EXPECT_EQ(Device_TabStart(Right | Advance, 50, 10), 0);
}

}  // namespace
