#include "app/core/doc_open.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "app/core/store_failure.h"
#include "app/core/strings.h"
#include "engine/formats/doc_charset.h"
#include "engine/formats/doc_handler.h"
#include "engine/formats/native_doc.h"
#include "engine/formats/palm_doc.h"
#include "engine/formats/razo_doc.h"
#include "engine/runtime/checksum.h"
#include "engine/runtime/db_file.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/path.h"
#include "engine/runtime/stream.h"
#include "engine/view/text_view.h"

namespace {

const DocHandlerOps& Handler(const EngineObject* o) {
  return OpsOf<DocHandlerOps>(o);
}
const SettingsOps& Store(const EngineObject* o) {
  return OpsOf<SettingsOps>(o);
}

// Releases everything the state holds, in the order the objects depend on
// each other, and leaves the pointers null. Changes were stored as they were
// made: nothing of the release is worth telling, and the state is being
// dropped.
void Release(DocOpenState* s) {
  if (s->reader != nullptr) (void)Handler(s->reader).destroy(s->reader);
  s->reader = nullptr;
  if (s->settingsStore != nullptr && s->localSettings.db != nullptr) {
    const std::uint32_t mode = s->settingsNotSaved ? kSettingsCloseDelete : kSettingsCloseRecent;
    (void)Store(s->settingsStore).closeDocument(s->settingsStore, &s->localSettings, mode);
  }
  s->localSettings = LocalSettings{};
  if (s->container != nullptr) (void)OpsOf<DbFileOps>(s->container).close(s->container);
  s->container = nullptr;
  if (s->stream != nullptr) (void)StreamOf(s->stream).close(s->stream);
  s->stream = nullptr;
}

// How often a change is made again on a file that a program taking no turns
// replaced meanwhile, before the store gives up. Writers that take turns
// never make a change go again.
constexpr int kStoreAttempts = 8;

// access(2) of a document's path: 0, or the errno value (EINVAL for a path
// that has no system form).
int PathAccess(const std::u16string& path, int mode) {
  NativePath native;
  if (!Path_ToNative(path.c_str(), static_cast<std::uint32_t>(path.size()), &native)) return EINVAL;
  return access(native.c_str(), mode) == 0 ? 0 : errno;
}

// A file is writable when this process may write it and its permissions do
// not mark it read-only for everyone (root may write anything, but a file
// that nobody may write is one its owner made read-only).
bool Writable(const std::u16string& path) {
  return FileSys_CheckWritable(path.c_str()) == kOk;
}

std::string Utf8(const char16_t* path) {
  NativePath native;
  const std::uint32_t n = Path_Length(path, kPathMax);
  if (n > kPathMax || !Path_ToNative(path, n, &native)) return std::string();
  return native.c_str();
}

// The identity of the record database a stream reads (unknown when it has
// no whole header).
DocIdentity ReadIdentity(EngineObject* stream) {
  std::array<std::uint8_t, kDbHeaderSize> header{};
  DocIdentity identity;
  if (stream == nullptr || Stream_ReadExact(stream, 0, header.data(), kDbHeaderSize) != kOk)
    return identity;
  identity.known = true;
  std::memcpy(identity.bytes.data(), header.data(), 32);           // name
  std::memcpy(identity.bytes.data() + 32, header.data() + 36, 4);  // created
  std::memcpy(identity.bytes.data() + 36, header.data() + 60, 8);  // type, creator
  // Record 1, the first text record, from the record list (offsets of
  // records 1 and 2, or the file's end), a bounded piece of it.
  const std::uint32_t count = (std::uint32_t{header[76]} << 8) | header[77];
  std::array<std::uint8_t, 16> entries{};
  std::uint32_t size = 0;
  if (count < 2 || StreamOf(stream).getSize(stream, &size) != kOk ||
      Stream_ReadExact(stream, kDbHeaderSize + 8, entries.data(), count > 2 ? 16 : 8) != kOk)
    return identity;
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{entries[at]} << 24) | (std::uint32_t{entries[at + 1]} << 16) |
           (std::uint32_t{entries[at + 2]} << 8) | entries[at + 3];
  };
  const std::uint32_t from = be32(0);
  const std::uint32_t to = count > 2 ? be32(8) : size;
  if (from >= to || to > size) return identity;
  constexpr std::uint32_t kDigested = 65536;
  std::vector<std::uint8_t> text(std::min(to - from, kDigested));
  if (Stream_ReadExact(stream, from, text.data(), static_cast<std::uint32_t>(text.size())) != kOk)
    return identity;
  if (Checksum_Crc32(&ChecksumModule, text.data(), static_cast<std::uint32_t>(text.size()),
                     &identity.text) != kOk)
    return identity;
  identity.hasText = true;
  return identity;
}

}  // namespace

bool DocOpen_SameDocument(const DocIdentity& opened, const DocIdentity& now) noexcept {
  return opened.known == now.known && opened.bytes == now.bytes &&
         (!opened.hasText || (now.hasText && opened.text == now.text));
}

namespace {

StatusCode OpenFile(const std::u16string& path, std::uint32_t type, EngineObject** stream) {
  std::u16string buffer = path;
  buffer.resize(std::max<std::size_t>(buffer.size() + 1, kPathBufferSize), u'\0');
  return OpsOf<FileSysOps>(g_FileSysModule)
      .open(g_FileSysModule, buffer.data(), static_cast<std::uint32_t>(buffer.size()), type,
            stream);
}

}  // namespace

DocOpenState::DocOpenState(DocOpenState&& other) noexcept {
  *this = std::move(other);
}

DocOpenState& DocOpenState::operator=(DocOpenState&& other) noexcept {
  if (this == &other) return *this;
  Release(this);
  container = std::exchange(other.container, nullptr);
  stream = std::exchange(other.stream, nullptr);
  reader = std::exchange(other.reader, nullptr);
  localSettings = std::exchange(other.localSettings, LocalSettings{});
  settingsNotSaved = other.settingsNotSaved;
  readOnly = other.readOnly;
  locationFlags = other.locationFlags;
  displayFlags = other.displayFlags;
  displayExtra = other.displayExtra;
  encodingGiven = other.encodingGiven;
  encoding = other.encoding;
  colourTheme = other.colourTheme;
  openMode = other.openMode;
  identity = other.identity;
  probeResult = other.probeResult;
  handlerClass = other.handlerClass;
  settingsStore = other.settingsStore;
  return *this;
}

DocOpenState::~DocOpenState() {
  Release(this);
}

namespace {

// The record-database formats in probe order: the module-table entry and the
// class the engine has built in for it.
struct DatabaseFormat {
  EngineObject** entry;
  EngineObject* builtIn;
};
const DatabaseFormat kDatabaseFormats[] = {
    {&g_NativeDocModule, &NativeDocModule},
    {&g_RaZoDocModule, &RaZoDocModule},
    {&g_PalmDocModule, &PalmDocModule},
};

}  // namespace

int DocOpen_ProbeOrder(EngineObject* out[4]) noexcept {
  int n = 0;
  for (const DatabaseFormat& f : kDatabaseFormats)
    if (*f.entry != nullptr) out[n++] = *f.entry;
  if (g_TextDocModule != nullptr) out[n++] = g_TextDocModule;
  return n;
}

bool DocOpen_IsUnregisteredFormat(EngineObject* stream) noexcept {
  for (const DatabaseFormat& f : kDatabaseFormats) {
    if (*f.entry != nullptr) continue;
    const StatusCode s =
        OpsOf<DocHandlerOps>(f.builtIn).command(f.builtIn, DocCommand::ProbeStream, stream, 0);
    if (s == kDocProbeMine) return true;
  }
  return false;
}

bool DocOpen_FirstReadable(EngineObject* reader, std::uint32_t from, std::uint32_t* at) noexcept {
  const DocHandlerOps& h = Handler(reader);
  std::uint32_t length = 0;
  if (IsFailure(h.getTextLength(reader, &length))) return false;
  auto readable = [&](std::uint32_t p) {
    const std::uint8_t* text = nullptr;
    std::uint32_t got = 1;
    return !IsFailure(h.getText(reader, p, &text, &got)) && text != nullptr && got > 0;
  };
  // A handler gives its text in windows of at most kDocTextWindow bytes: one
  // that cannot be read is passed a window at a time. From the first
  // position that reads, the text before it is taken back as far as it
  // reads, for windows that do not start at multiples of the window.
  std::uint64_t p = from;
  while (p < length && !readable(static_cast<std::uint32_t>(p)))
    p = (p / kDocTextWindow + 1) * kDocTextWindow;
  if (from < length && p >= length) return false;
  auto found = static_cast<std::uint32_t>(p);  // from, or a position below the length
  while (found > from) {
    const std::uint8_t* text = nullptr;
    std::uint32_t got = found - from;
    if (IsFailure(h.getTextBefore(reader, found, &text, &got)) || text == nullptr || got == 0)
      break;
    found -= std::min(got, found - from);
  }
  *at = found;
  return true;
}

namespace {

// Reads on from p, handing each window to piece, until `to` or text that
// cannot be read; answers where it stopped (or the failure of piece).
StatusCode ReadOn(EngineObject* reader, std::uint32_t to, const DocTextPiece& piece,
                  std::uint64_t* p) {
  const DocHandlerOps& h = Handler(reader);
  while (*p < to) {
    const auto at = static_cast<std::uint32_t>(*p);
    const std::uint8_t* text = nullptr;
    std::uint32_t got = std::min(kDocTextWindow, to - at);
    if (IsFailure(h.getText(reader, at, &text, &got)) || text == nullptr || got == 0) break;
    got = std::min(got, to - at);
    if (piece) {
      if (const StatusCode s = piece(text, got); IsFailure(s)) return s;
    }
    *p += got;
  }
  return kOk;
}

}  // namespace

std::uint32_t DocOpen_ReadableEnd(EngineObject* reader, std::uint32_t from,
                                  std::uint32_t to) noexcept {
  std::uint64_t p = from;
  (void)ReadOn(reader, to, nullptr, &p);  // no piece: cannot fail
  return static_cast<std::uint32_t>(p);
}

StatusCode DocOpen_ReadableText(EngineObject* reader, std::uint32_t from, std::uint32_t to,
                                const DocTextPiece& piece, bool* skipped) {
  *skipped = false;
  std::uint64_t p = from;
  while (p < to) {
    std::uint32_t at = 0;
    if (!DocOpen_FirstReadable(reader, static_cast<std::uint32_t>(p), &at) || at >= to) {
      *skipped = true;  // nothing more reads
      break;
    }
    if (at != p) *skipped = true;
    p = at;
    if (const StatusCode s = ReadOn(reader, to, piece, &p); IsFailure(s)) return s;
    // Text said to read that gives nothing is passed over a window at a
    // time, as FirstReadable passes text that cannot be read.
    if (p == at && p < to) {
      *skipped = true;
      p = (p / kDocTextWindow + 1) * kDocTextWindow;
    }
  }
  return kOk;
}

void KelpoDoc::InitOpenState(DocOpenState* s) const {
  *s = DocOpenState{};
  s->settingsStore = context_.store;
  if (context_.prefs != nullptr) {
    s->locationFlags = context_.prefs->defaultLocationFlags();
    s->displayFlags = context_.prefs->defaultDisplayFlags();
    s->displayExtra = context_.prefs->defaultDisplayExtra();
  }
}

void KelpoDoc::ReleaseOpenState(DocOpenState* s) const {
  Release(s);
  InitOpenState(s);
}

bool KelpoDoc::OnOpenDocument(const std::u16string& path, DocOpenFailure* failure) {
  DocOpenState opened;
  if (!OpenDocumentState(&opened, path, failure)) return false;
  AdoptOpenState(std::move(opened), path);
  return true;
}

void KelpoDoc::AdoptOpenState(DocOpenState&& source, const std::u16string& path) {
  ReleaseOpenState(&state_);
  state_ = std::move(source);
  path_ = path;
}

bool KelpoDoc::OpenDocumentState(DocOpenState* s, const std::u16string& path,
                                 DocOpenFailure* failure) {
  InitOpenState(s);
  s->readOnly = !Writable(path);
  s->openMode = 0;
  if (failure != nullptr) *failure = DocOpenFailure{};
  const StatusCode streamOpened = OpenFile(path, kFileOpenRead, &s->stream);
  if (IsFailure(streamOpened)) {
    s->stream = nullptr;
    if (failure != nullptr) failure->status = streamOpened;
    return false;
  }
  auto fail = [&](std::uint32_t message, StatusCode status = kFailed) {
    if (failure != nullptr) {
      failure->message = message;
      failure->status = status;
    } else if (message != 0 && context_.prompter != nullptr) {
      context_.prompter->Message(message, Prompter::Icon::Exclamation);
    }
    ReleaseOpenState(s);
    return false;
  };

  // The first class that claims the file as its own wins; the plain-text
  // handler, last, only has to accept it as text.
  EngineObject* classes[4];
  const int count = DocOpen_ProbeOrder(classes);
  EngineObject* chosen = nullptr;
  StatusCode answer = kOk;
  for (int i = 0; i < count && chosen == nullptr; ++i) {
    const bool text = classes[i] == g_TextDocModule;
    // A document of a format whose handler is not registered is refused,
    // never shown as if it were text.
    if (text && DocOpen_IsUnregisteredFormat(s->stream)) break;
    const StatusCode want = text ? kDocProbeText : kDocProbeMine;
    const StatusCode got =
        Handler(classes[i]).command(classes[i], DocCommand::ProbeStream, s->stream, 0);
    if (got == want) {
      chosen = classes[i];
      answer = got;
    }
  }
  if (chosen == nullptr) return fail(StringId::UnsupportedFormat);

  const bool database = chosen != g_TextDocModule;
  const StatusCode created = Handler(chosen).create(chosen, &s->reader);
  if (IsFailure(created)) {
    s->reader = nullptr;
    return fail(0, created);
  }
  EngineObject* source = s->stream;
  if (database) {
    const StatusCode read =
        OpsOf<DbFileOps>(g_DbFileModule).open(g_DbFileModule, s->stream, 0, &s->container);
    if (IsFailure(read)) {
      s->container = nullptr;
      return fail(0, read);
    }
    source = s->container;
    s->identity = ReadIdentity(s->stream);
  }
  s->handlerClass = chosen;
  s->probeResult = answer;
  const StatusCode opened = Handler(s->reader).command(
      s->reader, database ? DocCommand::OpenDatabase : DocCommand::AttachStream, source, 0);
  if (IsFailure(opened)) {
    if (opened == kDocNewerVersion) return fail(StringId::NeedsNewerVersion, opened);
    if (opened == kCancelled) return fail(0, opened);
    return fail(StringId::CannotOpenCorrupt, opened);
  }

  // The handler's background work runs to its end before the document shows.
  for (;;) {
    const StatusCode step = Handler(s->reader).backgroundStep(s->reader);
    if (step == kDocStepDone) break;
    if (IsFailure(step)) return fail(0, step);
  }
  // Text of which nothing can be read would show as an empty page with
  // nothing said: such a document is damaged. Text that can be read
  // somewhere opens; the view starts where it reads.
  std::uint32_t textLength = 0, readable = 0;
  if (!IsFailure(Handler(s->reader).getTextLength(s->reader, &textLength)) && textLength > 0 &&
      !DocOpen_FirstReadable(s->reader, 0, &readable))
    return fail(StringId::CannotOpenCorrupt, kDocMalformed);

  LoadLocalSettings(s, path);

  std::uint16_t charset = 0;
  if (Handler(s->reader).control(s->reader, DocControl::DocumentCharset, 0, &charset) == kOk &&
      charset != 0) {
    s->encoding = charset;
    s->encodingGiven = true;
  } else {
    s->encodingGiven = false;
    // Nothing chosen for this document: the program's default, unless the
    // text itself shows that it is in another charset.
    if (s->encoding == 0 && context_.prefs != nullptr)
      s->encoding = DocText_DefaultCharset(s->reader, context_.prefs->defaultEncoding());
  }
  return true;
}

// Never fails the open: without settings the document keeps the defaults.
void KelpoDoc::LoadLocalSettings(DocOpenState* s, const std::u16string& path) const {
  EngineObject* store = context_.store;
  if (store == nullptr) return;
  // A first sight of a document with a category tag puts it in that
  // category; most documents have none, which is no failure.
  (void)Store(store).assignCategoryFromDocument(store, path.c_str(), nullptr, nullptr);
  if (IsFailure(Store(store).openDocument(store, path.c_str(), 1, &s->localSettings))) {
    s->localSettings = LocalSettings{};
    s->colourTheme = 0;
    return;
  }
  std::uint16_t location = 0, display = 0, extra = 0, theme = 0;
  std::uint32_t encoding = 0;
  if (IsFailure(Store(store).getDocumentState(store, &s->localSettings, &location, &display, &extra,
                                              &encoding, &theme))) {
    s->encoding = 0;
    s->colourTheme = 0;  // never saved: the preferences' display words stay
    return;
  }
  s->locationFlags = location;
  s->displayFlags = display;
  s->displayExtra = extra;
  s->encoding = encoding;
  s->colourTheme = theme;
}

bool KelpoDoc::ReopenFile(std::uint32_t mode, bool force, bool ignoreErrors) {
  DocOpenState& s = state_;
  if ((mode == 1 && s.readOnly) || s.reader == nullptr) return false;
  if (mode == s.openMode && !force) return true;
  const bool reopened = SwapSource(mode, ignoreErrors);
  if (!reopened && mode == 1 && context_.prompter != nullptr)
    context_.prompter->Message(StringId::CannotReopenForWriting, Prompter::Icon::Exclamation);
  return reopened;
}

bool KelpoDoc::SwapSource(std::uint32_t mode, bool ignoreErrors, StatusCode* why) {
  DocOpenState& s = state_;
  // The new source is opened before the handler lets go of the old one: a
  // file that cannot be opened again leaves the document as it was (the view
  // still draws from its handler).
  EngineObject* stream = nullptr;
  EngineObject* container = nullptr;
  if (!OpenSource(mode, &stream, &container, why)) return false;
  auto dropNew = [&] {
    CloseSource(container, stream);
    return false;
  };
  if (IsFailure(Handler(s.reader).command(s.reader, DocCommand::Close, nullptr, 0)) &&
      !ignoreErrors)
    return dropNew();
  if (s.container != nullptr) {
    if (IsFailure(OpsOf<DbFileOps>(s.container).close(s.container)) && !ignoreErrors)
      return dropNew();
    s.container = nullptr;
  }
  if (s.stream != nullptr) {
    if (IsFailure(StreamOf(s.stream).close(s.stream)) && !ignoreErrors) return dropNew();
    s.stream = nullptr;
  }
  if (Attach(stream, container)) {
    s.openMode = mode;
    return true;
  }
  // The handler refused the new source: it reads the file again in the mode
  // it had, so the document stays as it was.
  CloseSource(container, stream);
  if (OpenSource(s.openMode, &stream, &container)) {
    if (Attach(stream, container)) return false;
    CloseSource(container, stream);
  }
  // Neither source can be read: the document is closed.
  (void)Handler(s.reader).destroy(s.reader);
  s.reader = nullptr;
  return false;
}

StatusCode KelpoDoc::TellNotStored(StoreTarget target, const StoreFailure& failure) const {
  if (context_.prompter != nullptr) {
    const StoreMessage m = Store_Message(target, failure);
    context_.prompter->Tell(m.id, m.arguments, Prompter::Icon::Exclamation);
  }
  const StatusCode s = failure.status;
  const bool named = s == kFileSysGone || s == kFileSysBusy || s == kFileSysChanged ||
                     s == kFileSysAccessDenied || s == kFileSysCancelled || s == kFileSysNoTurn ||
                     s == kStoreKindNotKept;
  return named ? s : kFailed;
}

StatusCode KelpoDoc::StoreInDocument(const DocChange& change) {
  if (state_.reader == nullptr) return kFailed;
  StoreFailure failure;
  const StatusCode stored = StoreInDocumentTurn(change, &failure);
  // Told only now, with the turn let go: a message on show holds up no other
  // writer of the book.
  return IsFailure(failure.status) ? TellNotStored(StoreTarget::kDocument, failure) : stored;
}

StatusCode KelpoDoc::StoreInDocumentTurn(const DocChange& change, StoreFailure* failure) {
  DocOpenState& s = state_;
  const std::string file = Utf8(path_.c_str());
  auto fail = [&](StatusCode status, bool replaced = false) {
    *failure = Store_Failure(status, file, replaced);
    return status;
  };
  // A plain text file keeps no bookmarks of its own.
  if (s.container == nullptr) {
    *failure = Store_Failure(kStoreKindNotKept, file);
    failure->what = "Document and Global";
    return kStoreKindNotKept;
  }
  if (s.readOnly) return fail(kFileSysAccessDenied);
  FileTurnHeld turn;
  if (const StatusCode taken = FileTurn_Take(path_.c_str(), turn.get()); taken != kOk)
    return fail(taken);
  // Judged now, under the turn: the file may have become read-only or gone.
  if (PathAccess(path_, F_OK) == ENOENT) return fail(kFileSysGone);
  if (!Writable(path_)) return fail(kFileSysAccessDenied);
  StatusCode stored = kFailed;
  for (int attempt = 0; attempt < kStoreAttempts; ++attempt) {
    // The file as it is now, with every save made since it was read; another
    // document put at its path is not written.
    StatusCode why = kOk;
    if (!SwapSource(1, false, &why)) {
      if (why == kFileSysChanged) return fail(kFileSysChanged);
      const int err = PathAccess(path_, W_OK);
      if (err == ENOENT) return fail(kFileSysGone);
      *failure = Store_Failure(kFailed, file);
      failure->systemError = err;
      return kFailed;
    }
    const StatusCode changed = change();
    stored = CommitSource();
    if (IsFailure(changed)) return changed;
    if (stored != kFileSysChanged) break;
  }
  return IsFailure(stored) ? fail(stored, true) : kOk;
}

StatusCode KelpoDoc::CommitSource() {
  DocOpenState& s = state_;
  // The handler lets go of the records it holds before the database commits.
  (void)Handler(s.reader).command(s.reader, DocCommand::Close, nullptr, 0);  // always let go
  const StatusCode committed = OpsOf<DbFileOps>(s.container).close(s.container);
  s.container = nullptr;
  EngineObject* container = nullptr;
  if (!IsFailure(OpsOf<DbFileOps>(g_DbFileModule).open(g_DbFileModule, s.stream, 0, &container)) &&
      Attach(s.stream, container)) {
    s.openMode = 0;
    return committed;
  }
  // The file cannot be read again: the document closes.
  if (container != nullptr) (void)OpsOf<DbFileOps>(container).close(container);
  (void)Handler(s.reader).destroy(s.reader);
  s.reader = nullptr;
  return committed;
}

StatusCode KelpoDoc::StillAtPath() const {
  if (PathAccess(path_, F_OK) == ENOENT) return kFileSysGone;
  if (!state_.identity.known) return kOk;
  EngineObject* stream = nullptr;
  if (IsFailure(OpenFile(path_, kFileOpenRead, &stream)))
    return PathAccess(path_, F_OK) == ENOENT ? kFileSysGone : kOk;  // unreadable: not judged
  const bool same = DocOpen_SameDocument(state_.identity, ReadIdentity(stream));
  (void)StreamOf(stream).close(stream);  // read only
  return same ? kOk : kFileSysChanged;
}

namespace {

// The file a stream reads is no longer the one at path: another writer
// stored there since (a file gone is nothing to read again).
bool StoredSince(EngineObject* stream, const char16_t* path) {
  FileSysMark read, now;
  if (stream == nullptr || IsFailure(FileSys_MarkStream(stream, &read)) || !read.known ||
      IsFailure(FileSys_MarkPath(path, &now)))
    return false;
  return !read.SameFileAs(now);
}

}  // namespace

void KelpoDoc::ReadStoredAgain(EngineObject* textView) {
  DocOpenState& s = state_;
  if (s.reader != nullptr && s.container != nullptr && StoredSince(s.stream, path_.c_str()) &&
      StillAtPath() == kOk)
    (void)SwapSource(s.openMode, false);  // one that cannot be read again stays as read
  if (s.settingsStore != nullptr && s.localSettings.db != nullptr &&
      StoredSince(s.localSettings.file, s.localSettings.path))
    (void)ReopenSettings(textView);  // settings that cannot be had again: none shown
}

StatusCode KelpoDoc::StoreInSettings(EngineObject* textView, const DocChange& change) {
  // The settings of the name belong to whatever stands there now.
  if (const StatusCode here = StillAtPath(); here != kOk)
    return TellNotStored(StoreTarget::kDocument, Store_Failure(here, Utf8(path_.c_str())));
  StoreFailure failure;
  const StatusCode stored = StoreInSettingsTurn(textView, change, &failure);
  // Told with the settings file's turn let go.
  if (!IsFailure(failure.status)) return stored;
  (void)TellNotStored(StoreTarget::kSettings, failure);
  return failure.status;
}

StatusCode KelpoDoc::StoreInSettingsTurn(EngineObject* textView, const DocChange& change,
                                         StoreFailure* failure) {
  DocOpenState& s = state_;
  EngineObject* store = s.settingsStore;
  std::array<char16_t, kPathBufferSize> file{};
  bool exists = false;
  auto fail = [&](StatusCode status, bool replaced = false) {
    *failure =
        Store_Failure(status, file[0] != 0 ? Utf8(file.data()) : Utf8(path_.c_str()), replaced);
    return status;
  };
  if (store == nullptr ||
      IsFailure(Settings_FindSettingsFile(store, path_.c_str(), file.data(), &exists)))
    return fail(kFailed);
  FileTurnHeld turn;
  if (const StatusCode taken = FileTurn_Take(file.data(), turn.get()); taken != kOk)
    return fail(taken);
  StatusCode stored = kFailed;
  for (int attempt = 0; attempt < kStoreAttempts; ++attempt) {
    // The settings as they are now, with every save made since they were
    // read (opened afresh, too, when they could not be opened before).
    if (!ReopenSettings(textView)) break;
    const StatusCode changed = change();
    stored = Store(store).closeDocument(store, &s.localSettings, 0);
    const bool reopened = ReopenSettings(textView);
    if (IsFailure(changed)) return changed;
    if (stored != kFileSysChanged || !reopened) break;
  }
  return IsFailure(stored) ? fail(stored, true) : stored;
}

bool KelpoDoc::ReopenSettings(EngineObject* textView) {
  DocOpenState& s = state_;
  EngineObject* store = s.settingsStore;
  // Nothing was changed through the handle since it was opened or committed.
  if (s.localSettings.db != nullptr) (void)Store(store).closeDocument(store, &s.localSettings, 0);
  if (IsFailure(Store(store).openDocument(store, path_.c_str(), 1, &s.localSettings)))
    s.localSettings = LocalSettings{};
  if (textView != nullptr)
    (void)TextView_ReplaceSettingsDatabase(textView, s.localSettings.db);  // names lent: none
  return s.localSettings.db != nullptr;
}

bool KelpoDoc::OpenSource(std::uint32_t mode, EngineObject** stream, EngineObject** container,
                          StatusCode* why) const {
  *stream = *container = nullptr;
  if (IsFailure(OpenFile(path_, mode, stream))) {
    *stream = nullptr;
    return false;
  }
  if (why != nullptr && state_.identity.known &&
      !DocOpen_SameDocument(state_.identity, ReadIdentity(*stream))) {
    (void)StreamOf(*stream).close(*stream);  // another document: nothing read, nothing saved
    *stream = nullptr;
    *why = kFileSysChanged;
    return false;
  }
  if (state_.handlerClass != g_TextDocModule &&
      IsFailure(OpsOf<DbFileOps>(g_DbFileModule).open(g_DbFileModule, *stream, mode, container))) {
    *container = nullptr;
    (void)StreamOf(*stream).close(*stream);  // opened for nothing: nothing to save
    *stream = nullptr;
    return false;
  }
  return true;
}

void KelpoDoc::CloseSource(EngineObject* container, EngineObject* stream) {
  if (container != nullptr) (void)OpsOf<DbFileOps>(container).close(container);
  if (stream != nullptr) (void)StreamOf(stream).close(stream);
}

bool KelpoDoc::Attach(EngineObject* stream, EngineObject* container) {
  DocOpenState& s = state_;
  const StatusCode attached =
      container != nullptr
          ? Handler(s.reader).command(s.reader, DocCommand::ReplaceDatabase, container, 0)
          : Handler(s.reader).command(s.reader, DocCommand::SetStream, stream, 0);
  if (IsFailure(attached)) {
    // Whatever the handler kept of the refused source is let go with it.
    (void)Handler(s.reader).command(s.reader, DocCommand::Close, nullptr, 0);
    return false;
  }
  s.stream = stream;
  s.container = container;
  return true;
}
