// The host's patch manager as the tests script it: the downloaded and the
// installed patch lists, each list's result, and per patch name what
// GetPatchInformation answers. The test owns it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "runtime/object_impl.h"
#include "updates/public/patch_manager.h"

namespace updates::test {

class PatchManagerDouble final : public oru::UncountedObjectImpl<IPatchManager> {
 public:
  oru::result_t EnumDownloadedPatches(std::vector<PatchRecord>* out) override {
    if (downloaded_result >= 0) *out = downloaded;
    return downloaded_result;
  }
  oru::result_t EnumInstalledPatches(std::vector<PatchRecord>* out) override {
    if (installed_result >= 0) *out = installed;
    return installed_result;
  }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t InstallOnReboot(const InstallOnRebootRequest&) override { return oru::eNotImplemented; }
  oru::result_t Reserved11() override { return oru::eNotImplemented; }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  oru::result_t GetPatchInformation(const PatchRecord& patch, PatchInformation* out) override {
    const auto it = information.find(patch.name.c_str());
    if (it == information.end()) return oru::eNotFound;
    *out = it->second;
    return oru::sOk;
  }

  std::vector<PatchRecord> downloaded;
  std::vector<PatchRecord> installed;
  oru::result_t downloaded_result = 0;
  oru::result_t installed_result = 0;
  std::map<std::string, PatchInformation> information;

 protected:
  void DeleteThis() override {}
};

}  // namespace updates::test
