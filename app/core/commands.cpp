/*
 * Holds the reader's command table and menu layouts as constant data and answers queries on them.
 * Command_Find looks an id up by scanning the table, and the menu functions hand out fixed id
 * lists in which 0 marks a separator. Command_Update turns a CommandState snapshot into enable,
 * check and keep flags. It first greys ids missing from the table, Nobody targets, and view or
 * document targets when there is no view, then applies the entry's rule. The Go To helpers build
 * the button's label, which also decides whether the button is enabled, and map a dialog answer to
 * a navigate code and argument; nothing is kept between calls.
 */
#include "app/core/commands.h"

#include <array>
#include <cstdio>

namespace {

using T = CommandTarget;
using R = UpdateRule;
using M = MenuId;

// Each entry gives the id, the menu text, up to two accelerators (an empty list or nullptr for
// none), the target, the update rule, the menu and whether the item is checkable. Where an item
// sits in its menu comes from the layout lists below, not from this order. Entries with
// MenuId::None are reached only by accelerator or by direct dispatch, and Command_Update always
// greys Nobody entries. An id should appear only once, because Command_Find returns the first
// match.
constexpr CommandInfo kCommands[] = {
    // File
    {Cmd::Open, "&Open...", {"Ctrl+O", nullptr}, T::Frame, R::Always, M::File, false},
    {Cmd::OpenCategorized,
     "Open Ca&tegorized...",
     {},
     T::Frame,
     R::OpenCategorized,
     M::File,
     false},
    {Cmd::Close, "&Close", {}, T::Document, R::Always, M::File, false},
    {Cmd::SaveAs, "&Save As...", {"Ctrl+S", nullptr}, T::View, R::Always, M::File, false},
    {Cmd::PrintSetup, "P&rint Setup...", {}, T::Frame, R::Always, M::File, false},
    {Cmd::Print, "&Print...", {"Ctrl+P", nullptr}, T::View, R::Always, M::File, false},
    {Cmd::PrintPreview, "Print Pre&view", {}, T::View, R::Always, M::File, false},
    {Cmd::PrintDirect, "Print", {}, T::View, R::Always, M::None, false},
    {Cmd::Exit, "E&xit", {"Alt+F4", nullptr}, T::Frame, R::Always, M::File, false},
    // Edit
    {Cmd::Copy, "&Copy", {"Ctrl+C", "Ctrl+Ins"}, T::View, R::InSelectMode, M::Edit, false},
    {Cmd::CopyEntireScreen, "Copy Entire &Screen", {}, T::View, R::Always, M::Edit, false},
    {Cmd::CopyEntirePage, "Copy Entire &Page", {}, T::View, R::Always, M::Edit, false},
    {Cmd::CopyEntireDocument, "Copy Entire &Document", {}, T::View, R::Always, M::Edit, false},
    {Cmd::SelectMode, "Select &Mode", {}, T::View, R::SelectModeCheck, M::Edit, true},
    {Cmd::Find, "&Find...", {"Ctrl+F", nullptr}, T::View, R::Always, M::Edit, false},
    {Cmd::FindAgain, "Find A&gain", {"Ctrl+G", nullptr}, T::View, R::FindAgain, M::Edit, false},
    {Cmd::Annotate, "&Annotate...", {}, T::View, R::InSelectMode, M::Edit, false},
    {Cmd::ViewAnnotations,
     "&View/Edit Annotations...",
     {},
     T::View,
     R::Annotations,
     M::Edit,
     false},
    {Cmd::AnnotationSettings, "A&nnotation Settings...", {}, T::View, R::Always, M::Edit, false},
    {Cmd::Cut, "Cu&t", {"Ctrl+X", "Shift+Del"}, T::Nobody, R::Always, M::None, false},
    {Cmd::Paste, "&Paste", {"Ctrl+V", "Shift+Ins"}, T::Nobody, R::Always, M::None, false},
    {Cmd::Undo, "&Undo", {"Ctrl+Z", "Alt+Backspace"}, T::Nobody, R::Always, M::None, false},
    // View
    {Cmd::Toolbar, "&Toolbar", {}, T::Frame, R::ToolbarCheck, M::View, true},
    {Cmd::StatusBar, "&Status Bar", {}, T::Frame, R::StatusBarCheck, M::View, true},
    {Cmd::FullScreen,
     "&Full Screen",
     {"F11", nullptr},
     T::Frame,
     R::FullScreenCheck,
     M::View,
     true},
    {Cmd::DocumentInformation,
     "Document &Information...",
     {"Ctrl+I", nullptr},
     T::View,
     R::Always,
     M::View,
     false},
    {Cmd::Categories, "Ca&tegories...", {}, T::View, R::Always, M::View, false},
    // Go
    {Cmd::GoTo, "&Go To...", {}, T::View, R::Always, M::Go, false},
    {Cmd::Home, "&Home", {"Alt+Home", nullptr}, T::View, R::Always, M::Go, false},
    {Cmd::Back, "&Back", {"Alt+Left", nullptr}, T::View, R::Back, M::Go, false},
    {Cmd::Forward, "&Forward", {"Alt+Right", nullptr}, T::View, R::Forward, M::Go, false},
    {Cmd::PreviousPage,
     "&Previous Page",
     {"Ctrl+PgUp", nullptr},
     T::View,
     R::PreviousPage,
     M::Go,
     false},
    {Cmd::NextPage, "&Next Page", {"Ctrl+PgDown", nullptr}, T::View, R::NextPage, M::Go, false},
    {Cmd::GoToButton, "Go To", {}, T::View, R::GoToButton, M::None, false},
    {Cmd::Autoscroll, "&Autoscroll", {"Ctrl+T", nullptr}, T::View, R::Always, M::Go, false},
    // Bookmarks
    {Cmd::AddBookmark,
     "&Add Bookmark...",
     {"Ctrl+B", nullptr},
     T::View,
     R::Always,
     M::Bookmarks,
     false},
    {Cmd::EditBookmarks,
     "&Edit Bookmarks...",
     {"Ctrl+E", nullptr},
     T::View,
     R::Always,
     M::Bookmarks,
     false},
    {Cmd::Bookmarks, "Bookmar&ks", {"Ctrl+K", nullptr}, T::View, R::Bookmarks, M::Bookmarks, false},
    {Cmd::MarkLocation,
     "&Mark Location",
     {"Ctrl+M", nullptr},
     T::View,
     R::Always,
     M::Bookmarks,
     false},
    {Cmd::JumpToMark,
     "&Jump to Mark",
     {"Ctrl+J", nullptr},
     T::View,
     R::JumpToMark,
     M::Bookmarks,
     false},
    {Cmd::ClearHistory, "&Clear History", {}, T::View, R::ClearHistory, M::Bookmarks, false},
    // Tools
    {Cmd::Options, "&Options...", {}, T::ViewOrFrame, R::Always, M::Tools, false},
    // Window
    {Cmd::ArrangeIcons, "&Arrange Icons", {}, T::Document, R::Always, M::Window, false},
    {Cmd::Cascade, "&Cascade", {}, T::Document, R::Always, M::Window, false},
    {Cmd::Tile, "&Tile", {}, T::Document, R::Always, M::Window, false},
    {Cmd::NextPane, "Next Pane", {"F6", nullptr}, T::Nobody, R::Always, M::None, false},
    {Cmd::PreviousPane,
     "Previous Pane",
     {"Shift+F6", nullptr},
     T::Nobody,
     R::Always,
     M::None,
     false},
    // Help
    {Cmd::HelpContents, "&Contents", {}, T::Frame, R::Always, M::Help, false},
    {Cmd::SystemInformation, "&System Information...", {}, T::Frame, R::Always, M::Help, false},
    {Cmd::About, "&About Kelpo...", {}, T::Frame, R::Always, M::Help, false},
    {Cmd::Help, "Help", {"F1", nullptr}, T::Frame, R::Always, M::None, false},
    {Cmd::ContextHelp, "Context Help", {"Shift+F1", nullptr}, T::Frame, R::Always, M::None, false},
};

// 0 entries are separators, and kMenuRecentFiles marks where the main window splices in its
// recent-file list. Neither value is in kCommands, so Command_Find returns null for both and
// callers must test for them before looking an item up.
constexpr std::uint16_t kFileMenu[] = {
    Cmd::Open,  Cmd::OpenCategorized, Cmd::Close,      0, Cmd::SaveAs,      0,
    Cmd::Print, Cmd::PrintPreview,    Cmd::PrintSetup, 0, kMenuRecentFiles, 0,
    Cmd::Exit};
// Copy and Annotate here follow select mode. The three Copy Entire items are enabled whenever a
// view exists.
constexpr std::uint16_t kEditMenu[] = {Cmd::Copy,
                                       0,
                                       Cmd::CopyEntireScreen,
                                       Cmd::CopyEntirePage,
                                       Cmd::CopyEntireDocument,
                                       0,
                                       Cmd::SelectMode,
                                       0,
                                       Cmd::Find,
                                       Cmd::FindAgain,
                                       0,
                                       Cmd::Annotate,
                                       Cmd::ViewAnnotations,
                                       Cmd::AnnotationSettings};
// The first three are checkable, and their check marks come from the main-window fields of
// CommandState rather than from the view.
constexpr std::uint16_t kViewMenu[] = {
    Cmd::Toolbar, Cmd::StatusBar, Cmd::FullScreen, 0, Cmd::DocumentInformation, Cmd::Categories};
// The Go To button (GoToButton) has no entry here; it is updated on its own through the GoToButton
// rule.
constexpr std::uint16_t kGoMenu[] = {
    Cmd::GoTo,         Cmd::Home,     0, Cmd::Back,      Cmd::Forward, 0,
    Cmd::PreviousPage, Cmd::NextPage, 0, Cmd::Autoscroll};
constexpr std::uint16_t kBookmarksMenu[] = {
    Cmd::AddBookmark, Cmd::EditBookmarks, Cmd::Bookmarks, 0, Cmd::MarkLocation, Cmd::JumpToMark, 0,
    Cmd::ClearHistory};
// Tools holds only Options, whose ViewOrFrame target lets it stay enabled even when no view is
// open.
constexpr std::uint16_t kToolsMenu[] = {Cmd::Options};
constexpr std::uint16_t kWindowMenu[] = {Cmd::ArrangeIcons, Cmd::Cascade, Cmd::Tile};
constexpr std::uint16_t kHelpMenu[] = {Cmd::HelpContents, Cmd::SystemInformation, 0, Cmd::About};
// These are the selection context menu's ids; Command_SelectionMenuText supplies their texts,
// which differ from the main-menu texts in dropping Annotate's ellipsis.
constexpr std::uint16_t kSelectionMenu[] = {Cmd::Copy, Cmd::Annotate};

}  // namespace

// Returns a span over the static table, so it stays valid for the whole run and needs no copy.
std::span<const CommandInfo> Command_Table() noexcept {
  return kCommands;
}

// Does a linear scan over the table and returns a pointer into static storage, or null for an
// unknown id, for 0 and for kMenuRecentFiles.
const CommandInfo* Command_Find(std::uint16_t id) noexcept {
  for (const CommandInfo& c : kCommands)
    if (c.id == id) return &c;
  return nullptr;
}

// MenuId::None and any value outside the enum fall through to an empty string, never null, so the
// result can be passed on unchecked.
const char* Command_MenuTitle(MenuId menu) noexcept {
  switch (menu) {
    case MenuId::File:
      return "&File";
    case MenuId::Edit:
      return "&Edit";
    case MenuId::View:
      return "&View";
    case MenuId::Go:
      return "&Go";
    case MenuId::Bookmarks:
      return "&Bookmarks";
    case MenuId::Tools:
      return "&Tools";
    case MenuId::Window:
      return "&Window";
    case MenuId::Help:
      return "&Help";
    case MenuId::None:
      break;
  }
  return "";
}

// MenuId::None and unknown values yield an empty span, so a caller that loops over it builds an
// empty menu.
std::span<const std::uint16_t> Command_MenuItems(MenuId menu) noexcept {
  switch (menu) {
    case MenuId::File:
      return kFileMenu;
    case MenuId::Edit:
      return kEditMenu;
    case MenuId::View:
      return kViewMenu;
    case MenuId::Go:
      return kGoMenu;
    case MenuId::Bookmarks:
      return kBookmarksMenu;
    case MenuId::Tools:
      return kToolsMenu;
    case MenuId::Window:
      return kWindowMenu;
    case MenuId::Help:
      return kHelpMenu;
    case MenuId::None:
      break;
  }
  return {};
}

std::span<const std::uint16_t> Command_SelectionMenu() noexcept {
  return kSelectionMenu;
}

// Any id other than Copy and Annotate gets an empty string rather than null.
const char* Command_SelectionMenuText(std::uint16_t id) noexcept {
  switch (id) {
    case Cmd::Copy:
      return "&Copy";
    case Cmd::Annotate:
      return "&Annotate";
    default:
      return "";
  }
}

// A default CommandUpdate means greyed, unchecked and not kept. For example, NextPage with a view,
// a handler and page 3 of 3 reaches the page case and yields enabled(3 < 3), which is greyed. With
// page left unset it returns keep instead, so the item stays as it was.
CommandUpdate Command_Update(std::uint16_t id, const CommandState& s) noexcept {
  const CommandInfo* info = Command_Find(id);
  // Unknown ids and commands with no handler are greyed whatever the state.
  if (info == nullptr || info->target == CommandTarget::Nobody) return {};
  // A view command without a view has nothing to handle it.
  if ((info->target == CommandTarget::View || info->target == CommandTarget::Document) &&
      !s.hasView)
    return {};
  // Most rules only decide enabled. The check-style rules build their own result so that they can
  // set checked.
  auto enabled = [](bool on) { return CommandUpdate{on, false, false}; };
  switch (info->rule) {
    case UpdateRule::Always:
      return enabled(true);
    case UpdateRule::InSelectMode:
      return enabled((s.viewMode & ViewMode::Select) != 0);
    case UpdateRule::SelectModeCheck:
      // Select Mode is always enabled once a view exists; only its check mark follows the Select
      // bit.
      return {true, (s.viewMode & ViewMode::Select) != 0, false};
    case UpdateRule::JumpToMark:
      // A failed query (an unset optional) and the stored 0xFFFFFFFF value both mean there is no
      // mark, so Jump to Mark greys in either case.
      return enabled(s.savedPosition.has_value() && *s.savedPosition != 0xFFFFFFFFu);
    case UpdateRule::ClearHistory:
      // Needs at least one direction not known to be empty. Both flags default to false, so a
      // failed history query leaves the item enabled rather than treating it as no history.
      return enabled(s.hasHandler && !(s.backEmpty && s.forwardEmpty));
    case UpdateRule::FindAgain:
      return enabled((s.viewMode & ViewMode::Searched) != 0);
    case UpdateRule::Bookmarks:
      return enabled(s.hasTextView && s.hasHandler && s.anyBookmarks);
    case UpdateRule::Back:
      // backEmpty is set only on an explicit "nothing behind" answer, so a failed query leaves
      // Back enabled while a handler exists; Forward below works the same way.
      return enabled(s.hasHandler && !s.backEmpty);
    case UpdateRule::Forward:
      return enabled(s.hasHandler && !s.forwardEmpty);
    case UpdateRule::PreviousPage:
    case UpdateRule::NextPage:
      // Without a format reader both page commands grey, even when the page numbers are known.
      if (!s.hasHandler) return enabled(false);
      // A failed page or page-count query sets keep, so the caller leaves the item in its current
      // state instead of greying it.
      if (!s.page || !s.pageCount) return {false, false, true};
      // Pages count from 1. Previous needs page > 1 and Next needs page < count, so page 1 of 5
      // greys Previous and enables Next.
      return enabled(info->rule == UpdateRule::PreviousPage ? *s.page > 1 : *s.page < *s.pageCount);
    case UpdateRule::GoToButton:
      // Reuses the label builder, so the button greys exactly when no label can be made.
      return enabled(!Command_GoToButtonText(s).empty());
    case UpdateRule::Annotations:
      return enabled(s.anyAnnotations);
    case UpdateRule::OpenCategorized:
      return enabled(s.storeOpen && s.hasCategory);
    case UpdateRule::ToolbarCheck:
      // Each check-style rule always enables its item and copies the shown flag into checked.
      return {true, s.toolbarShown, false};
    case UpdateRule::StatusBarCheck:
      return {true, s.statusBarShown, false};
    case UpdateRule::FullScreenCheck:
      return {true, s.fullScreen, false};
  }
  // Reached only for a rule value outside the enum, and greys the item.
  return {};
}

// The ViewMode::Percent bit chooses the format, not which optionals hold values. In percentage
// mode a missing percent gives an empty label even when page numbers are known. For example, page
// 12 of 40 gives "Page 12 of 40", and percent 37 gives "37%".
std::string Command_GoToButtonText(const CommandState& s) {
  if (!s.hasView) return {};
  // The longest label, "Page 65535 of 65535", is 19 characters, so 40 leaves room and snprintf
  // never truncates it.
  char text[40];
  if (s.viewMode & ViewMode::Percent) {
    if (!s.percent) return {};
    std::snprintf(text, sizeof text, "%u%%", unsigned{*s.percent});
  } else {
    if (!s.page || !s.pageCount) return {};
    std::snprintf(text, sizeof text, "Page %u of %u", unsigned{*s.page}, unsigned{*s.pageCount});
  }
  return text;
}

// Page and Percent pass the typed value through unchanged. FirstPage and LastPage fix the argument
// to 1 and to pageCount, while top and end of page use 0. Cancel and any other answer give no
// move. For example, LastPage with pageCount 40 gives {kSectionByNumber, 40}.
std::optional<GoToMove> Command_GoToMove(int result, std::uint32_t value,
                                         std::uint16_t pageCount) noexcept {
  constexpr std::uint16_t kSectionByNumber = 17, kPercent = 27, kSectionStart = 13,
                          kSectionEnd = 14;
  switch (result) {
    case GoToResult::Page:
      return GoToMove{kSectionByNumber, value};
    case GoToResult::FirstPage:
      return GoToMove{kSectionByNumber, 1};
    case GoToResult::LastPage:
      return GoToMove{kSectionByNumber, pageCount};
    case GoToResult::Percent:
      return GoToMove{kPercent, value};
    case GoToResult::TopOfPage:
      return GoToMove{kSectionStart, 0};
    case GoToResult::EndOfPage:
      return GoToMove{kSectionEnd, 0};
    default:
      return std::nullopt;
  }
}
