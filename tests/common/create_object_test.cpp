/*
 * Checks CreateObjectByClassId along its whole chain: the locator gives the factory registry, the
 * registry gives the factory of the class, and the factory makes the object. Fakes stand at each
 * step, record what they were asked and can fail. The object goes to the caller with a reference
 * of its own, while the references to registry and factory must be returned however the call ends.
 */
#include "common/create_object.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/fake_service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace oru {
namespace {

struct IWidget : IObject {
  static constexpr iid_t iid = 0x7E57A004;
  virtual result_t Spin() = 0;  // slot 3

 protected:
  ~IWidget() = default;
};

class Widget final : public UncountedObjectImpl<IWidget> {
 public:
  result_t Spin() override { return 0; }
  using UncountedObjectImpl<IWidget>::RefCount;

 protected:
  void DeleteThis() override {}
};

// Answers the widget, or a set failure.
class WidgetFactory final : public UncountedObjectImpl<IObjectFactory> {
 public:
  result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) override {
    seen_locator = locator;
    if (failure != 0) return failure;
    // Lets the widget itself reject an unknown interface. On success the caller owns the reference
    // taken here and has to release it.
    return widget.QueryInterface(iid, out);
  }
  using UncountedObjectImpl<IObjectFactory>::RefCount;

  // A member instead of a new object, so a test can compare the address it gets.
  Widget widget;
  result_t failure = 0;
  IServiceLocator* seen_locator = nullptr;

 protected:
  void DeleteThis() override {}
};

class Registry final : public UncountedObjectImpl<IObjectFactoryRegistry> {
 public:
  result_t Reserved3() override { return eNotImplemented; }
  result_t Reserved4() override { return eNotImplemented; }
  result_t GetObjectFactory(clsid_t clsid, IObjectFactory** out) override {
    // Recorded before the class is checked, so a request for an unknown class is listed too.
    asked.push_back(clsid);
    if (clsid != kClass) return eNotFound;
    // The reference for the caller; if CreateObjectByClassId didn't release it, the fixture would
    // find a count of 2.
    factory.AddRef();
    *out = &factory;
    return 0;
  }
  using UncountedObjectImpl<IObjectFactoryRegistry>::RefCount;

  static constexpr clsid_t kClass = 0xBCE7112A;
  WidgetFactory factory;
  std::vector<clsid_t> asked;

 protected:
  void DeleteThis() override {}
};

class CreateObjectTest : public ::testing::Test {
 protected:
  CreateObjectTest() { locator.Provide(IObjectFactoryRegistry::iid, &registry); }
  // Runs after the test body and before the members are destroyed, so the counts can still be
  // read. A count of 1 is the object's own.
  ~CreateObjectTest() override {
    // The registry and the factory are released on every path.
    EXPECT_EQ(registry.RefCount(), 1u);
    EXPECT_EQ(registry.factory.RefCount(), 1u);
  }

  Registry registry;
  test::FakeServiceLocator locator;
};

TEST_F(CreateObjectTest, TheFactoryOfTheClassMakesTheObject) {
  void* out = nullptr;
  ASSERT_EQ(CreateObjectByClassId(&locator, Registry::kClass, IWidget::iid, &out), 0);
  // The cast matters because the result is a void pointer: it has to be the IWidget address, as
  // the caller casts it straight back.
  EXPECT_EQ(out, static_cast<IWidget*>(&registry.factory.widget));
  EXPECT_EQ(registry.asked, (std::vector<clsid_t>{Registry::kClass}));
  EXPECT_EQ(registry.factory.seen_locator, &locator);
  // The locator is asked for the registry with class id 0; the wanted class goes to the registry.
  EXPECT_EQ(locator.Requests().back().clsid, 0u);
  static_cast<IWidget*>(out)->Release();
}

TEST_F(CreateObjectTest, FailuresComeBackWithTheirCodes) {
  void* out = nullptr;
  // The factory's own failures: an unknown interface, a failed creation.
  EXPECT_EQ(CreateObjectByClassId(&locator, Registry::kClass, 0x12345678, &out), kInterfaceNotSupported);
  // Stays set for the rest of the test, and yet the unknown class below gives eNotFound: the
  // registry turns it away before the factory is asked to create anything.
  registry.factory.failure = eOutOfMemory;
  EXPECT_EQ(CreateObjectByClassId(&locator, Registry::kClass, IWidget::iid, &out), eOutOfMemory);
  // No factory of the class.
  EXPECT_EQ(CreateObjectByClassId(&locator, 0x1, IWidget::iid, &out), eNotFound);
  // Still null after three failures at different steps.
  EXPECT_EQ(out, nullptr);
}

TEST_F(CreateObjectTest, WithoutRegistryTheLocatorsCode) {
  locator.Provide(IObjectFactoryRegistry::iid, nullptr);
  locator.SetMissingResult(static_cast<result_t>(0x8000004C));
  void* out = nullptr;
  EXPECT_EQ(CreateObjectByClassId(&locator, Registry::kClass, IWidget::iid, &out), eNotFound);
  // The call ended at the first step, so no class was looked up.
  EXPECT_TRUE(registry.asked.empty());
}

}  // namespace
}  // namespace oru
