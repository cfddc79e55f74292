/*
 * Tests a queue that numbers alert requests, hands a copy of each to a resolver and passes the
 * outcome back to the requester. A request leaves the table by being resolved or revoked, and
 * results that arrive after that are dropped. The first pend arms one repeating timer, whose ticks
 * revoke requests that waited too long. The timer is cancelled once the table is empty or the
 * product is going to stop. Time comes from a manual clock, so ticks happen when a test advances
 * it.
 */
#include "ui_bridge/alert_request_queue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/alert_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "oru_host/framework/timer.h"
#include "runtime/module_object_count.h"
#include "ui_bridge/public/notification_settings.h"
#include "win32/system/clock.h"

namespace ui_bridge {
namespace {

using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;
using test::FakeResolver;
using test::RecordingRequester;

constexpr oru::result_t kOperationTimeout = static_cast<oru::result_t>(0x80000221);
constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);

// The full trace line as the tracer stores it, with the component prefix in front.
std::string Line(const std::string& text) { return "bl\t[AlertRQ]\t" + text; }

// The host's timer, with its SetRepeated and CancelAndWait calls recorded.
class TimerSpy final : public oru::UncountedObjectImpl<ITimer> {
 public:
  explicit TimerSpy(oru::ITracer* tracer) : m_timer(oru_host::Timer::Create(tracer)) {}

  // Set and Cancel are passed on without being recorded, so the lists that tests compare show just
  // the arming and stopping of the repeating timer.
  oru::result_t Set(oru::IRunnable* runnable, uint32_t ms) override { return m_timer->Set(runnable, ms); }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t SetRepeated(oru::IRunnable* runnable, uint32_t period) override {
    // Recorded before the call is passed on, so the entry is there even if the real timer runs
    // something during the call.
    Record("SetRepeated " + std::to_string(period));
    return m_timer->SetRepeated(runnable, period);
  }
  oru::result_t Cancel(oru::IRunnable* runnable) override { return m_timer->Cancel(runnable); }
  oru::result_t CancelAndWait(oru::IRunnable* runnable) override {
    Record("CancelAndWait");
    return m_timer->CancelAndWait(runnable);
  }
  std::vector<std::string> Calls() const {
    // Returns a copy made under the lock, so a test compares a list that cannot change meanwhile.
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 protected:
  void DeleteThis() override {}

 private:
  void Record(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  oru::objptr_t<oru_host::Timer> m_timer;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// Puts the same tag into both halves of the descriptor, so a test cannot tell from the result
// which half the queue used.
TaskDescriptor Task(const char16_t* tag) {
  TaskDescriptor task;
  task.first = tag;
  task.second = tag;
  return task;
}

class AlertRequestQueueTest : public ::testing::Test {
 protected:
  // The resolver is provided here but can still be removed later, because the queue looks it up on
  // each SendRequest.
  AlertRequestQueueTest() {
    setting.locator.Provide(ITimer::iid, &timer);
    setting.locator.Provide(IAlertRequestResolver::iid, &resolver);
    product_platform::ILogic* made = nullptr;
    kAlertRequestQueueRegistration.creator(&made, setting.context);
    logic = static_cast<AlertRQ*>(made);
    request.id = 0x00030964;
    // The holder owns a clone of the entry, so later changes to request do not reach what is sent.
    holder.clone_from(request, &setting.allocator);
  }
  ~AlertRequestQueueTest() override {
    // The resolver keeps the callbacks it was given, and they are let go before the queue gives up
    // its own reference.
    resolver.DropCallbacks();
    if (logic != nullptr) logic->Release();
  }

  IAlertRequestQueue* Queue() { return logic; }
  IAlertRequestQueueCallback* QueueCallback() { return logic; }
  oru::result_t Send(RecordingRequester& requester, const char16_t* tag = u"vpn.wifi.alert") {
    return Queue()->SendRequest(Task(tag), holder, &requester, nullptr);
  }
  // Calls are counted from 0 and request ids from 1, so CallbackOf(0) belongs to request 1 as long
  // as each send reached the resolver. An index past the end throws.
  IAlertRequestCallback* CallbackOf(size_t call) { return resolver.Calls().at(call).callback.get(); }

  win32::ManualClock clock;
  // Declared before the tracer and the timer, so the manual clock is in force when the timer is
  // created and is restored only after the timer is gone.
  win32::ScopedClockOverride clock_override{clock};
  LogicTestSetting setting;
  // Outlive the queue, which revokes what is left when it goes.
  RecordingRequester requester;
  RecordingRequester first;
  RecordingRequester second;
  RecordingRequester requesters[3];
  TimerSpy timer{&setting.tracer};
  FakeResolver resolver;
  EventBus bus{setting.locator, {bl_lib::IProductGoingToStopEvents::iid}};
  AlertRQ* logic = nullptr;
  NotificationSettingsEntry request;
  oru::anydescrptr_holder_t<> holder;
};

TEST_F(AlertRequestQueueTest, TheRecordNamesTheQueueAndItsInterfaces) {
  const auto& record = kAlertRequestQueueRegistration;
  EXPECT_EQ(record.clsid, 0x9E1D4D85u);
  EXPECT_EQ(bl_test::IdsOf(record.exclusiveInterfaces), (bl_test::Ids{0x4A771E1E}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.publishedInterfaces), bl_test::Ids{0x2510597B}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.subscribedEvents), bl_test::Ids{0x3483E482}));
  EXPECT_EQ(record.requiredInterfaces, nullptr);
  EXPECT_EQ(bus.Sinks(bl_lib::IProductGoingToStopEvents::iid), 1u);
}

TEST_F(AlertRequestQueueTest, RequestsAreNumberedFromOneAndHandedToTheResolver) {
  EXPECT_EQ(Send(requester, u"first.tag"), 0);
  EXPECT_EQ(Send(requester, u"second.tag"), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("SendRequest, id: 1, task: first.tag")));
  EXPECT_TRUE(setting.HasLine(700, Line("SendRequest, id: 2, task: second.tag")));
  const auto calls = resolver.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].task, u"first.tag");
  EXPECT_EQ(calls[0].request.serid, kNotificationSettingsEntrySerId);
  // The value pointers must differ, because the resolver writes its answer into the copy and the
  // sender's own entry has to stay untouched.
  EXPECT_NE(calls[0].request.value, holder.value()) << "the queue's own copy";
  EXPECT_TRUE(requester.Resolved().empty());

  // The resolver writes the answer into the copy; the requester gets it.
  static_cast<NotificationSettingsEntry*>(calls[1].request.value)->value = 77;
  // Request 2 is answered while request 1 still waits, so the queue must find the entry by its id
  // and not by its place in line.
  calls[1].callback->OnResolved(0);
  ASSERT_EQ(requester.Resolved(), (std::vector<oru::result_t>{0}));
  const oru::anydescrptr_holder_t<> heard = requester.LastRequest();
  const auto* answered = heard.get<NotificationSettingsEntry>();
  ASSERT_NE(answered, nullptr);
  EXPECT_EQ(answered->value, 77u);
  EXPECT_TRUE(setting.HasLine(700, Line("RequestResolved, id: 2, result: 0x00000000")));
  // Answered once: a later result finds nothing.
  EXPECT_EQ(QueueCallback()->RequestResolved(2, 0, holder), oru::eNotFound);
  EXPECT_EQ(requester.Resolved().size(), 1u);
}

TEST_F(AlertRequestQueueTest, AResolverFailingAtOnceAnswersTheRequesterBeforeSendRequestReturns) {
  // The constructor argument is the code this requester returns from its callback, chosen so that
  // it cannot be mistaken for the resolver's own failure code.
  RecordingRequester answering(0x1234);
  resolver.SetAnswer(oru::eNotFound);
  // Runs inside the resolver call. The requester has heard nothing at that point, so the failure
  // is delivered only after ResolveAsync has returned.
  resolver.SetDuring([&](FakeResolver::Call&) { EXPECT_TRUE(answering.Resolved().empty()); });
  EXPECT_EQ(Send(answering), 0x1234) << "the requester's answer";
  EXPECT_EQ(answering.Resolved(), (std::vector<oru::result_t>{oru::eNotFound}));
  EXPECT_TRUE(setting.HasLine(300, Line("ResolveAsync failed, rc = 0x8000004c")));
  EXPECT_EQ(QueueCallback()->RequestResolved(1, 0, holder), oru::eNotFound) << "nothing is left in the table";
}

TEST_F(AlertRequestQueueTest, WithoutAResolverTheRequesterIsNeverCalled) {
  setting.locator.Provide(IAlertRequestResolver::iid, nullptr);
  EXPECT_EQ(Send(requester), oru::eNoInterface);
  // The expected text contains the checked expression itself, so rewording that expression in the
  // queue breaks this match.
  EXPECT_EQ(setting.CountContaining("(oru::GetInterface(GetServiceLocator(), resolver.Ref())),(ORU_SUCCEEDED(_result)) "
                                    "failed: result = 0x80000001"),
            1u);
  EXPECT_TRUE(requester.Resolved().empty());
  EXPECT_TRUE(requester.Revoked().empty());
  // A count of 1 is the requester's own, so the failed send left no reference behind.
  EXPECT_EQ(requester.RefCount(), 1u);
  EXPECT_EQ(QueueCallback()->RequestResolved(1, 0, holder), oru::eNotFound);
}

TEST_F(AlertRequestQueueTest, PendedRequestsAreRevokedAfterTwiceTheirPend) {
  ASSERT_EQ(Send(first), 0);
  ASSERT_EQ(Send(second), 0);
  // Twice the pend is the limit: 2000 ms for request 1 and 60000 ms for request 2. The later,
  // longer pend does not change the timer period that the first one set.
  CallbackOf(0)->OnPend(1000);
  CallbackOf(1)->OnPend(30000);
  EXPECT_EQ(timer.Calls(), (std::vector<std::string>{"SetRepeated 2000"})) << "one timer, period of the first pend";
  EXPECT_TRUE(setting.HasLine(700, Line("Request pend, id: 1, duration: 1000")));

  clock.Advance(2000);
  EXPECT_TRUE(first.Revoked().empty()) << "2000 ms is not more than twice the pend";
  // The next tick finds request 1 at 4000 ms, which is past its limit of 2000. A revocation can
  // therefore come up to one timer period late.
  clock.Advance(2000);
  EXPECT_EQ(first.Revoked(), (std::vector<oru::result_t>{kOperationTimeout}));
  EXPECT_TRUE(second.Revoked().empty());
  EXPECT_EQ(QueueCallback()->RequestResolved(1, 0, holder), oru::eNotFound) << "revoked";
  EXPECT_TRUE(first.Resolved().empty());

  // 4000 + 56000 is 60000, exactly the limit of request 2, so it survives this tick and goes at
  // the next one.
  clock.Advance(56000);  // T + 60000
  EXPECT_TRUE(second.Revoked().empty());
  clock.Advance(2000);  // T + 62000
  EXPECT_EQ(second.Revoked(), (std::vector<oru::result_t>{kOperationTimeout}));
  EXPECT_EQ(first.Revoked().size(), 1u);
}

TEST_F(AlertRequestQueueTest, ResolvingTheLastRequestStopsTheTimerAndTheNextPendArmsItAgain) {
  ASSERT_EQ(Send(requester), 0);
  CallbackOf(0)->OnPend(1000);
  CallbackOf(0)->OnResolved(0);
  EXPECT_EQ(timer.Calls(), (std::vector<std::string>{"SetRepeated 2000", "CancelAndWait"}));
  ASSERT_EQ(Send(requester), 0);
  // The period is worked out anew from this pend, 2 * 5000, and nothing of the earlier 2000 is
  // kept.
  CallbackOf(1)->OnPend(5000);
  EXPECT_EQ(timer.Calls(), (std::vector<std::string>{"SetRepeated 2000", "CancelAndWait", "SetRepeated 10000"}));
  // Pends of unknown ids are ignored.
  QueueCallback()->RequestPend(99, 100);
  // The count of 3 shows that the unknown id neither armed the timer again nor stopped it.
  EXPECT_EQ(timer.Calls().size(), 3u);
}

TEST_F(AlertRequestQueueTest, GoingToStopRevokesEveryRequestCancelled) {
  // Just the first of the three is pended below, so the stop has to revoke requests that never had
  // a pend as well.
  for (RecordingRequester& r : requesters) ASSERT_EQ(Send(r), 0);
  CallbackOf(0)->OnPend(1000);
  product_platform::FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid],
                              &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_EQ(timer.Calls(), (std::vector<std::string>{"SetRepeated 2000", "CancelAndWait"}));
  for (uint32_t id = 1; id <= 3; ++id) {
    EXPECT_TRUE(setting.HasLine(700, Line("Request revoked, id: " + std::to_string(id)))) << id;
  }
  for (RecordingRequester& r : requesters) {
    EXPECT_EQ(r.Revoked(), (std::vector<oru::result_t>{kOperationCancelled}));
    // The queue must let go of each requester after revoking it, which brings the count back to 1.
    EXPECT_EQ(r.RefCount(), 1u);
  }
  // A late answer reaches nobody.
  CallbackOf(2)->OnResolved(0);
  for (RecordingRequester& r : requesters) EXPECT_TRUE(r.Resolved().empty());
}

TEST_F(AlertRequestQueueTest, ThePerRequestCallbackCountsAndTracesItsEnd) {
  // Taken before the send, so the equality at the end shows that the objects created for the
  // request are gone.
  const int32_t before = oru::GetModuleObjectCount();
  ASSERT_EQ(Send(requester), 0);
  EXPECT_GT(oru::GetModuleObjectCount(), before);
  void* raw = nullptr;
  EXPECT_EQ(CallbackOf(0)->QueryInterface(0x12345678, &raw), oru::eNoInterface);
  ASSERT_EQ(CallbackOf(0)->QueryInterface(IAlertRequestCallback::iid, &raw), 0);
  // The successful query added a reference. Without this release the callback would outlive
  // DropCallbacks, and neither the trace line nor the object count below would match.
  static_cast<oru::IObject*>(raw)->Release();
  CallbackOf(0)->OnResolved(0);
  // Resolving does not destroy the callback while the resolver holds it. Dropping that last
  // reference does, and the end of the request is traced then.
  resolver.DropCallbacks();
  EXPECT_TRUE(setting.HasLine(700, Line("Request destroyed, id: 1")));
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
}

}  // namespace
}  // namespace ui_bridge
