// The host's service manager (IServiceManager 0x36D8AA31) as the module
// reaches it through the host's service locator: it owns the settings of the
// product's services. Slots whose meaning the module does not use yet are
// reserved.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

// Who asks for a change of a service's settings.
namespace service_request_initiator {
inline constexpr uint32_t kUser = 1;
}  // namespace service_request_initiator

// The service manager's result for a modifier that does not know the
// settings it is given.
inline constexpr oru::result_t kServiceSettingsNotSupported = static_cast<oru::result_t>(0xA6440006);

// The answer of GetServiceDefaultConfig for a service that has no default
// settings to give.
inline constexpr oru::result_t kServiceHasNoDefaultConfig = static_cast<oru::result_t>(0xA6440007);

// A service of the manager's list.
struct ServiceListRecord {
  oru::string16_t serviceName;
};
using ServiceList = oru::vector_t<ServiceListRecord>;

// A service's settings before any change.
struct ServiceDefaultConfig {
  oru::anydescrptr_holder_t<> settings;
};

// Edits a copy of a service's settings for UpdateServiceSettings. Handed over
// as an argument only.
struct IServiceSettingsModifier : oru::IObject {
  // `settings` is a structure of `serid`; 0 keeps the edit, any other answer
  // drops it.
  virtual oru::result_t Modify(void* settings, oru::types::serid_t serid) = 0;  // slot 3

 protected:
  ~IServiceSettingsModifier() = default;
};

// The settings interface of a service whose settings the service manager
// keeps: the manager hands it the settings in force, and reads them back.
template <oru::iid_t Iid, class Settings>
struct IServiceSettings : oru::IObject {
  static constexpr oru::iid_t iid = Iid;

  virtual oru::result_t SetSettings(const Settings* settings) = 0;  // slot 3
  virtual oru::result_t GetSettings(Settings* settings) = 0;        // slot 4

 protected:
  ~IServiceSettings() = default;
};

// What a service is handed once when it is made without stored settings.
template <oru::iid_t Iid, class Settings>
struct IInitialServiceSettings : oru::IObject {
  static constexpr oru::iid_t iid = Iid;

  virtual oru::result_t SetInitialSettings(const Settings* settings) = 0;  // slot 3

 protected:
  ~IInitialServiceSettings() = default;
};

struct IServiceManager : oru::IObject {
  static constexpr oru::iid_t iid = 0x36D8AA31;

  // A copy of the stored settings of the named service, else its settings
  // before the first change, into the structure the holder refers to.
  // 0x8000004C for a name the manager keeps no settings for; 0x80000046 for
  // null arguments or a holder of another structure.
  virtual oru::result_t GetServiceSettings(const char16_t* service_name,
                                           const oru::anydescrptr_holder_t<>* settings) = 0;  // slot 3
  // Stores `settings` (a structure with its descriptor, not owned) as the
  // settings of the named service and hands them to the service.
  virtual oru::result_t SetServiceSettings(const char16_t* service_name,
                                           const oru::anydescrptr_holder_t<>* settings) = 0;  // slot 4
  // The named service's default settings into config->settings (replacing
  // what it held); 0x8000004C for a name the manager does not know,
  // 0xA6440007 for a service without defaults.
  virtual oru::result_t GetServiceDefaultConfig(const char16_t* service_name,
                                                ServiceDefaultConfig* config) = 0;  // slot 5
  // A copy of the stored settings of the service of `service_class_id`,
  // else its settings before the first change, into the structure the
  // holder refers to (of the service's serid). 0x8000004C when the manager
  // keeps no settings for the class; 0x80000046 for a holder of another
  // structure.
  virtual oru::result_t GetServiceSettings(oru::clsid_t service_class_id,
                                           const oru::anydescrptr_holder_t<>* settings) = 0;  // slot 6
  virtual oru::result_t Reserved7() = 0;   // slot 7
  virtual oru::result_t Reserved8() = 0;   // slot 8
  // Applies `modifier` to a copy of the stored settings of the service of
  // `service_class_id`; on its 0 stores the copy, increments the revision
  // (*revision, may be null) and hands the copy to the service before
  // answering 0. Another answer of the modifier is returned, nothing stored.
  // 0x8000004C when the manager keeps no settings for the class or the
  // service offers no settings interface.
  virtual oru::result_t UpdateServiceSettings(oru::clsid_t service_class_id, uint32_t initiator,
                                              IServiceSettingsModifier* modifier, uint32_t* revision) = 0;  // slot 9
  virtual oru::result_t Reserved10() = 0;  // slot 10
  // The services whose settings the manager keeps (`iid` 0: all of them)
  // into *services, its old contents replaced.
  virtual oru::result_t GetServiceList(oru::iid_t iid, ServiceList* services) = 0;  // slot 11
  virtual oru::result_t Reserved12() = 0;  // slot 12
  virtual oru::result_t Reserved13() = 0;  // slot 13
  virtual oru::result_t Reserved14() = 0;  // slot 14
  virtual oru::result_t Reserved15() = 0;  // slot 15
  virtual oru::result_t Reserved16() = 0;  // slot 16
  virtual oru::result_t Reserved17() = 0;  // slot 17
  // Writes the services' settings through to where they are kept.
  virtual oru::result_t FlushServiceSettings() = 0;  // slot 18

 protected:
  ~IServiceManager() = default;
};
