/*
 * Finds the row of a class id in a fixed table and lets the maker in it create the object factory.
 */
#include "agreements/agreements_object_factory.h"

#include <exception>

#include "agreements/acceptance_fact_changed_event_dispatcher.h"
#include "agreements/agreements_manager.h"
#include "agreements/settings_upgrader.h"
#include "agreements/statistic_send_task.h"
#include "runtime/object_factory.h"
#include "runtime/result.h"

namespace agreements {

namespace {

using namespace licensing::agreements;

using FactoryMaker = oru::result_t (*)(oru::IServiceLocator*, oru::IObjectFactory**);

struct ClassRow {
  oru::clsid_t class_id;
  FactoryMaker make;
};

// A class can be created through this module once it has a row here; if two rows had the same id,
// the first would be used.
constexpr ClassRow kClasses[] = {
    {kAgreementsManagerClassId, &oru::MakeGenericObjectFactory<AgreementsManager>},
    {kAcceptanceFactChangedEventDispatcherClassId,
     &oru::MakeGenericObjectFactory<AcceptanceFactChangedEventDispatcher>},
    {kStatisticSendTaskClassId, &oru::MakeGenericObjectFactory<StatisticSendTask>},
    {kSettingsUpgraderClassId, &oru::MakeGenericObjectFactory<SettingsUpgrader>},
};

}  // namespace

oru::result_t GetAgreementsObjectFactory(oru::IServiceLocator* locator, uint32_t class_id, oru::IObjectFactory** out) {
  // Tested before `out`, so this id ends the process even when the caller passes null.
  if (class_id == kCrashTriggerClassId) std::terminate();
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  for (const ClassRow& row : kClasses) {
    // The maker's result goes to the caller unchanged, failures included.
    if (row.class_id == class_id) return row.make(locator, out);
  }
  return oru::eNotImplemented;
}

}  // namespace agreements
