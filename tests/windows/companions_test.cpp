// The start of the two companion programs: their command lines, what a
// started program receives, and what a failed start reports.
#include "windows/companions.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bizreqrsp/UserFolders.h"
#include "cutil/util_os.h"
#include "test_env.h"
#include "win_test_env.h"
#include "windows/LaunchProcess.h"
#include "windows/WindowsPlatform.h"

namespace {

using Args = std::vector<std::string>;

// Holds no blank or quote, so it stands unquoted after --token in the expected command lines
// below.
constexpr char kGuid[] = "0123ABCD-4567-89EF-001A-2B3C4D5E6FF0";
// The stand-ins' names, beside the tests and in the tests' library folders.
constexpr char kServer[] = "standin-server.exe";
constexpr char kRelay[] = "standin-relay.exe";
const VQApi::CompanionPrograms kStandins{kServer, kRelay};
// "系统启动错误：" in GBK.
constexpr char kStartFailed[] = "\xCF\xB5\xCD\xB3\xC6\xF4\xB6\xAF\xB4\xED\xCE\xF3\xA3\xBA";

// The cut drops the backslash too, even at a drive's root, where "C:\vqsdk.dll" gives "C:".
// Callers add "\" and a program name, so a kept backslash would be doubled. The last check holds
// because the library's code is linked into this program, whose own folder is then the library
// folder.
TEST(LibraryFolder, CutBeforeTheLastBackslash) {
  EXPECT_EQ(VQApi::LibraryFolderOf("C:\\Program Files\\kit\\vqsdk.dll"), "C:\\Program Files\\kit");
  EXPECT_EQ(VQApi::LibraryFolderOf("C:\\vqsdk.dll"), "C:");
  EXPECT_EQ(VQApi::LibraryFolderOf("vqsdk.dll"), "vqsdk.dll");  // no "\": used whole
  EXPECT_EQ(VQApi::LibraryFolder(), wintest::ProgramFolder());
}

TEST(QuoteArgument, WindowsArgumentRules) {
  struct Case {
    const char* argument;
    const char* quoted;
  };
  const Case cases[] = {
      {"C:\\kit\\Halvorn.exe", "C:\\kit\\Halvorn.exe"},
      {"C:\\my kit\\Halvorn.exe", "\"C:\\my kit\\Halvorn.exe\""},
      {"C:\\a b\\", "\"C:\\a b\\\\\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(VQApi::QuoteArgument(c.argument), c.quoted) << c.argument;
}

TEST(CompanionCommands, ComposedFromFolderGuidAndUserFolder) {
  struct Case {
    std::string library;
    std::string user;
    std::string data_server;
    std::string relay;
  };
  // The two blanks before the 4 are part of the expected relay line; the started program still
  // gets the 4 as its next argument, since a run of blanks separates only once. In the second case
  // each path with a blank is quoted by itself, while the option and the GUID are not.
  const Case cases[] = {
      {"C:\\kit", "C:\\Users\\me/.quillmarsh", "C:\\kit\\vqserver-term.exe --token " + std::string(kGuid),
       "C:\\kit\\Halvorn.exe C:\\Users\\me/.quillmarsh/LocalStorage2/ C:\\Users\\me/.quillmarsh/CacheLog2/  "
       "4"},
      {"C:\\Program Files\\kit", "C:\\Users\\Li Lei/.quillmarsh",
       "\"C:\\Program Files\\kit\\vqserver-term.exe\" --token " + std::string(kGuid),
       "\"C:\\Program Files\\kit\\Halvorn.exe\" \"C:\\Users\\Li Lei/.quillmarsh/LocalStorage2/\" "
       "\"C:\\Users\\Li Lei/.quillmarsh/CacheLog2/\"  4"},
  };
  for (const Case& c : cases) {
    const VQApi::CompanionCommands commands =
        VQApi::ComposeCompanionCommands(c.library, kGuid, c.user + "/LocalStorage2/", c.user + "/CacheLog2/");
    // The application is the plain path in both cases, without the quotes that the command line
    // needs for "C:\Program Files\kit".
    EXPECT_EQ(commands.data_server.application, c.library + "\\vqserver-term.exe");
    EXPECT_EQ(commands.data_server.command_line, c.data_server);
    EXPECT_EQ(commands.relay.application, c.library + "\\Halvorn.exe");
    EXPECT_EQ(commands.relay.command_line, c.relay);
  }
  // A line longer than any fixed buffer is kept whole.
  const std::string deep = "C:\\" + std::string(1500, 'k');
  const VQApi::CompanionCommands commands = VQApi::ComposeCompanionCommands(deep, kGuid, "D/", "L/");
  EXPECT_EQ(commands.relay.command_line, deep + "\\Halvorn.exe D/ L/  4");
}

// A folder of the test's own, and the stand-in's output folder, named in
// VQ_STANDIN_OUT while the fixture lives.
class Launch : public ::testing::Test {
 protected:
  Launch()
      : out_(MakeFolder("out")),
        out_variable_("VQ_STANDIN_OUT", out_.c_str()),
        standin_(wintest::ProgramFolder() + "\\companion_standin.exe") {}

  // CreateDirectoryA makes only the last folder of a path, so the test's home must exist already.
  static std::string MakeFolder(const std::string& name) {
    const std::string folder = vqtest::TempHome() + "\\" + vqtest::UniqueName(name);
    ::CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
  }

  // A library folder holding copies of the stand-in under the given names.
  std::string LibraryWith(const std::string& name, const std::vector<std::string>& programs) {
    const std::string folder = MakeFolder(name);
    for (const std::string& program : programs) {
      EXPECT_TRUE(::CopyFileA(standin_.c_str(), (folder + "\\" + program).c_str(), FALSE)) << program;
    }
    return folder;
  }

  // What the stand-in `program` recorded: its arguments, argv[0] first. Waits
  // for the file (a started program runs on its own) until it reads with at
  // least argv[0] in it: under wine a file that has just appeared may not
  // open at once. Empty when it never comes.
  Args Received(const std::string& program) {
    const std::string path = out_ + "\\" + program + ".args";
    // Counts the sleeps, not the clock: 3001 tries 20 ms apart, so a program that never records
    // costs at least a minute before the empty result.
    for (int waited = 0; waited <= 60000; waited += 20) {
      if (::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        std::ifstream file(path, std::ios::binary);
        Args args;
        for (std::string line; std::getline(file, line);) args.push_back(line);
        if (!args.empty()) return args;
      }
      ::Sleep(20);
    }
    return Args();
  }

  // Looks once and does not wait, unlike Received. Right after a start, false may only mean that
  // the program has not written yet.
  bool Recorded(const std::string& program) {
    return ::GetFileAttributesA((out_ + "\\" + program + ".args").c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  std::string out_;
  wintest::ScopedVariable out_variable_;
  std::string standin_;
};

TEST_F(Launch, StartedProgramsReceiveExactlyTheirArguments) {
  // The second pass puts a blank in the user paths, which must then survive quoting and splitting.
  // Both passes use the same record names, so the records are deleted at the end of each;
  // otherwise Received would return those of the first pass.
  for (const std::string name : {"kit", "my kit"}) {
    SCOPED_TRACE(name);
    const std::string library = LibraryWith(name, {kServer, kRelay});
    const std::string user = vqtest::TempHome() + "\\" + name + "-user/.quillmarsh";
    const VQApi::CompanionCommands commands = VQApi::ComposeCompanionCommands(
        library, kGuid, user + "/LocalStorage2/", user + "/CacheLog2/", kStandins);

    ::testing::internal::CaptureStderr();
    VQApi::LaunchCompanions(commands);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // The first argument is the full path without quotes, since the C library removes them when it
    // splits the line.
    EXPECT_EQ(Received(kServer), (Args{library + "\\" + std::string(kServer), "--token", kGuid}));
    EXPECT_EQ(Received(kRelay), (Args{library + "\\" + std::string(kRelay), user + "/LocalStorage2/",
                                      user + "/CacheLog2/", "4"}));
    ::DeleteFileA((out_ + "\\" + kServer + ".args").c_str());
    ::DeleteFileA((out_ + "\\" + kRelay + ".args").c_str());
  }
}

TEST_F(Launch, FailureGivesZeroAndTheSystemsMessage) {
  const std::string missing = MakeFolder("empty") + "\\nothing.exe";
  std::string error;
  EXPECT_EQ(LaunchProcess(missing, missing + " --token x", error), 0);
  EXPECT_FALSE(error.empty());
  // LaunchCompanions writes this message as part of a single line, so a line break inside it would
  // split the report in two.
  EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << error;

  // A successful launch leaves the error text as it was, so a caller must judge by the returned
  // value and not by whether the text is empty.
  std::string untouched = "kept";
  EXPECT_NE(LaunchProcess(standin_, standin_, untouched), 0);
  EXPECT_EQ(untouched, "kept");
  EXPECT_EQ(Received("companion_standin.exe"), (Args{standin_}));
}

TEST_F(Launch, RelayThatCannotStartWritesExactlyOneLine) {
  const std::string library = LibraryWith("no relay", {kServer});
  const VQApi::CompanionCommands commands =
      VQApi::ComposeCompanionCommands(library, kGuid, "D/", "L/", kStandins);
  // The same failing launch is made first to learn the system's wording, which the report must
  // then repeat after its fixed prefix.
  std::string expected_error;
  ASSERT_EQ(LaunchProcess(commands.relay.application, commands.relay.command_line, expected_error), 0);

  ::testing::internal::CaptureStderr();
  VQApi::LaunchCompanions(commands);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kStartFailed + expected_error + "\n");
  // The data server is started even though the relay cannot be.
  EXPECT_EQ(Received(kServer), (Args{library + "\\" + std::string(kServer), "--token", kGuid}));
}

TEST_F(Launch, DataServerThatCannotStartIsSilent) {
  const std::string library = LibraryWith("no server", {kRelay});
  const VQApi::CompanionCommands commands =
      VQApi::ComposeCompanionCommands(library, kGuid, "D/", "L/", kStandins);

  ::testing::internal::CaptureStderr();
  VQApi::LaunchCompanions(commands);
  // Only a relay that fails is reported; a missing data server leaves no trace here and does not
  // keep the relay from starting.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Received(kRelay), (Args{library + "\\" + std::string(kRelay), "D/", "L/", "4"}));
  // Asked after the relay's record has arrived, because Recorded itself does not wait.
  EXPECT_FALSE(Recorded(kServer));
}

TEST_F(Launch, NeitherStartsAndOnlyOneLineIsWritten) {
  const std::string library = MakeFolder("bare");
  ::testing::internal::CaptureStderr();
  VQApi::LaunchCompanions(VQApi::ComposeCompanionCommands(library, kGuid, "D/", "L/", kStandins));
  const std::string written = ::testing::internal::GetCapturedStderr();
  // Tests that the text begins with the prefix, which also rules out empty output. The next check
  // alone would accept it: for an empty string size() - 1 wraps round to npos, the very value find
  // returns when there is no line break.
  EXPECT_EQ(written.rfind(kStartFailed, 0), 0u) << written;
  EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
}

TEST_F(Launch, PlatformStartsBothFromTheLibraryFolderWithTheUserFolders) {
  // The programs beside this test are the stand-ins; the user folder is
  // under the test's HOME (HOMEDRIVE and HOMEPATH point there).
  VQApi::WindowsPlatform platform(kStandins);
  VQApi::SetPlatform(&platform);
  const std::string user = get_user_dir();

  ::testing::internal::CaptureStderr();
  platform.StartTmServer();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  const std::string folder = wintest::ProgramFolder();
  const Args server = Received(kServer);
  // Received gives an empty list when no record comes, so the size must be settled before the
  // elements are indexed.
  ASSERT_EQ(server.size(), 3u);
  EXPECT_EQ(server[0], folder + "\\" + std::string(kServer));
  EXPECT_EQ(server[1], "--token");
  // The platform makes the token itself, so only its form can be checked, not its value.
  EXPECT_TRUE(vqtest::IsGuidText(server[2])) << server[2];
  EXPECT_EQ(Received(kRelay),
            (Args{folder + "\\" + std::string(kRelay), user + "/LocalStorage2/", user + "/CacheLog2/", "4"}));
  // The test has asked only for the user folder, so the two folders below it must come from the
  // start.
  EXPECT_TRUE(wintest::IsFolder(user + "/LocalStorage2"));
  EXPECT_TRUE(wintest::IsFolder(user + "/CacheLog2"));
  VQApi::SetPlatform(nullptr);
}

TEST_F(Launch, WithoutUserFolderTheStartFailsBeforeStartingAnything) {
  // Null removes the variable until the end of the test. The user folder is built from it, and the
  // folders passed to the relay lie below that, so the start has to give up first.
  wintest::ScopedVariable drive("HOMEDRIVE", nullptr);
  VQApi::WindowsPlatform platform(kStandins);
  VQApi::SetPlatform(&platform);
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(platform.StartTmServer(), std::runtime_error);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(Recorded(kServer));
  EXPECT_FALSE(Recorded(kRelay));
  // The platform is a local object, so it is withdrawn before it is destroyed and no later test
  // can reach it.
  VQApi::SetPlatform(nullptr);
}

}  // namespace
