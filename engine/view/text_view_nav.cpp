// Navigation: lines, screens, sections, offsets, percentages and fractions,
// the print range, horizontal scrolling, the jump history and the snapshot
// stack.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/runtime/allocator.h"
#include "engine/view/text_view_internal.h"

namespace {

bool Paged(const TextView& v) {
  return (v.flags & TextViewFlag::Paginated) != 0;
}
const DeviceOps& Dev(const TextView& v) {
  return DeviceOf(v.device);
}
const DocHandlerOps& Doc(const TextView& v) {
  return DocOpsOf(v.handler);
}

std::int16_t Clamp16(std::int64_t value) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, INT16_MIN, INT16_MAX));
}

void Notice(TextView& v, std::uint16_t kind) {
  // A notice that cannot sound does not undo the move it reports.
  if (v.device != nullptr) (void)Dev(v).notify(v.device, kind);
}

// The view can lay out or move only with a handler, a device and a line array; a table with zero
// lines still counts as ready.
bool Ready(const TextView& v) {
  return v.handler != nullptr && v.device != nullptr && v.table.lines != nullptr;
}

// Lays out from offset with the given extra top and draws the result.
StatusCode LayoutAndDraw(TextView& v, std::int32_t extraTop, std::uint32_t offset) {
  // The relayout runs inside a draw scope whose Finish folds its status in. The redraw follows
  // only after the scope has closed and only when the relayout did not fail, so a non-failure
  // answer other than kOk still redraws.
  StatusCode s;
  {
    TextViewDrawScope draw(v.device, nullptr);
    if (IsFailure(draw.status())) return draw.status();
    s = draw.Finish(TextView_Relayout(v, draw.ctx(), extraTop, offset));
  }
  if (IsFailure(s)) return s;
  return TextView_Redraw(v);
}

// Lays out an empty table first, so moves have lines to start from.
StatusCode EnsureLaidOut(TextView& v) {
  // A held section with at least one laid-out line needs nothing more; otherwise the layout is
  // made inside a draw scope and its status returned through Finish.
  if (!Ready(v)) return kViewNotLaidOut;
  if (v.hasSection && v.table.count != 0) return kOk;
  TextViewDrawScope draw(v.device, nullptr);
  if (IsFailure(draw.status())) return draw.status();
  return draw.Finish(TextView_EnsureLayout(v, draw.ctx()));
}

// The table keeps one record past its last line, at index count, whose start is the offset just
// after the laid-out text; the line array must exist.
std::uint32_t EndOffset(const TextView& v) {
  return v.table.lines[v.table.count].start;
}
// At the top when the first line starts at or before the section start and none of it is scrolled
// above the screen (a negative extraTop means part of it is).
bool AtSectionTop(const TextView& v) {
  return v.table.lines[0].start <= v.sectionStart && v.table.extraTop >= 0;
}
// At the bottom when the laid-out text reaches the section end and its bottom fits within the text
// height.
bool AtSectionBottom(const TextView& v) {
  return EndOffset(v) >= v.sectionEnd && v.table.bottom <= v.textHeight;
}
// NeverOnScreen always keeps screen moves inside the section; MoveOnRequest allows a change only
// when bit 0 of the argument is set. For example, with MoveOnRequest alone, argument 1 gives true
// and argument 0 gives false.
bool ScreenMayChangeSection(const TextView& v, std::uint32_t argument) {
  return !(v.sectionPolicy & DocSectionPolicy::NeverOnScreen) &&
         (!(v.sectionPolicy & DocSectionPolicy::MoveOnRequest) || (argument & 1));
}
// Line moves carry no argument to ask with, so either policy bit keeps them inside the section.
bool LineMayChangeSection(const TextView& v) {
  return (v.sectionPolicy & (DocSectionPolicy::MoveOnRequest | DocSectionPolicy::NeverOnScreen)) ==
         0;
}

// Before the first section only the notice sounds and the call succeeds with nothing moved.
StatusCode PreviousSection(TextView& v) {
  if (v.currentSection == 0) {
    Notice(v, DeviceNotice::NoPreviousSection);
    return kOk;
  }
  // GoToSection resets the table and restarts pagination; any answer other than kOk, failure or
  // not, is passed back before the notice.
  StatusCode s = TextView_GoToSection(v, static_cast<std::uint16_t>(v.currentSection - 1));
  if (s != kOk) return s;
  Notice(v, DeviceNotice::PreviousSection);
  // From the section end, the layout fills the screen from above.
  return LayoutAndDraw(v, 0, v.sectionEnd);
}

// Past the last section only the notice sounds; otherwise the next section is laid out from its
// start, filling the screen downwards.
StatusCode NextSection(TextView& v) {
  if (v.currentSection + 1 >= v.sectionCount) {
    Notice(v, DeviceNotice::NoNextSection);
    return kOk;
  }
  StatusCode s = TextView_GoToSection(v, static_cast<std::uint16_t>(v.currentSection + 1));
  if (s != kOk) return s;
  Notice(v, DeviceNotice::NextSection);
  return LayoutAndDraw(v, 0, v.sectionStart);
}

// A section number past the count is ignored. The current first offset is pushed onto the jump
// list before leaving, so Back returns to it.
StatusCode SectionByNumber(TextView& v, std::uint16_t section) {
  if (section >= v.sectionCount) return kOk;
  TextView_PushVisited(v, TextView_FirstOffset(v));
  StatusCode s = TextView_GoToSection(v, section);
  if (s != kOk) return s;
  if (v.flags & TextViewFlag::NoSectionLayout) return kOk;
  Notice(v, DeviceNotice::SectionByNumber);
  // Without a line array there is nothing to lay out into.
  if (v.table.lines == nullptr) return kOk;
  return LayoutAndDraw(v, 0, v.sectionStart);
}

StatusCode LineUp(TextView& v) {
  if (AtSectionTop(v)) return LineMayChangeSection(v) ? PreviousSection(v) : kOk;
  std::int32_t amount = 0;
  // When the first line is partly above the screen, the move first shows the rest of it: an
  // extraTop of -5 gives an amount of 5, before the clamp below.
  if (v.table.extraTop < 0) {
    amount = -v.table.extraTop;
  } else {
    TextViewDrawScope draw(v.device, nullptr);
    if (IsFailure(draw.status())) return draw.status();
    std::uint32_t start = 0;
    LineRecord above{};
    StatusCode s = TextView_LineBefore(v, draw.ctx(), v.table.lines[0].start, &start, &above);
    s = draw.Finish(s);
    if (IsFailure(s)) return s;
    // A non-failure answer other than kOk (no line above) leaves the screen where it is.
    if (s != kOk) return kOk;
    // The amount is the slot of the line above, less the overlap between its extra space and the
    // first line's top, plus the current extraTop. For example, a slot of 20, extra 4, top 3 and
    // extraTop 2 give 20 - 3 + 2 = 19.
    amount = TextView_SlotHeight(above, 0) -
             std::min(above.metrics.extra, v.table.lines[0].metrics.top) + v.table.extraTop;
  }
  // Clamped to at least 1 and at most the scroll step; a step of zero or below still lets one
  // pixel move. A positive amount moves towards the section start.
  amount = std::clamp<std::int32_t>(amount, 1, std::max<std::int16_t>(v.scrollStep, 1));
  return TextView_ScrollBy(v, amount, true, nullptr);
}

StatusCode LineDown(TextView& v) {
  if (AtSectionBottom(v)) return LineMayChangeSection(v) ? NextSection(v) : kOk;
  if (v.table.count == 0) return kOk;  // no room for a line (height 0): nothing moves
  // The part of the last line hanging below the screen is scrolled in first; only when nothing
  // hangs over is the next line measured from the end offset, with the last line's extra space as
  // the gap above it.
  std::int32_t amount = TextView_GetOverflowHeight(v);
  if (amount <= 0) {
    TextViewDrawScope draw(v.device, nullptr);
    if (IsFailure(draw.status())) return draw.status();
    std::uint16_t n = 0;
    std::uint32_t next = 0;
    const StatusCode s = draw.Finish(TextView_MeasureRun(
        v, draw.ctx(), EndOffset(v), v.sectionEnd, 1,
        v.table.lines[v.table.count - 1].metrics.extra, &n, &next, &amount, nullptr));
    if (IsFailure(s)) return s;
  }
  // Clamped as in LineUp; the negative sign moves towards the section end.
  amount = std::clamp<std::int32_t>(amount, 1, std::max<std::int16_t>(v.scrollStep, 1));
  return TextView_ScrollBy(v, -amount, true, nullptr);
}

// Screen-up kinds are 3, 5, 7 and 9 and screen-down kinds are 4, 6, 8 and 10; the odd and even
// pairs share a rule.
std::int32_t ScreenAmount(const TextView& v, std::uint16_t kind) {
  const std::int32_t h = v.textHeight;
  switch (kind) {
    case 3: {
      const LineRecord& first = v.table.lines[0];
      const std::int32_t boxTop = v.table.extraTop + first.metrics.top;
      // A first line whose box is fully on screen lets a whole screen scroll.
      if (boxTop >= 0) return h;
      // Otherwise the cut first line's bottom lands at the bottom edge. For example, h 200, height
      // 20 and boxTop -8 give 188, which is then kept between h - scrollStep and h.
      std::int32_t amount = h - first.metrics.height - boxTop;
      if (amount < h - v.scrollStep) amount = h - v.scrollStep;
      return std::min(amount, h);
    }
    case 4: {
      std::int32_t amount = h;
      std::int32_t y = v.table.extraTop;
      std::int16_t after = 0;
      for (std::uint16_t i = 0; i < v.table.count; ++i) {
        const LineMetrics& m = v.table.lines[i].metrics;
        // The gap between two lines is collapsed: the earlier line's extra space and this line's
        // top overlap by the smaller of the two.
        y -= std::min(after, m.top);
        const std::int32_t boxTop = y + m.top, boxBottom = boxTop + m.height;
        // When the last line is cut by the bottom edge, its top becomes the amount so it moves to
        // the top. The amount never falls below h - scrollStep.
        if (i + 1 == v.table.count && boxTop < h && boxBottom > h)
          amount = std::max<std::int32_t>(boxTop, h - v.scrollStep);
        y += m.top + m.height + m.extra;
        after = m.extra;
      }
      return amount;
    }
    case 5:
    case 6:
      return h;
    case 7:
    case 8:
      return h - v.scrollStep;
    default:
      // Kinds 9 and 10, and any other kind, scroll half a screen.
      return h / 2;
  }
}

StatusCode ScreenUp(TextView& v, std::uint16_t kind, std::uint32_t argument) {
  if (AtSectionTop(v)) {
    if (ScreenMayChangeSection(v, argument)) return PreviousSection(v);
    Notice(v, DeviceNotice::AtTop);
    return kOk;
  }
  // At least one pixel moves even when h - scrollStep is zero or negative.
  return TextView_ScrollBy(v, std::max(1, ScreenAmount(v, kind)), true, nullptr);
}

StatusCode ScreenDown(TextView& v, std::uint16_t kind, std::uint32_t argument) {
  if (AtSectionBottom(v)) {
    if (ScreenMayChangeSection(v, argument)) return NextSection(v);
    Notice(v, DeviceNotice::AtEnd);
    return kOk;
  }
  // Mirrors ScreenUp with a negative amount, towards the section end.
  return TextView_ScrollBy(v, -std::max(1, ScreenAmount(v, kind)), true, nullptr);
}

// Paged mode: the line at section y goes to the top, cut by the difference.
StatusCode PlaceY(TextView& v, std::uint32_t y) {
  std::uint32_t key = 0, value = y;
  // The device's position map is searched by value. On kOk, key holds a line's offset from the
  // section start and value holds that line's y.
  const StatusCode s = Dev(v).posMapCommand(v.device, PosMapCode::FindByValue, &key, &value);
  // A non-failure answer other than kOk leaves the view where it is.
  if (s != kOk) return IsFailure(s) ? s : kOk;
  // The difference becomes the extra top. For example, a line at y 1000 for a request of 1030
  // gives -30, so that line starts 30 pixels above the screen.
  return LayoutAndDraw(v, Clamp16(static_cast<std::int64_t>(value) - y), v.sectionStart + key);
}

StatusCode Percent(TextView& v, std::uint32_t argument) {
  // Only 0 to 99 are accepted; nothing moves when the whole section is already on screen.
  if (argument > 99 || TextView_ShowsWholeSection(v)) return kOk;
  TextView_PushVisited(v, TextView_FirstOffset(v));
  // The product is taken in 64 bits: a length of 50000 at 37 gives an offset of 18500 from the
  // section start.
  const std::uint64_t length = v.sectionEnd - v.sectionStart;
  return TextView_GoToOffset(
      v, v.sectionStart + static_cast<std::uint32_t>(length * argument / 100), false);
}

StatusCode Fraction(TextView& v, std::uint32_t f) {
  // The focus is hidden even when the fraction is then ignored.
  TextView_HideFocus(v);
  if (f >= 1024 || TextView_ShowsWholeSection(v)) return kOk;
  if (Paged(v)) {
    const std::uint64_t total = v.paginatedHeight;
    if (total == 0) return kOk;
    // The fraction is in 1024ths; 1023 maps to the very last unit, total - 1, so the end can be
    // reached. Paged views measure in pixel height, others in offsets.
    return PlaceY(v, static_cast<std::uint32_t>(f == 1023 ? total - 1 : f * total / 1024));
  }
  const std::uint64_t length = v.sectionEnd - v.sectionStart;
  if (length == 0) return kOk;
  // For example, a length of 2048 at f 512 gives offset 1024 from the section start.
  const std::uint64_t at = f == 1023 ? length - 1 : f * length / 1024;
  return TextView_GoToOffset(v, v.sectionStart + static_cast<std::uint32_t>(at), false);
}

// Print range: lays out one screen from `from` without filling from above;
// a cut last line is dropped when the lines above fill more than half.
StatusCode PrintScreen(TextView& v, std::uint32_t from, std::uint32_t to) {
  TextViewDrawScope draw(v.device, nullptr);
  if (IsFailure(draw.status())) return draw.status();
  LineTable& t = v.table;
  // The table restarts at from, and lines are formatted into all records but the last, which is
  // kept for the end record.
  TextView_ResetTable(v, from);
  std::uint16_t n = 0;
  std::uint32_t next = from;
  std::int32_t used = 0;
  StatusCode s =
      TextView_FormatLineRun(v, draw.ctx(), t.lines, 0, static_cast<std::uint16_t>(t.capacity - 1),
                             from, to, v.textHeight, 0, &n, &next, &used);
  // Only a table of two or more lines that overruns the height is checked. The height above the
  // last line adds back the collapsed overlap with the line before. For example, textHeight 300,
  // used 320, last slot 40 and overlap 2 give 282, which is over 150, so the line is dropped.
  if (n > 1 && used > v.textHeight) {
    const LineRecord& last = t.lines[n - 1];
    const std::int32_t above = used - TextView_SlotHeight(last, 0) +
                               std::min(t.lines[n - 2].metrics.extra, last.metrics.top);
    if (above > v.textHeight / 2) {
      --n;
      next = last.start;
      used = above;
    }
  }
  // Count, end record and bottom are written even when formatting failed; its status comes back
  // through Finish.
  t.count = n;
  t.lines[n].start = next;
  t.bottom = Clamp16(used);
  return draw.Finish(s);
}

StatusCode PrintRange(TextView& v, bool first) {
  if (!Ready(v)) return kViewNotLaidOut;
  if (!v.hasSection) {
    std::uint32_t offset = v.topOffset;
    const StatusCode s = TextView_EnsureSectionOf(v, &offset);
    if (s != kOk) return s;
  }
  // Printing needs the Accepted flag, checked after the section has been set up.
  if (!(v.flags & TextViewFlag::Accepted)) return kViewNotLaidOut;
  // Zero print bounds mean the section's own bounds, and a print end is capped at the section end.
  const std::uint32_t start = v.printStart != 0 ? v.printStart : v.sectionStart;
  const std::uint32_t end = v.printEnd != 0 ? std::min(v.printEnd, v.sectionEnd) : v.sectionEnd;
  if (first) return PrintScreen(v, start, end);
  // The next screen starts after the last laid-out line, or at the print start when the table is
  // empty.
  std::uint32_t from = v.table.count ? EndOffset(v) : start;
  if (v.table.count != 0 && v.table.bottom > v.textHeight)
    from = v.table.lines[v.table.count - 1].start;  // the cut line begins the next screen
  // kNoMore ends the print run once the range is used up.
  if (from >= end) return kNoMore;
  return PrintScreen(v, from, end);
}

// Whether the line at index i of the table would be laid out otherwise now
// (a handler may lay out some lines differently once the section is
// paginated: the native handler's tables become row lines).
bool LineChanged(TextView& v, DeviceContext ctx, std::uint16_t i) {
  // The line is formatted again from its start; any answer other than kOk counts as changed.
  const LineRecord& line = v.table.lines[i];
  LineRecord now{};
  std::uint32_t next = 0;
  if (Doc(v).layoutLine(v.handler, v.device, ctx, line.start, v.sectionEnd, v.viewWidth, &next,
                        &now.metrics) != kOk)
    return true;
  // The minimum height is applied as for table lines, so only a real difference is seen.
  TextView_ApplyMinHeight(&now);
  // Changed when the line now breaks at another offset or its metrics differ byte for byte.
  return next != v.table.lines[i + 1].start ||
         std::memcmp(&now.metrics, &line.metrics, sizeof(LineMetrics)) != 0;
}

StatusCode PaginationSlice(TextView& v) {
  const bool was = Paged(v);
  const StatusCode s = TextView_PaginateSlice(v);
  // The check runs only on the slice that turns pagination on, and not when pagination is
  // forbidden or the view is not ready; otherwise the slice's status is returned as it is.
  if (was || !Paged(v) || (v.options & TextViewOption::NeverPaginate) || !Ready(v)) return s;
  // The screen is laid out again when it shows a link, or when a line laid
  // out before the section was paginated would now be laid out otherwise.
  bool again = false;
  {
    TextViewDrawScope draw(v.device, nullptr);
    if (IsFailure(draw.status())) return s;  // nothing could be drawn again either
    // The loop stops at the first line that gives a reason; the link test asks at each line's
    // start offset.
    for (std::uint16_t i = 0; i < v.table.count && !again; ++i)
      again = Doc(v).control(v.handler, DocControl::IsLinkAt, v.table.lines[i].start, nullptr) ==
                  kYes ||
              LineChanged(v, draw.ctx(), i);
    const StatusCode f = draw.Finish(kOk);
    if (IsFailure(f)) return f;
  }
  if (!again) return s;
  // The relayout keeps the present first line and extra top. The slice's status is returned unless
  // the relayout failed.
  const StatusCode r = LayoutAndDraw(v, v.table.extraTop, v.table.lines[0].start);
  return IsFailure(r) ? r : s;
}

StatusCode HistoryStep(TextView& v, bool back) {
  TextViewHistory& h = v.history;
  // Entries below position lie behind and entries from position up to count lie ahead. With none
  // on the asked side, the host is told to act when the snapshot stack has a snapshot that way;
  // otherwise the answer is kNoMore.
  if (back ? h.position == 0 : h.position >= h.count) {
    const bool host = back ? v.snapshots.top > 0 : v.snapshots.count > v.snapshots.top;
    return host ? kViewHostActs : kNoMore;
  }
  const std::uint8_t at = back ? static_cast<std::uint8_t>(h.position - 1) : h.position;
  // The target is swapped out for the current first offset so the opposite step comes back. For
  // example, with entries [100, 200], position 2 and first offset 300, Back shows 200 and leaves
  // [100, 300] at position 1. Forward then shows 300 and restores 200.
  const std::uint32_t target = h.entries[at];
  h.entries[at] = TextView_FirstOffset(v);
  h.position = back ? at : static_cast<std::uint8_t>(at + 1);
  Notice(v, back ? DeviceNotice::HistoryBack : DeviceNotice::HistoryForward);
  return TextView_ShowAtTop(v, target);
}

// The holder is a slot owning a block; the block is freed and the slot set to null so a second
// free does nothing.
void FreeHolder(SnapshotHolder holder) {
  if (holder != nullptr && *holder != nullptr) {
    Engine_Free(*holder);
    *holder = nullptr;
  }
}

// A block of the current state: layout A {n, entries, first} or B {n, first,
// entries}; null when the allocation is refused.
std::uint32_t* MakeSnapshot(const TextView& v, std::uint8_t n, bool layoutB) {
  // The block has n + 2 words: word 0 is n. For n 3, layout A is [3, e0, e1, e2, first] and layout
  // B is [3, first, e0, e1, e2].
  std::uint32_t* block = nullptr;
  if (Engine_AllocArray(n + 2u, &block) != kOk) return nullptr;
  block[0] = n;
  const std::uint32_t first = TextView_FirstOffset(v);
  std::uint32_t* entries = block + (layoutB ? 2 : 1);
  std::memcpy(entries, v.history.entries, n * sizeof(std::uint32_t));
  block[layoutB ? 1 : n + 1] = first;
  return block;
}

}  // namespace

// ---------------------------------------------------------------------------

void TextView_PushVisited(TextView& v, std::uint32_t offset) noexcept {
  TextViewHistory& h = v.history;
  // A full list drops its oldest entry by shifting the rest down one place.
  if (h.position >= kViewHistorySize) {
    std::memmove(h.entries, h.entries + 1, (kViewHistorySize - 1) * sizeof(std::uint32_t));
    h.position = kViewHistorySize - 1;
  }
  // Pushing ends any forward entries: count becomes the new position.
  h.entries[h.position] = offset;
  h.position = static_cast<std::uint8_t>(h.position + 1);
  h.count = h.position;
}

// Steps like HistoryStep but swaps the entry with the caller's value and moves no view. It answers
// kNoMore when nothing lies on that side, without consulting snapshots.
StatusCode TextView_HistoryExchange(TextView& v, bool back, std::uint32_t* value) noexcept {
  if (value == nullptr) return kNullOutPointer;
  TextViewHistory& h = v.history;
  if (back ? h.position == 0 : h.position >= h.count) return kNoMore;
  const std::uint8_t at = back ? static_cast<std::uint8_t>(h.position - 1) : h.position;
  std::swap(h.entries[at], *value);
  h.position = back ? at : static_cast<std::uint8_t>(at + 1);
  return kOk;
}

StatusCode TextView_GoToSection(TextView& v, std::uint16_t section) noexcept {
  if (v.handler == nullptr) return kViewNoContent;
  std::uint32_t start = 0, end = 0;
  const StatusCode s =
      Doc(v).getSectionRange(v.handler, static_cast<std::int16_t>(section), &start, &end);
  if (s != kOk) return s;
  // A section whose end lies before its start is refused before any view state changes.
  if (end < start) return kDocMalformed;
  // A new section starts unscrolled, with its content width back to the view width.
  TextView_RemoveHScrollBar(v);
  v.hScroll = 0;
  v.contentWidth = v.viewWidth;
  v.currentSection = section;
  v.sectionStart = start;
  v.sectionEnd = end;
  v.hasSection = true;
  // The section fields are already set when pagination restarts, so a Paginate answer other than
  // kOk still leaves the new section held.
  TextView_ResetTable(v, start);
  return TextView_Paginate(v, 0);
}

namespace {

// Whether offset lies in the section the view holds (the end of the last
// section counts as inside it).
bool InCurrentSection(const TextView& v, std::uint32_t o) {
  // For example, with sections [0, 100) and [100, 250) where the second is last, offset 250 counts
  // as inside it, while offset 100 belongs only to the second.
  return v.hasSection && o >= v.sectionStart &&
         (o < v.sectionEnd || (o == v.sectionEnd && v.currentSection + 1 >= v.sectionCount));
}

// Before the first layout only the position is kept. One outside the section
// the view holds leaves the section to the first layout, which takes the one
// holding the position.
StatusCode KeepUntilLaidOut(TextView& v, std::uint32_t offset) {
  TextView_ResetTable(v, offset);
  if (!InCurrentSection(v, offset)) v.hasSection = false;
  return kOk;
}

}  // namespace

StatusCode TextView_EnsureSectionOf(TextView& v, std::uint32_t* offset) noexcept {
  if (v.handler == nullptr) return kViewNoContent;
  const std::uint32_t o = *offset;
  if (!InCurrentSection(v, o)) {
    std::int16_t section = 0;
    StatusCode s = Doc(v).findSection(v.handler, o, &section, nullptr, nullptr);
    // An offset past every section falls to the last section; the clamp below then puts it at that
    // section's end.
    if (s == kNoMore) {
      // Past the text (a file that shrank since the position was kept): the
      // last section, at its end.
      section = static_cast<std::int16_t>(v.sectionCount > 0 ? v.sectionCount - 1 : 0);
    } else if (IsFailure(s)) {
      return s;
    }
    // Only a different section, or none held, is switched to, since switching resets the table.
    if (!v.hasSection || static_cast<std::uint16_t>(section) != v.currentSection) {
      s = TextView_GoToSection(v, static_cast<std::uint16_t>(section));
      // A non-failure answer other than kOk becomes kViewNoContent.
      if (s != kOk) return IsFailure(s) ? s : kViewNoContent;
    }
  }
  *offset = std::clamp(o, v.sectionStart, v.sectionEnd);
  return kOk;
}

StatusCode TextView_ShowAtTop(TextView& v, std::uint32_t offset) noexcept {
  // Without a handler or line array only the position is kept for the first layout.
  if (v.handler == nullptr || v.table.lines == nullptr) return KeepUntilLaidOut(v, offset);
  StatusCode s = TextView_EnsureSectionOf(v, &offset);
  if (s != kOk) return s;
  if (!Ready(v)) return kViewNotLaidOut;
  std::uint32_t start = offset;
  {
    TextViewDrawScope draw(v.device, nullptr);
    if (IsFailure(draw.status())) return draw.status();
    // The offset is moved back to the start of its line, so the layout begins on a line boundary
    // with no extra top.
    s = draw.Finish(TextView_LineStartOf(v, draw.ctx(), offset, &start));
  }
  if (s != kOk) return s;
  return LayoutAndDraw(v, 0, start);
}

StatusCode TextView_GoToOffset(TextView& v, std::uint32_t offset, bool align) noexcept {
  if (v.handler == nullptr || v.table.lines == nullptr) return KeepUntilLaidOut(v, offset);
  const std::uint16_t section = v.currentSection;
  const bool had = v.hasSection;
  StatusCode s = TextView_EnsureSectionOf(v, &offset);
  if (s != kOk) return s;
  if (!Ready(v)) return kViewNotLaidOut;
  // A section change, no section before, or an empty table lays out fresh with the offset's line
  // at the top.
  if (!had || section != v.currentSection || v.table.count == 0)
    return TextView_ShowAtTop(v, offset);
  // Without alignment the least scroll that shows the offset is used.
  if (!align) return TextView_ShowOffset(v, offset);
  std::uint32_t start = offset;
  std::int32_t top = 0;
  {
    TextViewDrawScope draw(v.device, nullptr);
    if (IsFailure(draw.status())) return draw.status();
    std::uint32_t line = offset;
    s = TextView_LineStartOf(v, draw.ctx(), offset, &line);
    if (s == kOk)
      s = TextView_StartAbove(v, draw.ctx(), line, v.textHeight / 2 - v.scrollStep, &start, &top);
    s = draw.Finish(s);
  }
  if (s != kOk) return s;
  return LayoutAndDraw(v, std::min(top, 0), start);
}

StatusCode TextView_ShowOffset(TextView& v, std::uint32_t offset) noexcept {
  StatusCode s = EnsureLaidOut(v);
  if (s != kOk) return s;
  LineTable& t = v.table;
  offset = std::clamp(offset, v.sectionStart, v.sectionEnd);
  // At the section end, a table that already reaches it only scrolls out the part below the
  // screen; otherwise the layout starts from the section end.
  if (offset >= v.sectionEnd) {
    const std::int32_t overflow = TextView_GetOverflowHeight(v);
    if (EndOffset(v) >= v.sectionEnd)
      return overflow > 0 ? TextView_ScrollBy(v, -overflow, false, nullptr) : kOk;
    return LayoutAndDraw(v, 0, v.sectionEnd);
  }
  std::uint32_t line = offset;
  std::int32_t amount = 0;
  bool relayout = false;
  {
    TextViewDrawScope draw(v.device, nullptr);
    if (IsFailure(draw.status())) return draw.status();
    DeviceContext ctx = draw.ctx();
    s = TextView_LineStartOf(v, ctx, offset, &line);
    const std::uint32_t first = t.lines[0].start, end = EndOffset(v);
    std::uint16_t n = 0;
    std::uint32_t next = 0;
    std::int32_t used = 0;
    std::int16_t lastAfter = 0;
    // A failed or unexpected line-start answer skips the measuring and passes on through Finish.
    if (s != kOk) {
    } else if (line < first) {
      // For a line above the table, the lines from it down to the first line are measured. The
      // amount is their height less the collapsed overlap and the current extraTop. A screen or
      // more, or a run that does not meet the first line exactly, lays out anew.
      s = TextView_MeasureRun(v, ctx, line, first, INT32_MAX, 0, &n, &next, &used, &lastAfter);
      if (s == kOk && n > 0 && next == first) {
        amount = used - std::min(lastAfter, t.lines[0].metrics.top) - t.extraTop;
        relayout = amount >= v.textHeight;
      } else {
        relayout = true;
      }
    } else if (line < end) {
      std::int32_t top = 0;
      const std::uint16_t i = TextView_FindLineAtOffset(v, line, &top);
      const std::int32_t bottom = top + TextView_SlotHeight(t.lines[i], 0);
      // A line cut at the top scrolls down by its hidden part. One cut at the bottom scrolls up by
      // its overshoot, but never by more than its top, so its top stays visible. For example, h
      // 200, top 190 and slot 30 give -20.
      if (top < 0)
        amount = -top;
      else if (bottom > v.textHeight)
        amount = -std::min(bottom - v.textHeight, top);
    } else if (t.count == 0) {
      relayout = true;
    } else {
      // For a line past the table, lines are measured from the end up to it, at most a screen's
      // height. For example, bottom 195, used 25 and h 200 give -20; a screen or more lays out
      // anew.
      s = TextView_MeasureRun(v, ctx, end, line + 1, v.textHeight,
                              t.lines[t.count - 1].metrics.extra, &n, &next, &used, &lastAfter);
      if (s == kOk && next > line) {
        amount = -(t.bottom + used - v.textHeight);
        relayout = -amount >= v.textHeight;
      } else {
        relayout = true;
      }
    }
    s = draw.Finish(s);
  }
  if (IsFailure(s)) return s;
  // A line that needs a relayout is laid out from its own start with no extra top; otherwise the
  // computed amount scrolls the present lines, and a zero amount leaves the screen untouched.
  if (relayout) return LayoutAndDraw(v, 0, line);
  return amount != 0 ? TextView_ScrollBy(v, amount, false, nullptr) : kOk;
}

namespace {
StatusCode Move(TextView& v, std::uint16_t code, std::uint32_t argument);
}  // namespace

StatusCode TextView_Navigate(EngineObject* view, std::uint16_t code,
                             std::uint32_t argument) noexcept {
  TextView& v = TextViewOf(view);
  // Modes 4 and 5 hand the code to the drop-down list or the note box first.
  if (v.mode == TextViewMode::ListOpen || v.mode == TextViewMode::NoteBox) {
    // A code with no key, or no open list or box, answers kNotSupported and falls through to the
    // ordinary move.
    const StatusCode s = TextView_RouteKey(v, code);
    if (s != kNotSupported) return s;
  }
  const StatusCode s = Move(v, code, argument);
  // In selection mode with a drag in progress the selection follows the move.
  if (v.mode == TextViewMode::Selection && (v.flags & TextViewFlag::Dragging) && !IsFailure(s))
    return TextView_ExtendSelection(v, true);
  return s;
}

namespace {

StatusCode Move(TextView& v, std::uint16_t code, std::uint32_t argument) {
  // Codes 1 to 27 hide the focus, except 3, 4, 20 to 23 and 26.
  if (code >= 1 && code <= 27 && code != 3 && code != 4 && (code < 20 || code > 23) && code != 26)
    TextView_HideFocus(v);
  const bool move =
      (code >= 1 && code <= 17) || code == 24 || code == 25 || code == 27 || code == 32;
  // Codes 3 and 4 are also exempt from the first layout that other moves need.
  if (move && code != 3 && code != 4) {
    const StatusCode s = EnsureLaidOut(v);
    if (s != kOk) return s;
  }
  switch (code) {
    case TextViewNav::LineUp:
      return LineUp(v);
    case TextViewNav::LineDown:
      return LineDown(v);
    case 5:
    case 7:
    case 9:
      return ScreenUp(v, code, argument);
    case 6:
    case 8:
    case 10:
      return ScreenDown(v, code, argument);
    case TextViewNav::DocumentStart:
      // In selection mode the document start is taken only from within the first section.
      if (v.mode == TextViewMode::Selection && v.currentSection != 0) return kOk;
      return TextView_GoToOffset(v, 0, false);
    case TextViewNav::DocumentEnd:
      if (v.currentSection + 1 < v.sectionCount) {
        if (v.mode == TextViewMode::Selection) return kOk;
        // An offset past any text takes the last section through EnsureSectionOf when the handler
        // answers kNoMore.
        return TextView_GoToOffset(v, 0xFFFFFFFFu, false);
      }
      if (AtSectionBottom(v)) return kOk;
      return TextView_ShowOffset(v, v.sectionEnd);
    case TextViewNav::SectionStart:
    case TextViewNav::SectionEnd: {
      const bool start = code == TextViewNav::SectionStart;
      // The jump is recorded only when the view actually moves.
      if (start ? !AtSectionTop(v) : !AtSectionBottom(v))
        TextView_PushVisited(v, TextView_FirstOffset(v));
      return TextView_ShowOffset(v, start ? v.sectionStart : v.sectionEnd);
    }
    case TextViewNav::PreviousSection:
      return v.currentSection > 0
                 ? SectionByNumber(v, static_cast<std::uint16_t>(v.currentSection - 1))
                 : kOk;
    case TextViewNav::NextSection:
      return v.currentSection + 1 < v.sectionCount
                 ? SectionByNumber(v, static_cast<std::uint16_t>(v.currentSection + 1))
                 : kOk;
    case TextViewNav::SectionByNumber:
      // The argument counts sections from 1; zero or past the count is ignored.
      if (argument == 0 || argument > v.sectionCount) return kOk;
      // The current section is not entered again when it is held and starts past offset 0.
      if (argument - 1 == v.currentSection && v.hasSection && v.sectionStart != 0) return kOk;
      return SectionByNumber(v, static_cast<std::uint16_t>(argument - 1));
    case TextViewNav::Back:
      return HistoryStep(v, true);
    case TextViewNav::Forward:
      return HistoryStep(v, false);
    case TextViewNav::CanGoBack:
      return v.history.position > 0 || v.snapshots.top > 0 ? kOk : kNoMore;
    case TextViewNav::CanGoForward:
      return v.history.position < v.history.count || v.snapshots.count > v.snapshots.top ? kOk
                                                                                         : kNoMore;
    case TextViewNav::ClearHistory:
      // ClearHistory also empties the snapshot stack; ClearList below empties only the jump list.
      v.history.count = v.history.position = 0;
      TextView_ClearSnapshots(v);
      return kOk;
    case TextViewNav::ClearList:
      v.history.count = v.history.position = 0;
      return kOk;
    case TextViewNav::ScreenUp: {
      static constexpr std::uint16_t kinds[4] = {3, 5, 7, 9};
      // A two-bit option field picks one of the four screen-up kinds.
      return ScreenUp(v, kinds[(v.options & TextViewOption::ScreenUpMask) >> 4], argument);
    }
    case TextViewNav::ScreenDown: {
      // An empty table gives no screen down; the kind comes from the next two option bits.
      if (v.table.count == 0) return kOk;
      static constexpr std::uint16_t kinds[4] = {4, 6, 8, 10};
      return ScreenDown(v, kinds[(v.options & TextViewOption::ScreenDownMask) >> 6], argument);
    }
    case TextViewNav::PaginationSlice:
      return PaginationSlice(v);
    case TextViewNav::Percent:
      return Percent(v, argument);
    case TextViewNav::NoSectionLayout:
      if (argument != 0)
        v.flags |= TextViewFlag::NoSectionLayout;
      else
        v.flags &= static_cast<std::uint16_t>(~TextViewFlag::NoSectionLayout);
      return kOk;
    case TextViewNav::PrintFirst:
      return PrintRange(v, true);
    case TextViewNav::PrintNext:
      return PrintRange(v, false);
    case TextViewNav::DisableLinks:
      if (argument != 0)
        v.flags |= TextViewFlag::LinksDisabled;
      else
        v.flags &= static_cast<std::uint16_t>(~TextViewFlag::LinksDisabled);
      return kOk;
    case TextViewNav::Fraction:
      return Fraction(v, argument);
    case TextViewNav::SliceControl:
      // The handler is told it is inside a slice only when the view is paginated and pagination is
      // allowed.
      if (Paged(v) && !(v.options & TextViewOption::NeverPaginate) && v.handler != nullptr)
        return Doc(v).control(v.handler, DocControl::SetInSlice, 0, nullptr);
      return kOk;
    default:
      return kOk;
  }
}

}  // namespace

StatusCode TextView_SetScrollPosition(EngineObject* view, std::uint32_t value) noexcept {
  TextView& v = TextViewOf(view);
  TextView_HideFocus(v);
  StatusCode s = EnsureLaidOut(v);
  if (s != kOk) return s;
  // A paged view takes the value as a pixel y; otherwise it is an offset from the section start,
  // summed in 64 bits and capped at the section end.
  if (Paged(v)) return PlaceY(v, value);
  const std::uint64_t at = std::uint64_t{v.sectionStart} + value;
  return TextView_GoToOffset(
      v, static_cast<std::uint32_t>(std::min<std::uint64_t>(at, v.sectionEnd)), false);
}

StatusCode TextView_ScrollHorizontal(EngineObject* view, std::uint32_t, std::uint16_t code,
                                     std::uint32_t value) noexcept {
  TextView& v = TextViewOf(view);
  const std::int32_t w = v.viewWidth, cw = v.contentWidth, d = v.hScroll;
  // room is the width still to the right, step is a sixteenth of the view and last is the largest
  // scroll. For example, w 320, cw 800 and d 0 give step 20, room 480 and last 480, so code 4
  // scrolls to 300.
  const std::int32_t room = cw - w - d, step = w / 16, last = std::max(0, cw - w);
  std::int32_t nd = d;
  switch (code) {
    case 1:
      if (d == 0) return kOk;
      nd = std::max(0, d - step);
      break;
    case 2:
      if (room < 1) return kOk;
      nd = step >= room ? last : d + step;
      break;
    case 3:
      if (d == 0) return kOk;
      // Paging left keeps one step of the old view; nearer than a page less a step from 0 goes to
      // 0.
      nd = d < w - step ? 0 : d + step - w;
      break;
    case 4:
      if (room < 1) return kOk;
      nd = w - step >= room ? last : d + w - step;
      break;
    case 5:
      if (d == 0) return kOk;
      nd = 0;
      break;
    case 6:
      if (room < 1) return kOk;
      nd = last;
      break;
    case 7:
      if (value == static_cast<std::uint32_t>(d)) return kOk;
      // A value past the content, or one leaving less than a screen to its right, goes to the last
      // position.
      nd = (value >= static_cast<std::uint32_t>(cw) || cw - static_cast<std::int64_t>(value) < w)
               ? last
               : static_cast<std::int32_t>(value);
      break;
    default:
      return kNotSupported;
  }
  nd = std::clamp(nd, 0, last);
  if (nd == d) return kOk;
  // The focus is taken off before the scroll changes, while it is still where it was drawn.
  TextView_HideFocus(v);
  v.hScroll = static_cast<std::uint16_t>(nd);
  // Without a laid-out table only the scroll value changes.
  if (!Ready(v) || v.table.count == 0) return kOk;
  TextViewDrawScope draw(v.device, nullptr);
  if (IsFailure(draw.status())) return draw.status();
  DeviceContext ctx = draw.ctx();
  const std::int32_t dx = d - nd;
  const std::int16_t h = v.textHeight;
  StatusCode s = kOk;
  DeviceRect strip{0, 0, static_cast<std::int16_t>(w), h};
  // A shift narrower than the view copies the pixels still visible and redraws only the uncovered
  // strip; a wider shift redraws the whole width.
  if (dx > -w && dx < w) {
    s = dx < 0 ? Dev(v).copyArea(v.device, ctx, Clamp16(-dx), 0, Clamp16(w), h, Clamp16(dx), 0)
               : Dev(v).copyArea(v.device, ctx, 0, 0, Clamp16(w - dx), h, Clamp16(dx), 0);
    strip =
        dx < 0 ? DeviceRect{Clamp16(w + dx), 0, Clamp16(w), h} : DeviceRect{0, 0, Clamp16(dx), h};
  }
  if (s == kOk) {
    DeviceRect previous{};
    // Drawing is clipped to the strip, and the previous clip is restored afterwards. A restore
    // failure is reported only when the drawing itself succeeded.
    s = Dev(v).surfaceCommand(v.device, ctx, &strip, &previous, DeviceSurface::ClipIntersect);
    if (s == kOk) {
      s = TextView_DrawLines(v, ctx, kDrawClear | kDrawSelection, 0, v.table.count,
                             v.table.extraTop, 0, h);
      const StatusCode restored =
          Dev(v).surfaceCommand(v.device, ctx, &previous, nullptr, DeviceSurface::ClipReplace);
      if (s == kOk) s = restored;
    }
  }
  s = draw.Finish(s);
  // The scroll bar is updated only when it is shown and everything before succeeded.
  if (s == kOk && (v.flags & TextViewFlag::HScrollShown))
    s = Dev(v).setHScrollBar(v.device, v.sectionEnd, v.hScroll,
                             static_cast<std::uint32_t>(v.hScroll + w),
                             static_cast<std::uint32_t>(cw));
  return s;
}

// ---------------------------------------------------------------------------
// The snapshot stack.

StatusCode TextView_SnapshotPush(TextView& v, SnapshotHolder holder) noexcept {
  if (holder == nullptr) return kNullOutPointer;
  TextViewSnapshots& st = v.snapshots;
  // A full stack frees its oldest block, shifts the slots down and caps count to match.
  if (st.top >= kViewSnapshotSize) {
    FreeHolder(st.holders[0]);
    std::memmove(st.holders, st.holders + 1, (kViewSnapshotSize - 1) * sizeof(SnapshotHolder));
    st.top = kViewSnapshotSize - 1;
    st.count = std::min<std::uint8_t>(st.count, kViewSnapshotSize - 1);
  }
  // A push drops every forward snapshot above top.
  for (std::uint8_t i = st.top; i < st.count; ++i) {
    FreeHolder(st.holders[i]);
    st.holders[i] = nullptr;
  }
  *holder = MakeSnapshot(v, v.history.position, false);
  // The stack keeps the caller's slot, not the block, and frees through it later.
  st.holders[st.top] = holder;
  st.top = static_cast<std::uint8_t>(st.top + 1);
  st.count = st.top;
  return kOk;
}

StatusCode TextView_SnapshotBack(TextView& v, SnapshotHolder* io) noexcept {
  // The caller's slot must exist and be non-null; it receives the current state and is swapped for
  // the slot at the new top.
  if (io == nullptr || *io == nullptr) return kNullOutPointer;
  TextViewSnapshots& st = v.snapshots;
  if (st.top == 0) return kNoMore;
  st.top = static_cast<std::uint8_t>(st.top - 1);
  SnapshotHolder fresh = *io;
  *fresh = MakeSnapshot(v, v.history.count, true);
  *io = st.holders[st.top];
  st.holders[st.top] = fresh;
  return kOk;
}

StatusCode TextView_SnapshotForward(TextView& v, SnapshotHolder* io) noexcept {
  if (io == nullptr || *io == nullptr) return kNullOutPointer;
  TextViewSnapshots& st = v.snapshots;
  if (st.top >= st.count) return kNoMore;
  SnapshotHolder fresh = *io;
  *fresh = MakeSnapshot(v, v.history.count, false);
  *io = st.holders[st.top];
  st.holders[st.top] = fresh;
  st.top = static_cast<std::uint8_t>(st.top + 1);
  return kOk;
}

StatusCode TextView_SnapshotLoad(TextView& v, std::uint32_t* block, bool layoutB) noexcept {
  if (block == nullptr) {
    // A null block empties the jump list and shows offset 0.
    v.history.count = v.history.position = 0;
    return TextView_ShowAtTop(v, 0);
  }
  const std::uint32_t n = std::min<std::uint32_t>(block[0], kViewHistorySize);
  const std::uint32_t* entries = block + (layoutB ? 2 : 1);
  // A block never holds more than the list's 16 entries; a larger n is
  // capped and its position word is not trusted.
  const std::uint32_t target =
      layoutB ? block[1] : (block[0] <= kViewHistorySize ? block[n + 1] : 0);
  std::memcpy(v.history.entries, entries, n * sizeof(std::uint32_t));
  v.history.count = static_cast<std::uint8_t>(n);
  // Layout B loads with every entry ahead and layout A with every entry behind.
  v.history.position = layoutB ? 0 : static_cast<std::uint8_t>(n);
  // Loading takes the block and frees it before the view moves.
  Engine_Free(block);
  return TextView_ShowAtTop(v, target);
}

void TextView_ClearSnapshots(TextView& v) noexcept {
  TextViewSnapshots& st = v.snapshots;
  // Each slot up to count, bounded by the stack size, is freed before both indexes return to 0.
  for (std::uint8_t i = 0; i < st.count && i < kViewSnapshotSize; ++i) {
    FreeHolder(st.holders[i]);
    st.holders[i] = nullptr;
  }
  st.count = st.top = 0;
}
