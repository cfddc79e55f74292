#include "agreements/agreements_object_factory.h"

#include <gtest/gtest.h>

#include "agreements/public/statistic_send_task.h"
#include "contracts/acceptance/acceptance_fact_events.h"
#include "contracts/settings/settings_upgrade.h"
#include "doubles/agreements_fixture.h"
#include "module/public/module_entry.h"
#include "oru_host/framework/timer.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace agreements {
namespace {

namespace la = licensing::agreements;
using oru::test::AgreementsFixture;

TEST(AgreementsObjectFactoryTest, TheFourClassesGiveFactoriesOfTheirObjects) {
  AgreementsFixture host;
  const auto timer = oru_host::Timer::Create(nullptr);
  host.locator.Provide(ITimer::iid, timer.get());
  const struct {
    oru::clsid_t class_id;
    oru::iid_t iid;
  } rows[] = {{0x363CDEE0, la::IAgreementsManager::iid},
              {0xF65AF14B, la::IAgreementChangedEventsSubscription::iid},
              {0xD02D11A3, la::IComponentTask::iid},
              {0x98010B85, ISettingsUpgrade::iid}};
  for (const auto& row : rows) {
    const int32_t objects_before = oru::GetModuleObjectCount();
    oru::objptr_t<oru::IObjectFactory> factory;
    ASSERT_EQ(GetAgreementsObjectFactory(&host.locator, row.class_id, factory.put()), 0) << std::hex << row.class_id;
    ASSERT_TRUE(factory);
    EXPECT_EQ(oru::GetModuleObjectCount(), objects_before + 1);
    for (const oru::iid_t asked : {0u, 0x80077A33u}) {
      oru::objptr_t<oru::IObject> answered;
      EXPECT_EQ(factory->QueryInterface(asked, answered.put_void()), 0);
    }
    oru::objptr_t<oru::IObject> other;
    EXPECT_EQ(factory->QueryInterface(0x12345678, other.put_void()), oru::MakeResult(0x80000001));
    oru::objptr_t<oru::IObject> object;
    ASSERT_EQ(factory->CreateInstance(&host.locator, row.iid, object.put_void()), 0) << std::hex << row.class_id;
    ASSERT_TRUE(object);
    // An interface the object does not answer frees it again.
    oru::objptr_t<oru::IObject> none;
    EXPECT_EQ(factory->CreateInstance(&host.locator, 0x12345678, none.put_void()), oru::MakeResult(0x80000001));
    object.reset();
    factory.reset();
    EXPECT_EQ(oru::GetModuleObjectCount(), objects_before);
  }
}

TEST(AgreementsObjectFactoryTest, AnotherIdIsNotImplementedAndTheDispatchGoesOn) {
  oru::test::FakeServiceLocator locator;
  oru::IObjectFactory* factory = reinterpret_cast<oru::IObjectFactory*>(1);
  EXPECT_EQ(GetAgreementsObjectFactory(&locator, 0x12345678, &factory), oru::MakeResult(0x80000043));
  EXPECT_EQ(factory, nullptr);
  // The module's dispatch answers the agreements' classes and others past them.
  oru::objptr_t<oru::IObjectFactory> through_module;
  EXPECT_EQ(oruGetObjectFactory(&locator, 0x363CDEE0, through_module.put()), 0);
  EXPECT_TRUE(through_module);
}

TEST(AgreementsObjectFactoryTest, AManagerWithoutDispatcherIsNotMadeAndTheFailureIsTraced) {
  AgreementsFixture host;
  host.locator.Provide(la::IAgreementChangedEventsSubscription::iid, nullptr);
  host.locator.SetMissingResult(oru::MakeResult(0x80000063));
  oru::objptr_t<oru::IObjectFactory> factory;
  ASSERT_EQ(GetAgreementsObjectFactory(&host.locator, 0x363CDEE0, factory.put()), 0);
  oru::objptr_t<oru::IObject> object;
  EXPECT_EQ(factory->CreateInstance(&host.locator, la::IAgreementsManager::iid, object.put_void()),
            oru::MakeResult(0x80000063));
  EXPECT_FALSE(object);
  const auto traced = host.LinesWith("Exception during object construction: ");
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_NE(traced[0].find("Failed to get AgreementChangedEventsSubscription"), std::string::npos);
  host.locator.SetMissingResult(oru::MakeResult(0x80000001));
}

}  // namespace
}  // namespace agreements
