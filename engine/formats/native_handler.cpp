// The native handler's slot table and the slots that add the native format
// to the shared flowing-text layout: inline objects, paragraph space,
// section data, character styles, links, position lists and the native
// control codes.
#include "engine/formats/native_handler.h"

#include <algorithm>
#include <cstring>

#include "engine/device/device_painter.h"
#include "engine/device/select_ctl.h"
#include "engine/formats/flow_text.h"
#include "engine/formats/native_image.h"
#include "engine/formats/native_index.h"
#include "engine/formats/native_link.h"
#include "engine/formats/native_select.h"
#include "engine/formats/native_strings.h"
#include "engine/formats/native_table.h"
#include "engine/formats/native_table_lines.h"
#include "engine/formats/native_table_pass.h"
#include "engine/formats/native_text.h"
#include "engine/runtime/allocator.h"

// Adds the native format's own layout, drawing, hit testing and control codes on top of the shared
// flowing-text handler, and publishes them as one handler ops table at the end. Each line slot
// first asks whether its position lies in a table row line, then whether a bullet or inline object
// starts the line, and only otherwise defers to the generic DocHandler routines. All slots work on
// the NativeDocState hung from the handler's state; lookups move its shared run cursors (objects,
// sections), and its flags steer table handling. Paragraph spacing, borders and padding reach a
// line only through NativeDoc_AddParagraphSpace after the line is laid out. Character styles merge
// a character format with the paragraph's alignment flags.
static_assert(sizeof(NativeLinkRange) == sizeof(LinkRange));

namespace {

// Every public slot turns the null this gives for a null handler into kBadArgument before touching
// state.
NativeDocState* Body(EngineObject* handler) {
  return handler != nullptr ? static_cast<NativeDocState*>(handler->state) : nullptr;
}

// Position units taken by one character: 2 when the text is UTF-16, else 1. Stepping past an
// object or bullet always adds this, so an object occupies exactly one character.
std::uint32_t CharBytes(const NativeDocState& s) {
  return (s.flags & NativeStateFlag::Utf16) != 0 ? 2 : 1;
}

// Both ReadParagraphFormat and NativeDoc_AddParagraphSpace fall back to defaults when run list 0
// holds no ranges, so a document without paragraph formats gets no spacing and only the
// document-wide alignment.
bool HasParagraphFormats(const NativeDocState& s) {
  return s.record0.rangeCount[NativeRange::RunList0] != 0;
}

// Points to pixels; a failed conversion keeps the points. The device
// answers at least 1 pixel, also for 0 points.
int Pixels(EngineObject* device, DeviceContext ctx, int points) {
  // A negative value is not sent to the device and comes back as it was.
  if (points < 0) return points;
  std::int16_t px = 0;
  const StatusCode r = DeviceOf(device).pointsToPixels(
      device, ctx, static_cast<std::uint16_t>(std::min(points, 0xFFFF)), &px);
  return IsFailure(r) ? points : px;
}

// The table-10 attribute byte of the paragraph at p (0 when none).
std::uint8_t ParagraphAttributes(NativeDocState& s, std::uint32_t p) {
  // Only the first byte of the six-byte item is used; the two range outputs are read and
  // discarded. Any failure, including no attributes, reads as 0 so no attribute bit is set.
  std::uint8_t item[6] = {};
  std::uint32_t a = 0, b = 0;
  if (NativeStore_GetParagraphAttributes(&s, p, item, &a, &b) != kOk) return 0;
  return item[0];
}

// Where the next object at or after p begins, or limit when none does
// before it.
std::uint32_t NextObjectStart(NativeDocState& s, std::uint32_t p, std::uint32_t limit) {
  // This moves the shared objects cursor, so later users of s.objects see it positioned near p.
  NativeRunCursor& c = s.objects;
  if (c.count == 0 || p >= limit) return limit;
  if (NativeRun_SeekPosition(s.db, &c, p, limit) != kOk) return limit;
  while (c.runStart < limit) {
    // Runs with value 0 are gaps between objects and are skipped. With an object run [10, 12) and
    // limit 20, p = 8 gives 10, while p = 11 gives 11 because the run already covers p.
    if (NativeRun_Value(c) != 0 && c.runEnd > p) return std::max(c.runStart, p);
    if (NativeRun_Next(s.db, &c) != kOk) break;
  }
  return limit;
}

// The paragraph alignment and flags of the table 6 item at p (level 0 of
// run list 0), as GetCharStyle passes them on.
struct ParagraphFormat {
  // Alignment in the low bits plus the DocFormat paragraph flags; 0 means left with no flags.
  std::uint16_t formatFlags = 0;
  // Stays kRunToEnd when no run was found, so it never shortens the character run in GetCharStyle.
  std::uint32_t runEnd = kRunToEnd;
};

// Joins two bytes from different parts into one number, low byte plus 256 times high byte: low
// 0x10 and high 0x02 give 0x0210, which is 528.
std::uint16_t SplitNumber(const NativeItem& item, int lowPart, int lowByte, int highPart,
                          int highByte) {
  return static_cast<std::uint16_t>(item.part[lowPart][lowByte] +
                                    256u * item.part[highPart][highByte]);
}

// Table 6 fields (split numbers): the spacing item of table 3, the border
// item of table 5 and the padding item of table 4.
std::uint16_t SpacingItem(const NativeItem& f) {
  return SplitNumber(f, 0, 3, 2, 1);
}
std::uint16_t BorderItem(const NativeItem& f) {
  return SplitNumber(f, 1, 0, 2, 2);
}
std::uint16_t PaddingItem(const NativeItem& f) {
  return SplitNumber(f, 1, 1, 2, 3);
}

// A missing run list, a position outside any run, or a run whose value is 0 all give the default
// format: no flags, or right alignment when the document asks for it. Only a nonzero run value is
// read as a table 6 item. Other seek failures and item read failures are passed back.
StatusCode ReadParagraphFormat(NativeDocState& s, std::uint32_t p, ParagraphFormat* out) {
  *out = ParagraphFormat{};
  const bool rightAlign = (s.settings.flags & DocFlag::RightAlign) != 0;
  std::uint32_t value = 0, start = 0, end = 0;
  const StatusCode r = HasParagraphFormats(s)
                           ? NativeStore_SeekRun(&s, NativeRange::RunList0, p, &value, &start, &end)
                           : kNotFound;
  // runEnd is taken from the seek only when it succeeded; a kNotFound result keeps kRunToEnd.
  if (r == kNotFound || (r == kOk && value == 0)) {
    if (r == kOk) out->runEnd = end;
    if (rightAlign) out->formatFlags = DocFormat::AlignRight;
    return kOk;
  }
  if (IsFailure(r)) return r;
  out->runEnd = end;
  NativeItem f{};
  StatusCode t = NativeStore_ReadItem(&s, 6, value, &f);
  if (IsFailure(t)) return t;
  const std::uint8_t b = f.part[0][0];
  // The low two bits of the first byte are the stored alignment; a stored 0 in a right-aligned
  // document becomes 2.
  std::uint16_t align = b & 3;
  if (align == 0 && rightAlign) align = 2;
  std::uint16_t flags = align;
  const std::uint8_t g = f.part[0][1];
  // Each bit of the second byte maps to one DocFormat flag; bits not listed here are dropped.
  if (g & 0x01) flags |= DocFormat::MarkerParagraph;
  if (g & 0x02) flags |= DocFormat::MinWidthPercent;
  if (g & 0x08) flags |= DocFormat::NativeBreak;
  if (g & 0x10) flags |= DocFormat::BlockIndent;
  out->formatFlags = flags;
  return kOk;
}

// What an object line measures.
struct ObjectBox {
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::int16_t ascent = 0;
  bool fromText = true;  // height and ascent come from the character's font
};

// Starts from the text metrics of the object's own character, so anything not replaced below keeps
// the font's height and ascent. Images and select lists replace all three measures and clear
// fromText, which lets LayoutObjectLine apply paragraph alignment to them.
StatusCode MeasureObject(EngineObject* handler, NativeDocState& s, EngineObject* device,
                         DeviceContext ctx, std::uint32_t p, std::uint32_t code,
                         const LineMetrics& text, ObjectBox* out) {
  *out = ObjectBox{};
  out->height = text.height;
  out->ascent = text.ascent;
  if (code == NativeObject::SpecialA || code == NativeObject::SpecialB) {
    // For these two codes the width carries the code negated instead of a size, and height and
    // ascent stay those of the text.
    out->width = static_cast<std::int16_t>(-static_cast<int>(code));
    return kOk;
  }
  if (code >= NativeObject::ImageFirst && code <= NativeObject::ImageLast) {
    std::int16_t w = 0, h = 0;
    const StatusCode r = DocImage_GetDisplaySize(&s, device, ctx, p, code & 0xFFFF, &w, &h);
    if (IsFailure(r)) return r;
    *out = ObjectBox{w, h, h, false};
    return kOk;
  }
  if (code >= NativeObject::SelectFirst && code <= NativeObject::SelectLast) {
    // The list takes the style GetCharStyle answers at its position: the
    // font, size and colours of the character format there. The paragraph
    // formats and attributes hold no font; the paragraph's alignment places
    // the list on its line (LayoutObjectLine).
    DeviceFontSpec font{};
    // When no character style can be read the list is measured in the default style from
    // DocHandler_InitCharStyle instead of failing.
    CharFormat format{};
    std::uint32_t runEnd = 0;
    if (DocOpsOf(handler).getCharStyle(handler, device, p, &font, &format, &runEnd) != kOk)
      DocHandler_InitCharStyle(&font, nullptr);
    std::int16_t w = 0, h = 0, base = 0;
    const StatusCode r = SelectList_Measure(&s, device, ctx, font, code & 0xFFFF, &w, &h, &base);
    if (IsFailure(r)) return r;
    *out = ObjectBox{w, h, base, false};
    return kOk;
  }
  // Any other object code takes one unit of width at text height.
  out->width = 1;
  return kOk;
}

// Lays out the object line at p: the character laid out as text gives the
// font's height, the object its own size; images and lists are aligned by
// the paragraph.
StatusCode LayoutObjectLine(EngineObject* handler, NativeDocState& s, EngineObject* device,
                            DeviceContext ctx, std::uint32_t p, std::uint32_t code,
                            std::int16_t width, std::uint32_t* nextStart, LineMetrics* metrics) {
  // The object line always ends one character after p, whatever width was offered.
  const std::uint32_t next = p + CharBytes(s);
  LineMetrics text{};
  std::uint32_t ignored = 0;
  // The character is laid out unbounded only to learn its font height, ascent and indent; its own
  // next position is ignored.
  StatusCode r =
      DocHandler_LayoutLine(handler, device, ctx, p, next, kDocUnboundedWidth, &ignored, &text);
  if (IsFailure(r)) return r;
  ObjectBox box;
  r = MeasureObject(handler, s, device, ctx, p, code, text, &box);
  if (IsFailure(r)) return r;
  LineMetrics m{};
  m.width = box.width;
  m.height = box.height;
  m.ascent = box.ascent;
  m.indent = text.indent;
  // Text-measured objects keep the indent of the character's layout; sized objects are placed by
  // alignment, falling back to that indent if the paragraph format cannot be read.
  if (!box.fromText) {
    ParagraphFormat f;
    if (ReadParagraphFormat(s, p, &f) == kOk) {
      // With width 300 and a 100-wide image, free is 200: centred gives indent 100, right gives
      // 200. An object wider than the line gets indent 0 rather than a negative one.
      const int free = width - box.width;
      const std::uint16_t align = f.formatFlags & DocFormat::AlignMask;
      m.indent = static_cast<std::int16_t>(align == DocFormat::AlignCentre && free > 0  ? free / 2
                                           : align == DocFormat::AlignRight && free > 0 ? free
                                                                                        : 0);
    }
  }
  if (metrics != nullptr) *metrics = m;
  if (nextStart != nullptr) *nextStart = next;
  return kOk;
}

// Matches a one-unit range offered with zero width and no nextStart output; NativeDoc_LayoutLine
// hands such calls to the generic layout unchanged.
bool IsNewlineProbe(std::uint32_t start, std::uint32_t end, std::int16_t width,
                    const std::uint32_t* nextStart) {
  return end > start && end - start == 1 && width == 0 && nextStart == nullptr;
}

// The object that is the whole line [start, end), if any.
bool ObjectLine(NativeDocState& s, std::uint32_t start, std::uint32_t end, std::uint32_t* code) {
  // A line counts as an object line only when it spans at most one character and an object run
  // starts there; empty ranges never match.
  if (end <= start || end - start > CharBytes(s)) return false;
  std::uint32_t runEnd = 0;
  return NativeDoc_ObjectAt(&s, start, code, &runEnd) == kOk;
}

bool IsBullet(std::uint32_t code) {
  return code >= NativeObject::BulletFirst && code <= NativeObject::BulletLast;
}

// A bullet begins the line that holds the text after it: the bullet, a gap
// of its own width, then the text laid out in what is left.
struct BulletShape {
  std::int16_t width = 0;  // the bullet and its gap
  std::uint16_t marker = 0;
};

// The bullet's size comes from the ascent of its own character laid out unbounded, so it scales
// with the font at its position.
StatusCode MeasureBullet(EngineObject* handler, NativeDocState& s, EngineObject* device,
                         DeviceContext ctx, std::uint32_t p, std::uint32_t code, BulletShape* out) {
  LineMetrics text{};
  std::uint32_t ignored = 0;
  const StatusCode r = DocHandler_LayoutLine(handler, device, ctx, p, p + CharBytes(s),
                                             kDocUnboundedWidth, &ignored, &text);
  if (IsFailure(r)) return r;
  // The bullet is 3/8 of the ascent, at least 1, and the gap equals it: ascent 16 gives 6 and a
  // width of 12; ascent 2 gives 0, raised to 1, so width 2.
  const int bullet = 3 * text.ascent / 8;
  out->width = Device_Clamp16(2 * std::max(bullet, 1));
  out->marker = static_cast<std::uint16_t>(kMarkerBullet | (code - 2));
  return kOk;
}

// The metrics of the text after a bullet: the line's, beyond the bullet.
LineMetrics PastBullet(const LineMetrics& line, const BulletShape& b) {
  // Shifts the text right by the bullet and its gap and narrows it by the same amount, clamped to
  // 16 bits.
  LineMetrics text = line;
  text.indent = Device_Clamp16(line.indent + b.width);
  text.width = Device_Clamp16(line.width - b.width);
  return text;
}

// The bullet at the start of the line at lineStart, if any.
bool BulletLine(NativeDocState& s, std::uint32_t lineStart, std::uint32_t* code) {
  std::uint32_t runEnd = 0;
  return NativeDoc_ObjectAt(&s, lineStart, code, &runEnd) == kOk && IsBullet(*code);
}

// Lays out the bullet plus as much following text as fits; the result's metrics and nextStart
// cover both, so metrics and nextStart must not be null here.
StatusCode LayoutBulletLine(EngineObject* handler, NativeDocState& s, EngineObject* device,
                            DeviceContext ctx, std::uint32_t p, std::uint32_t end,
                            std::uint32_t code, std::int16_t width, std::uint32_t* nextStart,
                            LineMetrics* metrics) {
  BulletShape b;
  StatusCode r = MeasureBullet(handler, s, device, ctx, p, code, &b);
  if (IsFailure(r)) return r;
  const std::uint32_t after = p + CharBytes(s);
  // The text after the bullet stops at the next object, so an object later in the paragraph still
  // begins its own line.
  const std::uint32_t limit = NextObjectStart(s, after, end);
  LineMetrics m{};
  std::uint32_t next = after;
  if (after < limit) {
    // The text gets the width left after the bullet, but at least 1 so a very narrow line still
    // lays out.
    r = DocHandler_LayoutLine(handler, device, ctx, after, limit,
                              Device_Clamp16(std::max(width - b.width, 1)), &next, &m);
    // kNoMore is read as no text fitting, which falls through to the bullet-only case.
    if (r == kNoMore) {
      next = after;
      r = kOk;
    }
    if (r != kOk) return r;
  }
  if (next == after) {
    // Nothing follows on the line: the bullet alone, in its font's height.
    r = DocHandler_LayoutLine(handler, device, ctx, p, after, kDocUnboundedWidth, &next, &m);
    if (r != kOk) return r;
    // The bullet character's own width is dropped; the bullet width is added back below, and next
    // is forced to just past the bullet so the line takes exactly one character.
    m.width = 0;
    next = after;
  }
  // Both cases end up with the bullet width added to the text width, matching the indent shift
  // PastBullet applies when drawing and hit testing.
  m.width = Device_Clamp16(m.width + b.width);
  *metrics = m;
  *nextStart = next;
  return kOk;
}

// The bullet in the character style of its position, then the text after
// it beyond the bullet's width.
StatusCode DrawBulletLine(EngineObject* handler, NativeDocState& s, EngineObject* device,
                          DeviceContext ctx, std::int16_t x, std::int16_t y,
                          const LineMetrics& metrics, std::uint32_t start, std::uint32_t end,
                          std::uint32_t code) {
  // The bullet is measured again here rather than stored, so drawing uses the same size as layout
  // as long as the font at start is unchanged.
  BulletShape b;
  StatusCode r = MeasureBullet(handler, s, device, ctx, start, code, &b);
  if (IsFailure(r)) return r;
  DeviceFontSpec font{};
  CharFormat format{};
  std::uint32_t runEnd = 0;
  if (DocOpsOf(handler).getCharStyle(handler, device, start, &font, &format, &runEnd) != kOk)
    DocHandler_InitCharStyle(&font, nullptr);
  const DeviceOps& d = DeviceOf(device);
  std::int16_t h = 0, lead = 0, ascent = 0;
  // The font is selected before the marker is drawn so the device draws it in the character style
  // at the bullet's position.
  r = d.selectFont(device, ctx, &font, &h, &lead, &ascent);
  if (IsFailure(r)) return r;
  // The marker sits at the line's indent on its baseline (top plus ascent).
  r = d.drawListMarker(device, ctx, Device_Clamp16(x + metrics.indent),
                       Device_Clamp16(y + metrics.top + metrics.ascent), &font, b.marker);
  if (IsFailure(r)) return r;
  const std::uint32_t after = start + CharBytes(s);
  // A line holding only the bullet stops after the marker.
  if (after >= end) return kOk;
  const LineMetrics text = PastBullet(metrics, b);
  return DocHandler_DrawLine(handler, device, ctx, x, y, &text, after, end);
}

// A row line of the outermost table; the table's first and last lines
// take the paragraph space of the paragraphs holding the table.
StatusCode LayoutTableLine(EngineObject* handler, NativeDocState& s, EngineObject* device,
                           DeviceContext ctx, std::uint32_t start, std::int16_t width,
                           const NativeRowLineTable& table, std::uint32_t* nextStart,
                           LineMetrics* metrics) {
  // The row line is laid out by the table code; paragraph space is added only on the table's first
  // and last row lines, so inner rows get none.
  LineMetrics m{};
  std::uint32_t next = 0;
  StatusCode r = TableLine_LayoutRowLine(handler, device, ctx, &s, start, width, &next, &m);
  if (r != kOk) return r;
  if (start == table.start || next >= table.end) {
    // For a table [100, 300): a first line [100, 150) uses range 100 to 150; a last line ending at
    // 300 uses 100 or 250 up to 300; one line holding the whole table uses 100 to 300. The range
    // limits which paragraph format runs may add space.
    const std::uint32_t to = start == table.start && next < table.end ? next : table.end;
    r = NativeDoc_AddParagraphSpace(&s, device, ctx, start, next, start, to, &m);
    if (IsFailure(r)) return r;
  }
  // A row line measuring 0 high still takes 5 units of height.
  if (m.height == 0) m.height = 5;
  if (metrics != nullptr) *metrics = m;
  if (nextStart != nullptr) *nextStart = next;
  return kOk;
}

// The section item of the section run holding p: its flag byte and colour.
struct SectionItem {
  bool present = false;
  std::uint8_t flags = 0;
  DeviceColour colour{};
};

// A missing item is not an error: it answers present = false. An item shorter than six bytes is
// rejected as malformed; otherwise byte 1 is the flag byte and bytes 3 to 5 the colour.
StatusCode ReadSectionItem(NativeDocState& s, std::uint32_t item, SectionItem* out) {
  *out = SectionItem{};
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  const StatusCode r = NativeStore_GetIndexedItem(&s, 2, item, &data, &length);
  if (r == kNotFound) return kOk;
  if (IsFailure(r)) return r;
  if (length < 6) return kDocMalformed;
  out->present = true;
  out->flags = data[1];
  out->colour = DeviceColour{data[3], data[4], data[5]};
  return kOk;
}

}  // namespace

// Answers kNotFound both when the document has no objects and when the run at p has value 0; other
// seek results are passed back unchanged.
StatusCode NativeDoc_ObjectAt(NativeDocState* s, std::uint32_t p, std::uint32_t* code,
                              std::uint32_t* runEnd) noexcept {
  if (s == nullptr) return kBadArgument;
  std::uint32_t value = 0, start = 0, end = 0;
  if (s->objects.count == 0) return kNotFound;
  const StatusCode r = NativeStore_SeekRun(s, NativeRange::InlineObjects, p, &value, &start, &end);
  if (r != kOk) return r;
  if (value == 0) return kNotFound;
  if (code != nullptr) *code = value;
  if (runEnd != nullptr) *runEnd = end;
  return kOk;
}

// Adds the space above and below of every paragraph format level covering p to m. Space above goes
// to m->top and space below to m->extra, unless a border or padding was already added at that
// edge; then it is added inside the line's height (and ascent, for above). Levels are walked
// outermost first.
StatusCode NativeDoc_AddParagraphSpace(NativeDocState* s, EngineObject* device, DeviceContext ctx,
                                       std::uint32_t p, std::uint32_t e, std::uint32_t rangeFrom,
                                       std::uint32_t rangeTo, LineMetrics* m) noexcept {
  if (s == nullptr || m == nullptr) return kBadArgument;
  if (!HasParagraphFormats(*s)) return kOk;
  // A non-empty range (rangeTo > rangeFrom) makes a level count only when its run covers the whole
  // range; table lines use this, text lines pass 0, 0.
  const bool withRange = rangeTo > rangeFrom;
  // At least one level is read even when the descriptor reports no columns.
  const std::uint32_t levels = std::max<std::uint32_t>(s->runLists[0].descriptor.columns, 1);
  int largestAbove = 0, largestBelow = 0;
  bool boxAbove = false, boxBelow = false;
  // Spaces from different levels are not summed: only the largest counts. Without a box, above 4
  // then 6 sets top to 4 then 6. After a box, largestAbove is 0, so a later above 3 adds 3 to
  // height and ascent.
  auto addAbove = [&](int space) {
    if (space <= largestAbove) return;
    if (!boxAbove) {
      m->top = Device_Clamp16(space);
    } else {
      m->height = Device_Clamp16(m->height + space - largestAbove);
      m->ascent = Device_Clamp16(m->ascent + space - largestAbove);
    }
    largestAbove = space;
  };
  // Same rule as addAbove for the bottom edge; space inside a box grows only the height, since the
  // ascent is measured from the top.
  auto addBelow = [&](int space) {
    if (space <= largestBelow) return;
    if (!boxBelow) {
      m->extra = Device_Clamp16(space);
    } else {
      m->height = Device_Clamp16(m->height + space - largestBelow);
    }
    largestBelow = space;
  };
  for (std::uint32_t level = 0; level < levels; ++level) {
    std::uint32_t value = 0, start = 0, end = 0;
    const StatusCode r = NativeStore_SeekColumn(s, 0, level, p, p, &value, &start, &end);
    // Running out of levels or runs ends the walk with what has been added so far, not with an
    // error.
    if (r == kNotFound || r == kIndexOutOfRange) return kOk;
    if (IsFailure(r)) return r;
    // A run that does not cover p ends the walk, so deeper levels are never read once one level
    // misses.
    if (start > p || end <= p) return kOk;
    if (withRange && (start > rangeFrom || end < rangeTo)) return kOk;
    NativeItem f{};
    StatusCode t = NativeStore_ReadItem(s, 6, value, &f);
    if (IsFailure(t)) return t;
    // The line starts the paragraph when p is the run start and ends it when e is the run end; e
    // one past the end also counts, so a paragraph [20, 40) ends on a line ending at 40 or 41.
    const bool atStart = p == start;
    const bool atEnd = e == end || (p <= end && e == end + 1);
    NativeItem item{};
    if (const std::uint16_t n = SpacingItem(f); n != 0) {
      t = NativeStore_ReadItem(s, 3, n, &item);
      if (IsFailure(t)) return t;
      if (item.present[1]) {
        // Above and below are signed bytes; zero and negative values add nothing.
        const int above = static_cast<std::int8_t>(item.part[1][1]);
        const int below = static_cast<std::int8_t>(item.part[1][2]);
        // Points become pixels per value, so rounding is done for each level before the largest is
        // taken.
        if (atStart && above > 0) addAbove(Pixels(device, ctx, above));
        if (atEnd && below > 0) addBelow(Pixels(device, ctx, below));
      }
    }
    if (const std::uint16_t n = BorderItem(f); n != 0) {
      NativeBorderSide sides[4] = {};
      t = DocImage_ReadBorders(s, n, sides);
      if (IsFailure(t)) return t;
      // The first side entry counts at the paragraph's start and the third at its end; a side
      // counts only when both its width and style are nonzero. The border width is added to height
      // and ascent directly, not through addAbove.
      if (atStart && sides[0].width != 0 && sides[0].style != 0) {
        const int w = Pixels(device, ctx, sides[0].width);
        m->height = Device_Clamp16(m->height + w);
        m->ascent = Device_Clamp16(m->ascent + w);
        boxAbove = true;
        // Resetting the largest makes space from deeper levels add fully inside this box rather
        // than compare against space outside it.
        largestAbove = 0;
      }
      if (atEnd && sides[2].width != 0 && sides[2].style != 0) {
        m->height = Device_Clamp16(m->height + Pixels(device, ctx, sides[2].width));
        boxBelow = true;
        largestBelow = 0;
      }
    }
    if (const std::uint16_t n = PaddingItem(f); n != 0) {
      t = NativeStore_ReadItem(s, 4, n, &item);
      if (IsFailure(t)) return t;
      const int top = item.part[0][1];
      // Without a third part the bottom padding repeats the top one.
      const int bottom = item.present[2] ? item.part[2][0] : top;
      if (atStart) {
        const int w = Pixels(device, ctx, top);
        m->height = Device_Clamp16(m->height + w);
        m->ascent = Device_Clamp16(m->ascent + w);
        boxAbove = true;
        largestAbove = 0;
      }
      if (atEnd) {
        m->height = Device_Clamp16(m->height + Pixels(device, ctx, bottom));
        boxBelow = true;
        largestBelow = 0;
      }
    }
  }
  return kOk;
}

// Slot order matters: empty ranges and the probe go straight to the generic layout, table row
// lines return from LayoutTableLine with their own paragraph space, and only bullet, object and
// text lines get paragraph space added at the end.
StatusCode NativeDoc_LayoutLine(EngineObject* handler, EngineObject* device, DeviceContext ctx,
                                std::uint32_t start, std::uint32_t end, std::int16_t width,
                                std::uint32_t* nextStart, LineMetrics* metrics) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  // These return before any paragraph space is added.
  if (start >= end || IsNewlineProbe(start, end, width, nextStart))
    return DocHandler_LayoutLine(handler, device, ctx, start, end, width, nextStart, metrics);
  // The flag mask tells the table code which cell states count when deciding whether start is a
  // row line.
  NativeRowLineTable table{};
  if (TableLine_IsTablePosition(
          s, start,
          NativeStateFlag::CellDraw | NativeStateFlag::CellCopy | NativeStateFlag::CellInvert,
          &table) == kYes) {
    return LayoutTableLine(handler, *s, device, ctx, start, width, table, nextStart, metrics);
  }
  // A lookup failure other than success is treated as no object, and the line is laid out as text.
  std::uint32_t code = 0, runEnd = 0;
  const StatusCode object = NativeDoc_ObjectAt(s, start, &code, &runEnd);
  StatusCode r = kOk;
  std::uint32_t next = 0;
  LineMetrics m{};
  if (object == kOk && IsBullet(code)) {
    r = LayoutBulletLine(handler, *s, device, ctx, start, end, code, width, &next, &m);
  } else if (object == kOk) {
    r = LayoutObjectLine(handler, *s, device, ctx, start, code, width, &next, &m);
  } else {
    // A text line ends where the next object begins.
    const std::uint32_t limit = NextObjectStart(*s, start + CharBytes(*s), end);
    // A paragraph marked no-wrap is laid out unbounded, but only in documents that are not
    // right-aligned.
    std::int16_t w = width;
    if ((ParagraphAttributes(*s, start) & NativeParaAttr::NoWrap) != 0 &&
        (s->settings.flags & DocFlag::RightAlign) == 0) {
      w = kDocUnboundedWidth;
    }
    r = DocHandler_LayoutLine(handler, device, ctx, start, limit, w, &next, &m);
  }
  if (r != kOk) return r;
  // Paragraph space is added after layout so it never narrows or re-wraps the line; it only grows
  // top, extra, height and ascent.
  r = NativeDoc_AddParagraphSpace(s, device, ctx, start, next, 0, 0, &m);
  if (IsFailure(r)) return r;
  if (metrics != nullptr) *metrics = m;
  if (nextStart != nullptr) *nextStart = next;
  return kOk;
}

// Fills the band from the line's top to top plus height across x to right, so space stored in top
// and extra lies outside the filled band.
StatusCode NativeDoc_DrawLineBackground(EngineObject* handler, EngineObject* device,
                                        DeviceContext ctx, std::int16_t x, std::int16_t y,
                                        const LineMetrics* metrics, std::int16_t right,
                                        std::uint16_t, std::uint32_t lineStart,
                                        std::uint32_t) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  if (metrics == nullptr) return kNullOutPointer;
  // A cell's lines lie on the cell's own background.
  if ((s->flags & NativeStateFlag::CellDraw) != 0) return kOk;
  // Stays not present when there are no sections or the seek fails, which leaves the colour null
  // below.
  SectionItem item;
  std::uint32_t value = 0, a = 0, b = 0;
  // The seek moves the shared sections cursor to the section holding lineStart.
  if (s->sections.count != 0 &&
      NativeStore_SeekRun(s, NativeRange::Sections, lineStart, &value, &a, &b) == kOk) {
    const StatusCode r = ReadSectionItem(*s, value, &item);
    if (IsFailure(r)) return r;
  }
  const int top = y + metrics->top;
  // Without a colour of its own the line takes the window's (or the
  // theme's) background.
  const DeviceColour* colour = item.present && (item.flags & 1) != 0 ? &item.colour : nullptr;
  // Only bit 0 of the section flags enables the section colour.
  return DeviceOf(device).fillRect(device, ctx, x, Device_Clamp16(top), right,
                                   Device_Clamp16(top + metrics->height), colour);
}

// Same precedence as NativeDoc_LayoutLine: table row line, bullet line, object line, then generic
// text; null metrics always fall through to the generic drawing.
StatusCode NativeDoc_DrawLine(EngineObject* handler, EngineObject* device, DeviceContext ctx,
                              std::int16_t x, std::int16_t y, const LineMetrics* metrics,
                              std::uint32_t start, std::uint32_t end) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  NativeRowLineTable table{};
  if (metrics != nullptr && start < end &&
      TableLine_IsTablePosition(s, start, NativeStateFlag::CellDraw, &table) == kYes) {
    return TableLine_DrawRowLine(handler, device, ctx, s, x, y, metrics, start);
  }
  std::uint32_t code = 0;
  if (metrics != nullptr && start < end && BulletLine(*s, start, &code))
    return DrawBulletLine(handler, *s, device, ctx, x, y, *metrics, start, end, code);
  if (metrics == nullptr || !ObjectLine(*s, start, end, &code))
    return DocHandler_DrawLine(handler, device, ctx, x, y, metrics, start, end);
  // Objects are placed at the indent and top chosen by layout, which already hold the alignment
  // offset.
  const int left = x + metrics->indent;
  const int top = y + metrics->top;
  // The image drawer takes a copy of the metrics, so the caller's line stays unchanged.
  if (code >= NativeObject::ImageFirst && code <= NativeObject::ImageLast) {
    LineMetrics drawn = *metrics;
    return DocImage_DrawImageObject(s, device, ctx, &drawn, Device_Clamp16(left),
                                    Device_Clamp16(top), start, code & 0xFFFF);
  }
  // Object codes that are neither images nor select lists draw nothing and report success.
  if (code < NativeObject::SelectFirst || code > NativeObject::SelectLast) return kOk;
  DeviceFontSpec font{};
  CharFormat format{};
  std::uint32_t runEnd = 0;
  if (DocOpsOf(handler).getCharStyle(handler, device, start, &font, &format, &runEnd) != kOk)
    DocHandler_InitCharStyle(&font, nullptr);
  // The list is drawn in the character style at its position with the line's height and ascent,
  // matching how MeasureObject sized it.
  SelectCtlPlace place{
      ctx, &font, Device_Clamp16(left), Device_Clamp16(top), metrics->height, metrics->ascent,
      0,   0};
  return SelectList_Draw(s, device, code & 0xFFFF, &place);
}

// Table row lines invert through the table code, which works with the range rather than the x1 and
// x2 columns the generic inversion uses.
StatusCode NativeDoc_InvertRange(EngineObject* handler, EngineObject* device, DeviceContext ctx,
                                 std::uint16_t style, std::int16_t x, std::int16_t y,
                                 const LineMetrics* metrics, std::uint32_t lineStart,
                                 std::int16_t x1, std::int16_t x2, std::uint32_t rangeStart,
                                 std::uint32_t rangeEnd) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  NativeRowLineTable table{};
  if (metrics != nullptr &&
      TableLine_IsTablePosition(s, lineStart, NativeStateFlag::CellInvert, &table) == kYes) {
    return TableLine_InvertRowLine(handler, device, ctx, s, style, x, y, metrics, lineStart,
                                   rangeStart, rangeEnd);
  }
  return DocHandler_InvertRange(handler, device, ctx, style, x, y, metrics, lineStart, x1, x2,
                                rangeStart, rangeEnd);
}

// Negative indexes and indexes past the last section both answer kNoMore, which lets callers walk
// sections from 0 until kNoMore.
StatusCode NativeDoc_GetSectionRange(EngineObject* handler, std::int16_t section,
                                     std::uint32_t* start, std::uint32_t* end) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  if (section < 0) return kNoMore;
  std::uint32_t a = 0, b = 0;
  if (s->sections.count == 0) {
    // Without a section list the whole text is one section.
    if (section != 0) return kNoMore;
    // The single implicit section runs from 0 to the text length.
    b = s->record0.header.textLength;
  } else {
    std::uint32_t n = 0;
    const StatusCode r =
        NativeStore_LocateSection(s, true, static_cast<std::uint32_t>(section), &n, &a, &b);
    if (r == kNotFound) return kNoMore;
    if (r != kOk) return r;
  }
  if (start != nullptr) *start = a;
  if (end != nullptr) *end = b;
  return kOk;
}

// Positions at or past the text length answer kNoMore; without a section list every position is in
// section 0, covering the whole text.
StatusCode NativeDoc_FindSection(EngineObject* handler, std::uint32_t position,
                                 std::int16_t* section, std::uint32_t* start,
                                 std::uint32_t* end) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  const std::uint32_t length = s->record0.header.textLength;
  if (position >= length) return kNoMore;
  std::uint32_t n = 0, a = 0, b = length;
  if (s->sections.count != 0) {
    const StatusCode r = NativeStore_LocateSection(s, false, position, &n, &a, &b);
    if (r == kNotFound) return kNoMore;
    if (r != kOk) return r;
  }
  // The section number is capped at 0x7FFF so it fits the signed 16-bit output.
  if (section != nullptr) *section = static_cast<std::int16_t>(std::min<std::uint32_t>(n, 0x7FFF));
  if (start != nullptr) *start = a;
  if (end != nullptr) *end = b;
  return kOk;
}

// Answers 0 for the implicit single section; otherwise the index is checked against the header's
// section count before the shared sections cursor is moved to it.
StatusCode NativeDoc_GetSectionFlags(EngineObject* handler, std::int16_t section,
                                     std::uint32_t* flags) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  if (flags == nullptr) return kNullOutPointer;
  if (section < 0) return kNoMore;
  if (s->sections.count == 0) {
    if (section != 0) return kNoMore;
    *flags = 0;
    return kOk;
  }
  if (static_cast<std::uint32_t>(section) >= s->record0.header.sectionCount) return kNoMore;
  StatusCode r = NativeRun_SeekRun(s->db, &s->sections, static_cast<std::uint32_t>(section));
  if (r == kNoMore || r == kNotFound) return kNoMore;
  if (r != kOk) return r;
  SectionItem item;
  // A missing item reads as flag byte 0, so the section asks for no pagination; only bit 0x02 maps
  // to kSectionNeedsPagination.
  r = ReadSectionItem(*s, NativeRun_Value(s->sections), &item);
  if (IsFailure(r)) return r;
  *flags = (item.flags & 0x02) != 0 ? kSectionNeedsPagination : 0;
  return kOk;
}

// Same precedence as drawing: table row line, bullet line, object line, then generic; table lines
// are matched with no cell flags.
StatusCode NativeDoc_HitTest(EngineObject* handler, EngineObject* device, DeviceContext ctx,
                             std::int16_t x, std::int16_t y, const LineMetrics* metrics,
                             std::uint32_t lineStart, std::uint32_t lineEnd, HitBox* box,
                             std::uint32_t* rangeStart, std::uint32_t* rangeEnd) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  NativeRowLineTable table{};
  if (metrics != nullptr && TableLine_IsTablePosition(s, lineStart, 0, &table) == kYes) {
    return TableLine_HitTestRowLine(handler, device, ctx, s, x, y, metrics, lineStart, box,
                                    rangeStart, rangeEnd);
  }
  std::uint32_t code = 0;
  if (metrics != nullptr && lineStart < lineEnd && BulletLine(*s, lineStart, &code)) {
    BulletShape b;
    const StatusCode r = MeasureBullet(handler, *s, device, ctx, lineStart, code, &b);
    if (IsFailure(r)) return r;
    const std::uint32_t after = lineStart + CharBytes(*s);
    // Points at or past the bullet and its gap are tested against the text after it, using the
    // same shifted metrics as drawing; a bullet-only line never reaches the text test.
    if (x >= metrics->indent + b.width && after < lineEnd) {
      const LineMetrics text = PastBullet(*metrics, b);
      return DocHandler_HitTest(handler, device, ctx, x, y, &text, after, lineEnd, box, rangeStart,
                                rangeEnd);
    }
    // A point on the bullet hits its one character, with a box as wide as the bullet and its gap
    // at the line's indent.
    if (box != nullptr) *box = HitBox{b.width, metrics->height, metrics->indent, metrics->ascent};
    if (rangeStart != nullptr) *rangeStart = lineStart;
    if (rangeEnd != nullptr) *rangeEnd = after;
    return kOk;
  }
  if (metrics == nullptr || !ObjectLine(*s, lineStart, lineEnd, &code)) {
    return DocHandler_HitTest(handler, device, ctx, x, y, metrics, lineStart, lineEnd, box,
                              rangeStart, rangeEnd);
  }
  // An object is one character: any point on its line hits it.
  if (box != nullptr)
    *box = HitBox{metrics->width, metrics->height, metrics->indent, metrics->ascent};
  if (rangeStart != nullptr) *rangeStart = lineStart;
  if (rangeEnd != nullptr) *rangeEnd = lineEnd;
  return kOk;
}

// Gives x positions relative to the line's start for a range on a line that begins with an object;
// lines without an object at lineStart go to the generic code.
StatusCode NativeDoc_PositionToX(EngineObject* handler, EngineObject* device, DeviceContext ctx,
                                 std::uint32_t lineStart, std::uint32_t rangeStart,
                                 std::uint32_t rangeEnd, std::int16_t* x1,
                                 std::int16_t* x2) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  std::uint32_t code = 0, runEnd = 0;
  if (NativeDoc_ObjectAt(s, lineStart, &code, &runEnd) != kOk)
    return DocHandler_PositionToX(handler, device, ctx, lineStart, rangeStart, rangeEnd, x1, x2);
  // Output pointers are checked only on the object path; the generic path handles them itself.
  if (x1 == nullptr || x2 == nullptr) return kNullOutPointer;
  if (IsBullet(code)) {
    BulletShape b;
    StatusCode r = MeasureBullet(handler, *s, device, ctx, lineStart, code, &b);
    if (IsFailure(r)) return r;
    const std::uint32_t after = lineStart + CharBytes(*s);
    std::int16_t a = 0, e = 0;
    // The range is clamped to start after the bullet so the text measurement never reaches into
    // the bullet character.
    r = DocHandler_PositionToX(handler, device, ctx, after, std::max(rangeStart, after),
                               std::max(rangeEnd, after), &a, &e);
    // Ends at or before lineStart sit at 0, others at the bullet width plus the text offset: with
    // a bullet width 12 and a text offset 30, the x is 42.
    if (IsFailure(r)) return r;
    *x1 = rangeStart <= lineStart ? std::int16_t{0} : Device_Clamp16(b.width + a);
    *x2 = rangeEnd <= lineStart ? std::int16_t{0} : Device_Clamp16(b.width + e);
    return kOk;
  }
  // The object is laid out again, unbounded, only to learn its width.
  LineMetrics m{};
  std::uint32_t next = 0;
  const StatusCode r =
      LayoutObjectLine(handler, *s, device, ctx, lineStart, code, kDocUnboundedWidth, &next, &m);
  if (IsFailure(r)) return r;
  // An object is one character, so a range end is either before it (0) or after it (its width); a
  // negative width is taken as 0.
  const std::int16_t w = std::max<std::int16_t>(m.width, 0);
  *x1 = rangeStart > lineStart ? w : std::int16_t{0};
  *x2 = rangeEnd > lineStart ? w : std::int16_t{0};
  return kOk;
}

// Merges the character format at position with the paragraph format there; the device argument is
// unused.
StatusCode NativeDoc_GetCharStyle(EngineObject* handler, EngineObject*, std::uint32_t position,
                                  DeviceFontSpec* font, CharFormat* format,
                                  std::uint32_t* runEnd) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  // runEnd is required, while font and format are optional outputs.
  if (runEnd == nullptr) return kNullOutPointer;
  NativeCharFormat c{};
  std::uint32_t charEnd = kRunToEnd;
  StatusCode r = NativeStore_GetCharFormat(s, position, &c, &charEnd);
  if (IsFailure(r)) return r;
  // The answered run ends where either the character run or the paragraph run ends first, so the
  // style is valid across the whole run.
  ParagraphFormat p;
  r = ReadParagraphFormat(*s, position, &p);
  if (IsFailure(r)) return r;
  if (font != nullptr) {
    // Font kind and size class come from the character format; style bits and colours are filled
    // below.
    DeviceFontSpec f{c.fontKind, static_cast<std::int16_t>(c.sizeClass), 0, {}, {}};
    struct Bit {
      std::uint16_t from, to;
    };
    // Native style bits map one to one onto device and document bits, except that Italic and
    // Oblique both give italic.
    static constexpr Bit kStyles[] = {
        {NativeStyle::Underline, DeviceFontStyle::Underline},
        {NativeStyle::Italic, DeviceFontStyle::Italic},
        {NativeStyle::Oblique, DeviceFontStyle::Italic},
        {NativeStyle::Bold, DeviceFontStyle::Bold},
        {NativeStyle::StrikeOut, DeviceFontStyle::StrikeOut},
        {NativeStyle::Low, DocFontFlag::SetLow},
        {NativeStyle::High, DocFontFlag::SetHigh},
        {NativeStyle::Foreground, DeviceFontStyle::TextColour},
        {NativeStyle::Background, DeviceFontStyle::BackColour},
    };
    for (const Bit& b : kStyles)
      if (c.style & b.from) f.style |= b.to;
    // The device keeps the last text colour it was given: text without a
    // colour of its own is black, not the colour of the run before it.
    f.style |= DeviceFontStyle::TextColour;
    f.text = DeviceColour{c.foreground[0], c.foreground[1], c.foreground[2]};
    f.background = DeviceColour{c.background[0], c.background[1], c.background[2]};
    *font = f;
  }
  // Only the formatFlags are set; every other CharFormat field stays at its zero value.
  if (format != nullptr) {
    CharFormat f{};
    // Space, borders and padding come to the line through its paragraph
    // space (NativeDoc_AddParagraphSpace), not through the indents.
    f.formatFlags = p.formatFlags;
    *format = f;
  }
  *runEnd = std::min(charEnd, p.runEnd);
  return kOk;
}

// Outputs are filled for any non-failure result, and that result is returned as it came, so a
// status such as kDocLinkNoTarget reaches the caller with the range set.
StatusCode NativeDoc_GetLinkAt(EngineObject* handler, std::uint32_t position, std::uint32_t* start,
                               std::uint32_t* end, std::uint32_t* target) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  std::uint32_t a = 0, b = 0, value = 0;
  const StatusCode r = NativeStore_GetLinkAt(s, position, &a, &b, &value);
  if (IsFailure(r)) return r;
  if (start != nullptr) *start = a;
  if (end != nullptr) *end = b;
  if (target != nullptr) *target = value;
  return r;
}

// Position-list operations go to PosList_BookmarkOp with the status it should use when the
// document cannot store a list.
StatusCode NativeDoc_BookmarkOp(EngineObject* handler, std::uint16_t subCode, std::uint16_t index,
                                void* record) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  // A document without a usable record 0 has nowhere to record a list.
  const StatusCode refusal = s->db == nullptr || s->recordCount == 0 ? kFailed : kOk;
  return PosList_BookmarkOp(s->db, s->posLists, subCode, index, record, refusal);
}

namespace {

// Handles the select-list control codes by their offset from SelectListFirst; value carries the
// list key in its low 16 bits.
StatusCode SelectListControl(NativeDocState& s, std::uint16_t code, std::uint32_t value,
                             void* record) {
  const std::uint32_t key = value & 0xFFFF;
  switch (code - DocControl::SelectListFirst) {
    // Reads the list entry into the caller's SelectCtl, asking for its option names too.
    case 0:  // the entry with its option names
      if (record == nullptr) return kNullOutPointer;
      return SelectList_ReadEntry(&s, key, true, static_cast<SelectCtl*>(record));
    // Frees the entry's contents; a null record is accepted and does nothing.
    case 1:
      if (record != nullptr) SelectList_FreeEntry(static_cast<SelectCtl*>(record));
      return kOk;
    case 2: {  // the choice (and measures) of a list
      if (record == nullptr) return kNullOutPointer;
      const auto* ctl = static_cast<const SelectCtl*>(record);
      NativeSelectEntry e{};
      // Starts from the stored entry when one exists, so fields the control does not carry survive
      // the update.
      if (const NativeSelectEntry* old = SelectList_Find(&s, key)) e = *old;
      // Cached measures replace the stored ones only when both width and height are positive; the
      // baseline is clamped to at least 0.
      if (ctl->cachedWidth > 0 && ctl->cachedHeight > 0) {
        e.width = static_cast<std::uint16_t>(ctl->cachedWidth);
        e.height = static_cast<std::uint16_t>(ctl->cachedHeight);
        e.baseline = static_cast<std::uint16_t>(std::max<std::int16_t>(ctl->cachedBaseline, 0));
      }
      // The choice is always written, measured or not.
      e.chosen = ctl->chosen;
      return SelectList_Add(&s, key, e);
    }
    case 3: {  // the link target of an option
      if (record == nullptr) return kNullOutPointer;
      // The record is both input and output: it holds the option index on entry and the link
      // target on success, and is left unchanged on failure.
      auto* option = static_cast<std::uint32_t*>(record);
      std::uint32_t target = 0;
      const StatusCode r = SelectList_GetOptionTarget(&s, key, *option, &target);
      if (!IsFailure(r)) *option = target;
      return r;
    }
    // Any later code in the select-list range drops the whole list cache.
    default:
      SelectList_FreeCache(&s);
      return kOk;
  }
}

// Only selectors 0 and 1 reach here, picking extra bases 2 and 3; the offset within that area is
// added to the base. On success the caller's record points at the read string and its length.
StatusCode ExtraStringControl(NativeDocState& s, NativeObjectData* in) {
  if (in == nullptr) return kNullOutPointer;
  const std::uint32_t base = s.extraBase[2 + in->selector];
  std::uint8_t* text = nullptr;
  std::uint16_t length = 0;
  const StatusCode r = NativeStore_ReadExtraString(&s, base + in->offset, &text, &length);
  if (IsFailure(r)) return r;
  in->data = text;
  in->size = length;
  return kOk;
}

// Maps a point in the shown image to the image's map and reports the link hit there.
StatusCode ImageMapControl(NativeDocState& s, NativeImageMapQuery* q) {
  if (q == nullptr) return kNullOutPointer;
  std::uint32_t code = 0, runEnd = 0;
  // The query must start on an image object; any other object or none answers kFailed.
  if (NativeDoc_ObjectAt(&s, q->start, &code, &runEnd) != kOk || code < NativeObject::ImageFirst ||
      code > NativeObject::ImageLast) {
    return kFailed;
  }
  NativeImageItem item{};
  StatusCode r = DocImage_ReadItem(&s, code & 0xFFFF, &item);
  if (IsFailure(r)) return r;
  // Each halving divides truncating toward zero, so x = 101 becomes 50.
  std::int32_t x = q->x, y = q->y;
  std::uint32_t w = q->width, h = q->height;
  if ((s.settings.flags & DocFlag::DoubleImages) != 0) {
    // Shown at double size; the map is in the stored size.
    x /= 2;
    y /= 2;
    w /= 2;
    h /= 2;
  }
  if (item.mapScale != 0) {
    // The image is shown at s / 256 of the size its map is drawn for.
    // Multiplied before dividing, so no precision is lost; the point and
    // the size are 16 bits, so nothing overflows.
    const std::int32_t sc = item.mapScale;
    // With mapScale 512, a point at 100 becomes 100 * 256 / 512 = 50.
    x = x * 256 / sc;
    y = y * 256 / sc;
    w = w * 256 / static_cast<std::uint32_t>(sc);
    h = h * 256 / static_cast<std::uint32_t>(sc);
  }
  std::uint32_t target = 0;
  r = NativeStore_ImageMapHit(&s, code & 0xFFFF, x, y, w, h, &target);
  // Any result other than a hit is passed back with the link fields left untouched.
  if (r != kDocImageMapHit) return r;
  // On a hit the target is classified and its kind stored in linkClass.
  q->linkClass = NativeStore_ClassifyLinkTarget(target, &q->target);
  return kDocImageMapHit;
}

}  // namespace

// Codes this file handles are answered here; select-list codes go to SelectListControl and all
// other codes to NativeDoc_Control.
StatusCode NativeDoc_HandlerControl(EngineObject* handler, std::uint16_t code, std::uint32_t value,
                                    void* record) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  switch (code) {
    case DocControl::FindTarget: {
      if (record == nullptr) return kNullOutPointer;
      return LinkIndex_FindByCode(s, value, static_cast<NativeLinkTarget*>(record));
    }
    case DocControl::ResolveTarget: {
      if (record == nullptr) return kNullOutPointer;
      auto* target = static_cast<NativeLinkTarget*>(record);
      std::uint32_t position = 0;
      const StatusCode r = LinkIndex_Resolve(s, target, &position);
      // On success the resolved text position replaces the target's value in place.
      if (!IsFailure(r)) target->value = position;
      return r;
    }
    case DocControl::IsLinkAt: {
      // A run whose target is none is the space between links.
      std::uint32_t a = 0, b = 0, t = 0;
      const StatusCode r = NativeStore_GetLinkAt(s, value, &a, &b, &t);
      return IsFailure(r) || r == kDocLinkNoTarget ? kNo : kYes;
    }
    case DocControl::GetString: {
      auto* q = static_cast<NativeStringQuery*>(record);
      if (q == nullptr) return kNullOutPointer;
      return NativeStore_GetString(s, value, q->buffer, q->capacity, &q->length);
    }
    case DocControl::LinkWalkFirst:
    case DocControl::LinkWalkFirst + 1:
    case DocControl::LinkWalkFirst + 2:
    case DocControl::LinkWalkFirst + 3:
    case DocControl::LinkWalkFirst + 4: {
      // The five walk codes share one range record, checked once for null before the walk step is
      // chosen.
      auto* range = static_cast<NativeLinkRange*>(record);
      if (range == nullptr) return kNullOutPointer;
      switch (code - DocControl::LinkWalkFirst) {
        case 0:
          return NativeStore_LinkBegin(s, range);
        case 1:
          return NativeStore_LinkFirst(s, range);
        case 2:
          return NativeStore_LinkPrev(s, range);
        case 3:
          return NativeStore_LinkNext(s, range);
        default:
          return NativeStore_LinkLast(s, range);
      }
    }
    // Clears the walk state; it takes no record.
    case DocControl::LinkWalkLast:
      return NativeStore_LinkReset(s);
    case DocControl::RangeVisible: {
      const auto* q = static_cast<const DocLinkVisibility*>(record);
      NativeRowLineTable table{};
      // A range on a table row line is checked by the table code; a null query skips the table
      // check and goes to DocHandler_MeasureRun as it is.
      if (q != nullptr &&
          TableLine_IsTablePosition(s, q->lineStart, NativeStateFlag::CellDraw, &table) == kYes)
        return TableLine_RangeVisible(handler, s, q);
      return DocHandler_MeasureRun(handler, q);
    }
    case DocControl::ExtraString: {
      auto* in = static_cast<NativeObjectData*>(record);
      // Selectors above 1 are not native extra strings and go to the generic control on the
      // settings.
      if (in != nullptr && in->selector > 1)
        return DocHandler_Control(&s->settings, code, value, record);
      return ExtraStringControl(*s, in);
    }
    case DocControl::FreeBuffer: {
      auto* in = static_cast<NativeObjectData*>(record);
      if (in == nullptr) return kNullOutPointer;
      // The buffer is released through the engine allocator and the record cleared, so a repeated
      // call frees nothing twice.
      Engine_Free(const_cast<void*>(in->data));
      in->data = nullptr;
      in->size = 0;
      return kOk;
    }
    case DocControl::ImageMapHit:
      return ImageMapControl(*s, static_cast<NativeImageMapQuery*>(record));
    default:
      if (code >= DocControl::SelectListFirst && code <= DocControl::SelectListLast)
        return SelectListControl(*s, code, value, record);
      return NativeDoc_Control(handler, code, value, record);
  }
}

// Sub-codes 0 and 1 reset table layout for the section; sub-code 2 runs the table layout pass one
// step at a time.
StatusCode NativeDoc_LayoutPassStep(EngineObject* handler, EngineObject* device, DeviceContext ctx,
                                    std::uint16_t subCode, std::uint16_t section,
                                    std::uint32_t*) noexcept {
  NativeDocState* s = Body(handler);
  if (s == nullptr) return kBadArgument;
  switch (subCode) {
    case 0:
    case 1:
      return TableLayout_Reset(s, handler, section);
    case 2: {
      // Once the pass is marked done, further steps do nothing and report success.
      if ((s->flags & NativeStateFlag::TablePassDone) != 0) return kOk;
      // The pass lays out the cells' own text: their lines must not be
      // taken for row lines of the tables being sized.
      const std::uint16_t layout = s->flags & NativeStateFlag::TableLayout;
      s->flags &= static_cast<std::uint16_t>(~NativeStateFlag::TableLayout);
      const StatusCode r = TableLayout_Continue(handler, device, ctx, s);
      // The saved bit is restored even when the step failed, so a failure cannot leave row-line
      // detection switched off.
      s->flags |= layout;
      if (IsFailure(r)) return r;
      // kDocTablePassPending tells the caller to call again until the pass state returns to Idle.
      return s->tablePass.passState == NativeTablePass::Idle ? kOk : kDocTablePassPending;
    }
    default:
      return kNotSupported;
  }
}

namespace {

// The format's slot table; the background step slot is DocHandler_StepDone from the shared
// handler, and the other slots are the native ones defined here or elsewhere.
constexpr DocHandlerOps kNativeDocOps = MakeDocHandlerOps({
    .create = NativeDoc_Create,
    .destroy = NativeDoc_Destroy,
    .command = NativeDoc_Command,
    .getSectionRange = NativeDoc_GetSectionRange,
    .findSection = NativeDoc_FindSection,
    .getTextLength = NativeDoc_GetTextLength,
    .getText = NativeDoc_GetText,
    .getTextBefore = NativeDoc_GetTextBefore,
    .getCharStyle = NativeDoc_GetCharStyle,
    .control = NativeDoc_HandlerControl,
    .backgroundStep = DocHandler_StepDone,
    .getSectionInfo = NativeDoc_GetSectionInfo,
    .layoutLine = NativeDoc_LayoutLine,
    .drawLineBackground = NativeDoc_DrawLineBackground,
    .drawLine = NativeDoc_DrawLine,
    .invertRange = NativeDoc_InvertRange,
    .getSectionFlags = NativeDoc_GetSectionFlags,
    .hitTest = NativeDoc_HitTest,
    .positionToX = NativeDoc_PositionToX,
    .getLinkAt = NativeDoc_GetLinkAt,
    .bookmarkOp = NativeDoc_BookmarkOp,
    .layoutPassStep = NativeDoc_LayoutPassStep,
});

}  // namespace

// The module object carries no state, so a slot called with it directly answers kBadArgument
// through Body.
EngineObject NativeDocModule = {nullptr, &kNativeDocOps};
