// Carries the agreements manager's settings ("AgreementsManager") from the
// source store to the target store when the product's settings are
// upgraded (class id 0x98010B85).
#pragma once

#include "agreements/public/settings_upgrader.h"
#include "runtime/interface_helpers.h"

namespace licensing::agreements {

class SettingsUpgrader final : public oru::LocatorObjectImpl<ISettingsUpgrader> {
 public:
  explicit SettingsUpgrader(oru::IServiceLocator* locator);

  // A source without the settings: its failure, the target untouched.
  oru::result_t Upgrade(oru::IObject* context, ISettingsStore* previous, ISettingsStore* source,
                        ISettingsStore* target) override;

 private:
  ~SettingsUpgrader() override = default;
};

}  // namespace licensing::agreements
