/*
 * Implements the annotation dialogs' window-free rules: parsing the palette text into colours,
 * converting excerpt line breaks between stored LF and the edit control's CR-LF, converting texts
 * to and from the stored charset, and choosing or replacing the annotations file. Annotation_Read
 * copies one entry's store-allocated texts into an AnnotationAsRead and frees them. That value
 * later serves as the key for a change. Edits and deletes go through ChangeAsRead, which retries
 * an attempt keyed by the range and note as read. It asks through the teller's prompter when the
 * note changed, and hands off to a gone callback when the entry has vanished. Failed writes are
 * reported through Annotation_TellNotStored.
 */
#include "app/core/annotation_rules.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <system_error>

#include "app/core/doc_open.h"
#include "app/core/store_failure.h"
#include "app/core/strings.h"
#include "app/core/window_text.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/path.h"
#include "engine/stores/annot_store.h"

// Annotation_ParsePalette reads the first six characters of each line as hex and takes the name
// from offset 7, after the blank. A colour number is a line's 1-based position, so reordering the
// lines changes which colour a stored number shows.
const char* const kAnnotationPaletteText =
    "FFFF00 Yellow\nFF00FF Fuchsia\nFF0000 Red\n800000 Maroon\n800080 Purple\n0000FF Blue\n"
    "000080 Navy\n00FFFF Aqua\n008080 Teal\n00FF00 Lime\n808000 Olive\n008000 Green\n"
    "FFFFFF White\nC0C0C0 Silver\n808080 Gray\n000000 Black";

namespace {

// -1 marks a character that is not a hex digit; the parser checks every digit for it before
// combining any.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<AnnotationColour> Annotation_ParsePalette(std::string_view text) {
  std::vector<AnnotationColour> out;
  // Stops after kAnnotationColourCount entries, so further lines are ignored; an empty text gives
  // an empty vector.
  while (!text.empty() && out.size() < kAnnotationColourCount) {
    // On the last line find returns npos, which min clamps to the size, so the line runs to the
    // end of the text.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    // end + 1 skips the LF; the clamp lets a final line without an LF empty the view instead of
    // overrunning it.
    text.remove_prefix(std::min(end + 1, text.size()));
    AnnotationColour colour;
    std::uint8_t rgb[3] = {0, 0, 0};
    // All six leading characters must be hex digits, otherwise rgb stays 0,0,0. The entry is still
    // pushed, so numbering stays aligned with the lines.
    bool hex = line.size() >= 6;
    for (std::size_t i = 0; hex && i < 6; ++i)
      hex = HexDigit(line[i]) >= 0;
    if (hex) {
      for (int i = 0; i < 3; ++i)
        rgb[i] = static_cast<std::uint8_t>(HexDigit(line[2 * i]) * 16 + HexDigit(line[2 * i + 1]));
    }
    colour.red = rgb[0];
    colour.green = rgb[1];
    colour.blue = rgb[2];
    // A line of exactly six or seven characters gets an empty name.
    if (line.size() > 7) colour.name = std::string(line.substr(7));
    out.push_back(std::move(colour));
  }
  return out;
}

// e.g. 0 or 17 show as kAnnotationDefaultColour, while 16 stays 16.
int Annotation_ShownColour(int colour) noexcept {
  return colour >= 1 && colour <= kAnnotationColourCount ? colour : kAnnotationDefaultColour;
}

std::u16string Annotation_TextForEdit(std::u16string_view text, bool join) {
  // No LF means there is no CR-LF to insert.
  if (text.find(u'\n') == std::u16string_view::npos) return std::u16string(text);
  std::u16string out;
  // The worst case is every unit being an LF that becomes two units.
  out.reserve(text.size() * 2);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'\n') {
      out.push_back(text[i++]);
      continue;
    }
    // Consumes the whole run of consecutive LFs, so that join can collapse it to one break.
    std::size_t run = 0;
    while (i < text.size() && text[i] == u'\n') {
      ++run;
      ++i;
    }
    if (!join) {
      // Without join, "a\n\nb" becomes "a\r\n\r\nb".
      for (std::size_t k = 0; k < run; ++k)
        out += u"\r\n";
    } else if (!out.empty() && i < text.size()) {
      out += u"\r\n";  // a run inside the text; runs at either end are dropped
    }
  }
  return out;
}

std::u16string Annotation_TextFromEdit(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of each CR-LF pair and keeps the LF; a lone CR or a lone LF passes through.
    // Text made by Annotation_TextForEdit without join therefore comes back as stored.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::u16string Annotation_DecodeText(std::string_view bytes, std::uint32_t documentMib,
                                     std::uint32_t maxUnits) {
  // documentMib is first mapped to the stored charset, the same mapping Annotation_EncodeText
  // uses, so decoding matches encoding.
  return WindowText_FromDocument(bytes, WindowText_StoredCharset(documentMib), maxUnits);
}

std::string Annotation_EncodeText(std::u16string_view text, std::uint32_t documentMib) {
  return WindowText_ToDocument(text, WindowText_StoredCharset(documentMib));
}

std::u16string Annotation_SuggestedFileName(std::u16string_view currentPath,
                                            std::u16string_view documentPath) {
  // A path already chosen is offered unchanged.
  if (!currentPath.empty()) return std::u16string(currentPath);
  std::u16string out(documentPath);
  const std::size_t dot = out.rfind(u'.');
  const std::size_t folder = out.find_last_of(u"/\\");
  // The extension goes only when the last dot lies after the last separator, so a dot in a folder
  // name is kept. e.g. "C:\docs\book.txt" gives "C:\docs\book".
  if (dot != std::u16string::npos && dot + 5 >= out.size() &&
      (folder == std::u16string::npos || dot > folder)) {
    out.resize(dot);
  }
  return out;
}

bool Annotation_SamePath(std::u16string_view a, std::u16string_view b) {
  // The four-iterator form also compares lengths, so paths of different length never match; case
  // is folded one UTF-16 unit at a time with towlower.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
    return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
  });
}

AnnotationFileCheck Annotation_CheckOpenResult(StatusCode status) noexcept {
  if (!IsFailure(status)) return AnnotationFileCheck::kAnnotationsFile;
  // Only kAnnotStoreCannotOpen is taken as a file not yet there. Every other failure means some
  // other file, which the dialog asks about before overwriting.
  if (status == kAnnotStoreCannotOpen) return AnnotationFileCheck::kNewFile;
  return AnnotationFileCheck::kOtherFile;
}

bool Annotation_IsDocumentFile(std::u16string_view chosen, std::u16string_view documentPath) {
  if (chosen.empty() || documentPath.empty()) return false;
  // Either file missing (a new name), unreadable or not a name the system
  // can hold: not the same file.
  try {
    // The error_code overload reports a missing or unreadable path through error rather than
    // throwing. The try still covers the path construction from UTF-16.
    std::error_code error;
    return std::filesystem::equivalent(std::filesystem::path(std::u16string(chosen)),
                                       std::filesystem::path(std::u16string(documentPath)),
                                       error) &&
           !error;
  } catch (...) {
    return false;
  }
}

StatusCode Annotation_ReplaceFile(std::u16string_view path) noexcept {
  // Create followed at once by Close leaves an empty annotations file at path; the result is
  // Close's status.
  AnnotStore* created = nullptr;
  const StatusCode s =
      AnnotStore_Create(path.data(), static_cast<std::uint32_t>(path.size()), &created);
  if (IsFailure(s)) return s;
  return AnnotStore_Close(created);  // an empty new file: nothing pending
}

namespace {

// How much of an annotation's text and note a message shows.
constexpr std::uint32_t kNamedChars = 40;
constexpr std::uint32_t kNoteChars = 80;

// Two passes: the first call, with a null buffer, reports the length, and the second fills a
// buffer one byte longer. Either failure gives an empty string, so a message is still shown.
std::string Utf8(std::u16string_view text) {
  std::uint32_t length = 0;
  const auto units = static_cast<std::uint32_t>(text.size());
  if (IsFailure(Path_Utf16ToUtf8(text.data(), units, nullptr, 0, &length))) return std::string();
  std::string out(length + 1, '\0');
  if (IsFailure(Path_Utf16ToUtf8(text.data(), units, out.data(), length + 1, &length)))
    return std::string();
  // Trims to the length the second call reports, dropping the extra byte.
  out.resize(length);
  return out;
}

// Stored bytes as a message shows them: one line, cut short with "...".
std::string Shown(const std::string& bytes, std::uint32_t charset, std::uint32_t most) {
  // Decodes one unit more than most so that a longer text can be detected and cut. e.g. most 40
  // and a 100-character note gives 40 characters plus "...".
  std::u16string text = Annotation_DecodeText(bytes, charset, most + 1);
  for (char16_t& c : text)
    if (c == u'\n' || c == u'\r' || c == u'\t') c = u' ';
  if (text.size() > most) text = text.substr(0, most) + u"...";
  return Utf8(text);
}

// The store's view of an annotation as the store expects it to be found.
AnnotEntry Key(const AnnotationAsRead& a) {
  // Only the range and the note identify an entry for AnnotStore_FindEntry; the other fields stay
  // zero. text2 borrows a's buffer, so the entry must not outlive a.
  AnnotEntry e{};
  e.start = a.start;
  e.length = a.length;
  e.text2 = const_cast<char*>(a.note.data());
  e.text2Size = static_cast<std::uint32_t>(a.note.size());
  return e;
}

// The texts and attributes to store.
AnnotEntry Content(const AnnotationAsRead& a) {
  AnnotEntry e = Key(a);
  e.attribute1 = a.attribute1;
  e.attribute2 = a.colour;
  e.text1 = a.text.empty() ? nullptr : const_cast<char*>(a.text.data());
  e.text1Size = static_cast<std::uint32_t>(a.text.size());
  if (a.note.empty()) e.text2 = nullptr;
  return e;
}

// The note the annotation of asRead's range holds now (after a change that
// found another there); false when it is no longer there either.
bool NoteNow(AnnotStore* store, const AnnotationAsRead& asRead, std::string* note) {
  AnnotEntry key = Key(asRead);
  std::uint16_t index = 0;
  // kAnnotStoreNoteChanged means the range was found with a different note. The code then reads
  // the entry at index, so the note now stored can be shown.
  const StatusCode found = AnnotStore_FindEntry(store, &key, &index);
  AnnotationAsRead now;
  if ((found != kOk && found != kAnnotStoreNoteChanged) || !Annotation_Read(store, index, &now))
    return false;
  *note = now.note;
  return true;
}

}  // namespace

bool Annotation_Read(AnnotStore* store, std::int32_t index, AnnotationAsRead* out) {
  AnnotEntry e{};
  e.text1Size = kAnnotTextAll;  // the store allocates both texts
  e.text2Size = kAnnotTextAll;
  // A null store or a failed read returns false and leaves *out untouched.
  if (store == nullptr || IsFailure(AnnotStore_GetEntry(store, index, 0, &e))) return false;
  out->start = e.start;
  out->length = e.length;
  out->attribute1 = e.attribute1;
  out->colour = e.attribute2;
  // The sizes are the ones the store filled in, and a null text becomes an empty string. Both
  // buffers are freed after copying, so *out owns its own texts.
  out->text.assign(e.text1 != nullptr ? e.text1 : "", e.text1Size);
  out->note.assign(e.text2 != nullptr ? e.text2 : "", e.text2Size);
  Engine_Free(e.text1);
  Engine_Free(e.text2);
  return true;
}

std::vector<AnnotationAsRead> Annotation_ReadAll(AnnotStore* store) {
  std::vector<AnnotationAsRead> out;
  std::uint16_t count = 0;
  if (store == nullptr || IsFailure(AnnotStore_GetCount(store, &count))) return out;
  for (std::uint16_t i = 0; i < count; ++i) {
    AnnotationAsRead a;
    // Reading stops at the first entry that fails, so the result is a leading part of the store.
    if (!Annotation_Read(store, i, &a)) break;
    out.push_back(std::move(a));
  }
  return out;
}

void Annotation_TellNotStored(StatusCode status, const AnnotationTeller& teller) {
  if (teller.prompter == nullptr) return;
  // The file path is converted to UTF-8 for the message arguments.
  const StoreMessage m =
      Store_Message(StoreTarget::kAnnotations, Store_Failure(status, Utf8(teller.file)));
  teller.prompter->Tell(m.id, m.arguments, Prompter::Icon::Exclamation);
}

namespace {

// Makes a change of the annotation read as asRead until it is made, the user
// declines, or it fails. attempt answers kOk (made), kAnnotStoreNoEntry or
// kAnnotStoreNoteChanged (not found as read: nothing written), or its
// failure (told). An annotation whose note another window changed is shown
// with that note and, on Yes to the question overNote, changed again over
// that note only; one no longer there goes to gone, which answers the result.
bool ChangeAsRead(AnnotStore* store, const AnnotationAsRead& asRead, const AnnotationTeller& teller,
                  std::uint32_t overNote,
                  const std::function<StatusCode(const AnnotEntry& key)>& attempt,
                  const std::function<bool(const std::string& name)>& gone) {
  if (store == nullptr) return false;
  // The name is taken once from the excerpt as read and is used in every question of the loop.
  const std::string name = Shown(asRead.text, teller.charset, kNamedChars);
  AnnotationAsRead read = asRead;
  for (;;) {
    // The key is rebuilt from read on each pass, so after a Yes the next try is keyed on the note
    // just shown. If that note has changed again, the loop asks again.
    const StatusCode status = attempt(Key(read));
    if (status == kOk) return true;
    // Any status other than the two not-found answers is a real failure: it is told and the loop
    // ends.
    if (status != kAnnotStoreNoEntry && status != kAnnotStoreNoteChanged) {
      Annotation_TellNotStored(status, teller);
      return false;
    }
    std::string now;
    // When neither the old note nor any other is found at the range, the callback decides the
    // result.
    if (!NoteNow(store, read, &now)) return gone(name);
    if (teller.prompter == nullptr ||
        !teller.prompter->Ask(overNote, {name, Shown(now, teller.charset, kNoteChars)}))
      return false;
    read.note = now;
  }
}

}  // namespace

bool Annotation_StoreEdit(AnnotStore* store, const AnnotationAsRead& asRead,
                          const AnnotationAsRead& edited, const AnnotationTeller& teller) {
  // The stored content comes from edited on every try; only the key's note changes between tries.
  const AnnotEntry content = Content(edited);
  return ChangeAsRead(
      store, asRead, teller, StringId::AnnotationNoteChanged,
      [&](const AnnotEntry& key) { return AnnotStore_UpdateEntryAsRead(store, &key, &content); },
      [&](const std::string& name) {
        if (teller.prompter == nullptr ||
            !teller.prompter->Ask(StringId::AnnotationGoneAddAgain, {name}))
          return false;
        AnnotEntry again = content;
        // The entry is added again at the range it had when read, whatever range edited holds.
        again.start = asRead.start;
        again.length = asRead.length;
        const StatusCode added = AnnotStore_AddEntry(store, &again);
        if (IsFailure(added)) Annotation_TellNotStored(added, teller);
        // True only when the add succeeded; a failed add has already been told.
        return !IsFailure(added);
      });
}

bool Annotation_StoreDelete(AnnotStore* store, const AnnotationAsRead& asRead,
                            const AnnotationTeller& teller) {
  return ChangeAsRead(
      store, asRead, teller, StringId::AnnotationNoteChangedDelete,
      [&](const AnnotEntry& key) {
        std::uint32_t missed = 0;
        const StatusCode status = AnnotStore_DeleteEntriesAsRead(store, &key, 1, &missed);
        // A delete that succeeds but misses its single key becomes kAnnotStoreNoEntry.
        // ChangeAsRead then looks up the note now stored and asks, as for a changed note.
        return IsFailure(status) || missed == 0 ? status : kAnnotStoreNoEntry;
      },
      [&](const std::string& name) {
        // For a delete, a vanished annotation is only told about, never recreated, and the result
        // is false.
        if (teller.prompter != nullptr)
          teller.prompter->Tell(StringId::AnnotationGoneNotDeleted, {name},
                                Prompter::Icon::Exclamation);
        return false;
      });
}

bool Annotation_StoreDeleteShown(AnnotStore* store, const std::vector<AnnotationAsRead>& shown,
                                 const AnnotationTeller& teller) {
  if (store == nullptr) return false;
  // All keys go into one call, so the deletion is a single change. Entries whose range or note no
  // longer match count as missed and do not fail it.
  std::vector<AnnotEntry> keys;
  keys.reserve(shown.size());
  for (const AnnotationAsRead& a : shown)
    keys.push_back(Key(a));
  std::uint32_t missed = 0;
  const StatusCode status = AnnotStore_DeleteEntriesAsRead(
      store, keys.data(), static_cast<std::uint32_t>(keys.size()), &missed);
  if (IsFailure(status)) {
    Annotation_TellNotStored(status, teller);
    return false;
  }
  // e.g. three shown and one changed elsewhere: two are deleted, the user is told "1", and the
  // result is still true.
  if (missed > 0 && teller.prompter != nullptr)
    teller.prompter->Tell(StringId::AnnotationsLeftAsChanged, {std::to_string(missed)},
                          Prompter::Icon::Exclamation);
  return true;
}
