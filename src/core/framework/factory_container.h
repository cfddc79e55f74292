// The registry and factory of every logic of the business logic. The core
// makes one container per start, over its LogicContext; records are
// registered (RegisterLogic) and configurators attached before Start, which
// validates that every declared dependency is met exactly once and that the
// dependencies form no loop. After that the container answers interfaces,
// creates each logic on first demand and exactly once, hands service logics
// to the host's service manager, keeps one event dispatcher per events
// interface and creates an event's subscribers before the event is first
// fired; at shutdown it stops and releases the logics in two passes.
//
// Threading: registration and Start run on the core's starting thread; the
// rest may be called from any thread. The registration lock (re-entrant)
// guards the registration tables and the dispatchers; the creation lock
// guards the created, long-living and under-construction maps. Neither is
// held while a creator, a configurator, AcquireDependencies or OnStop runs,
// nor while the host is called.
//
// Finding a logic that exists takes no lock: Start publishes a table of
// every interface id (its unique implementer, its only publisher, its
// dispatcher), replaced whole under the registration lock by a later
// registration, and each registered class has a slot that shows the logic
// FindCreatedLogic would answer, set under the creation lock. A reader loads
// them within a section of LookupDomain(); whatever drops a reference a slot
// showed first clears the slot and waits for the sections (Synchronize).
// Anything the table cannot answer takes the way with the locks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/framework/events_dispatcher.h"
#include "core/framework/logic_context.h"
#include "core/framework/logic_registration.h"
#include "core/framework/read_domain.h"
#include "core/public/logic_interface.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace product_platform {

namespace factory_container {

// A class id without a factory entry: "Unknown logic (iid=0x%08X, clsid=0x%08X)".
class UnknownLogic : public std::logic_error {
 public:
  UnknownLogic(oru::iid_t iid, oru::clsid_t clsid);
  oru::iid_t iid() const noexcept { return m_iid; }
  oru::clsid_t clsid() const noexcept { return m_clsid; }

 private:
  oru::iid_t m_iid;
  oru::clsid_t m_clsid;
};

// A creation asked for once the product began to stop: "Product stopping".
class ProductStopping : public std::logic_error {
 public:
  ProductStopping();
};

}  // namespace factory_container

// The source file that the container's checks name.
inline constexpr const char* kFactoryContainerSource = "platform/source/platform/source/core/factory_container";

// The configuration provider a configuration pass would use; no logic
// implements it.
inline constexpr oru::iid_t kConfigurationProviderIid = 0x26745B50;

// Called once with the logic (or the interface asked for) right after the
// logic was created.
using LogicConfigurator = std::function<void(oru::IObject* object)>;

struct LogicFactoryEntry {
  LogicCreator creator;
  const char* displayName;
  LogicConfigurator configurator;  // empty until set
  oru::iid_t configuratorIid = 0;
};

class FactoryContainer {
 public:
  // Builds the tracer ("factory_container" in front of the tracer that the
  // context's locator gives; GetInterfaceException when there is none) and
  // keeps a count of the context.
  explicit FactoryContainer(LogicContext* context);
  // ReleaseAllLogics, then every logic and dispatcher is released.
  ~FactoryContainer();
  FactoryContainer(const FactoryContainer&) = delete;
  FactoryContainer& operator=(const FactoryContainer&) = delete;

  // --- registration and validation ---

  // Registers one record (mode 0 ordinary, 1 service). Throws
  // oru::CheckFailedException on a refusal; what was entered before stays.
  void RegisterLogic(uint32_t mode, const LogicRegistration* record);
  // Replaces the configurator of a registered class; an unknown class id is
  // ignored.
  void SetLogicConfigurator(oru::clsid_t clsid, LogicConfigurator configurator, oru::iid_t configurator_iid);
  // The configuration pass (nothing to apply in this product), then Validate.
  void Start();
  // Throws oru::CheckFailedException for the first unmet dependency or loop.
  void Validate() const;
  // The record's display name, else "clsid:" and 8 hex digits. UnknownLogic
  // for a class id without a factory entry.
  oru::string16_t LogicDisplayName(oru::clsid_t clsid) const;

  // --- lookup and creation ---

  // The business-logic service locator's entry: a dispatcher for a
  // subscription or firing id; else the logic that publishes `iid` (the
  // unique one for class id 0, else that class when it publishes `iid`),
  // answered by its QueryInterface. 0x80000001 when none publishes it,
  // 0x80000063 without a logic; exceptions become their result code, traced
  // at level 300. A null `out`: 0x80000046.
  oru::result_t GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) noexcept;
  // *out = the dispatcher of a subscription id, or of a firing id after the
  // event's subscribers were created (once). False when `requested` is
  // neither.
  bool GetEventsDispatcher(oru::iid_t requested, void** out);
  bool FindPublishedImplementer(oru::iid_t iid, oru::clsid_t& clsid) const;
  // Exclusive, then published, then service implementations: the first
  // table with exactly one implementer gives it.
  bool FindUniqueImplementer(oru::iid_t iid, oru::clsid_t& clsid) const;
  // False without a unique implementer. Else true, and *out = the logic
  // (iid 0) or its answer to QueryInterface(iid) (null when it has none).
  bool GetLogicInterface(oru::iid_t iid, void** out);
  // GetLogicInterface from the published table alone, for a caller within a
  // section of LookupDomain(): true with the answer when the unique
  // implementer exists; false (nothing done) when the way with the locks
  // must answer.
  bool GetPublishedLogicInterface(oru::iid_t iid, void** out) const;
  // The logic with a reference: one already made, a service logic from the
  // host's service manager (GetInterfaceException with iid 0 when the host
  // fails), or a new one.
  oru::objptr_t<oru::IObject> GetLogic(oru::clsid_t clsid);
  // Made on first demand, once; a second thread waits for the first. With an
  // override locator the creator gets a context holding it. Throws
  // ProductStopping once stopping, oru::CheckFailedException when the logic
  // asks for itself while being made, UnknownLogic without a factory entry,
  // and whatever the creator or configurator throws (nothing is entered).
  oru::objptr_t<ILogic> GetOrCreateLogic(oru::IServiceLocator* override_locator, oru::clsid_t clsid);
  // Created logics, then long-living ones; null when neither holds it.
  oru::objptr_t<oru::IObject> FindCreatedLogic(oru::clsid_t clsid) const;
  // Keeps `object` until the last release pass, replacing (and releasing) an
  // earlier object of that class id.
  void AddLongLivingLogic(oru::clsid_t clsid, oru::IObject* object);
  // GetLogic for every registered class. Exceptions pass on.
  void CreateAllLogics();
  // Whether the class id is registered as a service logic.
  bool IsServiceLogic(oru::clsid_t clsid) const;

  // --- stop ---

  // AcquireDependencies on every logic created so far; logics created from
  // now on get it right after creation.
  void AcquireAllDependencies();
  // The first release pass, run once: AcquireAllDependencies, no creation
  // from then on, then OnStop on every created logic and the container's
  // references to them dropped (long-living logics stay). A caller that
  // comes while the pass runs returns when it has ended.
  void ReleaseNotLongLivingLogics();
  // The last pass: OnStop on every long-living object that is a logic, and
  // the references dropped.
  void ReleaseAllLogics();

  // Creations (and subscriber loops) running now.
  uint32_t CreationsInProgress() const noexcept { return m_creations.load(std::memory_order_acquire); }
  LogicContext* context() const noexcept { return m_context.get(); }
  oru::ITracer* tracer() const noexcept { return m_tracer.get(); }

 private:
  struct DispatcherEntry {
    std::atomic<uint32_t> subscribersCreated{0};
    oru::objptr_t<EventsDispatcher> dispatcher;
  };
  class CreationCount;
  // What the lock-free lookups read of one registered class: the logic
  // FindCreatedLogic answers, or null.
  struct ClassSlot {
    explicit ClassSlot(oru::clsid_t id) noexcept : clsid(id) {}
    const oru::clsid_t clsid;
    std::atomic<oru::IObject*> object{nullptr};
  };
  struct LookupTable;
  class TableRepublisher;

  // The answer of GetInterface from the published table within a section;
  // false when the way with the locks must answer.
  bool GetPublishedInterface(oru::iid_t iid, oru::clsid_t clsid, void** out, oru::result_t* rc) const;
  // Under the registration lock: builds and publishes the table of the
  // current registrations (the one before stays until destruction, a
  // reader may still hold it); on failure no table, every lookup takes the
  // way with the locks.
  void RepublishTableLocked() noexcept;
  // Under the creation lock: the class's slot, made on first demand.
  ClassSlot& SlotLocked(oru::clsid_t clsid);
  // Under the creation lock: the slot (when there is one) shows what
  // FindCreatedLogic answers now.
  void RefreshSlotLocked(oru::clsid_t clsid) noexcept;
  oru::IObject* CreatedLogicLocked(oru::clsid_t clsid) const noexcept;

  void RegisterImplementation(std::multimap<oru::iid_t, oru::clsid_t>& table, oru::iid_t iid, oru::clsid_t clsid,
                              bool shared);
  void EnsureDispatcher(oru::iid_t subscription_iid);
  LogicFactoryEntry GetFactoryEntry(oru::clsid_t clsid) const;
  bool IsLongLiving(oru::clsid_t clsid) const;
  oru::objptr_t<ILogic> CreateLogic(oru::IServiceLocator* override_locator, oru::clsid_t clsid);
  // Under the creation lock; answers what it replaced.
  oru::objptr_t<oru::IObject> EnterLongLivingLocked(oru::clsid_t clsid, oru::objptr_t<oru::IObject> object);
  void CallHook(oru::IObject* object, void (ILogic::*hook)()) noexcept;
  void ReleasePass();

  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<LogicContext> m_context;

  mutable std::recursive_mutex m_registration_mutex;
  std::map<oru::clsid_t, const LogicRegistration*> m_records;
  std::map<oru::clsid_t, LogicFactoryEntry> m_factory_entries;
  std::multimap<oru::iid_t, oru::clsid_t> m_subscribers;
  std::multimap<oru::iid_t, oru::clsid_t> m_published;
  std::multimap<oru::iid_t, oru::clsid_t> m_exclusive;
  std::multimap<oru::iid_t, oru::clsid_t> m_service;
  std::set<oru::clsid_t> m_long_living_classes;  // values of published and service
  std::set<oru::clsid_t> m_service_classes;      // values of service

  std::atomic<uint32_t> m_creations{0};
  std::atomic<uint32_t> m_stopping{0};
  mutable std::mutex m_creation_mutex;
  std::condition_variable m_construction_ended;
  bool m_dependencies_acquired = false;
  std::map<oru::clsid_t, oru::objptr_t<ILogic>> m_created;
  std::map<oru::clsid_t, oru::objptr_t<oru::IObject>> m_long_living;
  std::map<oru::clsid_t, uint32_t> m_under_construction;  // class id -> creating thread

  // The first release pass is claimed once; later callers wait for its end.
  std::atomic<bool> m_release_pass_claimed{false};
  std::atomic<bool> m_release_pass_ended{false};
  std::atomic<uint32_t> m_release_pass_thread{0};

  std::map<oru::iid_t, DispatcherEntry> m_dispatchers;

  // Under the registration lock: whether Start asked for the table, and
  // every table built (the last is the current one).
  bool m_table_wanted = false;
  std::vector<std::unique_ptr<LookupTable>> m_tables;
  std::atomic<const LookupTable*> m_table{nullptr};
  std::map<oru::clsid_t, ClassSlot> m_slots;  // under the creation lock; nodes stay
};

// The sections of every lock-free logic lookup of the module: the
// container's slots and table and the core's reference to its container.
inline ReadDomain& LookupDomain() noexcept {
  static ReadDomain domain;
  return domain;
}

// The module's weak reference to the running core's container, read by the
// class-id dispatch. Publishing replaces the previous one.
void PublishModuleContainer(const std::shared_ptr<FactoryContainer>& container) noexcept;
std::shared_ptr<FactoryContainer> LockModuleContainer() noexcept;

}  // namespace product_platform
