// An open document: the engine objects of one open document file (file
// stream, record database, document handler), its local settings in the
// settings store, and its display values and text encoding.
//
// KelpoDoc::OpenDocumentState fills a DocOpenState: the file is opened for
// reading, the handler classes are probed in a fixed order (native, 'RaZo',
// Palm Doc: the first that claims the file as its own; otherwise the plain
// text handler must accept it), the handler opens the file and runs its
// background steps to the end (text of which nothing can be read is refused
// as damaged), and the document's local settings are opened (created when
// missing) and read. A failure leaves the state empty with every engine
// object it made released, and tells the user what the Prompter shows for it.
//
// A DocOpenState owns what it holds; moving it moves ownership (an adopted
// state is never released by its former holder). Release destroys the
// handler, closes the local settings (deleting them when they were not to be
// saved, else moving the document to the front of the recent list), closes
// the record database and the stream.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/prefs.h"
#include "app/core/store_failure.h"
#include "engine/runtime/core.h"
#include "engine/stores/settings_store.h"

// What a document tells or asks the user (why it cannot be opened, whether
// to keep its settings). The main window shows message boxes; tests script
// the answers.
class Prompter {
 public:
  enum class Icon { Exclamation, Question, Error };
  virtual ~Prompter() = default;
  // An OK box with the text of a string.
  virtual void Message(std::uint32_t stringId, Icon icon) = 0;
  // An OK box with the text of a string whose %s are the arguments, in order
  // (UTF-8). Without an override, the text as it stands.
  virtual void Tell(std::uint32_t stringId, const std::vector<std::string>& arguments, Icon icon) {
    (void)arguments;
    Message(stringId, icon);
  }
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(std::uint32_t stringId) = 0;
  // A Yes/No question with the text of a string whose %s are the arguments,
  // filled as Tell fills them. Without an override, AskYesNo.
  virtual bool Ask(std::uint32_t stringId, const std::vector<std::string>& arguments) {
    (void)arguments;
    return AskYesNo(stringId);
  }
};

// What every document shares: the live preferences, the settings store (null
// when it could not be opened) and the prompter.
struct DocContext {
  const Preferences* prefs = nullptr;
  EngineObject* store = nullptr;
  Prompter* prompter = nullptr;
};

// What tells one record-database document from another, whoever saved it
// last: its header's name, creation date, type and creator, and a digest of
// its first text record, which no store changes (attributes, version, dates
// and the records of bookmarks and settings change with saves).
struct DocIdentity {
  bool known = false;
  std::array<std::uint8_t, 44> bytes{};  // header bytes 0-31, 36-39 and 60-67
  bool hasText = false;                  // record 1 was there to digest
  std::uint32_t text = 0;                // CRC-32 of record 1
};
// Whether `now` is the document `opened` was: the same header fields and, when
// the document had a text record when opened, the same one.
bool DocOpen_SameDocument(const DocIdentity& opened, const DocIdentity& now) noexcept;

struct DocOpenState {
  EngineObject* container = nullptr;  // record database; null for plain text
  EngineObject* stream = nullptr;     // the document file
  EngineObject* reader = nullptr;     // the handler; non-null: a document is open
  LocalSettings localSettings{};      // zero when none is open
  bool settingsNotSaved = false;      // release deletes the local settings
  bool readOnly = true;               // the file cannot be written (or is unknown)
  std::uint16_t locationFlags = 0;
  std::uint16_t displayFlags = 0;
  std::uint16_t displayExtra = 0;
  bool encodingGiven = false;  // the document names its encoding
  std::uint32_t encoding = 0;  // MIBenum of the document's 8-bit text
  std::uint16_t colourTheme = 0;
  std::uint32_t openMode = 0;  // 0 read, 1 read and write
  DocIdentity identity;        // of the document opened
  StatusCode probeResult = kOk;
  EngineObject* handlerClass = nullptr;

  DocOpenState() = default;
  DocOpenState(DocOpenState&& other) noexcept;
  DocOpenState& operator=(DocOpenState&& other) noexcept;
  DocOpenState(const DocOpenState&) = delete;
  DocOpenState& operator=(const DocOpenState&) = delete;
  ~DocOpenState();

  // The store the local settings belong to (set by whoever opened them).
  EngineObject* settingsStore = nullptr;
};

// Why an open failed, for a caller that tells the user itself.
struct DocOpenFailure {
  std::uint32_t message = 0;  // the string the prompter would show; 0 for none
  StatusCode status = kOk;    // the failing answer
};

// One change to store in a file (see KelpoDoc::StoreInDocument); made again
// when another writer saved first, so it looks entries up by name.
using DocChange = std::function<StatusCode()>;

// One open document: its path and its open state.
class KelpoDoc {
 public:
  explicit KelpoDoc(const DocContext& context) : context_(context) { InitOpenState(&state_); }
  ~KelpoDoc() { ReleaseOpenState(&state_); }
  KelpoDoc(const KelpoDoc&) = delete;
  KelpoDoc& operator=(const KelpoDoc&) = delete;

  // Opens path into the document's own state (replacing what it held); false
  // leaves the document as it was. With failure given, a failure is handed
  // back there instead of being shown.
  bool OnOpenDocument(const std::u16string& path, DocOpenFailure* failure = nullptr);
  // Fills state from the file at path; false leaves it empty.
  bool OpenDocumentState(DocOpenState* state, const std::u16string& path,
                         DocOpenFailure* failure = nullptr);
  // Releases the document's state, takes source over and names the document.
  void AdoptOpenState(DocOpenState&& source, const std::u16string& path);
  void InitOpenState(DocOpenState* state) const;
  void ReleaseOpenState(DocOpenState* state) const;
  // Reopens the file in mode 0 (read) or 1 (read and write) and gives the
  // handler the new source. False for mode 1 on a read-only file, without a
  // handler, or when the file cannot be opened again. When the handler
  // refuses the new source it is given the file again in its old mode (the
  // document stays as it was); only when that fails too is it released. A
  // failed reopen for writing is told to the user.
  bool ReopenFile(std::uint32_t mode, bool force, bool ignoreErrors);

  // Stores one change in the document file as the file is now. The file's
  // writers' turn is taken first and held to the end, so no other writer
  // that takes turns saves in between: the file is opened afresh for writing
  // (with every save that other windows and programs made since it was
  // read), `change` is made on it through the handler, and the database is
  // committed at once; the document then reads the file as saved. Should a
  // program that takes no turns replace the file meanwhile, the change is
  // made again on what it put there, when that is still this document. The
  // change's own failure is answered as it is, untold (the caller says what
  // it means). A store that fails is told to the user once the turn is let
  // go (Store_Message) and answered: kFileSysGone when the document was
  // moved or deleted since it was opened (its old name is not made again),
  // kFileSysChanged when another document now stands at its path (not
  // written), kFileSysAccessDenied when the file became read-only,
  // kStoreKindNotKept for a plain text file, which keeps no bookmarks of its
  // own, kFileSysBusy when another writer held its turn without progress,
  // kFileSysCancelled when the user ended the wait for it, kFileSysNoTurn
  // when the book's folder cannot hold the turn, kFailed when the file
  // cannot be written (the system's reason told).
  StatusCode StoreInDocument(const DocChange& change);
  // The same for the document's local settings, under the settings file's
  // turn: the settings file is opened afresh, handed to the text view (which
  // finds its user list there and keeps its own place), changed and
  // committed at once, then opened again for what the view reads next.
  // Settings that could not be opened before are opened now; settings that
  // cannot be had at all are told (kFailed), as is every failed store, after
  // the turn: the store's answer.
  StatusCode StoreInSettings(EngineObject* textView, const DocChange& change);

  // Whether the document shown is still the file at its path: kOk;
  // kFileSysGone when nothing is there (moved or deleted since it was
  // opened); kFileSysChanged when another document stands there (judged by
  // the identity of a record database; a plain text file by its presence
  // alone). Nothing of this window's is stored under the name otherwise.
  StatusCode StillAtPath() const;

  // Reads the document file and the local settings again when another
  // writer stored into them since this document last read them (the file at
  // the path is another one, or of another size), so that what is shown next
  // (a list of bookmarks, the Bookmarks menu) is the file as stored. A file
  // that another document took the place of, or that cannot be read again,
  // keeps what was read.
  void ReadStoredAgain(EngineObject* textView);

  DocOpenState& state() { return state_; }
  const std::u16string& path() const { return path_; }
  const DocContext& context() const { return context_; }

 private:
  void LoadLocalSettings(DocOpenState* state, const std::u16string& path) const;
  // The steps of ReopenFile: the file's stream (and record database) in a
  // mode, given to the handler in place of its source.
  // With why given, a source that is another document (not the one opened)
  // is refused with *why kFileSysChanged.
  bool SwapSource(std::uint32_t mode, bool ignoreErrors, StatusCode* why = nullptr);
  bool OpenSource(std::uint32_t mode, EngineObject** stream, EngineObject** container,
                  StatusCode* why = nullptr) const;
  // The stores' work under the file's turn; a failure to tell is left in
  // *failure, told by the caller once the turn is let go.
  StatusCode StoreInDocumentTurn(const DocChange& change, StoreFailure* failure);
  StatusCode StoreInSettingsTurn(EngineObject* textView, const DocChange& change,
                                 StoreFailure* failure);
  // Tells why a store failed; answers the status to give.
  StatusCode TellNotStored(StoreTarget target, const StoreFailure& failure) const;
  // Commits the database opened for writing and gives the handler the same
  // stream, which now reads the file as saved (or, when the save was
  // refused, as it read before), in mode 0. The commit's answer.
  StatusCode CommitSource();
  // Reopens the local settings from their file; false when they cannot be.
  bool ReopenSettings(EngineObject* textView);
  static void CloseSource(EngineObject* container, EngineObject* stream);
  bool Attach(EngineObject* stream, EngineObject* container);

  DocContext context_;
  DocOpenState state_;
  std::u16string path_;
};

// The handler classes in probe order, skipping those not registered: the
// record-database formats first, the plain-text handler last.
int DocOpen_ProbeOrder(EngineObject* out[4]) noexcept;
// The most text a handler gives at one position (DocHandlerOps::getText).
constexpr std::uint32_t kDocTextWindow = 4096;
// The first position at or after `from` where the handler gives text: from
// itself unless the text there cannot be read (a damaged part of the
// document). False when no text from there to its end can be read; a
// position at or past the end is its own answer.
bool DocOpen_FirstReadable(EngineObject* reader, std::uint32_t from, std::uint32_t* at) noexcept;
// The end of the text from `from` on that can be read: the first position
// in [from, to) where it cannot, else to.
std::uint32_t DocOpen_ReadableEnd(EngineObject* reader, std::uint32_t from,
                                  std::uint32_t to) noexcept;
// Hands the text of [from, to) that can be read to `piece`, in order, a
// window at a time; text that cannot be read (a damaged part of the
// document) is passed over and *skipped set. Answers the first failure of
// piece, else kOk.
using DocTextPiece = std::function<StatusCode(const std::uint8_t* text, std::uint32_t length)>;
StatusCode DocOpen_ReadableText(EngineObject* reader, std::uint32_t from, std::uint32_t to,
                                const DocTextPiece& piece, bool* skipped);
// Whether the file is claimed by a format the engine knows but whose handler
// is not registered.
bool DocOpen_IsUnregisteredFormat(EngineObject* stream) noexcept;
