// Per-document local settings: the "DSet" database of one document.
#include <sys/file.h>

#include <algorithm>
#include <cstring>

#include "engine/runtime/allocator.h"
#include "engine/runtime/mem_stream.h"
#include "engine/runtime/swap.h"
#include "engine/stores/settings_internal.h"

namespace {

constexpr std::uint8_t kTypeDSet[4] = {'D', 'S', 'e', 't'};
constexpr std::uint8_t kCreatorKelp[4] = {'K', 'e', 'l', 'p'};
constexpr std::uint8_t kTypeNative[4] = {'K', 'D', 'o', 'c'};
// Byte offset, within the first kDbHeaderSize bytes of a document file, where
// Settings_ReadDocumentCategoryTag expects kTypeNative before it opens the file as a database.
constexpr std::uint32_t kNativeTypeOffset = 60;

// A record lent by a database, given back on scope exit.
class LentRecord {
 public:
  // Holds no buffer until Read succeeds, so after a failed or skipped read the destructor gives
  // nothing back.
  explicit LentRecord(EngineObject* db) : db_(db) {}
  ~LentRecord() {
    // Giving back a buffer the database lent cannot fail.
    if (data_) (void)Settings_Db().freeRecordBuffer(db_, data_);
  }
  // On success the lent buffer and its size are kept until the object leaves scope; on failure
  // Data() stays null, which every caller here checks or stops on.
  StatusCode Read(std::uint16_t index) {
    void* buffer = nullptr;
    const StatusCode s = Settings_Db().readRecord(db_, index, &size_, &buffer);
    if (s == kOk) data_ = static_cast<std::uint8_t*>(buffer);
    return s;
  }
  const std::uint8_t* Data() const { return data_; }
  std::uint32_t Size() const { return size_; }

 private:
  EngineObject* db_;
  std::uint8_t* data_ = nullptr;
  std::uint32_t size_ = 0;
};

// The document-record index named by record 0 (0 when none).
std::uint16_t DocRecordIndex(EngineObject* db) {
  // Record 0 is a header whose first two bytes hold its own size big-endian; a size under 16, or a
  // record shorter than 16 bytes, counts as no header. Bytes 2 and 3 hold the document-record
  // index, also big-endian, unlike the little-endian document record itself. Because every failure
  // answers 0, index 0 doubles as "none", and record 0 can never be the document record.
  LentRecord header(db);
  if (header.Read(0) != kOk || header.Size() < 16 || header.Data() == nullptr) return 0;
  if (LoadBE16(header.Data()) < 16) return 0;
  return LoadBE16(header.Data() + 2);
}

// Both the type and the creator must match; a getInfo failure also counts as not a settings
// database.
bool IsSettingsDatabase(EngineObject* db) {
  std::uint8_t type[4], creator[4];
  return Settings_Db().getInfo(db, nullptr, type, creator, nullptr, nullptr, nullptr) == kOk &&
         std::memcmp(type, kTypeDSet, 4) == 0 && std::memcmp(creator, kCreatorKelp, 4) == 0;
}

// Reads the state of an open database (missing parts per the codes).
StatusCode ReadDocState(EngineObject* db, std::uint8_t state[kDocStateSize]) {
  // The state buffer is zero-filled only once a record has parsed; on an earlier error it is left
  // as the caller passed it, so callers that go on after a failure start from a zeroed array.
  if (db == nullptr) return kSettingsNotOpen;
  const std::uint16_t index = DocRecordIndex(db);
  if (index == 0) return kSettingsNoDocRecord;
  LentRecord rec(db);
  StatusCode s = rec.Read(index);
  if (s != kOk) return s;
  SettingsDocRecord parsed;
  if ((s = Settings_ParseDocRecord(rec.Data(), rec.Size(), &parsed)) != kOk) return s;
  // A stored state shorter than kDocStateSize (the parser accepts 32 bytes) reads back with its
  // missing tail as zeros; a longer one is cut to kDocStateSize.
  std::memset(state, 0, kDocStateSize);
  std::memcpy(state, rec.Data() + parsed.stateOffset, std::min(parsed.stateLength, kDocStateSize));
  return kOk;
}

// The whole document record for a path and a state.
StatusCode BuildDocRecord(const char16_t* documentPath, const std::uint8_t state[kDocStateSize],
                          SettingsImage* out) {
  // Settings_TextLength stops one past its limit, so a path with no terminator in its first
  // 0x10000 characters comes back as 0x10000 and is refused here; the length must fit the 16-bit
  // field at byte 4.
  const std::uint32_t n = Settings_TextLength(documentPath, 0xFFFF);
  if (n > 0xFFFF) return kBadArgument;
  // One character above 0xFF makes the whole path two bytes per character; otherwise each
  // character is stored as one byte.
  bool wide = false;
  for (std::uint32_t i = 0; i < n; ++i)
    if (documentPath[i] > 0xFF) wide = true;
  const std::uint32_t pathBytes = wide ? 2 * n : n;
  // The state starts at the next multiple of 4 after the path, which is how
  // Settings_ParseDocRecord finds it again. Were the header 16 bytes, a 5-character narrow path
  // would end at 21 and the state would start at (16+5+3)&~3 = 24.
  const std::uint32_t stateOffset = (kDocRecordHeaderSize + pathBytes + 3) & ~3u;
  StatusCode s = out->Resize(stateOffset + kDocStateSize);
  if (s != kOk) return s;
  std::uint8_t* r = out->Data();
  // Resize zeroes only bytes added past the old size, so the whole record is cleared here to keep
  // the padding between path and state zero.
  std::memset(r, 0, out->Size());
  // Header fields are little-endian: header size, then flag bit 0 for a wide path, then the path
  // length in characters.
  StoreLE16(r, kDocRecordHeaderSize);
  StoreLE16(r + 2, wide ? 1 : 0);
  StoreLE16(r + 4, static_cast<std::uint16_t>(n));
  for (std::uint32_t i = 0; i < n; ++i) {
    if (wide) {
      StoreLE16(r + kDocRecordHeaderSize + 2 * i, documentPath[i]);
    } else {
      r[kDocRecordHeaderSize + i] = static_cast<std::uint8_t>(documentPath[i]);
    }
  }
  std::memcpy(r + stateOffset, state, kDocStateSize);
  return kOk;
}

// Writes bytes over a record through a record stream.
StatusCode WriteRecordBytes(EngineObject* db, std::uint16_t index, std::uint32_t at,
                            const void* bytes, std::uint32_t n) {
  // The record is opened as a stream so bytes can be written at an offset without rebuilding the
  // record.
  EngineObject* rs = nullptr;
  std::uint32_t size = 0;
  StatusCode s = Settings_Db().openRecord(db, index, &size, &rs);
  if (s != kOk) return s;
  s = StreamOf(rs).writeAt(rs, at, bytes, n, nullptr);
  // The stream is closed even when the write failed; the write's error wins over the close's.
  const StatusCode c = StreamOf(rs).close(rs);
  return s != kOk ? s : c;
}

// Writes the whole document record (appending one when record 0 names none).
StatusCode WriteDocRecord(EngineObject* db, const char16_t* documentPath,
                          const std::uint8_t state[kDocStateSize]) {
  SettingsImage rec;
  // The record is built before anything in the database changes, so a refused path leaves the
  // database untouched.
  StatusCode s = BuildDocRecord(documentPath, state, &rec);
  if (s != kOk) return s;
  std::uint16_t index = DocRecordIndex(db);
  if (index == 0) {
    // insertRecord takes 0xFFFF and hands back the index it used; that index is then written
    // big-endian at byte 2 of record 0, where DocRecordIndex reads it. Until that second write
    // succeeds, record 0 still names no document record.
    index = 0xFFFF;
    if ((s = Settings_Db().insertRecord(db, &index, rec.Size(), rec.Data())) != kOk) return s;
    std::uint8_t be[2];
    StoreBE16(be, index);
    return WriteRecordBytes(db, 0, 2, be, 2);
  }
  // An existing record is resized first so the whole-record write that follows fits exactly,
  // whether the path grew or shrank.
  if ((s = Settings_Db().resizeRecord(db, index, rec.Size())) != kOk) return s;
  return WriteRecordBytes(db, index, 0, rec.Data(), rec.Size());
}

// Rewrites only the state inside the document record.
StatusCode WriteDocState(EngineObject* db, const std::uint8_t state[kDocStateSize]) {
  // Unlike WriteDocRecord this needs an existing, parseable document record;
  // Settings_SaveDocumentState falls back to WriteDocRecord when ReadDocState fails.
  const std::uint16_t index = DocRecordIndex(db);
  SettingsDocRecord parsed;
  {
    // The inner block gives the lent buffer back before the record is resized and rewritten below.
    LentRecord rec(db);
    StatusCode s = rec.Read(index);
    if (s != kOk) return s;
    if ((s = Settings_ParseDocRecord(rec.Data(), rec.Size(), &parsed)) != kOk) return s;
  }
  // A stored state at least kDocStateSize long keeps its length and only its first kDocStateSize
  // bytes are overwritten; a shorter one is grown so the write lands inside the record.
  if (parsed.stateLength < kDocStateSize) {
    const StatusCode s = Settings_Db().resizeRecord(db, index, parsed.stateOffset + kDocStateSize);
    if (s != kOk) return s;
  }
  return WriteRecordBytes(db, index, parsed.stateOffset, state, kDocStateSize);
}

// Runs edit on a settings database in memory, a new empty one when bytes is
// null, else a copy of bytes, and answers the database's bytes afterwards.
template <class Edit>
StatusCode EditInMemory(const SettingsImage* bytes, Edit&& edit, SettingsImage* out) {
  // Once created, the memory stream is closed at the end on every path, which frees its buffer.
  EngineObject* ms = nullptr;
  StatusCode s = MemStream_Create(&MemStreamModule, nullptr, 0, 0, kMemCreateWritable, &ms);
  if (s != kOk) return s;
  if (bytes != nullptr) {
    s = StreamOf(ms).write(ms, bytes->Data(), bytes->Size(), nullptr);
  } else {
    // With no bytes given, a new empty database with the settings type and creator is written into
    // the stream.
    s = Settings_Db().createNew(Settings_DbFile(), ms, "", kTypeDSet, kCreatorKelp);
  }
  EngineObject* db = nullptr;
  if (s == kOk) s = Settings_Db().open(Settings_DbFile(), ms, kDbOpenWrite, &db);
  if (s == kOk) {
    s = edit(db);
    // The database is closed before the stream's buffer is taken so its changes have reached the
    // stream; a close failure is reported only when edit itself succeeded.
    const StatusCode c = Settings_Db().close(db);
    if (s == kOk) s = c;
  }
  if (s == kOk) {
    void* buffer = nullptr;
    std::uint32_t size = 0;
    s = MemStream_GetBuffer(&MemStreamModule, ms, &buffer, &size, nullptr);
    // The bytes are copied into out before the stream is closed and its buffer freed.
    if (s == kOk) s = out->Assign(buffer, size);
  }
  (void)StreamOf(ms).close(ms);  // a memory stream: only frees
  return s;
}

// A complete new settings database for a document, as bytes.
StatusCode NewDatabaseImage(const char16_t* documentPath, const std::uint8_t state[kDocStateSize],
                            SettingsImage* out) {
  return EditInMemory(
      nullptr,
      [&](EngineObject* db) {
        // Record 0 is the header: its size big-endian at byte 0 and 0xFFFFFFFF big-endian at byte
        // 8, with bytes 2 and 3 left zero so DocRecordIndex finds no document record and
        // WriteDocRecord appends one.
        std::uint8_t header[kLocalHeaderSize] = {};
        StoreBE16(header, kLocalHeaderSize);
        StoreBE32(header + 8, 0xFFFFFFFFu);
        std::uint16_t index = 0;
        StatusCode s = Settings_Db().insertRecord(db, &index, kLocalHeaderSize, header);
        // The insertion must really land at index 0, since every reader looks for the header
        // there.
        if (s == kOk && index != 0) s = kSettingsHeaderNotFirst;
        return s == kOk ? WriteDocRecord(db, documentPath, state) : s;
      },
      out);
}

// The bytes of a settings file with its document record rewritten for a new
// document path (the state kept).
StatusCode RewrittenImage(const char16_t* settingsPath, const char16_t* documentPath,
                          const std::uint8_t state[kDocStateSize], SettingsImage* out) {
  SettingsImage bytes;
  // The settings file on disk is only read; the rewrite happens on an in-memory copy, and the
  // caller decides where the resulting bytes go.
  const StatusCode s = Settings_ReadWholeFile(settingsPath, 0x7FFFFFFF, &bytes);
  if (s != kOk) return s;
  return EditInMemory(
      &bytes, [&](EngineObject* db) { return WriteDocRecord(db, documentPath, state); }, out);
}

// A source with no category list is not an error: there is nothing to copy and the answer is kOk.
// The list is written whole to its new path before the source is optionally deleted, so any
// failure leaves the source in place.
StatusCode CopyCategoryList(const SettingsStore& st, const char16_t* from, const char16_t* to,
                            bool removeSource) {
  SettingsPath a, b;
  if (!Settings_CategoryListPath(st, from, &a) || !Settings_CategoryListPath(st, to, &b))
    return kSettingsBadName;
  SettingsImage bytes;
  StatusCode s = Settings_ReadWholeFile(a.text, 0x10000, &bytes);
  if (s == kFileSysNotFound) return kOk;
  if (s != kOk) return s;
  if ((s = Settings_ReplaceFile(b.text, bytes.Data(), bytes.Size())) != kOk) return s;
  return removeSource ? Settings_DeleteFile(a.text) : kOk;
}

// Clearing the whole handle leaves a null db and file and an empty path, which
// Settings_CloseDocument treats as nothing to close, delete or record.
void ZeroHandle(LocalSettings* ls) {
  std::memset(ls, 0, sizeof *ls);
}

}  // namespace

// Reads the layout BuildDocRecord writes: little-endian header size, flags and path length, the
// path, then the state at the next multiple of 4. Header sizes from 16 up to the record size are
// accepted. A state under 32 bytes gets its own code, kSettingsShortState, apart from a malformed
// layout.
StatusCode Settings_ParseDocRecord(const std::uint8_t* r, std::uint32_t size,
                                   SettingsDocRecord* out) noexcept {
  if (r == nullptr || size < 16) return kSettingsBadDocRecord;
  const std::uint32_t h = LoadLE16(r), flags = LoadLE16(r + 2), n = LoadLE16(r + 4);
  if (h < 16 || h > size) return kSettingsBadDocRecord;
  // With all three fields at most 0xFFFF the sum cannot overflow 32 bits.
  const std::uint32_t p = (h + ((flags & 1) ? 2 * n : n) + 3) & ~3u;
  if (p > size) return kSettingsBadDocRecord;
  if (size - p < 32) return kSettingsShortState;
  *out = {h, flags, n, p, size - p};
  return kOk;
}

// Writes exactly pathLength characters with no terminator; out must hold that many, and the caller
// adds any terminator.
void Settings_GetDocPath(const std::uint8_t* r, const SettingsDocRecord& d,
                         char16_t* out) noexcept {
  for (std::uint32_t i = 0; i < d.pathLength; ++i)
    out[i] = (d.flags & 1) ? LoadLE16(r + d.headerSize + 2 * i) : r[d.headerSize + i];
}

// Fields are little-endian at fixed offsets: size at 0, three display words at 2, 4 and 6, first
// and last use at 8 and 12, encoding at 32, view word at 34. Reserved bytes and the ten-byte tail
// are carried through unchanged, so Settings_StoreDocState writes back exactly what was read.
DocState Settings_ParseDocState(const std::uint8_t s[kDocStateSize]) noexcept {
  DocState d{};
  d.size = LoadLE16(s);
  d.displayWord1 = LoadLE16(s + 2);
  d.displayWord2 = LoadLE16(s + 4);
  d.displayWord3 = LoadLE16(s + 6);
  d.firstUse = LoadLE32(s + 8);
  d.lastUse = LoadLE32(s + 12);
  std::memcpy(d.reserved16, s + 16, 16);
  d.encoding = LoadLE16(s + 32);
  d.viewWord = LoadLE16(s + 34);
  std::memcpy(d.reserved36, s + 36, 2);
  std::memcpy(d.tail, s + 38, 10);
  return d;
}

// The exact inverse of Settings_ParseDocState; every byte from 0 to 47 is written, including the
// reserved and tail bytes.
void Settings_StoreDocState(const DocState& d, std::uint8_t s[kDocStateSize]) noexcept {
  StoreLE16(s, d.size);
  StoreLE16(s + 2, d.displayWord1);
  StoreLE16(s + 4, d.displayWord2);
  StoreLE16(s + 6, d.displayWord3);
  StoreLE32(s + 8, d.firstUse);
  StoreLE32(s + 12, d.lastUse);
  std::memcpy(s + 16, d.reserved16, 16);
  StoreLE16(s + 32, d.encoding);
  StoreLE16(s + 34, d.viewWord);
  std::memcpy(s + 36, d.reserved36, 2);
  std::memcpy(s + 38, d.tail, 10);
}

// Opens the settings file and its database read-only and closes both before returning, whatever
// the outcome. Every output is optional. The path is copied without a terminator, and only when it
// fits pathCapacity; otherwise the answer is kSettingsBufferTooSmall. A state shorter than
// kDocStateSize is zero-padded before it is parsed.
StatusCode Settings_ReadStoredDocument(const char16_t* settingsPath, char16_t* path,
                                       std::uint32_t pathCapacity, std::uint32_t* pathLength,
                                       DocState* state) noexcept {
  EngineObject* file = nullptr;
  StatusCode s = Settings_Fs().open(Settings_FileSys(), const_cast<char16_t*>(settingsPath), 0,
                                    kFileOpenRead, &file);
  if (s != kOk) return s;
  EngineObject* db = nullptr;
  s = Settings_Db().open(Settings_DbFile(), file, kDbOpenRead, &db);
  if (s == kOk) {
    // A file that opens as a database of another type is reported as no settings file.
    if (!IsSettingsDatabase(db)) s = kSettingsNoFile;
    const std::uint16_t index = s == kOk ? DocRecordIndex(db) : 0;
    if (s == kOk && index == 0) s = kSettingsNoDocRecord;
    if (s == kOk) {
      LentRecord rec(db);
      SettingsDocRecord parsed;
      if ((s = rec.Read(index)) == kOk &&
          (s = Settings_ParseDocRecord(rec.Data(), rec.Size(), &parsed)) == kOk) {
        if (path && parsed.pathLength > pathCapacity) {
          s = kSettingsBufferTooSmall;
        } else {
          if (path) Settings_GetDocPath(rec.Data(), parsed, path);
          if (pathLength) *pathLength = parsed.pathLength;
          if (state) {
            std::uint8_t bytes[kDocStateSize] = {};
            std::memcpy(bytes, rec.Data() + parsed.stateOffset,
                        std::min(parsed.stateLength, kDocStateSize));
            *state = Settings_ParseDocState(bytes);
          }
        }
      }
    }
    // Only read: nothing to write back, and the answer is already known.
    (void)Settings_Db().close(db);
  }
  (void)StreamOf(file).close(file);  // only read
  return s;
}

StatusCode Settings_OpenDocument(EngineObject* store, const char16_t* documentPath,
                                 std::uint32_t create, LocalSettings* ls) noexcept {
  if (ls == nullptr || documentPath == nullptr) return kBadArgument;
  char16_t path[kPathBufferSize];
  bool exists = false;
  // Settings_FindSettingsFile gives the settings file path for the document and tells whether that
  // file exists yet.
  StatusCode s = Settings_FindSettingsFile(store, documentPath, path, &exists);
  if (s != kOk) return s;
  std::uint32_t created = 0;
  if (!exists) {
    if (!create) return kSettingsNoFile;
    // A new file starts with a zeroed state whose size field is kDocStateSize; firstUse stays 0,
    // so Settings_GetDocumentState answers kFailed until a state is first saved.
    std::uint8_t state[kDocStateSize] = {};
    StoreLE16(state, kDocStateSize);
    SettingsImage image;
    if ((s = NewDatabaseImage(documentPath, state, &image)) != kOk) return s;
    // The database is built whole in memory and written in one call rather than created in place
    // through the file.
    if ((s = Settings_ReplaceFile(path, image.Data(), image.Size())) != kOk) return s;
    created = 1;
  }
  EngineObject* file = nullptr;
  std::uint32_t readOnly = 0;
  // A file that opens for reading but not for writing is used read-only; a file just created here
  // that cannot be opened for writing is an error instead.
  if ((s = Settings_Fs().open(Settings_FileSys(), path, 0, kFileOpenReadWrite, &file)) != kOk) {
    // A file we may not write is still read; its changes are refused.
    if (created || Settings_Fs().open(Settings_FileSys(), path, 0, kFileOpenRead, &file) != kOk)
      return s;
    readOnly = 1;
  }
  EngineObject* db = nullptr;
  s = Settings_Db().open(Settings_DbFile(), file, readOnly ? kDbOpenRead : kDbOpenWrite, &db);
  if (s == kOk && !IsSettingsDatabase(db)) {
    (void)Settings_Db().close(db);  // nothing changed yet
    s = kSettingsNoFile;
  }
  if (s != kOk) {
    (void)StreamOf(file).close(file);  // nothing written through it
    return s;
  }
  // A shared lock tells pruning (here or in another running reader) to keep
  // this file while it is open.
  int fd = -1;
  std::uint32_t len = 0;
  // The lock is asked for without blocking and its outcome is not checked, so opening goes ahead
  // even when the lock is not granted; a granted lock lasts until the file stream is closed.
  if (StreamOf(file).getProperty(file, kFilePropertyHandle, sizeof fd, &len, &fd) == kOk)
    flock(fd, LOCK_SH | LOCK_NB);
  // The handle is cleared first so every field not set below reads as zero.
  ZeroHandle(ls);
  std::memcpy(ls->path, path, sizeof path);
  ls->file = file;
  ls->db = db;
  ls->createdNow = created;
  ls->readOnly = readOnly;
  return kOk;
}

// The database is closed before the file it sits on, and the first error met is the answer. A
// nonzero path then triggers the requested follow-up, with delete taking precedence when both
// kSettingsCloseDelete and kSettingsCloseRecent are set. The handle is cleared at the end, so
// closing it again closes nothing and returns kOk.
StatusCode Settings_CloseDocument(EngineObject* store, LocalSettings* ls,
                                  std::uint32_t flags) noexcept {
  if (ls == nullptr) return kBadArgument;
  StatusCode s = kOk;
  if (ls->db) s = Settings_Db().close(ls->db);
  if (ls->file) {
    const StatusCode c = StreamOf(ls->file).close(ls->file);
    if (s == kOk) s = c;
  }
  SettingsStore& st = Settings_Body(store);
  if (ls->path[0] != 0) {
    StatusCode f = kOk;
    if (flags & kSettingsCloseDelete) {
      f = Settings_DeleteLocalSettingsFile(st, ls->path);
    } else if (flags & kSettingsCloseRecent) {
      f = Settings_AddRecentDocument(st, ls->path);
    }
    if (s == kOk) s = f;
  }
  ZeroHandle(ls);
  return s;
}

// Reads the state fresh from the open database on each call. A state whose firstUse is 0 has never
// been saved and answers kFailed with no output written; each output pointer may be null.
StatusCode Settings_GetDocumentState(EngineObject*, LocalSettings* ls, std::uint16_t* word1,
                                     std::uint16_t* word2, std::uint16_t* word3,
                                     std::uint32_t* encoding, std::uint16_t* viewWord) noexcept {
  if (ls == nullptr) return kBadArgument;
  std::uint8_t bytes[kDocStateSize];
  const StatusCode s = ReadDocState(ls->db, bytes);
  if (s != kOk) return s;
  const DocState d = Settings_ParseDocState(bytes);
  if (d.firstUse == 0) return kFailed;
  if (word1) *word1 = d.displayWord1;
  if (word2) *word2 = d.displayWord2;
  if (word3) *word3 = d.displayWord3;
  if (encoding) *encoding = d.encoding;
  if (viewWord) *viewWord = d.viewWord;
  return kOk;
}

StatusCode Settings_SaveDocumentState(EngineObject*, LocalSettings* ls,
                                      const char16_t* documentPath, std::uint16_t word1,
                                      std::uint16_t word2, std::uint16_t word3,
                                      std::uint32_t encoding, std::uint16_t viewWord) noexcept {
  // Without an open database there is nothing to save and the call returns kOk; a read-only handle
  // refuses.
  if (ls == nullptr || ls->db == nullptr) return kOk;
  if (ls->readOnly) return kFileSysAccessDenied;
  std::uint8_t bytes[kDocStateSize] = {};
  // The existing state is read first so firstUse, the reserved bytes and the tail survive the
  // save; when it cannot be read, bytes keeps its zero start and the state is built from scratch.
  const StatusCode read = ReadDocState(ls->db, bytes);
  DocState d = Settings_ParseDocState(bytes);
  const std::uint32_t now = Settings_NowLocalSeconds();
  // firstUse is set only on the first save; lastUse moves on every save.
  if (d.firstUse == 0) d.firstUse = now;
  d.size = kDocStateSize;
  d.displayWord1 = word1;
  d.displayWord2 = word2;
  d.displayWord3 = word3;
  d.lastUse = now;
  // Only the low 16 bits of encoding are kept: 0x10001 is stored as 1.
  d.encoding = static_cast<std::uint16_t>(encoding);
  d.viewWord = viewWord;
  Settings_StoreDocState(d, bytes);
  // The database keeps its changes in memory until the handle is closed, and
  // the store recounts the folder whenever it checks the budget.
  if (read != kOk) {
    // With no readable document record the whole record must be written, which needs the document
    // path; otherwise only the state bytes are replaced.
    if (documentPath == nullptr) return kBadArgument;
    return WriteDocRecord(ls->db, documentPath, bytes);
  }
  return WriteDocState(ls->db, bytes);
}

StatusCode Settings_CopyDocumentSettings(EngineObject* store, const char16_t* from,
                                         const char16_t* to) noexcept {
  LocalSettings src{};
  // A document with no settings file has nothing to copy, which counts as success.
  if (Settings_OpenDocument(store, from, 0, &src) != kOk) return kOk;
  std::uint8_t state[kDocStateSize];
  StatusCode s = ReadDocState(src.db, state);
  char16_t srcPath[kPathBufferSize];
  // The path is copied out before closing, because closing clears the handle.
  std::memcpy(srcPath, src.path, sizeof srcPath);
  (void)Settings_CloseDocument(store, &src, 0);  // only read through it
  if (s != kOk) return s;
  char16_t target[kPathBufferSize];
  bool exists = false;
  if ((s = Settings_FindSettingsFile(store, to, target, &exists)) != kOk) return s;
  SettingsImage image;
  // The target gets the source file's bytes with the stored document path changed to the new
  // document; the source file itself is not changed.
  if ((s = RewrittenImage(srcPath, to, state, &image)) != kOk) return s;
  if ((s = Settings_ReplaceFile(target, image.Data(), image.Size())) != kOk) return s;
  // The category list is copied, not moved: the source keeps its own.
  return CopyCategoryList(Settings_Body(store), srcPath, target, false);
}

StatusCode Settings_RenameDocument(EngineObject* store, const char16_t* from,
                                   const char16_t* to) noexcept {
  // Identical paths need no work and answer kOk.
  const std::uint32_t fromLength = Settings_TextLength(from, 0xFFFF);
  const std::uint32_t toLength = Settings_TextLength(to, 0xFFFF);
  if (fromLength == toLength && std::memcmp(from, to, fromLength * sizeof(char16_t)) == 0)
    return kOk;
  LocalSettings old{};
  // No settings for the old path means nothing to move, which counts as success.
  if (Settings_OpenDocument(store, from, 0, &old) != kOk) return kOk;
  std::uint8_t state[kDocStateSize];
  StatusCode s = ReadDocState(old.db, state);
  std::uint32_t fs = 0, fl = 0, ts = 0, tl = 0;
  Settings_BaseName(from, &fs, &fl);
  Settings_BaseName(to, &ts, &tl);
  if (s == kOk && fl == tl && std::memcmp(from + fs, to + ts, fl * sizeof(char16_t)) == 0) {
    // Same base name: the file keeps its name and only the stored path changes.
    s = WriteDocRecord(old.db, to, state);
    const StatusCode c = Settings_CloseDocument(store, &old, 0);
    return s != kOk ? s : c;
  }
  char16_t oldPath[kPathBufferSize];
  std::memcpy(oldPath, old.path, sizeof oldPath);
  (void)Settings_CloseDocument(store, &old, 0);  // only read through it
  if (s != kOk) return s;
  char16_t target[kPathBufferSize];
  bool exists = false;
  if ((s = Settings_FindSettingsFile(store, to, target, &exists)) != kOk) return s;
  // The new file is complete before the old one goes: a crash in between
  // leaves both documents findable, never neither.
  SettingsImage image;
  if ((s = RewrittenImage(oldPath, to, state, &image)) != kOk) return s;
  if ((s = Settings_ReplaceFile(target, image.Data(), image.Size())) != kOk) return s;
  SettingsStore& st = Settings_Body(store);
  // Without its category list the move stops here, the old settings kept
  // (both files name a document; neither loses anything).
  if ((s = CopyCategoryList(st, oldPath, target, true)) != kOk) return s;
  // The recent list is renamed before the old file is deleted, and its result is the answer only
  // when the deletion succeeds.
  const StatusCode recent = Settings_RenameRecentDocument(st, oldPath, target);
  if ((s = Settings_DeleteFile(oldPath)) != kOk) return s;
  return recent;
}

// Reads the document file itself, not its settings. The file must carry kTypeNative at byte
// kNativeTypeOffset of its header and open as a database. Record 0 holds, from the offset in its
// first big-endian word, a section of 2-byte entries and one of 4-byte entries, each led by a
// big-endian count, then an area of tagged items. Every failure, from opening to parsing, answers
// kSettingsNoCategoryTag.
StatusCode Settings_ReadDocumentCategoryTag(EngineObject*, const char16_t* documentPath,
                                            char* buffer, std::uint32_t* size) noexcept {
  if (documentPath == nullptr || size == nullptr) return kBadArgument;
  EngineObject* file = nullptr;
  if (Settings_Fs().open(Settings_FileSys(), const_cast<char16_t*>(documentPath), 0, kFileOpenRead,
                         &file) != kOk)
    return kSettingsNoCategoryTag;
  // The document is only read: closing it has nothing to report.
  std::uint8_t header[kDbHeaderSize];
  StatusCode s = StreamOf(file).readAt(file, 0, header, kDbHeaderSize, nullptr);
  if (s != kOk || std::memcmp(header + kNativeTypeOffset, kTypeNative, 4) != 0) {
    (void)StreamOf(file).close(file);
    return kSettingsNoCategoryTag;
  }
  EngineObject* db = nullptr;
  if ((s = Settings_Db().open(Settings_DbFile(), file, kDbOpenRead, &db)) != kOk) {
    (void)StreamOf(file).close(file);
    return kSettingsNoCategoryTag;
  }
  s = kSettingsNoCategoryTag;
  {
    LentRecord rec(db);
    const StatusCode r = rec.Read(0);
    const std::uint8_t* p = rec.Data();
    const std::uint32_t n = rec.Size();
    std::uint32_t at = 0;
    // Skips a big-endian count and that many entries of width bytes, refusing a section that runs
    // past the record. Each check compares against what remains, n - at, which cannot wrap because
    // at never passes n.
    auto section = [&](std::uint32_t width) {
      if (n - at < 2) return false;
      const std::uint32_t c = LoadBE16(p + at);
      if (n - at - 2 < width * c) return false;
      at += 2 + width * c;
      return true;
    };
    // A record 0 that cannot be read holds no tag that can be trusted.
    if (r == kOk && n >= 2 && p != nullptr) {
      const std::uint32_t lead = LoadBE16(p);
      at = lead;
      // The lead offset must be even and inside the record. The area after the two sections needs
      // a big-endian length of at least 5 that fits the record, and flags with bit 0 set.
      if (!(lead & 1) && lead <= n && section(2) && section(4) && n - at >= 4) {
        const std::uint32_t area = LoadBE16(p + at);
        const std::uint32_t flags = LoadBE16(p + at + 2);
        if (area >= 5 && area <= n - at && (flags & 1)) {
          std::uint32_t item = at + 4;
          const std::uint32_t end = at + area;
          while (end - item >= 2) {
            // Each item is a tag byte, a length byte counting 2-byte units, then that many data
            // bytes; an item running past the area ends the scan.
            const std::uint32_t tag = p[item], bytes = 2u * p[item + 1];
            if (end - item - 2 < bytes) break;
            if (tag == 1) {
              // At most *size - 1 bytes are copied, leaving room for the terminator, and trailing
              // zero bytes are dropped. For a length byte of 3 (6 bytes) and *size of 4, 3 bytes
              // are kept (fewer if they end in zeros), then the terminator, and *size becomes 4.
              std::uint32_t copy = std::min(bytes, *size > 0 ? *size - 1 : 0);
              while (copy > 0 && p[item + 2 + copy - 1] == 0)
                --copy;
              if (buffer && *size > 0) {
                std::memcpy(buffer, p + item + 2, copy);
                buffer[copy] = 0;
              }
              *size = copy + 1;
              s = kOk;
              break;
            }
            item += 2 + bytes;
          }
        }
      }
    }
  }
  (void)Settings_Db().close(db);
  (void)StreamOf(file).close(file);
  return s;
}

StatusCode Settings_AssignCategoryFromDocument(EngineObject* store, const char16_t* documentPath,
                                               std::uint16_t* id, std::uint32_t* added) noexcept {
  SettingsStore& st = Settings_Body(store);
  // Assigning needs the category dictionary loaded.
  if (st.categories == nullptr) return kFailed;
  char tag[256];
  std::uint32_t size = sizeof tag;
  // A size of 1 means only the terminator was read, which counts as no tag.
  if (Settings_ReadDocumentCategoryTag(store, documentPath, tag, &size) != kOk || size <= 1)
    return kSettingsNoCategoryTag;
  LocalSettings ls{};
  // A document that already has settings is left alone; its categories are not replaced.
  if (Settings_OpenDocument(store, documentPath, 0, &ls) == kOk) {
    (void)Settings_CloseDocument(store, &ls, 0);  // only looked at
    return kSettingsNoCategoryTag;
  }
  std::uint16_t category = 0;
  std::uint32_t wasAdded = 0;
  // The length passed excludes the terminator; wasAdded tells whether the path was new to the
  // dictionary.
  const StatusCode a = Settings_AddCategoryPath(store, tag, nullptr, size - 1, kDictInsertSorted,
                                                &category, &wasAdded);
  if (a != kOk) return a;
  // The settings file is created only now, after the category is known.
  StatusCode s = Settings_OpenDocument(store, documentPath, 1, &ls);
  if (s != kOk) return s;
  const std::uint16_t list[2] = {1, category};
  // The list holds just the one category and is stored alongside the settings file named by
  // ls.path.
  s = Settings_WriteCategoryList(st, ls.path, list + 1, 1);
  if (s != kOk) {
    // Already failing: the new settings go again as far as they can, and
    // the list's failure is the answer.
    (void)Settings_CloseDocument(store, &ls, kSettingsCloseDelete);
    return s;
  }
  // Outputs are written only after the settings file has closed without error.
  if ((s = Settings_CloseDocument(store, &ls, 0)) != kOk) return s;
  if (id) *id = category;
  if (added) *added = wasAdded;
  return kOk;
}
