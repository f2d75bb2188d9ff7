/*
 * Supplies GUID text, the handle of the running module and the user's folder from Windows calls.
 * GuidString hands its GUID structure to GuidText, which lays it out as 16 bytes for the shared
 * formatter. get_user_dir reads its variables through RequiredEnvironment, which turns a failed
 * lookup into an exception.
 */
#include "windows/win_os.h"

#include <objbase.h>

#include <stdexcept>

#include "cutil/DirTool.h"

namespace BaseUtilT {

namespace {

// The value of the environment variable `name`; false when it is unset or
// empty.
bool Environment(const char* name, std::string& value) {
  const DWORD size = ::GetEnvironmentVariableA(name, nullptr, 0);
  // The size query counts the final zero: 0 means unset, 1 means empty.
  if (size <= 1) return false;
  value.assign(size, '\0');
  const DWORD length = ::GetEnvironmentVariableA(name, &value[0], size);
  if (length == 0 || length >= size) return false;  // changed meanwhile
  value.resize(length);
  return true;
}

std::string RequiredEnvironment(const char* name) {
  std::string value;
  if (!Environment(name, value)) {
    throw std::runtime_error(std::string(name) + " is not set: the user folder cannot be found");
  }
  return value;
}

}  // namespace

// Each part goes in lowest byte first: Data1 0x11223344 becomes 44 33 22 11. Data4 is already
// bytes and keeps its order.
std::string GuidText(const GUID& guid) {
  // The first three parts in the byte order the shared formatter reads.
  unsigned char bytes[16] = {
      static_cast<unsigned char>(guid.Data1),       static_cast<unsigned char>(guid.Data1 >> 8),
      static_cast<unsigned char>(guid.Data1 >> 16), static_cast<unsigned char>(guid.Data1 >> 24),
      static_cast<unsigned char>(guid.Data2),       static_cast<unsigned char>(guid.Data2 >> 8),
      static_cast<unsigned char>(guid.Data3),       static_cast<unsigned char>(guid.Data3 >> 8),
  };
  for (int i = 0; i < 8; ++i) bytes[8 + i] = guid.Data4[i];
  return GuidText(bytes);
}

std::string GuidString() {
  GUID guid = {};
  ::CoCreateGuid(&guid);
  return GuidText(guid);
}

void* GetCurrentModule() {
  MEMORY_BASIC_INFORMATION info;
  if (::VirtualQuery(reinterpret_cast<LPCVOID>(&GetCurrentModule), &info, sizeof info) == 0) return nullptr;
  // For a loaded image the allocation base is its load address, which is the module handle.
  return info.AllocationBase;
}

}  // namespace BaseUtilT

std::string get_user_dir() {
  const std::string drive = BaseUtilT::RequiredEnvironment("HOMEDRIVE");
  const std::string path = BaseUtilT::RequiredEnvironment("HOMEPATH");
  std::string folder = drive + path + "/" + ".quillmarsh";
  // Cut before createDir, so the folder created is the one returned.
  if (folder.size() > 259) folder.resize(259);
  BaseUtilT::DirTool::createDir(folder, std::string());
  return folder;
}
