/*
 * Connects each window command to its dialog. Each one-argument runner returns early on a null
 * view or frame, then passes the view's or frame's parts (document, text view, preferences, store)
 * to the dialog's own overload of the same name. Where a dialog's answer must show at once, the
 * runner adds a lambda that captures the view and re-renders it or applies the options.
 * ReaderDialogs builds the command table once from these runners and a few functions taken as they
 * are.
 */
#include "app/program/reader_dialogs.h"

#include "app/dialogs/annotation_dialogs.h"
#include "app/dialogs/bookmark_dialogs.h"
#include "app/dialogs/category_dialogs.h"
#include "app/dialogs/doc_info_dialog.h"
#include "app/dialogs/find_dialog.h"
#include "app/dialogs/goto_dialog.h"
#include "app/dialogs/options_sheet.h"
#include "app/window/kelpo_view.h"

void RunDocInfoDialog(KelpoView* view) {
  if (view != nullptr) RunDocInfoDialog(view, view->document());
}

void RunCategoriesDialog(KelpoView* view) {
  if (view != nullptr) RunCategoriesDialog(view, view->document());
}

void RunOpenByCategoryDialog(MainFrame* frame) {
  if (frame == nullptr) return;
  // An empty path is read as nothing chosen, so no document is opened.
  const std::u16string path = RunOpenByCategoryDialog(frame, frame->store());
  if (!path.empty())
    (void)frame->OpenDocumentFile(QString::fromStdU16String(path));  // it tells the user
}

void RunAddBookmarkDialog(KelpoView* view) {
  if (view != nullptr) RunAddBookmarkDialog(view, view->document(), view->textView());
}

void RunEditBookmarksDialog(KelpoView* view) {
  if (view != nullptr) RunEditBookmarksDialog(view, view->document(), view->textView());
}

// The callback is how the dialog's edits get the view redrawn; the settings runner below passes
// the same one.
void RunAnnotationsDialog(KelpoView* view) {
  if (view != nullptr)
    RunAnnotationsDialog(view, view->document(), view->textView(), [view] { view->Render(); });
}

void RunAnnotationSettingsDialog(KelpoView* view) {
  if (view != nullptr)
    RunAnnotationSettingsDialog(view, view->document(), view->textView(),
                                [view] { view->Render(); });
}

bool RunFindDialog(KelpoView* view) {
  // A null view, or a view with no main frame, answers false without showing the dialog.
  MainFrame* frame = view != nullptr ? view->mainFrame() : nullptr;
  return frame != nullptr && RunFindDialog(view, frame->preferences());
}

GoToAnswer RunGoToDialog(KelpoView* view, const GoToRequest& request) {
  GoToDialog dialog(request.page, request.pageCount, request.percent, request.showsPercent, view);
  const int result = dialog.exec();
  // The result is Percent only when the dialog was left in percent mode; every other result,
  // Cancel included, carries the page.
  return {result, result == GoToResult::Percent ? dialog.percent() : dialog.page()};
}

bool RunOptionsSheet(MainFrame* frame, KelpoView* view) {
  if (frame == nullptr) return false;
  // With no document open, the sheet gets neither the document's state nor the ApplyOptions
  // callback.
  if (view == nullptr || view->document() == nullptr)
    return RunOptionsSheet(frame, frame->preferences(), frame->store());
  return RunOptionsSheet(
      frame, frame->preferences(), frame->store(), &view->document()->state(),
      [view](bool faces, bool relayout) { view->ApplyOptions(faces, relayout); });
}

void RunHelp(MainFrame* frame, std::uint32_t command) {
  // Only the low 16 bits of the command reach RunHelpCommand.
  RunHelpCommand(frame, static_cast<std::uint16_t>(command));
}

const CommandDialogs& ReaderDialogs() {
  // A function-local static is initialised once, on the first call; every later call returns the
  // same table.
  static const CommandDialogs table = [] {
    CommandDialogs t;
    t.docInfo = [](KelpoView* v) { RunDocInfoDialog(v); };
    t.categories = [](KelpoView* v) { RunCategoriesDialog(v); };
    t.addBookmark = [](KelpoView* v) { RunAddBookmarkDialog(v); };
    t.editBookmarks = [](KelpoView* v) { RunEditBookmarksDialog(v); };
    t.find = [](KelpoView* v) { return RunFindDialog(v); };
    t.goTo = &RunGoToDialog;
    t.viewOptions = [](KelpoView* v) {
      if (v != nullptr) (void)RunOptionsSheet(v->mainFrame(), v);  // Cancel: nothing
    };
    t.annotation = &RunAnnotationDialog;
    t.annotations = [](KelpoView* v) { RunAnnotationsDialog(v); };
    t.annotationSettings = [](KelpoView* v) { RunAnnotationSettingsDialog(v); };
    t.openByCategory = [](MainFrame* f) { RunOpenByCategoryDialog(f); };
    t.systemInfo = &RunSysInfoDialog;
    t.frameOptions = [](MainFrame* f) { (void)RunOptionsSheet(f, nullptr); };  // Cancel: nothing
    t.help = &RunHelp;
    return t;
  }();
  return table;
}
