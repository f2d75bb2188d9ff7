// The command line of vqserver-term, read with nng's option parser.
#include "dataserver/term_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vqterm::ParseCommandLine;
using vqterm::TermAction;

TermAction Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "vqserver-term");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

TEST(TermOptions, Table) {
  struct Case {
    std::vector<std::string> args;
    TermAction action;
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
      {{"word", "-v", "x"}, TermAction::kNoToken},
      {{"-v", "x", "word", "--help"}, TermAction::kServe},
      // Parser errors stop it too: unknown option, missing value, "--".
      {{"--port", "5", "-v", "x"}, TermAction::kNoToken},
      {{"-v", "x", "--port", "5", "--help"}, TermAction::kServe},
      {{"--token"}, TermAction::kNoToken},
      {{"-v"}, TermAction::kNoToken},
      {{"--", "-v", "x"}, TermAction::kNoToken},
      {{"-", "-v", "x"}, TermAction::kNoToken},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(Parse(c.args), c.action) << "args: " << line;
  }
}

}  // namespace
