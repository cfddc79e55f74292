// The installer's credentials and their registration, over the real
// persistent storage (a registry database in a temporary folder), the real
// crypto facade and the host's portal agent simulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/public/product_life_cycle_interfaces.h"
#include "doubles/auto_registration_doubles.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/product_data_doubles.h"
#include "doubles/record_ids.h"
#include "doubles/temp_folder.h"
#include "module/class_dispatch.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/simulations/portal_agent.h"
#include "oru_host/storage/storage_components.h"
#include "portal/hbx_preinstalled_credentials_registration.h"
#include "portal/hbx_preinstalled_user_credentials_provider.h"
#include "runtime/objptr.h"
#include "security/public/safe_crypto_api.h"
#include "win32/security/dpapi.h"
#include "win32/system/clock.h"

namespace hbx {
namespace {

using product_platform::test::LogicTestSetting;
namespace crypto = halcor_common::crypto_provider;

constexpr const char* kStoragePath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
constexpr const char* kName = "HbxPreinstalledCredentialsRegistration";

class LifeCycleDouble final : public oru::UncountedObjectImpl<bl_lib::IProductLifeCycleState> {
 public:
  oru::result_t GetStartKind(uint32_t* kind) override {
    *kind = 3;
    return oru::sOk;
  }
  bool IsInitMode() override { return init_mode; }
  bool IsStartAfterReboot() override { return false; }
  bool IsStopping() override { return false; }
  bool init_mode = false;

 protected:
  void DeleteThis() override {}
};

class PreinstalledCredentialsTest : public ::testing::Test {
 protected:
  PreinstalledCredentialsTest() {
    EXPECT_EQ(oru_host::RegisterStorageComponents(*host, folder.path()), oru::sOk);
    EXPECT_EQ(bl::OpenPersistentStorageAt(host.get(), kStoragePath, storage.put()), oru::sOk);
    oru::objptr_t<oru::IObjectFactory> factory;
    EXPECT_EQ(module_entry::GetModuleObjectFactory(&setting.locator, crypto::kSafeCryptoApiClassId, factory.put()), 0);
    EXPECT_EQ(factory->CreateInstance(&setting.locator, crypto::ISafeCryptoAPI::iid, facade.put_void()), 0);
    setting.locator.Provide(crypto::ISafeCryptoAPI::iid, facade.get());
    setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(agent.get()));
    setting.locator.Provide(agreements::IAgreementsService::iid, &agreements);
    setting.core.Provide(bl::IPersistentStorage::iid, storage.get());
    setting.core.Provide(bl_lib::IProductLifeCycleState::iid, &life_cycle);
    setting.core.Provide(IHbxAutomaticRegistration::iid, &books);
    setting.core.Provide(bl_lib::IProductSyncData::iid, &sync_data);
    EXPECT_EQ(sync_data.settings().myAccountLogin.assign_utf16(u"me@x"), 0);
  }
  ~PreinstalledCredentialsTest() override {
    registration.reset();
    reg_logic.reset();
    credentials.reset();
    provider.reset();
    setting.locator.Provide(crypto::ISafeCryptoAPI::iid, nullptr);
    facade.reset();
    agent.reset();
    storage.reset();
    host->Clear();
  }

  oru::objptr_t<bl::IPersistentValue> Raw(const char* name, const oru::variant_t& default_value) {
    return oru::objptr_t<bl::IPersistentValue>(storage->GetValue("", name, default_value, true));
  }
  std::string Clear(const char* name) { return Raw(name, oru::variant_t(oru::string8_t()))->Get().get<oru::string8_t>().c_str(); }
  void Seed(const char* user_id, const char* secret) {
    Raw(kPreinstalledUserIdValue, oru::variant_t(oru::string8_t()))->Set(oru::variant_t(oru::string8_t(user_id)));
    Raw(kPreinstalledSecretValue, oru::variant_t(oru::string8_t()))->Set(oru::variant_t(oru::string8_t(secret)));
  }
  void MakeProvider() {
    product_platform::ILogic* made = nullptr;
    kHbxPreinstalledCredentialsProviderRegistration.creator(&made, setting.context);
    provider.attach(made);
    provider->AcquireDependencies();
    ASSERT_EQ(provider->QueryInterface(IHbxPreinstalledUserCredentials::iid, credentials.put_void()), 0);
    setting.core.Provide(IHbxPreinstalledUserCredentials::iid, credentials.get());
  }
  void Make(const char* user_id = "uid", const char* secret = "s3cret") {
    Seed(user_id, secret);
    MakeProvider();
    product_platform::ILogic* made = nullptr;
    kHbxPreinstalledCredentialsRegistrationRegistration.creator(&made, setting.context);
    reg_logic.attach(static_cast<HbxPreinstalledCredentialsRegistration*>(made));
    reg_logic->AcquireDependencies();
    ASSERT_EQ(reg_logic->QueryInterface(IHbxPreinstalledCredentialsRegistration::iid, registration.put_void()), 0);
  }
  void PostInstall(uint32_t reason) { static_cast<IPostInstallEvents*>(reg_logic.get())->OnPostInstall(reason); }
  void DelayedStart() { static_cast<bl_lib::IDelayedStartupEvents*>(reg_logic.get())->OnDelayedStartup(); }
  std::string Secret() {
    oru::string8_t out;
    EXPECT_EQ(credentials->GetOneTimeRegistrationSharedSecret(&out), 0);
    return out.c_str();
  }
  std::string UserId() {
    oru::string8_t out;
    EXPECT_EQ(credentials->GetPreinstalledUserId(&out), 0);
    return out.c_str();
  }
  size_t Registrations() {
    size_t n = 0;
    for (const std::string& call : agent->Calls()) n += call.rfind("RegisterByOneTimePassword", 0) == 0 ? 1 : 0;
    return n;
  }
  bool AnyTraceHolds(const std::string& text) {
    if (setting.CountContaining(text) != 0) return true;
    std::lock_guard lock(host_lines_mutex);
    for (const std::string& line : host_lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  oru::test::LoadedBelvokRoot loaded;
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::TempFolder folder;
  win32::ScopedDpapiKeyFolder dpapi_keys{folder.path()};
  std::mutex host_lines_mutex;
  std::vector<std::string> host_lines;
  oru::objptr_t<oru_host::ServiceLocator> host = oru_host::CreateMinimalLocator(1000, [this](uint32_t, std::string_view line) {
    std::lock_guard lock(host_lines_mutex);
    host_lines.emplace_back(line);
  });
  oru::objptr_t<bl::IPersistentStorage> storage;
  LogicTestSetting setting;
  oru::objptr_t<crypto::ISafeCryptoAPI> facade;
  oru::objptr_t<oru_host::PortalAgent> agent = oru_host::PortalAgent::Create();
  test::AgreementsServiceDouble agreements;
  test::BooksDouble books;
  LifeCycleDouble life_cycle;
  bl_lib::test::ProductSyncDataDouble sync_data;
  oru::objptr_t<product_platform::ILogic> provider;
  oru::objptr_t<IHbxPreinstalledUserCredentials> credentials;
  oru::objptr_t<HbxPreinstalledCredentialsRegistration> reg_logic;
  oru::objptr_t<IHbxPreinstalledCredentialsRegistration> registration;
};

TEST_F(PreinstalledCredentialsTest, TheRecords) {
  const auto& p = kHbxPreinstalledCredentialsProviderRegistration;
  EXPECT_EQ(p.clsid, 0x7577C58Du);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(p.requiredInterfaces), bl_test::Ids{0xE2E06DE0}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(p.publishedInterfaces), bl_test::Ids{0xBE8B5457}));
  const auto& r = kHbxPreinstalledCredentialsRegistrationRegistration;
  EXPECT_EQ(r.clsid, 0xBA589F5Fu);
  EXPECT_EQ(std::vector<uint32_t>(r.requiredInterfaces, r.requiredInterfaces + 3),
            (std::vector<uint32_t>{0x3CA4ECE4, 0x7C68F637, 0xBE8B5457}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x88684D21}));
  EXPECT_EQ(std::vector<uint32_t>(r.subscribedEvents, r.subscribedEvents + 4),
            (std::vector<uint32_t>{0x84E07622, 0x2344E0F2, 0xFB496AE2, 0xBD759B4F}));
}

TEST_F(PreinstalledCredentialsTest, OnlyTheSealedValueHoldsTheSecretAfterTheProviderStarts) {
  Seed("uid", "s3cret");
  MakeProvider();
  EXPECT_EQ(Clear(kPreinstalledSecretValue), "");
  const oru::blob_t sealed = Raw(kPreinstalledSealedSecretValue, oru::variant_t(oru::blob_t()))->Get().get<oru::blob_t>();
  EXPECT_FALSE(sealed.empty());
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find("s3cret"), std::string::npos);
  EXPECT_EQ(Secret(), "s3cret");
  EXPECT_EQ(UserId(), "uid");
  EXPECT_FALSE(AnyTraceHolds("s3cret"));
  EXPECT_FALSE(AnyTraceHolds("uid"));

  // A blob that cannot be unsealed counts as no secret.
  oru::blob_t broken;
  broken.push_back(1);
  broken.push_back(2);
  Raw(kPreinstalledSealedSecretValue, oru::variant_t(oru::blob_t()))->Set(oru::variant_t(broken));
  EXPECT_EQ(Secret(), "");
  EXPECT_EQ(setting.CountContaining("The sealed one-time registration secret cannot be unsealed"), 1u);

  EXPECT_EQ(credentials->Clear(), 0);
  EXPECT_EQ(UserId(), "");
  EXPECT_TRUE(Raw(kPreinstalledSealedSecretValue, oru::variant_t(oru::blob_t()))->Get().get<oru::blob_t>().empty());
}

// The downloader writes plain registry strings, which read back as 16-bit
// text: they are used and sealed the same way, and never traced.
TEST_F(PreinstalledCredentialsTest, PlainRegistryStringsAreUsedAndTheSecretIsSealedOnFirstRead) {
  Raw(kPreinstalledUserIdValue, oru::variant_t(oru::string8_t()))->Set(oru::variant_t(oru::string16_t(u"uid")));
  Raw(kPreinstalledSecretValue, oru::variant_t(oru::string8_t()))->Set(oru::variant_t(oru::string16_t(u"s3cret")));
  ASSERT_EQ(Raw(kPreinstalledSecretValue, oru::variant_t(oru::string8_t()))->Get().tag(), oru::variant_t::kString16);
  MakeProvider();
  const oru::variant_t& left = Raw(kPreinstalledSecretValue, oru::variant_t(oru::string8_t()))->Get();
  ASSERT_EQ(left.tag(), oru::variant_t::kString8);
  EXPECT_EQ(std::string(left.get<oru::string8_t>().c_str()), "") << "the clear value is emptied";
  const oru::blob_t sealed = Raw(kPreinstalledSealedSecretValue, oru::variant_t(oru::blob_t()))->Get().get<oru::blob_t>();
  EXPECT_FALSE(sealed.empty());
  EXPECT_EQ(Secret(), "s3cret");
  EXPECT_EQ(UserId(), "uid");
  EXPECT_FALSE(AnyTraceHolds("s3cret"));
  EXPECT_FALSE(AnyTraceHolds("uid"));
}

TEST_F(PreinstalledCredentialsTest, ASecretThatCannotBeSealedStaysWhereTheDownloaderLeftIt) {
  win32::ScopedDpapiKeyFolder no_keys{std::string()};
  Seed("uid", "s3cret");
  MakeProvider();
  EXPECT_EQ(Clear(kPreinstalledSecretValue), "s3cret");
  EXPECT_EQ(Secret(), "s3cret");
  EXPECT_EQ(setting.CountContaining("Can't seal the one-time registration secret"), 1u);
  EXPECT_FALSE(AnyTraceHolds("s3cret"));
}

TEST_F(PreinstalledCredentialsTest, PostInstallAndDelayedStartInEitherOrderRegisterOnce) {
  for (const bool delayed_first : {false, true}) {
    SCOPED_TRACE(delayed_first);
    registration.reset();
    reg_logic.reset();
    agent = oru_host::PortalAgent::Create();
    setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(agent.get()));
    life_cycle.init_mode = true;
    Make();
    EXPECT_EQ(books.State(kName), 1u);  // installation start with credentials
    if (delayed_first) {
      DelayedStart();
      EXPECT_EQ(Registrations(), 0u);
      PostInstall(kPostInstallFresh);
    } else {
      PostInstall(kPostInstallFresh);
      EXPECT_EQ(Registrations(), 0u);
      DelayedStart();
    }
    EXPECT_EQ(Registrations(), 1u);
    const std::vector<std::string> calls = agent->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "RegisterByOneTimePassword me@x uid s3cret"), calls.end());
    EXPECT_EQ(books.State(kName), 2u);
    EXPECT_EQ(UserId(), "");
    EXPECT_EQ(Secret(), "");
    EXPECT_EQ(setting.CountContaining("hbx registration from downloader succeeded"), delayed_first ? 2u : 1u);
    // Later events find the credentials gone.
    PostInstall(kPostInstallFresh);
    EXPECT_EQ(Registrations(), 1u);
  }
  EXPECT_FALSE(AnyTraceHolds("s3cret"));
  EXPECT_FALSE(AnyTraceHolds("uid"));
}

TEST_F(PreinstalledCredentialsTest, WithThePortalAgreementTheUserDecides) {
  agreements.available = oru::sOk;
  oru_host::PortalAgentScript script;
  script.outcome = oru_host::PortalAgentScript::Outcome::kNothing;
  agent->SetScript(script);
  Make();
  EXPECT_EQ(books.State(kName), 0u);  // not an installation start
  PostInstall(kPostInstallFresh);
  DelayedStart();
  EXPECT_EQ(Registrations(), 0u);
  EXPECT_EQ(books.State(kName), 1u);
  EXPECT_EQ(registration->IsPending(), 0);
  oru::string16_t account;
  EXPECT_EQ(registration->GetAccountName(&account), 0);
  EXPECT_EQ(std::u16string(account.c_str()), u"me@x");
  EXPECT_EQ(registration->Register(), 0);
  EXPECT_EQ(Registrations(), 1u);
  EXPECT_EQ(registration->IsPending(), 1);
  oru::string16_t untouched(u"keep");
  EXPECT_EQ(registration->GetAccountName(&untouched), 1);
  EXPECT_EQ(std::u16string(untouched.c_str()), u"keep");
}

TEST_F(PreinstalledCredentialsTest, TheAgreementIsAcceptedOnlyAfterASilentUpgradeOfARegisteredProduct) {
  agreements.available = oru::sOk;
  agent->SetStatus(kStatusConnected);
  Make();
  for (const uint32_t reason : {0u, 1u, 2u, 4u}) PostInstall(reason);
  static_cast<IPostOsUpgradeEvents*>(reg_logic.get())->OnPostOsUpgrade();
  EXPECT_TRUE(agreements.acceptances.empty());
  PostInstall(kPostInstallSilentUpgrade);
  ASSERT_EQ(agreements.acceptances.size(), 1u);
  EXPECT_EQ(agreements.acceptances[0], (std::pair<std::string, bool>{"MyMorvane", true}));
  // Accepted now: nothing more.
  agreements.accepted = oru::sOk;
  PostInstall(kPostInstallSilentUpgrade);
  EXPECT_EQ(agreements.acceptances.size(), 1u);
}

TEST_F(PreinstalledCredentialsTest, RegisterOutcomes) {
  struct Row {
    const char* what;
    const char* secret;
    uint32_t status;
    oru::result_t agent_failure;
    oru::result_t result;
    uint32_t state;
    std::string user_id_after;
    const char* trace;
  };
  const Row rows[] = {
      {"agent refuses", "s3cret", 0, oru::eUnspecified, oru::eUnspecified, 0, "", nullptr},
      {"no secret", "", 0, 0, static_cast<oru::result_t>(0x8000004C), 0, "uid",
       "hbx registration from downloader: cannot find required parameters"},
      {"registered", "s3cret", 4, 0, 0, 0, "uid", "hbx registration from downloader: product is already registered"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    registration.reset();
    reg_logic.reset();
    agent = oru_host::PortalAgent::Create();
    setting.locator.Provide(IHbxClient::iid, static_cast<IHbxClient*>(agent.get()));
    agent->SetStatus(row.status);
    agent->FailCall("RegisterByOneTimePassword", row.agent_failure);
    Make("uid", row.secret);
    EXPECT_EQ(registration->Register(), row.result);
    EXPECT_EQ(books.State(kName), row.state);
    EXPECT_EQ(UserId(), row.user_id_after);
    EXPECT_EQ(Secret(), row.status == 4 ? "s3cret" : "");
    if (row.trace != nullptr) {
      EXPECT_EQ(setting.CountContaining(row.trace), 1u);
    }
  }
}

TEST_F(PreinstalledCredentialsTest, DeclineOnAnUnregisteredProductClearsTheCredentials) {
  Make();
  EXPECT_EQ(registration->Decline(), 0);
  EXPECT_EQ(UserId(), "");
  EXPECT_EQ(Secret(), "");
  EXPECT_EQ(registration->IsPending(), 1);
  const std::vector<std::string> calls = agent->Calls();
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "Unregister"), calls.end());
}

}  // namespace
}  // namespace hbx
