#include "belvok_host/task_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "belvok_host/profile_store.h"
#include "core/public/bl_settings.h"
#include "doubles/counting_allocator.h"
#include "doubles/failing_vfs.h"
#include "doubles/temp_folder.h"
#include "updates/public/task_configuration.h"
#include "oru_host/security/password_protection_settings.h"
#include "runtime/belvok_root.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "vpn/public/product_auto_start.h"

namespace belvok_host {
namespace {

using Table = BelvokRoot::Table;

uintptr_t W(const void* p) { return reinterpret_cast<uintptr_t>(p); }

oru::result_t GetTaskManager(BelvokRoot& root, ITaskManager** out) {
  auto op = belvok::ObjectOperation<belvok::GetTaskManagerOp>(root.Object(), belvok::kOpGetTaskManager);
  return op(root.Object(), out);
}

oru::objptr_t<ITaskManager> TaskManagerOf(BelvokRoot& root) {
  ITaskManager* out = nullptr;
  EXPECT_EQ(GetTaskManager(root, &out), 0);
  return oru::objptr_t<ITaskManager>(out);
}

// The calls of objects other than the root itself.
std::vector<BelvokRoot::Call> ObjectCalls(const BelvokRoot& root) {
  std::vector<BelvokRoot::Call> calls;
  for (auto& call : root.Calls(Table::Object)) {
    if (call.op != belvok::kOpGetTaskManager) calls.push_back(call);
  }
  return calls;
}

TEST(TaskManagerTest, RootOperation46HandsOutOneTaskManagerWithAReferenceEachTime) {
  BelvokRoot root;
  auto first = TaskManagerOf(root);
  auto second = TaskManagerOf(root);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  // Not the framework's own task-manager object of the core.
  EXPECT_NE(static_cast<void*>(first.get()), static_cast<void*>(root.TaskManagerObject().Ref()));
  EXPECT_EQ(GetTaskManager(root, nullptr), oru::eInvalidArgument);
  const auto calls = root.Calls(Table::Object);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, 46u);
  EXPECT_EQ(calls[0].self, root.Object());
  // An injected failure answers first and hands out nothing.
  root.FailOperation(Table::Object, 46, 0x800000C5);
  ITaskManager* none = nullptr;
  EXPECT_EQ(GetTaskManager(root, &none), static_cast<oru::result_t>(0x800000C5));
  EXPECT_EQ(none, nullptr);
}

TEST(TaskManagerTest, CallsAreRecordedWithTheirArgumentsAndAnswerTheInjectedCode) {
  BelvokRoot root;
  auto tm = TaskManagerOf(root);
  int record = 7;
  const char* const kProtection = "Protection";
  tm_profile::ProfileNames names;
  struct Case {
    uint32_t slot;
    std::function<oru::result_t(ITaskManager*)> call;
    std::vector<uintptr_t> args;
  };
  const Case cases[] = {
      {3, [](ITaskManager* t) { return t->Operation3(); }, {}},
      {4, [](ITaskManager* t) { return t->Operation4(); }, {}},
      {5, [](ITaskManager* t) { return t->Operation5(1); }, {1}},
      {6, [&](ITaskManager* t) { return t->Operation6(W(kProtection), W(&record)); }, {W(kProtection), W(&record)}},
      {7, [&](ITaskManager* t) { return t->Operation7(1, W(&names)); }, {1, W(&names)}},
      {11, [&](ITaskManager* t) { return t->Operation11(&record, 2); }, {W(&record), 2}},
      {12, [](ITaskManager* t) { return t->Operation12(1, 2, 3); }, {1, 2, 3}},
      {13, [&](ITaskManager* t) { return t->Operation13(&record, 2, 3); }, {W(&record), 2, 3}},
      {14, [&](ITaskManager* t) { return t->Operation14(&record, 2); }, {W(&record), 2}},
      {15, [&](ITaskManager* t) { return t->Operation15(&record); }, {W(&record)}},
      {16, [&](ITaskManager* t) { return t->Operation16(&record); }, {W(&record)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    root.ClearCalls();
    EXPECT_EQ(c.call(tm.get()), 0);
    root.FailOperation(Table::Object, c.slot, 0xA6410005);
    EXPECT_EQ(c.call(tm.get()), static_cast<oru::result_t>(0xA6410005));
    root.FailOperation(Table::Object, c.slot, 0);
    const auto calls = ObjectCalls(root);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, c.slot);
    EXPECT_EQ(calls[0].self, tm.get());
    EXPECT_EQ(calls[0].args, c.args);
  }
}

TEST(TaskManagerTest, ObjectsComeFromSlots8To10AndSubObjectsFromTheirSlots12And13) {
  BelvokRoot root;
  root.Profiles().Add({.name = "Protection"});
  auto tm = TaskManagerOf(root);
  int record = 7;
  ITmObject* profile = nullptr;
  ITmObject* from9 = nullptr;
  ITmObject* from10 = nullptr;
  ASSERT_EQ(tm->Operation8("Protection", &profile), 0);
  ASSERT_EQ(tm->Operation9(&record, 1, 2, 3, &from9), 0);
  ASSERT_EQ(tm->Operation10(&record, 1, 2, 3, &from10), 0);
  const oru::objptr_t<ITmObject> objects[] = {oru::objptr_t<ITmObject>(profile), oru::objptr_t<ITmObject>(from9),
                                              oru::objptr_t<ITmObject>(from10)};
  ASSERT_NE(profile, nullptr);
  EXPECT_NE(profile, from9);
  EXPECT_NE(from9, from10);
  void* answered = nullptr;
  ASSERT_EQ(profile->QueryInterface(ITmObject::iid, &answered), 0);
  static_cast<ITmObject*>(answered)->Release();

  root.ClearCalls();
  ITmSubObject* from12 = nullptr;
  ITmSubObject* from13 = nullptr;
  ASSERT_EQ(profile->Operation12(4, 5, &from12), 0);
  ASSERT_EQ(profile->Operation13(&from13), 0);
  const oru::objptr_t<ITmSubObject> hold12(from12);
  const oru::objptr_t<ITmSubObject> hold13(from13);
  ASSERT_NE(from12, nullptr);
  EXPECT_NE(from12, from13);
  EXPECT_EQ(from12->Operation9(&record, 2, 3, 4), 0);
  EXPECT_EQ(profile->Operation4(&record, 2, 3, 4), 0);
  const auto calls = ObjectCalls(root);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].op, 12u);
  EXPECT_EQ(calls[0].self, profile);
  EXPECT_EQ(calls[0].args[0], 4u);
  EXPECT_EQ(calls[1].op, 13u);
  EXPECT_EQ(calls[2].op, 9u);
  EXPECT_EQ(calls[2].self, from12);
  EXPECT_EQ(calls[2].args, (std::vector<uintptr_t>{W(&record), 2, 3, 4}));
  EXPECT_EQ(calls[3].self, profile);

  // A refused or misdirected call hands out nothing.
  root.FailOperation(Table::Object, 13, 0xA6410005);
  ITmSubObject* none = nullptr;
  EXPECT_EQ(profile->Operation13(&none), static_cast<oru::result_t>(0xA6410005));
  EXPECT_EQ(none, nullptr);
  root.FailOperation(Table::Object, 13, 0);
  EXPECT_EQ(profile->Operation13(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(tm->Operation8("Protection", nullptr), oru::eInvalidArgument);
}

TEST(TaskManagerTest, Slot7ListsTheProfileTableAndSlot8OpensOneOfIt) {
  BelvokRoot root;
  root.Profiles().Add({.name = "Protection"});
  root.Profiles().Add({.name = "Updater"});
  root.Profiles().Add({.name = "Scan_Objects$0001"});
  auto tm = TaskManagerOf(root);

  tm_profile::ProfileNames names;
  names.push_back(oru::string8_t("stale"));
  ASSERT_EQ(tm_profile::GetProfileNames(*tm, 0, &names), 0);
  std::vector<std::string> listed;
  for (const oru::string8_t& name : names) listed.emplace_back(name.data(), name.size());
  EXPECT_EQ(listed, (std::vector<std::string>{"Protection", "Updater", "Scan_Objects$0001"}));
  EXPECT_EQ(tm->Operation7(0, 0), oru::eInvalidArgument);
  root.Profiles().FailNames(oru::eAccessDenied);
  EXPECT_EQ(tm_profile::GetProfileNames(*tm, 0, &names), oru::eAccessDenied);
  EXPECT_EQ(names.size(), 3u) << "a refused listing leaves the list";
  root.Profiles().FailNames(0);

  oru::objptr_t<ITmObject> profile;
  EXPECT_EQ(tm_profile::GetProfile(*tm, "updater", profile.put()), 0) << "names ignore ASCII case";
  EXPECT_TRUE(profile);
  ITmObject* none = nullptr;
  EXPECT_EQ(tm_profile::GetProfile(*tm, "Unknown", &none), oru::eNotFound);
  EXPECT_EQ(tm_profile::GetProfile(*tm, nullptr, &none), oru::eInvalidArgument);
  root.Profiles().FailOperation("Updater", ProfileOp::kOpen, oru::eAccessDenied);
  EXPECT_EQ(tm_profile::GetProfile(*tm, "Updater", &none), oru::eAccessDenied);
  EXPECT_EQ(none, nullptr);
}

TEST(TaskManagerTest, AProfileAnswersFromItsRowOfTheTable) {
  BelvokRoot root;
  root.Profiles().Add({.name = "Protection", .components = "Core;av", .enabled = false, .run_state = 3});
  root.Profiles().Add({.name = "Updater"});
  auto tm = TaskManagerOf(root);
  oru::objptr_t<ITmObject> protection;
  oru::objptr_t<ITmObject> updater;
  ASSERT_EQ(tm_profile::GetProfile(*tm, "Protection", protection.put()), 0);
  ASSERT_EQ(tm_profile::GetProfile(*tm, "Updater", updater.put()), 0);

  tm_profile::ProfileInfo info{7};
  EXPECT_EQ(tm_profile::GetInfo(*protection, 1, &info), 0);
  EXPECT_EQ(info.enabled, 0u);
  EXPECT_EQ(tm_profile::GetInfo(*updater, 1, &info), 0);
  EXPECT_EQ(info.enabled, 1u);
  EXPECT_EQ(tm_profile::GetInfo(*updater, 2, &info), oru::eInvalidArgument);

  oru::string8_t text("old");
  EXPECT_EQ(tm_profile::GetProperty(*protection, "components", &text), 0);
  EXPECT_EQ(text.view(), "Core;av");
  EXPECT_EQ(tm_profile::GetProperty(*updater, "components", &text), oru::eNotFound);
  EXPECT_EQ(tm_profile::GetProperty(*protection, "other", &text), oru::eNotFound);
  EXPECT_EQ(text.view(), "Core;av");

  oru::objptr_t<ITmSubObject> runtime;
  ASSERT_EQ(tm_profile::GetRuntime(*protection, 1, 0, runtime.put()), 0);
  tm_profile::RuntimeState state{9, 9};
  EXPECT_EQ(tm_profile::GetRuntimeState(*runtime, &state), 0);
  EXPECT_EQ(state.run_state, 3u);
  root.Profiles().SetRunState("Protection", 1);
  EXPECT_EQ(tm_profile::GetRuntimeState(*runtime, &state), 0);
  EXPECT_EQ(state.run_state, 1u) << "the row as it is now";

  oru::objptr_t<ITmSubObject> control;
  ASSERT_EQ(tm_profile::GetControl(*protection, control.put()), 0);
  tm_profile::ControlRequest request{2, 0, 0};
  EXPECT_EQ(tm_profile::Control(*control, &request), 0);
  const auto requests = root.Profiles().Find("Protection")->control_requests;
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, 2u);
  // The control takes no state question, the runtime no request.
  EXPECT_EQ(tm_profile::GetRuntimeState(*control, &state), 0);
  EXPECT_EQ(tm_profile::Control(*runtime, &request), 0);
  EXPECT_EQ(root.Profiles().Find("Protection")->control_requests.size(), 1u);
  EXPECT_EQ(state.run_state, 1u);

  // The calls are recorded as every other.
  const auto calls = ObjectCalls(root);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().op, 5u);
  EXPECT_EQ(calls.back().self, runtime.get());
  EXPECT_EQ(calls.back().args[0], W(&request));

  // A profile gone from the table answers 0x8000004C.
  root.Profiles().Remove("Updater");
  EXPECT_EQ(tm_profile::GetInfo(*updater, 1, &info), oru::eNotFound);
}

TEST(TaskManagerTest, EachProfileOperationFailsOnDemand) {
  const struct {
    ProfileOp op;
    std::function<oru::result_t(ITmObject&)> call;
  } cases[] = {
      {ProfileOp::kGetInfo,
       [](ITmObject& p) {
         tm_profile::ProfileInfo info{};
         return tm_profile::GetInfo(p, 1, &info);
       }},
      {ProfileOp::kGetProperty,
       [](ITmObject& p) {
         oru::string8_t text;
         return tm_profile::GetProperty(p, "components", &text);
       }},
      {ProfileOp::kGetRuntime,
       [](ITmObject& p) {
         oru::objptr_t<ITmSubObject> runtime;
         return tm_profile::GetRuntime(p, 1, 0, runtime.put());
       }},
      {ProfileOp::kGetRuntimeState,
       [](ITmObject& p) {
         oru::objptr_t<ITmSubObject> runtime;
         EXPECT_EQ(tm_profile::GetRuntime(p, 1, 0, runtime.put()), 0);
         tm_profile::RuntimeState state{};
         return tm_profile::GetRuntimeState(*runtime, &state);
       }},
      {ProfileOp::kGetControl,
       [](ITmObject& p) {
         oru::objptr_t<ITmSubObject> control;
         return tm_profile::GetControl(p, control.put());
       }},
      {ProfileOp::kControl,
       [](ITmObject& p) {
         oru::objptr_t<ITmSubObject> control;
         EXPECT_EQ(tm_profile::GetControl(p, control.put()), 0);
         tm_profile::ControlRequest request{2, 0, 0};
         return tm_profile::Control(*control, &request);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.op));
    BelvokRoot root;
    root.Profiles().Add({.name = "Protection", .components = "av"});
    auto tm = TaskManagerOf(root);
    oru::objptr_t<ITmObject> profile;
    ASSERT_EQ(tm_profile::GetProfile(*tm, "Protection", profile.put()), 0);
    EXPECT_EQ(c.call(*profile), 0);
    root.Profiles().FailOperation("Protection", c.op, static_cast<oru::result_t>(0xA6410005));
    EXPECT_EQ(c.call(*profile), static_cast<oru::result_t>(0xA6410005));
    EXPECT_TRUE(root.Profiles().Find("Protection")->control_requests.size() <= 1u);
  }
}

TEST(TaskManagerTest, ObjectsHeldPastTheirRootAnswerWithoutRecording) {
  oru::objptr_t<ITaskManager> tm;
  oru::objptr_t<ITmObject> profile;
  {
    auto root = std::make_unique<BelvokRoot>();
    root->Profiles().Add({.name = "Protection"});
    tm = TaskManagerOf(*root);
    ASSERT_EQ(tm->Operation8("Protection", profile.put()), 0);
  }
  EXPECT_EQ(tm->Operation15(nullptr), 0);
  ITmSubObject* sub = nullptr;
  ASSERT_EQ(profile->Operation13(&sub), 0);
  const oru::objptr_t<ITmSubObject> hold(sub);
  EXPECT_EQ(sub->Operation3(0, 0, 0, 0), 0);
}

// The settings of "Product" carry the host's password protection; other
// profiles' are left alone.
TEST(TaskManagerTest, Slot6FillsTheProductSettingsFromTheHostsPasswordProtection) {
  BelvokRoot root;
  bv_oru::SetBelvokRoot(root.Object());
  {
    auto tm = TaskManagerOf(root);
    oru_host::PasswordProtectionSettings source;
    source.protected_areas = 0x100;
    source.password_hash = u"HASH";
    source.salt = u"salt";
    source.login = u"admin";
    source.principals = {{u"S-1-5-32-545", 0x1}, {u"S-1-5-21-1-2-3-1001", 0x101}};
    oru_host::SetPasswordProtectionSettings(source);
    auto text = [](const cStringObj& s) { return std::u16string(s.data == nullptr ? u"" : s.data, s.length); };

    cBLSettings settings;
    ASSERT_EQ(tm_profile::GetProfileSettings(*tm, "Product", &settings), 0);
    const cPasswordProtectionSettings& filled = settings.passwordProtection;
    EXPECT_EQ(filled.protectedAreas, 0x100u);
    EXPECT_EQ(text(filled.passwordHash), u"HASH");
    EXPECT_EQ(text(filled.salt), u"salt");
    EXPECT_EQ(text(filled.login), u"admin");
    ASSERT_EQ(filled.principals.size(), 2u);
    EXPECT_EQ(text(filled.principals[1].principal), u"S-1-5-21-1-2-3-1001");
    EXPECT_EQ(filled.principals[1].allowedAreas, 0x101u);

    cBLSettings other;
    ASSERT_EQ(tm_profile::GetProfileSettings(*tm, "Protection", &other), 0);
    EXPECT_EQ(other.passwordProtection.login.length, 0u);
    EXPECT_EQ(other.passwordProtection.protectedAreas, 0x8000D10Fu);

    root.FailOperation(Table::Object, 6, 0x8000D002);
    cBLSettings refused;
    EXPECT_EQ(tm_profile::GetProfileSettings(*tm, "Product", &refused), static_cast<oru::result_t>(0x8000D002));
    EXPECT_EQ(refused.passwordProtection.login.length, 0u);
    root.FailOperation(Table::Object, 6, 0);
    EXPECT_EQ(tm->Operation6(0, 0), oru::eInvalidArgument);

    oru_host::ResetPasswordProtectionSettings();
    cBLSettings none;
    ASSERT_EQ(tm_profile::GetProfileSettings(*tm, "product", &none), 0);
    EXPECT_EQ(none.passwordProtection.login.length, 0u) << "the service's default: no password";
  }
  bv_oru::SetBelvokRoot(nullptr);
}

}  // namespace
}  // namespace belvok_host

namespace belvok_host {
namespace {

using ScheduleOp = uintptr_t (*)(belvok::ObjectRef*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);

oru::result_t CallSchedule(BelvokRoot& root, uint32_t slot, const char* name, void* record) {
  auto op = belvok::ObjectOperation<ScheduleOp>(root.TaskManagerObject().Ref(), slot);
  return static_cast<oru::result_t>(
      static_cast<uint32_t>(op(root.TaskManagerObject().Ref(), W(name), W(record), 0, 0, 0, 0)));
}

TEST(TaskManagerTest, TheFrameworkObjectReadsAndWritesAProfilesSchedule) {
  BelvokRoot root;
  TaskProfile updater{.name = "Updater"};
  updater.schedule.info.scheduleMode = 2;
  updater.schedule.info.words15[7] = 1;
  root.Profiles().Add(std::move(updater));

  cProfileInfo read;
  ASSERT_EQ(CallSchedule(root, 2, "updater", &read), 0);
  EXPECT_EQ(read.scheduleMode, 2u);
  EXPECT_EQ(read.words15[7], 1u);

  read.scheduleType = 4;
  read.words15[8] ^= 4u;
  ASSERT_EQ(CallSchedule(root, 3, "Updater", &read), 0);
  const auto profile = root.Profiles().Find("Updater");
  ASSERT_TRUE(profile.has_value());
  const cProfileInfo& stored = profile->schedule.info;
  EXPECT_EQ(stored.scheduleType, 4u);
  EXPECT_EQ(stored.words15[8], 4u);
  EXPECT_EQ(root.TaskManagerObject().CallCount(3), 1u);
}

TEST(TaskManagerTest, TheProductProfileCarriesTheAutoStartWordOfItsSettings) {
  BelvokRoot root;
  bv_oru::SetBelvokRoot(root.Object());
  root.Profiles().Add({.name = "Product"});
  {
    cBLSettings read;
    vpn::ProductAutoStartWord(read) = 7;
    EXPECT_EQ(CallSchedule(root, 2, "Product", &read), 0);
    EXPECT_EQ(vpn::ProductAutoStartWord(read), 1u) << "on until written";
    cBLSettings written;
    vpn::ProductAutoStartWord(written) = 0;
    EXPECT_EQ(CallSchedule(root, 3, "Product", &written), 0);
    EXPECT_EQ(root.Profiles().Find("Product")->product_auto_start, 0u);
    EXPECT_EQ(CallSchedule(root, 2, "Product", &read), 0);
    EXPECT_EQ(vpn::ProductAutoStartWord(read), 0u);
    EXPECT_EQ(CallSchedule(root, 3, "Missing", &written), oru::eNotFound);
  }
  bv_oru::SetBelvokRoot(nullptr);
}

TEST(TaskManagerTest, TheProductProfileCarriesTheInitModeOfItsSettings) {
  BelvokRoot root;
  bv_oru::SetBelvokRoot(root.Object());
  root.Profiles().Add({.name = "Product", .product_init_mode = 0x41});
  {
    cBLSettings read;
    EXPECT_EQ(CallSchedule(root, 2, "Product", &read), 0);
    EXPECT_EQ(read.InitMode, 0x41u) << "as the installer left it";
    cBLSettings written;
    written.InitMode = 0;
    EXPECT_EQ(CallSchedule(root, 3, "Product", &written), 0);
    EXPECT_EQ(root.Profiles().Find("Product")->product_init_mode, 0u);
    read.InitMode = 5;
    EXPECT_EQ(CallSchedule(root, 2, "Product", &read), 0);
    EXPECT_EQ(read.InitMode, 0u);
  }
  bv_oru::SetBelvokRoot(nullptr);
}

// A schedule written while the disk is full is not answered as done: the
// call answers the storage's error and the profile keeps its schedule, in
// the table and in the registry.
TEST(TaskManagerTest, AScheduleTheStorageRefusesIsAnsweredWithItsErrorAndChangesNothing) {
  oru::test::TempFolder folder;
  oru::test::FailingVfs vfs;
  const auto registry = win32::SqliteRegistry::Open(folder.path());
  ASSERT_TRUE(registry);
  BelvokRoot root;
  TaskProfile updater{.name = "Updater"};
  updater.schedule.info.scheduleMode = 2;
  root.Profiles().Add(std::move(updater));
  ProfileStore store(registry, u"Software\\Test");
  ASSERT_TRUE(store.Save(root.Profiles()));
  store.KeepSaved(root.Profiles());
  cProfileInfo info;
  ASSERT_EQ(CallSchedule(root, 2, "Updater", &info), 0);
  info.scheduleMode = 1;
  vfs.FailFromWrite(1);
  EXPECT_EQ(CallSchedule(root, 3, "Updater", &info), oru::MakeResult(0x80000062)) << "no space left";
  EXPECT_EQ(root.Profiles().Find("Updater")->schedule.info.scheduleMode, 2u);
  EXPECT_EQ(store.LastError(), win32::SqliteRegistry::kErrorDiskFull);
  vfs.FailFromWrite(0);
  ProfileTable kept;
  ASSERT_TRUE(ProfileStore(registry, u"Software\\Test").Load(kept));
  EXPECT_EQ(kept.Find("Updater")->schedule.info.scheduleMode, 2u);
  // With space again, the same call is kept.
  EXPECT_EQ(CallSchedule(root, 3, "Updater", &info), 0);
  EXPECT_EQ(root.Profiles().Find("Updater")->schedule.info.scheduleMode, 1u);
  store.StopKeeping();
}

TEST(TaskManagerTest, TheFrameworkObjectsScheduleOperationsRefuseBadCalls) {
  BelvokRoot root;
  root.Profiles().Add({.name = "Updater"});
  root.Profiles().Add({.name = "Broken", .failures = {{ProfileOp::kReadSchedule, oru::eAccessDenied},
                                                      {ProfileOp::kWriteSchedule, oru::eNotFound}}});
  cProfileInfo info;
  cProfileRunAs other;
  struct Case {
    uint32_t slot;
    const char* name;
    void* record;
    oru::result_t expected;
  };
  const Case cases[] = {
      {2, nullptr, &info, oru::eInvalidArgument}, {3, "Updater", nullptr, oru::eInvalidArgument},
      {2, "Updater", &other, oru::eInvalidType},  {3, "Updater", &other, oru::eInvalidType},
      {2, "Missing", &info, oru::eNotFound},      {3, "Missing", &info, oru::eNotFound},
      {2, "Broken", &info, oru::eAccessDenied},   {3, "Broken", &info, oru::eNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallSchedule(root, c.slot, c.name, c.record), c.expected) << c.slot << " " << (c.name ? c.name : "null");
  }
}

}  // namespace
}  // namespace belvok_host

namespace belvok_host {
namespace {

TEST(TaskManagerTest, TheFrameworkObjectReadsAProfilesWholeConfiguration) {
  BelvokRoot root;
  TaskProfile updater{.name = "Updater", .enabled = false, .level = 3};
  updater.schedule.info.scheduleMode = 2;
  root.Profiles().Add(std::move(updater));
  root.Profiles().Add({.name = "Broken", .failures = {{ProfileOp::kReadSchedule, oru::eAccessDenied}}});
  cProfileConfig config;
  config.enabled = 1;
  ASSERT_EQ(CallSchedule(root, 2, "UPDATER", &config), 0);
  EXPECT_EQ(config.enabled, 0u);
  EXPECT_EQ(config.level, 3u);
  EXPECT_EQ(config.schedule.scheduleMode, 2u);
  EXPECT_EQ(CallSchedule(root, 2, "Broken", &config), oru::eAccessDenied);
  EXPECT_EQ(CallSchedule(root, 2, "Missing", &config), oru::eNotFound);
  // Written back whole: state, level and schedule; a record of another kind
  // is refused.
  config.enabled = 1;
  config.level = 5;
  config.schedule.scheduleMode = 4;
  ASSERT_EQ(CallSchedule(root, 3, "Updater", &config), 0);
  const auto stored = root.Profiles().Find("Updater");
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->enabled);
  EXPECT_EQ(stored->level, 5u);
  EXPECT_EQ(stored->schedule.info.scheduleMode, 4u);
  cProfileBase base;
  EXPECT_EQ(CallSchedule(root, 3, "Updater", &base), oru::eInvalidType);
}

}  // namespace
}  // namespace belvok_host

namespace belvok_host {
namespace {

oru::result_t CallTaskSettings(BelvokRoot& root, uint32_t task_id, const cSerializable* settings) {
  using Op = uintptr_t (*)(belvok::ObjectRef*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  auto op = belvok::ObjectOperation<Op>(root.TaskManagerObject().Ref(), 17);
  return static_cast<oru::result_t>(
      static_cast<uint32_t>(op(root.TaskManagerObject().Ref(), task_id, W(settings), 0, 0, 0, 0)));
}

TEST(TaskManagerTest, Slot17KeepsEachTasksNewSettingsAndShowsTheRecordWhileItRuns) {
  BelvokRoot root;
  std::vector<uint32_t> seen_modes;
  root.Profiles().SetTaskSettingsInspector([&](uint32_t task_id, const cSerializable& settings) {
    EXPECT_EQ(task_id, 5u);
    ASSERT_TRUE(settings.IsBasedOn(cProfileInfo::eIID));
    seen_modes.push_back(static_cast<const cProfileInfo&>(settings).scheduleMode);
  });
  cProfileInfo settings;
  settings.scheduleMode = 2;
  ASSERT_EQ(CallTaskSettings(root, 5, &settings), 0);
  EXPECT_EQ(seen_modes, std::vector<uint32_t>{2});
  const auto requests = root.Profiles().TaskSettingsRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].task_id, 5u);
  EXPECT_EQ(requests[0].ser_id, cProfileInfo::eIID);
  EXPECT_EQ(root.TaskManagerObject().CallCount(17), 1u);
}

TEST(TaskManagerTest, Slot17RefusesNoSettingsAndFailsOnDemandWithoutKeepingTheCall) {
  BelvokRoot root;
  EXPECT_EQ(CallTaskSettings(root, 5, nullptr), oru::eInvalidArgument);
  root.Profiles().FailTaskSettings(static_cast<oru::result_t>(0x80000062));
  cProfileInfo settings;
  EXPECT_EQ(CallTaskSettings(root, 5, &settings), static_cast<oru::result_t>(0x80000062));
  EXPECT_TRUE(root.Profiles().TaskSettingsRequests().empty());
  root.Profiles().FailTaskSettings(0);
  EXPECT_EQ(CallTaskSettings(root, 6, &settings), 0);
  ASSERT_EQ(root.Profiles().TaskSettingsRequests().size(), 1u);
  EXPECT_EQ(root.Profiles().TaskSettingsRequests()[0].task_id, 6u);
}

}  // namespace
}  // namespace belvok_host

namespace belvok_host {
namespace {

// Records on the root heap need the process's root for as long as they live.
class ScopedProcessRoot {
 public:
  explicit ScopedProcessRoot(BelvokRoot& root) { bv_oru::SetBelvokRoot(root.Object()); }
  ~ScopedProcessRoot() { bv_oru::SetBelvokRoot(nullptr); }
};

std::u16string Text(const cStringObj& text) {
  return text.data != nullptr ? std::u16string(text.data, text.length) : std::u16string();
}

TEST(TaskManagerTest, AProfileTreeIsReadWithFlagsStateTimesAndChildrenFromTheTable) {
  BelvokRoot root;
  ScopedProcessRoot process_root(root);
  TaskProfile product{.name = "Product"};
  product.state = 0x004000F0;
  product.flags[0] = 1;
  product.flags[1] = 2;
  product.state_time = 1700000000;
  product.children = {"Updater", "Missing", "Protection"};
  TaskProfile updater{.name = "Updater"};
  updater.state = 0xA0;
  updater.state_time = 5;
  updater.children = {"Product"};  // a cycle ends at the depth limit
  root.Profiles().Add(std::move(product));
  root.Profiles().Add(std::move(updater));
  root.Profiles().Add(TaskProfile{.name = "Protection"});
  {
    cProfileEx read;
    ASSERT_EQ(CallSchedule(root, 2, "product", &read), 0);
    EXPECT_EQ(read.state, 0x004000F0u);
    EXPECT_EQ(read.m_value1, 1u);
    EXPECT_EQ(read.m_value2, 2u);
    EXPECT_EQ(read.m_time, 1700000000);
    ASSERT_EQ(read.m_children.m_items.size(), 2u) << "a name not in the table is skipped";
    const auto& first = static_cast<const cProfileEx&>(*read.m_children.m_items[0].holder.get());
    EXPECT_EQ(Text(first.sName), u"Updater");
    EXPECT_EQ(first.state, 0xA0u);
    EXPECT_EQ(first.m_time, 5);
    const auto& second = static_cast<const cProfileEx&>(*read.m_children.m_items[1].holder.get());
    EXPECT_EQ(Text(second.sName), u"Protection");
    EXPECT_EQ(second.m_children.m_items.size(), 0u);
    uint32_t depth = 2;  // the top and its first child
    const cProfileEx* node = &first;
    while (node->m_children.m_items.size() != 0) {
      node = static_cast<const cProfileEx*>(node->m_children.m_items[0].holder.get());
      ++depth;
    }
    EXPECT_EQ(depth, kMaxProfileTreeDepth);
  }
  root.Profiles().FailOperation("Product", ProfileOp::kReadProfile, static_cast<oru::result_t>(0x80000062));
  cProfileEx failed;
  EXPECT_EQ(CallSchedule(root, 2, "Product", &failed), static_cast<oru::result_t>(0x80000062));
  EXPECT_EQ(failed.m_children.m_items.size(), 0u);
  EXPECT_EQ(failed.m_value1, 0u);
}

// Hands out one record and keeps what it is told.
class ProviderDouble final : public oru::UncountedObjectImpl<ITaskConfigurationProvider> {
 public:
  TaskConfiguration record;
  oru::result_t copy_failure = 0;
  uint32_t result = 0xFF;
  uint32_t word = 0xFF;
  oru::result_t GetConfiguration(TaskConfiguration* configuration) override {
    if (copy_failure != 0) return copy_failure;
    configuration->validity = record.validity;
    configuration->settings = record.settings;
    return 0;
  }
  oru::result_t SetResult(uint32_t r, uint32_t w) override {
    result = r;
    word = w;
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

TEST(TaskManagerTest, AProfileTakesASettingsChangeFromItsProvider) {
  // The table keeps copies made through it: it outlives the root.
  oru::test::CountingAllocator heap;
  BelvokRoot root;
  root.Profiles().Add({.name = "Updater"});
  auto tm = TaskManagerOf(root);
  oru::objptr_t<ITmObject> updater;
  ASSERT_EQ(tm_profile::GetProfile(*tm, "Updater", updater.put()), 0);
  ProviderDouble provider;
  provider.record.validity = 1;
  provider.record.settings.clone_from(AutoUpdateSettings{5, 6, true}, &heap);
  tm_profile::ChangeInitiator initiator;
  initiator.kind = tm_profile::kInitiatorUpgrade;

  oru::objptr_t<ITmSubObject> request;
  ASSERT_EQ(tm_profile::ChangeSettings(*updater, &initiator, 7, &provider, request.put()), 0);
  ASSERT_TRUE(request);
  EXPECT_EQ(tm_profile::WaitRequest(*request, 0xFFFFFFFF), 0);
  EXPECT_EQ(provider.result, 0u);
  EXPECT_EQ(provider.word, 7u);
  const auto changes = root.Profiles().Find("Updater")->settings_changes;
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].initiator_kind, 8u);
  EXPECT_EQ(changes[0].options, 7u);
  EXPECT_EQ(changes[0].configuration.validity, 1u);
  ASSERT_NE(changes[0].configuration.settings.get<AutoUpdateSettings>(), nullptr);
  EXPECT_EQ(changes[0].configuration.settings.get<AutoUpdateSettings>()->failurePeriod, 6u);

  // A provider that cannot copy, a refused change and null arguments hand out no request.
  provider.copy_failure = oru::eOutOfMemory;
  ITmSubObject* none = nullptr;
  EXPECT_EQ(tm_profile::ChangeSettings(*updater, &initiator, 1, &provider, &none), oru::eOutOfMemory);
  provider.copy_failure = 0;
  root.Profiles().FailOperation("Updater", ProfileOp::kChangeSettings, oru::eAccessDenied);
  EXPECT_EQ(tm_profile::ChangeSettings(*updater, &initiator, 1, &provider, &none), oru::eAccessDenied);
  EXPECT_EQ(tm_profile::ChangeSettings(*updater, nullptr, 1, &provider, &none), oru::eInvalidArgument);
  EXPECT_EQ(tm_profile::ChangeSettings(*updater, &initiator, 1, nullptr, &none), oru::eInvalidArgument);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(root.Profiles().Find("Updater")->settings_changes.size(), 1u);
}

}  // namespace
}  // namespace belvok_host

namespace belvok_host {
namespace {

TEST(TaskManagerTest, Slot18GivesTheProfileOfARunningTask) {
  BelvokRoot root;
  root.Profiles().Add({.name = "Scan_Qscan", .task_id = 12});
  root.Profiles().Add({.name = "Idle"});  // no running task: never found by 0
  using Op = uintptr_t (*)(belvok::ObjectRef*, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  const auto call = [&](uint32_t task_id, oru::string8_t* name) {
    auto op = belvok::ObjectOperation<Op>(root.TaskManagerObject().Ref(), belvok::kTmOpGetTaskProfile);
    return static_cast<oru::result_t>(
        static_cast<uint32_t>(op(root.TaskManagerObject().Ref(), task_id, W(name), 0, 0, 0, 0)));
  };
  struct Case {
    uint32_t task_id;
    oru::result_t result;
    const char* name;
  };
  for (const Case c : {Case{12, oru::sOk, "Scan_Qscan"}, Case{13, oru::eNotFound, ""}, Case{0, oru::eNotFound, ""}}) {
    oru::string8_t name;
    EXPECT_EQ(call(c.task_id, &name), c.result) << c.task_id;
    EXPECT_STREQ(name.c_str(), c.name);
  }
  EXPECT_EQ(call(12, nullptr), oru::eInvalidArgument);
}

}  // namespace
}  // namespace belvok_host

namespace belvok_host {
namespace {

TEST(TaskManagerTest, ProfilesAreClonedAndDeleted) {
  BelvokRoot root;
  TaskProfile backup{.name = "Backup"};
  backup.type = "Backup";
  backup.level = 3;
  backup.children = {"Child"};
  root.Profiles().Add(backup);
  root.Profiles().Add(TaskProfile{.name = "Taken"});

  struct Case {
    const char* source;
    const char* target;
    oru::result_t expected;
  };
  const std::vector<Case> cases = {
      {"Backup", "Backup$1", 0},
      {"Backup", "Taken", oru::MakeResult(0x800000D1)},
      {"Missing", "Other", oru::eNotFound},
      {"Backup", "", oru::eInvalidArgument},
      {nullptr, "Other", oru::eInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(CallSchedule(root, 9, c.source, const_cast<char*>(c.target)), c.expected);
  }
  const std::optional<TaskProfile> clone = root.Profiles().Find("Backup$1");
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->type, "Backup");
  EXPECT_EQ(clone->level, 3u);
  EXPECT_EQ(clone->children, std::vector<std::string>{"Child"});
  EXPECT_EQ(root.Profiles().Names().back(), "Backup$1");

  root.Profiles().FailOperation("Backup$1", ProfileOp::kDelete, oru::eAccessDenied);
  EXPECT_EQ(CallSchedule(root, 6, "Backup$1", nullptr), oru::eAccessDenied);
  EXPECT_TRUE(root.Profiles().Find("Backup$1"));
  root.Profiles().FailOperation("Backup", ProfileOp::kClone, oru::eAccessDenied);
  EXPECT_EQ(CallSchedule(root, 9, "Backup", const_cast<char*>("Backup$2")), oru::eAccessDenied);
  EXPECT_FALSE(root.Profiles().Find("Backup$2"));

  EXPECT_EQ(CallSchedule(root, 6, "Taken", nullptr), 0);
  EXPECT_FALSE(root.Profiles().Find("Taken"));
  EXPECT_EQ(CallSchedule(root, 6, "Taken", nullptr), oru::eNotFound);
  EXPECT_EQ(CallSchedule(root, 6, nullptr, nullptr), oru::eInvalidArgument);
}

TEST(TaskManagerTest, AProfileTreeCarriesEachNodesConfigurationAndSettings) {
  BelvokRoot root;
  bv_oru::SetBelvokRoot(root.Object());
  TaskProfile product{.name = "Product"};
  product.children = {"Protection"};
  product.settings_serid = cBLSettings::eIID;
  bool read = false;
  product.settings_reader = [&read](cSerializable* settings) {
    read = settings != nullptr && settings->IsBasedOn(cBLSettings::eIID);
    return oru::sOk;
  };
  TaskProfile protection{.name = "Protection"};
  protection.enabled = false;
  protection.level = 3;
  protection.schedule.info.scheduleMode = 2;
  root.Profiles().Add(product);
  root.Profiles().Add(protection);
  {
    cProfileEx tree;
    ASSERT_EQ(CallSchedule(root, 2, "Product", &tree), 0);
    EXPECT_EQ(tree.m_cfg.enabled, 1u);
    ASSERT_TRUE(tree.m_cfg.settings);
    EXPECT_TRUE(tree.m_cfg.settings->IsBasedOn(cBLSettings::eIID));
    EXPECT_TRUE(read);
    ASSERT_EQ(tree.m_children.m_items.size(), 1u);
    const auto& child = static_cast<const cProfileEx&>(*tree.m_children.m_items[0].holder.get());
    EXPECT_EQ(child.m_cfg.enabled, 0u);
    EXPECT_EQ(child.m_cfg.level, 3u);
    EXPECT_EQ(child.m_cfg.schedule.scheduleMode, 2u);
    EXPECT_FALSE(child.m_cfg.settings);
  }
  bv_oru::SetBelvokRoot(nullptr);
}

}  // namespace
}  // namespace belvok_host
