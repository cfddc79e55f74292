/*
 * Drives the provider of named filter parameters through doubles for the sources it reads. The
 * fixture makes the provider from its registration record, as a core would, and tests ask it for
 * one parameter or for the whole set after changing a double, the fake registry or the system
 * version. Changes arrive through sinks that the provider leaves with the event sources. The
 * resulting invalidations wait in a fake thread pool, so a test must call pool.RunAll() before it
 * looks at what the parameters manager was told.
 */
#include "ipm/filtering_params_provider.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/sysinfo.h"
#include "core/framework/thread_pool_impl.h"
#include "core/public/system_info_provider.h"
#include "doubles/custom_build_info_double.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/scripted_agreements_manager.h"
#include "ipm/public/content_requests.h"
#include "ipm/public/filtering_records.h"
#include "ipm/public/ipm_component.h"
#include "runtime/event_sink_list.h"
#include "runtime/result.h"
#include "win32/registry/registry.h"
#include "win32/system/version.h"

namespace ipm {
namespace {

using licensing::agreements::AcceptanceFact;

// Traced puts this in front of the expected text, so tests name just the part after it.
constexpr const char* kPrefix = "bl\t[FilteringParamsProvider]\t";
constexpr const char16_t* kIeKey = u"Software\\Microsoft\\Internet Explorer";
constexpr const char16_t* kNtKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

class DeviceInfoDouble final : public oru::UncountedObjectImpl<hbx::facade::IDeviceInfoProvider> {
 public:
  oru::result_t GetDeviceInfo(hbx::facade::DeviceInfo* info) override {
    // A negative answer is returned before info is touched; one test uses this to make the
    // HardwareId parameter fail.
    if (answer < 0) return answer;
    info->hardwareId = oru::string8_t("HW-1");
    return 0;
  }
  oru::result_t answer = 0;

 protected:
  // The doubles are members of the fixture, so a reference count that drops to zero must not
  // delete them. The other doubles override this for the same reason.
  void DeleteThis() override {}
};

class HotfixDouble final : public oru::UncountedObjectImpl<IProductHotfix> {
 public:
  // The last part of this version and the separate hotfix number are both 7, so the Patch that the
  // version test expects agrees with either answer.
  oru::result_t GetHotfixVersion(oru::string16_t& version) override {
    version = u"21.3.10.391.7";
    return 0;
  }
  bool IsServiceUsingLatestBinaries() override { return false; }
  oru::result_t GetHotfixNumber(oru::string16_t& number) override {
    number = u"7";
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

class HbxStatusDouble final : public oru::UncountedObjectImpl<hbx::IHbxStatus> {
 public:
  oru::result_t GetHbxStatus(uint32_t* out) override {
    *out = status;
    return 0;
  }
  // Set by the test before each request; zero unless changed.
  uint32_t status = 0;

 protected:
  void DeleteThis() override {}
};

// GetUserId is the one call that yields a value. The others report success and leave their outputs
// as they were.
class UserIdDouble final : public oru::UncountedObjectImpl<hbx::IHbxAgentFacade> {
 public:
  oru::result_t GetConnectionStatus(uint32_t*) override { return 0; }
  oru::result_t QueryAccount(uint32_t*, uint32_t*) override { return 0; }
  oru::result_t GetHbxOwnerId(oru::string16_t*) override { return 0; }
  oru::result_t Refresh() override { return 0; }
  oru::result_t Reserved8() override { return 0; }
  oru::result_t Reserved9() override { return 0; }
  oru::result_t GetUserId(oru::string8_t* id) override {
    *id = oru::string8_t("user-1");
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

class SystemInfoDouble final : public oru::UncountedObjectImpl<ISystemInfoProvider> {
 public:
  oru::result_t GetFlushOnStopFlag(uint32_t*) override { return 0; }
  oru::result_t Reserved4() override { return 0; }
  oru::result_t Reserved5() override { return 0; }
  // Fills in the bitness and leaves the first output untouched. The OS test expects 64 from this
  // answer and 32 once the provider is withdrawn.
  oru::result_t IsOs64Bit(uint32_t*, bool* is64) override {
    *is64 = true;
    return 0;
  }
  oru::result_t IsOsChanged(bool*) override { return 0; }
  oru::result_t Reserved8() override { return 0; }
  oru::result_t Reserved9() override { return 0; }
  oru::result_t Reserved10() override { return 0; }
  oru::result_t GetMachineIdentifier(const char16_t*, oru::string16_t*, bool*) override { return 0; }
  oru::result_t IsStoredIdentifierRejected(const char16_t*, bool*) override { return 0; }
  oru::result_t IsOnBattery(bool*) override { return 0; }
  // Fails on purpose of the double's contract: the OS record is still expected, so it has to be
  // built without an edition.
  oru::result_t GetOsEdition(uint32_t*, uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetActiveSessions(oru::types::vector_t<ActiveSessionInfo>*) override { return 0; }

 protected:
  void DeleteThis() override {}
};

// The host component's parameters manager behind the loader's facade, and
// the request initiator: every call noted.
class ParamsManagerDouble final : public oru::UncountedObjectImpl<IParamsManager> {
 public:
  // Each call adds one entry with its names joined by commas, so two names in one call, as in
  // Localization,LocalizationList, can be told from two separate calls.
  oru::result_t Invalidate(const oru::types::vector_t<oru::string8_t>& names) override {
    std::string text;
    // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
    // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
    for (const auto& n : names) {
      if (!text.empty()) text += ',';
      text += n.c_str();
    }
    invalidated.push_back(text);
    return answer;
  }
  std::vector<std::string> invalidated;
  // Returned by Invalidate. A test sets it to a positive code to see the provider go on to ask for
  // new content.
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

class ComponentProviderDouble final : public oru::UncountedObjectImpl<IIpmComponentProvider> {
 public:
  explicit ComponentProviderDouble(ParamsManagerDouble* manager) : m_manager(manager) {}
  oru::result_t GetService(IIpmComponent**) override { return oru::eNotImplemented; }
  oru::result_t GetParamsManager(IParamsManager** out) override {
    // The caller receives a reference of its own and releases it, so the count has to go up before
    // the pointer is handed out.
    m_manager->AddRef();
    *out = m_manager;
    return 0;
  }

 protected:
  void DeleteThis() override {}

 private:
  ParamsManagerDouble* m_manager;
};

// Notes the type id of each content request, which lets a test check both that a request was made
// and that none was.
class InitiatorDouble final : public oru::UncountedObjectImpl<IContentRequestInitiator> {
 public:
  oru::result_t PokeRequest(oru::types::serid_t serid) override {
    poked.push_back(serid);
    return 0;
  }
  std::vector<oru::types::serid_t> poked;

 protected:
  void DeleteThis() override {}
};

// A subscription source over a sink list, or one that refuses.
template <oru::iid_t Iid>
class SourceDouble final : public oru::UncountedObjectImpl<product_platform::ISinkSubscription<Iid>> {
 public:
  oru::result_t Subscribe(oru::IObject* sink) override {
    // The refusal comes before the list is touched, so First() stays null for a refused sink.
    if (refuse) return static_cast<oru::result_t>(0x80000063);
    return sinks.Subscribe(sink);
  }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return sinks.Unsubscribe(sink); }
  // Null when nothing is subscribed, which is also how tests see that the provider has
  // unsubscribed. The bare pointer gives the caller no reference, so use it while the subscription
  // lasts.
  oru::IObject* First() { return sinks.TakeSnapshot().size() == 0 ? nullptr : *sinks.TakeSnapshot().begin(); }
  product_platform::EventSinkList sinks;
  bool refuse = false;

 protected:
  void DeleteThis() override {}
};

// Remembers a single sink: a later Subscribe replaces it, and Unsubscribe clears it whatever sink
// is passed. UnsubscribeAndWait has nothing to wait for, because tests raise the events by calling
// the sink directly.
class AcceptanceSourceDouble final
    : public oru::UncountedObjectImpl<licensing::agreements::IAgreementChangedEventsSubscription> {
 public:
  oru::result_t Subscribe(licensing::agreements::IAcceptanceFactChangedEvent* s) override {
    sink = s;
    return 0;
  }
  oru::result_t Unsubscribe(licensing::agreements::IAcceptanceFactChangedEvent*) override {
    sink = nullptr;
    return 0;
  }
  oru::result_t UnsubscribeAndWait(licensing::agreements::IAcceptanceFactChangedEvent* s) override {
    return Unsubscribe(s);
  }
  licensing::agreements::IAcceptanceFactChangedEvent* sink = nullptr;

 protected:
  void DeleteThis() override {}
};

// Lays the text out as a REG_SZ value: low byte first, closed by a two-byte zero. The text 9
// becomes 39 00 00 00 in hexadecimal.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (const char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

class FilteringParamsProviderTest : public ::testing::Test {
 protected:
  FilteringParamsProviderTest() {
    // The registry and the sysinfo caches are shared by the whole process, so what an earlier test
    // left must go before the provider reads anything.
    win32::ClearRegistry();
    sysinfo::detail::ResetCachesForTesting();
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    // The pool is created from the locator, so the environment and the pool factory are provided
    // first.
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(hbx::facade::IDeviceInfoProvider::iid, &device);
    setting.core.Provide(IProductHotfix::iid, &hotfix);
    setting.locator.Provide(licensing::agreements::IAgreementsManager::iid, &agreements);
    setting.locator.Provide(edition::ICustomBuildInfoProvider::iid, &build_info);
    setting.locator.Provide(hbx::IHbxStatus::iid, &hbx_status);
    setting.locator.Provide(hbx::IHbxAgentFacade::iid, &user_id);
    setting.locator.Provide(ISystemInfoProvider::iid, &system);
    setting.locator.Provide(IIpmComponentProvider::iid, &component);
    setting.locator.Provide(IContentRequestInitiator::iid, &initiator);
    setting.locator.Provide(licensing::agreements::IAgreementChangedEventsSubscription::iid, &acceptance);
    // These numbers repeat the template arguments of hbx_events and connection_events and must
    // stay equal to them. The locale source goes through locale_answer, because locale_events
    // carries the id of the dispatcher and not the one asked for.
    setting.locator.Provide(0xCF188F03, &hbx_events);
    setting.locator.Provide(0x9ABBCE82, &locale_answer);
    setting.locator.Provide(0x97C5A15B, &connection_events);
    build_info.SetApplicationId(1234);
    product_platform::ILogic* made = nullptr;
    // The creator hands over the reference that the destructor releases. The cast below relies on
    // this record creating a FilteringParamsProvider. AcquireDependencies comes last, when the
    // doubles are in place.
    kFilteringParamsProviderRegistration.creator(&made, setting.context);
    logic = static_cast<FilteringParamsProvider*>(made);
    logic->AcquireDependencies();
  }
  ~FilteringParamsProviderTest() override {
    // Waiting tasks are dropped before the provider they may refer to is released, and once more
    // after the core has let go of its pool. The shared registry and caches are then cleared for
    // the next test.
    pool.DropAll();
    logic->Release();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
    win32::ClearRegistry();
    sysinfo::detail::ResetCachesForTesting();
  }

  // Keeps the variant in values, so the structure behind the returned pointer outlives this call.
  // A value that is not a structure gives null, which is why callers assert the pointer before
  // using it.
  template <class T>
  const T* Struct(const char* name) {
    values.emplace_back();
    EXPECT_EQ(logic->GetParam(oru::string8_t(name), &values.back()), 0) << name;
    if (values.back().tag() != oru::variant_t::kStruct) return nullptr;
    return values.back().get<oru::anydescrptr_holder_t<>>().get<T>();
  }
  // A value of another type comes back as 0xFFFFFFFF, a number that none of the tests expects, so
  // a wrong type fails the comparison.
  uint32_t Number(const char* name) {
    oru::variant_t value;
    EXPECT_EQ(logic->GetParam(oru::string8_t(name), &value), 0) << name;
    return value.tag() == oru::variant_t::kUInt32 ? value.get<uint32_t>() : 0xFFFFFFFF;
  }
  // The caches are emptied first, since a version read earlier in the same test would otherwise be
  // answered again.
  void SetOs(uint32_t build) {
    sysinfo::detail::ResetCachesForTesting();
    win32::RTL_OSVERSIONINFOEXW v{};
    v.dwMajorVersion = 10;
    v.dwBuildNumber = build;
    v.dwPlatformId = 2;
    v.wProductType = 1;
    win32::SetSystemVersion(v);
  }
  bool Traced(uint32_t level, const std::string& text) const { return setting.HasLine(level, kPrefix + text); }

  // Declared ahead of setting, which takes its address, as pool is ahead of factory and manager
  // ahead of component. Members are destroyed in reverse, so a double outlasts the one that points
  // to it.
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  DeviceInfoDouble device;
  HotfixDouble hotfix;
  oru::test::ScriptedAgreementsManager agreements;
  oru::test::CustomBuildInfoDouble build_info;
  HbxStatusDouble hbx_status;
  UserIdDouble user_id;
  SystemInfoDouble system;
  ParamsManagerDouble manager;
  ComponentProviderDouble component{&manager};
  InitiatorDouble initiator;
  AcceptanceSourceDouble acceptance;
  SourceDouble<0xCF188F03> hbx_events;
  // The core answers the locale subscription with its event dispatcher.
  SourceDouble<product_platform::IEventsDispatcher::iid> locale_events;
  product_platform::test::LocatorAnswer locale_answer{0x9ABBCE82, &locale_events};
  SourceDouble<0x97C5A15B> connection_events;
  std::vector<oru::variant_t> values;
  FilteringParamsProvider* logic = nullptr;
};

// StartsWith fixes the leading ids of each list and their order; more ids may follow without
// failing the test.
TEST(FilteringParamsProviderRecordTest, NamesItsInterfacesAndEvents) {
  const auto& r = kFilteringParamsProviderRegistration;
  EXPECT_EQ(r.clsid, 0x78FB8538u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xF6AC6B63, 0xE62FBC51}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.optionalInterfaces), bl_test::Ids{0xDB0875CA}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.exclusiveInterfaces), bl_test::Ids{0x6A92E65C}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x12716F76, 0x302D106F}));
}

// The lower-case name is unknown: the variant stays empty, and the trace gives the name with the
// code of eNotFound. The exact name ApplicationId yields the 1234 set in the fixture.
TEST_F(FilteringParamsProviderTest, NamesAreCaseSensitive) {
  oru::variant_t value;
  EXPECT_EQ(logic->GetParam(oru::string8_t("applicationversion"), &value), oru::eNotFound);
  EXPECT_TRUE(value.is_empty());
  EXPECT_TRUE(Traced(700, "applicationversion, rc: 0x8000004c"));
  EXPECT_EQ(Number("ApplicationId"), 1234u);
  EXPECT_TRUE(Traced(700, "ApplicationId = 1234"));
}

TEST_F(FilteringParamsProviderTest, TheApplicationVersionComesFromTheVariableOrTheDefault) {
  const ApplicationVersion* v = Struct<ApplicationVersion>("ApplicationVersion");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ((std::vector<uint32_t>{v->Major, v->Minor, v->Build, v->Compilation}),
            (std::vector<uint32_t>{21, 3, 10, 391}));
  EXPECT_EQ(std::string(v->Patch.c_str()), "7");

  // The variable now takes precedence. It has three parts, so the fourth becomes 0 and does not
  // keep the 391 seen before.
  environment.SetVariable(u"ProductVersion", u"21.3.10");
  v = Struct<ApplicationVersion>("ApplicationVersion");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ((std::vector<uint32_t>{v->Major, v->Minor, v->Build, v->Compilation}), (std::vector<uint32_t>{21, 3, 10, 0}));
}

TEST_F(FilteringParamsProviderTest, TheBrowserCompatibilityFollowsItsMajorVersion) {
  struct Case {
    const char16_t* name;
    const char16_t* version;
    std::vector<uint32_t> parts;
    uint32_t compatibility;
  };
  // The major number decides: 11 gives 11001, 9 gives 8888 and 7 gives 7000. Without a version in
  // the registry the parts are zero and the compatibility is 6000. The first row uses the value
  // svcVersion, the next two the value Version.
  const Case cases[] = {
      {u"svcVersion", u"11.0.19041.1", {11, 0, 19041, 1}, 11001},
      {u"Version", u"9.11.19041.0", {9, 11, 19041, 0}, 8888},
      {u"Version", u"7.0.6002.18005", {7, 0, 6002, 18005}, 7000},
      {nullptr, nullptr, {0, 0, 0, 0}, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compatibility);
    // Without this the svcVersion of the first row would still be there when the rows with Version
    // are read.
    win32::ClearRegistry();
    if (c.name != nullptr) win32::SetRegistryValue(win32::HKEY_LOCAL_MACHINE, kIeKey, c.name, win32::REG_SZ, Utf16Bytes(c.version));
    const BrowserInfo* info = Struct<BrowserInfo>("BrowserInfo");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->Type.c_str()), "IE");
    EXPECT_EQ((std::vector<uint32_t>{info->Version.Major, info->Version.Minor, info->Version.Build,
                                     info->Version.Compilation}),
              c.parts);
    EXPECT_EQ(info->Compatibility, c.compatibility);
  }
}

// The registry holds 3803 throughout. Build 19045 reports it as the fourth version part, while
// build 14393 reports 0, so the limit lies somewhere between these two builds.
TEST_F(FilteringParamsProviderTest, TheUpdateRevisionCountsFromTheCreatorsUpdate) {
  win32::SetRegistryDword(win32::HKEY_LOCAL_MACHINE, kNtKey, u"UBR", 3803);
  SetOs(19045);
  const Os* os = Struct<Os>("OsInfo");
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->Platform, 1u);
  EXPECT_EQ(os->PlatformBits, 64u);
  EXPECT_EQ(os->Version.Build, 19045u);
  EXPECT_EQ(os->Version.Compilation, 3803u);

  SetOs(14393);
  os = Struct<Os>("OsInfo");
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->Version.Compilation, 0u);

  setting.locator.Provide(ISystemInfoProvider::iid, nullptr);
  os = Struct<Os>("OsInfo");
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->PlatformBits, 32u);
}

TEST_F(FilteringParamsProviderTest, ThePortalStatusIsMappedAndLeftOutWithoutItsSource) {
  // Known statuses move up by one, and 7, which has no mapping of its own, falls back to 1 like
  // status 0.
  for (const auto& [status, mapped] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 2}, {2, 3}, {7, 1}}) {
    hbx_status.status = status;
    EXPECT_EQ(Number("HbxStatus"), mapped) << status;
  }
  // Without its source the single request answers eNotFound, but the request for the whole set
  // succeeds and just leaves the name out. HbxUserId has a different source and stays.
  setting.locator.Provide(hbx::IHbxStatus::iid, nullptr);
  oru::variant_t value;
  EXPECT_EQ(logic->GetParam(oru::string8_t("HbxStatus"), &value), oru::eNotFound);
  FilteringParams all;
  ASSERT_EQ(logic->GetAllParams(&all), 0);
  std::vector<std::string> names;
  for (const auto& p : all) names.push_back(p.first.c_str());
  EXPECT_EQ(std::count(names.begin(), names.end(), "HbxStatus"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "HbxUserId"), 1);
  // The set comes back ordered by name, whatever is left out.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Facts are joined to agreements by id. Eula has a fact and is accepted; Dnx has none and still
// appears, with A false, in its original place.
TEST_F(FilteringParamsProviderTest, AnAgreementWithoutFactIsNotAccepted) {
  agreements.agreements = {{oru::string8_t("Eula"), oru::string8_t("1.0"), {}}, {oru::string8_t("Dnx"), oru::string8_t("2.0"), {}}};
  AcceptanceFact eula;
  eula.agreementId = oru::string8_t("Eula");
  eula.accepted = true;
  agreements.facts = {eula};
  const Agreements* list = Struct<Agreements>("Agreements");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->agreements.size(), 2u);
  EXPECT_EQ(std::string(list->agreements[0].T.c_str()), "Eula");
  EXPECT_EQ(std::string(list->agreements[0].V.c_str()), "1.0");
  EXPECT_TRUE(list->agreements[0].A);
  EXPECT_EQ(std::string(list->agreements[1].T.c_str()), "Dnx");
  EXPECT_FALSE(list->agreements[1].A);
}

// A getter that fails differs from a missing source: its code ends the request for the whole set
// too. The caller's vector must then be as it was, so nothing may be added to it before the other
// parameters have been collected.
TEST_F(FilteringParamsProviderTest, AThrowingGetterEndsTheCallAndLeavesTheVectorAlone) {
  device.answer = static_cast<oru::result_t>(0x80000040);
  oru::variant_t value;
  EXPECT_EQ(logic->GetParam(oru::string8_t("HardwareId"), &value), static_cast<oru::result_t>(0x80000040));
  FilteringParams all;
  all.push_back(FilteringParam(oru::string8_t("kept"), oru::variant_t(uint32_t{1})));
  EXPECT_EQ(logic->GetAllParams(&all), static_cast<oru::result_t>(0x80000040));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::string(all[0].first.c_str()), "kept");
}

TEST_F(FilteringParamsProviderTest, ChangesInvalidateTheirNamesOnTheExecutor) {
  ASSERT_EQ(logic->SubscribeToChanges(), 0);
  std::vector<oru::iid_t> asked;
  // Other lookups are in the request list as well, so it is narrowed to the four subscription ids
  // before their order is compared.
  for (const auto& request : setting.locator.Requests()) {
    for (const oru::iid_t id : {0xF501F231u, 0xCF188F03u, 0x9ABBCE82u, 0x97C5A15Bu})
      if (request.iid == id) asked.push_back(id);
  }
  EXPECT_EQ(asked, (std::vector<oru::iid_t>{0xF501F231, 0xCF188F03, 0x9ABBCE82, 0x97C5A15B})) << "in this order";
  ASSERT_NE(acceptance.sink, nullptr);
  ASSERT_NE(hbx_events.First(), nullptr);
  // Two acceptance changes leave one Agreements entry, the locale change names two parameters in
  // one call, and the three connection statuses lead to two HbxUserId entries.
  AcceptanceFact fact;
  fact.agreementId = oru::string8_t("Eula");
  acceptance.sink->OnAcceptanceFactChanged(fact);
  fact.agreementId = oru::string8_t("Dnx");
  acceptance.sink->OnAcceptanceFactChanged(fact);
  static_cast<hbx::IHbxStatusEvents*>(hbx_events.First())->OnHbxStatusChanged(3);
  static_cast<edition::ILocaleChangedEvent*>(locale_events.First())
      ->OnLocaleChanged(oru::string8_t("en-US"), oru::string8_t("de-DE"));
  for (const uint32_t status : {2u, 0u, 4u})
    static_cast<hbx::IHbxConnectionStatusEvents*>(connection_events.First())->OnConnectionStatusChanged(status);
  // Up to here the provider has merely queued its work; the manager is called when the pool runs.
  EXPECT_TRUE(manager.invalidated.empty()) << "not on the event's thread";
  pool.RunAll();
  EXPECT_EQ(manager.invalidated, (std::vector<std::string>{"Agreements", "HbxStatus", "Localization,LocalizationList",
                                                            "HbxUserId", "HbxUserId"}));
  EXPECT_TRUE(Traced(700, "Going to invalidate Localization, LocalizationList"));
  // The manager answered zero so far, and that asks for no new content.
  EXPECT_TRUE(initiator.poked.empty());

  // With this positive answer the provider goes on after the invalidation and requests content
  // once, with type id 0.
  manager.answer = static_cast<oru::result_t>(0x00300000);
  logic->InvalidateAll();
  pool.RunAll();
  EXPECT_EQ(initiator.poked, std::vector<oru::types::serid_t>{0});
  EXPECT_TRUE(Traced(700, "Going to update content..."));

  // Each of the four sources must have lost its sink, or an event could still reach the provider
  // after this call.
  logic->UnsubscribeFromChanges();
  EXPECT_EQ(acceptance.sink, nullptr);
  EXPECT_EQ(hbx_events.First(), nullptr);
  EXPECT_EQ(locale_events.First(), nullptr);
  EXPECT_EQ(connection_events.First(), nullptr);
}

TEST_F(FilteringParamsProviderTest, ARefusedSubscriptionIsTracedAndTheOthersMade) {
  // The refusing source is the second of the four in the order of subscription, so the sinks in
  // the locale and connection sources prove that the provider carried on after the failure.
  hbx_events.refuse = true;
  EXPECT_EQ(logic->SubscribeToChanges(), 0);
  EXPECT_TRUE(Traced(500, "Subscription to IHbxStatusEvents failed"));
  EXPECT_NE(acceptance.sink, nullptr);
  EXPECT_NE(locale_events.First(), nullptr);
  EXPECT_NE(connection_events.First(), nullptr);
  // Must also cope with the one subscription that was never made.
  logic->UnsubscribeFromChanges();
}

}  // namespace
}  // namespace ipm
