#include "core/framework/bl_service_locator.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/framework/events_dispatcher.h"
#include "core/public/host_services.h"
#include "doubles/container_fixture.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/logic_double.h"
#include "doubles/memory_tracer.h"
#include "module/public/module_entry.h"
#include "oru_host/framework/host_tracer.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace bl_lib {
namespace {

using product_platform::kOrdinaryLogicMode;
using product_platform::kServiceLogicMode;
using product_platform::test::CreateLogicDouble;
using product_platform::test::ITestServiceA;
using product_platform::test::LogicJournal;

constexpr oru::clsid_t kA = 0x0A;
constexpr oru::clsid_t kB = 0x0B;
constexpr oru::clsid_t kC = 0x0C;
constexpr oru::clsid_t kD = 0x0D;
constexpr oru::clsid_t kS = 0x5E;
constexpr oru::iid_t kEvents = 0x3483E482;

class BlServiceLocatorTest : public product_platform::test::ContainerFixture {
 protected:
  void SetUp() override {
    ContainerFixture::SetUp();
    Register(kOrdinaryLogicMode, kA, {.published = {0x100}, .fired = {kEvents}}, &CreateLogicDouble<kA>);
    Register(kOrdinaryLogicMode, kB, {.published = {0x100}, .subscribed = {kEvents}}, &CreateLogicDouble<kB>);
    Register(kOrdinaryLogicMode, kC, {.exclusive = {0x200}}, &CreateLogicDouble<kC>);
    Register(kOrdinaryLogicMode, kD, {.published = {0x400}}, &CreateLogicDouble<kD>);
    Register(kServiceLogicMode, kS, {}, &CreateLogicDouble<kS>);
    product_platform::test::SetLogicScript(kD,
                                           {.before_create = [this](product_platform::LogicContext*) {
                                             container->GetLogic(kD);
                                           }});
    locator = BlServiceLocator::Create(host.get(), container);
    void* registry = nullptr;
    ASSERT_EQ(host->GetInterface(0xD7AFC705, 0, &registry), oru::sOk);
    ASSERT_EQ(static_cast<oru::IServiceLocatorRegistry*>(registry)->Register(locator.get()), oru::sOk);
    static_cast<oru::IServiceLocatorRegistry*>(registry)->Release();
    tracer.ClearRecords();
  }
  void TearDown() override {
    locator.reset();
    ContainerFixture::TearDown();
  }
  oru::result_t Ask(oru::iid_t iid, oru::clsid_t clsid, oru::objptr_t<oru::IObject>* answer = nullptr) {
    void* out = reinterpret_cast<void*>(0x1);
    const oru::result_t rc = host->GetInterface(iid, clsid, &out);
    if (rc < 0) {
      EXPECT_EQ(out, nullptr);
    }
    oru::objptr_t<oru::IObject> held(static_cast<oru::IObject*>(out));
    if (answer != nullptr) *answer = std::move(held);
    return rc;
  }

  oru::objptr_t<BlServiceLocator> locator;
};

TEST_F(BlServiceLocatorTest, HostFallsBackToTheBusinessLogicLocator) {
  EXPECT_EQ(Ask(0x100, 0), oru::eNoInterface) << "two logics publish it";
  EXPECT_TRUE(HasLine(700, "bl\t[SrvLocator]\tGetInterface no interface for iid: 0x00000100, clsid: 0x00000000"));

  oru::objptr_t<oru::IObject> answer;
  ASSERT_EQ(Ask(0x100, kB, &answer), oru::sOk);
  EXPECT_EQ(static_cast<ITestServiceA*>(static_cast<void*>(answer.get()))->Which(), kB);
  EXPECT_TRUE(HasLine(700, "bl\t[SrvLocator]\tGetInterface succeeded for iid: 0x00000100, clsid: 0x0000000b"));

  const oru::iid_t subscription = product_platform::SubscriptionIdOf(kEvents);
  ASSERT_EQ(Ask(subscription, 0, &answer), oru::sOk);
  void* dispatcher = nullptr;
  ASSERT_EQ(answer->QueryInterface(0x1473B2A4, &dispatcher), oru::sOk) << "the dispatcher";
  static_cast<oru::IObject*>(dispatcher)->Release();
  EXPECT_TRUE(HasLine(700, "bl\t[SrvLocator]\tGetInterface succeeded for iid: 0x48b02388, clsid: 0x00000000"));
  EXPECT_EQ(LogicJournal::Count("create", kB), 1u) << "only the request by class id made B";

  EXPECT_EQ(Ask(0x200, 0), oru::eNoInterface) << "exclusive ids are not answered here";
  void* exclusive = nullptr;
  ASSERT_TRUE(container->GetLogicInterface(0x200, &exclusive));
  ASSERT_NE(exclusive, nullptr);
  static_cast<oru::IObject*>(exclusive)->Release();

  tracer.ClearRecords();
  EXPECT_EQ(Ask(0x400, 0), oru::eUnknownException) << "a construction cycle";
  EXPECT_TRUE(HasLine(300, "bl\t[SrvLocator]\tGetInterface failed for iid: 0x00000400, clsid: 0x00000000, err = 0x80000072"));
  EXPECT_EQ(CountLines(300, "construction has cycled"), 1u) << "the container traced it first";

  void* registry = nullptr;
  ASSERT_EQ(host->GetInterface(0xD7AFC705, 0, &registry), oru::sOk);
  EXPECT_EQ(static_cast<oru::IServiceLocatorRegistry*>(registry)->Unregister(locator.get()), oru::sOk);
  static_cast<oru::IServiceLocatorRegistry*>(registry)->Release();
  tracer.ClearRecords();
  EXPECT_EQ(Ask(0x100, kA), oru::eNoInterface);
  EXPECT_EQ(Ask(subscription, 0), oru::eNoInterface);
  EXPECT_EQ(CountLines(700, "SrvLocator"), 0u) << "no longer asked";
}

TEST_F(BlServiceLocatorTest, ServiceLogicsComeFromTheHostsServiceManagerAndGoWithTheCollector) {
  auto s = container->GetLogic(kS);
  ASSERT_TRUE(s);
  EXPECT_TRUE(HasLine(700, "factory_container\tGetting service manager logic clsid:0000005e"));
  EXPECT_EQ(container->GetLogic(kS), s);
  oru::objptr_t<oru::IObject> from_host;
  ASSERT_EQ(Ask(0, kS, &from_host), oru::sOk);
  EXPECT_EQ(from_host, s) << "the host keeps the one it made";
  EXPECT_EQ(LogicJournal::Count("create", kS), 1u);
  from_host.reset();

  // The core's stop: unregister, both passes, drop the container.
  void* registry = nullptr;
  ASSERT_EQ(host->GetInterface(0xD7AFC705, 0, &registry), oru::sOk);
  EXPECT_EQ(static_cast<oru::IServiceLocatorRegistry*>(registry)->Unregister(locator.get()), oru::sOk);
  static_cast<oru::IServiceLocatorRegistry*>(registry)->Release();
  locator.reset();
  container->ReleaseNotLongLivingLogics();
  container->ReleaseAllLogics();
  container.reset();

  oru::IObjectFactory* factory = reinterpret_cast<oru::IObjectFactory*>(0x1);
  EXPECT_EQ(oruGetObjectFactory(host.get(), kS, &factory), oru::eNotImplemented) << "no container alive";
  EXPECT_EQ(factory, nullptr);

  void* collector = nullptr;
  ASSERT_EQ(host->GetInterface(0x039B13C3, 0, &collector), oru::sOk);
  s.reset();
  EXPECT_EQ(LogicJournal::Count("destroy", kS), 0u) << "the host still holds it";
  EXPECT_EQ(static_cast<oru::IUnusedServiceCollector*>(collector)->FreeUnusedServices(), oru::sOk);
  static_cast<oru::IUnusedServiceCollector*>(collector)->Release();
  EXPECT_EQ(LogicJournal::Count("destroy", kS), 1u);
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline_objects);
  if (baseline_objects == 0) {
    EXPECT_EQ(oruCanUnloadModule(), 0);
  }
}

TEST_F(BlServiceLocatorTest, QueryInterfaceAnswersTheLocatorOnlyAndItCounts) {
  for (const oru::iid_t iid : {0u, 0x84B5BC07u}) {
    void* out = nullptr;
    ASSERT_EQ(locator->QueryInterface(iid, &out), oru::sOk);
    EXPECT_EQ(out, static_cast<oru::IServiceLocator*>(locator.get()));
    static_cast<oru::IObject*>(out)->Release();
  }
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(locator->QueryInterface(0x80077A33, &out), oru::eNoInterface);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
  void* registry = nullptr;
  ASSERT_EQ(host->GetInterface(0xD7AFC705, 0, &registry), oru::sOk);
  static_cast<oru::IServiceLocatorRegistry*>(registry)->Unregister(locator.get());
  static_cast<oru::IServiceLocatorRegistry*>(registry)->Release();
  const int32_t before = oru::GetModuleObjectCount();
  locator.reset();
  EXPECT_EQ(oru::GetModuleObjectCount(), before - 1);
  EXPECT_EQ(container.use_count(), 1) << "the container reference went with it";
}

TEST_F(BlServiceLocatorTest, DirectRequestsTraceEveryOutcome) {
  void* out = nullptr;
  EXPECT_EQ(locator->GetInterface(0x100, kA, &out), oru::sOk);
  static_cast<oru::IObject*>(out)->Release();
  EXPECT_EQ(locator->GetInterface(0x999, 0, &out), oru::eNoInterface);
  EXPECT_EQ(locator->GetInterface(0x100, 0, nullptr), oru::eInvalidArgument);
  std::vector<std::string> lines;
  for (const auto& line : tracer.Lines()) {
    if (line.text.rfind("bl\t[SrvLocator]", 0) == 0) lines.push_back(line.text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "bl\t[SrvLocator]\tGetInterface succeeded for iid: 0x00000100, clsid: 0x0000000a",
                       "bl\t[SrvLocator]\tGetInterface no interface for iid: 0x00000999, clsid: 0x00000000"}))
      << "one line per request that reached the container";
}

// Over a tracer that lends its level word the locator tests the word itself:
// a line at a level that is off is not asked for, one that is on is written.
TEST_F(BlServiceLocatorTest, ALineIsWrittenOnlyWhileTheLentLevelHoldsIt) {
  std::vector<std::string> lines;
  const auto host_tracer = oru_host::HostTracer::Create(600, [&](uint32_t, std::string_view line) {
    if (line.find("[SrvLocator]") != std::string_view::npos) lines.emplace_back(line);
  });
  oru::test::FakeServiceLocator services;
  services.Provide(oru::IAllocator::iid, &allocator);
  services.Provide(oru::ITracer::iid, static_cast<oru::ITracer*>(host_tracer.get()));
  const auto traced = BlServiceLocator::Create(&services, container);
  void* out = nullptr;
  ASSERT_EQ(traced->GetInterface(0x100, kA, &out), oru::sOk);
  static_cast<oru::IObject*>(out)->Release();
  EXPECT_EQ(traced->GetInterface(0x999, 0, &out), oru::eNoInterface);
  EXPECT_TRUE(lines.empty()) << "level 600 leaves the lines at 700 out";
  ASSERT_EQ(host_tracer->SetTraceLevel(700), oru::sOk);
  EXPECT_EQ(traced->GetInterface(0x999, 0, &out), oru::eNoInterface);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("GetInterface no interface for iid: 0x00000999"), std::string::npos) << lines[0];
}

TEST(BlServiceLocatorConstructionTest, NeedsAContainerAndTheHostsServices) {
  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeServiceLocator host;
  host.Provide(oru::IAllocator::iid, &allocator);
  EXPECT_THROW(BlServiceLocator::Create(&host, nullptr), oru::GetInterfaceException) << "no tracer";
  host.Provide(oru::ITracer::iid, &tracer);
  try {
    BlServiceLocator::Create(&host, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckFailedException& e) {
    EXPECT_STREQ(e.file(), kBlServiceLocatorSource);
    EXPECT_TRUE(e.message().empty());
  }
  EXPECT_EQ(tracer.RefCount(), 1u);
  EXPECT_EQ(allocator.RefCount(), 1u);
  EXPECT_EQ(host.RefCount(), 1u);
}

}  // namespace
}  // namespace bl_lib
