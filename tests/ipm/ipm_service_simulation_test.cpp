// The content service over the real content provider, updates handler and
// server request controller, with the host's component simulation behind
// them.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "core/persistence/persistent_storage.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/scheduler_double.h"
#include "doubles/statistics_transport_doubles.h"
#include "doubles/temp_folder.h"
#include "ipm/content_provider.h"
#include "ipm/content_updates_events_handler.h"
#include "ipm/ipm_server_request_controller.h"
#include "ipm/ipm_service.h"
#include "ipm/public/content_records.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/simulations/ipm_component_simulation.h"
#include "oru_host/simulations/ipm_host_services.h"
#include "oru_host/storage/storage_components.h"
#include "win32/files/files.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace ipm {
namespace {

constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";

// The simulation's content, with updates that answer when the test says.
class UpdatingComponent final : public oru::UncountedObjectImpl<IIpmComponent> {
 public:
  explicit UpdatingComponent(IIpmComponent* contents) : m_contents(contents) {}
  oru::result_t GetRawContent(oru::types::serid_t serid, const char16_t* locale, RawContentVector* out) override {
    return m_contents->GetRawContent(serid, locale, out);
  }
  oru::result_t UpdateContent(uint32_t, const oru::types::vector_t<oru::types::serid_t>&,
                              IContentUpdateCallback* callback, uint32_t*) override {
    std::lock_guard lock(m_lock);
    callbacks.push_back(oru::objptr_t<IContentUpdateCallback>::share(callback));
    return 0;
  }
  oru::result_t ReceiveStatistics(const IpmTextRanges&) override { return 0; }
  std::mutex m_lock;
  std::vector<oru::objptr_t<IContentUpdateCallback>> callbacks;

 protected:
  void DeleteThis() override {}

 private:
  IIpmComponent* m_contents;
};

class CostDouble final : public oru::UncountedObjectImpl<ICostAwareNetworking> {
 public:
  void SetSuppressedTaskTypes(const TaskTypeModeEntryList&) override {}
  void SubscribeToCostChanges(boost::signals2::connection*, std::function<void(bool)>,
                              const boost::weak_ptr<void>&) override {}
  bool IsPaidConnection() override { return false; }

 protected:
  void DeleteThis() override {}
};

class CallbackDouble final : public oru::UncountedObjectImpl<IContentRequestCallback> {
 public:
  oru::result_t OnContentReady(const oru::anydescrptr_holder_t<>& object, bool isDefault) override {
    const NewsItem* item = object.get<NewsItem>();
    log.push_back(std::string("ready ") + (item != nullptr ? item->contentId.c_str() : "?") +
                  (isDefault ? " default" : ""));
    return 0;
  }
  oru::result_t OnContentIsNotAvailable(ContentUpdateStatus status) override {
    log.push_back("not available " + std::to_string(status));
    return 0;
  }
  std::vector<std::string> log;

 protected:
  void DeleteThis() override {}
};

class VerCheckSubscriber final : public oru::UncountedObjectImpl<IContentUpdatesSubscriber> {
 public:
  oru::result_t OnContentUpdated(const oru::anydescrptr_holder_t<>& object, bool) override {
    std::lock_guard lock(m_lock);
    const VerCheck* check = object.get<VerCheck>();
    heard.push_back(check != nullptr ? check->contentId.c_str() : "?");
    return 0;
  }
  oru::result_t OnContentArrayUpdated(const oru::types::vector_t<oru::anydescrptr_holder_t<>>&) override { return 0; }
  std::mutex m_lock;
  std::vector<std::string> heard;

 protected:
  void DeleteThis() override {}
};

class IpmServiceSimulationTest : public ::testing::Test {
 protected:
  IpmServiceSimulationTest() {
    environment.SetVariable(u"DataFolder", u"T:\\r\\Data");
    environment.SetVariable(u"DataRoot", u"T:\\r");
    environment.SetVariable(u"Localization", u"en-US");
    oru::CheckResult(oru_host::RegisterStorageComponents(*host, folder.path()), "test", 1);
    oru::CheckResult(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), "test", 2);
    auto& core = setting.core;
    auto& locator = setting.locator;
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(IMetaInfoProvider::iid, &meta);
    locator.Provide(statistics::IStatisticsSendChecker::iid, &checker);
    locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    locator.Provide(IHostContentSubscription::iid, subscription.get());
    locator.Provide(IHostObjectRegistry::iid, registry.get());
    core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&locator));
    core.Provide(bl::IPersistentStorage::iid, storage.get());
    core.Provide(IIpmComponentProvider::iid, static_cast<IIpmComponentProvider*>(facade.get()));
    core.Provide(bl::IScheduler::iid, &scheduler);
    core.Provide(ICostAwareNetworking::iid, &cost);

    provider = Make(kContentProviderRegistration);
    core.Provide(IContentProvider::iid, Query<IContentProvider>(provider));
    locator.Provide(IContentProvider::iid, Query<IContentProvider>(provider));
    updates = Make(kContentUpdatesEventsHandlerRegistration);
    core.Provide(IContentUpdatesSubscriptions::iid, Query<IContentUpdatesSubscriptions>(updates));
    controller = Make(kIpmServerRequestControllerRegistration);
    locator.Provide(IContentUpdateStatusSubscription::iid, Query<IContentUpdateStatusSubscription>(controller));
    locator.Provide(IContentRequestInitiator::iid, Query<IContentRequestInitiator>(controller));
    service_logic = Make(kIpmServiceRegistration);
    service = Query<IIPMService>(service_logic);
    locator.Provide(IIPMService::iid, service);
  }
  ~IpmServiceSimulationTest() override {
    pool.DropAll();
    for (auto it = made.rbegin(); it != made.rend(); ++it) (*it)->Release();
    for (oru::IObject* held : queried) held->Release();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
    storage.reset();
    host->Clear();
  }

  product_platform::ILogic* Make(const product_platform::LogicRegistration& record) {
    product_platform::ILogic* logic = nullptr;
    record.creator(&logic, setting.context);
    logic->AcquireDependencies();
    made.push_back(logic);
    return logic;
  }
  template <class I>
  I* Query(product_platform::ILogic* logic) {
    void* raw = nullptr;
    oru::CheckResult(logic->QueryInterface(I::iid, &raw), "test", 3);
    queried.push_back(static_cast<I*>(raw));
    return static_cast<I*>(raw);
  }
  template <class T>
  oru::objptr_t<IRawContent> Raw(uint8_t first, const T& value) {
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(value, &setting.allocator);
    holders.push_back(holder);
    ContentId id;
    for (uint8_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>(first + i);
    return oru::objptr_t<IRawContent>(oru_host::HostRawContent::Create(id, holder).detach());
  }

  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::TempFolder folder;
  win32::ScopedDriveRoot drive{u'T', folder.path()};
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator();
  oru::objptr_t<bl::IPersistentStorage> storage;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator,
                                       {edition::ILocaleChangedEvent::iid, bl_lib::IProductGoingToStopEvents::iid,
                                        IServiceConfigurationCustomizeEvents::iid, bl_lib::IDelayedStartupEvents::iid,
                                        bl::ISchedulerEvents::iid}};
  oru::test::FakeMetaInfoProvider meta;
  oru::test::RecordingStatisticsTransport transport;
  oru::test::ScriptedSendChecker checker{&transport};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  bl::test::SchedulerDouble scheduler;
  CostDouble cost;
  oru::test::FakeServiceLocator component_locator;
  oru::objptr_t<oru_host::IpmComponentSimulation> contents = oru_host::IpmComponentSimulation::Create(&component_locator);
  UpdatingComponent component{contents.get()};
  oru::objptr_t<oru_host::IpmComponentProviderSimulation> facade =
      oru_host::IpmComponentProviderSimulation::Create(oru::objptr_t<IIpmComponent>::share(&component));
  oru::objptr_t<oru_host::HostContentSubscription> subscription = oru_host::HostContentSubscription::Create();
  oru::objptr_t<oru_host::HostObjectRegistry> registry = oru_host::HostObjectRegistry::Create();
  std::vector<oru::anydescrptr_holder_t<>> holders;
  std::vector<product_platform::ILogic*> made;
  std::vector<oru::IObject*> queried;
  product_platform::ILogic* provider = nullptr;
  product_platform::ILogic* updates = nullptr;
  product_platform::ILogic* controller = nullptr;
  product_platform::ILogic* service_logic = nullptr;
  IIPMService* service = nullptr;
  CallbackDouble callback;
};

TEST_F(IpmServiceSimulationTest, AnUpdatedRequestIsAnsweredWithTheFirstNewsItemOnceTheUpdateEnds) {
  NewsContainer container;
  container.contentId = "c";
  for (const char* id : {"first", "second"}) {
    NewsItem item;
    item.contentId = id;
    container.items.push_back(item);
  }
  contents->Store(serids::kNewsContainer, u"en-US", {Raw(1, container)});

  ASSERT_EQ(service->GetUpdatedCustomizableContentAsync(serids::kNewsItem, nullptr, &callback), 0);
  ASSERT_EQ(component.callbacks.size(), 1u);
  EXPECT_TRUE(callback.log.empty());
  component.callbacks[0]->OnResponse(0, 3600);
  pool.RunAll();
  EXPECT_EQ(callback.log, (std::vector<std::string>{"ready first"}));

  // Content that is not there is answered at once; nothing is held after it.
  ASSERT_EQ(service->GetCustomizableContentAsync(serids::kSecurityNews, nullptr, &callback), 0);
  EXPECT_EQ(callback.log.back(), "not available 1");
  EXPECT_EQ(service->CancelContentAsyncRequest(serids::kSecurityNews, &callback), oru::eNotFound);
}

TEST_F(IpmServiceSimulationTest, ASubscriberHearsTheHostsPush) {
  VerCheckSubscriber subscriber;
  ASSERT_EQ(service->SubscribeToContentUpdates(serids::kVerCheck, nullptr, &subscriber), 0);
  VerCheck check;
  check.contentId = "pushed";
  RawContentVector pushed;
  pushed.push_back(Raw(2, check));
  EXPECT_EQ(subscription->Push(serids::kVerCheck, pushed), 1u);
  pool.RunAll();
  std::lock_guard lock(subscriber.m_lock);
  ASSERT_FALSE(subscriber.heard.empty());
  EXPECT_EQ(subscriber.heard.back(), "pushed");
  EXPECT_EQ(service->UnsubscribeFromContentUpdates(&subscriber), 0);
}

}  // namespace
}  // namespace ipm
