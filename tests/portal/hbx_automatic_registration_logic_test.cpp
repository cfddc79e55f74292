#include "portal/hbx_automatic_registration_logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doubles/auto_registration_doubles.h"
#include "doubles/balloon_doubles.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/objptr.h"

namespace hbx {
namespace {

using product_platform::test::LogicTestSetting;
using ui_bridge::test::SubscriptionDouble;

constexpr const char* kA = "HbxPreinstalledCredentialsRegistration";
constexpr const char* kB = "HbxVantOtherProductRegistration";

class HbxAutomaticRegistrationLogicTest : public ::testing::Test {
 protected:
  HbxAutomaticRegistrationLogicTest() {
    setting.core.Provide(IHbxAutomaticRegistrationNotifications::iid, &notifications);
    setting.locator.Provide(IHbxAccountEventSubscription::iid, &account_events);
    setting.locator.Provide(IHbxConnectionStatusEventSubscription::iid, &status_events);
    product_platform::ILogic* made = nullptr;
    kHbxAutomaticRegistrationLogicRegistration.creator(&made, setting.context);
    logic.attach(static_cast<HbxAutomaticRegistrationLogic*>(made));
    logic->AcquireDependencies();
    EXPECT_EQ(logic->QueryInterface(IHbxAutomaticRegistration::iid, books.put_void()), 0);
    EXPECT_EQ(logic->QueryInterface(IHbxAutomaticRegistrationStatus::iid, status.put_void()), 0);
  }
  ~HbxAutomaticRegistrationLogicTest() override {
    books.reset();
    status.reset();
    logic.reset();
  }

  oru::result_t Set(const char* name, uint32_t state) {
    return books->SetState(name, static_cast<uint32_t>(std::strlen(name)), state);
  }
  oru::result_t Get(const char* name, uint32_t* state) {
    return books->GetState(name, static_cast<uint32_t>(std::strlen(name)), state);
  }
  uint32_t StateOf(const char* name) {
    uint32_t state = 0xFFFFFFFF;
    Get(name, &state);
    return state;
  }
  void Start() { static_cast<bl_lib::IProductStartedEvents*>(logic.get())->OnProductStarted(true); }
  void Status(uint32_t value) {
    EXPECT_EQ(static_cast<IHbxConnectionStatusEvents*>(logic.get())->OnConnectionStatusChanged(value), 0);
  }
  void Failure(int32_t code) { EXPECT_EQ(static_cast<IHbxAccountEvents*>(logic.get())->OnRegistrationFailed(code), 0); }

  LogicTestSetting setting;
  test::NotificationsDouble notifications;
  SubscriptionDouble<IHbxAccountEventSubscription> account_events;
  SubscriptionDouble<IHbxConnectionStatusEventSubscription> status_events;
  oru::objptr_t<HbxAutomaticRegistrationLogic> logic;
  oru::objptr_t<IHbxAutomaticRegistration> books;
  oru::objptr_t<IHbxAutomaticRegistrationStatus> status;
};

TEST_F(HbxAutomaticRegistrationLogicTest, TheRecord) {
  const auto& r = kHbxAutomaticRegistrationLogicRegistration;
  EXPECT_EQ(r.clsid, 0x2337B9F1u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0x04A649CE}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.exclusiveInterfaces), bl_test::Ids{0x7C68F637}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0x748A7679}));
  EXPECT_EQ(std::vector<uint32_t>(r.receivedEvents, r.receivedEvents + 2), (std::vector<uint32_t>{0x069C379E, 0x90DDB288}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xCDFA4100}));
  EXPECT_EQ(r.displayName, nullptr);
}

TEST_F(HbxAutomaticRegistrationLogicTest, OnePathInProcessAtATime) {
  EXPECT_EQ(status->IsIdle(), 1);  // empty table
  EXPECT_EQ(Set(kA, 2), 0);
  EXPECT_TRUE(setting.HasLine(700, "bl\t[HbxAutomaticRegistrationLogic]\tHbx auto activation \"" + std::string(kA) +
                                       "\" new state: 2"));
  EXPECT_EQ(Set(kB, 2), static_cast<oru::result_t>(0x80000067));
  EXPECT_TRUE(setting.HasLine(300, "bl\t[HbxAutomaticRegistrationLogic]\tCan't start auto registration " +
                                       std::string(kA) + " is already in process"));
  uint32_t untouched = 77;
  EXPECT_EQ(Get(kB, &untouched), static_cast<oru::result_t>(0x8000004C));
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(Set(kA, 2), 0);  // the same path again
  EXPECT_EQ(Set(kB, 1), 0);  // waiting is accepted beside it
  EXPECT_EQ(StateOf(kB), 1u);
  EXPECT_EQ(StateOf(kA), 2u);
  EXPECT_EQ(status->IsIdle(), 0);
  Set(kA, 0);
  Set(kB, 0);
  EXPECT_EQ(status->IsIdle(), 1);
}

TEST_F(HbxAutomaticRegistrationLogicTest, FailuresToastOncePerRequest) {
  struct Row {
    uint32_t a_state;        // the pending entry before the failures
    int32_t failure;
    std::vector<int32_t> toasts;  // after two failures
    uint32_t a_after;
  };
  const int32_t kFail = static_cast<int32_t>(0xA2CE0004);
  const int32_t kQuiet = static_cast<int32_t>(0xA2CE000F);
  const Row rows[] = {
      {1, kFail, {kFail}, 1},  // only a waiting path: one toast, it stays waiting
      {2, kFail, {kFail}, 0},
      {2, kQuiet, {}, 0},
      {0, kFail, {}, 0},  // nothing pending
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.a_state);
    notifications.failures.clear();
    Set(kB, 0);
    Set(kA, 2);  // resets the failure mark
    Set(kA, row.a_state);
    Failure(row.failure);
    Failure(row.failure);
    EXPECT_EQ(notifications.Failures(), row.toasts);
    EXPECT_EQ(StateOf(kA), row.a_after);
  }
  // A later request for 2 arms the toast again.
  notifications.failures.clear();
  Set(kA, 2);
  Failure(kFail);
  EXPECT_EQ(notifications.Failures(), std::vector<int32_t>{kFail});
  EXPECT_EQ(setting.CountLine("bl\t[HbxAutomaticRegistrationLogic]\tOnRegistrationFailed: result 0xa2ce0004"), 7u);
}

TEST_F(HbxAutomaticRegistrationLogicTest, SettledStatusesClearInProcessOnly) {
  Status(0);
  EXPECT_EQ(notifications.withdrawals, 1u);  // even with an empty table
  struct Row {
    uint32_t status;
    uint32_t a_after;
    uint32_t withdrawals;
  };
  const Row rows[] = {{0, 0, 1}, {2, 0, 0}, {4, 0, 0}, {1, 2, 0}, {3, 2, 0}, {5, 2, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    notifications.withdrawals = 0;
    Set(kA, 2);
    Set(kB, 1);
    Status(row.status);
    EXPECT_EQ(StateOf(kA), row.a_after);
    EXPECT_EQ(StateOf(kB), 1u);
    EXPECT_EQ(notifications.withdrawals, row.withdrawals);
  }
}

TEST_F(HbxAutomaticRegistrationLogicTest, StartUpSubscribesAndAFailedStatusSubscriptionReachesTheDispatcher) {
  Start();
  EXPECT_EQ(account_events.Sinks().size(), 1u);
  EXPECT_EQ(status_events.Sinks().size(), 1u);

  account_events.fail = oru::eUnexpected;
  status_events.fail = oru::eUnspecified;
  EXPECT_ANY_THROW(Start());
  EXPECT_EQ(setting.CountContaining("Failed to subscribe to HBX account status events, rc = 0x80000040"), 1u);
}

}  // namespace
}  // namespace hbx
