/*
 * Answers questions about the process and its user from the system: random identifiers, the
 * program's folder through its /proc link, and a data folder that is created before its path is
 * returned.
 */
#include "cutil/util_os.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cutil/DirTool.h"

namespace BaseUtilT {

std::string GuidString() {
  uuid_t bytes;
  uuid_generate(bytes);
  return GuidText(bytes);
}

void adjust_terminal_charset() {}

void* GetCurrentModule() { return nullptr; }

std::string MyGetModuleFileNameA() { return "/"; }

std::string MyGetModuleFileName() { return "/"; }

std::string LinkTargetFolder(const char* link) {
  char target[PATH_MAX];
  ssize_t n = ::readlink(link, target, sizeof target);
  // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
  // incomplete and is rejected.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return "./";
  std::string path(target, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  // A target of /opt/app/tool gives /opt/app/.
  return path.substr(0, slash + 1);
}

}  // namespace BaseUtilT

std::string get_cur_prog_dir() { return BaseUtilT::LinkTargetFolder("/proc/self/exe"); }

namespace {

// The home folder: HOME, else the account's home folder, else the current
// folder.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;

  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to suggest; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    // pw_dir points into buffer, so it is copied into the returned string before buffer is freed.
    return found->pw_dir;
  }
  return ".";
}

}  // namespace

std::string get_user_dir() {
  std::string folder = HomeFolder() + "/" + ".quillmarsh";
  // Cut before createDir, so the folder created and the path returned are the same.
  if (folder.size() > 259) folder.resize(259);
  BaseUtilT::DirTool::createDir(folder, std::string());
  return folder;
}
