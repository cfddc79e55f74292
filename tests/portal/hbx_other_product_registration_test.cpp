// The registration with another product's account, over the real persistent
// storage (the used accounts) and the module's thread pool wrapper over a
// pool the test runs.
#include "portal/hbx_other_product_registration.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "doubles/auto_registration_doubles.h"
#include "doubles/balloon_doubles.h"
#include "doubles/failing_vfs.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/portal_doubles.h"
#include "doubles/product_data_doubles.h"
#include "doubles/record_ids.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"

namespace hbx {
namespace {

using product_platform::test::LogicTestSetting;
using ui_bridge::test::SubscriptionDouble;

constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
constexpr const char* kName = "HbxVantOtherProductRegistration";

class InterproductSettingsDouble final : public oru::UncountedObjectImpl<IHbxInterproductSettings> {
 public:
  oru::result_t AddCredentialsSource(uint32_t service) override {
    sources.push_back(service);
    return oru::sOk;
  }
  oru::result_t SetAutoRegisterCredentials(bool) override { return oru::sOk; }
  oru::result_t GetCredentialsSources(bl_lib::IdList& out) override {
    for (const uint32_t s : sources) out.push_back(s);
    return oru::sOk;
  }
  oru::result_t GetTestUrlsMode(oru::string8_t&) override { return oru::eNotImplemented; }
  std::vector<uint32_t> sources;

 protected:
  void DeleteThis() override {}
};

class OfferSink final : public oru::UncountedObjectImpl<IHbxOtherProductRegistrationEvents> {
 public:
  oru::result_t OnCompatibleProductFound(const oru::string16_t& account) override {
    std::lock_guard lock(m_mutex);
    offers.emplace_back(account.c_str(), account.size());
    return oru::sOk;
  }
  std::vector<std::u16string> offers;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

class HbxOtherProductRegistrationTest : public ::testing::Test {
 protected:
  HbxOtherProductRegistrationTest() {
    EXPECT_EQ(oru_host::RegisterStorageComponents(*host, folder.path()), oru::sOk);
    EXPECT_EQ(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), oru::sOk);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(&agent));
    setting.locator.Provide(IInterproductCredentialsService::iid, &service);
    setting.locator.Provide(IHbxConnectionStatusEventSubscription::iid, &status_events);
    setting.locator.Provide(IHbxConnectedSubscription::iid, &interproduct_events);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    setting.core.Provide(IHbxAutomaticRegistration::iid, &books);
    setting.core.Provide(IHbxAutomaticRegistrationNotifications::iid, &notifications);
    setting.core.Provide(IHbxInterproductSettings::iid, &portal_client);
    setting.core.Provide(IVpnPortalConnectedNotification::iid, &vpn);
    setting.core.Provide(bl_lib::IProductSyncData::iid, &sync_data);
    portal_client.AddCredentialsSource(2);
    portal_client.AddCredentialsSource(1);
    service.Add(1, u"b@x");
    service.Add(2, u"a@x");
    service.Add(2, u"c@x");
  }
  ~HbxOtherProductRegistrationTest() override {
    pool.DropAll();
    registration.reset();
    subscription.reset();
    if (logic) logic.reset();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
    storage.reset();
    host->Clear();
  }

  void Make() {
    product_platform::ILogic* made = nullptr;
    kHbxOtherProductRegistrationRegistration.creator(&made, setting.context);
    logic.attach(static_cast<HbxOtherProductRegistration*>(made));
    logic->AcquireDependencies();
    ASSERT_EQ(logic->QueryInterface(IHbxOtherProductRegistration::iid, registration.put_void()), 0);
    ASSERT_EQ(logic->QueryInterface(IHbxOtherProductRegistrationEventsSubscription::iid, subscription.put_void()), 0);
    ASSERT_EQ(subscription->Subscribe(&sink), 0);
    static_cast<bl_lib::IDelayedStartupEvents*>(logic.get())->OnDelayedStartup();
  }
  void OtherProductConnected() {
    static_cast<IHbxConnectedEvents*>(interproduct_events.First<IHbxConnectedEvents>())->OnHbxConnected();
    pool.RunAll();
  }
  // The candidate after a search.
  std::u16string Candidate() {
    oru::string16_t account;
    if (registration->GetCompatibleAccount(&account) == 1) {
      pool.RunAll();
      if (registration->GetCompatibleAccount(&account) != 0) return u"(none)";
    }
    return std::u16string(account.c_str(), account.size());
  }
  void Status(uint32_t status) {
    EXPECT_EQ(status_events.First<IHbxConnectionStatusEvents>()->OnConnectionStatusChanged(status), 0);
  }
  std::vector<uint64_t> Used() {
    UsedAutoRegistrationCredentialsList empty;
    const oru::anydescrptr_holder_t<> initial(
        &empty, oru::SerObjDescriptorImpl<UsedAutoRegistrationCredentialsList>::GetDescriptor(), nullptr);
    oru::objptr_t<bl::IPersistentStructure> value(storage->GetStructure("", "HbxAutoRegisterCredentials", initial));
    std::vector<uint64_t> hashes;
    if (const auto* list = value->Get().get<UsedAutoRegistrationCredentialsList>()) {
      for (const auto& entry : list->usedCredentials) hashes.push_back(entry.userAccountHash);
    }
    return hashes;
  }
  std::u16string Login() {
    const cStringObj& stored = sync_data.settings().myAccountLogin;
    return std::u16string(stored.data != nullptr ? stored.data : u"", stored.length);
  }

  oru::test::LoadedBelvokRoot loaded;
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::TempFolder folder;
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator(300, [](uint32_t, std::string_view) {});
  oru::objptr_t<bl::IPersistentStorage> storage;
  LogicTestSetting setting;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  test::AgentDouble agent;
  test::InterproductServiceDouble service;
  test::BooksDouble books;
  test::NotificationsDouble notifications;
  test::VpnPortalNotificationDouble vpn;
  InterproductSettingsDouble portal_client;
  bl_lib::test::ProductSyncDataDouble sync_data;
  SubscriptionDouble<IHbxConnectionStatusEventSubscription> status_events;
  SubscriptionDouble<IHbxConnectedSubscription> interproduct_events;
  OfferSink sink;
  oru::objptr_t<HbxOtherProductRegistration> logic;
  oru::objptr_t<IHbxOtherProductRegistration> registration;
  oru::objptr_t<IHbxOtherProductRegistrationEventsSubscription> subscription;
};

TEST_F(HbxOtherProductRegistrationTest, TheRecordAndTheHash) {
  const auto& r = kHbxOtherProductRegistrationRegistration;
  EXPECT_EQ(r.clsid, 0x06C0BA8Cu);
  EXPECT_EQ(std::vector<uint32_t>(r.requiredInterfaces, r.requiredInterfaces + 4),
            (std::vector<uint32_t>{0xE2E06DE0, 0x7C68F637, 0x04A649CE, 0x5AEE8B5E}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.optionalInterfaces), bl_test::Ids{0x1C1062F2}));
  EXPECT_EQ(std::vector<uint32_t>(r.publishedInterfaces, r.publishedInterfaces + 2),
            (std::vector<uint32_t>{0x81B867F1, 0xD0CA0C80}));
  EXPECT_EQ(std::vector<uint32_t>(r.receivedEvents, r.receivedEvents + 2), (std::vector<uint32_t>{0x069C379E, 0xEC2C5C52}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xBD759B4F}));
  const oru::SerObjDescriptor* record = oru::SerObjDescriptorImpl<OtherProductConnectionParameters>::GetDescriptor();
  EXPECT_EQ(record->size, sizeof(OtherProductConnectionParameters));
  std::vector<std::string> names;
  for (const oru::SerFieldDescriptor* f = record->fields; f->flags != oru::ser_flags::kEnd; ++f) names.emplace_back(f->name);
  EXPECT_EQ(names, (std::vector<std::string>{"serviceId", "serviceData", "accountId", "credentials1", "credentials2",
                                             "credentials3", "credentials4"}));
  EXPECT_EQ(oru::SerObjDescriptorImpl<UsedAutoRegistrationCredentialsList>::GetDescriptor()->serid, 0x644899BBu);
  EXPECT_EQ(oru::SerObjDescriptorImpl<UsedAutoRegistrationCredentials>::GetDescriptor()->serid, 0xBAAA49B7u);
  // Copies of a record compare equal by content, the optional strings included.
  OtherProductConnectionParameters a;
  a.accountId = u"a@x";
  a.credentials4.value = "x";
  a.credentials4.has_value = true;
  OtherProductConnectionParameters b = a;
  EXPECT_EQ(oru::CompareValues(&a, &b, record, record), 0);
  b.credentials4.value = "y";
  EXPECT_EQ(oru::CompareValues(&a, &b, record, record), 1);
  EXPECT_EQ(AccountHash(u"a@x", 3), 0x8F54ED0F6C5E349Cull);
  EXPECT_EQ(AccountHash(u"", 0), 0xcbf29ce484222325ull);
  Make();
  EXPECT_EQ(books.State(kName), 0u);
  EXPECT_EQ(status_events.Sinks().size(), 1u);
  EXPECT_EQ(interproduct_events.Sinks().size(), 1u);
}

TEST_F(HbxOtherProductRegistrationTest, TheSourcesOrderDecidesAndUsedAccountsAreSkipped) {
  Make();
  OtherProductConnected();
  EXPECT_EQ(sink.offers, std::vector<std::u16string>{u"a@x"});
  EXPECT_EQ(Candidate(), u"a@x");
  EXPECT_EQ(setting.CountContaining("Found compatible product, accountId = c@x"), 0u);  // the first of a product only

  EXPECT_EQ(registration->DeclineAccount(oru::string16_t(u"a@x")), 0);
  EXPECT_EQ(registration->DeclineAccount(oru::string16_t(u"a@x")), 1);
  EXPECT_EQ(Used(), std::vector<uint64_t>{0x8F54ED0F6C5E349Cull});
  OtherProductConnected();
  EXPECT_EQ(sink.offers, (std::vector<std::u16string>{u"a@x", u"b@x"}));
  EXPECT_EQ(Candidate(), u"b@x");
}

TEST_F(HbxOtherProductRegistrationTest, RegisterWithAccount) {
  Make();
  EXPECT_EQ(Candidate(), u"a@x");
  registration->DeclineAccount(oru::string16_t(u"b@x"));
  EXPECT_EQ(registration->RegisterWithAccount(oru::string16_t(u"b@x")), static_cast<oru::result_t>(0x80000045));
  EXPECT_EQ(registration->RegisterWithAccount(oru::string16_t(u"A@x")), static_cast<oru::result_t>(0x8000004C));
  agent.status = kStatusConnected;
  EXPECT_EQ(registration->RegisterWithAccount(oru::string16_t(u"a@x")), static_cast<oru::result_t>(0x80000067));
  agent.status = kStatusNotRegistered;
  EXPECT_TRUE(service.connected.empty());

  EXPECT_EQ(registration->RegisterWithAccount(oru::string16_t(u"a@x")), 0);
  ASSERT_EQ(service.connected.size(), 1u);
  const OtherProductConnectionParameters& sent = service.connected[0];
  EXPECT_EQ(sent.serviceId, 2u);
  EXPECT_EQ(sent.serviceData, 20u);
  EXPECT_EQ(std::u16string(sent.accountId.c_str()), u"a@x");
  EXPECT_STREQ(sent.credentials1.c_str(), "c1");
  EXPECT_TRUE(sent.credentials3.has_value);
  EXPECT_FALSE(sent.credentials4.has_value);
  EXPECT_EQ(books.State(kName), 2u);
  EXPECT_EQ(setting.CountContaining("using credentials form serviceId 2"), 1u);
  EXPECT_EQ(setting.CountContaining("c1"), 0u);

  // A failing service resets the state.
  service.connect_result = oru::eUnspecified;
  EXPECT_EQ(registration->RegisterWithAccount(oru::string16_t(u"a@x")), oru::eUnspecified);
  EXPECT_EQ(books.State(kName), 0u);
}

TEST_F(HbxOtherProductRegistrationTest, RegisteredWithTheCandidatesAccount) {
  struct Row {
    std::u16string owner;
    std::vector<std::u16string> toasts;
    std::u16string login;
  };
  const Row rows[] = {{u"z@x", {}, u""}, {u"a@x", {u"a@x"}, u"a@x"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.owner.begin(), row.owner.end()));
    registration.reset();
    subscription.reset();
    logic.reset();
    notifications.logins.clear();
    vpn.calls = 0;
    Make();
    EXPECT_EQ(Candidate(), u"a@x");
    agent.owner = row.owner;
    sync_data.ClearSettingsChanged();
    const uint32_t writers = sync_data.WriterLocks();
    Status(kStatusConnected);
    const std::vector<uint64_t> used = Used();
    EXPECT_NE(std::find(used.begin(), used.end(), AccountHash(row.owner.c_str(), static_cast<uint32_t>(row.owner.size()))),
              used.end());
    EXPECT_EQ(notifications.Logins(), row.toasts);
    EXPECT_EQ(Login(), row.login);
    EXPECT_EQ(sync_data.SettingsChanged(), !row.login.empty());
    EXPECT_EQ(sync_data.WriterLocks() - writers, row.login.empty() ? 0u : 1u);
    EXPECT_EQ(vpn.calls, 1u);
    // The candidate was dropped.
    oru::string16_t account;
    EXPECT_EQ(registration->GetCompatibleAccount(&account), 1);
    pool.DropAll();
  }
}

TEST_F(HbxOtherProductRegistrationTest, SilentWhileTheInstallersCredentialsArePending) {
  for (const uint32_t state : {1u, 2u}) {
    books.Seed("HbxPreinstalledCredentialsRegistration", state);
    registration.reset();
    subscription.reset();
    logic.reset();
    Make();
    OtherProductConnected();
    oru::string16_t account;
    EXPECT_EQ(registration->GetCompatibleAccount(&account), 1);
    pool.RunAll();
    EXPECT_TRUE(sink.offers.empty());
  }
}

TEST_F(HbxOtherProductRegistrationTest, AForeignStoredStructureIsRefused) {
  ConnectionFailedParams foreign{5};
  const oru::anydescrptr_holder_t<> holder(&foreign, oru::SerObjDescriptorImpl<ConnectionFailedParams>::GetDescriptor(),
                                           nullptr);
  {
    oru::objptr_t<bl::IPersistentStructure> value(storage->GetStructure("", "HbxAutoRegisterCredentials", holder));
    ASSERT_TRUE(value);
  }
  Make();
  EXPECT_NE(registration->DeclineAccount(oru::string16_t(u"a@x")), 0);
  EXPECT_EQ(setting.CountContaining("Got unexpected type of serializable object from persistent data"), 1u);
}

// The disk is made to refuse writes before the fixture opens its storage.
struct FullDiskInstalled {
  oru::test::FailingVfs vfs;
};
class HbxOtherProductRegistrationOnAFullDiskTest : public FullDiskInstalled, public HbxOtherProductRegistrationTest {};

// A decline the disk refuses is answered with the failure, not as an account
// added: nothing is marked, the account is still offered, and a decline once
// the disk takes writes again holds.
TEST_F(HbxOtherProductRegistrationOnAFullDiskTest, ARefusedDeclineAnswersItsFailure) {
  Make();
  vfs.FailFromWrite(1);
  EXPECT_LT(registration->DeclineAccount(oru::string16_t(u"a@x")), 0);
  vfs.FailFromWrite(0);
  EXPECT_TRUE(Used().empty());
  EXPECT_EQ(Candidate(), u"a@x");
  EXPECT_EQ(registration->DeclineAccount(oru::string16_t(u"a@x")), 0);
  EXPECT_EQ(Used().size(), 1u);
  EXPECT_EQ(registration->RegisterWithAccount(oru::string16_t(u"a@x")), static_cast<oru::result_t>(0x80000045));
}

}  // namespace
}  // namespace hbx
