// The automatic registration end to end: the books, the toasts, the
// installer's credentials and their registration, and the registration with
// another product's account, together over the real persistent storage and
// crypto facade and the host's portal agent and interproduct credentials
// simulations; the product's first start after installation.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "core/logics/integration_policy.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "doubles/auto_registration_doubles.h"
#include "doubles/balloon_doubles.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/product_data_doubles.h"
#include "doubles/temp_folder.h"
#include "module/class_dispatch.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/simulations/portal_agent.h"
#include "oru_host/simulations/portal_sign_in_services.h"
#include "oru_host/storage/storage_components.h"
#include "portal/hbx_automatic_registration_logic.h"
#include "portal/hbx_automatic_registration_notifications.h"
#include "portal/hbx_other_product_registration.h"
#include "portal/hbx_preinstalled_credentials_registration.h"
#include "portal/hbx_preinstalled_user_credentials_provider.h"
#include "runtime/objptr.h"
#include "security/public/safe_crypto_api.h"
#include "win32/security/dpapi.h"
#include "win32/system/clock.h"

namespace hbx {
namespace {

using product_platform::test::LogicTestSetting;
using ui_bridge::test::SubscriptionDouble;
namespace crypto = halcor_common::crypto_provider;

constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";

class InitModeLifeCycle final : public oru::UncountedObjectImpl<bl_lib::IProductLifeCycleState> {
 public:
  oru::result_t GetStartKind(uint32_t* kind) override {
    *kind = 3;
    return oru::sOk;
  }
  bool IsInitMode() override { return true; }
  bool IsStartAfterReboot() override { return false; }
  bool IsStopping() override { return false; }

 protected:
  void DeleteThis() override {}
};

class SourcesDouble final : public oru::UncountedObjectImpl<IHbxInterproductSettings> {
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
  std::vector<std::u16string> Offers() {
    std::lock_guard lock(m_mutex);
    return offers;
  }
  std::vector<std::u16string> offers;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

class AutomaticRegistrationRoadTest : public ::testing::Test {
 protected:
  AutomaticRegistrationRoadTest() {
    EXPECT_EQ(oru_host::RegisterStorageComponents(*host, folder.path()), oru::sOk);
    EXPECT_EQ(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), oru::sOk);
    // What the downloader left.
    for (const auto& [name, text] : {std::pair{"UserId", "uid"}, std::pair{"OneTimeRegistrationSharedSecret", "s3cret"}}) {
      oru::objptr_t<bl::IPersistentValue> value(storage->GetValue("", name, oru::variant_t(oru::string8_t()), true));
      value->Set(oru::variant_t(oru::string8_t(text)));
    }
    EXPECT_EQ(sync_data.settings().myAccountLogin.assign_utf16(u"me@x"), 0);

    oru::objptr_t<oru::IObjectFactory> factory;
    EXPECT_EQ(module_entry::GetModuleObjectFactory(&setting.locator, crypto::kSafeCryptoApiClassId, factory.put()), 0);
    EXPECT_EQ(factory->CreateInstance(&setting.locator, crypto::ISafeCryptoAPI::iid, facade.put_void()), 0);
    setting.locator.Provide(crypto::ISafeCryptoAPI::iid, facade.get());
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(agent.get()));
    setting.locator.Provide(IHbxConnectionStatusEventSubscription::iid, agent->status_source());
    setting.locator.Provide(IHbxAccountEventSubscription::iid, agent->account_source());
    setting.locator.Provide(IInterproductCredentialsService::iid, interproduct.get());
    setting.locator.Provide(IHbxConnectedSubscription::iid, &interproduct_events);
    setting.locator.Provide(agreements::IAgreementsService::iid, &agreement_answers);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    setting.core.Provide(bl_lib::IProductLifeCycleState::iid, &life_cycle);
    setting.core.Provide(bl_lib::IProductSyncData::iid, &sync_data);
    setting.core.Provide(bl_lib::IBalloonQueue::iid, &balloons);
    setting.core.Provide(IHbxInterproductSettings::iid, &sources);
    sources.AddCredentialsSource(2);
    sources.AddCredentialsSource(1);
    std::vector<OtherProductConnectionParameters> records(2);
    records[0].serviceId = 1;
    records[0].accountId = u"b@x";
    records[1].serviceId = 2;
    records[1].accountId = u"a@x";
    interproduct->SetRecords(records);
    PortalAgentScriptFailing();
  }
  ~AutomaticRegistrationRoadTest() override {
    pool.DropAll();
    for (auto* held : {&books_logic, &notifications_logic, &provider, &registration, &other}) held->reset();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
    setting.locator.Provide(crypto::ISafeCryptoAPI::iid, nullptr);
    facade.reset();
    interproduct.reset();
    agent.reset();
    storage.reset();
    host->Clear();
  }

  void PortalAgentScriptFailing() {
    oru_host::PortalAgentScript script;
    script.delay_ms = 10;
    script.outcome = oru_host::PortalAgentScript::Outcome::kFail;
    script.failure = static_cast<int32_t>(0xA2CE0004);
    agent->SetScript(script);
  }
  template <class I>
  oru::objptr_t<product_platform::ILogic> Create(const product_platform::LogicRegistration& record) {
    product_platform::ILogic* made = nullptr;
    record.creator(&made, setting.context);
    oru::objptr_t<product_platform::ILogic> logic;
    logic.attach(made);
    oru::objptr_t<I> served;
    EXPECT_EQ(logic->QueryInterface(I::iid, served.put_void()), 0);
    setting.core.Provide(I::iid, served.get());
    return logic;
  }
  uint32_t PreinstalledState() {
    oru::objptr_t<IHbxAutomaticRegistration> books;
    EXPECT_EQ(books_logic->QueryInterface(IHbxAutomaticRegistration::iid, books.put_void()), 0);
    uint32_t state = 0xFFFFFFFF;
    books->GetState(kPreinstalledRegistrationName, static_cast<uint32_t>(std::strlen(kPreinstalledRegistrationName)),
                    &state);
    return state;
  }
  void OtherProductConnected() {
    interproduct_events.First<IHbxConnectedEvents>()->OnHbxConnected();
    pool.RunAll();
  }
  size_t Registrations() {
    size_t n = 0;
    for (const std::string& call : agent->Calls()) n += call.rfind("RegisterByOneTimePassword", 0) == 0 ? 1 : 0;
    return n;
  }

  oru::test::LoadedBelvokRoot loaded;
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::TempFolder folder;
  win32::ScopedDpapiKeyFolder dpapi_keys{folder.path()};
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator(300, [](uint32_t, std::string_view) {});
  oru::objptr_t<bl::IPersistentStorage> storage;
  LogicTestSetting setting;
  oru::objptr_t<crypto::ISafeCryptoAPI> facade;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  oru::objptr_t<oru_host::PortalAgent> agent = oru_host::PortalAgent::Create();
  oru::objptr_t<oru_host::InterproductCredentialsService> interproduct =
      oru_host::InterproductCredentialsService::Create(agent.get());
  SubscriptionDouble<IHbxConnectedSubscription> interproduct_events;
  bl_lib::test::BalloonQueueDouble balloons;
  InitModeLifeCycle life_cycle;
  bl_lib::test::ProductSyncDataDouble sync_data;
  SourcesDouble sources;
  test::AgreementsServiceDouble agreement_answers;  // no portal agreement in this product
  OfferSink sink;
  oru::objptr_t<product_platform::ILogic> books_logic;
  oru::objptr_t<product_platform::ILogic> notifications_logic;
  oru::objptr_t<product_platform::ILogic> provider;
  oru::objptr_t<product_platform::ILogic> registration;
  oru::objptr_t<product_platform::ILogic> other;
};

TEST_F(AutomaticRegistrationRoadTest, FirstStartAfterInstallationRegistersOnceThenOffersTheOtherAccount) {
  notifications_logic = Create<IHbxAutomaticRegistrationNotifications>(kHbxAutomaticRegistrationNotificationsRegistration);
  books_logic = Create<IHbxAutomaticRegistration>(kHbxAutomaticRegistrationLogicRegistration);
  for (auto* logic : {&notifications_logic, &books_logic}) (*logic)->AcquireDependencies();
  static_cast<HbxAutomaticRegistrationLogic*>(books_logic.get())->OnProductStarted(true);
  provider = Create<IHbxPreinstalledUserCredentials>(kHbxPreinstalledCredentialsProviderRegistration);
  registration = Create<IHbxPreinstalledCredentialsRegistration>(kHbxPreinstalledCredentialsRegistrationRegistration);
  other = Create<IHbxOtherProductRegistration>(kHbxOtherProductRegistrationRegistration);
  for (auto* logic : {&provider, &registration, &other}) (*logic)->AcquireDependencies();
  auto* other_logic = static_cast<HbxOtherProductRegistration*>(other.get());
  oru::objptr_t<IHbxOtherProductRegistrationEventsSubscription> offers;
  ASSERT_EQ(other->QueryInterface(IHbxOtherProductRegistrationEventsSubscription::iid, offers.put_void()), 0);
  ASSERT_EQ(offers->Subscribe(&sink), 0);

  EXPECT_EQ(PreinstalledState(), 1u);  // installation start with the downloader's credentials
  other_logic->OnDelayedStartup();
  OtherProductConnected();
  EXPECT_TRUE(sink.Offers().empty());  // the installer's path goes first

  auto* preinstalled = static_cast<HbxPreinstalledCredentialsRegistration*>(registration.get());
  preinstalled->OnPostInstall(kPostInstallFresh);
  EXPECT_EQ(Registrations(), 0u);
  preinstalled->OnDelayedStartup();
  EXPECT_EQ(Registrations(), 1u);
  EXPECT_EQ(PreinstalledState(), 2u);
  OtherProductConnected();
  EXPECT_TRUE(sink.Offers().empty());

  clock.Advance(10);  // the agent reports the failure
  agent->WaitEventsDelivered();
  EXPECT_EQ(PreinstalledState(), 0u);
  ASSERT_EQ(balloons.balloons.size(), 1u);
  EXPECT_EQ(balloons.balloons[0].id, 0x3006Bu);

  OtherProductConnected();
  EXPECT_EQ(sink.Offers(), std::vector<std::u16string>{u"a@x"});
  EXPECT_EQ(Registrations(), 1u);
  offers->Unsubscribe(&sink);
  offers.reset();
}

}  // namespace
}  // namespace hbx
