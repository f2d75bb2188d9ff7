// Path splitting and cleaning, folder creation, moving and pattern removal.
// Files are made under the test's private HOME.
#include "cutil/DirTool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_env.h"

namespace {

using BaseUtilT::DirTool;

// Creates a fresh folder under the private HOME and returns its path without a trailing slash, so
// callers append "/name". mkdir fails on a name already in use, so a success also proves the
// folder starts empty. The check is EXPECT because ASSERT does not compile in a function that
// returns a value.
std::string Scratch(const std::string& name) {
  std::string dir = vqtest::TempHome() + "/" + vqtest::UniqueName(name);
  EXPECT_EQ(0, ::mkdir(dir.c_str(), 0777)) << dir;
  return dir;
}

// Creates or truncates the file. Binary mode keeps the bytes as given, and the stream's destructor
// flushes and closes it, so the content can be read back as soon as this returns. The parent
// folder must already exist, since ofstream does not make it.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

struct PathCase {
  const char* input;
  const char* expected;
};

// A trailing slash counts as part of the last component, so "/a/b/" gives "/a" just as "/a/b"
// would. The empty result is ambiguous: "/abc", "abc" and "/" all give it, so a caller cannot tell
// the root folder from no folder at all.
TEST(DirToolSplit, DirName) {
  const PathCase cases[] = {
      {"/a/b/c", "/a/b"}, {"/a/b/", "/a"}, {"abc", ""}, {"/abc", ""},      {"", ""},
      {"/", ""},          {"a/b", "a"},    {"a/", ""},  {"a/b/c/", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, DirTool::dirName(c.input)) << c.input;
}

// The last dot of the file name is the split point, so base plus suffix gives the file name back
// in each row: "report.tar" + ".gz". The dot in the folder "b.d" must not count, and a name that
// starts with its only dot is all suffix.
TEST(DirToolSplit, FileBaseAndSuffix) {
  struct Case {
    const char* path;
    const char* file;
    const char* base;
    const char* suffix;
  };
  const Case cases[] = {
      {"/a/b/report.tar.gz", "report.tar.gz", "report.tar", ".gz"},
      {"/a/b.d/readme", "readme", "readme", ""},
      {"plain.txt", "plain.txt", "plain", ".txt"},
      {"/a/b/", "", "", ""},
      {".hidden", ".hidden", "", ".hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.file, DirTool::fileName(c.path)) << c.path;
    EXPECT_EQ(c.base, DirTool::baseName(c.path)) << c.path;
    EXPECT_EQ(c.suffix, DirTool::suffix(c.path)) << c.path;
  }
  // Only a leading slash makes a path absolute, so the empty path counts as relative.
  EXPECT_FALSE(DirTool::isRelativePath("/a"));
  EXPECT_TRUE(DirTool::isRelativePath("a/b"));
  EXPECT_TRUE(DirTool::isRelativePath(""));
}

// The rows pin results that depend on the order of the steps. "/a/b/c/../../d/../e" shrinks to
// "/a/b/../d/../e", then "/a/d/../e", then "/a/e". Slashes are not collapsed until none are left:
// "///a" keeps two. A ".." with no folder before it to cancel stays in the result, so a normalized
// path may still contain "..".
TEST(DirToolNormalize, CleansInTheDocumentedOrder) {
  const PathCase cases[] = {
      {"./a//b/./c/../d", "a/b/d"},
      {"/../x", "/../x"},
      {"a//b", "a/b"},
      {"///a", "//a"},
      {"././a", "a"},
      {"/a/./././b", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/../../c", "/c"},
      {"/a/../../b", "/../b"},
      {"a/../b", "a/../b"},    // nothing before the "/../" to cancel
      {"/a/b/..", "/a/b/.."},  // a final "/.." is left alone
      {"/a/b/c/../../d/../e", "/a/e"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, DirTool::normalize(c.input)) << c.input;
}

// Each wildcard becomes its own token and the literal text between wildcards stays together, so
// "**" gives two tokens and an empty pattern gives none.
TEST(DirToolPattern, CompileAndMatch) {
  EXPECT_EQ((std::vector<std::string>{"*", ".log"}), DirTool::compilePattern("*.log"));
  EXPECT_TRUE(DirTool::compilePattern("").empty());
  EXPECT_EQ((std::vector<std::string>{"a", "?", "b", "*", "*", "c"}), DirTool::compilePattern("a?b**c"));

  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  // The match is anchored at the start of the name but not at its end. For "abc" against "*b", the
  // star takes "a", "b" matches, and the "c" left over does not matter. With no tokens there is
  // nothing to fail, so the empty pattern accepts any name. Tightening this would also change
  // which files removeFiles deletes.
  const Case cases[] = {
      {"readme.txt", "*.txt", true},
      {"readme.txt", "?x", false},
      {"x.log", "*.log", true},
      {"x.log.1", "*.log", true},  // the name may go on past the pattern
      {"abc", "a", true},
      {"abc", "b", false},  // a leading literal must be at the start
      {"abc", "*b", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abc", "???", true},
      {"ab", "???", false},
      {"running.log.2020-01-17", "running.log*", true},
      {"anything", "", true},
      {"", "*", true},
      {"", "?", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.matches, DirTool::match(c.name, DirTool::compilePattern(c.pattern)))
        << c.name << " against " << c.pattern;
  }
}

TEST(DirToolCreateDir, MakesTheWholeChainOnceAndAgain) {
  std::string root = Scratch("create");
  std::string deep = root + "/a/b/c";
  // An empty second argument means the first is the whole path; otherwise the first is taken
  // relative to it. The repeated call below shows that a folder already there is a success.
  EXPECT_TRUE(DirTool::createDir(deep, ""));
  EXPECT_TRUE(DirTool::isDir(deep));
  EXPECT_TRUE(DirTool::createDir(deep, ""));

  EXPECT_TRUE(DirTool::createDir("x/y", root));
  EXPECT_TRUE(DirTool::isDir(root + "/x/y"));
  // The path is cleaned before use: "./p//q/../r" becomes "p/r" under root.
  EXPECT_TRUE(DirTool::createDir("./p//q/../r", root));
  EXPECT_TRUE(DirTool::isDir(root + "/p/r"));

  // A parent that is not a folder refuses; so does a file in the way.
  WriteFile(root + "/file", "x");
  EXPECT_FALSE(DirTool::createDir("z", root + "/missing"));
  EXPECT_FALSE(DirTool::createDir("z", root + "/file"));
  EXPECT_FALSE(DirTool::createDir(root + "/file", ""));
  EXPECT_FALSE(DirTool::createDir("", ""));
}

// A path no folder can have (longer than the system allows) is refused at
// once, however many levels it names, instead of recursing level by level.
TEST(DirToolCreateDir, OverlongPathIsRefusedWithoutRecursingThroughIt) {
  std::string root = Scratch("overlong");
  std::string deep;
  // Makes a million characters, far above the path limit of any common system, with half a million
  // levels.
  for (int i = 0; i < 500000; ++i) deep += "a/";
  EXPECT_FALSE(DirTool::createDir(root + "/" + deep, ""));
  EXPECT_FALSE(DirTool::createDir(deep, root));
  // Not even the first level may be left behind, so the refusal has to come before any mkdir.
  EXPECT_FALSE(DirTool::isDir(root + "/a"));
}

TEST(DirToolCreateDir, RacingCreatorsAllSucceed) {
  // Several threads make the same chain at once: whoever loses the race to
  // mkdir must still report the folder as made.
  for (int round = 0; round < 20; ++round) {
    // A new scratch folder per round means that no level of the chain exists yet when the threads
    // start.
    std::string target = Scratch("race") + "/one/two/three";
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // The lambda captures the round's locals by reference, which holds only because every thread
      // is joined before the round ends.
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (!DirTool::createDir(target, "")) ++failures;
      });
    }
    // Released only after all eight threads have been started, so that their calls overlap instead
    // of running one after another.
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load()) << target;
    EXPECT_TRUE(DirTool::isDir(target));
  }
}

TEST(DirToolCreateDir, UnwritableFolderIsRefused) {
  // Root bypasses the permission bits, so the refusals below would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write everywhere";
  std::string root = Scratch("locked");
  ASSERT_EQ(0, ::mkdir((root + "/ro").c_str(), 0555));
  // The folder exists, yet the call fails: success means the folder can be written to, not merely
  // that it is there.
  EXPECT_FALSE(DirTool::createDir(root + "/ro", ""));
  EXPECT_FALSE(DirTool::createDir("sub", root + "/ro"));
}

TEST(DirToolKinds, FileFolderAndOther) {
  std::string root = Scratch("kinds");
  WriteFile(root + "/f", "x");
  ASSERT_EQ(0, ::symlink((root + "/f").c_str(), (root + "/link").c_str()));
  ASSERT_EQ(0, ::mkfifo((root + "/fifo").c_str(), 0600));
  EXPECT_TRUE(DirTool::isFile(root + "/f"));
  // Links are followed, so a link to a regular file counts as a file.
  EXPECT_TRUE(DirTool::isFile(root + "/link"));
  EXPECT_FALSE(DirTool::isDir(root + "/f"));
  EXPECT_TRUE(DirTool::isDir(root));
  EXPECT_TRUE(DirTool::exist(root + "/f"));
  EXPECT_TRUE(DirTool::exist(root));
  // Only regular files and folders count as existing. A false result therefore does not prove that
  // the name is free on disk, and remove refuses the fifo as well.
  EXPECT_FALSE(DirTool::exist(root + "/fifo"));
  EXPECT_FALSE(DirTool::exist(root + "/none"));
  EXPECT_TRUE(DirTool::isReadable(root + "/f"));
  EXPECT_TRUE(DirTool::isWritable(root + "/f"));
  EXPECT_FALSE(DirTool::isReadable(root + "/none"));

  EXPECT_FALSE(DirTool::remove(root + "/fifo"));
  EXPECT_FALSE(DirTool::remove(root + "/none"));
  EXPECT_TRUE(DirTool::remove(root + "/f"));
  EXPECT_FALSE(DirTool::exist(root + "/f"));
  ASSERT_EQ(0, ::mkdir((root + "/d").c_str(), 0777));
  EXPECT_TRUE(DirTool::remove(root + "/d"));
  EXPECT_FALSE(DirTool::isDir(root + "/d"));
}

// A name is the folder, a slash, eight characters from 0-9 and a-z, and the suffix. Nothing is
// created by the call itself, so the loop writes each file to make that name taken for the rounds
// that follow.
TEST(DirToolTmpName, FreshNamesInTheFolder) {
  std::string root = Scratch("tmp");
  for (int i = 0; i < 50; ++i) {
    std::string path = DirTool::createTmpName(root, ".tmp");
    ASSERT_EQ(root.size() + 1 + 8 + 4, path.size()) << path;
    EXPECT_EQ(root + "/", path.substr(0, root.size() + 1));
    EXPECT_EQ(".tmp", path.substr(path.size() - 4));
    for (char c : path.substr(root.size() + 1, 8)) {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << path;
    }
    EXPECT_FALSE(DirTool::exist(path));
    WriteFile(path, "taken");
  }
}

// An existing folder as destination receives the file under its old name; any other destination is
// taken as the full new path.
TEST(DirToolMove, RenamesIntoFolderOrOntoPath) {
  std::string root = Scratch("move");
  ASSERT_EQ(0, ::mkdir((root + "/into").c_str(), 0777));
  WriteFile(root + "/a.txt", "alpha");
  EXPECT_TRUE(DirTool::move(root + "/a.txt", root + "/into"));
  EXPECT_EQ("alpha", vqtest::FileText(root + "/into/a.txt"));
  EXPECT_FALSE(DirTool::exist(root + "/a.txt"));

  EXPECT_TRUE(DirTool::move(root + "/into/a.txt", root + "/b.txt"));
  EXPECT_EQ("alpha", vqtest::FileText(root + "/b.txt"));

  // Not a regular file, or a folder of that name in the way.
  EXPECT_FALSE(DirTool::move(root + "/into", root + "/c"));
  EXPECT_FALSE(DirTool::move(root + "/none", root + "/c"));
  // The folder "into/b.txt" occupies the name the file would get, so the move must fail and leave
  // the source where it was.
  ASSERT_EQ(0, ::mkdir((root + "/into/b.txt").c_str(), 0777));
  EXPECT_FALSE(DirTool::move(root + "/b.txt", root + "/into"));
  EXPECT_TRUE(DirTool::exist(root + "/b.txt"));
}

TEST(DirToolMove, KeepsTheSourceWhenTheCopyFails) {
  std::string root = Scratch("movefail");
  WriteFile(root + "/src", "payload");
  EXPECT_FALSE(DirTool::move(root + "/src", root + "/missing/dest"));
  EXPECT_EQ("payload", vqtest::FileText(root + "/src"));
}

TEST(DirToolMove, AcrossFileSystemsCopiesThenRemoves) {
  // /dev/shm is a memory file system on Linux; rename into it fails with
  // EXDEV, so the move has to copy.
  struct stat home_st, shm_st;
  // Differing device numbers show that the two folders lie on separate file systems. Without that,
  // rename would succeed and the copy path would go untested.
  if (::stat(vqtest::TempHome().c_str(), &home_st) != 0 || ::stat("/dev/shm", &shm_st) != 0 ||
      home_st.st_dev == shm_st.st_dev || !DirTool::isWritable("/dev/shm")) {
    GTEST_SKIP() << "no second writable file system";
  }
  std::string root = Scratch("xfs");
  std::string other = "/dev/shm/" + vqtest::UniqueName("xfs");
  ASSERT_EQ(0, ::mkdir(other.c_str(), 0777));

  std::string big(200000, '\0');
  // Since 31 is odd, the low byte of i * 31 runs through all 256 values, zero and newline
  // included, so a copy that stops at a zero byte or alters line ends would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  WriteFile(root + "/big", big);
  // A file with no bytes must still be created at the destination and count as moved.
  WriteFile(root + "/empty", "");
  EXPECT_TRUE(DirTool::move(root + "/big", other));
  EXPECT_TRUE(DirTool::move(root + "/empty", other + "/empty2"));
  EXPECT_EQ(big, vqtest::FileText(other + "/big"));
  EXPECT_TRUE(DirTool::isFile(other + "/empty2"));
  EXPECT_FALSE(DirTool::exist(root + "/big"));
  EXPECT_FALSE(DirTool::exist(root + "/empty"));

  ::unlink((other + "/big").c_str());
  ::unlink((other + "/empty2").c_str());
  ::rmdir(other.c_str());
}

TEST(DirToolRemoveFiles, RemovesMatchesOnlyAndReportsSuccess) {
  std::string root = Scratch("rmfiles");
  WriteFile(root + "/a.log", "1");
  WriteFile(root + "/b.log.1", "2");
  WriteFile(root + "/keep.txt", "3");
  ASSERT_EQ(0, ::mkdir((root + "/empty.log").c_str(), 0777));
  // The link points back at the folder being emptied, so following it instead of unlinking it
  // would hit root itself.
  ASSERT_EQ(0, ::symlink(root.c_str(), (root + "/up.log").c_str()));  // a link to a folder

  EXPECT_TRUE(DirTool::removeFiles("*.log", root));
  EXPECT_FALSE(DirTool::exist(root + "/a.log"));
  EXPECT_FALSE(DirTool::exist(root + "/b.log.1"));
  EXPECT_FALSE(DirTool::exist(root + "/empty.log"));
  struct stat st;
  // lstat looks at the link itself, while a check that follows links would report on the target.
  EXPECT_NE(0, ::lstat((root + "/up.log").c_str(), &st));
  EXPECT_TRUE(DirTool::isDir(root));  // the link was removed, not what it points to
  EXPECT_EQ("3", vqtest::FileText(root + "/keep.txt"));

  // "*" matches "." and "..", which are never removed nor counted.
  EXPECT_TRUE(DirTool::removeFiles("*", root));
  EXPECT_FALSE(DirTool::exist(root + "/keep.txt"));
  EXPECT_TRUE(DirTool::isDir(root));
  EXPECT_TRUE(DirTool::removeFiles("*", root));  // nothing left is still success
}

TEST(DirToolRemoveFiles, FailuresAreReportedButTheWalkGoesOn) {
  std::string root = Scratch("rmfail");
  ASSERT_EQ(0, ::mkdir((root + "/full").c_str(), 0777));
  WriteFile(root + "/full/inside", "x");
  WriteFile(root + "/plain", "x");
  // The order in which a folder lists its entries is not fixed, so "plain" must go whether it
  // comes before or after the failing "full".
  EXPECT_FALSE(DirTool::removeFiles("*", root));  // a folder that is not empty stays
  EXPECT_TRUE(DirTool::isDir(root + "/full"));
  EXPECT_FALSE(DirTool::exist(root + "/plain"));
  // A folder that cannot be opened is a failure, unlike an existing one with nothing to remove.
  EXPECT_FALSE(DirTool::removeFiles("*", root + "/none"));
}

TEST(DirToolRelative, MakePathRelativeAndAbsolute) {
  std::string root = Scratch("rel");
  // Parents come before children because mkdir makes one level at a time. The base has to exist on
  // disk, but the path need not: "/a/b/c/d" is never created.
  for (const char* sub : {"/a", "/a/b", "/a/b/c", "/a/bc", "/a/x", "/a/x/y"}) {
    ASSERT_EQ(0, ::mkdir((root + sub).c_str(), 0777));
  }
  WriteFile(root + "/a/x/file", "f");

  struct Case {
    const char* path;
    const char* base;
    const char* relative;
  };
  // From "/a/x/y" to "/a/b/c" the shared part is "/a", so two steps up and then "b/c" give
  // "../../b/c". The "/a/b" and "/a/bc" rows make sure that whole components are compared, not
  // just leading characters. A path that is a parent of the base ends in a slash, as in "../".
  const Case cases[] = {
      {"/a/b/c/d", "/a/b", "c/d"},
      {"/a/b/c", "/a/x", "../b/c"},
      {"/a/b/c", "/a/x/y", "../../b/c"},
      {"/a", "/a/b", "../"},
      {"/a/bc", "/a/b", "../bc"},
      {"/a/b", "/a/bc", "../b"},
      {"/a/b/c", "/a/x/file", "../b/c"},  // a file base stands for its folder
      {"/a/b", "/a/b", "."},
  };
  for (const auto& c : cases) {
    std::string path = root + c.path;
    // The path is rewritten in place, so each row starts from a fresh copy.
    ASSERT_TRUE(DirTool::makePathRelative(path, root + c.base)) << c.path << " from " << c.base;
    EXPECT_EQ(c.relative, path) << c.path << " from " << c.base;

    if (std::string(c.relative) != ".") {
      std::string back = path;
      ASSERT_TRUE(DirTool::makePathAbsolute(back, root + c.base));
      // Going back from "../" at "/a/b" gives "/a/" with its slash kept, so the expected path gets
      // one too.
      EXPECT_EQ(DirTool::normalize(root + c.path + (back.back() == '/' ? "/" : "")), back)
          << c.relative << " onto " << c.base;
    }
  }

  std::string path = "rel/x";
  // Both paths must be absolute and the base must exist. A refusal leaves the argument as it was,
  // which the checks on path after the failed calls confirm.
  EXPECT_FALSE(DirTool::makePathRelative(path, root));
  EXPECT_EQ("rel/x", path);
  path = root + "/a";
  EXPECT_FALSE(DirTool::makePathRelative(path, "rel"));
  EXPECT_FALSE(DirTool::makePathRelative(path, root + "/none"));
  EXPECT_EQ(root + "/a", path);

  path = root + "/a";
  // A path that is already absolute is refused rather than returned unchanged.
  EXPECT_FALSE(DirTool::makePathAbsolute(path, root));
  path = "b";
  EXPECT_FALSE(DirTool::makePathAbsolute(path, "rel"));
  EXPECT_FALSE(DirTool::makePathAbsolute(path, root + "/none"));
  EXPECT_EQ("b", path);
  path = "./c//d";
  EXPECT_TRUE(DirTool::makePathAbsolute(path, root + "/a/b"));
  // The joined path is normalized as well, which removes the "./" and the double slash.
  EXPECT_EQ(root + "/a/b/c/d", path);
}

}  // namespace
