// Copies of the reader sharing the category dictionary and the documents'
// category lists: processes at once, and two stores at a person's pace.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/runtime/allocator.h"
#include "engine/runtime/dict.h"
#include "engine/runtime/file_turn.h"
#include "tests/stores/settings_test_support.h"
#include "tests/stores/settings_themes_categories_shared.h"

namespace {

class SettingsCategoriesShared : public SettingsFixture {
 public:
  // The settings path of a document (its settings made when missing).
  std::u16string Book(const std::u16string& document) { return Touch(document); }
  // Four processes change the categories at once (defined with its test).
  void ChangeCategoriesFromFourProcesses();
};

// Every category of "cat" by path ("/Fiction/Crime") with its id, as a
// fresh store reads it.
std::map<std::u16string, std::uint16_t> StoredCategories() {
  std::map<std::u16string, std::uint16_t> out;
  EngineObject* store = nullptr;
  if (Settings_OpenStore(&SettingsModule, nullptr, &store) != kOk) return out;
  EngineObject* dict = nullptr;
  if (Settings_GetCategorySet(store, &dict) == kOk) {
    std::uint32_t count = 0;
    DictListItem* items = nullptr;
    if (Dict_ListChildren(dict, kDictNone, 0xFFFF, &count, &items) == kOk) {
      for (std::uint32_t i = 0; i < count; ++i) {
        char16_t path[600];
        std::uint32_t size = 600;
        if (Dict_GetPath(dict, items[i].id, nullptr, path, &size) == kOk) out[path] = items[i].id;
      }
      (void)Dict_FreeList(dict, items);
    }
  }
  (void)Settings_CloseStore(store);
  return out;
}

// A document's stored category list.
std::vector<std::uint16_t> StoredList(EngineObject* store, const std::u16string& settingsPath) {
  std::uint16_t* list = nullptr;
  std::vector<std::uint16_t> ids;
  if (Settings_GetDocumentCategories(store, settingsPath.c_str(), &list) != kOk || !list)
    return ids;
  ids.assign(list + 1, list + 1 + list[0]);
  Engine_Free(list);
  return ids;
}

std::vector<std::uint16_t> CountFirst(std::vector<std::uint16_t> ids) {
  ids.insert(ids.begin(), static_cast<std::uint16_t>(ids.size()));
  return ids;
}

// Four processes, twenty sessions each (a store opened, one change, closed):
// each adds a category and ticks it on one book all four share, deletes one
// of its four seeded categories every fifth session and renames its own
// category. Every answer OK is there afterwards.
void SettingsCategoriesShared::ChangeCategoriesFromFourProcesses() {
  std::map<std::u16string, std::uint16_t> seeded;
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 4; ++k) {
      std::uint16_t id = 0;
      ASSERT_EQ(
          Settings_LookupCategory(store_, NumberedName("del", p, k).c_str(), 0xFFFFFFFFu, 0, &id),
          kOk);
      seeded[NumberedName("del", p, k)] = id;
    }
    std::uint16_t id = 0;
    ASSERT_EQ(Settings_LookupCategory(store_, NumberedName("own", p).c_str(), 0xFFFFFFFFu, 0, &id),
              kOk);
    seeded[NumberedName("own", p)] = id;
  }
  ASSERT_EQ(Settings_SaveCategories(store_), kOk);
  const std::u16string shared = Book(u"/x/Shared.txt");
  std::vector<std::uint16_t> all;
  for (const auto& [name, id] : seeded)
    all.push_back(id);
  std::sort(all.begin(), all.end());
  ASSERT_EQ(Settings_SetDocumentCategories(store_, shared.c_str(), CountFirst(all).data()), kOk);

  RunProcessesAtOnce(4, [&](int p) {
    int failures = 0;
    for (int j = 0; j < 20; ++j) {
      EngineObject* store = nullptr;
      if (Settings_OpenStore(&SettingsModule, nullptr, &store) != kOk) {
        ++failures;
        continue;
      }
      EngineObject* dict = nullptr;
      if (Settings_GetCategorySet(store, &dict) != kOk) ++failures;
      StatusCode s = kOk;
      if (j % 5 == 0) {
        std::uint16_t id = 0;
        s = Dict_AddPath(dict, nullptr, NumberedName("del", p, j / 5).c_str(), 0, 0, 0, &id);
        if (s == kOk) s = Settings_PurgeCategoryIds(store, id);
      } else if (j % 5 == 1) {
        std::uint16_t id = 0;
        const std::u16string from = j == 1 ? NumberedName("own", p) : NumberedName("own", p, j - 5);
        s = Dict_AddPath(dict, nullptr, from.c_str(), 0, 0, 0, &id);
        if (s == kOk) s = Settings_RenameCategory(store, id, NumberedName("own", p, j).c_str());
      } else {
        std::uint16_t id = 0;
        s = Settings_LookupCategory(store, NumberedName("add", p, j).c_str(), 0xFFFFFFFFu, 0, &id);
        std::uint16_t* list = nullptr;
        if (s == kOk) s = Settings_GetDocumentCategories(store, shared.c_str(), &list);
        if (s == kOk) {
          std::vector<std::uint16_t> before(list ? list + 1 : nullptr,
                                            list ? list + 1 + list[0] : nullptr);
          Engine_Free(list);
          std::vector<std::uint16_t> after = before;
          after.push_back(id);
          std::sort(after.begin(), after.end());
          std::uint16_t* refused = nullptr;
          s = Settings_ChangeDocumentCategories(store, shared.c_str(), CountFirst(before).data(),
                                                CountFirst(after).data(), &refused);
          if (refused) s = kFailed;
          Engine_Free(refused);
        }
      }
      if (s != kOk || Settings_SaveCategories(store) != kOk) ++failures;
      (void)Settings_CloseStore(store);
    }
    return failures;
  });

  const auto after = StoredCategories();
  // 4 renamed + 48 added; the deleted ones gone.
  EXPECT_EQ(after.size(), 52u);
  std::set<std::uint16_t> expected;
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(after.count(u"/" + NumberedName("del", p, k)), 0u);
    const auto own = after.find(u"/" + NumberedName("own", p, 16));
    ASSERT_NE(own, after.end()) << p;
    EXPECT_EQ(own->second, seeded.at(NumberedName("own", p)));  // renamed, same id
    expected.insert(own->second);
    for (int j = 0; j < 20; ++j) {
      if (j % 5 < 2) continue;
      const auto added = after.find(u"/" + NumberedName("add", p, j));
      ASSERT_NE(added, after.end()) << p << " " << j;
      expected.insert(added->second);
    }
  }
  // The shared book holds every added category and the renamed ones, no
  // deleted id and nothing else.
  const auto list = StoredList(store_, shared);
  EXPECT_EQ(std::set<std::uint16_t>(list.begin(), list.end()), expected);
  EXPECT_EQ(list.size(), expected.size());
}
TEST_F(SettingsCategoriesShared, ProcessesChangingCategoriesAtOnceKeepEveryChange) {
  ChangeCategoriesFromFourProcesses();
}

// The same where the file system has no locks: the turn is the lock
// file's being there.
TEST_F(SettingsCategoriesShared, ProcessesChangingCategoriesAtOnceKeepEveryChangeWithoutLocks) {
  FileTurn_RefuseLocks(true);
  struct Restore {
    ~Restore() { FileTurn_RefuseLocks(false); }
  } restore;
  ChangeCategoriesFromFourProcesses();
}

// Two copies at a person's pace: A has been running since before B made its
// category.
TEST_F(SettingsCategoriesShared, ACopyRunningSinceBeforeKeepsAnotherCopysCategories) {
  const std::u16string a = Book(u"/x/a.txt");
  const std::u16string b = Book(u"/x/b.txt");
  std::uint16_t fiction = 0;
  ASSERT_EQ(Settings_LookupCategory(store_, u"Fiction", 0xFFFFFFFFu, 0, &fiction), kOk);
  ASSERT_EQ(Settings_SaveCategories(store_), kOk);
  EngineObject* copyB = nullptr;
  ASSERT_EQ(Settings_OpenStore(&SettingsModule, nullptr, &copyB), kOk);
  std::uint16_t bCat = 0;
  ASSERT_EQ(Settings_LookupCategory(copyB, u"B-cat", 0xFFFFFFFFu, 0, &bCat), kOk);
  const std::uint16_t bList[2] = {1, bCat};
  ASSERT_EQ(Settings_SetDocumentCategories(copyB, b.c_str(), bList), kOk);
  ASSERT_EQ(Settings_SaveCategories(copyB), kOk);
  ASSERT_EQ(Settings_CloseStore(copyB), kOk);

  // A's Categories dialog opened (it reads the categories again) and
  // cancelled: nothing of B's goes.
  ASSERT_EQ(Settings_ReloadCategories(store_), kOk);
  EngineObject* dict = nullptr;
  ASSERT_EQ(Settings_GetCategorySet(store_, &dict), kOk);
  std::uint16_t seen = kDictNone;
  EXPECT_EQ(Dict_AddPath(dict, nullptr, u"B-cat", 0, 0, 0, &seen), kOk);
  EXPECT_EQ(seen, bCat);
  ASSERT_EQ(Settings_SaveCategories(store_), kOk);
  EXPECT_EQ(StoredCategories().count(u"/B-cat"), 1u);

  std::uint16_t aCat = 0;
  ASSERT_EQ(Settings_LookupCategory(store_, u"A-cat", 0xFFFFFFFFu, 0, &aCat), kOk);
  const std::uint16_t aList[2] = {1, aCat};
  ASSERT_EQ(Settings_SetDocumentCategories(store_, a.c_str(), aList), kOk);
  ASSERT_EQ(Settings_SaveCategories(store_), kOk);
  const auto after = StoredCategories();
  ASSERT_EQ(after.count(u"/A-cat"), 1u);
  ASSERT_EQ(after.count(u"/B-cat"), 1u);
  EXPECT_NE(after.at(u"/A-cat"), after.at(u"/B-cat"));
  EXPECT_EQ(StoredList(store_, b), std::vector<std::uint16_t>{after.at(u"/B-cat")});
  EXPECT_EQ(StoredList(store_, a), std::vector<std::uint16_t>{after.at(u"/A-cat")});
  EXPECT_EQ(after.at(u"/Fiction"), fiction);
}

// A category another copy deleted after this one read the dictionary: a
// tick on it, a rename of it and a new category beside it are refused and
// told; other ticks and the list's other ids are kept; its deletion here
// deletes nothing else.
TEST_F(SettingsCategoriesShared, ChangesToACategoryDeletedMeanwhileAreRefusedAndTold) {
  const std::u16string book = Book(u"/x/book.txt");
  std::uint16_t gone = 0, kept = 0, other = 0;
  ASSERT_EQ(Settings_LookupCategory(store_, u"Gone", 0xFFFFFFFFu, 0, &gone), kOk);
  ASSERT_EQ(Settings_LookupCategory(store_, u"Kept", 0xFFFFFFFFu, 0, &kept), kOk);
  ASSERT_EQ(Settings_LookupCategory(store_, u"Other", 0xFFFFFFFFu, 0, &other), kOk);
  ASSERT_EQ(Settings_SaveCategories(store_), kOk);
  EngineObject* dict = nullptr;
  ASSERT_EQ(Settings_GetCategorySet(store_, &dict), kOk);  // the dialog opens

  EngineObject* copyB = nullptr;
  ASSERT_EQ(Settings_OpenStore(&SettingsModule, nullptr, &copyB), kOk);
  EngineObject* dictB = nullptr;
  ASSERT_EQ(Settings_GetCategorySet(copyB, &dictB), kOk);
  ASSERT_EQ(Settings_PurgeCategoryIds(copyB, gone), kOk);
  // B's next category takes the freed id: A's "Gone" must not become it.
  std::uint16_t newer = 0;
  ASSERT_EQ(Settings_LookupCategory(copyB, u"Newer", 0xFFFFFFFFu, 0, &newer), kOk);
  const std::uint16_t otherList[2] = {1, other};
  ASSERT_EQ(Settings_SetDocumentCategories(copyB, book.c_str(), otherList), kOk);
  ASSERT_EQ(Settings_CloseStore(copyB), kOk);

  const auto before = CountFirst({});
  const auto after = CountFirst({gone, kept});
  std::uint16_t* refused = nullptr;
  ASSERT_EQ(Settings_ChangeDocumentCategories(store_, book.c_str(), before.data(), after.data(),
                                              &refused),
            kOk);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(std::vector<std::uint16_t>(refused, refused + 1 + refused[0]),
            (std::vector<std::uint16_t>{1, gone}));
  Engine_Free(refused);
  const auto stored = StoredCategories();
  std::vector<std::uint16_t> expected = {other, kept};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(StoredList(store_, book), expected);
  EXPECT_EQ(stored.count(u"/Gone"), 0u);
}

// A rename of, a new category beside or under, and the deletion of a
// category that another copy deleted (and whose id its next category took)
// after this copy read the dictionary.
TEST_F(SettingsCategoriesShared, ACategoryDeletedMeanwhileIsNeitherRenamedNorReplacedByAnother) {
  enum class Op { Rename, AddBeside, AddUnder, Delete };
  for (Op op : {Op::Rename, Op::AddBeside, Op::AddUnder, Op::Delete}) {
    SCOPED_TRACE(static_cast<int>(op));
    std::uint16_t gone = 0;
    ASSERT_EQ(Settings_LookupCategory(store_, u"Gone", 0xFFFFFFFFu, 0, &gone), kOk);
    EngineObject* dict = nullptr;
    ASSERT_EQ(Settings_GetCategorySet(store_, &dict), kOk);  // what A shows
    EngineObject* copyB = nullptr;
    ASSERT_EQ(Settings_OpenStore(&SettingsModule, nullptr, &copyB), kOk);
    ASSERT_EQ(Settings_PurgeCategoryIds(copyB, gone), kOk);
    std::uint16_t newer = 0;
    ASSERT_EQ(Settings_LookupCategory(copyB, u"Newer", 0xFFFFFFFFu, 0, &newer), kOk);
    ASSERT_EQ(Settings_CloseStore(copyB), kOk);
    ASSERT_EQ(newer, gone) << "the dictionary did not reuse the id: the case shows less";

    std::uint16_t id = 0;
    switch (op) {
      case Op::Rename:
        EXPECT_EQ(Settings_RenameCategory(store_, gone, u"Renamed"), kSettingsCategoryGone);
        break;
      case Op::AddBeside:
        EXPECT_EQ(Settings_LookupCategory(store_, u"Beside", gone, 0, &id), kSettingsCategoryGone);
        break;
      case Op::AddUnder:
        EXPECT_EQ(Settings_LookupCategory(store_, u"Under", gone, 1, &id), kSettingsCategoryGone);
        break;
      case Op::Delete:
        EXPECT_EQ(Settings_PurgeCategoryIds(store_, gone), kOk);
        break;
    }
    const auto stored = StoredCategories();
    EXPECT_EQ(stored, (std::map<std::u16string, std::uint16_t>{{u"/Newer", newer}}));
    // The next case starts from an empty dictionary again.
    ASSERT_EQ(Settings_PurgeCategoryIds(store_, newer), kOk);
    ASSERT_TRUE(StoredCategories().empty());
  }
}

}  // namespace
