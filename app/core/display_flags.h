// The words that say how a document is shown: the display word
// (DisplayFlags) and the location word (LocationFlags) of a document and of
// the Preferences' defaults, and the Preferences' scroll word (scrollFlags).
//
// The display word:
//
// | bits | meaning                                                        |
// |------|----------------------------------------------------------------|
// | 0-2  | text size: 0 largest .. 4 smallest                             |
// | 3    | absolute sizes (clear: sizes relative to the document's)       |
// | 4    | all text bold                                                  |
// | 5    | table layout off                                               |
// | 6    | text aligned right                                             |
// | 7    | all layout off (stored with bit 5)                             |
//
// The location word: bits 0-1 both set show the scroll bar in full screen;
// bits 4-5 the location shown (0 automatic, 1 page number, 2 percentage).
//
// The scroll word: bit 0 starts the text view's moves gently (clear: each
// move is shown by one area copy); bit 1 auto-scrolls a line at a time
// (clear: smoothly).
#pragma once

#include <cstdint>

namespace DisplayFlag {
constexpr std::uint16_t SizeMask = 0x07;
constexpr std::uint16_t AbsoluteSizes = 0x08;
constexpr std::uint16_t AllBold = 0x10;
constexpr std::uint16_t TableLayoutOff = 0x20;
constexpr std::uint16_t AlignRight = 0x40;
constexpr std::uint16_t AllLayoutOff = 0x80;
}  // namespace DisplayFlag

namespace LocationFlag {
constexpr std::uint16_t FullScreenBar = 0x03;  // both bits
constexpr std::uint16_t ShownMask = 0x30;      // the location shown
constexpr int ShownShift = 4;
constexpr std::uint16_t ShownPage = 0x10;     // the page number
constexpr std::uint16_t ShownPercent = 0x20;  // the percentage
}  // namespace LocationFlag

namespace ScrollFlag {
constexpr std::uint16_t GentleStart = 0x01;
constexpr std::uint16_t AutoscrollByLine = 0x02;
}  // namespace ScrollFlag
