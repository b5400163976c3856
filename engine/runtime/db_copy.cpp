/*
 * Opening marks the caller's stream, makes a temporary block container, and, unless the database
 * is new, Load copies the bytes after the entry table into a gap stream and each record into a
 * container stream of its own, keeping their numbers in record order. Record calls then touch only
 * that number array and the container streams, never the caller's stream. Close runs WriteBack,
 * which has WriteTo lay the database out again from the container, except in read mode, and then
 * Free closes the container. A container that still has a record stream open stops the free and
 * makes close answer kDbFileBusy, leaving the instance usable.
 */
#include "engine/runtime/db_copy.h"

#include <cstring>
#include <new>

#include "engine/runtime/allocator.h"
#include "engine/runtime/block_file.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/module_table.h"

namespace {

constexpr std::uint32_t kDbCopyBlockSize = 512;

struct CopyBody {
  // Modes from kDbOpenNew up to 3 are stored as kDbOpenNew; kDbOpenRead skips the write-back at
  // close.
  std::uint32_t mode;
  EngineObject* container;
  std::uint32_t* records;  // container stream numbers in record order
  std::uint32_t count;
  // Grows 16 numbers at a time through Grow.
  std::uint32_t capacity;
  EngineObject* stream;
  std::uint32_t gapStream;  // bytes between the entry table and the first record
  std::uint32_t gapStart;   // their offset in the file at open
  DbFileHeader header;
  FileSysMark mark;  // the file the records were copied from
};

using CopyInstance = EngineInstance<CopyBody>;

// Slots follow DbFileOps order; creating in place and resizing a record answer kNotSupported, so a
// record's size changes only through its record stream.
const DbFileOps kDbCopyOps = {
    Core_NotImplemented,
    Core_QuerySelf,
    DbCopy_Close,
    CoreStub<decltype(DbFileOps::createNew)>::NotSupported,
    DbCopy_Open,
    DbCopy_GetInfo,
    DbCopy_SetInfo,
    DbCopy_ReadRecord,
    DbCopy_FreeRecordBuffer,
    DbCopy_OpenRecord,
    DbCopy_InsertRecord,
    DbCopy_DeleteRecord,
    DbCopy_MoveRecord,
    CoreStub<decltype(DbFileOps::resizeRecord)>::NotSupported,
    Core_NotImplemented,
};

CopyBody& Body(EngineObject* db) {
  return BodyOf<CopyBody>(db);
}

// Big-endian: the bytes 00 00 01 02 give 258.
std::uint32_t LoadBE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void StoreBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

StatusCode Grow(CopyBody& d) {
  // Makes room for one more number; on a failed reallocation records and capacity stay as they
  // were.
  if (d.count < d.capacity) return kOk;
  void* p = d.records;
  if (Engine_Realloc((d.capacity + 16) * 4u, &p) != kOk) return kOutOfMemory;
  d.records = static_cast<std::uint32_t*>(p);
  d.capacity += 16;
  return kOk;
}

// A new container stream holding size bytes from source at offset (a null
// source gives data, or zeros when data is null too).
StatusCode NewRecordStream(CopyBody& d, EngineObject* source, std::uint32_t offset,
                           std::uint32_t size, const void* data, std::uint32_t* number) {
  EngineObject* s = nullptr;
  StatusCode r = BlockFile_CreateStream(d.container, number, &s);
  if (r != kOk) return r;
  if (size != 0) {
    if (source != nullptr) {
      // The source stream copies its own bytes into the new stream at 0.
      r = StreamOf(source).copyTo(source, offset, size, s, 0);
    } else if (data != nullptr) {
      r = Stream_WriteExact(s, 0, data, size);
    } else {
      r = StreamOf(s).setSize(s, size);
    }
  }
  // Closed on every path so no container stream is left open; the first failure is the one
  // returned.
  const StatusCode c = StreamOf(s).close(s);
  if (r == kOk) r = c;
  if (r != kOk) (void)BlockFile_DeleteStream(d.container, *number);  // the copy failure wins
  return r;
}

StatusCode StreamSize(CopyBody& d, std::uint32_t number, std::uint32_t* size) {
  EngineObject* s = nullptr;
  StatusCode r = BlockFile_OpenStream(d.container, number, &s);
  if (r != kOk) return r;
  r = StreamOf(s).getSize(s, size);
  const StatusCode c = StreamOf(s).close(s);
  // A size failure is reported over a close failure.
  return r != kOk ? r : c;
}

// Copies the records of the database stream into the container.
StatusCode Load(CopyBody& d) {
  std::uint32_t fileSize = 0;
  StatusCode r = StreamOf(d.stream).getSize(d.stream, &fileSize);
  if (r != kOk) return r;
  std::uint8_t raw[kDbHeaderSize];
  r = Stream_ReadExact(d.stream, 0, raw, kDbHeaderSize);
  if (r != kOk) return r;
  d.header = DbFile_ParseHeader(raw);
  const std::uint32_t n = d.header.count;
  // Computed in 64 bits so a large count cannot wrap before the check against the file size.
  const std::uint64_t tableEnd = kDbHeaderSize + std::uint64_t{n} * kDbEntrySize;
  if (tableEnd > fileSize) return kMalformed;
  std::uint32_t* offsets = nullptr;
  // One slot more than records: offsets[n] holds the file size, so each record ends where the next
  // begins.
  if (Engine_AllocArray(n + 1, &offsets) != kOk) return kOutOfMemory;
  EngineBuffer<std::uint32_t> owned(offsets);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t entry[kDbEntrySize];
    r = Stream_ReadExact(d.stream, kDbHeaderSize + i * kDbEntrySize, entry, kDbEntrySize);
    if (r != kOk) return r;
    const std::uint32_t at = LoadBE32(entry);
    // Offsets are clamped into [tableEnd, fileSize]: with a table ending at 102, an entry of 10
    // reads as 102 and one past the file reads as the file size.
    offsets[i] = at < tableEnd   ? static_cast<std::uint32_t>(tableEnd)
                 : at > fileSize ? fileSize
                                 : at;
  }
  offsets[n] = fileSize;
  // The bytes before the first record: padding, and perhaps info blocks.
  d.gapStart = static_cast<std::uint32_t>(tableEnd);
  // With no records everything after the table counts as the gap.
  const std::uint32_t first = n != 0 ? offsets[0] : fileSize;
  // Cannot underflow: offsets[0] was clamped to at least tableEnd.
  r = NewRecordStream(d, d.stream, d.gapStart, first - d.gapStart, nullptr, &d.gapStream);
  if (r != kOk) return r;
  for (std::uint32_t i = 0; i < n; ++i) {
    // An offset smaller than its predecessor's gives an empty record instead of a wrapped size:
    // offsets 200 then 150 make record 0 empty and record 1 start at 150.
    const std::uint32_t size = offsets[i + 1] > offsets[i] ? offsets[i + 1] - offsets[i] : 0;
    r = Grow(d);
    if (r != kOk) return r;
    std::uint32_t number = 0;
    r = NewRecordStream(d, d.stream, offsets[i], size, nullptr, &number);
    if (r != kOk) return r;
    // On a failure here the streams made so far stay in the container; DbCopy_Open's Free closes
    // it with them.
    d.records[d.count++] = number;
  }
  return kOk;
}

// Moves an info-block offset with the bytes before the first record, or
// clears it when it does not point into them.
std::uint32_t MoveInfoOffset(const CopyBody& d, std::uint32_t offset, std::uint32_t gapSize,
                             std::uint32_t newGapStart) {
  // With gapStart 102 and gapSize 20, offset 110 moves to newGapStart + 8, while 130 (past the
  // gap) or 90 (before it) becomes 0.
  if (offset == 0 || offset < d.gapStart || offset - d.gapStart >= gapSize) return 0;
  return newGapStart + (offset - d.gapStart);
}

// Writes the database in compact form into target.
StatusCode WriteTo(CopyBody& d, EngineObject* target) {
  std::uint32_t gapSize = 0;
  // A new database never made a gap stream, so its number stays 0 and its gap counts as empty.
  StatusCode r = d.gapStream != 0 ? StreamSize(d, d.gapStream, &gapSize) : kOk;
  if (r != kOk) return r;
  const bool padding = gapSize == 0;  // a new database: two zero bytes
  const std::uint64_t dataStart =
      kDbHeaderSize + std::uint64_t{d.count} * kDbEntrySize + (padding ? 2 : gapSize);
  std::uint32_t* sizes = nullptr;
  if (Engine_AllocArray(d.count + 1, &sizes) != kOk) return kOutOfMemory;
  EngineBuffer<std::uint32_t> owned(sizes);
  std::uint64_t total = dataStart;
  for (std::uint32_t i = 0; i < d.count; ++i) {
    r = StreamSize(d, d.records[i], &sizes[i]);
    if (r != kOk) return r;
    total += sizes[i];
  }
  // Refused before the target is touched, so a too-large result leaves the stream as it was.
  if (total > 0x7FFFFFFFu) return kOutOfMemory;

  // Grow first, write, cut last: a failure never leaves an emptied stream.
  std::uint32_t oldSize = 0;
  r = StreamOf(target).getSize(target, &oldSize);
  if (r == kOk && total > oldSize)
    r = StreamOf(target).setSize(target, static_cast<std::uint32_t>(total));
  if (r != kOk) return r;

  DbFileHeader h = d.header;
  h.count = static_cast<std::uint16_t>(d.count);
  h.modificationDate = 1;
  const std::uint32_t newGapStart = kDbHeaderSize + d.count * kDbEntrySize;
  // Info offsets are judged against the gap's place at open and moved to where the gap now starts,
  // right after the smaller or larger table.
  h.appInfoId = MoveInfoOffset(d, d.header.appInfoId, gapSize, newGapStart);
  h.sortInfoId = MoveInfoOffset(d, d.header.sortInfoId, gapSize, newGapStart);
  std::uint8_t raw[kDbHeaderSize];
  DbFile_StoreHeader(h, raw);
  r = Stream_WriteExact(target, 0, raw, kDbHeaderSize);
  // Each entry gets the running sum of the sizes before it, matching the order in which the second
  // pass below copies the records.
  std::uint32_t at = static_cast<std::uint32_t>(dataStart);
  for (std::uint32_t i = 0; r == kOk && i < d.count; ++i) {
    // Byte 4 (attributes) stays zero; bytes 5 to 7 hold the index in big-endian as the unique id.
    std::uint8_t entry[kDbEntrySize] = {};
    StoreBE32(entry, at);
    entry[5] = static_cast<std::uint8_t>(i >> 16);
    entry[6] = static_cast<std::uint8_t>(i >> 8);
    entry[7] = static_cast<std::uint8_t>(i);
    r = Stream_WriteExact(target, kDbHeaderSize + i * kDbEntrySize, entry, kDbEntrySize);
    at += sizes[i];
  }
  if (r == kOk && padding) {
    const std::uint8_t zeros[2] = {0, 0};
    r = Stream_WriteExact(target, newGapStart, zeros, 2);
  }
  at = newGapStart;
  // One pass over the gap (i == 0) and then every record (i - 1), so the write position follows
  // the same sums as the entries.
  for (std::uint32_t i = 0; r == kOk && i <= d.count; ++i) {
    const bool gap = i == 0;
    // The two padding bytes were already written; only the position advances.
    if (gap && padding) {
      at += 2;
      continue;
    }
    const std::uint32_t number = gap ? d.gapStream : d.records[i - 1];
    const std::uint32_t size = gap ? gapSize : sizes[i - 1];
    // Empty streams are not opened; their size adds nothing to the position.
    if (size != 0) {
      EngineObject* s = nullptr;
      r = BlockFile_OpenStream(d.container, number, &s);
      if (r != kOk) break;
      r = StreamOf(s).copyTo(s, 0, size, target, at);
      const StatusCode c = StreamOf(s).close(s);
      if (r == kOk) r = c;
    }
    at += size;
  }
  // Cuts a target that was larger than the new database; a smaller one was grown before writing.
  if (r == kOk) r = StreamOf(target).setSize(target, static_cast<std::uint32_t>(total));
  return r;
}

// A stream on a named file is committed by writing the new database into a
// temporary file and replacing the file with it in one step, so the path
// names the old or the new database whatever happens; the caller's stream is
// then turned to the new file and the old one is never written (another
// database still open on it reads on as it was). A file that another writer
// replaced since it was copied is left to that writer (kFileSysChanged).
// Other streams are rewritten in place.
StatusCode WriteBack(CopyBody& d) {
  char16_t* path = nullptr;
  StatusCode r = FileSys_StreamPath(d.stream, &path);
  if (r != kOk) return r;
  // A null path means the stream is not on a named file: it is rewritten in place.
  if (path == nullptr) return WriteTo(d, d.stream);
  // Only whether a path exists matters here.
  Engine_Free(path);
  EngineObject* copy = nullptr;
  r = FileSys_Open(g_FileSysModule, nullptr, 0, kFileOpenTemporary, &copy);
  if (r != kOk) return r;
  r = WriteTo(d, copy);
  // The mark taken at open lets the replacement refuse a file that changed since then.
  if (r == kOk) r = FileSys_ReplaceStreamFileFromStream(d.stream, &d.mark, copy);
  // A temporary file that cannot be removed now is swept with the others.
  (void)StreamOf(copy).close(copy);
  return r;
}

StatusCode Free(EngineObject* db) {
  CopyBody& d = Body(db);
  const StatusCode r = d.container != nullptr ? BlockFile_Close(d.container) : kOk;
  // A record stream still open in the container: nothing is freed and the database stays usable,
  // so the caller can close that stream and try again.
  if (r == kBlockFileStreamsOpen) return kDbFileBusy;
  Engine_Free(d.records);
  Engine_Free(db);
  return r;
}

}  // namespace

EngineObject DbCopyModule = {nullptr, &kDbCopyOps};

StatusCode DbCopy_Open(EngineObject*, EngineObject* stream, std::uint32_t mode,
                       EngineObject** out) noexcept {
  if (out == nullptr) return kNullOutPointer;
  // Modes above 3 are refused before anything is allocated.
  if (mode > 3) return kNotSupported;
  if (stream == nullptr) return kBadArgument;
  void* block = nullptr;
  if (Engine_Alloc(sizeof(CopyInstance), &block) != kOk) return kOutOfMemory;
  // Value-initialized, so container and records start null and gapStream starts at 0, which Free
  // and WriteTo depend on.
  auto* inst = new (block) CopyInstance{};
  inst->header = {&inst->body, &kDbCopyOps};
  CopyBody& d = inst->body;
  d.mode = mode >= kDbOpenNew ? kDbOpenNew : mode;
  d.stream = stream;
  // The smallest blocks: a group (the container's first growth, written
  // out at once) is then 64 KiB, where the default would write 4 MiB to open
  // the smallest database.
  StatusCode r = FileSys_MarkStream(stream, &d.mark);
  if (r == kOk)
    r = BlockFile_OpenPath(&BlockFileModule, nullptr, 0, kFileOpenTemporary, kDbCopyBlockSize,
                           &d.container);
  if (r == kOk) {
    if (d.mode == kDbOpenNew) {
      // A new database starts with type and creator "Temp", a zeroed name and no records.
      std::memcpy(d.header.type, "Temp", 4);
      std::memcpy(d.header.creator, "Temp", 4);
    } else {
      r = Load(d);
    }
  }
  if (r != kOk) {
    (void)Free(&inst->header);  // the open failure is the answer
    return r;
  }
  *out = &inst->header;
  return kOk;
}

StatusCode DbCopy_Close(EngineObject* db) noexcept {
  if (db == nullptr) return kBadArgument;
  CopyBody& d = Body(db);
  StatusCode r = kOk;
  if (d.mode != kDbOpenRead) {
    r = WriteBack(d);
    // A busy container stream returns at once without freeing, so the close can be retried once
    // record streams are closed.
    if (r == kBlockFileStreamBusy) return kDbFileBusy;
  }
  // A write-back failure other than busy still frees the copy; that failure is what the caller
  // gets.
  const StatusCode f = Free(db);
  // Busy from Free wins, since the database then stays open.
  if (f == kDbFileBusy) return f;
  return r != kOk ? r : f;
}

StatusCode DbCopy_GetInfo(EngineObject* db, char* name, std::uint8_t* type, std::uint8_t* creator,
                          std::uint16_t* attributes, std::uint16_t* version,
                          std::uint16_t* count) noexcept {
  if (db == nullptr) return kBadArgument;
  const CopyBody& d = Body(db);
  if (name != nullptr) {
    std::memcpy(name, d.header.name, 32);
    // The name handed out always ends by byte 31.
    name[31] = 0;
  }
  if (type != nullptr) std::memcpy(type, d.header.type, 4);
  if (creator != nullptr) std::memcpy(creator, d.header.creator, 4);
  if (attributes != nullptr) *attributes = d.header.attributes;
  if (version != nullptr) *version = d.header.version;
  // The count is cut to 16 bits.
  if (count != nullptr) *count = static_cast<std::uint16_t>(d.count);
  return kOk;
}

StatusCode DbCopy_SetInfo(EngineObject* db, const char* name, const std::uint8_t* type,
                          const std::uint8_t* creator, const std::uint16_t* attributes,
                          const std::uint16_t* version) noexcept {
  if (db == nullptr) return kBadArgument;
  CopyBody& d = Body(db);
  if (name != nullptr) {
    // The name is cut at 31 characters and zero-padded, so the stored field always ends in a zero
    // byte; the change reaches the file only through the write-back at close.
    std::uint8_t copy[32] = {};
    for (std::uint32_t i = 0; i < 31 && name[i] != 0; ++i)
      copy[i] = static_cast<std::uint8_t>(name[i]);
    std::memcpy(d.header.name, copy, 32);
  }
  if (type != nullptr) std::memcpy(d.header.type, type, 4);
  if (creator != nullptr) std::memcpy(d.header.creator, creator, 4);
  if (attributes != nullptr) d.header.attributes = *attributes;
  if (version != nullptr) d.header.version = *version;
  return kOk;
}

StatusCode DbCopy_ReadRecord(EngineObject* db, std::uint16_t index, std::uint32_t* size,
                             void** buffer) noexcept {
  if (db == nullptr || size == nullptr) return kBadArgument;
  CopyBody& d = Body(db);
  if (index >= d.count) return kDbFileIndexOutOfRange;
  EngineObject* s = nullptr;
  StatusCode r = BlockFile_OpenStream(d.container, d.records[index], &s);
  if (r != kOk) return r;
  std::uint32_t n = 0;
  r = StreamOf(s).getSize(s, &n);
  void* bytes = nullptr;
  // A null buffer asks only for the size, and an empty record allocates nothing.
  if (r == kOk && buffer != nullptr && n != 0) {
    r = Engine_Alloc(n, &bytes);
    if (r == kOk) r = Stream_ReadExact(s, 0, bytes, n);
  }
  // The record stream is closed before returning, so a read never leaves the record open.
  const StatusCode c = StreamOf(s).close(s);
  if (r == kOk) r = c;
  if (r != kOk) {
    Engine_Free(bytes);
    return r;
  }
  *size = n;
  if (buffer != nullptr) *buffer = bytes;
  return kOk;
}

StatusCode DbCopy_FreeRecordBuffer(EngineObject*, void* buffer) noexcept {
  // Buffers come from Engine_Alloc in DbCopy_ReadRecord; nothing else keeps track of them.
  Engine_Free(buffer);
  return kOk;
}

StatusCode DbCopy_OpenRecord(EngineObject* db, std::uint16_t index, std::uint32_t* size,
                             EngineObject** stream) noexcept {
  if (db == nullptr || stream == nullptr) return kBadArgument;
  CopyBody& d = Body(db);
  if (index >= d.count) return kDbFileIndexOutOfRange;
  EngineObject* s = nullptr;
  StatusCode r = BlockFile_OpenStream(d.container, d.records[index], &s);
  if (r != kOk) return r;
  if (size != nullptr) {
    r = StreamOf(s).getSize(s, size);
    if (r != kOk) {
      (void)StreamOf(s).close(s);  // unchanged stream; the size failure is the answer
      return r;
    }
  }
  *stream = s;
  return kOk;
}

StatusCode DbCopy_InsertRecord(EngineObject* db, std::uint16_t* index, std::uint32_t size,
                               const void* data) noexcept {
  if (db == nullptr || index == nullptr) return kBadArgument;
  CopyBody& d = Body(db);
  if (d.count >= kDbMaxRecords) return kDbFileFull;
  // Room is made before the stream exists, so once the stream is made storing its number cannot
  // fail.
  StatusCode r = Grow(d);
  if (r != kOk) return r;
  std::uint32_t number = 0;
  r = NewRecordStream(d, nullptr, 0, size, data, &number);
  if (r != kOk) return r;
  // An index past the end appends: with 5 records an index of 9 inserts at 5.
  const std::uint32_t at = *index < d.count ? *index : d.count;
  std::memmove(d.records + at + 1, d.records + at, (d.count - at) * 4u);
  d.records[at] = number;
  ++d.count;
  *index = static_cast<std::uint16_t>(at);
  return kOk;
}

StatusCode DbCopy_DeleteRecord(EngineObject* db, std::uint16_t index) noexcept {
  if (db == nullptr) return kBadArgument;
  CopyBody& d = Body(db);
  if (index >= d.count) return kDbFileIndexOutOfRange;
  // The stream is deleted before the array changes, so a failure leaves the record in place.
  const StatusCode r = BlockFile_DeleteStream(d.container, d.records[index]);
  if (r == kBlockFileStreamBusy) return kDbFileRecordOpen;
  if (r != kOk) return r;
  // Deleting index 1 of [a,b,c,d] shifts c and d down, giving [a,c,d].
  std::memmove(d.records + index, d.records + index + 1, (d.count - index - 1) * 4u);
  --d.count;
  return kOk;
}

StatusCode DbCopy_MoveRecord(EngineObject* db, std::uint16_t from, std::uint16_t to) noexcept {
  if (db == nullptr) return kBadArgument;
  CopyBody& d = Body(db);
  if (from >= d.count) return kDbFileIndexOutOfRange;
  // target is the place before which the record goes, counted before it is taken out; anything
  // past the end means after the last record.
  const std::uint32_t target = to < d.count ? to : d.count;
  // Placing a record before itself or before its successor leaves the order as it is.
  if (target == from || target == from + 1u) return kOk;
  const std::uint32_t number = d.records[from];
  if (from < target) {
    // From 1 to 4 in [a,b,c,d,e]: c and d shift down and b lands at 3, giving [a,c,d,b,e].
    std::memmove(d.records + from, d.records + from + 1, (target - 1 - from) * 4u);
    d.records[target - 1] = number;
  } else {
    // From 3 to 1 in [a,b,c,d,e]: b and c shift up and d lands at 1, giving [a,d,b,c,e].
    std::memmove(d.records + target + 1, d.records + target, (from - target) * 4u);
    d.records[target] = number;
  }
  return kOk;
}
