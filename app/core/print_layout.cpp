/*
 * Computes where printed text goes on the sheet and which print chunk holds a given page.
 * PrintLayout_Compute runs Axis once per direction, keeping the text at least one inch from each
 * paper edge, then converts the resulting size to points. PrintChunks_FindPage binary-searches the
 * cumulative page counts.
 */
#include "app/core/print_layout.h"

#include <algorithm>

namespace {

// One axis: the margin before, and the size that stays printable.
void Axis(int dpi, int paper, int offset, int printable, int* margin, int* size) {
  *margin = 0;
  *size = printable;
  // An offset under one inch leaves less than an inch before the printable area, so the margin
  // makes up the rest and the size shrinks by it.
  if (offset < dpi) {
    *margin = dpi - offset;
    *size -= *margin;
  }
  const int after = paper - *margin - *size - offset;
  // Too little room after the text, so the size is cut to leave exactly one inch. E.g. dpi 300,
  // paper 2550, offset 50, printable 2450: margin 250, size 2200, after 50, so size becomes 1950.
  if (after < dpi) *size = paper - *margin - offset - dpi;
  *size = std::max(*size, 0);
}

int ToPoints(int pixels, int dpi) {
  // The 64-bit product keeps pixels * 72 from overflowing int; 600 pixels at 300 dpi give 144
  // points.
  return static_cast<int>(std::int64_t{pixels} * 72 / dpi);
}

}  // namespace

PrintArea PrintLayout_Compute(const PrinterMetrics& m) noexcept {
  PrintArea a;
  if (m.dpiX <= 0 || m.dpiY <= 0 || m.width <= 0 || m.height <= 0) return a;
  a.width = m.width;
  a.height = m.height;
  // Areas under three inches either way get no margins.
  if (m.width >= 3 * m.dpiX && m.height >= 3 * m.dpiY) {
    Axis(m.dpiX, m.paperWidth, m.offsetX, m.width, &a.left, &a.width);
    Axis(m.dpiY, m.paperHeight, m.offsetY, m.height, &a.top, &a.height);
  }
  a.widthPt = ToPoints(a.width, m.dpiX);
  a.heightPt = ToPoints(a.height, m.dpiY);
  return a;
}

bool PrintChunks_FindPage(std::span<const std::uint32_t> pages, std::uint32_t page,
                          std::uint32_t* chunk, std::uint32_t* firstPage) noexcept {
  if (page == 0) return false;
  // The first chunk whose cumulative count reaches the page.
  const auto it = std::lower_bound(pages.begin(), pages.end(), page);
  if (it == pages.end()) return false;
  const auto index = static_cast<std::uint32_t>(it - pages.begin());
  const std::uint32_t before = index == 0 ? 0 : pages[index - 1];
  if (before >= page) return false;  // an empty chunk cannot hold it
  *chunk = index;
  *firstPage = before + 1;
  return true;
}
