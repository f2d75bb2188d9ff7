#include "windows/WindowsPlatform.h"

#include "cutil/util_os.h"
#include "windows/companions.h"

namespace VQApi {

void WindowsPlatform::StartTmServer() { StartCompanions(); }

std::string WindowsPlatform::UserDir() { return get_user_dir(); }

std::string WindowsPlatform::Guid() { return BaseUtilT::GuidString(); }

}  // namespace VQApi
