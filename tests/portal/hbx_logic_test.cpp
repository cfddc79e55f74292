#include "portal/hbx_logic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/components/test_environment_checker.h"
#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/balloon_doubles.h"
#include "doubles/custom_build_info_double.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/portal_doubles.h"
#include "doubles/product_data_doubles.h"
#include "doubles/record_ids.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/timer.h"
#include "runtime/objptr.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/security/identity_model.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"

namespace hbx {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;
using ui_bridge::test::SubscriptionDouble;

std::string Line(const std::string& text) { return "bl\t[HbxLogic]\t" + text; }

class NotificationsDouble final : public oru::UncountedObjectImpl<IHbxAutomaticRegistrationNotifications> {
 public:
  oru::result_t NotifyConnectionFailed(int32_t result) override {
    std::lock_guard lock(m_mutex);
    failures.push_back(result);
    return oru::sOk;
  }
  oru::result_t NotifyConnectedUsingOtherProduct(const oru::string16_t&) override { return oru::sOk; }
  oru::result_t WithdrawAutoRegisterToast() override { return oru::sOk; }
  std::vector<int32_t> Failures() {
    std::lock_guard lock(m_mutex);
    return failures;
  }
  std::vector<int32_t> failures;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

class AccountDouble final : public oru::UncountedObjectImpl<IMyAccountInfoProvider> {
 public:
  oru::result_t GetMyAccountLogin(oru::string16_t*) override { return oru::eNotImplemented; }
  oru::result_t SetMyAccountLogin(const oru::string16_t& login) override {
    std::lock_guard lock(m_mutex);
    logins.emplace_back(login.c_str(), login.size());
    return oru::sOk;
  }
  oru::result_t SetMyAccountLoginIfEmpty(const oru::string16_t&) override { return oru::eNotImplemented; }
  std::vector<std::u16string> Logins() {
    std::lock_guard lock(m_mutex);
    return logins;
  }
  std::vector<std::u16string> logins;

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
};

class LocaleDouble final : public oru::UncountedObjectImpl<edition::IProductLocaleProvider> {
 public:
  oru::result_t GetLocale(oru::string8_t* out) override {
    if (oru::Failed(result)) return result;
    *out = locale.c_str();
    return oru::sOk;
  }
  oru::result_t GetLocalizationList(oru::vector_t<oru::string8_t>*) override { return oru::eNotImplemented; }
  oru::result_t IsLocalizationAuto() override { return oru::sOk; }
  std::string locale = "en-US";
  oru::result_t result = oru::sOk;

 protected:
  void DeleteThis() override {}
};

class TestEnvCheckerDouble final : public oru::UncountedObjectImpl<ITestEnvChecker> {
 public:
  oru::result_t IsCertHolderValid() override { return answer; }
  oru::result_t answer = oru::sOk;

 protected:
  void DeleteThis() override {}
};

class HbxLogicTest : public ::testing::Test {
 protected:
  HbxLogicTest() {
    environment.SetVariable(u"ProductType", u"vant");
    build_info.SetApplicationId(1234);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.locator.Provide(ITimer::iid, timer.get());
    setting.locator.Provide(IHbxAccountEventSubscription::iid, &account_events);
    setting.locator.Provide(IHbxOwnerIdEventSubscription::iid, &owner_events);
    setting.locator.Provide(IHbxInfrastructureEventSubscription::iid, &infrastructure_events);
    setting.locator.Provide(IHbxConnectionStatusEventSubscription::iid, &status_events);
    setting.locator.Provide(bl_lib::IPowerEventsSubscription::iid, &power_events);
    setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(&agent));
    setting.locator.Provide(IHbxControl::iid, static_cast<IHbxControl*>(&agent));
    setting.locator.Provide(IProxyDetector::iid, &proxies);
    setting.locator.Provide(ICredentialStore::iid, &store);
    setting.core.Provide(edition::ICustomBuildInfoProvider::iid, &build_info);
    setting.core.Provide(IHbxAutomaticRegistrationNotifications::iid, &notifications);
    setting.core.Provide(IMyAccountInfoProvider::iid, &account);
    setting.core.Provide(bl_lib::IProductSyncData::iid, &sync_data);
  }
  ~HbxLogicTest() override {
    pool.DropAll();
    if (logic) {
      logic->OnStop();
      logic.reset();
    }
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
    timer.reset();
    win32::ResetIdentityModel();
  }

  void Make() {
    product_platform::ILogic* made = nullptr;
    kHbxLogicRegistration.creator(&made, setting.context);
    logic.attach(static_cast<HbxLogic*>(made));
    logic->AcquireDependencies();
  }
  template <class I>
  oru::objptr_t<I> Ask() {
    oru::objptr_t<I> out;
    EXPECT_EQ(logic->QueryInterface(I::iid, out.put_void()), 0);
    return out;
  }
  oru::result_t Configure(const char16_t* name, facade::TrqFacadeParameters& record) {
    const oru::anydescrptr_holder_t<> holder(&record, oru::SerObjDescriptorImpl<facade::TrqFacadeParameters>::GetDescriptor(),
                                             nullptr);
    const std::u16string_view text(name);
    return product_platform::FireEvent(bus[IServiceConfigurationCustomizeEvents::iid],
                                       &IServiceConfigurationCustomizeEvents::OnServiceConfiguration, text.data(),
                                       text.data() + text.size(), &holder);
  }
  facade::TrqFacadeParameters Configured() {
    facade::TrqFacadeParameters record;
    Configure(kAgentTaskName, record);
    return record;
  }
  void Status(uint32_t status) {
    EXPECT_EQ(status_events.First<IHbxConnectionStatusEvents>()->OnConnectionStatusChanged(status), 0);
  }
  bool Warned() { return setting.CountContaining("Can not connect to QPT possibly because of proxy") != 0; }

  oru::test::LoadedBelvokRoot loaded;
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::FakeEnvironment environment;
  LogicTestSetting setting{nullptr, &environment};
  EventBus bus{setting.locator,
               {IServiceConfigurationCustomizeEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
                bl_lib::ITracesEnabledEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  oru::objptr_t<oru_host::Timer> timer = oru_host::Timer::Create(nullptr);
  SubscriptionDouble<IHbxAccountEventSubscription> account_events;
  SubscriptionDouble<IHbxOwnerIdEventSubscription> owner_events;
  SubscriptionDouble<IHbxInfrastructureEventSubscription> infrastructure_events;
  SubscriptionDouble<IHbxConnectionStatusEventSubscription> status_events;
  SubscriptionDouble<bl_lib::IPowerEventsSubscription> power_events;
  test::AgentDouble agent;
  test::ProxyDetectorDouble proxies;
  test::RegionDetectorDouble region;
  test::CredentialStoreDouble store;
  TestEnvCheckerDouble checker;
  LocaleDouble locale;
  oru::test::CustomBuildInfoDouble build_info;
  NotificationsDouble notifications;
  AccountDouble account;
  bl_lib::test::ProductSyncDataDouble sync_data;
  oru::objptr_t<HbxLogic> logic;
};

TEST_F(HbxLogicTest, TheRecordAndTheSubscriptionsOfTheConstruction) {
  const auto& r = kHbxLogicRegistration;
  EXPECT_EQ(r.clsid, 0x9D37EA75u);
  EXPECT_EQ(std::vector<uint32_t>(r.requiredInterfaces, r.requiredInterfaces + 3),
            (std::vector<uint32_t>{0xDC2F2BDB, 0x04A649CE, 0x072E8123}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.optionalInterfaces), bl_test::Ids{0xB734B253}));
  EXPECT_EQ(std::vector<uint32_t>(r.exclusiveInterfaces, r.exclusiveInterfaces + 2),
            (std::vector<uint32_t>{0xB6D76B21, 0x5AEE8B5E}));
  EXPECT_EQ(std::vector<uint32_t>(r.publishedInterfaces, r.publishedInterfaces + 2),
            (std::vector<uint32_t>{0x64A8FAB8, 0x750481EA}));
  Make();
  for (size_t n : {account_events.Sinks().size(), owner_events.Sinks().size(), infrastructure_events.Sinks().size(),
                   status_events.Sinks().size(), power_events.Sinks().size()}) {
    EXPECT_EQ(n, 1u);
  }
  for (const oru::iid_t e : {IServiceConfigurationCustomizeEvents::iid, bl_lib::IProductGoingToStopEvents::iid,
                             bl_lib::ITracesEnabledEvents::iid}) {
    EXPECT_EQ(bus.Sinks(e), 1u);
  }
}

TEST_F(HbxLogicTest, AFailedAccountSubscriptionIsOnlyTracedAFailedStatusOneFailsTheLogic) {
  account_events.fail = oru::eUnexpected;
  Make();
  EXPECT_EQ(setting.CountContaining("Failed to subscribe to HBX account status events, rc = "), 1u);
  logic->OnStop();
  logic.reset();
  status_events.fail = oru::eUnexpected;
  product_platform::ILogic* made = nullptr;
  EXPECT_ANY_THROW(kHbxLogicRegistration.creator(&made, setting.context));
}

TEST_F(HbxLogicTest, TheAgentSettingsAreCompleted) {
  Make();
  facade::TrqFacadeParameters record = Configured();
  EXPECT_EQ(record.applicationId, 1234u);
  EXPECT_EQ(record.productType, 28u);
  EXPECT_TRUE(record.agentFlag);
  EXPECT_TRUE(record.registerWithOtherProductsCredentials);
  EXPECT_EQ(std::u16string(record.dataFile.c_str()), u"hbx_agent.bin");
  EXPECT_STREQ(record.locale.c_str(), "en-US");
  EXPECT_TRUE(record.portalUrl.empty());
  EXPECT_TRUE(setting.HasLine(700, Line("UpdateHbxServiceSettings: trying to update settings")));
  EXPECT_TRUE(setting.HasLine(700, Line("UpdateHbxServiceSettings: hbx settings have been updated")));

  EXPECT_EQ(Ask<IHbxInterproductSettings>()->SetAutoRegisterCredentials(false), 0);
  EXPECT_FALSE(Configured().registerWithOtherProductsCredentials);
}

TEST_F(HbxLogicTest, TheDataFileLiesInTheNormalisedSharedFolderWhichIsMade) {
  oru::test::TempFolder folder;
  win32::ScopedDriveRoot drive(u'C', folder.path());
  environment.SetVariable(u"HbxSharedData", u"C:\\S\\x\\..\\H");
  Make();
  const facade::TrqFacadeParameters record = Configured();
  EXPECT_EQ(std::u16string(record.dataFile.c_str()), u"C:\\S\\H\\hbx_agent.bin");
  EXPECT_TRUE(std::filesystem::is_directory(folder.File("S/H")));
  EXPECT_TRUE(setting.HasLine(700, Line("bl\thbx storage folder path = C:\\S\\H not exist, create result = 0x00000000")));
  // Made once: the next update finds it.
  Configured();
  EXPECT_EQ(setting.CountContaining("not exist, create result"), 1u);
}

TEST_F(HbxLogicTest, OtherTasksAndOtherRecordsAreLeftAlone) {
  Make();
  facade::TrqFacadeParameters record;
  Configure(u"Other-agent", record);
  EXPECT_EQ(record.productType, 0u);
  EXPECT_FALSE(record.agentFlag);

  ipm::PortalSwitch other;
  const oru::anydescrptr_holder_t<> holder(&other, oru::SerObjDescriptorImpl<ipm::PortalSwitch>::GetDescriptor(), nullptr);
  const std::u16string_view name(kAgentTaskName);
  product_platform::FireEvent(bus[IServiceConfigurationCustomizeEvents::iid],
                              &IServiceConfigurationCustomizeEvents::OnServiceConfiguration, name.data(),
                              name.data() + name.size(), &holder);
  EXPECT_EQ(setting.CountContaining("settings.IsValid() && settings.GetSerId() == "), 1u);
  EXPECT_FALSE(other.enable);
}

TEST_F(HbxLogicTest, AnUnknownProductTypeStopsTheUpdateAfterTheApplicationId) {
  environment.SetVariable(u"ProductType", u"xyz");
  Make();
  facade::TrqFacadeParameters record;
  record.productType = 99;
  EXPECT_EQ(Configure(kAgentTaskName, record), oru::eNotFound);
  EXPECT_EQ(record.applicationId, 1234u);
  EXPECT_EQ(record.productType, 99u);
  EXPECT_FALSE(record.agentFlag);
  oru::string16_t id;
  EXPECT_EQ(Ask<IHbxServiceIdProvider>()->GetServiceId(&id), oru::eNotFound);
}

TEST_F(HbxLogicTest, TestUrlsOnlyOnTestMachinesAndOnlyHttpsOverrides) {
  struct Case {
    const char16_t* mode;  // null: unset
    bool test_machine;
    const char* answered_mode;
    const char16_t* identity;  // null: untouched
    const char16_t* portal;
    const char* realm;
  };
  const Case kCases[] = {
      {nullptr, true, "0", nullptr, nullptr, ""},
      {u"2", true, "2", u"https://identity.test.portal.invalid/", u"https://my.test.portal.invalid/",
       "test.portal.invalid"},
      {u"yes", true, "1", u"https://identity.beta.portal.invalid/", u"https://my.beta.portal.invalid/",
       "beta.portal.invalid"},
      {u"2", false, "0", nullptr, nullptr, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answered_mode);
    environment.SetVariable(u"HbxUseTestUrls", c.mode != nullptr ? c.mode : u"");
    checker.answer = c.test_machine ? oru::sOk : oru::eUnspecified;
    setting.locator.Provide(ITestEnvChecker::iid, &checker);
    Make();
    const facade::TrqFacadeParameters record = Configured();
    oru::string8_t mode;
    EXPECT_EQ(Ask<IHbxInterproductSettings>()->GetTestUrlsMode(mode), 0);
    EXPECT_STREQ(mode.c_str(), c.answered_mode);
    EXPECT_EQ(std::u16string(record.identityServiceUrl.c_str()), c.identity != nullptr ? c.identity : u"");
    EXPECT_EQ(std::u16string(record.portalUrl.c_str()), c.portal != nullptr ? c.portal : u"");
    EXPECT_STREQ(record.identityRealm.c_str(), c.realm);
    EXPECT_STREQ(record.webPortalRealm.c_str(), c.realm);
    if (c.identity != nullptr) {
      EXPECT_EQ(std::u16string(record.captchaServiceUrl.c_str()), std::u16string(c.identity) + u"captcha");
      EXPECT_EQ(record.disUrl, record.deviceInventoryUrl);
    }
    logic->OnStop();
    logic.reset();
  }
  EXPECT_EQ(setting.CountContaining("HbxUseTestUrls=2 ignored outside the test environment"), 1u);
}

TEST_F(HbxLogicTest, EndpointVariablesOverrideOnlyAsHttpsUrls) {
  environment.SetVariable(u"HbxUseTestUrls", u"2");
  environment.SetVariable(u"HbxZygUrl", u"");
  environment.SetVariable(u"HbxDisUrl", u"%X%");
  environment.SetVariable(u"HbxPortalUrl", u"http://plain.example.invalid/");
  environment.SetVariable(u"HbxDevInventoryUrl", u"https://inventory.example.invalid/");
  environment.SetVariable(u"HbxZygRealm", u"realm-1");
  setting.locator.Provide(ITestEnvChecker::iid, &checker);
  Make();
  const facade::TrqFacadeParameters record = Configured();
  EXPECT_EQ(std::u16string(record.identityServiceUrl.c_str()), u"https://identity.test.portal.invalid/");
  EXPECT_EQ(std::u16string(record.disUrl.c_str()), u"https://dis.test.portal.invalid/");
  EXPECT_EQ(std::u16string(record.portalUrl.c_str()), u"https://my.test.portal.invalid/");
  EXPECT_EQ(std::u16string(record.deviceInventoryUrl.c_str()), u"https://inventory.example.invalid/");
  EXPECT_STREQ(record.identityRealm.c_str(), "realm-1");
  EXPECT_EQ(std::u16string(record.captchaServiceUrl.c_str()), u"https://identity.test.portal.invalid/captcha");
}

TEST_F(HbxLogicTest, TheLocaleTextKeepsLanguageAndRegion) {
  struct Case {
    const char* locale;
    const char* detected;  // null: no detector
    oru::result_t provider_result;
    const char* text;
    const char* trace;
  };
  const Case kCases[] = {
      {"de-DE", nullptr, oru::sOk, "de-DE", "Product locale: de-DE"},
      {"zh-Hans-CN", nullptr, oru::sOk, "zh-CN", "Product locale: zh-CN"},
      {"en", "GB", oru::sOk, "en-GB", "Product locale: en-GB"},
      {"en", "", oru::sOk, "en", "Localization error, region is empty"},
      {"en", nullptr, oru::sOk, "en", "Localization error, region is empty"},
      {"English", nullptr, oru::sOk, "English", "Localization split is failed, localization:English"},
      {"de-DE", nullptr, oru::eUnspecified, "en-US", "Product locale: en-US"},
  };
  setting.core.Provide(edition::IProductLocaleProvider::iid, &locale);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.locale);
    locale.locale = c.locale;
    locale.result = c.provider_result;
    if (c.detected != nullptr) {
      region.region = c.detected;
      setting.locator.Provide(IRegionDetector::iid, &region);
    } else {
      setting.locator.Provide(IRegionDetector::iid, nullptr);
    }
    Make();
    EXPECT_STREQ(Configured().locale.c_str(), c.text);
    EXPECT_EQ(setting.CountContaining(c.trace), 1u);
    setting.tracer.ClearRecords();
    logic->OnStop();
    logic.reset();
  }
}

TEST_F(HbxLogicTest, AnHourRegisteredButUnconnectedChecksForAProxyOnce) {
  proxies.found = {u"proxy.example.invalid"};
  Make();
  Status(3);
  clock.Advance(3599999);
  EXPECT_TRUE(proxies.asked.empty());
  clock.Advance(1);
  ASSERT_EQ(proxies.asked.size(), 1u);
  EXPECT_EQ(proxies.asked[0].host, u"www.example.com");
  EXPECT_EQ(proxies.asked[0].flag, 1u);
  EXPECT_EQ(proxies.asked[0].timeout, 10000u);
  EXPECT_EQ(notifications.Failures(), std::vector<int32_t>{static_cast<int32_t>(0x8000004B)});
  EXPECT_TRUE(setting.HasLine(500, Line("Can not connect to QPT possibly because of proxy (resolving result=0x00000000); "
                                        "showing notification to user")));
  clock.Advance(7200000);
  EXPECT_EQ(proxies.asked.size(), 1u);
}

TEST_F(HbxLogicTest, TheHourCountsFromTheLatestStatus) {
  Make();
  Status(3);
  clock.Advance(1800000);
  Status(3);
  clock.Advance(3599999);
  EXPECT_TRUE(proxies.asked.empty());
  clock.Advance(1);
  EXPECT_EQ(proxies.asked.size(), 1u);
}

TEST_F(HbxLogicTest, TheProxyVerdict) {
  struct Case {
    const char* name;
    bool found;
    oru::result_t result;
    uint32_t has_proxy;
    bool warned;
  };
  const Case kCases[] = {
      {"resolved", true, oru::sOk, 0, true},
      {"failed resolution", false, oru::eUnspecified, 0, true},
      {"none, settings say proxy", false, oru::sOk, 1, true},
      {"none, no proxy in settings", false, oru::sOk, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    proxies.found.clear();
    if (c.found) proxies.found.push_back(u"proxy.example.invalid");
    proxies.result = c.result;
    sync_data.settings().hasProxy = c.has_proxy;
    notifications.failures.clear();
    setting.tracer.ClearRecords();
    Make();
    Status(3);
    clock.Advance(3600000);
    EXPECT_EQ(Warned(), c.warned);
    EXPECT_EQ(notifications.Failures().size(), c.warned ? 1u : 0u);
    if (!c.found && c.result == oru::sOk) {
      EXPECT_TRUE(setting.HasLine(700, Line("No proxy resolved, has proxy in product settings: " +
                                            std::to_string(c.has_proxy))));
    }
    logic->OnStop();
    logic.reset();
  }
}

TEST_F(HbxLogicTest, AConnectionWithinTheHourSetsTheLoginAndChecksNothing) {
  agent.owner = u"u@x";
  Make();
  Status(3);
  clock.Advance(1000);
  Status(4);
  clock.Advance(3600000);
  EXPECT_TRUE(proxies.asked.empty());
  EXPECT_EQ(account.Logins(), std::vector<std::u16string>{u"u@x"});
  EXPECT_EQ(agent.Count("Initialize"), 1u);
}

TEST_F(HbxLogicTest, AnInfrastructureReportSilencesThatPeriod) {
  proxies.found = {u"proxy.example.invalid"};
  Make();
  Status(3);
  EXPECT_EQ(infrastructure_events.First<IHbxInfrastructureEvents>()->OnHbxInfrastructureUnavailable(), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("OnHbxInfrastructureUnavailable")));
  clock.Advance(3600000);
  EXPECT_EQ(proxies.asked.size(), 1u);
  EXPECT_TRUE(notifications.Failures().empty());
  // The next status 3 clears the report.
  Status(3);
  clock.Advance(3600000);
  EXPECT_EQ(notifications.Failures().size(), 1u);
}

TEST_F(HbxLogicTest, ConnectedStandbyPausesAndResumesTheAgent) {
  Make();
  bl_lib::IPowerEvents* power = power_events.First<bl_lib::IPowerEvents>();
  EXPECT_EQ(power->OnSystemSuspending(), 0);
  pool.RunAll();
  EXPECT_TRUE(setting.HasLine(700, Line("HBX has been successfully paused")));
  Status(3);
  clock.Advance(3600000);
  EXPECT_TRUE(proxies.asked.empty());
  EXPECT_EQ(power->OnSystemShutdown(), 0);
  EXPECT_EQ(power->OnSystemWakedUp(), 0);
  pool.RunAll();
  EXPECT_TRUE(setting.HasLine(700, Line("HBX has been successfully resumed")));
  EXPECT_EQ(agent.Count("Pause"), 1u);
  EXPECT_EQ(agent.Count("Resume"), 1u);

  agent.control_result = oru::eUnspecified;
  power->OnSystemSuspending();
  pool.RunAll();
  EXPECT_TRUE(setting.HasLine(700, Line("Failed processing hbx, mode(pause) res=0x8000004b")));
  setting.locator.Provide(IHbxControl::iid, nullptr);
  power->OnSystemWakedUp();
  pool.RunAll();
  EXPECT_TRUE(setting.HasLine(300, Line("Can't get IHbxControl interface")));
}

TEST_F(HbxLogicTest, TheFacadeForwardsUntilTheProductStops) {
  agent.status = 4;
  agent.owner = u"u@x";
  Make();
  const auto facade = Ask<IHbxAgentFacade>();
  uint32_t status = 0;
  EXPECT_EQ(facade->GetConnectionStatus(&status), 0);
  EXPECT_EQ(status, 4u);
  uint32_t first = 0;
  uint32_t second = 0;
  EXPECT_EQ(facade->QueryAccount(&first, &second), 0);
  EXPECT_EQ(first, 7u);
  oru::string8_t user;
  EXPECT_EQ(facade->GetUserId(&user), 0);
  EXPECT_STREQ(user.c_str(), "user-1");
  EXPECT_EQ(facade->Refresh(), 0);
  EXPECT_EQ(facade->Reserved8(), oru::eNotImplemented);
  EXPECT_EQ(facade->Reserved9(), oru::eNotImplemented);
  EXPECT_EQ(agent.Count("Initialize"), 1u);

  product_platform::FireEvent(bus[bl_lib::ITracesEnabledEvents::iid], &bl_lib::ITracesEnabledEvents::OnTracesEnabled);
  EXPECT_TRUE(setting.HasLine(700, Line("Hbx connection state: 4")));

  setting.core.SetStopping(true);
  product_platform::FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid],
                              &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  const size_t before = agent.Calls().size();
  EXPECT_EQ(facade->GetConnectionStatus(&status), static_cast<oru::result_t>(0x8000006A));
  EXPECT_EQ(agent.Calls().size(), before);
}

TEST_F(HbxLogicTest, AnAgentThatCannotBeInitialisedIsAskedAgainNextTime) {
  agent.initialize_result = oru::eUnspecified;
  Make();
  const auto facade = Ask<IHbxAgentFacade>();
  uint32_t status = 0;
  EXPECT_EQ(facade->GetConnectionStatus(&status), oru::eUnspecified);
  agent.initialize_result = oru::sOk;
  EXPECT_EQ(facade->GetConnectionStatus(&status), 0);
  EXPECT_EQ(agent.Count("Initialize"), 2u);
}

TEST_F(HbxLogicTest, OwnerIdsGoToTheLogin) {
  Make();
  EXPECT_EQ(owner_events.First<IHbxOwnerIdEvents>()->OnOwnerIdChanged(oru::string16_t(u"o@x")), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("Hbx owner id changed")));
  EXPECT_EQ(account.Logins(), std::vector<std::u16string>{u"o@x"});
}

TEST_F(HbxLogicTest, CredentialSourcesAndTheServiceId) {
  Make();
  const auto settings = Ask<IHbxInterproductSettings>();
  for (const uint32_t code : {2u, 1u, 2u}) EXPECT_EQ(settings->AddCredentialsSource(code), 0);
  bl_lib::IdList sources;
  sources.push_back(99);
  EXPECT_EQ(settings->GetCredentialsSources(sources), 0);
  EXPECT_EQ(std::vector<uint32_t>(sources.begin(), sources.end()), (std::vector<uint32_t>{2, 1, 2}));
  EXPECT_TRUE(setting.HasLine(700, Line("hbx registration from other product: will try credentials from 1")));
  oru::string16_t id(u"old");
  EXPECT_EQ(Ask<IHbxServiceIdProvider>()->GetServiceId(&id), 0);
  EXPECT_EQ(std::u16string(id.c_str()), u"28");
}

TEST_F(HbxLogicTest, OtherProductsCredentialsOfKindFiveAndNeverForAClient) {
  store.Add(5, u"first@x", "t1");
  store.Add(3, u"other@x", "t2");
  store.Add(5, u"second@x", "t3");
  Make();
  const auto credentials = Ask<IHbxOtherProductCredentials>();
  CredentialPairList list;
  EXPECT_EQ(credentials->GetOtherProductCredentials(&list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::u16string(list[0].first.c_str()), u"first@x");
  EXPECT_STREQ(list[0].second.c_str(), "t1");
  EXPECT_EQ(std::u16string(list[1].first.c_str()), u"second@x");

  win32::AddSession(77, win32::MakeLocalUserIdentity(u"u", 1500, false));
  win32::HANDLE token = nullptr;
  ASSERT_TRUE(win32::WTSQueryUserToken(77, &token));
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(token));
  CredentialPairList refused;
  const oru::result_t rc = credentials->GetOtherProductCredentials(&refused);
  win32::RevertToSelf();
  win32::CloseHandle(token);
  EXPECT_EQ(rc, oru::eAccessDenied);
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(setting.Lines(300).size(), 1u);

  store.result = oru::eUnspecified;
  EXPECT_EQ(credentials->GetOtherProductCredentials(&refused), oru::eUnspecified);
}

}  // namespace
}  // namespace hbx
