// The file-system service: the engine's only door to files and folders. It
// opens files as file streams (StreamOps), makes temporary files, deletes,
// moves and copies files, creates folder chains, reads a file's time and size
// and lists folders. Called on the module object (g_FileSysModule).
//
// Paths are NUL-terminated UTF-16 of at most kPathMax (259) code units, with
// '\' or '/' between folders; they reach the system as UTF-8 with '/' (see
// path.h). System errors map to this facility's codes as FileSys_MapError
// says.
//
// Temporary files live in a private folder of the user, "kelpo-<uid>" under
// $TMPDIR (else /tmp), created with mode 0700 and refused when someone else
// owns it. Their names are "iii<tag>-XXXXXX.tmp".
//
// Every name of ours that a killed writer can leave behind (temporary files,
// the named copies of replacements below) carries the run tag of the process
// that made it, and the tag alone proves whether that run has ended, so that
// cleaning up never touches the files of a run that may still go on. The tag
// is kFileSysRunTagLength lowercase hexadecimal digits:
//
//   digit  count  field
//    0     12     machine: the first 48 bits of /etc/machine-id (0: unknown)
//   12     12     boot: the first 48 bits of /proc/sys/kernel/random/boot_id
//   24      8     pid namespace: the inode number of /proc/<pid>/ns/pid
//                 (0: unknown)
//   32      8     process id
//   40     12     the process's start in clock ticks after boot (field 22 of
//                 /proc/<pid>/stat)
//
// A run has ended when its machine is this one and its boot another, or when
// its boot and pid namespace are the sweeping process's and no process has
// its id, or the one that has it started at another time. Nothing else
// counts as proof: the runs of other machines (a shared network folder), of
// other pid namespaces and names that do not read as a tag are left alone.
// A process that cannot tell its own run (no /proc) uses a tag of '-' and
// sweeps nothing.
#pragma once

#include <cstdint>

#include "engine/runtime/core.h"
#include "engine/runtime/date.h"
#include "engine/runtime/file_status.h"
#include "engine/runtime/path.h"
#include "engine/runtime/stream.h"

// FileSys_Open types.
enum FileOpenType : std::uint32_t {
  kFileOpenRead = 0,       // read, existing file
  kFileOpenReadWrite = 1,  // read and write, existing file
  kFileOpenCreate = 2,     // read and write, created or truncated
  kFileOpenTemporary = 3,  // read and write, a new temporary file
};

// FileEntry flags.
constexpr std::uint32_t kFileEntryFolder = 0x1;
constexpr std::uint32_t kFileEntryHidden = 0x2;    // the name starts with '.'
constexpr std::uint32_t kFileEntryReadOnly = 0x4;  // the owner may not write

// FileSys_ListPath options.
constexpr std::uint32_t kListSkipDotNames = 0x1;

// FileStream_GetProperty ids.
constexpr std::uint32_t kFilePropertyHandle = kStreamPropertyHandle;  // value: int, the descriptor
constexpr std::uint32_t kFilePropertyPath = kStreamPropertyPath;      // value: char16_t[], the path
// value: FileSysIdentity, the file the stream opened at its path (or that its
// own save put there); kNotSupported for a stream that opened none there
// (temporary files).
constexpr std::uint32_t kFilePropertyOpenedFile = 3;

// One listed file or folder; one engine allocation each, the name stored
// behind the fields. Released with FileSys_FreeEntries.
struct FileEntry {
  char16_t* name;
  std::uint32_t flags;
  DateTime lastWrite;  // UTC; all zero when it cannot be represented
  std::uint32_t size;  // 0xFFFFFFFF for 4 GB and more; 0 for folders
  FileEntry* firstChild;
  FileEntry* next;
};

struct FileSysOps {
  CoreEndWord word0;
  // 1: opens the file for reading (failure kCannotOpen; anything but a
  // regular file too, without waiting on a FIFO) and
  // reads its last-write time (UTC; kFileSysNoFileTime when it cannot be
  // represented) and size (0xFFFFFFFF from 4 GB on). *cleared is set to 0
  // when flag is non-zero. Every out may be null.
  StatusCode (*getFileInfo)(EngineObject* module, const char16_t* path, DateTime* lastWrite,
                            std::uint8_t* cleared, std::uint32_t flag,
                            std::uint32_t* size) noexcept;
  // 2: opens path as a file stream. Types 0-2 read path (over kPathMax
  // units: kFileSysPathTooLong) and ignore bufferLength. Type 3 makes a new
  // temporary file: with path null the stream deletes it on close; otherwise
  // path is a buffer of bufferLength units (below kPathMax:
  // kFileSysNameBufferTooShort) that receives the file's name, and the file
  // stays after close. Temporary folder unusable: kFileSysNoTempFolder; no
  // name: kFileSysNoTempName. Other types: kBadArgument. A failed system
  // open, or anything but a regular file (a folder, a FIFO, a device; never
  // waited on): kFailed; no memory: kOutOfMemory.
  StatusCode (*open)(EngineObject* module, char16_t* path, std::uint32_t bufferLength,
                     std::uint32_t type, EngineObject** stream) noexcept;
  // 3: deletes a file (never a folder). Missing: kFileSysNotFound; any other
  // failure: kFailed.
  StatusCode (*remove)(EngineObject* module, const char16_t* path) noexcept;
  // 4: folder and name joined by Url_JoinFolderAndName into at most kPathMax
  // units (else kUrlTooLong), then Open with type 0-2 (above: kBadArgument).
  StatusCode (*openInFolder)(EngineObject* module, const char16_t* folder, const char16_t* name,
                             std::uint32_t type, EngineObject** stream) noexcept;
  // 5: joined as slot 4, then Delete.
  StatusCode (*deleteInFolder)(EngineObject* module, const char16_t* folder,
                               const char16_t* name) noexcept;
  // 6: moves or renames in one atomic step. A target that exists:
  // kFileSysTargetExists when replace is 0, else replaced. A missing target
  // folder is created (its failure returned) and the move tried once more.
  // Across file systems a file is copied and its source deleted. Anything
  // else, a missing source included: kFailed.
  StatusCode (*move)(EngineObject* module, const char16_t* from, const char16_t* to,
                     std::uint32_t replace) noexcept;
  // 7: creates every missing folder of path. Over kPathMax: kFileSysPathTooLong;
  // empty: 0. An existing component that is not a folder: kFileSysNotAFolder;
  // one that cannot be examined: kFileSysCannotExamine; a folder that cannot
  // be made: kFileSysCannotCreateFolder. "/" and a drive root ("X:\") are
  // never cut off.
  StatusCode (*createFolderPath)(EngineObject* module, const char16_t* path) noexcept;
  // 8: copies a file's bytes, permissions and last-write time. The target
  // appears whole or not at all (written beside it, then renamed). Existing
  // target with replace 0: kFileSysTargetExists, both files unchanged. A
  // missing target folder is created once. Permission refused:
  // kFileSysAccessDenied; anything else kFailed.
  StatusCode (*copy)(EngineObject* module, const char16_t* from, const char16_t* to,
                     std::uint32_t replace) noexcept;
  // 9: deletes the temporary files of runs that provably ended (with the lock
  // files and named copies the toolkit makes beside them: "<name>.lock",
  // "<name>.XXXXXX"), sweeps (FileSys_SweepLeftovers) every folder in
  // which such a run named copies of replacements, and removes the lock
  // files of writers' turns that earlier versions kept in the temporary
  // folder and no one holds (file_turn.h). Unusable temporary folder:
  // kFileSysNoTempFolder; other failures are ignored. 0.
  StatusCode (*deleteTempFiles)(EngineObject* module) noexcept;
  // 10: the entry of path (one trailing separator dropped) with, when it is a
  // folder and depth > 0, its entries as children in the order the system
  // gives them ("." and ".." never; names starting with '.' not with
  // kListSkipDotNames), their folders listed likewise down to depth levels
  // (only those whose full path stays under kPathBufferSize units). Over
  // kPathMax: kFileSysPathTooLong; empty or only a separator:
  // kFileSysNotFound; no room for a child path: kFileSysListPathTooLong;
  // system errors by FileSys_MapError. Release with FreeEntries.
  StatusCode (*listPath)(EngineObject* module, const char16_t* path, std::uint32_t options,
                         std::uint32_t depth, FileEntry** entry) noexcept;
  // 11: frees a list of entries, each entry's children first. 0.
  StatusCode (*freeEntries)(EngineObject* module, FileEntry* first) noexcept;
  CoreEndWord end;
};

extern EngineObject FileSysModule;

StatusCode FileSys_GetFileInfo(EngineObject* module, const char16_t* path, DateTime* lastWrite,
                               std::uint8_t* cleared, std::uint32_t flag,
                               std::uint32_t* size) noexcept;
StatusCode FileSys_Open(EngineObject* module, char16_t* path, std::uint32_t bufferLength,
                        std::uint32_t type, EngineObject** stream) noexcept;
StatusCode FileSys_Delete(EngineObject* module, const char16_t* path) noexcept;
StatusCode FileSys_OpenInFolder(EngineObject* module, const char16_t* folder, const char16_t* name,
                                std::uint32_t type, EngineObject** stream) noexcept;
StatusCode FileSys_DeleteInFolder(EngineObject* module, const char16_t* folder,
                                  const char16_t* name) noexcept;
StatusCode FileSys_Move(EngineObject* module, const char16_t* from, const char16_t* to,
                        std::uint32_t replace) noexcept;
StatusCode FileSys_CreateFolderPath(EngineObject* module, const char16_t* path) noexcept;
StatusCode FileSys_Copy(EngineObject* module, const char16_t* from, const char16_t* to,
                        std::uint32_t replace) noexcept;
StatusCode FileSys_DeleteTempFiles(EngineObject* module) noexcept;
StatusCode FileSys_ListPath(EngineObject* module, const char16_t* path, std::uint32_t options,
                            std::uint32_t depth, FileEntry** entry) noexcept;
StatusCode FileSys_FreeEntries(EngineObject* module, FileEntry* first) noexcept;

// Replacing a file in one step. The new content goes into an unnamed file in
// the target's folder (O_TMPFILE), is flushed, and gets a name only to be
// renamed over the target at once; the folder is flushed after. A link at
// path is followed and the file it names replaced; an existing target keeps
// its permissions, a new one gets the default ones. Whatever happens, crash
// included, path names the old file or the new one, whole.
// Where the file system refuses unnamed files the copy is named from the
// start ("<folder>/.kelpo-new-<tag>-<12 letters>", <tag> the writer's run
// tag). Every such temporary name is held under an exclusive lock (flock) by
// its writer for as long as it exists, where the file system has locks
// (without them the run tag alone keeps sweeps off a live writer's copy).
// The name under which a copy swaps names with the old file carries both
// inodes, so that a writer killed between the swap and the old file's
// removal leaves nothing that a sweep cannot tell. Before it names a copy in
// a folder, a run notes the folder in its record in the temporary folder
// ("instance-<tag>.folders"), so that should it be killed the next start
// (FileSys_DeleteTempFiles) finds the copy; the next replacement in the same
// folder sweeps it too, record or not.
// FileSys_Copy and a FileSys_Move across file systems go the same way.
// Failures: path over kPathMax: kFileSysPathTooLong; data null with a size:
// kBadArgument; system errors by FileSys_MapError (a folder at path, a full
// disk: kFailed; the reason in FileSys_LastReplaceError). The old file is
// untouched on any failure.
StatusCode FileSys_ReplaceFile(EngineObject* module, const char16_t* path, const void* data,
                               std::uint32_t size) noexcept;
// FileSys_ReplaceFile with the whole of a stream (position 0 to its size) as
// the new content, read in pieces, so a large file is never held in memory.
// The stream's own read failures are passed on; the old file is untouched.
StatusCode FileSys_ReplaceFileFromStream(EngineObject* module, const char16_t* path,
                                         EngineObject* source) noexcept;
// The descriptor of a file stream (one that answers kStreamPropertyHandle),
// else -1.
int FileSys_StreamDescriptor(EngineObject* stream) noexcept;
// Which file: its device and inode.
struct FileSysIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
// The file a stream reads, as a writer that builds a new version from it
// takes it: which file (device and inode) and its size. `known` is false for
// a stream without a descriptor (memory streams).
struct FileSysMark {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  // The file was at the stream's path: the stream opened it there (or its own
  // save put it there), whatever another writer did between that open and the
  // mark. False for a new file that a save will first name at the path.
  bool atPath = false;
  // Whether other marks the same file at the same size.
  bool SameFileAs(const FileSysMark& other) const {
    return device == other.device && inode == other.inode && size == other.size;
  }
};
// Marks the file the stream reads now (an unknown mark for a stream without
// a descriptor). System errors by FileSys_MapError.
StatusCode FileSys_MarkStream(EngineObject* stream, FileSysMark* out) noexcept;
// Marks the file at path now (links followed), so that a reader can tell
// whether another writer stored since it read the file: the file at the path
// is then another one (a replacement) or of another size. Nothing there:
// kFileSysNotFound; other system errors by FileSys_MapError.
StatusCode FileSys_MarkPath(const char16_t* path, FileSysMark* out) noexcept;
// Whether this process may write the file at path: the system lets it, and
// its mode gives someone the right to write. A file that nobody may write is
// one its owner made read-only, so it is refused even where the system would
// let the process write it (root). kOk, kFileSysAccessDenied, or
// kFileSysNotFound when nothing is there.
StatusCode FileSys_CheckWritable(const char16_t* path) noexcept;

// Replaces the file at a file stream's path, as FileSys_ReplaceFile does, with
// content built from what the stream read since `*mark` was taken, and then
// turns the stream to the new file, so it reads what was written, and marks
// it anew in *mark, so that a further save through it is judged against
// this one. The old file is never written: another stream still open on it
// goes on reading it as it was.
// The replacement holds the file's turn (file_turn.h) from before its checks
// until the new file is in place: the caller's, when it holds it. A turn not
// had: FileTurn_Take's answer, nothing written.
// What the new file replaces is judged as it takes the name: it swaps names
// with the file at the path in one step (RENAME_EXCHANGE) and looks at what
// it swapped out. A file there other than the marked one (another file put
// there, or the marked one grown or shrunk in place) gets its name back and
// the save ends with kFileSysChanged: the content was built from positions
// that no longer hold, or would drop the other writer's change. A marked file
// that was at its path and is no longer there (renamed or deleted) ends the
// save with kFileSysGone: its old name is not made again. A new file (its
// path named nothing when marked) is named only where the path names nothing
// (else kFileSysChanged). Where the file system cannot swap names, the same
// checks are made just before a plain rename. A stream without a path:
// kFileSysNoPath; an unknown mark checks nothing. When the stream cannot be
// turned to the new file (no descriptor left) the replacement still stands
// and the stream reads the old file.
StatusCode FileSys_ReplaceStreamFile(EngineObject* stream, FileSysMark* mark, const void* data,
                                     std::uint32_t size) noexcept;
// The system's reason (an errno value) for this thread's last replacement
// (whole file or stream) that failed on a system call (ENOSPC for a full
// disk, EACCES for a folder that cannot be written, ...); 0 after one that
// did not. For telling a user why a file could not be written.
int FileSys_LastReplaceError() noexcept;
// FileSys_ReplaceStreamFile with the whole of a source stream as the new
// content, read in pieces.
StatusCode FileSys_ReplaceStreamFileFromStream(EngineObject* stream, FileSysMark* mark,
                                               EngineObject* source) noexcept;
// The path of a file stream in *out (an engine allocation the caller frees);
// *out stays null, with kOk, for a stream without one (memory streams,
// temporary files whose name was not asked for).
StatusCode FileSys_StreamPath(EngineObject* stream, char16_t** out) noexcept;
// Makes a new empty file (mode 0600) for a caller's working copy in the folder
// of the file `beside`, where a replacement of that file writes anyway, so
// that no temporary folder is needed: named as a named copy above (its
// folder noted in this run's record), so that should the run be killed the
// next start or save there removes it, with what the toolkit puts beside it
// ("<name>.lock", "<name>.XXXXXX"). Its path in name (capacity units).
// The caller removes it when done. kFileSysPathTooLong, kFileSysNoTempName,
// kFileSysNameBufferTooShort, or system errors by FileSys_MapError.
StatusCode FileSys_NewWorkingFile(const char16_t* beside, char16_t* name,
                                  std::uint32_t capacity) noexcept;
// Removes from folder the temporary copies of replacements and the working
// files whose writers ended without finishing: only regular files with one
// name, named exactly as above, that no one holds locked and whose run
// provably ended, and of this user, but for the old file that a writer
// killed in a swap had swapped out (the file whose inode its name carries
// as the swapped one), which that writer had replaced; and the lock files of
// writers' turns that are ours and no one holds or waits for (file_turn.h).
// Every other file stays, whatever its name. Missing folder:
// kFileSysNotFound; other system errors by FileSys_MapError.
StatusCode FileSys_SweepLeftovers(EngineObject* module, const char16_t* folder) noexcept;
// Whether a file name (no folder) has the form of a file this service keeps
// for itself beside others while it works: a writers' turn's lock file, a
// replacement's new copy, a working file. Such files are left to the service
// (and its sweeps) by whoever clears a folder.
bool FileSys_IsServiceName(const char16_t* name) noexcept;
// For tests: the nth step (1-based, counted across calls: create, write,
// flush, name, rename) of the coming replacements fails once, the write
// after half of the bytes; 0 clears it.
void FileSys_FailReplaceStep(std::uint32_t nth) noexcept;
// For tests: the replacement of a marked file takes the way of file systems
// that cannot swap two names (a last look, then a plain rename).
void FileSys_ReplaceWithoutExchange(bool on) noexcept;
// For tests: the swap that gives a file found at the name its name back
// fails once.
void FileSys_FailSwapBack(bool on) noexcept;
// For tests: called as a marked replacement is about to give its new file the
// name (after every earlier look); null for none.
void FileSys_SetBeforeNamingHook(void (*hook)(void* context), void* context) noexcept;
// For tests: make every copy named from the start, as on file systems
// without unnamed files.
void FileSys_ReplaceNamedOnly(bool on) noexcept;
// For tests: called just after a marked replacement swapped names with the
// file at the path, before it looks at or removes what it swapped out; null
// for none.
void FileSys_SetAfterSwapHook(void (*hook)(void* context), void* context) noexcept;
// For tests: every rename with flags refused (EOPNOTSUPP), as on file systems
// without them.
void FileSys_RefuseRenameFlags(bool on) noexcept;
// For tests: this process's run is the one tag names (kFileSysRunTagLength
// digits, laid out as above) in place of the run the kernel tells, for the
// names it makes and the runs it judges ended; null goes back to the
// kernel's. Text that does not read as a tag: kBadArgument, nothing changed.
StatusCode FileSys_SetOwnRun(const char* tag) noexcept;
// For tests: once this many more bytes have been written to files (file
// streams, replacements, zero fill), every further write fails as on a full
// disk (ENOSPC), a write that crosses the mark after its allowed part.
// kFileSysWritesUnlimited (the start) turns it off.
constexpr std::uint64_t kFileSysWritesUnlimited = ~std::uint64_t{0};
void FileSys_FailWritesAfter(std::uint64_t bytes) noexcept;

// errno to status: 0 → 0; ENOENT, ENOTDIR → kFileSysNotFound; EACCES, EPERM,
// EROFS → kFileSysAccessDenied; ENOMEM → kOutOfMemory; anything else kFailed.
StatusCode FileSys_MapError(int error) noexcept;

// The file stream's own slots (the rest are the shared Stream_ slots; 17 and
// 18 do nothing).
// 1: closes the file (a failing close: kFailed, after everything is
// released); a temporary stream then deletes its file (kFailed when it
// cannot).
StatusCode FileStream_Close(EngineObject* s) noexcept;
// 2: origin 0 takes the offset as an unsigned position (files up to 4 GB);
// a position outside 0..0xFFFFFFFF: kFailed.
StatusCode FileStream_Seek(EngineObject* s, std::int32_t offset, std::uint32_t origin,
                           std::uint32_t* position) noexcept;
// 3, 4: a short transfer without a count pointer: kStreamShortRead /
// kStreamShortWrite; a system failure: kFailed.
StatusCode FileStream_Read(EngineObject* s, void* buffer, std::uint32_t n,
                           std::uint32_t* count) noexcept;
StatusCode FileStream_Write(EngineObject* s, const void* buffer, std::uint32_t n,
                            std::uint32_t* count) noexcept;
// 15: a file of 4 GB or more: kFailed.
StatusCode FileStream_GetSize(EngineObject* s, std::uint32_t* size) noexcept;
// 16: a longer size is padded with zero bytes whose room on the disk is
// taken at once (a full disk fails here, the size unchanged); the position is
// left at the new size (unlike memory streams).
StatusCode FileStream_SetSize(EngineObject* s, std::uint32_t size) noexcept;
// 21: kFilePropertyHandle writes the descriptor to value (an int; null
// value: kFailed; capacity, in bytes, below sizeof(int):
// kStreamPropertyTooSmall). kFilePropertyPath: no path kFileSysNoPath, empty path
// kStreamPropertyEmpty; *length = units + 1 (terminator); a value buffer of
// fewer units (capacity counts units): kStreamPropertyTooSmall; else the
// path is copied with its terminator. Other ids: kNotSupported.
StatusCode FileStream_GetProperty(EngineObject* s, std::uint32_t property, std::uint32_t capacity,
                                  std::uint32_t* length, void* value) noexcept;
