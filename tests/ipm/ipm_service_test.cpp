#include "ipm/ipm_service.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/balloon_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "ipm/content.h"
#include "ipm/public/content_records.h"
#include "oru_host/framework/culture_converter.h"
#include "oru_host/simulations/ipm_component_simulation.h"
#include "oru_host/framework/object_factory_registry.h"
#include "oru_host/simulations/ipm_host_services.h"

namespace ipm {
namespace {

using product_platform::FireEvent;

constexpr const char* kPrefix = "bl\t[IpmService]\t";

// The content provider: an array per type, each content from the host.
class ProviderDouble final : public oru::UncountedObjectImpl<IContentProvider> {
 public:
  oru::result_t GetContent(oru::types::serid_t serid, const IpmLocale& locale, IContent** content) override {
    oru::objptr_t<IContentArray> array;
    const oru::result_t rc = GetContentArray(serid, locale, array.put());
    if (rc != 0) return rc;
    return array->GetAt(0, content);
  }
  oru::result_t GetContentArray(oru::types::serid_t serid, const IpmLocale& locale, IContentArray** out) override {
    locales.push_back(std::string(locale.locale.c_str()) + "/" + locale.rebrandingCode.c_str());
    if (failure < 0) return failure;
    const auto it = arrays.find(serid);
    if (it == arrays.end()) return 1;
    *out = oru::objptr_t<IContentArray>(it->second).detach();
    return 0;
  }
  oru::result_t GetRawContent(oru::types::serid_t, const IpmLocale&, RawContentVector*) override { return 1; }
  oru::result_t DecorateContent(oru::types::serid_t, IContent*) override { return 0; }
  oru::result_t DecorateContentArray(oru::types::serid_t, IContentArray**) override { return 0; }

  std::map<oru::types::serid_t, oru::objptr_t<IContentArray>> arrays;
  std::vector<std::string> locales;
  oru::result_t failure = 0;

 protected:
  void DeleteThis() override {}
};

class SubscriptionsDouble final : public oru::UncountedObjectImpl<IContentUpdatesSubscriptions> {
 public:
  oru::result_t Subscribe(oru::types::serid_t serid, const IpmLocale& locale, IContentUpdatesSubscriber*) override {
    calls.push_back("Subscribe " + std::to_string(serid) + " " + locale.locale.c_str());
    return answer;
  }
  oru::result_t SubscribeContentArray(oru::types::serid_t serid, const IpmLocale& locale,
                                      IContentArrayUpdatesSubscriber*) override {
    calls.push_back("SubscribeContentArray " + std::to_string(serid) + " " + locale.locale.c_str());
    return answer;
  }
  oru::result_t SubscribeContentObjects(oru::types::serid_t serid, const IpmLocale& locale,
                                        IContentUpdatesSubscriber*) override {
    calls.push_back("SubscribeContentObjects " + std::to_string(serid) + " " + locale.locale.c_str());
    return answer;
  }
  oru::result_t Unsubscribe(oru::IObject*) override {
    calls.push_back("Unsubscribe");
    return answer;
  }
  std::vector<std::string> calls;
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

class InitiatorDouble final : public oru::UncountedObjectImpl<IContentRequestInitiator, IContentUpdateStatusProvider> {
 public:
  oru::result_t PokeRequest(oru::types::serid_t serid) override {
    poked.push_back(serid);
    return 0;
  }
  oru::result_t GetContentUpdateStatus(ContentUpdateStatus* out) override {
    *out = kUpToDate;
    return 0;
  }
  std::vector<oru::types::serid_t> poked;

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

class ArraySubscriberDouble final : public oru::UncountedObjectImpl<IContentArrayUpdatesSubscriber> {
 public:
  oru::result_t OnContentUpdated(oru::types::serid_t, IContentArray*) override { return 0; }

 protected:
  void DeleteThis() override {}
};

class ObjectSubscriberDouble final : public oru::UncountedObjectImpl<IContentUpdatesSubscriber> {
 public:
  oru::result_t OnContentUpdated(const oru::anydescrptr_holder_t<>&, bool) override { return 0; }
  oru::result_t OnContentArrayUpdated(const oru::types::vector_t<oru::anydescrptr_holder_t<>>&) override { return 0; }

 protected:
  void DeleteThis() override {}
};

// A registry that refuses every registration.
class RefusingRegistry final : public oru::UncountedObjectImpl<IHostObjectRegistry> {
 public:
  oru::result_t RegisterObject(oru::clsid_t, const oru::iid_t*, const oru::iid_t*, oru::IObject*) override {
    return oru::eAccessDenied;
  }
  oru::result_t UnregisterObject(oru::clsid_t) override { return oru::eNotFound; }

 protected:
  void DeleteThis() override {}
};

class IpmServiceTest : public ::testing::Test {
 protected:
  IpmServiceTest() {
    environment.SetVariable(u"Localization", u"en-US");
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(IContentUpdateStatusSubscription::iid, &status_subscription);
    setting.locator.Provide(IHostObjectRegistry::iid, registry.get());
    setting.locator.Provide(IContentRequestInitiator::iid, static_cast<IContentRequestInitiator*>(&initiator));
    setting.core.Provide(IContentProvider::iid, &provider);
    setting.core.Provide(IContentUpdatesSubscriptions::iid, &subscriptions);
  }
  ~IpmServiceTest() override {
    if (logic != nullptr) logic->Release();
  }

  void Make() {
    product_platform::ILogic* made = nullptr;
    kIpmServiceRegistration.creator(&made, setting.context);
    logic = static_cast<IpmService*>(made);
    logic->AcquireDependencies();
    service = logic;
    service2 = logic;
    setting.locator.Provide(IIPMService::iid, service);
  }
  void Store(oru::types::serid_t serid, const std::vector<std::string>& ids) {
    ContentVector contents;
    for (size_t i = 0; i < ids.size(); ++i) {
      NewsItem item;
      item.contentId = ids[i].c_str();
      oru::anydescrptr_holder_t<> holder;
      holder.clone_from(item, &setting.allocator);
      ContentId id;
      id.bytes[0] = static_cast<uint8_t>(i + 1);
      const auto raw = oru_host::HostRawContent::Create(id, holder);
      contents.push_back(CreateContent(&setting.locator, raw.get(), IpmLocale{}, holder));
    }
    provider.arrays[serid] = CreateContentArrayFromContents(&setting.locator, contents);
  }
  bool Traced(uint32_t level, const std::string& text) const { return setting.HasLine(level, kPrefix + text); }

  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator,
                                       {edition::ILocaleChangedEvent::iid, bl_lib::IProductGoingToStopEvents::iid}};
  ui_bridge::test::SubscriptionDouble<IContentUpdateStatusSubscription> status_subscription;
  oru::objptr_t<oru_host::HostObjectRegistry> registry = oru_host::HostObjectRegistry::Create();
  InitiatorDouble initiator;
  ProviderDouble provider;
  SubscriptionsDouble subscriptions;
  CallbackDouble callback;
  IpmService* logic = nullptr;
  IIPMService* service = nullptr;
  IIpmService2* service2 = nullptr;
};

TEST(IpmServiceRecordTest, NamesItsInterfacesAndEvents) {
  const auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  const auto& r = kIpmServiceRegistration;
  EXPECT_EQ(r.clsid, 0x417D9AF8u);
  EXPECT_EQ(list(r.requiredInterfaces), (std::vector<uint32_t>{0x27B4C365, 0x950785F4}));
  EXPECT_EQ(list(r.optionalInterfaces), (std::vector<uint32_t>{0xDB0875CA}));
  EXPECT_EQ(list(r.publishedInterfaces), (std::vector<uint32_t>{0x656DB87A, 0xC975CEA7}));
  EXPECT_EQ(list(r.subscribedEvents), (std::vector<uint32_t>{0xE6880988, 0x3483E482}));
}

TEST_F(IpmServiceTest, ConstructionRegistersTheCertificateHandlerAndSubscribesTheStatus) {
  Make();
  EXPECT_TRUE(registry->Find(0x09F09E4C, 0x5C470E8E));
  EXPECT_EQ(status_subscription.Sinks().size(), 1u);
  EXPECT_EQ(logic->CurrentLocale().locale, oru::string8_t("en-US"));
}

TEST_F(IpmServiceTest, AFailingPartMakesNoLogic) {
  RefusingRegistry refusing;
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"refusing registry", [&] { setting.locator.Provide(IHostObjectRegistry::iid, &refusing); }},
      {"no registry", [this] { setting.locator.Provide(IHostObjectRegistry::iid, nullptr); }},
      {"refused status subscription", [this] { status_subscription.fail = oru::eAccessDenied; }},
      {"no locale", [this] { setting.locator.Provide(IEnvironment::iid, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    product_platform::ILogic* made = nullptr;
    EXPECT_ANY_THROW(kIpmServiceRegistration.creator(&made, setting.context));
    EXPECT_EQ(made, nullptr);
    setting.locator.Provide(IHostObjectRegistry::iid, registry.get());
    status_subscription.fail = 0;
    setting.locator.Provide(IEnvironment::iid, &environment);
  }
}

TEST_F(IpmServiceTest, TheCultureConvertersNameIsTheLocaleAndAnEmptyOneMakesNoLogic) {
  const auto registry_of_classes = oru_host::ObjectFactoryRegistry::Create(&setting.locator, nullptr);
  const auto converter = oru_host::CultureConverterFactory::Create();
  setting.locator.Provide(oru::IObjectFactoryRegistry::iid,
                          static_cast<oru::IObjectFactoryRegistry*>(registry_of_classes.get()));
  registry_of_classes->RegisterHostClass(kCultureConverterClassId, converter.get());
  converter->SetCulture("en-US", CultureInfo{42, oru::string8_t("GB"), oru::string8_t("rb")});

  converter->SetName(42, "");
  product_platform::ILogic* made = nullptr;
  EXPECT_ANY_THROW(kIpmServiceRegistration.creator(&made, setting.context));
  EXPECT_EQ(made, nullptr);

  // The locale event replaces the locale text; the rebranding code stays.
  converter->SetName(42, "en");
  Make();
  EXPECT_EQ(logic->CurrentLocale().locale, oru::string8_t("en-GB"));
  FireEvent(bus[edition::ILocaleChangedEvent::iid], &edition::ILocaleChangedEvent::OnLocaleChanged,
            oru::string8_t("en-GB"), oru::string8_t("de-DE"));
  oru::anydescrptr_holder_t<> object;
  static_cast<void>(service->GetContent(serids::kNewsItem, nullptr, &object, nullptr));
  EXPECT_EQ(provider.locales.back(), "de-DE/rb");
  registry_of_classes->RegisterHostClass(kCultureConverterClassId, nullptr);
  setting.locator.Provide(oru::IObjectFactoryRegistry::iid, nullptr);
}

TEST_F(IpmServiceTest, GetContentAnswersTheObjectOrOneWithTheTraces) {
  Make();
  Store(serids::kNewsItem, {"a", "b"});
  oru::anydescrptr_holder_t<> object;
  EXPECT_EQ(service->GetContent(serids::kNewsItem, nullptr, nullptr, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(setting.CountContaining("!!anyContent"), 1u);

  ASSERT_EQ(service->GetContent(serids::kNewsItem, nullptr, &object, nullptr), 0);
  ASSERT_NE(object.get<NewsItem>(), nullptr);
  EXPECT_EQ(object.get<NewsItem>()->contentId, oru::string8_t("a"));
  bool isDefault = true;
  ASSERT_EQ(service->GetContent(serids::kNewsItem, nullptr, &object, &isDefault), 0);
  EXPECT_FALSE(isDefault);

  oru::anydescrptr_holder_t<> absent;
  const IpmLocale german{oru::string8_t("de-DE"), oru::string8_t()};
  EXPECT_EQ(service->GetContent(serids::kSecurityNews, &german, &absent, nullptr), 1);
  EXPECT_TRUE(absent.empty());
  EXPECT_TRUE(Traced(700, "GetContent(0xA232DC45)"));
  EXPECT_TRUE(Traced(700, "GetContent(0xA232DC45), rc: 0x00000000"));
  EXPECT_TRUE(Traced(700, "GetContent(0x71D4E6B0), for locale: de-DE"));
  EXPECT_TRUE(Traced(700, "GetContent(0x71D4E6B0), rc: 0x00000001"));
}

TEST_F(IpmServiceTest, GetContentArrayAppendsToTheVector) {
  Make();
  Store(serids::kNewsItem, {"a", "b"});
  oru::types::vector_t<oru::anydescrptr_holder_t<>> objects;
  NewsItem first;
  first.contentId = "kept";
  objects.push_back(oru::anydescrptr_holder_t<>());
  objects.back().clone_from(first, &setting.allocator);
  ASSERT_EQ(service->GetContentArray(serids::kNewsItem, nullptr, &objects), 0);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].get<NewsItem>()->contentId, oru::string8_t("kept"));
  EXPECT_EQ(objects[2].get<NewsItem>()->contentId, oru::string8_t("b"));
}

TEST_F(IpmServiceTest, TheSecondInterfaceHandsOutTheArrayAndReservesTwoSlots) {
  Make();
  Store(serids::kNewsItem, {"a"});
  EXPECT_EQ(service2->Reserved4(), oru::eNotImplemented);
  EXPECT_EQ(service2->Reserved5(), oru::eNotImplemented);
  IContentArray* array = nullptr;
  ASSERT_EQ(service2->GetCustomizableContent(serids::kNewsItem, nullptr, &array), 0);
  ASSERT_NE(array, nullptr);
  uint32_t size = 0;
  EXPECT_EQ(array->GetSize(&size), 0);
  EXPECT_EQ(size, 1u);
  array->Release();

  IContentArray* untouched = reinterpret_cast<IContentArray*>(0x1234);
  EXPECT_EQ(service2->GetCustomizableContent(serids::kSecurityNews, nullptr, &untouched), 1);
  EXPECT_EQ(untouched, reinterpret_cast<IContentArray*>(0x1234));
  provider.failure = oru::eAccessDenied;
  EXPECT_EQ(service2->GetCustomizableContent(serids::kNewsItem, u"de-DE", &untouched), oru::eAccessDenied);
  EXPECT_EQ(untouched, reinterpret_cast<IContentArray*>(0x1234));
  EXPECT_EQ(provider.locales.back(), "de-DE/");
}

TEST_F(IpmServiceTest, WithoutALocaleTheCurrentOneIsUsedAndTheEventReplacesItsText) {
  Make();
  oru::anydescrptr_holder_t<> object;
  static_cast<void>(service->GetContent(serids::kNewsItem, nullptr, &object, nullptr));
  EXPECT_EQ(provider.locales.back(), "en-US/");
  FireEvent(bus[edition::ILocaleChangedEvent::iid], &edition::ILocaleChangedEvent::OnLocaleChanged,
            oru::string8_t("en-US"), oru::string8_t("de-DE"));
  static_cast<void>(service->GetContent(serids::kNewsItem, nullptr, &object, nullptr));
  EXPECT_EQ(provider.locales.back(), "de-DE/");
}

TEST_F(IpmServiceTest, AsynchronousRequestsAnswerAndCancelThroughTheHandler) {
  Make();
  Store(serids::kNewsItem, {"first"});
  ASSERT_EQ(service->GetCustomizableContentAsync(serids::kNewsItem, nullptr, &callback), 0);
  ASSERT_EQ(service->GetCustomizableContentAsync(serids::kSecurityNews, nullptr, &callback), 0);
  EXPECT_EQ(callback.log, (std::vector<std::string>{"ready first", "not available 1"}));
  EXPECT_EQ(service->CancelContentAsyncRequest(serids::kSecurityNews, &callback), oru::eNotFound);
  EXPECT_EQ(service->GetCustomizableContentAsync(serids::kNewsItem, nullptr, nullptr), oru::eInvalidArgument);

  // An update starts: the request is held until the status says it ended.
  ASSERT_EQ(service->GetUpdatedCustomizableContentAsync(serids::kNewsItem, nullptr, &callback), 0);
  EXPECT_EQ(initiator.poked, (std::vector<oru::types::serid_t>{serids::kNewsItem}));
  EXPECT_EQ(callback.log.size(), 2u);
  IContentUpdateStatusEvents* status = status_subscription.First<IContentUpdateStatusEvents>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->OnContentStatusUpdated(kUpToDate), 0);
  EXPECT_EQ(callback.log.back(), "ready first");
}

TEST_F(IpmServiceTest, SubscriptionsGoToTheUpdatesHandler) {
  Make();
  ObjectSubscriberDouble objects;
  ArraySubscriberDouble arrays;
  EXPECT_EQ(service->SubscribeToContentUpdates(serids::kVerCheck, nullptr, &objects), 0);
  EXPECT_EQ(service->SubscribeToContentArrayUpdates(serids::kNewsItem, nullptr, &objects), 0);
  EXPECT_EQ(service2->SubscribeToContentUpdates(serids::kAppConfigSettings, u"de-DE", &arrays), 0);
  EXPECT_EQ(service2->UnsubscribeFromContentUpdates(&arrays), 0);
  EXPECT_EQ(service->SubscribeToContentUpdates(serids::kVerCheck, nullptr, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(subscriptions.calls,
            (std::vector<std::string>{"Subscribe " + std::to_string(serids::kVerCheck) + " en-US",
                                      "SubscribeContentObjects " + std::to_string(serids::kNewsItem) + " en-US",
                                      "SubscribeContentArray " + std::to_string(serids::kAppConfigSettings) + " de-DE",
                                      "Unsubscribe"}));
}

TEST_F(IpmServiceTest, WhileStoppingMostOperationsAnswerOneButTheFirstSubscribeReachesTheHandler) {
  Make();
  Store(serids::kNewsItem, {"a"});
  setting.core.SetStopping(true);
  subscriptions.answer = 1;
  ObjectSubscriberDouble objects;
  ArraySubscriberDouble arrays;
  oru::anydescrptr_holder_t<> object;
  IContentArray* array = nullptr;
  EXPECT_EQ(service->GetContent(serids::kNewsItem, nullptr, &object, nullptr), 1);
  EXPECT_EQ(service2->GetCustomizableContent(serids::kNewsItem, nullptr, &array), 1);
  EXPECT_EQ(service->GetCustomizableContentAsync(serids::kNewsItem, nullptr, &callback), 1);
  EXPECT_EQ(service->CancelContentAsyncRequest(serids::kNewsItem, &callback), 1);
  EXPECT_EQ(service->UnsubscribeFromContentUpdates(&objects), 1);
  EXPECT_EQ(service2->SubscribeToContentUpdates(serids::kNewsItem, nullptr, &arrays), 1);
  EXPECT_TRUE(subscriptions.calls.empty());
  EXPECT_EQ(service->SubscribeToContentUpdates(serids::kVerCheck, nullptr, &objects), 1);
  EXPECT_EQ(subscriptions.calls.size(), 1u);
  EXPECT_TRUE(callback.log.empty());
}

TEST_F(IpmServiceTest, GoingToStopReleasesHeldRequestsAndWithdrawsTheHandler) {
  Make();
  Store(serids::kNewsItem, {"a"});
  ASSERT_EQ(service->GetUpdatedCustomizableContentAsync(serids::kNewsItem, nullptr, &callback), 0);
  FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_TRUE(Traced(700, "OnGoingToStop"));
  EXPECT_FALSE(registry->Find(0x09F09E4C, 0x5C470E8E));
  IContentUpdateStatusEvents* status = status_subscription.First<IContentUpdateStatusEvents>();
  ASSERT_NE(status, nullptr);
  status->OnContentStatusUpdated(kUpToDate);
  EXPECT_TRUE(callback.log.empty());
}

}  // namespace
}  // namespace ipm
