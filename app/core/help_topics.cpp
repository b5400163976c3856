/*
 * Maps a help context identifier to the page that explains it, with an anchor made from the
 * identifier. It scans a fixed table of inclusive identifier ranges. An identifier outside every
 * range gets the contents page.
 */
#include "app/core/help_topics.h"

#include "app/core/commands.h"

namespace {

// One inclusive range of identifiers that share a page. A range such as Find to Forward covers
// every identifier numbered between its ends, so it relies on the order of the Cmd values.
struct TopicRange {
  std::uint32_t first;
  std::uint32_t last;
  const char* page;
};

// Identifiers with a topic, with the page that explains them.
constexpr TopicRange kTopics[] = {
    {102, 102, "options.html"},      // Scroll page
    {106, 106, "options.html"},      // Display page
    {146, 146, "tap_regions.html"},  // Regions page
    {147, 148, "options.html"},      // Fonts and Settings pages
    {155, 155, "options.html"},
    {Cmd::PreviousPage, Cmd::NextPage, "go.html"},
    {Cmd::SelectMode, Cmd::SelectMode, "edit.html"},
    {Cmd::Find, Cmd::Forward, "go.html"},  // Find, Find Again, Back, Forward
    {Cmd::Bookmarks, Cmd::Bookmarks, "bookmarks.html"},
    {Cmd::CopyEntireScreen, Cmd::CopyEntireDocument, "edit.html"},
    {Cmd::DocumentInformation, Cmd::DocumentInformation, "file.html"},
    {Cmd::MarkLocation, Cmd::JumpToMark, "go.html"},
    {Cmd::AddBookmark, Cmd::EditBookmarks, "bookmarks.html"},
    {Cmd::ClearHistory, Cmd::Autoscroll, "go.html"},
    {Cmd::GoTo, Cmd::GoTo, "go.html"},
    {Cmd::Options, Cmd::Options, "options.html"},
    {Cmd::FullScreen, Cmd::FullScreen, "view.html"},
    {Cmd::HelpContents, Cmd::HelpContents, "help.html"},
    {Cmd::Categories, Cmd::OpenCategorized, "categories.html"},
    {Cmd::Open, Cmd::Close, "file.html"},
    {Cmd::SaveAs, Cmd::SaveAs, "file.html"},
    {Cmd::PrintSetup, Cmd::Print, "file.html"},
    {Cmd::PrintPreview, Cmd::PrintPreview, "file.html"},
    {Cmd::Copy, Cmd::Copy, "edit.html"},
    {Cmd::ArrangeIcons, Cmd::Tile, "window.html"},  // Arrange Icons, Cascade, Tile
    {Cmd::About, Cmd::About, "help.html"},
    {Cmd::Exit, Cmd::Exit, "file.html"},
    {kHelpToolBar, kHelpStatusBar, "view.html"},
};

}  // namespace

std::string MapHelpContext(std::uint32_t context) {
  // The ranges are tried in table order, and the first that holds the identifier wins. For
  // example, context 147 falls in the 147-148 range and gives "options.html#c147".
  for (const TopicRange& t : kTopics)
    if (context >= t.first && context <= t.last)
      return std::string(t.page) + "#c" + std::to_string(context);
  // No range matched, so the contents page is given with no anchor.
  return kHelpContentsPage;
}
