// The edition's settings upgrader: the road of version steps an old
// settings tree takes to this edition's version 213, the six repairs of the
// product's profile after it, the releases whose default settings stand for
// versions 17 and 18, and whether old account-portal data is dropped. The
// run itself is the base's. Made for one run; one thread.
#pragma once

#include <memory>

#include "settings_upgrade/settings_upgrader_base.h"

namespace bl::upgrade {

inline constexpr const char* kSettingsUpgraderFile = "bl_vant/upgrade/settings_upgrader";

class SettingsUpgrader final : public SettingsUpgraderBase {
 public:
  explicit SettingsUpgrader(belvok::ObjectRef* task_manager) : SettingsUpgraderBase(task_manager) {}

  // A version outside the edition's is traced and changes nothing.
  void UpgradeVersionDependent(std::shared_ptr<ISettingsTree>& old_tree,
                               std::shared_ptr<ISettingsTree>& current_tree) override;
  // Throws UpgradeException when the interface settings cannot be applied.
  void UpgradeVersionIndependent(cProfileEx& product, IProductConfig* config, uint32_t mode, uint32_t flags,
                                 const std::u16string& old_product_type, uint32_t version) override;
  // "17.0.0.611" and "18.0.0.404"; oru::CheckFailedException otherwise.
  const char16_t* GetDefaultsVersion(uint32_t version) override;
  // Also true when the flags ask to drop the portal data.
  bool ShouldRemovePortalData(uint32_t flags) override;
};

// The edition's upgrader over the framework's task manager.
std::shared_ptr<bl_lib::SettingsUpgrader> CreateSettingsUpgrader(belvok::ObjectRef* task_manager);

}  // namespace bl::upgrade
