/*
 * Exercises the host's ServiceLocator through its interfaces, using small fake modules whose
 * factories hand out counted objects. A lookup by interface and class id tries the host's own
 * components first, then the module's factory, then the locators added through the registry. The
 * later tests follow a service's settings as they are edited, stored under a revision, handed to
 * the service and told to listeners, often across a second host on the same folder. The fakes
 * share global counters and pointers, so fixtures set these before a lookup and release the host
 * before checking or clearing them.
 */
#include "oru_host/framework/service_locator.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/public/host_services.h"
#include "diagnostics/public/performance_monitor.h"
#include "doubles/failing_vfs.h"
#include "doubles/temp_folder.h"
#include "module/public/module_entry.h"
#include "oru_host/storage/registry_settings_manager.h"
#include "oru_host/storage/storage_components.h"
#include "oru_host/ui_transport/tm_event_sources.h"
#include "doubles/vpn_doubles.h"
#include "vpn/public/base_product_facade.h"
#include "vpn/public/vpn_client_controller.h"
#include "runtime/module_object_count.h"
#include "security/public/safe_crypto_api.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "ui_bridge/public/notification_settings.h"
#include "updates/public/auto_update.h"
#include "vpn/public/vpn_client_settings.h"

namespace oru_host {
namespace {

// A service the test owns: Release never deletes, so RefCount shows what
// the locator still holds.
class OwnedService : public oru::UncountedObjectImpl<oru::IAllocator> {
 public:
  // The allocator calls do nothing, since the tests use this object just for its address and its
  // reference count.
  void* Alloc(size_t) override { return nullptr; }
  void* Realloc(void*, size_t) override { return nullptr; }
  void Free(void*) override {}
  using oru::UncountedObjectImpl<oru::IAllocator>::RefCount;

 protected:
  // These objects are locals, members or globals, so a count that falls to zero must not run
  // delete on them. The count starts at 1 for the owner, which is why the tests read 1 as "nobody
  // else holds it".
  void DeleteThis() override {}
};

TEST(ServiceLocatorTest, MinimalLocatorAnswersAllocatorAndTracerWithReferences) {
  std::vector<std::pair<uint32_t, std::string>> lines;
  auto locator = CreateMinimalLocator(700, [&](uint32_t level, std::string_view line) {
    lines.emplace_back(level, std::string(line));
  });
  EXPECT_EQ(locator->RefCount(), 1u);

  void* out = nullptr;
  ASSERT_EQ(locator->GetInterface(0x9CCA5603, 0, &out), oru::sOk);
  auto* allocator = static_cast<oru::IAllocator*>(out);
  void* block = allocator->Alloc(32);
  ASSERT_NE(block, nullptr);
  allocator->Free(block);
  // The locator's reference and ours.
  EXPECT_EQ(allocator->AddRef(), 3u);
  // The three references are the locator's, the one GetInterface returned and the one from AddRef.
  // The two Release calls give back the last two and leave the locator's.
  EXPECT_EQ(allocator->Release(), 2u);
  EXPECT_EQ(allocator->Release(), 1u);

  ASSERT_EQ(locator->GetInterface(0x6EF3329B, 0, &out), oru::sOk);
  auto* tracer = static_cast<oru::ITracer*>(out);
  // The locator was made with level 700, so the line at 700 reaches the callback and the one at
  // 800 does not. The tracer may turn a level down by its result or by a null buffer, and the loop
  // accepts either.
  for (const uint32_t level : {700u, 800u}) {
    char* buffer = nullptr;
    if (tracer->OpenBuffer(level, &buffer, 16) == oru::sOk && buffer != nullptr) {
      std::memcpy(buffer, "ok", 2);
      // Commit is given the length, so the line is the two bytes written and not the 16 asked for,
      // and no terminating zero is needed.
      tracer->Commit(buffer, 2);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::pair<uint32_t, std::string>>{{700, "ok"}}));
  // The remaining reference is the locator's own on its tracer.
  EXPECT_EQ(tracer->Release(), 1u);
}

TEST(ServiceLocatorTest, UnknownIdsGiveNullAndNoInterface) {
  auto locator = CreateMinimalLocator();
  for (const oru::iid_t iid : {0u, 0x6DD4BCBBu, 0x80077A33u, 0x20C000E7u}) {
    // A non-null start value shows that a refused lookup writes null itself and does not just
    // leave the caller's variable alone.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(locator->GetInterface(iid, 0, &out), oru::eNoInterface) << iid;
    EXPECT_EQ(out, nullptr);
  }
  // The id is one the locator can answer, so the refusal comes from the missing output pointer.
  EXPECT_EQ(locator->GetInterface(0x9CCA5603, 0, nullptr), oru::eInvalidArgument);
}

TEST(ServiceLocatorTest, RegisteredServicesAreHeldAndReleased) {
  OwnedService first;
  OwnedService second;
  {
    auto locator = ServiceLocator::Create();
    EXPECT_EQ(locator->Register(0x9CCA5603, &first), oru::sOk);
    EXPECT_EQ(first.RefCount(), 2u);

    void* out = nullptr;
    // The class id 7 makes no difference here: a service registered for an interface is found by
    // the interface id.
    ASSERT_EQ(locator->GetInterface(0x9CCA5603, 7, &out), oru::sOk);
    EXPECT_EQ(out, static_cast<oru::IAllocator*>(&first));
    EXPECT_EQ(first.RefCount(), 3u);
    // Gives back the reference from the lookup. Without this the count of first would be 2 after
    // it is replaced, and the check for 1 would not show that the locator let go.
    first.Release();

    EXPECT_EQ(locator->Register(0x9CCA5603, &second), oru::sOk) << "replaces";
    EXPECT_EQ(first.RefCount(), 1u);
    EXPECT_EQ(second.RefCount(), 2u);
    EXPECT_EQ(locator->Register(0x1234, nullptr), oru::eInvalidArgument);

    // A service registered under an id it does not answer gives its own refusal.
    EXPECT_EQ(locator->Register(0x6EF3329B, &first), oru::sOk);
    EXPECT_EQ(locator->GetInterface(0x6EF3329B, 0, &out), oru::eNoInterface);
    EXPECT_EQ(out, nullptr);
    // Until this call the locator holds first again, under the second id, although lookups by that
    // id fail.
    locator->Unregister(0x6EF3329B);
    EXPECT_EQ(first.RefCount(), 1u);
  }
  EXPECT_EQ(second.RefCount(), 1u) << "the last Release of the locator releases its services";
}

TEST(ServiceLocatorTest, ClearReleasesEveryService) {
  OwnedService service;
  auto locator = ServiceLocator::Create();
  locator->Register(0x9CCA5603, &service);
  // The locator itself stays usable after Clear. It has just forgotten the service, so the next
  // lookup ends in eNoInterface.
  locator->Clear();
  EXPECT_EQ(service.RefCount(), 1u);
  void* out = nullptr;
  EXPECT_EQ(locator->GetInterface(0x9CCA5603, 0, &out), oru::eNoInterface);
}


// --- the service manager, the registry and the collector ---

// What the fake module makes: a new Thing per CreateInstance.
struct IThing : oru::IObject {
  // Asking for a class with this id makes a new object on each request, while id 0 asks for the
  // one object the locator keeps for the class. The tests depend on the two being different.
  static constexpr oru::iid_t iid = 0x7001;
  virtual uint32_t Serial() = 0;  // slot 3

 protected:
  // Protected and not virtual, so nobody can delete a thing through its interface. Objects end by
  // their last Release.
  ~IThing() = default;
};

// Atomic because the racing tests create things on several threads. The two alive counters are
// never reset, since each fixture run must bring them back to 0, whereas g_creations starts from 0
// in SetUp.
std::atomic<int> g_things_alive{0};
std::atomic<uint32_t> g_creations{0};
std::atomic<int> g_factories_alive{0};
// Runs inside ThingFactory::CreateInstance before the object exists. The tests use it to hold a
// creation open or to ask the locator again in the middle of one.
std::function<void(oru::IServiceLocator*)> g_during_creation;

class Thing final : public oru::UncountedObjectImpl<IThing> {
 public:
  explicit Thing(uint32_t serial) : m_serial(serial) { ++g_things_alive; }
  uint32_t Serial() override { return m_serial; }
  using oru::UncountedObjectImpl<IThing>::RefCount;

 private:
  // Private, so a Thing cannot be a local or be deleted by a test. The alive counter then drops
  // exactly when the last reference goes.
  ~Thing() override { --g_things_alive; }
  uint32_t m_serial;
};

class ThingFactory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  ThingFactory() { ++g_factories_alive; }
  oru::result_t CreateInstance(oru::IServiceLocator* locator, oru::iid_t iid, void** out) override {
    // The counter goes up before the hook runs, so the hook can tell by it which creation it is
    // in. The nested request test needs this to stop after one level.
    const uint32_t serial = ++g_creations;
    if (g_during_creation) g_during_creation(locator);
    auto* thing = new Thing(serial);
    const oru::result_t rc = thing->QueryInterface(iid, out);
    // Drops the reference that came with new. If QueryInterface succeeded, the caller's reference
    // is left and the count is 1. If it refused, the count falls to 0 and the object is destroyed
    // here, so a refused id leaks nothing.
    thing->Release();
    return rc;
  }

 private:
  ~ThingFactory() override { --g_factories_alive; }
};

// What the fake module makes for the class of a shared service: an object
// answering the service's interface.
struct ISharedThing : oru::IObject {
  // The locator's table maps this interface to class 0xBDA671CD, which is kSharedClass. A lookup
  // by this id with class 0 therefore arrives at FakeModule as a request for that class.
  static constexpr oru::iid_t iid = 0xEEE14441;

 protected:
  ~ISharedThing() = default;
};

class SharedThing final : public oru::UncountedObjectImpl<ISharedThing> {
 public:
  SharedThing() { ++g_things_alive; }
  using oru::UncountedObjectImpl<ISharedThing>::RefCount;

 private:
  ~SharedThing() override { --g_things_alive; }
};

class SharedThingFactory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  SharedThingFactory() { ++g_factories_alive; }
  // Counts creations like ThingFactory but runs no hook, so g_during_creation has no effect on
  // shared services.
  oru::result_t CreateInstance(oru::IServiceLocator*, oru::iid_t iid, void** out) override {
    ++g_creations;
    auto* thing = new SharedThing();
    const oru::result_t rc = thing->QueryInterface(iid, out);
    thing->Release();
    return rc;
  }

 private:
  ~SharedThingFactory() override { --g_factories_alive; }
};

// FakeModule has a factory for four of these six ids. It answers kRefused with eAccessDenied and
// kNotHere with eNotImplemented, and the tests tell these two failures apart.
constexpr oru::clsid_t kMadeHere = 0x51;
constexpr oru::clsid_t kNotHere = 0x52;
constexpr oru::clsid_t kRefused = 0x53;
constexpr oru::clsid_t kAsksWhileGoing = 0x54;
// Has to equal the class the locator's table gives for ISharedThing::iid. With another value
// FakeModule would answer eNotImplemented for the shared interface.
constexpr oru::clsid_t kSharedClass = 0xBDA671CD;
constexpr oru::clsid_t kHoldsMadeHere = 0x55;

// A service that holds the service of kMadeHere for its life, as a logic
// keeps the interfaces it depends on.
class HoldingThing final : public oru::UncountedObjectImpl<IThing> {
 public:
  // Runs while the locator is still creating this object, so the request below enters the locator
  // a second time on the same thread and puts the kMadeHere service in place before its holder.
  explicit HoldingThing(oru::IServiceLocator* locator) {
    ++g_things_alive;
    void* out = nullptr;
    // The reference returned by the lookup is taken over by attach without adding another. The
    // held service then counts two references, the locator's and this one.
    if (locator->GetInterface(0, kMadeHere, &out) >= 0) m_held.attach(static_cast<oru::IObject*>(out));
  }
  uint32_t Serial() override { return 0; }

 private:
  ~HoldingThing() override { --g_things_alive; }
  // Released when the members are destroyed, after the destructor body. From then on just the
  // locator holds the kMadeHere service, and a later collector pass can free it.
  oru::objptr_t<oru::IObject> m_held;
};

class HoldingThingFactory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  HoldingThingFactory() { ++g_factories_alive; }
  oru::result_t CreateInstance(oru::IServiceLocator* locator, oru::iid_t iid, void** out) override {
    auto* thing = new HoldingThing(locator);
    const oru::result_t rc = thing->QueryInterface(iid, out);
    thing->Release();
    return rc;
  }

 private:
  ~HoldingThingFactory() override { --g_factories_alive; }
};

// A service that asks the locator for the service of kMadeHere while it is
// destroyed, as a service stopping its own helpers may.
class GoingThing final : public oru::UncountedObjectImpl<IThing> {
 public:
  // The locator is kept as a plain pointer with no reference. It keeps this object, so a reference
  // back would form a cycle. The pointer is used again in the destructor, so the locator has to be
  // alive then.
  explicit GoingThing(oru::IServiceLocator* locator) : m_locator(locator) { ++g_things_alive; }
  uint32_t Serial() override { return 0; }

 private:
  ~GoingThing() override {
    void* out = nullptr;
    // The request goes by class with id 0, so the locator creates and keeps a Thing while it is
    // letting this object go. The reference received is given back at once and the locator's is
    // the one left.
    if (m_locator->GetInterface(0, kMadeHere, &out) >= 0) static_cast<oru::IObject*>(out)->Release();
    --g_things_alive;
  }
  oru::IServiceLocator* m_locator;
};

class GoingThingFactory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  GoingThingFactory() { ++g_factories_alive; }
  oru::result_t CreateInstance(oru::IServiceLocator* locator, oru::iid_t iid, void** out) override {
    auto* thing = new GoingThing(locator);
    const oru::result_t rc = thing->QueryInterface(iid, out);
    thing->Release();
    return rc;
  }

 private:
  ~GoingThingFactory() override { --g_factories_alive; }
};

// Hands out a new factory holding one reference, which the caller has to release. The tests see
// this through g_factories_alive, which returns to 0 once the request is over. The output is null
// on each failure.
oru::result_t FakeModule(oru::IServiceLocator*, uint32_t class_id, oru::IObjectFactory** out) {
  *out = nullptr;
  if (class_id == kMadeHere) {
    *out = new ThingFactory();
    return oru::sOk;
  }
  if (class_id == kSharedClass) {
    *out = new SharedThingFactory();
    return oru::sOk;
  }
  if (class_id == kAsksWhileGoing) {
    *out = new GoingThingFactory();
    return oru::sOk;
  }
  if (class_id == kHoldsMadeHere) {
    *out = new HoldingThingFactory();
    return oru::sOk;
  }
  // The two failures steer the lookup differently. After eNotImplemented the locator goes on to
  // the registered locators, while eAccessDenied is returned to the caller as the answer.
  return class_id == kRefused ? oru::eAccessDenied : oru::eNotImplemented;
}

// A module that has none of the shared services' classes.
oru::result_t ModuleWithoutServices(oru::IServiceLocator*, uint32_t, oru::IObjectFactory** out) {
  *out = nullptr;
  return oru::eNotImplemented;
}

// A registered locator: answers every request with a fixed result (and, on
// success, an object of its own); can run code during a request.
class AnsweringLocator final : public oru::UncountedObjectImpl<oru::IServiceLocator> {
 public:
  explicit AnsweringLocator(oru::result_t answer) : m_answer(answer) {}
  oru::result_t GetInterface(oru::iid_t, oru::clsid_t, void** out) override {
    // Counted before the hook and before the answer, so refused requests count as well.
    ++m_calls;
    if (m_during) m_during();
    // The output is not touched on a failure, so the null that the tests find there was written by
    // the host.
    if (m_answer < 0) return m_answer;
    // Id 0 gives the object as IObject with a reference for the caller. The set answer is returned
    // and not the result of the query, so that sFalse reaches the host as sFalse.
    return m_object.QueryInterface(0, out) < 0 ? oru::eUnexpected : m_answer;
  }
  void SetDuring(std::function<void()> during) { m_during = std::move(during); }
  uint32_t Calls() const { return m_calls; }
  OwnedService& object() { return m_object; }
  using oru::UncountedObjectImpl<oru::IServiceLocator>::RefCount;

 protected:
  // The tests hold these locators as locals or in unique_ptr, so Release must not delete them.
  void DeleteThis() override {}

 private:
  oru::result_t m_answer;
  uint32_t m_calls = 0;
  std::function<void()> m_during;
  OwnedService m_object;
};

class HostServiceManagerTest : public ::testing::Test {
 protected:
  // Resets the creation count and the hook. The alive counters are left alone, so that anything a
  // test leaked stays visible.
  void SetUp() override {
    g_creations = 0;
    g_during_creation = nullptr;
    locator = CreateMinimalLocator(700, [](uint32_t, std::string_view) {});
    locator->SetModuleObjectFactory(&FakeModule);
  }
  void TearDown() override {
    // Has to come before the counters are read, because kept objects go with the locator. If a
    // test called Registry(), registry_hold still refers to the locator and this reset does not
    // end it. Such tests call Clear or unregister by themselves, which also lets go of their local
    // AnsweringLocator objects while these exist.
    locator.reset();
    g_during_creation = nullptr;
    EXPECT_EQ(g_things_alive.load(), 0);
    EXPECT_EQ(g_factories_alive.load(), 0);
  }
  // Returns a reference the caller must release, or null when a failure is expected. The output
  // starts at 0x1, so on the failure path the check for null proves that the locator cleared it.
  // The cast fits objects from the fake factories, so tests whose answer comes from an
  // AnsweringLocator call GetInterface directly.
  IThing* Ask(oru::iid_t iid, oru::clsid_t clsid, oru::result_t expected = oru::sOk) {
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(locator->GetInterface(iid, clsid, &out), expected);
    if (expected < 0) {
      EXPECT_EQ(out, nullptr);
    }
    return expected < 0 ? nullptr : static_cast<IThing*>(out);
  }
  // The pointer returned is borrowed from registry_hold. Calling this again swaps in a new
  // reference and releases the old one, so tests can call it once for each registration.
  oru::IServiceLocatorRegistry* Registry() {
    void* out = nullptr;
    EXPECT_EQ(locator->GetInterface(oru::IServiceLocatorRegistry::iid, 0, &out), oru::sOk);
    registry_hold.attach(static_cast<oru::IServiceLocatorRegistry*>(out));
    return registry_hold.get();
  }
  // The collector's reference is held just for the call, so a collection does not change the
  // locator's count afterwards.
  oru::result_t Collect() {
    void* out = nullptr;
    EXPECT_EQ(locator->GetInterface(oru::IUnusedServiceCollector::iid, 0, &out), oru::sOk);
    oru::objptr_t<oru::IUnusedServiceCollector> collector(static_cast<oru::IUnusedServiceCollector*>(out));
    return collector->FreeUnusedServices();
  }

  oru::objptr_t<ServiceLocator> locator;
  oru::objptr_t<oru::IServiceLocatorRegistry> registry_hold;
};

TEST_F(HostServiceManagerTest, ServiceObjectIsMadeOnFirstRequestAndKeptWithOneReference) {
  IThing* first = Ask(0, kMadeHere);
  IThing* second = Ask(0, kMadeHere);
  ASSERT_NE(first, nullptr);
  // The same pointer twice and a single creation: the second request was answered from the kept
  // object without asking the module again.
  EXPECT_EQ(first, second);
  EXPECT_EQ(g_creations.load(), 1u);
  EXPECT_EQ(g_factories_alive.load(), 0) << "the factory is released";
  EXPECT_EQ(static_cast<Thing*>(first)->RefCount(), 3u) << "the locator's and ours";
  first->Release();
  second->Release();
}

TEST_F(HostServiceManagerTest, OtherInterfaceIsANewObjectEachTimeAndNotKept) {
  IThing* first = Ask(IThing::iid, kMadeHere);
  IThing* second = Ask(IThing::iid, kMadeHere);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The serials come from g_creations, so different values prove two creations, which comparing
  // addresses alone would not show after a release.
  EXPECT_NE(first->Serial(), second->Serial());
  // One reference, the caller's. The locator kept none, so the releases below destroy both objects
  // without a collection or Clear.
  EXPECT_EQ(static_cast<Thing*>(first)->RefCount(), 1u);
  first->Release();
  second->Release();
  EXPECT_EQ(g_things_alive.load(), 0);
  Ask(0x7002, kMadeHere, oru::eNoInterface);
  EXPECT_EQ(g_things_alive.load(), 0) << "an object that does not answer is freed";
}

TEST_F(HostServiceManagerTest, NotImplementedByTheModuleGoesOnToRegisteredLocators) {
  AnsweringLocator registered(oru::sOk);
  ASSERT_EQ(Registry()->Register(&registered), oru::sOk);
  void* out = nullptr;
  // The module answers eNotImplemented for kNotHere, so the request goes on to the registered
  // locator, and its object comes back unchanged.
  ASSERT_EQ(locator->GetInterface(0, kNotHere, &out), oru::sOk);
  EXPECT_EQ(out, static_cast<oru::IObject*>(&registered.object()));
  static_cast<oru::IObject*>(out)->Release();
  // FakeModule turns this class down with eAccessDenied, for the kept object and for a new one.
  // Both requests end there, so the registered locator's call count stays at the 1 from kNotHere.
  Ask(0, kRefused, oru::eAccessDenied);
  Ask(IThing::iid, kRefused, oru::eAccessDenied);
  EXPECT_EQ(registered.Calls(), 1u) << "other failures of the module are the answer";

  locator->SetModuleObjectFactory(nullptr);
  ASSERT_EQ(locator->GetInterface(0, kMadeHere, &out), oru::sOk) << "without the module, only step 3";
  static_cast<oru::IObject*>(out)->Release();
  // No module is set during the kMadeHere request, so the registered locator answered even for a
  // class FakeModule could have made.
  EXPECT_EQ(g_creations.load(), 0u);
  locator->Clear();
  EXPECT_EQ(registered.RefCount(), 1u) << "Clear releases registered locators";
}

TEST_F(HostServiceManagerTest, HostComponentsComeBeforeEverythingElse) {
  AnsweringLocator registered(oru::sOk);
  Registry()->Register(&registered);
  // Tries both interfaces with no class and with a class the module could make. The host's own
  // component answers in all four cases, and neither the module nor the registered locator is
  // asked.
  for (const oru::iid_t iid : {oru::ITracer::iid, oru::IAllocator::iid}) {
    for (const oru::clsid_t clsid : {0u, kMadeHere}) {
      void* out = nullptr;
      ASSERT_EQ(locator->GetInterface(iid, clsid, &out), oru::sOk);
      EXPECT_NE(out, static_cast<oru::IObject*>(&registered.object()));
      static_cast<oru::IObject*>(out)->Release();
    }
  }
  void* out = nullptr;
  ASSERT_EQ(locator->GetInterface(oru::IUnusedServiceCollector::iid, 0, &out), oru::sOk);
  // The collector is the locator itself, seen through another interface. The reference received is
  // therefore one on the locator and must be given back before its count is checked.
  EXPECT_EQ(out, static_cast<oru::IUnusedServiceCollector*>(locator.get()));
  static_cast<oru::IObject*>(out)->Release();
  EXPECT_EQ(registered.Calls(), 0u);
  EXPECT_EQ(g_creations.load(), 0u);
  // The registry interface is also answered by the locator, so this hold counts as a reference on
  // it. Dropping it leaves the fixture's one.
  registry_hold.reset();
  EXPECT_EQ(locator->RefCount(), 1u) << "the locator answers its own interfaces without a reference cycle";
  // The locator still holds registered, which is a local. Clear lets go of it while it exists.
  locator->Clear();
}

TEST_F(HostServiceManagerTest, RegistryHoldsEachLocatorOnce) {
  AnsweringLocator registered(oru::sOk);
  oru::IServiceLocatorRegistry* registry = Registry();
  EXPECT_EQ(registry->Register(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(registry->Register(&registered), oru::sOk);
  EXPECT_EQ(registered.RefCount(), 2u);
  // A second registration gives eAlreadyDone and takes no further reference, so a single
  // Unregister is enough to bring the count back to 1.
  EXPECT_EQ(registry->Register(&registered), oru::eAlreadyDone);
  EXPECT_EQ(registered.RefCount(), 2u);
  EXPECT_EQ(registry->Unregister(&registered), oru::sOk);
  EXPECT_EQ(registered.RefCount(), 1u);
  EXPECT_EQ(registry->Unregister(&registered), oru::eNotFound);
  // Null is refused differently by the two calls: Register reports a bad argument, while
  // Unregister finds no such locator.
  EXPECT_EQ(registry->Unregister(nullptr), oru::eNotFound);
}

// One row per arrangement of registered locators. The entries of answers and calls go together by
// position, in the order of registration.
struct LocatorsCase {
  const char* name;
  std::vector<oru::result_t> answers;
  oru::result_t expected;
  std::vector<uint32_t> calls;
};

// Found by googletest when it prints a parameter, so a failure shows the case's name.
void PrintTo(const LocatorsCase& c, std::ostream* os) { *os << c.name; }

class RegisteredLocatorsTest : public HostServiceManagerTest, public ::testing::WithParamInterface<LocatorsCase> {};

// The locators are asked in the order of registration. A result of 0 or above ends the search and
// is returned as it is. If none succeeds, the first failure other than eNoInterface is the answer,
// and eNoInterface is left for when there was no other.
TEST_P(RegisteredLocatorsTest, FirstSuccessWinsElseFirstRealFailure) {
  const LocatorsCase& c = GetParam();
  // The registry keeps the addresses, so each locator is allocated on its own. Growth of the
  // vector then moves the pointers and not the locators.
  std::vector<std::unique_ptr<AnsweringLocator>> registered;
  for (const oru::result_t answer : c.answers) {
    registered.push_back(std::make_unique<AnsweringLocator>(answer));
    ASSERT_EQ(Registry()->Register(registered.back().get()), oru::sOk);
  }
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(locator->GetInterface(0x4444, 0, &out), c.expected);
  if (c.expected >= 0) {
    // Looks for the first row entry that is a success, which is the locator whose object must have
    // been returned. A later success must not have replaced it.
    for (size_t i = 0; i < registered.size(); ++i) {
      if (c.answers[i] >= 0) {
        EXPECT_EQ(out, static_cast<oru::IObject*>(&registered[i]->object())) << "the first success";
        break;
      }
    }
    static_cast<oru::IObject*>(out)->Release();
  } else {
    EXPECT_EQ(out, nullptr);
  }
  for (size_t i = 0; i < registered.size(); ++i) EXPECT_EQ(registered[i]->Calls(), c.calls[i]) << i;
  // Lets go of the locators before the vector that owns them is destroyed.
  locator->Clear();
}

// In FirstRealFailure the eNoInterface is passed over, eAccessDenied is remembered and the later
// eInvalidArgument does not replace it, with all three asked. In FirstSucceeds the search stops at
// once, so the second locator has 0 calls. The closing lambda turns each row's name into the
// test's name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, RegisteredLocatorsTest,
    ::testing::Values(LocatorsCase{"NoLocators", {}, oru::eNoInterface, {}},
                      LocatorsCase{"SuccessAfterFailures", {oru::eNoInterface, oru::eAccessDenied, oru::sOk}, oru::sOk,
                                   {1, 1, 1}},
                      LocatorsCase{"FirstSucceeds", {oru::sOk, oru::sFalse}, oru::sOk, {1, 0}},
                      LocatorsCase{"FalseIsASuccess", {oru::eNoInterface, oru::sFalse}, oru::sFalse, {1, 1}},
                      LocatorsCase{"FirstRealFailure", {oru::eNoInterface, oru::eAccessDenied, oru::eInvalidArgument},
                                   oru::eAccessDenied, {1, 1, 1}},
                      LocatorsCase{"NoneHasIt", {oru::eNoInterface, oru::eNoInterface}, oru::eNoInterface, {1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostServiceManagerTest, RegisteredLocatorsAreCalledWithoutTheHostsLock) {
  AnsweringLocator registered(oru::sOk);
  // Asks the host for something from inside a request the host is making. If the host held a lock
  // that cannot be taken twice during the call, this would never return.
  registered.SetDuring([&] {
    void* tracer = nullptr;
    EXPECT_EQ(locator->GetInterface(oru::ITracer::iid, 0, &tracer), oru::sOk);
    static_cast<oru::IObject*>(tracer)->Release();
    // The three are the test's own, the registry's and one taken for the call. The last keeps a
    // locator alive should it be unregistered while it is answering.
    EXPECT_EQ(registered.RefCount(), 3u) << "held by the registry and for the call";
  });
  Registry()->Register(&registered);
  void* out = nullptr;
  ASSERT_EQ(locator->GetInterface(0x4444, 0, &out), oru::sOk);
  static_cast<oru::IObject*>(out)->Release();
  locator->Clear();
}

TEST_F(HostServiceManagerTest, CollectorAlsoFreesWhatAFreedServiceLeftUnused) {
  // The held service comes first in the table, so only a later pass finds it
  // unused once its holder has gone.
  IThing* holder = Ask(0, kHoldsMadeHere);
  ASSERT_NE(holder, nullptr);
  // The holder and the service it asked for in its constructor. The held one has two references,
  // the locator's and the holder's, so a first look at it finds it in use. It is down to one only
  // after the holder has been freed.
  EXPECT_EQ(g_things_alive.load(), 2);
  holder->Release();
  EXPECT_EQ(Collect(), oru::sOk);
  EXPECT_EQ(g_things_alive.load(), 0);
}

TEST_F(HostServiceManagerTest, CollectorFreesObjectsOnlyTheLocatorHolds) {
  IThing* thing = Ask(0, kMadeHere);
  // The test still holds a reference, so the object must survive this collection. The one further
  // down comes after the Release and frees it.
  EXPECT_EQ(Collect(), oru::sOk);
  EXPECT_EQ(g_things_alive.load(), 1) << "still used outside";
  EXPECT_EQ(static_cast<Thing*>(thing)->RefCount(), 2u) << "the probe leaves the count as it was";
  thing->Release();
  EXPECT_EQ(Collect(), oru::sOk);
  EXPECT_EQ(g_things_alive.load(), 0);
  IThing* again = Ask(0, kMadeHere);
  // The collector also drops the table entry, so a later request does not find the freed object
  // but has a second one made.
  EXPECT_EQ(g_creations.load(), 2u) << "made again after being forgotten";
  again->Release();
}

TEST_F(HostServiceManagerTest, RacingFirstRequestsGetTheSameObject) {
  std::promise<void> creating;
  std::promise<void> proceed;
  std::shared_future<void> go = proceed.get_future().share();
  g_during_creation = [&](oru::IServiceLocator*) {
    // Tells the test that the first thread is inside the factory. A promise can be set just once,
    // so a second creation would throw here and could not pass unnoticed.
    creating.set_value();
    go.wait();
  };
  IThing* first = nullptr;
  IThing* second = nullptr;
  std::thread t1([&] { first = Ask(0, kMadeHere); });
  // The second thread starts only after this, so the first request is sure to be the one that
  // creates.
  creating.get_future().wait();
  std::atomic<bool> asking{false};
  std::thread t2([&] {
    asking = true;
    second = Ask(0, kMadeHere);
  });
  while (!asking) std::this_thread::yield();
  // Gives the second thread time to get into its request while the creation is still held open.
  // This is likely but not certain. If it arrives later it finds the kept object, and the checks
  // below hold in that case too.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  proceed.set_value();
  t1.join();
  t2.join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(g_creations.load(), 1u);
  // The locator's reference and one for each thread. A count of 4 would mean that the locator had
  // kept the object twice.
  EXPECT_EQ(static_cast<Thing*>(first)->RefCount(), 3u) << "one reference kept";
  first->Release();
  second->Release();
}

TEST_F(HostServiceManagerTest, RequestAgainOnTheCreatingThreadReachesTheModule) {
  IThing* nested = nullptr;
  g_during_creation = [&](oru::IServiceLocator* host) {
    // Ends the recursion. The outer creation runs the hook with the counter at 1 and asks again,
    // and the nested creation runs it with 2 and returns here.
    if (g_creations.load() != 1) return;
    void* out = nullptr;
    // The class is already being created on this very thread. Waiting for that creation, as
    // another thread does, would never end, so the request goes through to the module.
    EXPECT_EQ(host->GetInterface(0, kMadeHere, &out), oru::sOk) << "no wait for itself";
    nested = static_cast<IThing*>(out);
  };
  IThing* outer = Ask(0, kMadeHere);
  ASSERT_NE(nested, nullptr);
  // The nested object, with serial 2, is complete first and is kept. When the outer creation
  // returns with its own object, the locator finds one kept already, drops the new one and gives
  // out the kept one. So there were two creations and one object is left alive.
  EXPECT_EQ(outer, nested) << "the first object kept is everyone's";
  EXPECT_EQ(g_creations.load(), 2u);
  EXPECT_EQ(g_things_alive.load(), 1);
  outer->Release();
  nested->Release();
}

TEST_F(HostServiceManagerTest, ClearReleasesKeptObjects) {
  // Gives back the caller's reference at once, so that just the locator keeps the object alive
  // until Clear.
  Ask(0, kMadeHere)->Release();
  EXPECT_EQ(g_things_alive.load(), 1);
  locator->Clear();
  EXPECT_EQ(g_things_alive.load(), 0);
}

TEST(ServiceLocatorTest, SharedServicesMapInterfacesToModuleClasses) {
  EXPECT_EQ(FindModuleServiceClass(0xEEE14441), 0xBDA671CDu);
  EXPECT_EQ(FindModuleServiceClass(0x734E9259), 0x680161A1u);
  // Four interface ids share one class, so asking for any of them leads to the same kept object.
  for (const oru::iid_t manager : {0xF2286D8Au, 0x474BE67Eu, 0xEA2D7AAAu, 0x947A5CC0u}) {
    EXPECT_EQ(FindModuleServiceClass(manager), 0x3B557A59u) << "one manager for its four interfaces";
  }
  EXPECT_EQ(FindModuleServiceClass(0xBC343113), 0x566CBD6Cu);
  // No row is reported as class 0, which is why 0 can never be the class of a row.
  EXPECT_EQ(FindModuleServiceClass(0x12345678), 0u);
  EXPECT_EQ(FindModuleServiceClass(0), 0u);
  // The same interface listed twice with different classes would fail here, because the search
  // returns one class and could not match both rows.
  for (const ModuleServiceRow& row : ModuleServices()) {
    EXPECT_NE(row.iid, 0u);
    EXPECT_EQ(FindModuleServiceClass(row.iid), row.clsid) << "one class per interface";
  }
}

TEST_F(HostServiceManagerTest, ASharedServiceIsTheOneObjectOfItsClassKeptUntilClear) {
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(locator->GetInterface(0xEEE14441, 0, &first), oru::sOk);
  ASSERT_EQ(locator->GetInterface(0xEEE14441, 0, &second), oru::sOk);
  EXPECT_EQ(first, second);
  EXPECT_EQ(g_creations.load(), 1u);
  EXPECT_EQ(g_factories_alive.load(), 0);
  // The lookup wrote an ISharedThing pointer into the void pointer, so it is turned back to that
  // type first and only then to the class.
  auto* thing = static_cast<SharedThing*>(static_cast<ISharedThing*>(first));
  EXPECT_EQ(thing->RefCount(), 3u) << "the locator's and ours";
  void* by_class = nullptr;
  // Asking by class with id 0 finds the object already kept for the interface, because the
  // interface is mapped to the same class. No second object is made.
  ASSERT_EQ(locator->GetInterface(0, kSharedClass, &by_class), oru::sOk);
  EXPECT_EQ(by_class, static_cast<oru::IObject*>(thing)) << "the same object as the class's own";
  static_cast<oru::IObject*>(by_class)->Release();
  static_cast<oru::IObject*>(first)->Release();
  static_cast<oru::IObject*>(second)->Release();
  EXPECT_EQ(Collect(), oru::sOk);
  // The test holds nothing at this point, so an ordinary kept object would have been freed. The
  // shared one stays, and the next lookup finds it without a new creation.
  EXPECT_EQ(g_things_alive.load(), 1) << "the collector leaves shared services";
  ASSERT_EQ(locator->GetInterface(0xEEE14441, 0, &first), oru::sOk);
  static_cast<oru::IObject*>(first)->Release();
  EXPECT_EQ(g_creations.load(), 1u);
  ASSERT_EQ(locator->GetInterface(0, kMadeHere, &by_class), oru::sOk);
  static_cast<oru::IObject*>(by_class)->Release();
  EXPECT_EQ(g_things_alive.load(), 2);
  // Releases both kinds of kept objects, the shared service and the Thing, and leaves the locator
  // in working order. The next request makes the shared service again as the third creation.
  locator->ReleaseKeptObjects();
  EXPECT_EQ(g_things_alive.load(), 0) << "until the host stops";
  ASSERT_EQ(locator->GetInterface(0xEEE14441, 0, &first), oru::sOk);
  static_cast<oru::IObject*>(first)->Release();
  EXPECT_EQ(g_creations.load(), 3u) << "made again when asked again";
  locator->Clear();
  EXPECT_EQ(g_things_alive.load(), 0);
}

TEST_F(HostServiceManagerTest, AServiceAskedForByOneBeingReleasedIsReleasedToo) {
  IThing* going = Ask(0, kAsksWhileGoing);
  going->Release();
  EXPECT_EQ(g_things_alive.load(), 1);
  locator->ReleaseKeptObjects();
  // GoingThing's factory does not count creations, so the 1 is the Thing made from its destructor.
  // It was added while the kept objects were being released, so the release has to go on until
  // nothing is left and cannot stop at the objects present when it began.
  EXPECT_EQ(g_creations.load(), 1u) << "the service it asked for was made while it went";
  EXPECT_EQ(g_things_alive.load(), 0) << "and is not kept after the host has stopped";
}

TEST_F(HostServiceManagerTest, ASharedServiceTheModuleLacksGoesOnToRegisteredLocators) {
  AnsweringLocator registered(oru::sOk);
  ASSERT_EQ(Registry()->Register(&registered), oru::sOk);
  void* out = nullptr;
  // This module answers eNotImplemented for the shared class as well, which lets the request go on
  // just as it does for an ordinary class.
  locator->SetModuleObjectFactory(&ModuleWithoutServices);
  ASSERT_EQ(locator->GetInterface(0xEEE14441, 0, &out), oru::sOk);
  EXPECT_EQ(out, static_cast<oru::IObject*>(&registered.object()));
  static_cast<oru::IObject*>(out)->Release();
  locator->SetModuleObjectFactory(nullptr);
  ASSERT_EQ(locator->GetInterface(0xEEE14441, 0, &out), oru::sOk) << "no module: only the locators";
  static_cast<oru::IObject*>(out)->Release();
  EXPECT_EQ(registered.Calls(), 2u);
  locator->SetModuleObjectFactory(&FakeModule);
  // The two earlier answers came from the registered locator and were not remembered for this
  // interface. With a module that has the class, its object is given and the locator's call count
  // stays at 2.
  ASSERT_EQ(locator->GetInterface(0xEEE14441, 0, &out), oru::sOk);
  EXPECT_NE(out, static_cast<oru::IObject*>(&registered.object())) << "the module's object comes first";
  static_cast<oru::IObject*>(out)->Release();
  EXPECT_EQ(registered.Calls(), 2u);
  locator->Clear();
}

TEST_F(HostServiceManagerTest, RacingFirstRequestsForASharedServiceGetOneObject) {
  std::atomic<int> ready{0};
  void* results[2] = {nullptr, nullptr};
  auto ask = [&](int i) {
    // Each thread waits here until both have arrived, so the two lookups start as close together
    // as possible.
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    // Each thread writes its own element, so the results need no lock. They are read after both
    // joins.
    EXPECT_EQ(locator->GetInterface(0xEEE14441, 0, &results[i]), oru::sOk);
  };
  std::thread a(ask, 0);
  std::thread b(ask, 1);
  a.join();
  b.join();
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(g_creations.load(), 1u);
  for (void* r : results) static_cast<oru::IObject*>(r)->Release();
  locator->Clear();
}

TEST_F(HostServiceManagerTest, AClassSetupGivesTheLocatorAndPreparesTheObjectBeforeAnyoneGetsIt) {
  AnsweringLocator scoped(oru::eNoInterface);
  std::vector<oru::IServiceLocator*> hosts;
  std::vector<oru::IObject*> prepared;
  // Both the test and the prepare callback use this variable, captured by reference. Changing it
  // later changes the callback's answer even though the setup has been moved into the locator.
  oru::result_t prepare_answer = oru::MakeResult(0x80000063);
  ServiceLocator::ServiceClassSetup setup;
  // Called with the host before the object is made, and gives the locator the object is to be made
  // with. The pointer handed over carries its own reference on scoped.
  setup.make_locator = [&](oru::IServiceLocator* host, oru::objptr_t<oru::IServiceLocator>* made_with) {
    hosts.push_back(host);
    *made_with = oru::objptr_t<oru::IServiceLocator>::share(&scoped);
    return oru::sOk;
  };
  // Called with the finished object before the requester gets it. A failure here becomes the
  // result of the request and the object is dropped.
  setup.prepare = [&](oru::IObject* object) {
    prepared.push_back(object);
    return prepare_answer;
  };
  locator->SetServiceClassSetup(kMadeHere, std::move(setup));
  // A failed preparation is the request's answer and nothing is kept.
  EXPECT_EQ(Ask(0, kMadeHere, oru::MakeResult(0x80000063)), nullptr);
  EXPECT_EQ(g_things_alive.load(), 0);
  prepare_answer = oru::sOk;
  IThing* thing = Ask(0, kMadeHere);
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(prepared.back(), static_cast<oru::IObject*>(thing));
  // One call for the failed attempt and one for the one that succeeded. The last request of this
  // test finds the kept object and adds neither a call here nor a preparation.
  EXPECT_EQ(hosts, (std::vector<oru::IServiceLocator*>{locator.get(), locator.get()}));
  thing->Release();
  Ask(0, kMadeHere)->Release();
  EXPECT_EQ(prepared.size(), 2u) << "the kept object is prepared once";
  locator->Clear();
  // Clear also gives up the references taken on scoped, leaving the test's own.
  EXPECT_EQ(scoped.RefCount(), 1u);
}

TEST(ServiceLocatorTest, TheModulesCryptoFacadeIsAnsweredForItsInterface) {
  auto locator = CreateMinimalLocator(700, [](uint32_t, std::string_view) {});
  // Taken before the module is asked for anything, as the base for both later comparisons. Other
  // tests may have left the count at a value other than 0, so it is not compared with 0.
  const int32_t objects_before = oru::GetModuleObjectCount();
  locator->SetModuleObjectFactory(&oruGetObjectFactory);
  void* raw = nullptr;
  ASSERT_EQ(locator->GetInterface(halcor_common::crypto_provider::ISafeCryptoAPI::iid, 0, &raw), oru::sOk);
  oru::objptr_t<halcor_common::crypto_provider::ISafeCryptoAPI> crypto(
      static_cast<halcor_common::crypto_provider::ISafeCryptoAPI*>(raw));
  halcor_common::crypto_provider::ProviderHandle rng = nullptr;
  ASSERT_EQ(crypto->OpenAlgorithmProvider(halcor_common::crypto_provider::AlgorithmType::Rng, nullptr, 0, &rng), 0);
  halcor_common::crypto_provider::ByteVector random;
  EXPECT_EQ(crypto->GenerateRandom(rng, 8, 0, random), 0);
  EXPECT_EQ(random.size(), 8u);
  EXPECT_EQ(crypto->CloseAlgorithmProvider(rng), 0);
  crypto.reset();
  // The test's own reference has just been dropped, so an object still counted must be one the
  // host keeps for the interface.
  EXPECT_GT(oru::GetModuleObjectCount(), objects_before) << "kept by the host";
  // The module is taken away and the kept objects are cleared, after which the module's count must
  // be back at its start.
  locator->SetModuleObjectFactory(nullptr);
  locator->Clear();
  EXPECT_EQ(oru::GetModuleObjectCount(), objects_before);
}

TEST(ServiceLocatorTest, TheServiceManagerAnswersItsSettingsFlush) {
  auto locator = CreateMinimalLocator();
  void* raw = nullptr;
  ASSERT_EQ(locator->GetInterface(IServiceManager::iid, 0, &raw), 0);
  auto* manager = static_cast<IServiceManager*>(raw);
  EXPECT_EQ(manager->FlushServiceSettings(), 0);
  EXPECT_EQ(manager->FlushServiceSettings(), 0);
  // Each flush through the interface is counted on the locator, which is how the test sees that
  // the calls arrived there.
  EXPECT_EQ(locator->FlushCount(), 2u);
  EXPECT_EQ(manager->Reserved7(), oru::eNotImplemented);
  EXPECT_EQ(manager->Reserved17(), oru::eNotImplemented);
  manager->Release();
}

// --- settings of services ---------------------------------------------------

using ui_bridge::NotificationSettings;
using ui_bridge::NotificationSettingsEntry;

// A service with notification settings: records what it is handed.
class SettingsService final : public oru::UncountedObjectImpl<INotificationServiceSettings, INotificationInitialSettings> {
 public:
  oru::result_t SetSettings(const NotificationSettings* settings) override {
    ++sets;
    current = *settings;
    return oru::sOk;
  }
  oru::result_t GetSettings(NotificationSettings* settings) override {
    *settings = current;
    return oru::sOk;
  }
  oru::result_t SetInitialSettings(const NotificationSettings* settings) override {
    ++initials;
    current = *settings;
    // The defaults have sounds on, so a 0 here marks a record that has passed through the service.
    // Later tests use this to tell the service's own copy from the table's defaults.
    current.soundsEnabled = 0;  // as a service that applies an installer's preference
    return oru::sOk;
  }

  uint32_t sets = 0;
  uint32_t initials = 0;
  NotificationSettings current;

 protected:
  // The service is a member of the fixture and serves several hosts in turn, so their releases
  // must not delete it.
  void DeleteThis() override {}
};

// Set by the fixture to its own member before the host can ask for the class. The factory follows
// it without a check.
SettingsService* g_settings_service = nullptr;
bool g_service_offers_settings = true;
OwnedService g_plain_service;  // a service without settings

class SettingsServiceFactory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  oru::result_t CreateInstance(oru::IServiceLocator*, oru::iid_t iid, void** out) override {
    // The plain service answers as an object but has no settings interface, which stands for a
    // service that cannot be handed settings.
    if (!g_service_offers_settings) return g_plain_service.QueryInterface(iid, out);
    return g_settings_service->QueryInterface(iid, out);
  }

 protected:
  // Unlike the services here, the factory is created with new for each request and has to free
  // itself at its last reference.
  void DeleteThis() override { delete this; }
};

oru::result_t SettingsModule(oru::IServiceLocator*, uint32_t class_id, oru::IObjectFactory** out) {
  *out = nullptr;
  if (class_id != kNotificationSettingsServiceClassId) return oru::eNotImplemented;
  *out = new SettingsServiceFactory();
  return oru::sOk;
}

// Passes the record on to a function given by the test and returns its answer. With sOk the edited
// copy is stored. With sFalse it is dropped and the result goes back to whoever asked for the
// update.
class Modifier final : public oru::UncountedObjectImpl<IServiceSettingsModifier> {
 public:
  explicit Modifier(std::function<oru::result_t(NotificationSettings&)> change) : m_change(std::move(change)) {}
  oru::result_t Modify(void* settings, oru::types::serid_t serid) override {
    // Recorded before the change runs, so an empty list means that Modify was never called.
    serids.push_back(serid);
    return m_change(*static_cast<NotificationSettings*>(settings));
  }
  std::vector<oru::types::serid_t> serids;

 protected:
  void DeleteThis() override {}

 private:
  std::function<oru::result_t(NotificationSettings&)> m_change;
};

// Keeps the entries in their order, so a comparison checks ids, tray flags and order together.
std::vector<std::pair<uint32_t, uint8_t>> TrayFlags(const NotificationSettings& settings) {
  std::vector<std::pair<uint32_t, uint8_t>> flags;
  for (const NotificationSettingsEntry& e : settings.entries) flags.emplace_back(e.id, e.tray);
  return flags;
}

class HostServiceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings_service = &service;
    g_service_offers_settings = true;
    host = MakeHost();
  }
  void TearDown() override {
    host.reset();
    g_settings_service = nullptr;
  }

  // A host over the registry in `folder`, as ztr-service makes one.
  oru::objptr_t<ServiceLocator> MakeHost(StorageComponents* storage = nullptr) {
    auto made = CreateMinimalLocator(800, [this](uint32_t level, std::string_view line) {
      // The level comes first, followed by a blank and the text. The test for unreadable bytes
      // looks for a line that starts with "500 ".
      lines.push_back(std::to_string(level) + " " + std::string(line));
    });
    EXPECT_EQ(RegisterStorageComponents(*made, folder.path(), StorageComponentsOptions(), storage), 0);
    made->SetModuleObjectFactory(&SettingsModule);
    return made;
  }
  // The pointer is borrowed from manager_hold and is replaced at the next call. Tests that put a
  // new host in place drop this hold before the old host, so that no reference keeps the old one
  // alive.
  IServiceManager* Manager(ServiceLocator& locator) {
    void* raw = nullptr;
    EXPECT_EQ(locator.GetInterface(IServiceManager::iid, 0, &raw), 0);
    manager_hold.attach(static_cast<IServiceManager*>(raw));
    return manager_hold.get();
  }
  // The service made as the container asks for it.
  void MakeService(ServiceLocator& locator) {
    // Id 0 asks for the kept object of the class. Releasing the reference leaves the host's own,
    // so later updates have a service to hand the settings to.
    void* raw = nullptr;
    ASSERT_EQ(locator.GetInterface(0, kNotificationSettingsServiceClassId, &raw), 0);
    static_cast<oru::IObject*>(raw)->Release();
  }
  oru::result_t Update(ServiceLocator& locator, Modifier& modifier, uint32_t* revision) {
    return Manager(locator)->UpdateServiceSettings(kNotificationSettingsServiceClassId,
                                                   service_request_initiator::kUser, &modifier, revision);
  }

  // Members are destroyed from the bottom up, so the host goes first, then manager_hold, and after
  // them the lines its trace callback writes to, the service it was handed and the folder with its
  // registry.
  oru::test::TempFolder folder;
  SettingsService service;
  std::vector<std::string> lines;
  oru::objptr_t<IServiceManager> manager_hold;
  oru::objptr_t<ServiceLocator> host;
};

TEST_F(HostServiceSettingsTest, TheTableHoldsTheNotificationSettingsAndPerformanceMonitorServices) {
  const ServiceSettingsRow* row = FindServiceSettingsRow(0x2EF97D68);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::u16string(row->name), u"bl.NotificationSettingsService");
  EXPECT_EQ(row->descriptor->serid, 0x1361ADB6u);
  EXPECT_EQ(FindServiceSettingsRow(0x12345678), nullptr);
  const ServiceSettingsRow* auto_update = FindServiceSettingsRow(0x288A7440);
  ASSERT_NE(auto_update, nullptr);
  EXPECT_EQ(std::u16string(auto_update->name), u"bl.AutoUpdate");
  EXPECT_EQ(auto_update->descriptor->serid, 0x6313A73Du);
  const ServiceSettingsRow* proxy = FindServiceSettingsRow(u"bl.ProxySettingsProvider");
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->class_id, 0xF54C7DA0u);
  EXPECT_EQ(proxy->descriptor->serid, 0x9136C512u);
  EXPECT_NE(proxy->set_initial_settings, nullptr) << "the provider is handed InitSettings when made";
  const ServiceSettingsRow* news = FindServiceSettingsRow(0x26245176);
  ASSERT_NE(news, nullptr);
  EXPECT_EQ(news->descriptor->serid, 0x94C936DFu);
  EXPECT_TRUE(news->initial_takes_stored);
  // The table is pinned at six rows. The other two, for the VPN client and the performance
  // monitor, are checked in their own tests, and a new row makes this line fail.
  EXPECT_EQ(ServiceSettingsRows().size(), 6u);
}

TEST_F(HostServiceSettingsTest, TheListAndTheDefaultsOfTheTablesServices) {
  ServiceList list;
  ASSERT_EQ(Manager(*host)->GetServiceList(0, &list), 0);
  // The list has one entry for each row of the table, in the table's order, so the loop can
  // compare by index. The fixture's module makes just one of these services, so the list does not
  // depend on what can be made.
  ASSERT_EQ(list.size(), ServiceSettingsRows().size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(std::u16string(list[i].serviceName.c_str()), std::u16string(ServiceSettingsRows()[i].name));
  }
  // A filter other than 0 is not supported and is refused, not answered with an empty list.
  EXPECT_EQ(Manager(*host)->GetServiceList(0x12345678, &list), oru::eNotImplemented);

  // The defaults even after a change was stored.
  vpn::VpnClientSettings changed;
  changed.autoStartup = false;
  // The holder pairs the record's address with its descriptor. From the descriptor the manager
  // learns which structure it was given, and it can refuse one that does not belong to the
  // service.
  const oru::anydescrptr_holder_t<> changed_holder(&changed, &vpn::kVpnClientSettingsDescriptor, nullptr);
  ASSERT_EQ(Manager(*host)->SetServiceSettings(u"bl.VpnClientLogic", &changed_holder), 0);
  ServiceDefaultConfig config;
  ASSERT_EQ(Manager(*host)->GetServiceDefaultConfig(u"bl.VpnClientLogic", &config), 0);
  const auto* defaults = config.settings.get<vpn::VpnClientSettings>();
  ASSERT_NE(defaults, nullptr);
  // The stored record has autoStartup off, so the true can only have come from the defaults.
  EXPECT_TRUE(defaults->autoStartup);
  // Answers set per service, the service manager's "no defaults" included.
  host->SetServiceDefaultConfigAnswer(u"bl.VpnClientLogic", kServiceHasNoDefaultConfig);
  EXPECT_EQ(Manager(*host)->GetServiceDefaultConfig(u"bl.VpnClientLogic", &config), kServiceHasNoDefaultConfig);
  // Setting the answer back to 0 brings the real defaults back for this service.
  host->SetServiceDefaultConfigAnswer(u"bl.VpnClientLogic", 0);
  EXPECT_EQ(Manager(*host)->GetServiceDefaultConfig(u"bl.VpnClientLogic", &config), 0);
  EXPECT_EQ(Manager(*host)->GetServiceDefaultConfig(u"bl.NoSuchService", &config), oru::eNotFound);
  EXPECT_EQ(Manager(*host)->GetServiceDefaultConfig(nullptr, &config), oru::eInvalidArgument);
}

TEST_F(HostServiceSettingsTest, TheVpnClientsSettingsAreKeptByNameAndRoundTrip) {
  const ServiceSettingsRow* row = FindServiceSettingsRow(vpn::kVpnClientLogicServiceName);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->class_id, 0x45671882u);
  EXPECT_EQ(row->descriptor->serid, 0xBB10133Au);
  // Looking up by name and by class id has to reach the same row object, not just an equal one.
  EXPECT_EQ(FindServiceSettingsRow(0x45671882u), row);

  // Before any change: the defaults, whatever the holder held.
  vpn::VpnClientSettings read;
  // Filled with values unlike the defaults, so that the read must overwrite the flag and also
  // empty the list, not add to it.
  read.autoStartup = false;
  read.insecureNetworkKinds.push_back(9);
  const oru::anydescrptr_holder_t<> read_holder(&read, &vpn::kVpnClientSettingsDescriptor, nullptr);
  ASSERT_EQ(Manager(*host)->GetServiceSettings(u"bl.VpnClientLogic", &read_holder), 0);
  EXPECT_TRUE(read.autoStartup);
  EXPECT_TRUE(read.insecureNetworkKinds.empty());

  // A default record round-trips through slots 4 and 3, and so does a changed one, across hosts.
  vpn::VpnClientSettings written;
  const oru::anydescrptr_holder_t<> written_holder(&written, &vpn::kVpnClientSettingsDescriptor, nullptr);
  ASSERT_EQ(Manager(*host)->SetServiceSettings(u"bl.VpnClientLogic", &written_holder), 0);
  ASSERT_EQ(Manager(*host)->GetServiceSettings(u"bl.VpnClientLogic", &read_holder), 0);
  EXPECT_TRUE(read.autoStartup && read.secondFlag && read.useRecommendedSettings && !read.trafficLeakPrevention);
  EXPECT_TRUE(read.startupConnection.notify && !read.startupConnection.enabled && read.insecureNetworks.notify);
  EXPECT_TRUE(read.wifiNetworks.empty() && read.userSelectedRegion.empty());
  written.trafficLeakPrevention = true;
  written.userSelectedRegion = "de";
  written.startupConnection.enabled = true;
  written.insecureNetworkKinds.push_back(4);
  vpn::WifiNetworkVpnSettings network;
  network.network = u"cafe";
  network.settings.action = vpn::vpn_network_action::kStartVpn;
  written.wifiNetworks.push_back(network);
  ASSERT_EQ(Manager(*host)->SetServiceSettings(u"bl.VpnClientLogic", &written_holder), 0);
  // Ends the first host completely, so that the values read below come from the registry in the
  // folder and not from its memory.
  manager_hold.reset();
  host.reset();
  host = MakeHost();
  vpn::VpnClientSettings again;
  const oru::anydescrptr_holder_t<> again_holder(&again, &vpn::kVpnClientSettingsDescriptor, nullptr);
  ASSERT_EQ(Manager(*host)->GetServiceSettings(u"bl.VpnClientLogic", &again_holder), 0);
  EXPECT_TRUE(again.trafficLeakPrevention);
  EXPECT_EQ(std::string(again.userSelectedRegion.c_str()), "de");
  EXPECT_TRUE(again.startupConnection.enabled);
  ASSERT_EQ(again.wifiNetworks.size(), 1u);
  EXPECT_EQ(std::u16string(again.wifiNetworks[0].network.c_str()), u"cafe");
  EXPECT_EQ(again.wifiNetworks[0].settings.action, vpn::vpn_network_action::kStartVpn);
  ASSERT_EQ(again.insecureNetworkKinds.size(), 1u);
  EXPECT_EQ(again.insecureNetworkKinds[0], 4u);

  // An update edits the kept copy though no service is there to be handed it.
  struct TurnOff final : oru::UncountedObjectImpl<IServiceSettingsModifier> {
    // The structure's id is checked before the cast, since the record arrives as a plain pointer
    // with nothing else to tell its type.
    oru::result_t Modify(void* settings, oru::types::serid_t serid) override {
      if (serid != vpn::kVpnClientSettingsSerId) return kServiceSettingsNotSupported;
      static_cast<vpn::VpnClientSettings*>(settings)->trafficLeakPrevention = false;
      return oru::sOk;
    }
  } modifier;
  uint32_t revision = 0;
  ASSERT_EQ(Manager(*host)->UpdateServiceSettings(vpn::kVpnClientLogicClassId, service_request_initiator::kUser,
                                                  &modifier, &revision),
            0);
  // Two sets before the restart stored revisions 1 and 2. The counter is kept with the record, so
  // the first update on the new host is number 3.
  EXPECT_EQ(revision, 3u);
  ASSERT_EQ(Manager(*host)->GetServiceSettings(u"bl.VpnClientLogic", &again_holder), 0);
  EXPECT_FALSE(again.trafficLeakPrevention);
  // The update started from the stored record, so the fields the modifier did not touch keep their
  // values.
  EXPECT_EQ(std::string(again.userSelectedRegion.c_str()), "de");

  // Unknown names and other structures are refused.
  EXPECT_EQ(Manager(*host)->GetServiceSettings(u"bl.NoSuchService", &again_holder), oru::eNotFound);
  EXPECT_EQ(Manager(*host)->GetServiceSettings(static_cast<const char16_t*>(nullptr), &again_holder),
            oru::eInvalidArgument);
  NotificationSettings other;
  const oru::anydescrptr_holder_t<> other_holder(&other, oru::SerObjDescriptorImpl<NotificationSettings>::GetDescriptor(), nullptr);
  // The record is valid in itself but of another structure than the one the VPN client's row
  // names, so both reading into it and storing it are refused.
  EXPECT_EQ(Manager(*host)->GetServiceSettings(u"bl.VpnClientLogic", &other_holder), oru::eInvalidArgument);
  EXPECT_EQ(Manager(*host)->SetServiceSettings(u"bl.VpnClientLogic", &other_holder), oru::eInvalidArgument);
}

TEST_F(HostServiceSettingsTest, WithoutARowOrASettingsInterfaceThereAreNoSettings) {
  Modifier modifier([](NotificationSettings&) { return oru::sOk; });
  // The odd start value shows that a failed update leaves the caller's revision alone: it is still
  // 7 at the end.
  uint32_t revision = 7;
  EXPECT_EQ(Manager(*host)->UpdateServiceSettings(0x12345678, service_request_initiator::kUser, &modifier, &revision),
            oru::eNotFound);
  // The class can be made, but its object has no settings interface. The result is the same as for
  // an unknown class, and the modifier is not run in either case.
  g_service_offers_settings = false;
  EXPECT_EQ(Update(*host, modifier, &revision), oru::eNotFound);
  EXPECT_TRUE(modifier.serids.empty());
  EXPECT_EQ(revision, 7u);
  EXPECT_EQ(Manager(*host)->UpdateServiceSettings(kNotificationSettingsServiceClassId,
                                                  service_request_initiator::kUser, nullptr, &revision),
            oru::eInvalidArgument);
}

TEST_F(HostServiceSettingsTest, AServiceWithoutAStoredCopyGetsTheInitialSettings) {
  MakeService(*host);
  // With nothing stored the record arrives through SetInitialSettings alone. Once a copy is
  // stored, a newly made service gets it through SetSettings instead.
  EXPECT_EQ(service.initials, 1u);
  EXPECT_EQ(service.sets, 0u);
  EXPECT_EQ(service.current.notificationsEnabled, 1u);
  // The order matters to the tests that follow, as they change entries by index. Index 0 is
  // 0x000400D7 and index 1 is 0x00030964.
  EXPECT_EQ(TrayFlags(service.current),
            (std::vector<std::pair<uint32_t, uint8_t>>{{0x000400D7, 1},
                                                        {0x00030964, 1},
                                                        {0x0004002E, 1},
                                                        {0x00030065, 1},
                                                        {0x000400C9, 1},
                                                        {0x000400DC, 1},
                                                        {0x000300CC, 1}}));
  for (const NotificationSettingsEntry& e : service.current.entries) {
    EXPECT_EQ(e.sound + e.mask4 + e.mask8 + e.mask16 + e.value, 0u);
  }
}

TEST_F(HostServiceSettingsTest, AnUpdateEditsACopyStoresItAndHandsItOverBeforeAnswering) {
  MakeService(*host);
  Modifier hide([](NotificationSettings& settings) {
    settings.entries[1].tray = 0;
    return oru::sOk;
  });
  uint32_t revision = 0;
  ASSERT_EQ(Update(*host, hide, &revision), 0);
  EXPECT_EQ(revision, 1u);
  EXPECT_EQ(hide.serids, (std::vector<oru::types::serid_t>{0x1361ADB6}));
  EXPECT_EQ(service.sets, 1u);
  EXPECT_EQ(service.current.entries[1].tray, 0u);
  // The service switched sounds off when it took the initial settings. The 0 in the copy shows
  // that the edit began with what the service holds and not with the defaults.
  EXPECT_EQ(service.current.soundsEnabled, 0u) << "the copy starts from what the service was handed";
  // The same change once more makes no difference to the record, but it is still stored, handed
  // over and numbered, so the revision is now 2.
  ASSERT_EQ(Update(*host, hide, &revision), 0);
  EXPECT_EQ(revision, 2u);

  // Another answer of the modifier: returned, nothing stored or handed over.
  Modifier refuse([](NotificationSettings& settings) {
    settings.notificationsEnabled = 0;
    return oru::sFalse;
  });
  EXPECT_EQ(Update(*host, refuse, &revision), oru::sFalse);
  EXPECT_EQ(revision, 2u);
  EXPECT_EQ(service.sets, 2u);
  // The modifier did change the record it was given. The service still shows 1, because that
  // record was a copy and was thrown away.
  EXPECT_EQ(service.current.notificationsEnabled, 1u);
}

TEST_F(HostServiceSettingsTest, TheSettingsByClassIdAreTheStoredCopyElseTheDefaults) {
  NotificationSettings read;
  // Set away from the default, so that the 1 read later must have been written by the call.
  read.notificationsEnabled = 0;
  const oru::anydescrptr_holder_t<> holder(
      &read, oru::SerObjDescriptorImpl<NotificationSettings>::GetDescriptor(), nullptr);
  EXPECT_EQ(Manager(*host)->GetServiceSettings(0x12345678, &holder), oru::eNotFound);
  NotificationSettingsEntry other;
  // A single entry and not the whole settings structure. It is refused by its descriptor.
  const oru::anydescrptr_holder_t<> wrong(
      &other, oru::SerObjDescriptorImpl<NotificationSettingsEntry>::GetDescriptor(), nullptr);
  EXPECT_EQ(Manager(*host)->GetServiceSettings(kNotificationSettingsServiceClassId, &wrong), oru::eInvalidArgument);
  EXPECT_EQ(Manager(*host)->GetServiceSettings(kNotificationSettingsServiceClassId, nullptr), oru::eInvalidArgument);

  // No service has been made in this test so far, so the answer comes from the table's defaults,
  // with sounds still on.
  ASSERT_EQ(Manager(*host)->GetServiceSettings(kNotificationSettingsServiceClassId, &holder), oru::sOk);
  EXPECT_EQ(read.notificationsEnabled, 1u);
  EXPECT_EQ(read.soundsEnabled, 1u) << "the defaults, not what the service made of them";
  EXPECT_EQ(TrayFlags(read),
            (std::vector<std::pair<uint32_t, uint8_t>>{{0x000400D7, 1},
                                                        {0x00030964, 1},
                                                        {0x0004002E, 1},
                                                        {0x00030065, 1},
                                                        {0x000400C9, 1},
                                                        {0x000400DC, 1},
                                                        {0x000300CC, 1}}));

  MakeService(*host);
  Modifier hide([](NotificationSettings& settings) {
    settings.entries[1].tray = 0;
    return oru::sOk;
  });
  // The revision is optional: a null pointer just means that the caller does not want it.
  ASSERT_EQ(Update(*host, hide, nullptr), 0);
  ASSERT_EQ(Manager(*host)->GetServiceSettings(kNotificationSettingsServiceClassId, &holder), oru::sOk);
  // Now the stored copy is read. It was made from the service's own record, so it carries the
  // service's 0 for sounds as well as the change to entry 1.
  EXPECT_EQ(read.soundsEnabled, 0u);
  EXPECT_EQ(read.entries[1].tray, 0u);
}

TEST_F(HostServiceSettingsTest, ANewHostOnTheSameRegistryHandsTheStoredCopy) {
  MakeService(*host);
  Modifier hide([](NotificationSettings& settings) {
    settings.entries[0].tray = 0;
    return oru::sOk;
  });
  ASSERT_EQ(Update(*host, hide, nullptr), 0);
  manager_hold.reset();
  host.reset();

  // The service object outlives both hosts, so its record and counters are reset. What it shows
  // afterwards must have come from the new host.
  service.current = NotificationSettings();
  service.initials = 0;
  service.sets = 0;
  host = MakeHost();
  MakeService(*host);
  EXPECT_EQ(service.initials, 0u);
  // The stored copy comes through SetSettings, and the initial settings are not sent at all.
  EXPECT_EQ(service.sets, 1u);
  EXPECT_EQ(TrayFlags(service.current),
            (std::vector<std::pair<uint32_t, uint8_t>>{{0x000400D7, 0},
                                                        {0x00030964, 1},
                                                        {0x0004002E, 1},
                                                        {0x00030065, 1},
                                                        {0x000400C9, 1},
                                                        {0x000400DC, 1},
                                                        {0x000300CC, 1}}));
  uint32_t revision = 0;
  ASSERT_EQ(Update(*host, hide, &revision), 0);
  EXPECT_EQ(revision, 2u) << "the revision is kept with the copy";
}

// Handing a service its settings reads them: no node of the service is made
// for it, and the first update makes one.
TEST_F(HostServiceSettingsTest, AHandOverWithNothingStoredMakesNoNode) {
  // The fixture's host is replaced because this test needs the storage objects that MakeHost gives
  // out when asked for them.
  manager_hold.reset();
  host.reset();
  StorageComponents storage;
  host = MakeHost(&storage);
  win32::SqliteRegistry::KeyId product = 0;
  ASSERT_EQ(storage.registry->OpenKey(win32::SqliteRegistry::RootKey(win32::SqliteRegistry::kLocalMachine),
                                      StorageComponentsOptions().product_key, &product),
            0u);
  // A separate view of the same product key, so that looking for the node does not go through the
  // host being tested.
  const auto opened = StorageSet::Create(storage.registry, product, false);
  oru::objptr_t<oru::IStorage> before;
  MakeService(*host);
  EXPECT_EQ(service.initials, 1u);
  // The service has its initial settings by now, and the node is still missing. The same lookup
  // succeeds at the end, after the first update had something to store.
  EXPECT_EQ(opened->GetStorage(kNotificationSettingsServiceClassId, before.put()),
            static_cast<oru::result_t>(0x80010102));
  Modifier hide([](NotificationSettings& settings) {
    settings.entries[0].tray = 0;
    return oru::sOk;
  });
  ASSERT_EQ(Update(*host, hide, nullptr), 0);
  oru::objptr_t<oru::IStorage> after;
  EXPECT_EQ(opened->GetStorage(kNotificationSettingsServiceClassId, after.put()), 0);
}

// A store that the disk refuses at any of its writes keeps nothing of the
// update: a new host hands the copy stored before, every field of it, with
// its revision.
TEST_F(HostServiceSettingsTest, AnUpdateTheDiskRefusesPartWayKeepsTheEarlierCopyWhole) {
  manager_hold.reset();
  host.reset();
  // A SQLite connection stays with the file layer it was opened with. The old host is therefore
  // gone before this object is set up, and the new host opens its registry after it.
  oru::test::FailingVfs vfs;
  host = MakeHost();
  MakeService(*host);
  Modifier hide_first([](NotificationSettings& settings) {
    settings.entries[0].tray = 0;
    return oru::sOk;
  });
  uint32_t revision = 0;
  ASSERT_EQ(Update(*host, hide_first, &revision), 0);
  ASSERT_EQ(revision, 1u);
  // Every field differs from the copy kept.
  Modifier change_all([](NotificationSettings& settings) {
    settings.notificationsEnabled = 0;
    for (NotificationSettingsEntry& entry : settings.entries) entry.tray = entry.tray == 0 ? 1 : 0;
    return oru::sOk;
  });
  // Refused from its first write on, then from its second, until one runs
  // whole before the disk fills.
  for (size_t from = 1;; ++from) {
    SCOPED_TRACE("refused from write " + std::to_string(from));
    // Keeps the loop from running without end if updates never succeed.
    ASSERT_LT(from, 200u);
    vfs.FailFromWrite(from);
    const oru::result_t rc = Update(*host, change_all, nullptr);
    // The disk works again before anything else happens, so that the new host below can open and
    // read the registry.
    vfs.FailFromWrite(0);
    if (rc >= 0) break;
    // The check must read what the disk holds. A fresh host with a blank service record has no
    // other source for it.
    manager_hold.reset();
    host.reset();
    service.current = NotificationSettings();
    host = MakeHost();
    MakeService(*host);
    EXPECT_EQ(service.current.notificationsEnabled, 1u);
    EXPECT_EQ(TrayFlags(service.current),
              (std::vector<std::pair<uint32_t, uint8_t>>{{0x000400D7, 0},
                                                          {0x00030964, 1},
                                                          {0x0004002E, 1},
                                                          {0x00030065, 1},
                                                          {0x000400C9, 1},
                                                          {0x000400DC, 1},
                                                          {0x000300CC, 1}}));
    // A failure in one round is likely to repeat in the next ones, so the test stops at the first
    // write that shows it.
    if (::testing::Test::HasFailure()) return;
  }
  // The update that went through counted on from the earlier copy's revision.
  ASSERT_EQ(Update(*host, hide_first, &revision), 0);
  // The first update was 1, the complete change_all was 2 and this one is 3. The refused attempts
  // used up no numbers.
  EXPECT_EQ(revision, 3u);
}

TEST_F(HostServiceSettingsTest, UnreadableStoredBytesGiveTheInitialSettings) {
  manager_hold.reset();
  host.reset();
  StorageComponents storage;
  host = MakeHost(&storage);
  oru::objptr_t<oru::IStorage> node;
  // Puts bytes by hand at the place the host reads the service's settings from: the class's node,
  // its child "ServiceSettings" and there the value "Value".
  ASSERT_EQ(storage.services->GetStorage(kNotificationSettingsServiceClassId, node.put()), 0);
  oru::objptr_t<oru::IStorage> child;
  ASSERT_EQ(node->CreateChild("ServiceSettings", child.put()), 0);
  oru::blob_t garbage;
  for (const uint8_t b : {1, 2, 3, 4, 5}) garbage.push_back(b);
  ASSERT_GE(child->SetValue("Value", oru::variant_t(garbage), 0), 0);
  MakeService(*host);
  // An unreadable copy is treated like a missing one: the service is made all the same and gets
  // its initial settings.
  EXPECT_EQ(service.initials, 1u);
  EXPECT_EQ(service.sets, 0u);
  bool traced = false;
  for (const std::string& line : lines) {
    // With 0 as its second argument rfind looks only at the start of the line. The text has to
    // match from the level onward, and whatever follows the class id is left open.
    traced = traced || line.rfind("500 Service manager: Stored settings cannot be read of service 0x2ef97d68", 0) == 0;
  }
  EXPECT_TRUE(traced);
}

TEST_F(HostServiceSettingsTest, WithoutAStorageSetTheCopyIsKeptInMemory) {
  manager_hold.reset();
  host.reset();
  host = MakeHost();
  // Takes the storage away from a host that has it, before the service is made, so that neither
  // the hand-over nor the update reaches the registry.
  host->SetServiceSettingsStorage(nullptr);
  MakeService(*host);
  Modifier off([](NotificationSettings& settings) {
    settings.notificationsEnabled = 0;
    return oru::sOk;
  });
  uint32_t revision = 0;
  ASSERT_EQ(Update(*host, off, &revision), 0);
  EXPECT_EQ(revision, 1u);
  // Another object made of the service gets the copy kept in memory.
  void* raw = nullptr;
  // The factory gives out the same service object each time. The counter is reset so that it shows
  // the hand-over to this request alone.
  service.sets = 0;
  // Asking with an interface id goes to the module's factory again instead of the kept object, and
  // a new object is handed its settings as well.
  ASSERT_EQ(host->GetInterface(INotificationServiceSettings::iid, kNotificationSettingsServiceClassId, &raw), 0);
  static_cast<oru::IObject*>(raw)->Release();
  EXPECT_EQ(service.sets, 1u);
  EXPECT_EQ(service.current.notificationsEnabled, 0u);
}

// --- per-request services of the module ---------------------------------

TEST(ModulePerRequestServicesTest, EachLookupOfTheVpnClientControllerMakesANewOne) {
  auto locator = CreateMinimalLocator(0, [](uint32_t, std::string_view) {});
  vpn::test::VpnConnectionDouble connection;
  // One object is registered under two interfaces. Each needs its own cast, because the two base
  // pointers of an object can have different addresses.
  ASSERT_EQ(locator->Register(vpn::IVpnConnection::iid, static_cast<vpn::IVpnConnection*>(&connection)), 0);
  ASSERT_EQ(locator->Register(vpn::IVpnConnectionStateSubscription::iid,
                              static_cast<vpn::IVpnConnectionStateSubscription*>(&connection)),
            0);
  EXPECT_EQ(FindModulePerRequestClass(0xE5957970), 0xE5957970u);
  // A result of 0 means that the interface is not made anew per request. For the controller the
  // interface id and the class id are the same number.
  EXPECT_EQ(FindModulePerRequestClass(0x4A355A48), 0u);
  void* first = nullptr;
  EXPECT_NE(locator->GetInterface(vpn::IVpnClientController::iid, 0, &first), 0) << "no module yet";
  locator->SetModuleObjectFactory(&oruGetObjectFactory);
  const int32_t objects = oru::GetModuleObjectCount();
  void* second = nullptr;
  ASSERT_EQ(locator->GetInterface(vpn::IVpnClientController::iid, 0, &first), 0);
  ASSERT_EQ(locator->GetInterface(vpn::IVpnClientController::iid, 0, &second), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second) << "a new controller for each lookup";
  // Each controller has its own sink on the connection, so two sinks confirm two live controllers.
  EXPECT_EQ(connection.SinkCount(), 2u);
  vpn::VpnClientState state;
  EXPECT_EQ(static_cast<vpn::IVpnClientController*>(first)->GetVpnState(&state), 0);
  static_cast<vpn::IVpnClientController*>(first)->Release();
  static_cast<vpn::IVpnClientController*>(second)->Release();
  // Both sinks are gone as soon as the test releases its references, so the locator kept no
  // controller, unlike a shared service.
  EXPECT_EQ(connection.SinkCount(), 0u);
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
  locator->SetModuleObjectFactory(nullptr);
  locator->Clear();
}

// --- telling of stored changes ------------------------------------------

// Hears the stored changes of one service by name and reads the settings
// again from inside the call.
class ChangeListener final : public oru::UncountedObjectImpl<ISettingsChangeSink> {
 public:
  void OnSettingsChange(uintptr_t, uintptr_t, uintptr_t) override {}
  oru::result_t OnServiceSettingsChanged(const char16_t* name, const oru::anydescrptr_holder_t<>* settings) override {
    heard.push_back(std::u16string(name));
    // A notice without a typed record cannot be checked, so it is answered as an error. The name
    // has already been recorded by then.
    if (settings == nullptr || settings->descriptor() == nullptr) return oru::eUnexpected;
    serids.push_back(settings->descriptor()->serid);
    // The typed access gives null for a record of another structure, so for notification settings
    // just the name and the id are recorded.
    if (const auto* vpn_settings = settings->get<vpn::VpnClientSettings>()) {
      told_on.push_back(vpn_settings->trafficLeakPrevention);
      vpn::VpnClientSettings again;
      const oru::anydescrptr_holder_t<> holder(&again, &vpn::kVpnClientSettingsDescriptor, nullptr);
      // Reads the settings again from inside the notice. The entry is true only if the read works
      // and already finds the new value, so the change has to be stored before listeners are told,
      // and no lock that the read needs may be held meanwhile.
      reread.push_back(manager->GetServiceSettings(u"bl.VpnClientLogic", &holder) == 0 && again.trafficLeakPrevention);
    }
    return oru::sOk;
  }
  // Borrowed from the fixture's hold and without a reference. The test sets it before it
  // subscribes.
  IServiceManager* manager = nullptr;
  std::vector<std::u16string> heard;
  std::vector<oru::types::serid_t> serids;
  std::vector<bool> told_on;
  std::vector<bool> reread;

 protected:
  void DeleteThis() override {}
};

TEST_F(HostServiceSettingsTest, EachStoredChangeReachesTheSubscribersOfItsServiceByName) {
  const auto sources = RegisterTmEventSources(*host);
  ASSERT_TRUE(sources);
  ChangeListener vpn_listener;
  ChangeListener other_listener;
  vpn_listener.manager = Manager(*host);
  void* raw = nullptr;
  ASSERT_EQ(host->GetInterface(ISettingsChangeSource::iid, 0, &raw), 0);
  const oru::objptr_t<ISettingsChangeSource> source(static_cast<ISettingsChangeSource*>(raw));
  // The variable is used for both subscriptions. Each handle is moved into its own pointer, which
  // takes over the reference, before the next call overwrites the variable.
  oru::IObject* handle = nullptr;
  ASSERT_EQ(source->SubscribeServiceSettings(u"bl.VpnClientLogic", &vpn_listener, &handle), 0);
  const oru::objptr_t<oru::IObject> vpn_handle(handle);
  ASSERT_EQ(source->SubscribeServiceSettings(u"bl.NotificationSettingsService", &other_listener, &handle), 0);
  const oru::objptr_t<oru::IObject> other_handle(handle);

  vpn::VpnClientSettings written;
  written.trafficLeakPrevention = true;
  const oru::anydescrptr_holder_t<> written_holder(&written, &vpn::kVpnClientSettingsDescriptor, nullptr);
  // No VPN client service exists in this host. Listeners are told because the record was stored,
  // whether or not there is a service to hand it to.
  ASSERT_EQ(Manager(*host)->SetServiceSettings(u"bl.VpnClientLogic", &written_holder), 0);
  EXPECT_EQ(vpn_listener.heard, (std::vector<std::u16string>{u"bl.VpnClientLogic"}));
  EXPECT_EQ(vpn_listener.serids, (std::vector<oru::types::serid_t>{0xBB10133A}));
  EXPECT_EQ(vpn_listener.told_on, (std::vector<bool>{true}));
  EXPECT_EQ(vpn_listener.reread, (std::vector<bool>{true})) << "the listener reads the stored copy";
  EXPECT_TRUE(other_listener.heard.empty());

  // A refused write tells nobody.
  NotificationSettings other;
  const oru::anydescrptr_holder_t<> wrong(&other, &ui_bridge::kNotificationSettingsDescriptor, nullptr);
  EXPECT_EQ(Manager(*host)->SetServiceSettings(u"bl.VpnClientLogic", &wrong), oru::eInvalidArgument);
  // Still the one notice from the good write.
  EXPECT_EQ(vpn_listener.heard.size(), 1u);

  // An update tells of the copy it stored; one its modifier drops tells nobody.
  MakeService(*host);
  Modifier off([](NotificationSettings& settings) {
    settings.notificationsEnabled = 0;
    return oru::sOk;
  });
  ASSERT_EQ(Update(*host, off, nullptr), 0);
  EXPECT_EQ(other_listener.heard, (std::vector<std::u16string>{u"bl.NotificationSettingsService"}));
  Modifier dropped([](NotificationSettings&) { return oru::sFalse; });
  // The modifier's sFalse stops the update before anything is stored, so there is no change to
  // tell of and both counts stay at 1.
  EXPECT_EQ(Update(*host, dropped, nullptr), oru::sFalse);
  EXPECT_EQ(other_listener.heard.size(), 1u);
  EXPECT_EQ(vpn_listener.heard.size(), 1u);

  // The subscriptions end here, while the two listeners, which are locals, still exist.
  source->Unsubscribe(vpn_handle.get());
  source->Unsubscribe(other_handle.get());
}

// --- the performance monitor service's settings ---------------------------

using product::performance::PerfmonServiceSettings;

class PerfmonSettingsService final
    : public oru::UncountedObjectImpl<product::performance::IPerformanceMonitorServiceSettings> {
 public:
  // Keeps each record in order, so the tests can look at the latest one and at how many there
  // were.
  oru::result_t SetSettings(const PerfmonServiceSettings* settings) override {
    handed.push_back(*settings);
    return oru::sOk;
  }
  // Before the first hand-over there is nothing to repeat, so a default record is given.
  oru::result_t GetSettings(PerfmonServiceSettings* settings) override {
    *settings = handed.empty() ? PerfmonServiceSettings{} : handed.back();
    return oru::sOk;
  }
  std::vector<PerfmonServiceSettings> handed;

 protected:
  void DeleteThis() override {}
};

PerfmonSettingsService* g_perfmon_service = nullptr;

class PerfmonServiceFactory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  oru::result_t CreateInstance(oru::IServiceLocator*, oru::iid_t iid, void** out) override {
    return g_perfmon_service->QueryInterface(iid, out);
  }

 protected:
  void DeleteThis() override { delete this; }
};

oru::result_t PerfmonModule(oru::IServiceLocator*, uint32_t class_id, oru::IObjectFactory** out) {
  *out = nullptr;
  if (class_id != product::performance::kPerformanceMonitorServiceClassId) return oru::eNotImplemented;
  *out = new PerfmonServiceFactory();
  return oru::sOk;
}

class PerfmonModifier final : public oru::UncountedObjectImpl<IServiceSettingsModifier> {
 public:
  oru::result_t Modify(void* settings, oru::types::serid_t serid) override {
    // The identifier decides whether the cast below is valid. For any other structure the record
    // is left untouched and the update is turned down.
    if (serid != PerfmonServiceSettings::serid) return kServiceSettingsNotSupported;
    *static_cast<PerfmonServiceSettings*>(settings) = wanted;
    return oru::sOk;
  }
  PerfmonServiceSettings wanted;

 protected:
  void DeleteThis() override {}
};

// The service and the folder are declared outside the inner block, so the host ends before they
// do.
TEST(PerfmonServiceSettingsTest, AnUpdateHandsTheModifiedSettingsToTheService) {
  const ServiceSettingsRow* row = FindServiceSettingsRow(0x50B9368F);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->descriptor->serid, 0x18B6DAC2u);
  oru::test::TempFolder folder;
  PerfmonSettingsService service;
  g_perfmon_service = &service;
  {
    auto host = CreateMinimalLocator(800, [](uint32_t, std::string_view) {});
    ASSERT_EQ(RegisterStorageComponents(*host, folder.path()), 0);
    host->SetModuleObjectFactory(&PerfmonModule);
    void* raw = nullptr;
    // The service is made first, so that the update has an object to hand the settings to.
    ASSERT_EQ(host->GetInterface(0, 0x50B9368F, &raw), 0);
    static_cast<oru::IObject*>(raw)->Release();
    ASSERT_EQ(host->GetInterface(IServiceManager::iid, 0, &raw), 0);
    oru::objptr_t<IServiceManager> manager(static_cast<IServiceManager*>(raw));
    PerfmonModifier modifier;
    modifier.wanted = {2, 5, 1, 100};
    uint32_t revision = 0;
    ASSERT_EQ(manager->UpdateServiceSettings(0x50B9368F, 2, &modifier, &revision), 0);
    ASSERT_FALSE(service.handed.empty());
    // Looks at the last record and not at the number of them, since making the service may have
    // handed it one already.
    EXPECT_EQ(service.handed.back(), (PerfmonServiceSettings{2, 5, 1, 100}));
    manager.reset();
    host->Clear();
  }
  g_perfmon_service = nullptr;
}

// --- settings set whole by the service (slot 4) ------------------------------

// The automatic update as the service manager sees it.
class AutoUpdateService final : public oru::UncountedObjectImpl<IAutoUpdateSettings, IAutoUpdateSettingsInit> {
 public:
  oru::result_t SetSettings(const AutoUpdateSettings* settings) override {
    ++sets;
    current = *settings;
    return oru::sOk;
  }
  oru::result_t GetSettings(AutoUpdateSettings* settings) override {
    *settings = current;
    return oru::sOk;
  }
  // Takes the record over unchanged, unlike the notification service above, so a test can read the
  // defaults from current.
  oru::result_t SetInitialSettings(const AutoUpdateSettings* settings) override {
    ++initials;
    current = *settings;
    return oru::sOk;
  }

  uint32_t sets = 0;
  uint32_t initials = 0;
  AutoUpdateSettings current;

 protected:
  void DeleteThis() override {}
};

AutoUpdateService* g_auto_update = nullptr;

class AutoUpdateFactory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  oru::result_t CreateInstance(oru::IServiceLocator*, oru::iid_t iid, void** out) override {
    return g_auto_update->QueryInterface(iid, out);
  }

 protected:
  void DeleteThis() override { delete this; }
};

oru::result_t AutoUpdateModule(oru::IServiceLocator*, uint32_t class_id, oru::IObjectFactory** out) {
  *out = nullptr;
  if (class_id != kAutoUpdateClassId) return oru::eNotImplemented;
  *out = new AutoUpdateFactory();
  return oru::sOk;
}

// Uses the set-up for notification settings with another module. The base creates the host with
// its own module, and the module is replaced before any service has been asked for.
class ServiceSettingsSetTest : public HostServiceSettingsTest {
 protected:
  void SetUp() override {
    HostServiceSettingsTest::SetUp();
    g_auto_update = &auto_update;
    host->SetModuleObjectFactory(&AutoUpdateModule);
  }
  void TearDown() override {
    HostServiceSettingsTest::TearDown();
    g_auto_update = nullptr;
  }
  // The holder wants a pointer that is not const, although the record serves as input here. The
  // cast lets callers pass temporaries.
  oru::result_t Set(const char16_t* name, const AutoUpdateSettings& settings) {
    const oru::anydescrptr_holder_t<> holder(const_cast<AutoUpdateSettings*>(&settings),
                                             oru::SerObjTraits<AutoUpdateSettings>::descriptor, nullptr);
    return Manager(*host)->SetServiceSettings(name, &holder);
  }
  // Stops the host and starts another on the same folder, as a restart of the program would.
  // MakeHost installs the notification module, so the module for automatic updates has to be set
  // again.
  void Restart() {
    manager_hold.reset();
    host.reset();
    host = MakeHost();
    host->SetModuleObjectFactory(&AutoUpdateModule);
  }

  AutoUpdateService auto_update;
};

TEST_F(ServiceSettingsSetTest, TheStoredSettingsAreHandedBackAndSurviveARestart) {
  void* raw = nullptr;
  ASSERT_EQ(host->GetInterface(0, kAutoUpdateClassId, &raw), 0);
  static_cast<oru::IObject*>(raw)->Release();
  // Nothing is stored yet, so the service gets the defaults of 120, 30 and false as its initial
  // settings.
  EXPECT_EQ(auto_update.initials, 1u);
  EXPECT_EQ(auto_update.current.successPeriod, 120u);
  EXPECT_EQ(auto_update.current.failurePeriod, 30u);
  EXPECT_FALSE(auto_update.current.acceptNotifiedPeriods);

  // All three values differ from the defaults, so none of them can be mistaken for a default after
  // the restart.
  ASSERT_EQ(Set(u"bl.AutoUpdate", AutoUpdateSettings{90, 20, true}), 0);
  EXPECT_EQ(auto_update.sets, 1u);
  EXPECT_EQ(auto_update.current.successPeriod, 90u);
  EXPECT_EQ(auto_update.current.failurePeriod, 20u);

  Restart();
  auto_update.current = AutoUpdateSettings();
  auto_update.sets = 0;
  auto_update.initials = 0;
  ASSERT_EQ(host->GetInterface(0, kAutoUpdateClassId, &raw), 0);
  static_cast<oru::IObject*>(raw)->Release();
  // The new host found the stored record, so it used SetSettings and sent no initial settings.
  EXPECT_EQ(auto_update.initials, 0u);
  EXPECT_EQ(auto_update.sets, 1u);
  EXPECT_EQ(auto_update.current.successPeriod, 90u);
  EXPECT_EQ(auto_update.current.failurePeriod, 20u);
  EXPECT_TRUE(auto_update.current.acceptNotifiedPeriods);
}

TEST_F(ServiceSettingsSetTest, UnknownNamesAndForeignRecordsAreRefused) {
  EXPECT_EQ(Set(u"bl.Unknown", AutoUpdateSettings{90, 20, true}), oru::eNotFound);
  // A record of another structure under the service's name.
  NotificationSettings other;
  const oru::anydescrptr_holder_t<> foreign(&other, oru::SerObjTraits<NotificationSettings>::descriptor, nullptr);
  EXPECT_EQ(Manager(*host)->SetServiceSettings(u"bl.AutoUpdate", &foreign), oru::eInvalidArgument);
  EXPECT_EQ(Manager(*host)->SetServiceSettings(u"bl.AutoUpdate", nullptr), oru::eInvalidArgument);
  EXPECT_EQ(Manager(*host)->SetServiceSettings(nullptr, &foreign), oru::eInvalidArgument);
  // None of the refused calls got as far as the service.
  EXPECT_EQ(auto_update.sets, 0u);
}

// --- the VPN client logic handed its record ----------------------------------

class VpnClientService final : public oru::UncountedObjectImpl<vpn::IVpnClientServiceSettings> {
 public:
  // This service has the settings interface but none for initial settings.
  oru::result_t SetSettings(const vpn::VpnClientSettings* settings) override {
    handed.push_back(*settings);
    return oru::sOk;
  }
  oru::result_t GetSettings(vpn::VpnClientSettings* settings) override {
    *settings = handed.empty() ? vpn::VpnClientSettings{} : handed.back();
    return oru::sOk;
  }
  std::vector<vpn::VpnClientSettings> handed;

 protected:
  void DeleteThis() override {}
};

VpnClientService* g_vpn_client = nullptr;

class VpnClientFactory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  oru::result_t CreateInstance(oru::IServiceLocator*, oru::iid_t iid, void** out) override {
    return g_vpn_client->QueryInterface(iid, out);
  }

 protected:
  void DeleteThis() override { delete this; }
};

oru::result_t VpnClientModule(oru::IServiceLocator*, uint32_t class_id, oru::IObjectFactory** out) {
  *out = nullptr;
  if (class_id != vpn::kVpnClientLogicClassId) return oru::eNotImplemented;
  *out = new VpnClientFactory();
  return oru::sOk;
}

TEST_F(HostServiceSettingsTest, TheVpnClientLogicIsHandedTheStoredRecordWhenMadeAndAfterEachChange) {
  VpnClientService vpn_client;
  g_vpn_client = &vpn_client;
  host->SetModuleObjectFactory(&VpnClientModule);
  vpn::VpnClientSettings written;
  written.autoStartup = false;
  written.userSelectedRegion = "fr";
  const oru::anydescrptr_holder_t<> holder(&written, &vpn::kVpnClientSettingsDescriptor, nullptr);
  // The record is stored although the service does not exist yet. It is handed over later, when
  // the first request makes the service.
  ASSERT_EQ(Manager(*host)->SetServiceSettings(u"bl.VpnClientLogic", &holder), 0);
  EXPECT_TRUE(vpn_client.handed.empty()) << "not made yet";

  void* raw = nullptr;
  ASSERT_EQ(host->GetInterface(0, vpn::kVpnClientLogicClassId, &raw), 0);
  static_cast<oru::IObject*>(raw)->Release();
  // Exactly one record, the stored one, arrived while the service was being made. The next set
  // adds the second straight away, as the service now exists.
  ASSERT_EQ(vpn_client.handed.size(), 1u);
  EXPECT_FALSE(vpn_client.handed[0].autoStartup);
  EXPECT_EQ(std::string(vpn_client.handed[0].userSelectedRegion.c_str()), "fr");

  written.autoStartup = true;
  ASSERT_EQ(Manager(*host)->SetServiceSettings(u"bl.VpnClientLogic", &holder), 0);
  ASSERT_EQ(vpn_client.handed.size(), 2u);
  EXPECT_TRUE(vpn_client.handed[1].autoStartup);
  // The host keeps a reference on vpn_client, a local of this test, so the host has to be gone
  // before the test returns.
  manager_hold.reset();
  host.reset();
  g_vpn_client = nullptr;
}


// The product's settings manager over the host's stored settings.
TEST_F(HostServiceSettingsTest, TheSettingsManagerExportsTheStoredSettingsAndImportsAWholeFileOnly) {
  const auto manager = RegistrySettingsManager::Create(host.get());
  // Reduces the stored record to the two fields that write changes, so a before and after check is
  // a single comparison.
  const auto read = [this] {
    vpn::VpnClientSettings settings;
    const oru::anydescrptr_holder_t<> holder(&settings, &vpn::kVpnClientSettingsDescriptor, nullptr);
    EXPECT_EQ(Manager(*host)->GetServiceSettings(u"bl.VpnClientLogic", &holder), 0);
    return std::pair{settings.trafficLeakPrevention, std::string(settings.userSelectedRegion.c_str())};
  };
  const auto write = [this](bool leak_prevention, const char* region) {
    vpn::VpnClientSettings settings;
    settings.trafficLeakPrevention = leak_prevention;
    settings.userSelectedRegion = region;
    const oru::anydescrptr_holder_t<> holder(&settings, &vpn::kVpnClientSettingsDescriptor, nullptr);
    ASSERT_EQ(Manager(*host)->SetServiceSettings(u"bl.VpnClientLogic", &holder), 0);
  };
  const auto put = [this](const std::string& name, const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is handed to an import.
    std::ofstream(folder.File(name), std::ios::binary) << text;
    return oru::string16_t(folder.Wide(name).c_str());
  };

  write(true, "de");
  const oru::string16_t exported(folder.Wide("settings.json").c_str());
  ASSERT_EQ(manager->ExportSettings(exported), 0);
  std::ifstream in(folder.File("settings.json"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"format\": \"ztr-settings\""), std::string::npos);
  EXPECT_NE(text.find("\"name\": \"bl.VpnClientLogic\""), std::string::npos);

  // Every service of the table is in the file. This host's module makes only
  // the notification service, so the VPN client's entry alone goes back.
  nlohmann::json document = nlohmann::json::parse(text);
  ASSERT_EQ(document["services"].size(), ServiceSettingsRows().size());
  // Starts from a copy of the whole document to keep its format and version entries, and then
  // fills the list again with the one service wanted.
  nlohmann::json vpn_only = document;
  vpn_only["services"] = nlohmann::json::array();
  for (const auto& service : document["services"]) {
    if (service["name"] == "bl.VpnClientLogic") vpn_only["services"].push_back(service);
  }
  // Moves the stored settings away from the exported ones. Without this the import could do
  // nothing and the check for true and "de" would still pass.
  write(false, "fr");
  ASSERT_EQ(manager->ImportSettings(put("vpn.json", vpn_only.dump())), 0);
  EXPECT_EQ(read(), (std::pair{true, std::string("de")}));

  // A file in part good changes nothing.
  write(false, "fr");
  // The VPN client's good entry, then `name` with `value`.
  const auto with = [&](const char* name, const char* value) {
    nlohmann::json document_with = vpn_only;
    document_with["services"].push_back({{"name", name}, {"value", value}});
    return document_with.dump();
  };
  // The cases go from the file as a whole to a single value: broken text, wrong format, wrong
  // version, unknown name, no hex, hex too short for the record, and a file one byte over the
  // limit.
  const struct {
    const char* name;
    std::string text;
    oru::result_t expected;
  } bad[] = {
      {"not json", "{\"format\": ", oru::eInvalidArgument},
      {"another format", "{\"format\": \"other\", \"version\": 1, \"services\": []}", oru::eInvalidArgument},
      {"another version", "{\"format\": \"ztr-settings\", \"version\": 2, \"services\": []}", oru::eInvalidArgument},
      {"an unknown service", with("bl.NoSuchService", "00"), oru::eInvalidArgument},
      {"a value not hex", with("bl.VpnClientLogic", "zz"), oru::eInvalidArgument},
      {"a value cut short", with("bl.VpnClientLogic", "0102"), oru::eInvalidArgument},
      {"too large", std::string(kSettingsFileLimit + 1, ' '), oru::eInvalidArgument},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manager->ImportSettings(put("bad.json", c.text)), c.expected);
    // The settings written before the loop must still be there after each refused file.
    EXPECT_EQ(read(), (std::pair{false, std::string("fr")}));
  }
  // A missing file has its own result, different from the one for a file whose contents are
  // refused.
  EXPECT_EQ(manager->ImportSettings(oru::string16_t(folder.Wide("missing.json").c_str())), oru::eFileNotFound);
  // A file with the right format and version and no services is valid, and it changes nothing.
  EXPECT_EQ(manager->ImportSettings(put("empty.json", "{\"format\": \"ztr-settings\", \"version\": 1, \"services\": []}")),
            0);
  EXPECT_EQ(read(), (std::pair{false, std::string("fr")})) << "a service the file does not name keeps its settings";
  // The folder for the file does not exist. Windows error 3 means that the path was not found, and
  // the export reports it as a result code.
  EXPECT_EQ(manager->ExportSettings(oru::string16_t(folder.Wide("no/such/folder.json").c_str())),
            oru::windows::ResultFromWin32Error(3));
  EXPECT_EQ(manager->SettingsOperation6(1, 2), oru::eNotImplemented);
  EXPECT_EQ(manager->SettingsOperation7(1, 2), oru::eNotImplemented);
}


}  // namespace
}  // namespace oru_host
