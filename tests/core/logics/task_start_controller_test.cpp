#include "core/logics/task_start_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "belvok_host/belvok_root.h"
#include "core/framework/events_dispatcher.h"
#include "core/public/query_profile_by_name.h"
#include "doubles/fake_agreements.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/belvok_root.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl_lib {
namespace {

using product_platform::EventsDispatcher;
using product_platform::SubscriptionIdOf;
using product_platform::test::LocatorAnswer;

constexpr oru::result_t kRefused = static_cast<oru::result_t>(0x80000066);
constexpr oru::result_t kAbsent = static_cast<oru::result_t>(0x8000004C);

class TaskStartControllerTest : public ::testing::Test {
 protected:
  TaskStartControllerTest() {
    bv_oru::ForgetProfileCompareFunction();
    bv_oru::SetBelvokRoot(root.Object());
    setting.locator.Provide(agreements::IAgreements::iid, &agreements);
    dispatcher = EventsDispatcher::Create();
    subscription = std::make_unique<LocatorAnswer>(SubscriptionIdOf(ITaskPreprocessStartEvents::iid),
                                                   dispatcher->AsInterface());
    setting.locator.Provide(SubscriptionIdOf(ITaskPreprocessStartEvents::iid), subscription.get());
    product_platform::ILogic* made = nullptr;
    kTaskStartControllerRegistration.creator(&made, setting.context);
    logic.attach(made);
  }
  ~TaskStartControllerTest() override {
    logic.reset();
    dispatcher.reset();
    bv_oru::SetBelvokRoot(nullptr);
  }

  // As the task-manager events logic asks: every subscriber until one refuses.
  oru::result_t Fire(const char* type) {
    TaskStartRequest request{1, 2, 3, cStringObj(type), u"Task"};
    for (oru::IObject* sink : dispatcher->sinks().TakeSnapshot()) {
      const oru::result_t rc = static_cast<ITaskPreprocessStartEvents*>(sink)->OnPreprocessStartTask(&request, nullptr);
      if (oru::Failed(rc)) return rc;
    }
    return oru::sOk;
  }

  belvok_host::BelvokRoot root;
  product_platform::test::LogicTestSetting setting;
  oru::test::FakeAgreements agreements;
  oru::objptr_t<EventsDispatcher> dispatcher;
  std::unique_ptr<LocatorAnswer> subscription;
  oru::objptr_t<product_platform::ILogic> logic;
};

TEST_F(TaskStartControllerTest, TheUpdaterWaitsForTheEula) {
  const struct {
    const char* type;
    oru::result_t eula;  // the agreements' answer for "Eula"
    oru::result_t expected;
    bool asks;
  } cases[] = {
      {"updater", kAbsent, kRefused, true},  {"updater", 0, 0, true},
      {"Updater", 1, kRefused, true},        {"UPDATER", 0, 0, true},
      {"updater ", kAbsent, 0, false},       {"update", kAbsent, 0, false},
      {"ods", kAbsent, 0, false},            {"", kAbsent, 0, false},
      {"Protection", kAbsent, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    agreements.SetAnswer("Eula", c.eula);
    const size_t asked = agreements.Asked().size();
    EXPECT_EQ(Fire(c.type), c.expected);
    EXPECT_EQ(agreements.Asked().size() - asked, c.asks ? 1u : 0u);
  }
  EXPECT_EQ(agreements.Asked().back(), "Eula");
}

TEST_F(TaskStartControllerTest, WithoutTheAgreementsTheUpdaterIsRefusedWithTheirAbsence) {
  setting.locator.Provide(agreements::IAgreements::iid, nullptr);
  setting.locator.SetMissingResult(kAbsent);
  EXPECT_EQ(Fire("updater"), kAbsent);
  EXPECT_EQ(setting.Lines(300).size(), 1u);
  EXPECT_EQ(Fire("backup"), 0) << "other tasks never need them";
}

TEST_F(TaskStartControllerTest, ANullRequestIsRefusedAsAnArgument) {
  ASSERT_EQ(dispatcher->sinks().TakeSnapshot().size(), 1u);
  auto* sink = static_cast<ITaskPreprocessStartEvents*>(*dispatcher->sinks().TakeSnapshot().begin());
  EXPECT_EQ(sink->OnPreprocessStartTask(nullptr, nullptr), oru::eInvalidArgument);
  EXPECT_TRUE(agreements.Asked().empty());
}

TEST(TaskStartControllerRegistrationTest, SubscribesTheStartEventOnly) {
  const LogicRegistration& r = kTaskStartControllerRegistration;
  EXPECT_EQ(r.clsid, 0xA16CA2B8u);
  ASSERT_NE(r.subscribedEvents, nullptr);
  EXPECT_EQ(bl_test::IdsOf(r.subscribedEvents), (bl_test::Ids{0x927B0B20}));
  EXPECT_EQ(SubscriptionIdOf(r.subscribedEvents[0]), 0xEE48CC2Au);
  EXPECT_EQ(r.publishedInterfaces, nullptr);
  EXPECT_EQ(r.exclusiveInterfaces, nullptr);
  EXPECT_EQ(r.requiredInterfaces, nullptr);
  EXPECT_NE(r.creator, nullptr);
}

}  // namespace
}  // namespace bl_lib
