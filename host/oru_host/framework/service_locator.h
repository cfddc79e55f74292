// The component host's service locator, the one every component and the
// module ask. A request is answered, in this order:
//  1. host components: a table iid -> component (the allocator, the tracer,
//     and the locator's own IServiceLocatorRegistry 0xD7AFC705,
//     IUnusedServiceCollector 0x039B13C3 and IServiceManager 0x36D8AA31,
//     whose settings update, slot 9, and settings flush, slot 18, are below
//     and whose other slots answer 0x80000043), answered through the component's
//     QueryInterface whatever the class id, so nothing shadows them;
//  2. the service manager, for a class id through the module's class-id
//     dispatch (oruGetObjectFactory, given by SetModuleObjectFactory): for
//     iid 0 the object kept for that class, made on its first request with
//     one reference kept; for another iid a new object each time, answered
//     as its QueryInterface(iid) and not kept. 0x80000043 from the dispatch
//     goes on to step 4;
//  3. the module's shared services, for class id 0: an interface of
//     ModuleServices() (interface id -> module class id) is answered from the one
//     object of that class, the same one step 2 keeps for iid 0, made on its
//     first request and kept until Clear (the collector leaves it alone);
//     an interface of FindModulePerRequestClass gets a new object each time.
//     0x80000043 from the dispatch goes on to step 4;
//  4. the registered locators, in registration order: the first success
//     wins; else the first failure other than 0x80000001, else 0x80000001.
// No lock is held while the module or a registered locator is called, but
// the settings update lock below. Two first requests for one service class
// made on two threads get the same object: the second waits for the first.
//
// Settings of services: the service manager keeps the settings of the
// services of its settings table (ServiceSettingsRows, one row per service)
// and a stored copy of each in the service's node of the storage set given
// by SetServiceSettingsStorage (child "ServiceSettings": the bytes of the
// host's binary serializer as "Value" and the revision as "Revision"), in
// memory without one. Each object it makes of a service of the table is
// handed the stored copy, else the row's initial settings, before anyone
// else has it. UpdateServiceSettings edits a copy through the modifier under
// the settings update lock, which orders updates and hand-overs.
// A host object, not counted in the module object count; deleted at its last
// Release, releasing what it holds. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/public/host_services.h"
#include "core/public/service_manager.h"
#include "oru_host/framework/host_tracer.h"
#include "runtime/istorage.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"

namespace oru_host {

// A shared service of the module: who asks the host for `iid` with class id
// 0 gets the one object of class `clsid`.
struct ModuleServiceRow {
  oru::iid_t iid;
  oru::clsid_t clsid;
};

// The rows of step 3, one per service.
std::span<const ModuleServiceRow> ModuleServices() noexcept;
// The class that serves `iid`, 0 for none.
oru::clsid_t FindModuleServiceClass(oru::iid_t iid) noexcept;
// Interfaces of step 3 whose every request with class id 0 gets a new
// object of the row's class, made with the asking locator and not kept (a
// per-user object, such as the VPN client controller). 0 for none.
oru::clsid_t FindModulePerRequestClass(oru::iid_t iid) noexcept;

// --- the service manager's settings table ---

// One service whose settings the service manager keeps: its class id, its
// name among an installation's settings, the descriptor of its settings
// structure (whose serid names them), what the settings are before the first
// change, and the service's settings interfaces, reached by QueryInterface on
// the service object through typed calls. A call answers 0x8000004C when the
// service does not offer the interface. A row whose service is not built yet
// has no settings interface functions (null): its settings are stored and
// read, and handed to no service.
struct ServiceSettingsRow {
  oru::clsid_t class_id;
  const char16_t* name;
  const oru::SerObjDescriptor* descriptor;
  // Fills a value newly made through the descriptor.
  void (*defaults)(void* settings);
  bool (*offers_settings)(oru::IObject* service);
  // Without offers_settings (kept by the manager alone): handed to a service
  // already made, never making one.
  oru::result_t (*set_settings)(oru::IObject* service, const void* settings);
  oru::result_t (*get_settings)(oru::IObject* service, void* settings);
  // Null: the service is handed no initial settings.
  oru::result_t (*set_initial_settings)(oru::IObject* service, const void* settings);
  // The service is made with its initial settings call whether a copy is
  // stored (the copy) or not (the defaults); set_settings follows updates only.
  bool initial_takes_stored = false;
};

namespace service_settings {

template <class I>
oru::objptr_t<I> Query(oru::IObject* service) {
  void* raw = nullptr;
  if (service == nullptr || service->QueryInterface(I::iid, &raw) < 0 || raw == nullptr) return {};
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

// A row for a service whose settings structure is T, whose settings
// interface is `Settings` (IServiceSettings<iid, T>), whose initial settings
// come through `Initial` (IInitialServiceSettings<iid, T>, or void for none)
// and whose settings before the first change `Defaults` fills in.
template <class T, class Settings, class Initial, void (*Defaults)(T&)>
ServiceSettingsRow Row(oru::clsid_t class_id, const char16_t* name) {
  ServiceSettingsRow row{};
  row.class_id = class_id;
  row.name = name;
  row.descriptor = oru::SerObjDescriptorImpl<T>::GetDescriptor();
  row.defaults = [](void* settings) { Defaults(*static_cast<T*>(settings)); };
  row.offers_settings = [](oru::IObject* service) { return static_cast<bool>(Query<Settings>(service)); };
  row.set_settings = [](oru::IObject* service, const void* settings) -> oru::result_t {
    const auto settings_interface = Query<Settings>(service);
    return settings_interface ? settings_interface->SetSettings(static_cast<const T*>(settings)) : oru::eNotFound;
  };
  row.get_settings = [](oru::IObject* service, void* settings) -> oru::result_t {
    const auto settings_interface = Query<Settings>(service);
    return settings_interface ? settings_interface->GetSettings(static_cast<T*>(settings)) : oru::eNotFound;
  };
  if constexpr (!std::is_void_v<Initial>) {
    row.set_initial_settings = [](oru::IObject* service, const void* settings) -> oru::result_t {
      const auto initial = Query<Initial>(service);
      return initial ? initial->SetInitialSettings(static_cast<const T*>(settings)) : oru::eNotFound;
    };
  }
  return row;
}

}  // namespace service_settings

// Every row, and the row of a class id (null without one).
std::span<const ServiceSettingsRow> ServiceSettingsRows();
const ServiceSettingsRow* FindServiceSettingsRow(oru::clsid_t class_id);
const ServiceSettingsRow* FindServiceSettingsRow(const char16_t* service_name);

// The module's oruGetObjectFactory.
using ModuleObjectFactoryFn = oru::result_t (*)(oru::IServiceLocator* locator, uint32_t class_id,
                                                oru::IObjectFactory** factory);

class ServiceLocator final : public oru::UncountedObjectImpl<oru::IServiceLocator, oru::IServiceLocatorRegistry,
                                                             oru::IUnusedServiceCollector, IServiceManager> {
 public:
  // An empty locator with one reference.
  static oru::objptr_t<ServiceLocator> Create();

  // *out = the answer with a reference; else null and the failure. A null
  // `out` gives 0x80000046.
  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) override;

  // Registers a host component (which must answer QueryInterface for `iid`)
  // with a reference of the locator's own, replacing an earlier one. Null:
  // 0x80000046.
  oru::result_t Register(oru::iid_t iid, oru::IObject* service);
  void Unregister(oru::iid_t iid);
  // Releases every component, kept service object and registered locator (a
  // host breaks reference cycles this way).
  void Clear();
  // Releases the service objects the locator keeps for the module (steps 2
  // and 3), shared services included: what a host does when it stops, before
  // it asks whether the module may be unloaded. A later request makes them
  // again.
  void ReleaseKeptObjects();
  // The kept object of `clsid` when it was made already; never makes one.
  oru::objptr_t<oru::IObject> MadeService(oru::clsid_t clsid) const;

  // How the service manager makes the object of `clsid` (steps 2 and 3):
  // with the locator `make_locator` gives (the host locator when it is
  // empty), then handed to `prepare` before any caller gets it. A failure
  // of either is the request's answer, and nothing is kept. Clear forgets
  // the setups.
  struct ServiceClassSetup {
    std::function<oru::result_t(oru::IServiceLocator* host, oru::objptr_t<oru::IServiceLocator>* locator)>
        make_locator;
    std::function<oru::result_t(oru::IObject* object)> prepare;
  };
  void SetServiceClassSetup(oru::clsid_t clsid, ServiceClassSetup setup);

  // The module's class-id dispatch for the service manager; null (the
  // default) leaves step 2 out. Set before the module is asked for services,
  // cleared before it is unloaded.
  void SetModuleObjectFactory(ModuleObjectFactoryFn get_object_factory) noexcept;

  // IServiceLocatorRegistry
  oru::result_t Register(oru::IServiceLocator* locator) override;
  oru::result_t Unregister(oru::IServiceLocator* locator) override;
  // IUnusedServiceCollector: each kept service object but the shared
  // services of step 3 is probed by AddRef and Release; when Release answers
  // 1 (only the locator's reference left) it is released and forgotten, so a
  // later request makes it again.
  oru::result_t FreeUnusedServices() override;

  // IServiceManager: stored copies are written through at each update, so
  // the flush has nothing to write; it is counted.
  oru::result_t FlushServiceSettings() override;
  uint32_t FlushCount() const noexcept { return m_flushes.load(); }

  // --- settings of services (see above) ---

  // Slot 9. A null modifier: 0x80000046; the failure of making the service.
  oru::result_t UpdateServiceSettings(oru::clsid_t service_class_id, uint32_t initiator,
                                      IServiceSettingsModifier* modifier, uint32_t* revision) override;
  // Slot 4: stores a copy of `settings` for the service of that name and
  // hands it over, as an update does. 0x8000004C for a name not in the
  // table; 0x80000046 for null arguments or settings of another structure.
  oru::result_t SetServiceSettings(const char16_t* service_name,
                                   const oru::anydescrptr_holder_t<>* settings) override;
  // Slot 3: GetServiceSettings of the named row's class id.
  oru::result_t GetServiceSettings(const char16_t* service_name,
                                   const oru::anydescrptr_holder_t<>* settings) override;
  // Slot 6: no row 0x8000004C; the stored copy, else the row's defaults.
  oru::result_t GetServiceSettings(oru::clsid_t service_class_id,
                                   const oru::anydescrptr_holder_t<>* settings) override;
  // Where stored copies are kept (held); null keeps them in memory.
  void SetServiceSettingsStorage(oru::IStorageSet* storages);
  // Told of each stored change (slots 4 and 9) with the service's name and
  // the stored settings, on the writer's thread once the update lock is
  // left: a listener may read the settings again. Clear forgets it.
  using ServiceSettingsListener =
      std::function<void(const char16_t* service_name, const oru::anydescrptr_holder_t<>& settings)>;
  void SetServiceSettingsListener(ServiceSettingsListener listener);
  // While not 0, every settings update (slot 9) answers `failure`, nothing
  // stored or handed over; 0 ends it.
  void FailServiceSettingsUpdates(oru::result_t failure) noexcept { m_update_failure.store(failure); }

  // Slot 5: a copy of the named row's defaults, or the answer set for the
  // service by SetServiceDefaultConfigAnswer; 0x8000004C for a name not in
  // the table, 0x80000046 for null arguments.
  oru::result_t GetServiceDefaultConfig(const char16_t* service_name, ServiceDefaultConfig* config) override;
  // Slot 11: the table's services in table order; any `iid` but 0 lists
  // none of them (0x80000043).
  oru::result_t GetServiceList(oru::iid_t iid, ServiceList* services) override;
  // From now on slot 5 answers `answer` for the named service, nothing
  // copied; 0 gives the defaults again. Clear forgets the answers.
  void SetServiceDefaultConfigAnswer(const std::u16string& service_name, oru::result_t answer);
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  oru::result_t Reserved14() override { return oru::eNotImplemented; }
  oru::result_t Reserved15() override { return oru::eNotImplemented; }
  oru::result_t Reserved16() override { return oru::eNotImplemented; }
  oru::result_t Reserved17() override { return oru::eNotImplemented; }

  using oru::UncountedObjectImpl<oru::IServiceLocator, oru::IServiceLocatorRegistry, oru::IUnusedServiceCollector,
                                 IServiceManager>::RefCount;

 private:
  ServiceLocator() = default;
  ~ServiceLocator() override;

  // The module's new object of `clsid`; *from_dispatch tells whether a
  // failure is the dispatch's own answer.
  oru::result_t MakeObject(oru::clsid_t clsid, oru::objptr_t<oru::IObject>& object, bool* from_dispatch);
  // Step 2 for iid 0: the kept object, made on first request.
  oru::result_t GetServiceObject(oru::clsid_t clsid, void** out, bool* from_dispatch);
  // Step 3: the kept object of `clsid` asked for `iid`.
  oru::result_t GetSharedService(oru::iid_t iid, oru::clsid_t clsid, void** out, bool* from_dispatch);
  oru::result_t AskRegisteredLocators(oru::iid_t iid, oru::clsid_t clsid, void** out);

  // --- settings of services ---

  // An object of a service of the table just made gets the stored copy,
  // else the initial settings; failures are traced.
  void HandServiceSettings(const ServiceSettingsRow& row, oru::IObject* service);
  // 0 and the stored copy read into `settings` (a value of the row's
  // descriptor) with its revision; 1 when none is stored; else the failure.
  oru::result_t LoadServiceSettings(const ServiceSettingsRow& row, void* settings, uint32_t* revision);
  oru::result_t StoreServiceSettings(const ServiceSettingsRow& row, const void* settings, uint32_t revision);
  void TraceServiceSettings(uint32_t level, const ServiceSettingsRow& row, const char* what, oru::result_t rc);
  // Tells the listener of the stored `settings`; called without the update lock.
  void NotifyServiceSettings(const ServiceSettingsRow& row, const void* settings);

  mutable std::mutex m_mutex;
  std::condition_variable m_service_made;
  std::map<oru::iid_t, oru::objptr_t<oru::IObject>> m_services;
  std::map<oru::clsid_t, oru::objptr_t<oru::IObject>> m_kept;
  std::map<oru::clsid_t, uint32_t> m_making;  // class id -> thread making it
  std::map<oru::clsid_t, ServiceClassSetup> m_setups;
  std::vector<oru::objptr_t<oru::IServiceLocator>> m_locators;
  std::atomic<ModuleObjectFactoryFn> m_module_factory{nullptr};
  std::atomic<uint32_t> m_flushes{0};

  // --- settings of services ---
  struct StoredSettings {
    std::vector<uint8_t> bytes;
    uint32_t revision = 0;
  };
  std::recursive_mutex m_settings_update;
  std::atomic<oru::result_t> m_update_failure{0};
  ServiceSettingsListener m_settings_listener;                 // under m_mutex
  std::map<std::u16string, oru::result_t> m_default_config_answers;  // under m_mutex
  oru::objptr_t<oru::IStorageSet> m_settings_storage;           // under m_mutex
  std::map<oru::clsid_t, StoredSettings> m_settings_in_memory;  // under m_mutex, without a storage
};

// The locator of the component host: IAllocator (0x9CCA5603) over
// malloc/free, ITracer (0x6EF3329B) enabled up to `trace_level` (also the
// tracer configurator 0xFA0CE748) and the global registries 0x3E301F74 and
// 0x9F0EFFD8, besides its own registry and collector.
oru::objptr_t<ServiceLocator> CreateMinimalLocator(uint32_t trace_level = kDefaultTraceLevel,
                                                   TraceSink sink = &WriteTraceLineToStderr);

}  // namespace oru_host
