/*
 * Implements the engine's device ops table for tests as an in-memory fake: every slot records a
 * FakeCall (slot number, name, nesting depth, integer arguments, any text bytes, status) and then
 * acts on plain state in a FakeDevice instead of a real window. Drawing goes into RGB surfaces
 * that also carry a per-pixel inverted flag, so tests can read back pixels, clip, fonts, scroll
 * bars, clipboard text and notices. Create builds the instance and starts its PosMap services,
 * FakeDevice_Open then sets the window and margin and empties the log, and FakeDevice_Close
 * destroys it. Drawing and measuring slots answer kFailed unless a BeginDraw is open, and the
 * outermost EndDraw resets clip, text colour, opacity and the current surface. Logical x values
 * are shifted by f.Origin() into surface pixels; y values are used as they are; font metrics come
 * from FakeFontFor, FakeCharAdvance and FakeTabStop, so widths are predictable.
 */
#include "tests/support/fake_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "engine/device/note_box.h"
#include "engine/device/select_ctl.h"
#include "engine/device/table_store.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/text_conv.h"

namespace {

// Frame colour DrawImage draws around an image in plain mode.
constexpr std::uint32_t kBlack = 0x000000;

// Answers the clock's current value, then moves it on by step: with now 100 and step 10, three
// ticks answer 100, 110 and 120. Create installs it as the PosMap services' clock with &f.clock as
// user.
std::uint32_t FakeClockTick(void* user) noexcept {
  auto* clock = static_cast<FakeClock*>(user);
  const std::uint32_t now = clock->now;
  clock->now += clock->step;
  return now;
}

// Every slot starts here to reach the FakeDevice body that the engine object carries.
FakeDevice& Fake(EngineObject* device) {
  return BodyOf<FakeDevice>(device);
}

// Logs a call made at nesting depth `depth` and answers its status.
StatusCode LogAtDepth(EngineObject* device, int depth, int slot, const char* name,
                      std::initializer_list<std::int64_t> args, StatusCode result,
                      const std::uint8_t* text = nullptr, std::uint32_t count = 0) {
  FakeDevice& f = Fake(device);
  // With logging off the call still answers its status; nothing is recorded.
  if (!f.logging) return result;
  FakeCall call{slot, name, depth, args, {}, result};
  // The text is kept as count raw bytes, so embedded zero bytes and multi-byte characters survive
  // for comparison.
  if (text != nullptr) call.text.assign(reinterpret_cast<const char*>(text), count);
  f.log.push_back(std::move(call));
  return result;
}

// Logs a call at the current depth and answers its status.
StatusCode Log(EngineObject* device, int slot, const char* name,
               std::initializer_list<std::int64_t> args, StatusCode result,
               const std::uint8_t* text = nullptr, std::uint32_t count = 0) {
  // Most slots log at the current depth; BeginDraw and EndDraw use LogAtDepth so they record the
  // depth they were entered at.
  return LogAtDepth(device, Fake(device).depth, slot, name, args, result, text, count);
}

// Logs only whether a pointer was given (1) or null (0), never its address.
std::int64_t P(const void* p) {
  return p ? 1 : 0;
}

// --- pixels ---------------------------------------------------------------

struct Box {
  // Half-open: every loop over a Box stops before right and bottom, so {2, 3, 5, 4} covers three
  // pixels of one row.
  int left, top, right, bottom;
};

// Intersects a box in surface pixels with the clip and the surface.
Box Clipped(const FakeDevice& f, const FakeSurface& s, Box b) {
  // The clip is held in surface pixels, so no shift is applied here. Example: box {-5, 2, 300, 50}
  // on a 200×100 surface with clip {10, 0, 32767, 32767} gives {10, 2, 200, 50}. The result can be
  // empty (right <= left or bottom <= top); callers loop over it and draw nothing in that case.
  b.left = std::max({b.left, 0, int{f.clip.left}});
  b.top = std::max({b.top, 0, int{f.clip.top}});
  b.right = std::min({b.right, s.width, int{f.clip.right}});
  b.bottom = std::min({b.bottom, s.height, int{f.clip.bottom}});
  return b;
}

// Logical coordinates to surface pixels.
Box ToSurface(const FakeDevice& f, int l, int t, int r, int b) {
  // Only x moves: with an origin of 8, logical (0, 0, 10, 5) becomes surface (8, 0, 18, 5).
  return {l + f.Origin(), t, r + f.Origin(), b};
}

void Fill(FakeDevice& f, Box b, std::uint32_t colour) {
  // Draws on whichever surface f.Current() answers, so the same call paints the window or the
  // offscreen buffer.
  FakeSurface& s = f.Current();
  b = Clipped(f, s, b);
  // Filled pixels carry a fresh colour: they are no longer inverted.
  if (b.right <= b.left) return;
  const auto n = static_cast<std::size_t>(b.right - b.left);
  // The first row pixel by pixel, the others copied from it in one move
  // each: under the sanitizers a pixel loop costs a check per pixel.
  const std::uint32_t* first = nullptr;
  for (int y = b.top; y < b.bottom; ++y) {
    // Row-major index, computed in size_t so that large surfaces do not overflow int arithmetic.
    const auto at = static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) +
                    static_cast<std::size_t>(b.left);
    if (first == nullptr) {
      std::fill_n(s.rgb.data() + at, n, colour);
      first = s.rgb.data() + at;
    } else {
      // Rows are distinct stretches of the same length n, so source and target never overlap and
      // memcpy is enough.
      std::memcpy(s.rgb.data() + at, first, n * sizeof *first);
    }
    // Every filled pixel also clears its inverted flag.
    std::memset(s.inverted.data() + at, 0, n);
  }
}

// Takes surface pixels, and goes through Fill so the clip and the inverted flag apply as for any
// fill.
void Plot(FakeDevice& f, int x, int y, std::uint32_t colour) {
  Fill(f, {x, y, x + 1, y + 1}, colour);
}

// Draws a one-pixel outline just inside the box: the bottom edge is row bottom - 1 and the right
// edge column right - 1.
void FrameBox(FakeDevice& f, Box b, std::uint32_t colour, bool dotted) {
  if (b.right <= b.left || b.bottom <= b.top) return;
  for (int x = b.left; x < b.right; ++x) {
    // Dotted skips odd offsets from the corner: a box from x 0 to 5 gets pixels at 0, 2 and 4 on
    // its top and bottom rows.
    if (dotted && ((x - b.left) & 1)) continue;
    Plot(f, x, b.top, colour);
    Plot(f, x, b.bottom - 1, colour);
  }
  for (int y = b.top; y < b.bottom; ++y) {
    if (dotted && ((y - b.top) & 1)) continue;
    Plot(f, b.left, y, colour);
    Plot(f, b.right - 1, y, colour);
  }
}

// The colour is picked by Device_LineColour from the given colour (which may be null), plain mode
// and theme, then packed by FakeRgb.
std::uint32_t LineColour(const FakeDevice& f, const DeviceColour* given) {
  return FakeRgb(Device_LineColour(given, f.plainMode, f.theme));
}

// --- text -----------------------------------------------------------------

// Whether the n bytes at p are U+0009 in the charset (one byte, or two in
// UTF-16).
bool IsTab(std::uint32_t charset, const std::uint8_t* p, std::uint32_t n) {
  // A one-byte character is a tab only if it is the tab byte itself.
  if (n == 1) return p[0] == '\t';
  // Two bytes with no 0x09 byte in either position cannot be U+0009 in either UTF-16 byte order,
  // so the decode is skipped for them.
  if (n != 2 || (p[0] != '\t' && p[1] != '\t')) return false;
  // Decoding settles the rest, so a two-byte character that only contains a 0x09 byte is not taken
  // for a tab.
  return FakeDecode(charset, std::string(reinterpret_cast<const char*>(p), n)) == u"\t";
}

// Calls fn(byte, length, advance) for every character; x is where the text
// starts counted from where the tab stops start.
template <class Fn>
void ForEachChar(const FakeDevice& f, const std::uint8_t* text, std::uint32_t count, Fn fn,
                 std::int64_t x = 0) {
  std::uint32_t i = 0;
  while (i < count) {
    // FakeCharLength answers at least 1 while bytes remain, so the loop always advances, even over
    // undecodable bytes.
    const std::uint32_t n = FakeCharLength(f.charset, text + i, count - i);
    // A tab's advance depends on where it falls, through Device_TabRoom with the running x; any
    // other character's advance comes from its first byte only.
    const int adv = IsTab(f.charset, text + i, n) ? Device_TabRoom(x, FakeTabStop(f.metrics))
                                                  : FakeCharAdvance(f.metrics, text[i]);
    // fn receives the character's first byte index, its byte length and its advance in pixels.
    fn(i, n, adv);
    // x moves on so that a later tab sees its true position.
    x += adv;
    i += n;
  }
}

// The sum of all advances; x changes the result only when the text holds tabs.
std::int64_t TextWidth(const FakeDevice& f, const std::uint8_t* text, std::uint32_t count,
                       std::int64_t x = 0) {
  std::int64_t w = 0;
  ForEachChar(
      f, text, count, [&](std::uint32_t, std::uint32_t, int adv) { w += adv; }, x);
  return w;
}

// Saturates to the int16 range: 40000 becomes 32767 and -40000 becomes -32768.
std::int16_t Clamp16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

// Draws text at logical (x, y) under the current alignment; answers the x
// after the text.
std::int16_t PaintText(FakeDevice& f, const std::uint8_t* text, std::uint32_t count, int x, int y) {
  // Where tab stops are counted from, set by the flags, x and the origin SetTextOrigin stored; the
  // same tabX is used for measuring and painting, so both agree.
  const std::int64_t tabX = Device_TabStart(f.textFlags, x, f.tabOrigin);
  const int w = static_cast<int>(TextWidth(f, text, count, tabX));
  int left = x;
  // x is the left edge by default, the middle for Centre, the right edge for Right. Example with w
  // = 31 and x = 100: Centre gives left 85 (31 / 2 is 15), Right gives left 69.
  switch (f.textFlags & DeviceTextAlign::HorizontalMask) {
    case DeviceTextAlign::Centre:
      left = x - w / 2;
      break;
    case DeviceTextAlign::Right:
      left = x - w;
      break;
    default:
      break;
  }
  // By default y is the top of the run, so the baseline sits ascent below it; Baseline takes y as
  // the baseline and Bottom as the run's lower edge.
  int baseline = y + f.metrics.ascent;
  switch (f.textFlags & DeviceTextAlign::VerticalMask) {
    case DeviceTextAlign::Baseline:
      baseline = y;
      break;
    case DeviceTextAlign::Bottom:
      baseline = y - f.metrics.descent;
      break;
    default:
      break;
  }
  // The run reaches ascent above and descent below the baseline, converted to surface pixels once;
  // everything below draws in those pixels.
  const Box run =
      ToSurface(f, left, baseline - f.metrics.ascent, left + w, baseline + f.metrics.descent);
  // An opaque font paints its background first, so the glyph blocks land on top of it.
  if (f.opaque) Fill(f, run, FakeRgb(f.textBackground));
  const std::uint32_t ink = FakeRgb(f.textColour);
  int pen = run.left;
  ForEachChar(
      f, text, count,
      [&](std::uint32_t i, std::uint32_t n, int adv) {
        // Each visible character is a solid block from the run's top to the baseline, one pixel
        // narrower than its advance (at least one pixel): an advance of 6 draws 5 columns and
        // leaves a gap. Spaces and tabs only move the pen.
        if (text[i] != ' ' && !IsTab(f.charset, text + i, n))
          Fill(f, {pen, run.top, pen + std::max(1, adv - 1), baseline}, ink);
        pen += adv;
      },
      tabX);
  // The underline is the single row just under the baseline, across the whole run.
  if (f.font.style & DeviceFontStyle::Underline)
    Fill(f, {run.left, baseline + 1, run.right, baseline + 2}, ink);
  if (f.font.style & DeviceFontStyle::StrikeOut) {
    // The strike-out row lies half the ascent above the baseline.
    const int mid = baseline - f.metrics.ascent / 2;
    Fill(f, {run.left, mid, run.right, mid + 1}, ink);
  }
  // The dotted underline needs an offset from SetTextOrigin; its row is measured from y, not from
  // the baseline.
  if ((f.font.style & DeviceFontStyle::DottedUnderline) &&
      f.underlineOffset != kDeviceNoUnderline) {
    // Dots on even surface columns, whatever the run's start.
    const int band = y + f.underlineOffset;
    for (int px = run.left; px < run.right; ++px)
      if ((px & 1) == 0) Plot(f, px, band, ink);
  }
  // after is in logical pixels, like x, so it can be handed back as the next x.
  const int after = left + w;
  // With Advance set, the stored text position moves on, so a following DrawText with a null x
  // starts where this text ended.
  if (f.textFlags & DeviceTextAlign::Advance) f.textX = Clamp16(after);
  return Clamp16(after);
}

// --- slots ----------------------------------------------------------------

StatusCode Create(EngineObject*, EngineObject** out) noexcept;

// The window pixels of the last device this thread destroyed, kept for the
// next one it opens: long runs (fuzzing) open a device per input, and fresh
// pages for every window would cost more than what is drawn in them.
FakeSurface& SparePixels() {
  // One spare per thread, so devices on different threads never share pixel storage.
  thread_local FakeSurface spare;
  return spare;
}

StatusCode Destroy(EngineObject* device) noexcept {
  FakeDevice& f = Fake(device);
  // Keeps whichever window pixels have more capacity; after the swap the smaller buffer goes out
  // with this device.
  if (f.windowSurface.rgb.capacity() > SparePixels().rgb.capacity())
    std::swap(f.windowSurface, SparePixels());
  // The PosMap services are released while the body is still alive.
  PosMap_ReleaseServices(&f.services);
  // Mirrors Create: the body was built with placement new, so it is destroyed explicitly before
  // the raw allocation is freed.
  auto* instance = reinterpret_cast<EngineInstance<FakeDevice>*>(device);
  instance->body.~FakeDevice();
  Engine_Free(instance);
  return kOk;
}

void SetWindow(FakeDevice& f, void* window, std::int16_t w, std::int16_t h) {
  f.window = window;
  f.width = w;
  f.height = h;
  // A device's first window takes this thread's spare pixels, so Resize can reuse their capacity
  // instead of allocating.
  if (f.windowSurface.rgb.capacity() == 0) std::swap(f.windowSurface, SparePixels());
  // Only the surface is clamped to [0, kFakeMaxSurface]; f.width and f.height keep the values
  // given, and a negative size gives an empty surface.
  f.windowSurface.Resize(std::clamp<int>(w, 0, kFakeMaxSurface),
                         std::clamp<int>(h, 0, kFakeMaxSurface), kFakeWindowColour);
  // An existing offscreen buffer follows the window's new size.
  if (f.offscreenExists)
    f.offscreen.Resize(f.windowSurface.width, f.windowSurface.height, kFakeWindowColour);
}

StatusCode SetProperty(EngineObject* device, void* arg, std::int16_t a, std::int16_t b) noexcept {
  FakeDevice& f = Fake(device);
  // The log records arg as an integer, so a pointer argument appears as its address here.
  auto done = [&](StatusCode s) {
    return Log(device, 3, "SetProperty", {reinterpret_cast<std::intptr_t>(arg), a, b}, s);
  };
  // A non-zero a, or a zero b, is the direct window form (window, width, height); only a == 0 with
  // a non-zero b names a property. Example: (window, 320, 200) sets a 320×200 window, while
  // (&margin, 0, DeviceProp::Margin) sets the margin.
  if (a != 0 || b == 0) {
    SetWindow(f, arg, a, b);
    return done(kOk);
  }
  switch (b) {
    case DeviceProp::WindowSize: {
      if (arg == nullptr) return done(kNullOutPointer);
      const auto* r = static_cast<const DeviceWindowSize*>(arg);
      SetWindow(f, r->window, r->width, r->height);
      return done(kOk);
    }
    case DeviceProp::DisplayWord: {
      if (arg == nullptr) return done(kNullOutPointer);
      const std::uint16_t word = *static_cast<const std::uint16_t*>(arg);
      // Only a change in the Smoothed bit counts as a font drop; changing other display bits does
      // not.
      if ((word ^ f.displayWord) & DeviceDisplay::Smoothed) ++f.fontDrops;
      f.displayWord = word;
      return done(kOk);
    }
    case DeviceProp::VScrollShown:
      if (arg == nullptr) return done(kNullOutPointer);
      // An injected failure is answered and the shown state is left as it was.
      if (f.vScrollFailure) return done(f.vScrollFailure);
      f.vScrollShown = *static_cast<const std::uint32_t*>(arg) != 0;
      return done(kOk);
    case DeviceProp::HScrollBars:
      if (arg == nullptr) return done(kNullOutPointer);
      f.hScrollEnabled = *static_cast<const std::uint32_t*>(arg) != 0;
      return done(kOk);
    case DeviceProp::FaceName: {
      if (arg == nullptr) return done(kNullOutPointer);
      const auto* face = static_cast<const DeviceFaceName*>(arg);
      std::uint32_t length = 0;
      // Device_FaceName chooses the face slot and the length to copy; a negative slot is accepted
      // and ignored.
      const int slot = Device_FaceName(*face, &length);
      if (slot < 0) return done(kOk);
      f.faces[slot].assign(face->name ? face->name : u"", length);
      return done(kOk);
    }
    case DeviceProp::Margin:
      if (arg == nullptr) return done(kNullOutPointer);
      f.margin = *static_cast<const std::uint16_t*>(arg);
      return done(kOk);
    case DeviceProp::Printer:
      // The printer pointer is stored as given, null included; it changes bar heights, the
      // BeginDraw clip, scroll-bar calls and PointsToPixels.
      f.printer = arg;
      return done(kOk);
    case DeviceProp::PlainMode:
      // Whether arg is non-null is the setting; what it points to is never read.
      f.plainMode = arg != nullptr;
      return done(kOk);
    case DeviceProp::DropFonts:
      ++f.fontDrops;
      return done(kOk);
    case DeviceProp::FontCache:
      f.fontCache = arg != nullptr;
      return done(kOk);
    case DeviceProp::Charset:
      if (arg == nullptr) return done(kNullOutPointer);
      f.charset = *static_cast<const std::uint32_t*>(arg);
      return done(kOk);
    case DeviceProp::Theme:
      // The theme pointer, which may be null, goes to Device_SetTheme as it is.
      Device_SetTheme(&f.theme, static_cast<const DeviceThemeEntry*>(arg));
      return done(kOk);
    case DeviceProp::FirstHScrollWindow: {
      if (arg == nullptr) return done(kNullOutPointer);
      // Answers the first bar slot in use, or null when there is none.
      const int first = f.hkeys.First();
      *static_cast<void**>(arg) = first >= 0 ? &f.hbars[first] : nullptr;
      return done(kOk);
    }
    case DeviceProp::SuspendTheme:
      f.theme.suspended = true;
      return done(kOk);
    case DeviceProp::ResumeTheme:
      f.theme.suspended = false;
      return done(kOk);
    default:
      // Every other code is accepted and does nothing.
      return done(kOk);
  }
}

StatusCode GetProperty(EngineObject* device, std::int16_t code, void* out) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) { return Log(device, 4, "GetProperty", {code}, s); };
  if (out == nullptr) return done(kNullOutPointer);
  // Bars take no height when printing or when horizontal bars are disabled.
  const std::int16_t barHeight = f.hScrollEnabled && !f.printer ? kFakeHScrollHeight : 0;
  switch (code) {
    case DeviceInfo::HScrollHeight:
      *static_cast<std::int16_t*>(out) = barHeight;
      return done(kOk);
    case DeviceInfo::UsableWidth:
      *static_cast<std::int16_t*>(out) = Clamp16(f.width - 2 * f.margin);
      return done(kOk);
    case DeviceInfo::Height:
      *static_cast<std::int16_t*>(out) = f.height;
      return done(kOk);
    case DeviceInfo::Depth:
      *static_cast<std::uint8_t*>(out) = 24;
      return done(kOk);
    case DeviceInfo::UsableHeight:
      *static_cast<std::int16_t*>(out) =
          Clamp16(f.height - (f.hScrollEnabled && f.hkeys.InUse() > 0 ? barHeight : 0));
      return done(kOk);
    case DeviceInfo::Charset:
      *static_cast<std::uint32_t*>(out) = f.charset;
      return done(kOk);
    default:
      // Unknown codes leave out untouched.
      return done(kNotSupported);
  }
}

StatusCode BeginDraw(EngineObject* device, DeviceContext* ctx) noexcept {
  FakeDevice& f = Fake(device);
  // The depth on entry, kept for the log because the call changes f.depth.
  const int entry = f.depth;
  // Logged at the depth the call was made at, not the one it leaves.
  auto done = [&](StatusCode s) {
    return LogAtDepth(device, entry, 5, "BeginDraw", {ctx ? P(*ctx) : 0}, s);
  };
  // Only the outermost BeginDraw sets up surface, clip and saved colour; nested ones only deepen.
  if (f.depth == 0) {
    const bool given = ctx != nullptr && *ctx != nullptr;
    // Refused when a failure is injected or there is nothing to draw on (no context, printer or
    // window); depth is not raised then, so no EndDraw is owed.
    if (f.refuseSurface || (!given && f.printer == nullptr && f.window == nullptr))
      return done(kFailed);
    const FakeSurface& s = f.windowSurface;
    f.offscreenCurrent = false;
    // A printer may draw on the whole surface; a window clip leaves out the margin at each side,
    // in surface pixels.
    if (f.printer)
      f.clip = {0, 0, Clamp16(s.width), Clamp16(s.height)};
    else
      f.clip = {Clamp16(f.margin), 0, Clamp16(f.width - f.margin), f.height};
    // Saved so that the outermost EndDraw can undo any text colour SelectFont set meanwhile.
    f.savedTextColour = f.textColour;
    // A caller that passes an empty context receives the device itself as one.
    if (ctx != nullptr && *ctx == nullptr) *ctx = &f;
  }
  ++f.depth;
  return done(kOk);
}

StatusCode EndDraw(EngineObject* device, DeviceContext ctx) noexcept {
  FakeDevice& f = Fake(device);
  const int entry = f.depth;
  auto done = [&](StatusCode s) { return LogAtDepth(device, entry, 6, "EndDraw", {P(ctx)}, s); };
  // An EndDraw without BeginDraw answers an error and leaves depth at zero.
  if (f.depth == 0) return done(kEndDrawWithoutBegin);
  // Inner EndDraws only unwind; the reset below happens once, at the outermost.
  if (--f.depth > 0) return done(kOk);
  f.offscreenCurrent = false;
  // 0x7FFF is the int16 maximum, so outside drawing the clip limits nothing.
  f.clip = {0, 0, 0x7FFF, 0x7FFF};
  f.textColour = f.savedTextColour;
  f.opaque = false;
  // An injected failure is answered after the reset, so the device is still closed for drawing.
  return done(f.endDrawFailure ? f.endDrawFailure : kOk);
}

// Drawing and measuring need an open BeginDraw.
bool Drawing(const FakeDevice& f) {
  return f.depth > 0;
}

StatusCode CopyArea(EngineObject* device, DeviceContext, std::int16_t l, std::int16_t t,
                    std::int16_t r, std::int16_t b, std::int16_t dx, std::int16_t dy) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) { return Log(device, 7, "CopyArea", {l, t, r, b, dx, dy}, s); };
  if (!Drawing(f)) return done(kFailed);
  FakeSurface& s = f.Current();
  // A full copy is read from, so an overlapping move sees the old pixels rather than ones it
  // already wrote.
  const FakeSurface copy = s;
  const Box src = ToSurface(f, l, t, r, b);
  // Only the target is clipped; target pixels whose source lies off the surface keep their old
  // value.
  const Box dst = Clipped(f, s, {src.left + dx, src.top + dy, src.right + dx, src.bottom + dy});
  for (int y = dst.top; y < dst.bottom; ++y)
    for (int x = dst.left; x < dst.right; ++x)
      if (copy.Contains(x - dx, y - dy)) {
        // Source and target are the same surface, so one width indexes both.
        s.rgb[y * s.width + x] = copy.rgb[(y - dy) * s.width + (x - dx)];
        s.inverted[y * s.width + x] = copy.inverted[(y - dy) * s.width + (x - dx)];
      }
  return done(kOk);
}

// Copies colour and inverted flag pixel by pixel; pixels off either surface are skipped and the
// clip is not applied.
void Blit(FakeDevice& f, const FakeSurface& from, FakeSurface& to, Box src, int tx, int ty) {
  for (int y = src.top; y < src.bottom; ++y)
    for (int x = src.left; x < src.right; ++x) {
      const int dx = tx + (x - src.left), dy = ty + (y - src.top);
      if (!from.Contains(x, y) || !to.Contains(dx, dy)) continue;
      to.rgb[dy * to.width + dx] = from.rgb[y * from.width + x];
      to.inverted[dy * to.width + dx] = from.inverted[y * from.width + x];
    }
  (void)f;
}

StatusCode SurfaceCommand(EngineObject* device, DeviceContext, DeviceRect* a, void* b,
                          std::int16_t kind) noexcept {
  FakeDevice& f = Fake(device);
  // Captured before the command runs, because GetClip overwrites *a and the log should show what
  // was passed in.
  const std::int64_t rect[4] = {a ? a->left : 0, a ? a->top : 0, a ? a->right : 0,
                                a ? a->bottom : 0};
  auto done = [&](StatusCode s) {
    return Log(device, 8, "SurfaceCommand", {kind, rect[0], rect[1], rect[2], rect[3], P(b)}, s);
  };
  if (!Drawing(f)) return done(kFailed);
  const int shift = f.Origin();
  // Turns a clip held in surface pixels back into logical x for callers.
  auto unshifted = [&](DeviceRect r) {
    return DeviceRect{Clamp16(r.left - shift), r.top, Clamp16(r.right - shift), r.bottom};
  };
  switch (kind) {
    case DeviceSurface::ClipIntersect:
    case DeviceSurface::ClipReplace: {
      if (a == nullptr) return done(kNullOutPointer);
      // The old clip, in logical pixels, for the caller to restore later.
      const DeviceRect previous = unshifted(f.clip);
      const DeviceRect want{Clamp16(a->left + shift), a->top, Clamp16(a->right + shift), a->bottom};
      if (kind == DeviceSurface::ClipReplace) {
        f.clip = want;
      } else {
        // Intersect keeps only what both the current clip and the request cover.
        f.clip = {std::max(f.clip.left, want.left), std::max(f.clip.top, want.top),
                  std::min(f.clip.right, want.right), std::min(f.clip.bottom, want.bottom)};
      }
      // A crossed result collapses to empty: clip {8, 0, 300, 200} intersected with a request
      // starting at x 400 becomes left 400, right 400.
      if (f.clip.right < f.clip.left) f.clip.right = f.clip.left;
      if (f.clip.bottom < f.clip.top) f.clip.bottom = f.clip.top;
      if (b != nullptr) *static_cast<DeviceRect*>(b) = previous;
      return done(kOk);
    }
    case DeviceSurface::GetClip:
      if (a == nullptr) return done(kNullOutPointer);
      *a = unshifted(f.clip);
      return done(kOk);
    case DeviceSurface::BeginOffscreen:
      if (!f.offscreenExists) {
        f.offscreen.Resize(f.windowSurface.width, f.windowSurface.height, kFakeWindowColour);
        f.offscreenExists = true;
        // Made current before the fill, so the given rect is filled on the new offscreen buffer
        // and not on the window.
        f.offscreenCurrent = true;
        if (a != nullptr)
          Fill(f, ToSurface(f, a->left, a->top, a->right, a->bottom), kFakeWindowColour);
      }
      // Later BeginOffscreen calls only make the existing buffer current again.
      f.offscreenCurrent = true;
      return done(kOk);
    case DeviceSurface::EndOffscreen:
      // The offscreen buffer is kept; only drawing goes back to the window.
      f.offscreenCurrent = false;
      return done(kOk);
    case DeviceSurface::OffscreenToWindow:
    case DeviceSurface::WindowToOffscreen: {
      // With no offscreen buffer there is nothing to copy, and the call still succeeds.
      if (!f.offscreenExists) return done(kOk);
      if (a == nullptr || b == nullptr) return done(kNullOutPointer);
      const auto* to = static_cast<const DevicePoint*>(b);
      const Box src = ToSurface(f, a->left, a->top, a->right, a->bottom);
      if (kind == DeviceSurface::OffscreenToWindow)
        Blit(f, f.offscreen, f.windowSurface, src, to->x + shift, to->y);
      else
        Blit(f, f.windowSurface, f.offscreen, src, to->x + shift, to->y);
      return done(kOk);
    }
    case DeviceSurface::SavePixels: {
      if (a == nullptr) return done(kNullOutPointer);
      const Box src = ToSurface(f, a->left, a->top, a->right, a->bottom);
      // The saved buffer matches the box size; a crossed box gives zero width or height.
      f.saved.Resize(std::max(0, src.right - src.left), std::max(0, src.bottom - src.top), 0);
      Blit(f, f.Current(), f.saved, src, 0, 0);
      f.savedExists = true;
      return done(kOk);
    }
    case DeviceSurface::RestorePixels: {
      // Restoring with nothing saved succeeds and changes nothing.
      if (!f.savedExists) return done(kOk);
      if (a == nullptr) return done(kNullOutPointer);
      // Pastes at a's top-left; the saved pixels are dropped after one restore.
      Blit(f, f.saved, f.Current(), {0, 0, f.saved.width, f.saved.height}, a->left + shift, a->top);
      f.saved = FakeSurface{};
      f.savedExists = false;
      return done(kOk);
    }
    default:
      return done(kNotSupported);
  }
}

StatusCode ValidateRect(EngineObject* device, std::int16_t l, std::int16_t t, std::int16_t r,
                        std::int16_t b) noexcept {
  // Recorded in logical pixels whether or not drawing is open.
  Fake(device).validated.push_back({l, t, r, b});
  return Log(device, 9, "ValidateRect", {l, t, r, b}, kOk);
}

StatusCode FillRect(EngineObject* device, DeviceContext, std::int16_t l, std::int16_t t,
                    std::int16_t r, std::int16_t b, const DeviceColour* colour) noexcept {
  FakeDevice& f = Fake(device);
  // The log shows the requested colour, or -1 for none; the painted colour is chosen by
  // Device_FillColour.
  const std::int64_t rgb = colour ? FakeRgb(*colour) : -1;
  auto done = [&](StatusCode s) { return Log(device, 10, "FillRect", {l, t, r, b, rgb}, s); };
  if (!Drawing(f)) return done(kFailed);
  Fill(f, ToSurface(f, l, t, r, b), FakeRgb(Device_FillColour(colour, f.plainMode, f.theme)));
  return done(kOk);
}

StatusCode InvertRect(EngineObject* device, DeviceContext, std::int16_t l, std::int16_t t,
                      std::int16_t r, std::int16_t b) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) { return Log(device, 11, "InvertRect", {l, t, r, b}, s); };
  if (!Drawing(f)) return done(kFailed);
  FakeSurface& s = f.Current();
  const Box box = Clipped(f, s, ToSurface(f, l, t, r, b));
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) {
      // XOR, so inverting the same pixels twice restores both colour and flag.
      s.rgb[y * s.width + x] ^= 0xFFFFFF;
      s.inverted[y * s.width + x] ^= 1;
    }
  return done(kOk);
}

StatusCode DrawBox(EngineObject* device, DeviceContext, std::int16_t l, std::int16_t t,
                   std::int16_t r, std::int16_t b, std::int32_t style, const DeviceColour* frame,
                   const DeviceColour* fill) noexcept {
  FakeDevice& f = Fake(device);
  const std::int64_t fr = frame ? FakeRgb(*frame) : -1, fi = fill ? FakeRgb(*fill) : -1;
  auto done = [&](StatusCode s) {
    return Log(device, 12, "DrawBox", {l, t, r, b, style, fr, fi}, s);
  };
  if (!Drawing(f)) return done(kFailed);
  // With neither colour given the call draws nothing and succeeds.
  if (frame == nullptr && fill == nullptr) return done(kOk);
  const Box box = ToSurface(f, l, t, r, b);
  // Bit 0 of style selects a dotted frame.
  const bool dotted = (style & 1) != 0;
  const DeviceBoxColours c = Device_BoxColours(frame, fill, f.plainMode, f.theme);
  // The box is filled only when Device_BoxColours says so; the frame is always drawn after it.
  if (c.filled) Fill(f, box, FakeRgb(c.fill));
  FrameBox(f, box, FakeRgb(c.frame), dotted);
  return done(kOk);
}

StatusCode SelectFont(EngineObject* device, DeviceContext, const DeviceFontSpec* font,
                      std::int16_t* lineHeight, std::int16_t* leading,
                      std::int16_t* ascent) noexcept {
  FakeDevice& f = Fake(device);
  // -1 stands in the log for each field of a missing font.
  const std::int64_t args[3] = {font ? font->faceClass : -1, font ? font->size : -1,
                                font ? font->style : -1};
  auto done = [&](StatusCode s) {
    return Log(device, 13, "SelectFont", {args[0], args[1], args[2]}, s);
  };
  if (!Drawing(f)) return done(kFailed);
  if (font == nullptr) return done(kBadArgument);
  f.font = *font;
  // Metrics come from the spec together with the display word and plain mode, so zoom and fixed
  // sizes take part.
  f.metrics = FakeFontFor(*font, f.displayWord, f.plainMode);
  const DeviceTextColours colours = Device_TextColours(*font, f.plainMode, f.theme);
  // The text colour changes only when asked; opacity and background are replaced on every call.
  if (colours.changeText) f.textColour = colours.text;
  f.opaque = colours.opaque;
  f.textBackground = colours.background;
  // Each metric out pointer is optional.
  if (lineHeight) *lineHeight = Clamp16(f.metrics.lineHeight);
  if (leading) *leading = Clamp16(f.metrics.externalLeading);
  if (ascent) *ascent = Clamp16(f.metrics.ascent);
  return done(kOk);
}

StatusCode MeasureText(EngineObject* device, DeviceContext, const std::uint8_t* text,
                       std::uint32_t count, std::int16_t maxWidth, std::uint32_t* fit,
                       std::int16_t* width, std::int16_t* height) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) {
    return Log(device, 14, "MeasureText", {count, maxWidth, P(fit)}, s, text, text ? count : 0);
  };
  if (!Drawing(f)) return done(kFailed);
  if (width == nullptr || height == nullptr) return done(kNullOutPointer);
  if (text == nullptr && count != 0) return done(kBadArgument);
  std::int64_t w = 0;
  std::uint32_t fitted = 0;
  bool full = false;
  ForEachChar(f, text, count, [&](std::uint32_t i, std::uint32_t n, int adv) {
    // With fit given, counting stops at the first character that would pass maxWidth, and later
    // narrower ones are not added. Example: maxWidth 10 and advances 4, 4, 4 give fit 2 bytes and
    // width 8. Without fit the whole text is measured.
    if (fit != nullptr && (full || w + adv > maxWidth)) {
      full = true;
      return;
    }
    w += adv;
    // fit is counted in bytes, up to the end of the last whole character.
    fitted = i + n;
  });
  if (fit) *fit = fitted;
  *width = Clamp16(w);
  *height = Clamp16(f.metrics.ascent + f.metrics.descent);
  return done(kOk);
}

StatusCode GetCharPositions(EngineObject* device, DeviceContext, const std::uint8_t* text,
                            std::uint32_t* count, std::int16_t* positions) noexcept {
  FakeDevice& f = Fake(device);
  // *count is a byte count; it is read and never written back.
  const std::uint32_t n = count ? *count : 0;
  auto done = [&](StatusCode s) {
    return Log(device, 15, "GetCharPositions", {n}, s, text, text ? n : 0);
  };
  if (!Drawing(f)) return done(kFailed);
  if (count == nullptr || positions == nullptr) return done(kNullOutPointer);
  if (text == nullptr && n != 0) return done(kBadArgument);
  std::int64_t x = 0;
  // Every byte of a character gets that character's right edge: "ab" with advances 5 and 5 gives 5
  // and 10, and a two-byte character writes the same value twice.
  ForEachChar(f, text, n, [&](std::uint32_t i, std::uint32_t len, int adv) {
    x += adv;
    for (std::uint32_t k = 0; k < len; ++k)
      positions[i + k] = Clamp16(x);
  });
  return done(kOk);
}

StatusCode MeasureWidth(EngineObject* device, DeviceContext, const std::uint8_t* text,
                        std::uint32_t count, std::int16_t* width) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) {
    return Log(device, 16, "MeasureWidth", {count}, s, text, text ? count : 0);
  };
  if (!Drawing(f)) return done(kFailed);
  // Tabs are measured from x 0 here.
  if (width == nullptr) return done(kNullOutPointer);
  if (text == nullptr && count != 0) return done(kBadArgument);
  *width = Clamp16(TextWidth(f, text, count));
  return done(kOk);
}

StatusCode SetTextOrigin(EngineObject* device, DeviceContext, std::int16_t x, std::int16_t y,
                         std::int16_t descent, std::uint32_t flags) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) {
    return Log(device, 17, "SetTextOrigin", {x, y, descent, flags}, s);
  };
  if (!Drawing(f)) return done(kFailed);
  // One level only: a second SetTextOrigin overwrites what RestoreTextAlign would bring back.
  f.savedTextFlags = f.textFlags;
  f.textFlags = flags;
  f.textX = x;
  f.textY = y;
  // Tab stops count from the text's starting x.
  f.tabOrigin = x;
  // Device_UnderlineOffset derives the dotted-underline row from the flags and the descent.
  f.underlineOffset = Device_UnderlineOffset(flags, descent);
  return done(kOk);
}

StatusCode RestoreTextAlign(EngineObject* device) noexcept {
  FakeDevice& f = Fake(device);
  // Needs no open BeginDraw, and puts back only the flags, not the text position.
  f.textFlags = f.savedTextFlags;
  return Log(device, 18, "RestoreTextAlign", {}, kOk);
}

StatusCode DrawTextAt(EngineObject* device, int slot, const char* name, const std::uint8_t* text,
                      std::uint32_t count, std::int16_t* x, std::int16_t* y, std::int64_t extra) {
  FakeDevice& f = Fake(device);
  // A null x or y uses the stored text position from SetTextOrigin or from the last Advance.
  const std::int16_t px = x ? *x : f.textX, py = y ? *y : f.textY;
  auto done = [&](StatusCode s) {
    return Log(device, slot, name, {count, px, py, P(x), P(y), extra}, s, text, text ? count : 0);
  };
  if (!Drawing(f)) return done(kFailed);
  if (text == nullptr && count != 0) return done(kBadArgument);
  // x is written back with the position after the text; y is left as it was.
  const std::int16_t after = PaintText(f, text, count, px, py);
  if (x) *x = after;
  if (y) *y = py;
  return done(kOk);
}

StatusCode DrawText(EngineObject* device, const std::uint8_t* text, std::uint32_t count,
                    std::int16_t* x, std::int16_t* y) noexcept {
  return DrawTextAt(device, 19, "DrawText", text, count, x, y, 0);
}

StatusCode SetVScroll(EngineObject* device, std::uint32_t position, std::uint32_t pageEnd,
                      std::uint32_t ignored, std::uint32_t maximum) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) {
    return Log(device, 20, "SetVScroll", {position, pageEnd, ignored, maximum}, s);
  };
  // An injected failure leaves the stored scroll values as they were.
  if (f.vScrollFailure) return done(f.vScrollFailure);
  // Device_ScrollValues turns the arguments into the position, page and maximum stored.
  const DeviceScroll v = Device_ScrollValues(position, pageEnd, maximum);
  f.vPosition = v.position;
  f.vPage = v.page;
  f.vMaximum = v.maximum;
  return done(kOk);
}

StatusCode ClipboardBegin(EngineObject* device, std::uint32_t chars) noexcept {
  FakeDevice& f = Fake(device);
  // A zero limit means unlimited; a request over it closes the clipboard and answers out of
  // memory.
  if (f.clipboardLimit != 0 && chars > f.clipboardLimit) {
    f.clipOpen = false;
    return Log(device, 21, "ClipboardBegin", {chars}, kOutOfMemory);
  }
  f.clipBytes.clear();
  f.clipCapacity = chars;
  // Zero characters leaves it closed, so appends and the commit then do nothing.
  f.clipOpen = chars != 0;
  return Log(device, 21, "ClipboardBegin", {chars}, kOk);
}

StatusCode ClipboardAppend(EngineObject* device, const std::uint8_t* text,
                           std::uint32_t count) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) {
    return Log(device, 23, "ClipboardAppend", {count}, s, text, text ? count : 0);
  };
  // Appends to a closed clipboard succeed and are dropped.
  if (!f.clipOpen) return done(kOk);
  if (text == nullptr && count != 0) return done(kBadArgument);
  // Bytes are kept raw in the device charset and decoded only at commit.
  f.clipBytes.append(reinterpret_cast<const char*>(text), count);
  return done(kOk);
}

StatusCode ClipboardCommit(EngineObject* device) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) { return Log(device, 22, "ClipboardCommit", {}, s); };
  if (!f.clipOpen) return done(kOk);
  // An injected failure leaves the clipboard open with its bytes.
  if (f.clipboardFailure) return done(f.clipboardFailure);
  // Text beyond the characters Begin announced is dropped.
  std::u16string text = FakeDecode(f.charset, f.clipBytes);
  // The cut counts UTF-16 units before carriage returns are added, so the stored text can end up
  // longer than announced.
  if (text.size() > f.clipCapacity) text.resize(f.clipCapacity);
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone line feed becomes CR LF and an existing CR LF is kept: "a\nb\r\nc" becomes
    // "a\r\nb\r\nc".
    if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) out.push_back(u'\r');
    out.push_back(text[i]);
  }
  f.clipboard = std::move(out);
  ++f.clipboardCommits;
  f.clipBytes.clear();
  f.clipOpen = false;
  f.clipCapacity = 0;
  return done(kOk);
}

StatusCode Notify(EngineObject* device, std::uint16_t kind) noexcept {
  FakeDevice& f = Fake(device);
  // Every kind is logged, but only kinds 1 to 12 are recorded as notices.
  if (kind >= 1 && kind <= 12) f.notices.push_back(kind);
  return Log(device, 24, "Notify", {kind}, kOk);
}

StatusCode PointsToPixels(EngineObject* device, DeviceContext, std::uint16_t points,
                          std::int16_t* pixels) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) { return Log(device, 25, "PointsToPixels", {points}, s); };
  if (!Drawing(f)) return done(kFailed);
  // The answer is points × dpi / 72 and at least 1: when printing (dpi 72), 10 points give 10
  // pixels and 0 points give 1.
  if (pixels == nullptr) return done(kNullOutPointer);
  // 72 dots per inch, scaled by the zoom unless printing.
  const std::int64_t dpi = f.printer ? 72 : Device_ZoomPoints(f.displayWord, 72);
  *pixels = Clamp16(std::max<std::int64_t>(1, points * dpi / 72));
  return done(kOk);
}

StatusCode DrawListMarker(EngineObject* device, DeviceContext, std::int16_t x, std::int16_t y,
                          const DeviceFontSpec* font, std::uint16_t marker) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) { return Log(device, 26, "DrawListMarker", {x, y, marker}, s); };
  if (!Drawing(f)) return done(kFailed);
  if (font == nullptr) return done(kBadArgument);
  // The marker uses metrics from its own font, not from the font last selected.
  const FakeFontMetrics m = FakeFontFor(*font, f.displayWord, f.plainMode);
  // The font's text colour counts only when its TextColour style bit is set.
  const DeviceColour* given = (font->style & DeviceFontStyle::TextColour) ? &font->text : nullptr;
  const std::uint32_t colour = LineColour(f, given);
  if (marker & kMarkerBullet) {
    // A bullet is a filled box whose place and size come from Device_BulletBox.
    const DeviceRect r = Device_BulletBox(x, y, m.ascent);
    Fill(f, ToSurface(f, r.left, r.top, r.right, r.bottom), colour);
    return done(kOk);
  }
  char number[16];
  // The low 12 bits give the number: marker 3 prints "3. ", and the largest, 4095, prints "4095.
  // ".
  const int n = std::snprintf(number, sizeof number, "%u. ", marker & 0x0FFFu);
  if (n < 1 || n > 15) return done(kOk);
  // PaintText draws with the device's metrics, colour, flags and opacity, so these are swapped for
  // the marker's and put back afterwards.
  const FakeFontMetrics keep = f.metrics;
  const DeviceColour keepColour = f.textColour;
  const std::uint32_t keepFlags = f.textFlags;
  const bool keepOpaque = f.opaque;
  f.metrics = m;
  // The packed colour's three bytes, high to low.
  f.textColour = {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                  static_cast<std::uint8_t>(colour)};
  // Right and Baseline make the number end at x with its baseline on y; without Advance the stored
  // text position stays where it was.
  f.textFlags = DeviceTextAlign::Right | DeviceTextAlign::Baseline;
  f.opaque = false;
  PaintText(f, reinterpret_cast<const std::uint8_t*>(number), static_cast<std::uint32_t>(n), x, y);
  f.metrics = keep;
  f.textColour = keepColour;
  f.textFlags = keepFlags;
  f.opaque = keepOpaque;
  return done(kOk);
}

StatusCode DrawImage(EngineObject* device, DeviceContext, std::int16_t x, std::int16_t y,
                     std::uint16_t kind, std::int32_t option, const void* image) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) { return Log(device, 27, "DrawImage", {x, y, kind, option}, s); };
  if (!Drawing(f)) return done(kFailed);
  // Kinds outside the known range are malformed before the image is looked at.
  if (kind < DeviceImageKind::PalmBitmap || kind > DeviceImageKind::PlanarYCbCr)
    return done(kMalformed);
  if (image == nullptr) return done(kBadArgument);
  int w = 0, h = 0;
  if (kind == DeviceImageKind::PalmBitmap) {
    const auto* bmp = static_cast<const DevicePalmBitmap*>(image);
    // A Palm bitmap's first four bytes give width and height, big-endian: 00 10 00 08 is 16×8.
    if (bmp->data == nullptr || bmp->size < 4) return done(kMalformed);
    w = (bmp->data[0] << 8) | bmp->data[1];
    h = (bmp->data[2] << 8) | bmp->data[3];
  } else {
    const auto* planar = static_cast<const DevicePlanarImage*>(image);
    // Negative planar sizes count as zero.
    w = std::max<int>(0, planar->width);
    h = std::max<int>(0, planar->height);
  }
  // Double size doubles both sides.
  if (option & kImageDoubleSize) w *= 2, h *= 2;
  const Box box = ToSurface(f, x, y, x + w, y + h);
  // Both modes fill with the image colour; plain mode adds a black frame.
  if (f.plainMode) {
    Fill(f, box, kFakeImageColour);
    FrameBox(f, box, kBlack, false);
  } else {
    Fill(f, box, kFakeImageColour);
  }
  return done(kOk);
}

FakeHScrollBar* FindBar(FakeDevice& f, std::uint32_t key, int* slot = nullptr) {
  // slot receives Find's answer even when it is negative.
  const int found = f.hkeys.Find(key);
  if (slot) *slot = found;
  return found >= 0 ? &f.hbars[found] : nullptr;
}

StatusCode CreateHScrollBar(EngineObject* device, std::uint32_t key, std::int16_t x, std::int16_t y,
                            std::int16_t width, std::int16_t height) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) {
    return Log(device, 28, "CreateHScrollBar", {key, x, y, width, height}, s);
  };
  // The reserved no-bar key cannot name a bar.
  if (key == kNoHScrollKey) return done(kBadArgument);
  // Acquire answers a negative slot when every bar is taken.
  const int slot = f.hkeys.Acquire(key);
  if (slot < 0) return done(kNoFreeHScrollBar);
  FakeHScrollBar& bar = f.hbars[slot];
  // The slot is reset so nothing from an earlier bar carries over.
  bar = FakeHScrollBar{};
  bar.x = x;
  bar.y = y;
  // The stored width includes the margin at each side: width 300 with margin 8 is 316.
  bar.width = Clamp16(width + 2 * f.margin);
  // Zero height means the default bar height.
  bar.height = height ? height : kFakeHScrollHeight;
  return done(kOk);
}

StatusCode RemoveHScrollBar(EngineObject* device, std::uint32_t key) noexcept {
  FakeDevice& f = Fake(device);
  int slot = -1;
  FakeHScrollBar* bar = FindBar(f, key, &slot);
  if (bar == nullptr) return Log(device, 29, "RemoveHScrollBar", {key}, kUnknownHScrollKey);
  // When printing, the bar is found but kept, and the call still succeeds.
  if (!f.printer) {
    *bar = FakeHScrollBar{};
    f.hkeys.Release(slot);
  }
  return Log(device, 29, "RemoveHScrollBar", {key}, kOk);
}

StatusCode SetHScrollBar(EngineObject* device, std::uint32_t key, std::uint32_t position,
                         std::uint32_t pageEnd, std::uint32_t maximum) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) {
    return Log(device, 30, "SetHScrollBar", {key, position, pageEnd, maximum}, s);
  };
  FakeHScrollBar* bar = FindBar(f, key);
  if (bar == nullptr) return done(kUnknownHScrollKey);
  // When printing, a known bar is left unchanged.
  if (f.printer) return done(kOk);
  const DeviceScroll v = Device_ScrollValues(position, pageEnd, maximum);
  bar->position = v.position;
  bar->page = v.page;
  bar->maximum = v.maximum;
  return done(kOk);
}

StatusCode PlaceHScrollBar(EngineObject* device, std::uint32_t key, std::int16_t x, std::int16_t y,
                           std::uint32_t flags) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) {
    return Log(device, 31, "PlaceHScrollBar", {key, x, y, flags}, s);
  };
  FakeHScrollBar* bar = FindBar(f, key);
  if (bar == nullptr) return done(kUnknownHScrollKey);
  if (f.printer) return done(kOk);
  // x is given inside the margin and stored from the window edge.
  bar->x = Clamp16(f.margin + x);
  bar->y = y;
  // Each repaint request is counted for tests to check.
  if (flags & kHScrollRepaint) ++bar->repaints;
  return done(kOk);
}

StatusCode HScrollKeyFromWindow(EngineObject* device, std::uint32_t controlId,
                                std::uint32_t* key) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) { return Log(device, 32, "HScrollKeyFromWindow", {controlId}, s); };
  if (key == nullptr) return done(kNullOutPointer);
  // Maps a control to its bar slot, and the slot to that bar's key.
  const int slot = f.hkeys.SlotOfControl(controlId);
  if (slot < 0) return done(kNoHScrollForControl);
  *key = f.hkeys.KeyAt(slot);
  return done(kOk);
}

StatusCode InvalidateHScrollBar(EngineObject* device, std::uint32_t key) noexcept {
  FakeDevice& f = Fake(device);
  FakeHScrollBar* bar = FindBar(f, key);
  if (bar == nullptr) return Log(device, 33, "InvalidateHScrollBar", {key}, kUnknownHScrollKey);
  // Counted as a repaint, except when printing.
  if (!f.printer) ++bar->repaints;
  return Log(device, 33, "InvalidateHScrollBar", {key}, kOk);
}

StatusCode DrawRule(EngineObject* device, DeviceContext, std::int16_t x1, std::int16_t y1,
                    std::int16_t x2, std::int16_t y2, std::uint16_t style, std::uint16_t width,
                    const DeviceColour* colour) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) {
    return Log(device, 34, "DrawRule", {x1, y1, x2, y2, style, width}, s);
  };
  if (!Drawing(f)) return done(kFailed);
  const std::uint32_t c = LineColour(f, colour);
  // Width 0 fills the box spanned by the two points, which is empty when they share a row or
  // column.
  if (width == 0) {
    Fill(f, ToSurface(f, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)),
         c);
  } else if (y1 == y2) {
    Fill(f, ToSurface(f, std::min(x1, x2), y1, std::max(x1, x2), y1 + width), c);
  } else if (x1 == x2) {
    // Slanted rules with a width draw nothing and still succeed.
    Fill(f, ToSurface(f, x1, std::min(y1, y2), x1 + width, std::max(y1, y2)), c);
  }
  return done(kOk);
}

StatusCode PosMapCommand(EngineObject* device, std::uint16_t code, void* in, void* out) noexcept {
  FakeDevice& f = Fake(device);
  // The first 32-bit value of in is logged, except for SetCallback, whose in is not read.
  const std::int64_t inValue =
      in && code != PosMapCode::SetCallback ? *static_cast<const std::uint32_t*>(in) : 0;
  const StatusCode s = PosMap_Command(device, &f.services, code, in, out);
  return Log(device, 35, "PosMapCommand", {code, inValue}, s);
}

StatusCode TableStoreCommand(EngineObject* device, std::uint16_t code, void* in,
                             void* out) noexcept {
  FakeDevice& f = Fake(device);
  // Without a table store the call fails.
  const StatusCode s =
      f.services.tables ? TableStore_Command(f.services.tables, code, in, out) : kFailed;
  return Log(device, 36, "TableStoreCommand", {code}, s);
}

StatusCode SelectCtlCommand(EngineObject* device, std::uint16_t code, void* in,
                            void* out) noexcept {
  FakeDevice& f = Fake(device);
  const StatusCode s =
      f.selectCtl ? f.selectCtl(device, code, in, out) : SelectCtl_Command(device, code, in, out);
  return Log(device, 37, "SelectCtlCommand", {code}, s);
}

StatusCode OpenVObject(EngineObject* device, std::uint16_t kind, std::uint32_t count,
                       const void* data) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) { return Log(device, 38, "OpenVObject", {kind, count}, s); };
  // Kinds above the card kind are not supported.
  if (kind > kVObjectCard) return done(kNotSupported);
  if (data == nullptr && count != 0) return done(kBadArgument);
  // Each object is kept as its kind and a copy of count bytes.
  f.vobjects.emplace_back(kind, std::string(static_cast<const char*>(data), count));
  return done(kOk);
}

StatusCode NoteBoxCommand(EngineObject* device, std::uint16_t code, void* in, void* out) noexcept {
  FakeDevice& f = Fake(device);
  // A hook in f.noteBox, when set, replaces the NoteBox_Command handling.
  const StatusCode s =
      f.noteBox ? f.noteBox(device, code, in, out) : NoteBox_Command(device, code, in, out);
  return Log(device, 39, "NoteBoxCommand", {code}, s);
}

StatusCode MeasureUiString(EngineObject* device, DeviceContext, std::uint16_t which,
                           std::int16_t* width) noexcept {
  FakeDevice& f = Fake(device);
  auto done = [&](StatusCode s) { return Log(device, 40, "MeasureUiString", {which}, s); };
  if (!Drawing(f)) return done(kFailed);
  // which is checked against the last table entry before the table is read.
  if (which > kUiDelete) return done(kFailed);
  if (width == nullptr) return done(kNullOutPointer);
  const char* text = kDeviceUiStrings[which];
  *width = Clamp16(TextWidth(f, reinterpret_cast<const std::uint8_t*>(text),
                             static_cast<std::uint32_t>(std::strlen(text))));
  return done(kOk);
}

StatusCode DrawUiString(EngineObject* device, std::uint16_t which, std::int16_t* x,
                        std::int16_t* y) noexcept {
  // An out-of-range string is logged under the same slot as drawing it.
  if (which > kUiDelete) return Log(device, 41, "DrawUiString", {which}, kFailed);
  const char* text = kDeviceUiStrings[which];
  // The logged extra value is which, so tests can tell UI strings apart; DrawText logs 0 there.
  return DrawTextAt(device, 41, "DrawUiString", reinterpret_cast<const std::uint8_t*>(text),
                    static_cast<std::uint32_t>(std::strlen(text)), x, y, which);
}

// The table the engine dispatches through; FakeDeviceModule and each instance's header point at
// it.
constexpr DeviceOps kFakeDeviceOps = MakeDeviceOps({
    .create = Create,
    .destroy = Destroy,
    .setProperty = SetProperty,
    .getProperty = GetProperty,
    .beginDraw = BeginDraw,
    .endDraw = EndDraw,
    .copyArea = CopyArea,
    .surfaceCommand = SurfaceCommand,
    .validateRect = ValidateRect,
    .fillRect = FillRect,
    .invertRect = InvertRect,
    .drawBox = DrawBox,
    .selectFont = SelectFont,
    .measureText = MeasureText,
    .getCharPositions = GetCharPositions,
    .measureWidth = MeasureWidth,
    .setTextOrigin = SetTextOrigin,
    .restoreTextAlign = RestoreTextAlign,
    .drawText = DrawText,
    .setVScroll = SetVScroll,
    .clipboardBegin = ClipboardBegin,
    .clipboardCommit = ClipboardCommit,
    .clipboardAppend = ClipboardAppend,
    .notify = Notify,
    .pointsToPixels = PointsToPixels,
    .drawListMarker = DrawListMarker,
    .drawImage = DrawImage,
    .createHScrollBar = CreateHScrollBar,
    .removeHScrollBar = RemoveHScrollBar,
    .setHScrollBar = SetHScrollBar,
    .placeHScrollBar = PlaceHScrollBar,
    .hScrollKeyFromWindow = HScrollKeyFromWindow,
    .invalidateHScrollBar = InvalidateHScrollBar,
    .drawRule = DrawRule,
    .posMapCommand = PosMapCommand,
    .tableStoreCommand = TableStoreCommand,
    .selectCtlCommand = SelectCtlCommand,
    .openVObject = OpenVObject,
    .noteBoxCommand = NoteBoxCommand,
    .measureUiString = MeasureUiString,
    .drawUiString = DrawUiString,
});

StatusCode Create(EngineObject*, EngineObject** out) noexcept {
  if (out == nullptr) return kNullOutPointer;
  EngineInstance<FakeDevice>* instance = nullptr;
  // One instance holds header and body together.
  if (Engine_AllocArray(1, &instance) != kOk) return kOutOfMemory;
  // The body is built in place in the raw allocation, so Destroy must destroy it explicitly.
  new (&instance->body) FakeDevice();
  instance->header = {&instance->body, &kFakeDeviceOps};
  FakeDevice& f = instance->body;
  // No clip until drawing starts.
  f.clip = {0, 0, 0x7FFF, 0x7FFF};
  // Metrics for the default font, without plain mode.
  f.metrics = FakeFontFor(f.font, f.displayWord, false);
  f.services.clock = {FakeClockTick, &f.clock};
  // PosMap starts with the device's header, so it can call back into this device.
  const StatusCode s =
      PosMap_Command(&instance->header, &f.services, PosMapCode::Init, nullptr, nullptr);
  // A failed PosMap start unwinds the body and allocation, and *out is not written.
  if (s != kOk) {
    instance->body.~FakeDevice();
    Engine_Free(instance);
    return s;
  }
  *out = &instance->header;
  return kOk;
}

}  // namespace

// The module object with no body; its create slot builds instances.
EngineObject FakeDeviceModule = {nullptr, &kFakeDeviceOps};

void FakeSurface::Resize(int w, int h, std::uint32_t fill) {
  width = w;
  height = h;
  const std::size_t row = static_cast<std::size_t>(w);
  // vector::resize keeps existing capacity, so shrinking and regrowing reuses storage.
  rgb.resize(row * static_cast<std::size_t>(h));
  inverted.assign(rgb.size(), 0);
  // With a zero width the copy loop below would never advance, so empty surfaces stop here.
  if (rgb.empty()) return;
  // The first row pixel by pixel, the others copied from it (as Fill does).
  std::fill_n(rgb.data(), row, fill);
  for (std::size_t at = row; at < rgb.size(); at += row)
    std::memcpy(rgb.data() + at, rgb.data(), row * sizeof(std::uint32_t));
}

// The pointers point into log, so they go stale once the log grows or is cleared.
std::vector<const FakeCall*> FakeDevice::Calls(int slot) const {
  std::vector<const FakeCall*> out;
  for (const auto& call : log)
    if (call.slot == slot) out.push_back(&call);
  return out;
}

FakeFontMetrics FakeFontFor(const DeviceFontSpec& font, std::uint16_t displayWord, bool plainMode) {
  const std::uint16_t zoom = displayWord & DeviceDisplay::ZoomMask;
  const bool fixed = plainMode || (displayWord & DeviceDisplay::FixedSizes);
  // With fixed sizes the font's own size is ignored and only the zoom counts.
  const std::int32_t points = fixed ? Device_FixedPoints(zoom) : Device_ZoomPoints(zoom, font.size);
  FakeFontMetrics m{};
  // At least one pixel.
  m.pixels = std::max(1, points);
  m.bold = (font.style & DeviceFontStyle::Bold) || (displayWord & DeviceDisplay::AllBold);
  // A fifth of the pixels is descent and the rest ascent: 20 pixels give descent 4, ascent 16,
  // line height 20.
  m.descent = m.pixels / 5;
  m.ascent = m.pixels - m.descent;
  m.externalLeading = 0;
  m.lineHeight = m.pixels + m.externalLeading;
  return m;
}

int FakeTabStop(const FakeFontMetrics& font) {
  // kDeviceTabColumns times the plain character width, plus 1 each for bold: 20 pixels, not bold,
  // gives kDeviceTabColumns × 10.
  return kDeviceTabColumns * (std::max(1, font.pixels / 2) + (font.bold ? 1 : 0));
}

int FakeCharAdvance(const FakeFontMetrics& font, std::uint8_t c) {
  // Half the pixel size: at 20 pixels 'i' advances 5, 'a' 10 and 'm' 15, and bold adds 1 to each.
  const int base = std::max(1, font.pixels / 2);
  int adv = base;
  switch (c) {
    case 'i':
    case 'l':
    case '.':
    case ',':
    case ':':
    case ';':
    case '!':
    case '|':
    case '\'':
      adv = std::max(1, base / 2);
      break;
    case 'm':
    case 'w':
    case 'M':
    case 'W':
      adv = base + base / 2;
      break;
    default:
      break;
  }
  return adv + (font.bold ? 1 : 0);
}

std::uint32_t FakeCharLength(std::uint32_t charset, const std::uint8_t* p, std::uint32_t left) {
  if (left == 0) return 0;
  // Charset 0 is taken as one byte per character.
  if (charset == 0) return 1;
  // One character: walk no more than the longest form (6-byte lenient UTF-8).
  std::uint32_t bytes = std::min<std::uint32_t>(left, 6);
  std::uint8_t lengths[1] = {1};
  std::uint32_t count = 1;
  // Asks TextConv for the length of one character; a failure or a zero length counts as one byte
  // so callers always move on.
  if (IsFailure(TextConv_MeasureChars(g_TextConvModule, 0, charset, p, &bytes, lengths, &count)) ||
      count == 0 || lengths[0] == 0) {
    return 1;
  }
  // Never past the bytes that remain.
  return std::min<std::uint32_t>(lengths[0], left);
}

std::u16string FakeDecode(std::uint32_t charset, const std::string& bytes) {
  std::u16string out;
  // Charset 0 maps each byte straight to a code unit from 0 to 255.
  if (charset == 0) {
    out.reserve(bytes.size());
    for (unsigned char c : bytes)
      out.push_back(c);
    return out;
  }
  // The first conversion has no target; its targetCapacity afterwards gives the byte size the
  // buffer needs.
  TextConvRequest request{};
  request.sourceMib = charset;
  request.source = bytes.data();
  request.sourceLength = static_cast<std::uint32_t>(bytes.size());
  request.targetMib = 1014;  // UTF-16LE
  if (IsFailure(TextConv_Convert(g_TextConvModule, &request))) return out;
  std::string utf16(request.targetCapacity, '\0');
  // The second conversion writes into the sized buffer.
  request = TextConvRequest{0,
                            charset,
                            bytes.data(),
                            static_cast<std::uint32_t>(bytes.size()),
                            1014,
                            utf16.data(),
                            static_cast<std::uint32_t>(utf16.size()),
                            0,
                            0,
                            0};
  // Either failure answers an empty string.
  if (IsFailure(TextConv_Convert(g_TextConvModule, &request))) return out;
  out.reserve(request.targetCapacity / 2);
  // Pairs of bytes form little-endian code units; an odd trailing byte is ignored.
  for (std::size_t i = 0; i + 1 < request.targetCapacity; i += 2)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(utf16[i]) |
                                        static_cast<unsigned char>(utf16[i + 1]) << 8));
  return out;
}

// Public access to the body for tests.
FakeDevice& FakeDevice_Of(EngineObject* device) {
  return Fake(device);
}

EngineObject* FakeDevice_Open(std::int16_t width, std::int16_t height, std::uint16_t margin) {
  EngineObject* device = nullptr;
  if (DeviceOf(&FakeDeviceModule).create(&FakeDeviceModule, &device) != kOk) return nullptr;
  // The address of this static is used only as a non-null window handle.
  static int windowToken;
  // The window and margin are set through the ops table like any engine call; either failure
  // closes the device and answers null.
  if (IsFailure(Device_SetWindow(device, &windowToken, width, height)) ||
      IsFailure(DeviceOf(device).setProperty(device, &margin, 0, DeviceProp::Margin))) {
    FakeDevice_Close(device);
    return nullptr;
  }
  // The setup calls are removed from the log, so tests see only their own calls.
  FakeDevice_Of(device).ClearLog();
  return device;
}

void FakeDevice_Close(EngineObject* device) {
  if (device != nullptr) (void)DeviceOf(device).destroy(device);  // destroy always frees
}
