/*
 * Tests the copying record-database module, which reads a database from a stream, takes record
 * edits, and writes a compact file back to the stream only when a write-mode close succeeds. Each
 * test builds a file with the fixtures, opens it through the module's ops table, edits records,
 * closes the database and then parses the bytes left in the stream. A database must be closed
 * before its stream's contents show the edits, and any open record stream must be closed before
 * the database will close. Other cases cover read-only and new modes, damaged tables, failing
 * writes and other handles on the same file.
 */
#include "engine/runtime/db_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/runtime/block_file.h"
#include "engine/runtime/file_sys.h"
#include "engine/runtime/module_table.h"
#include "tests/support/record_db_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "tests/support/wide_text.h"
#include "tests/support/write_faults.h"

namespace {

using record_db_fixtures::BuildDb;
using record_db_fixtures::GetBE;
using record_db_fixtures::ParseRecords;
using record_db_fixtures::PutBE;
using test_streams::Contents;
using test_streams::NewMemStream;

// The same ops table serves both the module, whose open creates a database, and each database
// object it returns.
const DbFileOps& Ops(EngineObject* object) {
  return OpsOf<DbFileOps>(object);
}

// Owns a memory stream holding the file bytes and opens a copying database on it; db stays null if
// that open fails. The destructor closes only the stream, so each test closes db itself.
struct Db {
  EngineObject* stream;
  EngineObject* db = nullptr;
  Db(const std::string& bytes, std::uint32_t mode) : stream(NewMemStream(bytes)) {
    EXPECT_EQ(Ops(g_DbCopyModule).open(g_DbCopyModule, stream, mode, &db), kOk);
  }
  ~Db() { (void)StreamOf(stream).close(stream); }  // memory stream: nothing to report
  std::string Bytes() const { return Contents(stream); }
  // insertRecord reads the wanted index through the pointer and writes back where the record
  // actually went; that index is returned.
  std::uint16_t Insert(std::uint16_t at, const std::string& data) {
    EXPECT_EQ(Ops(db).insertRecord(db, &at, static_cast<std::uint32_t>(data.size()), data.data()),
              kOk);
    return at;
  }
  // The buffer readRecord hands out belongs to the database and goes back through freeRecordBuffer
  // once it has been copied.
  std::string Read(std::uint16_t index) {
    std::uint32_t size = 0;
    void* buffer = nullptr;
    EXPECT_EQ(Ops(db).readRecord(db, index, &size, &buffer), kOk);
    std::string out(static_cast<const char*>(buffer), size);
    EXPECT_EQ(Ops(db).freeRecordBuffer(db, buffer), kOk);
    return out;
  }
};

TEST(DbCopy, ThreeRecordsWrittenBackCompact) {
  std::string file = BuildDb({"alpha", "", "gamma!"});
  // The header is 78 bytes and each table entry 8, with the attribute byte at offset 4 of the
  // entry, so this sets record 1's attributes.
  file[78 + 8 + 4] = 0x40;  // attributes of record 1
  Db d(file, kDbOpenWrite);
  EXPECT_EQ(d.Read(0), "alpha");
  EXPECT_EQ(d.Read(1), "");
  EXPECT_EQ(d.Read(2), "gamma!");
  std::uint32_t size = 0;
  void* buffer = &size;
  EXPECT_EQ(Ops(d.db).readRecord(d.db, 3, &size, &buffer), kDbFileIndexOutOfRange);
  ASSERT_EQ(Ops(d.db).close(d.db), kOk);
  const std::string out = d.Bytes();
  EXPECT_EQ(ParseRecords(out), (std::vector<std::string>{"alpha", "", "gamma!"}));
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(GetBE(out, 78 + 8 * i + 4, 1), 0u) << "attributes cleared";
    EXPECT_EQ(GetBE(out, 78 + 8 * i + 5, 3), i) << "ids are indexes";
  }
  EXPECT_EQ(GetBE(out, 40, 4), 1u) << "modification date";
  // A 78-byte header, three 8-byte entries, two zero bytes, then 5 + 0 + 6 record bytes.
  EXPECT_EQ(out.size(), 78u + 24 + 2 + 11);
}

// In read mode edits are accepted, but close writes nothing, so the stream keeps the original
// bytes.
TEST(DbCopy, ReadOnlyLeavesTheStreamAndNewStartsEmpty) {
  const std::string file = BuildDb({"one", "two"});
  {
    Db d(file, kDbOpenRead);
    d.Insert(0, "zero");
    ASSERT_EQ(Ops(d.db).deleteRecord(d.db, 2), kOk);
    ASSERT_EQ(Ops(d.db).close(d.db), kOk);
    EXPECT_EQ(d.Bytes(), file);
  }
  Db d(file, kDbOpenNewAlt);
  std::uint16_t count = 9;
  // Count starts at 9, so reading 0 shows that a new-mode open ignores the records already in the
  // stream; null pointers skip the other fields.
  ASSERT_EQ(Ops(d.db).getInfo(d.db, nullptr, nullptr, nullptr, nullptr, nullptr, &count), kOk);
  EXPECT_EQ(count, 0u);
  d.Insert(0, "0123456789");
  ASSERT_EQ(Ops(d.db).close(d.db), kOk);
  const std::string out = d.Bytes();
  EXPECT_EQ(out.size(), 98u) << "78 + 8 + 2 + 10";
  EXPECT_EQ(out.substr(60, 8), "TempTemp");
  EXPECT_EQ(ParseRecords(out), (std::vector<std::string>{"0123456789"}));
  EngineObject* db = nullptr;
  // Mode 4 is not one the module accepts.
  EXPECT_EQ(Ops(g_DbCopyModule).open(g_DbCopyModule, d.stream, 4, &db), kNotSupported);
}

TEST(DbCopy, AgreesWithAVectorUnderRandomEdits) {
  // A fixed seed makes every run repeat the same edit sequence.
  std::mt19937 rng(5);
  std::vector<std::string> model = {"first", "second", std::string(5000, 's'), "last"};
  Db d(BuildDb(model), kDbOpenWrite);
  auto randomText = [&rng] {
    std::string t(rng() % 3000, '\0');
    for (char& c : t)
      c = static_cast<char>(rng());
    return t;
  };
  for (int step = 0; step < 300; ++step) {
    const std::uint32_t op = rng() % 4;
    const auto n = static_cast<std::uint16_t>(model.size());
    // An empty model forces an insert, since the other operations take an index modulo n.
    if (op == 0 || model.empty()) {
      const auto at = static_cast<std::uint16_t>(rng() % (n + 2));
      const std::string text = randomText();
      const std::uint16_t got = d.Insert(at, text);
      // An index past the end, up to n + 1 here, appends at n.
      ASSERT_EQ(got, at < n ? at : n);
      model.insert(model.begin() + got, text);
    } else if (op == 1) {
      const auto at = static_cast<std::uint16_t>(rng() % n);
      ASSERT_EQ(Ops(d.db).deleteRecord(d.db, at), kOk);
      model.erase(model.begin() + at);
    } else if (op == 2) {
      const auto from = static_cast<std::uint16_t>(rng() % n);
      const auto to = static_cast<std::uint16_t>(rng() % (n + 2));
      ASSERT_EQ(Ops(d.db).moveRecord(d.db, from, to), kOk);
      const std::string moved = model[from];
      const std::size_t target = to < n ? to : n;
      // Moving to from or from + 1 leaves the order as it was. Otherwise the record is erased
      // first, so a forward target drops by one: with n = 4, from 1, to 3, it is reinserted at 2,
      // just before the old record 3.
      if (target != from && target != from + 1u) {
        model.erase(model.begin() + from);
        model.insert(model.begin() + (from < target ? target - 1 : target), moved);
      }
    } else {
      const auto at = static_cast<std::uint16_t>(rng() % n);
      EngineObject* s = nullptr;
      std::uint32_t size = 0;
      ASSERT_EQ(Ops(d.db).openRecord(d.db, at, &size, &s), kOk);
      ASSERT_EQ(size, model[at].size());
      const std::string text = randomText();
      // Truncating to zero and then writing replaces the whole record through its stream.
      ASSERT_EQ(StreamOf(s).setSize(s, 0), kOk);
      ASSERT_EQ(Stream_WriteExact(s, 0, text.data(), static_cast<std::uint32_t>(text.size())), kOk);
      ASSERT_EQ(StreamOf(s).close(s), kOk);
      model[at] = text;
    }
    if (!model.empty()) {
      const auto at = static_cast<std::uint16_t>(rng() % model.size());
      ASSERT_EQ(d.Read(at), model[at]) << "step " << step;
    }
  }
  for (std::uint16_t i = 0; i < model.size(); ++i)
    ASSERT_EQ(d.Read(i), model[i]) << i;
  ASSERT_EQ(Ops(d.db).close(d.db), kOk);
  EXPECT_EQ(ParseRecords(d.Bytes()), model);
}

TEST(DbCopy, AnApplicationInfoBlockMovesWithTheTable) {
  // Header, one entry, two zero bytes, a 6-byte info block, the record.
  std::string file = BuildDb({"rec"});
  // Puts a 6-byte info block after the table, then rebuilds the header with the info offset at 52
  // and entry 0's data offset (bytes 78..82) moved 6 bytes on.
  file.insert(78 + 8 + 2, "INFO!!");
  std::string fixed = file.substr(0, 52);
  PutBE(fixed, 78 + 8 + 2, 4);  // app info offset
  fixed += file.substr(56, 22);
  std::string entry;
  PutBE(entry, 78 + 8 + 2 + 6, 4);
  fixed += entry + file.substr(82);
  Db d(fixed, kDbOpenWrite);
  d.Insert(0, "new");
  ASSERT_EQ(Ops(d.db).close(d.db), kOk);
  const std::string out = d.Bytes();
  const std::uint32_t info = GetBE(out, 52, 4);
  // With a second entry the table grows by 8 bytes, so the block now starts at 78 + 16 + 2.
  EXPECT_EQ(info, 78u + 16 + 2);
  EXPECT_EQ(out.substr(info, 6), "INFO!!");
  EXPECT_EQ(ParseRecords(out), (std::vector<std::string>{"new", "rec"}));
}

TEST(DbCopy, OpenRecordsAndBadIndexes) {
  Db d(BuildDb({"a", "b"}), kDbOpenWrite);
  EngineObject* s = nullptr;
  ASSERT_EQ(Ops(d.db).openRecord(d.db, 0, nullptr, &s), kOk);
  EngineObject* again = nullptr;
  // A record's stream can be open only once, and while it is open the record cannot be deleted nor
  // the database closed; after the refused close the database is still usable.
  EXPECT_EQ(Ops(d.db).openRecord(d.db, 0, nullptr, &again), kBlockFileStreamBusy);
  EXPECT_EQ(Ops(d.db).deleteRecord(d.db, 0), kDbFileRecordOpen);
  EXPECT_EQ(Ops(d.db).close(d.db), kDbFileBusy) << "the database stays open";
  // Writing at offset 1 extends "a" to "az".
  ASSERT_EQ(Stream_WriteExact(s, 1, "z", 1), kOk);
  ASSERT_EQ(StreamOf(s).close(s), kOk);
  EXPECT_EQ(Ops(d.db).moveRecord(d.db, 2, 0), kDbFileIndexOutOfRange);
  EXPECT_EQ(Ops(d.db).deleteRecord(d.db, 2), kDbFileIndexOutOfRange);
  EXPECT_EQ(Ops(d.db).resizeRecord(d.db, 0, 5), kNotSupported);
  ASSERT_EQ(Ops(d.db).close(d.db), kOk);
  EXPECT_EQ(ParseRecords(d.Bytes()), (std::vector<std::string>{std::string("az"), "b"}));
}

TEST(DbCopy, DamagedTablesAreRefused) {
  std::string file = BuildDb({"a", "b"});
  std::string tooMany = file;
  // Byte 76 is the high byte of the entry count, making the table far larger than the file; the
  // refused open must leave the stream untouched.
  tooMany[76] = 0x7F;  // 32,512 entries in a 100-byte file
  EngineObject* stream = NewMemStream(tooMany);
  EngineObject* db = nullptr;
  EXPECT_EQ(Ops(g_DbCopyModule).open(g_DbCopyModule, stream, kDbOpenWrite, &db), kMalformed);
  EXPECT_EQ(Contents(stream), tooMany);
  (void)StreamOf(stream).close(stream);  // memory stream
  stream = NewMemStream(file.substr(0, 40));
  // A file cut off inside the header fails to open in any failing way.
  EXPECT_TRUE(IsFailure(Ops(g_DbCopyModule).open(g_DbCopyModule, stream, kDbOpenRead, &db)));
  (void)StreamOf(stream).close(stream);  // memory stream
}

}  // namespace

namespace {

// A database on a file, worked on through the temporary copy: whatever write
// fails, the file opens with its old records or, once the close succeeded,
// its new ones.
TEST(DbCopy, AFailingWriteAtEveryByteLeavesTheOldOrTheNewFile) {
  TempDir dir;
  const std::string file = dir.File("notes.pdb");
  WriteFileBytes(file, BuildDb({"alpha", "beta", "gamma"}));
  std::u16string path = U16(file);
  // Each run inserts delta at 1 and deletes record 0, giving delta, beta, gamma. Close calls come
  // before the && so they run even after an earlier step failed.
  const auto edit = [&] {
    EngineObject* stream = nullptr;
    if (FileSys_Open(g_FileSysModule, path.data(), 0, kFileOpenReadWrite, &stream) != kOk)
      return false;
    EngineObject* db = nullptr;
    bool ok = Ops(g_DbCopyModule).open(g_DbCopyModule, stream, kDbOpenWrite, &db) == kOk;
    if (ok) {
      std::uint16_t at = 1;
      ok = Ops(db).insertRecord(db, &at, 5, "delta") == kOk;
      ok = ok && Ops(db).deleteRecord(db, 0) == kOk;
      ok = Ops(db).close(db) == kOk && ok;
    }
    ok = StreamOf(stream).close(stream) == kOk && ok;
    return ok;
  };
  // Runs the edit with a write failing at each byte in turn and returns the file as it stands at
  // the end.
  const std::string now = write_faults::FailAtEveryByte(file, edit);
  EXPECT_EQ(ParseRecords(now), (std::vector<std::string>{"delta", "beta", "gamma"}));
}

// A file opened by a record database and by a copy that saves into it: the
// database reads on what it opened; a copy made before another save is not
// written over that save.
TEST(DbCopy, ASaveLeavesOtherReadersOfTheFileAndOtherSavesAlone) {
  TempDir dir;
  const std::string file = dir.File("shared.pdb");
  std::vector<std::string> records;
  for (int i = 0; i < 2000; ++i)  // past the record database's read-ahead windows
    records.push_back("record " + std::to_string(i) + std::string(i % 300, 'x'));
  WriteFileBytes(file, BuildDb(records));
  std::u16string path = U16(file);
  struct Opened {
    EngineObject* stream = nullptr;
    EngineObject* db = nullptr;
    ~Opened() {
      if (stream != nullptr) (void)StreamOf(stream).close(stream);  // the test's end
    }
  };
  const auto open = [&](EngineObject* module, Opened* o) {
    ASSERT_EQ(FileSys_Open(g_FileSysModule, path.data(), 0, kFileOpenReadWrite, &o->stream), kOk);
    ASSERT_EQ(Ops(module).open(module, o->stream, kDbOpenWrite, &o->db), kOk);
  };
  Opened reader, late, saver;
  // The reader uses the in-place module, while late and saver each work on a copy.
  open(g_DbFileModule, &reader);
  open(g_DbCopyModule, &late);
  open(g_DbCopyModule, &saver);
  std::uint16_t at = 0;
  ASSERT_EQ(Ops(saver.db).insertRecord(saver.db, &at, 5, "first"), kOk);
  ASSERT_EQ(Ops(saver.db).close(saver.db), kOk);
  std::vector<std::string> saved = records;
  saved.insert(saved.begin(), "first");
  const std::string savedFile = ReadFileBytes(file);
  ASSERT_EQ(ParseRecords(savedFile), saved);

  std::size_t wrong = 0;
  for (std::uint16_t i = 0; i < records.size(); ++i) {
    std::uint32_t size = 0;
    void* buffer = nullptr;
    // After saver replaces the file, the reader must still see every original record through the
    // handle it opened before the save.
    if (Ops(reader.db).readRecord(reader.db, i, &size, &buffer) != kOk ||
        std::string(static_cast<const char*>(buffer), size) != records[i])
      ++wrong;
    (void)Ops(reader.db).freeRecordBuffer(reader.db, buffer);  // null when the read failed
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(Ops(reader.db).close(reader.db), kOk);

  at = 0;
  ASSERT_EQ(Ops(late.db).insertRecord(late.db, &at, 4, "late"), kOk);
  // late was opened before saver's save, so its close is refused with kFileSysChanged and the
  // saved file stays exactly as saver wrote it.
  EXPECT_EQ(Ops(late.db).close(late.db), kFileSysChanged);
  EXPECT_TRUE(ReadFileBytes(file) == savedFile) << "the first save was not kept as it was";
}

}  // namespace
