/*
 * Tests for the block container: an engine object that keeps numbered streams in fixed-size blocks
 * of one base stream or file, with per-group tables of chain entries. The `Container` helper opens
 * a container on a memory stream and keeps the base's bytes at close, so tests can read and patch
 * the raw layout through `Le32`, `SetLe32` and `Entry`. The tests cover new file sizes and chain
 * entries, random edits checked by an outside Python reader, refusal of damaged files, guards on
 * open streams, which file system is used, shared use from threads with locking on, and write
 * failures at every byte.
 */
#include "engine/runtime/block_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/runtime/file_sys.h"
#include "engine/runtime/module_table.h"
#include "engine/runtime/stream.h"
#include "tests/support/peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_streams.h"
#include "tests/support/wide_text.h"
#include "tests/support/write_faults.h"

namespace {

using test_streams::Contents;
using test_streams::NewMemStream;

const BlockFileOps& Ops(EngineObject* object) {
  return OpsOf<BlockFileOps>(object);
}

std::uint32_t Le32(const std::string& b, std::size_t at) {
  // Reads a little-endian 32-bit value. The top byte is widened to `uint32_t` before the shift by
  // 24, because a `uint8_t` promotes to `int`, and shifting 0x80 or more into the sign bit would
  // overflow.
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 |
         std::uint32_t{static_cast<std::uint8_t>(b[at + 3])} << 24;
}
void SetLe32(std::string& b, std::size_t at, std::uint32_t v) {
  // The cast to `char` keeps only the low byte of each 8-bit step.
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>(v >> (8 * i));
}
// The chain entry of block n in a container of block size B.
std::uint32_t Entry(const std::string& file, std::uint32_t b, std::uint32_t n) {
  // Each chain block holds B/4 four-byte entries and covers a group of that many blocks, and the
  // group's first block is its chain block. For B=512 and n=130: per=128, the chain block is 128,
  // and the entry is at byte 128*512+4*2 = 65544.
  const std::uint32_t per = b / 4;
  return Le32(file, std::size_t{n - n % per} * b + 4 * (n % per));
}

// A container on a memory base that the test keeps hold of: the container
// closes base streams, so the base is a copy-on-close wrapper.
struct Container {
  // Each `Container` owns a fresh memory stream until `open` takes it over.
  EngineObject* base = NewMemStream();
  EngineObject* c = nullptr;
  std::string closedBytes;
  explicit Container(std::uint32_t blockSize, const std::string& bytes = {}) {
    if (!bytes.empty()) {
      EXPECT_EQ(Stream_WriteExact(base, 0, bytes.data(), bytes.size()), kOk);
    }
    // `status` is set here and checked by the tests. When open fails, `c` stays null.
    status = Ops(g_BlockFileModule).open(g_BlockFileModule, base, blockSize, &c);
  }
  ~Container() {
    if (c != nullptr) (void)Close();                        // checked where a test cares
    if (base != nullptr) (void)StreamOf(base).close(base);  // open failed: still ours
  }
  std::string Bytes() const { return Contents(base); }
  // The bytes are copied before `close`, because a successful close also closes the base and
  // leaves `Contents` nothing to read.
  StatusCode Close() {
    closedBytes = Contents(base);
    const StatusCode s = Ops(c).close(c);
    // `kBlockFileStreamsOpen` leaves the container open, so both pointers are kept and the
    // destructor can close it once the streams are gone.
    if (s != kBlockFileStreamsOpen) {
      c = nullptr;
      base = nullptr;
    }
    return s;
  }
  StatusCode status = kOk;
};

std::string ReadStream(EngineObject* s) {
  return Contents(s);
}

TEST(BlockFile, NewContainersAndTheirEndEntries) {
  struct {
    std::uint32_t blockSize;
    StatusCode status;
    std::uint32_t bytes;
  } cases[] = {{512, kOk, 65536},
               {0, kOk, 4u << 20},
               {4096, kOk, 4u << 20},
               {3000, kBlockFileBadBlockSize, 0},
               {256, kBlockFileBadBlockSize, 0},
               {131072, kBlockFileBadBlockSize, 0}};
  for (const auto& c : cases) {
    Container box(c.blockSize);
    EXPECT_EQ(box.status, c.status) << c.blockSize;
    if (c.status != kOk) continue;
    EXPECT_EQ(box.Bytes().size(), c.bytes);
  }
  EXPECT_EQ(static_cast<std::uint32_t>(kBlockFileBadBlockSize), 0x800D0007u);

  Container box(512);
  std::uint32_t empty = 0;
  std::uint32_t exact = 0;
  std::uint32_t longer = 0;
  EngineObject* s = nullptr;
  // A stream given a number pointer is created as numbered, and its number is its first block.
  ASSERT_EQ(Ops(box.c).createStream(box.c, &empty, &s), kOk);
  ASSERT_EQ(StreamOf(s).close(s), kOk);
  ASSERT_EQ(Ops(box.c).createStream(box.c, &exact, &s), kOk);
  const std::string b512(512, 'x');
  ASSERT_EQ(Stream_WriteExact(s, 0, b512.data(), 512), kOk);
  ASSERT_EQ(StreamOf(s).close(s), kOk);
  ASSERT_EQ(Ops(box.c).createStream(box.c, &longer, &s), kOk);
  const std::string b1025(1025, 'y');
  ASSERT_EQ(Stream_WriteExact(s, 0, b1025.data(), 1025), kOk);
  ASSERT_EQ(StreamOf(s).close(s), kOk);
  const std::string file = box.Bytes();
  // An end entry is 0xFFF00000 plus the bytes used in the last block. Empty gives +0, exactly 512
  // gives +512, and 1025 bytes end one byte into a third block.
  EXPECT_EQ(Entry(file, 512, empty), 0xFFF00000u);
  EXPECT_EQ(Entry(file, 512, exact), 0xFFF00000u + 512);
  // A link entry has high byte 0x01 and keeps the next block number in its low 24 bits.
  const std::uint32_t second = Entry(file, 512, longer) & 0xFFFFFF;
  EXPECT_EQ(Entry(file, 512, longer) & 0xFF000000u, 0x01000000u);
  const std::uint32_t third = Entry(file, 512, second);
  EXPECT_EQ(Entry(file, 512, third), 0xFFF00000u + 1);
  // Only a chain's first block opens as a stream. A mid-chain block, a chain-table block and a
  // block past the end are all refused.
  EXPECT_EQ(Ops(box.c).openStream(box.c, second, &s), kBlockFileNotAStream) << "mid-chain";
  EXPECT_EQ(Ops(box.c).openStream(box.c, 0, &s), kBlockFileNotAStream) << "chain block";
  EXPECT_EQ(Ops(box.c).openStream(box.c, 1 << 20, &s), kBlockFileNotAStream);
  ASSERT_EQ(Ops(box.c).openStream(box.c, longer, &s), kOk);
  EXPECT_EQ(ReadStream(s), b1025);
  ASSERT_EQ(StreamOf(s).close(s), kOk);
}

std::string Quote(const std::string& path) {
  return "'" + path + "'";
}

std::string PeerScript(const char* name) {
  // Peer scripts come from the source tree named in `KELPO_SOURCE_DIR`, or else from `peers`
  // beside this file.
  const char* root = std::getenv("KELPO_SOURCE_DIR");
  const std::filesystem::path dir = root != nullptr
                                        ? std::filesystem::path(root) / "tests/runtime/peers"
                                        : std::filesystem::path(__FILE__).parent_path() / "peers";
  return (dir / name).string();
}

std::string Hex(const std::string& bytes) {
  // Lower-case hex, two digits per byte, high nibble first, so the output matches the reader
  // script's format.
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(BlockFile, RandomWritesReadBackByAnIndependentReader) {
  KELPO_REQUIRE_PEER("python3");
  // Seeds 1, 2 and 3 give blocks of 512, 1024 and 2048 bytes.
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    const std::uint32_t blockSize = 512u << (seed - 1);
    Container box(blockSize);
    // The model maps each live stream number to the bytes it should hold. `model[number]` adds an
    // empty entry for a new stream.
    std::map<std::uint32_t, std::string> model;
    for (int round = 0; round < 40; ++round) {
      // Of ten values, 0–1 create, 2 deletes, 3 writes a temporary stream, and 4–9 reopen a live
      // stream. With no live streams, the round always creates.
      const std::uint32_t op = rng() % 10;
      EngineObject* s = nullptr;
      std::uint32_t number = 0;
      if (op < 2 || model.empty()) {
        ASSERT_EQ(Ops(box.c).createStream(box.c, &number, &s), kOk);
        model[number];
      } else if (op == 2) {
        auto it = std::next(model.begin(), rng() % model.size());
        ASSERT_EQ(Ops(box.c).deleteStream(box.c, it->first), kOk);
        model.erase(it);
        continue;
      } else if (op == 3) {  // a temporary stream leaves nothing behind
        // A null number pointer makes a temporary stream. Its blocks are expected to be freed on
        // close, so the model does not change.
        ASSERT_EQ(Ops(box.c).createStream(box.c, nullptr, &s), kOk);
        const std::string junk(rng() % (3 * blockSize), 'j');
        ASSERT_EQ(Stream_WriteExact(s, 0, junk.data(), junk.size()), kOk);
        ASSERT_EQ(StreamOf(s).close(s), kOk);
        continue;
      } else {
        number = std::next(model.begin(), rng() % model.size())->first;
        ASSERT_EQ(Ops(box.c).openStream(box.c, number, &s), kOk);
        ASSERT_EQ(ReadStream(s), model[number]);
      }
      std::string& content = model[number];
      for (int w = 0; w < 4; ++w) {
        const std::uint32_t kind = rng() % 4;
        if (kind == 3) {  // truncate or extend
          const std::uint32_t size = rng() % (4 * blockSize);
          ASSERT_EQ(StreamOf(s).setSize(s, size), kOk);
          // Growing with `setSize` is modelled as zero fill.
          content.resize(size, '\0');
          continue;
        }
        const std::uint32_t at = rng() % (content.size() + blockSize);
        std::string bytes(rng() % (2 * blockSize + 3), '\0');
        for (char& c : bytes)
          c = static_cast<char>(rng());
        ASSERT_EQ(Stream_WriteExact(s, at, bytes.data(), bytes.size()), kOk);
        if (content.size() < at + bytes.size()) content.resize(at + bytes.size(), '\0');
        content.replace(at, bytes.size(), bytes);
      }
      std::uint32_t size = 0;
      ASSERT_EQ(StreamOf(s).getSize(s, &size), kOk);
      ASSERT_EQ(size, content.size());
      ASSERT_EQ(StreamOf(s).close(s), kOk);
    }
    ASSERT_EQ(box.Close(), kOk);
    TempDir dir;
    // The bytes written are the ones copied just before the successful close.
    WriteFileBytes(dir.File("box"), box.closedBytes);
    std::string command =
        "python3 " + Quote(PeerScript("block_file_reader.py")) + " " + Quote(dir.File("box"));
    std::string expected;
    // `std::map` iterates in ascending number order, so the arguments and the expected lines come
    // in that same order.
    for (const auto& [number, content] : model) {
      command += " " + std::to_string(number);
      expected += std::to_string(number) + ":" + Hex(content) + "\n";
    }
    int status = -1;
    const std::string out = RunPeer(command, "", &status);
    EXPECT_EQ(status, 0) << "seed " << seed;
    EXPECT_EQ(out, expected) << "seed " << seed;
  }
}

std::string SmallFile(std::uint32_t* number) {
  // With 512-byte blocks, 1500 bytes fill three blocks, the last holding 476.
  Container box(512);
  EngineObject* s = nullptr;
  EXPECT_EQ(Ops(box.c).createStream(box.c, number, &s), kOk);
  const std::string text(1500, 'q');
  EXPECT_EQ(Stream_WriteExact(s, 0, text.data(), text.size()), kOk);
  EXPECT_EQ(StreamOf(s).close(s), kOk);
  EXPECT_EQ(box.Close(), kOk);
  return box.closedBytes;
}

TEST(BlockFile, DamagedFilesAreRefused) {
  std::uint32_t number = 0;
  const std::string good = SmallFile(&number);
  const std::uint32_t second = Entry(good, 512, number) & 0xFFFFFF;
  struct Case {
    const char* what;
    std::string bytes;
    StatusCode open;
    StatusCode stream;
  };
  // One extra 512-byte block leaves the file length off a whole number of groups.
  std::string badGroups = good + std::string(512, '\0');
  std::string badHead = good;
  // These cases write the free-list head into entry 0, shifted left by 8. Block 128 lies in the
  // next group and block 5000 lies past the file, so open must refuse both.
  SetLe32(badHead, 0, 0 | (128u << 8));  // block 128 is the next group's chain block
  std::string headPast = good;
  SetLe32(headPast, 0, 0 | (5000u << 8));
  std::string loop = good;
  // These offsets of 4*n are valid for blocks inside group 0, whose chain block is block 0.
  SetLe32(loop, 4 * second, second);  // the second block points at itself
  std::string startInside = good;
  SetLe32(startInside, 4 * second, 0x01000000u + second + 1);
  std::string tooMany = good;
  // The third block's end entry claims 513 bytes, one more than a block holds.
  SetLe32(tooMany, 4 * (Entry(good, 512, second) & 0xFFFFFF), 0xFFF00000u + 513);
  std::string toChain = good;
  SetLe32(toChain, 4 * second, 0);
  const Case cases[] = {
      {"three bytes", good.substr(0, 3), kBlockFileTooShort, kOk},
      {"not whole groups", badGroups, kBlockFileNotWholeGroups, kOk},
      {"free head past the blocks", headPast, kBlockFileBadFreeHead, kOk},
      {"free head on a chain block", badHead, kBlockFileBadFreeHead, kOk},
      {"loop", loop, kOk, kBlockFileBadChain},
      {"start in mid-chain", startInside, kOk, kBlockFileBadChain},
      {"last block holds more than B", tooMany, kOk, kBlockFileBadChain},
      {"link to block 0", toChain, kOk, kBlockFileBadChain},
  };
  for (const Case& c : cases) {
    // Block size 0 opens an existing file using the size of the file itself.
    Container box(0, c.bytes);
    EXPECT_EQ(box.status, c.open) << c.what;
    if (box.status != kOk) continue;
    EngineObject* s = nullptr;
    EXPECT_EQ(Ops(box.c).openStream(box.c, number, &s), c.stream) << c.what;
    // `deleteStream` checks the chain as `openStream` does and must give the same status.
    EXPECT_EQ(Ops(box.c).deleteStream(box.c, number), c.stream) << c.what;
  }
}

TEST(BlockFile, OpenStreamsAreGuarded) {
  Container box(512);
  std::uint32_t number = 0;
  EngineObject* s = nullptr;
  ASSERT_EQ(Ops(box.c).createStream(box.c, &number, &s), kOk);
  EngineObject* again = nullptr;
  // A stream may not be opened twice or deleted while open.
  EXPECT_EQ(Ops(box.c).openStream(box.c, number, &again), kBlockFileStreamBusy);
  EXPECT_EQ(Ops(box.c).deleteStream(box.c, number), kBlockFileStreamBusy);
  EXPECT_EQ(box.Close(), kBlockFileStreamsOpen);
  EXPECT_EQ(Stream_WriteExact(s, 0, "abc", 3), kOk) << "the stream still works";
  ASSERT_EQ(StreamOf(s).close(s), kOk);
  ASSERT_EQ(Ops(box.c).openStream(box.c, number, &s), kOk);
  EXPECT_EQ(ReadStream(s), "abc");
  ASSERT_EQ(StreamOf(s).close(s), kOk);
  EXPECT_EQ(Ops(box.c).deleteStream(box.c, number), kOk);
  EXPECT_EQ(Ops(box.c).openStream(box.c, number, &s), kBlockFileNotAStream);
}

// A file system of the module table that notes the type of every open and
// hands it to the real one.
class RecordingFileSys {
 public:
  // The real operations are copied, only `open` is replaced, and the copy is installed in the
  // module table. The destructor puts back the saved module.
  RecordingFileSys() : saved_(g_FileSysModule) {
    ops_ = OpsOf<FileSysOps>(&FileSysModule);
    ops_.open = &Open;
    opened_.clear();
    g_FileSysModule = &module_;
  }
  ~RecordingFileSys() { g_FileSysModule = saved_; }
  // Copying is barred because `module_` points at this object's own `ops_`.
  RecordingFileSys(const RecordingFileSys&) = delete;
  RecordingFileSys& operator=(const RecordingFileSys&) = delete;
  // The types asked for since the last call.
  static std::vector<std::uint32_t> Take() { return std::exchange(opened_, {}); }

 private:
  // `Open` is a plain function pointer with no object, so the types it records go into the static
  // `opened_`. Each call is forwarded to the real `FileSysModule`.
  static StatusCode Open(EngineObject*, char16_t* path, std::uint32_t length, std::uint32_t type,
                         EngineObject** out) noexcept {
    opened_.push_back(type);
    return FileSys_Open(&FileSysModule, path, length, type, out);
  }
  static inline std::vector<std::uint32_t> opened_;
  FileSysOps ops_{};
  EngineObject module_{nullptr, &ops_};
  EngineObject* saved_;
};

// Every file of a container, its working copy included, comes from the file
// system registered in the module table.
TEST(BlockFile, FilesComeFromTheRegisteredFileSystem) {
  RecordingFileSys fs;
  TempDir dir;
  std::u16string path = U16(dir.File("box"));
  const auto open = [&](char16_t* at, std::uint32_t type) {
    EngineObject* c = nullptr;
    EXPECT_EQ(Ops(g_BlockFileModule).openPath(g_BlockFileModule, at, 0, type, 512, &c), kOk);
    if (c != nullptr) {
      EXPECT_EQ(Ops(c).close(c), kOk);
    }
    return RecordingFileSys::Take();
  };
  using Types = std::vector<std::uint32_t>;
  // Expected opens: a null path opens only a temporary file, and create opens only a temporary
  // working copy. Read-write opens a temporary copy and then the path itself. Read-only opens the
  // path directly.
  EXPECT_EQ(open(nullptr, kFileOpenTemporary), Types{kFileOpenTemporary});
  EXPECT_EQ(open(path.data(), kFileOpenCreate), Types{kFileOpenTemporary});
  EXPECT_EQ(open(path.data(), kFileOpenReadWrite), (Types{kFileOpenTemporary, kFileOpenReadWrite}));
  EXPECT_EQ(open(path.data(), kFileOpenRead), Types{kFileOpenRead});
}

TEST(BlockFile, LockingLetsThreadsShareAContainer) {
  Container box(512);
  // Locking must be on before the threads share `box.c`.
  ASSERT_EQ(Ops(box.c).enableLocking(box.c), kOk);
  std::vector<std::uint32_t> numbers(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own slot of `numbers`, and the threads are joined before the
    // slots are read.
    threads.emplace_back([&box, &numbers, t] {
      EngineObject* s = nullptr;
      if (Ops(box.c).createStream(box.c, &numbers[t], &s) != kOk) return;
      for (int i = 0; i < 300; ++i) {
        const std::string piece(7, static_cast<char>('a' + t));
        // Each write continues from the stream's current position, so 300 pieces of 7 bytes give
        // 2100 bytes.
        if (StreamOf(s).write(s, piece.data(), 7, nullptr) != kOk) break;
      }
      (void)StreamOf(s).close(s);  // checked through the contents below
    });
  }
  for (std::thread& t : threads)
    t.join();
  for (int t = 0; t < 4; ++t) {
    EngineObject* s = nullptr;
    ASSERT_EQ(Ops(box.c).openStream(box.c, numbers[t], &s), kOk);
    EXPECT_EQ(ReadStream(s), std::string(2100, static_cast<char>('a' + t)));
    ASSERT_EQ(StreamOf(s).close(s), kOk);
  }
}

}  // namespace

namespace {

// The block container opened by path, whatever write fails: its file opens
// with the old streams or, once the close succeeded, the new ones.
TEST(BlockFile, AFailingWriteAtEveryByteLeavesTheOldOrTheNewFile) {
  TempDir dir;
  std::u16string path = U16(dir.File("box"));
  std::uint32_t first = 0;
  EngineObject* c = nullptr;
  ASSERT_EQ(
      Ops(g_BlockFileModule).openPath(g_BlockFileModule, path.data(), 0, kFileOpenCreate, 512, &c),
      kOk);
  EngineObject* s = nullptr;
  ASSERT_EQ(Ops(c).createStream(c, &first, &s), kOk);
  // 700 bytes with 512-byte blocks make an old stream of two blocks, which the edit grows to
  // three.
  const std::string old(700, 'o');
  ASSERT_EQ(Stream_WriteExact(s, 0, old.data(), old.size()), kOk);
  ASSERT_EQ(StreamOf(s).close(s), kOk);
  ASSERT_EQ(Ops(c).close(c), kOk);

  const std::string grown(1300, 'n');
  std::uint32_t second = 0;
  const auto edit = [&] {
    EngineObject* box = nullptr;
    if (Ops(g_BlockFileModule)
            .openPath(g_BlockFileModule, path.data(), 0, kFileOpenReadWrite, 0, &box) != kOk) {
      return false;
    }
    bool ok = true;
    EngineObject* t = nullptr;
    if (Ops(box).openStream(box, first, &t) == kOk) {
      ok = Stream_WriteExact(t, 0, grown.data(), grown.size()) == kOk;
      // `close` runs even after a failed write, and `ok` falls to false if either step fails.
      ok = StreamOf(t).close(t) == kOk && ok;
    } else {
      ok = false;
    }
    if (ok && Ops(box).createStream(box, &second, &t) == kOk) {
      ok = Stream_WriteExact(t, 0, "second", 6) == kOk;
      ok = StreamOf(t).close(t) == kOk && ok;
    }
    // The edit counts as done only when every step and the container's close return `kOk`.
    return Ops(box).close(box) == kOk && ok;
  };
  const std::string now = write_faults::FailAtEveryByte(dir.File("box"), edit);
  ASSERT_FALSE(now.empty());
  // Whatever faults were injected, the file returned must open and hold both the grown first
  // stream and the new second one.
  Container box(0, now);
  ASSERT_EQ(box.status, kOk);
  ASSERT_EQ(Ops(box.c).openStream(box.c, first, &s), kOk);
  EXPECT_EQ(ReadStream(s), grown);
  ASSERT_EQ(StreamOf(s).close(s), kOk);
  ASSERT_EQ(Ops(box.c).openStream(box.c, second, &s), kOk);
  EXPECT_EQ(ReadStream(s), "second");
  ASSERT_EQ(StreamOf(s).close(s), kOk);
}

}  // namespace
