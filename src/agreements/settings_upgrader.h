// Carries the agreements manager's settings ("AgreementsManager") from the
// source store to the target store when the product's settings are
// upgraded (class id 0x98010B85).
#pragma once

#include "contracts/settings/settings_upgrade.h"
#include "runtime/interface_helpers.h"

namespace licensing::agreements {

class SettingsUpgrader final : public oru::LocatorObjectImpl<ISettingsUpgrade> {
 public:
  explicit SettingsUpgrader(oru::IServiceLocator* locator);

  // From the installation's settings to the target. A source without the
  // settings: its failure, the target untouched.
  oru::result_t Upgrade(uint32_t unused, IUpgradeSettingsSource* previous, IUpgradeSettingsSource* installation,
                        IUpgradeSettingsTarget* target) override;

 private:
  ~SettingsUpgrader() override = default;
};

}  // namespace licensing::agreements
