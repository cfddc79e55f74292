/*
 * Checks how the module's entry point hands out an object factory for a logic class and how that
 * factory makes the logic inside the fixture's container. SetUp registers one class in service
 * mode and one in ordinary mode, and FactoryOf either fetches a factory or checks the refusal. The
 * tests then follow the factory through object counting, interface queries, creation with a chosen
 * locator, exceptions turned into results, and its hold on the container.
 */
#include "core/framework/logic_class_factory.h"

#include <gtest/gtest.h>

#include "doubles/container_fixture.h"
#include "doubles/logic_double.h"
#include "module/class_dispatch.h"
#include "module/public/module_entry.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace product_platform {
namespace {

using test::CreateLogicDouble;
using test::ITestServiceA;
using test::LogicJournal;

constexpr oru::clsid_t kS = 0x5E;
constexpr oru::clsid_t kA = 0x0A;

class LogicClassFactoryTest : public test::ContainerFixture {
 protected:
  void SetUp() override {
    ContainerFixture::SetUp();
    Register(kServiceLogicMode, kS, {}, &CreateLogicDouble<kS>);
    Register(kOrdinaryLogicMode, kA, {.published = {0x100}}, &CreateLogicDouble<kA>);
  }
  oru::objptr_t<oru::IObjectFactory> FactoryOf(oru::clsid_t clsid, oru::result_t expected = oru::sOk) {
    // Starts as a non-null marker, so the null check after a refusal proves that the callee
    // cleared the pointer.
    oru::IObjectFactory* factory = reinterpret_cast<oru::IObjectFactory*>(0x1);
    EXPECT_EQ(oruGetObjectFactory(host.get(), clsid, &factory), expected);
    if (expected != oru::sOk) {
      EXPECT_EQ(factory, nullptr);
    }
    // The smart pointer takes over the reference from the call without adding one, which is why
    // the module count falls back once it goes out of scope.
    return oru::objptr_t<oru::IObjectFactory>(expected == oru::sOk ? factory : nullptr);
  }
};

TEST_F(LogicClassFactoryTest, DispatchAnswersServiceLogicsOnlyWhileAContainerLives) {
  const int32_t before = oru::GetModuleObjectCount();
  {
    const auto factory = FactoryOf(kS);
    ASSERT_TRUE(factory);
    EXPECT_EQ(oru::GetModuleObjectCount(), before + 1) << "the factory counts";
    EXPECT_EQ(static_cast<LogicClassFactory*>(factory.get())->clsid(), kS);
  }
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
  // kA is registered, so it is its mode that gets it refused, while the next id is refused as
  // unknown. Both give the same result.
  FactoryOf(kA, oru::eNotImplemented);
  FactoryOf(0x12345678, oru::eNotImplemented);
  // The factory above has already gone with its scope. One still held here would keep the
  // container alive and kS would be answered.
  container.reset();
  FactoryOf(kS, oru::eNotImplemented);
  oru::IObjectFactory* factory = nullptr;
  EXPECT_EQ(GetContainerObjectFactory(host.get(), kS, &factory), oru::eNotImplemented);
  EXPECT_EQ(factory, nullptr);
}

TEST_F(LogicClassFactoryTest, QueryInterfaceAnswersTheFactoryInterfaceOnly) {
  const auto factory = FactoryOf(kS);
  for (const oru::iid_t iid : {0u, 0x80077A33u}) {
    void* out = nullptr;
    ASSERT_EQ(factory->QueryInterface(iid, &out), oru::sOk);
    EXPECT_EQ(out, static_cast<oru::IObject*>(factory.get()));
    static_cast<oru::IObject*>(out)->Release();
  }
  // A refused query leaves the caller's pointer untouched, unlike a refused factory request, which
  // sets it to null.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->QueryInterface(0x84B5BC07, &out), oru::eNoInterface);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
}

TEST_F(LogicClassFactoryTest, CreateInstanceMakesTheLogicOnceWithTheGivenLocator) {
  const auto factory = FactoryOf(kS);
  // A locator distinct from the host's, so that the context check below can tell which of the two
  // reached the logic.
  oru::objptr_t<oru_host::ServiceLocator> other = oru_host::ServiceLocator::Create();
  other->Register(oru::ITracer::iid, static_cast<oru::ITracer*>(&tracer));
  void* first = nullptr;
  ASSERT_EQ(factory->CreateInstance(other.get(), 0x100, &first), oru::sOk);
  EXPECT_EQ(static_cast<ITestServiceA*>(first)->Which(), kS);
  const auto logic = container->FindCreatedLogic(kS);
  ASSERT_TRUE(logic);
  EXPECT_EQ(static_cast<test::LogicDouble*>(static_cast<ILogic*>(logic.get()))->context()->locator(), other.get())
      << "the logic's context holds the factory's locator";

  void* second = nullptr;
  // The logic already exists, so this call returns the same pointer and the creation count stays
  // at 1, although another locator is passed.
  ASSERT_EQ(factory->CreateInstance(host.get(), 0x100, &second), oru::sOk);
  EXPECT_EQ(second, first);
  EXPECT_EQ(LogicJournal::Count("create", kS), 1u);
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->CreateInstance(host.get(), 0x999, &none), oru::eNoInterface);
  // Each successful call gave its own reference, so the one object is released twice.
  static_cast<ITestServiceA*>(first)->Release();
  static_cast<ITestServiceA*>(second)->Release();
}

TEST_F(LogicClassFactoryTest, CreateInstanceTurnsExceptionsIntoResultsTracedThroughTheLocator) {
  const auto factory = FactoryOf(kS);
  test::SetLogicScript(kS, {.before_create = [](LogicContext*) { throw std::runtime_error("cannot make it"); }});
  void* out = nullptr;
  EXPECT_EQ(factory->CreateInstance(host.get(), 0, &out), oru::eUnknownException);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CountLines(300, "cannot make it"), 1u);
  EXPECT_EQ(CountLines(300, "factory_container"), 0u) << "traced through the given locator's tracer";

  // From here the container refuses creation by throwing, and the factory turns that into the same
  // result as the scripted failure; only the traced text tells them apart.
  container->ReleaseNotLongLivingLogics();
  EXPECT_EQ(factory->CreateInstance(host.get(), 0, &out), oru::eUnknownException) << "ProductStopping";
  EXPECT_EQ(CountLines(300, "Product stopping"), 1u);
  EXPECT_EQ(factory->CreateInstance(host.get(), 0, nullptr), oru::eInvalidArgument);
}

TEST_F(LogicClassFactoryTest, FactoryKeepsItsContainerAlive) {
  const auto factory = FactoryOf(kS);
  // Watches the container without owning it, so after the reset only the factory's reference can
  // keep it from expiring.
  std::weak_ptr<FactoryContainer> weak = container;
  container.reset();
  EXPECT_FALSE(weak.expired());
  void* out = nullptr;
  ASSERT_EQ(factory->CreateInstance(host.get(), 0, &out), oru::sOk);
  static_cast<oru::IObject*>(out)->Release();
}

}  // namespace
}  // namespace product_platform
