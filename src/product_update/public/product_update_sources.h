// What the product update hears from, or tells, parts of the product that
// this module does not build: the postponed configuration import, the
// settings-upgrade notifications, the product's licence information and
// whoever waits for an upgrade's success to be shown.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"

namespace bl::product_update {

// The postponed configuration import finished.
struct IImportPostponedCfgEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x66C0FC6A;

  virtual oru::result_t OnImportPostponedCfgFinished() = 0;  // slot 3

 protected:
  ~IImportPostponedCfgEvents() = default;
};
using IImportPostponedCfgSubscription = product_platform::ISinkSubscription<0x940A8C19>;

// The product's settings were upgraded.
struct ISettingsUpgradeEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x2000CB96;

  virtual oru::result_t OnSettingsUpgraded() = 0;  // slot 3

 protected:
  ~ISettingsUpgradeEvents() = default;
};
using ISettingsUpgradeSubscription = product_platform::ISinkSubscription<0x386CB140>;

// The product's licence as the delivery statistics carry it.
struct ILicenseInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0x3E466506;

  // The licence's id and type; empty and 0 when the product has none.
  virtual oru::result_t GetLicenseInfo(oru::string8_t* id, uint32_t* type) = 0;  // slot 3

 protected:
  ~ILicenseInfo() = default;
};

// Told when an upgrade's success is to be shown after the restart.
struct IUpgradeSuccessListener : oru::IObject {
  static constexpr oru::iid_t iid = 0xDF49B514;

  virtual oru::result_t OnUpgradeSucceeded() = 0;  // slot 3

 protected:
  ~IUpgradeSuccessListener() = default;
};

}  // namespace bl::product_update
