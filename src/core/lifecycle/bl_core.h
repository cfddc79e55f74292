// BlCore: the one object through which the older framework starts and stops
// the business logic. The framework makes it as class (43, 34), gives it its
// task manager and its configuration object as properties, and calls Start,
// which builds, in order, the module tracer, the message dispatcher, the
// LogicContext, the factory container, the business-logic service locator
// registered with the host, the edition's registrations (the start hook),
// the life-cycle interfaces, the thread pool and the container's validation,
// then runs the life-cycle logic's Init. DestroyLogic (the framework's Stop
// or its release message) undoes it once, after every guarded call in flight
// has left. Between the two the core forwards the task manager's calls to the
// task-manager events logic and gives logics BlCore::CoreInterface.
//
// Memory: the core lives in a block of the framework's heap that begins with
// the framework head (core/bl_core_object.h) and the core's address; the
// framework frees it through primary slot 4.
//
// Threading: guarded task-manager calls may arrive on any thread at any time
// and are counted; DestroyLogic sets the stopping flag before it waits for
// them, so none gets through once it waits. The container and the held
// interfaces are read and replaced only under the core lock; a call that uses
// one holds its own reference for the call. GetLogicInterface finds a logic
// that exists without the lock, through the container's published table
// (factory_container.h). DestroyLogic runs at most once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/framework/bl_service_locator.h"
#include "core/framework/factory_container.h"
#include "core/framework/logic_context.h"
#include "core/framework/message_dispatcher.h"
#include "core/framework/thread_pool_impl.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/public/bl_core_object.h"
#include "core/public/core_interface.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "runtime/belvok_abi.h"
#include "runtime/objptr.h"
#include "runtime/prefix_tracer.h"

namespace bl_lib {

inline constexpr const char* kBlCoreSource = "tolvan/zad_platform/src/bl_lib/bl_core";

// Lines of the core's failed checks.
inline constexpr uint32_t kLineHostObjectsUnset = 239;
inline constexpr uint32_t kLineServiceLocatorFailed = 257;
inline constexpr uint32_t kLineLogicInterfaceNull = 365;
inline constexpr uint32_t kLineRegistryMissing = 388;
inline constexpr uint32_t kLineRegisterFailed = 389;
inline constexpr uint32_t kLineNoServiceLocator = 406;
inline constexpr uint32_t kLineUnregistryMissing = 409;
inline constexpr uint32_t kLineUnregisterFailed = 411;

// The answers of the task-manager client the core gives itself.
inline constexpr oru::result_t kTmNotHandledHere = static_cast<oru::result_t>(0x80027001);
inline constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);

// The older framework's message the core answers: the release of the
// business logic, and an id of the same class that it takes and ignores.
inline constexpr uint32_t kIgnoredMessageId = 0xFFFF2A50;

class BlCore;

// What the framework's heap holds: the head, then the core's address; the
// core follows at kCoreObjectOffset.
struct CoreBlock {
  belvok::FrameworkObjectHead head;
  BlCore* core;
};

class BlCore : public oru::detail::PrefixedTracerHolder, public ::BlCore::CoreInterface {
 public:
  // The core of a framework object, from its head or its reference.
  static BlCore* FromHead(belvok::FrameworkObjectHead* head) noexcept {
    return reinterpret_cast<CoreBlock*>(head)->core;
  }
  static BlCore* FromRef(belvok::ObjectRef* ref) noexcept { return FromHead(belvok::HeadOfRef(ref)); }

  // The framework's tables of every core: the primary table, and the
  // task-manager client table of the core's reference.
  static const belvok::Operation* PrimaryTable() noexcept;
  static const belvok::Operation* TaskManagerClientTable() noexcept;

  // --- the framework's object protocol ---

  // Builds everything, runs the start hook and the life-cycle logic's Init,
  // whose result it answers; an exception is traced and answered as the
  // framework's translation of its result code. Whatever was built stays
  // until DestroyLogic and the destructor.
  oru::result_t Start() noexcept;
  // The stop sequence, once; returns at once when the configuration object
  // was never set. Safe against a second caller on another thread.
  void DestroyLogic() noexcept;
  // Properties 0x23201000 and 0x23201001; 0x80000188 for any other id.
  oru::result_t AccessProperty(uint32_t id, belvok::PropertyBuffer* buffer) noexcept;

  // --- the task-manager client ---

  // The life-cycle logic's SetSettings / GetSettings, outside the guard, with
  // a reference held for the call; 0x80000040 without the interface.
  oru::result_t SetSettings(void* settings) noexcept;
  oru::result_t GetSettings(void* settings) noexcept;
  // The guarded forwards to the task-manager events logic's slots 3 to 7:
  // 0x80000063 once stopping, 0x80000040 without the interface, else its
  // answer (an exception: its translated result code).
  oru::result_t OnSettingsChanged(const char* profile, void* settings, uint32_t level, uint32_t kind,
                                  uint32_t extra) noexcept;
  oru::result_t GetStatistics(uint32_t unused, void* statistics) noexcept;
  oru::result_t OnRequest(uint32_t a, uint32_t b, uintptr_t c, uintptr_t d) noexcept;
  oru::result_t AskAction(void* task, uint32_t action, void* action_data, void* routing,
                          uint32_t* wait_for_ui) noexcept;
  oru::result_t FilterTaskMessage(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) noexcept;

  // --- BlCore::CoreInterface ---

  bool IsStopping() override;
  oru::result_t ForwardToSystem(uint32_t message_class, uint32_t message_id, belvok::ObjectRef* context, void* buffer,
                                uint32_t* buffer_length) override;
  belvok::ObjectRef* GetConfigurationObject() override;
  product_platform::ThreadPoolImpl** GetThreadPool(product_platform::ThreadPoolImpl** out) override;
  // Throws ProductStopping without a container, UnknownLogic(iid, 0) without
  // an implementer, oru::CheckFailedException (line 365) for a null answer.
  void GetLogicInterface(oru::iid_t iid, void** out) override;
  bool TryGetLogicInterface(oru::iid_t iid, void** out) override;
  // ProductStopping without a container.
  void AddExternalObject(oru::clsid_t clsid, oru::IObject* object) override;

  // A copy of the container reference, taken under the core lock; null once
  // DestroyLogic moved it out (or before Start made it).
  std::shared_ptr<product_platform::FactoryContainer> GetContainer() const;

  belvok::FrameworkObjectHead* head() const noexcept { return m_head; }
  // Calls in flight now.
  uint32_t CallsInFlight() const noexcept { return m_calls_in_flight.load(); }

  // Runs the destructor and gives the block back through the framework's
  // system table that was in place before the destructor ran.
  static oru::result_t DestroyAndFree(belvok::FrameworkObjectHead* head) noexcept;

  // The edition's start hook: registers the logics with the container and
  // attaches the edition's configurators. Failures are exceptions.
  virtual void StartHook() = 0;

  // Resets the reference's system table to the module's default and lets go
  // of everything still held.
  ~BlCore() override;

 protected:
  // Builds the tracer holder ("blCore") from the host locator that `parent`'s
  // system operation 62 answers for 0x20C000E7: a missing locator throws
  // oru::CheckFailedException, a missing tracer GetInterfaceException.
  BlCore(belvok::FrameworkObjectHead* head, belvok::ObjectRef* parent);

 private:
  class InFlightGuard;
  template <class Call>
  oru::result_t Guarded(Call&& call) noexcept;
  template <class I>
  oru::objptr_t<I> Held(const oru::objptr_t<I>& field) const;

  // The container's answer from its published table, within a section:
  // false when the way with the locks must answer.
  __attribute__((always_inline)) inline bool GetPublishedLogicInterface(oru::iid_t iid, void** out) const;
  oru::result_t CreateServiceLocator() noexcept;
  void UnregisterServiceLocator() noexcept;
  void FreeUnusedServices() noexcept;
  oru::result_t OnReleaseMessage(const product_platform::MessageArgs& args);

  belvok::FrameworkObjectHead* m_head;

  uintptr_t m_host_object_a = 0;
  oru::objptr_t<IProductSyncData> m_product_sync_data;
  uintptr_t m_host_object_b = 0;  // the configuration object
  oru::objptr_t<IProductLifeCycle> m_life_cycle;
  oru::objptr_t<IProductLifeCycleState> m_life_cycle_state;
  oru::objptr_t<ITmEvents> m_tm_events;
  oru::objptr_t<product_platform::ThreadPoolImpl> m_thread_pool;
  mutable std::mutex m_lock;  // the core lock: the container and the fields above
  std::shared_ptr<product_platform::FactoryContainer> m_container;
  // The same container for the lookups without a lock, read within a
  // section of product_platform::LookupDomain(); cleared, and the sections
  // waited for, before the core lets the container go.
  std::atomic<product_platform::FactoryContainer*> m_published_container{nullptr};
  product_platform::LogicContext* m_context = nullptr;  // one count
  oru::objptr_t<BlServiceLocator> m_service_locator;
  std::unique_ptr<product_platform::MessageDispatcher> m_dispatcher;
  std::vector<std::shared_ptr<product_platform::MessageConnection>> m_connections;
  std::atomic<uint8_t> m_destroy_once{0};
  std::atomic<uint32_t> m_calls_in_flight{0};
  std::atomic<uint32_t> m_stopping{0};
};

// Where the core object begins within its block.
inline constexpr size_t kCoreObjectOffset =
    (sizeof(CoreBlock) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

// Makes a core of class T in a block of `parent`'s heap: T(head, parent)
// constructed at kCoreObjectOffset, the tables set. Null when the heap gives
// no block or construction throws (traced through the host locator's tracer
// when there is one; the block is given back).
template <class T>
void* CreateCoreObject(belvok::ObjectRef* parent) noexcept;

namespace detail {
using CoreConstructor = BlCore* (*)(void* where, belvok::FrameworkObjectHead* head, belvok::ObjectRef* parent);
void* CreateCoreObject(belvok::ObjectRef* parent, size_t size, CoreConstructor construct) noexcept;
}  // namespace detail

template <class T>
void* CreateCoreObject(belvok::ObjectRef* parent) noexcept {
  return detail::CreateCoreObject(parent, kCoreObjectOffset + sizeof(T),
                                  [](void* where, belvok::FrameworkObjectHead* head, belvok::ObjectRef* p) -> BlCore* {
                                    return ::new (where) T(head, p);
                                  });
}

}  // namespace bl_lib
