/*
 * Runs the settings store object: it names the per-user settings folder under the application-data
 * folder, makes it and its "_Cat_" and "_Reg_" sub-folders, finds or invents the settings-file
 * name for a document, keeps a byte total of the folder against a size budget and prunes the
 * oldest files when asked, deletes per-document and global settings, and reads and writes the
 * numbered blobs. Settings_OpenStore must run first: it fills the SettingsStore (folder, name
 * budget, category dictionary, byte total) that the later calls reach through Settings_Body. Files
 * are written whole through FileSys_ReplaceFile and deleted under the file's writers' turn, and
 * copies left by killed writers are swept on open and before each budget check. The operations
 * reach callers through kSettingsOps.
 */
#include "engine/stores/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "engine/runtime/allocator.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/path_folders.h"
#include "engine/runtime/swap.h"
#include "engine/stores/settings_internal.h"

namespace {

// Appended to the application-data folder; its length counts toward kSettingsFolderMax and so
// shrinks the room left for settings-file names.
constexpr char16_t kSettingsSubPath[] = u"/Kelpo/Kelpo/Settings";
constexpr char16_t kCatFolder[] = u"_Cat_";
constexpr char16_t kRegFolder[] = u"_Reg_";

// Both separators count alike in the path helpers here, so a path written with backslashes still
// splits into components.
bool IsSeparator(char16_t c) {
  return c == u'/' || c == u'\\';
}

}  // namespace

// A namespace-scope const object has internal linkage unless declared extern; this declaration
// gives kSettingsOps external linkage and lets Settings_OpenStore point at it before its
// definition at the end.
extern const SettingsOps kSettingsOps;

// The choice is made on every call, so a module registered after the store opened is used by the
// next call.
EngineObject* Settings_FileSys() noexcept {
  return g_FileSysModule ? g_FileSysModule : &FileSysModule;
}
EngineObject* Settings_DbFile() noexcept {
  return g_DbFileModule ? g_DbFileModule : &DbFileModule;
}
EngineObject* Settings_Dict() noexcept {
  return g_DictModule ? g_DictModule : &DictModule;
}
EngineObject* Settings_Date() noexcept {
  return g_DateModule ? g_DateModule : &DateModule;
}

// Hands nth straight to FileSys_FailReplaceStep; the writes in this file go through
// FileSys_ReplaceFile, so that step count applies to them.
void Settings_FailWriteStep(std::uint32_t nth) noexcept {
  FileSys_FailReplaceStep(nth);
}

// Refuses, leaving the path untouched, when the result would pass kPathMax units; otherwise copies
// and re-terminates. Example: length 10 and n 5 give length 15 with text[15] = 0.
bool SettingsPath::Append(const char16_t* s, std::uint32_t n) noexcept {
  if (length + n > kPathMax) return false;
  std::memcpy(text + length, s, n * sizeof(char16_t));
  length += n;
  text[length] = 0;
  return true;
}

// Settings_TextLength stops at kPathMax + 1, so a source longer than kPathMax makes the append
// fail rather than being cut.
bool SettingsPath::Append(const char16_t* s) noexcept {
  return Append(s, Settings_TextLength(s, kPathMax));
}

namespace {

// Writes v in base 10 without leading zeros; digits come out least significant first and are
// reversed. Example: 407 gives "7","0","4", then "407". Zero gives "0" because the do-loop runs
// once; ten units hold the largest uint32.
bool AppendDecimal(SettingsPath* p, std::uint32_t v) {
  char16_t digits[10];
  std::uint32_t n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v);
  char16_t text[10];
  for (std::uint32_t i = 0; i < n; ++i)
    text[i] = digits[n - 1 - i];
  return p->Append(text, n);
}

}  // namespace

// Clears before appending, so a failed Assign leaves an empty path, not the old one.
bool SettingsPath::Assign(const char16_t* s) noexcept {
  length = 0;
  text[0] = 0;
  return Append(s);
}

// Appends to out without clearing it, so callers pass an empty path. Fails when no folder has been
// named; with name null the result is the sub-folder itself, as used for creating and sweeping it.
bool Settings_SubfolderFile(const SettingsStore& st, const char16_t* subfolder,
                            const char16_t* name, SettingsPath* out) noexcept {
  if (st.folderLength == 0) return false;
  if (!out->Append(st.folder, st.folderLength) || !out->Append(u"/") || !out->Append(subfolder))
    return false;
  return name == nullptr || (out->Append(u"/") && out->Append(name));
}

// Returns what follows the last '/' or '\'; a path ending in a separator gives an empty name, and
// a path with none gives the whole path.
const char16_t* Settings_FileNamePart(const char16_t* path) noexcept {
  const char16_t* name = path;
  for (const char16_t* p = path; *p; ++p)
    if (IsSeparator(*p)) name = p + 1;
  return name;
}

// A path whose last component is empty yields no list path, so such a settings path never maps to
// the sub-folder itself.
bool Settings_CategoryListPath(const SettingsStore& st, const char16_t* settingsPath,
                               SettingsPath* out) noexcept {
  const char16_t* name = Settings_FileNamePart(settingsPath);
  return *name != 0 && Settings_SubfolderFile(st, kCatFolder, name, out);
}

// The folder comes first because the sub-folders sit inside it; each stage answers its own status
// so a caller can tell which creation failed.
StatusCode Settings_EnsureFolders(SettingsStore& st) noexcept {
  if (st.folderLength == 0) return kSettingsNoFolder;
  if (Settings_Fs().createFolderPath(Settings_FileSys(), st.folder) != kOk)
    return kSettingsFolderCreate;
  for (const char16_t* sub : {kCatFolder, kRegFolder}) {
    SettingsPath p;
    if (!Settings_SubfolderFile(st, sub, nullptr, &p)) return kSettingsSubfolderPath;
    if (Settings_Fs().createFolderPath(Settings_FileSys(), p.text) != kOk)
      return kSettingsSubfolderCreate;
  }
  return kOk;
}

// Files.

StatusCode Settings_ReadWholeFile(const char16_t* path, std::uint32_t limit,
                                  SettingsImage* out) noexcept {
  // Checking first lets a missing file answer kFileSysNotFound whatever the open would report. A
  // size above limit is kMalformed and nothing is read; an empty file gives an empty image without
  // a read.
  if (Settings_PathIsFree(path)) return kFileSysNotFound;
  EngineObject* s = nullptr;
  StatusCode st =
      Settings_Fs().open(Settings_FileSys(), const_cast<char16_t*>(path), 0, kFileOpenRead, &s);
  if (st != kOk) return st;
  std::uint32_t size = 0;
  st = StreamOf(s).getSize(s, &size);
  if (st == kOk && size > limit) st = kMalformed;
  if (st == kOk) st = out->Resize(size);
  if (st == kOk && size) st = StreamOf(s).readAt(s, 0, out->Data(), size, nullptr);
  (void)StreamOf(s).close(s);  // only read
  return st;
}

StatusCode Settings_ReplaceFile(const char16_t* path, const void* data,
                                std::uint32_t size) noexcept {
  return FileSys_ReplaceFile(Settings_FileSys(), path, data, size);
}

StatusCode Settings_DeleteFile(const char16_t* path) noexcept {
  // Under the file's writers' turn: a change another copy is making to it
  // ends before the delete, or starts from no file, and is never undone by it.
  FileTurnHeld turn;
  const StatusCode t = FileTurn_Take(path, turn.get());
  if (t == kFileSysGone) return kOk;  // its folder is gone, and the file with it
  if (t != kOk) return t;
  const StatusCode s = Settings_Fs().remove(Settings_FileSys(), path);
  // A file already gone when its turn comes counts as deleted.
  return s == kFileSysNotFound ? kOk : s;
}

// Only a not-found listing counts as free; an existing file or folder, or any other listing
// failure, makes the path unusable as a new name.
bool Settings_PathIsFree(const char16_t* path) noexcept {
  FileEntry* e = nullptr;
  const StatusCode s = Settings_Fs().listPath(Settings_FileSys(), path, 0, 0, &e);
  if (s == kOk) (void)Settings_Fs().freeEntries(Settings_FileSys(), e);  // only frees
  return s == kFileSysNotFound;
}

// Answers 0 when either the clock read or the conversion fails, so callers cannot tell a failure
// from the epoch itself.
std::uint32_t Settings_NowLocalSeconds() noexcept {
  DateTime now{};
  std::uint32_t seconds = 0;
  if (Date_NowLocal(Settings_Date(), &now) != kOk ||
      Date_ToUnixTime(Settings_Date(), &now, &seconds) != kOk)
    return 0;
  return seconds;
}

// Name lists: an array of count + 1 pointers (the last null) followed by the
// strings, all in one block; the first pointer points at the strings.
StatusCode Settings_MakeNameList(const SettingsNameRef* names, std::uint32_t count,
                                 SettingsNameList* out) noexcept {
  // Example with 8-byte pointers: names "ab" and "c" need 3 × 8 = 24 bytes of pointers plus (3 +
  // 2) × 2 = 10 bytes of text, 34 in all. The sum is kept in 64 bits and refused above 0x7FFFFFFF
  // before the 32-bit allocation.
  std::uint64_t bytes = (std::uint64_t{count} + 1) * sizeof(char16_t*);
  for (std::uint32_t i = 0; i < count; ++i)
    bytes += (names[i].length + 1) * sizeof(char16_t);
  if (bytes > 0x7FFFFFFF) return kOutOfMemory;
  void* block = nullptr;
  if (Engine_Alloc(static_cast<std::uint32_t>(bytes), &block) != kOk) return kOutOfMemory;
  auto** list = static_cast<char16_t**>(block);
  // The strings start right after the null pointer, so one Engine_Free of the block releases
  // pointers and text together, which is what Settings_FreeList does.
  auto* text = reinterpret_cast<char16_t*>(list + count + 1);
  for (std::uint32_t i = 0; i < count; ++i) {
    list[i] = text;
    std::memcpy(text, names[i].text, names[i].length * sizeof(char16_t));
    text[names[i].length] = 0;
    text += names[i].length + 1;
  }
  list[count] = nullptr;
  *out = list;
  return kOk;
}

// The store argument is unused: the whole list is one engine block.
StatusCode Settings_FreeList(EngineObject*, SettingsNameList list) noexcept {
  Engine_Free(list);
  return kOk;
}

// The store object.

namespace {

using StoreInstance = EngineInstance<SettingsStore>;

// UTF-8 bytes of one unit as the path layer writes it.
std::uint32_t Utf8Bytes(const char16_t* s, std::uint32_t i, std::uint32_t n, std::uint32_t* units) {
  // Answers how many UTF-8 bytes unit i becomes and, through *units, how many units it takes.
  // Example: 'a' is 1 byte, 'é' (0xE9) 2, a high surrogate followed by a low one 4 bytes over 2
  // units; an unpaired surrogate outside 0xDC80–0xDCFF counts 3.
  const char16_t c = s[i];
  *units = 1;
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
    *units = 2;
    return 4;
  }
  // Units 0xDC80–0xDCFF count one byte each, as the path layer writes them.
  if (c >= 0xDC80 && c <= 0xDCFF) return 1;
  return 3;
}

// The longest prefix of s (length n) within maxUnits units and maxBytes
// bytes of UTF-8 that does not split a surrogate pair.
std::uint32_t CutToFit(const char16_t* s, std::uint32_t n, std::uint32_t maxUnits,
                       std::uint32_t maxBytes) {
  // Stops at the first unit that would pass either limit. Example: "aé" then a surrogate pair with
  // maxUnits 10 and maxBytes 5: 'a' makes 1 byte, 'é' 3, the pair would make 7, so 2 units are
  // kept.
  std::uint32_t i = 0, bytes = 0;
  while (i < n) {
    std::uint32_t units = 0;
    const std::uint32_t b = Utf8Bytes(s, i, n, &units);
    if (i + units > maxUnits || bytes + b > maxBytes) break;
    i += units;
    bytes += b;
  }
  return i;
}

// Compares a stored document path with a document path. Paths on this system
// are case-sensitive, so the comparison is exact; '/' and '\' are one.
bool SamePath(const char16_t* a, std::uint32_t an, const char16_t* b, std::uint32_t bn) {
  // Unequal lengths fail at once; letters are not folded, unlike Settings_MatchSettingsFolder.
  if (an != bn) return false;
  for (std::uint32_t i = 0; i < an; ++i) {
    if (a[i] == b[i] || (IsSeparator(a[i]) && IsSeparator(b[i]))) continue;
    return false;
  }
  return true;
}

// The copies of file replacements whose writers were killed, in the
// settings folder and its sub-folders. Housekeeping only: a folder that
// cannot be listed shows its fault in the reads that follow.
void SweepLeftovers(const SettingsStore& st) {
  (void)FileSys_SweepLeftovers(Settings_FileSys(), st.folder);
  // A sub-folder whose path cannot be built is passed over, and sweep results are ignored.
  for (const char16_t* sub : {kCatFolder, kRegFolder}) {
    SettingsPath p;
    if (Settings_SubfolderFile(st, sub, nullptr, &p))
      (void)FileSys_SweepLeftovers(Settings_FileSys(), p.text);
  }
}

// Names the settings folder in st (the application-data folder made when
// missing and create is set).
StatusCode NameSettingsFolder(SettingsStore* st, bool create) {
  // Path_GetSpecialFolder answers the folder's length, 0 on failure. The sub-path is copied with
  // its terminator so st->folder stays NUL-terminated; maxNameLength is what kSettingsNameBudget
  // leaves after the folder and bounds the names Settings_FindSettingsFile makes.
  char16_t appData[kPathBufferSize];
  const std::uint32_t n = Path_GetSpecialFolder(appData, kCsidlAppData, create);
  if (n < 1) return kSettingsNoAppData;
  const std::uint32_t subLength = Settings_TextLength(kSettingsSubPath, 64);
  if (n + subLength > kSettingsFolderMax) return kSettingsFolderTooLong;
  std::memcpy(st->folder, appData, n * sizeof(char16_t));
  std::memcpy(st->folder + n, kSettingsSubPath, (subLength + 1) * sizeof(char16_t));
  st->folderLength = n + subLength;
  st->maxNameLength = kSettingsNameBudget - st->folderLength;
  return kOk;
}

// Depth 1: root's children are the folder's own entries.
StatusCode ListFolder(const SettingsStore& st, std::uint32_t options, FileEntry** root) {
  return Settings_Fs().listPath(Settings_FileSys(), st.folder, options, 1, root);
}

// Files (not folders) directly in the settings folder, whose names fit; with
// hidden true also those whose names start with '.' (copies being written).
template <class Fn>
StatusCode ForEachSettingsFile(const SettingsStore& st, Fn&& fn, bool hidden = false) {
  // A listing failure is answered; fn stopping early still answers kOk. Without hidden, the
  // listing itself skips names starting with '.'.
  FileEntry* root = nullptr;
  const StatusCode s = ListFolder(st, hidden ? 0 : kListSkipDotNames, &root);
  if (s != kOk) return s;
  for (FileEntry* e = root->firstChild; e != nullptr; e = e->next) {
    if (e->flags & kFileEntryFolder) continue;
    if (!fn(*e)) break;
  }
  (void)Settings_Fs().freeEntries(Settings_FileSys(), root);  // only frees
  return kOk;
}

// The same shape as the sub-folder paths, but directly in the settings folder.
bool SettingsFilePath(const SettingsStore& st, const char16_t* name, SettingsPath* out) {
  return out->Append(st.folder, st.folderLength) && out->Append(u"/") && out->Append(name);
}

// Sums in 64 bits and clamps to 0xFFFFFFFF, which the callers treat as the saturated value.
std::uint32_t SaturatingAdd(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
}

}  // namespace

// Allocation, zeroing and construction come first so that every later failure can go through
// Settings_CloseStore, which destroys and frees the instance.
StatusCode Settings_OpenStore(EngineObject*, std::uint32_t* flags, EngineObject** out) noexcept {
  if (out == nullptr) return kNullOutPointer;
  void* block = nullptr;
  if (Engine_Alloc(sizeof(StoreInstance), &block) != kOk) return kOutOfMemory;
  std::memset(block, 0, sizeof(StoreInstance));
  auto* inst = new (block) StoreInstance{};
  inst->header = {&inst->body, &kSettingsOps};
  EngineObject* store = &inst->header;
  SettingsStore& st = inst->body;
  auto fail = [&](StatusCode s) {
    (void)Settings_CloseStore(store);  // only frees
    return s;
  };
  // create true makes the application-data folder when it is missing.
  StatusCode s = NameSettingsFolder(&st, true);
  if (s != kOk) return fail(s);
  s = Settings_EnsureFolders(st);
  if (s != kOk) return fail(s);
  // Copies left by killed writers go before anything is read or counted.
  SweepLeftovers(st);
  std::uint32_t f = 0;
  // A missing "fav" sets kSettingsNoFavourites and a missing "cat" sets kSettingsFirstRun; files
  // that exist set nothing.
  for (auto [name, bit] : {std::pair{u"fav", kSettingsNoFavourites}, {u"cat", kSettingsFirstRun}}) {
    SettingsPath p;
    if (!Settings_SubfolderFile(st, kRegFolder, name, &p)) return fail(kSettingsSubfolderPath);
    if (Settings_PathIsFree(p.text)) f |= bit;
  }
  CategoryLoad how = CategoryLoad::Missing;
  // A "cat" that exists but cannot be read fails the open.
  if ((s = Settings_LoadCategories(st, &how)) != kOk) return fail(s);
  if (how == CategoryLoad::Missing) {
    // Without "cat" the caller starts the categories afresh, and lists left
    // from a lost dictionary must not name the new categories.
    if ((s = Settings_DropUnknownCategoryIds(st)) != kOk) return fail(s);
  } else if (how == CategoryLoad::Damaged) {
    // The damaged file stays and the caller learns of it through the flag; the category lists are
    // left alone.
    f |= kSettingsCategoriesDamaged;
  }
  // The total includes copies being written, since the recount lists hidden names too.
  if ((s = Settings_RecomputeTotalSize(store)) != kOk) return fail(s);
  // flags may be null; *out is written only on success.
  if (flags) *flags = f;
  *out = store;
  return kOk;
}

// Sweeps without creating the application-data folder or opening a store; a folder that cannot be
// named is passed over, and the answer is kOk whatever happens.
StatusCode Settings_SweepLeftoverCopies() noexcept {
  SettingsStore st{};
  if (NameSettingsFolder(&st, false) == kOk) SweepLeftovers(st);
  return kOk;
}

// Destroys the category dictionary if there is one, runs the body's destructor, then frees the
// block through the header pointer.
StatusCode Settings_CloseStore(EngineObject* store) noexcept {
  if (store == nullptr) return kBadArgument;
  SettingsStore& st = Settings_Body(store);
  if (st.categories) (void)Settings_DictOps().destroy(st.categories);  // only frees
  std::destroy_at(&st);
  Engine_Free(store);
  return kOk;
}

// Naming.

void Settings_BaseName(const char16_t* documentPath, std::uint32_t* start,
                       std::uint32_t* length) noexcept {
  // The base is the file name up to its last '.'; index 0 is not searched, so ".notes" keeps its
  // whole name. Example: "a/b/report.v2.txt" gives start 4 and length 9 ("report.v2"); "a/README"
  // gives length 6.
  const char16_t* name = Settings_FileNamePart(documentPath);
  const std::uint32_t n = Settings_TextLength(name, kPathMax);
  std::uint32_t base = n;
  for (std::uint32_t i = n; i-- > 1;) {
    if (name[i] == u'.') {
      base = i;
      break;
    }
  }
  *start = static_cast<std::uint32_t>(name - documentPath);
  *length = base;
}

StatusCode Settings_FindSettingsFile(EngineObject* store, const char16_t* documentPath,
                                     char16_t* path, bool* exists) noexcept {
  SettingsStore& st = Settings_Body(store);
  StatusCode s = Settings_EnsureFolders(st);
  if (s != kOk) return s;
  std::uint32_t start = 0, baseLength = 0;
  Settings_BaseName(documentPath, &start, &baseLength);
  const char16_t* base = documentPath + start;
  // Up to 0xFFFF units of the document path take part in the comparison with stored paths.
  const std::uint32_t docLength = Settings_TextLength(documentPath, 0xFFFF);
  const std::uint32_t maxUnits = st.maxNameLength;
  // The base is cut to the name budget in units and to kSettingsNameBytesMax UTF-8 bytes; a base
  // that cuts to nothing cannot name a file.
  baseLength = CutToFit(base, baseLength, maxUnits, kSettingsNameBytesMax);
  if (baseLength == 0) return kSettingsBadName;

  // Every name this base can have been given starts with the base cut for the
  // longest suffix, so one prefix finds plain and numbered files alike.
  const std::uint32_t prefix = CutToFit(base, baseLength, maxUnits - 4, kSettingsNameBytesMax - 4);
  // The callback returns false at the first file whose stored document path equals documentPath,
  // ending the listing; files whose stored document cannot be read are passed over.
  bool found = false;
  s = ForEachSettingsFile(st, [&](const FileEntry& e) {
    const std::uint32_t n = Settings_TextLength(e.name, kPathMax);
    if (n > maxUnits || n < prefix || std::memcmp(e.name, base, prefix * sizeof(char16_t)) != 0)
      return true;
    SettingsPath candidate;
    if (!SettingsFilePath(st, e.name, &candidate)) return true;
    char16_t stored[kPathBufferSize];
    std::uint32_t storedLength = 0;
    if (Settings_ReadStoredDocument(candidate.text, stored, kPathBufferSize, &storedLength,
                                    nullptr) != kOk)
      return true;
    if (!SamePath(stored, storedLength, documentPath, docLength)) return true;
    std::memcpy(path, candidate.text, (candidate.length + 1) * sizeof(char16_t));
    found = true;
    return false;
  });
  if (s != kOk) return s;
  if (found) {
    *exists = true;
    return kOk;
  }
  // Otherwise the first free name is taken: the plain base, then base~1 up to base~999, each base
  // cut so its suffix fits. Example: with 20 units allowed, "~12" takes 3, so at most 17 base
  // units remain. When all 1000 are taken the answer is kSettingsNoFreeName.
  for (std::uint32_t number = 0; number <= 999; ++number) {
    SettingsPath suffix;
    if (number > 0) {
      suffix.Append(u"~");
      AppendDecimal(&suffix, number);
    }
    const std::uint32_t sl = suffix.length;
    const std::uint32_t cut = CutToFit(base, baseLength, maxUnits - sl, kSettingsNameBytesMax - sl);
    SettingsPath candidate;
    if (!candidate.Append(st.folder, st.folderLength) || !candidate.Append(u"/") ||
        !candidate.Append(base, cut) || !candidate.Append(suffix.text, sl))
      return kSettingsBadName;
    // Nothing is created here; *exists false tells the caller the file is still to be written.
    if (Settings_PathIsFree(candidate.text)) {
      std::memcpy(path, candidate.text, (candidate.length + 1) * sizeof(char16_t));
      *exists = false;
      return kOk;
    }
  }
  return kSettingsNoFreeName;
}

// Size budget.

StatusCode Settings_RecomputeTotalSize(EngineObject* store) noexcept {
  SettingsStore& st = Settings_Body(store);
  std::uint32_t total = 0;
  // Copies being written count too: they take the space until renamed.
  const StatusCode s = ForEachSettingsFile(
      st,
      [&](const FileEntry& e) {
        // The callback stops the listing once the sum saturates, leaving 0xFFFFFFFF as the total.
        total = SaturatingAdd(total, e.size);
        return total != 0xFFFFFFFFu;
      },
      true);
  if (s != kOk) return s;
  st.totalBytes = total;
  return kOk;
}

namespace {

// One row per distinct last-write time, with the bytes of the files written at it.
struct TimeBucket {
  DateTime time;
  std::uint32_t bytes;
};

StatusCode CompareTimes(const DateTime& a, const DateTime& b) {
  return Date_Compare(Settings_Date(), &a, &b);
}

// Deletes one settings file unless a running reader holds it open (its
// handle keeps a shared lock on the file).
StatusCode DeleteUnlessInUse(SettingsStore& st, const char16_t* path, bool* skipped) {
  *skipped = false;
  // An exclusive non-blocking flock fails while another handle keeps its shared lock, which marks
  // the file in use and skips it. When the lock is got the delete happens while it is held; when
  // the file cannot be opened or its handle not read, the delete goes ahead.
  EngineObject* s = nullptr;
  if (Settings_Fs().open(Settings_FileSys(), const_cast<char16_t*>(path), 0, kFileOpenRead, &s) ==
      kOk) {
    int fd = -1;
    std::uint32_t len = 0;
    if (StreamOf(s).getProperty(s, kFilePropertyHandle, sizeof fd, &len, &fd) == kOk &&
        flock(fd, LOCK_EX | LOCK_NB) != 0) {
      (void)StreamOf(s).close(s);  // opened only to test the lock
      *skipped = true;
      return kOk;
    }
    const StatusCode d = Settings_DeleteLocalSettingsFile(st, path);
    (void)StreamOf(s).close(s);  // opened only to hold the lock
    return d;
  }
  return Settings_DeleteLocalSettingsFile(st, path);
}

StatusCode PruneOldest(EngineObject* store, std::uint32_t limitKb) {
  SettingsStore& st = Settings_Body(store);
  // keep is limitKb × 922 bytes and target the bytes above it. Example: limitKb 10 and totalBytes
  // 12000 give keep 9220 and target 2780.
  const std::uint64_t keep = std::uint64_t{limitKb} * 922;
  const std::uint64_t target = st.totalBytes > keep ? st.totalBytes - keep : 0;
  // Holds at most 16 distinct times. When full, a file newer than the newest row is ignored; an
  // older one replaces the newest row, whose bytes are dropped, and the newest row is found again,
  // so the table keeps the oldest times seen.
  std::array<TimeBucket, 16> table{};
  std::uint32_t used = 0;
  std::uint32_t latest = 0;  // index of the latest time in the table
  StatusCode s = ForEachSettingsFile(st, [&](const FileEntry& e) {
    for (std::uint32_t i = 0; i < used; ++i) {
      if (CompareTimes(table[i].time, e.lastWrite) == kCompareEqual) {
        table[i].bytes = SaturatingAdd(table[i].bytes, e.size);
        return true;
      }
    }
    if (used < table.size()) {
      table[used] = {e.lastWrite, e.size};
      if (used == 0 || CompareTimes(e.lastWrite, table[latest].time) == kCompareGreater)
        latest = used;
      ++used;
      return true;
    }
    if (CompareTimes(e.lastWrite, table[latest].time) == kCompareGreater) return true;
    table[latest] = {e.lastWrite, e.size};
    for (std::uint32_t i = 0; i < used; ++i)
      if (CompareTimes(table[i].time, table[latest].time) == kCompareGreater) latest = i;
    return true;
  });
  if (s != kOk || used == 0) return s;
  // Selection sort by time, oldest first.
  for (std::uint32_t i = 0; i + 1 < used; ++i) {
    std::uint32_t min = i;
    for (std::uint32_t j = i + 1; j < used; ++j)
      if (CompareTimes(table[j].time, table[min].time) == kCompareLess) min = j;
    std::swap(table[i], table[min]);
  }
  // Rows are taken oldest first until their bytes reach target; cutoff is the last one taken, and
  // it starts at the oldest so that row's files go even when the loop takes none. Example: rows of
  // 1000, 2000 and 500 bytes with target 2780 take the first two, cutoff the second time. A sum
  // that would pass 0xFFFFFFFF stops early.
  DateTime cutoff = table[0].time;
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < used && sum < target; ++i) {
    if (sum + table[i].bytes > 0xFFFFFFFFu) break;
    sum += table[i].bytes;
    cutoff = table[i].time;
  }
  // Collect the names first: deleting while listing would disturb the listing.
  SettingsPath* victims = nullptr;
  std::uint32_t count = 0, capacity = 0;
  // Every file written at or before cutoff is collected. When growing the array fails the listing
  // stops, and the names collected so far are still deleted.
  s = ForEachSettingsFile(st, [&](const FileEntry& e) {
    if (CompareTimes(e.lastWrite, cutoff) == kCompareGreater) return true;
    if (count == capacity) {
      capacity = capacity ? capacity * 2 : 16;
      void* block = victims;
      if (Engine_Realloc(capacity * sizeof(SettingsPath), &block) != kOk) return false;
      victims = static_cast<SettingsPath*>(block);
    }
    new (&victims[count]) SettingsPath();
    if (SettingsFilePath(st, e.name, &victims[count])) ++count;
    return true;
  });
  // first holds the listing status, then the first delete failure.
  StatusCode first = s;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    // A size that cannot be read subtracts nothing; the total is recounted below.
    if (Settings_Fs().getFileInfo(Settings_FileSys(), victims[i].text, nullptr, nullptr, 0,
                                  &size) != kOk)
      size = 0;
    bool skipped = false;
    const StatusCode d = DeleteUnlessInUse(st, victims[i].text, &skipped);
    if (d != kOk && first == kOk) first = d;
    // The running total drops by each deleted file's size, clamped at 0; a saturated size clears
    // it.
    if (d == kOk && !skipped)
      st.totalBytes = size == 0xFFFFFFFFu ? 0 : (st.totalBytes > size ? st.totalBytes - size : 0);
  }
  Engine_Free(victims);
  // The recount replaces the running subtraction; its failure is answered only when nothing failed
  // earlier.
  const StatusCode r = Settings_RecomputeTotalSize(store);
  return first != kOk ? first : r;
}

}  // namespace

StatusCode Settings_CheckSizeBudget(EngineObject* store, std::uint32_t limitKb, std::uint32_t prune,
                                    std::uint32_t* usedKb) noexcept {
  // Copies left by killed writers are removed first, so they neither count
  // nor stay.
  SweepLeftovers(Settings_Body(store));
  const StatusCode s = Settings_RecomputeTotalSize(store);
  if (s != kOk) return s;
  const SettingsStore& st = Settings_Body(store);
  // Rounded up: 1025 bytes count as 2 KB, 0 bytes as 0.
  const std::uint32_t used =
      static_cast<std::uint32_t>((std::uint64_t{st.totalBytes} + 1023) / 1024);
  if (usedKb) *usedKb = used;
  if (limitKb >= used) return kOk;
  // Over the limit the answer is the same whether pruning freed everything,
  // some or nothing: the caller asks again next time and still sees the
  // files that stayed.
  if (prune) (void)PruneOldest(store, limitKb);
  return kSettingsOverBudget;
}

// Deleting.

StatusCode Settings_DeleteLocalSettingsFile(SettingsStore& st,
                                            const char16_t* settingsPath) noexcept {
  // All three deletions run even when an earlier one failed; the first failure in the order recent
  // list, category list, settings file is answered. A path with no last component leaves the
  // category list in place and answers kSettingsBadName.
  const StatusCode recent = Settings_RemoveRecentDocument(st, settingsPath);
  SettingsPath cat;
  StatusCode list = kSettingsBadName;
  if (Settings_CategoryListPath(st, settingsPath, &cat)) list = Settings_DeleteFile(cat.text);
  const StatusCode file = Settings_DeleteFile(settingsPath);
  if (recent != kOk) return recent;
  if (list != kOk) return list;
  return file;
}

StatusCode Settings_DeleteDocumentSettings(EngineObject* store,
                                           const char16_t* documentPath) noexcept {
  char16_t path[kPathBufferSize];
  bool exists = false;
  // Finding also makes sure the folders exist. A document without a settings file is success, and
  // any delete failure becomes kSettingsDeleteFailed.
  const StatusCode s = Settings_FindSettingsFile(store, documentPath, path, &exists);
  if (s != kOk) return s;
  if (!exists) return kOk;
  return Settings_DeleteLocalSettingsFile(Settings_Body(store), path) == kOk
             ? kOk
             : kSettingsDeleteFailed;
}

StatusCode Settings_MatchSettingsFolder(EngineObject* store, const char16_t* path,
                                        std::uint32_t length, std::uint32_t flags) noexcept {
  const SettingsStore& st = Settings_Body(store);
  if (path == nullptr) return kBadArgument;
  // A length of 0 means the path is NUL-terminated.
  if (length == 0) length = Settings_TextLength(path, 0xFFFF);
  const char16_t* folder = st.folder;
  std::uint32_t n = st.folderLength;
  // With kSettingsMatchLeaf only the folder's last 8 units are compared; with kSettingsMatchParent
  // its last 9 are dropped; leaf wins when both flags are set.
  if (flags & kSettingsMatchLeaf) {
    folder += n - 8;
    n = 8;
  } else if (flags & kSettingsMatchParent) {
    n -= 9;
  }
  if (length != n) return kNo;
  for (std::uint32_t i = 0; i < n; ++i) {
    char16_t a = folder[i], b = path[i];
    // Only ASCII letters are folded; '/' and '\' match each other, and any other difference
    // answers kNo.
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a == b || (IsSeparator(a) && IsSeparator(b))) continue;
    return kNo;
  }
  return kOk;
}

// Deleting the file clears the list; a list already missing is success.
StatusCode Settings_ClearRecentList(EngineObject* store) noexcept {
  SettingsPath p;
  if (!Settings_SubfolderFile(Settings_Body(store), kRegFolder, u"mru", &p))
    return kSettingsNoFolder;
  return Settings_DeleteFile(p.text);
}

StatusCode Settings_ResetAll(EngineObject* store) noexcept {
  SettingsStore& st = Settings_Body(store);
  // Each step runs whatever the others did; the first failure in the order listed at the end is
  // answered.
  StatusCode dict = kOk;
  if (st.categories) {
    dict = Settings_DictOps().destroy(st.categories);
    st.categories = nullptr;
  }
  StatusCode reg[3] = {kOk, kOk, kOk};
  const char16_t* regNames[3] = {u"cat", u"mru", u"fav"};
  // Only "cat", "mru" and "fav" go from "_Reg_"; other files there, such as the blobs, stay.
  for (int i = 0; i < 3; ++i) {
    SettingsPath p;
    reg[i] = Settings_SubfolderFile(st, kRegFolder, regNames[i], &p) ? Settings_DeleteFile(p.text)
                                                                     : kSettingsNoFolder;
  }
  auto clearFolder = [&](const char16_t* folder) {
    FileEntry* root = nullptr;
    StatusCode first = Settings_Fs().listPath(Settings_FileSys(), folder, 0, 1, &root);
    if (first != kOk) return first;
    for (FileEntry* e = root->firstChild; e; e = e->next) {
      // Another copy's turn or new copy at work here stays its own.
      if ((e->flags & kFileEntryFolder) || FileSys_IsServiceName(e->name)) continue;
      SettingsPath p;
      // A path too long to build counts as kSettingsBadName without stopping the loop.
      StatusCode d = kSettingsBadName;
      if (p.Assign(folder) && p.Append(u"/") && p.Append(e->name)) d = Settings_DeleteFile(p.text);
      if (d != kOk && first == kOk) first = d;
    }
    (void)Settings_Fs().freeEntries(Settings_FileSys(), root);  // only frees
    return first;
  };
  // Files are removed from the settings folder and from "_Cat_"; "_Reg_" is not listed here.
  const StatusCode folderFiles = clearFolder(st.folder);
  SettingsPath cat;
  Settings_SubfolderFile(st, kCatFolder, nullptr, &cat);
  const StatusCode catFiles = clearFolder(cat.text);
  // The store keeps working after a reset: an empty dictionary and a fresh total.
  CategoryLoad how = CategoryLoad::Missing;
  // With "cat" deleted this gives the empty dictionary of the Missing case.
  const StatusCode loaded = Settings_LoadCategories(st, &how);
  const StatusCode total = Settings_RecomputeTotalSize(store);
  for (StatusCode s : {catFiles, folderFiles, reg[2], reg[1], reg[0], dict, loaded, total})
    if (s != kOk) return s;
  return kOk;
}

// Blobs.

namespace {

bool BlobPath(const SettingsStore& st, std::uint32_t number, SettingsPath* p) {
  // Numbers 0..9 become the one-digit names "pf0" to "pf9" in "_Reg_"; callers check the range
  // first, since a larger number would not give a digit.
  const char16_t name[4] = {u'p', u'f', static_cast<char16_t>(u'0' + number), 0};
  return Settings_SubfolderFile(st, kRegFolder, name, p);
}

}  // namespace

StatusCode Settings_ReadBlob(EngineObject* store, std::uint32_t number, void* buffer,
                             std::uint32_t* size) noexcept {
  if (number > 9) return kSettingsBlobNumber;
  if (size == nullptr) return kNullOutPointer;
  SettingsPath p;
  if (!BlobPath(Settings_Body(store), number, &p)) return kSettingsNoFolder;
  EngineObject* s = nullptr;
  StatusCode st = Settings_Fs().open(Settings_FileSys(), p.text, 0, kFileOpenRead, &s);
  if (st != kOk) return st;
  std::uint32_t fileSize = 0;
  st = StreamOf(s).getSize(s, &fileSize);
  // A null buffer only asks for the size. Otherwise the smaller of the file and *size is read and
  // *size gets the whole file size, so a caller can tell a cut read. Example: a 300-byte file into
  // a 256-byte buffer reads 256 and answers 300.
  if (st == kOk && buffer)
    st = StreamOf(s).readAt(s, 0, buffer, std::min(fileSize, *size), nullptr);
  (void)StreamOf(s).close(s);  // only read
  if (st == kOk) *size = fileSize;
  return st;
}

StatusCode Settings_WriteBlob(EngineObject* store, std::uint32_t number, const void* data,
                              std::uint32_t size) noexcept {
  if (number > 9) return kSettingsBlobNumber;
  SettingsPath p;
  if (!BlobPath(Settings_Body(store), number, &p)) return kSettingsNoFolder;
  // The blob file is replaced whole in one step, like the other settings writes.
  return Settings_ReplaceFile(p.text, data, size);
}

// The table.

const SettingsOps kSettingsOps = {
    Core_NotImplemented,
    Settings_OpenStore,
    Settings_CloseStore,
    Settings_OpenDocument,
    Settings_CloseDocument,
    Core_NotSupported,
    Settings_GetDocumentState,
    Settings_SaveDocumentState,
    Settings_CheckSizeBudget,
    Settings_CopyDocumentSettings,
    Settings_DeleteDocumentSettings,
    Settings_RenameDocument,
    Settings_SaveCategories,
    Settings_GetCategorySet,
    Settings_LookupCategory,
    Settings_PurgeCategoryIds,
    Settings_GetDocumentCategories,
    Settings_SetDocumentCategories,
    Settings_ListDocumentsInCategory,
    Settings_DocumentHasCategory,
    Settings_ReadDocumentCategoryTag,
    Settings_AssignCategoryFromDocument,
    Settings_GetRecentList,
    Settings_ListDocuments,
    Settings_FreeList,
    Settings_GetDocumentInfo,
    Settings_GetFavourites,
    Settings_FreeList,
    Settings_GetFavourite,
    Settings_FindFavourite,
    Settings_FindFavouriteByTarget,
    Settings_AddFavourite,
    Settings_DeleteFavourite,
    Settings_UpdateFavourite,
    Settings_ReadBlob,
    Settings_WriteBlob,
    Settings_MatchSettingsFolder,
    Settings_ClearRecentList,
    Settings_ResetAll,
    Settings_GetColourThemes,
    Settings_SaveColourThemes,
    Settings_FindColourThemeByName,
    Settings_FindColourThemeByKey,
    Settings_GetColourTheme,
    Settings_SetColourTheme,
    Settings_DeleteColourTheme,
    Settings_GetThemeColoursByKey,
    Core_NotImplemented,
};

// The module object has no body, only the ops table; each open store gets its own header and body
// from Settings_OpenStore.
EngineObject SettingsModule = {nullptr, &kSettingsOps};
