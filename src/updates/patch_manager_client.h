// The patch step after every run of the updater task: asks the host's patch
// manager (or one made through "updater_facade", loaded by its absolute path
// from the product folder) which patches it downloaded, records whether
// there are any under HKLM\<data key>\PatchManager, and for the patches to
// be installed at the next start of the computer makes sure the product's
// patch-installer service exists and starts before the boot service, then
// hands each such patch to the manager.
//
// Threading: runs on the caller's thread; keeps nothing between steps.
#pragma once

#include <vector>

#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "updates/public/patch_manager.h"
#include "win32/system/types.h"

namespace updates {

inline constexpr char16_t kUpdaterFacadeName[] = u"updater_facade";

class PatchManagerClient {
 public:
  // The patch step; nothing escapes (failures are traced at 300).
  static void ProcessDownloadedPatches(oru::IServiceLocator* locator) noexcept;

  // Throws oru::CheckResultFailedException when there is no patch manager.
  explicit PatchManagerClient(oru::IServiceLocator* locator);
  ~PatchManagerClient();
  PatchManagerClient(const PatchManagerClient&) = delete;
  PatchManagerClient& operator=(const PatchManagerClient&) = delete;

  std::vector<PatchRecord> EnumDownloadedPatches();
  IPatchManager* manager() const noexcept { return m_manager.get(); }
  // The host's locator (the environment's holder).
  oru::IServiceLocator* locator() const noexcept { return m_locator.get(); }

 private:
  void CreateThroughModule();
  PatchManagerSettings MakeSettings() const;
  oru::string16_t Expand(const char16_t* variable, const char16_t* folder = nullptr) const;
  void WriteDownloadedFlag(bool downloaded);
  void PrepareInstallerService();
  void InstallOnReboot();

  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<IPatchManager> m_manager;
  win32::HMODULE m_module = nullptr;
};

}  // namespace updates
