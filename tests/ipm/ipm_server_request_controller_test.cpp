/*
 * Drives the controller that starts content updates, plans the next one and reports an update
 * status. Events on the bus, a network cost signal or a direct PokeRequest lead to UpdateContent
 * on the component double, which keeps the callback of each accepted start. A test answers through
 * that callback when it likes, so overlapping and late answers are easy to stage, and then checks
 * the scheduler double, the status and the trace. Status subscribers are told through the fake
 * thread pool, so their log fills when the pool runs.
 */
#include "ipm/ipm_server_request_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/scheduler_double.h"
#include "ipm/public/ipm_settings.h"
#include "oru_host/simulations/ipm_component_simulation.h"
#include "runtime/belvok_text.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace ipm {
namespace {

using product_platform::FireEvent;

constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC
constexpr const char* kPrefix = "bl\t[IpmServerRequestController]\t";
constexpr uint64_t kSecond = 10'000'000;

// The host component's update side: every started update's callback, and
// the answer UpdateContent gives.
class UpdatingComponentDouble final : public oru::UncountedObjectImpl<IIpmComponent> {
 public:
  oru::result_t GetRawContent(oru::types::serid_t, const char16_t*, RawContentVector*) override {
    return oru::eNotImplemented;
  }
  // Each request is recorded, but a callback is kept only when the answer is not negative. The two
  // lists can therefore differ in length: one accepted and one refused start leave two requests
  // and one callback.
  oru::result_t UpdateContent(uint32_t, const oru::types::vector_t<oru::types::serid_t>& serids,
                              IContentUpdateCallback* callback, uint32_t*) override {
    std::lock_guard lock(m_lock);
    requested.emplace_back(serids.begin(), serids.end());
    if (answer >= 0) callbacks.push_back(oru::objptr_t<IContentUpdateCallback>::share(callback));
    return answer;
  }
  oru::result_t ReceiveStatistics(const IpmTextRanges&) override { return 0; }

  std::mutex m_lock;
  std::vector<std::vector<oru::types::serid_t>> requested;
  std::vector<oru::objptr_t<IContentUpdateCallback>> callbacks;
  oru::result_t answer = 0;

 protected:
  void DeleteThis() override {}
};

class CostAwareNetworkingDouble final : public oru::UncountedObjectImpl<ICostAwareNetworking> {
 public:
  void SetSuppressedTaskTypes(const TaskTypeModeEntryList&) override {}
  void SubscribeToCostChanges(boost::signals2::connection* out, std::function<void(bool)> callback,
                              const boost::weak_ptr<void>&) override {
    ++subscriptions;
    *out = signal.connect(callback);
  }
  bool IsPaidConnection() override { return paid; }

  boost::signals2::signal<void(bool)> signal;
  // Independent of signal: firing the signal doesn't change what IsPaidConnection returns.
  bool paid = false;
  int subscriptions = 0;

 protected:
  void DeleteThis() override {}
};

// Writes its name and the status into a log shared with other sinks, so the order across
// subscribers can be checked. The log is not owned and must outlive the sink.
class StatusSinkDouble final : public oru::UncountedObjectImpl<IContentUpdateStatusEvents> {
 public:
  explicit StatusSinkDouble(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
  oru::result_t OnContentStatusUpdated(ContentUpdateStatus status) override {
    m_log->push_back(m_name + " " + ContentUpdateStatusText(status));
    return 0;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
};

class IpmServerRequestControllerTest : public ::testing::Test {
 protected:
  IpmServerRequestControllerTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(ICostAwareNetworking::iid, &networking);
    setting.core.Provide(IIpmComponentProvider::iid, static_cast<IIpmComponentProvider*>(facade.get()));
    product_platform::ILogic* made = nullptr;
    kIpmServerRequestControllerRegistration.creator(&made, setting.context);
    logic = static_cast<IpmServerRequestController*>(made);
    logic->AcquireDependencies();
  }
  ~IpmServerRequestControllerTest() override {
    // Work is dropped, not run, on both sides of the release. A test that releases the controller
    // itself has to put another one in logic, because Release is called here without a null check.
    pool.DropAll();
    logic->Release();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  void DelayedStart() {
    FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  }
  void Scheduled(uint32_t id) { FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, id); }
  // Sends the settings of one named task. The name travels as a pointer pair, from its first
  // character to one past its last, so its length comes from the range and not from a terminator.
  void TaskSettings(const std::u16string& name, const std::u16string& index_url) {
    in_product_marketing::IpmSettings settings;
    settings.indexUrl = index_url.c_str();
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(settings, &setting.allocator);
    const char16_t* first = name.data();
    FireEvent(bus[IServiceConfigurationCustomizeEvents::iid],
              &IServiceConfigurationCustomizeEvents::OnServiceConfiguration, first, first + name.size(),
              static_cast<const oru::anydescrptr_holder_t<>*>(&holder));
  }
  ContentUpdateStatus Status() {
    ContentUpdateStatus status = 99;
    EXPECT_EQ(logic->GetContentUpdateStatus(&status), 0);
    return status;
  }
  bool Traced(uint32_t level, const std::string& text) const { return setting.HasLine(level, kPrefix + text); }

  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicSetting<product_platform::test::LogicTestCore> setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator,
                                       {IServiceConfigurationCustomizeEvents::iid, bl_lib::IDelayedStartupEvents::iid,
                                        bl::ISchedulerEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  bl::test::SchedulerDouble scheduler;
  CostAwareNetworkingDouble networking;
  UpdatingComponentDouble component;
  // Hands out component, so it must be declared after it. A test can make this provider fail as
  // well as the update itself.
  oru::objptr_t<oru_host::IpmComponentProviderSimulation> facade =
      oru_host::IpmComponentProviderSimulation::Create(oru::objptr_t<IIpmComponent>::share(&component));
  std::vector<std::string> log;
  StatusSinkDouble first{&log, "first"};
  StatusSinkDouble second{&log, "second"};
  IpmServerRequestController* logic = nullptr;
};

TEST(IpmServerRequestControllerRecordTest, NamesItsInterfacesAndEvents) {
  const auto& r = kIpmServerRequestControllerRegistration;
  // The id lists in the registration end with a zero, and a null pointer reads as an empty list.
  // The results are vectors, so the order of ids is compared too.
  const auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  EXPECT_EQ(r.clsid, 0x2B62A1F4u);
  EXPECT_EQ(list(r.requiredInterfaces), (std::vector<uint32_t>{0xD802FAB0, 0xDDA4CFE9, 0xD2E75B7B}));
  EXPECT_EQ(list(r.exclusiveInterfaces), (std::vector<uint32_t>{0xC54A3E9B, 0x945CF68C}));
  EXPECT_EQ(list(r.publishedInterfaces), (std::vector<uint32_t>{0xEBF91940, 0x0156210F}));
  EXPECT_EQ(list(r.subscribedEvents), (std::vector<uint32_t>{0x5716C89F, 0xBD759B4F, 0x7179329B}));
}

TEST_F(IpmServerRequestControllerTest, TheDelayedStartSchedulesTheFirstUpdate) {
  struct Case {
    const char16_t* delay;
    const char16_t* period;
    uint64_t first_seconds;
    uint32_t period_minutes;
  };
  // Delay and period are in seconds, but the schedule takes its repeat in minutes: 10800 / 60 =
  // 180 by default and 600 / 60 = 10 from the environment. The default case must come first,
  // because the variables stay set afterwards. One controller serves both cases, so the variables
  // have to be read at each delayed start.
  for (const Case& c : {Case{nullptr, nullptr, 1800, 180}, Case{u"60", u"600", 60, 10}}) {
    SCOPED_TRACE(c.first_seconds);
    if (c.delay != nullptr) environment.SetVariable(u"IpmUpdateStartupDelay", c.delay);
    if (c.period != nullptr) environment.SetVariable(u"IpmUpdatePeriod", c.period);
    const size_t before = scheduler.Adds().size();
    DelayedStart();
    const auto adds = scheduler.Adds();
    ASSERT_EQ(adds.size(), before + 1);
    EXPECT_EQ(adds.back().id, 0x17E831DDu);
    EXPECT_EQ(adds.back().name, "ipm_schedule");
    EXPECT_EQ(adds.back().start_time, bv_oru::ToBelvokDateTime(kNow + c.first_seconds * kSecond));
    EXPECT_EQ(adds.back().repeat_minutes, c.period_minutes);
    EXPECT_EQ(adds.back().persistent, 1u);
  }
  EXPECT_TRUE(Traced(700, "Next update in 1800 seconds (period 10800)"));
  EXPECT_TRUE(Traced(700, "Next update in 60 seconds (period 600)"));
}

TEST_F(IpmServerRequestControllerTest, AnExistingScheduleIsKeptAtTheDelayedStart) {
  // Makes the scheduler double report the schedules it was given, so the second start finds the
  // first one and adds nothing. Without this call each start adds a schedule, as the test above
  // shows.
  scheduler.KnowAdded();
  DelayedStart();
  DelayedStart();
  EXPECT_EQ(scheduler.Adds().size(), 1u);
  EXPECT_TRUE(scheduler.Removes().empty());
}

TEST_F(IpmServerRequestControllerTest, OnlyItsOwnScheduleStartsAnUpdateOfEveryType) {
  Scheduled(0x12345678);
  EXPECT_TRUE(component.requested.empty());
  Scheduled(0x17E831DD);
  ASSERT_EQ(component.requested.size(), 1u);
  // An empty list of serids asks for every content type, while PokeRequest with a nonzero serid
  // sends a list of one.
  EXPECT_TRUE(component.requested[0].empty());
  EXPECT_TRUE(Traced(700, "It is time to check content updates"));
  EXPECT_EQ(Status(), kUpdating);
}

TEST_F(IpmServerRequestControllerTest, ASuccessfulResponseReplacesTheScheduleWithItsInterval) {
  scheduler.KnowAdded();
  DelayedStart();
  ASSERT_EQ(logic->PokeRequest(0x11), 0);
  EXPECT_EQ(component.requested[0], std::vector<oru::types::serid_t>{0x11});
  // The interval is in seconds: the new schedule starts 7200 seconds after kNow and repeats every
  // 7200 / 60 = 120 minutes. It replaces the one from the delayed start, which is adds[0], so one
  // removal is expected as well.
  component.callbacks[0]->OnResponse(0, 7200);
  EXPECT_EQ(Status(), kUpToDate);
  EXPECT_EQ(scheduler.Removes(), std::vector<uint32_t>{0x17E831DD});
  const auto adds = scheduler.Adds();
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[1].start_time, bv_oru::ToBelvokDateTime(kNow + 7200 * kSecond));
  EXPECT_EQ(adds[1].repeat_minutes, 120u);
  EXPECT_TRUE(Traced(700, "Response received, rc: 0x00000000, secondsTillNextRequest: 7200"));
}

TEST_F(IpmServerRequestControllerTest, AResponseWithoutIntervalKeepsTheConfiguredPeriod) {
  environment.SetVariable(u"IpmUpdatePeriod", u"900");
  ASSERT_EQ(logic->PokeRequest(0), 0);
  // An interval of 0 counts as none given. The 900 seconds from the environment then set both the
  // start time and the repeat, 900 / 60 = 15 minutes.
  component.callbacks[0]->OnResponse(0, 0);
  const auto adds = scheduler.Adds();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].repeat_minutes, 15u);
  EXPECT_EQ(adds[0].start_time, bv_oru::ToBelvokDateTime(kNow + 900 * kSecond));
}

TEST_F(IpmServerRequestControllerTest, AFailedResponseKeepsTheScheduleAndReportsUpdateError) {
  ASSERT_EQ(logic->PokeRequest(0), 0);
  // The high bit makes this code negative, hence a failure. The interval of 7200 that comes with
  // it is not used, and the scheduler is left alone.
  component.callbacks[0]->OnResponse(static_cast<oru::result_t>(0x80000040), 7200);
  EXPECT_EQ(Status(), kUpdateError);
  EXPECT_TRUE(scheduler.Adds().empty());
  EXPECT_TRUE(scheduler.Removes().empty());
}

TEST_F(IpmServerRequestControllerTest, OverlappingUpdatesStayUpdatingUntilBothAnswered) {
  ASSERT_EQ(logic->Subscribe(&first), 0);
  ASSERT_EQ(logic->Subscribe(&second), 0);
  ASSERT_EQ(logic->PokeRequest(0), 0);
  ASSERT_EQ(logic->PokeRequest(0), 0);
  // One of two answers is in, and the status holds until the other arrives. That last answer
  // decides alone: its success gives UpToDate, and the earlier error is not kept.
  component.callbacks[0]->OnResponse(static_cast<oru::result_t>(0x80000040), 0);
  EXPECT_EQ(Status(), kUpdating);
  component.callbacks[1]->OnResponse(0, 60);
  EXPECT_EQ(Status(), kUpToDate);
  EXPECT_TRUE(log.empty()) << "subscribers hear on the pipeline";
  pool.RunAll();
  // One Updating entry for each sink, although two updates were started: the second start found
  // the status already set. Entries are grouped by change, then follow the order of subscription.
  EXPECT_EQ(log, (std::vector<std::string>{"first Updating", "second Updating", "first UpToDate", "second UpToDate"}));
  EXPECT_TRUE(Traced(700, "New ipm content status: Updating"));
}

TEST_F(IpmServerRequestControllerTest, AnUnchangedStatusNotifiesNobody) {
  logic->Subscribe(&first);
  component.answer = static_cast<oru::result_t>(0x80000063);
  // Updating, then back to UpToDate: two changes; nothing pending stays UpToDate.
  EXPECT_EQ(logic->PokeRequest(0), static_cast<oru::result_t>(0x80000063));
  pool.RunAll();
  EXPECT_EQ(log, (std::vector<std::string>{"first Updating", "first UpToDate"}));
  log.clear();
  EXPECT_EQ(logic->GetContentUpdateStatus(nullptr), oru::eInvalidArgument);
  pool.RunAll();
  EXPECT_TRUE(log.empty());
}

TEST_F(IpmServerRequestControllerTest, ARefusedStartWithAnotherPendingStaysUpdating) {
  ASSERT_EQ(logic->PokeRequest(0), 0);
  // The refused start must not count as pending, nor end the first one. The status stays Updating,
  // and the single callback that was kept is enough to finish.
  component.answer = static_cast<oru::result_t>(0x80000063);
  EXPECT_EQ(logic->PokeRequest(0), static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(Status(), kUpdating);
  component.callbacks[0]->OnResponse(0, 60);
  EXPECT_EQ(Status(), kUpToDate);
}

TEST_F(IpmServerRequestControllerTest, APaidNetworkHoldsUpdatesAndItsEndStartsOne) {
  networking.paid = true;
  EXPECT_EQ(logic->PokeRequest(0), 1);
  EXPECT_TRUE(component.requested.empty());
  EXPECT_TRUE(Traced(700, "Network activity isn't allowed due to paid network"));
  EXPECT_EQ(networking.subscriptions, 1);

  // networking.paid is still true here, so the update that starts shows the controller going by
  // the signalled value and not by a new query.
  networking.signal(false);  // paid -> free: one update of every type
  ASSERT_EQ(component.requested.size(), 1u);
  EXPECT_TRUE(component.requested[0].empty());
  networking.signal(false);  // free -> free: nothing
  EXPECT_EQ(component.requested.size(), 1u);
  EXPECT_EQ(networking.subscriptions, 1);
}

TEST_F(IpmServerRequestControllerTest, ANonSecureIndexDisablesUpdatesForGood) {
  // Settings under another task name are ignored, so this http address leaves updates on.
  TaskSettings(u"OtherTask", u"http://ipm.example.test/index");
  EXPECT_EQ(logic->PokeRequest(0), 0);
  TaskSettings(u"IpmService", u"https://ipm.example.test/index");
  EXPECT_EQ(logic->PokeRequest(0), 0);
  // The upper-case scheme is treated as not secure. Updates stay off from then on: the https
  // address that follows doesn't bring them back, and PokeRequest answers 1. The two requests
  // counted at the end come from the earlier pokes.
  TaskSettings(u"IpmService", u"HTTPS://ipm.example.test/index");
  EXPECT_TRUE(Traced(500, "Not secure protocol is used for index loading, updates are not available"));
  EXPECT_EQ(logic->PokeRequest(0), 1);
  TaskSettings(u"IpmService", u"https://ipm.example.test/index");
  EXPECT_EQ(logic->PokeRequest(0), 1);
  EXPECT_TRUE(Traced(700, "Non-secure protocol used"));
  EXPECT_EQ(component.requested.size(), 2u);
}

TEST_F(IpmServerRequestControllerTest, APlainHttpIndexDisablesUpdates) {
  // Here the very first settings switch updates off, so no request reaches the component at all.
  TaskSettings(u"IpmService", u"http://ipm.example.test/index");
  EXPECT_EQ(logic->PokeRequest(0), 1);
  EXPECT_TRUE(component.requested.empty());
}

TEST_F(IpmServerRequestControllerTest, WithoutTheHostComponentTheFailureIsReturnedAndNothingPending) {
  // The lookup of the component fails, before any update could be accepted. PokeRequest returns
  // that code, and the status must not be left at Updating, since no answer will ever come.
  facade->FailGetService(static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(logic->PokeRequest(0), static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(Status(), kUpToDate);
}

TEST_F(IpmServerRequestControllerTest, AResponseAfterTheControllerWentDoesNothing) {
  ASSERT_EQ(logic->PokeRequest(0), 0);
  // The test's own reference lets the callback outlive the controller. Answering it must still
  // return 0 and plan nothing, although the response is a success with an interval of 60 seconds.
  oru::objptr_t<IContentUpdateCallback> callback = component.callbacks[0];
  component.callbacks.clear();
  pool.DropAll();
  logic->Release();
  logic = nullptr;
  EXPECT_EQ(callback->OnResponse(0, 60), 0);
  EXPECT_TRUE(scheduler.Adds().empty());
  // The fixture releases the logic; make one more to keep the teardown simple.
  product_platform::ILogic* made = nullptr;
  // AcquireDependencies is not called on this one, as it does no work before the fixture's
  // destructor releases it.
  kIpmServerRequestControllerRegistration.creator(&made, setting.context);
  logic = static_cast<IpmServerRequestController*>(made);
}

}  // namespace
}  // namespace ipm
