// Rules of the annotation dialogs that need no window: the highlight-colour
// palette, the line breaks of an annotation's text in the edit dialog, the
// list's short excerpts, texts between UTF-16 and the document's charset,
// the name suggested for a new annotations file and what a chosen file's
// open result means.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/core.h"

class Prompter;
struct AnnotStore;

// The palette: one line per colour, "RRGGBB Name", lines separated by LF.
// An annotation's colour is the 1-based line number.
extern const char* const kAnnotationPaletteText;
constexpr int kAnnotationColourCount = 16;
constexpr int kAnnotationDefaultColour = 1;  // Yellow
// The most characters the edit dialog takes for the text and the comment.
constexpr std::uint32_t kAnnotationMaxEditChars = 15000;
// The list shows at most this many characters of each text, read from at
// most this many bytes.
constexpr std::uint32_t kAnnotationListChars = 99;
constexpr std::uint32_t kAnnotationListBytes = 98;

// What the Annotation dialog edits.
struct AnnotationDialogFields {
  std::u16string text;     // the excerpt, line feeds as stored
  std::u16string comment;  // the reader's note
  int colour = 1;          // 1..16 (others show as 1)
  // A new annotation's excerpt: each run of line breaks shows as one, none
  // at either end. A stored annotation is shown as it is.
  bool joinLineBreaks = true;
};

struct AnnotationColour {
  std::uint8_t red = 0, green = 0, blue = 0;
  std::string name;
  bool operator==(const AnnotationColour&) const = default;
};

// The palette's lines in order (at most 16): six hex digits, a blank, the
// name. A line whose first six characters are not hex digits gives black.
std::vector<AnnotationColour> Annotation_ParsePalette(std::string_view text);
// A stored colour as shown: 1..16 as it is, anything else 1.
int Annotation_ShownColour(int colour) noexcept;

// The text as the edit dialog shows it, every line break a CR-LF pair. With
// join set (a new annotation's excerpt) each run of line feeds is one break
// and runs at the start and the end are dropped; without it (a stored
// annotation) every line feed is its own break. Text without a line feed is
// returned as it is.
std::u16string Annotation_TextForEdit(std::u16string_view text, bool join);
// The edited text as stored: every CR-LF pair a single line feed.
std::u16string Annotation_TextFromEdit(std::u16string_view text);

// Annotation texts are kept in the charset of the reader's own texts
// (WindowText_StoredCharset) and converted by the rules of window_text.h.
// Stored bytes as UTF-16, at most maxUnits units (never half a surrogate
// pair); an incomplete character at the end of the bytes (a cut excerpt) is
// left out.
std::u16string Annotation_DecodeText(std::string_view bytes, std::uint32_t documentMib,
                                     std::uint32_t maxUnits);
// UTF-16 text as stored bytes; a character the charset cannot hold is
// written as '?'.
std::string Annotation_EncodeText(std::u16string_view text, std::uint32_t documentMib);

// The file name first offered for a new annotations file: the current path,
// or when that is empty the document's path without its extension (a last
// '.' within the last five characters, and after the last folder separator).
std::u16string Annotation_SuggestedFileName(std::u16string_view currentPath,
                                            std::u16string_view documentPath);
// Two paths name the same annotations file (compared without case, as the
// dialog compares a new choice with the current one).
bool Annotation_SamePath(std::u16string_view a, std::u16string_view b);

// What a chosen file's trial open means.
enum class AnnotationFileCheck {
  kAnnotationsFile,  // opened: an annotations file
  kNewFile,          // it cannot be opened (not there yet): taken as a new file
  kOtherFile,        // something else: ask before it is overwritten
};
AnnotationFileCheck Annotation_CheckOpenResult(StatusCode status) noexcept;
// The chosen file is the document itself, by whatever name; such a file is
// never made into an annotations file.
bool Annotation_IsDocumentFile(std::u16string_view chosen, std::u16string_view documentPath);
// Makes the file at path (another kind of file the user agreed to overwrite)
// an empty annotations file, in one step: when that fails the file stays as
// it was. The store's failure.
StatusCode Annotation_ReplaceFile(std::u16string_view path) noexcept;

// An annotation as a window read it (its texts as stored bytes), so that a
// change is made on that annotation in the file as it is now, never on
// whatever stands at its row by then: its range and its note find it again
// (AnnotStore_FindEntry).
struct AnnotationAsRead {
  std::uint32_t start = 0;
  std::uint16_t length = 0;
  std::uint8_t attribute1 = 0;
  std::uint8_t colour = 0;
  std::string text;  // the excerpt
  std::string note;
  bool operator==(const AnnotationAsRead&) const = default;
};
// Entry index of the store as the store has it; false when it cannot be read.
bool Annotation_Read(AnnotStore* store, std::int32_t index, AnnotationAsRead* out);
// Every entry of the store as the store has it, up to the first that cannot
// be read.
std::vector<AnnotationAsRead> Annotation_ReadAll(AnnotStore* store);

// Where the messages of an annotation change go: the prompter, the
// document's charset (the texts' names in messages) and the annotations
// file's path (named when it cannot be written).
struct AnnotationTeller {
  Prompter* prompter = nullptr;
  std::uint32_t charset = 0;
  std::u16string file;
};
// Stores the edit of the annotation read as asRead: edited's excerpt, note
// and colour, on the file as it is now. Each take of the file's turn ends
// before the user is asked or told anything. When the annotation was deleted
// or cut by another window meanwhile, the user is asked whether to add it
// again with the edit; when its note was changed there, the user is shown
// the note now there and asked whether to store the edit over it (checked
// again when stored: a note changed once more asks again). A store that
// fails is told. True when the edit was stored.
bool Annotation_StoreEdit(AnnotStore* store, const AnnotationAsRead& asRead,
                          const AnnotationAsRead& edited, const AnnotationTeller& teller);
// Deletes the annotation read as asRead from the file as it is now. One that
// another window deleted or cut meanwhile is told; one whose note was changed
// there is shown and deleted only on the user's Yes. True when it was deleted.
bool Annotation_StoreDelete(AnnotStore* store, const AnnotationAsRead& asRead,
                            const AnnotationTeller& teller);
// Deletes the annotations shown (as read) from the file as it is now, in one
// change; those another window changed meanwhile stay, and the user is told
// how many. Those another window added stay too. True when the change was
// stored.
bool Annotation_StoreDeleteShown(AnnotStore* store, const std::vector<AnnotationAsRead>& shown,
                                 const AnnotationTeller& teller);
// Tells why a change to the annotations file failed: a read-only file, a
// writer that kept the file's turn, anything else.
void Annotation_TellNotStored(StatusCode status, const AnnotationTeller& teller);
