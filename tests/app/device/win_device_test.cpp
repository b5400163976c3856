// The window device drawn headless: nesting, margin and clip, invert and
// copy-area on the surface, off-screen and saved pixels, fonts and text
// (measured widths and per-byte positions agree with what is drawn), images,
// markers, rules and boxes, scroll bars, clipboard, notices, vObjects,
// printing mode and the services behind slots 35 to 37.
#include "app/device/win_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/device/device.h"
#include "engine/device/note_box.h"
#include "engine/device/palm_bitmap.h"
#include "engine/device/select_ctl.h"
#include "tests/support/temp_dir.h"

namespace {

// Views a C string as the unsigned bytes the device calls take, without copying it.
const std::uint8_t* Bytes(const char* s) {
  return reinterpret_cast<const std::uint8_t*>(s);
}
// Counts bytes up to the first zero byte, so texts with embedded zeros must be sized by hand, as
// the 10-byte text further down is.
std::uint32_t Len(const char* s) {
  return static_cast<std::uint32_t>(std::strlen(s));
}

constexpr int kWidth = 240, kHeight = 120, kMargin = 4;

// Each test gets a fresh device on a 240 x 120 host widget with a 4-pixel margin. Device
// coordinates start inside the margin: device x 0 is surface column kMargin. So pixel checks add
// kMargin to x but never to y.
class WinDeviceTest : public testing::Test {
 protected:
  void SetUp() override { Open(&host); }
  // A test that destroys the device itself sets dev to null so the device is not destroyed a
  // second time here.
  void TearDown() override {
    if (dev) (void)DeviceOf(dev).destroy(dev);
  }
  // Creates the device, binds it to the window at the given size and sets the margin, in that
  // order. The window is resized first so the surface matches the size passed to Device_SetWindow.
  void Open(QWidget* window, int width = kWidth, int height = kHeight) {
    window->resize(width, height);
    ASSERT_EQ(DeviceOf(&WinDeviceModule).create(&WinDeviceModule, &dev), kOk);
    ASSERT_EQ(Device_SetWindow(dev, window, static_cast<std::int16_t>(width),
                               static_cast<std::int16_t>(height)),
              kOk);
    std::uint16_t margin = kMargin;
    ASSERT_EQ(ops().setProperty(dev, &margin, 0, DeviceProp::Margin), kOk);
  }
  const DeviceOps& ops() const { return DeviceOf(dev); }
  // Drawing calls other than the pixel reads below need a context from beginDraw; the fixture
  // keeps one in ctx.
  void Begin() { ASSERT_EQ(ops().beginDraw(dev, &ctx), kOk); }
  void End() { ASSERT_EQ(ops().endDraw(dev, ctx), kOk); }
  // Returns a detached copy, so later drawing can't change a picture kept for comparison. It
  // returns a null image when the device has no surface.
  QImage Surface() const {
    const QImage* s = WinDevice_Surface(dev);
    return s ? s->copy() : QImage();
  }
  // Masks off the alpha byte so results compare as 0xRRGGBB.
  std::uint32_t Pixel(int x, int y) const { return WinDevice_Surface(dev)->pixel(x, y) & 0xFFFFFF; }
  // Fills the whole surface with noise through a planar image.
  void Noise(unsigned seed) {
    // A fixed seed gives the same noise on every run, so a failure can be reproduced.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> planes[3];
    for (auto& p : planes) {
      p.resize(kWidth * kHeight);
      for (auto& b : p)
        b = static_cast<std::uint8_t>(rng());
    }
    // Three planes of one random byte per pixel, with a stride equal to the width.
    DevicePlanarImage img{
        kWidth, kHeight, kWidth, {planes[0].data(), planes[1].data(), planes[2].data()}};
    // The clip is replaced by a rectangle starting at -kMargin, so the image covers the margins as
    // well. The previous clip comes back through the second pointer and is put back afterwards,
    // leaving later drawing with the normal clip.
    DeviceRect all{static_cast<std::int16_t>(-kMargin), 0, kWidth, kHeight}, previous{};
    ASSERT_EQ(ops().surfaceCommand(dev, ctx, &all, &previous, DeviceSurface::ClipReplace), kOk);
    ASSERT_EQ(ops().drawImage(dev, ctx, -kMargin, 0, DeviceImageKind::PlanarRgb, 0, &img), kOk);
    ASSERT_EQ(ops().surfaceCommand(dev, ctx, &previous, nullptr, DeviceSurface::ClipReplace), kOk);
  }
  // Builds a font spec with both colours black; colours only matter when a style flag asks for
  // them.
  DeviceFontSpec Font(std::uint16_t face, std::int16_t size, std::uint16_t style = 0) {
    return DeviceFontSpec{face, size, style, {0, 0, 0}, {0, 0, 0}};
  }

  QWidget host;
  EngineObject* dev = nullptr;
  DeviceContext ctx = nullptr;
};

TEST_F(WinDeviceTest, NestingAndSurface) {
  // Ending without a begin is reported, not ignored.
  EXPECT_EQ(ops().endDraw(dev, nullptr), kEndDrawWithoutBegin);
  Begin();
  EXPECT_NE(ctx, nullptr);
  DeviceContext inner = nullptr;
  // Nested begin and end pairs must leave the outer drawing open: the fill after them still
  // succeeds.
  ASSERT_EQ(ops().beginDraw(dev, &inner), kOk);
  ASSERT_EQ(ops().endDraw(dev, inner), kOk);
  const DeviceColour red{255, 0, 0};
  ASSERT_EQ(ops().fillRect(dev, ctx, 0, 0, 10, 10, &red), kOk);  // still drawing
  End();
  EXPECT_EQ(ops().endDraw(dev, ctx), kEndDrawWithoutBegin);
  // Once the outermost end has run, the old context is no longer usable.
  EXPECT_EQ(ops().fillRect(dev, ctx, 0, 0, 10, 10, &red), kFailed);
  ASSERT_NE(WinDevice_Surface(dev), nullptr);
  EXPECT_EQ(WinDevice_Surface(dev)->size(), QSize(kWidth, kHeight));
  // A 10 x 10 fill at device (0,0) covers surface columns 4 to 13. Column 3 is margin and column
  // 14 lies past the exclusive right edge.
  EXPECT_EQ(Pixel(kMargin, 0), 0xFF0000u);  // the margin is applied
  EXPECT_EQ(Pixel(kMargin - 1, 0), 0xFFFFFFu);
  EXPECT_EQ(Pixel(kMargin + 10, 0), 0xFFFFFFu);  // right edge exclusive

  // No window and no printer: no surface.
  EngineObject* bare = nullptr;
  // A device with neither a window nor a printer can be created and destroyed, but it has nothing
  // to draw on.
  ASSERT_EQ(DeviceOf(&WinDeviceModule).create(&WinDeviceModule, &bare), kOk);
  DeviceContext none = nullptr;
  EXPECT_EQ(DeviceOf(bare).beginDraw(bare, &none), kFailed);
  EXPECT_EQ(DeviceOf(bare).endDraw(bare, none), kEndDrawWithoutBegin);
  EXPECT_EQ(DeviceOf(bare).destroy(bare), kOk);
}

TEST_F(WinDeviceTest, InvertingTwiceRestoresTheSurface) {
  Begin();
  // Noise makes every pixel differ, so an inversion of the wrong area can't go unnoticed.
  Noise(1);
  End();
  const QImage before = Surface();
  Begin();
  ASSERT_EQ(ops().invertRect(dev, ctx, 10, 5, 90, 60), kOk);
  End();
  const QImage once = Surface();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // The device rectangle (10,5)-(90,60) is shifted right by the margin. Left and top are
      // inclusive, right and bottom exclusive.
      const bool inside = x >= 10 + kMargin && x < 90 + kMargin && y >= 5 && y < 60;
      // Inversion flips every colour bit and keeps alpha. For example 0x12AB40 becomes 0xED54BF.
      const QRgb want = inside ? (before.pixel(x, y) ^ 0x00FFFFFF) : before.pixel(x, y);
      ASSERT_EQ(once.pixel(x, y), want) << x << "," << y;
    }
  Begin();
  ASSERT_EQ(ops().invertRect(dev, ctx, 10, 5, 90, 60), kOk);
  // Overlapping pairs undo themselves too, and the margin is never touched.
  ASSERT_EQ(ops().invertRect(dev, ctx, -20, -20, 300, 30), kOk);
  ASSERT_EQ(ops().invertRect(dev, ctx, 50, 20, 120, 100), kOk);
  ASSERT_EQ(ops().invertRect(dev, ctx, -20, -20, 300, 30), kOk);
  ASSERT_EQ(ops().invertRect(dev, ctx, 50, 20, 120, 100), kOk);
  End();
  EXPECT_EQ(Surface(), before);
}

TEST_F(WinDeviceTest, OverlappingCopyAreaEqualsAReferenceCopy) {
  // Each move is a source rectangle in device coordinates and an offset. Several overlap their own
  // destination, which a naive row-by-row copy would smear.
  struct Move {
    int l, t, r, b, dx, dy;
  } moves[] = {{0, 0, 200, 100, 7, 5},
               {10, 10, 220, 110, -9, -3},
               {0, 20, 232, 120, 0, -20},
               {0, 0, 232, 100, 0, 20},
               {-30, 0, 50, 40, 100, 70}};  // a source partly in the margin and off the clip
  unsigned seed = 10;
  for (const auto& m : moves) {
    Begin();
    // A new seed for each move keeps stale pixels from an earlier move from matching by chance.
    Noise(seed++);
    End();
    const QImage before = Surface();
    Begin();
    ASSERT_EQ(ops().copyArea(dev, ctx, m.l, m.t, m.r, m.b, m.dx, m.dy), kOk);
    End();
    const QImage after = Surface();
    // The reference: every destination pixel inside the clip (the area
    // between the margins) whose source lies on the surface takes the
    // source pixel of the picture before the copy.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Walks backwards from each destination pixel to its source. For move (7,5), surface pixel
        // (20,10) must take the old pixel (13,5), whose device column 9 lies inside the source.
        const int sx = x - m.dx, sy = y - m.dy;
        // The source is tested in surface coordinates, so the margin is added to its left and
        // right. A source pixel off the surface supplies nothing, and that destination keeps its
        // old value.
        const bool fromSource = sx >= m.l + kMargin && sx < m.r + kMargin && sy >= m.t &&
                                sy < m.b && sx >= 0 && sx < kWidth && sy >= 0 && sy < kHeight;
        // Only destinations between the margins may change, whatever the clip the source lies in.
        const bool inClip = x >= kMargin && x < kWidth - kMargin;
        // Reading from before, not after, makes the reference a copy taken from a snapshot, which
        // is what an overlapping copy must equal.
        const QRgb want = fromSource && inClip ? before.pixel(sx, sy) : before.pixel(x, y);
        ASSERT_EQ(after.pixel(x, y), want)
            << "move " << m.dx << "," << m.dy << " at " << x << "," << y;
      }
  }
}

TEST_F(WinDeviceTest, ClippingWithTheMargin) {
  const DeviceColour blue{0, 0, 255}, green{0, 255, 0};
  Begin();
  DeviceRect box{};
  // The clip is reported in device coordinates: 0 to 232 wide (240 less two margins) and the full
  // 120 rows high.
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &box, nullptr, DeviceSurface::GetClip), kOk);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, kWidth - 2 * kMargin);
  EXPECT_EQ(box.bottom, kHeight);
  // A fill far larger than the surface is cut to the clip, so only the area between the margins
  // turns blue.
  ASSERT_EQ(ops().fillRect(dev, ctx, -50, -50, 400, 400, &blue), kOk);
  DeviceRect clip{10, 10, 50, 40}, previous{};
  // Intersecting hands back the clip in force before the call, here still the full one.
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &clip, &previous, DeviceSurface::ClipIntersect), kOk);
  EXPECT_EQ(previous.right, kWidth - 2 * kMargin);
  ASSERT_EQ(ops().fillRect(dev, ctx, 0, 0, 400, 400, &green), kOk);
  DeviceRect outside{40, 30, 100, 100};
  // Intersections accumulate: (10,10,50,40) and (40,30,100,100) leave (40,30,50,40).
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &outside, nullptr, DeviceSurface::ClipIntersect), kOk);
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &box, nullptr, DeviceSurface::GetClip), kOk);
  EXPECT_EQ(box.left, 40);
  EXPECT_EQ(box.top, 30);
  EXPECT_EQ(box.right, 50);
  EXPECT_EQ(box.bottom, 40);
  End();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint32_t want = 0xFFFFFF;
      if (x >= kMargin && x < kWidth - kMargin) want = 0x0000FF;
      // Green covers only the first intersected clip. The fill ran before the second clip narrowed
      // it further.
      if (x >= 10 + kMargin && x < 50 + kMargin && y >= 10 && y < 40) want = 0x00FF00;
      ASSERT_EQ(Pixel(x, y), want) << x << "," << y;
    }
  // The next drawing starts with the full clip again.
  Begin();
  // Clips are not carried over from one drawing to the next.
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &box, nullptr, DeviceSurface::GetClip), kOk);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, kWidth - 2 * kMargin);
  DeviceRect replace{100, 0, 400, 10};
  // Replacing, unlike intersecting, ignores the margin bounds. Device 100 to 400 reaches the last
  // surface column, and device 99 keeps the earlier blue.
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &replace, nullptr, DeviceSurface::ClipReplace), kOk);
  ASSERT_EQ(ops().fillRect(dev, ctx, 0, 0, 400, 400, &green), kOk);
  End();
  EXPECT_EQ(Pixel(kWidth - 1, 5), 0x00FF00u);  // a replaced clip may cover the margin
  EXPECT_EQ(Pixel(100 + kMargin - 1, 5), 0x0000FFu);
}

TEST_F(WinDeviceTest, OffscreenSurfaceAndSavedPixels) {
  const DeviceColour red{255, 0, 0}, blue{0, 0, 255};
  Begin();
  ASSERT_EQ(ops().fillRect(dev, ctx, 0, 0, 300, 300, &blue), kOk);
  DeviceRect area{0, 0, 100, 50};
  // From here, fills land in an off-screen image of the area's size instead of on the surface,
  // until EndOffscreen.
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &area, nullptr, DeviceSurface::BeginOffscreen), kOk);
  ASSERT_EQ(ops().fillRect(dev, ctx, 10, 10, 20, 20, &red), kOk);  // into the off-screen image
  // The surface still shows the blue fill; the red went off screen.
  EXPECT_EQ(Pixel(15 + kMargin, 15), 0x0000FFu);
  DeviceRect src{0, 0, 30, 30};
  DevicePoint to{50, 50};
  // Copies off-screen (0,0)-(30,30) to device (50,50). Off-screen (15,15) was filled red and lands
  // at (65,65); off-screen (5,5) was never drawn and shows as white.
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &src, &to, DeviceSurface::OffscreenToWindow), kOk);
  EXPECT_EQ(Pixel(65 + kMargin, 65), 0xFF0000u);
  EXPECT_EQ(Pixel(55 + kMargin, 55), 0xFFFFFFu);  // the window colour of the off-screen image
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, nullptr, nullptr, DeviceSurface::EndOffscreen), kOk);
  // Saved pixels come back after a popup drew over them.
  DeviceRect popup{100, 20, 140, 60};
  const QImage before = Surface();
  // Saved pixels are kept by the device between the save and the restore, so the popup's red fill
  // can be undone without redrawing.
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &popup, nullptr, DeviceSurface::SavePixels), kOk);
  ASSERT_EQ(ops().fillRect(dev, ctx, 100, 20, 140, 60, &red), kOk);
  EXPECT_EQ(Pixel(120 + kMargin, 40), 0xFF0000u);
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &popup, nullptr, DeviceSurface::RestorePixels), kOk);
  End();
  EXPECT_EQ(Surface(), before);
  Begin();
  // After EndDraw both commands are accepted. Nothing visible changes, because the saved pixels
  // match the surface and no off-screen image is left to copy.
  EXPECT_EQ(ops().surfaceCommand(dev, ctx, &popup, nullptr, DeviceSurface::RestorePixels), kOk);
  EXPECT_EQ(ops().surfaceCommand(dev, ctx, &src, &to, DeviceSurface::OffscreenToWindow), kOk);
  // Code 9 is not a surface command.
  EXPECT_EQ(ops().surfaceCommand(dev, ctx, &src, &to, 9), kNotSupported);
  End();
  EXPECT_EQ(Surface(), before);  // no off-screen image after EndDraw: nothing copied
}

TEST_F(WinDeviceTest, SavedPixelsAreThoseOnTheSurface) {
  Begin();
  Noise(3);
  End();
  const QImage before = Surface();
  const DeviceColour red{255, 0, 0};
  // An area partly left of the surface, put back 120 pixels further right:
  // the part that was on the surface comes back at its place in the area,
  // and where nothing was saved the surface stays as it was.
  Begin();
  // The area spans device -20 to 30, which is surface -16 to 34. Sixteen columns lie off the
  // surface and only surface columns 0 to 33 are saved.
  DeviceRect popup{-20, 10, 30, 40};
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &popup, nullptr, DeviceSurface::SavePixels), kOk);
  DeviceRect elsewhere{100, 10, 150, 40};
  // Restoring into a rectangle of the same size at device 100 puts each saved column at its offset
  // in the area. The 16 unsaved columns leave device 100 to 115 untouched, and saved surface
  // column 0 lands at surface column 120.
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &elsewhere, nullptr, DeviceSurface::RestorePixels), kOk);
  End();
  const int onSurface = 20 - kMargin;  // columns of the area left of the surface
  for (int y = 10; y < 40; ++y) {
    for (int x = 100; x < 100 + onSurface; ++x)
      ASSERT_EQ(Pixel(x + kMargin, y), before.pixel(x + kMargin, y) & 0xFFFFFF) << x << "," << y;
    for (int x = 0; x < 30 + kMargin; ++x)
      ASSERT_EQ(Pixel(100 + onSurface + kMargin + x, y), before.pixel(x, y) & 0xFFFFFF)
          << x << "," << y;
  }
  // An area far larger than the surface is saved and restored as the
  // surface itself (no image of the area's size is made).
  Begin();
  Noise(4);
  End();
  const QImage noise = Surface();
  Begin();
  // Coordinates at the limits of int16 make an area tens of thousands of pixels wide. Saving it
  // must fall back to saving the surface, and the restore must give the noise back exactly.
  DeviceRect huge{-32768, -32768, 32767, 32767};
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &huge, nullptr, DeviceSurface::SavePixels), kOk);
  ASSERT_EQ(ops().fillRect(dev, ctx, -10, -10, 500, 500, &red), kOk);
  ASSERT_EQ(ops().surfaceCommand(dev, ctx, &huge, nullptr, DeviceSurface::RestorePixels), kOk);
  End();
  EXPECT_EQ(Surface(), noise);
}

// Everything a run of text puts on a white surface, drawn at (x, y).
QImage DrawAlone(WinDeviceTest* t, EngineObject* dev, DeviceContext ctx, const std::string& bytes,
                 std::vector<std::pair<int, int>> pieces, int x, int y) {
  // Clearing past the margins on every side makes each picture depend only on the text drawn after
  // it.
  const DeviceColour white{255, 255, 255};
  EXPECT_EQ(DeviceOf(dev).fillRect(dev, ctx, -10, -10, 500, 500, &white), kOk);
  // Each piece is placed where getCharPositions says its first byte begins. That position is the
  // position measured after the byte before it, pos[start - 1], added to x.
  for (const auto& [start, end] : pieces) {
    std::int16_t px = static_cast<std::int16_t>(x), py = static_cast<std::int16_t>(y);
    if (start > 0) {
      std::uint32_t n = static_cast<std::uint32_t>(start);
      std::vector<std::int16_t> pos(n);
      EXPECT_EQ(DeviceOf(dev).getCharPositions(dev, ctx, Bytes(bytes.c_str()), &n, pos.data()),
                kOk);
      // For a split at byte 2 of a text drawn at 20, the second piece starts at 20 + pos[1].
      px = static_cast<std::int16_t>(x + pos[start - 1]);
    }
    // drawText takes the position through px and py. It draws relative to the text origin set
    // beforehand and writes back the position after the run.
    EXPECT_EQ(DeviceOf(dev).drawText(dev, Bytes(bytes.c_str()) + start,
                                     static_cast<std::uint32_t>(end - start), &px, &py),
              kOk);
  }
  (void)t;
  // The returned QImage is a copy of the surface at this moment, so later calls to this helper
  // don't change it.
  return *WinDevice_Surface(dev);
}

TEST_F(WinDeviceTest, MeasuredWidthsEqualDrawnWidths) {
  // Each text is read in its own charset code. The charset is set on the device before the text is
  // measured or drawn, because it decides how bytes group into characters.
  struct Text {
    std::uint32_t charset;
    const char* bytes;
  } texts[] = {
      {0, "Hello, world"},
      {0, "AVATAR Wave To fifty iiiiil WWWWMM"},
      {2252, "caf\xE9 \x80 na\xEFve \x93quoted\x94"},
      {106,
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC 5 \xCE\xB1\xCE\xB2\xCE\xB3"},
      {1014, "T\0e\0x\0t\0!\0"},
      // Characters the faces lack (drawn from a fall-back font) among ones
      // they have, one of them outside the 16-bit range.
      {106,
       "a\xE4\xB8\xAD"
       "b \xF0\x9D\x84\x9E c\xE4\xBA\x8C"},
  };
  struct Face {
    std::uint16_t face;
    std::int16_t size;
    std::uint16_t style;
  } faces[] = {{DeviceFace::SansSerif, 10, 0},
               {DeviceFace::Serif, 14, DeviceFontStyle::Bold},
               {DeviceFace::Fixed, 9, 0},
               {DeviceFace::Default, 12, DeviceFontStyle::Italic | DeviceFontStyle::Underline}};
  Begin();
  for (const auto& text : texts) {
    ASSERT_EQ(
        ops().setProperty(dev, const_cast<std::uint32_t*>(&text.charset), 0, DeviceProp::Charset),
        kOk);
    // This text holds zero bytes, so strlen would stop after one byte; its length of 10 is given
    // outright.
    const std::string bytes(text.bytes, text.charset == 1014 ? 10 : std::strlen(text.bytes));
    const auto n = static_cast<std::uint32_t>(bytes.size());
    for (const auto& face : faces) {
      SCOPED_TRACE(bytes + " face " + std::to_string(face.face) + " size " +
                   std::to_string(face.size));
      DeviceFontSpec spec = Font(face.face, face.size, face.style);
      std::int16_t lineHeight = 0, leading = -1, ascent = 0;
      // Leading starts at -1 so the check below shows that selectFont really wrote it.
      ASSERT_EQ(ops().selectFont(dev, ctx, &spec, &lineHeight, &leading, &ascent), kOk);
      ASSERT_GT(ascent, 0);
      ASSERT_GE(lineHeight, ascent);
      ASSERT_GE(leading, 0);
      std::int16_t width = 0, height = 0;
      ASSERT_EQ(ops().measureWidth(dev, ctx, Bytes(bytes.c_str()), n, &width), kOk);
      ASSERT_GT(width, 0);
      std::uint32_t count = n;
      std::vector<std::int16_t> pos(n);
      ASSERT_EQ(ops().getCharPositions(dev, ctx, Bytes(bytes.c_str()), &count, pos.data()), kOk);
      ASSERT_EQ(count, n);
      // pos[i] is the x just after byte i, so the last one equals the width of the whole text.
      EXPECT_EQ(pos[n - 1], width);
      for (std::uint32_t i = 1; i < n; ++i)
        ASSERT_GE(pos[i], pos[i - 1]);
      // Drawing answers the position after the text: x + the measured width.
      ASSERT_EQ(ops().setTextOrigin(dev, ctx, 0, 0, 0, DeviceTextAlign::Baseline), kOk);
      std::int16_t x = 20, y = 40;
      // This first draw also clears the surface, and the drawText after it checks the advance
      // returned from a plain call.
      DrawAlone(this, dev, ctx, bytes, {{0, static_cast<int>(n)}}, 20, 40);
      ASSERT_EQ(ops().drawText(dev, Bytes(bytes.c_str()), n, &x, &y), kOk);
      // With origin (0,0) and Baseline alignment, the run starts at x = 20 and hands back 20 plus
      // its measured width.
      EXPECT_EQ(x, 20 + width);
      // Per-byte positions agree with where each glyph is drawn: the text
      // drawn whole equals the text drawn in two pieces, the second placed
      // at the position measured for the end of the first.
      const QImage whole = DrawAlone(this, dev, ctx, bytes, {{0, static_cast<int>(n)}}, 20, 40);
      int ink = 0;
      for (int py = 0; py < kHeight; ++py)
        for (int px = 0; px < kWidth; ++px)
          ink += (whole.pixel(px, py) & 0xFFFFFF) != 0xFFFFFF;
      // More than 20 inked pixels rules out a blank or near-blank drawing that would make the
      // split comparison below pass trivially.
      ASSERT_GT(ink, 20) << "nothing drawn";
      for (std::uint32_t split = 1; split < n; ++split) {
        if (pos[split] == pos[split - 1] && split + 1 < n && pos[split] == pos[split + 1]) continue;
        // Bytes of one character share the position of the character's end. Equal positions on
        // both sides of a split mean the split falls inside a character, where drawing in pieces
        // can't work.
        if (split > 0 && pos[split - 1] == pos[split]) continue;  // inside a character
        const QImage pieces = DrawAlone(
            this, dev, ctx, bytes,
            {{0, static_cast<int>(split)}, {static_cast<int>(split), static_cast<int>(n)}}, 20, 40);
        // Equal pictures prove each glyph is drawn exactly at its measured position, including the
        // fall-back glyphs.
        ASSERT_EQ(pieces, whole) << "split at byte " << split;
      }
      // Fitting: the bytes of whole characters up to each measured position.
      for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t fit = 0;
        ASSERT_EQ(
            ops().measureText(dev, ctx, Bytes(bytes.c_str()), n, pos[i], &fit, &width, &height),
            kOk);
        // Fitting to width pos[i] takes byte i and every later byte with the same position, which
        // are the remaining bytes of the same character. So a character is never cut.
        std::uint32_t want = i + 1;
        while (want < n && pos[want] == pos[i])
          ++want;
        EXPECT_EQ(fit, want) << "max width " << pos[i];
        EXPECT_EQ(width, pos[want - 1]);
        // The reported height is the line height without the leading: ascent plus the descent
        // part, which equals lineHeight - leading.
        EXPECT_EQ(height, ascent + (lineHeight - leading - ascent));
      }
    }
  }
  End();
}

TEST_F(WinDeviceTest, TextInkStaysInsideItsMeasuredBox) {
  Begin();
  DeviceFontSpec spec = Font(DeviceFace::SansSerif, 16);
  std::int16_t lineHeight = 0, leading = 0, ascent = 0;
  ASSERT_EQ(ops().selectFont(dev, ctx, &spec, &lineHeight, &leading, &ascent), kOk);
  const char* text = "HMNUEH";
  std::int16_t width = 0;
  ASSERT_EQ(ops().measureWidth(dev, ctx, Bytes(text), Len(text), &width), kOk);
  const DeviceColour white{255, 255, 255};
  ASSERT_EQ(ops().fillRect(dev, ctx, -10, -10, 500, 500, &white), kOk);
  // Top alignment puts the top of the text's line box at y = 20, so the glyphs' ascent runs from
  // row 20 down.
  ASSERT_EQ(ops().setTextOrigin(dev, ctx, 30, 20, 0, DeviceTextAlign::Top), kOk);
  ASSERT_EQ(ops().drawText(dev, Bytes(text), Len(text), nullptr, nullptr), kOk);
  End();
  int minX = kWidth, maxX = -1, minY = kHeight, maxY = -1;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (Pixel(x, y) != 0xFFFFFF) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
  ASSERT_GE(maxX, 0) << "nothing drawn";
  EXPECT_GE(minX, 30 + kMargin);
  EXPECT_LT(maxX, 30 + kMargin + width);
  // Ink within six pixels of the measured right edge shows the width is not padded far beyond the
  // last glyph.
  EXPECT_GT(maxX, 30 + kMargin + width - 6);  // the text fills its width
  EXPECT_GE(minY, 20);
  // These capitals have no descenders, so all ink fits between the top and the baseline at 20 +
  // ascent.
  EXPECT_LE(maxY, 20 + ascent);  // capitals sit on the baseline
}

TEST_F(WinDeviceTest, AlignmentAdvanceAndDottedUnderline) {
  const DeviceColour white{255, 255, 255};
  Begin();
  DeviceFontSpec spec = Font(DeviceFace::SansSerif, 12, DeviceFontStyle::DottedUnderline);
  ASSERT_EQ(ops().selectFont(dev, ctx, &spec, nullptr, nullptr, nullptr), kOk);
  std::int16_t w = 0;
  ASSERT_EQ(ops().measureWidth(dev, ctx, Bytes("ace"), 3, &w), kOk);
  // Right alignment: the text ends at x, and x is the answer.
  ASSERT_EQ(ops().fillRect(dev, ctx, -10, -10, 500, 500, &white), kOk);
  // With Right alignment the run ends at x = 100 rather than starting there.
  ASSERT_EQ(
      ops().setTextOrigin(dev, ctx, 100, 30, 4, DeviceTextAlign::Right | DeviceTextAlign::Baseline),
      kOk);
  std::int16_t x = 100, y = 30;
  ASSERT_EQ(ops().drawText(dev, Bytes("ace"), 3, &x, &y), kOk);
  // A right-aligned run hands back the x it was given, its end, not an advance past it.
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 30);
  // The advancing text position: two runs at the position follow each other
  // exactly as one run of both.
  ASSERT_EQ(ops().setTextOrigin(dev, ctx, 10, 90, 4,
                                DeviceTextAlign::Baseline | DeviceTextAlign::Advance),
            kOk);
  ASSERT_EQ(ops().drawText(dev, Bytes("ace"), 3, nullptr, nullptr), kOk);
  ASSERT_EQ(ops().drawText(dev, Bytes("ace"), 3, nullptr, nullptr), kOk);
  // Puts back the alignment in force before the last setTextOrigin. Later drawing then doesn't
  // inherit Advance.
  ASSERT_EQ(ops().restoreTextAlign(dev), kOk);
  End();
  const QImage twice = Surface();
  Begin();
  // The fill starts at row 60, so the right-aligned run in the rows above is kept and the whole
  // surface can be compared with the first picture.
  ASSERT_EQ(ops().fillRect(dev, ctx, -10, 60, 500, 500, &white), kOk);
  ASSERT_EQ(ops().setTextOrigin(dev, ctx, 10, 90, 4, DeviceTextAlign::Baseline), kOk);
  std::int16_t x2 = 10, y2 = 90;
  ASSERT_EQ(ops().drawText(dev, Bytes("aceace"), 6, &x2, &y2), kOk);
  // One run of both words ends at 10 + 2w, the same end the two advancing runs must reach.
  EXPECT_EQ(x2, 10 + 2 * w);
  End();
  EXPECT_EQ(Surface(), twice);
  for (int sx = 0; sx < kWidth; ++sx)
    for (int sy = 0; sy < 40; ++sy)
      if (Pixel(sx, sy) != 0xFFFFFF) {
        // Right-aligned ink in rows 0 to 39 must stop before surface column 104, device 100.
        ASSERT_LT(sx, 100 + kMargin) << "ink right of the end";
      }
  // The dotted band lies two pixels under the baseline, on even surface
  // columns only, along the whole text and no further.
  const int band = 90 + 2;
  for (int sx = 10 + kMargin; sx < 10 + kMargin + 2 * w; ++sx)
    EXPECT_EQ(Pixel(sx, band) != 0xFFFFFF, sx % 2 == 0) << sx;
  // Past the end of the text the band is blank, so the dots are not drawn to the clip edge.
  for (int sx = 10 + kMargin + 2 * w; sx < kWidth; ++sx)
    EXPECT_EQ(Pixel(sx, band), 0xFFFFFFu) << sx;
}

TEST_F(WinDeviceTest, FontsFollowZoomAndPlainMode) {
  Begin();
  DeviceFontSpec spec = Font(DeviceFace::Serif, 10);
  std::int16_t h10 = 0, h14 = 0, h12 = 0, zoomed = 0, fixed = 0, a = 0;
  ASSERT_EQ(ops().selectFont(dev, ctx, &spec, &h10, nullptr, &a), kOk);
  spec.size = 14;
  ASSERT_EQ(ops().selectFont(dev, ctx, &spec, &h14, nullptr, &a), kOk);
  spec.size = 12;
  ASSERT_EQ(ops().selectFont(dev, ctx, &spec, &h12, nullptr, &a), kOk);
  // Larger point sizes must give strictly taller lines, or the zoom checks below would prove
  // nothing.
  EXPECT_LT(h10, h12);
  EXPECT_LT(h12, h14);
  // Zoom index 0 turns 10 points into 14.
  std::uint16_t word = 0;
  // DisplayWord 0 picks zoom index 0. At that zoom a 10-point request must match the 14-point
  // height measured earlier.
  ASSERT_EQ(ops().setProperty(dev, &word, 0, DeviceProp::DisplayWord), kOk);
  spec.size = 10;
  ASSERT_EQ(ops().selectFont(dev, ctx, &spec, &zoomed, nullptr, &a), kOk);
  EXPECT_EQ(zoomed, h14);
  std::int16_t px = 0;
  // Even zero points converts to one pixel, not zero.
  ASSERT_EQ(ops().pointsToPixels(dev, ctx, 0, &px), kOk);
  EXPECT_EQ(px, 1);
  word = 2;
  ASSERT_EQ(ops().setProperty(dev, &word, 0, DeviceProp::DisplayWord), kOk);
  // At index 2 the conversion is 1:1 with the widget's logical vertical dpi: 72 points, one inch,
  // gives that many pixels.
  ASSERT_EQ(ops().pointsToPixels(dev, ctx, 72, &px), kOk);
  EXPECT_EQ(px, host.logicalDpiY());
  // Plain mode: fixed sizes, 12 points at zoom index 2, whatever is asked.
  int on = 1;
  // Plain mode stays on for the rest of the test.
  ASSERT_EQ(ops().setProperty(dev, &on, 0, DeviceProp::PlainMode), kOk);
  spec.size = 40;
  ASSERT_EQ(ops().selectFont(dev, ctx, &spec, &fixed, nullptr, &a), kOk);
  // A 40-point request gives the height measured for 12 points before any zoom index was set.
  EXPECT_EQ(fixed, h12);
  // The font cache can be turned off and fonts dropped without changing metrics.
  std::int16_t again = 0;
  // Both properties take no value; a null pointer is passed.
  ASSERT_EQ(ops().setProperty(dev, nullptr, 0, DeviceProp::FontCache), kOk);
  ASSERT_EQ(ops().setProperty(dev, nullptr, 0, DeviceProp::DropFonts), kOk);
  ASSERT_EQ(ops().selectFont(dev, ctx, &spec, &again, nullptr, &a), kOk);
  EXPECT_EQ(again, fixed);
  End();
}

TEST_F(WinDeviceTest, ColoursFillsBoxesRulesAndMarkers) {
  const DeviceColour red{255, 0, 0}, blue{0, 0, 255};
  Begin();
  // A null colour means the window colour; the white checks below depend on it.
  ASSERT_EQ(ops().fillRect(dev, ctx, 0, 0, 300, 300, nullptr), kOk);  // window colour
  // Box arguments are left, top, right, bottom, a frame style, a frame colour and a fill colour. A
  // null frame or fill colour leaves that part undrawn.
  ASSERT_EQ(ops().drawBox(dev, ctx, 10, 10, 20, 16, 0, &red, &blue), kOk);
  ASSERT_EQ(ops().drawBox(dev, ctx, 30, 10, 40, 16, 1, &red, nullptr), kOk);  // dotted frame
  ASSERT_EQ(ops().drawBox(dev, ctx, 50, 10, 60, 16, 0, nullptr, nullptr), kOk);
  // A rule of thickness 2 from row 30 covers rows 30 and 31; row 32 stays white.
  ASSERT_EQ(ops().drawRule(dev, ctx, 0, 30, 100, 30, 0, 2, &red), kOk);
  // Thickness 0 still draws a one-pixel line, here a slanted one that passes (5,42).
  ASSERT_EQ(ops().drawRule(dev, ctx, 0, 40, 10, 44, 0, 0, &blue), kOk);
  DeviceFontSpec spec = Font(DeviceFace::SansSerif, 16, DeviceFontStyle::TextColour);
  spec.text = red;
  ASSERT_EQ(ops().drawListMarker(dev, ctx, 120, 60, &spec, kMarkerBullet | kMarkerSquare), kOk);
  // A number marker is laid out so that it ends at the given x. The scan below shows ink left of
  // device 200 and none at or past it.
  ASSERT_EQ(ops().drawListMarker(dev, ctx, 200, 60, &spec, 12), kOk);  // "12. " ends at x
  End();
  const int m = kMargin;
  EXPECT_EQ(Pixel(m + 10, 10), 0xFF0000u);  // frame
  // The frame's right and bottom edges are inclusive of 19 and 15 and exclusive of 20 and 16,
  // matching the fill rectangles.
  EXPECT_EQ(Pixel(m + 19, 15), 0xFF0000u);  // last column and row of the frame
  EXPECT_EQ(Pixel(m + 20, 15), 0xFFFFFFu);
  EXPECT_EQ(Pixel(m + 15, 13), 0x0000FFu);  // fill
  EXPECT_EQ(Pixel(m + 30, 10), 0xFF0000u);
  // Dotted style 1 leaves every other pixel of the frame out.
  EXPECT_EQ(Pixel(m + 31, 10), 0xFFFFFFu);  // dotted
  EXPECT_EQ(Pixel(m + 35, 13), 0xFFFFFFu);  // no fill
  EXPECT_EQ(Pixel(m + 50, 10), 0xFFFFFFu);  // both null: nothing
  EXPECT_EQ(Pixel(m + 50, 31), 0xFF0000u);
  EXPECT_EQ(Pixel(m + 50, 32), 0xFFFFFFu);
  EXPECT_EQ(Pixel(m + 5, 42), 0x0000FFu);
  // The square bullet from the font's ascent.
  bool bullet = false;
  for (int y = 40; y < 60; ++y)
    bullet |= Pixel(m + 121, y) == 0xFF0000u;
  EXPECT_TRUE(bullet);
  bool number = false, beyond = false;
  for (int y = 40; y < 64; ++y)
    for (int x = 150; x < 230; ++x) {
      if (Pixel(x, y) == 0xFFFFFF) continue;
      number = true;
      beyond |= x >= 200 + m;
    }
  EXPECT_TRUE(number);
  EXPECT_FALSE(beyond);

  // The colour theme: fills take its background, boxes its text colour
  // without a fill, until suspended.
  const DeviceThemeEntry theme[2] = {{1, {0, 128, 0}}, {2, {10, 20, 30}}};
  ASSERT_EQ(ops().setProperty(dev, const_cast<DeviceThemeEntry*>(theme), 0, DeviceProp::Theme),
            kOk);
  Begin();
  ASSERT_EQ(ops().fillRect(dev, ctx, 0, 70, 20, 80, &red), kOk);
  // A clear with the window colour takes the theme's background too.
  ASSERT_EQ(ops().fillRect(dev, ctx, 70, 70, 80, 80, nullptr), kOk);  // a clear, as the view does
  // Under the theme the box frame ignores red and its blue fill is dropped, so the inside stays
  // white.
  ASSERT_EQ(ops().drawBox(dev, ctx, 30, 70, 40, 80, 0, &red, &blue), kOk);
  // After suspension, colours passed to calls are used again, as the blue rule shows.
  ASSERT_EQ(ops().setProperty(dev, nullptr, 0, DeviceProp::SuspendTheme), kOk);
  ASSERT_EQ(ops().drawRule(dev, ctx, 50, 70, 60, 70, 0, 1, &blue), kOk);
  End();
  EXPECT_EQ(Pixel(m + 5, 75), 0x0A141Eu);
  EXPECT_EQ(Pixel(m + 75, 75), 0x0A141Eu);
  EXPECT_EQ(Pixel(m + 30, 75), 0x008000u);
  EXPECT_EQ(Pixel(m + 35, 75), 0xFFFFFFu);  // not filled
  EXPECT_EQ(Pixel(m + 55, 70), 0x0000FFu);
}

// Builds a 16-byte header followed by the given row bytes. Width, height and row length are stored
// high byte first. Rows are padded to whole 16-bit words: width 4 gives (4+15)/16*2 = 2 bytes per
// row, which is why each row below is two bytes.
std::string PalmOneBit(int width, int height, const std::vector<std::uint8_t>& rows) {
  std::string h(16, '\0');
  const int rowBytes = ((width + 15) / 16) * 2;
  h[0] = char(width >> 8), h[1] = char(width), h[2] = char(height >> 8), h[3] = char(height);
  h[4] = char(rowBytes >> 8), h[5] = char(rowBytes);
  h[8] = 1, h[9] = 1;
  h[13] = char(0xFF);
  return h + std::string(rows.begin(), rows.end());
}

TEST_F(WinDeviceTest, ImagesDecodeDoubleAndRefuseDamage) {
  // A 4 x 2 bitmap: row 0 black, white, black, white; row 1 all black.
  const std::string palm = PalmOneBit(4, 2, {0xA0, 0x00, 0xF0, 0x00});
  DevicePalmBitmap image{Bytes(palm.c_str()), static_cast<std::uint32_t>(palm.size())};
  Begin();
  ASSERT_EQ(ops().fillRect(dev, ctx, 0, 0, 300, 300, nullptr), kOk);
  ASSERT_EQ(ops().drawImage(dev, ctx, 10, 10, DeviceImageKind::PalmBitmap, 0, &image), kOk);
  ASSERT_EQ(
      ops().drawImage(dev, ctx, 30, 10, DeviceImageKind::PalmBitmap, kImageDoubleSize, &image),
      kOk);
  End();
  const int m = kMargin;
  const std::uint32_t row0[4] = {0, 0xFFFFFF, 0, 0xFFFFFF};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(Pixel(m + 10 + x, 10), row0[x]);
    EXPECT_EQ(Pixel(m + 10 + x, 11), 0u);
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx)
        EXPECT_EQ(Pixel(m + 30 + 2 * x + dx, 10 + dy), row0[x]);
  }
  EXPECT_EQ(Pixel(m + 30, 13), 0u);
  EXPECT_EQ(Pixel(m + 30, 14), 0xFFFFFFu);

  const QImage before = Surface();
  // Dropping the last byte leaves the rows shorter than the header says.
  const std::string cut = palm.substr(0, palm.size() - 1);
  DevicePalmBitmap damaged{Bytes(cut.c_str()), static_cast<std::uint32_t>(cut.size())};
  Begin();
  // A damaged image is refused before anything is drawn; the loop below finds the surface
  // unchanged there.
  EXPECT_EQ(ops().drawImage(dev, ctx, 60, 10, DeviceImageKind::PalmBitmap, 0, &damaged),
            kMalformed);
  // Image kind 4 is not one the device decodes and is reported the same way.
  EXPECT_EQ(ops().drawImage(dev, ctx, 60, 10, 4, 0, &image), kMalformed);
  const std::uint8_t y[] = {128, 255}, cb[] = {128, 128}, cr[] = {128, 128};
  DevicePlanarImage ycc{2, 1, 2, {y, cb, cr}};
  // Luma 128 and 255 with both chroma planes at the neutral 128 give grey 0x808080 and white.
  ASSERT_EQ(ops().drawImage(dev, ctx, 80, 10, DeviceImageKind::PlanarYCbCr, 0, &ycc), kOk);
  End();
  EXPECT_EQ(Pixel(m + 80, 10), 0x808080u);
  EXPECT_EQ(Pixel(m + 81, 10), 0xFFFFFFu);
  for (int x = m + 60; x < m + 70; ++x)
    EXPECT_EQ(Pixel(x, 10), before.pixel(x, 10) & 0xFFFFFF);

  // Plain mode: a grey box with a black frame of the image's size.
  int on = 1;
  ASSERT_EQ(ops().setProperty(dev, &on, 0, DeviceProp::PlainMode), kOk);
  Begin();
  ASSERT_EQ(
      ops().drawImage(dev, ctx, 100, 30, DeviceImageKind::PalmBitmap, kImageDoubleSize, &image),
      kOk);
  // In plain mode even kind 4 succeeds, since only a box of the image's size is drawn.
  EXPECT_EQ(ops().drawImage(dev, ctx, 100, 30, 4, 0, &image), kOk);
  End();
  EXPECT_EQ(Pixel(m + 100, 30), 0u);
  // The doubled 8 x 4 box spans device 100 to 107 and 30 to 33; (107,33) is its last frame pixel
  // and 108 lies outside.
  EXPECT_EQ(Pixel(m + 107, 33), 0u);
  EXPECT_EQ(Pixel(m + 103, 32), 0xC0C0C0u);
  EXPECT_EQ(Pixel(m + 108, 32), 0xFFFFFFu);
}

TEST(WinDeviceWindow, ScrollBarsOfAScrollArea) {
  QScrollArea area;
  area.resize(300, 200);
  EngineObject* dev = nullptr;
  ASSERT_EQ(DeviceOf(&WinDeviceModule).create(&WinDeviceModule, &dev), kOk);
  const DeviceOps& ops = DeviceOf(dev);
  // The device is bound to the scroll area but given 280 x 180, not the widget's 300 x 200. Usable
  // height below reports the value passed here.
  ASSERT_EQ(Device_SetWindow(dev, &area, 280, 180), kOk);
  QScrollBar* v = area.verticalScrollBar();
  // Arguments are top and bottom of the visible part and the range. The page is 150 - 100 = 50, so
  // the bar's maximum is 1000 - 50 + 1 = 951.
  ASSERT_EQ(ops.setVScroll(dev, 100, 150, 0, 1000), kOk);
  EXPECT_EQ(v->maximum(), 951);
  EXPECT_EQ(v->pageStep(), 50);
  EXPECT_EQ(v->value(), 100);
  std::uint32_t hide = 0;
  // A hidden bar keeps its maximum at 0. Values set while it is hidden are stored and shown when
  // it returns.
  ASSERT_EQ(ops.setProperty(dev, &hide, 0, DeviceProp::VScrollShown), kOk);
  EXPECT_EQ(v->maximum(), 0);
  ASSERT_EQ(ops.setVScroll(dev, 200, 250, 0, 1000), kOk);
  EXPECT_EQ(v->maximum(), 0);  // hidden: values kept for later
  std::uint32_t show = 1;
  ASSERT_EQ(ops.setProperty(dev, &show, 0, DeviceProp::VScrollShown), kOk);
  EXPECT_EQ(v->value(), 200);

  std::int16_t barHeight = 0, usable = 0;
  ASSERT_EQ(ops.getProperty(dev, DeviceInfo::HScrollHeight, &barHeight), kOk);
  EXPECT_GT(barHeight, 0);
  ASSERT_EQ(ops.getProperty(dev, DeviceInfo::UsableHeight, &usable), kOk);
  EXPECT_EQ(usable, 180);
  // Keys 500 to 531 take the 32 slots; a 33rd bar is refused.
  for (std::uint32_t k = 0; k < 32; ++k)
    ASSERT_EQ(ops.createHScrollBar(dev, 500 + k, 0, 10, 100, 0), kOk);
  EXPECT_EQ(ops.createHScrollBar(dev, 999, 0, 10, 100, 0), kNoFreeHScrollBar);
  ASSERT_EQ(ops.getProperty(dev, DeviceInfo::UsableHeight, &usable), kOk);
  // Once horizontal bars exist, the usable height shrinks by one bar's height.
  EXPECT_EQ(usable, 180 - barHeight);
  void* first = nullptr;
  // This property is read through setProperty: the device writes the first bar's widget into the
  // pointer it is given.
  ASSERT_EQ(ops.setProperty(dev, &first, 0, DeviceProp::FirstHScrollWindow), kOk);
  auto* bar = static_cast<QScrollBar*>(first);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->parent(), area.viewport());
  // Control ids are 50000 plus the slot index. Control 50003 is slot 3, created for key 503.
  EXPECT_EQ(bar->property("controlId").toUInt(), 50000u);
  EXPECT_EQ(bar->height(), barHeight);
  std::uint32_t key = 0;
  ASSERT_EQ(ops.hScrollKeyFromWindow(dev, 50003, &key), kOk);
  EXPECT_EQ(key, 503u);
  // The same arithmetic as the vertical bar: page 60 - 10 = 50, maximum 200 - 50 + 1 = 151.
  ASSERT_EQ(ops.setHScrollBar(dev, 500, 10, 60, 200), kOk);
  EXPECT_EQ(bar->maximum(), 151);
  EXPECT_EQ(bar->value(), 10);
  ASSERT_EQ(ops.placeHScrollBar(dev, 500, 7, 33, kHScrollRepaint), kOk);
  // This device was never given a margin, so the bar lands exactly at (7,33).
  EXPECT_EQ(bar->pos(), QPoint(7, 33));  // margin 0
  ASSERT_EQ(ops.removeHScrollBar(dev, 503), kOk);
  // A removed key is unknown to every later call until it is reused.
  EXPECT_EQ(ops.removeHScrollBar(dev, 503), kUnknownHScrollKey);
  EXPECT_EQ(ops.hScrollKeyFromWindow(dev, 50003, &key), kNoHScrollForControl);
  EXPECT_EQ(ops.setHScrollBar(dev, 503, 0, 0, 0), kUnknownHScrollKey);
  EXPECT_EQ(ops.invalidateHScrollBar(dev, 503), kUnknownHScrollKey);
  // A new bar takes the first free slot, slot 3, so control 50003 now maps to key 777.
  ASSERT_EQ(ops.createHScrollBar(dev, 777, 0, 0, 10, 5), kOk);  // takes the freed slot
  ASSERT_EQ(ops.hScrollKeyFromWindow(dev, 50003, &key), kOk);
  EXPECT_EQ(key, 777u);
  std::int16_t dummy = 0;
  // Info code 7 is not answered by this device.
  EXPECT_EQ(ops.getProperty(dev, 7, &dummy), kNotSupported);
  (void)ops.destroy(dev);
  // Deletions posted through deleteLater are carried out here, while the scroll area still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(WinDeviceTest, ClipboardNoticesAndProgress) {
  std::uint32_t utf8 = 106;
  ASSERT_EQ(ops().setProperty(dev, &utf8, 0, DeviceProp::Charset), kOk);
  ASSERT_EQ(ops().clipboardBegin(dev, 12), kOk);
  // A bare LF and a CRLF both reach the clipboard as CRLF. The three-byte character split across
  // this append and the next arrives whole, so bytes are held until the character is complete.
  ASSERT_EQ(ops().clipboardAppend(dev, Bytes("a\nb\r\n\xE2\x82"), 7), kOk);
  ASSERT_EQ(ops().clipboardAppend(dev, Bytes("\xAC\n"), 2), kOk);
  ASSERT_EQ(ops().clipboardCommit(dev), kOk);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("a\r\nb\r\n\xE2\x82\xAC\r\n"));
  // A second commit with nothing collected leaves the clipboard text as it was.
  EXPECT_EQ(ops().clipboardCommit(dev), kOk);  // nothing collected: nothing changes
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("a\r\nb\r\n\xE2\x82\xAC\r\n"));

  // The hook lambda captures nothing, so it reports through this static vector.
  static std::vector<std::uint16_t> heard;
  heard.clear();
  WinDevice_SetNoticeHook([](std::uint16_t kind) noexcept { heard.push_back(kind); });
  for (std::uint16_t kind : {0, 1, 4, 8, 12, 13})
    EXPECT_EQ(ops().notify(dev, kind), kOk);
  WinDevice_SetNoticeHook(nullptr);
  EXPECT_EQ(heard, (std::vector<std::uint16_t>{1, 4, 8, 12}));

  // Starting progress with no arguments answers kProgressStop rather than kOk.
  EXPECT_EQ(ops().posMapCommand(dev, PosMapCode::ProgressBegin, nullptr, nullptr), kProgressStop);
  std::uint32_t key = 100, value = 7;
  ASSERT_EQ(ops().posMapCommand(dev, PosMapCode::StartSlice, nullptr, nullptr), kOk);
  ASSERT_EQ(ops().posMapCommand(dev, PosMapCode::Add, &key, &value), kOk);
  std::uint32_t end = 200, endValue = 20;
  // The slice holds key 100 with value 7 and is closed at key 200 with value 20.
  ASSERT_EQ(ops().posMapCommand(dev, PosMapCode::Finish, &end, &endValue), kOk);
  std::uint32_t k = 150, v = 0;
  // Looking up key 150 finds the entry at or below it: key 100, whose value 7 is written back over
  // both arguments.
  ASSERT_EQ(ops().posMapCommand(dev, PosMapCode::FindByKey, &k, &v), kOk);
  EXPECT_EQ(k, 100u);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(ops().tableStoreCommand(dev, 999, nullptr, nullptr), kNotSupported);
  EXPECT_EQ(ops().selectCtlCommand(dev, 99, nullptr, nullptr), kNotSupported);
  std::int16_t w = 0;
  Begin();
  EXPECT_EQ(ops().measureUiString(dev, ctx, kUiViewEdit, &w), kOk);
  EXPECT_GT(w, 0);
  // UI string id 2 is not one the device can measure.
  EXPECT_EQ(ops().measureUiString(dev, ctx, 2, &w), kFailed);
  End();
}

// The drop-down list control draws through the window device: the closed
// control, the open list with its highlight, and the page put back on close.
TEST_F(WinDeviceTest, DropDownListDrawsClosedAndOpen) {
  // Entry 0 is empty and the list has 3 items. Chosen 2 is drawn in row 1 of the open list, so
  // choices count from 1 and the empty entry is never shown.
  const char* items[] = {"", "alpha", "beta", "gamma"};
  SelectCtl c{};
  c.flags = SelectCtlFlag::Flat;
  c.itemCount = 3;
  c.items = items;
  c.chosen = 2;
  c.font = Font(DeviceFace::SansSerif, 10);
  // After DrawClosed, place.bottom and place.width hold the drawn control's bottom edge and width.
  // The checks take the control's top from them.
  SelectCtlPlace place{nullptr, nullptr, 10, 10, 20, 14, 0, 0};
  ASSERT_EQ(ops().selectCtlCommand(dev, SelectCtlCode::DrawClosed, &c, &place), kOk);
  const int x = 10 + kMargin, top = place.bottom - c.closed.height, w = place.width;
  ASSERT_GT(w, c.closed.height);
  EXPECT_EQ(Pixel(x, top), 0x000000u);              // frame
  EXPECT_EQ(Pixel(x + w - 2, top + 1), 0xC0C0C0u);  // arrow box
  // A pixel in the arrow's middle, half the control height in from the right and just above
  // mid-height, must be black.
  EXPECT_EQ(Pixel(x + w - c.closed.height / 2, top + 7 * c.closed.height / 16), 0x000000u);
  int ink = 0;  // the chosen item's text
  for (int py = top + 1; py < place.bottom - 1; ++py)
    for (int px = x + 2; px < x + w - c.closed.height; ++px)
      ink += Pixel(px, py) != 0xFFFFFFu && Pixel(px, py) != 0xFFFFCCu;
  EXPECT_GT(ink, 0);
  const QImage closed = Surface();

  ASSERT_EQ(ops().selectCtlCommand(dev, SelectCtlCode::Open, &c, nullptr), kOk);
  const SelectCtlList& l = c.list;
  ASSERT_EQ(l.visibleRows, 3);
  // The list opens directly under the closed control, at place.bottom.
  EXPECT_EQ(l.y, place.bottom);
  EXPECT_EQ(Pixel(l.x + kMargin, l.y), 0x000000u);
  // Rows are rowHeight + 1 apart, one separator line each. The +1 +1 skips the list's top frame
  // and lands on the first row of a band. With rowHeight 12, row 1 starts at l.y + 15.
  auto band = [&](int row) { return l.y + 1 + row * (l.rowHeight + 1) + 1; };
  EXPECT_EQ(Pixel(l.x + 1 + kMargin, band(0)), 0xFFFFCCu);
  // The highlight is the paper inverted: 0xFFFFCC XOR 0xFFFFFF gives 0x000033.
  EXPECT_EQ(Pixel(l.x + 1 + kMargin, band(1)), 0x000033u);  // item 2, inverted
  EXPECT_EQ(Pixel(l.x + 1 + kMargin, band(2)), 0xFFFFCCu);
  EXPECT_NE(Surface(), closed);
  // Cancel closes without a choice and restores the surface the list covered.
  EXPECT_EQ(ops().selectCtlCommand(dev, SelectCtlCode::Cancel, &c, nullptr), kSelectClosedNoChoice);
  EXPECT_EQ(Surface(), closed);

  ASSERT_EQ(ops().selectCtlCommand(dev, SelectCtlCode::Open, &c, nullptr), kOk);
  // Next moves the highlight one row down, from item 2 to item 3.
  ASSERT_EQ(ops().selectCtlCommand(dev, SelectCtlCode::Next, &c, nullptr), kOk);
  EXPECT_EQ(Pixel(l.x + 1 + kMargin, band(1)), 0xFFFFCCu);
  EXPECT_EQ(Pixel(l.x + 1 + kMargin, band(2)), 0x000033u);
  EXPECT_EQ(ops().selectCtlCommand(dev, SelectCtlCode::Commit, &c, nullptr),
            kSelectClosedWithChoice);
  // Commit stores the highlighted item as the new choice.
  EXPECT_EQ(c.chosen, 3);
  // Only the closed control changed: it shows the new choice.
  const QImage after = Surface();
  int changed = 0;
  for (int py = 0; py < kHeight; ++py)
    for (int px = 0; px < kWidth; ++px) {
      if (after.pixel(px, py) == closed.pixel(px, py)) continue;
      ++changed;
      // Every changed pixel lies inside the closed control's box, so the open list left no trace.
      EXPECT_TRUE(px >= x && px < x + w && py >= top && py < place.bottom) << px << "," << py;
    }
  EXPECT_GT(changed, 0);
}

// The note box draws through the window device: pale paper in a black
// frame with the note, the focused button inverted, and the page put back on
// every close.
TEST_F(WinDeviceTest, NoteBoxDrawsAndPutsThePageBack) {
  Begin();
  // Noise under the box makes any pixel left over after closing show up in the page comparison.
  Noise(7);
  End();
  const QImage page = Surface();
  const std::string note = "A note on the passage";
  NoteBox box{};
  box.text = reinterpret_cast<const std::uint8_t*>(note.data());
  box.textLength = static_cast<std::uint32_t>(note.size());
  box.anchorX = 20;
  box.lineTop = 10;
  box.lineBottom = 24;
  ASSERT_EQ(ops().noteBoxCommand(dev, NoteBoxCode::Open, &box, nullptr), kOk);
  ASSERT_TRUE(box.open);
  EXPECT_EQ(box.lineCount, 1);
  EXPECT_GT(box.buttonWidth[kUiViewEdit], 0);
  EXPECT_GT(box.buttonWidth[kUiDelete], 0);
  // The box opens below the passage's line, at lineBottom, and is centred on anchorX.
  EXPECT_EQ(box.y, 24) << "under the line";
  const int left = box.x + kMargin, top = box.y;
  EXPECT_EQ(Pixel(left, top), 0x000000u);  // frame
  EXPECT_EQ(Pixel(left + 1, top + 1), 0xFFFFCCu);
  int ink = 0;  // the note's text
  // Text starts three pixels inside the box, past the frame and a margin, and fills one line of
  // lineHeight.
  for (int py = top + 3; py < top + 3 + box.lineHeight; ++py)
    for (int px = left + 3; px < left + box.width - 3; ++px)
      ink += Pixel(px, py) != 0xFFFFCCu;
  EXPECT_GT(ink, 0);
  // "Delete" focused: its span on the button row is inverted paper.
  std::uint16_t button = 0;
  // The button whose id is written back gets the focus and is drawn inverted.
  ASSERT_EQ(ops().noteBoxCommand(dev, NoteBoxCode::FirstFromDelete, &box, &button), kOk);
  EXPECT_EQ(button, kUiDelete);
  // The buttons share the last of the box's rows, whose top is counted from the same three-pixel
  // inset as the text.
  const int rowTop = top + 3 + (box.rows - 1) * box.lineHeight;
  int inverted = 0;
  for (int px = left; px < left + box.width; ++px)
    inverted += Pixel(px, rowTop) == 0x000033u;
  EXPECT_GT(inverted, 0);
  // Committing with a button focused closes the box, keeps the focus in box.focused and restores
  // the noise page.
  EXPECT_EQ(ops().noteBoxCommand(dev, NoteBoxCode::Commit, &box, nullptr), kNoteBoxClosedButton);
  EXPECT_EQ(box.focused, kUiDelete);
  EXPECT_EQ(Surface(), page);
  // A press outside closes too, with the page back.
  ASSERT_EQ(ops().noteBoxCommand(dev, NoteBoxCode::Open, &box, nullptr), kOk);
  // The bottom-right pixel of the usable area lies outside the box, which opened near the top
  // left.
  DevicePoint outside{static_cast<std::int16_t>(kWidth - 2 * kMargin - 1), kHeight - 1};
  EXPECT_EQ(ops().noteBoxCommand(dev, NoteBoxCode::PenDown, &box, &outside), kNoteBoxClosedOutside);
  EXPECT_EQ(Surface(), page);
}

std::vector<std::string> g_opened;
bool g_openAnswer = true;

// Each call should write the object into a new temporary file and hand the path to the open hook.
TEST_F(WinDeviceTest, VObjectsGoToAnExclusiveTemporaryFile) {
  g_opened.clear();
  // The hook records every path. Its answer decides whether the open counts as done.
  WinDevice_SetOpenHook([](const char* path) noexcept {
    g_opened.push_back(path);
    return g_openAnswer;
  });
  const char card[] = "BEGIN:VCARD\r\nFN:Someone\r\nEND:VCARD\r\n";
  ASSERT_EQ(ops().openVObject(dev, kVObjectCard, Len(card), card), kOk);
  ASSERT_EQ(g_opened.size(), 1u);
  const std::string first = g_opened[0];
  EXPECT_EQ(first.substr(first.size() - 4), ".vcf");
  EXPECT_NE(first.find("/iii"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(first), card);
  struct stat st {};
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  // No permission bits for group or others.
  EXPECT_EQ(st.st_mode & 077, 0u);  // private to the user
  EXPECT_STREQ(WinDevice_LastVObjectFile(dev), first.c_str());

  ASSERT_EQ(ops().openVObject(dev, kVObjectCalendar, 3, "abc"), kOk);
  ASSERT_EQ(g_opened.size(), 2u);
  EXPECT_EQ(g_opened[1].substr(g_opened[1].size() - 4), ".vcs");
  // Opening a new object deletes the file of the previous one.
  EXPECT_NE(access(first.c_str(), F_OK), 0);  // the earlier file is gone

  g_openAnswer = false;
  // When the hook refuses, the call fails and its own file is deleted. The previous file stays,
  // because it may still be in use.
  EXPECT_EQ(ops().openVObject(dev, kVObjectCard, 3, "xyz"), kFailed);
  g_openAnswer = true;
  EXPECT_NE(access(g_opened[2].c_str(), F_OK), 0);  // not left behind
  EXPECT_EQ(access(g_opened[1].c_str(), F_OK), 0);  // the one in use stays
  // Object type 2 is not supported.
  EXPECT_EQ(ops().openVObject(dev, 2, 3, "xyz"), kNotSupported);
  WinDevice_SetOpenHook(nullptr);
  EXPECT_EQ(ops().destroy(dev), kOk);
  // Cleared so TearDown does not destroy the device a second time.
  dev = nullptr;
  // Destroying the device deletes the file still in use.
  EXPECT_NE(access(g_opened[1].c_str(), F_OK), 0);  // released with the device
}

TEST_F(WinDeviceTest, PrintingDrawsIntoThePrintersPainterWithoutMargin) {
  QImage page(100, 60, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter printer(&page);
  // With a printer set, drawing goes into this painter instead of the window surface, and no
  // margin is added.
  ASSERT_EQ(ops().setProperty(dev, &printer, 0, DeviceProp::Printer), kOk);
  const DeviceColour red{255, 0, 0};
  Begin();
  ASSERT_EQ(ops().fillRect(dev, ctx, 0, 0, 10, 10, &red), kOk);
  // The call succeeds but changes nothing: (20,20) is still white afterwards.
  ASSERT_EQ(ops().invertRect(dev, ctx, 0, 0, 50, 50), kOk);  // not on a printer
  DeviceFontSpec spec = Font(DeviceFace::Serif, 10);
  std::int16_t px = 0;
  ASSERT_EQ(ops().selectFont(dev, ctx, &spec, nullptr, nullptr, nullptr), kOk);
  ASSERT_EQ(ops().pointsToPixels(dev, ctx, 10, &px), kOk);
  // On the printer, points convert one to one, 10 points to 10 pixels.
  EXPECT_EQ(px, 10);
  std::int16_t barHeight = -1;
  ASSERT_EQ(ops().getProperty(dev, DeviceInfo::HScrollHeight, &barHeight), kOk);
  EXPECT_EQ(barHeight, 0);
  End();
  // The device leaves the painter active after End; ending it is left to the caller.
  EXPECT_TRUE(printer.isActive());
  printer.end();
  EXPECT_EQ(page.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(page.pixel(9, 9) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(page.pixel(20, 20) & 0xFFFFFF, 0xFFFFFFu);
}

// A TAB reaches the next stop, 8 average character widths of the font: in
// the fixed face, 8 columns. A tabbed text drawn whole from the text origin
// equals the text drawn piece by piece at its measured positions, so what
// is drawn agrees with what is measured; the TAB's room holds no ink, and an
// opaque background covers it.
TEST_F(WinDeviceTest, TabsReachTheNextStopAndAreDrawnWhereMeasured) {
  Begin();
  DeviceFontSpec fixed = Font(DeviceFace::Fixed, 12);
  ASSERT_EQ(ops().selectFont(dev, ctx, &fixed, nullptr, nullptr, nullptr), kOk);
  std::int16_t eight = 0, tab = 0, c = 0, w = 0;
  // In the fixed face all characters are equally wide, so eight of them give the distance to the
  // first stop.
  ASSERT_EQ(ops().measureWidth(dev, ctx, Bytes("abcdefgh"), 8, &eight), kOk);
  ASSERT_EQ(ops().measureWidth(dev, ctx, Bytes("c"), 1, &c), kOk);
  ASSERT_GT(c, 0);
  ASSERT_EQ(ops().measureWidth(dev, ctx, Bytes("\t"), 1, &tab), kOk);
  EXPECT_EQ(tab, eight);
  ASSERT_EQ(ops().measureWidth(dev, ctx, Bytes("ab\tc"), 4, &w), kOk);
  // A tab after two characters still reaches the stop, and c follows it.
  EXPECT_EQ(w, eight + c);
  ASSERT_EQ(ops().measureWidth(dev, ctx, Bytes("abcdefgh\tc"), 10, &w), kOk);
  // A tab starting exactly on a stop moves a whole stop further rather than staying put.
  EXPECT_EQ(w, 2 * eight + c) << "a TAB at a stop goes to the next one";

  const std::string text = "ab\tcd\tef";
  const auto n = static_cast<std::uint32_t>(text.size());
  // The background colour is blue in both passes, but only the BackColour style makes it opaque.
  for (std::uint16_t style : {std::uint16_t{0}, DeviceFontStyle::BackColour}) {
    SCOPED_TRACE(style ? "opaque" : "transparent");
    DeviceFontSpec sans = Font(DeviceFace::SansSerif, 12, style);
    sans.background = {0, 0, 255};
    ASSERT_EQ(ops().selectFont(dev, ctx, &sans, nullptr, nullptr, nullptr), kOk);
    std::vector<std::int16_t> pos(n);
    std::uint32_t count = n;
    ASSERT_EQ(ops().getCharPositions(dev, ctx, Bytes(text.c_str()), &count, pos.data()), kOk);
    ASSERT_EQ(count, n);
    ASSERT_EQ(ops().measureWidth(dev, ctx, Bytes("\t"), 1, &tab), kOk);
    ASSERT_GT(tab, 0);
    // Byte 2 is the first tab, so the position after it is the first stop.
    EXPECT_EQ(pos[2], tab) << "the first TAB reaches the first stop";
    EXPECT_EQ(pos[5], 2 * tab);
    ASSERT_EQ(ops().setTextOrigin(dev, ctx, 20, 40, 0, DeviceTextAlign::Baseline), kOk);
    const QImage whole = DrawAlone(this, dev, ctx, text, {{0, static_cast<int>(n)}}, 20, 40);
    // Splits just before and just after each tab. The second piece then starts at a measured
    // position that a tab produced.
    for (int split : {2, 3, 5, 6}) {
      const QImage pieces =
          DrawAlone(this, dev, ctx, text, {{0, split}, {split, static_cast<int>(n)}}, 20, 40);
      ASSERT_EQ(pieces, whole) << "split at byte " << split;
    }
    // In the rows of the text, the first TAB's room is blank, or all
    // background; the letters after it are inked.
    int ink = 0;
    // Row 38 lies just above the baseline at 40. The tab's room is taken from one pixel right of
    // pos[1] to one pixel left of pos[2], so glyph edges on either side are left out.
    for (int x = kMargin + 20 + pos[1] + 1; x < kMargin + 20 + pos[2] - 1; ++x) {
      const std::uint32_t p = whole.pixel(x, 38) & 0xFFFFFF;
      EXPECT_EQ(p, style ? 0x0000FFu : 0xFFFFFFu) << x;
    }
    for (int x = kMargin + 20 + pos[2]; x < kMargin + 20 + pos[4]; ++x)
      for (int y = 20; y < 41; ++y)
        ink += qGray(whole.pixel(x, y)) < 60;
    EXPECT_GT(ink, 5) << "cd drawn at the stop";
  }
  End();
}

}  // namespace
