#include "product/edition_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "contracts/ui/alerts.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/public/configuration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/reboot_manager.h"
#include "core/public/tm_events.h"
#include "device_modes/public/configuration.h"
#include "doubles/core_hosts.h"
#include "doubles/scripted_logic.h"
#include "network/public/configuration.h"
#include "portal/public/configuration.h"
#include "product_update/public/configuration.h"
#include "runtime/exception.h"
#include "statistics/public/configuration.h"
#include "ui_bridge/tm_events.h"
#include "updates/public/auto_update.h"
#include "updates/public/update_settings.h"

namespace bl_lib {
namespace {

using product_platform::LogicCreator;
using product_platform::LogicRegistration;
using product_platform::test::CoreHosts;
using product_platform::test::CreateScriptedLogic;
using product_platform::test::LiveScriptedLogics;
using product_platform::test::Scripted;
using product_platform::test::ScriptedCall;
using product_platform::test::ScriptedInterface;
using product_platform::test::ScriptedJournal;
using product_platform::test::ScriptedSpec;

std::string Hex(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// How a configured slot's arguments read back.
enum class Args {
  kNone,
  kU32,          // a 32-bit value
  kBool,         // a flag
  kU32AndBool,   // a 32-bit value, a flag
  kIdList,       // const IdList&
  kTaskList,     // const PowerSavingTaskList&
  kText8AndU32,  // const string8_t&, a 32-bit value
  kText8,        // const char*
  kText16List,   // const Text16List&
  kTaskEntries,  // const TaskTypeModeEntryList&
  kU32Pointer,   // const uint32_t*
  kDecider,      // the decider's interface: which one it is
};

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ",") + part;
  return text;
}

std::string Narrow(const oru::string16_t& text) {
  std::string narrow;
  for (const char16_t c : text) narrow.push_back(static_cast<char>(c));
  return narrow;
}

// The three deciders of the alert logic: class, interface.
constexpr std::pair<oru::clsid_t, oru::iid_t> kDeciders[] = {
    {0xF5876B53, 0x19AAB9F6}, {0x44695E82, 0x3E5B64AE}, {0xC72D9E16, 0xD0933EA0}};

std::string Decode(Args kind, const ScriptedCall& call) {
  const auto& a = call.args;
  switch (kind) {
    case Args::kNone:
      return "";
    case Args::kU32:
      return std::to_string(static_cast<uint32_t>(a[0]));
    case Args::kBool:
      return (a[0] & 0xFF) != 0 ? "true" : "false";
    case Args::kU32AndBool:
      return std::to_string(static_cast<uint32_t>(a[0])) + "," + ((a[1] & 0xFF) != 0 ? "true" : "false");
    case Args::kIdList: {
      std::vector<std::string> ids;
      for (uint32_t id : *reinterpret_cast<const IdList*>(a[0])) ids.push_back(Hex(id));
      return Join(ids);
    }
    case Args::kTaskList: {
      std::vector<std::string> tasks;
      for (const PowerSavingTask& task : *reinterpret_cast<const PowerSavingTaskList*>(a[0])) {
        tasks.push_back("{" + std::string(task.type.c_str()) + "," + std::to_string(task.flags) + "," +
                        std::to_string(task.kinds) + "}");
      }
      return Join(tasks);
    }
    case Args::kText8AndU32:
      return std::string(reinterpret_cast<const oru::string8_t*>(a[0])->c_str()) + "," +
             std::to_string(static_cast<uint32_t>(a[1]));
    case Args::kText8:
      return reinterpret_cast<const char*>(a[0]);
    case Args::kText16List: {
      std::vector<std::string> texts;
      for (const oru::string16_t& text : *reinterpret_cast<const Text16List*>(a[0])) texts.push_back(Narrow(text));
      return "[" + Join(texts) + "]";
    }
    case Args::kTaskEntries: {
      std::vector<std::string> entries;
      for (const TaskTypeModeEntry& e : *reinterpret_cast<const TaskTypeModeEntryList*>(a[0])) {
        entries.push_back("{" + std::string(e.type.c_str()) + "," + std::to_string(e.flags) + "," +
                          std::to_string(e.kinds) + "}");
      }
      return "[" + Join(entries) + "]";
    }
    case Args::kU32Pointer:
      return "*" + std::to_string(*reinterpret_cast<const uint32_t*>(a[0]));
    case Args::kDecider:
      for (const auto& [clsid, iid] : kDeciders) {
        const auto live = LiveScriptedLogics(clsid);
        if (!live.empty() && reinterpret_cast<uintptr_t>(live[0]->Interface(iid)) == a[0]) return Hex(iid);
      }
      return "unknown decider";
  }
  return "";
}

struct Slot {
  oru::iid_t iid;
  uint32_t slot;
  Args args;
};

struct Call {
  oru::iid_t iid;
  uint32_t slot;
  std::string text;
  friend bool operator==(const Call&, const Call&) = default;
};

void PrintTo(const Call& call, std::ostream* out) {
  *out << Hex(call.iid) << ":" << call.slot << "(" << call.text << ")";
}

struct Row {
  oru::clsid_t clsid;
  LogicCreator creator;
  bool service;
  std::vector<ScriptedInterface> interfaces;  // what the double answers
  std::vector<Slot> decoded;                  // slots whose calls read their arguments
  std::vector<Call> expected;                 // what the configurator did, in order
};

// The edition's seventeen configurators, each by the values it hands over.
const std::vector<Row>& ConfiguratorRows() {
  static const std::vector<Row> rows = {
      {0x5D673CCD,
       &CreateScriptedLogic<0x5D673CCD>,
       false,
       {Scripted<IAlertShowDecisionMakerRegistry>(6)},
       {{0xBCCF06D1, 3, Args::kDecider}},
       {{0xBCCF06D1, 3, "19aab9f6"}, {0xBCCF06D1, 3, "3e5b64ae"}, {0xBCCF06D1, 3, "d0933ea0"}}},
      {0x288A7440,
       &CreateScriptedLogic<0x288A7440>,
       true,
       {Scripted<IAutoUpdate>(10)},
       {{0xC4A7A6E5, 7, Args::kBool}},
       {{0xC4A7A6E5, 7, "false"}}},
      {0x215A12B3,
       &CreateScriptedLogic<0x215A12B3>,
       true,
       {Scripted<IComponentsUpdaterConfig>(5)},
       {{0x160D15CF, 3, Args::kText16List}},
       {{0x160D15CF, 3, "[TRQ21NTR,TRQ21]"}}},
      {0xBD518D6B,
       &CreateScriptedLogic<0xBD518D6B>,
       false,
       {Scripted<IVantIntegrationSettings>(5)},
       {{0x66C4D265, 3, Args::kBool}, {0x66C4D265, 4, Args::kIdList}},
       {{0x66C4D265, 3, "true"}, {0x66C4D265, 4, "00000002,00000001,00000011,0000001b,0000001d"}}},
      {0xC28C7F89,
       &CreateScriptedLogic<0xC28C7F89>,
       false,
       {Scripted<IMemoryManagerSettings>(5)},
       {{0xB76FEEF1, 3, Args::kBool}, {0xB76FEEF1, 4, Args::kU32AndBool}},
       {{0xB76FEEF1, 3, "false"}, {0xB76FEEF1, 4, "3600000,false"}}},
      {0xF5876B53,
       &CreateScriptedLogic<0xF5876B53>,
       false,
       {Scripted<IAlertDecisionMaker>(9)},
       {{0x19AAB9F6, 8, Args::kIdList}},
       {{0x19AAB9F6, 8, "aa4af5b6,20aa3eb6,e9eb476f,72e79a07,ce143e83,988a29b7,39d771a8"}}},
      {0x44695E82,
       &CreateScriptedLogic<0x44695E82>,
       false,
       {Scripted<IBusyUserDeciderConfig>(6), {0x3E5B64AE, 6}},
       {{0x667CF69B, 3, Args::kIdList}},
       {{0x667CF69B, 3, "bccc613c,7e35c5be,b0406632,f5c02a1f,69b03113,415eee89"}}},
      {0xB164E47B,
       &CreateScriptedLogic<0xB164E47B>,
       false,
       {Scripted<IHibernationTaskTypes>(4)},
       {{0x6F0EBDD6, 3, Args::kTaskList}},
       {{0x6F0EBDD6, 3, "{updater,3,1}"}}},
      {0xFB0F83BD,
       &CreateScriptedLogic<0xFB0F83BD>,
       false,
       {Scripted<IConnectedStandbyTaskTypes>(4)},
       {{0xB34B71FE, 3, Args::kTaskList}},
       {{0xB34B71FE, 3, "{updater,3,7}"}}},
      {0x6E2315E1,
       &CreateScriptedLogic<0x6E2315E1>,
       false,
       {Scripted<IResourceSavingTaskManager>(4)},
       {{0x90DC697D, 3, Args::kText8AndU32}},
       {{0x90DC697D, 3, "updater,0"}}},
      {0x0EA46CF0,
       &CreateScriptedLogic<0x0EA46CF0>,
       false,
       {Scripted<IHbxRegistrationNotificationsSettings>(4)},
       {{0x4C740B3E, 3, Args::kU32}},
       {{0x4C740B3E, 3, "1"}}},
      {0xC1D19E72,
       &CreateScriptedLogic<0xC1D19E72>,
       false,
       {Scripted<IWlanStatisticsSettings>(4)},
       {{0x12FF38C7, 3, Args::kU32Pointer}},
       {{0x12FF38C7, 3, "*0"}}},
      {0x0D9520ED,
       &CreateScriptedLogic<0x0D9520ED>,
       false,
       {Scripted<IOsUpgradeConfig>(4)},
       {{0xB592F84B, 3, Args::kBool}},
       {{0xB592F84B, 3, "true"}}},
      {0xD5976219,
       &CreateScriptedLogic<0xD5976219>,
       false,
       {Scripted<IProductUpdateSettings>(4)},
       {{0xF793A41D, 3, Args::kU32}},
       {{0xF793A41D, 3, "0"}}},
      {0xA128D98C,
       &CreateScriptedLogic<0xA128D98C>,
       false,
       {Scripted<IRebootManagerSetup>(4), Scripted<IRebootManager>(13)},
       {{0xA66A6620, 3, Args::kNone}, {0x884ABD03, 9, Args::kText8}},
       {{0xA66A6620, 3, ""}, {0x884ABD03, 9, "VANTInstallRebootPending"}}},
      {0xF843FA8E,
       &CreateScriptedLogic<0xF843FA8E>,
       false,
       {Scripted<ICostAwareNetworkingSettings>(4)},
       {{0xDDA4CFE9, 3, Args::kTaskEntries}},
       {{0xDDA4CFE9, 3, "[]"}}},
      {0x57025C2B,
       &CreateScriptedLogic<0x57025C2B>,
       true,
       {Scripted<IUiStatisticsConfiguration>(4)},
       {{0x17B2F25D, 3, Args::kText16List}},
       {{0x17B2F25D, 3, "[bl.ProxySettingsProvider,bl.VpnClientLogic]"}}},
  };
  return rows;
}

// Records for the test tables, with their lists kept alive.
class Tables {
 public:
  void Add(oru::clsid_t clsid, LogicCreator creator, std::vector<uint32_t> exclusive, bool service = false) {
    exclusive.push_back(0);
    m_lists.push_back(std::move(exclusive));
    const uint32_t* list = m_lists.back().size() > 1 ? m_lists.back().data() : nullptr;
    m_records.push_back(
        LogicRegistration{clsid, nullptr, nullptr, list, nullptr, nullptr, nullptr, nullptr, creator, nullptr});
    (service ? m_service : m_ordinary).push_back(&m_records.back());
  }
  RegistrationTables Get() const { return RegistrationTables{m_ordinary, m_service}; }

 private:
  std::deque<std::vector<uint32_t>> m_lists;
  std::deque<LogicRegistration> m_records;
  std::vector<const LogicRegistration*> m_ordinary;
  std::vector<const LogicRegistration*> m_service;
};

class EditionCoreTest : public ::testing::Test {
 protected:
  EditionCoreTest() {
    ScriptedJournal::Clear();
    // What the core itself asks for.
    tables.Add(0xA95147E1, &CreateScriptedLogic<0xA95147E1>, {IProductSyncData::iid});
    tables.Add(0x1E08E1D0, &CreateScriptedLogic<0x1E08E1D0>, {IProductLifeCycle::iid, IProductLifeCycleState::iid});
    tables.Add(0x3C33001C, &CreateScriptedLogic<0x3C33001C>, {ITmEvents::iid});
    product_platform::test::SetScriptedLogic(0xA95147E1, ScriptedSpec{{Scripted<IProductSyncData>(8)}});
    product_platform::test::SetScriptedLogic(
        0x1E08E1D0, ScriptedSpec{{Scripted<IProductLifeCycle>(7), Scripted<IProductLifeCycleState>(7)}});
    product_platform::test::SetScriptedLogic(0x3C33001C, ScriptedSpec{{Scripted<ITmEvents>(8)}});
  }
  ~EditionCoreTest() override {
    if (hosts.core != nullptr) {
      hosts.Stop();
      hosts.DestroyCore();
    }
    SetEditionTables(nullptr);
    product_platform::test::ClearScriptedLogics();
  }

  // Every row's double, and the third decider, which has no configurator.
  void AddConfiguredLogics() {
    for (const Row& row : ConfiguratorRows()) {
      std::vector<uint32_t> ids;
      for (const ScriptedInterface& i : row.interfaces) ids.push_back(i.iid);
      tables.Add(row.clsid, row.creator, ids, row.service);
      ScriptedSpec spec{row.interfaces};
      for (const Slot& slot : row.decoded) {
        const Args kind = slot.args;
        spec.Handle(slot.iid, slot.slot, [kind](ScriptedCall& call) {
          call.text = Decode(kind, call);
          return uintptr_t{0};
        });
      }
      product_platform::test::SetScriptedLogic(row.clsid, std::move(spec));
    }
    tables.Add(0xC72D9E16, &CreateScriptedLogic<0xC72D9E16>, {0xD0933EA0});
    product_platform::test::SetScriptedLogic(0xC72D9E16, ScriptedSpec{{{0xD0933EA0, 6}}});
  }

  void StartCore() {
    registered = tables.Get();
    SetEditionTables(&registered);
    ASSERT_NE(hosts.MakeCore(), nullptr);
    ASSERT_EQ(hosts.Start(), 0);
  }

  BlCore& Core() { return *BlCore::FromHead(static_cast<belvok::FrameworkObjectHead*>(hosts.core)); }

  static std::vector<Call> CallsOf(oru::clsid_t clsid) {
    std::vector<Call> calls;
    for (const ScriptedCall& call : ScriptedJournal::Calls(clsid)) calls.push_back({call.iid, call.slot, call.text});
    return calls;
  }

  CoreHosts hosts;
  Tables tables;
  RegistrationTables registered;
};

TEST_F(EditionCoreTest, EachConfiguratorHandsItsLogicTheEditionsValues) {
  ASSERT_EQ(EditionConfigurators().size(), 17u);
  AddConfiguredLogics();
  StartCore();
  EXPECT_TRUE(ScriptedJournal::Calls(0x5D673CCD).empty());  // nothing is created by the start
  const auto container = Core().GetContainer();
  ASSERT_NE(container, nullptr);
  for (size_t i = 0; i < ConfiguratorRows().size(); ++i) {
    const Row& row = ConfiguratorRows()[i];
    EXPECT_EQ(EditionConfigurators()[i].clsid, row.clsid) << "row " << i + 1;
    EXPECT_TRUE(container->GetLogic(row.clsid)) << Hex(row.clsid);
    EXPECT_EQ(CallsOf(row.clsid), row.expected) << "row " << i + 1 << ", logic " << Hex(row.clsid);
  }
  // A second request finds the logic made: no configurator runs again.
  ScriptedJournal::Clear();
  for (const Row& row : ConfiguratorRows()) container->GetLogic(row.clsid);
  EXPECT_TRUE(ScriptedJournal::Calls().empty());
}

TEST_F(EditionCoreTest, TheAlertLogicCreatesItsDecidersBeforeAddingThemInOrder) {
  AddConfiguredLogics();
  StartCore();
  ScriptedJournal::Clear();
  void* registry = nullptr;
  Core().GetLogicInterface(0xBCCF06D1, &registry);
  ASSERT_NE(registry, nullptr);
  static_cast<oru::IObject*>(registry)->Release();
  std::vector<std::string> order;
  for (const ScriptedCall& call : ScriptedJournal::Calls()) {
    order.push_back(Hex(call.clsid) + ":" + std::to_string(call.slot) + (call.text.empty() ? "" : " " + call.text));
  }
  // Each decider is made (and configured) before the alert logic gets it.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "f5876b53:8 aa4af5b6,20aa3eb6,e9eb476f,72e79a07,ce143e83,988a29b7,39d771a8",
                       "5d673ccd:3 19aab9f6",
                       "44695e82:3 bccc613c,7e35c5be,b0406632,f5c02a1f,69b03113,415eee89",
                       "5d673ccd:3 3e5b64ae",
                       "5d673ccd:3 d0933ea0",
                   }));
  for (const auto& [clsid, iid] : kDeciders) EXPECT_EQ(LiveScriptedLogics(clsid).size(), 1u) << Hex(clsid);
}

TEST_F(EditionCoreTest, UnregisteredClassIdsGetNothingAndNoTrace) {
  // Only the core's own logics: every configurator names a class the
  // tables do not hold.
  StartCore();
  for (const EditionConfigurator& entry : EditionConfigurators()) {
    EXPECT_EQ(hosts.CountContaining(Hex(entry.clsid)), 0u) << Hex(entry.clsid);
    std::string upper = Hex(entry.clsid);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(hosts.CountContaining(upper), 0u) << upper;
  }
  for (const std::string& line : hosts.Lines()) EXPECT_NE(line.rfind("300 ", 0), 0u) << line;
  EXPECT_TRUE(ScriptedJournal::Calls(0x5D673CCD).empty());
}

TEST_F(EditionCoreTest, AFailedCastFailsTheCreationAndTheNextRequestConfiguresAgain) {
  // A components updater without 0x160D15CF, registered as an ordinary logic.
  tables.Add(0x215A12B3, &CreateScriptedLogic<0x215A12B3>, {0x0C000001});
  product_platform::test::SetScriptedLogic(0x215A12B3, ScriptedSpec{{{0x0C000001, 4}}});
  StartCore();
  const auto container = Core().GetContainer();
  EXPECT_THROW(container->GetLogic(0x215A12B3), oru::BadQueryInterfaceException);
  EXPECT_FALSE(container->FindCreatedLogic(0x215A12B3));
  EXPECT_THROW(container->GetLogic(0x215A12B3), oru::BadQueryInterfaceException);
  EXPECT_TRUE(LiveScriptedLogics(0x215A12B3).empty());
}

TEST_F(EditionCoreTest, AMissingDeciderIsSkippedAndTheAlertLogicIsStillMade) {
  AddConfiguredLogics();
  // No UI-state decider: the third lookup finds no implementer.
  Tables without;
  without.Add(0xA95147E1, &CreateScriptedLogic<0xA95147E1>, {IProductSyncData::iid});
  without.Add(0x1E08E1D0, &CreateScriptedLogic<0x1E08E1D0>, {IProductLifeCycle::iid, IProductLifeCycleState::iid});
  without.Add(0x3C33001C, &CreateScriptedLogic<0x3C33001C>, {ITmEvents::iid});
  for (const Row& row : ConfiguratorRows()) {
    std::vector<uint32_t> ids;
    for (const ScriptedInterface& i : row.interfaces) ids.push_back(i.iid);
    without.Add(row.clsid, row.creator, ids, row.service);
  }
  registered = without.Get();
  SetEditionTables(&registered);
  ASSERT_NE(hosts.MakeCore(), nullptr);
  ASSERT_EQ(hosts.Start(), 0);
  ScriptedJournal::Clear();
  void* registry = nullptr;
  Core().GetLogicInterface(0xBCCF06D1, &registry);
  ASSERT_NE(registry, nullptr);
  static_cast<oru::IObject*>(registry)->Release();
  EXPECT_TRUE(Core().GetContainer()->FindCreatedLogic(0x5D673CCD));
  std::vector<std::string> added;
  for (const ScriptedCall& call : ScriptedJournal::Calls(0x5D673CCD)) added.push_back(call.text);
  EXPECT_EQ(added, (std::vector<std::string>{"19aab9f6", "3e5b64ae"}));
  const std::string skipped = "blCore\tAlert decision maker 0xd0933ea0 not found, not added";
  EXPECT_EQ(hosts.Count(skipped), 1u);
  const std::vector<std::string> lines = hosts.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "500 " + skipped), lines.end());
}


// A gaming mode whose first creation fails.
std::atomic<int> g_gaming_mode_failures{0};

product_platform::ILogic** CreateGamingModeFailingOnce(product_platform::ILogic** out,
                                                       product_platform::LogicContext* context) {
  if (g_gaming_mode_failures.exchange(0) > 0) throw std::runtime_error("gaming mode not made");
  return CreateScriptedLogic<0xF5876B53>(out, context);
}

TEST_F(EditionCoreTest, ADeciderThatFailsToBeMadeFailsTheAlertLogicWhichTheNextRequestMakesWhole) {
  AddConfiguredLogics();
  Tables failing;
  failing.Add(0xA95147E1, &CreateScriptedLogic<0xA95147E1>, {IProductSyncData::iid});
  failing.Add(0x1E08E1D0, &CreateScriptedLogic<0x1E08E1D0>, {IProductLifeCycle::iid, IProductLifeCycleState::iid});
  failing.Add(0x3C33001C, &CreateScriptedLogic<0x3C33001C>, {ITmEvents::iid});
  for (const Row& row : ConfiguratorRows()) {
    std::vector<uint32_t> ids;
    for (const ScriptedInterface& i : row.interfaces) ids.push_back(i.iid);
    failing.Add(row.clsid, row.clsid == 0xF5876B53 ? &CreateGamingModeFailingOnce : row.creator, ids, row.service);
  }
  failing.Add(0xC72D9E16, &CreateScriptedLogic<0xC72D9E16>, {0xD0933EA0});
  registered = failing.Get();
  SetEditionTables(&registered);
  ASSERT_NE(hosts.MakeCore(), nullptr);
  ASSERT_EQ(hosts.Start(), 0);
  ScriptedJournal::Clear();
  g_gaming_mode_failures = 1;

  // The decider is registered but could not be made: the alert logic is not
  // made without it.
  void* registry = nullptr;
  EXPECT_THROW(Core().GetLogicInterface(0xBCCF06D1, &registry), std::runtime_error);
  EXPECT_FALSE(Core().GetContainer()->FindCreatedLogic(0x5D673CCD));
  EXPECT_EQ(hosts.CountContaining("not found, not added"), 0u);

  ScriptedJournal::Clear();
  Core().GetLogicInterface(0xBCCF06D1, &registry);
  ASSERT_NE(registry, nullptr);
  static_cast<oru::IObject*>(registry)->Release();
  std::vector<std::string> added;
  for (const ScriptedCall& call : ScriptedJournal::Calls(0x5D673CCD)) added.push_back(call.text);
  EXPECT_EQ(added, (std::vector<std::string>{"19aab9f6", "3e5b64ae", "d0933ea0"}));
}

}  // namespace
}  // namespace bl_lib
