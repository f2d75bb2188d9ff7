/*
 * Joins each path from the platform's user folder through one helper, which calls for the
 * subfolder's creation every time before it hands the path back.
 */
#include "bizreqrsp/UserFolders.h"

#include "bizreqrsp/Platform.h"
#include "cutil/DirTool.h"

namespace {

// The user folder's subfolder `name`, with a final '/'; created.
std::string UserSubFolder(const char* name) {
  const std::string folder = VQApi::CurrentPlatform().UserDir() + "/" + name + "/";
  BaseUtilT::DirTool::createDir(folder, "");
  return folder;
}

}  // namespace

std::string get_db_folder2() { return UserSubFolder("LocalStorage2"); }

std::string get_log_folder2() { return UserSubFolder("CacheLog2"); }

std::string get_db_file2() { return get_db_folder2() + "ppdb2"; }
