#include "ipm/vant_param_resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "contracts/product_info/bundle_product_type.h"
#include "core/framework/fire_event.h"
#include "doubles/custom_build_info_double.h"
#include "doubles/event_bus.h"
#include "doubles/fake_agreements.h"
#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/vant_param_resolver_doubles.h"
#include "doubles/windows10_machine.h"
#include "oru_host/simulations/portal_agent.h"
#include "oru_host/simulations/portal_token_services.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace ipm {
namespace {

constexpr const char* kPrefix = "bl\t[VantParamResolver]\t";
constexpr const char* kToken = "tk-5ecret";

using test::ProductInfoDouble;
using test::DeviceInfoDouble;
using test::HotfixDouble;
using test::LoginDouble;
using test::ServiceIdDouble;
using test::DependedOnDouble;

class BundleDouble final : public oru::UncountedObjectImpl<edition::IVpnBundleProvider> {
 public:
  oru::result_t GetBundleProductType(int32_t* out) override {
    *out = type;
    return 0;
  }
  int32_t type = 0;

 protected:
  void DeleteThis() override {}
};

class VantParamResolverTest : public ::testing::Test {
 protected:
  VantParamResolverTest() {
    oru::test::InstallWindows10Machine();
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.core.Provide(0xE2E06DE0, &storage);
    setting.core.Provide(IProductInformationProvider::iid, &product_info);
    setting.core.Provide(0xA3FCB77F, &controller);
    setting.core.Provide(0xC15E91CF, &policy);
    setting.core.Provide(hbx::facade::IDeviceInfoProvider::iid, &device);
    setting.core.Provide(edition::ICustomBuildInfoProvider::iid, &build_info);
    setting.core.Provide(0x13BDB951, &state);
    setting.core.Provide(IProductHotfix::iid, &hotfix);
    setting.core.Provide(hbx::IMyAccountInfoProvider::iid, &login);
    setting.core.Provide(hbx::IHbxServiceIdProvider::iid, &service_id);
    setting.locator.Provide(edition::IVpnBundleProvider::iid, &bundle);
    setting.locator.Provide(agreements::IAgreements::iid, &agreements);
    setting.locator.Provide(hbx::IHbxClient::iid, static_cast<hbx::IHbxClient*>(agent.get()));
    setting.locator.Provide(hbx::IHbxAccountInfoProvider::iid,
                            static_cast<hbx::IHbxAccountInfoProvider*>(portal.get()));
    setting.locator.Provide(hbx::IAuthTokenProviderFactory::iid,
                            static_cast<hbx::IAuthTokenProviderFactory*>(portal.get()));
    environment.SetVariable(u"ProductName", u"Vant Product");
    environment.SetVariable(u"Localization", u"de-DE");
    build_info.SetApplicationId(1234);
    agreements.SetAnswer("Dnx", 0);
  }
  ~VantParamResolverTest() override {
    portal->WaitCompletionsDelivered();
    oru::test::ResetSystemInfoCaches();
  }

  VantParamResolver* Make() {
    product_platform::ILogic* made = nullptr;
    kVantParamResolverRegistration.creator(&made, setting.context);
    logic = oru::objptr_t<VantParamResolver>(static_cast<VantParamResolver*>(made));
    logic->AcquireDependencies();
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IParameterResolver::iid, &raw), 0);
    checked = oru::objptr_t<IParameterResolver>(static_cast<IParameterResolver*>(raw));
    EXPECT_EQ(logic->QueryInterface(IRawParameterResolver::iid, &raw), 0);
    bare = oru::objptr_t<IRawParameterResolver>(static_cast<IRawParameterResolver*>(raw));
    return logic.get();
  }
  IParameterResolver* Checked() { return checked.get(); }
  IRawParameterResolver* Raw() { return bare.get(); }
  // {result, value} through the checking interface, the value preset.
  std::pair<oru::result_t, std::u16string> Get(const char16_t* name, const char16_t* preset = u"") {
    oru::string16_t value(preset);
    const oru::result_t rc = Checked()->Resolve(oru::string16_t(name), value);
    return {rc, std::u16string(value.c_str(), value.size())};
  }
  void Start() { product_platform::FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup); }
  bool Traced(uint32_t level, const std::string& text) const { return setting.HasLine(level, kPrefix + text); }
  size_t Count300Containing(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : setting.Lines(300)) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator, {bl_lib::IDelayedStartupEvents::iid}};
  DependedOnDouble<0xE2E06DE0> storage;
  ProductInfoDouble product_info;
  DependedOnDouble<0xA3FCB77F> controller;
  DependedOnDouble<0xC15E91CF> policy;
  DeviceInfoDouble device;
  oru::test::CustomBuildInfoDouble build_info;
  DependedOnDouble<0x13BDB951> state;
  HotfixDouble hotfix;
  LoginDouble login;
  ServiceIdDouble service_id;
  BundleDouble bundle;
  oru::test::FakeAgreements agreements;
  oru::objptr_t<oru_host::PortalAgent> agent = oru_host::PortalAgent::Create();
  oru::objptr_t<oru_host::PortalTokenServices> portal = oru_host::PortalTokenServices::Create();
  oru::objptr_t<VantParamResolver> logic;
  oru::objptr_t<IParameterResolver> checked;
  oru::objptr_t<IRawParameterResolver> bare;
};

TEST(VantParamResolverRecordTest, NamesItsInterfacesAndEvents) {
  const auto& r = kVantParamResolverRegistration;
  EXPECT_EQ(r.clsid, 0xAB01A407u);
  const std::vector<uint32_t> required(r.requiredInterfaces, r.requiredInterfaces + 8);
  EXPECT_EQ(required, (std::vector<uint32_t>{0xE2E06DE0, 0xBE583ADC, 0xA3FCB77F, 0xC15E91CF, 0xF6AC6B63, 0xDC2F2BDB,
                                             0x13BDB951, 0xE62FBC51}));
  EXPECT_EQ(r.requiredInterfaces[8], 0u);
  EXPECT_EQ(std::vector<uint32_t>(r.optionalInterfaces, r.optionalInterfaces + 3),
            (std::vector<uint32_t>{0x072E8123, 0xC68E42BA, 0xB6D76B21}));
  EXPECT_EQ(std::vector<uint32_t>(r.publishedInterfaces, r.publishedInterfaces + 2),
            (std::vector<uint32_t>{0x571E794D, 0x2A626859}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xBD759B4F}));
  EXPECT_EQ(r.displayName, nullptr);
}

TEST_F(VantParamResolverTest, NamesAreFoundInAnyCaseAndUnknownOnesLeaveTheValue) {
  Make();
  EXPECT_EQ(bus.Sinks(bl_lib::IDelayedStartupEvents::iid), 1u);
  EXPECT_EQ(Get(u"hardwareid"), (std::pair<oru::result_t, std::u16string>{0, u"HW-1"}));
  EXPECT_EQ(Get(u"HARDWAREID"), Get(u"HardwareId"));
  for (const char16_t* unknown : {u"HardwareIdX", u"NoSuchName"}) {
    EXPECT_EQ(Get(unknown, u"kept"), (std::pair<oru::result_t, std::u16string>{oru::eNotFound, u"kept"}));
    oru::string16_t value(u"kept");
    EXPECT_EQ(Raw()->Resolve(oru::string16_t(unknown), value), oru::eNotFound);
    EXPECT_EQ(std::u16string(value.c_str()), u"kept");
  }
  EXPECT_TRUE(Traced(700, "Resolve parameter: HardwareIdX"));
  EXPECT_TRUE(setting.Lines(300).empty());
}

TEST_F(VantParamResolverTest, SourcesGiveTheirValues) {
  Make();
  const struct {
    const char16_t* name;
    std::u16string value;
  } cases[] = {
      {u"ApplicationType", u"vant"},
      {u"ApplicationVersion", u"21.3.10.391"},
      {u"ApplicationID", u"1234"},
      {u"ProductName", u"Vant Product"},
      {u"SourceID", u""},
      {u"Localization", u"de-DE"},
      {u"Alphabet", u"de-DE"},
      {u"Language", u"de-DE"},
      {u"Region", u"de-DE"},
      {u"RebrandingCode", u""},
      {u"GlobalProductHotfix", u"21.3.10.391.7"},
      {u"LocalProductHotfix", u"21.3.10.391.7"},
      {u"PatchVersion", u"7"},
      {u"OsType", u"1"},
      {u"DnxParticipant", u"1"},
      {u"MorvaneID", u""},
      {u"ServiceId", u"1104"},
      {u"login", u"user@example.invalid"},
      {u"InstallationType", u"standalone"},
      {u"LicenseOwnerShip", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Get(c.name), (std::pair<oru::result_t, std::u16string>{0, c.value})) << std::u16string(c.name).size();
    // Texts replace what the caller passed.
    if (c.value != u"1" && c.value != u"1234") {
      EXPECT_EQ(Get(c.name, u"old").second, c.value);
    }
  }
  const auto os = Get(u"OsVersion");
  EXPECT_EQ(os.first, 0);
  EXPECT_EQ(os.second.rfind(u"Microsoft Windows 10 10.0.19045", 0), 0u);
  // Numbers are appended to the value passed.
  oru::string16_t value(u"id=");
  EXPECT_EQ(Raw()->Resolve(oru::string16_t(u"ApplicationID"), value), 0);
  EXPECT_EQ(std::u16string(value.c_str()), u"id=1234");
}

TEST_F(VantParamResolverTest, SourcesFollowTheirProviders) {
  Make();
  const struct {
    int32_t type;
    std::u16string text;
  } bundles[] = {{0, u"standalone"},  {1, u"bundle-dru"}, {2, u"bundle-trq"}, {8, u"bundle-pyn"},
                 {65, u"bundle-wob"}, {81, u"bundle-rcn"}, {3, u""}};
  for (const auto& b : bundles) {
    bundle.type = b.type;
    EXPECT_EQ(Get(u"InstallationType", u"old").second, b.text) << b.type;
  }
  EXPECT_TRUE(Traced(300, "Unknown bundleProductType:'3'"));
  setting.locator.Provide(edition::IVpnBundleProvider::iid, nullptr);
  EXPECT_EQ(Get(u"InstallationType", u"old"), (std::pair<oru::result_t, std::u16string>{0, u""}));
  EXPECT_EQ(Count300Containing("bundleSettings"), 1u);
  EXPECT_TRUE(Traced(300, "Unknown bundleProductType:'-1'"));

  const struct {
    uint32_t role;
    std::u16string text;
  } roles[] = {{1, u"master"}, {2, u"subaccount"}, {0, u""}, {7, u""}};
  for (const auto& r : roles) {
    portal->SetAccountInfo(r.role, u"a", std::nullopt);
    EXPECT_EQ(Get(u"LicenseOwnerShip", u"old"), (std::pair<oru::result_t, std::u16string>{0, r.text})) << r.role;
  }
  portal->FailCall("GetAccountInfo", oru::eUnexpected);
  EXPECT_EQ(Get(u"LicenseOwnerShip", u"old"), (std::pair<oru::result_t, std::u16string>{0, u""}));
  setting.locator.Provide(hbx::IHbxAccountInfoProvider::iid, nullptr);
  EXPECT_EQ(Get(u"LicenseOwnerShip", u"old"), (std::pair<oru::result_t, std::u16string>{0, u""}));
  EXPECT_TRUE(Traced(700, "Hbx account info provider is not available"));

  const struct {
    std::u16string hotfix;
    std::u16string global;
    std::u16string patch;
  } hotfixes[] = {{u"", u"0", u""}, {u"a.b.c", u"a.b.c", u"c"}, {u"17", u"17", u"17"}};
  for (const auto& h : hotfixes) {
    hotfix.hotfix = h.hotfix;
    EXPECT_EQ(Get(u"GlobalProductHotfix").second, h.global);
    EXPECT_EQ(Get(u"PatchVersion", u"old").second, h.patch);
  }

  agreements.SetAnswer("Dnx", oru::eNotFound);
  EXPECT_EQ(Get(u"DnxParticipant").second, u"0");
  setting.locator.Provide(agreements::IAgreements::iid, nullptr);
  EXPECT_THROW(Get(u"DnxParticipant"), oru::GetInterfaceException);

  device.os_type = 6;
  EXPECT_EQ(Get(u"OsType").second, u"6");
  device.hardware_id = "\xff\xfe";
  EXPECT_EQ(Get(u"HardwareId", u"old"), (std::pair<oru::result_t, std::u16string>{oru::eInvalidArgument, u""}));
  EXPECT_EQ(Count300Containing("MultiByteToUtf16Into"), 1u);
  device.answer = oru::eUnexpected;
  EXPECT_EQ(Get(u"OsType", u"old"), (std::pair<oru::result_t, std::u16string>{oru::eUnexpected, u""}));
  EXPECT_TRUE(Traced(300, "Failed to resolve parameter: OsType"));
  oru::string16_t raw(u"old");
  EXPECT_EQ(Raw()->Resolve(oru::string16_t(u"OsType"), raw), oru::eUnexpected);
  EXPECT_EQ(std::u16string(raw.c_str()), u"old");

  build_info.Fail(oru::eNotFound);
  EXPECT_EQ(Get(u"ApplicationID", u"old"), (std::pair<oru::result_t, std::u16string>{oru::eNotFound, u"old"}));
}

TEST_F(VantParamResolverTest, OptionalProvidersMissingAtConstructionStayMissing) {
  setting.core.Provide(hbx::IHbxServiceIdProvider::iid, nullptr);
  setting.core.Provide(hbx::IMyAccountInfoProvider::iid, nullptr);
  Make();
  setting.core.Provide(hbx::IHbxServiceIdProvider::iid, &service_id);
  setting.core.Provide(hbx::IMyAccountInfoProvider::iid, &login);
  EXPECT_EQ(Get(u"ServiceId", u"old"), (std::pair<oru::result_t, std::u16string>{oru::eNotFound, u"old"}));
  EXPECT_EQ(Get(u"login", u"old"), (std::pair<oru::result_t, std::u16string>{0, u""}));
  EXPECT_TRUE(Traced(300, "No my account info provider"));
}

TEST_F(VantParamResolverTest, AnEnvironmentThatCannotBeMadeMakesNoLogic) {
  setting.allocator.RefuseAlloc(1);
  product_platform::ILogic* made = nullptr;
  try {
    kVantParamResolverRegistration.creator(&made, setting.context);
    ADD_FAILURE() << "a logic was made";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::eOutOfMemory);
  }
  EXPECT_EQ(made, nullptr);
  EXPECT_TRUE(Traced(300, "Can not create environment, error 0x80000041"));
}

TEST_F(VantParamResolverTest, TheTokenComesFromTheHostAfterTheDelayedStart) {
  const int32_t objects = oru::GetModuleObjectCount();
  Make();
  oru::string16_t early(u"old");
  EXPECT_EQ(Raw()->Resolve(oru::string16_t(u"token"), early), static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(std::u16string(early.c_str()), u"old");
  EXPECT_TRUE(Traced(700, "Cannot get token before startup"));
  EXPECT_TRUE(portal->Calls().empty());
  Start();

  portal->ScriptTokenCompletion(0, kToken);
  EXPECT_EQ(Get(u"token", u"old"), (std::pair<oru::result_t, std::u16string>{0, u"tk-5ecret"}));
  EXPECT_TRUE(Traced(700, "GetQptPortalAccessToken, rc = 0x00000000"));
  EXPECT_TRUE(Traced(700, "PortalAuthToken operation completed, result: 0x00000000"));
  EXPECT_EQ(portal->Calls(), (std::vector<std::string>{"CreateAuthTokenProvider", "GetAuthTokenAsync", "Wait 10000"}));

  portal->ScriptTokenCompletion(oru::eUnexpected, kToken);
  EXPECT_EQ(Get(u"token", u"old"), (std::pair<oru::result_t, std::u16string>{oru::eUnexpected, u""}));
  oru::string16_t raw(u"old");
  portal->ScriptTokenCompletion(oru::eUnexpected, kToken);
  EXPECT_EQ(Raw()->Resolve(oru::string16_t(u"token"), raw), oru::eUnexpected);
  EXPECT_EQ(std::u16string(raw.c_str()), u"");

  // No completion: the wait runs into its time-out on the clock.
  std::thread advancer([this] {
    clock.AwaitPendingWaits(1);
    clock.Advance(10000);
  });
  raw = u"old";
  EXPECT_EQ(Raw()->Resolve(oru::string16_t(u"token"), raw), 1);
  advancer.join();
  EXPECT_EQ(std::u16string(raw.c_str()), u"old");
  EXPECT_TRUE(Traced(700, "GetQptPortalAccessToken, rc = 0x00000001"));

  portal->WaitCompletionsDelivered();
  for (const auto& line : setting.tracer.Lines()) EXPECT_EQ(line.text.find(kToken), std::string::npos) << line.text;
  checked.reset();
  bare.reset();
  logic.reset();
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
}

TEST_F(VantParamResolverTest, TheTokenStepsTraceTheirFailures) {
  Make();
  Start();
  const struct {
    const char* call;       // made to fail; null: a component is missing
    oru::iid_t missing;
    const char* expression;
  } cases[] = {
      {"CreateAuthTokenProvider", 0, "CreateAuthTokenProvider"},
      {"GetAuthTokenAsync", 0, "GetAuthTokenAsync"},
      {nullptr, hbx::IAuthTokenProviderFactory::iid, "authTokenProviderFactory"},
      {nullptr, hbx::IHbxClient::iid, "IHbxClient"},
  };
  for (const auto& c : cases) {
    if (c.call != nullptr) portal->FailCall(c.call, oru::eAccessDenied);
    if (c.missing != 0) setting.locator.Provide(c.missing, nullptr);
    const auto got = Get(u"token", u"old");
    EXPECT_EQ(got.second, u"");
    EXPECT_EQ(got.first, c.call != nullptr ? oru::eAccessDenied : static_cast<oru::result_t>(0x80000001)) << c.expression;
    EXPECT_EQ(Count300Containing(c.expression), 1u) << c.expression;
    if (c.call != nullptr) portal->FailCall(c.call, 0);
  }
}

}  // namespace
}  // namespace ipm
