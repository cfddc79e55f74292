#include "core/components/tm_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "module/public/module_entry.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace bl_lib {
namespace {

using belvok_host::BelvokRoot;
using Table = BelvokRoot::Table;

// Owner ids travel in a record's first 32-bit field. Room for the largest
// record a host slot reads (a control request).
struct Record {
  uint32_t owner;
  uint32_t payload;
  uint64_t spare[2] = {};
};
static_assert(sizeof(Record) >= sizeof(tm_profile::ControlRequest));

// The provider over the framework host's own task manager (root operation
// 46), reached through the component host's bridge.
class TmProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_objects_before = oru::GetModuleObjectCount();
    m_locator.Provide(oru::IAllocator::iid, &m_allocator);
    m_locator.Provide(oru::ITracer::iid, &m_tracer);
    m_locator.Provide(IBelvokBridge::iid, m_bridge.get());
    m_root.Profiles().Add({.name = "Protection"});
  }
  void TearDown() override {
    EXPECT_EQ(m_allocator.LiveBlocks(), 0u);
    EXPECT_EQ(oru::GetModuleObjectCount(), m_objects_before);
  }

  oru::objptr_t<TmProvider> Make() {
    TmProvider* made = nullptr;
    EXPECT_EQ(oru::CreateLocatorObject(&m_locator, &made), 0);
    return oru::objptr_t<TmProvider>(made);
  }

  static oru::result_t Restrict(TmProvider* provider, uint32_t id) {
    ITmProviderRestriction* restriction = nullptr;
    EXPECT_EQ(provider->QueryInterface(ITmProviderRestriction::iid, reinterpret_cast<void**>(&restriction)), 0);
    const oru::objptr_t<ITmProviderRestriction> hold(restriction);
    return restriction->SetRestriction(&id);
  }

  // The calls recorded on the root since `mark` (a size of Calls()).
  size_t Mark() const { return m_root.Calls().size(); }
  std::vector<BelvokRoot::Call> Since(size_t mark) const {
    const auto calls = m_root.Calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(mark), calls.end()};
  }
  // The one call since `mark`: of `slot`, on something other than `not_self`.
  void ExpectOneCall(size_t mark, uint32_t slot, const std::vector<uintptr_t>& args, const void* not_self = nullptr) {
    const auto calls = Since(mark);
    ASSERT_EQ(calls.size(), 1u) << "slot " << slot;
    EXPECT_EQ(calls[0].table, Table::Object);
    EXPECT_EQ(calls[0].op, slot);
    EXPECT_EQ(calls[0].args, args) << "slot " << slot;
    EXPECT_NE(calls[0].self, not_self);
  }

  static uintptr_t W(const void* p) { return reinterpret_cast<uintptr_t>(p); }

  BelvokRoot m_root;
  oru::test::CountingAllocator m_allocator;
  oru::test::MemoryTracer m_tracer;
  oru::test::FakeServiceLocator m_locator;
  oru::objptr_t<oru_host::BelvokBridge> m_bridge = oru_host::BelvokBridge::Create(m_root.Object());
  int32_t m_objects_before = 0;
};

TEST_F(TmProviderTest, ConstructionTakesTheTaskManagerFromTheRootThroughTheBridge) {
  const size_t mark = Mark();
  auto provider = Make();
  ASSERT_TRUE(provider);
  const auto requests = m_locator.Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), oru::test::FakeServiceLocator::Request{0x4B789BEE, 0}),
            requests.end());
  const auto calls = Since(mark);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, 46u);
  EXPECT_EQ(calls[0].self, m_root.Object());
  // The bridge is not kept; the provider answers its two interfaces and no other.
  EXPECT_EQ(m_bridge->AddRef(), 2u);
  m_bridge->Release();
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(provider->QueryInterface(0x12345678, &out), oru::eNoInterface);
  for (oru::iid_t iid : {0u, 0x1DD70F8Cu, 0x93C8F9F5u}) {
    void* answered = nullptr;
    ASSERT_EQ(provider->QueryInterface(iid, &answered), 0) << std::hex << iid;
    static_cast<oru::IObject*>(answered)->Release();
  }
}

TEST_F(TmProviderTest, ConstructionFailuresAnswerTheirCodeAndMakeNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    oru::result_t expected;
    const char* trace_part;
  };
  const Case cases[] = {
      {"no bridge", [this] { m_locator.Provide(IBelvokBridge::iid, nullptr); },
       oru::eNoInterface, "GetInterfaceException"},
      {"bridge without root",
       [this] {
         m_bridge = oru_host::BelvokBridge::Create(nullptr);
         m_locator.Provide(IBelvokBridge::iid, m_bridge.get());
       },
       static_cast<oru::result_t>(0x8000006B), "CheckResultFailedException"},
      // The framework's "not found" comes back in the module's words.
      {"root refuses", [this] { m_root.FailOperation(Table::Object, 46, 0x800000C5); },
       oru::eNotFound, "CheckResultFailedException"},
      // A success without a task manager is no task manager.
      {"root gives none", [this] { m_root.FailOperation(Table::Object, 46, 3); },
       oru::eUnexpected, "CheckResultFailedException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    m_tracer.ClearRecords();
    TmProvider* made = nullptr;
    EXPECT_EQ(oru::CreateLocatorObject(&m_locator, &made), c.expected);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(m_allocator.LiveBlocks(), 0u);
    const auto lines = m_tracer.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 300u);
    EXPECT_NE(lines[0].text.find(c.trace_part), std::string::npos) << lines[0].text;
    m_root.FailOperation(Table::Object, 46, 0);
    m_bridge = oru_host::BelvokBridge::Create(m_root.Object());
    m_locator.Provide(IBelvokBridge::iid, m_bridge.get());
  }
}

// One row per task-manager slot: how to call it, and the words the task
// manager must receive.
struct ForwardCase {
  uint32_t slot;
  std::function<oru::result_t(ITmProvider*)> call;
  std::vector<uintptr_t> args;
  bool checked;
};

std::vector<ForwardCase> ForwardCases(Record* record, tm_profile::ProfileNames* names) {
  const uintptr_t r = reinterpret_cast<uintptr_t>(record);
  const uintptr_t n = reinterpret_cast<uintptr_t>(names);
  // Slot 6 reads a profile's settings: a name and a structure.
  const uintptr_t profile = reinterpret_cast<uintptr_t>("Protection");
  return {
      {3, [](ITmProvider* p) { return p->Operation3(); }, {}, false},
      {4, [](ITmProvider* p) { return p->Operation4(); }, {}, false},
      {5, [](ITmProvider* p) { return p->Operation5(51); }, {51}, false},
      {6, [=](ITmProvider* p) { return p->Operation6(profile, r); }, {profile, r}, false},
      {7, [=](ITmProvider* p) { return p->Operation7(71, n); }, {71, n}, false},
      {11, [=](ITmProvider* p) { return p->Operation11(record, 111); }, {r, 111}, true},
      {12, [](ITmProvider* p) { return p->Operation12(121, 122, 123); }, {121, 122, 123}, false},
      {13, [=](ITmProvider* p) { return p->Operation13(record, 131, 132); }, {r, 131, 132}, true},
      {14, [=](ITmProvider* p) { return p->Operation14(record, 141); }, {r, 141}, true},
      {15, [=](ITmProvider* p) { return p->Operation15(record); }, {r}, true},
      {16, [=](ITmProvider* p) { return p->Operation16(record); }, {r}, true},
  };
}

TEST_F(TmProviderTest, WithoutRestrictionEveryOperationForwardsArgumentsAndResultUnchanged) {
  auto provider = Make();
  Record record{8, 0};
  tm_profile::ProfileNames names;
  for (const ForwardCase& c : ForwardCases(&record, &names)) {
    SCOPED_TRACE(c.slot);
    size_t mark = Mark();
    EXPECT_EQ(c.call(provider.get()), 0);
    ExpectOneCall(mark, c.slot, c.args, static_cast<ITmProvider*>(provider.get()));
    // The task manager's own codes, failures and successes alike.
    for (oru::result_t answer : {static_cast<oru::result_t>(0xA6410005), oru::sFalse}) {
      m_root.FailOperation(Table::Object, c.slot, answer);
      EXPECT_EQ(c.call(provider.get()), answer);
    }
    m_root.FailOperation(Table::Object, c.slot, 0);
  }
}

TEST_F(TmProviderTest, RestrictionSevenRefusesOtherOwnersRecordsWithoutCallingTheTaskManager) {
  auto provider = Make();
  ASSERT_EQ(Restrict(provider.get(), 7), 0);
  EXPECT_EQ(provider->restriction(), 7u);
  Record other{8, 0};
  Record own{7, 0};
  tm_profile::ProfileNames names;
  for (const ForwardCase& c : ForwardCases(&other, &names)) {
    SCOPED_TRACE(c.slot);
    const size_t mark = Mark();
    if (c.checked) {
      EXPECT_EQ(c.call(provider.get()), oru::eAccessDenied);
      EXPECT_TRUE(Since(mark).empty());
    } else {
      EXPECT_EQ(c.call(provider.get()), 0);
      ExpectOneCall(mark, c.slot, c.args);
    }
  }
  for (const ForwardCase& c : ForwardCases(&own, &names)) {
    SCOPED_TRACE(c.slot);
    const size_t mark = Mark();
    EXPECT_EQ(c.call(provider.get()), 0);
    ExpectOneCall(mark, c.slot, c.args);
  }
  // No record proves no owner.
  for (const ForwardCase& c : ForwardCases(nullptr, &names)) {
    if (!c.checked) continue;
    SCOPED_TRACE(c.slot);
    const size_t mark = Mark();
    EXPECT_EQ(c.call(provider.get()), oru::eAccessDenied);
    EXPECT_TRUE(Since(mark).empty());
  }
  // The object-giving slots 9 and 10 check too; the profile by name does not.
  ITmObject* object = reinterpret_cast<ITmObject*>(0x1);
  const size_t mark = Mark();
  EXPECT_EQ(provider->Operation9(&other, 1, 2, 3, &object), oru::eAccessDenied);
  EXPECT_EQ(provider->Operation10(&other, 1, 2, 3, &object), oru::eAccessDenied);
  EXPECT_TRUE(Since(mark).empty());
  EXPECT_EQ(object, reinterpret_cast<ITmObject*>(0x1));
  EXPECT_EQ(m_allocator.LiveBlocks(), 1u);  // the provider alone
}

TEST_F(TmProviderTest, TheOwnerIdIsSetOnce) {
  auto provider = Make();
  EXPECT_EQ(Restrict(provider.get(), 0), 0);  // nothing set yet: still none
  EXPECT_EQ(provider->restriction(), 0u);
  EXPECT_EQ(Restrict(provider.get(), 7), 0);
  EXPECT_EQ(Restrict(provider.get(), 7), 0);  // the same id again is no change
  EXPECT_EQ(Restrict(provider.get(), 0), oru::eAccessDenied);  // lifting it
  EXPECT_EQ(Restrict(provider.get(), 9), oru::eAccessDenied);  // moving it
  EXPECT_EQ(provider->restriction(), 7u);
  ITmProviderRestriction* restriction = provider.get();
  EXPECT_EQ(restriction->SetRestriction(nullptr), oru::eInvalidArgument);
  Record other{8, 0};
  EXPECT_EQ(provider->Operation15(&other), oru::eAccessDenied);
}

TEST_F(TmProviderTest, ProfileComesAsObjectProxyWhoseSubObjectsComeAsSubObjectProxies) {
  auto provider = Make();
  ASSERT_EQ(Restrict(provider.get(), 7), 0);
  static const char kProfile[] = "Protection";
  size_t mark = Mark();
  ITmObject* object = nullptr;
  ASSERT_EQ(provider->Operation8(kProfile, &object), 0);
  ASSERT_NE(object, nullptr);
  const oru::objptr_t<ITmObject> hold_object(object);
  {
    const auto calls = Since(mark);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, 8u);
    EXPECT_EQ(calls[0].args[0], W(kProfile));
  }
  EXPECT_EQ(static_cast<TmObjectProxy*>(object)->restriction(), 7u);
  void* answered = nullptr;
  ASSERT_EQ(object->QueryInterface(0x5FE5C018, &answered), 0);
  EXPECT_EQ(answered, object);
  object->Release();
  answered = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(object->QueryInterface(0x0EF6BFC3, &answered), oru::eNoInterface);

  Record own{7, 0};
  Record other{8, 0};
  // Slots 4 and 5 check their record; the others forward.
  struct ObjectCase {
    uint32_t slot;
    std::function<oru::result_t(ITmObject*, Record*)> call;
    bool checked;
  };
  const ObjectCase object_cases[] = {
      {3, [](ITmObject* o, Record* r) { return o->Operation3(W(r), 2, 3, 4); }, false},
      {4, [](ITmObject* o, Record* r) { return o->Operation4(r, 2, 3, 4); }, true},
      {5, [](ITmObject* o, Record* r) { return o->Operation5(r, 2, 3, 4); }, true},
      {6, [](ITmObject* o, Record* r) { return o->Operation6(W(r), 2, 3, 4); }, false},
      {11, [](ITmObject* o, Record* r) { return o->Operation11(W(r), 2, 3, 4); }, false},
      {14, [](ITmObject* o, Record* r) { return o->Operation14(W(r), 2, 3, 4); }, false},
  };
  for (const ObjectCase& c : object_cases) {
    SCOPED_TRACE(c.slot);
    mark = Mark();
    EXPECT_EQ(c.call(object, &other), c.checked ? oru::eAccessDenied : 0);
    if (c.checked) {
      EXPECT_TRUE(Since(mark).empty());
    } else {
      ExpectOneCall(mark, c.slot, {W(&other), 2, 3, 4}, object);
    }
    mark = Mark();
    m_root.FailOperation(Table::Object, c.slot, oru::sFalse);
    EXPECT_EQ(c.call(object, &own), oru::sFalse);
    m_root.FailOperation(Table::Object, c.slot, 0);
    ExpectOneCall(mark, c.slot, {W(&own), 2, 3, 4}, object);
  }

  ITmSubObject* from12 = nullptr;
  ITmSubObject* from13 = nullptr;
  mark = Mark();
  ASSERT_EQ(object->Operation12(121, 122, &from12), 0);
  ASSERT_EQ(object->Operation13(&from13), 0);
  ASSERT_NE(from12, nullptr);
  ASSERT_NE(from13, nullptr);
  EXPECT_NE(from12, from13);
  const oru::objptr_t<ITmSubObject> hold12(from12);
  const oru::objptr_t<ITmSubObject> hold13(from13);
  {
    const auto calls = Since(mark);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, 12u);
    EXPECT_EQ(calls[0].args[0], 121u);
    EXPECT_EQ(calls[0].args[1], 122u);
    EXPECT_EQ(calls[1].op, 13u);
  }

  for (ITmSubObject* sub : {from12, from13}) {
    EXPECT_EQ(static_cast<TmSubObjectProxy*>(sub)->restriction(), 7u);
    answered = nullptr;
    ASSERT_EQ(sub->QueryInterface(0x0EF6BFC3, &answered), 0);
    EXPECT_EQ(answered, sub);
    sub->Release();
    answered = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(sub->QueryInterface(0x5FE5C018, &answered), oru::eNoInterface);

    using SubCall = oru::result_t (ITmSubObject::*)(void*, uintptr_t, uintptr_t, uintptr_t);
    using SubPlainCall = oru::result_t (ITmSubObject::*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    const std::pair<uint32_t, SubCall> checked[] = {
        {5, &ITmSubObject::Operation5}, {6, &ITmSubObject::Operation6}, {7, &ITmSubObject::Operation7},
        {8, &ITmSubObject::Operation8}, {9, &ITmSubObject::Operation9},
    };
    for (const auto& [slot, op] : checked) {
      SCOPED_TRACE(slot);
      mark = Mark();
      EXPECT_EQ((sub->*op)(&other, 2, 3, 4), oru::eAccessDenied);
      EXPECT_TRUE(Since(mark).empty());
      EXPECT_EQ((sub->*op)(&own, 2, 3, 4), 0);
      ExpectOneCall(mark, slot, {W(&own), 2, 3, 4}, sub);
    }
    const std::pair<uint32_t, SubPlainCall> plain[] = {
        {3, &ITmSubObject::Operation3},   {4, &ITmSubObject::Operation4},   {10, &ITmSubObject::Operation10},
        {11, &ITmSubObject::Operation11}, {12, &ITmSubObject::Operation12}, {13, &ITmSubObject::Operation13},
        {14, &ITmSubObject::Operation14}, {15, &ITmSubObject::Operation15}, {16, &ITmSubObject::Operation16},
    };
    for (const auto& [slot, op] : plain) {
      SCOPED_TRACE(slot);
      mark = Mark();
      Record scratch{8, 0};  // the runtime's slot 11 writes its state here
      EXPECT_EQ((sub->*op)(W(&scratch), 2, 3, 4), 0);
      ExpectOneCall(mark, slot, {W(&scratch), 2, 3, 4}, sub);
    }
  }
  // Slots 9 and 10 of the provider wrap as 8 does.
  for (auto op : {&ITmProvider::Operation9, &ITmProvider::Operation10}) {
    ITmObject* more = nullptr;
    ASSERT_EQ((provider.get()->*op)(&own, 1, 2, 3, &more), 0);
    const oru::objptr_t<ITmObject> hold(more);
    EXPECT_EQ(static_cast<TmObjectProxy*>(more)->restriction(), 7u);
    EXPECT_EQ(more->Operation4(&other, 0, 0, 0), oru::eAccessDenied);
  }
}

TEST_F(TmProviderTest, AProxyMadeBeforeTheRestrictionKeepsZero) {
  auto provider = Make();
  ITmObject* early = nullptr;
  ASSERT_EQ(provider->Operation8("Protection", &early), 0);
  const oru::objptr_t<ITmObject> hold_early(early);
  ASSERT_EQ(Restrict(provider.get(), 7), 0);
  ITmObject* late = nullptr;
  ASSERT_EQ(provider->Operation8("Protection", &late), 0);
  const oru::objptr_t<ITmObject> hold_late(late);

  Record other{8, 0};
  EXPECT_EQ(early->Operation4(&other, 0, 0, 0), 0);
  EXPECT_EQ(late->Operation4(&other, 0, 0, 0), oru::eAccessDenied);
  // What the early proxy hands out later still carries its 0.
  ITmSubObject* sub = nullptr;
  ASSERT_EQ(early->Operation13(&sub), 0);
  const oru::objptr_t<ITmSubObject> hold_sub(sub);
  EXPECT_EQ(static_cast<TmSubObjectProxy*>(sub)->restriction(), 0u);
  EXPECT_EQ(sub->Operation5(&other, 0, 0, 0), 0);
  // A proxy keeps the task manager's object alive after the provider went.
  provider.reset();
  EXPECT_EQ(late->Operation3(0, 0, 0, 0), 0);
}

TEST_F(TmProviderTest, WrappingFailuresLeaveNothingBehind) {
  auto provider = Make();
  ITmObject* object = reinterpret_cast<ITmObject*>(0x1);

  // No memory for the proxy: the task manager is not asked.
  size_t mark = Mark();
  m_allocator.RefuseAlloc();
  EXPECT_EQ(provider->Operation8("Protection", &object), oru::eOutOfMemory);
  EXPECT_TRUE(Since(mark).empty());
  EXPECT_EQ(object, reinterpret_cast<ITmObject*>(0x1));

  // The task manager refuses: its code, and the proxy is gone again.
  m_root.FailOperation(Table::Object, 9, 0xA6410005);
  Record record{8, 0};
  EXPECT_EQ(provider->Operation9(&record, 1, 2, 3, &object), static_cast<oru::result_t>(0xA6410005));
  EXPECT_EQ(object, reinterpret_cast<ITmObject*>(0x1));
  EXPECT_EQ(m_allocator.LiveBlocks(), 1u);
  m_root.FailOperation(Table::Object, 9, 0);

  // Nowhere to put the object.
  mark = Mark();
  EXPECT_EQ(provider->Operation10(&record, 1, 2, 3, nullptr), oru::eInvalidArgument);
  EXPECT_TRUE(Since(mark).empty());

  // The same on a proxy's slots 12 and 13.
  ASSERT_EQ(provider->Operation8("Protection", &object), 0);
  const oru::objptr_t<ITmObject> hold(object);
  ITmSubObject* sub = reinterpret_cast<ITmSubObject*>(0x1);
  m_allocator.RefuseAlloc();
  EXPECT_EQ(object->Operation12(1, 2, &sub), oru::eOutOfMemory);
  m_root.FailOperation(Table::Object, 13, 0xA6410005);
  EXPECT_EQ(object->Operation13(&sub), static_cast<oru::result_t>(0xA6410005));
  m_root.FailOperation(Table::Object, 13, 0);
  EXPECT_EQ(object->Operation13(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(sub, reinterpret_cast<ITmSubObject*>(0x1));
  EXPECT_EQ(m_allocator.LiveBlocks(), 2u);  // the provider and the one proxy
}

TEST_F(TmProviderTest, TheClassIdDispatchMakesTheProvider) {
  oru::IObjectFactory* factory = nullptr;
  ASSERT_EQ(oruGetObjectFactory(&m_locator, kTmProviderClassId, &factory), 0);
  ASSERT_NE(factory, nullptr);
  const oru::objptr_t<oru::IObjectFactory> hold_factory(factory);
  for (oru::iid_t iid : {ITmProvider::iid, ITmProviderRestriction::iid}) {
    oru::IObject* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(&m_locator, iid, reinterpret_cast<void**>(&object)), 0) << std::hex << iid;
    ASSERT_NE(object, nullptr);
    object->Release();
  }
  void* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(&m_locator, 0x5FE5C018, &object), oru::eNoInterface);
  // Without the bridge the factory reports the construction's failure.
  m_locator.Provide(IBelvokBridge::iid, nullptr);
  EXPECT_EQ(factory->CreateInstance(&m_locator, ITmProvider::iid, &object), oru::eNoInterface);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
}  // namespace bl_lib
