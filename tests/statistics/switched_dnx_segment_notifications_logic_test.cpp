/*
 * Drives the logic through a fake event bus and a fake thread pool that holds posted tasks until
 * the test runs them. A switch event or an acceptance becomes a task; when it runs, it calls
 * either the notification queue double or the acceptance double. Both doubles write to one shared
 * log, so a test can compare the calls and also their order across the two receivers. A test fires
 * events, calls Drain and then reads Calls; what is read before Drain could only have run on the
 * caller's thread.
 */
#include "statistics/switched_dnx_segment_notifications_logic.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/fake_meta_info_provider.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/object_impl.h"

namespace dnx {
namespace {

using product_platform::FireEvent;

// One log for the queue and the monitor: the order the pipeline kept.
struct CallLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

// The words are cast to signed so that the expected lines stay short: a low word of 0xFFFFFFFE
// with a high word of 0xFFFFFFFF prints as "-2/-1".
std::string Gui(GuiId gui) {
  return std::to_string(static_cast<int32_t>(gui.low)) + "/" + std::to_string(static_cast<int32_t>(gui.high));
}

class QueueDouble final : public oru::UncountedObjectImpl<bl_lib::IUINotificationQueue> {
 public:
  explicit QueueDouble(CallLog* log) : m_log(log) {}
  // Logs a line that no expectation contains, so a logic calling Add in place of AddOrUpdate fails
  // the comparison.
  oru::result_t Add(const oru::anydescrptr_holder_t<>&, oru::IObject*, const oru::string8_t&, GuiId) override {
    m_log->Add("slot3");
    return oru::sOk;
  }
  oru::result_t AddOrUpdate(const oru::anydescrptr_holder_t<>& notification, oru::IObject* callback,
                            const oru::string8_t& tag, GuiId gui) override {
    // A null pointer here is logged as "?", so a payload of the wrong type fails the comparison
    // and does not crash the test.
    const auto* data = notification.get<SwitchedDnxSegmentNotificationData>();
    m_log->Add("add " + (data != nullptr ? std::to_string(data->segmentKind) + " '" +
                                              std::string(data->segmentName.view()) + "'"
                                        : std::string("?")) +
               (callback == nullptr ? " 0 " : " callback ") + std::string(tag.view()) + " " + Gui(gui));
    return oru::sOk;
  }
  oru::result_t RemoveByTag(const oru::string8_t& tag, GuiId gui) override {
    m_log->Add("remove " + std::string(tag.view()) + " " + Gui(gui));
    return oru::sOk;
  }

 protected:
  // The double is a member of the fixture, which ends its life, so there is nothing to delete
  // here.
  void DeleteThis() override {}

 private:
  CallLog* m_log;
};

class AcceptanceDouble final : public oru::UncountedObjectImpl<IDnxSegmentAcceptance> {
 public:
  explicit AcceptanceDouble(CallLog* log) : m_log(log) {}
  oru::result_t AcceptSegment(uint32_t kind, const oru::string8_t& name) override {
    m_log->Add("accept " + std::to_string(kind) + " '" + std::string(name.view()) + "'");
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}

 private:
  CallLog* m_log;
};

class SwitchedDnxSegmentNotificationsLogicTest : public ::testing::Test {
 protected:
  // The services are provided before the logic is created, so that they can already be found when
  // it acquires its dependencies.
  SwitchedDnxSegmentNotificationsLogicTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &pool_factory);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.core.Provide(bl_lib::IUINotificationQueue::iid, &queue);
    setting.core.Provide(IDnxSegmentAcceptance::iid, &acceptance);
    product_platform::ILogic* made = nullptr;
    kSwitchedDnxSegmentNotificationsLogicRegistration.creator(&made, setting.context);
    // The cast relies on this registration creating exactly this class.
    logic.attach(static_cast<SwitchedDnxSegmentNotificationsLogic*>(made));
    logic->AcquireDependencies();
  }
  // Tasks still waiting run first, while the logic and the doubles they use exist. Only then is
  // the logic stopped and let go, and the pool drops whatever remains. A test may already have
  // stopped the logic, so OnStop has to bear a second call.
  ~SwitchedDnxSegmentNotificationsLogicTest() override {
    Drain();
    logic->OnStop();
    logic.reset();
    pool.DropAll();
  }

  // A running task may post another, so one RunAll need not empty the pool. The limit of 20 rounds
  // ends the loop even if a task keeps posting itself again.
  void Drain() {
    for (int i = 0; i < 20 && pool.KeptCount() > 0; ++i) pool.RunAll();
  }
  // Returns the answer of the fired event: 0 when the logic took the task, 1 once it has been
  // stopped.
  oru::result_t Switched(uint32_t kind, const char* name) {
    return FireEvent(bus[IDnxSegmentSwitchedEvents::iid], &IDnxSegmentSwitchedEvents::OnDnxSegmentSwitched, kind,
                     oru::string8_t(name));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(log.mutex);
    return log.lines;
  }

  // Members are built in this order, and later ones take the address of earlier ones: the factory
  // needs the pool, the bus needs the locator in setting, and both doubles need the log. The logic
  // comes last, so it never outlives them.
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory pool_factory{&pool};
  oru::test::FakeMetaInfoProvider meta{&kSwitchedDnxSegmentNotificationDataDescriptor};
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator, {IDnxSegmentSwitchedEvents::iid}};
  CallLog log;
  QueueDouble queue{&log};
  AcceptanceDouble acceptance{&log};
  oru::objptr_t<SwitchedDnxSegmentNotificationsLogic> logic;
};

TEST_F(SwitchedDnxSegmentNotificationsLogicTest, TheRegistration) {
  const auto& r = kSwitchedDnxSegmentNotificationsLogicRegistration;
  EXPECT_EQ(r.clsid, 0xBE14DF34u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xE504074C, 0xAD95B0C3}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x04B16AEB}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0x9822F476}));
  EXPECT_EQ(r.displayName, nullptr);
  // The bus already has one sink for the event, although the test did nothing but let the fixture
  // build the logic.
  EXPECT_EQ(bus.Sinks(IDnxSegmentSwitchedEvents::iid), 1u);
}

// The kind alone decides. Kind 2 shows the notification even with an empty name, while kind 0
// removes it although the name is "ru". Adding and removing use the same tag and gui, so a removal
// addresses what an earlier add put up.
TEST_F(SwitchedDnxSegmentNotificationsLogicTest, NationalSegmentsShowOthersRemove) {
  const struct {
    uint32_t kind;
    const char* name;
    std::string call;
  } cases[] = {
      {2, "ru", "add 2 'ru' 0 SwitchedDnxSegmentNotificationsLogic.SwitchedDNXSegment -2/-1"},
      {2, "", "add 2 '' 0 SwitchedDnxSegmentNotificationsLogic.SwitchedDNXSegment -2/-1"},
      {1, "", "remove SwitchedDnxSegmentNotificationsLogic.SwitchedDNXSegment -2/-1"},
      {0, "ru", "remove SwitchedDnxSegmentNotificationsLogic.SwitchedDNXSegment -2/-1"},
      {7, "cn", "remove SwitchedDnxSegmentNotificationsLogic.SwitchedDNXSegment -2/-1"},
  };
  for (const auto& c : cases) {
    // Clearing the log lets the check below demand exactly one call for this case.
    log.lines.clear();
    EXPECT_EQ(Switched(c.kind, c.name), 0);
    Drain();
    EXPECT_EQ(Calls(), std::vector<std::string>{c.call}) << c.kind << " " << c.name;
  }
  EXPECT_TRUE(setting.HasLine(700, "bl\t[SwitchedDnxSegmentNotificationsLogic]\tSwitched DNX segment: 7, name cn"));
  EXPECT_TRUE(setting.HasLine(700, "bl\t[SwitchedDnxSegmentNotificationsLogic]\tDNX segment: 7, name cn"));
}

// Events and the direct OnSegmentAccepted call share one task order. The accept line must land
// between the removal and the second add, though it goes to another receiver; posting acceptances
// separately could break that.
TEST_F(SwitchedDnxSegmentNotificationsLogicTest, AnAcceptanceReachesTheMonitorInPostingOrder) {
  Switched(2, "ru");
  Switched(1, "");
  EXPECT_EQ(logic->OnSegmentAccepted(2, oru::string8_t("ru")), 0);
  Switched(2, "kz");
  EXPECT_TRUE(Calls().empty()) << "nothing runs on the caller's thread";
  Drain();
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "add 2 'ru' 0 SwitchedDnxSegmentNotificationsLogic.SwitchedDNXSegment -2/-1",
                         "remove SwitchedDnxSegmentNotificationsLogic.SwitchedDNXSegment -2/-1",
                         "accept 2 'ru'",
                         "add 2 'kz' 0 SwitchedDnxSegmentNotificationsLogic.SwitchedDNXSegment -2/-1",
                     }));
}

// The descriptor goes away after the logic was built, so the add task fails when it runs and not
// earlier. It ends without touching the queue, and the removal posted after it still runs.
TEST_F(SwitchedDnxSegmentNotificationsLogicTest, AMissingDescriptorEndsThatTaskOnly) {
  meta.Remove(kSwitchedDnxSegmentNotificationDataSerId);
  Switched(2, "ru");
  Switched(1, "");
  Drain();
  EXPECT_EQ(Calls(), std::vector<std::string>{"remove SwitchedDnxSegmentNotificationsLogic.SwitchedDNXSegment -2/-1"});
}

// A refused event answers 1 and leaves no task behind, so draining the pool afterwards logs
// nothing.
TEST_F(SwitchedDnxSegmentNotificationsLogicTest, AStoppedLogicRefusesTasks) {
  logic->OnStop();
  EXPECT_EQ(Switched(2, "ru"), 1);
  Drain();
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace dnx
