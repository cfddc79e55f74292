#include "ipm/content_updates_events_handler.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "ipm/public/content_provider.h"
#include "ipm/public/content_records.h"
#include "oru_host/simulations/ipm_component_simulation.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace ipm {
namespace {

using product_platform::FireEvent;

// The host's subscription side: what it was asked, with the callbacks it holds.
class HostSubscriptionDouble final : public oru::UncountedObjectImpl<IHostContentSubscription> {
 public:
  struct Call {
    std::string operation;
    oru::types::serid_t serid = 0;
    std::u16string locale;
    IHostContentUpdateCallback* callback = nullptr;
    friend bool operator==(const Call&, const Call&) = default;
  };
  oru::result_t Subscribe(oru::types::serid_t serid, const char16_t* locale,
                          IHostContentUpdateCallback* callback) override {
    std::lock_guard lock(m_lock);
    calls.push_back({"Subscribe", serid, locale, callback});
    return subscribe_answer;
  }
  oru::result_t Unsubscribe(IHostContentUpdateCallback* callback) override {
    std::lock_guard lock(m_lock);
    calls.push_back({"Unsubscribe", 0, u"", callback});
    return 0;
  }
  std::vector<IHostContentUpdateCallback*> Subscribed() const {
    std::vector<IHostContentUpdateCallback*> out;
    for (const Call& c : calls)
      if (c.operation == "Subscribe") out.push_back(c.callback);
    return out;
  }
  std::mutex m_lock;
  std::vector<Call> calls;
  oru::result_t subscribe_answer = 0;

 protected:
  void DeleteThis() override {}
};

// A content provider whose raw contents the test stores by (type, locale)
// and whose decoration passes everything, recording the types it was asked.
class ContentProviderDouble final : public oru::UncountedObjectImpl<IContentProvider> {
 public:
  oru::result_t GetContent(oru::types::serid_t, const IpmLocale&, IContent**) override { return oru::eNotImplemented; }
  oru::result_t GetContentArray(oru::types::serid_t, const IpmLocale&, IContentArray**) override {
    return oru::eNotImplemented;
  }
  oru::result_t GetRawContent(oru::types::serid_t serid, const IpmLocale& locale, RawContentVector* raw) override {
    std::lock_guard lock(m_lock);
    raw_asked.emplace_back(serid, std::string(locale.locale.c_str()));
    const auto it = stored.find({serid, std::string(locale.locale.c_str())});
    if (it == stored.end()) return 1;
    for (const auto& c : it->second) raw->push_back(c);
    return 0;
  }
  oru::result_t DecorateContent(oru::types::serid_t serid, IContent*) override {
    std::lock_guard lock(m_lock);
    decorated.push_back(serid);
    return decorate_answer;
  }
  oru::result_t DecorateContentArray(oru::types::serid_t serid, IContentArray**) override {
    std::lock_guard lock(m_lock);
    decorated.push_back(serid);
    return decorate_answer;
  }
  std::mutex m_lock;
  std::map<std::pair<oru::types::serid_t, std::string>, std::vector<oru::objptr_t<IRawContent>>> stored;
  std::vector<std::pair<oru::types::serid_t, std::string>> raw_asked;
  std::vector<oru::types::serid_t> decorated;
  oru::result_t decorate_answer = 0;

 protected:
  void DeleteThis() override {}
};

// Every call as one text: the kind of call and the content ids received.
class SubscriberDouble final : public oru::UncountedObjectImpl<IContentUpdatesSubscriber> {
 public:
  oru::result_t OnContentUpdated(const oru::anydescrptr_holder_t<>& object, bool isDefault) override {
    std::lock_guard lock(m_lock);
    const auto* item = object.empty() ? nullptr : static_cast<const VerCheck*>(object.value());
    calls.push_back("single " + (item ? std::string(item->contentId.c_str()) : std::string("empty")) +
                    (isDefault ? " default" : ""));
    return 0;
  }
  oru::result_t OnContentArrayUpdated(const oru::types::vector_t<oru::anydescrptr_holder_t<>>& objects) override {
    std::lock_guard lock(m_lock);
    std::string text = "objects";
    // Two appends, not `" " + std::string(...)`, which GCC 12 at -O3 takes for
    // an overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
    for (const auto& o : objects) {
      text += ' ';
      text += static_cast<const VerCheck*>(o.value())->contentId.c_str();
    }
    calls.push_back(text);
    return 0;
  }
  std::mutex m_lock;
  std::vector<std::string> calls;

 protected:
  void DeleteThis() override {}
};

class ArraySubscriberDouble final : public oru::UncountedObjectImpl<IContentArrayUpdatesSubscriber> {
 public:
  oru::result_t OnContentUpdated(oru::types::serid_t serid, IContentArray* array) override {
    std::lock_guard lock(m_lock);
    uint32_t size = 0;
    if (array != nullptr) array->GetSize(&size);
    serids.push_back(serid);
    sizes.push_back(array == nullptr ? -1 : static_cast<int>(size));
    return 0;
  }
  std::mutex m_lock;
  std::vector<oru::types::serid_t> serids;
  std::vector<int> sizes;  // -1: no array

 protected:
  void DeleteThis() override {}
};

class ContentUpdatesEventsHandlerTest : public ::testing::Test {
 protected:
  ContentUpdatesEventsHandlerTest() {
    setting.locator.Provide(IHostContentSubscription::iid, &host);
    setting.locator.Provide(IContentProvider::iid, &provider);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    product_platform::ILogic* made = nullptr;
    kContentUpdatesEventsHandlerRegistration.creator(&made, setting.context);
    logic = static_cast<ContentUpdatesEventsHandler*>(made);
  }
  ~ContentUpdatesEventsHandlerTest() override { logic->Release(); }

  oru::objptr_t<IRawContent> Raw(const std::string& id) {
    VerCheck value;
    value.contentId = id.c_str();
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(value, &setting.allocator);
    holders.push_back(holder);
    ContentId cid;
    cid.bytes[0] = static_cast<uint8_t>(holders.size());
    return oru::objptr_t<IRawContent>(oru_host::HostRawContent::Create(cid, holder).detach());
  }
  RawContentVector Vector(const std::vector<std::string>& ids) {
    RawContentVector v;
    for (const auto& id : ids) v.push_back(Raw(id));
    return v;
  }
  SubscriberDouble& Single() { return singles.emplace_back(); }
  ArraySubscriberDouble& Array() { return arrays.emplace_back(); }
  void GoingToStop() {
    FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }

  IpmLocale en{oru::string8_t("en-US"), oru::string8_t()};
  IpmLocale de{oru::string8_t("de-DE"), oru::string8_t()};
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator, {bl_lib::IProductGoingToStopEvents::iid}};
  oru::test::FakeMetaInfoProvider meta;
  HostSubscriptionDouble host;
  ContentProviderDouble provider;
  std::vector<oru::anydescrptr_holder_t<>> holders;
  // Subscribers outlive the logic, whose proxies hold them.
  std::deque<SubscriberDouble> singles;
  std::deque<ArraySubscriberDouble> arrays;
  ContentUpdatesEventsHandler* logic = nullptr;
};

TEST(ContentUpdatesEventsHandlerRecordTest, ServesTwoInterfacesAndWaitsForTheStop) {
  const auto& r = kContentUpdatesEventsHandlerRegistration;
  EXPECT_EQ(r.clsid, 0x56DD3C63u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.exclusiveInterfaces), bl_test::Ids{0x207E5995}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x27B4C365}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0x3483E482}));
  EXPECT_EQ(r.requiredInterfaces, nullptr);
}

TEST(ContentUpdatesEventsHandlerCreationTest, WithoutTheHostSubscriptionNoLogicIsMade) {
  product_platform::test::LogicTestSetting setting;
  product_platform::ILogic* made = nullptr;
  EXPECT_THROW(kContentUpdatesEventsHandlerRegistration.creator(&made, setting.context), oru::Exception);
}

TEST_F(ContentUpdatesEventsHandlerTest, AnItemSubscriptionIsRegisteredAsTheContainerAndDecoratedAsTheItem) {
  ArraySubscriberDouble& subscriber = Array();
  ASSERT_EQ(logic->SubscribeContentArray(serids::kNewsItem, en, &subscriber), 0);
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].serid, serids::kNewsContainer);
  EXPECT_EQ(host.calls[0].locale, u"en-US");
  EXPECT_TRUE(setting.HasLine(700, "bl\t[ContentUpdatesEventsHandler]\tSubscribe(0xC3D378E9), locale: en-US"));

  EXPECT_EQ(host.calls[0].callback->OnContentUpdated(Vector({"a", "b"})), 0);
  EXPECT_EQ(provider.decorated, std::vector<oru::types::serid_t>{serids::kNewsItem});
  EXPECT_EQ(subscriber.serids, std::vector<oru::types::serid_t>{serids::kNewsContainer});
  EXPECT_EQ(subscriber.sizes, std::vector<int>{2});
  EXPECT_TRUE(setting.HasLine(700, "SubscriptionProxyObjectArray\tOnContentUpdated serid: 0xC3D378E9, size: 2"));
}

TEST_F(ContentUpdatesEventsHandlerTest, TwoSubscriptionsOfOneSubscriberEndWithOneUnsubscribe) {
  SubscriberDouble& subscriber = Single();
  ASSERT_EQ(logic->Subscribe(serids::kVerCheck, en, &subscriber), 0);
  ASSERT_EQ(logic->Subscribe(serids::kVerCheck, en, &subscriber), 0);
  const auto proxies = host.Subscribed();
  ASSERT_EQ(proxies.size(), 2u);
  EXPECT_NE(proxies[0], proxies[1]);
  logic->NotifyContentStatus(false);
  EXPECT_EQ(subscriber.calls, (std::vector<std::string>{"single empty", "single empty"}));

  EXPECT_EQ(logic->Unsubscribe(&subscriber), 0);
  EXPECT_EQ(host.calls.size(), 4u);
  EXPECT_EQ(host.calls[2], (HostSubscriptionDouble::Call{"Unsubscribe", 0, u"", proxies[0]}));
  EXPECT_EQ(host.calls[3], (HostSubscriptionDouble::Call{"Unsubscribe", 0, u"", proxies[1]}));
  logic->NotifyContentStatus(false);
  EXPECT_EQ(subscriber.calls.size(), 2u);
  EXPECT_EQ(logic->Unsubscribe(&subscriber), 0);  // nothing left: still 0
}

// A subscriber that tells when only its owner holds it any more.
class ReleasedSubscriber final : public oru::UncountedObjectImpl<IContentUpdatesSubscriber> {
 public:
  oru::result_t OnContentUpdated(const oru::anydescrptr_holder_t<>&, bool) override { return 0; }
  oru::result_t OnContentArrayUpdated(const oru::types::vector_t<oru::anydescrptr_holder_t<>>&) override { return 0; }
  uint32_t Release() override {
    const uint32_t left = oru::UncountedObjectImpl<IContentUpdatesSubscriber>::Release();
    if (left == 1 && on_let_go) std::exchange(on_let_go, nullptr)();
    return left;
  }
  std::function<void()> on_let_go;

 protected:
  void DeleteThis() override {}
};

// The handler lets a removed subscriber go after its lock: the subscriber's
// owner, ending with it, may unsubscribe its other sinks.
TEST_F(ContentUpdatesEventsHandlerTest, ASubscriberLetGoMayUnsubscribeAnother) {
  ReleasedSubscriber first;
  SubscriberDouble& second = Single();
  ASSERT_EQ(logic->Subscribe(serids::kVerCheck, en, &first), 0);
  ASSERT_EQ(logic->Subscribe(serids::kVerCheck, en, &second), 0);
  const auto proxies = host.Subscribed();
  ASSERT_EQ(proxies.size(), 2u);
  oru::result_t inner = 1;
  first.on_let_go = [&] { inner = logic->Unsubscribe(&second); };
  EXPECT_EQ(logic->Unsubscribe(&first), 0);
  EXPECT_EQ(inner, 0);
  ASSERT_EQ(host.calls.size(), 4u);
  EXPECT_EQ(host.calls[2], (HostSubscriptionDouble::Call{"Unsubscribe", 0, u"", proxies[0]}));
  EXPECT_EQ(host.calls[3], (HostSubscriptionDouble::Call{"Unsubscribe", 0, u"", proxies[1]}));
  logic->NotifyContentStatus(false);
  EXPECT_TRUE(second.calls.empty());
}

TEST_F(ContentUpdatesEventsHandlerTest, ASingleContentSubscriberGetsTheFirstOfSeveralContents) {
  SubscriberDouble& subscriber = Single();
  ASSERT_EQ(logic->Subscribe(serids::kVerCheck, en, &subscriber), 0);
  host.calls[0].callback->OnContentUpdated(Vector({"first", "second", "third"}));
  EXPECT_EQ(subscriber.calls, std::vector<std::string>{"single first"});
  EXPECT_EQ(provider.decorated, std::vector<oru::types::serid_t>{serids::kVerCheck});
}

TEST_F(ContentUpdatesEventsHandlerTest, AFailedDecorationReachesNobody) {
  SubscriberDouble& subscriber = Single();
  ASSERT_EQ(logic->SubscribeContentObjects(serids::kVerCheck, en, &subscriber), 0);
  provider.decorate_answer = static_cast<oru::result_t>(0x8000004A);
  EXPECT_EQ(host.calls[0].callback->OnContentUpdated(Vector({"a"})), 0);
  EXPECT_TRUE(subscriber.calls.empty());
  EXPECT_TRUE(setting.HasLine(
      700, "SubscriptionProxyObjectArray\tError while processing content: 0x8000004a"));
}

TEST_F(ContentUpdatesEventsHandlerTest, NotAvailableGivesEachKindItsEmptyCall) {
  SubscriberDouble& single = Single();
  SubscriberDouble& objects = Single();
  ArraySubscriberDouble& array = Array();
  logic->Subscribe(serids::kVerCheck, en, &single);
  logic->SubscribeContentObjects(serids::kVerCheck, en, &objects);
  logic->SubscribeContentArray(serids::kNewsItem, en, &array);

  logic->NotifyContentStatus(false);
  EXPECT_EQ(single.calls, std::vector<std::string>{"single empty"});
  EXPECT_EQ(objects.calls, std::vector<std::string>{"objects"});
  EXPECT_EQ(array.serids, std::vector<oru::types::serid_t>{serids::kNewsContainer});
  EXPECT_EQ(array.sizes, std::vector<int>{-1});
  EXPECT_TRUE(setting.HasLine(
      700, "bl\t[ContentUpdatesEventsHandler]\tNotify subscribers about content status, is available: no"));
}

TEST_F(ContentUpdatesEventsHandlerTest, AvailableWithoutContentServiceCallsNobody) {
  SubscriberDouble& single = Single();
  logic->Subscribe(serids::kVerCheck, en, &single);
  logic->NotifyContentStatus(true);  // the double has nothing: 1
  EXPECT_TRUE(single.calls.empty());
  EXPECT_EQ(provider.raw_asked.size(), 1u);
}

TEST_F(ContentUpdatesEventsHandlerTest, SubscribersOfOneTypeInTwoLocalesEachGetTheirOwnContent) {
  provider.stored[{serids::kVerCheck, "en-US"}] = {Raw("english")};
  provider.stored[{serids::kVerCheck, "de-DE"}] = {Raw("deutsch")};
  SubscriberDouble& english = Single();
  SubscriberDouble& english2 = Single();
  SubscriberDouble& german = Single();
  logic->Subscribe(serids::kVerCheck, en, &english);
  logic->Subscribe(serids::kVerCheck, de, &german);
  logic->SubscribeContentObjects(serids::kVerCheck, en, &english2);

  logic->NotifyContentStatus(true);
  EXPECT_EQ(english.calls, std::vector<std::string>{"single english"});
  EXPECT_EQ(german.calls, std::vector<std::string>{"single deutsch"});
  EXPECT_EQ(english2.calls, std::vector<std::string>{"objects english"});
  // One fetch per type and locale.
  EXPECT_EQ(provider.raw_asked, (std::vector<std::pair<oru::types::serid_t, std::string>>{
                                    {serids::kVerCheck, "en-US"}, {serids::kVerCheck, "de-DE"}}));
}

TEST_F(ContentUpdatesEventsHandlerTest, ARefusedHostSubscriptionIsReturnedAndItsProxyKept) {
  host.subscribe_answer = static_cast<oru::result_t>(0x80000063);
  SubscriberDouble& subscriber = Single();
  EXPECT_EQ(logic->Subscribe(serids::kVerCheck, en, &subscriber), static_cast<oru::result_t>(0x80000063));
  logic->NotifyContentStatus(false);
  EXPECT_EQ(subscriber.calls, std::vector<std::string>{"single empty"});
}

TEST_F(ContentUpdatesEventsHandlerTest, WhileStoppingEveryOperationAnswersOne) {
  setting.core.SetStopping(true);
  SubscriberDouble& subscriber = Single();
  ArraySubscriberDouble& array = Array();
  EXPECT_EQ(logic->Subscribe(serids::kVerCheck, en, &subscriber), 1);
  EXPECT_EQ(logic->SubscribeContentArray(serids::kVerCheck, en, &array), 1);
  EXPECT_EQ(logic->SubscribeContentObjects(serids::kVerCheck, en, &subscriber), 1);
  EXPECT_EQ(logic->Unsubscribe(&subscriber), 1);
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(ContentUpdatesEventsHandlerTest, AfterGoingToStopEveryProxyIsWithdrawnAndNothingMoreRegistered) {
  SubscriberDouble& subscriber = Single();
  logic->Subscribe(serids::kVerCheck, en, &subscriber);
  logic->SubscribeContentObjects(serids::kVerCheck, en, &subscriber);
  const auto proxies = host.Subscribed();
  GoingToStop();
  ASSERT_EQ(host.calls.size(), 4u);
  EXPECT_EQ(host.calls[2], (HostSubscriptionDouble::Call{"Unsubscribe", 0, u"", proxies[0]}));
  EXPECT_EQ(host.calls[3], (HostSubscriptionDouble::Call{"Unsubscribe", 0, u"", proxies[1]}));

  EXPECT_EQ(logic->Subscribe(serids::kVerCheck, en, &subscriber), 0);
  EXPECT_EQ(logic->Unsubscribe(&subscriber), 1);
  EXPECT_EQ(host.calls.size(), 4u);
  logic->NotifyContentStatus(false);
  EXPECT_TRUE(subscriber.calls.empty());
}

TEST_F(ContentUpdatesEventsHandlerTest, ProxiesCountInTheModuleObjectCount) {
  const int32_t before = oru::GetModuleObjectCount();
  SubscriberDouble& subscriber = Single();
  logic->Subscribe(serids::kVerCheck, en, &subscriber);
  EXPECT_GT(oru::GetModuleObjectCount(), before);
  oru::objptr_t<IHostContentUpdateCallback> proxy = oru::objptr_t<IHostContentUpdateCallback>::share(host.calls[0].callback);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(proxy->QueryInterface(0x12345678, &out), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(proxy->QueryInterface(IHostContentUpdateCallback::iid, &out), 0);
  proxy->Release();
  logic->Unsubscribe(&subscriber);
  proxy.reset();
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
}

}  // namespace
}  // namespace ipm
