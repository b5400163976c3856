// Categories, per-document category lists, the recent list and favourites.
#include <algorithm>
#include <cstring>

#include "engine/runtime/allocator.h"
#include "engine/runtime/file_turn.h"
#include "engine/runtime/mem_stream.h"
#include "engine/runtime/swap.h"
#include "engine/stores/settings_internal.h"

namespace {

// Subfolder of the settings folder that RegPath builds paths in; the files "mru", "fav" and "cat"
// used below all live there.
constexpr char16_t kRegFolder[] = u"_Reg_";
// Subfolder holding one category list file per document; ForEachCategoryList walks its files and
// skips any subfolders.
constexpr char16_t kCatFolder[] = u"_Cat_";
// Read limit for the recent list: kRecentEntries code bytes, which GetRecentList reads first
// before the names that start at offset kRecentEntries, plus 254 bytes for each entry.
constexpr std::uint32_t kRecentLimit = kRecentEntries + kRecentEntries * 254;
// Read limit for the favourites: the 2-byte count, which is all an empty image holds (see
// LoadFav), plus two strings for each of up to kFavouritesMax favourites.
constexpr std::uint32_t kFavLimit = 2 + 2 * kFavouritesMax + 2 * kFavouritesMax * 254;
// Read limit equal to the largest file WriteCategoryList makes: a 16-bit count, then up to
// kCategoryListMax 16-bit ids. For example, 3 ids make 2 + 6 = 8 bytes.
constexpr std::uint32_t kCategoryFileLimit = 2 + 2 * kCategoryListMax;
// The largest dictionary image: size words, header, 65535 slots of 252 bytes, pool.
constexpr std::uint32_t kDictImageLimit = 10 + 255 + 65535u * 252 + 65535;
// Units in one favourite string buffer: every read below caps a string at 127 units, and one more
// unit holds the NUL.
constexpr std::uint32_t kFavBuffer = 128;

// False when the path cannot be built; each caller turns this into its own failure code.
bool RegPath(const SettingsStore& st, const char16_t* name, SettingsPath* p) {
  return Settings_SubfolderFile(st, kRegFolder, name, p);
}

// Loads the recent list; missing or damaged: 100 zero codes (valid false).
// With turn, the file's writers' turn is taken first and held there, so that
// the change made to the list is made to the file as it is now.
StatusCode LoadRecent(const SettingsStore& st, SettingsImage* mru, SettingsPath* path, bool* valid,
                      FileTurnHeld* turn = nullptr) {
  if (!RegPath(st, u"mru", path)) return kSettingsNoFolder;
  // The turn is taken before the read, so no other writer can change "mru" between this read and
  // the caller's ReplaceFile. The turn stays held in the caller's object while the caller edits
  // the list.
  if (turn != nullptr) {
    const StatusCode t = FileTurn_Take(path->text, turn->get());
    if (t != kOk) return t;
  }
  const StatusCode s = Settings_ReadWholeFile(path->text, kRecentLimit, mru);
  *valid = s == kOk && Settings_RecentValid(mru->Data(), mru->Size());
  if (*valid) return kOk;
  // Any read failure other than a missing or malformed file is passed up. A list that is there but
  // cannot be read is therefore never overwritten with a fresh one.
  if (s != kOk && s != kFileSysNotFound && s != kMalformed) return s;
  // Emptying the image first drops whatever an invalid read left in it. The list then starts as
  // exactly kRecentEntries code bytes with no name bytes after them.
  const StatusCode r = mru->Resize(0);
  return r != kOk ? r : mru->Resize(kRecentEntries);
}

// Loads the favourites: kOk when valid, kNotFound when missing or damaged
// (then an empty image with count 0). A file that is there but cannot be read
// answers the read failure, as the recent list does, so that no change
// replaces favourites it could not see. What was read is what the store
// shows: the indexes later changes are given refer to it.
StatusCode LoadFav(SettingsStore& st, SettingsImage* fav, SettingsPath* path) {
  if (!RegPath(st, u"fav", path)) return kSettingsFavFile;
  StatusCode s = Settings_ReadWholeFile(path->text, kFavLimit, fav);
  // A file that reads but fails the format check is treated like a damaged one, with kMalformed.
  if (s == kOk && !Settings_FavValid(fav->Data(), fav->Size())) s = kMalformed;
  if (s != kOk && s != kFileSysNotFound && s != kMalformed) return s;
  // A missing or damaged file becomes a 2-byte image holding only a zero count. A failure of
  // either Resize answers kOutOfMemory.
  if (s != kOk && (fav->Resize(0) != kOk || fav->Resize(2) != kOk)) return kOutOfMemory;
  // favShown keeps a copy of what was just read. FavChange::Begin later maps an index the caller
  // was shown back to an entry by comparing its strings against this copy.
  if (st.favShown.Assign(fav->Data(), fav->Size()) != kOk) {
    (void)st.favShown.Resize(0);  // nothing shown: indexes refer to the file as it is
    return kOutOfMemory;
  }
  // kNotFound lets callers tell a missing or damaged file from a good one; for example,
  // GetFavourites reports it through *noFile.
  return s == kOk ? kOk : kNotFound;
}

// The name used in the recent list and the category lists.
void NameOf(const char16_t* settingsPath, const char16_t** name, std::uint32_t* length) {
  *name = Settings_FileNamePart(settingsPath);
  *length = Settings_TextLength(*name, 0xFFFF);
}

// The ids must be sorted, because binary_search is used. kDictNone asks whether the list holds any
// id at all: n = 0 gives false and n = 3 gives true.
bool ListHas(const std::uint16_t* ids, std::uint32_t n, std::uint32_t id) {
  if (id == kDictNone) return n > 0;
  return std::binary_search(ids, ids + n, static_cast<std::uint16_t>(id));
}

// Calls fn(name, ids, count) for every category list file.
template <class Fn>
StatusCode ForEachCategoryList(const SettingsStore& st, Fn&& fn) {
  SettingsPath folder;
  // A null name yields the folder itself rather than a file inside it.
  if (!Settings_SubfolderFile(st, kCatFolder, nullptr, &folder)) return kSettingsNoFolder;
  FileEntry* root = nullptr;
  StatusCode s =
      Settings_Fs().listPath(Settings_FileSys(), folder.text, kListSkipDotNames, 1, &root);
  if (s != kOk) return s;
  // The walk stops at the first failure fn returns. Files that cannot be named, read or parsed are
  // skipped and do not fail the walk.
  for (FileEntry* e = root->firstChild; e && s == kOk; e = e->next) {
    if (e->flags & kFileEntryFolder) continue;
    SettingsPath p;
    if (!p.Assign(folder.text) || !p.Append(u"/") || !p.Append(e->name)) continue;
    std::uint16_t* list = nullptr;
    // A missing or damaged list reads as a null list (see Settings_ReadCategoryList) and is
    // skipped.
    if (Settings_ReadCategoryList(st, p.text, &list) != kOk || list == nullptr) continue;
    // A list holds its count in list[0] with the ids after it. fn gets the file's own name, its
    // full path and the ids. The ids are freed right after fn returns, so fn must not keep them.
    s = fn(e->name, p, list + 1, static_cast<std::uint32_t>(list[0]));
    Engine_Free(list);
  }
  (void)Settings_Fs().freeEntries(Settings_FileSys(), root);  // only frees
  return s;
}

}  // namespace

// Category dictionary.

namespace {

// Reads "cat" as it is now into a new dictionary (*dict null when damaged).
StatusCode ReadDictionary(const SettingsStore& st, EngineObject** dict, CategoryLoad* how) {
  *how = CategoryLoad::Missing;
  *dict = nullptr;
  SettingsPath p;
  if (!RegPath(st, u"cat", &p)) return kSettingsNoFolder;
  SettingsImage bytes;
  // The whole of "cat" is read into memory, up to kDictImageLimit bytes.
  const StatusCode read = Settings_ReadWholeFile(p.text, kDictImageLimit, &bytes);
  // Only a missing file means "no categories yet". One that is there but
  // cannot be read (no permission, an I/O error, a folder in its place, no
  // memory) is reported, so that nothing is started afresh over it.
  if (read != kOk && read != kFileSysNotFound && read != kMalformed) return read;
  if (read == kOk) {
    EngineObject* ms = nullptr;
    // The memory stream reads the bytes in place. The caller-owns flag leaves freeing them to the
    // image, not to the stream's close.
    StatusCode s = MemStream_Create(&MemStreamModule, bytes.Data(), bytes.Size(), bytes.Size(),
                                    kMemCreateCallerOwns, &ms);
    if (s != kOk) return s;
    std::uint32_t size = 0xFFFFFFFFu;
    s = Settings_DictOps().load(Settings_Dict(), ms, 0, &size, dict);
    (void)StreamOf(ms).close(ms);  // a memory stream over our bytes: only frees
    if (s == kOk) {
      *how = CategoryLoad::FromFile;
      return kOk;
    }
    *dict = nullptr;
    // Running out of memory is reported, not mistaken for a damaged file.
    if (s == kOutOfMemory) return s;
  }
  // Reaching this point without kFileSysNotFound means the file was malformed or would not load.
  if (read != kFileSysNotFound) {
    // Damaged: the file stays as it is and no dictionary is made of it, so
    // nothing is ever saved over it; the category lists stay untouched too.
    *how = CategoryLoad::Damaged;
    return kOk;
  }
  // Only a missing file gets a new empty dictionary; *how stays Missing.
  return Settings_DictOps().create(Settings_Dict(), 0, 0, dict);
}

StatusCode WriteDictionary(const char16_t* path, EngineObject* dict) {
  EngineObject* ms = nullptr;
  // The dictionary is saved into a growable memory stream first, so the file is replaced in one
  // step with a complete image.
  StatusCode s = MemStream_Create(&MemStreamModule, nullptr, 0, 0, kMemCreateWritable, &ms);
  if (s != kOk) return s;
  std::uint32_t written = 0;
  s = Settings_DictOps().save(dict, ms, 0, &written);
  if (s == kOk) {
    void* buffer = nullptr;
    s = MemStream_GetBuffer(&MemStreamModule, ms, &buffer, nullptr, nullptr);
    // Exactly the bytes save reported are written.
    if (s == kOk) s = Settings_ReplaceFile(path, buffer, written);
  }
  (void)StreamOf(ms).close(ms);  // a memory stream: only frees
  return s;
}

// st.categories owns one dictionary at a time. The old one is destroyed before the new one, or
// null, takes its place.
void ReplaceDictionary(SettingsStore& st, EngineObject* dict) {
  if (st.categories) (void)Settings_DictOps().destroy(st.categories);  // only frees
  st.categories = dict;
}

// Runs change(now, &write) on "cat" as it is now, under its writers' turn,
// and writes the dictionary when the change says so. The store's dictionary
// (what its caller was shown) stays as it was while change runs, then
// becomes the file's. A damaged file is left as it is: kFailed.
template <class Fn>
StatusCode ChangeCategories(SettingsStore& st, Fn&& change) {
  SettingsPath p;
  if (!RegPath(st, u"cat", &p)) return kSettingsNoFolder;
  FileTurnHeld turn;
  // The turn on "cat" is held until return, across the read, the change and the write, so no other
  // writer can slip in between.
  StatusCode s = FileTurn_Take(p.text, turn.get());
  if (s != kOk) return s;
  EngineObject* now = nullptr;
  CategoryLoad how = CategoryLoad::Missing;
  if ((s = ReadDictionary(st, &now, &how)) != kOk) return s;
  // With "cat" damaged, the store drops its own dictionary as well. Later calls then see a null
  // st.categories and answer kFailed.
  if (now == nullptr) {
    ReplaceDictionary(st, nullptr);
    return kFailed;
  }
  bool write = false;
  // change works on the dictionary as it is in the file now. It sets write only when the file
  // should be written.
  s = change(now, &write);
  if (s == kOk && write) s = WriteDictionary(p.text, now);
  // When a write was wanted but the change or the write failed, the edited dictionary is thrown
  // away and the file is read again. The store then shows what is stored. If that second read
  // fails, the store is left with no dictionary.
  if (s != kOk && write) {
    // Not in the file: the store shows the file, not the change.
    (void)Settings_DictOps().destroy(now);  // only frees
    CategoryLoad again = CategoryLoad::Missing;
    if (ReadDictionary(st, &now, &again) != kOk) now = nullptr;
  }
  // The dictionary the callers took as view is destroyed only here. It therefore stays valid
  // inside change, where SameCategory compares against it.
  ReplaceDictionary(st, now);
  return s;
}

// Whether id names in now the category (the same path) it names in view,
// the dictionary the caller was shown.
bool SameCategory(EngineObject* view, EngineObject* now, std::uint32_t id) {
  if (view == nullptr) return false;
  // Both paths share one allocation of twice kPathUnits units: view's path in the first half and
  // now's in the second.
  constexpr std::uint32_t kPathUnits = 33 * 256;
  char16_t* paths = nullptr;
  // A failed allocation answers false, so the category counts as gone and the caller changes
  // nothing.
  if (Engine_AllocArray<char16_t>(2 * kPathUnits, &paths) != kOk) return false;
  EngineBuffer<char16_t> guard(paths);
  // a and b go in as buffer capacities and come back as path lengths.
  std::uint32_t a = kPathUnits, b = kPathUnits;
  // An id names the same category only when both dictionaries give it the same path, compared by
  // length and then unit by unit. For example, id 7 renamed in the file since the caller was shown
  // it gives different paths, so the answer is false.
  return Settings_DictOps().getPath(view, id, nullptr, paths, &a) == kOk &&
         Settings_DictOps().getPath(now, id, nullptr, paths + kPathUnits, &b) == kOk && a == b &&
         std::memcmp(paths, paths + kPathUnits, a * sizeof(char16_t)) == 0;
}

bool NoCategory(std::uint32_t id) {
  // Either value means no category is selected, so callers skip the SameCategory check for it.
  return id == kDictNone || id == 0xFFFFFFFFu;
}

// Changes one document's category list as it is now, under its writers'
// turn: edit(ids, &count) works on its ids with room for extra more; the
// list is written when edit changed it (sorted, without repeats).
template <class Fn>
StatusCode ChangeCategoryList(const SettingsStore& st, const char16_t* settingsPath,
                              std::uint32_t extra, Fn&& edit) {
  SettingsPath p;
  if (!Settings_CategoryListPath(st, settingsPath, &p)) return kSettingsBadName;
  FileTurnHeld turn;
  // The turn on the list's file is taken before the read and held through the write, so this list
  // change cannot be lost to another writer.
  StatusCode s = FileTurn_Take(p.text, turn.get());
  if (s != kOk) return s;
  std::uint16_t* list = nullptr;
  // A missing or damaged list reads as null, which counts as 0 ids.
  if ((s = Settings_ReadCategoryList(st, settingsPath, &list)) != kOk) return s;
  EngineBuffer<std::uint16_t> listGuard(list);
  const std::uint32_t count = list ? list[0] : 0;
  std::uint16_t* ids = nullptr;
  // The buffer has room for the ids read, up to extra ids edit may add, and one unit more.
  if (Engine_AllocArray<std::uint16_t>(count + extra + 1, &ids) != kOk) return kOutOfMemory;
  EngineBuffer<std::uint16_t> guard(ids);
  if (count) std::memcpy(ids, list + 1, count * sizeof(std::uint16_t));
  std::uint32_t n = count;
  edit(ids, &n);
  // Sorting and dropping repeats keeps lists searchable by ListHas.
  std::sort(ids, ids + n);
  n = static_cast<std::uint32_t>(std::unique(ids, ids + n) - ids);
  // An unchanged list is not written. For example, with {3, 5} stored and edit adding 5, sort and
  // unique give {3, 5} again, so nothing is written.
  if (n == count && (count == 0 || std::memcmp(ids, list + 1, n * sizeof(std::uint16_t)) == 0))
    return kOk;
  // A result of 0 ids makes WriteCategoryList delete the file.
  return Settings_WriteCategoryList(st, settingsPath, ids, n);
}

// Keeps in every category list only the ids keep answers true for.
template <class Keep>
StatusCode FilterCategoryLists(const SettingsStore& st, Keep&& keep) {
  return ForEachCategoryList(
      st, [&](const char16_t*, const SettingsPath& path, std::uint16_t* ids, std::uint32_t n) {
        // A first check runs on the ids the walk read. Only a list holding an id to drop is
        // reopened and changed under its own turn.
        if (std::all_of(ids, ids + n, keep)) return kOk;
        return ChangeCategoryList(st, path.text, 0, [&](std::uint16_t* now, std::uint32_t* count) {
          *count = static_cast<std::uint32_t>(
              std::remove_if(now, now + *count, [&](std::uint16_t id) { return !keep(id); }) - now);
        });
      });
}

}  // namespace

StatusCode Settings_LoadCategories(SettingsStore& st, CategoryLoad* how) noexcept {
  // The old dictionary is dropped before the read, so a failed read leaves the store without one.
  ReplaceDictionary(st, nullptr);
  EngineObject* dict = nullptr;
  const StatusCode s = ReadDictionary(st, &dict, how);
  if (s == kOk) st.categories = dict;
  return s;
}

StatusCode Settings_DropUnknownCategoryIds(SettingsStore& st) noexcept {
  // A store without a dictionary (never loaded, or "cat" damaged) checks nothing.
  if (st.categories == nullptr) return kOk;
  // The lists are filtered under the turn on "cat", so each id is checked against the categories
  // as stored now. write is never set, so "cat" itself is not written.
  const StatusCode s = ChangeCategories(st, [&](EngineObject* now, bool*) {
    return FilterCategoryLists(st, [&](std::uint16_t id) {
      std::uint32_t size = 0;
      // A getPath size query without a buffer that succeeds counts the id as known.
      return Settings_DictOps().getPath(now, id, nullptr, nullptr, &size) == kOk;
    });
  });
  // A "cat" damaged meanwhile leaves every list as it is.
  return s == kFailed ? kOk : s;
}

StatusCode Settings_SaveCategories(EngineObject* store) noexcept {
  SettingsStore& st = Settings_Body(store);
  if (st.categories == nullptr) return kOk;
  SettingsPath p;
  if (!RegPath(st, u"cat", &p)) return kSettingsNoFolder;
  // Only a missing "cat" is written (the dictionary as it is now, under the
  // turn), so that a first run is over once its categories are made.
  const StatusCode s = ChangeCategories(st, [&](EngineObject*, bool* write) {
    *write = Settings_PathIsFree(p.text);
    return kOk;
  });
  // kFailed means "cat" was damaged, which is not an error for a save.
  return s == kFailed ? kOk : s;
}

StatusCode Settings_GetCategorySet(EngineObject* store, EngineObject** dict) noexcept {
  if (dict == nullptr) return kNullOutPointer;
  EngineObject* d = Settings_Body(store).categories;
  if (d == nullptr) return kFailed;
  *dict = d;
  return kOk;
}

StatusCode Settings_ReloadCategories(EngineObject* store) noexcept {
  CategoryLoad how = CategoryLoad::Missing;
  // How the categories were loaded is not passed back to the caller.
  return Settings_LoadCategories(Settings_Body(store), &how);
}

StatusCode Settings_LookupCategory(EngineObject* store, const char16_t* name,
                                   std::uint32_t selected, std::uint32_t subCategory,
                                   std::uint16_t* id) noexcept {
  SettingsStore& st = Settings_Body(store);
  // view is the dictionary in which the caller picked selected.
  EngineObject* view = st.categories;
  if (view == nullptr) return kFailed;
  std::uint16_t added = kDictNone;
  const StatusCode s = ChangeCategories(st, [&](EngineObject* now, bool* write) {
    // The parent the caller selected must still have the same path in the file; otherwise nothing
    // is added or written.
    if (!NoCategory(selected) && !SameCategory(view, now, selected)) return kSettingsCategoryGone;
    // New names go in sorted order. A nonzero subCategory makes the new name a child of selected.
    const std::uint32_t flags =
        kDictInsertSorted | (subCategory ? static_cast<std::uint32_t>(kDictInsertUnder) : 0u);
    const StatusCode a = Settings_DictOps().addChild(now, nullptr, name, selected, flags, &added);
    *write = a == kOk;
    return a;
  });
  // *id is set only when the name was added and stored.
  if (s == kOk && id) *id = added;
  return s;
}

StatusCode Settings_RenameCategory(EngineObject* store, std::uint32_t id,
                                   const char16_t* name) noexcept {
  SettingsStore& st = Settings_Body(store);
  EngineObject* view = st.categories;
  if (view == nullptr) return kFailed;
  if (name == nullptr) return kBadArgument;
  return ChangeCategories(st, [&](EngineObject* now, bool* write) {
    // A category renamed, deleted or replaced since the caller saw it is refused with
    // kSettingsCategoryGone.
    if (!SameCategory(view, now, id)) return kSettingsCategoryGone;
    std::uint16_t conflict = kDictNone;
    const StatusCode r = Settings_DictOps().rename(now, id, nullptr, name, 1, &conflict);
    *write = r == kOk;
    return r;
  });
}

StatusCode Settings_AddCategoryPath(EngineObject* store, const char* path8, const char16_t* path16,
                                    std::uint32_t length, std::uint32_t insertFlags,
                                    std::uint16_t* id, std::uint32_t* added) noexcept {
  SettingsStore& st = Settings_Body(store);
  std::uint16_t found = kDictNone;
  StatusCode walk = kOk;
  const StatusCode s = ChangeCategories(st, [&](EngineObject* now, bool* write) {
    walk = Settings_DictOps().addPath(now, path8, path16, length, 1, insertFlags, &found);
    *write = walk == kDictAdded;
    // Negative results are failures. Other results, such as a path that already existed, succeed
    // without writing "cat".
    return walk < 0 ? walk : kOk;
  });
  if (s != kOk) return s;
  if (id) *id = found;
  // *added is 1 only when addPath added to the dictionary.
  if (added) *added = walk == kDictAdded ? 1 : 0;
  return kOk;
}

// Category lists.

StatusCode Settings_ReadCategoryList(const SettingsStore& st, const char16_t* settingsPath,
                                     std::uint16_t** list) noexcept {
  SettingsPath p;
  if (!Settings_CategoryListPath(st, settingsPath, &p)) return kSettingsBadName;
  SettingsImage bytes;
  const StatusCode s = Settings_ReadWholeFile(p.text, kCategoryFileLimit, &bytes);
  *list = nullptr;
  // A missing or malformed file is not an error: kOk with a null list.
  if (s == kFileSysNotFound || s == kMalformed) return kOk;
  if (s != kOk) return s;
  std::uint32_t count = 0;
  // The first parse, with no buffer, only counts the ids. A list that fails to parse reads as
  // absent.
  if (Settings_ParseCategoryList(bytes.Data(), bytes.Size(), nullptr, 0, &count) != kOk)
    return kOk;  // a damaged list reads as absent
  std::uint16_t* ids = nullptr;
  // One extra slot holds the count. Every list here is laid out as [count, ids...], and the caller
  // frees it with Engine_Free.
  if (Engine_AllocArray<std::uint16_t>(count + 1, &ids) != kOk) return kOutOfMemory;
  if (Settings_ParseCategoryList(bytes.Data(), bytes.Size(), ids + 1, count, &count) != kOk) {
    Engine_Free(ids);
    return kOk;
  }
  ids[0] = static_cast<std::uint16_t>(count);
  *list = ids;
  return kOk;
}

StatusCode Settings_WriteCategoryList(const SettingsStore& st, const char16_t* settingsPath,
                                      const std::uint16_t* ids, std::uint32_t count) noexcept {
  SettingsPath p;
  if (!Settings_CategoryListPath(st, settingsPath, &p)) return kSettingsBadName;
  // An empty list deletes the file, so an empty list and a missing one read the same.
  if (count == 0) return Settings_DeleteFile(p.text);
  if (count > kCategoryListMax) return kBadArgument;
  SettingsImage bytes;
  // 2 + 2 * count bytes; for example, count 3 gives 8 bytes: the count, then the ids, each 16-bit
  // little-endian.
  if (bytes.Resize(2 + 2 * count) != kOk) return kOutOfMemory;
  StoreLE16(bytes.Data(), static_cast<std::uint16_t>(count));
  for (std::uint32_t i = 0; i < count; ++i)
    StoreLE16(bytes.Data() + 2 + 2 * i, ids[i]);
  return Settings_ReplaceFile(p.text, bytes.Data(), bytes.Size());
}

StatusCode Settings_GetDocumentCategories(EngineObject* store, const char16_t* settingsPath,
                                          std::uint16_t** list) noexcept {
  if (list == nullptr || settingsPath == nullptr) return kNullOutPointer;
  std::uint16_t* ids = nullptr;
  const StatusCode s = Settings_ReadCategoryList(Settings_Body(store), settingsPath, &ids);
  if (s != kOk) return s;
  // Without a stored list, *list becomes null even when the caller passed a buffer.
  if (ids == nullptr) {
    *list = nullptr;
    return kOk;
  }
  std::uint16_t* caller = *list;
  // The caller's buffer is reused when its count slot, caller[0], is at least the stored count.
  // For example, with caller[0] = 10 and 3 ids stored, 4 units are copied and caller[0] becomes 3.
  if (caller != nullptr && caller[0] >= ids[0]) {
    std::memcpy(caller, ids, (ids[0] + 1u) * sizeof(std::uint16_t));
    Engine_Free(ids);
    return kOk;
  }
  *list = ids;
  return kOk;
}

StatusCode Settings_SetDocumentCategories(EngineObject* store, const char16_t* settingsPath,
                                          const std::uint16_t* list) noexcept {
  if (settingsPath == nullptr) return kBadArgument;
  // A null list stores no ids, which deletes the document's list file.
  const std::uint32_t count = list ? list[0] : 0;
  // Stored sorted and without repeats, as readers bisect.
  std::uint16_t* ids = nullptr;
  if (Engine_AllocArray<std::uint16_t>(count + 1, &ids) != kOk) return kOutOfMemory;
  EngineBuffer<std::uint16_t> guard(ids);
  if (count) std::memcpy(ids, list + 1, count * sizeof(std::uint16_t));
  std::sort(ids, ids + count);
  const auto n = static_cast<std::uint32_t>(std::unique(ids, ids + count) - ids);
  return Settings_WriteCategoryList(Settings_Body(store), settingsPath, ids, n);
}

StatusCode Settings_PurgeCategoryIds(EngineObject* store, std::uint32_t id) noexcept {
  SettingsStore& st = Settings_Body(store);
  EngineObject* view = st.categories;
  if (view == nullptr) return kFailed;
  return ChangeCategories(st, [&](EngineObject* now, bool* write) {
    // Gone already (or its id another category's now): nothing to delete.
    if (!NoCategory(id) && !SameCategory(view, now, id)) return kOk;
    std::uint16_t* removed = nullptr;
    // removed has the [count, ids...] layout. The binary search below relies on its ids being in
    // ascending order.
    StatusCode s = Settings_DictOps().removeSubtree(now, id, &removed);
    if (s != kOk) return s;
    // The lists lose the ids before "cat" does (all under its turn), so
    // that no list ever names an id a later category may take.
    const std::uint16_t* gone = removed + 1;
    const std::uint32_t goneCount = removed[0];
    s = FilterCategoryLists(st, [&](std::uint16_t listed) {
      return !std::binary_search(gone, gone + goneCount, listed);
    });
    (void)Settings_DictOps().freeList(now, removed);  // only frees
    *write = s == kOk;
    return s;
  });
}

StatusCode Settings_ChangeDocumentCategories(EngineObject* store, const char16_t* settingsPath,
                                             const std::uint16_t* before,
                                             const std::uint16_t* after,
                                             std::uint16_t** refused) noexcept {
  if (settingsPath == nullptr) return kBadArgument;
  SettingsStore& st = Settings_Body(store);
  // view may be null; SameCategory then answers false for every id.
  EngineObject* view = st.categories;
  const std::uint16_t* b = before ? before + 1 : nullptr;
  const std::uint16_t* a = after ? after + 1 : nullptr;
  const std::uint32_t bn = before ? before[0] : 0, an = after ? after[0] : 0;
  std::uint16_t* out = nullptr;
  // out collects the refused ids after its count slot out[0], with room for every id in after.
  if (Engine_AllocArray<std::uint16_t>(an + 1, &out) != kOk) return kOutOfMemory;
  EngineBuffer<std::uint16_t> outGuard(out);
  out[0] = 0;
  // The list is changed while the turn on "cat" is held, so each id is checked against the
  // categories as stored now.
  const StatusCode s = ChangeCategories(st, [&](EngineObject* now, bool*) {
    // extra = an: the ticking loop adds at most one id for each entry of after.
    return ChangeCategoryList(st, settingsPath, an, [&](std::uint16_t* ids, std::uint32_t* n) {
      // Unticked: out of the list, when it still is the category shown.
      for (std::uint32_t i = 0; i < bn; ++i) {
        // An id in both before and after was not changed by the caller. An id that no longer names
        // the category shown is left in the list.
        if (std::find(a, a + an, b[i]) != a + an || !SameCategory(view, now, b[i])) continue;
        *n = static_cast<std::uint32_t>(std::remove(ids, ids + *n, b[i]) - ids);
      }
      // Ticked: into the list, when it still is the category shown.
      for (std::uint32_t i = 0; i < an; ++i) {
        // For example, with before {2, 5}, after {5, 9}, and both 2 and 9 unchanged in the file: 2
        // is removed, 9 is added and 5 is left alone.
        if (std::find(b, b + bn, a[i]) != b + bn) continue;
        if (SameCategory(view, now, a[i])) {
          ids[(*n)++] = a[i];
        } else {
          // A ticked id whose category changed or went is not added but handed back as refused.
          out[++out[0]] = a[i];
        }
      }
    });
  });
  if (s != kOk) return s;
  // Refused ids are returned only when there are some, and the caller then owns the array.
  // Otherwise the guard frees it.
  if (refused) *refused = out[0] ? outGuard.release() : nullptr;
  return kOk;
}

StatusCode Settings_ListDocumentsInCategory(EngineObject* store, std::uint32_t id,
                                            std::uint32_t* count, SettingsNameList* list) noexcept {
  if (count == nullptr || list == nullptr) return kNullOutPointer;
  const SettingsStore& st = Settings_Body(store);
  // Names are collected into one growing block of (offset, length) pairs.
  SettingsImage names;
  SettingsImage refs;
  StatusCode s = ForEachCategoryList(
      st, [&](const char16_t* name, const SettingsPath&, std::uint16_t* ids, std::uint32_t n) {
        // With kDictNone, every document that has any category is listed.
        if (!ListHas(ids, n, id)) return kOk;
        const std::uint32_t length = Settings_TextLength(name, kPathMax);
        // Offsets are stored rather than pointers. Pointers into names are made only after names
        // has stopped growing.
        const std::uint32_t at = names.Size();
        if (names.Resize(at + length * 2) != kOk || refs.Resize(refs.Size() + 8) != kOk)
          return kOutOfMemory;
        std::memcpy(names.Data() + at, name, length * 2);
        StoreLE32(refs.Data() + refs.Size() - 8, at);
        StoreLE32(refs.Data() + refs.Size() - 4, length);
        return kOk;
      });
  if (s != kOk) return s;
  // Each name took one 8-byte (offset, length) pair in refs.
  const std::uint32_t n = refs.Size() / 8;
  if (n == 0) {
    *count = 0;
    *list = nullptr;
    return kOk;
  }
  SettingsNameRef* r = nullptr;
  if (Engine_AllocArray<SettingsNameRef>(n, &r) != kOk) return kOutOfMemory;
  EngineBuffer<SettingsNameRef> guard(r);
  for (std::uint32_t i = 0; i < n; ++i)
    r[i] = {reinterpret_cast<const char16_t*>(names.Data() + LoadLE32(refs.Data() + 8 * i)),
            LoadLE32(refs.Data() + 8 * i + 4)};
  if ((s = Settings_MakeNameList(r, n, list)) != kOk) return s;
  *count = n;
  return kOk;
}

StatusCode Settings_DocumentHasCategory(EngineObject* store, const char16_t* documentPath,
                                        std::uint32_t id) noexcept {
  char16_t path[kPathBufferSize];
  bool exists = false;
  // A document without a settings file, or any failure, answers kNo rather than an error.
  if (Settings_FindSettingsFile(store, documentPath, path, &exists) != kOk || !exists) return kNo;
  std::uint16_t* ids = nullptr;
  if (Settings_ReadCategoryList(Settings_Body(store), path, &ids) != kOk || ids == nullptr)
    return kNo;
  const bool has = ListHas(ids + 1, ids[0], id);
  Engine_Free(ids);
  return has ? kOk : kNo;
}

// Recent list.

StatusCode Settings_AddRecentDocument(SettingsStore& st, const char16_t* settingsPath) noexcept {
  const char16_t* name = nullptr;
  std::uint32_t length = 0;
  NameOf(settingsPath, &name, &length);
  // A name that gets no length code is not stored, and the call still succeeds.
  if (Settings_LengthCode(name, length) == 0) return kOk;
  SettingsImage mru;
  SettingsPath p;
  bool valid = false;
  FileTurnHeld turn;
  // The list is read under its writers' turn, so the change applies to the file as it is now.
  StatusCode s = LoadRecent(st, &mru, &p, &valid, &turn);
  if (s != kOk) return s;
  // A document already first in a valid list leaves the file unwritten.
  if (valid && Settings_RecentFind(mru, name, length, nullptr) == 0) return kOk;
  // An invalid or missing list is replaced by the fresh image LoadRecent made, with this name
  // added.
  if ((s = Settings_RecentAdd(mru, name, length)) != kOk) return s;
  return Settings_ReplaceFile(p.text, mru.Data(), mru.Size());
}

StatusCode Settings_RemoveRecentDocument(SettingsStore& st, const char16_t* settingsPath) noexcept {
  const char16_t* name = nullptr;
  std::uint32_t length = 0;
  NameOf(settingsPath, &name, &length);
  SettingsImage mru;
  SettingsPath p;
  bool valid = false;
  FileTurnHeld turn;
  const StatusCode s = LoadRecent(st, &mru, &p, &valid, &turn);
  // Without a valid list there is nothing to remove, and kOk is returned.
  if (s != kOk || !valid) return s;
  std::uint32_t offset = 0;
  // offset locates the entry's name bytes for the removal.
  const std::int32_t index = Settings_RecentFind(mru, name, length, &offset);
  if (index < 0) return kOk;
  Settings_RecentRemoveAt(mru, static_cast<std::uint32_t>(index), offset);
  return Settings_ReplaceFile(p.text, mru.Data(), mru.Size());
}

StatusCode Settings_RenameRecentDocument(SettingsStore& st, const char16_t* oldPath,
                                         const char16_t* newPath) noexcept {
  const char16_t *a = nullptr, *b = nullptr;
  std::uint32_t al = 0, bl = 0;
  NameOf(oldPath, &a, &al);
  NameOf(newPath, &b, &bl);
  SettingsImage mru;
  SettingsPath p;
  bool valid = false;
  FileTurnHeld turn;
  const StatusCode s = LoadRecent(st, &mru, &p, &valid, &turn);
  if (s != kOk || !valid) return s;
  const StatusCode r = Settings_RecentRename(mru, a, al, b, bl);
  if (r < 0) return r;
  // kNo means the old name is not in the list, so nothing is written.
  if (r == kNo) return kOk;
  return Settings_ReplaceFile(p.text, mru.Data(), mru.Size());
}

StatusCode Settings_GetRecentList(EngineObject* store, std::uint32_t* count,
                                  SettingsNameList* list) noexcept {
  if (count == nullptr || list == nullptr) return kNullOutPointer;
  SettingsImage mru;
  SettingsPath p;
  bool valid = false;
  // No turn is taken: reading the list changes nothing.
  StatusCode s = LoadRecent(Settings_Body(store), &mru, &p, &valid);
  if (s != kOk) return s;
  const std::uint32_t n = valid ? Settings_RecentCount(mru) : 0;
  if (n == 0) {
    *count = 0;
    *list = nullptr;
    return kOk;
  }
  // Widened names, then the list over them.
  SettingsImage wide;
  SettingsNameRef refs[kRecentEntries];
  std::uint32_t offsets[kRecentEntries];
  // Names start after the kRecentEntries code bytes.
  std::uint32_t at = kRecentEntries, units = 0;
  // The low 7 bits of each code give the name's length in units. For example, lengths 5 and 3 make
  // 8 units, so 18 bytes are reserved with the 2 extra.
  for (std::uint32_t i = 0; i < n; ++i)
    units += mru.Data()[i] & 0x7F;
  if (wide.Resize(units * 2 + 2) != kOk) return kOutOfMemory;
  auto* text = reinterpret_cast<char16_t*>(wide.Data());
  units = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t code = mru.Data()[i];
    Settings_GetName(mru.Data() + at, code, text + units);
    offsets[i] = units;
    refs[i].length = code & 0x7F;
    units += code & 0x7F;
    // Each name takes the number of bytes its code gives, so the next name begins there.
    at += Settings_CodeBytes(code);
  }
  for (std::uint32_t i = 0; i < n; ++i)
    refs[i].text = text + offsets[i];
  if ((s = Settings_MakeNameList(refs, n, list)) != kOk) return s;
  *count = n;
  return kOk;
}

StatusCode Settings_ListDocuments(EngineObject* store, std::uint32_t changedOnly,
                                  std::uint32_t* count, SettingsNameList* list) noexcept {
  if (count == nullptr || list == nullptr) return kNullOutPointer;
  const SettingsStore& st = Settings_Body(store);
  FileEntry* root = nullptr;
  StatusCode s = Settings_Fs().listPath(Settings_FileSys(), st.folder, kListSkipDotNames, 1, &root);
  if (s != kOk) return s;
  std::uint32_t total = 0;
  // Every entry is counted, folders included, so refs is large enough for all files.
  for (FileEntry* e = root->firstChild; e; e = e->next)
    ++total;
  SettingsNameRef* refs = nullptr;
  if (Engine_AllocArray<SettingsNameRef>(total + 1, &refs) != kOk) {
    (void)Settings_Fs().freeEntries(Settings_FileSys(), root);  // only frees
    return kOutOfMemory;
  }
  std::uint32_t n = 0;
  for (FileEntry* e = root->firstChild; e; e = e->next) {
    if (e->flags & kFileEntryFolder) continue;
    const std::uint32_t length = Settings_TextLength(e->name, kPathMax);
    if (length > st.maxNameLength) continue;
    // With changedOnly set, a document is kept only when its file was modified after the last use
    // stored for it.
    if (changedOnly) {
      SettingsPath p;
      char16_t doc[kPathBufferSize];
      std::uint32_t docLength = 0;
      DocState state{};
      // A settings file whose stored document cannot be read is skipped.
      if (!p.Append(st.folder, st.folderLength) || !p.Append(u"/") || !p.Append(e->name) ||
          Settings_ReadStoredDocument(p.text, doc, kPathMax, &docLength, &state) != kOk)
        continue;
      doc[docLength] = 0;
      // File times are UTC; the stored last use is local time.
      DateTime written{}, local{};
      std::uint32_t seconds = 0;
      // The file's UTC modification time is made local and turned into seconds, then compared with
      // lastUse. For example, with lastUse 1000 and the file written at second 1000, it is
      // skipped. Any failure skips the entry.
      if (Settings_Fs().getFileInfo(Settings_FileSys(), doc, &written, nullptr, 0, nullptr) !=
              kOk ||
          Date_UtcToLocal(Settings_Date(), &written, &local) != kOk ||
          Date_ToUnixTime(Settings_Date(), &local, &seconds) != kOk || seconds <= state.lastUse)
        continue;
    }
    // The names point into root's entries, so the list is made before root is freed.
    refs[n++] = {e->name, length};
  }
  s = kOk;
  if (n == 0) {
    *list = nullptr;
  } else {
    s = Settings_MakeNameList(refs, n, list);
  }
  if (s == kOk) *count = n;
  Engine_Free(refs);
  (void)Settings_Fs().freeEntries(Settings_FileSys(), root);  // only frees
  return s;
}

StatusCode Settings_GetDocumentInfo(EngineObject* store, const char16_t* settingsName,
                                    char16_t* path, std::uint32_t* size, DateTime* date,
                                    std::uint32_t* fileSize, std::uint32_t* lastUse) noexcept {
  if (settingsName == nullptr || size == nullptr) return kBadArgument;
  const SettingsStore& st = Settings_Body(store);
  const std::uint32_t nameLength = Settings_TextLength(settingsName, kPathMax);
  SettingsPath p;
  // The name must be 1 to maxNameLength units long.
  if (nameLength == 0 || nameLength > st.maxNameLength || !p.Append(st.folder, st.folderLength) ||
      !p.Append(u"/") || !p.Append(settingsName, nameLength))
    return kSettingsBadName;
  char16_t doc[kPathBufferSize];
  std::uint32_t docLength = 0;
  DocState state{};
  if (Settings_ReadStoredDocument(p.text, doc, kPathMax, &docLength, &state) != kOk)
    return kSettingsBadName;
  doc[docLength] = 0;
  const std::uint32_t needed = docLength + 1;
  // A path buffer must hold kPathBufferSize units and the path with its NUL; otherwise *size gets
  // the units needed. For example, a 40-unit path needs 41.
  if (path != nullptr && (*size < kPathBufferSize || *size < needed)) {
    *size = needed;
    return kSettingsBufferTooSmall;
  }
  // File details are fetched only when asked for; their failure returns before anything is copied
  // out.
  if (date || fileSize) {
    const StatusCode s =
        Settings_Fs().getFileInfo(Settings_FileSys(), doc, date, nullptr, 0, fileSize);
    if (s != kOk) return s;
  }
  if (path) std::memcpy(path, doc, needed * sizeof(char16_t));
  *size = needed;
  if (lastUse) *lastUse = state.lastUse;
  return kOk;
}

// Favourites.

StatusCode Settings_GetFavourites(EngineObject* store, std::uint32_t* count, SettingsNameList* list,
                                  std::uint32_t* noFile) noexcept {
  if (count == nullptr || list == nullptr) return kNullOutPointer;
  SettingsImage fav;
  SettingsPath p;
  const StatusCode s = LoadFav(Settings_Body(store), &fav, &p);
  if (s != kOk && s != kNotFound) return s;
  const std::uint32_t n = Settings_FavCount(fav);
  // *noFile is 1 when the file was missing or damaged.
  if (noFile) *noFile = s == kNotFound ? 1 : 0;
  if (n == 0) {
    *count = 0;
    *list = nullptr;
    return kOk;
  }
  char16_t* text = nullptr;
  // Each favourite gets two kFavBuffer-unit buffers, one per string.
  if (Engine_AllocArray<char16_t>(2 * n * kFavBuffer, &text) != kOk) return kOutOfMemory;
  EngineBuffer<char16_t> textGuard(text);
  SettingsNameRef* refs = nullptr;
  if (Engine_AllocArray<SettingsNameRef>(2 * n, &refs) != kOk) return kOutOfMemory;
  EngineBuffer<SettingsNameRef> refsGuard(refs);
  for (std::uint32_t i = 0; i < n; ++i) {
    char16_t* a = text + 2 * i * kFavBuffer;
    char16_t* b = a + kFavBuffer;
    Settings_FavGet(fav, i, a, b);
    // The list alternates strings: 2 * i is a favourite's first string and 2 * i + 1 its second,
    // so *count is twice the number of favourites.
    refs[2 * i] = {a, Settings_TextLength(a, 127)};
    refs[2 * i + 1] = {b, Settings_TextLength(b, 127)};
  }
  const StatusCode m = Settings_MakeNameList(refs, 2 * n, list);
  if (m != kOk) return m;
  *count = 2 * n;
  return kOk;
}

StatusCode Settings_GetFavourite(EngineObject* store, std::uint32_t index, char16_t* first,
                                 char16_t* second) noexcept {
  SettingsImage fav;
  SettingsPath p;
  // Each LoadFav also replaces favShown, so the index counts in the favourites as read now.
  const StatusCode s = LoadFav(Settings_Body(store), &fav, &p);
  // Any failure to read, other than a missing or damaged file, becomes kSettingsFavFile.
  if (s != kOk && s != kNotFound) return kSettingsFavFile;
  if (index >= Settings_FavCount(fav)) return kSettingsFavIndex;
  Settings_FavGet(fav, index, first, second);
  return kOk;
}

namespace {

// A lookup in the favourites: the index search finds, kNotFound without a
// match or without favourites, kSettingsFavFile when they cannot be read.
template <class Search>
StatusCode FindFavourite(EngineObject* store, Search&& search, std::uint32_t* index) {
  SettingsImage fav;
  SettingsPath p;
  const StatusCode s = LoadFav(Settings_Body(store), &fav, &p);
  if (s != kOk && s != kNotFound) return kSettingsFavFile;
  std::uint32_t at = 0;
  // Missing or damaged favourites, or no match, answer kNotFound.
  if (s != kOk || search(fav, &at) != kOk) return kNotFound;
  *index = at;
  return kOk;
}

}  // namespace

StatusCode Settings_FindFavourite(EngineObject* store, const char16_t* first, std::uint32_t length,
                                  std::uint32_t* index) noexcept {
  if (first == nullptr || index == nullptr) return kBadArgument;
  // A length of 0 means the string runs to its NUL, up to 0xFFFF units.
  if (length == 0) length = Settings_TextLength(first, 0xFFFF);
  return FindFavourite(
      store,
      [&](const SettingsImage& fav, std::uint32_t* at) {
        return Settings_FavSearch(fav, first, length, at);
      },
      index);
}

StatusCode Settings_FindFavouriteByTarget(EngineObject* store, const char16_t* second,
                                          std::uint32_t length, std::uint32_t* index) noexcept {
  if (second == nullptr || index == nullptr) return kBadArgument;
  if (length == 0) length = Settings_TextLength(second, 0xFFFF);
  return FindFavourite(
      store,
      [&](const SettingsImage& fav, std::uint32_t* at) {
        // The match is on the second string of each favourite, not the first.
        return Settings_FavSearchTarget(fav, second, length, at);
      },
      index);
}

namespace {

// Marks a change that means no existing entry, as an add does.
constexpr std::uint32_t kNoFavourite = 0xFFFFFFFFu;

// A change of the favourites: the file's writers' turn taken before the file
// is read, and the entry the change means found in the file as it is now.
struct FavChange {
  SettingsPath path;
  FileTurnHeld turn;
  SettingsImage fav;
  std::uint32_t index = kNoFavourite;

  // Takes the turn and reads the file. index (kNoFavourite for none) counts in
  // the favourites the store last showed: that entry, matched by both its
  // strings, is the one changed; gone or renamed since: kSettingsFavIndex.
  // Nothing shown yet: index counts in the file as it is.
  StatusCode Begin(SettingsStore& st, std::uint32_t shownIndex) noexcept {
    if (!RegPath(st, u"fav", &path)) return kSettingsFavFile;
    // The turn is taken before the read and held in this object until it is destroyed, across
    // Store.
    const StatusCode t = FileTurn_Take(path.text, turn.get());
    if (t != kOk) return t;
    char16_t first[kFavBuffer], second[kFavBuffer];
    const bool shown = shownIndex != kNoFavourite && st.favShown.Size() != 0;
    if (shown) {
      // The shown entry's strings are copied before LoadFav, because LoadFav overwrites favShown.
      if (shownIndex >= Settings_FavCount(st.favShown)) return kSettingsFavIndex;
      Settings_FavGet(st.favShown, shownIndex, first, second);
    }
    SettingsPath read;
    const StatusCode s = LoadFav(st, &fav, &read);
    if (s != kOk && s != kNotFound) return kSettingsFavFile;
    if (shownIndex == kNoFavourite) return kOk;
    // With nothing shown yet, the index counts in the file directly.
    if (!shown) {
      if (shownIndex >= Settings_FavCount(fav)) return kSettingsFavIndex;
      index = shownIndex;
      return kOk;
    }
    const std::uint32_t firstLength = Settings_TextLength(first, 127);
    std::uint32_t at = 0;
    // The shown entry is found again by its first string, then both strings must match. For
    // example, "A" shown with "x" but "A" now holding "y" answers kSettingsFavIndex.
    if (Settings_FavSearch(fav, first, firstLength, &at) != kOk) return kSettingsFavIndex;
    char16_t nowFirst[kFavBuffer], nowSecond[kFavBuffer];
    Settings_FavGet(fav, at, nowFirst, nowSecond);
    if (std::u16string_view(nowFirst) != std::u16string_view(first) ||
        std::u16string_view(nowSecond) != std::u16string_view(second))
      return kSettingsFavIndex;
    index = at;
    return kOk;
  }

  // Replaces the file with the changed favourites, which the store then shows.
  StatusCode Store(SettingsStore& st) noexcept {
    const StatusCode s = Settings_ReplaceFile(path.text, fav.Data(), fav.Size());
    // A failed copy leaves favShown empty, so the next Begin counts indexes in the file.
    if (s == kOk && st.favShown.Assign(fav.Data(), fav.Size()) != kOk) (void)st.favShown.Resize(0);
    return s;
  }
};

}  // namespace

StatusCode Settings_AddFavourite(EngineObject* store, const char16_t* first,
                                 std::uint32_t firstLength, const char16_t* second,
                                 std::uint32_t secondLength, std::uint32_t* index) noexcept {
  if (first == nullptr || second == nullptr) return kSettingsFavWrite;
  if (firstLength == 0) firstLength = Settings_TextLength(first, 0xFFFF);
  if (secondLength == 0) secondLength = Settings_TextLength(second, 0xFFFF);
  SettingsStore& st = Settings_Body(store);
  FavChange c;
  const StatusCode s = c.Begin(st, kNoFavourite);
  if (s != kOk) return s;
  // A full list refuses the add before searching.
  if (Settings_FavCount(c.fav) >= kFavouritesMax) return kSettingsFavWrite;
  std::uint32_t at = 0;
  // First strings are unique. When none matches, at is where the new favourite goes in sorted
  // order.
  if (Settings_FavSearch(c.fav, first, firstLength, &at) == kOk) return kSettingsFavExists;
  if (Settings_FavInsert(c.fav, at, first, firstLength, second, secondLength) != kOk)
    return kSettingsFavWrite;
  if (c.Store(st) != kOk) return kSettingsFavWrite;
  // at is the new favourite's index in the list as stored.
  if (index) *index = at;
  return kOk;
}

StatusCode Settings_DeleteFavourite(EngineObject* store, std::uint32_t index) noexcept {
  SettingsStore& st = Settings_Body(store);
  FavChange c;
  // The index counts in the favourites last shown and is matched to the entry in the file.
  const StatusCode s = c.Begin(st, index);
  if (s != kOk) return s;
  Settings_FavErase(c.fav, c.index);
  return c.Store(st) == kOk ? kOk : kSettingsFavChange;
}

StatusCode Settings_UpdateFavourite(EngineObject* store, std::uint32_t index, const char16_t* first,
                                    std::uint32_t length, std::uint32_t* newIndex) noexcept {
  if (first == nullptr) return kSettingsFavChange;
  if (length == 0) length = Settings_TextLength(first, 0xFFFF);
  SettingsStore& st = Settings_Body(store);
  FavChange c;
  const StatusCode s = c.Begin(st, index);
  if (s != kOk) return s;
  std::uint32_t found = 0;
  // The new name may belong to no other entry; an entry keeping its own name is allowed.
  if (Settings_FavSearch(c.fav, first, length, &found) == kOk && found != c.index)
    return kSettingsFavChange;
  char16_t second[kFavBuffer];
  // The second string is kept before the erase, and only the first string changes.
  Settings_FavGet(c.fav, c.index, nullptr, second);
  // The entry is erased and inserted again, so the list stays sorted by first string.
  Settings_FavErase(c.fav, c.index);
  std::uint32_t at = 0;
  // Not found after the erase (answer 1): at is where the name goes.
  (void)Settings_FavSearch(c.fav, first, length, &at);
  if (Settings_FavInsert(c.fav, at, first, length, second, Settings_TextLength(second, 127)) != kOk)
    return kSettingsFavChange;
  if (c.Store(st) != kOk) return kSettingsFavChange;
  // *newIndex is the entry's position after the re-insert, which may differ from index.
  if (newIndex) *newIndex = at;
  return kOk;
}
