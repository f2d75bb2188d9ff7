// The Windows forms of the GUID, the module handle, the user folder and the
// path separator.
#include "windows/win_os.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <stdexcept>
#include <string>

#include "bizreqrsp/UserFolders.h"
#include "cutil/DirTool.h"
#include "test_env.h"
#include "win_test_env.h"
#include "windows/WindowsPlatform.h"

namespace {

using BaseUtilT::DirTool;

// The first three parts are printed as numbers and the last eight bytes in their stored order, two
// before the final dash and six after it. Leading zeros are kept: 0x0123ABCD gives 0123ABCD, and
// the bytes 00 1A give 001A.
TEST(Guid, TextOfFixedParts) {
  const GUID guid = {0x0123ABCD, 0x4567, 0x89EF, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0xF0}};
  EXPECT_EQ(BaseUtilT::GuidText(guid), "0123ABCD-4567-89EF-001A-2B3C4D5E6FF0");
  const GUID zero = {};
  EXPECT_EQ(BaseUtilT::GuidText(zero), "00000000-0000-0000-0000-000000000000");
}

TEST(Guid, FreshOnesHaveTheFormAndDiffer) {
  // insert reports false in its second member for a value already present, which is how a repeat
  // shows.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string guid = BaseUtilT::GuidString();
    EXPECT_TRUE(vqtest::IsGuidText(guid)) << guid;
    EXPECT_TRUE(seen.insert(guid).second) << "repeated " << guid;
  }
}

TEST(Module, TheModuleThatHoldsTheKitsCode) {
  // Linked into this program, the kit's code lies in the program's module.
  EXPECT_EQ(BaseUtilT::GetCurrentModule(), static_cast<void*>(::GetModuleHandleA(nullptr)));
}

TEST(UserFolder, IsHomeDrivePlusHomePathPlusQuillmarshAndIsCreated) {
  // HOMEDRIVE and HOMEPATH name a folder below the test's HOME.
  for (const std::string tail : {"user", "with blank", "missing\\parents\\user"}) {
    SCOPED_TRACE(tail);
    const std::string home = vqtest::TempHome();  // "C:\..."
    const std::string homepath = home.substr(2) + "\\" + tail;
    wintest::ScopedVariable drive("HOMEDRIVE", home.substr(0, 2).c_str());
    wintest::ScopedVariable path("HOMEPATH", homepath.c_str());

    const std::string expected = home.substr(0, 2) + homepath + "/.quillmarsh";
    EXPECT_EQ(get_user_dir(), expected);
    EXPECT_TRUE(wintest::IsFolder(expected));
    EXPECT_EQ(get_user_dir(), expected);  // an existing folder is kept

    VQApi::WindowsPlatform platform;
    VQApi::SetPlatform(&platform);
    // Both functions return the path with a final slash, to which callers can add a file name
    // directly, and both create the folder.
    EXPECT_EQ(get_db_folder2(), expected + "/LocalStorage2/");
    EXPECT_EQ(get_log_folder2(), expected + "/CacheLog2/");
    EXPECT_TRUE(wintest::IsFolder(expected + "/LocalStorage2"));
    EXPECT_TRUE(wintest::IsFolder(expected + "/CacheLog2"));
    VQApi::SetPlatform(nullptr);
  }
}

TEST(UserFolderMissing, EitherVariableUnsetOrEmptyFailsNamingIt) {
  struct Case {
    const char* drive;
    const char* path;
    const char* named;
  };
  // An empty value counts as unset. HOMEDRIVE is looked at first, so it is the one named when both
  // are missing.
  const Case cases[] = {
      {nullptr, "\\Users\\me", "HOMEDRIVE"}, {"C:", nullptr, "HOMEPATH"},
      {"", "\\Users\\me", "HOMEDRIVE"},      {"C:", "", "HOMEPATH"},
      {nullptr, nullptr, "HOMEDRIVE"},
  };
  for (const Case& c : cases) {
    wintest::ScopedVariable drive("HOMEDRIVE", c.drive);
    wintest::ScopedVariable path("HOMEPATH", c.path);
    try {
      get_user_dir();
      ADD_FAILURE() << "no error for " << c.named;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string(c.named) + " is not set: the user folder cannot be found");
    }
    VQApi::WindowsPlatform platform;
    // Asked directly, the platform fails in the same way, without having been set as the current
    // one.
    EXPECT_THROW(platform.UserDir(), std::runtime_error);
  }
}

TEST(Separator, BackslashJoinsAndBothSlashesSplit) {
  EXPECT_STREQ(DirTool::Separator, "\\");
  EXPECT_EQ(DirTool::fileName("C:\\kit\\bin\\vqsdk.dll"), "vqsdk.dll");
  EXPECT_EQ(DirTool::fileName("C:\\Users\\me/.quillmarsh"), ".quillmarsh");
  // A final slash does not count as an empty last part: the result is the parent of CacheLog2, not
  // CacheLog2 itself. Separators inside the remaining path are kept as they were, mixed or not.
  EXPECT_EQ(DirTool::dirName("C:\\Users\\me/.quillmarsh/CacheLog2/"), "C:\\Users\\me/.quillmarsh");
  EXPECT_EQ(DirTool::dirName("C:\\kit\\bin\\"), "C:\\kit");

  const std::string base = vqtest::TempHome();
  ASSERT_TRUE(DirTool::createDir("made", base));
  EXPECT_TRUE(wintest::IsFolder(base + "\\made"));
  const std::string tmp = DirTool::createTmpName(base, ".log");
  // Only the start of the generated name is checked: it must lie directly under the base, joined
  // with a backslash.
  EXPECT_EQ(tmp.rfind(base + "\\", 0), 0u) << tmp;
}

}  // namespace
