// The host's patch manager (IPatchManager 0x7D208BA4): the patches the host
// downloaded and what it knows of them, kept in the host's registry below
// kPatchManagerKey ("Downloaded": one value a patch, "<reboot install>;<restart
// delay>;<hotfix id>"; "Information": one text a patch), and the
// install-on-reboot requests the patch-installer service reads at boot
// ("InstallOnReboot": one value a patch, its folders joined by '|'). A host
// object, not counted in the module object count.
//
// Threading: any thread; the registry layer serialises the values.
#pragma once

#include <string>

#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "updates/public/patch_manager.h"

namespace oru_host {

inline constexpr char16_t kPatchManagerKey[] = u"Software\\MorvaneLab\\ZTR21.3\\PatchManager";

class PatchManagerHost final : public oru::UncountedObjectImpl<updates::IPatchManager> {
 public:
  explicit PatchManagerHost(std::u16string key = kPatchManagerKey) : m_key(std::move(key)) {}

  // Patches in the order of their names; a key not made yet lists none.
  oru::result_t EnumDownloadedPatches(std::vector<updates::PatchRecord>* patches) override;
  // The patches whose install-on-reboot request is kept.
  oru::result_t EnumInstalledPatches(std::vector<updates::PatchRecord>* patches) override;
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  // 0x8000004C for a patch that was not downloaded.
  oru::result_t InstallOnReboot(const updates::InstallOnRebootRequest& request) override;
  oru::result_t Reserved11() override { return oru::eNotImplemented; }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  // 0x8000004C when nothing is known of the patch.
  oru::result_t GetPatchInformation(const updates::PatchRecord& patch, updates::PatchInformation* out) override;

  // --- what the host's downloads leave (tests) ---
  oru::result_t AddDownloadedPatch(const updates::PatchRecord& patch, const std::u16string& information);
  // The request kept for `name`, empty when none.
  std::u16string InstallRequest(const std::string& name) const;

 protected:
  void DeleteThis() override {}

 private:
  const std::u16string m_key;
};

}  // namespace oru_host
