#include "agreements/restore_after_windows_refresh.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/sysinfo.h"
#include "doubles/eula_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_agreements.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_secure_storage.h"
#include "doubles/logic_test_core.h"
#include "doubles/scripted_agreements_manager.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/packed_storage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/files/files.h"
#include "win32/system/system_facts.h"
#include "win32/system/version.h"

namespace agreements {
namespace {

RestoreList Strings(std::initializer_list<const char*> texts) {
  RestoreList list;
  for (const char* t : texts) list.push_back(oru::string8_t(t));
  return list;
}

std::vector<std::string> Texts(const RestoreList& list) {
  std::vector<std::string> out;
  for (const oru::string8_t& s : list) out.emplace_back(s.view());
  return out;
}

class RestoreAfterWindowsRefreshTest : public ::testing::Test {
 protected:
  oru::objptr_t<RestoreAfterWindowsRefresh> Make() {
    product_platform::ILogic* made = nullptr;
    kRestoreAfterWindowsRefreshRegistration.creator(&made, setting.context);
    return oru::objptr_t<RestoreAfterWindowsRefresh>(static_cast<RestoreAfterWindowsRefresh*>(made));
  }
  bool Traced(const std::string& text) const {
    for (const auto& line : setting.tracer.Lines())
      if (line.text.find(text) != std::string::npos) return true;
    return false;
  }

  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator,
                                       {IPostInstallEvents::iid, IPostMigrateEvents::iid, IPostOsUpgradeEvents::iid}};
  test::AcceptanceChangesDouble changes;
};

TEST_F(RestoreAfterWindowsRefreshTest, TheRecordAndTheSubscriptions) {
  const product_platform::LogicRegistration& r = kRestoreAfterWindowsRefreshRegistration;
  const auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  EXPECT_EQ(r.clsid, 0xB9891AA7u);
  EXPECT_TRUE(list(r.requiredInterfaces).empty());
  EXPECT_TRUE(list(r.optionalInterfaces).empty());
  EXPECT_EQ(list(r.exclusiveInterfaces), (std::vector<uint32_t>{0xAE37BA11, 0x57144405}));
  EXPECT_EQ(list(r.receivedEvents), std::vector<uint32_t>{0xFFCC79A5});
  EXPECT_EQ(list(r.subscribedEvents), (std::vector<uint32_t>{0x84E07622, 0x2344E0F2, 0xFB496AE2}));

  setting.locator.Provide(licensing::agreements::IAgreementChangedEventsSubscription::iid, &changes);
  const auto logic = Make();
  ASSERT_TRUE(logic);
  EXPECT_NE(changes.sink, nullptr);
  for (const uint32_t e : {0x84E07622u, 0x2344E0F2u, 0xFB496AE2u}) EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  for (const oru::iid_t iid : {IWindowsRefreshRestore::iid, IRestorableSecureStorageKeys::iid}) {
    oru::objptr_t<oru::IObject> answered;
    EXPECT_EQ(logic->QueryInterface(iid, answered.put_void()), 0) << std::hex << iid;
    EXPECT_TRUE(answered);
  }
}

TEST_F(RestoreAfterWindowsRefreshTest, WithoutTheAcceptanceSourceTheLogicIsStillMadeAndTheFailureTraced) {
  const auto logic = Make();
  ASSERT_TRUE(logic);
  EXPECT_FALSE(logic->IsSubscribed(0xFFCC79A5));
  EXPECT_TRUE(Traced("Failed to subscribe events "));
}

TEST_F(RestoreAfterWindowsRefreshTest, HandingOverTheListExchangesItWhole) {
  const auto logic = Make();
  oru::objptr_t<IRestorableSecureStorageKeys> keys;
  ASSERT_EQ(logic->QueryInterface(IRestorableSecureStorageKeys::iid, keys.put_void()), 0);

  RestoreList two = Strings({"a", "b"});
  keys->SetSecureStorageKeys(two);
  EXPECT_TRUE(two.empty());
  RestoreList three = Strings({"first", "second", "third"});
  keys->SetSecureStorageKeys(three);
  EXPECT_EQ(Texts(logic->Keys()), (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(three.empty()) << "the caller gets the logic's former, emptied list";
  RestoreList none;
  keys->SetSecureStorageKeys(none);
  EXPECT_TRUE(logic->Keys().empty());
}

// A machine with drive C: in a temporary folder, the product's data folder
// "C:\\ProgramData\\Ztr", the agreements and the host's XML storage and
// serializer: what saving and restoring reach.
class RestoreRunTest : public RestoreAfterWindowsRefreshTest {
 protected:
  void SetUp() override {
    SetVersion(10, 0);
    std::filesystem::create_directories(Current());
    environment.SetVariable(u"DataFolder", u"C:\\ProgramData\\Ztr");
    environment.SetVariable(u"ProductVersion", u"30.1.2.3");
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(IAgreements::iid, &acceptance);
    setting.locator.Provide(licensing::agreements::IAgreementsManager::iid, &manager);
    setting.locator.Provide(IXmlStorageFactory::iid, xml.get());
    setting.locator.Provide(IStructureSerializer::iid, structures.get());
    setting.locator.Provide(ISecureStorage::iid, static_cast<ISecureStorage*>(&secure));
  }
  void TearDown() override { sysinfo::detail::ResetCachesForTesting(); win32::ResetSystemFacts(); }

  static void SetVersion(uint32_t major, uint32_t minor) {
    sysinfo::detail::ResetCachesForTesting();
    win32::RTL_OSVERSIONINFOEXW v{};
    v.dwMajorVersion = major;
    v.dwMinorVersion = minor;
    v.dwBuildNumber = 9600;
    v.dwPlatformId = 2;
    v.wProductType = 1;
    win32::SetSystemVersion(v);
  }
  void Accept(bool dnx, bool eula) {
    acceptance.SetAnswer("Dnx", dnx ? 0 : 1);
    acceptance.SetAnswer("Eula", eula ? 0 : 1);
  }
  std::string Current() const { return root.path() + "/ProgramData/Ztr"; }
  std::string OldFolder() const { return root.path() + "/Windows.old/ProgramData/Ztr"; }
  std::string OldFile() const { return OldFolder() + "/last_settings.xml"; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Saves through the logic under the Windows version given, then moves the
  // file where a refresh leaves it, and makes the running version 10.0.
  void LeaveOldSettings(RestoreAfterWindowsRefresh& logic, uint32_t major, uint32_t minor) {
    SetVersion(major, minor);
    logic.OnPostInstall(0);
    std::filesystem::create_directories(OldFolder());
    std::filesystem::rename(Current() + "/last_settings.xml", OldFile());
    SetVersion(10, 0);
  }
  // The agreements registered since, as "id=accepted".
  std::vector<std::string> Registered() const {
    std::vector<std::string> out;
    for (const auto& fact : manager.Registered())
      out.push_back(std::string(fact.agreementId.view()) + (fact.accepted ? "=1" : "=0"));
    return out;
  }

  oru::test::TempFolder root;
  win32::ScopedDriveRoot drive{u'C', root.path()};
  oru::test::FakeEnvironment environment;
  oru::test::FakeAgreements acceptance;
  oru::test::ScriptedAgreementsManager manager;
  oru::test::FakeSecureStorage secure;
  oru::objptr_t<IXmlStorageFactory> xml = oru_host::CreateXmlStorageFactory();
  oru::objptr_t<oru_host::StorageSerializer> storage_serializer = oru_host::StorageSerializer::Create(nullptr);
  oru::objptr_t<IStructureSerializer> structures = oru_host::CreateStructureSerializer(storage_serializer.get());
};

TEST_F(RestoreRunTest, NothingToRestoreOnAnOlderWindowsOrWithoutTheOldFolder) {
  const auto logic = Make();
  SetVersion(6, 1);
  EXPECT_EQ(logic->Restore(), oru::sFalse);
  EXPECT_FALSE(Traced("Restoring..."));

  SetVersion(10, 0);
  EXPECT_EQ(logic->Restore(), oru::sFalse);
  EXPECT_TRUE(Traced("Restoring..."));
  EXPECT_TRUE(Traced("Old settings are not found"));
  EXPECT_TRUE(Registered().empty());
}

TEST_F(RestoreRunTest, ConsentComesBackFromTheSameWindowsVersionAndEulaOnlyForTheSameProductVersion) {
  const struct {
    const char* name;
    bool dnx;
    const char16_t* saved_version;  // the product version when saving
    std::vector<std::string> registered;
    const char* eula_trace;
  } cases[] = {
      {"same product", true, u"30.1.2.3", {"Eula=1", "Dnx=1"}, "eula state has been restored."},
      {"another EULA version", true, u"29.0.0.1", {"Dnx=1"}, "eula state has not been found for current version."},
      {"consent refused", false, u"30.1.2.3", {"Eula=1", "Dnx=0"}, "eula state has been restored."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto logic = Make();
    Accept(c.dnx, true);
    environment.SetVariable(u"ProductVersion", c.saved_version);
    LeaveOldSettings(*logic, 10, 0);
    environment.SetVariable(u"ProductVersion", u"30.1.2.3");
    const size_t before = manager.Registered().size();
    EXPECT_EQ(logic->Restore(), 0);
    std::vector<std::string> now = Registered();
    now.erase(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(now, c.registered);
    EXPECT_TRUE(Traced(c.eula_trace));
    EXPECT_TRUE(Traced("dnx state has been restored."));
  }
}

TEST_F(RestoreRunTest, OldSettingsOfAnotherWindowsVersionAreDeletedAndNothingChanges) {
  const auto logic = Make();
  Accept(true, true);
  LeaveOldSettings(*logic, 6, 3);
  ASSERT_TRUE(std::filesystem::exists(OldFile()));
  EXPECT_EQ(logic->Restore(), 0);
  EXPECT_FALSE(std::filesystem::exists(OldFile()));
  EXPECT_TRUE(Registered().empty());
}

TEST_F(RestoreRunTest, TheSecureStorageIsAskedOnlyForAListAndTheCallbacksFollowInOrder) {
  const auto logic = Make();
  Accept(true, true);
  LeaveOldSettings(*logic, 10, 0);
  std::vector<int> called;
  auto token = boost::shared_ptr<int>(new int(0));
  logic->ConnectRestored([&] { called.push_back(1); }, token);
  logic->ConnectRestored([&] { called.push_back(2); }, token);

  EXPECT_EQ(logic->Restore(), 0);
  EXPECT_EQ(secure.RestoreCalls(), 0u);
  EXPECT_TRUE(called.empty());

  RestoreList keys = Strings({"token", "credentials"});
  logic->SetSecureStorageKeys(keys);
  EXPECT_EQ(logic->Restore(), 0) << "a restore is repeated on each call";
  EXPECT_EQ(secure.RestoreCalls(), 1u);
  EXPECT_EQ(secure.RestoredNames(), (std::vector<std::string>{"token", "credentials"}));
  EXPECT_EQ(called, (std::vector<int>{1, 2}));
}

TEST_F(RestoreRunTest, OldSettingsAnotherAccountCouldHaveWrittenChangeNothing) {
  const auto logic = Make();
  Accept(true, true);
  RestoreList keys = Strings({"token"});
  logic->SetSecureStorageKeys(keys);
  const struct {
    const char* name;
    std::string path;  // made group-writable
  } cases[] = {
      {"the file", OldFile()},
      {"its folder", OldFolder()},
      {"the old Windows folder", root.path() + "/Windows.old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LeaveOldSettings(*logic, 10, 0);
    struct stat st {};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    ASSERT_EQ(::chmod(c.path.c_str(), (st.st_mode & 07777) | S_IWGRP), 0);
    EXPECT_EQ(logic->Restore(), static_cast<oru::result_t>(0x80000045));
    EXPECT_TRUE(Traced("Old settings are not trusted"));
    EXPECT_TRUE(Registered().empty());
    EXPECT_EQ(secure.RestoreCalls(), 0u);
    EXPECT_TRUE(std::filesystem::exists(OldFile()));
    ASSERT_EQ(::chmod(c.path.c_str(), st.st_mode & 07777), 0);
  }
}

TEST_F(RestoreRunTest, SavingFollowsConsentChangesAndEveryInitModeEvent) {
  const auto logic = Make();
  const std::string file = Current() + "/last_settings.xml";
  const auto fact = [](const char* id) {
    licensing::agreements::AcceptanceFact f;
    f.agreementId = oru::string8_t(id);
    return f;
  };
  Accept(false, false);
  logic->OnAcceptanceFactChanged(fact("MarketingNews"));
  EXPECT_FALSE(std::filesystem::exists(file));

  const struct {
    const char* name;
    std::function<void()> trigger;
    bool dnx, eula;
  } cases[] = {
      {"Dnx changed", [&] { logic->OnAcceptanceFactChanged(fact("Dnx")); }, true, false},
      {"Eula changed", [&] { logic->OnAcceptanceFactChanged(fact("Eula")); }, false, true},
      {"after install", [&] { logic->OnPostInstall(1); }, true, true},
      {"after migration", [&] { logic->OnPostMigrate(); }, false, false},
      {"after an OS upgrade", [&] { logic->OnPostOsUpgrade(); }, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    Accept(c.dnx, c.eula);
    c.trigger();
    ASSERT_TRUE(std::filesystem::exists(file));
    RestorableSettings read;
    oru::objptr_t<oru::IStorage> storage;
    ASSERT_EQ(xml->CreateXmlStorageFromFile(u"C:\\ProgramData\\Ztr\\last_settings.xml", 1, storage.put()), 0);
    const oru::anydescrptr_holder_t<> target(&read, oru::SerObjDescriptorImpl<RestorableSettings>::GetDescriptor(),
                                             nullptr);
    ASSERT_EQ(structures->Deserialize(&target, storage.get()), 0) << Read(file);
    EXPECT_EQ(read.useDnx, c.dnx);
    EXPECT_EQ(std::string(read.versionOfAcceptedEula.view()), c.eula ? "30.1.2.3" : "");
    EXPECT_EQ(read.osMajorVersion, 10u);
    EXPECT_EQ(read.osMinorVersion, 0u);
  }
  EXPECT_EQ(setting.CountContaining("Restorable settings have been saved."), 5u);
}

TEST_F(RestoreRunTest, WithoutAProductVersionTheDefaultOneIsKeptAndRestored) {
  environment.SetVariable(u"ProductVersion", u"");
  const auto logic = Make();
  Accept(false, true);
  logic->OnPostInstall(0);
  EXPECT_NE(Read(Current() + "/last_settings.xml").find("21.3.10.391"), std::string::npos);
  std::filesystem::create_directories(OldFolder());
  std::filesystem::rename(Current() + "/last_settings.xml", OldFile());
  EXPECT_EQ(logic->Restore(), 0);
  EXPECT_EQ(Registered(), (std::vector<std::string>{"Eula=1", "Dnx=0"}));
}

}  // namespace
}  // namespace agreements
