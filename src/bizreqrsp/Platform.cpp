/*
 * Holds one process-wide platform pointer and falls back to a Linux platform, made on first use,
 * while that pointer is null.
 */
#include "bizreqrsp/Platform.h"

#include <atomic>

#include "bizreqrsp/UserFolders.h"
#include "cutil/util_os.h"

namespace VQApi {

namespace {

std::atomic<Platform*> g_platform{nullptr};

// Never destroyed, so it serves destructors that run at exit too.
Platform& DefaultPlatform() {
  static Platform* platform = new LinuxPlatform();
  return *platform;
}

}  // namespace

void LinuxPlatform::StartTmServer() {
  get_db_folder2();
  get_log_folder2();
}

std::string LinuxPlatform::UserDir() { return get_user_dir(); }

std::string LinuxPlatform::Guid() { return BaseUtilT::GuidString(); }

Platform& CurrentPlatform() {
  // Loaded once, so the null test and the dereference see the same pointer even if SetPlatform
  // runs in between.
  Platform* platform = g_platform.load();
  return platform != nullptr ? *platform : DefaultPlatform();
}

void SetPlatform(Platform* platform) { g_platform.store(platform); }

}  // namespace VQApi
