// The export and application phases of the old product's configuration.
#include "settings_upgrade/product_config_phases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "belvok_host/settings_registry.h"
#include "core/public/profile_structures.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "doubles/service_manager_double.h"
#include "oru_host/framework/task_manager_facade.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/public/trusted_urls.h"
#include "settings_upgrade/settings_dump.h"
#include "settings_upgrade/settings_utils.h"
#include "settings_upgrade/task_manager_v2_double.h"
#include "updates/public/auto_update.h"

namespace bl::upgrade {
namespace {

using oru::result_t;
using belvok_host::RegistryTree;

// The error code these tests inject. Its top bit is set, which marks a failure, and it appears in
// the traced phase result as 0x80000046.
constexpr result_t kRefused = oru::MakeResult(0x80000046);

// An empty configuration: every list is empty.
class EmptyProductConfig final : public oru::ObjectImpl<IProductConfig> {
 public:
  // The list is left as the caller passed it and 0 is returned, so a fresh list reads as a
  // successful answer with nothing in it.
  result_t GetServiceList(ProductConfigNameList*) override { return 0; }
  result_t GetTaskList(const oru::string8_t&, TaskDescriptorList*) override { return 0; }
  result_t GetTaskConfiguration(const oru::string8_t&, TaskConfiguration*) override { return kRefused; }
  result_t SetTaskConfiguration(const oru::string8_t&, const TaskConfiguration&) override { return 0; }
  result_t GetServiceConfig(const oru::string16_t&, oru::anydescrptr_holder_t<>*) override { return 0; }
  result_t SetServiceConfig(const oru::string16_t&, const oru::anydescrptr_holder_t<>&) override { return 0; }
  // The one answer a test can change: setting `list_failure` makes this call fail while the rest
  // of the configuration still looks empty but valid.
  result_t GetOnDemandTaskList(const oru::string16_t&, ProductConfigNameList*) override { return list_failure; }
  result_t GetOnDemandTaskConfig(const oru::string16_t&, OnDemandTaskConfig*) override { return kRefused; }
  result_t list_failure = 0;
};

// Gives the traffic monitor's trusted sites (or `failure`, or an
// unrelated structure).
class TrustedUrlsConfig final : public oru::ObjectImpl<IProductConfig> {
 public:
  result_t GetServiceList(ProductConfigNameList*) override { return 0; }
  result_t GetTaskList(const oru::string8_t&, TaskDescriptorList*) override { return 0; }
  result_t GetTaskConfiguration(const oru::string8_t&, TaskConfiguration*) override { return kRefused; }
  result_t SetTaskConfiguration(const oru::string8_t&, const TaskConfiguration&) override { return 0; }
  // The outcomes are tried in a fixed order. `failure` returns first and leaves `settings`
  // untouched, then `wrong_kind` gives AutoUpdateSettings with a success code, and otherwise
  // `urls` is given. The name is checked on each call, so asking for another service fails the
  // test even though an answer comes back.
  result_t GetServiceConfig(const oru::string16_t& name, oru::anydescrptr_holder_t<>* settings) override {
    EXPECT_EQ(std::u16string(name.data(), name.size()), kTrustedUrlsServiceName);
    if (failure != 0) return failure;
    if (wrong_kind) {
      settings->clone_from(AutoUpdateSettings{}, &heap);
    } else {
      settings->clone_from(urls, &heap);
    }
    return 0;
  }
  result_t SetServiceConfig(const oru::string16_t&, const oru::anydescrptr_holder_t<>&) override { return 0; }
  result_t GetOnDemandTaskList(const oru::string16_t&, ProductConfigNameList*) override { return 0; }
  result_t GetOnDemandTaskConfig(const oru::string16_t&, OnDemandTaskConfig*) override { return kRefused; }

  // Entries keep the order of the calls, which matters when a test compares the resulting list by
  // index.
  void Add(const char16_t* url, bool enabled) {
    TrustedUrlEntry entry;
    entry.url = oru::string16_t(url);
    entry.enabled = enabled;
    urls.urls.push_back(entry);
  }

  TrustedUrls urls;
  result_t failure = 0;
  bool wrong_kind = false;
  oru::test::CountingAllocator heap;
};

// Plays both exporters with one object and records what each was given. The fixture owns it as a
// plain member, so it is uncounted and DeleteThis does nothing: a caller's release must not delete
// it.
class ExporterDouble final : public oru::UncountedObjectImpl<IBelvokSettingsExporter, IPersistentDataExporter> {
 public:
  result_t ExportSettings(belvok::ObjectRef* registry, oru::IStorage* oru_settings, IProductConfig** config) override {
    // The registry is turned into text during the call, so a test can examine it after the export
    // has returned without holding on to the object.
    dump = DumpRegistry(registry, "exported");
    given_settings = oru_settings;
    *config = new EmptyProductConfig;
    // The configuration has been handed out by now even if `answer` is a failure. A caller that
    // looked only at the pointer would take a refused export for a good one.
    return answer;
  }
  result_t ApplyPersistentData(oru::IStorage* data) override {
    given_data = data;
    ++applied;
    // A non-zero code without the failure bit. It lets the test see that the result reaches the
    // trace as 0x5 and that no exception follows from it.
    return 0x5;
  }
  result_t answer = 0;
  std::string dump;
  oru::IStorage* given_settings = nullptr;
  oru::IStorage* given_data = nullptr;
  int applied = 0;

 protected:
  void DeleteThis() override {}
};

// Connects the phases to doubles through the locator and catches trace output in two places: lines
// from the loaded root go to `traces`, those from the module tracer to `tracer`. A test has to
// look in the right one.
class ProductConfigPhasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loaded.root.SetHostLocator(&locator);
    loaded.root.SetTraceOutput(1000, [this](uint32_t, std::string_view line) { traces.emplace_back(line); });
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&tracer);
    locator.Provide(oru::ITracer::iid, &tracer);
    // The exporter has two interface bases, each a separate subobject with its own address. The
    // cast picks the one that belongs to the iid it is registered under.
    locator.Provide(IBelvokSettingsExporter::iid, static_cast<IBelvokSettingsExporter*>(&exporter));
    locator.Provide(IPersistentDataExporter::iid, static_cast<IPersistentDataExporter*>(&exporter));
    locator.Provide(ITaskManagerFacade::iid, &facade);
    locator.Provide(ITmProvider::iid, &tm);
    locator.Provide(IServiceManager::iid, &services);
  }
  // The holder outlives the fixture, while `tracer` is a member that is destroyed after TearDown.
  // Without the reset the holder would keep pointing at a dead object.
  void TearDown() override { oru::detail::GetModuleTracerHolder().reset(); }

  // Compares whole lines, so the "UPGR\t" prefix and the numbers must match exactly. It searches
  // everything since the last clear, so a line left by an earlier step counts too.
  bool Traced(const std::string& text) const {
    return std::find(traces.begin(), traces.end(), text) != traces.end();
  }

  // "Protection" reads give `states` in turn; state requests are kept, and
  // `refuse_stop` refuses request 4.
  void ScriptProtection(std::vector<uint32_t> states, bool refuse_stop = false) {
    auto& tm = loaded.root.TaskManagerObject();
    // `states` is captured by value because the handler stays installed after this function has
    // returned.
    tm.SetHandler(2, [this, states](const belvok_host::HostObject::Words& args) -> uintptr_t {
      EXPECT_STREQ(reinterpret_cast<const char*>(args[0]), "Protection");
      auto* profile = reinterpret_cast<cProfileEx*>(args[1]);
      // Once the script is used up, the last state repeats: with {0, 1} the reads give 0, 1, 1 and
      // so on. `reads` is not reset here, so a test that scripts a second run must set it to 0
      // itself. The list must not be empty, or at() throws.
      profile->state = states.at(std::min(reads++, states.size() - 1));
      return 0;
    });
    tm.SetHandler(7, [this, refuse_stop](const belvok_host::HostObject::Words& args) -> uintptr_t {
      EXPECT_STREQ(reinterpret_cast<const char*>(args[0]), "Protection");
      EXPECT_EQ(args[2], 0u);
      // All bits at full pointer width are expected. On a 64-bit build a zero-extended 0xFFFFFFFF
      // would not match.
      EXPECT_EQ(args[3], static_cast<uintptr_t>(-1));
      EXPECT_EQ(args[4], 0u);
      requests.push_back(static_cast<uint32_t>(args[1]));
      // The request was recorded just before this, so a refused 4 still shows up in `requests`.
      // The cast to uint32_t keeps the negative code from being sign-extended into the upper half
      // of a 64-bit word.
      return refuse_stop && args[1] == 4 ? static_cast<uint32_t>(kRefused) : 0;
    });
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeServiceLocator locator;
  oru::test::MemoryTracer tracer{1000};
  oru_host::TaskManagerFacade facade;
  ExporterDouble exporter;
  oru::test::ServiceManagerDouble services;
  // Declared before `tm`, which is given its address, so it is built first and destroyed last.
  TmState tm_state;
  TaskManagerV2Double tm{&tm_state};
  std::vector<std::string> traces;
  size_t reads = 0;
  std::vector<uint32_t> requests;
};

// Follows one export from a registry tree to the exporter. The tree goes through a blob because
// LoadFromBlob is what yields the ISettingsTree the phase takes. The value under "Other" shows
// that nothing outside the Product branch is passed on.
TEST_F(ProductConfigPhasesTest, TheProductBranchIsExportedThroughTheHost) {
  RegistryTree tree;
  ASSERT_EQ(tree.SetUInt32("Product\\settings", "level", 3), 0);
  ASSERT_EQ(tree.SetUInt32("Other", "outside", 1), 0);
  std::shared_ptr<ISettingsTree> old_tree;
  ASSERT_EQ(LoadFromBlob(tree.Save(), &old_tree), 0);

  const oru::objptr_t<IProductConfig> config = ExportBelvokSettings(*old_tree, nullptr);
  EXPECT_TRUE(config);
  EXPECT_NE(exporter.dump.find("*level = [T:4] 3"), std::string::npos) << exporter.dump;
  EXPECT_EQ(exporter.dump.find("outside"), std::string::npos) << exporter.dump;
  EXPECT_TRUE(Traced("UPGR\tPhase: BelvokSettingsExporter start"));
  EXPECT_TRUE(Traced("UPGR\tPhase: BelvokSettingsExporter finished, result = 0x0"));

  exporter.answer = kRefused;
  EXPECT_FALSE(ExportBelvokSettings(*old_tree, nullptr)) << "a refused export gives no configuration";
  EXPECT_TRUE(Traced("UPGR\tPhase: BelvokSettingsExporter finished, result = 0x80000046"));

  // A missing exporter is treated differently from a refusing one: the call throws instead of
  // returning an empty pointer.
  locator.Provide(IBelvokSettingsExporter::iid, nullptr);
  EXPECT_THROW(ExportBelvokSettings(*old_tree, nullptr), oru::CheckResultFailedException);
}

// Null data must skip the phase completely, with no call and no start line. The second half needs
// just a non-null address, because the double stores the pointer and never calls through it.
TEST_F(ProductConfigPhasesTest, PersistentDataGoesToItsExporterOnlyWhenThereIsSome) {
  ExportPersistentData(nullptr);
  EXPECT_EQ(exporter.applied, 0);
  EXPECT_FALSE(Traced("UPGR\tPhase: PersistentDataExporter start"));

  oru::IStorage* node = reinterpret_cast<oru::IStorage*>(&tracer);  // only passed on
  ExportPersistentData(node);
  EXPECT_EQ(exporter.applied, 1);
  EXPECT_EQ(exporter.given_data, node);
  EXPECT_TRUE(Traced("UPGR\tPhase: PersistentDataExporter start"));
  EXPECT_TRUE(Traced("UPGR\tPhase: PersistentDataExporter finished, result = 0x5"));
}

TEST_F(ProductConfigPhasesTest, ASettingsImportThatStartsProtectionStopsAndStartsIt) {
  struct Case {
    uint32_t mode;
    uint32_t before;
    uint32_t after;
    bool stop_start;
  };
  // The first row meets the three conditions for a stop-start: settings import mode, state 0
  // before and state 1 after. Each later row breaks exactly one of them: the mode, the state
  // before, then the state after.
  const std::vector<Case> cases = {{kImportModeSettingsImport, 0, 1, true},
                                   {kImportModeProductUpgrade, 0, 1, false},
                                   {kImportModeSettingsImport, 1, 1, false},
                                   {kImportModeSettingsImport, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.before << " " << c.after);
    // The rows share one fixture. Without these resets, the stop-start line traced by the first
    // row would be found again in the others, and the state script would begin at its end.
    traces.clear();
    requests.clear();
    reads = 0;
    // The first read has to happen before the configuration is applied and the second after it,
    // since the script hands out the two states in that order.
    ScriptProtection({c.before, c.after});
    EmptyProductConfig config;
    ApplyProductConfigPhase(config, c.mode, {}, {}, loaded.root.TaskManagerObject().Ref());
    EXPECT_TRUE(Traced("UPGR\tProtection profile state before upgrade = " + std::to_string(c.before)));
    EXPECT_TRUE(Traced("UPGR\tProtection profile state after upgrade = " + std::to_string(c.after)));
    const bool crutch = Traced(
        "UPGR\tPerforming stop-start for profile Protection as a CRUTCH for problem of non-recursive start of "
        "parent profile, when starting child task");
    EXPECT_EQ(crutch, c.stop_start);
    // Comparing the whole list checks the order, 4 before 1, and also that the other rows send no
    // request at all.
    const std::vector<uint32_t> expected = c.stop_start ? std::vector<uint32_t>{4, 1} : std::vector<uint32_t>{};
    EXPECT_EQ(requests, expected);
  }
}

// Three failures, told apart by exception type. A refused stop and a refused state read give
// UpgradeException, while a failing task list gives CheckResultFailedException.
TEST_F(ProductConfigPhasesTest, FailuresOfThePhase) {
  EmptyProductConfig config;
  ScriptProtection({0, 1}, true);
  EXPECT_THROW(ApplyProductConfigPhase(config, kImportModeSettingsImport, {}, {}, loaded.root.TaskManagerObject().Ref()),
               UpgradeException);
  EXPECT_EQ(requests, std::vector<uint32_t>{4}) << "no start after a refused stop";

  // The scripted handlers are still installed, so the counter goes back to 0 to make this run
  // begin with the first state again.
  reads = 0;
  config.list_failure = kRefused;
  EXPECT_THROW(ApplyProductConfigPhase(config, kImportModeProductUpgrade, {}, {}, loaded.root.TaskManagerObject().Ref()),
               oru::CheckResultFailedException);

  loaded.root.TaskManagerObject().SetHandler(2, [](const belvok_host::HostObject::Words&) -> uintptr_t {
    return static_cast<uint32_t>(kRefused);
  });
  // The list failure is lifted so that the exception can come only from the refused state read.
  config.list_failure = 0;
  EXPECT_THROW(ApplyProductConfigPhase(config, kImportModeProductUpgrade, {}, {}, loaded.root.TaskManagerObject().Ref()),
               UpgradeException);
}


// Product > Protection > httpscan, the scan settings holding one trusted site.
struct ScanTree {
  cProfileEx product;
  // Borrowed: the httpscan profile inside `product` owns the object, so the pointer is good while
  // the tree lives. It stays null when the tree is built without httpscan.
  cHttpScanSettings* settings = nullptr;

  // Appends an empty slot and creates the child in its holder, so the parent owns the child and
  // the returned pointer is borrowed. EXPECT is used because gtest's ASSERT macros work only in
  // functions returning void, which also rules them out in the constructor below.
  static cProfileEx* Add(cProfileEx& parent, const char16_t* name) {
    cProfileExPtr* slot = parent.m_children.m_items.AppendEmpty();
    EXPECT_EQ(slot->holder.Create(cProfileEx::eIID), 0);
    auto* child = static_cast<cProfileEx*>(slot->holder.get());
    EXPECT_EQ(child->sName.assign_utf16(name), 0);
    return child;
  }
  explicit ScanTree(bool with_httpscan = true) {
    EXPECT_EQ(product.sName.assign_utf16(u"Product"), 0);
    cProfileEx* protection = Add(product, u"Protection");
    if (!with_httpscan) return;
    cProfileEx* httpscan = Add(*protection, u"httpscan");
    EXPECT_EQ(httpscan->m_cfg.settings.Create(cHttpScanSettings::eIID), 0);
    settings = static_cast<cHttpScanSettings*>(httpscan->m_cfg.settings.get());
    settings->UseTrustedSites = 1;
    cTrustedUrlRecord* present = settings->trustedUrls.Append();
    EXPECT_EQ(present->url.assign_utf16(u"https://known.example"), 0);
    present->enabled = 1;
    // A mark that differs from the 100 a newly added record gets, so the test can tell an updated
    // record from a replaced one.
    present->value2 = 7;
  }
};

// The tree starts with one known site and the configuration brings two, the new one first. The
// known record keeps index 0 and has just its flag changed from 1 to 0; the new one is appended at
// index 1.
TEST_F(ProductConfigPhasesTest, TrustedSitesMoveIntoTheScanTaskSettings) {
  ScanTree tree;
  TrustedUrlsConfig config;
  config.urls.UseTrustedSites = false;
  config.Add(u"https://new.example", true);
  // Differs from the present site only in case. A list of 2 instead of 3 afterwards shows that the
  // comparison ignores case.
  config.Add(u"https://KNOWN.example", false);
  TransferTrustedUrls(tree.product, config);

  EXPECT_EQ(tree.settings->UseTrustedSites, 0u);
  ASSERT_EQ(tree.settings->trustedUrls.size(), 2u) << "a present site is not added again";
  const cTrustedUrlRecord& known = tree.settings->trustedUrls[0];
  EXPECT_EQ(TextOf(known.url), u"https://known.example");
  EXPECT_EQ(known.enabled, 0u) << "only its flag changes";
  EXPECT_EQ(known.value2, 7u);
  const cTrustedUrlRecord& added = tree.settings->trustedUrls[1];
  EXPECT_EQ(TextOf(added.url), u"https://new.example");
  EXPECT_EQ(added.value1, 1u);
  EXPECT_EQ(added.enabled, 1u);
  EXPECT_EQ(added.value2, 100u);
  EXPECT_EQ(added.value3, 0u);
  EXPECT_TRUE(Traced("UPGR\tTry to transfer traffic_monitor.TrustedUrls from service to task"));
  EXPECT_TRUE(Traced("UPGR\tSet UseTrustedSites to 0"));
  // The count covers both kinds of change, one updated record and one added record.
  EXPECT_TRUE(Traced("UPGR\tSet 2 urls from service to task"));
}

TEST_F(ProductConfigPhasesTest, TrustedSitesThatCannotOrNeedNotMove) {
  {
    ScanTree tree(false);
    TrustedUrlsConfig config;
    // With the flag off and no sites the transfer would end silently, as the next block shows. The
    // flag gives it something to move, so it gets as far as looking for httpscan.
    config.urls.UseTrustedSites = true;
    TransferTrustedUrls(tree.product, config);
    EXPECT_TRUE(Traced("UPGR\tNot found httpscan"));
  }
  {
    ScanTree tree;
    TrustedUrlsConfig config;  // flag off, no sites
    // The block above left lines in the shared list, which would spoil the check for silence.
    traces.clear();
    TransferTrustedUrls(tree.product, config);
    EXPECT_TRUE(traces.empty());
    // The configuration's flag is off, yet the task keeps its 1: an empty source is not copied
    // over the task's settings.
    EXPECT_EQ(tree.settings->UseTrustedSites, 1u);
  }
  {
    ScanTree tree;
    TrustedUrlsConfig config;
    config.failure = kRefused;
    TransferTrustedUrls(tree.product, config);
    EXPECT_EQ(tree.settings->trustedUrls.size(), 1u);
    // A refused read does not throw and leaves the list alone. It is reported through the module
    // tracer at level 300, so it is looked for in `tracer` and not in `traces`.
    const auto lines = tracer.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const oru::test::MemoryTracer::Line& line) {
      return line.level == 300 && line.text.find("GetServiceConfig") != std::string::npos;
    }));
  }
  {
    ScanTree tree;
    TrustedUrlsConfig config;
    // A successful answer holding the wrong structure is an error and throws, unlike the refused
    // read above.
    config.wrong_kind = true;
    EXPECT_THROW(TransferTrustedUrls(tree.product, config), oru::InvalidArgumentException);
  }
}

}  // namespace
}  // namespace bl::upgrade
