// The settings upgrade run and the edition's upgrader, over the framework
// host's task manager and exported settings documents.
#include "settings_upgrade/settings_upgrader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "belvok_host/settings_registry.h"
#include "core/public/profile_structures.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/identity_fixture.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/memory_tracer.h"
#include "doubles/oru_settings_document.h"
#include "doubles/service_manager_double.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/task_manager_facade.h"
#include "oru_host/storage/json_storage.h"
#include "oru_host/storage/meta_info_provider.h"
#include "oru_host/storage/packed_storage.h"
#include "oru_host/storage/xml_storage.h"
#include "runtime/belvok_result.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/public/belvok_registry.h"
#include "settings_upgrade/public/product_config.h"
#include "settings_upgrade/task_manager_v2_double.h"

namespace bl::upgrade {
namespace {

using belvok_host::RegistryTree;
using oru::result_t;
namespace rt = belvok::reg_type;

// Used in two ways: Upgrade must return it for a bad mode or an empty file name, and the tests
// inject it into the doubles to make a chosen operation fail. In the second use the traces show it
// as error: 0x80000046.
constexpr result_t kRefused = oru::MakeResult(0x80000046);
constexpr result_t kUnknownException = oru::MakeResult(0x80000072);

std::string Narrow(const oru::string16_t& text) { return ToNarrow(std::u16string_view(text.data(), text.size())); }

// The old product's configuration: the tasks and services the test names.
class ExportedConfig final : public oru::ObjectImpl<IProductConfig> {
 public:
  // Both lists are taken by value, so a test that later changes the exporter's lists does not
  // alter a configuration already handed out.
  ExportedConfig(std::vector<std::string> tasks, std::vector<std::u16string> services)
      : m_tasks(std::move(tasks)), m_services(std::move(services)) {}
  result_t GetServiceList(ProductConfigNameList* names) override {
    for (const std::u16string& name : m_services) names->push_back(oru::string16_t(name.data(), name.size()));
    return 0;
  }
  // The argument is ignored: the same descriptors come back for whatever string is passed, with
  // only taskName filled in.
  result_t GetTaskList(const oru::string8_t&, TaskDescriptorList* tasks) override {
    for (const std::string& name : m_tasks) {
      TaskDescriptor task;
      task.taskName = oru::string8_t(name.c_str());
      tasks->push_back(task);
    }
    return 0;
  }
  // Answers for every task name, even one not in the list, and sets nothing but validity.
  result_t GetTaskConfiguration(const oru::string8_t&, TaskConfiguration* configuration) override {
    configuration->validity = 1;
    return 0;
  }
  result_t SetTaskConfiguration(const oru::string8_t&, const TaskConfiguration&) override { return 0; }
  // A service outside the list gives eNotFound. A listed one gets default AutoUpdateSettings
  // whatever its name, so tests can see whether a service was imported or skipped but not tell
  // services apart by content. The clone is made with m_heap, which lives as long as this object.
  result_t GetServiceConfig(const oru::string16_t& name, oru::anydescrptr_holder_t<>* settings) override {
    if (std::find(m_services.begin(), m_services.end(), std::u16string(name.data(), name.size())) ==
        m_services.end()) {
      return oru::eNotFound;
    }
    settings->clone_from(AutoUpdateSettings{}, &m_heap);
    return 0;
  }
  result_t SetServiceConfig(const oru::string16_t&, const oru::anydescrptr_holder_t<>&) override { return 0; }
  result_t GetOnDemandTaskList(const oru::string16_t&, ProductConfigNameList*) override { return 0; }
  result_t GetOnDemandTaskConfig(const oru::string16_t&, OnDemandTaskConfig*) override { return kRefused; }

 private:
  std::vector<std::string> m_tasks;
  std::vector<std::u16string> m_services;
  oru::test::CountingAllocator m_heap;
};

// What the exporters were handed: the oru settings' monitoring tasks (the
// "isStartAllowed" of each) and the owners whose persistent data is there.
class Exporters final : public oru::UncountedObjectImpl<IBelvokSettingsExporter, IPersistentDataExporter> {
 public:
  // The call is counted and the settings are recorded before the answer is looked at, so a test
  // that makes the export fail still sees what was passed in. start_allowed grows with each call,
  // and tests that run several upgrades clear it between them.
  result_t ExportSettings(belvok::ObjectRef*, oru::IStorage* oru_settings, IProductConfig** config) override {
    ++exports;
    if (oru_settings != nullptr) {
      oru::objptr_t<oru::IStorage> tasks;
      // Settings without this node are accepted and simply record nothing.
      if (oru::Succeeded(oru_settings->OpenChild("monitoring_tasks", tasks.put()))) {
        uint32_t count = 0;
        EXPECT_EQ(tasks->GetChildCount(&count), 0);
        for (uint32_t i = 0; i < count; ++i) {
          oru::objptr_t<oru::IStorage> task;
          oru::objptr_t<oru::IStorage> config_node;
          EXPECT_EQ(tasks->GetChild(i, task.put()), 0);
          EXPECT_EQ(task->OpenChild("default_config", config_node.put()), 0);
          oru::variant_t value;
          EXPECT_EQ(config_node->GetValue("isStartAllowed", &value, 0), 0);
          start_allowed.push_back(Narrow(value.get<oru::string16_t>()));
        }
      }
    }
    // Negative results are failures; config is then left unwritten.
    if (answer < 0) return answer;
    *config = new ExportedConfig(tasks, services);
    return 0;
  }
  // Counts the call even when data is null, so applied tells whether the phase ran and owners
  // tells what was left in the data.
  result_t ApplyPersistentData(oru::IStorage* data) override {
    ++applied;
    uint32_t count = 0;
    if (data != nullptr && oru::Succeeded(data->GetChildCount(&count))) {
      for (uint32_t i = 0; i < count; ++i) {
        oru::objptr_t<oru::IStorage> child;
        oru::variant_t name;
        EXPECT_EQ(data->GetChild(i, child.put()), 0);
        EXPECT_EQ(child->GetValue("name", &name, 0), 0);
        oru::objptr_t<oru::IStorage> owned;
        // An owner is listed only while its item still has a data child. An item whose name
        // remains but whose data was removed therefore counts as dropped.
        if (oru::Succeeded(child->OpenChild("data", owned.put()))) owners.push_back(Narrow(name.get<oru::string16_t>()));
      }
    }
    return 0;
  }

  result_t answer = 0;
  std::vector<std::string> tasks;
  std::vector<std::u16string> services;
  int exports = 0;
  int applied = 0;
  std::vector<std::string> start_allowed;
  std::vector<std::string> owners;

 protected:
  // The exporters are a plain member of the fixture, so releasing the last reference must not
  // delete them.
  void DeleteThis() override {}
};

// Wires an upgrader's surroundings together: a loaded belvok root with a profile table, a locator
// handing out both real storage factories and doubles, and a temporary data folder. A test usually
// builds old settings with OldSettings, writes them with Document, passes the path to Run, and
// then inspects the profiles, the exporters, tm_state and the traces.
class SettingsUpgraderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running product is vant, the same type OldSettings writes by default, so the type check
    // passes unless a test changes one side. The data folder is also where tests put the defaults
    // file for version 18.
    environment.SetVariable(u"ProductType", u"vant");
    environment.SetVariable(u"Data", oru::test::Widen(data.path()));
    loaded.root.SetHostLocator(&locator);
    // Framework lines arrive through this callback, while module lines go to the tracer set below.
    // The two are kept apart, which is why the helpers further down read both.
    loaded.root.SetTraceOutput(1000, [this](uint32_t level, std::string_view line) {
      traces.emplace_back(line);
      levels.push_back(level);
    });
    // This holder is global and outlives the fixture, yet it refers to a fixture member; TearDown
    // has to empty it before that member is destroyed.
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&tracer);
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(IEnvironment::iid, &environment);
    locator.Provide(oru::IXmlStorageFactory2::iid, xml.get());
    // One object serves two interfaces. Each cast picks the base that belongs to the iid it is
    // registered under, since the two bases need not share an address.
    locator.Provide(IBelvokSettingsExporter::iid, static_cast<IBelvokSettingsExporter*>(&exporters));
    locator.Provide(IPersistentDataExporter::iid, static_cast<IPersistentDataExporter*>(&exporters));
    locator.Provide(ITaskManagerFacade::iid, &facade);
    locator.Provide(ITmProvider::iid, &tm);
    locator.Provide(IServiceManager::iid, &services);
    locator.Provide(IStructureSerializer::iid, structures.get());
    locator.Provide(IXmlStorageFactory::iid, xml_strings.get());
    locator.Provide(IMetaInfoProvider::iid, meta.get());

    // The product's tree is Product with the children Protection and Updater. Tests that need a
    // Backup profile add it themselves.
    belvok_host::TaskProfile product{.name = "Product"};
    product.type = "Product";
    product.children = {"Protection", "Updater"};
    profiles().Add(product);
    for (const char* name : {"Protection", "Updater"}) {
      belvok_host::TaskProfile child{.name = name};
      child.type = name;
      profiles().Add(child);
    }
  }
  void TearDown() override { oru::detail::GetModuleTracerHolder().reset(); }

  belvok_host::ProfileTable& profiles() { return loaded.root.Profiles(); }
  belvok::ObjectRef* task_manager() { return loaded.root.TaskManagerObject().Ref(); }

  // Old settings of a version ("21.2" for 212), with a product type when
  // given, and the old profiles.
  static RegistryTree OldSettings(const std::string& version, const char16_t* type = u"vant",
                                  const std::vector<std::string>& old_profiles = {"Protection"}) {
    // The version is stored as 8-bit text without a terminator, and the run reads "21.2" as 212. A
    // null type leaves ProductType out altogether, which differs from an empty one. Each old
    // profile exists through its enabled value, so "Backup$1" becomes the key
    // Product\profiles\Backup$1.
    RegistryTree tree;
    EXPECT_EQ(tree.Set("Product\\settings", "SettingsVersion", rt::kText8,
                       std::vector<uint8_t>(version.begin(), version.end())),
              0);
    if (type != nullptr) {
      EXPECT_EQ(tree.SetText("", "ProductType", type), 0);
    }
    for (const std::string& name : old_profiles) {
      EXPECT_EQ(tree.SetUInt32("Product\\profiles\\" + name, "enabled", 1), 0);
    }
    return tree;
  }

  // Writing the same name again replaces the old content. The stream is closed when the function
  // returns, so the bytes are on file before the caller uses the path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = data.File(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The file name is fixed, so each call overwrites the document of the call before, and all
  // returned paths are the same. Leaving persistent_data unset and passing an empty string are
  // different inputs to the document.
  std::string Document(const RegistryTree& old, const std::string& oru_settings = {},
                       std::optional<std::string> persistent_data = std::nullopt) {
    oru::test::OruSettingsDocument document{old.Save(), oru_settings, std::move(persistent_data)};
    return Write("exported.cfg", document.Bytes());
  }

  // Each run has an upgrader of its own, destroyed before the result is returned, so the tests
  // look at the state after any cleanup in its destructor.
  result_t Run(const std::string& path, uint32_t mode, uint32_t flags = 0) {
    SettingsUpgrader upgrader(task_manager());
    const oru::string16_t wide(oru::test::Widen(path).c_str());
    return upgrader.Upgrade(wide, mode, flags);
  }

  // The framework's lines come first and the module's after them. The result is not in order of
  // time, so use it for searching, not for checking a sequence.
  std::vector<std::string> AllTraces() const {
    std::vector<std::string> all = traces;
    for (const std::string& line : tracer.Texts()) all.push_back(line);
    return all;
  }
  // Compares whole lines; use TracedPart for a fragment, or for text whose ending varies.
  bool Traced(const std::string& text) const {
    const std::vector<std::string> all = AllTraces();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  std::string Dump() const {
    std::string out;
    for (const std::string& line : AllTraces()) out += line + "\n";
    return out;
  }
  bool TracedPart(const std::string& part) const {
    for (const std::string& line : AllTraces()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The module tracer's "UPGR\tPhase: " lines and the framework's, in order.
  std::vector<std::string> Phases() const {
    // Order holds within each of the two sources only. Module lines are listed first, so an
    // outcome line from the framework lands at the end because of how the list is built, not
    // because of when it was traced.
    std::vector<std::string> out;
    for (const std::string& line : tracer.Texts()) {
      if (line.rfind("UPGR\tPhase: ", 0) == 0) out.push_back(line);
    }
    for (const std::string& line : traces) {
      // The capital U matters: this takes "Phase: Upgrade succeeded" and "Phase: Upgrade failed",
      // not other framework phases.
      if (line.rfind("UPGR\tPhase: Upgrade", 0) == 0) out.push_back(line);
    }
    return out;
  }
  // Counts everything recorded since the last ClearCalls, so a test that wants the calls of one
  // run must clear first.
  size_t TaskManagerCalls() {
    size_t count = 0;
    for (const auto& call : loaded.root.Calls()) {
      if (call.self == loaded.root.TaskManagerObject().Ref()) ++count;
    }
    return count;
  }

  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeServiceLocator locator;
  oru::test::MemoryTracer tracer{1000};
  oru::test::FakeEnvironment environment;
  oru::objptr_t<oru_host::XmlStorageFactory> xml = oru_host::XmlStorageFactory::Create();
  oru::test::TempFolder data;
  oru::objptr_t<oru_host::MetaInfoProvider> meta = oru_host::MetaInfoProvider::Create();
  // Built from meta, and structures in turn from this. Members are initialized in order of
  // declaration, so these three must stay in this order.
  oru::objptr_t<oru_host::StorageSerializer> storage_serializer = oru_host::StorageSerializer::Create(meta.get());
  oru::objptr_t<IStructureSerializer> structures = oru_host::CreateStructureSerializer(storage_serializer.get());
  oru::objptr_t<IXmlStorageFactory> xml_strings = oru_host::CreateXmlStorageFactory();
  oru_host::TaskManagerFacade facade;
  Exporters exporters;
  oru::test::ServiceManagerDouble services;
  TmState tm_state;
  // Keeps a pointer to tm_state, which is why the state is declared before it.
  TaskManagerV2Double tm{&tm_state};
  std::vector<std::string> traces;
  std::vector<uint32_t> levels;
};

// Each case is turned away at a different gate, and none may reach the task manager or the
// exporters. Mode 0 is traced as Upgrade and mode 2 as Import; mode 1 is neither and is refused.
TEST_F(SettingsUpgraderTest, EarlyExitsChangeNothing) {
  struct Case {
    const char* label;
    uint32_t mode;
    bool empty_name;
    bool framework_blob;
    const char* version;
    const char16_t* type;
    result_t expected;
    const char* trace;
  };
  const std::vector<Case> cases = {
      {"mode 1", 1, false, false, "21.2", u"vant", kRefused, nullptr},
      {"empty name", 0, true, false, "21.2", u"vant", kRefused, nullptr},
      {"framework blob", 0, false, true, "21.2", u"vant", kUpgradeNotOruSettings, nullptr},
      {"version 14", 0, false, false, "14", u"vant", kUpgradeSettingsTooOld,
       "UPGR\tPhase: Settins are too old. Ignore settings"},
      {"other type", 2, false, false, "21.2", u"tov", kUpgradeProductTypeIncompatible,
       "UPGR\tPhase: Product type is incompatible. Ignore settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    traces.clear();
    tracer.ClearRecords();
    loaded.root.ClearCalls();
    const RegistryTree old = OldSettings(c.version, c.type);
    // The framework blob is the bare registry, without the document that Document wraps around it,
    // and must be told apart from a real settings export.
    std::string path = c.framework_blob ? Write("framework.cfg", old.Save()) : Document(old);
    // Cleared only after the file is written, so the empty name is the sole difference from a good
    // run.
    if (c.empty_name) path.clear();
    SettingsUpgrader upgrader(task_manager());
    const oru::string16_t wide(oru::test::Widen(path).c_str());
    EXPECT_EQ(upgrader.Upgrade(wide, c.mode, 0), c.expected);
    EXPECT_EQ(TaskManagerCalls(), 0u) << "the product is not asked";
    // Never reset in the loop, so this holds for all cases up to now.
    EXPECT_EQ(exporters.exports, 0);
    if (c.expected == kRefused) {
      ASSERT_EQ(tracer.Texts().size(), 1u) << "only the failed condition";
      EXPECT_NE(tracer.Texts()[0].find(c.empty_name ? "!filename.empty()"
                                                    : "importMode == ProductUpgrade || importMode == SettingsImport"),
                std::string::npos);
      // A refused call stops before the initialization phase is traced, so the checks below do not
      // apply to it.
      continue;
    }
    EXPECT_TRUE(Traced(std::string("UPGR\tPhase: initialization, upgrade mode is ") +
                       (c.mode == 0 ? "Upgrade" : "Import") + "; ImportFlags: 0x00000000"));
    if (c.trace != nullptr) {
      EXPECT_TRUE(Traced(c.trace));
    }
    // Turning settings away is neither success nor failure: no "Upgrade succeeded" or "Upgrade
    // failed" line may appear.
    EXPECT_FALSE(TracedPart("UPGR\tPhase: Upgrade")) << "no outcome traced";
  }
}

// A missing type is let through, unlike a different one, which EarlyExitsChangeNothing shows being
// rejected in the same mode. The traces are not cleared between the two runs; the last check still
// proves something, because only the second run has a type to report.
TEST_F(SettingsUpgraderTest, OldSettingsWithoutAProductTypeAreTaken) {
  EXPECT_EQ(Run(Document(OldSettings("21.2", nullptr)), 2), 0) << Dump();
  EXPECT_TRUE(Traced("UPGR\tNo old product type present"));
  EXPECT_TRUE(Traced("UPGR\tPhase: Upgrade succeeded"));

  EXPECT_EQ(Run(Document(OldSettings("21.2", u"vant")), 2), 0);
  EXPECT_TRUE(Traced("UPGR\tOld product type present: vant"));
}

TEST_F(SettingsUpgraderTest, VersionFifteenFailsBeforeAnyWriteAndUndoesItsClones) {
  belvok_host::TaskProfile backup{.name = "Backup"};
  profiles().Add(backup);
  // Backup$1 exists only in the old settings and Backup only in the running product, which makes
  // the run clone Backup under the old name before it fails.
  const RegistryTree old = OldSettings("15", u"vant", {"Protection", "Backup$1"});
  const result_t rc = Run(Document(old, {}, std::string()), 0);
  EXPECT_EQ(rc, kUnknownException) << "the defaults check of line 107";
  EXPECT_TRUE(TracedPart("UPGR\tPhase: Upgrade failed: "));
  EXPECT_FALSE(profiles().Find("Backup$1")) << "the clone is deleted again";
  // Both counters at zero place the failure before the export and before the persistent data, even
  // though this is mode 0 and the document has a persistent part.
  EXPECT_EQ(exporters.exports, 0);
  EXPECT_EQ(exporters.applied, 0);
  EXPECT_TRUE(profiles().Find("Protection")->enabled) << "nothing written";
}

// The same settings are run as an import and as an upgrade. Only the import sends Protection state
// requests afterwards, and only the upgrade applies persistent data.
TEST_F(SettingsUpgraderTest, AnImportAppliesTheOldConfigurationAndRestartsProtection) {
  struct Case {
    uint32_t mode;
    bool stop_start;
  };
  for (const Case c : {Case{2, true}, Case{0, false}}) {
    SCOPED_TRACE(c.mode);
    traces.clear();
    tracer.ClearRecords();
    // The previous case leaves the state at 0x300021 and may leave requests behind, so both are
    // reset for the "before upgrade = 0" trace and the request list to be right.
    profiles().Update("Protection", [](belvok_host::TaskProfile& p) {
      p.state = 0;
      p.state_requests.clear();
    });
    exporters.tasks = {"Protection"};
    tm_state.profiles = {"Protection"};
    // Plays the part of the product: writing a task's settings moves its profile to state
    // 0x300021, which the trace prints in decimal as 3145761.
    tm_state.on_change = [this](const std::string& name) {
      profiles().Update(name, [](belvok_host::TaskProfile& p) { p.state = 0x300021; });
    };
    const std::string persistent = oru::test::PersistentDataNode("HBX-agent", {{"secret", "x"}}) +
                                   oru::test::PersistentDataNode("other", {{"keep", "y"}});
    exporters.applied = 0;
    exporters.owners.clear();
    EXPECT_EQ(Run(Document(OldSettings("21.2"), {}, persistent), c.mode), 0);
    EXPECT_TRUE(Traced("UPGR\tProtection profile state before upgrade = 0"));
    EXPECT_TRUE(Traced("UPGR\tProtection profile state after upgrade = " + std::to_string(0x300021)));
    const bool crutch = TracedPart("as a CRUTCH for problem of non-recursive start");
    EXPECT_EQ(crutch, c.stop_start);
    std::vector<uint32_t> requests;
    const std::optional<belvok_host::TaskProfile> protection = profiles().Find("Protection");
    for (const auto& request : protection->state_requests) requests.push_back(request.state);
    // Order counts: an import asks for state 4 and then for state 1, while an upgrade asks for
    // nothing.
    EXPECT_EQ(requests, c.stop_start ? std::vector<uint32_t>({4, 1}) : std::vector<uint32_t>());
    if (c.mode == 2) {
      // The document holds persistent data in both cases, so the zero comes from the mode and not
      // from missing input.
      EXPECT_EQ(exporters.applied, 0) << "no persistent-data phase for an import";
    } else {
      EXPECT_EQ(exporters.applied, 1);
      EXPECT_EQ(std::count(exporters.owners.begin(), exporters.owners.end(), "other"), 1);
    }
  }
}

TEST_F(SettingsUpgraderTest, TheDriversPhasesInOrder) {
  EXPECT_EQ(Run(Document(OldSettings("21.2")), 0), 0);
  // All lines but the last must come from the module tracer, because Phases takes framework lines
  // only when they start with "Phase: Upgrade". The exporter offers no tasks or services and the
  // document has no persistent data, yet their phases are still traced. Version "21.2" shows up as
  // 212.
  const std::vector<std::string> expected = {
      "UPGR\tPhase: initialization, upgrade mode is Upgrade; ImportFlags: 0x00000000",
      "UPGR\tPhase: Start loading config from file " + data.File("exported.cfg"),
      "UPGR\tPhase: Loading belvok settings",
      "UPGR\tPhase: Loaded config from file [" + data.File("exported.cfg") + "], config version: 212 productType: vant",
      "UPGR\tPhase: starting version dependent upgrade",
      "UPGR\tPhase: version dependent upgrade completed",
      "UPGR\tPhase: starting import settings with AI PDK",
      "UPGR\tPhase: starting version independent upgrade",
      "UPGR\tPhase: version independent upgrade completed",
      "UPGR\tPhase: starting application of persistent storage",
      "UPGR\tPhase: Reset default deny persistent data",
      "UPGR\tPhase: persistent storage applied",
      "UPGR\tPhase: set legacy schedule settings",
      "UPGR\tPhase: legacy schedule settings applied",
      "UPGR\tPhase: start applying settings with AI PDK",
      "UPGR\tPhase: applying settings with AI completed",
      "UPGR\tPhase: start setting profiles config",
      "UPGR\tPhase: start setting ORU services settings",
      "UPGR\tPhase: Upgrade succeeded",
  };
  EXPECT_EQ(Phases(), expected);
}

// Covers three old backups: Backup$1 and Backup$2 are cloned from Backup, while Backup$3 already
// exists and is neither cloned nor, later, deleted. The undo may touch only what this run created.
TEST_F(SettingsUpgraderTest, BackupsAreClonedAndUndoneWhenTheRunFails) {
  profiles().Add(belvok_host::TaskProfile{.name = "Backup"});
  profiles().Add(belvok_host::TaskProfile{.name = "Backup$3"});
  // "Product" cannot be read once the clones are made.
  profiles().FailOperation("Product", belvok_host::ProfileOp::kReadProfile, kRefused);
  // All three backups are in the old settings, so Backup$3 is left alone because the profile
  // exists and not because nobody asked for it.
  const RegistryTree old = OldSettings("21.2", u"vant", {"Protection", "Backup$1", "Backup$2", "Backup$3"});
  const std::string path = Document(old);
  // Deleting Backup$1 fails; Backup$2 is deleted all the same.
  std::vector<std::string> deletes;
  // Replaces the task manager's delete operation, whose first argument is the profile name. It
  // notes every attempt, refuses Backup$1 and really removes the others from the table. Results
  // pass through uint32_t so that widening to uintptr_t does not fill the upper bits with the
  // sign.
  loaded.root.TaskManagerObject().SetHandler(6, [this, &deletes](const belvok_host::HostObject::Words& args) -> uintptr_t {
    const std::string name = reinterpret_cast<const char*>(args[0]);
    deletes.push_back(name);
    if (name == "Backup$1") return static_cast<uint32_t>(kRefused);
    return profiles().Remove(name) ? 0u : static_cast<uint32_t>(oru::eNotFound);
  });
  const result_t rc = Run(path, 2);
  // The error arises on the belvok side and is translated on its way out, so the return value is
  // compared in converted form while the traces carry the raw 0x80000046.
  EXPECT_EQ(rc, bv_oru::BelvokErrorToOruResult(kRefused)) << Dump();
  EXPECT_TRUE(Traced("UPGR\tPhase: Upgrade failed. Description: , error: 0x80000046"));
  // Proves three things at once: deletes run in the order of cloning, a refused delete does not
  // stop the next, and Backup$3 is never attempted.
  EXPECT_EQ(deletes, (std::vector<std::string>{"Backup$1", "Backup$2"}));
  EXPECT_TRUE(Traced("UPGR\tCouldn't delete profile Backup$1, error: 0x80000046"));
  EXPECT_TRUE(profiles().Find("Backup$1")) << "its delete was refused";
  EXPECT_FALSE(profiles().Find("Backup$2"));
  EXPECT_TRUE(profiles().Find("Backup$3")) << "an existing name is left alone";
  EXPECT_TRUE(profiles().Find("Backup"));
}

TEST_F(SettingsUpgraderTest, TheRoadByVersion) {
  struct Case {
    const char* version;
    bool with_defaults18;
    result_t expected;
    std::vector<std::string> traced;
    std::vector<std::string> not_traced;
  };
  const std::string step = "UPGR\tDefaultVersionToVersionUpgrader: upgrading from ";
  // Version 213 takes only the step from 213 to 213. Version 17 goes up step by step from 17 to 18
  // through 212 to 213, and needs the defaults file of 18 on the way. Version 214 has no rules: it
  // takes no step, a warning is traced, and the run still succeeds.
  const std::vector<Case> cases = {
      {"21.3", false, 0, {step + "213 to 213."}, {step + "212 to 213.", step + "212 to 212."}},
      {"17", true, 0, {step + "17 to 18.", step + "212 to 213.", "UPGR\tPhase: Upgrade succeeded"}, {}},
      {"17", false, kUnknownException, {}, {"UPGR\tPhase: Upgrade succeeded"}},
      {"21.4", false, 0, {"Upgrade rules for 214 are not Implemented", "UPGR\tPhase: Upgrade succeeded"}, {step}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.with_defaults18 ? " with defaults" : ""));
    traces.clear();
    tracer.ClearRecords();
    // The second case writes this file and the third depends on its absence, so it is removed
    // before each case. Removing a file that does not exist is no error here.
    std::filesystem::remove(data.File("18.0.0.404.cfg"));
    if (c.with_defaults18) Write("18.0.0.404.cfg", OldSettings("18").Save());
    profiles().Update("Protection", [](belvok_host::TaskProfile& p) { p.enabled = true; });
    const result_t rc = Run(Document(OldSettings(c.version, u"vant", {"Protection"})), 0);
    // In this table kUnknownException selects the branch for failing runs; the result itself only
    // has to be nonzero.
    if (c.expected == kUnknownException) {
      // Without the defaults of 18 the road fails before anything is written.
      EXPECT_NE(rc, 0);
      EXPECT_TRUE(TracedPart("Loading defaults for version 18")) << Dump();
      EXPECT_EQ(exporters.exports, 0);
    } else {
      EXPECT_EQ(rc, c.expected) << Dump();
    }
    for (const std::string& text : c.traced) EXPECT_TRUE(TracedPart(text)) << text;
    for (const std::string& text : c.not_traced) EXPECT_FALSE(TracedPart(text)) << text;
    // The successful case before the failing one does export, so without this reset the check for
    // zero exports would count that earlier call.
    exporters.exports = 0;
  }
  // The records are cleared at the start of each case, so after the loop the tracer holds the last
  // run only. The 214 case must therefore stay last; if its line were missing, level would remain
  // 0 and the check would fail.
  uint32_t level = 0;
  for (const auto& line : tracer.Lines()) {
    if (line.text == "Upgrade rules for 214 are not Implemented") level = line.level;
  }
  EXPECT_EQ(level, 300u) << "the last case is 214";
}

TEST_F(SettingsUpgraderTest, EditsGatedByVersionTypeAndFlags) {
  // Two items share one name on purpose: an edit that stopped at the first match would give "0",
  // "1" instead of "0", "0".
  const std::string tasks =
      "<monitoring_tasks>" +
      oru::test::XmlElement("item", {{"name", "AntiBannerTask"}},
                            oru::test::XmlElement("default_config", {{"isStartAllowed", "1"}})) +
      oru::test::XmlElement("item", {{"name", "AntiBannerTask"}},
                            oru::test::XmlElement("default_config", {{"isStartAllowed", "1"}})) +
      "</monitoring_tasks>";
  // The second owner is a control. It must survive in every case, which shows that only the
  // investigator's data is dropped and not the whole store.
  const std::string persistent =
      oru::test::PersistentDataNode("app_ctrl.application_investigator.ApplicationInvestigator", {{"deny", "1"}}) +
      oru::test::PersistentDataNode("other", {{"keep", "y"}});
  struct Case {
    const char* version;
    const char16_t* old_type;
    const char16_t* running_type;
    uint32_t flags;
    std::vector<std::string> start_allowed;
    bool accounts_task_imported;
    bool localization_skipped;
    bool investigator_kept;
  };
  // Neighbouring rows differ in little, so each gate shows alone. Start is switched off for 19 but
  // kept for 20. The accounts task is imported for lumo at 19, but not for vant at 19 nor for lumo
  // at 18. Each flag changes just one outcome: kImportLocalization lets the localization service
  // through, and kImportKeepInvestigatorData keeps the investigator's data.
  const std::vector<Case> cases = {
      {"19", u"vant", u"vant", 0, {"0", "0"}, false, true, false},
      {"20", u"vant", u"vant", 0, {"1", "1"}, false, true, false},
      {"19", u"lumo", u"lumo", 0, {"0", "0"}, true, true, false},
      {"18", u"lumo", u"lumo", 0, {"0", "0"}, false, true, false},
      {"21.2", u"vant", u"vant", kImportLocalization, {"1", "1"}, false, false, false},
      {"21.2", u"vant", u"vant", kImportKeepInvestigatorData, {"1", "1"}, false, true, true},
  };
  Write("18.0.0.404.cfg", OldSettings("18").Save());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " flags " + std::to_string(c.flags));
    traces.clear();
    tracer.ClearRecords();
    // Set along with the old type, because settings of a different type than the running product
    // can be rejected as incompatible before any edit is made.
    environment.SetVariable(u"ProductType", c.running_type);
    // The exporters and tm_state only ever append, so what the previous case recorded has to go
    // before the next run.
    exporters.start_allowed.clear();
    exporters.owners.clear();
    exporters.tasks = {"UserAccountsCheckTask"};
    exporters.services = {u"localization_manager.LocalizationManager"};
    tm_state.profiles = {"UserAccountsCheckTask"};
    tm_state.changes.clear();
    ASSERT_EQ(Run(Document(OldSettings(c.version, c.old_type), tasks, persistent), 0, c.flags), 0) << Dump();
    EXPECT_EQ(exporters.start_allowed, c.start_allowed);
    // One task is offered in every case and each write adds one change, so the count is 1 when the
    // task is imported and 0 when it is skipped.
    EXPECT_EQ(tm_state.changes.size(), c.accounts_task_imported ? 1u : 0u);
    // The service is offered every time; the trace tells whether the rules held it back.
    EXPECT_EQ(Traced("UPGR\tImport service settings localization_manager.LocalizationManager is skipped due to "
                     "upgrade rules"),
              c.localization_skipped);
    const bool investigator =
        std::count(exporters.owners.begin(), exporters.owners.end(),
                   "app_ctrl.application_investigator.ApplicationInvestigator") != 0;
    EXPECT_EQ(investigator, c.investigator_kept);
    EXPECT_EQ(std::count(exporters.owners.begin(), exporters.owners.end(), "other"), 1);
  }
}

// Asks the upgrader its single questions directly, without a run, so no document is needed.
TEST_F(SettingsUpgraderTest, TheEditionsAnswers) {
  SettingsUpgrader upgrader(task_manager());
  EXPECT_TRUE(upgrader.ShouldRemovePortalData(2)) << "the flag drops the portal data";
  EXPECT_FALSE(upgrader.ShouldRemovePortalData(1)) << "no one-time registration value";
  EXPECT_EQ(std::u16string(upgrader.GetDefaultsVersion(17)), u"17.0.0.611");
  EXPECT_EQ(std::u16string(upgrader.GetDefaultsVersion(18)), u"18.0.0.404");
  // A plain try block instead of EXPECT_THROW, because the test also reads the position the
  // exception reports, which tells this check from others that throw the same type.
  try {
    upgrader.GetDefaultsVersion(19);
    ADD_FAILURE() << "no defaults for 19";
  } catch (const oru::CheckFailedException& e) {
    EXPECT_EQ(e.line(), 107u);
  }
  EXPECT_TRUE(upgrader.IsProductTypeCompatible(u"vant"));
  EXPECT_FALSE(upgrader.IsProductTypeCompatible(u"Vant")) << "exact";
}

// The task is offered by the exporter and known to the task manager, so an empty change list can
// only mean that the failed export skipped the writes. The failure is not passed on: the run still
// returns 0.
TEST_F(SettingsUpgraderTest, AFailingExportSkipsItsPhasesAndTheRunSucceeds) {
  exporters.answer = kRefused;
  exporters.tasks = {"Protection"};
  tm_state.profiles = {"Protection"};
  EXPECT_EQ(Run(Document(OldSettings("21.2")), 2), 0);
  EXPECT_TRUE(tm_state.changes.empty());
  EXPECT_FALSE(Traced("UPGR\tPhase: start applying settings with AI PDK"));
  EXPECT_TRUE(Traced("UPGR\tPhase: Upgrade succeeded"));
}

// The failure is placed between two phases. The task's settings are written, the schedule is
// applied, and then the state request for Protection is refused. What was written stays, the clone
// is removed, and the profile phase is never reached. Mode 2 is needed, because an upgrade in mode
// 0 makes no state request that could fail.
TEST_F(SettingsUpgraderTest, AFailureAfterTheFirstWriteKeepsTheWritesAndUndoesTheClones) {
  profiles().Add(belvok_host::TaskProfile{.name = "Backup"});
  exporters.tasks = {"Protection"};
  tm_state.profiles = {"Protection"};
  tm_state.on_change = [this](const std::string& name) {
    profiles().Update(name, [](belvok_host::TaskProfile& p) { p.state = 0x300021; });
  };
  profiles().Update("Protection", [](belvok_host::TaskProfile& p) { p.schedule.info.scheduleMode = 0; });
  profiles().FailOperation("Protection", belvok_host::ProfileOp::kSetState, kRefused);
  const result_t rc = Run(Document(OldSettings("21.2", u"vant", {"Protection", "Backup$1"})), 2);
  EXPECT_EQ(rc, bv_oru::BelvokErrorToOruResult(kRefused)) << Dump();
  EXPECT_FALSE(profiles().Find("Backup$1")) << "the clone is undone";
  EXPECT_EQ(tm_state.changes.size(), 1u) << "the task's settings stay written";
  EXPECT_TRUE(Traced("UPGR\tPhase: legacy schedule settings applied"));
  EXPECT_FALSE(Traced("UPGR\tPhase: start setting profiles config"));
}

// The identity model's helpers, named here (never made).
struct Identities : win32::test::IdentityFixture {
  using IdentityFixture::ThreadUser;
  using IdentityFixture::TokenOf;
  using IdentityFixture::User;
};

TEST_F(SettingsUpgraderTest, TheCallersIdentityIsBackOnEveryPath) {
  win32::SetAccountDomainSid(win32::MakeSid(win32::SECURITY_NT_AUTHORITY, {21, 7, 8, 9}));
  win32::HANDLE user = Identities::TokenOf(Identities::User(u"u", 1500));
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(user));
  const std::string caller = Identities::ThreadUser();
  // Without this guard the test would prove nothing if impersonation had not taken effect:
  // "(none)" before and after would also be equal.
  ASSERT_NE(caller, "(none)");
  struct Case {
    const char* label;
    uint32_t mode;
    std::string path;
  };
  profiles().Add(belvok_host::TaskProfile{.name = "Backup"});
  // Both Document calls write the same file, in list order, so when the loop starts it holds the
  // settings with Backup$1. That does not disturb the first case, which is turned away for its
  // mode alone. The three cases leave Upgrade by a refusal, a failed load and a full run.
  const std::vector<Case> cases = {
      {"refused", 1, Document(OldSettings("21.2"))},
      {"missing file", 0, data.File("missing.cfg")},
      {"run", 2, Document(OldSettings("21.2", u"vant", {"Protection", "Backup$1"}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The result is ignored; only the thread's identity afterwards matters here.
    Run(c.path, c.mode);
    EXPECT_EQ(Identities::ThreadUser(), caller);
  }
  // The identity belongs to the thread and not to the fixture, so it is dropped here, or the tests
  // that follow would run as this user.
  win32::RevertToSelf();
  win32::CloseHandle(user);
}

TEST_F(SettingsUpgraderTest, AFailingCloneEndsTheRunAndUndoesTheEarlierOnes) {
  profiles().Add(belvok_host::TaskProfile{.name = "Backup"});
  // The second clone is refused: the first is deleted again.
  loaded.root.TaskManagerObject().SetHandler(9, [this](const belvok_host::HostObject::Words& args) -> uintptr_t {
    // The second argument names the profile to be created. The handler replaces the real cloning,
    // so it adds the accepted profile to the table itself; otherwise the undo would have nothing
    // to delete.
    const std::string target = reinterpret_cast<const char*>(args[1]);
    if (target == "Backup$2") return static_cast<uint32_t>(kRefused);
    profiles().Add(belvok_host::TaskProfile{.name = target});
    return 0;
  });
  const result_t rc = Run(Document(OldSettings("21.2", u"vant", {"Protection", "Backup$1", "Backup$2"})), 2);
  EXPECT_EQ(rc, bv_oru::BelvokErrorToOruResult(kRefused));
  EXPECT_TRUE(Traced("UPGR\tCouldn't clone Backup$2, error: 0x80000046"));
  // The first clone was made and removed again, and the second never came to exist, so neither
  // name may be found.
  EXPECT_FALSE(profiles().Find("Backup$1"));
  EXPECT_FALSE(profiles().Find("Backup$2"));
  // Cloning comes before the export, so a refused clone ends the run with the old configuration
  // never asked for.
  EXPECT_EQ(exporters.exports, 0);
}

}  // namespace
}  // namespace bl::upgrade
