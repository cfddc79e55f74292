/*
 * Builds the core inside a block from the framework's heap, exposes it through two hand-filled
 * function tables, and starts and stops the logics behind it. CreateCoreObject makes the block,
 * AccessProperty takes in the host objects that Start requires, and DestroyLogic takes everything
 * down once. m_lock guards the container and the held interfaces; callers copy a reference out
 * through GetContainer or Held and make their call without the lock. Lookups first try
 * m_published_container without a lock, so code that replaces or clears it must call Synchronize
 * before the old container may go.
 */
#include "core/lifecycle/bl_core.h"

#include <array>
#include <cstring>
#include <thread>
#include <utility>

#include "core/framework/logic_registration.h"
#include "core/public/host_services.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace bl_lib {

namespace {

using belvok::FrameworkObjectHead;
using belvok::ObjectRef;
using oru::result_t;
using product_platform::FactoryContainer;

constexpr result_t kUnknownProperty = static_cast<result_t>(0x80000188);
constexpr uint32_t kLevelInfo = 700;
constexpr uint32_t kLevelWarning = 500;

// The core whose container RegisterLogics finds: the one started last.
std::atomic<BlCore*> g_running_core{nullptr};

// Null has two causes: no core is registered, or the registered one has no container, as after
// DestroyLogic.
std::shared_ptr<FactoryContainer> RunningCoreContainer() {
  BlCore* core = g_running_core.load(std::memory_order_acquire);
  return core != nullptr ? core->GetContainer() : nullptr;
}

// A null parent gives null instead of an exception, and the pointer comes back without a reference
// added here; CheckedHostLocator shares it to hold one.
oru::IServiceLocator* HostLocatorOf(ObjectRef* parent) noexcept {
  if (parent == nullptr) return nullptr;
  auto get = belvok::SystemOperation<belvok::GetHostInterfaceOp>(parent, belvok::kOpGetHostInterface);
  return static_cast<oru::IServiceLocator*>(get(belvok::SystemOf(parent), belvok::kHostServiceLocatorId));
}

oru::objptr_t<oru::IServiceLocator> CheckedHostLocator(ObjectRef* parent) {
  oru::IServiceLocator* locator = HostLocatorOf(parent);
  // Thrown while the core is being constructed, this reaches the handler in CreateCoreObject,
  // which frees the block and returns null.
  if (locator == nullptr) throw oru::CheckFailedException(kBlCoreSource, 0);
  return oru::objptr_t<oru::IServiceLocator>::share(locator);
}

oru::objptr_t<oru::ITracer> PrefixedCoreTracer(oru::IServiceLocator* locator) {
  const oru::objptr_t<oru::ITracer> host = oru::GetInterfaceChecked<oru::ITracer>(locator);
  return oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(host.get(), "blCore"));
}

template <class Fn>
belvok::Operation AsOperation(Fn function) noexcept {
  // The cast drops the signature, so the compiler cannot check that a function fits its slot. Its
  // parameters must match what the framework passes for that position.
  return reinterpret_cast<belvok::Operation>(function);
}

// ---- primary table ----

result_t AnswerZero(FrameworkObjectHead*) { return oru::sOk; }

result_t PrimaryStart(FrameworkObjectHead* self) { return BlCore::FromHead(self)->Start(); }

result_t PrimaryStop(FrameworkObjectHead* self) {
  BlCore::FromHead(self)->DestroyLogic();
  return oru::sOk;
}

result_t PrimaryDestroyAndFree(FrameworkObjectHead* self) { return BlCore::DestroyAndFree(self); }

result_t PrimaryAccessProperty(FrameworkObjectHead* self, uint32_t id, belvok::PropertyBuffer* buffer) {
  return BlCore::FromHead(self)->AccessProperty(id, buffer);
}

// The block is the framework's: a deleting call gives it back to the
// framework's heap, as DestroyAndFree does.
result_t PrimaryDelete(FrameworkObjectHead* self, uint32_t flags) {
  // Only bit 0 counts: flags 1 or 3 destroy and free, while 0 or 2 run the destructor and leave
  // the block to the caller.
  if ((flags & 1) != 0) return BlCore::DestroyAndFree(self);
  BlCore::FromHead(self)->~BlCore();
  return oru::sOk;
}

result_t PrimaryStartHook(FrameworkObjectHead* self) {
  BlCore* core = BlCore::FromHead(self);
  // StartHook may throw, and the caller sits behind a plain function table, so the exception
  // becomes a result code here. Start calls the hook directly and relies on its own handler.
  return oru::CallAtBoundary(core->tracer(), nullptr, [&] {
    core->StartHook();
    return oru::sOk;
  });
}

// ---- task-manager client table ----

result_t TmSetSettings(ObjectRef* self, void* settings) { return BlCore::FromRef(self)->SetSettings(settings); }
result_t TmGetSettings(ObjectRef* self, void* settings) { return BlCore::FromRef(self)->GetSettings(settings); }
result_t TmSettingsChanged(ObjectRef* self, const char* profile, void* settings, uint32_t level, uint32_t kind,
                           uint32_t extra) {
  return BlCore::FromRef(self)->OnSettingsChanged(profile, settings, level, kind, extra);
}
result_t TmGetStatistics(ObjectRef* self, uint32_t unused, void* statistics) {
  return BlCore::FromRef(self)->GetStatistics(unused, statistics);
}
result_t TmRequest(ObjectRef* self, uint32_t a, uint32_t b, uintptr_t c, uintptr_t d) {
  return BlCore::FromRef(self)->OnRequest(a, b, c, d);
}
result_t TmAskAction(ObjectRef* self, void* task, uint32_t action, void* action_data, void* routing,
                     uint32_t* wait_for_ui) {
  return BlCore::FromRef(self)->AskAction(task, action, action_data, routing, wait_for_ui);
}
result_t TmFilterTaskMessage(ObjectRef* self, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return BlCore::FromRef(self)->FilterTaskMessage(a, b, c, d, e);
}
result_t TmNotHandled(ObjectRef*) { return kTmNotHandledHere; }
result_t TmNotImplemented(ObjectRef*) { return oru::eNotImplemented; }

}  // namespace

// ---- tables --------------------------------------------------------------

const belvok::Operation* BlCore::PrimaryTable() noexcept {
  // The position in the array is the slot the caller uses, so entries must not be reordered: Start
  // is slot 1, Stop slot 2, AccessProperty slot 7. The table is static because block heads keep a
  // pointer to it.
  static const std::array<belvok::Operation, belvok::kCorePrimarySlots> table = {
      AsOperation(&AnswerZero),       AsOperation(&PrimaryStart),          AsOperation(&PrimaryStop),
      AsOperation(&AnswerZero),       AsOperation(&PrimaryDestroyAndFree), AsOperation(&AnswerZero),
      AsOperation(&AnswerZero),       AsOperation(&PrimaryAccessProperty), AsOperation(&PrimaryDelete),
      AsOperation(&PrimaryStartHook),
  };
  return table.data();
}

const belvok::Operation* BlCore::TaskManagerClientTable() noexcept {
  // Here too the order is the contract, and related calls are not neighbours: SetSettings is slot
  // 0 and GetSettings slot 10. Slots 2, 4 and 6 answer kTmNotHandledHere.
  static const std::array<belvok::Operation, belvok::kTaskManagerClientSlots> table = {
      AsOperation(&TmSetSettings),       AsOperation(&TmSettingsChanged), AsOperation(&TmNotHandled),
      AsOperation(&TmGetStatistics),     AsOperation(&TmNotHandled),      AsOperation(&TmRequest),
      AsOperation(&TmNotHandled),        AsOperation(&TmAskAction),       AsOperation(&TmNotImplemented),
      AsOperation(&TmFilterTaskMessage), AsOperation(&TmGetSettings),
  };
  return table.data();
}

// ---- life -----------------------------------------------------------------

BlCore::BlCore(FrameworkObjectHead* head, ObjectRef* parent)
    : PrefixedTracerHolder(PrefixedCoreTracer(HostLocatorOf(parent)), CheckedHostLocator(parent)), m_head(head) {}

BlCore::~BlCore() {
  oru::detail::GetModuleTracerHolder().reset();
  BlCore* self = this;
  // Clears the global only if it still names this core; a core started later stays registered.
  g_running_core.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  // The handlers capture this core, so they are disconnected before anything they could use is
  // released.
  for (const auto& connection : m_connections) connection->Disconnect();
  m_connections.clear();
  m_dispatcher.reset();
  m_service_locator.reset();
  if (m_context != nullptr) {
    m_context->Release();
    m_context = nullptr;
  }
  // A non-null result means DestroyLogic has not withdrawn the container, so readers inside a
  // lookup must be waited for before m_container is reset below. After DestroyLogic the pointer is
  // already null and the wait is skipped.
  if (m_published_container.exchange(nullptr, std::memory_order_seq_cst) != nullptr) {
    product_platform::LookupDomain().Synchronize();
  }
  m_container.reset();
  m_thread_pool.reset();
  m_tm_events.reset();
  m_life_cycle_state.reset();
  m_life_cycle.reset();
  m_product_sync_data.reset();
  m_head->ref.system_table = bv_oru::DefaultSystemTable();
}

result_t BlCore::DestroyAndFree(FrameworkObjectHead* head) noexcept {
  // The destructor puts the default system table into the head, but the block must go back through
  // the table in force on entry. It is saved here and restored before the free; the head lies
  // outside the core object, so it can still be used after the destructor.
  const belvok::Operation* system = head->ref.system_table;
  FromHead(head)->~BlCore();
  head->ref.system_table = system;
  auto free_block = belvok::SystemOperation<belvok::FreeOp>(&head->ref, belvok::kOpFree);
  free_block(belvok::SystemOf(&head->ref), head);
  return oru::sOk;
}

namespace detail {

void* CreateCoreObject(ObjectRef* parent, size_t size, CoreConstructor construct) noexcept {
  // The allocator takes a 32-bit size. Without this check the cast below would cut 0x100000010
  // down to 0x10 and the block would be far too small.
  if (parent == nullptr || size > UINT32_MAX) return nullptr;
  void* block = nullptr;
  auto alloc = belvok::SystemOperation<belvok::AllocOp>(parent, belvok::kOpAlloc);
  if (alloc(belvok::SystemOf(parent), &block, static_cast<uint32_t>(size)) < 0 || block == nullptr) return nullptr;
  // Whatever the code below does not write stays zero.
  std::memset(block, 0, size);
  auto* core_block = static_cast<CoreBlock*>(block);
  FrameworkObjectHead* head = &core_block->head;
  // The head gets its tables before construct runs, because the core's constructor already
  // receives that head.
  head->primary_table = BlCore::PrimaryTable();
  head->ref.object_table = BlCore::TaskManagerClientTable();
  head->ref.system_table = bv_oru::DefaultSystemTable();
  try {
    // The core object starts kCoreObjectOffset bytes into the block, behind the head, and its
    // address is kept in the block.
    core_block->core = construct(static_cast<char*>(block) + kCoreObjectOffset, head, parent);
    return block;
  } catch (...) {
    // No core exists yet and so no tracer of its own, which is why the exception is reported
    // through the parent's locator. Control then falls through to the free, made through the same
    // parent that allocated the block.
    oru::ManageExceptionWithLocator(HostLocatorOf(parent), oru::kObjectConstructionContext);
  }
  auto free_block = belvok::SystemOperation<belvok::FreeOp>(parent, belvok::kOpFree);
  free_block(belvok::SystemOf(parent), block);
  return nullptr;
}

}  // namespace detail

// ---- start ----------------------------------------------------------------

result_t BlCore::Start() noexcept {
  // An exception from any step below ends as an error code. Nothing is rolled back here: what was
  // already built stays until DestroyLogic or the destructor takes it down.
  try {
    // Both fields are filled through AccessProperty, so the framework has to set those properties
    // before it calls Start.
    if (m_host_object_a == 0 || m_host_object_b == 0) {
      throw oru::CheckFailedException(kBlCoreSource, kLineHostObjectsUnset);
    }
    {
      oru::ITracer* host_tracer = nullptr;
      // A host without a tracer does not stop the start; the module tracer then stays as it was.
      if (oru::GetInterface<oru::ITracer>(locator(), &host_tracer) >= 0) {
        oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>(host_tracer);
      }
    }

    auto* configuration = reinterpret_cast<ObjectRef*>(m_host_object_b);
    m_dispatcher = std::make_unique<product_platform::MessageDispatcher>(configuration);
    for (uint32_t id : {product_platform::message_dispatcher::kReleaseId, kIgnoredMessageId}) {
      product_platform::MessageHandler handler = [this, id](const product_platform::MessageArgs& args) {
        // The connection is made for a message class, not for one id, so each handler sorts out
        // its own id. The one for kIgnoredMessageId only answers sOk.
        if (args.message_id != id) return oru::sOk;
        return id == product_platform::message_dispatcher::kReleaseId ? OnReleaseMessage(args) : oru::sOk;
      };
      m_connections.push_back(bv_oru::CallWithBelvokRoot(*m_dispatcher, product_platform::message_dispatcher::kListener,
                                                         product_platform::message_dispatcher::kGivenTarget,
                                                         product_platform::message_dispatcher::kReleaseClass,
                                                         std::move(handler), product_platform::TrackedPtr()));
    }

    const oru::objptr_t<IEnvironment> environment = oru::GetInterfaceChecked<IEnvironment>(locator());
    // m_context is a raw pointer that owns one reference, so a context left by an earlier Start is
    // given back before it is overwritten.
    if (m_context != nullptr) m_context->Release();
    m_context = product_platform::LogicContext::Create(this, locator(), m_dispatcher.get(), environment.get());

    auto container = std::make_shared<FactoryContainer>(m_context);
    std::shared_ptr<FactoryContainer> replaced;
    {
      std::lock_guard lock(m_lock);
      // The owning and the published pointer change under one lock, so they name the same
      // container. The old one is moved out so that its release happens after the lock is dropped
      // and the readers are gone.
      replaced = std::exchange(m_container, container);
      m_published_container.store(container.get(), std::memory_order_seq_cst);
    }
    // A lookup may still read the one before through the published pointer.
    if (replaced) product_platform::LookupDomain().Synchronize();
    replaced.reset();
    product_platform::PublishModuleContainer(container);
    container.reset();
    // Stored before the source is installed, so that RunningCoreContainer finds this core from its
    // first call.
    g_running_core.store(this, std::memory_order_release);
    SetContainerSource(&RunningCoreContainer);

    // CreateServiceLocator handles its own exceptions and returns a code; throwing again sends the
    // failure out through the common handler below.
    const result_t located = CreateServiceLocator();
    if (located < 0) throw oru::CheckResultFailedException(kBlCoreSource, kLineServiceLocatorFailed, located);

    StartHook();

    void* raw = nullptr;
    GetLogicInterface(IProductSyncData::iid, &raw);
    {
      // held takes over the reference in raw, which leaves raw free for the next lookup.
      // GetLogicInterface throws instead of returning null, so the pointer is valid here.
      oru::objptr_t<IProductSyncData> held(static_cast<IProductSyncData*>(raw));
      std::lock_guard lock(m_lock);
      m_product_sync_data = std::move(held);
    }
    GetLogicInterface(IProductLifeCycleState::iid, &raw);
    {
      oru::objptr_t<IProductLifeCycleState> held(static_cast<IProductLifeCycleState*>(raw));
      std::lock_guard lock(m_lock);
      m_life_cycle_state = std::move(held);
    }

    {
      // The pool is made before the container starts, so logics can already get it from
      // GetThreadPool while they start.
      oru::objptr_t<product_platform::ThreadPoolImpl> pool = product_platform::ThreadPoolImpl::Create(locator());
      std::lock_guard lock(m_lock);
      m_thread_pool = std::move(pool);
    }

    GetContainer()->Start();

    GetLogicInterface(IProductLifeCycle::iid, &raw);
    {
      oru::objptr_t<IProductLifeCycle> held(static_cast<IProductLifeCycle*>(raw));
      std::lock_guard lock(m_lock);
      m_life_cycle = std::move(held);
    }
    // Until this interface is stored, the task-manager calls that go through Guarded are answered
    // eUnexpected.
    GetLogicInterface(ITmEvents::iid, &raw);
    {
      oru::objptr_t<ITmEvents> held(static_cast<ITmEvents*>(raw));
      std::lock_guard lock(m_lock);
      m_tm_events = std::move(held);
    }

    // The local reference keeps the object alive through Init even if a stop on another thread
    // empties the field. Init also runs without m_lock, so it may call back into the core.
    const oru::objptr_t<IProductLifeCycle> life_cycle = Held(m_life_cycle);
    return life_cycle->Init(GetContainer());
  } catch (...) {
    return bv_oru::OruResultToBelvokError(oru::ManageException(tracer(), nullptr));
  }
}

result_t BlCore::CreateServiceLocator() noexcept {
  try {
    oru::objptr_t<BlServiceLocator> service_locator = BlServiceLocator::Create(locator(), GetContainer());
    oru::IServiceLocatorRegistry* raw = nullptr;
    result_t rc = oru::GetInterface<oru::IServiceLocatorRegistry>(locator(), &raw);
    if (rc < 0) throw oru::CheckResultFailedException(kBlCoreSource, kLineRegistryMissing, rc);
    const oru::objptr_t<oru::IServiceLocatorRegistry> registry(raw);
    rc = registry->Register(service_locator.get());
    if (rc < 0) throw oru::CheckResultFailedException(kBlCoreSource, kLineRegisterFailed, rc);
    // Stored only once the registration has succeeded, so a non-null m_service_locator means there
    // is something to unregister.
    m_service_locator = std::move(service_locator);
    return oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), nullptr);
  }
}

// ---- stop -----------------------------------------------------------------

oru::result_t BlCore::OnReleaseMessage(const product_platform::MessageArgs&) {
  DestroyLogic();
  return oru::sOk;
}

// The order matters: the life cycle stops and the pool drains while the logics still exist, then
// new calls are shut out, and only then are the logics released.
void BlCore::DestroyLogic() noexcept {
  uint8_t expected = 0;
  // The primary table's Stop and the release message both lead here. The first caller does the
  // work; a later one returns at once, perhaps before the first has finished.
  if (!m_destroy_once.compare_exchange_strong(expected, 1)) return;
  // Start builds nothing while this is 0.
  if (m_host_object_b == 0) return;

  if (const oru::objptr_t<IProductLifeCycle> life_cycle = Held(m_life_cycle)) {
    // The boundary turns an exception into a result, so a failing Stop does not keep the remaining
    // steps from running.
    oru::CallAtBoundary(tracer(), nullptr, [&] { return life_cycle->Stop(); });
  }
  if (const oru::objptr_t<product_platform::ThreadPoolImpl> pool = Held(m_thread_pool)) pool->Stop();

  // Guarded counts itself in before it reads this flag, so a call either sees the flag and backs
  // out or is seen by the loop below. Once the loop ends, no call still uses the interfaces
  // through Guarded.
  m_stopping.exchange(1);
  while (m_calls_in_flight.load() != 0) std::this_thread::yield();

  // Done before the logics are released, so that the host's registry no longer leads to them.
  UnregisterServiceLocator();

  if (const std::shared_ptr<FactoryContainer> container = GetContainer()) {
    oru::CallAtBoundary(tracer(), nullptr, [&] {
      // The first of two release steps. The container is still published here, so logics being
      // released can still look up others.
      container->ReleaseNotLongLivingLogics();
      return oru::sOk;
    });
  }
  std::shared_ptr<FactoryContainer> moved;
  {
    std::lock_guard lock(m_lock);
    // From here on GetContainer returns null, and a lookup through GetLogicInterface throws
    // ProductStopping.
    moved = std::move(m_container);
    m_container.reset();
    m_published_container.store(nullptr, std::memory_order_seq_cst);
  }
  // A lookup may still read the container through the published pointer.
  product_platform::LookupDomain().Synchronize();
  if (moved) {
    oru::CallAtBoundary(tracer(), nullptr, [&] {
      // Other holders may still have a shared_ptr to this container, so dropping ours need not
      // destroy it; the logics are therefore released explicitly.
      moved->ReleaseAllLogics();
      return oru::sOk;
    });
    moved.reset();
  }

  // Comes after the logics are released, so that services only they were holding can count as
  // unused.
  FreeUnusedServices();

  for (const auto& connection : m_connections) connection->Disconnect();
  m_connections.clear();
  // DestroyLogic may be running inside one of this dispatcher's handlers, through
  // OnReleaseMessage. It is therefore only stopped here; the destructor frees it.
  if (m_dispatcher) m_dispatcher->Stop();

  // Released outside the lock: a logic's last release may call back into
  // the core.
  oru::objptr_t<product_platform::ThreadPoolImpl> pool;
  oru::objptr_t<IProductLifeCycleState> state;
  oru::objptr_t<ITmEvents> tm_events;
  oru::objptr_t<IProductLifeCycle> life_cycle;
  oru::objptr_t<IProductSyncData> sync_data;
  {
    // Moving the fields out in one locked step leaves them empty, so Held returns null from now
    // on.
    std::lock_guard lock(m_lock);
    pool = std::move(m_thread_pool);
    state = std::move(m_life_cycle_state);
    tm_events = std::move(m_tm_events);
    life_cycle = std::move(m_life_cycle);
    sync_data = std::move(m_product_sync_data);
  }
  // The explicit resets fix the order. Left to the end of the scope, the locals would go the other
  // way round, sync_data first and pool last.
  pool.reset();
  state.reset();
  tm_events.reset();
  life_cycle.reset();
  sync_data.reset();

  ORU_TRACE(tracer(), kLevelInfo, << "BlCore::DestroyLogic finished");
}

void BlCore::UnregisterServiceLocator() noexcept {
  ORU_TRACE(tracer(), kLevelInfo, << "Unregister service locator");
  try {
    // Reached when Start failed before the registration or never ran. The handler below traces it
    // and the stop goes on.
    if (!m_service_locator) throw oru::CheckFailedException(kBlCoreSource, kLineNoServiceLocator);
    oru::IServiceLocatorRegistry* raw = nullptr;
    result_t rc = oru::GetInterface<oru::IServiceLocatorRegistry>(locator(), &raw);
    if (rc < 0) throw oru::CheckResultFailedException(kBlCoreSource, kLineUnregistryMissing, rc);
    const oru::objptr_t<oru::IServiceLocatorRegistry> registry(raw);
    rc = registry->Unregister(m_service_locator.get());
    if (rc < 0) throw oru::CheckResultFailedException(kBlCoreSource, kLineUnregisterFailed, rc);
    // When the registry is missing or refuses, this line is not reached and the reference stays
    // until the destructor.
    m_service_locator.reset();
  } catch (...) {
    oru::ManageException(tracer(), nullptr);
  }
}

void BlCore::FreeUnusedServices() noexcept {
  ORU_TRACE(tracer(), kLevelInfo, << "Before FreeUnusedServices");
  oru::IUnusedServiceCollector* raw = nullptr;
  const result_t rc = oru::GetInterface<oru::IUnusedServiceCollector>(locator(), &raw);
  if (rc < 0 || raw == nullptr) {
    // A success code with a null pointer is traced as eUnexpected, because the code itself would
    // not show an error.
    ORU_TRACE(tracer(), kLevelWarning, << "Cannot get IUnusedServiceCollector, err = "
                                       << oru::detail::MakeResultFormatter(rc < 0 ? rc : oru::eUnexpected));
    return;
  }
  const oru::objptr_t<oru::IUnusedServiceCollector> collector(raw);
  oru::CallAtBoundary(tracer(), nullptr, [&] {
    collector->FreeUnusedServices();
    return oru::sOk;
  });
}

// ---- properties -----------------------------------------------------------

result_t BlCore::AccessProperty(uint32_t id, belvok::PropertyBuffer* buffer) noexcept {
  if (buffer == nullptr) return oru::eInvalidArgument;
  switch (id) {
    case belvok::kPropertyHostObjectA:
      return buffer->Exchange(m_host_object_a);
    // This is the object Start hands to the dispatcher and GetConfigurationObject returns.
    case belvok::kPropertyConfigurationObject:
      return buffer->Exchange(m_host_object_b);
    default:
      return kUnknownProperty;
  }
}

// ---- task-manager client --------------------------------------------------

template <class I>
oru::objptr_t<I> BlCore::Held(const oru::objptr_t<I>& field) const {
  // Reading the field and adding the reference must be one step under the lock. Otherwise
  // DestroyLogic could empty the field and release the object between the two.
  std::lock_guard lock(m_lock);
  return oru::objptr_t<I>::share(field.get());
}

// Counting out in the destructor covers each way of leaving Guarded. A count left behind would
// keep DestroyLogic waiting forever.
class BlCore::InFlightGuard {
 public:
  explicit InFlightGuard(std::atomic<uint32_t>& counter) noexcept : m_counter(counter) { m_counter.fetch_add(1); }
  ~InFlightGuard() { m_counter.fetch_sub(1); }
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;

 private:
  std::atomic<uint32_t>& m_counter;
};

template <class Call>
result_t BlCore::Guarded(Call&& call) noexcept {
  // Must come before the check of m_stopping. If the check came first, DestroyLogic could set the
  // flag and find the count at 0 between the two steps, and this call would run on during the
  // teardown. The guard is also destroyed last, after the reference to tm_events.
  const InFlightGuard guard(m_calls_in_flight);
  if (m_stopping.load() != 0) return kNotReady;
  try {
    const oru::objptr_t<ITmEvents> tm_events = Held(m_tm_events);
    if (!tm_events) return oru::eUnexpected;
    return call(tm_events.get());
  } catch (...) {
    return bv_oru::OruResultToBelvokError(oru::ManageException(tracer(), nullptr));
  }
}

result_t BlCore::SetSettings(void* settings) noexcept {
  try {
    // The settings calls do not pass through Guarded: they are not counted and m_stopping does not
    // refuse them. The reference taken here keeps the life cycle alive for the call, and once
    // DestroyLogic has emptied the field the answer is eUnexpected.
    const oru::objptr_t<IProductLifeCycle> life_cycle = Held(m_life_cycle);
    if (!life_cycle) return oru::eUnexpected;
    return life_cycle->SetSettings(static_cast<const cSerializable*>(settings));
  } catch (...) {
    return bv_oru::OruResultToBelvokError(oru::ManageException(tracer(), nullptr));
  }
}

result_t BlCore::GetSettings(void* settings) noexcept {
  try {
    const oru::objptr_t<IProductLifeCycle> life_cycle = Held(m_life_cycle);
    if (!life_cycle) return oru::eUnexpected;
    return life_cycle->GetSettings(static_cast<cSerializable*>(settings));
  } catch (...) {
    return bv_oru::OruResultToBelvokError(oru::ManageException(tracer(), nullptr));
  }
}

result_t BlCore::OnSettingsChanged(const char* profile, void* settings, uint32_t level, uint32_t kind,
                                   uint32_t extra) noexcept {
  return Guarded([&](ITmEvents* events) {
    return events->OnSettingsChanged(profile, static_cast<cSerializable*>(settings), level, kind, extra);
  });
}

result_t BlCore::GetStatistics(uint32_t unused, void* statistics) noexcept {
  return Guarded(
      [&](ITmEvents* events) { return events->GetStatistics(unused, static_cast<cSerializable*>(statistics)); });
}

result_t BlCore::OnRequest(uint32_t a, uint32_t b, uintptr_t c, uintptr_t d) noexcept {
  return Guarded([&](ITmEvents* events) { return events->OnRequest(a, b, c, d); });
}

result_t BlCore::AskAction(void* task, uint32_t action, void* action_data, void* routing,
                           uint32_t* wait_for_ui) noexcept {
  return Guarded([&](ITmEvents* events) {
    return events->AskAction(task, action, static_cast<cSerializable*>(action_data), routing, wait_for_ui);
  });
}

result_t BlCore::FilterTaskMessage(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) noexcept {
  return Guarded([&](ITmEvents* events) { return events->FilterTaskMessage(a, b, c, d, e); });
}

// ---- BlCore::CoreInterface ------------------------------------------------

bool BlCore::IsStopping() {
  // True from the first step of DestroyLogic, before the life cycle is stopped, so
  // PipelineLogic::PostTask already refuses work by then. Before that, the life-cycle state
  // decides, and without one the answer is false.
  if (m_destroy_once.load() != 0) return true;
  const oru::objptr_t<IProductLifeCycleState> state = Held(m_life_cycle_state);
  return state && state->IsStopping();
}

result_t BlCore::ForwardToSystem(uint32_t message_class, uint32_t message_id, ObjectRef* context, void* buffer,
                                 uint32_t* buffer_length) {
  // The system table is read from the head on each call, so a table put there after construction
  // is the one used.
  auto send = belvok::SystemOperation<belvok::SendSystemMessageOp>(&m_head->ref, belvok::kOpSendSystemMessage);
  return send(belvok::SystemOf(&m_head->ref), message_class, message_id, context, buffer, buffer_length);
}

ObjectRef* BlCore::GetConfigurationObject() { return reinterpret_cast<ObjectRef*>(m_host_object_b); }

// The caller receives a reference of its own and must release it. The pointer is null before Start
// has made the pool and after DestroyLogic has taken it away.
product_platform::ThreadPoolImpl** BlCore::GetThreadPool(product_platform::ThreadPoolImpl** out) {
  *out = Held(m_thread_pool).detach();
  return out;
}

std::shared_ptr<FactoryContainer> BlCore::GetContainer() const {
  std::lock_guard lock(m_lock);
  // The copy is made under the lock and keeps the container alive for the caller, even if
  // DestroyLogic takes it out of the core meanwhile.
  return m_container;
}

bool BlCore::GetPublishedLogicInterface(oru::iid_t iid, void** out) const {
  // The raw pointer is good only while this section is open, so the whole lookup runs inside it.
  // False means no container or no published entry, and callers then take the locked path.
  const product_platform::ReadDomain::Section section(product_platform::LookupDomain());
  const FactoryContainer* container = m_published_container.load(std::memory_order_seq_cst);
  return container != nullptr && container->GetPublishedLogicInterface(iid, out);
}

void BlCore::GetLogicInterface(oru::iid_t iid, void** out) {
  *out = nullptr;
  if (GetPublishedLogicInterface(iid, out)) {
    if (*out == nullptr) throw oru::CheckFailedException(kBlCoreSource, kLineLogicInterfaceNull);
    return;
  }
  // The slower path tells three failures apart: no container throws ProductStopping, an id the
  // container does not know throws UnknownLogic, and a known id with a null interface fails the
  // check at the end.
  const std::shared_ptr<FactoryContainer> container = GetContainer();
  if (!container) throw product_platform::factory_container::ProductStopping();
  if (!container->GetLogicInterface(iid, out)) throw product_platform::factory_container::UnknownLogic(iid, 0);
  if (*out == nullptr) throw oru::CheckFailedException(kBlCoreSource, kLineLogicInterfaceNull);
}

bool BlCore::TryGetLogicInterface(oru::iid_t iid, void** out) {
  *out = nullptr;
  try {
    if (GetPublishedLogicInterface(iid, out)) return *out != nullptr;
    const std::shared_ptr<FactoryContainer> container = GetContainer();
    if (!container) return false;
    return container->GetLogicInterface(iid, out) && *out != nullptr;
  } catch (...) {
    // Unlike GetLogicInterface, a failure here is traced and becomes false. The output is cleared
    // again because the lookup may have written to it before throwing.
    oru::ManageException(tracer(), nullptr);
    *out = nullptr;
    return false;
  }
}

void BlCore::AddExternalObject(oru::clsid_t clsid, oru::IObject* object) {
  const std::shared_ptr<FactoryContainer> container = GetContainer();
  if (!container) throw product_platform::factory_container::ProductStopping();
  // The object joins the long-living logics, the group DestroyLogic leaves for its second release
  // step.
  container->AddLongLivingLogic(clsid, object);
}

}  // namespace bl_lib
