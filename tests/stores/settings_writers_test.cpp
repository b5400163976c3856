// Several processes with one data folder change the settings folder's lists
// at once, each through its own store, as copies of the reader do: every
// change answered OK is in the file afterwards, and a change that no longer
// applies (its entry gone, its new name taken) is refused, not dropped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/runtime/file_turn.h"
#include "tests/stores/settings_test_support.h"
#include "tests/support/child_watchdog.h"

namespace {

constexpr int kWriters = 4;
constexpr int kChanges = 20;

// One change through a store opened and closed around it, as a window does:
// 0 when it answered OK, else 1 (2 when the store would not open).
int WithStore(const std::function<StatusCode(EngineObject*)>& change) {
  EngineObject* store = nullptr;
  std::uint32_t flags = 0;
  if (Settings_OpenStore(&SettingsModule, &flags, &store) != kOk) return 2;
  const StatusCode s = change(store);
  if (Settings_CloseStore(store) != kOk) return 2;
  return s == kOk ? 0 : 1;
}

std::string Two(int k) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", k);
  return text;
}

// The name writer w gives its change k.
std::u16string Name(const char* prefix, int w, int k) {
  return U16(prefix + std::to_string(w) + "-" + Two(k));
}

class SettingsWriters : public SettingsFixture {
 public:
  // The favourites as (first, second) pairs, in stored order.
  std::vector<std::pair<std::u16string, std::u16string>> Favourites() {
    std::uint32_t count = 0, noFile = 0;
    SettingsNameList list = nullptr;
    EXPECT_EQ(Settings_GetFavourites(store_, &count, &list, &noFile), kOk);
    std::vector<std::pair<std::u16string, std::u16string>> out;
    for (std::uint32_t i = 0; i + 1 < count; i += 2)
      out.emplace_back(list[i], list[i + 1]);
    EXPECT_EQ(Settings_FreeList(store_, list), kOk);
    return out;
  }
  std::vector<std::u16string> Recent() {
    std::uint32_t count = 0;
    SettingsNameList list = nullptr;
    EXPECT_EQ(Settings_GetRecentList(store_, &count, &list), kOk);
    std::vector<std::u16string> out;
    for (std::uint32_t i = 0; i < count; ++i)
      out.emplace_back(list[i]);
    EXPECT_EQ(Settings_FreeList(store_, list), kOk);
    return out;
  }
};

TEST_F(SettingsWriters, FavouritesAddedRenamedAndDeletedAtOnceAreAllKept) {
  // Each writer adds its 20 favourites.
  RunProcessesAtOnce(kWriters, [](int w) {
    int failed = 0;
    for (int k = 0; k < kChanges; ++k) {
      const std::u16string first = Name("f", w, k), second = Name("t", w, k);
      failed |= WithStore([&](EngineObject* s) {
        std::uint32_t index = 0;
        return Settings_AddFavourite(s, first.c_str(), 0, second.c_str(), 0, &index);
      });
    }
    return failed;
  });
  std::vector<std::pair<std::u16string, std::u16string>> expected;
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kChanges; ++k)
      expected.emplace_back(Name("f", w, k), Name("t", w, k));
  EXPECT_EQ(Favourites(), expected);  // the names sort as they were made

  // Then each deletes its even ones and renames its odd ones, finding each
  // by name first (the index is the one the writer was shown).
  RunProcessesAtOnce(kWriters, [](int w) {
    int failed = 0;
    for (int k = 0; k < kChanges; ++k) {
      const std::u16string first = Name("f", w, k), renamed = Name("r", w, k);
      failed |= WithStore([&](EngineObject* s) {
        std::uint32_t index = 0, moved = 0;
        const StatusCode found = Settings_FindFavourite(s, first.c_str(), 0, &index);
        if (found != kOk) return found;
        return k % 2 ? Settings_UpdateFavourite(s, index, renamed.c_str(), 0, &moved)
                     : Settings_DeleteFavourite(s, index);
      });
    }
    return failed;
  });
  expected.clear();
  for (int w = 0; w < kWriters; ++w)
    for (int k = 1; k < kChanges; k += 2)
      expected.emplace_back(Name("r", w, k), Name("t", w, k));
  EXPECT_EQ(Favourites(), expected);
}

// Another copy's changes between the index shown and the change: the change
// goes to the entry that was shown, or is refused when that entry is gone or
// its new name was taken; nothing else is touched.
TEST_F(SettingsWriters, AFavouriteChangedByIndexMeansTheEntryThatWasShown) {
  for (const char16_t* name : {u"b", u"d", u"f"}) {
    std::uint32_t index = 0;
    ASSERT_EQ(Settings_AddFavourite(store_, name, 0, u"target", 0, &index), kOk);
  }
  EngineObject* other = nullptr;
  ASSERT_EQ(Settings_OpenStore(&SettingsModule, nullptr, &other), kOk);
  const std::unique_ptr<EngineObject, StatusCode (*)(EngineObject*)> closeOther(
      other, Settings_CloseStore);
  std::uint32_t d = 0, f = 0, index = 0;
  ASSERT_EQ(Settings_FindFavourite(store_, u"d", 0, &d), kOk);
  ASSERT_EQ(d, 1u);
  // The other copy puts "a" first: "d" is now entry 2 of the file.
  ASSERT_EQ(Settings_AddFavourite(other, u"a", 0, u"ta", 0, &index), kOk);
  ASSERT_EQ(Settings_DeleteFavourite(store_, d), kOk);
  std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"a", u"ta"}, {u"b", u"target"}, {u"f", u"target"}};
  EXPECT_EQ(Favourites(), expected);

  // Shown "f" at 2; the other copy deletes it: a rename or a delete of what
  // was shown is refused as out of range, and "b" stays.
  ASSERT_EQ(Settings_FindFavourite(store_, u"f", 0, &f), kOk);
  ASSERT_EQ(Settings_FindFavourite(other, u"f", 0, &index), kOk);
  ASSERT_EQ(Settings_DeleteFavourite(other, index), kOk);
  EXPECT_EQ(Settings_UpdateFavourite(store_, f, u"g", 0, &index), kSettingsFavIndex);
  EXPECT_EQ(Settings_DeleteFavourite(store_, f), kSettingsFavIndex);
  expected = {{u"a", u"ta"}, {u"b", u"target"}};
  EXPECT_EQ(Favourites(), expected);

  // Shown "b" at 1; the other copy takes the name "c" meanwhile.
  std::uint32_t b = 0;
  ASSERT_EQ(Settings_FindFavourite(store_, u"b", 0, &b), kOk);
  ASSERT_EQ(Settings_AddFavourite(other, u"C", 0, u"tc", 0, &index), kOk);
  EXPECT_EQ(Settings_UpdateFavourite(store_, b, u"c", 0, &index), kSettingsFavChange);
  expected = {{u"a", u"ta"}, {u"b", u"target"}, {u"C", u"tc"}};
  EXPECT_EQ(Favourites(), expected);
  // Renamed elsewhere: the entry shown is gone under its name.
  ASSERT_EQ(Settings_FindFavourite(store_, u"b", 0, &b), kOk);
  ASSERT_EQ(Settings_UpdateFavourite(other, 1, u"bb", 0, &index), kOk);
  EXPECT_EQ(Settings_DeleteFavourite(store_, b), kSettingsFavIndex);
  expected = {{u"a", u"ta"}, {u"bb", u"target"}, {u"C", u"tc"}};
  EXPECT_EQ(Favourites(), expected);
}

// A list's change is made in its file's turn: while another process holds
// it (and shows no progress), the change waits, is answered busy at the wait
// limit and leaves the file as it was.
TEST_F(SettingsWriters, AListChangeWaitsForItsFilesTurnAndIsAnsweredBusy) {
  std::uint32_t index = 0;
  ASSERT_EQ(Settings_AddFavourite(store_, u"kept", 0, u"t", 0, &index), kOk);
  Touch(u"/books/kept.txt", kSettingsCloseRecent);
  struct Case {
    const char* file;
    std::function<StatusCode()> change;
    StatusCode answer = kFileSysBusy;
  };
  // A document whose category list is deleted with its settings.
  const std::u16string settings = Touch(u"/books/sorted.txt");
  const std::uint16_t ticked[] = {1, 1};
  ASSERT_EQ(Settings_SetDocumentCategories(store_, settings.c_str(), ticked), kOk);
  const std::string list = Cat(NameOf(settings));
  auto fileOf = [&](const char* name) { return std::string(name) == "list" ? list : Reg(name); };
  const Case cases[] = {
      {"list", [&] { return Settings_DeleteDocumentSettings(store_, u"/books/sorted.txt"); },
       kSettingsDeleteFailed},
      {"fav", [&] { return Settings_AddFavourite(store_, u"new", 0, u"t", 0, &index); }},
      {"fav", [&] { return Settings_DeleteFavourite(store_, 0); }},
      {"fav", [&] { return Settings_UpdateFavourite(store_, 0, u"renamed", 0, &index); }},
      {"mru", [&] { return Settings_ClearRecentList(store_); }},
      {"mru",
       [&] {
         LocalSettings ls{};
         const StatusCode opened = Settings_OpenDocument(store_, u"/books/new.txt", 1, &ls);
         return opened != kOk ? opened : Settings_CloseDocument(store_, &ls, kSettingsCloseRecent);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string before = ReadFileBytes(fileOf(c.file));
    ASSERT_FALSE(before.empty());
    const std::u16string path = U16(fileOf(c.file));
    HeldInChild holder([&] {
      static FileTurn turn;
      return FileTurn_Take(path.c_str(), &turn) == kOk;
    });
    ASSERT_TRUE(holder.held());
    FileTurn_SetWaitLimit(200);
    EXPECT_EQ(c.change(), c.answer);
    FileTurn_SetWaitLimit(kFileTurnWaitMs);
    EXPECT_EQ(ReadFileBytes(fileOf(c.file)), before);
  }
}

// Resetting every setting while another copy changes one settings file: that
// file waits for its turn (answered busy here) and stays, and the turn's lock
// file, which the folder holds meanwhile, is left to its holder.
TEST_F(SettingsWriters, AResetLeavesAFileAnotherCopyIsChangingAndItsLockFile) {
  const std::u16string held = Touch(u"/books/held.txt");
  const std::u16string other = Touch(u"/books/other.txt");
  char lock[4096];
  ASSERT_TRUE(FileTurn_LockPath(held.c_str(), lock, sizeof lock));
  HeldInChild holder([&] {
    static FileTurn turn;
    return FileTurn_Take(held.c_str(), &turn) == kOk;
  });
  ASSERT_TRUE(holder.held());
  ASSERT_EQ(access(lock, F_OK), 0);
  FileTurn_SetWaitLimit(200);
  EXPECT_EQ(Settings_ResetAll(store_), kFileSysBusy);
  FileTurn_SetWaitLimit(kFileTurnWaitMs);
  EXPECT_EQ(access(lock, F_OK), 0) << "the holder's lock file was removed";
  EXPECT_EQ(access(U8(held).c_str(), F_OK), 0);
  EXPECT_NE(access(U8(other).c_str(), F_OK), 0);
}

TEST_F(SettingsWriters, RecentDocumentsClosedRenamedAndDeletedAtOnceAreAllKept) {
  // Each writer closes its 20 books, in order.
  RunProcessesAtOnce(kWriters, [](int w) {
    int failed = 0;
    for (int k = 0; k < kChanges; ++k) {
      const std::u16string book = u"/books/" + Name("b", w, k) + u".txt";
      failed |= WithStore([&](EngineObject* s) {
        LocalSettings ls{};
        const StatusCode opened = Settings_OpenDocument(s, book.c_str(), 1, &ls);
        return opened != kOk ? opened : Settings_CloseDocument(s, &ls, kSettingsCloseRecent);
      });
    }
    return failed;
  });
  // Every book is there, each writer's most recent first.
  const auto recent = Recent();
  EXPECT_EQ(recent.size(), static_cast<std::size_t>(kWriters * kChanges));
  auto writerOrder = [](const std::vector<std::u16string>& names, int w, char16_t prefix) {
    std::vector<std::u16string> own;
    const std::u16string tag = std::u16string(1, prefix) + U16(std::to_string(w)) + u"-";
    for (const auto& n : names)
      if (n.rfind(tag, 0) == 0) own.push_back(n);
    return own;
  };
  for (int w = 0; w < kWriters; ++w) {
    std::vector<std::u16string> expected;
    for (int k = kChanges; k-- > 0;)
      expected.push_back(Name("b", w, k));
    EXPECT_EQ(writerOrder(recent, w, u'b'), expected) << "writer " << w;
  }

  // Then each moves its odd books and deletes the settings of its even ones.
  RunProcessesAtOnce(kWriters, [](int w) {
    int failed = 0;
    for (int k = 0; k < kChanges; ++k) {
      const std::u16string book = u"/books/" + Name("b", w, k) + u".txt";
      const std::u16string moved = u"/books/" + Name("m", w, k) + u".txt";
      failed |= WithStore([&](EngineObject* s) {
        return k % 2 ? Settings_RenameDocument(s, book.c_str(), moved.c_str())
                     : Settings_DeleteDocumentSettings(s, book.c_str());
      });
    }
    return failed;
  });
  const auto after = Recent();
  EXPECT_EQ(after.size(), static_cast<std::size_t>(kWriters * kChanges / 2));
  for (int w = 0; w < kWriters; ++w) {
    std::vector<std::u16string> expected;
    for (int k = kChanges; k-- > 0;)
      if (k % 2) expected.push_back(Name("m", w, k));
    EXPECT_EQ(writerOrder(after, w, u'm'), expected) << "writer " << w;
    EXPECT_TRUE(writerOrder(after, w, u'b').empty()) << "writer " << w;
  }
}

}  // namespace
