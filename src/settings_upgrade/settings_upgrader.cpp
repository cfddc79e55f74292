/*
 * Supplies the edition's part of a settings upgrade; the base class calls these overrides during
 * its run. The version-dependent part reads the old tree's version, walks it step by step to 212
 * and then moves it into the current tree as 213. The version-independent part repairs the product
 * profile afterwards, and the remaining overrides answer questions the base asks on the way.
 */
#include "settings_upgrade/settings_upgrader.h"

#include "core/public/profile_structures.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "settings_upgrade/hips_app_ids.h"
#include "settings_upgrade/profile_fixups.h"

namespace bl::upgrade {

void SettingsUpgrader::UpgradeVersionDependent(std::shared_ptr<ISettingsTree>& old_tree,
                                               std::shared_ptr<ISettingsTree>& current_tree) {
  uint8_t version8 = 0;
  const oru::result_t rc = old_tree->GetSettingsVersion(&version8);
  if (oru::Failed(rc)) throw UpgradeException(kSettingsUpgraderFile, 90, rc);
  const uint32_t version = version8;
  if (version == 213) {
    RunVersionStep(213, 213, old_tree, current_tree);
    return;
  }
  // PreviousVersion gives 0 both for an unknown version and for 13, the first of the known order,
  // so 13 has to be let through by name.
  if (PreviousVersion(version) == 0 && version != 13) {
    ORU_TRACE(oru::detail::GetModuleTracerHolder().get(), 300,
              << "Upgrade rules for " << version << " are not Implemented");
    return;
  }
  // Up to 18 each step starts from that version's defaults; from 19 on
  // the tree itself is carried.
  static constexpr uint32_t kRoad[] = {14, 15, 16, 17, 18, 19, 20, 21, 211, 212};
  for (const uint32_t next : kRoad) {
    // Versions already reached are passed over: a tree of version 20 runs 21, 211 and 212. The
    // parameter is a reference, so the caller's old_tree ends up as the tree of the last step and
    // no longer the one that was loaded.
    if (next > version) old_tree = UpgradeToVersion(next, old_tree, next >= 19);
  }
  UpgradeToVersion213(old_tree, current_tree);
  // The step to 213 has just filled the current tree; this pass works on it in place, as source
  // and destination at once.
  RunVersionStep(213, 213, current_tree, current_tree);
}

void SettingsUpgrader::UpgradeVersionIndependent(cProfileEx& product, IProductConfig*, uint32_t mode, uint32_t,
                                                 const std::u16string&, uint32_t) {
  ClearProfileFlagUnlessChildren(product);
  RepairProfileTaskSettings(product);
  ResetNonCustomLevels(product, m_task_manager);
  CustomizeHipsSettings(product);
  CoordinateAppIdsWithProcmon(product);
  // The calls above have already changed the product when this one fails, and nothing here takes
  // those changes back.
  const oru::result_t rc = ApplyGuiSettings(product, m_task_manager, mode);
  if (oru::Failed(rc)) throw UpgradeException(kSettingsUpgraderFile, 50, rc);
}

const char16_t* SettingsUpgrader::GetDefaultsVersion(uint32_t version) {
  if (version == 17) return u"17.0.0.611";
  if (version == 18) return u"18.0.0.404";
  throw oru::CheckFailedException(kSettingsUpgraderFile, 107);
}

bool SettingsUpgrader::ShouldRemovePortalData(uint32_t flags) {
  // The base is asked first; the flag can add a reason to drop the data but cannot veto the base's
  // yes.
  return SettingsUpgraderBase::ShouldRemovePortalData(flags) || (flags & kImportDropPortalData) != 0;
}

std::shared_ptr<bl_lib::SettingsUpgrader> CreateSettingsUpgrader(belvok::ObjectRef* task_manager) {
  return std::make_shared<SettingsUpgrader>(task_manager);
}

}  // namespace bl::upgrade
