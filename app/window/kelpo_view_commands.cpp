// The reading view's commands: copy, select mode, find, go to, bookmarks,
// history, pages, annotations, printing and Save As. Dialogs are opened
// through the main window's dialog table.
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPrinter>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/annotation_rules.h"
#include "app/core/bookmark_rules.h"
#include "app/core/doc_open.h"
#include "app/core/store_failure.h"
#include "app/core/strings.h"
#include "app/core/window_text.h"
#include "app/ui/message_box.h"
#include "app/window/command_dialogs.h"
#include "app/window/doc_links.h"
#include "app/window/kelpo_view.h"
#include "app/window/main_frame.h"
#include "app/window/print_job.h"
#include "app/window/turn_wait.h"
#include "app/window/workers.h"
#include "engine/device/device.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/module_table.h"
#include "engine/stores/annot_store.h"
#include "engine/stores/settings_store.h"
#include "engine/view/text_view.h"

namespace {

// Capacity given to the text view when OnAnnotate fetches the selected text for a new note's
// passage; the view fills the buffer and returns it in the range.
constexpr std::uint32_t kSelectedTextLimit = 15000;
// Passed to Bookmark_DecodeName when OnBookmarks turns each stored name into the text of a menu
// entry.
constexpr std::uint32_t kBookmarkNameLimit = 63;  // units of a name in the pop-up

// Every call into the text view in this file goes through the operation table this returns, with
// the same object passed again as the call's first argument.
const TextViewOps& Tv(EngineObject* v) {
  return OpsOf<TextViewOps>(v);
}

// Where the reader stands as a percentage of the section. The text view
// answers 99 for an empty section; the reader of an empty document stands at
// its start, so the page bar and Go To show 0 there.
bool SectionPercent(EngineObject* tv, std::uint16_t* percent) {
  std::uint16_t value = 0;
  // A failed Percent query makes the whole answer false and the caller keeps its own value. The
  // start and end queries are only a check: if either fails, the text view's value stands.
  // Example: start 1200 and end 1200 mark an empty section, so its 99 becomes 0.
  if (IsFailure(Tv(tv).control(tv, TextViewControl::Percent, 0, &value))) return false;
  std::uint32_t start = 0, end = 0;
  if (!IsFailure(Tv(tv).control(tv, TextViewControl::SectionStart, 0, &start)) &&
      !IsFailure(Tv(tv).control(tv, TextViewControl::SectionEnd, 0, &end)) && start == end)
    value = 0;
  *percent = value;
  return true;
}

// Resource strings come back as UTF-8 and become QStrings for the Qt dialogs and message boxes
// used below.
QString Text(std::uint32_t id) {
  return QString::fromUtf8(Resource_String(id));
}

}  // namespace

// Null when the view is not inside a MainFrame; callers test for that before using it.
MainFrame* KelpoView::mainFrame() const {
  return dynamic_cast<MainFrame*>(window());
}

// A table set on the view wins over the main frame's. With neither, a static default-constructed
// table is returned, so a caller always has a table whose entries it can test before calling.
const CommandDialogs& KelpoView::dialogs() const {
  static const CommandDialogs kNone;
  if (dialogs_ != nullptr) return *dialogs_;
  const MainFrame* frame = mainFrame();
  return frame != nullptr ? frame->dialogs() : kNone;
}

void KelpoView::Message(std::uint32_t stringId) {
  // Without a prompter in the document's context the message is dropped and nothing is shown.
  if (Prompter* p = doc_->context().prompter) p->Message(stringId, Prompter::Icon::Exclamation);
}

// Fills the state that Command_Update reads to enable or grey each command, as the selection menu
// in the input file does. Only hasView is always set; everything after the early return needs an
// attached text view, and a query that fails leaves its field as the caller gave it.
void KelpoView::FillCommandState(CommandState* state) {
  state->hasView = true;
  state->hasTextView = textView_ != nullptr;
  state->hasHandler = doc_->state().reader != nullptr && attached_;
  state->viewMode = viewMode_;
  if (textView_ == nullptr || !attached_) return;
  EngineObject* tv = textView_;
  std::uint32_t saved = 0;
  // The saved position from Mark Location, written only when the text view can report one.
  if (!IsFailure(Tv(tv).positionListCommand(tv, TextViewPosList::MarkGet, 0, &saved)))
    state->savedPosition = saved;
  // A kNoMore answer means the history has no entry in that direction, which greys Back or
  // Forward.
  state->backEmpty = Tv(tv).navigate(tv, TextViewNav::CanGoBack, 0) == kNoMore;
  state->forwardEmpty = Tv(tv).navigate(tv, TextViewNav::CanGoForward, 0) == kNoMore;
  // The list number is added to the Count code to pick one of the three position lists. The loop
  // stops at the first list holding an entry, so one non-empty list is enough.
  for (std::uint16_t list = 0; list < 3 && !state->anyBookmarks; ++list) {
    std::uint16_t count = 0;
    state->anyBookmarks =
        !IsFailure(Tv(tv).positionListCommand(tv, TextViewPosList::Count + list, 0, &count)) &&
        count != 0;
  }
  std::uint16_t page = 0, count = 0;
  if (!IsFailure(Tv(tv).getPageNumber(tv, &page, &count))) {
    state->page = page;
    state->pageCount = count;
  }
  std::uint16_t percent = 0;
  if (SectionPercent(tv, &percent)) state->percent = percent;
  AnnotStore* store = nullptr;
  std::uint16_t notes = 0;
  // True only when the text view has an annotations store, the store can count, and the count is
  // nonzero; a view with no store yet shows no annotations.
  state->anyAnnotations = !IsFailure(Tv(tv).annotCommand(tv, TextViewAnnot::StoreOf, 0, &store)) &&
                          store != nullptr && !IsFailure(AnnotStore_GetCount(store, &notes)) &&
                          notes != 0;
}

void KelpoView::SetPercentMode(bool on) {
  // Only the Percent bit changes; select mode, auto-scroll and the other bits are left as they
  // were.
  viewMode_ = on ? (viewMode_ | ViewMode::Percent) : (viewMode_ & ~ViewMode::Percent);
}

void KelpoView::OnCommand(std::uint16_t id) {
  // handler needs a document reader, ready needs a text view; both need the view attached. Each
  // case applies the check it needs.
  const bool handler = doc_->state().reader != nullptr && attached_;
  const bool ready = textView_ != nullptr && attached_;
  // A command that hands the engine to a worker stops auto-scroll first.
  if (id == Cmd::Find || id == Cmd::FindAgain || id == Cmd::Print || id == Cmd::PrintDirect ||
      id == Cmd::PrintPreview)
    StopAutoScroll();
  switch (id) {
    // In reading mode there is no selection, so Copy does nothing.
    case Cmd::Copy:
      if (viewMode_ & ViewMode::Select) CopyText(TextViewSelection::CopySelection);
      break;
    case Cmd::CopyEntireScreen:
      CopyText(TextViewSelection::CopyScreen);
      break;
    case Cmd::CopyEntirePage:
      CopyText(TextViewSelection::CopySection);
      break;
    case Cmd::CopyEntireDocument:
      CopyText(TextViewSelection::CopyDocument);
      break;
    case Cmd::DocumentInformation:
      if (handler && dialogs().docInfo) dialogs().docInfo(this);
      break;
    case Cmd::Categories:
      OnCategories();
      break;
    case Cmd::MarkLocation:
      // The first laid-out line's start becomes the saved position.
      if (ready)
        (void)Tv(textView_).positionListCommand(textView_, TextViewPosList::MarkSet, 0, nullptr);
      break;
    case Cmd::JumpToMark:
      if (ready)
        (void)Tv(textView_).positionListCommand(textView_, TextViewPosList::MarkGo, 0, nullptr);
      break;
    case Cmd::AddBookmark:
      if (ready && dialogs().addBookmark) dialogs().addBookmark(this);
      break;
    case Cmd::EditBookmarks:
      if (ready && dialogs().editBookmarks) dialogs().editBookmarks(this);
      break;
    case Cmd::ClearHistory:
      (void)Navigate(TextViewNav::ClearHistory);
      break;
    case Cmd::Autoscroll:
      if (ready) StartAutoScroll();
      break;
    // The font faces, display settings and location mode are applied again whatever the dialog
    // answered, so a cancelled dialog simply re-applies the stored settings.
    case Cmd::Options:
      if (dialogs().viewOptions) dialogs().viewOptions(this);
      ApplyFontFaces();
      ApplyDisplaySettings();
      (void)UpdateLocationMode();  // the page bar shows the new choice
      break;
    case Cmd::GoTo:
    case Cmd::GoToButton:
      OnGoTo();
      break;
    case Cmd::SelectMode:
      OnSelectMode();
      break;
    case Cmd::Find:
      // The search runs only if the dialog answers true. Find Again opens no dialog and passes
      // true to DoFind.
      if (dialogs().find && dialogs().find(this)) DoFind(false);
      break;
    case Cmd::FindAgain:
      DoFind(true);
      break;
    case Cmd::Home:
      // The start may lie in text that cannot be read.
      if (ready)
        TellUnreadableText(
            Tv(textView_).control(textView_, TextViewControl::StartSection, 0, nullptr));
      break;
    case Cmd::Bookmarks:
      OnBookmarks();
      break;
    case Cmd::Back:
    case Cmd::Forward:
      // Back and Forward need the document's reader, because a history entry can lead into another
      // document (OnBackForward).
      if (handler) OnBackForward(id == Cmd::Forward);
      break;
    case Cmd::PreviousPage:
    case Cmd::NextPage:
      OnPageStep(id == Cmd::NextPage);
      break;
    case Cmd::SaveAs:
      KelpoView_OnFileSaveAs(this);
      break;
    case Cmd::Annotate:
      if (viewMode_ & ViewMode::Select) OnAnnotate();
      break;
    case Cmd::ViewAnnotations:
      OnViewAnnotations();
      break;
    case Cmd::AnnotationSettings:
      OnAnnotationSettings();
      break;
    case Cmd::Print:
      KelpoView_OnFilePrint(this);
      break;
    case Cmd::PrintDirect: {
      // A high-resolution printer set up by KelpoView_UsePrintSetup; no print dialog is opened in
      // this method.
      QPrinter printer(QPrinter::HighResolution);
      KelpoView_UsePrintSetup(this, &printer);
      (void)KelpoView_PrintTo(this, &printer);  // nothing printed is nothing to report
      break;
    }
    case Cmd::PrintPreview:
      KelpoView_OnFilePrintPreview(this);
      break;
    default:
      // An unknown id leaves without a repaint; every handled command falls through to the update
      // below.
      return;
  }
  // Repaints the viewport after every handled command, whether or not it changed anything.
  viewport()->update();
}

bool KelpoView::OnAppCommand(int command) {
  // 1 is Back and 2 is Forward, as the keyboard's Back and Forward keys and the mouse's side
  // buttons pass them. Any other value returns false so the caller can treat the input as
  // unhandled.
  if (command != 1 && command != 2) return false;
  OnCommand(command == 1 ? Cmd::Back : Cmd::Forward);
  return true;
}

void KelpoView::CopyText(std::uint16_t mode) {
  if (textView_ == nullptr || !attached_) return;
  StatusCode s = Tv(textView_).selectionCommand(textView_, mode, 0);
  // The whole document or page holds text that cannot be read (a damaged
  // part): what can be read is copied.
  if (IsFailure(s) && s != kOutOfMemory &&
      (mode == TextViewSelection::CopyDocument || mode == TextViewSelection::CopySection))
    s = CopyReadableText(mode == TextViewSelection::CopyDocument);
  // Out of memory is the only failure reported here; a readable-text copy that left parts out has
  // already told the reader itself.
  if (s == kOutOfMemory)
    if (Prompter* p = doc_->context().prompter)
      p->Message(StringId::CopyOutOfMemory, Prompter::Icon::Error);
}

StatusCode KelpoView::CopyReadableText(bool document) {
  // For the document, from stays 0 and only DocumentEnd is asked. For a section, both of its ends
  // are asked. Example: section 500 to 1500 opens the clipboard for 1000 bytes.
  std::uint32_t from = 0, to = 0;
  StatusCode s =
      document ? kOk : Tv(textView_).control(textView_, TextViewControl::SectionStart, 0, &from);
  if (!IsFailure(s))
    s = Tv(textView_).control(
        textView_, document ? TextViewControl::DocumentEnd : TextViewControl::SectionEnd, 0, &to);
  // An empty or reversed range returns without touching the clipboard, so it can return success
  // with nothing copied.
  if (IsFailure(s) || to <= from) return s;
  const DeviceOps& d = DeviceOf(device_);
  bool skipped = false;
  s = d.clipboardBegin(device_, to - from);
  if (!IsFailure(s))
    s = DocOpen_ReadableText(
        doc_->state().reader, from, to,
        [this, &d](const std::uint8_t* text, std::uint32_t length) {
          return d.clipboardAppend(device_, text, length);
        },
        &skipped);
  // The commit runs even when the begin or the read failed, so the clipboard is always closed
  // again. A failed commit is returned in place of the read's own result.
  const StatusCode committed = d.clipboardCommit(device_);
  if (IsFailure(committed)) return committed;
  // The note about left-out text is shown only when the copy succeeded and DocOpen_ReadableText
  // reported that it skipped something.
  if (!IsFailure(s) && skipped) Message(StringId::TextUnreadableLeftOut);
  return s;
}

void KelpoView::OnSelectMode() {
  if (textView_ == nullptr || !attached_) return;
  // The mode bit flips whatever the text view answered to Leave or Enter.
  if (viewMode_ & ViewMode::Select) {
    (void)Tv(textView_).selectionCommand(textView_, TextViewSelection::Leave, 0);
    viewMode_ &= ~ViewMode::Select;
  } else {
    (void)Tv(textView_).selectionCommand(textView_, TextViewSelection::Enter, 0);
    viewMode_ |= ViewMode::Select;
  }
}

void KelpoView::OnGoTo() {
  if (textView_ == nullptr || !attached_) return;
  GoToRequest request;
  // A failed page query gives 0 of 0 and a failed percent gives 0, so the dialog always opens with
  // defined numbers.
  if (IsFailure(Tv(textView_).getPageNumber(textView_, &request.page, &request.pageCount)))
    request.page = request.pageCount = 0;
  if (!SectionPercent(textView_, &request.percent)) request.percent = 0;
  request.showsPercent = (viewMode_ & ViewMode::Percent) != 0;
  if (!dialogs().goTo) return;
  const GoToAnswer answer = dialogs().goTo(this, request);
  // Command_GoToMove turns the dialog's answer into a navigation code and argument, using the page
  // count; when it yields nothing, such as after a cancel, the view does not move.
  if (const auto move = Command_GoToMove(answer.result, answer.value, request.pageCount))
    (void)Navigate(move->code, move->argument);
}

void KelpoView::DoFind(bool again) {
  KelpoView_DoFind(this, again);  // on a worker, with its progress dialog and messages
}

void KelpoView::OnBookmarks() {
  if (textView_ == nullptr || !attached_ || doc_->state().reader == nullptr) return;
  MainFrame* frame = mainFrame();
  if (frame == nullptr) return;
  // The bookmarks as stored now, with what other windows and programs stored.
  doc_->ReadStoredAgain(textView_);
  QMenu menu(this);
  // A menu action's data holds its index in choices, and that entry holds the list and the
  // bookmark's position within it.
  struct Choice {
    std::uint16_t list;
    std::uint32_t index;
  };
  std::vector<Choice> choices;
  // Each pointer stays null unless the names of that list were fetched, and only the fetched ones
  // are freed at the end.
  const char* const* names[3] = {};
  for (std::uint16_t list = 0; list < 3; ++list) {
    std::uint16_t count = 0;
    if (IsFailure(Tv(textView_).positionListCommand(textView_, TextViewPosList::Count + list, 0,
                                                    &count)) ||
        count == 0)
      continue;
    if (IsFailure(Tv(textView_).positionListCommand(textView_, TextViewPosList::Names + list, 0,
                                                    &names[list])) ||
        names[list] == nullptr)
      continue;
    // Separators go only between lists that added entries. Example: lists with 2, 0 and 3
    // bookmarks give five actions and one separator; the action with data 3 goes to list 2, index
    // 0.
    if (!choices.empty()) menu.addSeparator();
    for (std::uint32_t i = 0; i < count; ++i) {
      // A missing name shows as an empty entry rather than dropping the bookmark, which keeps
      // action indexes matching the choices.
      const char* name = names[list][i];
      const std::u16string wide = Bookmark_DecodeName(name != nullptr ? name : "",
                                                      doc_->state().encoding, kBookmarkNameLimit);
      QAction* a = menu.addAction(QString::fromStdU16String(wide));
      a->setData(static_cast<int>(choices.size()));
      choices.push_back({list, i});
    }
  }
  QAction* chosen = nullptr;
  // With no bookmarks at all, no menu appears.
  if (!choices.empty()) chosen = menu.exec(frame->BookmarksAnchor());
  if (chosen != nullptr) {
    const Choice c = choices[static_cast<std::size_t>(chosen->data().toInt())];
    (void)Tv(textView_).positionListCommand(textView_, TextViewPosList::GoTo + c.list, c.index,
                                            nullptr);
  }
  // The name arrays are handed back to the text view after the menu closes, whether or not a
  // bookmark was chosen.
  for (std::uint16_t list = 0; list < 3; ++list)
    if (names[list] != nullptr)
      (void)Tv(textView_).positionListCommand(textView_, TextViewPosList::FreeNames + list, 0,
                                              const_cast<char**>(names[list]));
}

void KelpoView::OnCategories() {
  // Categories live in the settings store: without one there is nothing to edit.
  if (doc_->context().store == nullptr) return;
  if (dialogs().categories) dialogs().categories(this);
}

void KelpoView::OnBackForward(bool forward) {
  const StatusCode s = Navigate(forward ? TextViewNav::Forward : TextViewNav::Back);
  // Any other result, success or failure, leaves the exchange undone.
  if (s != kViewHostActs) return;  // the move stayed inside the document
  // The entry lies in another document. This document's path record goes
  // into the history in exchange for the other's (DocLinks_NewPathRecord).
  void* record = DocLinks_NewPathRecord(doc_->path());
  if (record == nullptr) return;
  // The text view's SnapshotBack control (plus 1 for Forward) reads this pointer and writes back
  // the other document's record. A pointer that is unchanged or null means the view did not take
  // ours, so ours is still ours to free.
  void* exchanged = record;
  const std::uint16_t code =
      forward ? TextViewControl::SnapshotBack + 1 : TextViewControl::SnapshotBack;
  if (IsFailure(Tv(textView_).control(textView_, code, 0, &exchanged)) || exchanged == nullptr ||
      exchanged == record) {
    Engine_Free(record);  // not taken
    return;
  }
  ExchangeHistoryRecord(record, exchanged);
  auto* other = static_cast<std::uint8_t*>(exchanged);
  std::uint32_t* block = nullptr;
  // The other record begins with the pointer to its snapshot block. memcpy reads it from the byte
  // buffer without assuming any alignment.
  std::memcpy(&block, other, sizeof block);
  // The path is read out before any attempt to open the document, while the record is still held
  // here.
  const std::u16string otherPath = DocLinks_RecordPath(other);
  if (!KelpoView_OpenLinkedDocument(this, otherPath)) {
    // The other document could not be opened: its snapshot is not applied to
    // the document on show, which keeps its position.
    Engine_Free(block);
    Engine_Free(other);
    return;
  }
  // The text view takes the snapshot block (and frees it); the record is ours.
  (void)Tv(textView_).control(
      textView_, forward ? TextViewControl::SnapshotLoad + 1 : TextViewControl::SnapshotLoad, 0,
      block);
  Engine_Free(other);
}

// Previous and Next Page move by section and need the document's reader. The focus is reset even
// when nothing moved.
void KelpoView::OnPageStep(bool next) {
  if (doc_->state().reader != nullptr && attached_)
    (void)Navigate(next ? TextViewNav::NextSection : TextViewNav::PreviousSection, 0);
  // A press on the tool bar's button leaves the keyboard with the view.
  setFocus();
}

// ---------------------------------------------------------------------------
// Annotations.

bool KelpoView::AssociateAnnotationsFile() {
  // A path already set and non-empty means a file is associated, so nothing is asked.
  char16_t path[260] = {};
  if (!IsFailure(Tv(textView_).annotCommand(textView_, TextViewAnnot::GetPath, 260, path)) &&
      path[0] != 0)
    return true;
  if (Message_Show(this, Text(StringId::NoAnnotationsFileYet), QMessageBox::Information,
                   QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
    return false;
  QString suggested = QString::fromStdU16String(doc_->path());
  const QFileInfo info(suggested);
  // A suffix of up to four characters is dropped from the suggested name. Example: "book.txt"
  // becomes "book", and the dialog adds "kpa"; "notes.markdown" keeps its eight-character suffix.
  if (!info.suffix().isEmpty() && info.suffix().size() + 1 <= 5)
    suggested.chop(info.suffix().size() + 1);
  QFileDialog dialog(this, Text(StringId::SelectAnnotationsFileTitle), suggested);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Open mode with AnyFile lets the reader pick an existing file or type a new name.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("kpa"));
  dialog.setNameFilters({Text(StringId::AnnotationsFilter), Text(StringId::AllFilesFilter)});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  const std::u16string chosen = dialog.selectedFiles().front().toStdU16String();
  // The document itself is refused as its own annotations file.
  if (Annotation_IsDocumentFile(chosen, doc_->path())) {
    Message(StringId::AnnotationsFileIsDocument);
    return false;
  }
  AnnotStore* probe = nullptr;
  const StatusCode s =
      AnnotStore_Open(chosen.c_str(), static_cast<std::uint32_t>(chosen.size()), 0, &probe);
  if (!IsFailure(s)) (void)AnnotStore_Close(probe);  // only a test of the file
  // A result in neither class, an annotations file or some other file, goes straight on to SetPath
  // unchanged.
  const AnnotationFileCheck check = Annotation_CheckOpenResult(s);
  if (check == AnnotationFileCheck::kAnnotationsFile) {
    viewport()->update();
  } else if (check == AnnotationFileCheck::kOtherFile) {
    if (!Message_AskYesNo(this, Text(StringId::NotAnAnnotationsFile), QMessageBox::Warning))
      return false;
    // Agreed: the file becomes an empty annotations file now, so the note
    // about to be written has somewhere to go. A file that cannot be
    // replaced stays as it was and is not taken.
    if (IsFailure(Annotation_ReplaceFile(chosen))) {
      Message(StringId::AnnotationsFileNotReplaced);
      return false;
    }
  }
  // chosen outlives the call, so the text view reads the path from its buffer while the call runs.
  if (IsFailure(Tv(textView_).annotCommand(textView_, TextViewAnnot::SetPath,
                                           static_cast<std::uint32_t>(chosen.size()),
                                           const_cast<char16_t*>(chosen.c_str()))))
    return false;
  AnnotStore* store = nullptr;
  (void)Tv(textView_).annotCommand(textView_, TextViewAnnot::StoreOf, 0,
                                   &store);  // opened on first use
  return true;
}

void KelpoView::OnAnnotate() {
  // Associating a file can show a message box and a file dialog; any refusal ends the command
  // before the selection is read.
  if (textView_ == nullptr || !attached_ || !AssociateAnnotationsFile()) return;
  std::uint32_t length = 0;
  if (IsFailure(Tv(textView_).control(textView_, TextViewControl::SelectionLength, 0, &length)) ||
      length == 0)
    return;
  TextViewTextRange range{0, 0, nullptr, kSelectedTextLimit};
  if (IsFailure(Tv(textView_).control(textView_, TextViewControl::SelectedText, 0, &range)) ||
      range.buffer == nullptr)
    return;
  std::uint16_t page = 1;
  // A page number the text view cannot give is shown as page 1.
  if (IsFailure(Tv(textView_).getPageNumber(textView_, &page, nullptr))) page = 1;
  // The passage is the document's own text, in its charset.
  const std::u16string excerpt = WindowText_FromDocument(
      std::string_view(reinterpret_cast<const char*>(range.buffer), range.capacity),
      doc_->state().encoding);
  // The buffer is freed once the excerpt holds its own copy of the text.
  Engine_Free(range.buffer);
  AnnotationDialogFields fields;
  // Example: a passage on page 12 opens the dialog as "p. 12: " followed by the passage.
  fields.text = u"p. " + QString::number(page).toStdU16String() + u": " + excerpt;
  const Preferences* p = doc_->context().prefs;
  // Without preferences the colour defaults to 1.
  fields.colour = p != nullptr ? p->lastAnnotationColour() : 1;
  if (dialogs().annotation && dialogs().annotation(this, &fields)) {
    if (MainFrame* frame = mainFrame())
      frame->preferences()->setLastAnnotationColour(fields.colour);
    const std::uint32_t charset = doc_->state().encoding;
    const std::string text = Annotation_EncodeText(fields.text, charset);
    const std::string note = Annotation_EncodeText(fields.comment, charset);
    AnnotEntry entry{};
    // Example: a selection from 1000 to 71000 spans 70000 bytes, which is stored as 65535.
    entry.start = range.from;
    // An annotation spans at most 65535 bytes: a longer selection is not
    // wrapped round to a short one.
    entry.length =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(range.to - range.from, 0xFFFF));
    entry.attribute1 = 0;
    entry.attribute2 = fields.colour;
    // The pointers point into text and note, which live until the end of this block, after the Add
    // call has returned. An empty text is passed as null with a size of 0.
    entry.text1 = text.empty() ? nullptr : const_cast<char*>(text.data());
    entry.text1Size = static_cast<std::uint32_t>(text.size());
    entry.text2 = note.empty() ? nullptr : const_cast<char*>(note.data());
    entry.text2Size = static_cast<std::uint32_t>(note.size());
    // A store that refuses the annotation leaves the file as it was, and
    // the reader is told why.
    const StatusCode added = Tv(textView_).annotCommand(textView_, TextViewAnnot::Add, 0, &entry);
    if (IsFailure(added)) Annotation_TellNotStored(added, AnnotationMessages());
  }
  // Also draws the new note's passage in its colour.
  (void)Tv(textView_).selectionCommand(textView_, TextViewSelection::ClearPlain, 0);
}

void KelpoView::OnViewAnnotations() {
  if (textView_ == nullptr || !attached_) return;
  if (dialogs().annotations) dialogs().annotations(this);
}

void KelpoView::OnAnnotationSettings() {
  if (textView_ == nullptr || !attached_) return;
  if (dialogs().annotationSettings) dialogs().annotationSettings(this);
}

void KelpoView::OnAnnotationResult(StatusCode result) {
  // Open sets NoteBox and takes the mouse; Closed and Chosen clear the bit and release the mouse.
  if (result == kViewNoteBoxOpen) {
    viewMode_ |= ViewMode::NoteBox;
    Capture(true);
  } else if (result == kViewNoteBoxClosed) {
    viewMode_ &= ~ViewMode::NoteBox;
    Capture(false);
  } else if (result == kViewNoteBoxChosen) {
    viewMode_ &= ~ViewMode::NoteBox;
    Capture(false);
    std::uint16_t button = 0, index = 0;
    if (IsFailure(Tv(textView_).annotCommand(textView_, TextViewAnnot::Button, 0, &button)) ||
        IsFailure(Tv(textView_).annotCommand(textView_, TextViewAnnot::Index, 0, &index)))
      return;
    // Button 0 edits and button 1 deletes; any other button, or a failed button or index query,
    // does nothing.
    if (button == 0) EditAnnotation(index);
    if (button == 1) DeleteAnnotation(index);
  }
}

AnnotationTeller KelpoView::AnnotationMessages() const {
  // The teller takes the prompter, the document's charset and the file path. The path is left
  // empty when there is no text view or the query fails.
  std::array<char16_t, 261> path{};
  if (textView_ == nullptr ||
      IsFailure(Tv(textView_).annotCommand(textView_, TextViewAnnot::GetPath, 261, path.data())))
    path[0] = 0;
  return {doc_->context().prompter, doc_->state().encoding, path.data()};
}

void KelpoView::ReadAnnotationsAgain() {
  // Nothing is reread while a note box is open.
  if (textView_ == nullptr || !attached_ || (viewMode_ & ViewMode::NoteBox) != 0) return;
  // Only a file that is there: a store is not opened (nor a missing file
  // looked for) at every drawing.
  std::array<char16_t, 261> path{};
  FileSysMark mark;
  if (IsFailure(Tv(textView_).annotCommand(textView_, TextViewAnnot::GetPath, 261, path.data())) ||
      path[0] == 0 || IsFailure(FileSys_MarkPath(path.data(), &mark)))
    return;
  AnnotStore* store = nullptr;
  bool changed = false;
  if (IsFailure(Tv(textView_).annotCommand(textView_, TextViewAnnot::StoreOf, 0, &store)) ||
      store == nullptr)
    return;
  (void)AnnotStore_Refresh(store, &changed);  // one that cannot be read shows no highlights
  // A store whose contents changed marks the layout out of date.
  if (changed) layoutValid_ = false;
}

// The note box's entry, read as the view has it, is the one changed: found
// again by its range and note in the file as it is then.
void KelpoView::EditAnnotation(std::uint16_t index) {
  AnnotStore* store = nullptr;
  if (IsFailure(Tv(textView_).annotCommand(textView_, TextViewAnnot::StoreOf, 0, &store)) ||
      store == nullptr)
    return;
  AnnotationAsRead shown;
  // An entry that cannot be read leaves the store untouched.
  if (!Annotation_Read(store, index, &shown)) return;
  const std::uint32_t charset = doc_->state().encoding;
  AnnotationDialogFields fields;
  fields.text = Annotation_DecodeText(shown.text, charset, kAnnotTextAll);
  fields.comment = Annotation_DecodeText(shown.note, charset, kAnnotTextAll);
  fields.colour = shown.colour;
  if (!dialogs().annotation || !dialogs().annotation(this, &fields)) return;
  // The edited copy keeps every other field of the entry as read, so Annotation_StoreEdit can find
  // the original by it.
  AnnotationAsRead edited = shown;
  edited.text = Annotation_EncodeText(fields.text, charset);
  edited.note = Annotation_EncodeText(fields.comment, charset);
  // The colour is narrowed to 8 bits to fit AnnotationAsRead.
  edited.colour = static_cast<std::uint8_t>(fields.colour);
  // A change that went nowhere is told; the page shows the file as stored.
  (void)Annotation_StoreEdit(store, shown, edited, AnnotationMessages());
  // The layout is marked out of date and the view drawn again even when the store refused the
  // change.
  layoutValid_ = false;
  Render();
}

void KelpoView::DeleteAnnotation(std::uint16_t index) {
  AnnotStore* store = nullptr;
  if (IsFailure(Tv(textView_).annotCommand(textView_, TextViewAnnot::StoreOf, 0, &store)) ||
      store == nullptr)
    return;
  AnnotationAsRead shown;
  if (!Annotation_Read(store, index, &shown)) return;
  // Only a confirmed deletion is passed on to the store.
  if (!Message_AskYesNo(this, Text(StringId::AskDeleteAnnotation))) return;
  (void)Annotation_StoreDelete(store, shown, AnnotationMessages());  // told when refused
  layoutValid_ = false;
  Render();
}

void KelpoView::OnTextViewResult(StatusCode result) {
  // Results not listed here are ignored.
  if (result == kViewHostActs) {
    (void)KelpoView_OpenExternalDocument(this);  // messages shown there
  } else if (result == kViewNoTarget) {
    Message(StringId::LinkHasNoTarget);
  } else if (result == kViewListOpen) {
    viewMode_ |= ViewMode::ListOpen;
    Capture(true);
  } else if (result == kViewListCancelled) {
    viewMode_ &= ~ViewMode::ListOpen;
  } else if (result == kViewNoteBoxOpen) {
    viewMode_ |= ViewMode::NoteBox;
    Capture(true);
  } else if (result == kViewNoteBoxClosed) {
    viewMode_ &= ~ViewMode::NoteBox;
  }
}
