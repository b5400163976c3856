/*
 * Reads a record database as a paged text document for the shared document handler. Open checks
 * record 0, copies its header and cuts each range it names to the records that exist. Text,
 * sections, styles, links, block lines and link targets are then read from numbered records as
 * they are needed. Text blocks decode into two alternating buffers, so nearby reads reuse a block
 * already decoded, and coded blocks share a table record cached by group number. Damage sets a
 * flag that stops every write, and the header write on close touches only the two list record
 * numbers. The ops table at the end routes entry points here, and ordinary lines fall back to the
 * shared DocHandler routines.
 */
#include "engine/formats/razo_doc.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/formats/flow_text.h"
#include "engine/formats/razo_doc_internal.h"
#include "engine/runtime/allocator.h"
#include "engine/runtime/db_file.h"
#include "engine/runtime/swap.h"

namespace {

using RaZoInstance = EngineInstance<RaZoDocState>;

// Header offsets.
constexpr std::uint32_t kOffVersion = 2;
// Open requires byte 4 to be 0 or 1 and byte 5 to be 0. It also checks the words at kOffVersion,
// kOffMagic and kOffBlocksPerGroup.
constexpr std::uint32_t kOffByte4 = 4;
constexpr std::uint32_t kOffByte5 = 5;
constexpr std::uint32_t kOffMagic = 8;
constexpr std::uint32_t kOffTextLength = 12;
constexpr std::uint32_t kOffBlocksPerGroup = 16;
constexpr std::uint32_t kOffAnchors = 42;  // list 1
// This is the same offset as kOffAnchors. WriteBackListWords writes both words from here, with the
// anchors number first and the bookmarks number at byte 44.
constexpr std::uint32_t kOffListWords = 42;
constexpr std::uint32_t kListWordsSize = 4;  // bytes 42 to 45: both list record numbers

// One byte past the block is kept and set to 0 in Open, so a fully decoded block is always
// followed by a zero byte.
constexpr std::uint32_t kBufferBytes = kRaZoBlockSize + 1;
constexpr std::uint8_t kLf = '\n';
// These are values of byte 1 of a record: 1 marks a group's table record, 2 a coded block, and 4
// to 7 a stored block whose type minus 4 is the padding cut from its last word.
constexpr std::uint8_t kTypeTables = 1;
constexpr std::uint8_t kTypeCoded = 2;
constexpr std::uint8_t kTypeStoredFirst = 4;
constexpr std::uint8_t kTypeStoredLast = 7;
constexpr std::uint8_t kImageBitmap = 1;
// Rules are filled and image borders framed in kRuleColour. The outermost frame of a linked image
// uses kLinkColour.
constexpr DeviceColour kRuleColour{0, 0, 0};
constexpr DeviceColour kLinkColour{32, 64, 160};

// The operation table is looked up on each call, so a database swapped in by ReplaceDatabase is
// used at once.
const DbFileOps& DbOf(EngineObject* db) {
  return OpsOf<DbFileOps>(db);
}

// A record lent by the database, given back on scope exit.
class HeldRecord {
 public:
  // An index above 16 bits is refused before the read, because readRecord takes a 16-bit index. A
  // successful read with no buffer gets size 0, so Size and Data agree.
  HeldRecord(EngineObject* db, std::uint32_t index) : db_(db) {
    if (index > 0xFFFF) {
      status_ = kDbFileIndexOutOfRange;
      return;
    }
    void* buffer = nullptr;
    status_ = DbOf(db).readRecord(db, static_cast<std::uint16_t>(index), &size_, &buffer);
    data_ = static_cast<const std::uint8_t*>(buffer);
    if (!IsFailure(status_) && data_ == nullptr) size_ = 0;
  }
  ~HeldRecord() {
    // Giving a lent buffer back cannot fail in a way that matters here.
    if (!IsFailure(status_) && data_ != nullptr)
      (void)DbOf(db_).freeRecordBuffer(db_, const_cast<std::uint8_t*>(data_));
  }
  // Copying is removed so that one lent buffer is never given back twice.
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

  StatusCode Status() const { return status_; }
  const std::uint8_t* Data() const { return data_; }
  std::uint32_t Size() const { return size_; }

 private:
  // data_ stays null when the read failed or was refused, and the destructor then gives nothing
  // back.
  EngineObject* db_;
  StatusCode status_ = kOk;
  std::uint32_t size_ = 0;
  const std::uint8_t* data_ = nullptr;
};

// Records what was found: a damaged document is never written to.
StatusCode MarkDamaged(RaZoDocState& s) {
  // It returns kDocMalformed, so a caller can report the damage and fail in one statement.
  s.damaged = true;
  return kDocMalformed;
}

// Compares four type bytes with kRaZoType. It is used for record 0's magic and for the
// database-type probes in RaZoDoc_Command.
bool IsRaZo(const std::uint8_t* type) {
  return std::memcmp(type, kRaZoType, 4) == 0;
}

// Saturates to the 16-bit device coordinate range: 40000 becomes 32767 and -40000 becomes -32768.
std::int16_t Clamp16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

// Reads big-endian fields from the header copy. When only the short header was copied, the rest of
// the copy is zero, so fields past it read as 0, which FitRanges and OneSection treat as empty.
RaZoHeader ParseHeader(const std::uint8_t* p) {
  RaZoHeader h{};
  h.headerLength = LoadBE16(p);
  h.textLength = LoadBE32(p + kOffTextLength);
  h.blocksPerGroup = LoadBE16(p + kOffBlocksPerGroup);
  h.styleFirst = LoadBE16(p + 20);
  h.styleCount = LoadBE16(p + 22);
  h.linkFirst = LoadBE16(p + 24);
  h.linkCount = LoadBE16(p + 26);
  h.blockFirst = LoadBE16(p + 28);
  h.blockCount = LoadBE16(p + 30);
  h.sectionCount = LoadBE16(p + 36);
  h.sectionFirst = LoadBE16(p + 38);
  h.sectionRecords = LoadBE16(p + 40);
  h.anchorsRecord = LoadBE16(p + kOffAnchors);
  h.bookmarksRecord = LoadBE16(p + kOffAnchors + 2);
  h.targetFirst = LoadBE16(p + 46);
  h.targetCount = LoadBE16(p + 48);
  h.imageFirst = LoadBE16(p + 50);
  h.imageCount = LoadBE16(p + 52);
  h.layoutFlags = LoadBE16(p + 54);
  return h;
}

// Cuts every range the header names to the records the database holds, so
// that a header naming records past the end keeps what can be read: a side
// range keeps its records that exist (none when its first record is record
// 0), a list record past the end reads as no list, and the text ends with the
// last block whose record exists. False when anything had to be cut.
bool FitRanges(RaZoHeader& h, std::uint32_t records) {
  bool fits = true;
  // Example: with 10 records, first 7 and count 5, have is 3, so count becomes 3. A first of 10 or
  // more gives have 0.
  auto fit = [&](std::uint16_t first, std::uint16_t& count) {
    if (count == 0) return;
    const std::uint32_t have = first >= 1 && first < records ? records - first : 0;
    if (count > have) {
      count = static_cast<std::uint16_t>(have);
      fits = false;
    }
  };
  fit(h.styleFirst, h.styleCount);
  fit(h.linkFirst, h.linkCount);
  fit(h.blockFirst, h.blockCount);
  fit(h.sectionFirst, h.sectionRecords);
  fit(h.targetFirst, h.targetCount);
  fit(h.imageFirst, h.imageCount);
  // The list record numbers have no count, so the only possible cut is dropping the whole record.
  for (std::uint16_t* list : {&h.anchorsRecord, &h.bookmarksRecord}) {
    if (*list >= records) {
      *list = 0;
      fits = false;
    }
  }
  // Block b is record b + b / N + 2.
  std::uint64_t blocks = 0;
  // Counts the blocks whose record lies inside the database. With 4 blocks per group and 10
  // records, block 6 is record 6 + 1 + 2 = 9 and block 7 would be record 10. So 7 blocks fit, and
  // a longer text is cut to 7 whole blocks.
  while (blocks + blocks / h.blocksPerGroup + 2 < records)
    ++blocks;
  if (h.textLength > blocks * kRaZoBlockSize) {
    h.textLength = static_cast<std::uint32_t>(blocks * kRaZoBlockSize);
    fits = false;
  }
  return fits;
}

// Empties both text buffers and forgets the cached group tables, so the next read decodes afresh.
// Open calls it after its trial decodes, and Detach calls it on close.
void ForgetText(RaZoDocState& s) {
  s.bufferLength[0] = s.bufferLength[1] = 0;
  s.bufferStart[0] = s.bufferStart[1] = 0;
  s.nextBuffer = 0;
  s.group = -1;
}

// Gives back the side records held for styles, block lines, links and the link walk. It also
// forgets the walk's remembered first record, so link-walk code 14 answers kNoMore until the next
// locate.
void ReleaseCaches(RaZoDocState& s) {
  RaZo_ReleaseSide(s, s.styles);
  RaZo_ReleaseSide(s, s.blocks);
  RaZo_ReleaseSide(s, s.links);
  if (s.walk != nullptr) RaZo_ReleaseSide(s, *s.walk);
  s.walkFirstRecord = -1;
}

// Unlocks every position list in s.lists. Detach reports this status ahead of any header write
// failure.
StatusCode UnlockLists(RaZoDocState& s) {
  return PosList_UnlockAll(s.db, s.lists, static_cast<std::uint32_t>(std::size(s.lists)));
}

// Writes the two list record numbers (bytes 42 to 45) over record 0, only
// where the kept copy, the header length and the record all hold them.
StatusCode WriteBackListWords(RaZoDocState& s) {
  // Nothing is written, and no failure is reported, when the header was short or its stated length
  // ends before the list words. RaZoDoc_BookmarkOp refuses to create list records in the short
  // case.
  if (s.shortHeader || s.header.headerLength < kOffListWords + kListWordsSize) return kOk;
  std::uint32_t size = 0;
  EngineObject* stream = nullptr;
  StatusCode r = DbOf(s.db).openRecord(s.db, 0, &size, &stream);
  if (IsFailure(r)) return r;
  // The record is checked again as opened, since it may be shorter than the copy kept. The bytes
  // written come from s.stored, which Detach has just updated.
  r = size < kOffListWords + kListWordsSize
          ? kDocMalformed
          : StreamOf(stream).writeAt(stream, kOffListWords, s.stored + kOffListWords,
                                     kListWordsSize, nullptr);
  // The stream is closed whether or not the write ran. A write failure is reported in preference
  // to a close failure.
  const StatusCode closed = StreamOf(stream).close(stream);
  return IsFailure(r) ? r : closed;
}

// Close: gives back what is held, stores list record numbers created while
// open and writes them to record 0, then forgets the database.
StatusCode Detach(RaZoDocState& s) {
  // Side records and list locks are given back while the database is still known. The header words
  // are written next, and then every field is reset so the state reads as closed.
  ReleaseCaches(s);
  StatusCode first = UnlockLists(s);
  // Only an open, non-empty, undamaged document is written. lists[0] holds the bookmarks record
  // and lists[1] the anchors record. A list that gained a record while open differs from the
  // header, which marks the header changed.
  if (s.db != nullptr && s.recordCount != 0 && !s.damaged) {
    const std::uint16_t list0 = s.lists[0].recordNumber;
    const std::uint16_t list1 = s.lists[1].recordNumber;
    if (list0 != s.header.bookmarksRecord || list1 != s.header.anchorsRecord) {
      s.header.bookmarksRecord = list0;
      s.header.anchorsRecord = list1;
      // The anchors number goes at byte 42 and the bookmarks number at byte 44, the same places
      // ParseHeader reads them from.
      StoreBE16(s.stored + kOffAnchors, list1);
      StoreBE16(s.stored + kOffAnchors + 2, list0);
      s.headerChanged = true;
    }
    if (s.headerChanged) {
      const StatusCode r = WriteBackListWords(s);
      // The first failure wins: a write failure is reported only when unlocking the lists
      // succeeded.
      if (IsFailure(r) && !IsFailure(first)) first = r;
    }
  }
  // This is cleared even when nothing was written, so a later Open starts with no pending header
  // write.
  s.headerChanged = false;
  s.db = nullptr;
  s.recordCount = 0;
  s.header = RaZoHeader{};
  std::memset(s.stored, 0, sizeof s.stored);
  std::memset(s.lists, 0, sizeof s.lists);
  ForgetText(s);
  return first;
}

// Declared ahead because the text-end and readability checks used by Open decode blocks before
// DecodeBlock is defined.
StatusCode DecodeBlock(RaZoDocState& s, std::uint32_t b, std::uint32_t k, std::uint32_t* decoded);

// A text length that the records could not hold was cut to whole blocks: the
// text ends with the last block that decodes, inside it when it decodes
// short. A block before it that cannot be read stays a failure where the
// reader meets it.
void FindReadableTextEnd(RaZoDocState& s) {
  // Only whole blocks are tried, because FitRanges cut the length to a multiple of the block size.
  // Example: if blocks 0 and 1 decode and block 2 decodes 100 bytes short, the end is two blocks
  // plus 100. If block 2 fails outright, the end stays at two blocks.
  const std::uint32_t blocks = s.header.textLength / kRaZoBlockSize;
  std::uint32_t end = 0;
  for (std::uint32_t b = 0; b < blocks; ++b) {
    std::uint32_t decoded = 0;
    if (!IsFailure(DecodeBlock(s, b, 0, &decoded)))
      end = (b + 1) * kRaZoBlockSize;
    else if (decoded > 0)
      end = b * kRaZoBlockSize + decoded;
  }
  s.header.textLength = end;
  // The trial decodes filled the buffers and may have set the damaged flag. The buffers are
  // emptied so the first real read decodes again, but the flag stays set.
  ForgetText(s);
}

// Whether some block of the text decodes; the blocks before it are damaged.
bool AnyBlockReads(RaZoDocState& s) {
  // Rounds up so that a last partial block is tried too. The loop stops at the first block that
  // decodes.
  const std::uint32_t blocks = static_cast<std::uint32_t>(
      (std::uint64_t{s.header.textLength} + kRaZoBlockSize - 1) / kRaZoBlockSize);
  bool found = false;
  for (std::uint32_t b = 0; b < blocks && !found; ++b)
    found = !IsFailure(DecodeBlock(s, b, 0, nullptr));
  ForgetText(s);
  return found;
}

// Replaces any open database, prepares the two text buffers, then reads record 0. An empty
// database opens with no text and recordCount 0, which BookmarkOp refuses. A header that fails the
// checks, or text of which no block decodes, returns kDocMalformed with the damaged flag set.
StatusCode Open(RaZoDocState& s, EngineObject* db) {
  if (db == nullptr) return kBadArgument;
  // If closing the previous database fails, it stays attached and the open stops.
  if (s.db != nullptr) {
    const StatusCode r = Detach(s);
    if (IsFailure(r)) return r;
  }
  // Buffers survive Close and are reused, so only missing ones are allocated. A failed allocation
  // frees both, leaving the pair either complete or absent.
  for (std::uint8_t*& buffer : s.buffer) {
    if (buffer != nullptr) continue;
    const StatusCode r = Engine_AllocArray<std::uint8_t>(kBufferBytes, &buffer);
    if (IsFailure(r)) {
      Engine_Free(s.buffer[0]);
      Engine_Free(s.buffer[1]);
      s.buffer[0] = s.buffer[1] = nullptr;
      return r;
    }
    // The byte past the block is set once here and is never written by decoding, which copies at
    // most one block.
    buffer[kRaZoBlockSize] = 0;
  }
  s.db = db;
  s.recordCount = 0;
  s.damaged = false;
  s.shortHeader = false;
  s.headerChanged = false;
  s.header = RaZoHeader{};
  std::memset(s.stored, 0, sizeof s.stored);
  std::memset(s.lists, 0, sizeof s.lists);
  // GetCharStyle hands out this fallback style when no style run is found. It starts as the shared
  // default.
  DocHandler_InitCharStyle(&s.lastStyle.font, &s.lastStyle.format);
  ForgetText(s);
  std::uint16_t count = 0;
  // Only the record count is asked for.
  StatusCode r = DbOf(db).getInfo(db, nullptr, nullptr, nullptr, nullptr, nullptr, &count);
  if (IsFailure(r)) return r;
  // With no records there is nothing to read. The header stays zero, so the text length and
  // section count are both 0.
  if (count == 0) return kOk;
  // Record 0 is held until Open returns. The bytes that are kept are copied into s.stored before
  // the buffer goes back.
  const HeldRecord record0(db, 0);
  if (IsFailure(record0.Status())) return record0.Status();
  const std::uint8_t* p = record0.Data();
  const std::uint32_t size = record0.Size();
  // Checks: the record and its stated length reach the short header, the version word is 1, byte 4
  // is at most 1 and byte 5 is 0. The magic must also match, and blocks per group must be
  // non-zero, because FitRanges and DecodeBlock divide by it.
  const bool valid = size >= kRaZoShortHeader && LoadBE16(p) >= kRaZoShortHeader &&
                     LoadBE16(p + kOffVersion) == 1 && p[kOffByte4] <= 1 && p[kOffByte5] == 0 &&
                     IsRaZo(p + kOffMagic) && LoadBE16(p + kOffBlocksPerGroup) != 0;
  if (!valid) {
    // An invalid header: the document reads as empty and is never written.
    s.damaged = true;
    return kDocMalformed;
  }
  // A header shorter than the full copy keeps only its short part. The rest of s.stored stays
  // zero, and WriteBackListWords writes nothing to it.
  s.shortHeader = size < kRaZoHeaderCopy || LoadBE16(p) < kRaZoHeaderCopy;
  std::memcpy(s.stored, p, s.shortHeader ? kRaZoShortHeader : kRaZoHeaderCopy);
  s.header = ParseHeader(s.stored);
  // A header that names records the database does not hold keeps what can be
  // read; the document is never written.
  const std::uint32_t namedText = s.header.textLength;
  // A cut range marks the document damaged, but the reduced ranges are still read.
  if (!FitRanges(s.header, count)) s.damaged = true;
  s.recordCount = count;
  // A text length that FitRanges cut has its readable end found by decoding. An uncut length is
  // trusted until a read fails.
  if (s.header.textLength < namedText) FindReadableTextEnd(s);
  // Text of which no block can be read has nothing to show: the document
  // cannot be opened. A block that cannot be read, the first one too, fails
  // where the reader meets it, and the rest is read.
  if (namedText > 0 && !AnyBlockReads(s)) {
    s.damaged = true;
    s.header = RaZoHeader{};  // it reads as empty
    return kDocMalformed;
  }
  // Detach compares these numbers with the header to tell whether a list gained a record while
  // open.
  s.lists[0].recordNumber = s.header.bookmarksRecord;
  s.lists[1].recordNumber = s.header.anchorsRecord;
  return kOk;
}

// --- text --------------------------------------------------------------------

// Decodes block b into buffer k; *decoded (when asked) receives the bytes a
// block that is only too short did decode, 0 for any other failure.
StatusCode DecodeBlock(RaZoDocState& s, std::uint32_t b, std::uint32_t k, std::uint32_t* decoded) {
  // Block b in group g = b / N sits in record b + g + 2, and the group's tables in record g * (N +
  // 1) + 1. With N = 4, block 5 is record 8 and its tables are record 6. A record starts with a
  // header byte of at least 4, a type byte and a big-endian count c of 4-byte words.
  if (decoded) *decoded = 0;
  const std::uint32_t n = s.header.blocksPerGroup;
  const std::uint32_t g = b / n;
  // These are the bytes the block must give: a whole block, or what remains of the text in the
  // last block. Every caller in this file asks only for blocks that start before textLength.
  const std::uint32_t expected = std::min(kRaZoBlockSize, s.header.textLength - b * kRaZoBlockSize);
  std::uint8_t* out = s.buffer[k];
  // The buffer is emptied first, so a failed decode leaves nothing in it that BufferHolding could
  // match.
  s.bufferLength[k] = 0;
  const HeldRecord block(s.db, b + g + 2);
  if (IsFailure(block.Status())) return block.Status();
  const std::uint8_t* d = block.Data();
  // The record must hold its 4-byte header and the c words after it. Anything shorter is damage.
  if (block.Size() < 4 || d[0] < 4) return MarkDamaged(s);
  const std::uint32_t c = LoadBE16(d + 2);
  if (block.Size() < 4ull * c + 4) return MarkDamaged(s);
  std::uint32_t length = 0;
  const std::uint8_t type = d[1];
  if (type == kTypeCoded) {
    // Tables are decoded once per group and reused while blocks of that group are read. group is
    // reset first, so a failed table read leaves no group claimed.
    if (s.group != static_cast<std::int32_t>(g)) {
      s.group = -1;
      const HeldRecord tables(s.db, g * (n + 1) + 1);
      if (IsFailure(tables.Status())) return tables.Status();
      const std::uint8_t* t = tables.Data();
      if (tables.Size() < 4 || t[0] < 4 || t[1] != kTypeTables ||
          tables.Size() < 4ull * LoadBE16(t + 2) + 4 ||
          IsFailure(DeflateData_ReadTables(&s.decoder, t + 4, LoadBE16(t + 2)))) {
        s.damaged = true;
        return kDocMalformed;
      }
      s.group = static_cast<std::int32_t>(g);
    }
    std::uint16_t got = 0;
    const StatusCode r = DeflateData_DecodeBlock(&s.decoder, d + 4, c, out, kRaZoBlockSize, &got);
    // A literal that finds the buffer full means the block is longer than a
    // block: its first 4096 bytes are the block.
    if (IsFailure(r) && !(s.decoder.status == DeflateDataStatus::Ok && got == kRaZoBlockSize))
      return MarkDamaged(s);
    length = got;
  } else if (type >= kTypeStoredFirst && type <= kTypeStoredLast) {
    // A stored block gives 4c bytes less the padding: type 6 with c = 3 copies 10 bytes. A block
    // with more words than one block holds copies exactly one block.
    const std::uint32_t pad = type - kTypeStoredFirst;
    if (c > kRaZoBlockSize / 4) {
      length = kRaZoBlockSize;
    } else {
      // Padding larger than the words is damage, which keeps the length from going below zero.
      if (4 * c < pad) return MarkDamaged(s);
      length = 4 * c - pad;
    }
    std::memcpy(out, d + 4, length);
  } else {
    (void)MarkDamaged(s);  // an unknown block type reads as unreadable text
    return kFailed;
  }
  // A block shorter than expected is damage, and its decoded byte count is reported for
  // FindReadableTextEnd. Bytes beyond expected are dropped by storing expected as the length.
  if (length < expected) {
    if (decoded) *decoded = length;
    return MarkDamaged(s);
  }
  // Only a fully decoded block gets a start and length, which makes it visible to BufferHolding.
  s.bufferStart[k] = b * kRaZoBlockSize;
  s.bufferLength[k] = expected;
  return kOk;
}

// The buffer holding position (before: start < p <= end), or -1.
int BufferHolding(const RaZoDocState& s, std::uint32_t p, bool before) {
  // Before-mode matches a buffer holding p - 1, so p may equal the buffer's end. A buffer covering
  // 0 to B answers p = B in before-mode but not in plain mode.
  for (int k = 0; k < 2; ++k) {
    if (s.bufferLength[k] == 0) continue;
    const std::uint32_t start = s.bufferStart[k];
    const std::uint32_t end = start + s.bufferLength[k];
    if (before ? (start < p && p <= end) : (start <= p && p < end)) return k;
  }
  return -1;
}

// The buffer holding p (before: p - 1), decoding its block when needed.
StatusCode Window(RaZoDocState& s, std::uint32_t p, bool before, int* out) {
  int k = BufferHolding(s, p, before);
  if (k < 0) {
    // Buffers exist only once Open has allocated them, and db is null when nothing is open. In
    // either case there is nothing to decode into or from.
    if (s.buffer[s.nextBuffer] == nullptr || s.db == nullptr) return kFailed;
    k = static_cast<int>(s.nextBuffer);
    // Decodes into the buffer not used last, so the buffer that answered the previous read stays
    // cached.
    const StatusCode r =
        DecodeBlock(s, (before ? p - 1 : p) / kRaZoBlockSize, s.nextBuffer, nullptr);
    if (IsFailure(r)) return r;
  }
  // The other buffer is replaced next, whichever one answered. Reads going back and forth across a
  // block edge therefore keep both blocks decoded.
  s.nextBuffer = 1u - static_cast<std::uint32_t>(k);
  *out = k;
  return kOk;
}

// The byte at p; false when there is none.
bool ByteAt(RaZoDocState& s, std::uint32_t p, std::uint8_t* c) {
  int k = 0;
  // Positions at or past the text length have no byte, even when a decoded buffer covers them.
  if (p >= s.header.textLength || IsFailure(Window(s, p, false, &k))) return false;
  *c = s.buffer[k][p - s.bufferStart[k]];
  return true;
}

// --- sections ----------------------------------------------------------------

// Walks the boundaries of a section-index record.
class SectionWalk {
 public:
  // Layout: the first boundary's high half, the expected final high half, the first and last
  // section numbers, the word count at offset 8, then the low words from offset 10. A record with
  // no words, too few bytes, or a first section after its last is rejected.
  bool Init(const std::uint8_t* d, std::uint32_t size) {
    if (size < 10) return false;
    words_ = LoadBE16(d + 8);
    if (size < 10ull + 2ull * words_ || words_ == 0) return false;
    d_ = d;
    high_ = LoadBE16(d);
    lastHigh_ = LoadBE16(d + 2);
    firstSection_ = LoadBE16(d + 4);
    lastSection_ = LoadBE16(d + 6);
    return firstSection_ <= lastSection_;
  }
  // The next boundary; false at the end. bad_ is set for damage.
  bool Next(std::uint32_t* boundary) {
    if (i_ >= words_) return false;
    // Each word is the low half of the next boundary. A low half below the previous one carries
    // into the high half, and a repeated low half is an escape. Example: starting at high 0, the
    // words 0x0000, 0xF000, 0x1000 give the boundaries 0x0, 0xF000 and 0x11000.
    std::uint32_t low = Word(i_++);
    if (started_ && low == previousLow_) {
      // Escape: an explicit high and low word follow.
      if (i_ + 2 > words_) {
        bad_ = true;
        return false;
      }
      high_ = Word(i_++);
      low = Word(i_++);
    } else if (started_ && low < previousLow_) {
      ++high_;
    }
    const std::uint32_t value = (high_ << 16) | low;
    // A high half past 16 bits, or a boundary not above the previous one, is damage and ends the
    // walk.
    if (high_ > 0xFFFF || (started_ && value <= previous_)) {
      bad_ = true;
      return false;
    }
    started_ = true;
    previousLow_ = low;
    previous_ = value;
    *boundary = value;
    return true;
  }
  // The walk is finished only when every word was read without damage and the running high half
  // equals the stated final one, which catches a record cut short.
  bool Finished() const { return !bad_ && i_ >= words_ && high_ == lastHigh_; }
  bool Bad() const { return bad_; }
  std::uint32_t FirstSection() const { return firstSection_; }
  std::uint32_t LastSection() const { return lastSection_; }

 private:
  // Reads the i-th low word after the 10-byte record header.
  std::uint32_t Word(std::uint32_t i) const { return LoadBE16(d_ + 10 + 2 * i); }
  const std::uint8_t* d_ = nullptr;
  std::uint32_t words_ = 0, i_ = 0;
  std::uint32_t high_ = 0, lastHigh_ = 0, previousLow_ = 0, previous_ = 0;
  std::uint32_t firstSection_ = 0, lastSection_ = 0;
  bool started_ = false, bad_ = false;
};

// The boundaries of record `index`: first and last, checked whole.
StatusCode SectionBounds(RaZoDocState& s, const HeldRecord& r, std::uint32_t* first,
                         std::uint32_t* last, std::uint32_t* firstSection,
                         std::uint32_t* lastSection) {
  if (IsFailure(r.Status())) return r.Status();
  SectionWalk w;
  std::uint32_t b = 0, count = 0;
  if (!w.Init(r.Data(), r.Size())) return MarkDamaged(s);
  // first gets the first boundary and last the final one. Together they bound the text the record
  // covers, and FindSection searches by them.
  while (w.Next(&b)) {
    if (count++ == 0) *first = b;
    *last = b;
  }
  // A record describes sections first..last: it needs one boundary more.
  if (!w.Finished() || count < w.LastSection() - w.FirstSection() + 2) return MarkDamaged(s);
  *firstSection = w.FirstSection();
  *lastSection = w.LastSection();
  return kOk;
}

// Boundaries j and j + 1 of a checked record.
void SectionPair(const HeldRecord& r, std::uint32_t j, std::uint32_t* start, std::uint32_t* end) {
  SectionWalk w;
  std::uint32_t b = 0;
  (void)w.Init(r.Data(), r.Size());  // checked by SectionBounds
  // Boundary k starts section first + k, and the loop stops once boundary j + 1 is read. Callers
  // pass a j of at most last - first, which SectionBounds proved is followed by another boundary.
  for (std::uint32_t k = 0; k <= j + 1 && w.Next(&b); ++k) {
    if (k == j) *start = b;
    if (k == j + 1) *end = b;
  }
}

// With fewer than two sections or no section-index records, the whole text is section 0.
bool OneSection(const RaZoDocState& s) {
  return s.header.sectionCount < 2 || s.header.sectionRecords == 0;
}

// --- block lines -------------------------------------------------------------

// Width, height and indent of a block line at q within the free width a.
struct BlockBox {
  // Sizes are in pixels, and width includes the border frames on both sides.
  int width = 0;
  int height = 0;
  int indent = 0;
  int border = 0;  // images: frames on each side, the link frame included
  bool linked = false;
  StatusCode alignment = kDocBlockLeft;  // the probe's answer
};

// Is there a link at q?
bool LinkedAt(RaZoDocState& s, std::uint32_t q) {
  // Loads the link record covering q into s.links. A failure or no loaded record means no link.
  if (IsFailure(RaZo_FindSide(s, RaZoSide::Link, s.links, q)) || s.links.index < 0) return false;
  return RaZo_LinkCovering(s.links, q) >= 0;
}

// The image entry of a held block-line record: width, height, image k.
bool ImageEntry(RaZoDocState& s, const RaZoBlock& b, std::uint16_t* w, std::uint16_t* h,
                std::uint16_t* k) {
  // The entry at entryOffset in the held block-line record holds a length word of at least 8, then
  // width, height and an image number below imageCount. A bad entry marks the document damaged.
  const RaZoSideRecord& r = s.blocks;
  if (!b.hasExtra || r.data == nullptr || std::uint64_t{b.entryOffset} + 8 > r.size ||
      LoadBE16(r.data + b.entryOffset) < 8 ||
      LoadBE16(r.data + b.entryOffset + 6) >= s.header.imageCount) {
    s.damaged = true;
    return false;
  }
  const std::uint8_t* e = r.data + b.entryOffset;
  *w = LoadBE16(e + 2);
  *h = LoadBE16(e + 4);
  *k = LoadBE16(e + 6);
  return true;
}

// Lays out block b at q in free width a; false for damage. Kinds other
// than rules and images answer a zero box.
bool MeasureBlock(RaZoDocState& s, const RaZoBlock& b, std::uint32_t q, int a, BlockBox* out) {
  BlockBox box;
  // A negative free width is treated as 0, so percentage rule widths never go negative.
  a = std::max(a, 0);
  const bool rightFlag = (s.settings.flags & DocFlag::RightAlign) != 0;
  int align = 0;  // 0 left, 1 centred, 2 right
  if (b.kind == RaZoBlockKind::Rule) {
    const std::uint16_t word = b.hasExtra ? b.extra : 0x8064;
    // A word with its top bit set is a percentage of a, capped at 100. Otherwise the word is a
    // pixel width capped at a. Example: a = 200 and 50 per cent give a width of 100.
    box.width = (word & 0x8000) ? std::min(word & 0x7FFF, 100) * a / 100 : std::min<int>(word, a);
    // The rule's height is its thickness from the low 4 flag bits plus 4, so thickness 3 gives 7.
    box.height = (b.flags & 15) + 4;
    const int bits = b.flags & 0x60;
    // In flag bits 0x60, neither bit set centres the rule, 0x20 alone aligns it right, and any
    // other value aligns it left.
    align = bits == 0 ? 1 : bits == 0x20 ? 2 : 0;
  } else if (b.kind == RaZoBlockKind::Image) {
    std::uint16_t w = 0, h = 0, k = 0;
    if (!ImageEntry(s, b, &w, &h, &k)) return false;
    int width = w, height = h;
    // Doubled images double the image size before the borders are added.
    if (s.settings.flags & DocFlag::DoubleImages) width *= 2, height *= 2;
    // Border frames come from flag bits 2 and 3, and a link adds one outer frame. Example: a 30 by
    // 20 image with border 1 that is linked gets border 2 and a 34 by 24 box.
    box.border = (b.flags & 12) >> 2;
    box.linked = LinkedAt(s, q);
    if (box.linked) ++box.border;
    box.width = width + 2 * box.border;
    box.height = height + 2 * box.border;
    const int bits = b.flags & 3;
    // In the low two flag bits, 1 aligns right, 2 centres, and anything else aligns left.
    align = bits == 1 ? 2 : bits == 2 ? 1 : 0;
  } else {
    *out = box;
    return true;
  }
  // A centred block is indented by half the leftover width. A right-aligned block, or any block
  // under the right-align setting, is indented by all of it, and others by 0. The setting does not
  // move a centred block. Example: a = 200 with a centred width of 100 gives an indent of 50.
  box.indent = align == 1 ? (a - box.width) / 2 : align == 2 || rightFlag ? a - box.width : 0;
  // The answer reports only the block's own alignment, not the right-align setting.
  box.alignment = align == 1 ? kDocBlockCentre : align == 2 ? kDocBlockRight : kDocBlockLeft;
  *out = box;
  return true;
}

// A block line of a drawable kind at q (a LF with a block-line entry).
bool BlockLineAt(RaZoDocState& s, std::uint32_t q, RaZoBlock* b) {
  std::uint8_t c = 0;
  if (!ByteAt(s, q, &c) || c != kLf) return false;
  // Only an LF can carry a block line, and only an exact kOk from RaZo_BlockAt counts as an entry.
  if (RaZo_BlockAt(s, q, b) != kOk) return false;
  return b->kind == RaZoBlockKind::Rule || b->kind == RaZoBlockKind::Image;
}

// Image k is record imageFirst + k. Byte 0 is the offset of the image data and must fall inside
// the record past byte 1. Byte 1 gives the kind, and only the bitmap kind is drawn.
StatusCode DrawImageRecord(RaZoDocState& s, EngineObject* device, DeviceContext ctx, int x, int y,
                           std::uint16_t k) {
  const HeldRecord r(s.db, std::uint32_t{s.header.imageFirst} + k);
  if (IsFailure(r.Status())) return r.Status();
  const std::uint8_t* d = r.Data();
  if (r.Size() <= 2 || d[0] <= 1 || d[0] >= r.Size()) return MarkDamaged(s);
  if (d[1] != kImageBitmap) return kOk;  // a kind the device does not draw
  const DevicePalmBitmap bitmap{d + d[0], r.Size() - d[0]};
  const std::int32_t option = (s.settings.flags & DocFlag::DoubleImages) ? kImageDoubleSize : 0;
  return DeviceOf(device).drawImage(device, ctx, Clamp16(x), Clamp16(y),
                                    DeviceImageKind::PalmBitmap, option, &bitmap);
}

// --- link targets ------------------------------------------------------------

// Copies entry bytes into a name slot, replacing a buffer that is too small.
StatusCode TakeName(const std::uint8_t* bytes, std::uint32_t n, char** buffer,
                    std::uint16_t* capacity, std::uint16_t* flags, std::uint16_t newFlag) {
  // The slot is reused when it already holds n + 1 bytes; otherwise a fresh buffer replaces it.
  // The old buffer is freed only when newFlag shows this query allocated it, so a caller's own
  // buffer is never freed.
  if (*buffer == nullptr || *capacity < n + 1) {
    char* fresh = nullptr;
    const StatusCode r = Engine_AllocArray<char>(n + 1, &fresh);
    if (IsFailure(r)) return r;
    if (*flags & newFlag) Engine_Free(*buffer);
    *buffer = fresh;
    *capacity = static_cast<std::uint16_t>(n + 1);
    *flags |= newFlag;
  }
  // The copy is always terminated, so a 5-byte name needs a 6-byte slot.
  std::memcpy(*buffer, bytes, n);
  (*buffer)[n] = '\0';
  return kOk;
}

// Entries are numbered across the target records in order. Each record has its entry count at byte
// 4 and its entries from byte 8, each a length byte followed by that many bytes. On any failure,
// undo restores the caller's buffers, capacities and flags and frees what this call allocated.
StatusCode ResolveTarget(RaZoDocState& s, RaZoTargetQuery* q) {
  if (q == nullptr) return kNullOutPointer;
  // Only targets whose top byte is 0xFF are looked up. GetLinkAt answers kDocLinkHostCode for the
  // same range.
  if (q->target <= 0xFEFFFFFFu || s.header.targetCount == 0 || s.db == nullptr) return kFailed;
  // The low 10 bits number the first name's entry. The next 14 bits hold the second entry's number
  // plus one, with 0 meaning no second name. Example: 0xFF000C05 gives entry 5 and second entry 2.
  const std::uint32_t d = q->target & 0x3FF;
  const std::uint32_t c = (q->target >> 10) & 0x3FFF;
  char* const callerFirst = q->firstName;
  char* const callerSecond = q->secondName;
  const std::uint16_t callerFirstCap = q->firstCapacity, callerSecondCap = q->secondCapacity;
  // Found and new flags from an earlier query are cleared, so buffers passed in are treated as the
  // caller's own and never freed here.
  q->flags = static_cast<std::uint16_t>(q->flags &
                                        ~(RaZoTargetFlag::FirstFound | RaZoTargetFlag::SecondFound |
                                          RaZoTargetFlag::NewFirst | RaZoTargetFlag::NewSecond));
  auto undo = [&](StatusCode r) {
    if (q->flags & RaZoTargetFlag::NewFirst) Engine_Free(q->firstName);
    if (q->flags & RaZoTargetFlag::NewSecond) Engine_Free(q->secondName);
    q->firstName = callerFirst;
    q->secondName = callerSecond;
    q->firstCapacity = callerFirstCap;
    q->secondCapacity = callerSecondCap;
    q->flags = static_cast<std::uint16_t>(
        q->flags & ~(RaZoTargetFlag::NewFirst | RaZoTargetFlag::NewSecond |
                     RaZoTargetFlag::FirstFound | RaZoTargetFlag::SecondFound));
    return r;
  };
  const bool wantSecond = c != 0;
  std::uint32_t entry = 0;
  for (std::uint32_t k = 0; k < s.header.targetCount; ++k) {
    const HeldRecord r(s.db, std::uint32_t{s.header.targetFirst} + k);
    if (IsFailure(r.Status())) return undo(r.Status());
    if (r.Size() < 8) return undo(MarkDamaged(s));
    const std::uint32_t m = LoadBE16(r.Data() + 4);
    std::uint32_t at = 8;
    for (std::uint32_t i = 0; i < m; ++i, ++entry) {
      if (at >= r.Size()) return undo(MarkDamaged(s));
      const std::uint32_t n = r.Data()[at];
      // An entry that runs past its record is damage.
      if (at + 1 + n > r.Size()) return undo(MarkDamaged(s));
      const std::uint8_t* bytes = r.Data() + at + 1;
      StatusCode st = kOk;
      // One entry may fill both names when d equals c - 1.
      if (entry == d) {
        st = TakeName(bytes, n, &q->firstName, &q->firstCapacity, &q->flags,
                      RaZoTargetFlag::NewFirst);
        q->flags |= RaZoTargetFlag::FirstFound;
      }
      if (!IsFailure(st) && wantSecond && entry == c - 1) {
        st = TakeName(bytes, n, &q->secondName, &q->secondCapacity, &q->flags,
                      RaZoTargetFlag::NewSecond);
        q->flags |= RaZoTargetFlag::SecondFound;
      }
      if (IsFailure(st)) return undo(st);
      at += 1 + n;
    }
  }
  // Every name asked for must be found; otherwise the query fails and is undone.
  const bool done = (q->flags & RaZoTargetFlag::FirstFound) &&
                    (!wantSecond || (q->flags & RaZoTargetFlag::SecondFound));
  return done ? kOk : undo(kFailed);
}

// Looks up the second name in the anchors list, lists[1], and answers the value stored with it as
// the target. When there is no second name, it answers target 0 with kOk. A lookup that does not
// answer exactly kOk gives target 0 with that status.
StatusCode FindAnchor(RaZoDocState& s, RaZoTargetQuery* q) {
  if (q == nullptr) return kNullOutPointer;
  if (!(q->flags & RaZoTargetFlag::SecondFound) || q->secondName == nullptr ||
      q->secondName[0] == '\0') {
    q->target = 0;
    return kOk;
  }
  std::uint16_t i = 0;
  StatusCode r = PosList_Find(s.db, &s.lists[1], q->secondName, &i);
  if (r != kOk) {
    q->target = 0;
    return r;
  }
  std::uint32_t value = 0;
  r = PosList_GetEntry(s.db, &s.lists[1], i, nullptr, nullptr, 0, nullptr, &value);
  if (IsFailure(r)) return r;
  q->target = value;
  return kOk;
}

// Control 0: the target's two names as the host's link description: the
// first name (the document to open) as text[0], the second (the anchor in
// it) as text[1], both new allocations the caller frees.
StatusCode DescribeTarget(RaZoDocState& s, std::uint32_t target, DocLinkTarget* d) {
  if (d == nullptr) return kNullOutPointer;
  // The query starts with no buffers, so each name found is a fresh allocation flagged as new. It
  // is then passed on as owned text.
  RaZoTargetQuery q{target, nullptr, nullptr, 0, 0, 0};
  const StatusCode r = ResolveTarget(s, &q);
  if (IsFailure(r)) return r;
  *d = DocLinkTarget{};
  d->value = target;
  if (q.flags & RaZoTargetFlag::FirstFound) {
    d->text[0] = q.firstName;
    d->length[0] =
        static_cast<std::uint16_t>(q.firstName != nullptr ? std::strlen(q.firstName) : 0);
    d->flags |= DocLinkFlag::HasText0 |
                ((q.flags & RaZoTargetFlag::NewFirst) ? DocLinkFlag::OwnedText0 : 0);
  }
  if (q.flags & RaZoTargetFlag::SecondFound) {
    d->text[1] = q.secondName;
    d->length[1] =
        static_cast<std::uint16_t>(q.secondName != nullptr ? std::strlen(q.secondName) : 0);
    d->flags |=
        DocLinkFlag::HasName | ((q.flags & RaZoTargetFlag::NewSecond) ? DocLinkFlag::OwnedName : 0);
  }
  return r;
}

// Control 1: the anchor named by text[1] among the anchors (position list
// 1) into value; 0 when there is no name or no such anchor.
StatusCode ResolveDescribed(RaZoDocState& s, DocLinkTarget* d) {
  if (d == nullptr) return kNullOutPointer;
  const bool named = (d->flags & DocLinkFlag::HasName) != 0;
  // Only the second name and its found flag are set, since FindAnchor reads nothing else.
  RaZoTargetQuery q{0,
                    nullptr,
                    named ? d->text[1] : nullptr,
                    static_cast<std::uint16_t>(named ? RaZoTargetFlag::SecondFound : 0),
                    0,
                    0};
  const StatusCode r = FindAnchor(s, &q);
  if (!IsFailure(r)) d->value = q.target;
  return r;
}

// --- link walking ------------------------------------------------------------

// Moves the cursor to the first link whose start is at or after p (on from
// record rec); false when there is none.
bool WalkLocate(RaZoDocState& s, std::uint32_t p, StatusCode* status) {
  // A binary search finds the first link record whose end lies after p. Records are then scanned
  // forward, because a record can end after p yet hold no link starting at or after p. lower_bound
  // picks the first start at or after p.
  RaZoSideRecord& w = *s.walk;
  const std::int32_t count = s.header.linkCount;
  std::int32_t lo = 0, hi = count;
  while (lo < hi) {  // the first record whose end lies after p
    const std::int32_t mid = lo + (hi - lo) / 2;
    const StatusCode r = RaZo_LoadSide(s, RaZoSide::Link, w, mid);
    if (IsFailure(r)) {
      *status = r;
      return false;
    }
    if (w.end <= p) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  for (std::int32_t rec = lo; rec < count; ++rec) {
    const StatusCode r = RaZo_LoadSide(s, RaZoSide::Link, w, rec);
    if (IsFailure(r)) {
      *status = r;
      return false;
    }
    const std::uint32_t i =
        static_cast<std::uint32_t>(std::lower_bound(w.pos, w.pos + w.count, p) - w.pos);
    if (i < w.count) {
      s.walkEntry = i;
      return true;
    }
  }
  return false;
}

// Steps the cursor by one link; false at either end.
bool WalkStep(RaZoDocState& s, bool forward, StatusCode* status) {
  RaZoSideRecord& w = *s.walk;
  // Inside the loaded record, a step only moves the entry index. At the record's edge,
  // neighbouring records are loaded and empty ones are skipped.
  if (forward ? s.walkEntry + 1 < w.count : s.walkEntry > 0) {
    s.walkEntry = forward ? s.walkEntry + 1 : s.walkEntry - 1;
    return true;
  }
  const std::int32_t here = w.index;
  for (std::int32_t rec = here + (forward ? 1 : -1); rec >= 0 && rec < s.header.linkCount;
       rec += forward ? 1 : -1) {
    const StatusCode r = RaZo_LoadSide(s, RaZoSide::Link, w, rec);
    if (IsFailure(r)) {
      *status = r;
      return false;
    }
    if (w.count > 0) {
      s.walkEntry = forward ? 0 : w.count - 1;
      return true;
    }
  }
  // Back where it was: the cursor stays on its link.
  if (here >= 0) {
    // After running off either end, the cursor's own record is reloaded, so walkEntry again
    // indexes the record it came from.
    const StatusCode r = RaZo_LoadSide(s, RaZoSide::Link, w, here);
    if (IsFailure(r)) *status = r;
  }
  return false;
}

// Tells whether the cursor's link starts inside the caller's window. The window end is excluded.
bool InWindow(const RaZoDocState& s, const LinkRange& range) {
  const std::uint32_t start = s.walk->pos[s.walkEntry];
  return start >= range.windowStart && start < range.windowEnd;
}

// Answers the cursor link's start and end; its target is not asked for.
StatusCode WalkAnswer(RaZoDocState& s, LinkRange* range) {
  RaZo_LinkEntry(*s.walk, s.walkEntry, &range->linkStart, &range->linkEnd, nullptr);
  return kOk;
}

// The cursor in s.walk persists across calls. Code 13 places it on the window's first link and
// remembers that place, 14 returns there, 15 and 16 step back and forward, and 17 goes to the
// window's last link. A step that leaves the window or the links restores the cursor and answers
// kNoMore.
StatusCode WalkLinks(RaZoDocState& s, std::uint16_t code, LinkRange* range) {
  if (code == DocControl::LinkWalkLast) {  // 18: give the cursor's record back
    if (s.walk != nullptr) RaZo_ReleaseSide(s, *s.walk);
    s.walkFirstRecord = -1;
    return kOk;
  }
  if (range == nullptr) return kNullOutPointer;
  // The walk record is allocated by the first locate and kept until Destroy. Any other code before
  // that answers kNoMore.
  if (s.walk == nullptr) {
    if (code != DocControl::LinkWalkFirst) return kNoMore;
    const StatusCode r = Engine_AllocArray<RaZoSideRecord>(1, &s.walk);
    if (IsFailure(r)) return r;
    std::memset(static_cast<void*>(s.walk), 0, sizeof *s.walk);
    s.walk->index = -1;
  }
  StatusCode status = kOk;
  RaZoSideRecord& w = *s.walk;
  switch (code) {
    case 13: {  // locate the window's first link
      // The remembered place is cleared before searching, so after a failed locate, code 14
      // answers kNoMore.
      s.walkFirstRecord = -1;
      if (s.header.linkCount == 0 || s.db == nullptr) return kNoMore;
      if (!WalkLocate(s, range->windowStart, &status) || !InWindow(s, *range))
        return IsFailure(status) ? status : kNoMore;
      s.walkFirstRecord = w.index;
      s.walkFirstEntry = s.walkEntry;
      return WalkAnswer(s, range);
    }
    case 14: {  // back to the first link of the window
      if (s.walkFirstRecord < 0) return kNoMore;
      status = RaZo_LoadSide(s, RaZoSide::Link, w, s.walkFirstRecord);
      if (IsFailure(status)) return status;
      // The remembered entry is checked against the reloaded record's count before use.
      if (w.index < 0 || s.walkFirstEntry >= w.count) return kNoMore;
      s.walkEntry = s.walkFirstEntry;
      return WalkAnswer(s, range);
    }
    case 15:
    case 16: {  // previous, next
      if (w.index < 0 || s.walkEntry >= w.count) return kNoMore;
      const std::int32_t rec = w.index;
      const std::uint32_t entry = s.walkEntry;
      if (!WalkStep(s, code == 16, &status) || !InWindow(s, *range)) {
        if (IsFailure(status)) return status;
        // Stay on the link the cursor was on.
        status = RaZo_LoadSide(s, RaZoSide::Link, w, rec);
        if (IsFailure(status)) return status;
        s.walkEntry = entry;
        return kNoMore;
      }
      return WalkAnswer(s, range);
    }
    case 17: {  // the last link of the window
      if (w.index < 0 || s.walkEntry >= w.count) return kNoMore;
      // Steps forward one link at a time while the links stay in the window. The first step out
      // restores the last link that was in it.
      for (;;) {
        const std::int32_t rec = w.index;
        const std::uint32_t entry = s.walkEntry;
        if (!WalkStep(s, true, &status) || !InWindow(s, *range)) {
          if (IsFailure(status)) return status;
          status = RaZo_LoadSide(s, RaZoSide::Link, w, rec);
          if (IsFailure(status)) return status;
          s.walkEntry = entry;
          break;
        }
      }
      // The cursor may already lie outside the window when code 17 starts, and then there is no
      // last link to answer.
      if (!InWindow(s, *range)) return kNoMore;
      return WalkAnswer(s, range);
    }
    default:
      return kNotSupported;
  }
}

}  // namespace

// The state pointer refers to the RaZoDocState inside the instance made by RaZoDoc_Create. A null
// handler gives null, and every entry point turns that into an error.
RaZoDocState* RaZo_Body(EngineObject* handler) noexcept {
  return handler != nullptr ? static_cast<RaZoDocState*>(handler->state) : nullptr;
}

// Allocates the object header and state together, zeroes them, and points the header at the state
// and this module's ops. It then sets the fields whose empty value is not zero: no cached group,
// no loaded side records and no remembered walk place.
StatusCode RaZoDoc_Create(EngineObject*, EngineObject** out) noexcept {
  if (out == nullptr) return kNullOutPointer;
  RaZoInstance* instance = nullptr;
  const StatusCode r = Engine_AllocArray<RaZoInstance>(1, &instance);
  if (IsFailure(r)) return r;
  std::memset(static_cast<void*>(instance), 0, sizeof *instance);
  instance->header = {&instance->body, RaZoDocModule.ops};
  RaZoDocState& s = instance->body;
  s.group = -1;
  s.styles.index = s.blocks.index = s.links.index = -1;
  s.walkFirstRecord = -1;
  DocHandler_InitCharStyle(&s.lastStyle.font, &s.lastStyle.format);
  DocHandler_ResetSettings(&s.settings);
  *out = &instance->header;
  return kOk;
}

StatusCode RaZoDoc_Destroy(EngineObject* handler) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  // Detach runs before the walk record and buffers are freed. Its status is returned after
  // everything has been released.
  const StatusCode r = Detach(*s);
  Engine_Free(s->walk);
  Engine_Free(s->buffer[0]);
  Engine_Free(s->buffer[1]);
  Engine_Free(handler);
  return r;
}

StatusCode RaZoDoc_Command(EngineObject* handler, std::uint32_t code, void* object,
                           std::uint32_t value) noexcept {
  // Only the low 16 bits select a command.
  code &= 0xFFFF;
  switch (code) {
    // Probes use no handler state, so they are answered before the handler is looked up. A
    // database matches when its type bytes equal kRaZoType.
    case DocCommand::ProbeHeader:
    case DocCommand::ProbeStream:
    case DocCommand::ProbeDatabase:
      return DocHandler_ProbeDatabaseType(
          code, object, value,
          [](const std::uint8_t* type, const std::uint8_t*) { return IsRaZo(type); });
    default:
      break;
  }
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kMalformed;
  switch (code) {
    case DocCommand::Close:
      return Detach(*s);
    case DocCommand::OpenDatabase:
      return Open(*s, static_cast<EngineObject*>(object));
    case DocCommand::ReplaceDatabase: {
      // Close forgot the document along with its database (a reopen in
      // another mode sends Close first): read it again from the new one.
      // Damage found before is kept: the same file stays unwritten.
      if (s->db == nullptr) {
        const bool damaged = s->damaged;
        const StatusCode r = Open(*s, static_cast<EngineObject*>(object));
        s->damaged = s->damaged || damaged;
        return r;
      }
      // Records lent by the old database go back to it first.
      ReleaseCaches(*s);
      const StatusCode r = UnlockLists(*s);
      // The header, the lists' record numbers and the decoded text buffers are kept, and later
      // reads go to the new database.
      s->db = static_cast<EngineObject*>(object);
      return r;
    }
    default:
      return kMalformed;
  }
}

StatusCode RaZoDoc_GetSectionInfo(EngineObject* handler, std::uint16_t* policy,
                                  std::uint16_t* count) noexcept {
  const RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  const std::uint16_t f = s->header.layoutFlags;
  // Layout flag bit 0 gives policy 0; otherwise bit 1 gives 2; otherwise the policy is 1.
  if (policy) *policy = (f & 1) ? 0 : (f & 2) ? 2 : 1;
  // At least one section is reported, matching the single section that OneSection supplies.
  if (count) *count = std::max<std::uint16_t>(s->header.sectionCount, 1);
  return kOk;
}

StatusCode RaZoDoc_GetTextLength(EngineObject* handler, std::uint32_t* length) noexcept {
  const RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  if (length == nullptr) return kNullOutPointer;
  *length = s->header.textLength;
  return kOk;
}

// *length comes in as the most the caller wants and goes out clipped to the rest of the decoded
// block holding position, so one answer never crosses a block. A position past the end answers kOk
// with no text, and a block that fails to decode answers kFailed.
StatusCode RaZoDoc_GetText(EngineObject* handler, std::uint32_t position, const std::uint8_t** text,
                           std::uint32_t* length) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  if (text == nullptr || length == nullptr) return kNullOutPointer;
  int k = 0;
  if (position >= s->header.textLength || IsFailure(Window(*s, position, false, &k))) {
    const bool past = position >= s->header.textLength;
    *text = nullptr;
    *length = 0;
    return past ? kOk : kFailed;
  }
  const std::uint32_t offset = position - s->bufferStart[k];
  *length = std::min(*length, s->bufferLength[k] - offset);
  *text = s->buffer[k] + offset;
  return kOk;
}

// Answers bytes ending just before position, taken from the block holding position - 1. The answer
// is at most *length bytes and never reaches before that block's start. Example: with position 10
// bytes into a block and a request for 64, the 10 bytes before it are answered.
StatusCode RaZoDoc_GetTextBefore(EngineObject* handler, std::uint32_t position,
                                 const std::uint8_t** text, std::uint32_t* length) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  if (text == nullptr || length == nullptr) return kNullOutPointer;
  const bool none = position == 0 || position > s->header.textLength;
  int k = 0;
  if (none || IsFailure(Window(*s, position, true, &k))) {
    *text = nullptr;
    *length = 0;
    return none ? kOk : kFailed;
  }
  const std::uint32_t offset = position - s->bufferStart[k];
  *length = std::min(*length, offset);
  *text = s->buffer[k] + offset - *length;
  return kOk;
}

StatusCode RaZoDoc_GetSectionRange(EngineObject* handler, std::int16_t section,
                                   std::uint32_t* start, std::uint32_t* end) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  if (start == nullptr || end == nullptr) return kNullOutPointer;
  // Negative section numbers have no range.
  if (section < 0) return kNoMore;
  const auto k = static_cast<std::uint32_t>(section);
  if (OneSection(*s)) {
    if (k != 0) return kNoMore;
    *start = 0;
    *end = s->header.textLength;
    return kOk;
  }
  // The section records are binary-searched by section number. Each record covers sections first
  // to last, and the search assumes they rise from record to record.
  if (k >= s->header.sectionCount || s->db == nullptr) return kNoMore;
  std::int32_t lo = 0, hi = s->header.sectionRecords - 1;
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const HeldRecord r(s->db, std::uint32_t{s->header.sectionFirst} + mid);
    std::uint32_t b0 = 0, bn = 0, first = 0, last = 0;
    // A damaged record met on the search path fails the lookup instead of steering it.
    const StatusCode st = SectionBounds(*s, r, &b0, &bn, &first, &last);
    if (IsFailure(st)) return st;
    if (k < first) {
      hi = mid - 1;
    } else if (k > last) {
      lo = mid + 1;
    } else {
      // Section k is pair k - first in this record. A record for sections 3 to 5 answers section 4
      // with its second and third boundaries.
      SectionPair(r, k - first, start, end);
      return kOk;
    }
  }
  return kNoMore;
}

StatusCode RaZoDoc_FindSection(EngineObject* handler, std::uint32_t position, std::int16_t* section,
                               std::uint32_t* start, std::uint32_t* end) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  // A position past the text lies in no section, even in a one-section document.
  if (position >= s->header.textLength) return kNoMore;
  if (OneSection(*s)) {
    if (section) *section = 0;
    if (start) *start = 0;
    if (end) *end = s->header.textLength;
    return kOk;
  }
  // Here the search is by position: a record bounded by b0 and bn holds the position when b0 <=
  // position < bn.
  std::int32_t lo = 0, hi = s->header.sectionRecords - 1;
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    const HeldRecord r(s->db, std::uint32_t{s->header.sectionFirst} + mid);
    std::uint32_t b0 = 0, bn = 0, first = 0, last = 0;
    const StatusCode st = SectionBounds(*s, r, &b0, &bn, &first, &last);
    if (IsFailure(st)) return st;
    if (position < b0) {
      hi = mid - 1;
    } else if (position >= bn) {
      lo = mid + 1;
    } else {
      SectionWalk w;
      (void)w.Init(r.Data(), r.Size());  // checked by SectionBounds
      // a trails b through the boundaries until b passes the position. Example: boundaries 0, 100
      // and 250 with first section 3 and position 120 give section 4, start 100 and end 250.
      std::uint32_t a = 0, b = 0, step = 0;
      (void)w.Next(&a);
      while (w.Next(&b) && position >= b) {
        a = b;
        ++step;
      }
      const std::uint32_t number = first + step;
      // A section number past the header's count, or outside the int16 range, is damage.
      if (number >= s->header.sectionCount || number > 0x7FFF) return MarkDamaged(*s);
      if (section) *section = static_cast<std::int16_t>(number);
      if (start) *start = a;
      if (end) *end = b;
      return kOk;
    }
  }
  return kNoMore;
}

// A position without a style run answers a default font spec, the format last answered and a run
// to the end.
StatusCode RaZoDoc_GetCharStyle(EngineObject* handler, EngineObject*, std::uint32_t position,
                                DeviceFontSpec* font, CharFormat* format,
                                std::uint32_t* runEnd) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  if (runEnd == nullptr) return kNullOutPointer;
  CharStyle style{};
  std::uint32_t end = 0;
  if (RaZo_StyleAt(*s, position, &style, &end) != kOk) {
    if (font) *font = DeviceFontSpec{0, 12, 0, {}, {}};
    if (format) *format = s->lastStyle.format;
    *runEnd = kRunToEnd;
    return kOk;
  }
  if (style.format.markerShape != 0) {
    // A marker belongs to the first line of a paragraph that has text.
    std::uint8_t at = 0, before = kLf;
    // Position 0 starts a paragraph. Elsewhere the previous byte must read as LF, and an
    // unreadable one drops the marker. An empty paragraph, with an LF at the position itself, also
    // drops it.
    const bool startsParagraph =
        position == 0 || (ByteAt(*s, position - 1, &before) && before == kLf);
    if (!startsParagraph || (ByteAt(*s, position, &at) && at == kLf)) style.format.markerShape = 0;
  }
  // The style answered here becomes the fallback for later positions that have no run.
  s->lastStyle = style;
  if (font) *font = style.font;
  if (format) *format = style.format;
  *runEnd = end;
  return kOk;
}

StatusCode RaZoDoc_GetLinkAt(EngineObject* handler, std::uint32_t position, std::uint32_t* start,
                             std::uint32_t* end, std::uint32_t* target) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  const StatusCode r = RaZo_FindSide(*s, RaZoSide::Link, s->links, position);
  if (IsFailure(r)) return r;
  // RaZo_FindSide can succeed without answering kOk. Only kOk lets the loaded record be searched
  // for a covering link.
  const std::int32_t i = r == kOk ? RaZo_LinkCovering(s->links, position) : -1;
  if (i < 0) return kFailed;
  std::uint32_t a = 0, b = 0, t = 0;
  RaZo_LinkEntry(s->links, static_cast<std::uint32_t>(i), &a, &b, &t);
  if (start) *start = a;
  if (end) *end = b;
  if (target) *target = t;
  // A target whose top byte is 0xFF is answered with kDocLinkHostCode, the same range that
  // ResolveTarget resolves.
  return (t >> 24) == 0xFF ? kDocLinkHostCode : kOk;
}

StatusCode RaZoDoc_LayoutLine(EngineObject* handler, EngineObject* device, DeviceContext ctx,
                              std::uint32_t start, std::uint32_t end, std::int16_t width,
                              std::uint32_t* nextStart, LineMetrics* metrics) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  // A probe asks about one character with width 0 and no next-start pointer, and metrics->width
  // then carries the free width in. Everything else is shared text layout.
  const bool probe = end > start && end - start == 1 && width == 0 && nextStart == nullptr;
  if (!probe)
    return DocHandler_LayoutLine(handler, device, ctx, start, end, width, nextStart, metrics);
  if (metrics == nullptr) return kNoMore;
  std::uint8_t c = 0;
  if (!ByteAt(*s, start, &c) || c != kLf) return kNoMore;
  RaZoBlock b{};
  BlockBox box;
  const StatusCode found = RaZo_BlockAt(*s, start, &b);
  if (found == kNotFound) return kNoMore;
  // A lookup failure or a damaged entry zeroes the metrics.
  if (found != kOk || !MeasureBlock(*s, b, start, metrics->width, &box)) {
    metrics->width = metrics->height = metrics->indent = metrics->ascent = 0;
    return kNoMore;
  }
  // Other block kinds answer a zero-width line that is 5 high.
  if (b.kind != RaZoBlockKind::Rule && b.kind != RaZoBlockKind::Image) {
    metrics->width = 0;
    metrics->height = metrics->ascent = 5;
    return kNoMore;
  }
  // The shared layout makes a positive width a line of its own; the indent
  // places the block inside the width offered, the answer names its alignment.
  metrics->width = Clamp16(box.width);
  // The box height serves as the ascent too, so the block sits on the line's baseline.
  metrics->height = metrics->ascent = Clamp16(box.height);
  metrics->indent = Clamp16(box.indent);
  metrics->top = metrics->extra = 0;
  // The status returned is the block's alignment code, not kOk.
  return box.alignment;
}

StatusCode RaZoDoc_DrawLine(EngineObject* handler, EngineObject* device, DeviceContext ctx,
                            std::int16_t x, std::int16_t y, const LineMetrics* metrics,
                            std::uint32_t start, std::uint32_t end) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  RaZoBlock b{};
  // Only an empty range at a drawable block line is drawn here; everything else goes to the shared
  // drawing.
  if (start != end || metrics == nullptr || !BlockLineAt(*s, start, &b))
    return DocHandler_DrawLine(handler, device, ctx, x, y, metrics, start, end);
  const DeviceOps& d = DeviceOf(device);
  const int top = y + metrics->top;
  const int height = metrics->height;
  StatusCode r = kOk;
  if (b.kind == RaZoBlockKind::Rule) {
    const int thickness = b.flags & 15;
    if (thickness > 0) {
      // The rule is centred in the line: a height of 7 and thickness of 3 start it 2 below the
      // top. A thickness of 0 draws nothing but still answers kNoMore.
      const int t = top + (height - thickness) / 2;
      r = d.drawBox(device, ctx, x, Clamp16(t), Clamp16(x + metrics->width), Clamp16(t + thickness),
                    0, nullptr, &kRuleColour);
    }
    return IsFailure(r) ? r : kNoMore;
  }
  BlockBox box;
  std::uint16_t w = 0, h = 0, k = 0;
  // The image entry is read again for its image number after the box is measured at this line's
  // width.
  if (!MeasureBlock(*s, b, start, metrics->width, &box) || !ImageEntry(*s, b, &w, &h, &k))
    return MarkDamaged(*s);
  // Frames from the outside in: the link's first, then the border's.
  for (int f = 0; f < box.border && !IsFailure(r); ++f) {
    // Frame f is inset by f pixels. With a link, frame 0 uses the link colour and the border
    // frames lie inside it.
    const DeviceColour* colour = box.linked && f == 0 ? &kLinkColour : &kRuleColour;
    r = d.drawBox(device, ctx, Clamp16(x + f), Clamp16(top + f), Clamp16(x + box.width - f),
                  Clamp16(top + box.height - f), 0, colour, nullptr);
  }
  // The image is drawn inside all the frames, offset by the border on both axes.
  if (!IsFailure(r)) r = DrawImageRecord(*s, device, ctx, x + box.border, top + box.border, k);
  return IsFailure(r) ? r : kNoMore;
}

StatusCode RaZoDoc_HitTest(EngineObject* handler, EngineObject* device, DeviceContext ctx,
                           std::int16_t x, std::int16_t y, const LineMetrics* metrics,
                           std::uint32_t lineStart, std::uint32_t lineEnd, HitBox* box,
                           std::uint32_t* rangeStart, std::uint32_t* rangeEnd) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  RaZoBlock b{};
  // A block line is a one-character line. Its hit range is empty at the line start, and its box is
  // the line's own metrics.
  if (metrics == nullptr || rangeStart == nullptr || rangeEnd == nullptr ||
      lineEnd != lineStart + 1 || !BlockLineAt(*s, lineStart, &b)) {
    return DocHandler_HitTest(handler, device, ctx, x, y, metrics, lineStart, lineEnd, box,
                              rangeStart, rangeEnd);
  }
  *rangeStart = *rangeEnd = lineStart;
  if (box) *box = HitBox{metrics->width, metrics->height, metrics->indent, metrics->ascent};
  return kOk;
}

StatusCode RaZoDoc_PositionToX(EngineObject* handler, EngineObject* device, DeviceContext ctx,
                               std::uint32_t lineStart, std::uint32_t rangeStart,
                               std::uint32_t rangeEnd, std::int16_t* x1,
                               std::int16_t* x2) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  RaZoBlock b{};
  BlockBox box;
  const std::uint32_t lo = std::min(rangeStart, rangeEnd), hi = std::max(rangeStart, rangeEnd);
  // The range must lie within the one-character line. The block is measured against
  // kDocUnboundedWidth.
  if (x1 == nullptr || x2 == nullptr || lo < lineStart || hi > lineStart + 1 ||
      !BlockLineAt(*s, lineStart, &b) ||
      !MeasureBlock(*s, b, lineStart, kDocUnboundedWidth, &box)) {
    return DocHandler_PositionToX(handler, device, ctx, lineStart, rangeStart, rangeEnd, x1, x2);
  }
  // The free width is not known here: a percentage rule spans the whole
  // unbounded width, which callers clip to the line's width.
  *x1 = 0;
  *x2 = Clamp16(box.width);
  return kOk;
}

StatusCode RaZoDoc_BookmarkOp(EngineObject* handler, std::uint16_t subCode, std::uint16_t index,
                              void* record) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  // A damaged document is never written; a list that has no record yet
  // cannot get one when the header has no room for its number.
  const std::uint16_t list = subCode & DocBookmark::ListMaskBits;
  // A closed or empty document refuses with kFailed and a damaged one with kDocMalformed. For
  // lists 0 and 1, a short header refuses with kNotSupported.
  StatusCode refusal = kOk;
  if (s->db == nullptr || s->recordCount == 0 || s->damaged) {
    refusal = s->damaged ? kDocMalformed : kFailed;
  } else if (list <= 1 && s->lists[list].recordNumber == 0 && s->shortHeader) {
    refusal = kNotSupported;
  }
  return PosList_BookmarkOp(s->db, s->lists, subCode, index, record, refusal);
}

StatusCode RaZoDoc_FindTargetNames(EngineObject* handler, RaZoTargetQuery* query) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  // A null handler answers kBadArgument; otherwise the query goes to ResolveTarget.
  return s == nullptr ? kBadArgument : ResolveTarget(*s, query);
}

StatusCode RaZoDoc_FindAnchorByName(EngineObject* handler, RaZoTargetQuery* query) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  return s == nullptr ? kBadArgument : FindAnchor(*s, query);
}

// Target and visibility controls are answered first. Flag changes also adjust the fallback style,
// link-walk codes go to WalkLinks, and everything else is a shared settings control.
StatusCode RaZoDoc_Control(EngineObject* handler, std::uint16_t code, std::uint32_t value,
                           void* record) noexcept {
  RaZoDocState* s = RaZo_Body(handler);
  if (s == nullptr) return kBadArgument;
  switch (code) {
    case DocControl::FindTarget:
      return DescribeTarget(*s, value, static_cast<DocLinkTarget*>(record));
    case DocControl::ResolveTarget:
      return ResolveDescribed(*s, static_cast<DocLinkTarget*>(record));
    case DocControl::RangeVisible:
      return DocHandler_MeasureRun(handler, static_cast<const DocLinkVisibility*>(record));
    case DocControl::SetFlags:
    case DocControl::ClearFlags: {
      const StatusCode r = DocHandler_Control(&s->settings, code, value, record);
      // With no style records, the fallback format's alignment follows the right-align flag:
      // setting it gives right and clearing it gives left. Other format bits are kept.
      if (!IsFailure(r) && s->header.styleCount == 0 && (value & DocFlag::RightAlign)) {
        std::uint16_t& f = s->lastStyle.format.formatFlags;
        f = static_cast<std::uint16_t>(
            (f & ~DocFormat::AlignMask) |
            (code == DocControl::SetFlags ? DocFormat::AlignRight : DocFormat::AlignLeft));
      }
      return r;
    }
    default:
      break;
  }
  // Codes from LinkWalkFirst to LinkWalkLast share one cursor, and WalkLinks tells them apart.
  if (code >= DocControl::LinkWalkFirst && code <= DocControl::LinkWalkLast)
    return WalkLinks(*s, code, static_cast<LinkRange*>(record));
  return DocHandler_Control(&s->settings, code, value, record);
}

namespace {

// These are the entry points registered with the shared handler, and RaZoDocModule points at this
// table.
constexpr DocHandlerOps kRaZoDocOps = MakeDocHandlerOps({
    .create = RaZoDoc_Create,
    .destroy = RaZoDoc_Destroy,
    .command = RaZoDoc_Command,
    .getSectionRange = RaZoDoc_GetSectionRange,
    .findSection = RaZoDoc_FindSection,
    .getTextLength = RaZoDoc_GetTextLength,
    .getText = RaZoDoc_GetText,
    .getTextBefore = RaZoDoc_GetTextBefore,
    .getCharStyle = RaZoDoc_GetCharStyle,
    .control = RaZoDoc_Control,
    .getSectionInfo = RaZoDoc_GetSectionInfo,
    .layoutLine = RaZoDoc_LayoutLine,
    .drawLine = RaZoDoc_DrawLine,
    .hitTest = RaZoDoc_HitTest,
    .positionToX = RaZoDoc_PositionToX,
    .getLinkAt = RaZoDoc_GetLinkAt,
    .bookmarkOp = RaZoDoc_BookmarkOp,
});

}  // namespace

// The module object carries no state of its own. Each document's state comes from RaZoDoc_Create.
EngineObject RaZoDocModule = {nullptr, &kRaZoDocOps};
