/*
 * Holds the reader's message texts in a constant table keyed by string number, and fills their %s
 * markers. Resource_String finds a number's text by a linear scan, or gives an empty text for a
 * number the table lacks. Resource_Fill starts from that text and replaces the %s markers from the
 * last back to the first, so each search stops short of text already inserted. The table is built
 * at compile time and never changes, so lookups need no setup and share no changing state.
 */
#include "app/core/strings.h"

#include <algorithm>
#include <iterator>

namespace {

// One row of the table: a string number from StringId and its UTF-8 text, which may hold %s or %lu
// markers and, for DefaultCategories, names separated by LF.
struct Entry {
  // Compared with == only; nothing needs the numbers sorted or contiguous, so a new row can go
  // anywhere in the table.
  std::uint32_t id;
  // Points at a string literal, so the text lives for the whole program and Resource_String can
  // hand out the pointer itself.
  const char* text;
};

// Searched front to back, so if a number appeared twice the first row would win. Resource_Fill
// replaces only the two characters %s, so the texts with %lu (LocalSettingsOverLimit,
// NewThemeName) pass through it unchanged.
constexpr Entry kStrings[] = {
    {StringId::CopyOutOfMemory, "There is not enough memory to complete the copy."},
    {StringId::ReadOnlyDocument,
     "Document and global bookmarks can not be added to read-only documents."},
    {StringId::NoMatches, "No matches for \"%s\"."},
    {StringId::NoMoreMatches, "No more matches for \"%s\"."},
    {StringId::LinkHasNoTarget, "The hyperlink does not resolve to any location in this document."},
    {StringId::LocalSettingsOverLimit,
     "Your local settings occupy %lu KB which is above the %lu KB limit. Would you like some of "
     "your older local settings deleted now?"},
    {StringId::AskSaveLocalSettings,
     "Do you want to save the local settings for the document (i.e., current view location, "
     "local bookmarks, etc.)?"},
    {StringId::Unknown, "Unknown"},
    {StringId::Unspecified, "unspecified"},
    {StringId::NeedsNewerVersion,
     "To open this document, you will need to upgrade to the latest version."},
    {StringId::CannotOpenCorrupt,
     "The document could not be opened. It may be corrupt or it may have been deleted."},
    {StringId::DocInfoCaption, "Document Information"},
    {StringId::DocInfoTitle, "Title"},
    {StringId::DocInfoAuthor, "Author"},
    {StringId::DocInfoPublisher, "Publisher"},
    {StringId::EncodingByDocument, "Specified by document"},
    {StringId::CategoryExists, "The category \"%s\" already exists."},
    {StringId::CategorySlash, "Category names can not have forward slashes."},
    {StringId::CategoryAskDelete,
     "Are you sure you want to delete the category named \"%s\" and any sub-categories it "
     "contains?"},
    {StringId::CategoryNoSelection, "You must first select a category."},
    {StringId::ColumnName, "Name"},
    {StringId::ColumnDateModified, "Date Modified"},
    {StringId::ColumnSize, "Size"},
    {StringId::DefaultCategories, "Business\nPersonal"},
    {StringId::ExternalDocumentNotFound, "The external document [%s] could not be found."},
    {StringId::NewThemeName, "New Color Theme %lu"},
    {StringId::ThemeSample, "The sky is falling!"},
    {StringId::NoTheme, "No color theme"},
    {StringId::ThemeNameTaken, "A color theme named \"%s\" already exists."},
    {StringId::AskDeleteTheme, "Are you sure you want to delete the \"%s\" color theme?"},
    {StringId::ThemeNotEditable, "That color theme can not be modified."},
    {StringId::AskDeleteAnnotation, "Are you sure you want to delete the selected annotation?"},
    {StringId::SelectAnnotationsFileTitle,
     "Select Existing Annotations File or Enter New File Name"},
    {StringId::NoAnnotationsFileYet,
     "You have not yet associated an annotations file with this document. Select an existing "
     "annotations file or enter a new file name."},
    {StringId::AnnotationsFilter, "Kelpo Annotations (*.kpa)"},
    {StringId::NotAnAnnotationsFile,
     "The file you selected is not an annotations file. Overwrite it?"},
    {StringId::UnsupportedFormat,
     "The document could not be opened. It may have an unsupported file format."},
    {StringId::DocumentMovedOrDeleted,
     "The document was moved or deleted after it was opened here, so nothing was stored in it. "
     "Open it again where it is now."},
    {StringId::FileKeptBusy,
     "Another window or copy of the reader began saving \"%s\" and has not finished, so this "
     "change was not stored. Try again in a moment."},
    {StringId::SettingsNotStored,
     "The reading position, display settings and Local bookmarks of this window could not be "
     "stored in \"%s\" (%s)."},
    {StringId::DocumentReplaced,
     "Another document now stands at \"%s\" in place of the one shown here, so nothing was "
     "stored in it. Open it again to read what it holds now."},
    {StringId::DocumentNotWritten,
     "\"%s\" could not be written (%s), so nothing was stored in it."},
    {StringId::ChangeCancelled,
     "The wait for another window or copy of the reader to finish saving \"%s\" was cancelled, "
     "so this change was not stored."},
    {StringId::WaitingForTurn,
     "Another window or copy of the reader is saving \"%s\". This change is stored once it "
     "has finished. Should it make no progress for %s seconds, this change is not stored and "
     "you are told so. Cancel to leave the change unstored now."},
    {StringId::WaitingForTurnTitle, "Waiting to Save..."},
    {StringId::BookmarkKindNotKept,
     "This document can not keep %s bookmarks, so the bookmark was not added."},
    {StringId::BookmarkKindNotKeptTip, "This document cannot keep this type of bookmark."},
    {StringId::NoLocalSettings,
     "Local bookmarks can not be added: no local settings are kept for this document."},
    {StringId::BookmarkChangedElsewhere,
     "The bookmark \"%s\" was renamed or deleted in another window, so this change to it was "
     "not kept."},
    {StringId::PreferencesNotSaved,
     "The preferences could not be saved in \"%s\" (%s); it keeps its previous contents."},
    {StringId::ReasonBusy,
     "another window or copy of the reader began saving it and has not finished"},
    {StringId::ReasonCancelled,
     "the wait for another window or copy of the reader to finish saving it was cancelled"},
    {StringId::ReasonGone, "it was moved or deleted"},
    {StringId::ReasonReplaced, "another file now stands at its name"},
    {StringId::ReasonNoTurn,
     "its folder %s cannot hold the turn that windows and copies of the reader take to save "
     "into it: %s"},
    {StringId::ReasonTurnObstacle,
     "the lock file %s of user %s stands in the way of the turn that windows and copies of the "
     "reader take to save into it: %s"},
    {StringId::ReasonFolderNotMade, "its folder could not be made"},
    {StringId::ReasonUnreadable, "it cannot be read: %s"},
    {StringId::ReasonNotSettingsFile, "it cannot be read: it is not a settings file"},
    {StringId::ReasonDamaged, "it is damaged, and the reader does not write over it"},
    {StringId::ReasonNoWorkingCopy, "the reader's temporary folder cannot be written"},
    {StringId::ReasonNotWrittenWhole, "the new contents could not be written in full"},
    {StringId::ReasonNotWritable, "the file could not be opened for writing"},
    {StringId::CannotReopenForWriting,
     "The document could not be opened for writing, so nothing was stored in it. It is shown "
     "as it was."},
    {StringId::FileNotOpened, "This file could not be opened:"},
    {StringId::FilesNotOpened, "These files could not be opened:"},
    {StringId::FileMissing, "%s: there is no such file."},
    {StringId::FileIsFolder, "%s: this is a folder, not a document."},
    {StringId::FileNotReadable, "%s: the file cannot be read (%s)."},
    {StringId::AnnotationsFileIsDocument, "The file you selected is the open document."},
    {StringId::AnnotationsFileNotReplaced, "The file you selected could not be overwritten."},
    {StringId::AnnotationNotStored,
     "The annotation could not be stored in the annotations file. The file may be read-only, "
     "damaged or on a disk that is full."},
    {StringId::FileNotRegular, "%s: this is a device, pipe or socket, not a document."},
    {StringId::FileUnsupported, "%s: the file is not in a document format the reader knows."},
    {StringId::FileDamaged, "%s: the document is damaged and cannot be read."},
    {StringId::FileNeedsNewer, "%s: the document needs a later version of the reader."},
    {StringId::FilePathTooLong,
     "%s: the path is too long (the reader takes paths of at most %s characters)."},
    {StringId::FileNotOpenedOther, "%s: the document could not be opened."},
    {StringId::TextUnreadableHere,
     "The text at this place in the document cannot be read: the document is damaged here. "
     "The text before it can still be read."},
    {StringId::TextUnreadableShownAfter,
     "Some of the text cannot be read: the document is damaged there. The reader shows the first "
     "text after it that can be read."},
    {StringId::TextUnreadableLeftOut,
     "Some of the text cannot be read: the document is damaged there. Only the text that can be "
     "read was used."},
    {StringId::AnnotationGoneAddAgain,
     "The annotation \"%s\" was deleted or changed in another window since it was shown here, "
     "so your change was not stored. Add the annotation again with your change?"},
    {StringId::AnnotationGoneNotDeleted,
     "The annotation \"%s\" was deleted or changed in another window since it was shown here, "
     "so nothing was deleted."},
    {StringId::AnnotationNoteChanged,
     "The note of the annotation \"%s\" was changed in another window since it was shown here. "
     "It now reads: \"%s\". Store your note over it?"},
    {StringId::AnnotationNoteChangedDelete,
     "The note of the annotation \"%s\" was changed in another window since it was shown here. "
     "It now reads: \"%s\". Delete the annotation anyway?"},
    {StringId::AnnotationsLeftAsChanged,
     "%s of the annotations shown here were changed or deleted in another window meanwhile. "
     "They were left as they are now."},
    {StringId::AnnotationsFileReadOnly,
     "The annotations file \"%s\" is read-only, so the change was not stored."},
    {StringId::AnnotationsAddedKept,
     "Annotations added in another window after this list was shown were kept (%s): Delete "
     "All deletes only the annotations that were shown here."},
    {StringId::ThemeGoneNotChanged,
     "The color theme \"%s\" was deleted in another copy of the reader meanwhile, so your "
     "changes to it were not saved."},
    {StringId::ThemeNameTakenMeanwhile,
     "Another copy of the reader added a color theme named \"%s\" meanwhile, so yours was not "
     "saved."},
    {StringId::ThemeChosenGone,
     "The color theme \"%s\" was deleted in another copy of the reader meanwhile, so the "
     "document keeps its colors."},
    {StringId::ThemeNotStored,
     "The color theme \"%s\" could not be saved: there is no more room for color themes."},
    {StringId::CategoryGone,
     "The category \"%s\" was deleted or renamed in another copy of the reader meanwhile, so "
     "this change to it was not made."},
    {StringId::CategoryGoneNotTicked,
     "The category \"%s\" was deleted or renamed in another copy of the reader meanwhile, so "
     "the document was not filed under it."},
    {StringId::SaveAsTitle, "Save As"},
    {StringId::AllFilesFilter, "All Files (*.*)"},
};

}  // namespace

// Works on a copy, so the table is never changed. Each argument, taken from the last, replaces the
// last %s before end. E.g. DocumentNotWritten with {"a%s.txt", "denied"}: "denied" fills the
// second %s and end moves there. Then "a%s.txt" fills the first, and its own %s lies past end, so
// it is never searched.
std::string Resource_Fill(std::uint32_t id, const std::vector<std::string>& arguments) {
  std::string text = Resource_String(id);
  // Marks where the next search must stop: from end onward the text may hold inserted arguments
  // rather than table text.
  std::size_t end = text.size();
  // The counts need not match. With fewer arguments than %s markers, the arguments fill the last
  // markers and the leading ones stay as %s. With more arguments, the leading arguments are left
  // unused once no marker remains.
  for (auto argument = arguments.rbegin(); argument != arguments.rend(); ++argument) {
    // rfind from end - 2 finds a %s lying wholly before end. Below 2 no marker fits, and the check
    // also keeps end - 2 from wrapping around as an unsigned value. E.g. FileMissing's single %s
    // sits at 0, so after it is filled end is 0 and any further argument stops the loop.
    const std::size_t at = end >= 2 ? text.rfind("%s", end - 2) : std::string::npos;
    // No marker left before end: the remaining, earlier arguments are dropped.
    if (at == std::string::npos) break;
    // Replacing grows or shrinks the text only from at onward, so positions before at, where the
    // next search runs, stay valid.
    text.replace(at, 2, *argument);
    // The next argument must land before this one, keeping the arguments in their given order in
    // the text.
    end = at;
  }
  return text;
}

// A linear scan over the constant table; the comparison of plain integers throws nothing, which
// lets the function be noexcept.
const char* Resource_String(std::uint32_t id) noexcept {
  const auto it = std::find_if(std::begin(kStrings), std::end(kStrings),
                               [id](const Entry& e) { return e.id == id; });
  // An unknown number gives an empty literal, not null, so callers can build a std::string from
  // the result directly; Resource_Fill then finds no %s and returns an empty text.
  return it == std::end(kStrings) ? "" : it->text;
}
