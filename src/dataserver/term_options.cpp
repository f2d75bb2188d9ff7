#include "dataserver/term_options.h"

namespace vqterm {

namespace {
constexpr int kHelpOption = 1;
constexpr int kTokenOption = 2;
}  // namespace

const nng_optspec opts[] = {
    {"help", 'h', kHelpOption, false},
    {"token", 'v', kTokenOption, true},
    {nullptr, 0, 0, false},
};

TermAction ParseCommandLine(int argc, char* const* argv, int* ignored_from) {
  bool has_token = false;
  int index = 1;
  for (;;) {
    const int at = index;
    int value = 0;
    char* argument = nullptr;  // the parser leaves it alone for options without a value
    if (nng_opts_parse(argc, argv, opts, &value, &argument, &index) != 0) {
      // An error leaves the index on the option it could not read; the
      // end of the options ("--", "-" or a plain word) may step past it.
      if (ignored_from != nullptr) *ignored_from = at < argc ? at : argc;
      break;
    }
    if (value == kHelpOption) {
      if (ignored_from != nullptr) *ignored_from = argc;
      return TermAction::kHelp;
    }
    if (value == kTokenOption) has_token = true;
  }
  return has_token ? TermAction::kServe : TermAction::kNoToken;
}

}  // namespace vqterm
