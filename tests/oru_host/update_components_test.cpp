#include "oru_host/simulations/update_components.h"

#include <gtest/gtest.h>

#include <vector>

#include "doubles/counting_allocator.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/registry/registry.h"

namespace oru_host {
namespace {

// The vector gets its full size first and is then filled through its data pointer, so an empty
// list gives an empty vector and no writes.
oru::types::vector_t<uint8_t> Bytes(std::initializer_list<uint8_t> list) {
  oru::types::vector_t<uint8_t> out(list.size());
  size_t i = 0;
  for (const uint8_t b : list) out.data()[i++] = b;
  return out;
}

// Copies into a standard vector, which gtest can compare with an expected list and print on a
// mismatch.
std::vector<uint8_t> Plain(const oru::types::vector_t<uint8_t>& bytes) {
  return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

class UpdateComponentsTest : public ::testing::Test {
 protected:
  UpdateComponentsTest() { win32::ClearRegistry(); }
  ~UpdateComponentsTest() override {
    // Must happen in the destructor body: components is declared after the locator and so is
    // destroyed before it.
    locator->Clear();
    win32::ClearRegistry();
  }
  oru::objptr_t<ServiceLocator> locator = CreateMinimalLocator();
  UpdateComponents components;
};

TEST_F(UpdateComponentsTest, NumberedValuesAreKeptUnderTheHostKeyAndReadBackByAnotherStorage) {
  ASSERT_EQ(RegisterUpdateComponents(*locator, components), 0);
  oru::objptr_t<ISecureStorage> storage;
  ASSERT_EQ(locator->GetInterface(ISecureStorage::iid, 0, storage.put_void()), 0);
  oru::types::vector_t<uint8_t> read;
  EXPECT_EQ(storage->ReadValue(2, &read), static_cast<oru::result_t>(0x8000004C)) << "never written";
  EXPECT_EQ(storage->WriteValue(2, Bytes({2, 0, 0, 0})), 0);
  // An empty value is still a stored value. Reading it succeeds, unlike reading number 2 before it
  // was written.
  EXPECT_EQ(storage->WriteValue(7, Bytes({})), 0);
  // A separate object that shares nothing with the first but the registry, so a successful read
  // shows that the bytes were really stored there.
  SecureStorage other;
  ASSERT_EQ(other.ReadValue(2, &read), 0);
  EXPECT_EQ(Plain(read), (std::vector<uint8_t>{2, 0, 0, 0}));
  ASSERT_EQ(other.ReadValue(7, &read), 0);
  // The vector still held four bytes from the read before, so being empty shows that the old
  // content was replaced.
  EXPECT_TRUE(Plain(read).empty());
  win32::HKEY key = nullptr;
  ASSERT_EQ(win32::RegOpenKeyExW(win32::HKEY_LOCAL_MACHINE, kSecureStorageKey, 0, win32::KEY_READ, &key), 0);
  win32::DWORD type = 0;
  // Number 2 is stored under its decimal text as the value name. With no data buffer and no size,
  // the query returns only the type.
  EXPECT_EQ(win32::RegQueryValueExW(key, u"2", nullptr, &type, nullptr, nullptr), 0);
  EXPECT_EQ(type, win32::REG_BINARY);
  win32::RegCloseKey(key);
}

TEST_F(UpdateComponentsTest, TheRestoreOfTheSecureStorageKeepsItsValues) {
  ASSERT_EQ(RegisterUpdateComponents(*locator, components), 0);
  oru::objptr_t<ISecureStorage> storage;
  ASSERT_EQ(locator->GetInterface(ISecureStorage::iid, 0, storage.put_void()), 0);
  ASSERT_EQ(storage->WriteValue(2, Bytes({2, 0, 0, 0})), 0);
  oru::objptr_t<ISecureStorageRestore> restore;
  // The restore side is reached from the storage object itself, not through the locator.
  ASSERT_EQ(storage->QueryInterface(ISecureStorageRestore::iid, restore.put_void()), 0);
  oru::types::vector_t<oru::string8_t> names;
  names.emplace_back("2");
  EXPECT_EQ(restore->RestoreEntries(names), 0);
  EXPECT_EQ(restore->OnPrepareToStop(), 0);
  oru::types::vector_t<uint8_t> read;
  // Reading the old bytes back shows that naming an entry for restore neither removed nor changed
  // it.
  ASSERT_EQ(storage->ReadValue(2, &read), 0);
  EXPECT_EQ(Plain(read), (std::vector<uint8_t>{2, 0, 0, 0}));
}

TEST_F(UpdateComponentsTest, TheRestartControlRecordsAndAnswersWhatItIsSet) {
  ASSERT_EQ(RegisterUpdateComponents(*locator, components), 0);
  oru::objptr_t<IRestartControl> control;
  ASSERT_EQ(locator->GetInterface(IRestartControl::iid, 0, control.put_void()), 0);
  // Affects only the reboot; the service restart below still answers 0.
  components.restart_control.SetRebootResult(static_cast<oru::result_t>(0x80000045));
  EXPECT_EQ(control->RestartService(), 0);
  EXPECT_EQ(control->RebootOs(), static_cast<oru::result_t>(0x80000045));
  EXPECT_EQ(components.restart_control.ServiceRestarts(), 1u);
  // The reboot is counted although it answered with a failure code.
  EXPECT_EQ(components.restart_control.OsReboots(), 1u);
  oru::objptr_t<updates::IPatchManager> patches;
  EXPECT_EQ(locator->GetInterface(updates::IPatchManager::iid, 0, patches.put_void()), 0);
  // The cast gives the address of the base part, which is what the locator hands out and may
  // differ from the address of the whole object.
  EXPECT_EQ(patches.get(), static_cast<updates::IPatchManager*>(&components.patch_manager));
}

TEST_F(UpdateComponentsTest, TheHostsSwitchesAnswerZeroWhenSetByTheirGivenName) {
  ASSERT_EQ(RegisterUpdateComponents(*locator, components), 0);
  oru::objptr_t<IHostSwitches> switches;
  ASSERT_EQ(locator->GetInterface(IHostSwitches::iid, 0, switches.put_void()), 0);
  const char name[] = "tolvan.bl.httpsUpdatesDisabledByMV";
  // The name has 34 characters without its ending zero. The answer is a result code, not a bool:
  // sOk means set, so testing it as a truth value would read it backwards.
  EXPECT_EQ(switches->IsSet(name, 34), oru::sFalse) << "none at first";
  components.switches.Set(name, true);
  EXPECT_EQ(switches->IsSet(name, 34), oru::sOk);
  // With 33 the last letter falls off, and what remains is a different name.
  EXPECT_EQ(switches->IsSet(name, 33), oru::sFalse) << "the length counts";
  components.switches.Set(name, false);
  EXPECT_EQ(switches->IsSet(name, 34), oru::sFalse);
}

}  // namespace
}  // namespace oru_host

namespace oru_host {
namespace {

// Works without the fixture, so it has to clear the locator itself before the components go.
TEST(UpdateComponentsPatchServicesTest, TheModulesLockTheFileSignaturesAndTheInstallerLockAreOffered) {
  oru::objptr_t<ServiceLocator> locator = CreateMinimalLocator();
  UpdateComponents components;
  ASSERT_EQ(RegisterUpdateComponents(*locator, components), 0);
  for (const oru::iid_t iid :
       {updates::IHostModulesLockProvider::iid, updates::IFileSignatureVerifier::iid, updates::IInstallerLock::iid}) {
    void* out = nullptr;
    EXPECT_EQ(locator->GetInterface(iid, 0, &out), 0) << std::hex << iid;
    ASSERT_NE(out, nullptr);
    // The untyped pointer is used through the common base just to give the reference back; nothing
    // specific to the three interfaces is called.
    static_cast<oru::IObject*>(out)->Release();
  }
  locator->Clear();
}

}  // namespace
}  // namespace oru_host

namespace oru_host {
namespace {

oru::objptr_t<ITaskManagerFacade> ServedFacade(ServiceLocator& locator) {
  void* raw = nullptr;
  // A failed lookup is only recorded, as ASSERT macros cannot be used in a function that returns a
  // value. Callers therefore check the pointer before using it.
  EXPECT_EQ(locator.GetInterface(ITaskManagerFacade::iid, 0, &raw), 0);
  return oru::objptr_t<ITaskManagerFacade>(static_cast<ITaskManagerFacade*>(raw));
}

TEST_F(UpdateComponentsTest, TheTaskManagerFacadeAnswersTheTaskOfAProfileFromItsTable) {
  ASSERT_EQ(RegisterUpdateComponents(*locator, components), 0);
  components.task_manager.SetTaskId(u"Updater", 7);
  components.task_manager.SetTaskId(u"RollbackUpdate", 9);
  const auto facade = ServedFacade(*locator);
  ASSERT_TRUE(facade);
  const struct {
    const char16_t* profile;
    oru::result_t expected;
    uint32_t id;
  } cases[] = {
      {u"Updater", oru::sOk, 7},
      {u"RollbackUpdate", oru::sOk, 9},
      {u"updater", static_cast<oru::result_t>(0x8000004C), 0},  // exact names only
      {u"", static_cast<oru::result_t>(0x8000004C), 0},
  };
  for (const auto& c : cases) {
    // Starts at 0 in each round, so an id from the row before cannot pass for an answer to an
    // unknown name.
    uint32_t id = 0;
    EXPECT_EQ(facade->GetTaskId(c.profile, &id), c.expected);
    EXPECT_EQ(id, c.id);
  }
  uint32_t id = 0;
  EXPECT_EQ(facade->GetTaskId(nullptr, &id), oru::eInvalidArgument);
  EXPECT_EQ(facade->GetTaskId(u"Updater", nullptr), oru::eInvalidArgument);
}

TEST_F(UpdateComponentsTest, TheTaskManagerFacadeFailsOnDemandAndAnswersAgainAfterwards) {
  ASSERT_EQ(RegisterUpdateComponents(*locator, components), 0);
  components.task_manager.SetTaskId(u"Updater", 7);
  components.task_manager.SetTaskConfig(u"Updater", u"Bases update", {1, 2, 3, 4});
  const auto facade = ServedFacade(*locator);
  ASSERT_TRUE(facade);
  // From here on every facade call in this test answers this code, even for a task in the table,
  // until Fail is given sOk.
  components.task_manager.Fail(static_cast<oru::result_t>(0x80000062));
  uint32_t id = 0;
  EXPECT_EQ(facade->GetTaskId(u"Updater", &id), static_cast<oru::result_t>(0x80000062));
  TaskConfiguration config;
  EXPECT_EQ(facade->GetTaskConfig(u"Updater", &config), static_cast<oru::result_t>(0x80000062));
  components.task_manager.Fail(oru::sOk);
  EXPECT_EQ(facade->GetTaskId(u"Updater", &id), oru::sOk);
  // The table itself was untouched by the forced failure, so the id needs no second setup.
  EXPECT_EQ(id, 7u);
  ASSERT_EQ(facade->GetTaskConfig(u"Updater", &config), oru::sOk);
  EXPECT_EQ(std::u16string(config.name.c_str()), u"Updater");
  EXPECT_EQ(std::u16string(config.description.c_str()), u"Bases update");
  EXPECT_EQ(config.values[3], 4u);
  EXPECT_EQ(facade->GetTaskConfig(u"Other", &config), static_cast<oru::result_t>(0x8000004C));
}


TEST_F(UpdateComponentsTest, TheTaskManagerFacadeKeepsTheOnDemandPartsItsOptionsName) {
  ASSERT_EQ(RegisterUpdateComponents(*locator, components), 0);
  const auto facade = ServedFacade(*locator);
  ASSERT_TRUE(facade);
  // Declared before the config, whose schedule is cloned with this allocator, so it is still there
  // when the config is destroyed.
  oru::test::CountingAllocator heap;
  OnDemandTaskConfig config;
  AutoUpdateSettings schedule;
  schedule.successPeriod = 60;
  config.schedule.clone_from(schedule, &heap);
  config.account.userName = oru::string16_t(u"bob");
  config.account.password = oru::string16_t(u"secret");
  const struct {
    const char16_t* task;
    uint32_t options;
    bool schedule;
    // In options, bit 2 selects the schedule and bit 4 the account; 6 is both together.
    const char16_t* user;
  } cases[] = {{u"Scan_Schedule", 2, true, u""}, {u"Scan_Account", 4, false, u"bob"}, {u"Scan_Both", 6, true, u"bob"}};
  for (const auto& c : cases) {
    // The config carries a schedule and an account in every round, and only the options change. A
    // part missing from the kept copy was thus left out because of its bit.
    config.options = c.options;
    ASSERT_EQ(facade->SetOnDemandTaskConfig(c.task, &config), oru::sOk);
    TaskManagerFacade::OnDemandConfig kept;
    ASSERT_TRUE(components.task_manager.OnDemandConfigOf(c.task, &kept));
    EXPECT_EQ(kept.options, c.options);
    EXPECT_EQ(!kept.schedule.empty(), c.schedule);
    if (c.schedule) {
      EXPECT_EQ(kept.schedule.get<AutoUpdateSettings>()->successPeriod, 60u);
    }
    EXPECT_EQ(kept.user_name, c.user);
    // For options 6, 6 & 4 is 4, so a password is reported; for 2 the result is 0.
    EXPECT_EQ(kept.has_password, (c.options & 4) != 0) << "the password itself is not kept";
  }
  EXPECT_FALSE(components.task_manager.OnDemandConfigOf(u"Other", nullptr));
  EXPECT_EQ(facade->SetOnDemandTaskConfig(nullptr, &config), oru::eInvalidArgument);
  EXPECT_EQ(facade->SetOnDemandTaskConfig(u"Scan_Schedule", nullptr), oru::eInvalidArgument);
  components.task_manager.Fail(static_cast<oru::result_t>(0x80000062));
  EXPECT_EQ(facade->SetOnDemandTaskConfig(u"Scan_New", &config), static_cast<oru::result_t>(0x80000062));
  components.task_manager.Fail(oru::sOk);
  // A call that was made to fail must not leave a half-kept config behind.
  EXPECT_FALSE(components.task_manager.OnDemandConfigOf(u"Scan_New", nullptr));
}

}  // namespace
}  // namespace oru_host
