// Changes of stored settings that the task-manager events and the
// user-interface processes tell: a service configuration being stored, and
// task settings changed in the user interface.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "ui_bridge/public/profile_structures.h"

// A stored service configuration; `settings` is the new settings value.
struct OruServiceConfiguration {
  uint32_t header = 0;
  oru::anydescrptr_holder_t<> settings;
};

// Subscription 0x993E09F2.
struct IServiceConfigurationStoreEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xE50DCEF8;
  virtual void CustomizeOruServiceConfigurationOnStore(const oru::string16_t& service_name,
                                                       const OruServiceConfiguration& configuration) = 0;  // slot 3

 protected:
  ~IServiceConfigurationStoreEvents() = default;
};

// Subscription 0x56EF70EF. The task settings are profile configurations.
struct ISettingsChangedByUiEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x2ADCB7E5;
  virtual void OnSettingsChangedByUi(const char* task_name, const cProfileConfig* old_settings,
                                     const cProfileConfig* new_settings) = 0;  // slot 3

 protected:
  ~ISettingsChangedByUiEvents() = default;
};
