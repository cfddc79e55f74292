/*
 * Drives UpdatableBaseLogic from end to end: a packed XML base is written to a temporary folder,
 * OnProductStarted loads it, and a check raised by the installer double makes the logic load it
 * again. The outcome is read in three places: the value behind the data interface, the call count
 * of the change sink, and the trace lines kept by the setting. The fixture builds the logic and
 * subscribes the sink but does not start it, so a test can still alter the file before the first
 * load.
 */
#include "updates/updatable_base_logic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/packed_storage.h"
#include "runtime/exception.h"
#include "runtime/result.h"

namespace vant::updatable_base {
namespace {

using product_platform::test::LogicTestSetting;

// The installer: keeps its subscribers and raises the check on each.
class InstallerDouble final : public oru::UncountedObjectImpl<IComponentInstallEventsSource> {
 public:
  oru::result_t Subscribe(IComponentInstallEvents* sink) override {
    // The list holds its own reference, so a sink stays alive while subscribed; Unsubscribe gives
    // that reference back.
    sink->AddRef();
    sinks.push_back(sink);
    return oru::sOk;
  }
  oru::result_t Unsubscribe(IComponentInstallEvents* sink) override {
    for (auto it = sinks.begin(); it != sinks.end(); ++it) {
      if (*it == sink) {
        // Only the first match goes, and the loop ends here because erase invalidates the
        // iterator. Release comes last, since it may destroy the sink.
        sinks.erase(it);
        sink->Release();
        return oru::sOk;
      }
    }
    return oru::eNotFound;
  }
  oru::result_t Check(IComponentInstallEvents* sink, const std::u16string& name) {
    ComponentInstallRecord record{};
    // A begin/end pair pointing into the caller's string, without a terminator; it is valid only
    // while that string lives, which covers this call.
    record.name = {name.data(), name.data() + name.size()};
    return sink->CheckComponentUpdate(&record);
  }

  std::vector<IComponentInstallEvents*> sinks;

 protected:
  // The double is a fixture member, so its storage must not be freed through the interface.
  void DeleteThis() override {}
};

class ChangeSink final : public oru::UncountedObjectImpl<IUpdatableBaseEvents> {
 public:
  void OnUpdatableDataChanged() override { ++calls; }
  int calls = 0;

 protected:
  void DeleteThis() override {}
};

// The node is pasted in unescaped under wifi_protection_config, so a caller can pass the threshold
// node or a different one to get a base that lacks it.
std::string Base(const std::string& threshold_node) {
  return "<?xml version=\"1.0\"?><base><wifi_protection_config>" + threshold_node + "</wifi_protection_config></base>";
}

class UpdatableBaseLogicTest : public ::testing::Test {
 protected:
  UpdatableBaseLogicTest() : setting(nullptr, &environment) {
    environment.SetVariable(u"Bases", folder.Wide());
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(IPackedIOFactory::iid, packer.get());
    setting.locator.Provide(IXmlStorageFactory::iid, xml.get());
    setting.locator.Provide(IComponentInstallEventsSource::iid, &installer);
    // The file and the locator entries are in place before the logic is made and acquires its
    // dependencies. 7 is the value the tests expect from an unaltered start-up.
    WriteBase(Base("<EnableThresholdValue value=\"7\"/>"));
    logic = oru::objptr_t<UpdatableBaseLogic>(new UpdatableBaseLogic(setting.context));
    logic->AcquireDependencies();
    oru::objptr_t<IUpdatableBaseSubscription> subscription;
    EXPECT_EQ(logic->GetSubscription(subscription.put()), 0);
    // Subscribed before any start-up, so a notice raised by the first load would be counted as
    // well.
    EXPECT_EQ(subscription->Subscribe(&sink), 0);
  }
  // The logic goes first, while the doubles it was given are still alive.
  ~UpdatableBaseLogicTest() override { logic.reset(); }

  void WriteBase(const std::string& xml_text) {
    // The stream is a temporary that closes at the end of the statement, so the whole file is on
    // disk before the next check reads it. Binary mode keeps the packed bytes unchanged.
    std::ofstream(folder.File("vant.xms"), std::ios::binary) << oru_host::PackContent(xml_text);
  }
  oru::objptr_t<IWifiProtectionUpdatableData> Data() {
    oru::objptr_t<IWifiProtectionUpdatableData> data;
    EXPECT_EQ(logic->GetUpdatableData(data.put()), 0);
    return data;
  }
  // Goes to the newest sink; back() needs a non-empty list, so the tests call OnProductStarted
  // before this.
  oru::result_t CheckComponent(const std::u16string& name) { return installer.Check(installer.sinks.back(), name); }

  oru::test::TempFolder folder;
  oru::test::FakeEnvironment environment;
  oru::objptr_t<IPackedIOFactory> packer = oru_host::CreatePackedIOFactory();
  oru::objptr_t<IXmlStorageFactory> xml = oru_host::CreateXmlStorageFactory();
  InstallerDouble installer;
  ChangeSink sink;
  LogicTestSetting setting;
  oru::objptr_t<UpdatableBaseLogic> logic;
};

// The ids are spelled out as literals, so a changed id fails here even when the code and its
// constants change together.
TEST_F(UpdatableBaseLogicTest, IsRegisteredAsTheUpdatableBase) {
  const auto& r = kUpdatableBaseLogicRegistration;
  EXPECT_EQ(r.clsid, 0x27F65B91u);
  EXPECT_EQ(bl_test::IdsOf(r.publishedInterfaces), (bl_test::Ids{0xDDF7D652}));
  EXPECT_EQ(bl_test::IdsOf(r.subscribedEvents), (bl_test::Ids{0xCDFA4100}));
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_EQ(r.optionalInterfaces, nullptr);
  EXPECT_EQ(r.displayName, nullptr);
}

TEST_F(UpdatableBaseLogicTest, StartUpLoadsQuietlyAndAReloadTellsTheSubscribers) {
  // The interface can be fetched before anything is loaded; only reading the value throws. The
  // same pointer is used through both reloads below, so it must follow the current data rather
  // than a snapshot.
  const auto data = Data();
  EXPECT_THROW(data->GetEnableThresholdValue(), oru::CheckFailedException) << "before the start-up";

  logic->OnProductStarted(true);
  EXPECT_EQ(data->GetEnableThresholdValue(), 7u);
  EXPECT_EQ(sink.calls, 0);
  EXPECT_EQ(setting.CountContaining("Loaded EnableThresholdValue = 7, rc = 0x00000000"), 1u);

  WriteBase(Base("<EnableThresholdValue value=\"9\"/>"));
  EXPECT_EQ(CheckComponent(u"VANT"), 0);
  EXPECT_EQ(data->GetEnableThresholdValue(), 9u);
  EXPECT_EQ(sink.calls, 1);

  WriteBase(Base("<EnableThresholdValue value=\"11\"/>"));
  EXPECT_EQ(CheckComponent(u"VANT"), 0);
  EXPECT_EQ(data->GetEnableThresholdValue(), 11u) << "a data interface taken before two reloads reads the last";
  EXPECT_EQ(sink.calls, 2);

  // Component names are case-sensitive: "vant" is answered with 0 but not reloaded. The file still
  // holds 11, so the unchanged call count is what shows it.
  EXPECT_EQ(CheckComponent(u"vant"), 0);
  EXPECT_EQ(sink.calls, 2);
}

// A base that parses but lacks the node counts as a successful load: 7 from start-up becomes 0 and
// the sink is called once.
TEST_F(UpdatableBaseLogicTest, AMissingNodeGivesZeroAndStillTellsTheSubscribers) {
  logic->OnProductStarted(true);
  WriteBase(Base("<Other value=\"3\"/>"));
  EXPECT_EQ(CheckComponent(u"VANT"), 0);
  EXPECT_EQ(Data()->GetEnableThresholdValue(), 0u);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(setting.CountContaining("GetNodeAttributeValue. Could not get node with path "
                                    "wifi_protection_config/EnableThresholdValue. rc = "),
            1u);
}

TEST_F(UpdatableBaseLogicTest, AFailedLoadKeepsTheValuesAndTheWatcher) {
  // With no file, start-up neither throws nor fills the data, and the watcher has to survive so
  // that a later check can recover.
  std::remove(folder.File("vant.xms").c_str());
  logic->OnProductStarted(true);
  EXPECT_THROW(Data()->GetEnableThresholdValue(), oru::CheckFailedException);
  ASSERT_EQ(installer.sinks.size(), 1u) << "the watcher stays subscribed";

  WriteBase(Base("<EnableThresholdValue value=\"5\"/>"));
  EXPECT_EQ(CheckComponent(u"VANT"), 0);
  EXPECT_EQ(Data()->GetEnableThresholdValue(), 5u);

  // Packed correctly but not XML, so the failure comes after unpacking. The check answers a
  // negative result, 5 stays, and the sink keeps its single call from the good reload.
  WriteBase("not xml");
  EXPECT_LT(CheckComponent(u"VANT"), 0);
  EXPECT_EQ(Data()->GetEnableThresholdValue(), 5u);
  EXPECT_EQ(sink.calls, 1);
}

TEST_F(UpdatableBaseLogicTest, ASecondStartUpReplacesTheWatcher) {
  logic->OnProductStarted(true);
  IComponentInstallEvents* first = installer.sinks[0];
  // The extra reference also keeps the old sink's address from being reused, so the pointer
  // comparison below is meaningful.
  first->AddRef();  // as an installer delivering an event it had begun
  logic->OnProductStarted(false);
  ASSERT_EQ(installer.sinks.size(), 1u);
  EXPECT_NE(installer.sinks[0], first);
  WriteBase(Base("<EnableThresholdValue value=\"8\"/>"));
  // The file now holds 8, yet the old sink answers 0 and the value stays 7.
  EXPECT_EQ(installer.Check(first, u"VANT"), 0);
  EXPECT_EQ(Data()->GetEnableThresholdValue(), 7u) << "the replaced watcher forwards nothing";
  EXPECT_EQ(sink.calls, 0);
  first->Release();
}

TEST_F(UpdatableBaseLogicTest, UnsubscribingAnUnknownSinkIsNotFound) {
  oru::objptr_t<IUpdatableBaseSubscription> subscription;
  ASSERT_EQ(logic->GetSubscription(subscription.put()), 0);
  ChangeSink other;
  EXPECT_EQ(subscription->Unsubscribe(&other), oru::eNotFound);
  // The fixture has already subscribed this sink, so it is now listed twice. One reload therefore
  // gives 2 calls, and two Unsubscribe calls succeed, each removing one entry.
  EXPECT_EQ(subscription->Subscribe(&sink), 0);
  logic->OnProductStarted(true);
  EXPECT_EQ(CheckComponent(u"VANT"), 0);
  EXPECT_EQ(sink.calls, 2) << "subscribed twice, told twice";
  EXPECT_EQ(subscription->Unsubscribe(&sink), 0);
  EXPECT_EQ(subscription->Unsubscribe(&sink), 0);
}

}  // namespace
}  // namespace vant::updatable_base
