// The service manager's entry for the news switches of the user message
// preferences service: made with Construct (stored copy or defaults), handed
// SetSettings after each stored update.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "doubles/temp_folder.h"
#include "ipm/public/ipm_user_preferences.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

using ipm::IpmUserNewsSettings;
using ipm::IpmUserPreferencesSettings;

class NewsSettingsService final
    : public oru::UncountedObjectImpl<ipm::IIpmUserPreferencesSettingsHolder, ipm::IIpmUserPreferencesSettingsInit> {
 public:
  oru::result_t SetSettings(const IpmUserPreferencesSettings* settings) override {
    calls.push_back("SetSettings");
    current = *settings;
    return oru::sOk;
  }
  oru::result_t GetSettings(IpmUserPreferencesSettings* settings) override {
    *settings = current;
    return oru::sOk;
  }
  oru::result_t SetInitialSettings(const IpmUserPreferencesSettings* settings) override {
    calls.push_back("Construct");
    current = *settings;
    return oru::sOk;
  }
  std::vector<const char*> calls;
  IpmUserPreferencesSettings current;

 protected:
  void DeleteThis() override {}
};

NewsSettingsService* g_service = nullptr;

class Factory final : public oru::UncountedObjectImpl<oru::IObjectFactory> {
 public:
  oru::result_t CreateInstance(oru::IServiceLocator*, oru::iid_t iid, void** out) override {
    return g_service->QueryInterface(iid, out);
  }

 protected:
  void DeleteThis() override { delete this; }
};

oru::result_t Module(oru::IServiceLocator*, uint32_t class_id, oru::IObjectFactory** out) {
  *out = nullptr;
  if (class_id != ipm::kIpmUserPreferencesServiceClassId) return oru::eNotImplemented;
  *out = new Factory();
  return oru::sOk;
}

class Modifier final : public oru::UncountedObjectImpl<IServiceSettingsModifier> {
 public:
  explicit Modifier(std::function<oru::result_t(void*, oru::types::serid_t)> change) : m_change(std::move(change)) {}
  oru::result_t Modify(void* settings, oru::types::serid_t serid) override { return m_change(settings, serid); }

 protected:
  void DeleteThis() override {}

 private:
  std::function<oru::result_t(void*, oru::types::serid_t)> m_change;
};

class NewsSettingsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_service = &service;
    host = MakeHost();
  }
  void TearDown() override {
    manager.reset();
    host.reset();
    g_service = nullptr;
  }
  oru::objptr_t<ServiceLocator> MakeHost() {
    auto made = CreateMinimalLocator();
    EXPECT_EQ(RegisterStorageComponents(*made, folder.path()), 0);
    made->SetModuleObjectFactory(&Module);
    return made;
  }
  void MakeService() {
    void* raw = nullptr;
    ASSERT_EQ(host->GetInterface(0, ipm::kIpmUserPreferencesServiceClassId, &raw), 0);
    static_cast<oru::IObject*>(raw)->Release();
  }
  oru::result_t Update(Modifier& modifier) {
    void* raw = nullptr;
    EXPECT_EQ(host->GetInterface(IServiceManager::iid, 0, &raw), 0);
    manager.attach(static_cast<IServiceManager*>(raw));
    return manager->UpdateServiceSettings(ipm::kIpmUserPreferencesServiceClassId, service_request_initiator::kUser,
                                          &modifier, nullptr);
  }

  oru::test::TempFolder folder;
  NewsSettingsService service;
  oru::objptr_t<ServiceLocator> host;
  oru::objptr_t<IServiceManager> manager;
};

Modifier AddUser() {
  return Modifier([](void* settings, oru::types::serid_t serid) -> oru::result_t {
    if (serid != ipm::kIpmUserPreferencesSettingsSerId) return kServiceSettingsNotSupported;
    IpmUserNewsSettings user;
    user.userSid = "S-1-5-21-1";
    user.settings.enableSimpleNews = false;
    static_cast<IpmUserPreferencesSettings*>(settings)->userSettings.push_back(user);
    return oru::sOk;
  });
}

TEST_F(NewsSettingsServiceTest, TheServiceIsConstructedWithTheDefaultsThenHandedEachUpdate) {
  MakeService();
  EXPECT_EQ(service.calls, (std::vector<const char*>{"Construct"}));
  EXPECT_TRUE(service.current.userSettings.empty());
  const auto& d = service.current.defaultUserSettings;
  const auto& s = service.current.systemGlobalSettings;
  EXPECT_TRUE(d.enableNews && d.enableSimpleNews && d.enableSecurityNews && s.enableNews && s.enableSimpleNews &&
              s.enableSecurityNews);

  Modifier add = AddUser();
  ASSERT_EQ(Update(add), 0);
  EXPECT_EQ(service.calls, (std::vector<const char*>{"Construct", "SetSettings"}));
  ASSERT_EQ(service.current.userSettings.size(), 1u);
  EXPECT_FALSE(service.current.userSettings[0].settings.enableSimpleNews);
}

TEST_F(NewsSettingsServiceTest, ANewHostConstructsTheServiceWithTheStoredCopy) {
  MakeService();
  Modifier add = AddUser();
  ASSERT_EQ(Update(add), 0);
  manager.reset();
  host.reset();
  service.calls.clear();
  service.current = IpmUserPreferencesSettings();
  host = MakeHost();
  MakeService();
  EXPECT_EQ(service.calls, (std::vector<const char*>{"Construct"}));
  ASSERT_EQ(service.current.userSettings.size(), 1u);
  EXPECT_EQ(service.current.userSettings[0].userSid, oru::string8_t("S-1-5-21-1"));
}

TEST_F(NewsSettingsServiceTest, ARefusingModifierOrAFailureOnDemandStoresNothing) {
  MakeService();
  Modifier refuse([](void*, oru::types::serid_t) { return kServiceSettingsNotSupported; });
  EXPECT_EQ(Update(refuse), kServiceSettingsNotSupported);
  host->FailServiceSettingsUpdates(oru::eAccessDenied);
  Modifier add = AddUser();
  EXPECT_EQ(Update(add), oru::eAccessDenied);
  EXPECT_EQ(service.calls, (std::vector<const char*>{"Construct"}));
  host->FailServiceSettingsUpdates(0);
  EXPECT_EQ(Update(add), 0);
  EXPECT_EQ(service.calls.size(), 2u);
}

}  // namespace
}  // namespace oru_host
