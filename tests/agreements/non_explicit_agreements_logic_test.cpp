#include "agreements/non_explicit_agreements_logic.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/agreements.h"
#include "core/framework/events_dispatcher.h"
#include "doubles/fake_agreements.h"
#include "doubles/locator_answer.h"
#include "doubles/logic_test_core.h"
#include "doubles/scripted_agreements_manager.h"
#include "doubles/service_manager_double.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "win32/system/clock.h"

namespace agreements {
namespace {

using product_platform::EventsDispatcher;
using product_platform::SubscriptionIdOf;

class NonExplicitAgreementsLogicTest : public ::testing::Test {
 protected:
  NonExplicitAgreementsLogicTest() {
    setting.locator.Provide(IAgreementsService::iid, &agreements);
    setting.locator.Provide(licensing::agreements::IAgreementsManager::iid, &manager);
    setting.locator.Provide(IServiceManager::iid, &service_manager);
    service_manager.Put(ipm::kIpmUserPreferencesServiceClassId, &news);
    dispatcher = EventsDispatcher::Create();
    subscription = std::make_unique<product_platform::test::LocatorAnswer>(
        SubscriptionIdOf(bl_lib::IDelayedStartupEvents::iid), dispatcher->AsInterface());
    setting.locator.Provide(SubscriptionIdOf(bl_lib::IDelayedStartupEvents::iid), subscription.get());
    product_platform::ILogic* made = nullptr;
    kNonExplicitAgreementsLogicRegistration.creator(&made, setting.context);
    logic.attach(made);
  }
  ~NonExplicitAgreementsLogicTest() override {
    logic.reset();
    dispatcher.reset();
  }

  void FireDelayedStartup() {
    for (oru::IObject* sink : dispatcher->sinks().TakeSnapshot()) {
      static_cast<bl_lib::IDelayedStartupEvents*>(sink)->OnDelayedStartup();
    }
  }
  size_t ResetTraces() const {
    size_t n = 0;
    for (const auto& line : setting.tracer.Lines())
      if (line.level == 700 && line.text.find("Will reset MarketingNews according to current settings") !=
                                   std::string::npos) {
        ++n;
      }
    return n;
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_installed{clock};
  product_platform::test::LogicTestSetting setting;
  oru::test::FakeAgreements agreements;
  oru::test::ScriptedAgreementsManager manager;
  oru::test::ServiceManagerDouble service_manager;
  ipm::IpmUserPreferencesSettings news;
  oru::objptr_t<EventsDispatcher> dispatcher;
  std::unique_ptr<product_platform::test::LocatorAnswer> subscription;
  oru::objptr_t<product_platform::ILogic> logic;
};

ipm::IpmUserNewsSettings Entry(bool news, bool simple, bool security) {
  ipm::IpmUserNewsSettings entry;
  entry.userSid = oru::string8_t("S-1-5-21-1");
  entry.settings = {news, simple, security};
  return entry;
}

TEST_F(NonExplicitAgreementsLogicTest, TheAgreementFollowsTheSwitchesItDependsOn) {
  struct Case {
    const char* name;
    bool accepted_now;
    std::vector<ipm::IpmUserNewsSettings> entries;
    ipm::IpmNewsSettings default_user;
    ipm::IpmNewsSettings system;
    int registered;  // -1: nothing, else the flag registered
  };
  const Case cases[] = {
      {"all on, no user entry", false, {}, {true, true, true}, {true, true, true}, 1},
      {"all on, already accepted", true, {}, {true, true, true}, {true, true, true}, -1},
      {"a user's second switch off", true, {Entry(true, true, true), Entry(true, false, true)}, {}, {}, 0},
      {"a user's first switch off", true, {Entry(false, true, true)}, {}, {}, 0},
      {"a user's third switch off: no influence", true, {Entry(true, true, false)}, {}, {}, -1},
      {"global switches 2, 3 and 6 off: no influence", true, {}, {true, false, false}, {true, true, false}, -1},
      {"global switch 1 off", true, {}, {false, true, true}, {true, true, true}, 0},
      {"global switch 4 off", true, {}, {true, true, true}, {false, true, true}, 0},
      {"global switch 5 off", true, {}, {true, true, true}, {true, false, true}, 0},
      {"off and already not accepted", false, {}, {false, true, true}, {true, true, true}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setting.tracer.ClearRecords();
    oru::test::ScriptedAgreementsManager fresh;
    setting.locator.Provide(licensing::agreements::IAgreementsManager::iid, &fresh);
    agreements.SetAnswer("MarketingNews", c.accepted_now ? 0 : 1);
    news.userSettings.clear();
    for (const auto& e : c.entries) news.userSettings.push_back(e);
    news.defaultUserSettings = c.default_user;
    news.systemGlobalSettings = c.system;
    FireDelayedStartup();
    const auto registered = fresh.Registered();
    if (c.registered < 0) {
      EXPECT_TRUE(registered.empty());
      EXPECT_EQ(ResetTraces(), 0u);
    } else {
      ASSERT_EQ(registered.size(), 1u);
      EXPECT_EQ(registered[0].agreementId.view(), "MarketingNews");
      EXPECT_EQ(registered[0].accepted, c.registered == 1);
      EXPECT_EQ(registered[0].factModiticationDate, clock.SystemTimeAsFileTime());
      EXPECT_EQ(ResetTraces(), 1u);
    }
  }
  EXPECT_EQ(service_manager.asked.back(), 0x26245176u);
}

TEST_F(NonExplicitAgreementsLogicTest, MissingNewsSettingsAndAFailedRegistrationThrowTheirCodes) {
  agreements.SetAnswer("MarketingNews", 1);
  service_manager.failure = oru::MakeResult(0x8000004C);
  bl_lib::IDelayedStartupEvents* events = nullptr;
  for (oru::IObject* sink : dispatcher->sinks().TakeSnapshot()) {
    events = static_cast<bl_lib::IDelayedStartupEvents*>(sink);
  }
  ASSERT_NE(events, nullptr);
  try {
    events->OnDelayedStartup();
    FAIL() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x8000004C));
    EXPECT_NE(std::u16string(e.GetMessageText().view()).find(u"There is no news settings!"), std::u16string::npos);
  }
  EXPECT_TRUE(manager.Registered().empty());

  service_manager.failure = 0;
  manager.Fail(oru::test::ScriptedAgreementsManager::kRegister, oru::MakeResult(0x80000046));
  try {
    events->OnDelayedStartup();
    FAIL() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x80000046));
  }
}

}  // namespace
}  // namespace agreements
