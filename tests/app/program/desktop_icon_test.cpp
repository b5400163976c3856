// The icon the build makes for the desktop's icon theme is the icon the
// windows carry: each installed size is the window icon's picture at that
// size, pixel for pixel, not a drawing of its own.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include "app/ui/program_icon.h"

namespace {

TEST(DesktopIconTest, EachThemeSizeIsTheWindowsIconAtThatSize) {
  // The sizes an icon theme looks for, 16 to 256 pixels.
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const QString file =
        QStringLiteral(KELPO_ICON_FOLDER "/%1x%1/apps/org.kelpo.Kelpo.png").arg(size);
    QImage themed;
    ASSERT_TRUE(themed.load(file)) << file.toStdString();
    ASSERT_EQ(themed.size(), QSize(size, size));
    // A PNG keeps straight (not premultiplied) colours: both in that form.
    const QImage window = ProgramIcon_Picture(size).convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(themed.convertToFormat(QImage::Format_ARGB32) == window);
  }
}

}  // namespace
