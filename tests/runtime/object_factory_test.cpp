/*
 * Checks two kinds of object factory against the same expectations, by running one typed test
 * suite for both. A factory is made, asked for its interfaces and told to create a sample object,
 * while counting doubles watch memory and the module's object count. The count matters because
 * both factories and their objects must keep the module from being unloaded. A last test covers
 * the one kind that takes its own memory from the process heap.
 */
#include "runtime/object_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "module/public/module_entry.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"
#include "win32/processes/heap.h"

namespace oru {
namespace {

struct ISample : IObject {
  static constexpr iid_t iid = 0x5A5A0001;

 protected:
  ~ISample() = default;
};

struct Sample : LocatorObjectImpl<ISample> {
  // A static switch, since CreateInstance offers no way to pass an argument to the constructor.
  static inline bool s_fail = false;
  explicit Sample(IServiceLocator* locator) : LocatorObjectImpl(locator) {
    if (s_fail) throw CheckFailedException("F", 12);
  }
};

// Family is a tag type whose static Make chooses the factory under test.
template <class Family>
class ObjectFactoryTest : public ::testing::Test {
 protected:
  ObjectFactoryTest() {
    locator.Provide(IAllocator::iid, &allocator);
    locator.Provide(ITracer::iid, &tracer);
    // The switch outlives a test, so each one starts by turning it off.
    Sample::s_fail = false;
  }
  IObjectFactory* Make() {
    IObjectFactory* factory = nullptr;
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that has a result.
    EXPECT_EQ(Family::Make(&locator, &factory), 0);
    return factory;
  }
  test::CountingAllocator allocator;
  test::MemoryTracer tracer;
  test::FakeServiceLocator locator;
};

struct First {
  static result_t Make(IServiceLocator* l, IObjectFactory** out) { return MakeGenericObjectFactory<Sample>(l, out); }
};
struct Second {
  static result_t Make(IServiceLocator* l, IObjectFactory** out) { return MakeGenericObject2Factory<Sample>(l, out); }
};
using Families = ::testing::Types<First, Second>;
TYPED_TEST_SUITE(ObjectFactoryTest, Families);

TYPED_TEST(ObjectFactoryTest, FactoryAnswersItsInterfacesAndHoldsTheModule) {
  const int32_t count = GetModuleObjectCount();
  // Members of the fixture are reached with this-> because the base class depends on the type
  // parameter.
  IObjectFactory* factory = this->Make();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(GetModuleObjectCount(), count + 1);
  // Answers 1 while the module still has objects and 0 once it may be unloaded.
  EXPECT_EQ(oruCanUnloadModule(), 1);
  void* out = nullptr;
  // Id 0 is answered with the factory itself. Each successful query adds a reference, which the
  // Release after the checks gives back.
  EXPECT_EQ(factory->QueryInterface(0, &out), 0);
  EXPECT_EQ(out, factory);
  factory->Release();
  EXPECT_EQ(factory->QueryInterface(IObjectFactory::iid, &out), 0);
  factory->Release();
  // Any non-null value will do: the refused query has to replace it by null.
  out = &this->allocator;
  EXPECT_EQ(factory->QueryInterface(0x1234, &out), MakeResult(0x80000001));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->QueryInterface(0, nullptr), MakeResult(0x80000046));

  void* sample = nullptr;
  ASSERT_EQ(factory->CreateInstance(&this->locator, ISample::iid, &sample), 0);
  // The factory goes first and its count reaches 0, so the object it made holds no reference to
  // it.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(oruCanUnloadModule(), 1);  // the object still lives
  static_cast<ISample*>(sample)->Release();
  EXPECT_EQ(GetModuleObjectCount(), count);
  EXPECT_EQ(oruCanUnloadModule(), 0);
  EXPECT_EQ(this->allocator.LiveBlocks(), 0u);
}

TYPED_TEST(ObjectFactoryTest, AFailedCreationLeavesOutUntouchedAnUnansweredIdClearsIt) {
  IObjectFactory* factory = this->Make();
  // Taken after the factory was made, so it already includes the factory.
  const int32_t count = GetModuleObjectCount();
  void* out = reinterpret_cast<void*>(0x1);
  // The sample is fully constructed before it refuses the id, then it is destroyed again. That
  // explains one allocation with no live block, and also shows that the factory itself did not
  // come from this allocator.
  EXPECT_EQ(factory->CreateInstance(&this->locator, 0x7777, &out), MakeResult(0x80000001));
  EXPECT_EQ(out, nullptr) << "the new object's own answer";
  EXPECT_EQ(this->allocator.AllocCount(), 1u);
  EXPECT_EQ(this->allocator.LiveBlocks(), 0u);
  EXPECT_EQ(GetModuleObjectCount(), count);

  Sample::s_fail = true;
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(&this->locator, ISample::iid, &out), MakeResult(0x80000072));
  // Here no object existed to answer the query, so the marker is still in place.
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(GetModuleObjectCount(), count);
  EXPECT_EQ(this->allocator.LiveBlocks(), 0u);
  const auto texts = this->tracer.Texts();
  const auto has = [&](const std::string& line) { return std::find(texts.begin(), texts.end(), line) != texts.end(); };
  EXPECT_TRUE(has("Exception during object construction: CheckFailedException - . At F(12)"));
  // Only the second kind traces its own line for a failed creation, one for each of the two
  // failures above.
  if constexpr (std::is_same_v<TypeParam, Second>) {
    EXPECT_TRUE(has("Object2Factory\tCreateInstance failed: result = 0x80000072 (Unknown exception)"));
    EXPECT_TRUE(has("Object2Factory\tCreateInstance failed: result = 0x80000001 (Interface not supported)"));
  }
  factory->Release();
}

TEST(GenericObject2FactoryTest, NoHeapMemoryAnswersOutOfMemory) {
  test::FakeServiceLocator locator;
  IObjectFactory* factory = reinterpret_cast<IObjectFactory*>(0x1);
  const int32_t count = GetModuleObjectCount();
  // The refusal is set on the heap and not on a locator service, because this factory's own memory
  // comes from there.
  win32::FailNextHeapAllocs(1);
  EXPECT_EQ(MakeGenericObject2Factory<Sample>(&locator, &factory), MakeResult(0x80000041));
  // Making the factory clears the output on failure, unlike CreateInstance with a throwing
  // constructor.
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(GetModuleObjectCount(), count);
}

}  // namespace
}  // namespace oru
