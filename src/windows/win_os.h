// The Windows forms of the foundation's operating-system helpers declared in
// cutil/util_os.h, and what they are made of:
//
// - BaseUtilT::GuidString: a fresh GUID from CoCreateGuid, as its GUID text.
// - BaseUtilT::GuidText(const GUID&): "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X"
//   of the GUID's 32-bit part, its two 16-bit parts and its eight final
//   bytes: the text the Linux form gives for the same 16 bytes.
// - BaseUtilT::GetCurrentModule: the handle of the module that holds this
//   code (the allocation base VirtualQuery reports for one of its functions),
//   null when VirtualQuery fails.
// - get_user_dir: HOMEDRIVE + HOMEPATH + "/" + ".quillmarsh" (at most 259
//   characters; a longer path is cut), created with missing parents when
//   absent. Throws std::runtime_error naming the variable when HOMEDRIVE or
//   HOMEPATH is unset or empty: there is no user folder to fall back on, and
//   start-up fails with that error before anything is started.
//
// Any thread may call them; they keep no state. The environment is read on
// every call.
#pragma once

#include <windows.h>

#include <string>

#include "cutil/util_os.h"

namespace BaseUtilT {

std::string GuidText(const GUID& guid);

}  // namespace BaseUtilT
