// The Windows platform of server access (bizreqrsp/Platform.h): the Windows
// link rules (a request pipe to the quote relay, a pull pipe the relay pushes
// to; the server address set with set_serv_addr is not used), the start of
// the two companion programs (companions.h), the user folder from HOMEDRIVE
// and HOMEPATH and GUIDs from the system (win_os.h).
//
// The Windows library installs one with VQApi::SetPlatform when it is
// loaded, before any strategy exists. It keeps no state: any thread may use
// it, and one instance may be installed for the life of the process. Errors
// are those of the functions it forwards to.
#pragma once

#include <string>
#include <utility>

#include "bizreqrsp/Platform.h"
#include "windows/companions.h"

namespace VQApi {

class WindowsPlatform : public Platform {
 public:
  // `programs`: the companions' file names (tests give stand-ins' names).
  explicit WindowsPlatform(CompanionPrograms programs = CompanionPrograms())
      : programs_(std::move(programs)) {}

  LinkRules Rules() const override { return LinkRules::kWindows; }
  // StartCompanions(programs).
  void StartTmServer() override;
  // get_user_dir(): throws when HOMEDRIVE or HOMEPATH is not set.
  std::string UserDir() override;
  // BaseUtilT::GuidString().
  std::string Guid() override;

 private:
  const CompanionPrograms programs_;
};

}  // namespace VQApi
