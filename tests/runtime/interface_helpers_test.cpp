/*
 * Follows an object made through a service locator from allocation to its last release. The
 * fixture provides the locator with a counting allocator and a recording tracer, and the tests
 * compare reference counts, live blocks and the module's object count before and after. Failures
 * are forced in the constructor, in the allocator and in the locator to show what the caller's
 * pointer holds then and that nothing is leaked.
 */
#include "runtime/interface_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace oru {
namespace {

using test::CountingAllocator;
using test::FakeServiceLocator;
using test::MemoryTracer;

struct IWidget : IObject {
  static constexpr iid_t iid = 0x12340001;
  virtual int Value() = 0;

 protected:
  // Protected, so that code holding the interface cannot delete the object and has to use Release.
  ~IWidget() = default;
};

struct Widget : LocatorObjectImpl<IWidget> {
  // Static, because it has to be read after the object is gone.
  static inline int s_destroyed = 0;
  Widget(IServiceLocator* locator, int value, bool fail) : LocatorObjectImpl(locator), m_value(value) {
    // The base class is already constructed at this point, so its destructor runs during
    // unwinding, while the destructor of Widget does not.
    if (fail) throw CheckFailedException("F", 41);
  }
  ~Widget() override { ++s_destroyed; }
  int Value() override { return m_value; }
  int m_value;
};

class InterfaceHelpersTest : public ::testing::Test {
 protected:
  InterfaceHelpersTest() {
    locator.Provide(IAllocator::iid, &allocator);
    locator.Provide(ITracer::iid, &tracer);
  }
  // The locator is declared after the doubles it is given, so it is destroyed before them.
  CountingAllocator allocator;
  MemoryTracer tracer;
  FakeServiceLocator locator;
};

TEST_F(InterfaceHelpersTest, CreateThroughLocatorAndDestroyThroughItsAllocator) {
  // The count belongs to the whole module, so the tests compare it with its value at their start.
  const int32_t count = GetModuleObjectCount();
  Widget* widget = nullptr;
  // The arguments after the output pointer go to the constructor of Widget, behind the locator.
  ASSERT_EQ(CreateLocatorObject(&locator, &widget, 7, false), 0);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->Value(), 7);
  EXPECT_EQ(GetModuleObjectCount(), count + 1);
  EXPECT_EQ(allocator.AllocCount(), 1u);
  EXPECT_EQ(allocator.LastAllocSize(), sizeof(Widget));
  EXPECT_EQ(allocator.RefCount(), 3u);  // owner, the object's origin, its service holder

  IWidget* again = nullptr;
  ASSERT_EQ(widget->QueryInterface(IWidget::iid, reinterpret_cast<void**>(&again)), 0);
  // Release answers the references that remain: the query made two, and one is left.
  EXPECT_EQ(again->Release(), 1u);

  Widget::s_destroyed = 0;
  EXPECT_EQ(widget->Release(), 0u);
  EXPECT_EQ(Widget::s_destroyed, 1);
  EXPECT_EQ(GetModuleObjectCount(), count);
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
  EXPECT_EQ(allocator.RefCount(), 1u);
  EXPECT_EQ(tracer.RefCount(), 1u);
  EXPECT_EQ(locator.RefCount(), 1u);
}

TEST_F(InterfaceHelpersTest, ConstructorThatThrowsGivesTheMemoryBack) {
  const int32_t count = GetModuleObjectCount();
  // A marker that is never dereferenced; it shows below that a throwing constructor leaves the
  // output untouched.
  Widget* widget = reinterpret_cast<Widget*>(0x1);
  // The exception does not reach the caller: it is traced and becomes result 0x80000072.
  EXPECT_EQ(CreateLocatorObject(&locator, &widget, 7, true), MakeResult(0x80000072));
  EXPECT_EQ(widget, reinterpret_cast<Widget*>(0x1));
  EXPECT_EQ(GetModuleObjectCount(), count);
  EXPECT_EQ(allocator.AllocCount(), 1u);
  // One block was allocated and none is live, so the memory went back although no object came into
  // being.
  EXPECT_EQ(allocator.LiveBlocks(), 0u);
  EXPECT_EQ(allocator.RefCount(), 1u);
  ASSERT_EQ(tracer.Lines().size(), 1u);
  EXPECT_EQ(tracer.Lines()[0].level, 300u);
  EXPECT_EQ(tracer.Lines()[0].text, "Exception during object construction: CheckFailedException - . At F(41)");
}

TEST_F(InterfaceHelpersTest, RefusedAllocAndMissingAllocator) {
  Widget* widget = nullptr;
  allocator.RefuseAlloc(1);
  EXPECT_EQ(CreateLocatorObject(&locator, &widget, 1, false), MakeResult(0x80000041));
  EXPECT_EQ(widget, nullptr);

  FakeServiceLocator bare;
  bare.SetMissingResult(MakeResult(0x8000004C));
  // The locator's own answer for the missing allocator is passed on unchanged.
  EXPECT_EQ(CreateLocatorObject(&bare, &widget, 1, false), MakeResult(0x8000004C));
  EXPECT_EQ(widget, nullptr);
}

TEST_F(InterfaceHelpersTest, GettersAndTheServiceHolder) {
  ITracer* raw = reinterpret_cast<ITracer*>(0x1);
  FakeServiceLocator bare;
  EXPECT_EQ(GetInterface<ITracer>(&bare, &raw), MakeResult(0x80000001));
  // Unlike a failed creation, a failed query clears the output.
  EXPECT_EQ(raw, nullptr);
  try {
    (void)GetInterfaceChecked<ITracer>(&bare);
    ADD_FAILURE();
  } catch (const GetInterfaceException& e) {
    // The exception carries this fixed file and line, not the position of the call in this test.
    EXPECT_STREQ(e.file(), "_pdk/include/oru/rtl/objclient");
    EXPECT_EQ(e.line(), 113u);
    EXPECT_EQ(e.iid(), 0x6EF3329Bu);
    const string16_t text = e.GetMessageText();
    EXPECT_TRUE(std::u16string(text.begin(), text.end()).ends_with(u"iid:6ef3329b"));
  }

  {
    // The holder keeps one reference to the locator, raising its count from 1 to 2, and has asked
    // for each service once, the allocator first. The end of the block must give all its
    // references back.
    CompositeServiceStrategyHelper services(&locator);
    EXPECT_EQ(services.allocator(), &allocator);
    EXPECT_EQ(services.tracer(), &tracer);
    EXPECT_EQ(locator.RefCount(), 2u);
    const std::vector<FakeServiceLocator::Request> expected{{IAllocator::iid, 0}, {ITracer::iid, 0}};
    EXPECT_EQ(locator.Requests(), expected);
  }
  EXPECT_EQ(locator.RefCount(), 1u);
  EXPECT_EQ(tracer.RefCount(), 1u);
  EXPECT_EQ(allocator.RefCount(), 1u);
}

}  // namespace
}  // namespace oru
