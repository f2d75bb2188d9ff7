// The command line of vqserver-term:
//   vqserver-term [--help | -h] [--token VALUE | -v VALUE]
// read with nng's option parser, so a long option may be written with "=" or
// ":" before its value or shortened to a unique prefix, and a short option
// may carry its value right after the letter. Parsing stops, silently, at the
// first argument that is not an option and at the first parser error; the
// options seen until then count. The token's value is not used: its presence
// lets the server start.
//
// A pure function of its arguments; any thread may call it.
#pragma once

#include <nng/nng.h>
#include <nng/supplemental/util/options.h>

namespace vqterm {

// The option table: "help"/'h' (code 1) and "token"/'v' with a value (code
// 2), then the end entry.
extern const nng_optspec opts[];

enum class TermAction {
  kHelp,     // the help option came first: usage lines, exit status 1
  kNoToken,  // no token option: "not para !! down!!!", exit status 0
  kServe,    // a token option was seen: open the store and serve
};

// `ignored_from`, when given, receives the index of the first argument the
// parsing did not read as an option (argc when it read them all): that one
// and those after it are ignored.
TermAction ParseCommandLine(int argc, char* const* argv, int* ignored_from = nullptr);

}  // namespace vqterm
