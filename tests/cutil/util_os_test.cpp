// GUID texts, the program's folder and the per-user data folder.
#include "cutil/util_os.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "cutil/DirTool.h"
#include "test_env.h"

namespace {

using BaseUtilT::DirTool;

// GUID texts are checked for form and byte order, the program's folder through symbolic links, and
// the per-user folder by changing HOME. HOME belongs to the whole process and is expected to equal
// TempHome() at the start, so the tests that change it set it back for those that follow.
TEST(Guid, FreshUpperCaseTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string guid = BaseUtilT::GuidString();
    EXPECT_TRUE(vqtest::IsGuidText(guid)) << guid;
    EXPECT_TRUE(seen.insert(guid).second) << "repeated " << guid;
  }
}

// The first 4, 2 and 2 bytes are each printed in reverse, so 01 02 03 04 gives 04030201; the last
// eight keep their order.
TEST(Guid, FirstThreeGroupsAreLittleEndian) {
  const unsigned char bytes[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                   0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xAF, 0xF0};
  EXPECT_EQ("04030201-0605-0807-090A-0B0C0D0EAFF0", BaseUtilT::GuidText(bytes));
}

TEST(ProgDir, FolderOfTheLinkTarget) {
  std::string root = vqtest::TempHome() + "/" + vqtest::UniqueName("links");
  ASSERT_EQ(0, ::mkdir(root.c_str(), 0777));
  struct Case {
    std::string target;
    std::string folder;
  };
  const std::string long_path = "/" + std::string(300, 'd') + "/prog";
  // The targets need not exist, because symlink stores any text. The folder must come from that
  // text alone: "prog" gives "./", not the folder holding the link.
  const Case cases[] = {
      {"/opt/kit/bin/prog", "/opt/kit/bin/"},
      {"/prog", "/"},
      {"prog", "./"},
      {long_path, "/" + std::string(300, 'd') + "/"},  // longer than 255 bytes
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string link = root + "/link" + std::to_string(i++);
    ASSERT_EQ(0, ::symlink(c.target.c_str(), link.c_str()));
    EXPECT_EQ(c.folder, BaseUtilT::LinkTargetFolder(link.c_str())) << c.target;
  }
  // A link that can't be read gives the same "./" as a target without a slash.
  EXPECT_EQ("./", BaseUtilT::LinkTargetFolder((root + "/none").c_str()));
}

TEST(ProgDir, RunningProgram) {
  std::string expected = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(expected, get_cur_prog_dir());
}

TEST(ModuleForms, LinuxFormsDoNothing) {
  BaseUtilT::adjust_terminal_charset();
  EXPECT_EQ(nullptr, BaseUtilT::GetCurrentModule());
  EXPECT_EQ("/", BaseUtilT::MyGetModuleFileNameA());
  EXPECT_EQ("/", BaseUtilT::MyGetModuleFileName());
}

TEST(UserDir, FollowsHomeOnEveryCall) {
  const std::string home = vqtest::TempHome();
  EXPECT_EQ(home + "/.quillmarsh", get_user_dir());
  EXPECT_TRUE(DirTool::isDir(home + "/.quillmarsh"));

  // A later change of HOME is seen at once, and missing parents are made.
  std::string other = home + "/" + vqtest::UniqueName("other") + "/deeper";
  ASSERT_EQ(0, ::setenv("HOME", other.c_str(), 1));
  EXPECT_EQ(other + "/.quillmarsh", get_user_dir());
  EXPECT_TRUE(DirTool::isDir(other + "/.quillmarsh"));
  ASSERT_EQ(0, ::setenv("HOME", home.c_str(), 1));
  EXPECT_EQ(home + "/.quillmarsh", get_user_dir());
}

// HOME alone has at least 300 characters, so the cut at 259 falls inside it and the "/.quillmarsh"
// ending is lost. The shortened path is the folder that gets created.
TEST(UserDir, LongPathIsCut) {
  const std::string home = vqtest::TempHome();
  std::string deep = home;
  while (deep.size() < 300) deep += "/" + std::string(40, 'h');
  ASSERT_EQ(0, ::setenv("HOME", deep.c_str(), 1));
  std::string dir = get_user_dir();
  // HOME is restored before the checks, so a failed one can't leave the long path behind.
  ASSERT_EQ(0, ::setenv("HOME", home.c_str(), 1));
  EXPECT_EQ(259u, dir.size());
  EXPECT_EQ((deep + "/.quillmarsh").substr(0, 259), dir);
  EXPECT_TRUE(DirTool::isDir(dir));
}

TEST(UserDir, WithoutHomeUsesTheAccountsFolder) {
  const std::string home = vqtest::TempHome();
  ASSERT_EQ(0, ::unsetenv("HOME"));
  std::string dir = get_user_dir();
  ASSERT_EQ(0, ::setenv("HOME", home.c_str(), 1));
  EXPECT_NE("/.quillmarsh", dir);
  // The account's folder varies by machine, so just the 12-character ending is compared; a shorter
  // result would make substr throw.
  EXPECT_EQ("/.quillmarsh", dir.substr(dir.size() - 12));
}

}  // namespace
