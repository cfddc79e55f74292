/*
 * Checks the host services around the content component: a subscription that pushes contents to
 * callbacks by content type, and a params manager that compares parameter readings between calls.
 * Doubles on the test's stack take the place of the callbacks and the parameter provider, so a
 * test ends its subscriptions before the callbacks go out of scope. The last test looks both
 * services up in a locator after registration.
 */
#include "oru_host/simulations/ipm_host_services.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doubles/fake_service_locator.h"
#include "ipm/public/filtering_params.h"
#include "oru_host/simulations/ipm_component_simulation.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

// Notes the sizes it was pushed and the thread it ran on.
class CallbackDouble final : public oru::UncountedObjectImpl<ipm::IHostContentUpdateCallback> {
 public:
  // Push calls this on another thread, so both notes are made under the lock. Of the contents,
  // just their number is kept.
  oru::result_t OnContentUpdated(const ipm::RawContentVector& contents) override {
    std::lock_guard lock(m_lock);
    sizes.push_back(contents.size());
    threads.push_back(std::this_thread::get_id());
    return 0;
  }
  using oru::UncountedObjectImpl<ipm::IHostContentUpdateCallback>::RefCount;
  std::mutex m_lock;
  std::vector<size_t> sizes;
  std::vector<std::thread::id> threads;

 protected:
  // Instances live on the test's stack, so the last Release must not free them.
  void DeleteThis() override {}
};

class ParamsDouble final : public oru::UncountedObjectImpl<ipm::IFilteringParamsProvider> {
 public:
  oru::result_t GetAllParams(ipm::FilteringParams*) override { return oru::eNotImplemented; }
  oru::result_t GetParam(const oru::string8_t& name, oru::variant_t* value) override {
    std::lock_guard lock(m_lock);
    const auto it = values.find(name.c_str());
    if (it == values.end()) return oru::eNotFound;
    *value = oru::variant_t(it->second);
    return 0;
  }
  std::mutex m_lock;
  std::map<std::string, uint32_t> values;

 protected:
  void DeleteThis() override {}
};

TEST(HostContentSubscriptionTest, PushesReachTheTypesCallbacksOnAHostThread) {
  const auto subscription = HostContentSubscription::Create();
  CallbackDouble news;
  CallbackDouble other;
  ASSERT_EQ(subscription->Subscribe(0xC3D378E9, u"en-US", &news), 0);
  ASSERT_EQ(subscription->Subscribe(0xDDDFB07C, u"de-DE", &other), 0);
  // A fresh double counts 1, and the subscription adds a reference of its own, which Unsubscribe
  // gives back.
  EXPECT_EQ(news.RefCount(), 2u);

  ipm::RawContentVector contents;
  contents.resize(2);
  // Push takes a type and no locale, and returns how many callbacks it reached. The test reads
  // sizes right after it without waiting, so Push must not return before the callback has run on
  // its thread.
  EXPECT_EQ(subscription->Push(0xC3D378E9, contents), 1u);
  EXPECT_EQ(news.sizes, std::vector<size_t>{2});
  ASSERT_EQ(news.threads.size(), 1u);
  EXPECT_NE(news.threads[0], std::this_thread::get_id());
  EXPECT_TRUE(other.sizes.empty());

  EXPECT_EQ(subscription->Unsubscribe(&news), 0);
  EXPECT_EQ(news.RefCount(), 1u);
  EXPECT_EQ(subscription->Push(0xC3D378E9, contents), 0u);
  EXPECT_EQ(subscription->Unsubscribe(&news), oru::eNotFound);
  EXPECT_EQ(subscription->Calls()[1], (HostContentSubscription::Call{"Subscribe", 0xDDDFB07C, u"de-DE"}));
  // other is declared after subscription and so destroyed before it; the subscription must have
  // dropped its reference by then.
  subscription->Unsubscribe(&other);
}

TEST(HostContentSubscriptionTest, ASubscriptionFailsOnDemand) {
  const auto subscription = HostContentSubscription::Create();
  CallbackDouble callback;
  subscription->FailSubscribe(static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(subscription->Subscribe(1, u"en-US", &callback), static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(subscription->Subscribers(), 0u);
  subscription->FailSubscribe(0);
  EXPECT_EQ(subscription->Subscribe(1, u"en-US", &callback), 0);
  subscription->Unsubscribe(&callback);
}

TEST(ParamsManagerSimulationTest, AChangedReadingAsksForAnUpdate) {
  oru::test::FakeServiceLocator locator;
  ParamsDouble params;
  params.values = {{"HbxStatus", 1}, {"PpcsId", 5}};
  locator.Provide(ipm::IFilteringParamsProvider::iid, &params);
  const auto manager = ParamsManagerSimulation::Create(&locator);
  oru::types::vector_t<oru::string8_t> names;
  names.push_back(oru::string8_t("HbxStatus"));
  names.push_back(oru::string8_t("PpcsId"));
  EXPECT_EQ(manager->Invalidate(names), 0) << "first readings";
  EXPECT_EQ(manager->Invalidate(names), 0) << "unchanged";
  params.values["PpcsId"] = 6;
  // PpcsId went from 5 to 6, and one changed reading among the names is enough. The answer
  // 0x00300000 is positive, so a caller that tests for a negative result takes it as success. The
  // next call compares with 6 and gives 0 again.
  EXPECT_EQ(manager->Invalidate(names), static_cast<oru::result_t>(0x00300000));
  EXPECT_EQ(manager->Invalidate(names), 0);
  EXPECT_EQ(manager->Calls(), (std::vector<std::string>(4, "HbxStatus,PpcsId")));

  manager->FailInvalidate(static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(manager->Invalidate(names), static_cast<oru::result_t>(0x80000040));
  locator.Provide(ipm::IFilteringParamsProvider::iid, nullptr);
  manager->FailInvalidate(0);
  // The forced failure was taken back with 0, so this negative result comes from the missing
  // provider.
  EXPECT_LT(manager->Invalidate(names), 0);
}

TEST(IpmHostServicesTest, ProductionRegistersBothWithTheComponent) {
  const auto locator = ServiceLocator::Create();
  ASSERT_EQ(RegisterIpmComponentSimulation(*locator), 0);
  oru::objptr_t<ipm::IHostContentSubscription> subscription;
  EXPECT_EQ(locator->GetInterface(ipm::IHostContentSubscription::iid, 0, subscription.put_void()), 0);
  oru::objptr_t<ipm::IParamsManager> params;
  EXPECT_EQ(locator->GetInterface(ipm::IParamsManager::iid, 0, params.put_void()), 0);
  subscription.reset();
  params.reset();
  locator->Clear();
}

}  // namespace
}  // namespace oru_host
