#include "diagnostics/trace_data_directory_contents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "oru_host/simulations/diagnostics_components.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "doubles/record_ids.h"

namespace diagnostics {
namespace {

using bl_lib::IDelayedStartupEvents;
using bl_lib::IObjectInitDoneEvents;

std::string Line(const std::string& text) { return "bl\t[TraceDataDirectoryContents]\t" + text; }

class TraceDataDirectoryContentsTest : public ::testing::Test {
 protected:
  TraceDataDirectoryContentsTest() {
    std::filesystem::create_directory(root.File("bases"));
    std::filesystem::create_directory(root.File("data"));
    environment.SetVariable(u"Bases", root.Wide("bases"));
    environment.SetVariable(u"DataFolder", root.Wide("data"));
    environment.SetVariable(u"ProductType", u"vant");
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.locator.Provide(IDebugSettings::iid, static_cast<IDebugSettings*>(debug.get()));
    setting.locator.Provide(ITraceChannels::iid, static_cast<ITraceChannels*>(channels.get()));
    product_platform::ILogic* made = nullptr;
    kTraceDataDirectoryContentsRegistration.creator(&made, setting.context);
    logic = static_cast<TraceDataDirectoryContents*>(made);
  }
  ~TraceDataDirectoryContentsTest() override {
    pool.DropAll();
    logic->Release();
    setting.core.SetThreadPool(nullptr);
  }

  void InitDone() {
    EXPECT_EQ(product_platform::FireEvent(bus[IObjectInitDoneEvents::iid], &IObjectInitDoneEvents::OnObjectInitDone),
              0);
  }
  void DelayedStart() {
    product_platform::FireEvent(bus[IDelayedStartupEvents::iid], &IDelayedStartupEvents::OnDelayedStartup);
  }
  void File(const std::string& name) { oru::test::WriteFileBytes(root.File(name), {'x'}); }
  void UseCloudNetwork() {
    for (const char16_t* name : {u"DnxHlpPackedFileName", u"DnxHlpFileName", u"DnxClntPackedConfigName",
                                 u"DnxClntConfigName"}) {
      environment.SetVariable(name, u"dnx.file");
    }
  }
  // The logic's lines at 300 and 500, and at 700 without the framework's
  // bookkeeping.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& line : setting.tracer.Lines()) {
      if (line.level > 700 || line.text.find("\tAsync execution #") != std::string::npos ||
          line.text.find("Subscribed to") != std::string::npos) {
        continue;
      }
      lines.push_back(line.text);
    }
    return lines;
  }
  static std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
  std::string Bases() const { return Narrow(root.Wide("bases")); }
  std::string Data() const { return Narrow(root.Wide("data")); }

  oru::test::TempFolder root;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator, {IObjectInitDoneEvents::iid, IDelayedStartupEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  oru::objptr_t<oru_host::DebugSettingsHost> debug = oru_host::DebugSettingsHost::Create();
  oru::objptr_t<oru_host::TraceChannelsHost> channels = oru_host::TraceChannelsHost::Create();
  TraceDataDirectoryContents* logic = nullptr;
};

TEST_F(TraceDataDirectoryContentsTest, TheRecordSubscribesTheInitAndTheDelayedStartInThatOrder) {
  const product_platform::LogicRegistration& r = kTraceDataDirectoryContentsRegistration;
  EXPECT_EQ(r.clsid, 0xD18CFCAAu);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_EQ(r.exclusiveInterfaces, nullptr);
  EXPECT_EQ(r.publishedInterfaces, nullptr);
  ASSERT_NE(r.subscribedEvents, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.subscribedEvents), (bl_test::Ids{0x7F0A13D9, 0xBD759B4F}));
  EXPECT_EQ(bus.Sinks(IObjectInitDoneEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(IDelayedStartupEvents::iid), 1u);
}

TEST_F(TraceDataDirectoryContentsTest, AnEmptyBasesFolderGivesBothWarningsAndTheHostCall) {
  InitDone();
  EXPECT_EQ(Lines(), (std::vector<std::string>{Line("AV bases directory \"" + Bases() + "\" is empty"),
                                               Line(Bases() + " has no *.xml files")}));
  EXPECT_EQ(setting.Lines(500).size(), 2u);
  EXPECT_EQ(debug->BasesStates(), std::vector<uint32_t>{0});
}

TEST_F(TraceDataDirectoryContentsTest, OnlyXmlFilesOfTheFolderItselfCount) {
  const struct {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool warned;
  } cases[] = {
      {{"bases/sub/a.xml"}, {"bases/sub"}, true},  // XML only in a subfolder
      {{}, {"bases/x.xml"}, true},                 // a folder is no XML file
      {{"bases/a.txt"}, {}, true},
      {{"bases/a.xml"}, {}, false},
      {{"bases/b.XML", "bases/c.txt"}, {}, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(root.File("bases"));
    std::filesystem::create_directory(root.File("bases"));
    for (const std::string& folder : c.folders) std::filesystem::create_directories(root.File(folder));
    for (const std::string& file : c.files) File(file);
    setting.tracer.ClearRecords();
    const size_t calls = debug->BasesStates().size();
    InitDone();
    EXPECT_EQ(setting.CountLine(Line(Bases() + " has no *.xml files")), c.warned ? 1u : 0u) << c.files.size();
    EXPECT_EQ(setting.CountContaining("is empty"), 0u) << "the folder holds something";
    EXPECT_EQ(debug->BasesStates().size(), calls + (c.warned ? 1 : 0));
  }
}

TEST_F(TraceDataDirectoryContentsTest, WithoutABasesFolderOrVariableThereIsNoBasesCheckBeyondTheSearch) {
  environment.SetVariable(u"Bases", u"");
  InitDone();
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(debug->BasesStates().empty());

  environment.SetVariable(u"Bases", root.Wide("none"));
  setting.locator.Provide(IDebugSettings::iid, nullptr);
  InitDone();
  EXPECT_EQ(Lines(), std::vector<std::string>{Line(Narrow(root.Wide("none")) + " has no *.xml files")})
      << "a missing folder holds no XML file; without the host's interface nothing is called";
}

TEST_F(TraceDataDirectoryContentsTest, AMissingDatabaseIsListedWhileTracingAndWarnedAlways) {
  File("bases/a.xml");
  std::filesystem::create_directories(root.File("data/sub/deeper"));
  File("data/top.txt");
  File("data/sub/inner.txt");
  File("data/sub/deeper/hidden.txt");
  UseCloudNetwork();
  channels->SetChannel(4, true);
  InitDone();
  EXPECT_EQ(Lines(), std::vector<std::string>{Line("settings_vant.kvdb not exist")});
  EXPECT_EQ(channels->Asked(), (std::vector<uint32_t>{1, 4})) << "the first kind on decides";
  ASSERT_EQ(pool.KeptCount(), 1u) << "the listing runs later";

  pool.RunAll();
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], Line("Directory " + Data() + " content is"));
  EXPECT_EQ(lines.back(), Line("Total 7 items in " + Data()));
  EXPECT_EQ(setting.CountLine(Line(Data() + "\\sub\\inner.txt")), 1u);
  EXPECT_EQ(setting.CountLine(Line(Data() + "\\sub\\deeper")), 1u) << "a folder at the depth is an entry";
  EXPECT_EQ(setting.CountContaining("hidden.txt"), 0u);

  // Tracing off: only the warning.
  setting.tracer.ClearRecords();
  channels->SetChannel(4, false);
  InitDone();
  EXPECT_EQ(Lines(), std::vector<std::string>{Line("settings_vant.kvdb not exist")});
  EXPECT_EQ(pool.KeptCount(), 0u);

  // With the database there: nothing.
  setting.tracer.ClearRecords();
  File("data/settings_vant.kvdb");
  channels->SetChannel(1, true);
  InitDone();
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(pool.KeptCount(), 0u);
}

TEST_F(TraceDataDirectoryContentsTest, TheDatabaseIsCheckedOnlyWhereTheCloudNetworkIsUsed) {
  File("bases/a.xml");
  const struct {
    std::vector<const char16_t*> names;
    bool checked;
  } cases[] = {
      {{}, false},
      {{u"DnxHlpPackedFileName", u"DnxHlpFileName", u"DnxClntPackedConfigName"}, false},
      {{u"DnxHlpPackedFileName", u"DnxHlpFileName", u"DnxClntPackedConfigName", u"DnxClntConfigName"}, true},
      {{u"DnxConfigPackedFileName"}, true},
      {{u"DnxConfigFileName"}, true},
  };
  for (const auto& c : cases) {
    for (const char16_t* name : {u"DnxHlpPackedFileName", u"DnxHlpFileName", u"DnxClntPackedConfigName",
                                 u"DnxClntConfigName", u"DnxConfigPackedFileName", u"DnxConfigFileName"}) {
      environment.SetVariable(name, u"");
    }
    for (const char16_t* name : c.names) environment.SetVariable(name, u"set");
    setting.tracer.ClearRecords();
    InitDone();
    EXPECT_EQ(setting.CountLine(Line("settings_vant.kvdb not exist")), c.checked ? 1u : 0u) << c.names.size();
  }
  // Without a data folder there is nothing to check.
  UseCloudNetwork();
  environment.SetVariable(u"DataFolder", u"");
  setting.tracer.ClearRecords();
  InitDone();
  EXPECT_TRUE(Lines().empty());
}

TEST_F(TraceDataDirectoryContentsTest, TheDelayedStartListsTheDataFolderWhileTracing) {
  File("data/top.txt");
  DelayedStart();
  EXPECT_EQ(pool.KeptCount(), 0u) << "tracing is off";

  for (const uint32_t kind : {1u, 2u, 4u}) {
    channels->SetChannel(1, false);
    channels->SetChannel(2, false);
    channels->SetChannel(4, false);
    channels->SetChannel(kind, true);
    setting.tracer.ClearRecords();
    DelayedStart();
    pool.RunAll();
    EXPECT_EQ(setting.CountLine(Line("Total 3 items in " + Data())), 1u) << kind;
  }
  channels->SetChannel(4, false);
  channels->SetChannel(3, true);
  DelayedStart();
  EXPECT_EQ(pool.KeptCount(), 0u) << "kind 3 does not count";

  // A failing answer counts as off, the next kind is asked.
  channels->SetChannel(2, true);
  channels->RefuseChannel(1, static_cast<oru::result_t>(0x80000045));
  DelayedStart();
  EXPECT_EQ(pool.KeptCount(), 1u);
  pool.DropAll();
  setting.locator.Provide(ITraceChannels::iid, nullptr);
  DelayedStart();
  EXPECT_EQ(pool.KeptCount(), 0u) << "no trace channels: off";
}

TEST_F(TraceDataDirectoryContentsTest, WithoutADataFolderTheDelayedStartFailsToGetThePath) {
  environment.SetVariable(u"DataFolder", u"");
  channels->SetChannel(1, true);
  DelayedStart();
  EXPECT_EQ(Lines(), std::vector<std::string>{Line("Failed to get path")});
  EXPECT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_EQ(pool.KeptCount(), 0u);
}

TEST_F(TraceDataDirectoryContentsTest, AFolderThatCannotBeListedTracesTheFailure) {
  channels->SetChannel(1, true);
  environment.SetVariable(u"DataFolder", root.Wide("gone"));
  DelayedStart();
  pool.RunAll();
  EXPECT_EQ(setting.CountLine(Line("Directory " + Narrow(root.Wide("gone")) + " content is")), 1u);
  ASSERT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_EQ(setting.Lines(300)[0].rfind(Line("Enumeration failed, res = 0x"), 0), 0u);
}

}  // namespace
}  // namespace diagnostics
