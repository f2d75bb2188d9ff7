// The platform seam of server access: the few things the SDK library does in
// its own way on each operating system, behind one small interface, so that
// start-up and link set-up stay the same code everywhere.
//
// - Which link rules the set-up follows: the Linux rules (a request pipe to
//   the server address given with set_serv_addr, a local pull pipe or TCP
//   port for pushed data) or the Windows rules (a request pipe to the quote
//   relay, a pull pipe the relay pushes to).
// - Starting the companion programs (the local data server and the quote
//   relay) at the first start of the machinery.
// - The per-user folder, without a final separator, created when missing.
// - A fresh GUID text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X".
//
// The default is the Linux platform. The Windows layer installs its own with
// SetPlatform; tests install one that selects the Windows link rules, so
// those rules run on any machine.
//
// Threads: SetPlatform is called before the first strategy is created (or
// between full releases); CurrentPlatform may be called from any thread. The
// platform's operations may be called from any thread.
//
// Ownership: SetPlatform does not take ownership; the platform must outlive
// its installation.
#pragma once

#include <string>

namespace VQApi {

enum class LinkRules { kLinux, kWindows };

class Platform {
 public:
  virtual ~Platform() = default;

  // The link rules of this platform.
  virtual LinkRules Rules() const = 0;
  // Starts the companion programs; called once per start of the machinery,
  // before anything else starts.
  virtual void StartTmServer() = 0;
  // The per-user folder without a final separator; it exists afterwards.
  virtual std::string UserDir() = 0;
  // A fresh GUID text.
  virtual std::string Guid() = 0;
};

// The Linux forms: the Linux link rules; the companion programs are not
// started (their data and log folders under the user folder are made);
// get_user_dir(); BaseUtilT::GuidString().
class LinuxPlatform : public Platform {
 public:
  LinkRules Rules() const override { return LinkRules::kLinux; }
  void StartTmServer() override;
  std::string UserDir() override;
  std::string Guid() override;
};

// The platform in use.
Platform& CurrentPlatform();

// Installs `platform`; null restores the Linux platform.
void SetPlatform(Platform* platform);

}  // namespace VQApi
