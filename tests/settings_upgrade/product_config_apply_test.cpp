// The old product's configuration pushed into the new product: on-demand
// schedules and accounts through the task-manager facade, task records
// through their task profiles, service settings through the service manager
// with their dump in the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "contracts/storage/packed_storage.h"
#include "core/public/service_manager.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "doubles/service_manager_double.h"
#include "oru_host/framework/task_manager_facade.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/packed_storage.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "settings_upgrade/oru_settings_operations.h"
#include "settings_upgrade/task_manager_v2_double.h"

// The field names are the point here. Two of the strings and the number have "password" in their
// names, in different case and position, while user is an ordinary field whose value must stay
// readable in a dump. The same structure also stands in for schedules and task settings.
struct UpgradeTestServiceSettings {
  oru::string16_t user;
  oru::string16_t ProxyPassword;
  oru::string16_t emptyPassword;
  uint32_t passwordRetries = 0;
};
// The id given here is repeated in the descriptor below, and the two must agree.
ORU_SER_OBJECT(UpgradeTestServiceSettings, 0x7E57C0F1);
// Each entry names a member and gives its type, offset and size, so a member added to the
// structure needs an entry too. SerEndField closes the table and must stay last.
inline constexpr oru::SerFieldDescriptor kUpgradeTestServiceSettingsFields[] = {
    oru::SerField(oru::ser_type::kString16, "user", 0, ORU_SER_OFFSET_SIZE(UpgradeTestServiceSettings, user)),
    oru::SerField(oru::ser_type::kString16, "ProxyPassword", 0,
                  ORU_SER_OFFSET_SIZE(UpgradeTestServiceSettings, ProxyPassword)),
    oru::SerField(oru::ser_type::kString16, "emptyPassword", 0,
                  ORU_SER_OFFSET_SIZE(UpgradeTestServiceSettings, emptyPassword)),
    oru::SerField(oru::ser_type::kUInt32, "passwordRetries", 0,
                  ORU_SER_OFFSET_SIZE(UpgradeTestServiceSettings, passwordRetries)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kUpgradeTestServiceSettingsDescriptor{
    0x7E57C0F1, "UpgradeTestServiceSettings", static_cast<uint32_t>(sizeof(UpgradeTestServiceSettings)),
    kUpgradeTestServiceSettingsFields, &oru::SerObjDescriptorImpl<UpgradeTestServiceSettings>::kOperations};
// Being constinit, the pointer is set before any dynamic initialisation runs, so code in other
// static initialisers can already use the descriptor.
inline constinit const oru::SerObjDescriptor* const UpgradeTestServiceSettings_SerObjTraits::descriptor =
    &kUpgradeTestServiceSettingsDescriptor;

namespace bl::upgrade {
namespace {

using oru::result_t;

// One recognisable error is used throughout, so a test can see that a failure comes back unchanged
// and can look for its digits in the trace.
constexpr result_t kBroken = oru::MakeResult(0x8000004C);

oru::string16_t S16(std::u16string_view text) { return oru::string16_t(text.data(), text.size()); }
oru::string8_t S8(std::string_view text) { return oru::string8_t(text.data(), static_cast<uint32_t>(text.size())); }

// The old product's configuration, each read failing on demand.
class ProductConfigDouble final : public oru::UncountedObjectImpl<IProductConfig> {
 public:
  struct OnDemand {
    bool schedule = false;
    std::u16string user;
    std::u16string password;
  };
  // A validity of 1 makes the task usable and 0 makes it invalid; settings decides whether a
  // structure is attached.
  struct Task {
    std::string name;
    uint32_t validity = 1;
    bool settings = false;
  };

  // The vector fixes the order in which the tasks are listed, while the maps below only hold what
  // a read of each name returns.
  std::vector<std::u16string> on_demand_names;
  std::map<std::u16string, OnDemand> on_demand;
  std::map<std::u16string, result_t> on_demand_failures;
  std::vector<Task> tasks;
  std::map<std::string, result_t> task_failures;
  std::vector<std::u16string> services;
  std::map<std::u16string, bool> service_has_settings;
  // Affects the service list alone; the task and on-demand lists in this double always succeed.
  result_t list_failure = 0;
  // Must be set before any read that attaches settings, because the clones are made with it. The
  // fixture does so in SetUp.
  oru::IAllocator* allocator = nullptr;
  std::vector<std::u16string> on_demand_read;

  result_t GetServiceList(ProductConfigNameList* names) override {
    if (list_failure != 0) return list_failure;
    for (const auto& name : services) names->push_back(S16(name));
    return 0;
  }
  // The type filter must come in empty, meaning that the code under test asks for every task and
  // does its own selection.
  result_t GetTaskList(const oru::string8_t& type, TaskDescriptorList* list) override {
    EXPECT_TRUE(type.empty());
    for (const Task& task : tasks) list->push_back(TaskDescriptor{S8(task.name), S8("ods")});
    return 0;
  }
  result_t GetTaskConfiguration(const oru::string8_t& name, TaskConfiguration* configuration) override {
    const std::string key(name.data(), name.size());
    // A planned failure wins over the task's record. A name that is in neither place also gives
    // kBroken, so a read of an unlisted task cannot pass as success.
    if (task_failures.count(key) != 0) return task_failures[key];
    for (const Task& task : tasks) {
      if (task.name != key) continue;
      configuration->validity = task.validity;
      configuration->enabled = true;
      configuration->name = S16(u"from-old");
      if (task.settings) {
        UpgradeTestServiceSettings settings;
        settings.passwordRetries = 9;
        configuration->settings.clone_from(settings, allocator);
      }
      return 0;
    }
    return kBroken;
  }
  result_t SetTaskConfiguration(const oru::string8_t&, const TaskConfiguration&) override { return 0; }
  result_t GetServiceConfig(const oru::string16_t& name, oru::anydescrptr_holder_t<>* settings) override {
    const std::u16string key(name.data(), name.size());
    // A service without settings is a success with the holder left as it was, so the caller has to
    // test the holder and not just the result.
    if (!service_has_settings[key]) return 0;
    UpgradeTestServiceSettings value;
    value.user = S16(u"alice");
    value.ProxyPassword = S16(u"x");
    value.passwordRetries = 3;
    settings->clone_from(value, allocator);
    return 0;
  }
  result_t SetServiceConfig(const oru::string16_t&, const oru::anydescrptr_holder_t<>&) override { return 0; }
  result_t GetOnDemandTaskList(const oru::string16_t& type, ProductConfigNameList* names) override {
    EXPECT_TRUE(type.empty());
    for (const auto& name : on_demand_names) names->push_back(S16(name));
    return 0;
  }
  result_t GetOnDemandTaskConfig(const oru::string16_t& name, OnDemandTaskConfig* configuration) override {
    const std::u16string key(name.data(), name.size());
    // Noted before the failure check, so a read that fails is in the list as well.
    on_demand_read.push_back(key);
    if (on_demand_failures.count(key) != 0) return on_demand_failures[key];
    const OnDemand& entry = on_demand[key];
    // The holder is filled only when a schedule is wanted; an empty holder is how the caller
    // learns that there is none.
    if (entry.schedule) {
      UpgradeTestServiceSettings schedule;
      configuration->schedule.clone_from(schedule, allocator);
    }
    configuration->account.userName = S16(entry.user);
    configuration->account.password = S16(entry.password);
    return 0;
  }

 protected:
  // The double is a member of the fixture and not a heap object, so releasing the last reference
  // must not delete it.
  void DeleteThis() override {}
};

// Keeps the names set; a name can be made to fail.
class SettingServiceManager final : public oru::test::ServiceManagerDouble {
 public:
  std::vector<std::u16string> set;
  std::map<std::u16string, result_t> failures;
  result_t SetServiceSettings(const char16_t* name, const oru::anydescrptr_holder_t<>* settings) override {
    EXPECT_FALSE(settings->empty());
    // Recorded before the result is chosen, so the list shows the services that were attempted,
    // including those whose setting fails.
    set.emplace_back(name);
    const auto failure = failures.find(name);
    return failure != failures.end() ? failure->second : 0;
  }
};

class ProductConfigApplyTest : public ::testing::Test {
 protected:
  // Each manager is found through the locator by its interface id, which lets a test take a single
  // one away by providing null for that id. Both trace routes are connected because the code under
  // test writes to either of them.
  void SetUp() override {
    loaded.root.SetHostLocator(&locator);
    loaded.root.SetTraceOutput(1000, [this](uint32_t, std::string_view line) { traces.emplace_back(line); });
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&tracer);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(ITaskManagerFacade::iid, &facade);
    locator.Provide(ITmProvider::iid, &tm);
    locator.Provide(IServiceManager::iid, &services);
    locator.Provide(IXmlStorageFactory::iid, xml.get());
    locator.Provide(IStructureSerializer::iid, structures.get());
    config.allocator = &allocator;
  }
  // The holder lives longer than the fixture, so it must drop the tracer before the tracer is
  // destroyed.
  void TearDown() override { oru::detail::GetModuleTracerHolder().reset(); }

  // Looks in both trace routes and needs the whole line to match, so an expected text must be
  // complete, with its prefix and tab.
  bool Traced(const std::string& text) const {
    const auto module = tracer.Texts();
    return std::find(traces.begin(), traces.end(), text) != traces.end() ||
           std::find(module.begin(), module.end(), text) != module.end();
  }
  // Joins both routes into one text, for searches that must cover everything written and for
  // failure messages.
  std::string AllTraces() const {
    std::string all;
    for (const auto& line : traces) all += line + "\n";
    for (const auto& line : tracer.Texts()) all += line + "\n";
    return all;
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeServiceLocator locator;
  oru::test::MemoryTracer tracer{1000};
  // Stands before the facade and the service double, so it outlives whatever they keep that was
  // cloned with it.
  oru::test::CountingAllocator allocator;
  oru::test::FakeMetaInfoProvider meta;
  oru_host::TaskManagerFacade facade;
  // The order of the members matters: tm is built on tm_state, storage_serializer on meta, and
  // structures on storage_serializer, so each must follow the one it uses.
  TmState tm_state;
  TaskManagerV2Double tm{&tm_state};
  SettingServiceManager services;
  oru::objptr_t<oru_host::StorageSerializer> storage_serializer = oru_host::StorageSerializer::Create(&meta);
  oru::objptr_t<IStructureSerializer> structures = oru_host::CreateStructureSerializer(storage_serializer.get());
  oru::objptr_t<IXmlStorageFactory> xml = oru_host::CreateXmlStorageFactory();
  ProductConfigDouble config;
  std::vector<std::string> traces;
};

TEST_F(ProductConfigApplyTest, EmptyListsWriteOnlyTheFrameTraces) {
  EXPECT_EQ(ApplyProductConfig(config, {}, {}), 0);
  // The frame lines of all three phases appear even when there is nothing to apply. Each is
  // compared as a whole, spelling included.
  for (const char* line : {"UPGR\tApplyProductConfig start", "UPGR\tApplyTmv1 shchedules start",
                           "UPGR\tApplyTmv2 task settings", "UPGR\tApply service settings",
                           "UPGR\tApplyProductConfig finished"}) {
    EXPECT_TRUE(Traced(line)) << line << "\n" << AllTraces();
  }
  EXPECT_TRUE(tm_state.changes.empty());
  EXPECT_TRUE(services.set.empty());
}

// The options are a sum of 2 for a schedule and 4 for an account, so both together give 6. With
// neither, the task is not applied at all and a trace says why.
TEST_F(ProductConfigApplyTest, OnDemandOptionsFollowScheduleAndAccount) {
  struct Case {
    const char16_t* name;
    bool schedule;
    const char16_t* user;
    uint32_t options;  // 0: not applied
  };
  const std::vector<Case> cases = {{u"Scan_Schedule", true, u"", 2},
                                   {u"Scan_Account", false, u"bob", 4},
                                   {u"Scan_Both", true, u"bob", 6},
                                   {u"Scan_Neither", false, u"", 0}};
  for (const Case& c : cases) {
    config.on_demand_names.push_back(c.name);
    // Each case gets the password, even those without a user. Scan_Schedule must still end up with
    // options 2 and no password, because the account counts only when it has a user name.
    config.on_demand[c.name] = {c.schedule, c.user, u"hunter2"};
  }
  EXPECT_EQ(ApplyOnDemandTaskSchedules(config, {}), 0);
  for (const Case& c : cases) {
    // Both views refer to the same literal, so the two iterators form one valid range. Narrowing
    // each character is enough because the names are plain ASCII.
    const std::string name8(std::u16string_view(c.name).begin(), std::u16string_view(c.name).end());
    SCOPED_TRACE(name8);
    EXPECT_TRUE(Traced("UPGR\toru_settings_operations: on-demand task " + name8));
    oru_host::TaskManagerFacade::OnDemandConfig applied;
    const bool was_applied = facade.OnDemandConfigOf(c.name, &applied);
    EXPECT_EQ(was_applied, c.options != 0);
    if (c.options == 0) {
      EXPECT_TRUE(Traced("UPGR\toru_settings_operations: NOT applying settings to on-demand task " + name8 +
                         " - schedule/credentials not specified"));
      continue;
    }
    char hex[16];
    // The options are traced without leading zeros, as in 0x6, whereas the error codes in this
    // trace have eight digits.
    std::snprintf(hex, sizeof hex, "0x%x", c.options);
    EXPECT_TRUE(Traced("UPGR\toru_settings_operations: Applying settings to on-demand task " + name8 +
                       ", options: " + hex))
        << AllTraces();
    EXPECT_EQ(applied.options, c.options);
    EXPECT_EQ(!applied.schedule.empty(), c.schedule);
    EXPECT_EQ(applied.has_password, (c.options & 4) != 0);
  }
  EXPECT_EQ(AllTraces().find("hunter2"), std::string::npos) << "an account password never reaches the trace";
}

TEST_F(ProductConfigApplyTest, SkipNamesAreExactAndCaseSensitive) {
  config.on_demand_names = {u"Scan_My", u"scan_other"};
  config.on_demand[u"Scan_My"] = {true, u"", u""};
  config.on_demand[u"scan_other"] = {true, u"", u""};
  config.tasks = {{"Updater", 1, true}, {"updater2", 1, true}};
  tm_state.profiles = {"Updater", "updater2"};
  config.services = {u"plugins.a", u"plugins.B"};
  config.service_has_settings = {{u"plugins.a", true}, {u"plugins.B", true}};
  // One set serves all three phases. Scan_My, updater2 and plugins.a match exactly and are
  // skipped, while Scan_Other, updater and plugins.b differ from the real names in case alone and
  // must have no effect.
  const UpgradeNameSet skip = {u"Scan_My", u"Scan_Other", u"updater", u"updater2", u"plugins.a", u"plugins.b"};

  EXPECT_EQ(ApplyProductConfig(config, skip, {}), 0);
  EXPECT_FALSE(facade.OnDemandConfigOf(u"Scan_My", nullptr));
  EXPECT_TRUE(facade.OnDemandConfigOf(u"scan_other", nullptr));
  EXPECT_TRUE(Traced("UPGR\tImport on-demand task Scan_My settings is skipped due to upgrade rules"));
  ASSERT_EQ(tm_state.changes.size(), 1u);
  EXPECT_EQ(tm_state.changes[0].profile, "Updater");
  EXPECT_TRUE(Traced("UPGR\tImport task updater2 settings is skipped due to upgrade rules"));
  EXPECT_EQ(services.set, std::vector<std::u16string>{u"plugins.B"});
  EXPECT_TRUE(Traced("UPGR\tImport service settings plugins.a is skipped due to upgrade rules")) << AllTraces();
}

// The phases run in the order on-demand tasks, task records, services, and a failed read ends the
// whole run with its own result. What was applied before stays applied: First keeps its
// configuration, and Third is not even read.
TEST_F(ProductConfigApplyTest, AFailingOnDemandReadStopsEverythingAfterIt) {
  config.on_demand_names = {u"First", u"Second", u"Third"};
  for (const auto& name : config.on_demand_names) config.on_demand[name] = {true, u"", u""};
  config.on_demand_failures[u"Second"] = kBroken;
  // A task and a service are prepared that would both succeed, so their absence below proves that
  // the later phases did not start.
  config.tasks = {{"Updater", 1, true}};
  tm_state.profiles = {"Updater"};
  config.services = {u"plugins.a"};
  config.service_has_settings[u"plugins.a"] = true;

  EXPECT_EQ(ApplyProductConfig(config, {}, {}), kBroken);
  EXPECT_TRUE(facade.OnDemandConfigOf(u"First", nullptr));
  EXPECT_FALSE(facade.OnDemandConfigOf(u"Third", nullptr));
  EXPECT_EQ(config.on_demand_read, (std::vector<std::u16string>{u"First", u"Second"}));
  EXPECT_TRUE(tm_state.changes.empty()) << "no task phase";
  EXPECT_TRUE(services.set.empty()) << "no service phase";
  EXPECT_FALSE(Traced("UPGR\tApplyTmv2 task settings"));
}

// Writing is treated differently from reading: a failed write costs only that one task, is traced,
// and leaves the result at 0.
TEST_F(ProductConfigApplyTest, AFailingOnDemandWriteIsTracedAndTheLoopGoesOn) {
  config.on_demand_names = {u"First"};
  config.on_demand[u"First"] = {true, u"", u""};
  facade.Fail(kBroken);
  EXPECT_EQ(ApplyOnDemandTaskSchedules(config, {}), 0);
  EXPECT_TRUE(Traced("UPGR\toru_settings_operations: failed to apply on demand task First config, err: 0x8000004c"))
      << AllTraces();
}

TEST_F(ProductConfigApplyTest, TaskOptionsValidityAndMissingProfiles) {
  // Plain has no settings. Both and OruOnly have them, and only Both is named in the third
  // argument. Invalid has a profile, so its validity of 0 is the sole reason to pass it over,
  // while NoProfile is valid but has no profile.
  config.tasks = {{"Plain", 1, false}, {"Both", 1, true}, {"OruOnly", 1, true}, {"Invalid", 0, true},
                  {"NoProfile", 1, true}};
  tm_state.profiles = {"Plain", "Both", "OruOnly", "Invalid"};
  EXPECT_EQ(ApplyTaskSettings(config, {}, {u"Both"}), 0);

  ASSERT_EQ(tm_state.changes.size(), 3u) << AllTraces();
  // The base option is 1. Settings add 4, and also 2 unless the name is in the third argument:
  // Both gets 1 + 4 = 5 and OruOnly gets 1 + 2 + 4 = 7. The order of the changes follows the task
  // list.
  const std::vector<std::pair<std::string, uint32_t>> expected = {{"Plain", 1}, {"Both", 5}, {"OruOnly", 7}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tm_state.changes[i].profile, expected[i].first);
    EXPECT_EQ(tm_state.changes[i].options, expected[i].second) << expected[i].first;
    EXPECT_EQ(tm_state.changes[i].initiator_kind, 8u);
    EXPECT_EQ(tm_state.changes[i].name, u"from-old") << "the whole record reaches the profile";
    EXPECT_EQ(tm_state.changes[i].validity, 1u);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", expected[i].second);
    EXPECT_TRUE(Traced("UPGR\toru_settings_operations: Applying settings to task " + expected[i].first +
                       ", options: " + hex));
    EXPECT_TRUE(Traced("UPGR\toru_settings_operations: apply settings to task " + expected[i].first +
                       " result is: 0x0000002a"));
  }
  EXPECT_TRUE(Traced("UPGR\tPhase\tTask Both is being imported both as Belvok and as Oru profile!"));
  EXPECT_TRUE(Traced("UPGR\toru_settings_operations: NOT applying settings to on-demand task Invalid - settings invalid"));
  EXPECT_TRUE(Traced("UPGR\toru_settings_operations: failed to get task profile for NoProfile"));
}

TEST_F(ProductConfigApplyTest, ARefusedOrUnfinishedChangeThrows) {
  config.tasks = {{"Plain", 1, false}};
  tm_state.profiles = {"Plain"};
  // The value is positive, so a test for negative results alone would let it through; anything but
  // 0 from the wait has to throw.
  tm_state.wait_result = 0x102;
  try {
    ApplyProductConfig(config, {}, {});
    ADD_FAILURE() << "a request that does not complete must throw";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), 0x102);
  }
  // The wait is set back to success first, so the next exception can only come from the refused
  // change itself.
  tm_state.wait_result = 0;
  tm_state.change_failure = kBroken;
  EXPECT_THROW(ApplyTaskSettings(config, {}, {}), oru::CheckResultFailedException);
  // A missing task provider throws, whereas a missing facade or service manager comes back as a
  // negative result.
  locator.Provide(ITmProvider::iid, nullptr);
  EXPECT_THROW(ApplyTaskSettings(config, {}, {}), oru::GetInterfaceException);
}

// A was changed before B failed and stays changed; C is not reached, and the service phase does
// not begin.
TEST_F(ProductConfigApplyTest, AFailingTaskReadEndsTheTaskPhase) {
  config.tasks = {{"A", 1, false}, {"B", 1, false}, {"C", 1, false}};
  tm_state.profiles = {"A", "B", "C"};
  config.task_failures["B"] = kBroken;
  EXPECT_EQ(ApplyProductConfig(config, {}, {}), kBroken);
  ASSERT_EQ(tm_state.changes.size(), 1u);
  EXPECT_EQ(tm_state.changes[0].profile, "A");
  EXPECT_FALSE(Traced("UPGR\tApply service settings"));
}

TEST_F(ProductConfigApplyTest, ServicesAreSetWithTheirDumpAndSecretsHidden) {
  config.services = {u"plugins.empty", u"plugins.fails", u"plugins.good"};
  config.service_has_settings = {{u"plugins.fails", true}, {u"plugins.good", true}};
  services.failures[u"plugins.fails"] = kBroken;
  // Neither an empty service nor one that refuses its settings stops the loop or changes the
  // result of 0. The empty one is not passed to the manager at all.
  EXPECT_EQ(ApplyServiceSettings(config, {}), 0);

  EXPECT_EQ(services.set, (std::vector<std::u16string>{u"plugins.fails", u"plugins.good"}));
  EXPECT_TRUE(Traced("UPGR\toru_settings_operations: service plugins.empty settings are empty"));
  EXPECT_TRUE(Traced("UPGR\toru_settings_operations: failed to set service plugins.fails settings, err: 8000004c"));
  EXPECT_TRUE(Traced("UPGR\toru_settings_operations: Applying settings to service plugins.good"));
  EXPECT_TRUE(Traced("UPGR\tplugins.good config >>> "));
  EXPECT_TRUE(Traced("UPGR\t<<< end of plugins.good config"));
  // The dump is found by the value of user, which is shown in clear. Both services carry the same
  // values, so the first match will do.
  const auto dump = std::find_if(traces.begin(), traces.end(), [](const std::string& line) {
    return line.find("alice") != std::string::npos;
  });
  ASSERT_NE(dump, traces.end()) << AllTraces();
  EXPECT_NE(dump->find("{HIDDEN. Non-empty}"), std::string::npos) << *dump;
  // The password value is looked for both in quotes and between tags, so it is caught whether the
  // dump writes it as an attribute or as element text.
  EXPECT_EQ(dump->find("\"x\""), std::string::npos) << *dump;
  EXPECT_EQ(dump->find(">x<"), std::string::npos) << *dump;
  EXPECT_EQ(dump->find("\"3\""), std::string::npos) << "a secret-named number is hidden too: " << *dump;
}

TEST_F(ProductConfigApplyTest, ADumpThatCannotBeMadeNeverFailsTheServicePhase) {
  config.services = {u"plugins.good"};
  config.service_has_settings = {{u"plugins.good", true}};
  // Without the XML factory no dump can be built. The dump is only for the trace, so the failure
  // is noted there and the settings are still set.
  locator.Provide(IXmlStorageFactory::iid, nullptr);
  EXPECT_EQ(ApplyServiceSettings(config, {}), 0);
  EXPECT_TRUE(Traced("UPGR\tFailed to serialize")) << AllTraces();
  EXPECT_EQ(services.set, std::vector<std::u16string>{u"plugins.good"});
}

TEST_F(ProductConfigApplyTest, MissingManagersAndFailingListsFailAsChecks) {
  // The failing list is tried while the manager is still present, so the exact kBroken comes from
  // the list. After that the managers are taken away, and any negative result will do.
  config.list_failure = kBroken;
  EXPECT_EQ(ApplyServiceSettings(config, {}), kBroken);
  locator.Provide(IServiceManager::iid, nullptr);
  EXPECT_LT(ApplyServiceSettings(config, {}), 0);
  locator.Provide(ITaskManagerFacade::iid, nullptr);
  EXPECT_LT(ApplyOnDemandTaskSchedules(config, {}), 0);
  const auto lines = tracer.Lines();
  // A failed check is traced at level 300 with the text of the checked expression, so renaming
  // productConfig or names in the code under test changes what must be found here.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const oru::test::MemoryTracer::Line& line) {
    return line.level == 300 && line.text.find("productConfig.GetServiceList(names)") != std::string::npos;
  })) << AllTraces();
}

}  // namespace
}  // namespace bl::upgrade
