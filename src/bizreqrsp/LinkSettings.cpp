#include "bizreqrsp/LinkSettings.h"

#include <mutex>

namespace VQApi {

namespace {

// Host names of the vendor's two servers of the old-cache mode.
constexpr char kDataServerHost[] = "data.quillmarsh.invalid";
constexpr char kSubServerHost[] = "sub.quillmarsh.invalid";

std::mutex g_mutex;  // guards Settings()
LinkSettings& Settings() {
  // Never destroyed, so the settings serve destructors that run at exit.
  static LinkSettings* settings = new LinkSettings();
  return *settings;
}

}  // namespace

LinkSettings::LinkSettings() : data_server_host(kDataServerHost), sub_server_host(kSubServerHost) {}

LinkSettings GetLinkSettings() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Settings();
}

void SetLinkSettings(const LinkSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Settings() = settings;
}

void ResetLinkSettings() { SetLinkSettings(LinkSettings()); }

}  // namespace VQApi
