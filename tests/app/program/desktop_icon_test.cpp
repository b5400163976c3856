// The icon the build makes for the desktop's icon theme is the icon the
// windows carry: each installed size is the window icon's picture at that
// size, pixel for pixel, not a drawing of its own. Both are the icon meant:
// at points worked out by hand from its design, the colours it must have.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <cmath>
#include <cstdlib>

#include "app/ui/program_icon.h"

namespace {

// The sizes an icon theme looks for, 16 to 256 pixels.
constexpr int kThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The installed icon of a size; a null picture when there is none.
QImage Installed(int size) {
  const QString file =
      QStringLiteral(KELPO_ICON_FOLDER "/%1x%1/apps/org.kelpo.Kelpo.png").arg(size);
  QImage themed;
  EXPECT_TRUE(themed.load(file)) << file.toStdString();
  return themed;
}

TEST(DesktopIconTest, EachThemeSizeIsTheWindowsIconAtThatSize) {
  for (const int size : kThemeSizes) {
    SCOPED_TRACE(size);
    const QImage themed = Installed(size);
    ASSERT_EQ(themed.size(), QSize(size, size));
    // A PNG keeps straight (not premultiplied) colours: both in that form.
    const QImage window = ProgramIcon_Picture(size).convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(themed.convertToFormat(QImage::Format_ARGB32) == window);
  }
}

// The design, on a grid of 64 by 64 units: a tile #1f5f7f (2 to 62, corners
// of radius 12) on nothing; on it an open book, its orange cover #e88a2e
// showing from x 5 to 8 beside each page (from about y 16 to 49 there); the
// pages from x 8 to the spine at 32, shaded from #fdf8ec at x 8 to #f6eeda at
// 80% of the way and #d9cfb8 at the spine, the right page the mirror image;
// lines of text from x 12 to 28 (from 24 pixels up), and the spine #b5651d,
// 1.5 units wide, from y 17 to 50. Each point is taken in the pixel that
// holds it, where that pixel lies wholly in one part of the picture.
struct Point {
  const char* what;
  double x, y;  // grid units
  int minSize;  // smaller sizes have no pixel wholly in the part
  QColor colour;
  int tolerance;  // per channel: 0 where the colour is flat
};

// The page's shade at grid x (the shading runs along x only).
QColor Paper(double x) {
  const double t = (x - 8) / 24;
  const double f = std::min(t, 0.8) / 0.8;
  auto mix = [f](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
  return QColor(mix(0xfd, 0xf6), mix(0xf8, 0xee), mix(0xec, 0xda));
}

void ExpectTheDesignedColours(const QImage& picture) {
  const int size = picture.width();
  const double scale = size / 64.0;
  auto pixel = [&](double x) { return static_cast<int>(std::floor(x * scale)); };
  auto centre = [&](double x) { return (pixel(x) + 0.5) / scale; };
  const Point points[] = {
      {"no tile in the corner", 0, 0, 16, QColor(0, 0, 0, 0), 0},
      {"the tile above the book", 33, 5, 16, QColor(0x1f, 0x5f, 0x7f), 0},
      {"the tile below the book", 33, 58, 16, QColor(0x1f, 0x5f, 0x7f), 0},
      {"the cover beside the left page", 6.5, 31, 32, QColor(0xe8, 0x8a, 0x2e), 0},
      {"the cover beside the right page", 57.5, 31, 32, QColor(0xe8, 0x8a, 0x2e), 0},
      {"the left page near its edge", 10, 27, 16, Paper(centre(10)), 3},
      {"the right page near its edge", 54, 27, 16, Paper(64 - centre(54)), 3},
      {"the spine", 32, 35, 128, QColor(0xb5, 0x65, 0x1d), 0},
  };
  for (const Point& p : points) {
    if (size < p.minSize) continue;
    SCOPED_TRACE(p.what);
    const QColor got = picture.pixelColor(pixel(p.x), pixel(p.y));
    if (p.colour.alpha() == 0) {
      EXPECT_EQ(got.alpha(), 0);
      continue;
    }
    EXPECT_EQ(got.alpha(), 255);
    EXPECT_LE(std::abs(got.red() - p.colour.red()), p.tolerance) << got.name().toStdString();
    EXPECT_LE(std::abs(got.green() - p.colour.green()), p.tolerance) << got.name().toStdString();
    EXPECT_LE(std::abs(got.blue() - p.colour.blue()), p.tolerance) << got.name().toStdString();
  }
}

TEST(DesktopIconTest, EachSizeHasTheDesignedColoursAtPointsWorkedOutByHand) {
  for (const int size : kThemeSizes) {
    SCOPED_TRACE(size);
    const QImage themed = Installed(size);
    ASSERT_EQ(themed.size(), QSize(size, size));
    {
      SCOPED_TRACE("installed");
      ExpectTheDesignedColours(themed.convertToFormat(QImage::Format_ARGB32));
    }
    SCOPED_TRACE("the window's");
    ExpectTheDesignedColours(ProgramIcon_Picture(size).convertToFormat(QImage::Format_ARGB32));
  }
}

}  // namespace
