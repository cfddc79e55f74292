/*
 * Drives the exit logic through its facade and checks whom it asks and tells, and in what order.
 * One double plays the locker, the guard and the sink, and the task manager's exit handler writes
 * into the same journal, so one vector comparison covers both the calls and their order. The
 * fixture creates the logic through its registration record; a test provides the optional services
 * it wants, calls Start to acquire dependencies and subscribe the sink, and then calls Exit.
 */
#include "ui_bridge/exit_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "oru_host/ui_transport/belvok_bridge.h"
#include "runtime/object_impl.h"

namespace ui_bridge {
namespace {

using product_platform::test::LogicTestSetting;

std::string Line(const std::string& text) { return "bl\t[ExitLogic]\t" + text; }

// The locker, the guard and the sinks write what they were asked into one
// journal, so that the order shows.
class ExitDoubles final : public oru::UncountedObjectImpl<IProductExitLocker, IProductExitGuard, IExitSink> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  // The flag and the return code are set apart, so a test can make the query fail while the flag
  // says unlocked.
  oru::result_t IsProductExitLocked(uint8_t* out) override {
    journal.push_back("locked?");
    *out = locked ? 1 : 0;
    return lock_answer;
  }
  oru::result_t WaitForExit(uint32_t timeout_ms) override {
    journal.push_back("guard " + std::to_string(timeout_ms));
    return guard_answer;
  }
  oru::result_t OnExit(const uint32_t* reason) override {
    journal.push_back("sink " + std::to_string(*reason));
    return oru::eUnexpected;  // not used
  }

  std::vector<std::string> journal;
  bool locked = false;
  oru::result_t lock_answer = 0;
  oru::result_t guard_answer = 0;

 protected:
  // Empty because the double is a plain member of the fixture; its life ends with the fixture, not
  // with a reference.
  void DeleteThis() override {}
};

class ExitLogicTest : public ::testing::Test {
 protected:
  ExitLogicTest() {
    setting.locator.Provide(IBelvokBridge::iid, bridge.get());
    // The handler reads tm_answer when it is called, so a test can change the answer later. It
    // uses doubles, which is destroyed before loaded; the destructor therefore clears the handler
    // first.
    loaded.root.TaskManagerObject().SetHandler(kTmOpExit, [this](const auto& args) -> uintptr_t {
      doubles.journal.push_back("tm " + std::to_string(args[0]));
      return tm_answer;
    });
    MakeLogic();
  }
  ~ExitLogicTest() override {
    TearDownLogic();
    loaded.root.TaskManagerObject().SetHandler(kTmOpExit, nullptr);
  }

  void MakeLogic() {
    product_platform::ILogic* made = nullptr;
    kExitLogicRegistration.creator(&made, setting.context);
    logic = static_cast<ExitLogic*>(made);
  }
  // Runs between the cases of the table test and again from the destructor, where the null check
  // ends a second call. The sink is unsubscribed while the logic still lives, because
  // Notifications() is the logic pointer itself.
  void TearDownLogic() {
    if (logic == nullptr) return;
    Notifications()->Unsubscribe(static_cast<IExitSink*>(&doubles));
    logic->Release();
    logic = nullptr;
    setting.core.Provide(IProductExitLocker::iid, nullptr);
  }

  void WithLocker() { setting.core.Provide(IProductExitLocker::iid, static_cast<IProductExitLocker*>(&doubles)); }
  // Separate from MakeLogic, so that a test can still provide the locker or the guard after the
  // fixture is built and before dependencies are acquired.
  void Start() {
    logic->AcquireDependencies();
    EXPECT_EQ(Notifications()->Subscribe(static_cast<IExitSink*>(&doubles)), 0);
  }
  IExitFacade* Facade() { return logic; }
  IExitNotifications* Notifications() { return logic; }
  oru::result_t Exit(uint32_t reason) { return Facade()->Exit(&reason); }

  oru::test::LoadedBelvokRoot loaded;
  LogicTestSetting setting;
  // Built from the loaded root, so it has to be declared after it.
  oru::objptr_t<oru_host::BelvokBridge> bridge =
      oru_host::BelvokBridge::Create(loaded.root.Object(), loaded.root.TaskManagerObject().Ref());
  ExitDoubles doubles;
  uintptr_t tm_answer = 0;
  ExitLogic* logic = nullptr;
};

TEST_F(ExitLogicTest, TheRecord) {
  const auto& record = kExitLogicRegistration;
  EXPECT_EQ(record.clsid, 0x0291E65Cu);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.optionalInterfaces), bl_test::Ids{0xA155EE53}));
  // The range takes in the zero behind the two ids, so a further published interface would fail
  // the comparison.
  EXPECT_EQ(std::vector<uint32_t>(record.publishedInterfaces, record.publishedInterfaces + 3),
            (std::vector<uint32_t>{0x152B3ECD, 0xA06128D2, 0}));
}

TEST_F(ExitLogicTest, ALockedExitTellsNoSinkAndNotTheTaskManager) {
  WithLocker();
  Start();
  doubles.locked = true;
  EXPECT_EQ(Exit(1), kExitLocked);
  EXPECT_EQ(doubles.journal, (std::vector<std::string>{"locked?"}));
  EXPECT_EQ(loaded.root.TaskManagerObject().CallCount(kTmOpExit), 0u);
  EXPECT_TRUE(setting.HasLine(700, Line("Skip exit because product exit is locked")));
  // A failing lock query ends the exit with its code.
  doubles.journal.clear();
  // With the flag back to unlocked, the result can only come from the query's own return code.
  doubles.locked = false;
  doubles.lock_answer = oru::eUnexpected;
  EXPECT_EQ(Exit(1), oru::eUnexpected);
  EXPECT_EQ(doubles.journal, (std::vector<std::string>{"locked?"}));
  EXPECT_EQ(setting.CountContaining("productExitLockerOptional->IsProductExitLocked(isExitLocked)"), 1u);
}

TEST_F(ExitLogicTest, AnExitTellsTheSinksThenTheTaskManager) {
  struct Case {
    const char* name;
    bool locker;
    bool guard;
    uint32_t reason;
    uintptr_t tm_answer;
    oru::result_t expected;
    std::vector<std::string> journal;
  };
  // The task manager is sent 4 for reason 1 and reason 3 alike. Its 3 comes back from Exit as 1,
  // its 0x80000040 as eUnexpected. With reason 3 a guard, if there is one, is waited for with
  // 240000 before the sink hears anything.
  const Case cases[] = {
      {"unlocked", true, false, 1, 0, 0, {"locked?", "sink 1", "tm 4"}},
      {"without a locker", false, false, 1, 0, 0, {"sink 1", "tm 4"}},
      {"the task manager's 3", false, false, 1, 3, 1, {"sink 1", "tm 4"}},
      {"a failing task manager", false, false, 1, 0x80000040, oru::eUnexpected, {"sink 1", "tm 4"}},
      {"the guarded reason", false, true, 3, 0, 0, {"guard 240000", "sink 3", "tm 4"}},
      {"the guarded reason without a guard", false, false, 3, 0, 0, {"sink 3", "tm 4"}},
  };
  for (const Case& c : cases) {
    TearDownLogic();
    if (c.locker) WithLocker();
    // Set or cleared for each case, because TearDownLogic withdraws only the locker.
    setting.locator.Provide(IProductExitGuard::iid, c.guard ? static_cast<IProductExitGuard*>(&doubles) : nullptr);
    MakeLogic();
    Start();
    doubles.journal.clear();
    tm_answer = c.tm_answer;
    EXPECT_EQ(Exit(c.reason), c.expected) << c.name;
    EXPECT_EQ(doubles.journal, c.journal) << c.name;
  }
  EXPECT_TRUE(setting.HasLine(700, Line("Exit command, reason = 3")));
}

TEST_F(ExitLogicTest, AFailingGuardIsOnlyTracedAndSecureExitIsNotOffered) {
  setting.locator.Provide(IProductExitGuard::iid, static_cast<IProductExitGuard*>(&doubles));
  Start();
  // A failing guard does not stop the exit, unlike a failing locker: the sink and the task manager
  // are still told, and Exit returns the task manager's 0.
  doubles.guard_answer = oru::eUnexpected;
  EXPECT_EQ(Exit(3), 0);
  EXPECT_EQ(doubles.journal, (std::vector<std::string>{"guard 240000", "sink 3", "tm 4"}));
  EXPECT_TRUE(setting.HasLine(300, Line("ProductExitGuard failed, rc = 0x80000040")));
  EXPECT_EQ(Facade()->SecureExit(), oru::eNotImplemented);
  EXPECT_TRUE(setting.HasLine(700, Line("Secure exit command")));
}

}  // namespace
}  // namespace ui_bridge
