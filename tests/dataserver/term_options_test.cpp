// The command line of vqserver-term, read with nng's option parser.
#include "dataserver/term_options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using vqterm::ParseCommandLine;
using vqterm::TermAction;

// The action, and the first argument not read ("" when all were read).
std::pair<TermAction, std::string> Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "vqserver-term");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());
  int ignored_from = -1;
  const TermAction action = ParseCommandLine(argc, argv.data(), &ignored_from);
  EXPECT_TRUE(ignored_from >= 1 && ignored_from <= argc) << ignored_from;
  return {action, ignored_from >= 1 && ignored_from < argc ? args[ignored_from] : ""};
}

TEST(TermOptions, Table) {
  struct Case {
    std::vector<std::string> args;
    TermAction action;
    std::string ignored_from = "";  // the first argument not read
  } cases[] = {
      {{}, TermAction::kNoToken},
      {{"--help"}, TermAction::kHelp},
      {{"-h"}, TermAction::kHelp},
      {{"--he"}, TermAction::kHelp},
      {{"--token", "0A1B"}, TermAction::kServe},
      {{"--token=0A1B"}, TermAction::kServe},
      {{"--token:0A1B"}, TermAction::kServe},
      {{"--tok", "0A1B"}, TermAction::kServe},
      {{"-v", "0A1B"}, TermAction::kServe},
      {{"-v0A1B"}, TermAction::kServe},
      // Help wins only when the parser reaches it.
      {{"-v", "x", "--help"}, TermAction::kHelp},
      {{"--help", "-v", "x"}, TermAction::kHelp},
      // A plain word stops the parsing.
      {{"word", "-v", "x"}, TermAction::kNoToken, "word"},
      {{"-v", "x", "word", "--help"}, TermAction::kServe, "word"},
      // Parser errors stop it too: unknown option, missing value, "--".
      {{"--port", "5", "-v", "x"}, TermAction::kNoToken, "--port"},
      {{"-v", "x", "--port", "5", "--help"}, TermAction::kServe, "--port"},
      {{"--token"}, TermAction::kNoToken, "--token"},
      {{"-v"}, TermAction::kNoToken, "-v"},
      {{"--", "-v", "x"}, TermAction::kNoToken, "--"},
      {{"-", "-v", "x"}, TermAction::kNoToken, "-"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(Parse(c.args), std::make_pair(c.action, c.ignored_from)) << "args: " << line;
  }
}

}  // namespace
