#include "app/ui/program_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

// The book is drawn on a grid of 64 by 64 units.
constexpr qreal kGrid = 64;

// One page of the open book, the left one as drawn (the right one is its
// mirror image): from the spine out to the page's edge, whose corners rise a
// little as paper does, and back along the bottom.
QPainterPath LeftPage(qreal spineTop, qreal spineBottom, qreal edge) {
  QPainterPath page;
  page.moveTo(32, spineTop);
  page.cubicTo(26, spineTop - 5, 16, spineTop - 6, edge, spineTop - 3);
  page.lineTo(edge, spineBottom - 4);
  page.cubicTo(16, spineBottom - 7, 26, spineBottom - 6, 32, spineBottom);
  page.closeSubpath();
  return page;
}

// Left to right about the spine.
QTransform Mirror() {
  return QTransform(-1, 0, 0, 1, kGrid, 0);
}

QPainterPath Mirrored(const QPainterPath& path) {
  return Mirror().map(path);
}

}  // namespace

QImage ProgramIcon_Picture(int size) {
  size = std::max(size, 1);
  QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / kGrid, size / kGrid);

  // The tile.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1f, 0x5f, 0x7f));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

  // The cover, a little larger than the pages and showing under them.
  const QColor cover(0xe8, 0x8a, 0x2e);
  const QPainterPath leftCover = LeftPage(19, 53, 5);
  p.setBrush(cover);
  p.drawPath(leftCover);
  p.drawPath(Mirrored(leftCover));

  // The pages, with a shadow in the fold.
  const QPainterPath leftPage = LeftPage(17, 49, 8);
  QLinearGradient paper(8, 0, 32, 0);
  paper.setColorAt(0, QColor(0xfd, 0xf8, 0xec));
  paper.setColorAt(0.8, QColor(0xf6, 0xee, 0xda));
  paper.setColorAt(1, QColor(0xd9, 0xcf, 0xb8));
  p.setBrush(paper);
  p.drawPath(leftPage);
  p.save();
  p.setTransform(Mirror(), true);  // the right page, its fold shadow mirrored too
  p.drawPath(leftPage);
  p.restore();

  // Lines of text, left out where they would only blur.
  if (size >= 24) {
    p.setPen(QPen(QColor(0x7d, 0x8a, 0x94), size >= 48 ? 1.4 : 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const int lines = size >= 48 ? 5 : 3;
    const qreal step = 24.0 / lines;
    for (int i = 0; i < lines; ++i) {
      const qreal y = 21 + step * (i + 0.5);
      QPainterPath line;
      line.moveTo(28, y);
      line.cubicTo(24, y - 3, 17, y - 4, 12, y - 2);
      p.drawPath(line);
      p.drawPath(Mirrored(line));
    }
  }

  // The spine.
  p.setPen(QPen(QColor(0xb5, 0x65, 0x1d), 1.5));
  p.drawLine(QPointF(32, 17), QPointF(32, 50));
  p.end();
  return picture;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    icon.addPixmap(QPixmap::fromImage(ProgramIcon_Picture(size)));
  return icon;
}
