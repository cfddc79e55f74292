/*
 * Exercises the counted lock that groups changes to shared product data into batches, and the
 * notifications sent when a batch ends. Lock(true) makes the batch a write batch; the Unlock that
 * brings the count to zero compares the state list with its copy from the start. Depending on the
 * outcome it sends a state message and an event, a settings message, and reports to the reporter.
 * Tests change the data in place between the two calls, then read the recording core for messages
 * and the journal for events and reports.
 */
#include "core/lifecycle/product_sync_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/framework/events_dispatcher.h"
#include "doubles/locator_answer.h"
#include "doubles/record_ids.h"
#include "doubles/recording_core.h"
#include "doubles/scripted_logic.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/result.h"

namespace bl_lib {
namespace {

using product_platform::EventsDispatcher;
using product_platform::FiringIdOf;
using product_platform::test::LocatorAnswer;
using product_platform::test::ScriptedCall;
using product_platform::test::RecordingCore;
using product_platform::test::RecordingCoreSetting;
using product_platform::test::ScriptedJournal;
using product_platform::test::ScriptedLogic;
using product_platform::test::ScriptedSpec;

constexpr oru::clsid_t kReporterClass = 0x80F2ED81;
constexpr oru::clsid_t kStateSinkClass = 0x5A5A0A01;

// The comma goes in only before the second and later names, so A and B give "A,B" and an empty
// list gives an empty text.
std::string Join(const StateList& list) {
  std::string text;
  for (const oru::string8_t& name : list) {
    if (!text.empty()) text += ",";
    text += name.c_str();
  }
  return text;
}

StateList List(std::initializer_list<const char*> names) {
  StateList list;
  for (const char* name : names) list.push_back(oru::string8_t(name));
  return list;
}

// The name is copied while the call is running, since the journal is examined after the batch has
// finished. The slot stays in the journal entry and tells new reports from old ones.
ScriptedSpec ReporterSpec() {
  ScriptedSpec spec{{product_platform::test::Scripted<INotificationReporter>(6)}};
  for (uint32_t slot : {3u, 4u, 5u}) {
    spec.Handle(INotificationReporter::iid, slot, [](ScriptedCall& call) {
      call.text = reinterpret_cast<const oru::string8_t*>(call.args[0])->c_str();
      return uintptr_t{0};
    });
  }
  return spec;
}

// Flattens both lists during the call as current, a bar, then previous. Going from A to A and B is
// recorded as "A,B|A".
ScriptedSpec StateSinkSpec() {
  ScriptedSpec spec{{product_platform::test::Scripted<IProductStateEvents>(4)}};
  spec.Handle(IProductStateEvents::iid, 3, [](ScriptedCall& call) {
    call.text = Join(*reinterpret_cast<const StateList*>(call.args[0])) + "|" +
                Join(*reinterpret_cast<const StateList*>(call.args[1]));
    return uintptr_t{0};
  });
  return spec;
}

// Wires up both outlets: the core supplies the reporter, and the locator supplies an event
// dispatcher with the scripted sink subscribed to it.
class ProductSyncDataTest : public ::testing::Test {
 protected:
  ProductSyncDataTest() {
    ScriptedJournal::Clear();
    bv_oru::SetBelvokRoot(root.Object());
    setting.core.Provide(INotificationReporter::iid, reporter->Interface(INotificationReporter::iid));
    dispatcher->Subscribe(state_sink->Interface(IProductStateEvents::iid));
    // The dispatcher is registered under the firing id derived from the event interface's id, not
    // under the interface id itself.
    setting.locator.Provide(FiringIdOf(IProductStateEvents::iid), &dispatcher_answer);
    logic = new ProductSyncData(setting.context);
  }
  ~ProductSyncDataTest() override {
    // One test releases the logic itself and sets the pointer to null, so the check prevents a
    // second Release.
    if (logic != nullptr) logic->Release();
    bv_oru::SetBelvokRoot(nullptr);
  }

  IProductSyncData* Data() { return logic; }
  // Gives direct access to the live data without taking the lock, so a caller that wants its
  // change noticed must hold a writer lock around it.
  ProductStates& States() { return logic->GetData()->states; }

  // One write batch that leaves `current` as the state list.
  void WriteStates(std::initializer_list<const char*> current) {
    // The starting copy is taken by the lock, so the list must be replaced after it. A replacement
    // made before the lock would be part of the starting copy and count as no change.
    Data()->Lock(true);
    States().current = List(current);
    Data()->Unlock();
  }

  size_t StateMessages() const { return setting.core.CountMessages(kProductMessageClass, kProductStateChangedId); }
  size_t SettingsMessages() const { return setting.core.CountMessages(kSettingsChangedClass, kSettingsChangedId); }
  static std::vector<ScriptedCall> StateEvents() { return ScriptedJournal::Calls(kStateSinkClass); }
  static std::vector<ScriptedCall> Reports() { return ScriptedJournal::Calls(kReporterClass); }
  static std::string Line(const std::string& text) { return "bl\t[ProductSyncData]\t" + text; }

  belvok_host::BelvokRoot root;
  RecordingCoreSetting setting;
  oru::objptr_t<ScriptedLogic> reporter = ScriptedLogic::Create(kReporterClass, nullptr, ReporterSpec());
  oru::objptr_t<ScriptedLogic> state_sink = ScriptedLogic::Create(kStateSinkClass, nullptr, StateSinkSpec());
  oru::objptr_t<EventsDispatcher> dispatcher = EventsDispatcher::Create();
  // Initialised from dispatcher, so it has to be declared after it.
  LocatorAnswer dispatcher_answer{FiringIdOf(IProductStateEvents::iid), dispatcher->AsInterface()};
  ProductSyncData* logic = nullptr;
};

TEST_F(ProductSyncDataTest, TheRecordNamesTheLogicAndItsLists) {
  const LogicRegistration& record = kProductSyncDataRegistration;
  EXPECT_EQ(record.clsid, 0xA95147E1u);
  ASSERT_NE(record.requiredInterfaces, nullptr);
  EXPECT_EQ(bl_test::IdsOf(record.requiredInterfaces), (bl_test::Ids{0x5301FE4F}));
  ASSERT_NE(record.exclusiveInterfaces, nullptr);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.exclusiveInterfaces), bl_test::Ids{0xE0ECE4ED}));
  ASSERT_NE(record.firedEvents, nullptr);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.firedEvents), bl_test::Ids{0xA38EC48C}));
  EXPECT_EQ(record.publishedInterfaces, nullptr);
  EXPECT_NE(record.creator, nullptr);
  // The record lists the event under its interface id, while lookups use this derived id; the pair
  // is pinned here because the two must stay in step.
  EXPECT_EQ(FiringIdOf(0xA38EC48C), 0x38663AB8u);
}

TEST_F(ProductSyncDataTest, TheSettingsComeFromTheRootAndGoBackToIt) {
  SettingsHolder* holder = logic->GetData()->settingsHolder;
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(holder->settings, nullptr);
  // The record belongs to the root and is only borrowed by the holder. Releasing the logic must
  // return it, which the count checks by falling by exactly one.
  EXPECT_TRUE(root.Records().Owns(holder->settings));
  EXPECT_EQ(holder->settings->GetSerId(), 0x220100u);
  EXPECT_FALSE(logic->GetData()->updaterRunning);
  const size_t before = root.Records().Count();
  logic->Release();
  // Tells the fixture's destructor that the reference is already gone.
  logic = nullptr;
  EXPECT_EQ(root.Records().Count(), before - 1);
}

TEST_F(ProductSyncDataTest, ARefusedSettingsRecordFailsTheConstruction) {
  // The two 30s are unrelated: this one selects the root operation that is made to fail, the one
  // below is the line number carried by the exception.
  root.FailOperation(belvok_host::BelvokRoot::Table::Object, 30, static_cast<oru::result_t>(0x8000004C));
  try {
    // When the constructor throws, the language frees the memory and no pointer is returned, so
    // there is nothing to release on this path.
    static_cast<void>(new ProductSyncData(setting.context));
    ADD_FAILURE() << "constructed";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_STREQ(e.file(), "tolvan/zad_platform/src/bl_lib/product_sync_data");
    EXPECT_EQ(e.line(), 30u);
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x8000004C));
  }
}

// A batch without a writer never compares lists and also ignores an explicit request. The list
// differs from its initial state here, yet no message, event or report goes out.
TEST_F(ProductSyncDataTest, AReaderLockSendsNothing) {
  States().current = List({"BasesCorrupted"});  // changed outside any write batch
  Data()->Lock(false);
  Data()->NeedSendStateChanged();
  Data()->Unlock();
  EXPECT_TRUE(setting.core.Messages().empty());
  EXPECT_TRUE(StateEvents().empty());
  EXPECT_TRUE(Reports().empty());
  EXPECT_TRUE(setting.HasLine(800, Line("Entered into Lock section. Writer is: 0")));
  EXPECT_TRUE(setting.HasLine(800, Line("[Lock] New lock count: 1")));
  EXPECT_TRUE(setting.HasLine(800, Line("[Unlock] New lock count:0")));
  EXPECT_TRUE(setting.HasLine(800, Line("Unlock without send notifications")));
}

// The comparison looks at the lists as sequences: A,B against B,A counts as a change although the
// names are the same. It looks at the end result only, so adding X and removing it again is no
// change. An explicit request sends even when the lists are equal.
TEST_F(ProductSyncDataTest, AWriteBatchComparesTheListWithItsStart) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> before;  // the list when the batch begins
    std::initializer_list<const char*> after;
    bool requested;  // NeedSendStateChanged in the batch
    bool sent;
  };
  const Case cases[] = {
      {"nothing changed", {"A", "B"}, {"A", "B"}, false, false},
      {"reordered", {"A", "B"}, {"B", "A"}, false, true},
      {"one more", {"A"}, {"A", "B"}, false, true},
      {"one less", {"A", "B"}, {"A"}, false, true},
      {"set and reset", {"A"}, {"A"}, false, false},
      {"requested, unchanged", {"A"}, {"A"}, true, true},
  };
  for (const Case& c : cases) {
    WriteStates(c.before);
    // Preparing the starting list is a write batch that may itself have sent something, so both
    // records are emptied before the batch under test.
    setting.core.ClearMessages();
    ScriptedJournal::Clear();

    Data()->Lock(true);
    // This case is picked out by its name because its before and after lists are equal; the point
    // is the detour through X, which the table cannot express.
    if (std::string(c.name) == "set and reset") {
      States().current.push_back(oru::string8_t("X"));
      States().current.erase(States().current.end() - 1);
    } else {
      States().current = List(c.after);
    }
    if (c.requested) Data()->NeedSendStateChanged();
    Data()->Unlock();

    EXPECT_EQ(StateMessages(), c.sent ? 1u : 0u) << c.name;
    const auto events = StateEvents();
    ASSERT_EQ(events.size(), c.sent ? 1u : 0u) << c.name;
    if (c.sent) {
      EXPECT_EQ(events[0].slot, 3u);
      // For the case "one more" the expected text is "A,B|A".
      EXPECT_EQ(events[0].text, Join(List(c.after)) + "|" + Join(List(c.before))) << c.name;
    }
    EXPECT_EQ(SettingsMessages(), 0u) << c.name;
  }
}

// The count goes 1, 2, 3 and back through 2 and 1 to 0, and only the step to 0 sends. The inner
// reader lock does not turn the batch back into a reading one.
TEST_F(ProductSyncDataTest, NestedWriterLocksSendOneRecordAfterTheOutermostUnlock) {
  Data()->Lock(true);
  Data()->Lock(true);
  States().current = List({"UpdateNeedReboot"});
  Data()->Lock(false);
  Data()->Unlock();
  Data()->Unlock();
  EXPECT_EQ(StateMessages(), 0u);
  Data()->Unlock();
  EXPECT_EQ(StateMessages(), 1u);
  EXPECT_EQ(StateEvents().size(), 1u);
  EXPECT_EQ(setting.CountLine(Line("Unlock with send notifications")), 1u);
  EXPECT_EQ(setting.CountLine(Line("SendNotifications")), 1u);
}

TEST_F(ProductSyncDataTest, AReaderBatchJoinedByAWriterBecomesAWriteBatch) {
  Data()->Lock(false);
  // The writer joins while the count is already 1, and the change is made after that. The first
  // Unlock only lowers the count from 2 to 1, so the message waits for the second.
  Data()->Lock(true);
  States().current = List({"A"});
  Data()->Unlock();
  EXPECT_EQ(StateMessages(), 0u);
  Data()->Unlock();
  EXPECT_EQ(StateMessages(), 1u);
}

// Both calls are traced, but the need to send is noted once and gives one message. The empty batch
// that follows sends nothing, which shows that the request did not carry over.
TEST_F(ProductSyncDataTest, TheRequestIsMadeOncePerBatchAndClearedByTheNext) {
  Data()->Lock(true);
  Data()->NeedSendStateChanged();
  Data()->NeedSendStateChanged();
  Data()->Unlock();
  EXPECT_EQ(setting.CountLine(Line("NeedSendStateChanged")), 2u);
  EXPECT_EQ(setting.CountLine(Line("Need to send PRODUCT_STATE_CHANGED message")), 1u);
  EXPECT_EQ(StateMessages(), 1u);
  Data()->Lock(true);
  Data()->Unlock();
  EXPECT_EQ(StateMessages(), 1u);
}

TEST_F(ProductSyncDataTest, SettingsChangedInPlaceSendSettingsChanged) {
  Data()->Lock(true);
  *logic->GetData()->settingsHolder->settingsChanged = true;
  // The flag is written through the pointer in the settings holder, with no call to announce it,
  // so the last Unlock has to read it. It is independent of the state list, hence no state
  // message.
  Data()->Unlock();
  EXPECT_EQ(SettingsMessages(), 1u);
  EXPECT_EQ(StateMessages(), 0u);
  EXPECT_TRUE(setting.HasLine(800, Line("SendSettingsChanged")));
  EXPECT_TRUE(setting.HasLine(800, Line("SETTINGS_CHANGED message was sent")));
  // The next batch starts with the flag clear.
  Data()->Lock(true);
  EXPECT_FALSE(*logic->GetData()->settingsHolder->settingsChanged);
  Data()->Unlock();
  EXPECT_EQ(SettingsMessages(), 1u);
}

TEST_F(ProductSyncDataTest, ReportsGoToTheReporterByTheirOldFlag) {
  // Other tests get their reports without this call, so it is not a precondition for reporting.
  logic->AcquireDependencies();
  Data()->Lock(true);
  // The value is the old flag: false leads to slot 3 and true to slot 4. The state list is left
  // alone, so the reports are the only output of this batch.
  States().changes.emplace(oru::string8_t("ProductNoEula"), false);
  States().changes.emplace(oru::string8_t("UpdateNeedReboot"), true);
  Data()->Unlock();
  const auto reports = Reports();
  // The count is checked before the calls are folded into a map, where a repeated name would
  // disappear. The map also keeps the test independent of the order of the reports.
  ASSERT_EQ(reports.size(), 2u);
  std::map<std::string, uint32_t> by_name;
  for (const ScriptedCall& call : reports) by_name[call.text] = call.slot;
  EXPECT_EQ(by_name["ProductNoEula"], 3u);
  EXPECT_EQ(by_name["UpdateNeedReboot"], 4u);
  EXPECT_TRUE(setting.HasLine(800, Line("SendStatusChanged")));
  EXPECT_TRUE(setting.core.Messages().empty()) << "reports alone send no message";
}

// All three kinds of notification are pending and the first message is refused. The refusal is
// traced and replaces the usual "was sent" line, but does not stop the event, the settings message
// or the report.
TEST_F(ProductSyncDataTest, AFailedMessageIsTracedAndTheOthersStillGo) {
  setting.core.SetMessageAnswer(kProductMessageClass, kProductStateChangedId, static_cast<oru::result_t>(0x80000040));
  Data()->Lock(true);
  States().current = List({"A"});
  *logic->GetData()->settingsHolder->settingsChanged = true;
  States().changes.emplace(oru::string8_t("A"), false);
  Data()->Unlock();
  EXPECT_EQ(setting.CountContaining("Failed to send PRODUCT_STATE_CHANGED message 0x80000040"), 1u);
  EXPECT_FALSE(setting.HasLine(800, Line("PRODUCT_STATE_CHANGED message was sent")));
  EXPECT_EQ(StateEvents().size(), 1u) << "the event goes out all the same";
  EXPECT_EQ(SettingsMessages(), 1u);
  EXPECT_EQ(Reports().size(), 1u);
  const auto messages = setting.core.Messages();
  ASSERT_EQ(messages.size(), 2u);
  // The core records a message even when it answers with an error, so the refused one is still
  // first, followed by the settings message.
  EXPECT_EQ(messages[0], (RecordingCore::Message{kProductMessageClass, kProductStateChangedId, nullptr, nullptr}));
  EXPECT_EQ(messages[1], (RecordingCore::Message{kSettingsChangedClass, kSettingsChangedId, nullptr, nullptr}));
}

TEST_F(ProductSyncDataTest, AMissingReporterEndsOnlyTheReports) {
  // The reporter was available when the logic was constructed and is withdrawn only now. That no
  // report arrives shows that construction did not keep a reference to it.
  setting.core.Provide(INotificationReporter::iid, nullptr);
  Data()->Lock(true);
  States().current = List({"A"});
  States().changes.emplace(oru::string8_t("A"), false);
  Data()->Unlock();
  EXPECT_EQ(StateMessages(), 1u);
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(setting.CountContaining("Failed to send state notifications: "), 1u);
}

// One thread at a time drains the queue of finished batches. A batch that ends elsewhere in the
// meantime is only queued, and the thread already sending picks it up, which keeps the messages in
// order.
TEST_F(ProductSyncDataTest, ABatchEndedWhileAnotherIsSentIsSentAfterItOnTheDrainingThread) {
  const std::thread::id drainer = std::this_thread::get_id();
  std::vector<std::thread::id> senders;
  std::atomic<bool> second_done{false};
  std::atomic<int> hooks{0};
  setting.core.SetMessageHook([&](const RecordingCore::Message&) {
    senders.push_back(std::this_thread::get_id());
    // The hook runs for the second message as well; without this return it would start another
    // thread and another batch for every message sent.
    if (hooks++ != 0) return;
    // A second batch ends on another thread while this one is being sent.
    std::thread other([&] {
      Data()->Lock(true);
      *logic->GetData()->settingsHolder->settingsChanged = true;
      Data()->Unlock();
      second_done = true;
    });
    // Joining inside the hook works only because the data lock is not held while sending. If it
    // were, the other thread would wait in Lock and this join would never return.
    other.join();
    EXPECT_TRUE(second_done.load());
    EXPECT_EQ(SettingsMessages(), 0u) << "only queued by the other thread";
  });
  WriteStates({"A"});
  const auto messages = setting.core.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].message_class, kProductMessageClass);
  EXPECT_EQ(messages[1].message_class, kSettingsChangedClass);
  ASSERT_EQ(senders.size(), 2u);
  EXPECT_EQ(senders[0], drainer);
  EXPECT_EQ(senders[1], drainer);
  // Draining is over: the next batch is sent at once.
  setting.core.SetMessageHook(nullptr);
  // Going from A to an empty list is a change, so the state message count rises from 1 to 2. The
  // hook is removed first because it captures locals of this test.
  WriteStates({});
  EXPECT_EQ(StateMessages(), 2u);
}

// Eight threads with 50 batches each must give exactly 400 messages and 400 events. Batches queued
// behind a sending thread may be sent by that thread, but they must not be merged or lost.
TEST_F(ProductSyncDataTest, BatchesOfManyThreadsAreEachSentOnce) {
  constexpr int kThreads = 8;
  constexpr int kBatches = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kBatches; ++i) {
        Data()->Lock(true);
        // The list stays the same throughout, so without the request these batches would send
        // nothing.
        Data()->NeedSendStateChanged();
        Data()->Unlock();
      }
    });
  }
  // A batch may be sent by a thread other than its own, so the totals are final only after all
  // threads have been joined.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(StateMessages(), static_cast<size_t>(kThreads * kBatches));
  EXPECT_EQ(StateEvents().size(), static_cast<size_t>(kThreads * kBatches));
}

}  // namespace
}  // namespace bl_lib
