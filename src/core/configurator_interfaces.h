// Interfaces of other subsystems' logics that the edition's configurators
// call right after the container created the logic: what each configurator
// sets, slot by slot. Declared here until the subsystem that implements each
// lands, which then takes the declaration over unchanged; slots a logic has
// that the configurators never call are kept as reserved entries so that
// the called slot keeps its number.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace bl_lib {

using IdList = oru::vector_t<uint32_t>;
using Text16List = oru::vector_t<oru::string16_t>;

// One task of the power-saving task lists.
struct PowerSavingTask {
  oru::string8_t name;
  uint32_t first;
  uint32_t second;
};
using PowerSavingTaskList = oru::vector_t<PowerSavingTask>;

}  // namespace bl_lib

// The alert logic's registry of decision makers.
struct IAlertShowDecisionMakerRegistry : oru::IObject {
  static constexpr oru::iid_t iid = 0xBCCF06D1;
  virtual oru::result_t AddDecisionMaker(oru::IObject* decision_maker) = 0;  // slot 3

 protected:
  ~IAlertShowDecisionMakerRegistry() = default;
};

struct IAutoUpdateSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0xC4A7A6E5;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual oru::result_t SetUpdateMode(uint32_t mode) = 0;  // slot 7

 protected:
  ~IAutoUpdateSettings() = default;
};

// The components updater's product identifiers.
struct IComponentsUpdaterIdentity : oru::IObject {
  static constexpr oru::iid_t iid = 0x160D15CF;
  virtual oru::result_t SetProductIdentifiers(const bl_lib::Text16List& identifiers) = 0;  // slot 3

 protected:
  ~IComponentsUpdaterIdentity() = default;
};

struct IVantIntegrationSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x66C4D265;
  virtual void SetPartialFeaturesEnabled(bool enabled) = 0;                // slot 3
  virtual void SetCredentialServices(const bl_lib::IdList& services) = 0;  // slot 4

 protected:
  ~IVantIntegrationSettings() = default;
};

struct IMemoryManagerSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0xB76FEEF1;
  virtual oru::result_t PerformWarmup(bool do_warmup) = 0;                                   // slot 3
  virtual oru::result_t SetPeriodicTrimInterval(uint32_t interval_ms, bool force_trim) = 0;  // slot 4

 protected:
  ~IMemoryManagerSettings() = default;
};

// A decision maker of the alert logic; the gaming mode's also keeps the
// alerts it always lets through.
struct IAlertDecisionMaker : oru::IObject {
  static constexpr oru::iid_t iid = 0x19AAB9F6;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual void Reserved7() = 0;
  virtual void SetAlwaysShownAlerts(const bl_lib::IdList& alert_ids) = 0;  // slot 8

 protected:
  ~IAlertDecisionMaker() = default;
};

struct IBusyUserDeciderSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x667CF69B;
  virtual void SetImportantNotifications(const bl_lib::IdList& ids) = 0;  // slot 3

 protected:
  ~IBusyUserDeciderSettings() = default;
};

struct IHibernationTaskTypes : oru::IObject {
  static constexpr oru::iid_t iid = 0x6F0EBDD6;
  virtual oru::result_t SetTaskTypesToSuppress(const bl_lib::PowerSavingTaskList& tasks) = 0;  // slot 3

 protected:
  ~IHibernationTaskTypes() = default;
};

struct IConnectedStandbyTaskTypes : oru::IObject {
  static constexpr oru::iid_t iid = 0xB34B71FE;
  virtual oru::result_t SetTaskTypesToSuppress(const bl_lib::PowerSavingTaskList& tasks) = 0;  // slot 3

 protected:
  ~IConnectedStandbyTaskTypes() = default;
};

struct IResourceSavingTaskManager : oru::IObject {
  static constexpr oru::iid_t iid = 0x90DC697D;
  virtual oru::result_t SetTaskFlags(const oru::string8_t& task, uint32_t value) = 0;  // slot 3

 protected:
  ~IResourceSavingTaskManager() = default;
};

struct IHbxRegistrationNotificationsSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x4C740B3E;
  virtual void SetMode(uint32_t value) = 0;  // slot 3

 protected:
  ~IHbxRegistrationNotificationsSettings() = default;
};

struct IWlanStatisticsSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x12FF38C7;
  virtual oru::result_t SetValue(const uint32_t* value) = 0;  // slot 3

 protected:
  ~IWlanStatisticsSettings() = default;
};

struct IOsUpgradeConfig : oru::IObject {
  static constexpr oru::iid_t iid = 0xB592F84B;
  virtual void SetAuditReportEnabled(bool enabled) = 0;  // slot 3

 protected:
  ~IOsUpgradeConfig() = default;
};

struct IProductUpdateSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0xF793A41D;
  virtual void SetMode(uint32_t value) = 0;  // slot 3

 protected:
  ~IProductUpdateSettings() = default;
};

struct IRebootManagerSetup : oru::IObject {
  static constexpr oru::iid_t iid = 0xA66A6620;
  virtual void Setup() = 0;  // slot 3

 protected:
  ~IRebootManagerSetup() = default;
};

struct IRebootManager : oru::IObject {
  static constexpr oru::iid_t iid = 0x884ABD03;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  virtual void Reserved6() = 0;
  virtual void Reserved7() = 0;
  virtual void Reserved8() = 0;
  virtual void SetRebootPendingKeyName(const char* name) = 0;  // slot 9

 protected:
  ~IRebootManager() = default;
};

struct ICostAwareNetworkingSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0xDDA4CFE9;
  virtual void SetList(const bl_lib::Text16List& texts) = 0;  // slot 3

 protected:
  ~ICostAwareNetworkingSettings() = default;
};

struct IUiStatisticsSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x17B2F25D;
  virtual void SetLogicNames(const bl_lib::Text16List& names) = 0;  // slot 3

 protected:
  ~IUiStatisticsSettings() = default;
};
