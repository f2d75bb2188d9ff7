// The leveldb store layer of the local data server.
#include "dataserver/term_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cutil/DirTool.h"
#include "test_env.h"

namespace {

using vqterm::Store;

// Asking for the path is enough to have the parent folder in place; no store is opened here.
TEST(TermStore, PathIsUnderTheUserFolderAndItsFolderExists) {
  const std::string path = vqterm::get_db_file();
  EXPECT_EQ(path, vqtest::TempHome() + "/.quillmarsh/LocalStorage/ppdb");
  EXPECT_TRUE(BaseUtilT::DirTool::isDir(vqtest::TempHome() + "/.quillmarsh/LocalStorage"));
}

TEST(TermStore, GetPutDeleteAndPrefixWalk) {
  std::string error;
  std::unique_ptr<Store> store = Store::Open(vqterm::get_db_file(), &error);
  ASSERT_NE(store, nullptr) << error;
  std::string value;
  EXPECT_EQ(store->Get("a", &value).code, Store::Code::kNotFound);
  ASSERT_TRUE(store->Put("a_1", "one", false).ok());
  // The length is given because a plain literal would end at its zero byte; the value must come
  // back with all three bytes.
  ASSERT_TRUE(store->Put("a_2", std::string("t\0o", 3), true).ok());
  ASSERT_TRUE(store->Put("b_1", "other", false).ok());
  ASSERT_TRUE(store->Get("a_2", &value).ok());
  EXPECT_EQ(value, std::string("t\0o", 3));
  std::vector<std::string> keys;
  ASSERT_TRUE(store
                  ->ForEachKey("a_",
                               [&](std::string_view k) {
                                 // A view does not own its bytes, so each key is copied before the
                                 // walk moves on.
                                 keys.emplace_back(k);
                                 return true;
                               })
                  .ok());
  // leveldb walks keys in byte order, so a_1 comes before a_2, and b_1 lies outside the prefix.
  EXPECT_EQ(keys, (std::vector<std::string>{"a_1", "a_2"}));
  ASSERT_TRUE(store->Delete("a_1", false).ok());
  EXPECT_EQ(store->Get("a_1", &value).code, Store::Code::kNotFound);
  // Deleting a key that was never stored is a success, while Get reports such a key as kNotFound.
  EXPECT_TRUE(store->Delete("never", false).ok());
}

TEST(TermStore, SurvivesReopen) {
  std::string error;
  {
    // The inner scope destroys this store before the second Open. While it lived, its lock would
    // make that Open fail.
    auto store = Store::Open(vqterm::get_db_file(), &error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_TRUE(store->Put("k", "v", false).ok());
  }
  auto store = Store::Open(vqterm::get_db_file(), &error);
  ASSERT_NE(store, nullptr) << error;
  std::string value;
  ASSERT_TRUE(store->Get("k", &value).ok());
  EXPECT_EQ(value, "v");
}

TEST(TermStore, ASecondOpenOfALockedStoreFailsWithAMessage) {
  std::string error;
  // The first store has to stay alive to the end of the test, since it holds the lock that the
  // second Open runs into.
  auto first = Store::Open(vqterm::get_db_file(), &error);
  ASSERT_NE(first, nullptr) << error;
  auto second = Store::Open(vqterm::get_db_file(), &error);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(error.find("lock"), std::string::npos) << error;
}

TEST(TermStore, AFileInThePlaceOfTheStoreFailsWithAMessage) {
  const std::string path = vqtest::TempHome() + "/not-a-folder";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  std::string error;
  // The path exists but is a plain file, so the store cannot make its folder there: Open gives
  // null and fills the message.
  EXPECT_EQ(Store::Open(path, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
