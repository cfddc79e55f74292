#include "updates/components_updater.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/components/tm_provider.h"
#include "core/framework/events_dispatcher.h"
#include "doubles/fake_environment.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/update_doubles.h"
#include "doubles/windows10_machine.h"
#include "oru_host/simulations/updater_simulation.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/processes/system_modules.h"

namespace updates {
namespace {

using belvok_host::BelvokRoot;
using belvok_host::ProfileOp;
using belvok_host::TaskProfile;
using product_platform::test::LocatorAnswer;
using product_platform::test::LogicTestSetting;

constexpr char kPrefix[] = "bl\t[ComponentsUpdater]\t";
constexpr char16_t kSystemValues[] = u"app=T 1.2.3:lang=L:patch=0:os=Win-1000-W-0:arch=i386:sysarch=x64";

std::u16string U(const oru::string16_t& s) { return std::u16string(s.data(), s.size()); }
std::vector<std::u16string> U(const bl_lib::Text16List& list) {
  std::vector<std::u16string> texts;
  for (const oru::string16_t& s : list) texts.push_back(U(s));
  return texts;
}
std::string Line(const std::string& text) { return kPrefix + text; }

class ComponentsUpdaterTest : public ::testing::Test {
 public:
  ComponentsUpdaterTest() : setting(nullptr, &env) {
    oru::test::InstallWindows10Machine();
    env.SetVariable(u"AppType", u"T");
    env.SetVariable(u"ProductVersion", u"1.2.3");
    env.SetVariable(u"LocalizationList", u"L");
    env.SetVariable(u"X", u"Base");

    root.Profiles().Add({.name = "Product"});
    root.Profiles().Add({.name = "Protection"});
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    bl_lib::TmProvider* made = nullptr;
    EXPECT_EQ(oru::CreateLocatorObject(&setting.locator, &made), 0);
    provider.attach(made);
    setting.locator.Provide(ITmProvider::iid, static_cast<ITmProvider*>(provider.get()));
    setting.locator.Provide(updater::IUpdateProcessEventsSubscription::iid,
                            static_cast<updater::IUpdateProcessEventsSubscription*>(runs.get()));
    setting.locator.Provide(ITaskStateEventsSubscription::iid,
                            static_cast<ITaskStateEventsSubscription*>(task_states.get()));
    setting.locator.Provide(ISystemInfoProvider::iid, &system);
    setting.locator.Provide(kFilterFiringId, &filter_answer);
    setting.core.Provide(bl_lib::IProductLifeCycleState::iid, &life_cycle);
    setting.core.Provide(bl_lib::IProductStateInfo::iid, &product_state);
    setting.core.Provide(IProductHotfix::iid, &hotfix);
  }
  ~ComponentsUpdaterTest() override {
    logic.reset();
    oru::test::ResetSystemInfoCaches();
  }

  void Make() {
    logic = oru::objptr_t<ComponentsUpdater>(new ComponentsUpdater(setting.context));
    logic->AcquireDependencies();
  }
  template <class I>
  oru::objptr_t<I> Get() {
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(I::iid, &raw), 0);
    return oru::objptr_t<I>(static_cast<I*>(raw));
  }
  void AddFilter(test::CategoryFilterDouble& filter) {
    EXPECT_EQ(filters->Subscribe(static_cast<IUpdateCategoryFilterEvents*>(&filter)), 0);
  }

  std::vector<std::u16string> Categories(categories_suite suite) {
    bl_lib::Text16List list;
    EXPECT_EQ(Get<IUpdateCategoriesProvider>()->GetCategories(suite, &list), 0);
    return U(list);
  }
  std::u16string TaskFilters(categories_suite suite, uint32_t start_type = 7) {
    oru::string16_t text;
    EXPECT_EQ(Get<IFiltersProvider>()->GetTaskFilters(suite, start_type, &text), 0);
    return U(text);
  }
  // The task manager's calls of slots 7 and 8 (profile names and profiles).
  size_t ProfileReads() const {
    size_t n = 0;
    for (const auto& call : root.Calls(BelvokRoot::Table::Object)) n += call.op == 7 || call.op == 8;
    return n;
  }
  std::vector<uint32_t> RequestCodes(const std::string& profile) {
    std::vector<uint32_t> codes;
    const std::optional<TaskProfile> row = root.Profiles().Find(profile);
    for (const auto& request : row->control_requests) codes.push_back(request.code);
    return codes;
  }

  static constexpr oru::iid_t kFilterFiringId = 0x8FF2730A;

  oru::test::FakeEnvironment env;
  LogicTestSetting setting;
  BelvokRoot root;
  oru::objptr_t<oru_host::BelvokBridge> bridge = oru_host::BelvokBridge::Create(root.Object());
  oru::objptr_t<bl_lib::TmProvider> provider;
  oru::objptr_t<oru_host::UpdateProcessEventsSource> runs = oru_host::UpdateProcessEventsSource::Create();
  oru::objptr_t<oru_host::TaskStateEventsSource> task_states = oru_host::TaskStateEventsSource::Create();
  test::CategoryFilterDouble first_filter;
  test::CategoryFilterDouble second_filter;
  oru::objptr_t<product_platform::EventsDispatcher> filters = product_platform::EventsDispatcher::Create();
  LocatorAnswer filter_answer{kFilterFiringId, filters->AsInterface()};
  test::SystemInfoDouble system;
  test::ProductStateInfoDouble product_state;
  test::ProductHotfixDouble hotfix;
  bl_lib::test::LifeCycleStateDouble life_cycle;
  oru::objptr_t<ComponentsUpdater> logic;
};

// --- categories ---

TEST_F(ComponentsUpdaterTest, AProfilesComponentsAreExpandedUpperCasedAndSplit) {
  const struct {
    const char* components;
    std::vector<std::u16string> categories;
  } cases[] = {
      {"Core;%X%;;av", {u"AV", u"BASE", u"CORE"}},
      {";;", {}},
      {"  ", {u"  "}},                    // nothing is trimmed
      {"%Missing%;av", {}},               // does not expand: no components
      {"Core;100%", {u"100%", u"CORE"}},  // expanded, but it does not begin with '%'
      {"av;AV;Av", {u"AV"}},
  };
  Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.components);
    root.Profiles().Add({.name = "P1", .components = c.components});
    EXPECT_EQ(Categories(categories_suite::All), c.categories);
  }
  // Without the property the profile has none.
  root.Profiles().Add({.name = "P1"});
  EXPECT_EQ(Categories(categories_suite::All), (std::vector<std::u16string>{}));
}

TEST_F(ComponentsUpdaterTest, WhichProfilesCount) {
  root.Profiles().Add({.name = "Scan_Objects$0001", .components = "s0"});
  root.Profiles().Add({.name = "Scan_Objects", .components = "s1"});
  root.Profiles().Add({.name = "scan_objects$1", .components = "s2"});
  root.Profiles().Add({.name = "Scan_Removable_Drive$2", .components = "s3"});
  root.Profiles().Add({.name = "Disabled", .components = "d", .enabled = false});
  root.Profiles().Add({.name = "Protection", .components = "base", .enabled = false});
  Make();
  EXPECT_EQ(Categories(categories_suite::All), (std::vector<std::u16string>{u"BASE", u"D", u"S1", u"S2"}));
  EXPECT_EQ(Categories(categories_suite::Used), (std::vector<std::u16string>{u"BASE", u"S1", u"S2"}))
      << "a disabled base profile counts, a disabled profile does not";
  // The snapshot's trace names every counted profile, upper-cased.
  EXPECT_TRUE(setting.HasLine(800, Line("Profiles to update:\r\nprofile: 'PROTECTION', components: [BASE,]\r\n"
                                        "profile: 'SCAN_OBJECTS', components: [S1,]\r\n"
                                        "profile: 'SCAN_OBJECTS$1', components: [S2,]\r\n")));
}

TEST_F(ComponentsUpdaterTest, ContributedAndExtraCategoriesAreTakenAsTheyStand) {
  root.Profiles().Add({.name = "P1", .components = "av"});
  Make();
  auto extension = Get<IUpdateCategoriesExtension>();
  auto owner = boost::shared_ptr<void>(new int(0));
  std::vector<categories_suite> asked;
  const auto connection = extension->ConnectSuiteCategories(
      [&](categories_suite suite) {
        asked.push_back(suite);
        bl_lib::Text16List list;
        list.push_back(oru::string16_t(u"av"));
        return list;
      },
      owner);
  bl_lib::Text16List extra;
  extra.push_back(oru::string16_t(u"TRQ21"));
  EXPECT_EQ(Get<IComponentsUpdaterConfig>()->SetExtraCategories(extra), 0);
  EXPECT_EQ(Categories(categories_suite::Used), (std::vector<std::u16string>{u"AV", u"TRQ21", u"av"}));
  EXPECT_EQ(asked, (std::vector<categories_suite>{categories_suite::Used}));

  // The slot goes with its owner.
  owner.reset();
  EXPECT_EQ(Categories(categories_suite::All), (std::vector<std::u16string>{u"AV", u"TRQ21"}));
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(ComponentsUpdaterTest, GetCategoriesAppendsAndAFailureLeavesTheListAlone) {
  root.Profiles().Add({.name = "P1", .components = "av"});
  Make();
  bl_lib::Text16List list;
  list.push_back(oru::string16_t(u"first"));
  ASSERT_EQ(Get<IUpdateCategoriesProvider>()->GetCategories(categories_suite::All, &list), 0);
  EXPECT_EQ(U(list), (std::vector<std::u16string>{u"first", u"AV"}));

  // A listed profile that cannot be opened: its code, untraced.
  root.Profiles().FailOperation("P1", ProfileOp::kOpen, static_cast<oru::result_t>(0xA6410005));
  setting.tracer.ClearRecords();
  EXPECT_EQ(Get<IUpdateCategoriesProvider>()->GetCategories(categories_suite::All, &list),
            static_cast<oru::result_t>(0xA6410005));
  EXPECT_EQ(U(list), (std::vector<std::u16string>{u"first", u"AV"}));
  EXPECT_TRUE(setting.tracer.Lines().empty());

  // A base profile that does not exist fails the same way; a failing
  // listing of the names only leaves the base profiles.
  root.Profiles().Remove("P1");
  root.Profiles().Remove("Product");
  EXPECT_EQ(Get<IUpdateCategoriesProvider>()->GetCategories(categories_suite::All, &list), oru::eNotFound);
  root.Profiles().Add({.name = "Product", .components = "prod"});
  root.Profiles().FailNames(oru::eAccessDenied);
  root.Profiles().Add({.name = "P2", .components = "p2"});
  EXPECT_EQ(Categories(categories_suite::All), (std::vector<std::u16string>{u"PROD"}));
}

TEST_F(ComponentsUpdaterTest, BaseProfilesAreCopiedWhenSet) {
  root.Profiles().Add({.name = "Own", .components = "own", .enabled = false});
  root.Profiles().Add({.name = "Product", .components = "prod", .enabled = false});
  Make();
  {
    std::vector<std::string> texts = {"Own"};
    oru::vector_t<const char*> names;
    for (const std::string& text : texts) names.push_back(text.c_str());
    EXPECT_EQ(Get<IComponentsUpdaterConfig>()->SetBaseProfiles(names), 0);
  }  // the caller frees its texts
  EXPECT_EQ(Categories(categories_suite::Used), (std::vector<std::u16string>{u"OWN"}));
}

TEST_F(ComponentsUpdaterTest, ASetterOutOfMemoryKeepsTheOldList) {
  Make();
  bl_lib::Text16List extra;
  extra.push_back(oru::string16_t(u"OLD"));
  ASSERT_EQ(Get<IComponentsUpdaterConfig>()->SetExtraCategories(extra), 0);
  extra.push_back(oru::string16_t(u"NEW TEXT THAT IS LONG"));
  setting.allocator.RefuseAllAllocs(true);
  EXPECT_EQ(Get<IComponentsUpdaterConfig>()->SetExtraCategories(extra), oru::eOutOfMemory);
  oru::vector_t<const char*> names;
  names.push_back("Other");
  EXPECT_EQ(Get<IComponentsUpdaterConfig>()->SetBaseProfiles(names), oru::eOutOfMemory);
  setting.allocator.RefuseAllAllocs(false);
  EXPECT_EQ(Categories(categories_suite::All), (std::vector<std::u16string>{u"OLD"}));
}

// --- filters ---

TEST_F(ComponentsUpdaterTest, SystemValuesDescribeTheProductAndTheSystem) {
  const struct {
    const char* name;
    std::function<void(ComponentsUpdaterTest&)> setup;
    std::u16string values;
  } cases[] = {
      {"all there", [](ComponentsUpdaterTest&) {}, kSystemValues},
      {"no variables",
       [](ComponentsUpdaterTest& t) {
         for (const char16_t* name : {u"AppType", u"ProductVersion", u"LocalizationList"}) t.env.SetVariable(name, u"");
       },
       u"app= :lang=:patch=0:os=Win-1000-W-0:arch=i386:sysarch=x64"},
      {"additional languages only",
       [](ComponentsUpdaterTest& t) {
         t.env.SetVariable(u"LocalizationList", u"");
         t.env.SetVariable(u"AdditionalLocalizationsList", u"X");
       },
       u"app=T 1.2.3:lang=;X:patch=0:os=Win-1000-W-0:arch=i386:sysarch=x64"},
      {"both languages", [](ComponentsUpdaterTest& t) { t.env.SetVariable(u"AdditionalLocalizationsList", u"X;Y"); },
       u"app=T 1.2.3:lang=L;X;Y:patch=0:os=Win-1000-W-0:arch=i386:sysarch=x64"},
      // Moved in, not assigned from the literal, which GCC 12 at -O3 takes for an
      // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
      {"a hotfix", [](ComponentsUpdaterTest& t) { t.hotfix.patch_id = std::u16string(u"a"); },
       u"app=T 1.2.3:lang=L:patch=a:os=Win-1000-W-0:arch=i386:sysarch=x64"},
      {"no system-information provider",
       [](ComponentsUpdaterTest& t) { t.setting.locator.Provide(ISystemInfoProvider::iid, nullptr); },
       u"app=T 1.2.3:lang=L:patch=0:os=Win-1000-W-0:arch=i386:sysarch=i386"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentsUpdaterTest& t = *this;
    c.setup(t);
    Make();
    oru::string16_t filters;
    EXPECT_EQ(Get<IFiltersProvider>()->GetServiceFilters(&filters), 0);
    EXPECT_EQ(U(filters), c.values);
    EXPECT_TRUE(setting.HasLine(700, Line("Service filters " + std::string(c.values.begin(), c.values.end()))));
    // Back to the fixture's values.
    env.SetVariable(u"AppType", u"T");
    env.SetVariable(u"ProductVersion", u"1.2.3");
    env.SetVariable(u"LocalizationList", u"L");
    env.SetVariable(u"AdditionalLocalizationsList", u"");
    hotfix.patch_id.clear();
    setting.locator.Provide(ISystemInfoProvider::iid, &system);
  }
}

TEST_F(ComponentsUpdaterTest, AFailingSystemRecordLeavesTheOsValueEmpty) {
  Make();
  oru::test::ResetSystemInfoCaches();
  win32::ScopedSystemExportRemoval removal(u"ntdll.dll", "RtlGetVersion");
  oru::string16_t filters;
  EXPECT_EQ(Get<IFiltersProvider>()->GetServiceFilters(&filters), 0);
  EXPECT_EQ(U(filters), u"app=T 1.2.3:lang=L:patch=0:os=:arch=i386:sysarch=x64");
  EXPECT_TRUE(setting.HasLine(300, Line("system_values:54(ORU_SUCCEEDED(rc)),(bool) failed: result = false")));
}

TEST_F(ComponentsUpdaterTest, TaskFiltersAddTheAllowedCategories) {
  root.Profiles().Add({.name = "P1", .components = "av;core"});
  AddFilter(first_filter);
  Make();
  EXPECT_EQ(TaskFilters(categories_suite::Used), std::u16string(kSystemValues) + u":componentid=AV;CORE");
  EXPECT_TRUE(setting.HasLine(700, Line("Task filters app=T 1.2.3:lang=L:patch=0:os=Win-1000-W-0:arch=i386:"
                                        "sysarch=x64:componentid=AV;CORE which categories suite = [Used] task "
                                        "start type = [7]")));
  EXPECT_EQ(first_filter.asked, (std::vector<std::u16string>{u"AV", u"CORE"}));
  EXPECT_EQ(TaskFilters(static_cast<categories_suite>(9), 3),
            std::u16string(kSystemValues) + u":componentid=AV;CORE");
  EXPECT_EQ(setting.CountContaining("which categories suite = [Unknown] task start type = [3]"), 1u);
}

TEST_F(ComponentsUpdaterTest, TheConfigurationSuiteReadsNoProfile) {
  root.Profiles().Add({.name = "P1", .components = "av"});
  Make();
  root.ClearCalls();
  EXPECT_EQ(TaskFilters(kConfigurationFilterSuite), std::u16string(kSystemValues) + u":componentid=CONFIG");
  EXPECT_EQ(ProfileReads(), 0u);
  EXPECT_EQ(setting.CountContaining("which categories suite = [Unknown] task start type = [7]"), 1u);
}

TEST_F(ComponentsUpdaterTest, StartTypeCategoriesAndFiltersTakePartOnlyOutsideAll) {
  root.Profiles().Add({.name = "P1", .components = "av"});
  AddFilter(first_filter);
  Make();
  auto owner = boost::shared_ptr<void>(new int(0));
  std::vector<uint32_t> start_types;
  const auto connection = Get<IUpdateCategoriesExtension>()->ConnectStartTypeCategories(
      [&](uint32_t start_type) {
        start_types.push_back(start_type);
        bl_lib::Text16List list;
        list.push_back(oru::string16_t(u"START"));
        return list;
      },
      owner);
  EXPECT_EQ(TaskFilters(categories_suite::All, 5), std::u16string(kSystemValues) + u":componentid=AV");
  EXPECT_TRUE(start_types.empty());
  EXPECT_TRUE(first_filter.asked.empty()) << "0x141A8D3E is not fired for All";
  EXPECT_EQ(TaskFilters(categories_suite::Used, 5), std::u16string(kSystemValues) + u":componentid=AV;START");
  EXPECT_EQ(start_types, (std::vector<uint32_t>{5}));
}

TEST_F(ComponentsUpdaterTest, AVetoRemovesOnlyItsCategory) {
  root.Profiles().Add({.name = "P1", .components = "a;b;c"});
  first_filter.refuse = {u"A"};
  second_filter.throw_for = {u"C"};
  AddFilter(first_filter);
  AddFilter(second_filter);
  Make();
  EXPECT_EQ(TaskFilters(categories_suite::Used), std::u16string(kSystemValues) + u":componentid=B");
  EXPECT_EQ(first_filter.asked, (std::vector<std::u16string>{u"A", u"B", u"C"}));
  EXPECT_EQ(second_filter.asked, (std::vector<std::u16string>{u"B", u"C"})) << "A was refused before";
}

TEST_F(ComponentsUpdaterTest, WithoutAFilterDispatcherEveryCategoryGoesOutsideAll) {
  root.Profiles().Add({.name = "P1", .components = "a;b"});
  setting.locator.Provide(kFilterFiringId, nullptr);
  Make();
  EXPECT_EQ(TaskFilters(categories_suite::Used), std::u16string(kSystemValues) + u":componentid=");
  EXPECT_EQ(TaskFilters(categories_suite::All), std::u16string(kSystemValues) + u":componentid=A;B");
  // A dispatcher found later is used, and kept.
  setting.locator.Provide(kFilterFiringId, &filter_answer);
  EXPECT_EQ(TaskFilters(categories_suite::Used), std::u16string(kSystemValues) + u":componentid=A;B");
  setting.locator.Provide(kFilterFiringId, nullptr);
  EXPECT_EQ(TaskFilters(categories_suite::Used), std::u16string(kSystemValues) + u":componentid=A;B");
}

TEST_F(ComponentsUpdaterTest, NothingAtAllEndsWithAnEmptyComponentId) {
  Make();
  EXPECT_EQ(TaskFilters(categories_suite::Used), std::u16string(kSystemValues) + u":componentid=");
  EXPECT_EQ(TaskFilters(categories_suite::All), std::u16string(kSystemValues) + u":componentid=");
}

TEST_F(ComponentsUpdaterTest, AFailingComputationPassesToTheCallerAndLeavesTheFilters) {
  root.Profiles().Add({.name = "P1", .components = "av"});
  root.Profiles().FailOperation("P1", ProfileOp::kOpen, oru::eAccessDenied);
  Make();
  oru::string16_t text(u"old");
  EXPECT_THROW(Get<IFiltersProvider>()->GetTaskFilters(categories_suite::Used, 7, &text),
               oru::CheckResultFailedException);
  EXPECT_EQ(U(text), u"old");
}

// --- the update run ---

TEST_F(ComponentsUpdaterTest, ARunsStartKeepsWhichProfilesUseWhichComponent) {
  root.Profiles().Add({.name = "P1", .components = "av"});
  root.Profiles().Add({.name = "P2", .components = "AV;core", .enabled = false});
  Make();
  EXPECT_EQ(runs->ComponentUpdated(u"av"), 1u);
  EXPECT_TRUE(setting.HasLine(700, Line("Depended profiles will be restarted later: av: [empty]")));

  EXPECT_EQ(runs->StartRun(), 1u);
  EXPECT_EQ(product_state.asked, (std::vector<std::string>{"BasesCorrupted"}));
  EXPECT_EQ(U(Get<IUpdateCategoriesExtension>()->GetLastCategories()), (std::vector<std::u16string>{u"AV"}));
  EXPECT_EQ(runs->ComponentUpdated(u"av"), 1u);
  EXPECT_TRUE(setting.HasLine(700, Line("Depended profiles will be restarted later: av: [P1]")));

  // With corrupted bases the disabled profiles count too.
  product_state.set = {"BasesCorrupted"};
  EXPECT_EQ(runs->StartRun(), 1u);
  EXPECT_EQ(U(Get<IUpdateCategoriesExtension>()->GetLastCategories()),
            (std::vector<std::u16string>{u"AV", u"CORE"}));
  EXPECT_EQ(runs->ComponentUpdated(u"Av"), 1u);
  EXPECT_TRUE(setting.HasLine(700, Line("Depended profiles will be restarted later: Av: [P1, P2]")));
  EXPECT_EQ(runs->ComponentUpdated(u"core"), 1u);
  EXPECT_TRUE(setting.HasLine(700, Line("Depended profiles will be restarted later: core: [P2]")));
  EXPECT_EQ(runs->FinishRun(true), 1u);
}

TEST_F(ComponentsUpdaterTest, AFailingStartKeepsTheLastSnapshot) {
  root.Profiles().Add({.name = "P1", .components = "av"});
  Make();
  ASSERT_EQ(runs->StartRun(), 1u);
  root.Profiles().Add({.name = "P1", .components = "core"});
  product_state.result = oru::eAccessDenied;
  EXPECT_EQ(logic->OnUpdateStarted(), oru::eAccessDenied);
  product_state.result = 0;
  root.Profiles().FailOperation("P1", ProfileOp::kGetInfo, oru::eUnexpected);
  EXPECT_EQ(logic->OnUpdateStarted(), oru::eUnexpected);
  EXPECT_EQ(setting.Lines(300).size(), 1u) << "the exception is traced";
  EXPECT_EQ(U(Get<IUpdateCategoriesExtension>()->GetLastCategories()), (std::vector<std::u16string>{u"AV"}));
  EXPECT_EQ(runs->ComponentUpdated(u"av"), 1u);
  EXPECT_TRUE(setting.HasLine(700, Line("Depended profiles will be restarted later: av: [P1]")));
}

TEST_F(ComponentsUpdaterTest, TheEndOfTheUpdaterRestartsMalfunctioningQueuedProfilesOnce) {
  root.Profiles().Add({.name = "P1", .components = "av;core", .run_state = 3});
  root.Profiles().Add({.name = "P2", .components = "av", .run_state = 1});
  root.Profiles().Add({.name = "P3", .components = "core", .run_state = 3});
  Make();
  ASSERT_EQ(runs->StartRun(), 1u);
  runs->ComponentUpdated(u"av");
  runs->ComponentUpdated(u"core");  // P1 a second time

  // Not the end of the run of "Updater": the queue stays.
  task_states->TaskStateChanged(u"Updater", 0, 2);
  task_states->TaskStateChanged(u"Updater", 4, 1);
  task_states->TaskStateChanged(u"UpdaterX", 6, 2);
  task_states->TaskStateChanged(u"Update", 6, 2);
  EXPECT_EQ(setting.CountContaining("Malfunction profile is restarting"), 0u);

  root.Profiles().FailOperation("P3", ProfileOp::kControl, oru::eAccessDenied);
  EXPECT_EQ(task_states->TaskStateChanged(u"UPDATER", 6, 0), 1u);
  EXPECT_EQ(RequestCodes("P1"), (std::vector<uint32_t>{2}));
  EXPECT_TRUE(RequestCodes("P2").empty()) << "run state 1 is left alone";
  EXPECT_TRUE(setting.HasLine(700, Line("Malfunction profile is restarting: P1")));
  EXPECT_TRUE(setting.HasLine(700, Line("Malfunction profile is restarting: P3")));
  EXPECT_EQ(setting.CountContaining("Malfunction profile is restarting"), 2u);
  const auto p1 = root.Profiles().Find("P1")->control_requests;
  EXPECT_EQ(p1[0].value1, 0u);
  EXPECT_EQ(p1[0].value2, 0u);

  // The queue was emptied, the failed restart included.
  root.Profiles().FailOperation("P3", ProfileOp::kControl, 0);
  task_states->TaskStateChanged(u"updater", 6, 0);
  EXPECT_EQ(RequestCodes("P1").size(), 1u);
  EXPECT_TRUE(RequestCodes("P3").empty());
}

TEST_F(ComponentsUpdaterTest, DetailTwoOrThreeEndTheRunTooAndEachRestartStandsAlone) {
  for (const uint32_t detail : {2u, 3u}) {
    SCOPED_TRACE(detail);
    root.Profiles().Add({.name = "P1", .components = "av", .run_state = 3});
    root.Profiles().Add({.name = "P2", .components = "av", .run_state = 3});
    root.Profiles().Add({.name = "P3", .components = "av", .run_state = 3});
    root.Profiles().FailOperation("P1", ProfileOp::kGetRuntime, oru::eAccessDenied);
    root.Profiles().FailOperation("P2", ProfileOp::kGetRuntimeState, oru::eAccessDenied);
    Make();
    ASSERT_EQ(runs->StartRun(), 1u);
    runs->ComponentUpdated(u"av");
    root.Profiles().Remove("Protection");  // a queued name the task manager no longer knows does not matter
    EXPECT_EQ(task_states->TaskStateChanged(u"Updater", 1, detail), 1u);
    EXPECT_TRUE(RequestCodes("P1").empty());
    EXPECT_TRUE(RequestCodes("P2").empty());
    EXPECT_EQ(RequestCodes("P3"), (std::vector<uint32_t>{2}));
    root.Profiles().Clear();
    root.Profiles().Add({.name = "Product"});
    root.Profiles().Add({.name = "Protection"});
  }
}

// --- the host updater's questions ---

TEST_F(ComponentsUpdaterTest, TheDownloadCheckReadsTheComponentsInformation) {
  Make();
  auto check = Get<IComponentDownloadCheck>();
  test::ComponentInformationDouble information;
  test::ComponentInformationDouble local;
  EXPECT_EQ(check->CheckComponentForDownload("av and more", 2, &local, &information), 0);
  EXPECT_EQ(information.asked, (std::vector<oru::IObject*>{&local}));
  EXPECT_TRUE(setting.HasLine(700, Line("Checking component av for download")));

  information.result = oru::eUnspecified;
  EXPECT_EQ(check->CheckComponentForDownload("core", 4, &local, &information), 1);
  EXPECT_EQ(setting.Lines(300),
            (std::vector<std::string>{
                Line("components_updater:988(componentInformation.GetComponentInformation(component)),"
                     "(ORU_SUCCEEDED(_result)) failed: result = 0x8000004b (Unspecified error)"),
                Line("New component check failed")}));

  // A name that does not convert: the failure's code, traced.
  EXPECT_LT(check->CheckComponentForDownload("\xFF", 1, &local, &information), 0);
  EXPECT_EQ(setting.Lines(300).size(), 3u);
  EXPECT_EQ(check->CheckComponentForDownload("av", 2, &local, nullptr), oru::eInvalidArgument);
}

TEST_F(ComponentsUpdaterTest, TheFlagIsNeverCleared) {
  Make();
  auto flag = Get<IComponentsUpdaterFlag>();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(flag->IsFlagCleared(), 0u);
}

// --- the logic ---

TEST_F(ComponentsUpdaterTest, ConstructionTakesTheProviderAndSubscribesToBothHostEvents) {
  Make();
  const auto requests = setting.locator.Requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(),
                      oru::test::FakeServiceLocator::Request{0x1DD70F8C, 0x28150FCA}),
            requests.end());
  EXPECT_TRUE(logic->IsSubscribed(0xD88596DA));
  EXPECT_TRUE(logic->IsSubscribed(0x939628D5));
  EXPECT_EQ(runs->sinks().TakeSnapshot().size(), 1u);
  EXPECT_EQ(task_states->sinks().TakeSnapshot().size(), 1u);
  for (const oru::iid_t iid : {0x3E132495u, 0x2BD62D1Au, 0xEE8D2DFCu, 0xCEC7466Bu, 0x160D15CFu, 0xD42B8CFCu}) {
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(iid, &raw), 0) << std::hex << iid;
    static_cast<oru::IObject*>(raw)->Release();
  }
  for (const oru::iid_t iid : {0x3CA4ECE4u, 0x13BDB951u, 0xE62FBC51u}) EXPECT_EQ(setting.core.Lookups(iid), 1u);
  oru::string16_t filters;
  EXPECT_EQ(Get<IFiltersProvider>()->GetServiceFilters(&filters), 0);
  EXPECT_EQ(setting.core.Lookups(0xE62FBC51), 1u) << "fetched once, at the start";
  logic.reset();
  EXPECT_EQ(runs->sinks().TakeSnapshot().size(), 0u);
  EXPECT_EQ(task_states->sinks().TakeSnapshot().size(), 0u);
}

TEST_F(ComponentsUpdaterTest, ConstructionFailsWithoutTheProviderOrASubscription) {
  setting.locator.Provide(ITmProvider::iid, nullptr);
  EXPECT_THROW(Make(), oru::GetInterfaceException);
  setting.locator.Provide(ITmProvider::iid, static_cast<ITmProvider*>(provider.get()));

  const struct {
    oru::iid_t subscription;
    uint32_t line;
  } cases[] = {{0x932D78D5, 220}, {0x7C1A1510, 221}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    setting.locator.Provide(c.subscription, nullptr);
    try {
      Make();
      FAIL() << "constructed";
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_STREQ(e.file(), "components_updater");
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.result(), oru::eNoInterface);
    }
    setting.locator.Provide(updater::IUpdateProcessEventsSubscription::iid,
                            static_cast<updater::IUpdateProcessEventsSubscription*>(runs.get()));
    setting.locator.Provide(ITaskStateEventsSubscription::iid,
                            static_cast<ITaskStateEventsSubscription*>(task_states.get()));
  }
  EXPECT_EQ(runs->sinks().TakeSnapshot().size(), 0u) << "a failed construction leaves no subscription";
}

TEST(ComponentsUpdaterRegistrationTest, TheRecordAsTheServiceTableWillList) {
  const product_platform::LogicRegistration& r = kComponentsUpdaterRegistration;
  auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  EXPECT_EQ(r.clsid, 0x215A12B3u);
  EXPECT_EQ(list(r.requiredInterfaces), (std::vector<uint32_t>{0x3CA4ECE4, 0x13BDB951, 0xE62FBC51}));
  EXPECT_EQ(list(r.exclusiveInterfaces), (std::vector<uint32_t>{0xCEC7466B, 0x160D15CF, 0xD42B8CFC}));
  EXPECT_EQ(list(r.publishedInterfaces), (std::vector<uint32_t>{0x3E132495, 0x2BD62D1A, 0xEE8D2DFC}));
  EXPECT_EQ(list(r.receivedEvents), (std::vector<uint32_t>{0xD88596DA, 0x939628D5}));
  EXPECT_EQ(list(r.firedEvents), (std::vector<uint32_t>{0x141A8D3E, 0xA38EC48C}));
  EXPECT_EQ(r.optionalInterfaces, nullptr);
  EXPECT_NE(r.creator, nullptr);
  const auto* row = bl_lib::FindInventoryRow(0x215A12B3);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->table, bl_lib::LogicTable::kService);
}

TEST(ComponentsUpdaterHelpersTest, UpperCasingJoiningAndDependents) {
  EXPECT_EQ(U(UpperCaseWide(oru::string16_t(u"av;Core 1"))), u"AV;CORE 1");
  EXPECT_EQ(UpperCaseNarrow("scan_objects$1"), "SCAN_OBJECTS$1");
  CategorySet categories{oru::string16_t(u"B"), oru::string16_t(u"A")};
  EXPECT_EQ(U(JoinCategories(categories)), u"A;B");
  EXPECT_EQ(U(JoinCategories({})), u"");
  const ProfileComponentsMap snapshot{{"P2", {oru::string16_t(u"AV")}}, {"P1", {oru::string16_t(u"AV")}},
                                      {"P3", {oru::string16_t(u"CORE")}}};
  EXPECT_EQ(FindDependentProfiles(snapshot, oru::string16_t(u"av")), (std::vector<std::string>{"P1", "P2"}));
  EXPECT_TRUE(FindDependentProfiles(snapshot, oru::string16_t(u"x")).empty());
}

}  // namespace
}  // namespace updates
