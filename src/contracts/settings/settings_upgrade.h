// The settings upgrade as an upgradable logic sees it: the logic's Upgrade
// is called with the previous version's settings, the installation's
// settings and the target the upgraded settings go to. Sources and target
// are handed over as arguments only.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"
#include "runtime/vector.h"

using ServiceNameList = oru::vector_t<oru::string16_t>;

// The settings of an installation, by service name.
struct IUpgradeSettingsSource : oru::IObject {
  virtual oru::result_t GetServiceNames(ServiceNameList* names) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;                              // slot 4
  virtual oru::result_t Reserved5() = 0;                              // slot 5
  virtual oru::result_t Reserved6() = 0;                              // slot 6
  virtual oru::result_t Reserved7() = 0;                              // slot 7
  virtual oru::result_t Reserved8() = 0;                              // slot 8
  virtual oru::result_t Reserved9() = 0;                              // slot 9
  // *settings gets a copy of the service's settings.
  virtual oru::result_t GetServiceSettings(const oru::string16_t& name,
                                           oru::anydescrptr_holder_t<>* settings) = 0;  // slot 10

 protected:
  ~IUpgradeSettingsSource() = default;
};

// A previous source's view of the older framework's profiles (asked of the
// source by QueryInterface).
struct IUpgradeProfilesSource : oru::IObject {
  static constexpr oru::iid_t iid = 0xC4491133;

  virtual oru::result_t Reserved3() = 0;                              // slot 3
  virtual oru::result_t Reserved4() = 0;                              // slot 4
  virtual oru::result_t GetProfileNames(ServiceNameList* names) = 0;  // slot 5
  // *settings gets a copy of the profile's settings structure.
  virtual oru::result_t GetProfileSettings(const oru::string16_t& name,
                                           bv_oru::SerializablePtr* settings) = 0;  // slot 6

 protected:
  ~IUpgradeProfilesSource() = default;
};

// Where the upgraded settings go.
struct IUpgradeSettingsTarget : oru::IObject {
  virtual oru::result_t Reserved3() = 0;   // slot 3
  virtual oru::result_t Reserved4() = 0;   // slot 4
  virtual oru::result_t Reserved5() = 0;   // slot 5
  virtual oru::result_t Reserved6() = 0;   // slot 6
  virtual oru::result_t Reserved7() = 0;   // slot 7
  virtual oru::result_t Reserved8() = 0;   // slot 8
  virtual oru::result_t Reserved9() = 0;   // slot 9
  virtual oru::result_t Reserved10() = 0;  // slot 10
  virtual oru::result_t SetServiceSettings(const oru::string16_t& name,
                                           const oru::anydescrptr_holder_t<>& settings) = 0;  // slot 11

 protected:
  ~IUpgradeSettingsTarget() = default;
};

// Implemented by each logic whose settings are carried over.
struct ISettingsUpgrade : oru::IObject {
  static constexpr oru::iid_t iid = 0x579C851E;

  virtual oru::result_t Upgrade(uint32_t unused, IUpgradeSettingsSource* previous, IUpgradeSettingsSource* installation,
                                IUpgradeSettingsTarget* target) = 0;  // slot 3

 protected:
  ~ISettingsUpgrade() = default;
};
