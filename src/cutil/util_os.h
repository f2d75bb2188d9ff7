// Operating-system helpers of the Linux build: fresh GUID texts, the folder
// of the running program, the per-user data folder, and the Linux forms of
// the module functions whose Windows forms do real work.
//
// Any thread may call them. None throws except what std::string throws; a
// failure gives the fallback result each function names.
//
// The Windows build defines GuidString, GetCurrentModule and get_user_dir in
// its platform layer (src/windows/win_os.h says how they behave there);
// GuidText is the same in both builds.
#pragma once

#include <string>

#include "cutil/vq_export.h"

namespace BaseUtilT {

// A fresh random identifier (libuuid) as 36 upper-case characters,
// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", the first three groups
// read little-endian from the random bytes: the text that the Windows form
// gives for a GUID of the same bytes.
std::string GuidString();

// Formats 16 GUID bytes as GuidString does.
std::string GuidText(const unsigned char bytes[16]);

// Does nothing on Linux.
void adjust_terminal_charset();

// The module handle of the kit's library; null on Linux.
void* GetCurrentModule();

// "/" on Linux.
std::string MyGetModuleFileNameA();
std::string MyGetModuleFileName();

// The target of the symbolic link `link` up to and including its last "/";
// "./" when the link cannot be read or its target has no "/".
std::string LinkTargetFolder(const char* link);

}  // namespace BaseUtilT

// The folder of the running program with a final "/" (from
// "/proc/self/exe"); "./" when it cannot be read.
std::string get_cur_prog_dir();

// The per-user data folder, without a final "/": $HOME + "/.quillmarsh"
// (at most 259 characters; a longer path is cut). HOME is read on every call,
// so a changed HOME takes effect at once; when it is unset or empty the
// home folder of the user's account is used, else the current folder. The
// folder and any missing parent are created on every call. The Windows
// library exports it beside get_log_file (loghelper/LogHelp.h).
VQ_API std::string get_user_dir();
