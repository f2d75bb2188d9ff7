// The relay's worker count from its command line.
#pragma once

#include <cstdint>
#include <string>

namespace vqrelay {

// The text as a signed 32-bit number: leading blanks, an optional sign, then
// decimal digits up to the first other character; no digits give 0, and a
// number beyond the 32-bit range is cut to it.
int ParseWorkers(const std::string& text);

// Keeps the worker count within the machine: a count above the processor
// count, both compared as unsigned 32-bit numbers (so a negative count is
// huge), becomes twice the processor count. True when it changed it.
bool LimitWorkers(int& workers, std::uint32_t processors);

}  // namespace vqrelay
