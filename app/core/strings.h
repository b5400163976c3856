// The reader's string table: the texts of its messages, keyed by their
// resource numbers, in UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The program's name: the caption of its main window and of every message.
inline constexpr const char* kProgramName = "Kelpo";

namespace StringId {
constexpr std::uint32_t CopyOutOfMemory = 38001;
constexpr std::uint32_t ReadOnlyDocument = 38003;
constexpr std::uint32_t NoMatches = 38008;      // %s: the search text
constexpr std::uint32_t NoMoreMatches = 38009;  // %s: the search text
constexpr std::uint32_t LinkHasNoTarget = 38010;
constexpr std::uint32_t LocalSettingsOverLimit = 38015;  // two %lu: used KB, limit KB
constexpr std::uint32_t AskSaveLocalSettings = 38016;
constexpr std::uint32_t Unknown = 38017;
constexpr std::uint32_t Unspecified = 38019;
constexpr std::uint32_t NeedsNewerVersion = 38023;
constexpr std::uint32_t CannotOpenCorrupt = 38024;
constexpr std::uint32_t DocInfoCaption = 38028;
constexpr std::uint32_t DocInfoTitle = 38029;
constexpr std::uint32_t DocInfoAuthor = 38030;
constexpr std::uint32_t DocInfoPublisher = 38031;
constexpr std::uint32_t EncodingByDocument = 38033;
constexpr std::uint32_t CategoryExists = 38035;  // %s: the name
constexpr std::uint32_t CategorySlash = 38036;
constexpr std::uint32_t CategoryAskDelete = 38037;  // %s: the name
constexpr std::uint32_t CategoryNoSelection = 38038;
constexpr std::uint32_t ColumnName = 38039;
constexpr std::uint32_t ColumnDateModified = 38040;
constexpr std::uint32_t ColumnSize = 38041;
constexpr std::uint32_t DefaultCategories = 38042;         // names separated by LF
constexpr std::uint32_t ExternalDocumentNotFound = 38043;  // %s: the link's target
constexpr std::uint32_t NewThemeName = 38044;              // %lu: the first free number
constexpr std::uint32_t ThemeSample = 38045;
constexpr std::uint32_t NoTheme = 38046;
constexpr std::uint32_t ThemeNameTaken = 38047;  // %s: the name
constexpr std::uint32_t AskDeleteTheme = 38048;  // %s: the name
constexpr std::uint32_t ThemeNotEditable = 38049;
constexpr std::uint32_t AskDeleteAnnotation = 38054;
constexpr std::uint32_t SelectAnnotationsFileTitle = 38056;
constexpr std::uint32_t NoAnnotationsFileYet = 38057;
constexpr std::uint32_t AnnotationsFilter = 38058;
constexpr std::uint32_t NotAnAnnotationsFile = 38059;
constexpr std::uint32_t UnsupportedFormat = 38060;
constexpr std::uint32_t CannotReopenForWriting = 38061;
constexpr std::uint32_t FileNotOpened = 38062;    // one file could not be opened
constexpr std::uint32_t FilesNotOpened = 38063;   // several files could not be opened
constexpr std::uint32_t FileMissing = 38064;      // %s: the file
constexpr std::uint32_t FileIsFolder = 38065;     // %s: the file
constexpr std::uint32_t FileNotReadable = 38066;  // two %s: the file, the system's reason
constexpr std::uint32_t AnnotationsFileIsDocument = 38070;
constexpr std::uint32_t AnnotationsFileNotReplaced = 38071;
constexpr std::uint32_t AnnotationNotStored = 38072;
// Why a file named to be opened was not, each with one %s for the file.
constexpr std::uint32_t FileNotRegular = 38080;
constexpr std::uint32_t FileUnsupported = 38081;
constexpr std::uint32_t FileDamaged = 38082;
constexpr std::uint32_t FileNeedsNewer = 38083;
constexpr std::uint32_t FilePathTooLong = 38084;  // and a %s for the longest path taken
constexpr std::uint32_t FileNotOpenedOther = 38085;
// The text where the reader is cannot be read.
constexpr std::uint32_t TextUnreadableHere = 38086;
// The text where the reader was to go cannot be read: it shows what follows.
constexpr std::uint32_t TextUnreadableShownAfter = 38087;
// Save As, Copy Entire Document or Print used only the text that can be read.
constexpr std::uint32_t TextUnreadableLeftOut = 38088;
// A change was not stored in the document: it was moved or deleted since it
// was opened.
constexpr std::uint32_t DocumentMovedOrDeleted = 38090;
// A change was not stored: another writer held its turn on the file (%s)
// without finishing.
constexpr std::uint32_t FileKeptBusy = 38091;
// What this window changed in the document's settings (its place, display
// settings, Local bookmarks) could not be stored; two %s: the settings
// file, the reason.
constexpr std::uint32_t SettingsNotStored = 38092;
// A change was not stored: another document stands at the path (%s).
constexpr std::uint32_t DocumentReplaced = 38093;
// A change was not stored: the document (%s) cannot be written, for the
// system's reason (%s).
constexpr std::uint32_t DocumentNotWritten = 38094;
// A change was not stored: the user ended the wait for another writer's turn
// on the file (%s).
constexpr std::uint32_t ChangeCancelled = 38095;
// The wait dialog: another writer is saving the file (%s); the change is
// not stored after a number of seconds (%s) without its progress.
constexpr std::uint32_t WaitingForTurn = 38096;
constexpr std::uint32_t WaitingForTurnTitle = 38097;
// A bookmark of a kind (%s) the document cannot keep.
constexpr std::uint32_t BookmarkKindNotKept = 38098;
// The tool tip of a kind the document cannot keep.
constexpr std::uint32_t BookmarkKindNotKeptTip = 38099;
// A Local bookmark where the document keeps no local settings.
constexpr std::uint32_t NoLocalSettings = 38100;
// A change to a bookmark (%s) that another window renamed or deleted.
constexpr std::uint32_t BookmarkChangedElsewhere = 38102;
// The preferences could not be saved at exit; two %s: the settings file, the
// reason.
constexpr std::uint32_t PreferencesNotSaved = 38101;
// Why a store failed, clauses of the messages above.
constexpr std::uint32_t ReasonBusy = 38110;
constexpr std::uint32_t ReasonCancelled = 38111;
constexpr std::uint32_t ReasonGone = 38112;
constexpr std::uint32_t ReasonReplaced = 38113;
constexpr std::uint32_t ReasonNoTurn = 38114;  // two %s: the folder, the system's reason
constexpr std::uint32_t ReasonFolderNotMade = 38115;
constexpr std::uint32_t ReasonUnreadable = 38116;  // %s: the system's reason
constexpr std::uint32_t ReasonNotSettingsFile = 38117;
constexpr std::uint32_t ReasonDamaged = 38118;
constexpr std::uint32_t ReasonNoWorkingCopy = 38119;
constexpr std::uint32_t ReasonNotWrittenWhole = 38120;
constexpr std::uint32_t ReasonNotWritable = 38121;
// Three %s: the lock file, its owner, the system's reason.
constexpr std::uint32_t ReasonTurnObstacle = 38122;
// Annotations changed in another window since this one showed them, and an
// annotations file that may not be written.
// %s: the annotation's text; Yes adds it again with this window's change.
constexpr std::uint32_t AnnotationGoneAddAgain = 38130;
// %s: the annotation's text.
constexpr std::uint32_t AnnotationGoneNotDeleted = 38131;
// Two %s: the annotation's text, its note now; Yes stores this window's note.
constexpr std::uint32_t AnnotationNoteChanged = 38132;
// Two %s: the annotation's text, its note now; Yes deletes it.
constexpr std::uint32_t AnnotationNoteChangedDelete = 38133;
// %s: how many of the annotations shown were left.
constexpr std::uint32_t AnnotationsLeftAsChanged = 38134;
// %s: the annotations file.
constexpr std::uint32_t AnnotationsFileReadOnly = 38135;
// %s: how many annotations another window added while Delete All's list
// showed the others (they were kept).
constexpr std::uint32_t AnnotationsAddedKept = 38136;
// Colour themes and categories another copy of the reader changed while
// they were shown here; %s: the theme's or category's name.
constexpr std::uint32_t ThemeGoneNotChanged = 38150;
constexpr std::uint32_t ThemeNameTakenMeanwhile = 38151;
constexpr std::uint32_t ThemeChosenGone = 38152;
constexpr std::uint32_t ThemeNotStored = 38153;
constexpr std::uint32_t CategoryGone = 38154;
constexpr std::uint32_t CategoryGoneNotTicked = 38155;
constexpr std::uint32_t SaveAsTitle = 61441;
constexpr std::uint32_t AllFilesFilter = 61442;
}  // namespace StringId

// The text of a string, or an empty string for an unknown number.
const char* Resource_String(std::uint32_t id) noexcept;
// The text of a string with its %s filled by the arguments, in order. They
// are filled from the last %s back, so that a "%s" inside an argument (a
// file's name) is never taken for one of the text's own.
std::string Resource_Fill(std::uint32_t id, const std::vector<std::string>& arguments);
