/*
 * Converts between the options dialog's values and what is stored: a document's display and
 * location flags, its encoding and its theme key, and the program-wide preferences. Options_CopyIn
 * fills OptionsValues from the preferences and one document. Options_CopyBackToDocument, or
 * Options_CopyBackToPrefs when no document is involved, writes the values back and reports what
 * changed so the caller knows what to redraw. List indexes read or written here go through InList,
 * so a stored value outside its list becomes that list's default.
 */
#include "app/core/options_values.h"

#include <algorithm>

#include "app/core/display_flags.h"
#include "engine/runtime/dict.h"

namespace {

// A list index as read: the default item when the stored value is not one.
int InList(int value, int count, int fallback = 0) {
  // For example, InList(5, 3) gives 0, and InList(-1, 10, 4) gives 4.
  return value >= 0 && value < count ? value : fallback;
}

}  // namespace

void Options_DisplayFromFlags(std::uint16_t f, OptionsValues* v) noexcept {
  // The size index is the low bits under SizeMask. An index past the list of sizes reads as the
  // default size.
  v->sizeIndex = InList(f & DisplayFlag::SizeMask, kOptionsTextSizes, kOptionsDefaultTextSize);
  v->sizeMode = (f & DisplayFlag::AbsoluteSizes) ? 1 : 0;
  v->bold = (f & DisplayFlag::AllBold) ? 1 : 0;
  // AllLayoutOff outranks TableLayoutOff: whenever it is set the layout reads as 2, whatever the
  // table bit says.
  v->layout = (f & DisplayFlag::AllLayoutOff) ? 2 : ((f & DisplayFlag::TableLayoutOff) ? 1 : 0);
  v->alignment = (f & DisplayFlag::AlignRight) ? 1 : 0;
}

std::uint16_t Options_DisplayFlags(const OptionsValues& v) noexcept {
  std::uint16_t f =
      static_cast<std::uint16_t>(InList(v.sizeIndex, kOptionsTextSizes, kOptionsDefaultTextSize));
  if (v.sizeMode == 1) f |= DisplayFlag::AbsoluteSizes;
  if (v.bold != 0) f |= DisplayFlag::AllBold;
  if (v.layout == 1) f |= DisplayFlag::TableLayoutOff;
  // Layout 2 sets both bits, so reading the flags back gives 2 again.
  if (v.layout == 2) f |= DisplayFlag::TableLayoutOff | DisplayFlag::AllLayoutOff;
  if (v.alignment == 1) f |= DisplayFlag::AlignRight;
  return f;
}

std::uint16_t Options_LocationFlags(const OptionsValues& v) noexcept {
  // Only indexes 0 to 2 fit; any other location is stored as 0 in the shown bits.
  std::uint16_t f = static_cast<std::uint16_t>(InList(v.location, 3) << LocationFlag::ShownShift);
  if (v.fullScreenBar) f |= LocationFlag::FullScreenBar;
  return f;
}

OptionsDocument Options_FrameDocument(const Preferences& p) noexcept {
  OptionsDocument d;
  d.displayFlags = p.defaultDisplayFlags();
  d.locationFlags = p.defaultLocationFlags();
  d.encoding = p.defaultEncoding();
  return d;
}

void Options_CopyIn(const Preferences& p, const OptionsDocument& doc, bool noDocument,
                    OptionsValues* v) noexcept {
  Options_DisplayFromFlags(doc.displayFlags, v);
  v->location =
      InList((doc.locationFlags & LocationFlag::ShownMask) >> LocationFlag::ShownShift, 3);
  v->alsoDefaults = false;
  v->noDocument = noDocument;
  v->encodingFixed = doc.encodingFixed;
  v->encoding = doc.encoding;

  v->autoscrollMode = (p.scrollFlags() & ScrollFlag::AutoscrollByLine) ? 0 : 1;
  // The test needs every bit of FullScreenBar to be set, not just any one of them.
  v->fullScreenBar =
      (doc.locationFlags & LocationFlag::FullScreenBar) == LocationFlag::FullScreenBar;
  v->screenUp = InList(p.screenUpBehaviour(), kOptionsScreenActions);
  v->screenDown = InList(p.screenDownBehaviour(), kOptionsScreenActions);
  v->keyUp = InList(p.keyUp(), kOptionsKeyActions);
  v->keyDown = InList(p.keyDown(), kOptionsKeyActions);
  v->keyLeft = InList(p.keyLeft(), kOptionsKeyActions);
  v->keyRight = InList(p.keyRight(), kOptionsKeyActions);

  for (int i = 0; i < 4; ++i) {
    v->regionPercent[i] = p.regionPercent(i);
    v->regionAction[i] = InList(p.regionAction(i), kOptionsRegionActions);
  }
  for (int i = 0; i < 4; ++i)
    v->faces[i] = p.fontFace(i + 1);
  v->themeKey = doc.themeKey;
  v->saveMode = InList(p.saveMode(), kOptionsSaveModes);
  // The limit the dialog shows is capped at kOptionsMaxKB, even when a larger value is stored.
  v->maxKB = std::min<int>(p.localSettingsLimitKB(), kOptionsMaxKB);
}

namespace {

bool StoreFaces(const OptionsValues& v, Preferences* p) {
  bool changed = false;
  for (int i = 0; i < 4; ++i) {
    // Faces are compared without regard to case. A face that differs only in case is neither
    // rewritten nor counted as a change.
    if (Options_SameFace(v.faces[i], p->fontFace(i + 1))) continue;
    p->setFontFace(i + 1, v.faces[i]);
    changed = true;
  }
  return changed;
}

// Autoscroll, screen and cursor actions, regions, save mode and the size
// limit: the same for both runners.
void StoreProgramFields(const OptionsValues& v, Preferences* p) {
  // Only the autoscroll-by-line bit is replaced; the other scroll flags are kept as they are.
  std::uint16_t scroll = p->scrollFlags() & ~ScrollFlag::AutoscrollByLine;
  if (v.autoscrollMode == 0) scroll |= ScrollFlag::AutoscrollByLine;
  p->setScrollFlags(scroll);
  p->setScreenBehaviour(static_cast<std::uint8_t>(InList(v.screenUp, kOptionsScreenActions)),
                        static_cast<std::uint8_t>(InList(v.screenDown, kOptionsScreenActions)));
  p->setKeys(static_cast<std::uint8_t>(InList(v.keyUp, kOptionsKeyActions)),
             static_cast<std::uint8_t>(InList(v.keyDown, kOptionsKeyActions)),
             static_cast<std::uint8_t>(InList(v.keyLeft, kOptionsKeyActions)),
             static_cast<std::uint8_t>(InList(v.keyRight, kOptionsKeyActions)));
  for (int i = 0; i < 4; ++i)
    p->setRegion(i, static_cast<std::uint8_t>(std::clamp(v.regionPercent[i], 0, 100)),
                 static_cast<std::uint8_t>(InList(v.regionAction[i], kOptionsRegionActions)));
  p->setSaveMode(static_cast<std::uint8_t>(InList(v.saveMode, kOptionsSaveModes)));
  p->setLocalSettingsLimitKB(static_cast<std::uint16_t>(std::clamp(v.maxKB, 0, kOptionsMaxKB)));
}

}  // namespace

OptionsChanges Options_CopyBackToDocument(const OptionsValues& v, std::uint16_t chosenThemeKey,
                                          bool themeChanged, OptionsDocument* doc,
                                          Preferences* p) noexcept {
  OptionsChanges c;
  c.faces = StoreFaces(v, p);
  if (themeChanged) {
    doc->themeKey = chosenThemeKey;
    c.theme = true;
  }
  const std::uint16_t display = Options_DisplayFlags(v);
  // The display change is judged against the document's old flags, before they are overwritten.
  c.display = display != doc->displayFlags;
  doc->displayFlags = display;
  if (v.alsoDefaults) p->setDefaultDisplayFlags(display);
  // A document with a fixed encoding, or a choice of 0, keeps its encoding. The defaults take only
  // encodings that fit the 16-bit setting.
  if (!doc->encodingFixed && v.encoding != 0) {
    if (v.encoding != doc->encoding) {
      doc->encoding = v.encoding;
      c.encoding = true;
    }
    if (v.alsoDefaults && v.encoding <= 0xFFFF)
      p->setDefaultEncoding(static_cast<std::uint16_t>(v.encoding));
  }
  const std::uint16_t location =
      static_cast<std::uint16_t>(InList(v.location, 3) << LocationFlag::ShownShift);
  // The defaults get only the shown location, without the full-screen bar bit. The document gets
  // both on the next line.
  if (v.alsoDefaults) p->setDefaultLocationFlags(location);
  doc->locationFlags = Options_LocationFlags(v);
  StoreProgramFields(v, p);
  return c;
}

OptionsChanges Options_CopyBackToPrefs(const OptionsValues& v, Preferences* p) noexcept {
  OptionsChanges c;
  c.faces = StoreFaces(v, p);
  const std::uint16_t display = Options_DisplayFlags(v);
  c.display = display != p->defaultDisplayFlags();
  p->setDefaultDisplayFlags(display);
  // Unlike the document path above, the full-screen bar bit goes into the defaults here.
  p->setDefaultLocationFlags(Options_LocationFlags(v));
  StoreProgramFields(v, p);
  return c;
}

int Options_StartPage(int storedPage, bool withColourPage) noexcept {
  const int last = withColourPage ? OptionsPage::kSettingsWithColour : OptionsPage::kColour;
  // Without the colour page, any stored page at or past kColour opens kColour, the last page then.
  // For example, kSettingsWithColour opens as kColour.
  const int page = std::clamp(storedPage, 0, OptionsPage::kSettingsWithColour);
  if (!withColourPage && page >= OptionsPage::kColour) return last;
  return page;
}

int Options_StoredPage(int pageIndex, bool withColourPage) noexcept {
  const int last = withColourPage ? OptionsPage::kSettingsWithColour : OptionsPage::kColour;
  const int page = std::clamp(pageIndex, 0, last);
  // This is the inverse of Options_StartPage. Without the colour page, its last index is stored as
  // kSettingsWithColour, which Options_StartPage maps back to kColour.
  if (!withColourPage && page == last) return OptionsPage::kSettingsWithColour;
  return page;
}

bool Options_SameFace(std::u16string_view a, std::u16string_view b) noexcept {
  return Dict_CompareNoCase(a.data(), static_cast<std::uint32_t>(a.size()), b.data(),
                            static_cast<std::uint32_t>(b.size())) == kCompareEqual;
}
