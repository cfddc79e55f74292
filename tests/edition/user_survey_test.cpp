/*
 * Runs a UserSurvey logic against doubles for connection, power, storage, notification and content
 * services, and judges it by what it leaves in storage, in the trace and in the notification
 * queue. A test fills the content array, calls Make, then sends connection endings to the logic;
 * the fifth in a row makes it look up a survey. An offered survey lands in the queue double, and
 * the user's answer goes in through IUserSurvey. The clock moves only when a test advances it, so
 * stored times are compared exactly.
 */
#include "edition/user_survey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/balloon_doubles.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_persistent_storage.h"
#include "runtime/objptr.h"
#include "runtime/uuid_text.h"
#include "win32/system/clock.h"

namespace edition {
namespace {

using ui_bridge::test::SubscriptionDouble;

// Both lengths are in FILETIME ticks of 100 ns, the unit of SystemTimeAsFileTime: 24 * 3600 *
// 10,000,000 gives the day and 3600 * 10,000,000 the hour.
constexpr uint64_t kDay = 864000000000ull;
constexpr uint64_t kHour = 36000000000ull;

// One survey as the content service would hand it out. It lives on the test's stack, so DeleteThis
// does nothing, and the test must keep it in scope while the array points to it.
class ContentDouble final : public oru::UncountedObjectImpl<ipm::IContent> {
 public:
  // The same byte goes into the id and into value2, so a posted message box can be traced back to
  // its content: 0xC3 in value2 means the content built with 0xC3. With with_settings false the
  // settings are marked absent, although text and value2 are still filled.
  ContentDouble(uint8_t first, bool with_settings) {
    id.bytes[0] = first;
    content.messageBoxSettings.has_value = with_settings;
    content.messageBoxSettings.value.text = oru::string16_t(u"How was it?");
    content.messageBoxSettings.value.value2 = first;
  }
  std::string Id() const { return std::string(oru::UuidToString8(id.bytes).view()); }

  oru::result_t GetId(ipm::ContentId* out) override {
    *out = id;
    return oru::sOk;
  }
  oru::result_t GetSerId(oru::types::serid_t* serid) override {
    *serid = serids::kMessageBoxContent;
    return oru::sOk;
  }
  oru::result_t GetContentState(uint32_t*) override { return oru::eNotImplemented; }
  // The parameter hides the member of the same name, so the member needs this-> here. The
  // descriptor passed beside it tells the receiver which structure the address holds.
  oru::result_t GetContent(oru::anydescrptr_holder_t<>* content) override {
    *content = oru::anydescrptr_holder_t<>(&this->content, oru::SerObjDescriptorImpl<MessageBoxContent>::GetDescriptor(),
                                          nullptr);
    return oru::sOk;
  }
  oru::result_t GetContentFolder(oru::string16_t*) override { return oru::eNotImplemented; }
  bool IsNotDefault() override { return true; }

  ipm::ContentId id;
  MessageBoxContent content;

 protected:
  void DeleteThis() override {}
};

class ContentArrayDouble final : public oru::UncountedObjectImpl<ipm::IContentArray> {
 public:
  // The returned pointer carries a reference of its own, taken by the AddRef below. An index at or
  // past the end gives a failure code and leaves the output untouched.
  oru::result_t GetAt(uint32_t index, ipm::IContent** content) override {
    if (index >= items.size()) return static_cast<oru::result_t>(0x8000005E);
    *content = items[index];
    (*content)->AddRef();
    return oru::sOk;
  }
  oru::result_t GetSize(uint32_t* size) override {
    *size = static_cast<uint32_t>(items.size());
    return oru::sOk;
  }
  bool IsNotEmpty() override { return !items.empty(); }
  std::vector<ipm::IContent*> items;

 protected:
  void DeleteThis() override {}
};

class IpmDouble final : public oru::UncountedObjectImpl<ipm::IIpmService2> {
 public:
  oru::result_t GetCustomizableContent(oru::types::serid_t serid, const char16_t*, ipm::IContentArray** out) override {
    // Recorded before the array is checked, so a lookup that finds nothing still counts as an
    // attempt.
    asked.push_back(serid);
    if (array.items.empty()) return oru::sFalse;
    *out = &array;
    return oru::sOk;
  }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t SubscribeToContentUpdates(oru::types::serid_t, const char16_t*,
                                          ipm::IContentArrayUpdatesSubscriber*) override {
    return oru::eNotImplemented;
  }
  oru::result_t UnsubscribeFromContentUpdates(ipm::IContentArrayUpdatesSubscriber*) override {
    return oru::eNotImplemented;
  }
  ContentArrayDouble array;
  std::vector<oru::types::serid_t> asked;

 protected:
  void DeleteThis() override {}
};

class NotificationQueueDouble final : public oru::UncountedObjectImpl<bl_lib::IUINotificationQueue> {
 public:
  // Keeps the holder, so that a test can read its descriptor and value after the logic has
  // returned.
  oru::result_t Add(const oru::anydescrptr_holder_t<>& notification, oru::IObject*, const oru::string8_t&,
                    GuiId) override {
    posted.push_back(notification);
    return oru::sOk;
  }
  oru::result_t AddOrUpdate(const oru::anydescrptr_holder_t<>&, oru::IObject*, const oru::string8_t&, GuiId) override {
    return oru::eNotImplemented;
  }
  oru::result_t RemoveByTag(const oru::string8_t&, GuiId) override { return oru::eNotImplemented; }
  std::vector<oru::anydescrptr_holder_t<>> posted;

 protected:
  void DeleteThis() override {}
};

// The logic is declared last and so released first, while the doubles it was given still exist.
class UserSurveyTest : public ::testing::Test {
 protected:
  UserSurveyTest() {
    setting.locator.Provide(vpn::IVpnConnectionStateSubscription::iid, &vpn_states);
    setting.locator.Provide(bl_lib::IPowerEventsSubscription::iid, &power);
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    setting.core.Provide(bl_lib::IUINotificationQueue::iid, &queue);
    setting.core.Provide(ipm::IIpmService2::iid, &ipm);
  }
  // Kept apart from the constructor so that a test can seed the storage before the logic exists.
  void Make() {
    logic = oru::objptr_t<UserSurvey>(new UserSurvey(setting.context));
    logic->AcquireDependencies();
  }
  // Calls the first subscriber directly, so the effects can be checked as soon as this returns.
  // The state need not be a disconnect: one test passes 2 for both states.
  void Disconnect(vpn::VpnConnectionState previous, vpn::VpnConnectionState state, vpn::VpnStateReason reason) {
    vpn::VpnConnectionInfo info;
    info.state = state;
    info.stateReason = reason;
    vpn_states.First<vpn::IVpnConnectionStateEvents>()->OnStateChanged(previous, info);
  }
  // Going from 2 to 3 with reason 0 is the ending that counts. Starting from a count of 0, the
  // fifth call triggers one survey lookup and sets the count back to 0.
  void FiveEndings() {
    for (int i = 0; i < 5; ++i) Disconnect(2, 3, 0);
  }
  uint32_t Count() { return storage.Get<uint32_t>("UserSurvey", "SuccessfulVpnEndingsCountInRow"); }
  std::string Text(const char* name) { return std::string(storage.Get<oru::string8_t>("UserSurvey", name).view()); }
  uint64_t NextTime() { return storage.Get<uint64_t>("UserSurvey", "NextSurveyTime"); }

  win32::ManualClock clock;
  // Declared after the clock because it is built on a reference to it, and so undone before the
  // clock goes away.
  win32::ScopedClockOverride clock_override{clock};
  product_platform::test::LogicTestSetting setting;
  SubscriptionDouble<vpn::IVpnConnectionStateSubscription> vpn_states;
  SubscriptionDouble<bl_lib::IPowerEventsSubscription> power;
  oru::test::MemoryPersistentStorage storage;
  NotificationQueueDouble queue;
  IpmDouble ipm;
  oru::objptr_t<UserSurvey> logic;
};

// The rows run on one logic, so each starts from the count the row above left, and rows can't be
// reordered freely. Four endings give 4, reason 2 leaves it at 4, and the next ending reaches
// five, which starts a lookup and returns the count to 0.
TEST_F(UserSurveyTest, TheCounterFollowsUserEndedSessionsInARow) {
  ContentDouble survey(0xC1, true);
  ipm.array.items = {&survey};
  Make();
  const struct {
    bool woke_up;
    vpn::VpnConnectionState previous, state;
    vpn::VpnStateReason reason;
    uint32_t count;
    size_t attempts;  // surveys looked up so far
  } steps[] = {
      {false, 2, 3, 0, 1, 0}, {false, 2, 3, 0, 2, 0}, {false, 2, 3, 0, 3, 0}, {false, 2, 3, 0, 4, 0},
      {false, 2, 3, 2, 4, 0},  // a network error keeps the count
      {false, 2, 3, 0, 0, 1},  // the fifth: a survey is tried, the count starts over
      {false, 2, 3, 0, 1, 1},
      {false, 0, 3, 0, 0, 1},  // not from Connected
      {false, 2, 3, 0, 1, 1},
      {true, 2, 3, 0, 1, 1},   // right after a wake-up
      {false, 2, 3, 1, 0, 1},  // another reason
      {false, 2, 2, 0, 0, 1},  // no disconnect
  };
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(++n);
    if (s.woke_up) {
      // Must come before the ending it affects: the count then stays at 1 where a plain ending
      // would have made it 2.
      EXPECT_EQ(power.First<bl_lib::IPowerEvents>()->OnSystemWakedUp(), 0);
    }
    Disconnect(s.previous, s.state, s.reason);
    EXPECT_EQ(Count(), s.count);
    EXPECT_EQ(ipm.asked.size(), s.attempts);
  }
  EXPECT_EQ(setting.CountContaining("Successfully disconnect due to system waked up"), 1u);
  EXPECT_EQ(setting.CountContaining("OnConnectionStateChanged: try to notify UI"), 1u);
  // Comparing the whole vector checks the number of lookups as well as the id asked for.
  EXPECT_EQ(ipm.asked, std::vector<oru::types::serid_t>{0x88C7D961});
  EXPECT_EQ(power.First<bl_lib::IPowerEvents>()->OnSystemSuspending(), 1);
  EXPECT_EQ(power.First<bl_lib::IPowerEvents>()->OnSystemShutdown(), 1);
}

// The stored list joins ids with semicolons. Content a is in it, so c is offered; b has no content
// any more, yet its id must stay in the list when c is appended.
TEST_F(UserSurveyTest, TheFirstSurveyNotCompletedIsOfferedAndCompletingItAddsItToTheList) {
  ContentDouble a(0xA1, true), c(0xC3, true);
  ContentDouble b(0xB2, true);
  storage.Seed("UserSurvey", "CompletedSurveyList", oru::variant_t(oru::string8_t((a.Id() + ";" + b.Id()).c_str())));
  ipm.array.items = {&a, &c};
  Make();
  const uint64_t start = clock.SystemTimeAsFileTime();

  FiveEndings();
  ASSERT_EQ(queue.posted.size(), 1u);
  ASSERT_NE(queue.posted[0].descriptor(), nullptr);
  EXPECT_EQ(queue.posted[0].descriptor()->serid, 0xA5539545u);
  EXPECT_EQ(static_cast<const MessageBoxSettings*>(queue.posted[0].value())->value2, 0xC3u);
  EXPECT_EQ(NextTime(), start + 6 * kHour);
  EXPECT_EQ(Text("IncompleteSurveyId"), c.Id());

  // Seven hours in milliseconds, one more than the six-hour wait, so that the unanswered survey
  // and not the wait holds back a second offer.
  clock.Advance(7 * 3600 * 1000);
  FiveEndings();
  EXPECT_EQ(setting.CountContaining("Another survey in progress"), 1u);
  EXPECT_EQ(queue.posted.size(), 1u);

  IUserSurvey* answers = logic.get();
  EXPECT_EQ(answers->SurveyCompleted(), 0);
  EXPECT_EQ(Text("CompletedSurveyList"), a.Id() + ";" + b.Id() + ";" + c.Id());
  EXPECT_EQ(Text("IncompleteSurveyId"), "");
  // The 120 days run from the moment of completion, seven hours after start, not from the offer.
  EXPECT_EQ(NextTime(), clock.SystemTimeAsFileTime() + 120 * kDay);
}

// The clock stands still, so each wait is measured from the same moment. Declines one to five wait
// 3, 3, 6, 12 and 120 days; the sixth resets the decline count to 0, moves the id to the completed
// list and waits 120 days again.
TEST_F(UserSurveyTest, DeclinesPushTheNextOfferOutUntilTheSixthCountsItDone) {
  ContentDouble survey(0xD4, true);
  ipm.array.items = {&survey};
  Make();
  FiveEndings();
  ASSERT_EQ(Text("IncompleteSurveyId"), survey.Id());
  IUserSurvey* answers = logic.get();
  const struct {
    uint32_t count;
    uint64_t days;
  } declines[] = {{1, 3}, {2, 3}, {3, 6}, {4, 12}, {5, 120}, {0, 120}};
  for (const auto& d : declines) {
    SCOPED_TRACE(d.count);
    EXPECT_EQ(answers->SurveyDeclined(), 0);
    EXPECT_EQ(storage.Get<uint32_t>("UserSurvey", "SurveyDeclineCount"), d.count);
    EXPECT_EQ(NextTime(), clock.SystemTimeAsFileTime() + d.days * kDay);
  }
  EXPECT_EQ(Text("CompletedSurveyList"), survey.Id());
  EXPECT_EQ(Text("IncompleteSurveyId"), "");
}

// Both cases share one logic and the clock is not moved, so the second reaches its lookup only
// because the first failure set no waiting time and put the count back to 0.
TEST_F(UserSurveyTest, WithoutUsableContentNothingIsPosted) {
  ContentDouble bare(0xE5, false);
  const struct {
    const char* name;
    std::vector<ipm::IContent*> items;
    const char* trace;
  } cases[] = {
      {"no content", {}, "No survey IPM content"},
      {"no message box", {&bare}, "No survey data"},
  };
  Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ipm.array.items = c.items;
    FiveEndings();
    EXPECT_EQ(setting.CountContaining(c.trace), 1u);
    EXPECT_TRUE(queue.posted.empty());
    EXPECT_EQ(Count(), 0u);
  }
  EXPECT_EQ(setting.CountContaining("messageBoxSettings.IsValid()"), 1u);
}

}  // namespace
}  // namespace edition
