// The host's exporters of an old product's settings (IBelvokSettingsExporter
// 0xAA86C9C6, IPersistentDataExporter 0xBA759D21), as a simulation of the
// product's own: the old product's configuration is read from its oru
// settings tree, whose layout is ours:
//   services/<item name="service">   its settings node is read by the
//                                     structure serializer (0x16FB48D6) into
//                                     the service's default settings record
//                                     (no record: the service's settings are
//                                     empty);
//   tasks/<item name="task" type="t" enabled="0|1"/>
//   on_demand_tasks/<item name="task" type="t"/>   (nothing to apply)
// The old framework's registry is not read. Each child of the persistent
// data ({"name", node "data"}) becomes that owner's node (its values, whole)
// under the persistent-data root the host gives.
//
// Either exporter can be made to fail. Host objects: the exporters are not
// counted in the module object count; a configuration handed out is counted
// and goes with its last reference. Thread-safe.
#pragma once

#include <mutex>

#include "runtime/iobject.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "settings_upgrade/public/product_config.h"

namespace oru_host {

class SettingsExporters final
    : public oru::UncountedObjectImpl<bl::upgrade::IBelvokSettingsExporter, bl::upgrade::IPersistentDataExporter> {
 public:
  // `locator` (not held) gives the service manager and the structure
  // serializer; `persistent_root` takes the owners' data (none: applying
  // persistent data answers 0x8000006B).
  void Configure(oru::IServiceLocator* locator, oru::objptr_t<oru::IStorage> persistent_root);
  // Answered in place of the export or the application (0: none).
  void FailExport(oru::result_t result);
  void FailPersistentData(oru::result_t result);

  oru::result_t ExportSettings(belvok::ObjectRef* registry, oru::IStorage* oru_settings,
                               bl::upgrade::IProductConfig** config) override;
  oru::result_t ApplyPersistentData(oru::IStorage* persistent_data) override;

 private:
  mutable std::mutex m_mutex;
  oru::IServiceLocator* m_locator = nullptr;
  oru::objptr_t<oru::IStorage> m_persistent_root;
  oru::result_t m_export_failure = 0;
  oru::result_t m_persistent_failure = 0;
};

}  // namespace oru_host
