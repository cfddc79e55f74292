/*
 * Drives the product's state flags through real ProductState and ProductSyncData objects, with a
 * recording core and a scripted reporter standing around them. A test takes a writer from
 * CreateWriter, sets or resets names on it and lets it go. Dropping the writer ends the batch, and
 * only then do the change message and the reports go out. Tests therefore scope the writer in a
 * block or use it as a temporary before they look at messages or reports. The flag list itself can
 * be read while the batch is still open.
 */
#include "core/lifecycle/product_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/lifecycle/product_sync_data.h"
#include "doubles/record_ids.h"
#include "doubles/recording_core.h"
#include "doubles/scripted_logic.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace bl_lib {
namespace {

using product_platform::test::Scripted;
using product_platform::test::ScriptedCall;
using product_platform::test::RecordingCoreSetting;
using product_platform::test::ScriptedJournal;
using product_platform::test::ScriptedLogic;
using product_platform::test::ScriptedSpec;

constexpr oru::clsid_t kReporterClass = 0x80F2ED81;

std::vector<std::string> Names(const StateList& list) {
  std::vector<std::string> names;
  for (const oru::string8_t& name : list) names.emplace_back(name.c_str());
  return names;
}

// Slots 3, 4 and 5 get the same handler, so the slot number in the journal is what tells one kind
// of report from another. The handler copies the name into call.text during the call, because the
// journal is read later, when the argument may be gone.
ScriptedSpec ReporterSpec() {
  ScriptedSpec spec{{Scripted<INotificationReporter>(6)}};
  for (uint32_t slot : {3u, 4u, 5u}) {
    spec.Handle(INotificationReporter::iid, slot, [](ScriptedCall& call) {
      call.text = reinterpret_cast<const oru::string8_t*>(call.args[0])->c_str();
      return uintptr_t{0};
    });
  }
  return spec;
}

// Builds the two logics by hand in dependency order: the core must offer the sync data before a
// writer is requested, since CreateWriter fails without it.
class ProductStateTest : public ::testing::Test {
 protected:
  ProductStateTest() {
    ScriptedJournal::Clear();
    // The root has to be in place before ProductSyncData is constructed, because that constructor
    // takes its settings record from it.
    bv_oru::SetBelvokRoot(root.Object());
    setting.core.Provide(INotificationReporter::iid, reporter->Interface(INotificationReporter::iid));
    sync = new ProductSyncData(setting.context);
    setting.core.Provide(IProductSyncData::iid, static_cast<IProductSyncData*>(sync));
    logic = new ProductState(setting.context);
  }
  ~ProductStateTest() override {
    // Teardown runs against construction: the logic goes first, then the core stops offering the
    // sync data, then the fixture's own reference to it is dropped. The root is unset last because
    // releasing the sync data hands its settings record back to the root.
    logic->Release();
    setting.core.Provide(IProductSyncData::iid, nullptr);
    sync->Release();
    bv_oru::SetBelvokRoot(nullptr);
  }

  IProductState* States() { return logic; }
  oru::objptr_t<IProductStateWriter> Writer() {
    oru::objptr_t<IProductStateWriter> writer;
    EXPECT_EQ(States()->CreateWriter(writer.put()), 0);
    return writer;
  }
  // One batch setting the names with mode 0.
  void Set(std::initializer_list<const char*> names) {
    // The local writer is destroyed on return, so the batch is finished and its notifications are
    // sent before the caller's next statement.
    auto writer = Writer();
    for (const char* name : names) writer->SetState(name, kStateReportNone);
  }
  std::vector<std::string> Current() {
    StateList list;
    EXPECT_EQ(States()->GetStates(list), 0);
    return Names(list);
  }
  // Reporter calls as name -> slot.
  static std::map<std::string, uint32_t> Reports() {
    std::map<std::string, uint32_t> reports;
    // A later call for the same name overwrites the earlier slot. The map shows which names were
    // reported and the last slot used, not how many calls were made.
    for (const ScriptedCall& call : ScriptedJournal::Calls(kReporterClass)) reports[call.text] = call.slot;
    return reports;
  }
  size_t StateMessages() const { return setting.core.CountMessages(kProductMessageClass, kProductStateChangedId); }
  static std::string StatesLine(const std::string& text) { return "bl\t[States]\t" + text; }

  belvok_host::BelvokRoot root;
  RecordingCoreSetting setting;
  oru::objptr_t<ScriptedLogic> reporter = ScriptedLogic::Create(kReporterClass, nullptr, ReporterSpec());
  ProductSyncData* sync = nullptr;
  ProductState* logic = nullptr;
};

TEST_F(ProductStateTest, TheRecordNamesTheLogicAndItsInterfaces) {
  const LogicRegistration& record = kProductStateRegistration;
  EXPECT_EQ(record.clsid, 0xE6B8592Cu);
  ASSERT_NE(record.exclusiveInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(record.exclusiveInterfaces), (bl_test::Ids{0x6353DAEC}));
  ASSERT_NE(record.publishedInterfaces, nullptr);
  // Only the start of the published list is compared, so ids may follow this one, whereas the
  // exclusive list above must match in full.
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.publishedInterfaces), bl_test::Ids{0x13BDB951}));
  EXPECT_EQ(record.requiredInterfaces, nullptr);
  EXPECT_NE(record.creator, nullptr);

  void* out = nullptr;
  // A successful QueryInterface hands over a reference, which the Release at the end of the test
  // gives back.
  ASSERT_EQ(logic->QueryInterface(0x13BDB951, &out), 0);
  IProductStateInfo* info = static_cast<IProductStateInfo*>(out);
  Set({"BasesCorrupted"});
  bool has = false;
  EXPECT_EQ(info->HasState("BasesCorrupted", &has), 0);
  EXPECT_TRUE(has);
  EXPECT_EQ(info->HasState("UpdateNeedReboot", &has), 0);
  EXPECT_FALSE(has);
  info->Release();
}

// Names are set in one order and read in rank order. In the third case SomethingElse is set first
// but is not in the rank table, so it comes after UpdateNeedReboot, which ranks 12.
TEST_F(ProductStateTest, GetStatesSortsByPriorityWithUnknownNamesLast) {
  struct Case {
    std::initializer_list<const char*> set;  // in this order
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"UpdateNeedReboot", "ProductNoEula"}, {"ProductNoEula", "UpdateNeedReboot"}},
      {{"ProductNoEula", "UpdateNeedReboot"}, {"ProductNoEula", "UpdateNeedReboot"}},
      {{"SomethingElse", "UpdateNeedReboot", "ProductNoEula"}, {"ProductNoEula", "UpdateNeedReboot", "SomethingElse"}},
      {{"ThreatsAdwareUntreated", "BasesCorrupted", "NewVersionAvailable"},
       {"BasesCorrupted", "NewVersionAvailable", "ThreatsAdwareUntreated"}},
  };
  for (const Case& c : cases) {
    // The temporary writer dies at the end of this statement, so the reset is a batch of its own
    // and the flags of the previous case cannot leak into the next.
    Writer()->ResetAll();
    Set(c.set);
    EXPECT_EQ(Current(), c.expected);
  }
  // The caller's list is replaced, not appended to.
  StateList list;
  list.push_back(oru::string8_t("stale"));
  ASSERT_EQ(States()->GetStates(list), 0);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"BasesCorrupted", "NewVersionAvailable", "ThreatsAdwareUntreated"}));
  // The stored list keeps the order of setting.
  auto writer = Writer();
  StateList current, previous;
  ASSERT_EQ(writer->GetLists(current, previous), 0);
  EXPECT_EQ(Names(current), (std::vector<std::string>{"ThreatsAdwareUntreated", "BasesCorrupted", "NewVersionAvailable"}));
}

// Known names take ranks up to 24 and others share 25, one past the end, which is what puts them
// last in GetStates. Matching is case-sensitive: productnoeula gets 25 although ProductNoEula gets
// 1.
TEST_F(ProductStateTest, TheRankTableRunsFromOneWithOthersAfterIt) {
  EXPECT_EQ(ProductStateRank(oru::string8_t("ProductNoEula")), 1u);
  EXPECT_EQ(ProductStateRank(oru::string8_t("UpdateNeedReboot")), 12u);
  EXPECT_EQ(ProductStateRank(oru::string8_t("ThreatsAdwareUntreated")), 24u);
  EXPECT_EQ(ProductStateRank(oru::string8_t("productnoeula")), 25u);
  EXPECT_EQ(ProductStateRank(oru::string8_t("")), 25u);
}

// The second call finds the name already in the list, so it neither appends nor traces. The single
// message comes from the end of the batch, not from the individual calls.
TEST_F(ProductStateTest, SettingAFlagTwiceAppendsItOnce) {
  {
    auto writer = Writer();
    writer->SetState("BasesCorrupted", kStateReportNone);
    writer->SetState("BasesCorrupted", kStateReportNone);
  }
  EXPECT_EQ(Current(), (std::vector<std::string>{"BasesCorrupted"}));
  EXPECT_EQ(setting.CountLine(StatesLine("BasesCorrupted appeared")), 1u);
  EXPECT_EQ(StateMessages(), 1u);
}

// Mode 1 reports only a flag that was absent when the batch began, while mode 2 reports it
// regardless. Adding kStateReportOld moves the report from slot 3 to slot 4. The mode is matched
// as a number and not as separate bits: 3 is neither 1 nor 2 and gives no report.
TEST_F(ProductStateTest, ReportModesDecideWhatTheReporterGets) {
  struct Case {
    const char* name;
    bool set_before;  // set in an earlier batch
    uint16_t mode;
    int slot;  // the reporter's slot, -1 for no report
  };
  const Case cases[] = {
      {"mode 0", false, 0, -1},
      {"mode 1, new", false, 1, 3},
      {"mode 1, set at the batch's start", true, 1, -1},
      {"mode 2, new", false, 2, 3},
      {"mode 2, set at the batch's start", true, 2, 3},
      {"mode 2, old flag", true, 2 | kStateReportOld, 4},
      {"mode 1, old flag, new", false, 1 | kStateReportOld, 4},
      {"mode 3", false, 3, -1},
      {"mode 0x0FFF", false, 0x0FFF, -1},
  };
  for (const Case& c : cases) {
    Writer()->ResetAll();
    if (c.set_before) Set({"ProtectionDisabled"});
    // The Set above is a batch too, so the journal is emptied to leave only the calls of the batch
    // under test.
    ScriptedJournal::Clear();
    {
      auto writer = Writer();
      writer->SetState("ProtectionDisabled", c.mode);
      // The names are asked for while the batch is open, as the reporter itself hears of them only
      // after this block closes.
      StateList reported;
      ASSERT_EQ(writer->GetReportedNames(reported), 0);
      EXPECT_EQ(reported.size(), c.slot < 0 ? 0u : 1u) << c.name;
    }
    const auto reports = Reports();
    if (c.slot < 0) {
      EXPECT_TRUE(reports.empty()) << c.name;
    } else {
      ASSERT_EQ(reports.size(), 1u) << c.name;
      EXPECT_EQ(reports.begin()->first, "ProtectionDisabled") << c.name;
      EXPECT_EQ(reports.begin()->second, static_cast<uint32_t>(c.slot)) << c.name;
    }
  }
}

// The second call asks for the same name with the old flag, but the entry made first stays. The
// report therefore arrives in slot 3 and not in slot 4.
TEST_F(ProductStateTest, TheFirstReportOfABatchKeepsItsOldFlag) {
  {
    auto writer = Writer();
    writer->SetState("NewVersionAvailable", kStateReportAlways);
    writer->SetState("NewVersionAvailable", kStateReportAlways | kStateReportOld);
  }
  EXPECT_EQ(Reports(), (std::map<std::string, uint32_t>{{"NewVersionAvailable", 3}}));
}

// The reset withdraws the pending report and returns the list to its state at the start, so the
// end of the batch has nothing to send. Traces are written as the calls happen and cannot be taken
// back, hence both lines are there.
TEST_F(ProductStateTest, SetAndResetInOneBatchLeaveNoReportAndNoChange) {
  {
    auto writer = Writer();
    writer->SetState("UpdateNeedReboot", kStateReportAlways);
    writer->ResetState("UpdateNeedReboot");
    StateList reported;
    writer->GetReportedNames(reported);
    EXPECT_TRUE(reported.empty());
  }
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(StateMessages(), 0u);
  EXPECT_TRUE(setting.HasLine(700, StatesLine("UpdateNeedReboot appeared")));
  EXPECT_TRUE(setting.HasLine(700, StatesLine("UpdateNeedReboot disappeared")));
}

TEST_F(ProductStateTest, ResettingWhatIsNotSetTracesNothing) {
  {
    auto writer = Writer();
    writer->ResetState("BasesCorrupted");
    writer->ResetAll();
  }
  EXPECT_EQ(setting.CountContaining("disappeared"), 0u);
  // With two flags set, ResetAll writes one summary line for the whole list.
  Set({"A", "B"});
  Writer()->ResetAll();
  EXPECT_EQ(setting.CountLine(StatesLine("all disappeared")), 1u);
  EXPECT_TRUE(Current().empty());
}

// The batch starts from Kept and Gone and now holds Kept and New. A change is judged by membership
// in these two lists, so a name in both and a name in neither are equally unchanged; WasSet looks
// at the starting list only.
TEST_F(ProductStateTest, TheWriterComparesTheListsOfItsBatch) {
  Set({"Kept", "Gone"});
  auto writer = Writer();
  writer->ResetState("Gone");
  writer->SetState("New", kStateReportNone);
  struct Case {
    const char* name;
    uint32_t change;
    bool was_set;
  };
  for (const Case c : {Case{"Kept", kStateUnchanged, true}, Case{"Gone", kStateDisappeared, true},
                       Case{"New", kStateAppeared, false}, Case{"Never", kStateUnchanged, false}}) {
    // Both outputs start with a value that cannot be the expected one, so a call that succeeds
    // without writing its result is caught.
    uint32_t change = 99;
    bool was_set = !c.was_set;
    EXPECT_EQ(writer->GetStateChange(c.name, &change), 0);
    EXPECT_EQ(change, c.change) << c.name;
    EXPECT_EQ(writer->WasSet(c.name, &was_set), 0);
    EXPECT_EQ(was_set, c.was_set) << c.name;
  }
  StateList current, previous;
  current.push_back(oru::string8_t("stale"));
  ASSERT_EQ(writer->GetLists(current, previous), 0);
  EXPECT_EQ(Names(current), (std::vector<std::string>{"Kept", "New"}));
  EXPECT_EQ(Names(previous), (std::vector<std::string>{"Kept", "Gone"}));
}

// The object count rises by one with the writer and falls back when it is released, which shows
// that nothing else keeps it alive. GetStates works on the same thread meanwhile, so the lock must
// be re-entrant.
TEST_F(ProductStateTest, TheWriterHoldsTheWriterLockForItsLifeAndMayRead) {
  const int32_t objects = oru::GetModuleObjectCount();
  auto writer = Writer();
  EXPECT_EQ(oru::GetModuleObjectCount(), objects + 1);
  writer->SetState("ProductNoEula", kStateReportNone);
  EXPECT_EQ(Current(), (std::vector<std::string>{"ProductNoEula"})) << "a reader on the writer's thread";
  EXPECT_EQ(StateMessages(), 0u) << "the batch is still open";
  writer.reset();
  EXPECT_EQ(oru::GetModuleObjectCount(), objects);
  EXPECT_EQ(StateMessages(), 1u);
}

TEST_F(ProductStateTest, ARequestedChangeIsSentWithAnUnchangedList) {
  Set({"A"});
  // Set has already sent a message for the new flag; clearing it leaves only the one the request
  // causes.
  setting.core.ClearMessages();
  Writer()->RequestStateChanged();
  EXPECT_EQ(StateMessages(), 1u);
}

TEST_F(ProductStateTest, TheWriterAnswersItsOwnIdOnly) {
  auto writer = Writer();
  void* out = nullptr;
  ASSERT_EQ(writer->QueryInterface(0xA0C87F24, &out), 0);
  static_cast<IProductStateWriter*>(out)->Release();
  // Id 0 yields the base IObject. Each successful query is paired with a Release, while the
  // refused one below returns no reference to give back.
  ASSERT_EQ(writer->QueryInterface(0, &out), 0);
  static_cast<oru::IObject*>(out)->Release();
  EXPECT_EQ(writer->QueryInterface(IProductState::iid, &out), static_cast<oru::result_t>(0x80000001));
}

// The guard gets its writer in its constructor and ends the batch in its destructor. When
// CreateWriter fails, the constructor throws with the failed result, so the code after it never
// runs with an empty guard.
TEST_F(ProductStateTest, TheGuardThrowsWhenNoWriterIsMade) {
  {
    bl::ProductStateWriterGuard guard(States());
    guard->SetState("ProductIsBeta", kStateReportNone);
  }
  EXPECT_EQ(Current(), (std::vector<std::string>{"ProductIsBeta"}));

  ProductState* orphan = nullptr;
  {
    RecordingCoreSetting bare;  // a core without synchronisation data
    // Construction succeeds without the sync data, because it is looked up only when a writer is
    // requested. The failure thus belongs to the guard and not to this line.
    orphan = new ProductState(bare.context);
    try {
      bl::ProductStateWriterGuard guard(orphan);
      ADD_FAILURE() << "made a writer";
    } catch (const oru::ResultCodeException& e) {
      EXPECT_STREQ(e.file(), "tolvan/include/zad_platform/bl/product_state_writer_guard");
      EXPECT_EQ(e.line(), 17u);
      EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000072)) << "the core's UnknownLogic";
    }
    // Released inside the block, while the core and context it was built with still exist.
    orphan->Release();
  }
}

}  // namespace
}  // namespace bl_lib
