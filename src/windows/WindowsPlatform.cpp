/*
 * Forwards each platform request to a free function, giving StartCompanions the names fixed at
 * construction.
 */
#include "windows/WindowsPlatform.h"

#include "cutil/util_os.h"

namespace VQApi {

void WindowsPlatform::StartTmServer() { StartCompanions(programs_); }

std::string WindowsPlatform::UserDir() { return get_user_dir(); }

std::string WindowsPlatform::Guid() { return BaseUtilT::GuidString(); }

}  // namespace VQApi
