/*
 * Helpers for a display device that compute values in caller-owned structs, with no state of their
 * own. They forward a window size to the device's property setter, scale point sizes per zoom step
 * and pick face names. They choose draw colours, where plain mode overrides an active theme, which
 * overrides a given colour. They also work out tab, underline, bullet and scroll-bar geometry and
 * keep a fixed table of horizontal scroll-bar slots. Device_ProgressCommand runs a progress
 * callback and stops once the configured interval of ticks has passed since ProgressBegin.
 */
#include "engine/device/device.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>

StatusCode Device_SetWindow(EngineObject* device, void* window, std::int16_t width,
                            std::int16_t height) noexcept {
  if (device == nullptr) return kBadArgument;
  const auto set = DeviceOf(device).setProperty;
  // Only width 0 with a non-zero height is packed into a DeviceWindowSize record and set as
  // property WindowSize; every other pair goes to the setter as it stands.
  if (width != 0 || height == 0) return set(device, window, width, height);
  DeviceWindowSize record{window, width, height};
  return set(device, &record, 0, DeviceProp::WindowSize);
}

std::int32_t Device_ZoomPoints(std::uint16_t zoomIndex, std::int32_t s) noexcept {
  // Each step scales by 6/5: index 2 keeps s, 0 and 1 enlarge with rounding, 3 and up shrink by
  // powers of 5/6, truncating toward zero. For s = 10: case 0 gives 373/25 = 14, case 1 gives 63/5
  // = 12, case 3 gives 50/6 = 8.
  switch (zoomIndex & DeviceDisplay::ZoomMask) {
    case 0:
      return (36 * s + 13) / 25;
    case 1:
      return (6 * s + 3) / 5;
    case 2:
      return s;
    case 3:
      return 5 * s / 6;
    case 4:
      return 25 * s / 36;
    case 5:
      return 125 * s / 216;
    case 6:
      return 625 * s / 1296;
    default:
      return 3125 * s / 7776;
  }
}

std::int32_t Device_FixedPoints(std::uint16_t zoomIndex) noexcept {
  // One fixed point size for each of the eight masked zoom steps.
  static constexpr std::array<std::int32_t, 8> kSizes = {18, 14, 12, 10, 8, 7, 6, 5};
  return kSizes[zoomIndex & DeviceDisplay::ZoomMask];
}

int Device_FaceName(const DeviceFaceName& face, std::uint32_t* length) noexcept {
  // Only Default or slots 1 to 5 are accepted. The name is counted up to its first zero byte or
  // kDeviceFaceNameMax, and a null name counts 0. Default answers 0.
  if (face.faceSlot != DeviceFace::Default && (face.faceSlot == 0 || face.faceSlot > 5)) return -1;
  std::uint32_t n = 0;
  while (face.name != nullptr && n < kDeviceFaceNameMax && face.name[n] != 0)
    ++n;
  if (length) *length = n;
  return face.faceSlot == DeviceFace::Default ? 0 : face.faceSlot;
}

void Device_SetTheme(DeviceTheme* theme, const DeviceThemeEntry* entries) noexcept {
  if (theme == nullptr) return;
  theme->on = entries != nullptr;
  // Both colours go back to DeviceTheme's defaults first, so a slot missing from the entries keeps
  // no earlier value.
  theme->text = DeviceTheme{}.text;
  theme->background = DeviceTheme{}.background;
  if (entries == nullptr) return;
  // Exactly two entries are read; a later entry for the same slot overwrites an earlier one.
  for (int i = 0; i < 2; ++i) {
    if (entries[i].slot == 1) theme->text = entries[i].colour;
    if (entries[i].slot == 2) theme->background = entries[i].colour;
  }
}

DeviceColour Device_FillColour(const DeviceColour* colour, bool plainMode,
                               const DeviceTheme& theme) noexcept {
  if (plainMode) return kDeviceWindowColour;
  if (theme.on) return theme.background;  // also for a null colour: clears take the theme
  return colour ? *colour : kDeviceWindowColour;
}

DeviceColour Device_LineColour(const DeviceColour* colour, bool plainMode,
                               const DeviceTheme& theme) noexcept {
  if (plainMode) return kDeviceBlack;
  if (theme.on && !theme.suspended) return theme.text;
  return colour ? *colour : kDeviceBlack;
}

DeviceBoxColours Device_BoxColours(const DeviceColour* frame, const DeviceColour* fill,
                                   bool plainMode, const DeviceTheme& theme) noexcept {
  DeviceBoxColours c{false, {}, Device_LineColour(frame, plainMode, theme)};
  // Under an active, unsuspended theme a box is never filled and only its frame takes the theme's
  // text colour. In plain mode any requested fill becomes the window colour.
  if (fill == nullptr || (!plainMode && theme.on && !theme.suspended)) return c;
  c.filled = true;
  c.fill = plainMode ? kDeviceWindowColour : *fill;
  return c;
}

DeviceTextColours Device_TextColours(const DeviceFontSpec& spec, bool plainMode,
                                     const DeviceTheme& theme) noexcept {
  using namespace DeviceFontStyle;
  DeviceTextColours c;
  if (plainMode) {
    // In plain mode only PlainInverse changes anything: window-colour text on an opaque black
    // background.
    if (spec.style & PlainInverse) {
      c.changeText = true;
      c.text = kDeviceWindowColour;
      c.opaque = true;
      c.background = kDeviceBlack;
    }
    return c;
  }
  const bool themeActive = theme.on && !theme.suspended;
  if (themeActive) {
    c.changeText = true;
    c.text = theme.text;
  } else if (spec.style & TextColour) {
    c.changeText = true;
    c.text = spec.text;
  }
  // BackWins lets the spec's background beat the theme; without it the theme's background beats
  // BackColour.
  if (spec.style & BackWins) {
    c.opaque = true;
    c.background = spec.background;
  } else if (themeActive) {
    c.opaque = true;
    c.background = theme.background;
  } else if (spec.style & BackColour) {
    c.opaque = true;
    c.background = spec.background;
  }
  return c;
}

std::int32_t Device_TabRoom(std::int64_t x, std::int32_t stop) noexcept {
  if (stop <= 0) return 0;
  // The double modulo keeps negative x in [0, stop). With stop 8, x = -3 gives into 5 and room 3,
  // while x = 16 gives a full 8.
  const std::int64_t into = ((x % stop) + stop) % stop;
  return static_cast<std::int32_t>(stop - into);
}

std::int64_t Device_TabStart(std::uint32_t flags, std::int64_t x, std::int64_t origin) noexcept {
  const std::uint32_t align = flags & DeviceTextAlign::HorizontalMask;
  // Centred or right-aligned text measures tab stops from 0 rather than from the origin.
  return align == DeviceTextAlign::Centre || align == DeviceTextAlign::Right ? 0 : x - origin;
}

std::int16_t Device_UnderlineOffset(std::uint32_t flags, std::int16_t descent) noexcept {
  switch (flags & DeviceTextAlign::VerticalMask) {
    case DeviceTextAlign::Baseline:
      // Baseline text: descent 0, 1 and 2 give -1, 0 and 1; any larger descent gives 2.
      return static_cast<std::int16_t>(descent < 3 ? descent - 1 : 2);
    case DeviceTextAlign::Bottom:
      return -1;
    default:
      return kDeviceNoUnderline;
  }
}

DeviceRect Device_BulletBox(std::int16_t x, std::int16_t y, std::int32_t ascent) noexcept {
  // The arithmetic runs in 64 bits and each result is clamped to int16. With ascent 16 the side is
  // 6 and the top is y - 9.
  const std::int64_t side = 3 * std::int64_t{ascent} / 8;
  const std::int64_t top = y - 9 * std::int64_t{ascent} / 16;
  auto c16 = [](std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX));
  };
  return {x, c16(top), c16(x + side), c16(top + side)};
}

DeviceScroll Device_ScrollValues(std::uint32_t position, std::uint32_t pageEnd,
                                 std::uint32_t maximum) noexcept {
  // pageEnd is capped at maximum and position at pageEnd, so the page is never negative. For
  // position 10, pageEnd 30 and maximum 100, page is 20, barMaximum 81 and barValue 10.
  pageEnd = std::min(pageEnd, maximum);
  position = std::min(position, pageEnd);
  DeviceScroll v{position, pageEnd - position, maximum, 0, 0, 0};
  const std::int64_t last =
      v.page == 0 ? std::int64_t{maximum} : std::int64_t{maximum} - v.page + 1;
  v.barMaximum = static_cast<int>(std::clamp<std::int64_t>(last, 0, INT_MAX));
  v.barPage = static_cast<int>(std::min<std::uint32_t>(v.page, INT_MAX));
  v.barValue = static_cast<int>(std::min<std::int64_t>(position, v.barMaximum));
  return v;
}

int DeviceHScrollKeys::Find(std::uint32_t key) const noexcept {
  // kNoHScrollKey marks a free slot, so it is never looked up.
  if (key == kNoHScrollKey) return -1;
  for (int i = 0; i < kMaxHScrollBars; ++i)
    if (keys_[i] == key) return i;
  return -1;
}

int DeviceHScrollKeys::Acquire(std::uint32_t key) noexcept {
  if (key == kNoHScrollKey) return -1;
  // Takes the lowest free slot without checking whether the key already holds one, and answers -1
  // when all kMaxHScrollBars are taken.
  for (int i = 0; i < kMaxHScrollBars; ++i)
    if (keys_[i] == kNoHScrollKey) {
      keys_[i] = key;
      return i;
    }
  return -1;
}

void DeviceHScrollKeys::Release(int slot) noexcept {
  if (slot >= 0 && slot < kMaxHScrollBars) keys_[slot] = kNoHScrollKey;
}

int DeviceHScrollKeys::SlotOfControl(std::uint32_t controlId) const noexcept {
  if (controlId < kHScrollFirstControlId) return -1;
  // Control ids map one-to-one onto slots from kHScrollFirstControlId; a free slot answers -1.
  const std::uint32_t slot = controlId - kHScrollFirstControlId;
  if (slot >= kMaxHScrollBars || keys_[slot] == kNoHScrollKey) return -1;
  return static_cast<int>(slot);
}

int DeviceHScrollKeys::InUse() const noexcept {
  return static_cast<int>(std::count_if(keys_.begin(), keys_.end(),
                                        [](std::uint32_t k) { return k != kNoHScrollKey; }));
}

int DeviceHScrollKeys::First() const noexcept {
  for (int i = 0; i < kMaxHScrollBars; ++i)
    if (keys_[i] != kNoHScrollKey) return i;
  return -1;
}

std::uint32_t Device_SystemTick() noexcept {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Milliseconds truncated to 32 bits, so the tick wraps. The unsigned subtraction in ProgressStep
  // still measures elapsed time across one wrap.
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::uint32_t Device_Tick(const DeviceClock& clock) noexcept {
  // A clock's own tick function, when set, replaces the system tick.
  return clock.tick ? clock.tick(clock.user) : Device_SystemTick();
}

StatusCode Device_ProgressCommand(EngineObject* device, DeviceProgress* progress,
                                  const DeviceClock& clock, std::uint16_t code, void* in,
                                  void* out) noexcept {
  if (progress == nullptr) return kBadArgument;
  auto call = [&](std::uint32_t done, std::uint32_t total) -> StatusCode {
    if (!progress->callback) return kOk;
    return progress->callback(device, progress->userData, done, total);
  };
  switch (code) {
    case PosMapCode::SetInterval:
      if (in == nullptr) return kNullOutPointer;
      progress->interval = *static_cast<const std::uint32_t*>(in);
      return kOk;
    case PosMapCode::SetCallback:
      // The function pointer travels in `in` and its user data in `out`.
      progress->callback = reinterpret_cast<ProgressCallback>(in);
      progress->userData = out;
      return kOk;
    case PosMapCode::ProgressBegin: {
      // An interval of 0 stops progress at once, without calling the callback.
      if (progress->interval == 0) return kProgressStop;
      const StatusCode answer = call(0, 0);
      progress->stamp = Device_Tick(clock);
      return answer;
    }
    case PosMapCode::ProgressStep: {
      if (progress->interval == 0) return kProgressStop;
      const std::uint32_t done = in ? *static_cast<const std::uint32_t*>(in) : 0;
      const std::uint32_t total = out ? *static_cast<const std::uint32_t*>(out) : 0;
      const StatusCode answer = call(done, total);
      // The stamp is set only by ProgressBegin, so once the interval has passed, every later step
      // answers kProgressStop whatever the callback said.
      if (Device_Tick(clock) - progress->stamp >= progress->interval) return kProgressStop;
      return answer;
    }
    case PosMapCode::ProgressEnd:
      // The end notice is the pair (1, 0), and it is sent even when the interval is 0.
      return call(1, 0);
    default:
      return kNotSupported;
  }
}
