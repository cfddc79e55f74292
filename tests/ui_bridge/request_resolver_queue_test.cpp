#include "ui_bridge/request_resolver_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "doubles/fake_meta_info_provider.h"
#include "doubles/identity_fixture.h"
#include "doubles/logic_test_core.h"
#include "oru_host/framework/timer.h"
#include "runtime/event_sink_list.h"
#include "runtime/module_object_count.h"
#include "ui_bridge/public/notification_settings.h"
#include "win32/security/token.h"
#include "win32/system/clock.h"

#include "doubles/record_ids.h"

namespace ui_bridge {
namespace {

using product_platform::test::LogicTestSetting;

constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);
constexpr oru::result_t kUnexpected = static_cast<oru::result_t>(0x80000040);

std::string Line(const std::string& text) { return "bl\t[CommonRequestResolverQueue]\t" + text; }

// The host's timer over the manual clock, its calls recorded.
class TimerSpy final : public oru::UncountedObjectImpl<ITimer> {
 public:
  explicit TimerSpy(oru::ITracer* tracer) : m_timer(oru_host::Timer::Create(tracer)) {}

  oru::result_t Set(oru::IRunnable* runnable, uint32_t ms) override { return m_timer->Set(runnable, ms); }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t SetRepeated(oru::IRunnable* runnable, uint32_t period) override {
    Record("SetRepeated " + std::to_string(period));
    return m_timer->SetRepeated(runnable, period);
  }
  oru::result_t Cancel(oru::IRunnable* runnable) override {
    Record("Cancel");
    return m_timer->Cancel(runnable);
  }
  oru::result_t CancelAndWait(oru::IRunnable* runnable) override {
    Record("CancelAndWait");
    return m_timer->CancelAndWait(runnable);
  }
  std::vector<std::string> Calls() const {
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

class SessionEventsSource final
    : public oru::UncountedObjectImpl<
          product_platform::SinkSubscriptionImpl<product_platform::IUiSessionEventsSubscription>> {
 public:
  void Fire(bool connected, uint32_t pid, uint32_t session) {
    const UiSessionInfo info{pid, GuiId::FromSession(session), {}, 0};
    const auto snapshot = sinks().TakeSnapshot();
    for (oru::IObject* sink : snapshot) {
      auto* events = static_cast<IUiSessionEvents*>(sink);
      connected ? events->OnUiConnected(&info) : events->OnUiDisconnected(&info);
    }
  }

 protected:
  void DeleteThis() override {}
};

// A producer's callback: what it heard.
class RecordingProducer final : public oru::UncountedObjectImpl<IRequestResolverCallback> {
 public:
  oru::result_t Resolve(oru::result_t result, const AlertRequestRef* answer) override {
    std::lock_guard lock(m_mutex);
    if (order != nullptr) order->push_back(name);
    m_resolved.push_back(result);
    m_answer_serids.push_back(answer != nullptr ? answer->serid : 0xFFFFFFFF);
    return oru::sOk;
  }
  oru::result_t Pend(uint32_t duration_ms) override {
    std::lock_guard lock(m_mutex);
    m_pends.push_back(duration_ms);
    return oru::sOk;
  }
  std::vector<oru::result_t> Resolved() const {
    std::lock_guard lock(m_mutex);
    return m_resolved;
  }
  std::vector<uint32_t> Pends() const {
    std::lock_guard lock(m_mutex);
    return m_pends;
  }
  std::vector<uint32_t> AnswerSerids() const {
    std::lock_guard lock(m_mutex);
    return m_answer_serids;
  }
  // Where the test notes the order of answers (one thread).
  std::vector<std::string>* order = nullptr;
  std::string name;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::vector<oru::result_t> m_resolved;
  std::vector<uint32_t> m_pends;
  std::vector<uint32_t> m_answer_serids;
};

class RecordingCancel final : public oru::UncountedObjectImpl<ICancellable> {
 public:
  void Cancel() override { ++cancels; }
  int cancels = 0;

 protected:
  void DeleteThis() override {}
};

// A user interface's resolver: keeps each relay it is handed.
class FakeUiResolver final : public oru::UncountedObjectImpl<IQueuedRequestResolver> {
 public:
  struct Call {
    uint32_t action;
    uint32_t serid;
    const void* value;
    oru::objptr_t<IRequestResolverCallback> relay;
  };

  oru::result_t Resolve(uint32_t action, const AlertRequestRef* request, IRequestResolverCallback* callback,
                        ICancellable** pending) override {
    if (result < 0) return result;
    calls.push_back(Call{action, request->serid, request->value,
                         oru::objptr_t<IRequestResolverCallback>::share(callback)});
    handles.emplace_back(new RecordingCancel());
    handles.back()->AddRef();
    *pending = handles.back().get();
    return oru::sOk;
  }

  oru::result_t result = oru::sOk;
  std::vector<Call> calls;
  std::vector<std::unique_ptr<RecordingCancel>> handles;

 protected:
  void DeleteThis() override {}
};

class RecordingChange final : public oru::UncountedObjectImpl<IRequestQueueChangeCallback> {
 public:
  oru::result_t OnQueueChanged() override {
    ++changes;
    return oru::sOk;
  }
  int changes = 0;

 protected:
  void DeleteThis() override {}
};

class RequestResolverQueueTest : public win32::test::IdentityFixture {
 protected:
  RequestResolverQueueTest() {
    setting.locator.Provide(ITimer::iid, &timer);
    setting.locator.Provide(IMetaInfoProvider::iid, &meta);
    setting.locator.Provide(product_platform::IUiSessionEventsSubscription::iid, &sessions);
    product_platform::ILogic* made = nullptr;
    kCommonRequestResolverQueueRegistration.creator(&made, setting.context);
    logic = static_cast<RequestResolverQueue*>(made);
    entry.id = 0x00030964;
    request = AlertRequestRef{&entry, kNotificationSettingsEntrySerId, nullptr};
    for (const uint32_t session : {1u, 2u}) tokens[session] = TokenOf(User(u"ui", 1500 + session), session);
  }
  ~RequestResolverQueueTest() override {
    for (auto& resolver : uis) resolver.calls.clear();
    if (logic != nullptr) logic->Release();
    for (const auto& [session, token] : tokens) win32::CloseHandle(token);
  }

  IRequestResolverQueue* Queue() { return logic; }

  oru::result_t Enqueue(uint32_t session, uint32_t flags, RecordingProducer& producer, ICancellable** cancel = nullptr,
                        uint32_t action = 7) {
    return Queue()->Enqueue(session, flags, action, &request, &producer, cancel);
  }

  // Runs `call` as a user interface of `session`: impersonating its user.
  template <class F>
  auto AsSession(uint32_t session, F call) {
    EXPECT_TRUE(win32::ImpersonateLoggedOnUser(tokens.at(session)));
    auto result = call();
    win32::RevertToSelf();
    return result;
  }
  oru::objptr_t<IRequestResolverQueueReader> Reader(uint32_t session, RecordingChange& change) {
    oru::objptr_t<IRequestResolverQueueReader> reader;
    EXPECT_EQ(AsSession(session, [&] { return logic->GetQueue(&change, reader.put()); }), oru::sOk);
    return reader;
  }
  oru::result_t Next(uint32_t session, FakeUiResolver& resolver) {
    return AsSession(session, [&] { return logic->ResolveNextAction(&resolver); });
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  LogicTestSetting setting;
  std::map<uint32_t, win32::HANDLE> tokens;
  // Outlive the queue, which cancels what is left when it goes.
  RecordingProducer producers[3];
  FakeUiResolver uis[2];
  RecordingChange changes[2];
  TimerSpy timer{&setting.tracer};
  oru::test::FakeMetaInfoProvider meta;
  SessionEventsSource sessions;
  RequestResolverQueue* logic = nullptr;
  NotificationSettingsEntry entry;
  AlertRequestRef request;
};

TEST_F(RequestResolverQueueTest, TheTwoRecordsShareOneClass) {
  for (const auto* record : {&kCommonRequestResolverQueueRegistration, &kAlertActionRequestResolverQueueRegistration}) {
    EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record->exclusiveInterfaces), bl_test::Ids{0x5FF3D21B}));
    EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record->publishedInterfaces), bl_test::Ids{0x0FD568B3, 0x925E670C}));
    EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record->receivedEvents), bl_test::Ids{0xB00F91FB}));
    EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record->subscribedEvents), bl_test::Ids{0x3483E482}));
    EXPECT_EQ(record->requiredInterfaces, nullptr);
  }
  EXPECT_EQ(kCommonRequestResolverQueueRegistration.clsid, 0x2CE82107u);
  EXPECT_EQ(kAlertActionRequestResolverQueueRegistration.clsid, 0x2532A4DAu);
  EXPECT_EQ(sessions.sinks().TakeSnapshot().size(), 1u);

  // The other record's logic traces under its own name.
  product_platform::ILogic* made = nullptr;
  kAlertActionRequestResolverQueueRegistration.creator(&made, setting.context);
  auto* other = static_cast<RequestResolverQueue*>(made);
  EXPECT_EQ(other->Enqueue(3, 0, 1, &request, &producers[0], nullptr), oru::eNotFound);
  EXPECT_TRUE(setting.HasLine(700, "bl\t[AlertActionRequestResolverQueue]\tNo sessions found to process action"));
  other->Release();
}

TEST_F(RequestResolverQueueTest, InputChecksAndItemsWaitingForAFirstSession) {
  EXPECT_EQ(Enqueue(1, 0, producers[0]), oru::eNotFound) << "an unknown session";
  EXPECT_EQ(Queue()->Enqueue(kAnySession, 0, 7, &request, nullptr, nullptr), oru::eInvalidArgument);
  EXPECT_EQ(setting.CountContaining("nullptr != callback"), 1u);
  EXPECT_EQ(Enqueue(kAnySession, 0, producers[0]), oru::eNotFound);
  EXPECT_TRUE(setting.HasLine(700, Line("No sessions found to process action")));
  EXPECT_TRUE(producers[0].Resolved().empty()) << "a producer whose request was not queued is never called";
  EXPECT_TRUE(producers[0].Pends().empty());
  EXPECT_TRUE(timer.Calls().empty());

  ICancellable* cancel = nullptr;
  EXPECT_EQ(Enqueue(kAnySession, kWaitForSession, producers[1], &cancel, 0x1F), oru::sOk);
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(setting.HasLine(
      700, Line("Arrived item #4, action 31 (0x1f) for session 'any', flags 1, request id 0x1361adb7")))
      << "the rejected calls used numbers 1 to 3";
  EXPECT_EQ(timer.Calls(), (std::vector<std::string>{"SetRepeated 30000"}));
  EXPECT_EQ(producers[1].Pends(), (std::vector<uint32_t>{60000})) << "pended at once";
  clock.Advance(29999);
  EXPECT_EQ(producers[1].Pends().size(), 1u);
  clock.Advance(1);
  EXPECT_EQ(producers[1].Pends().size(), 2u);

  EXPECT_EQ(AsSession(1, [&] { return logic->IsQueueEmpty(); }), oru::sFalse) << "unknown session";
  auto reader = Reader(1, changes[0]);
  ASSERT_TRUE(reader);
  EXPECT_EQ(AsSession(1, [&] { return reader->IsQueueEmpty(); }), oru::sFalse);
  EXPECT_EQ(Next(1, uis[0]), oru::sOk);
  ASSERT_EQ(uis[0].calls.size(), 1u);
  EXPECT_EQ(uis[0].calls[0].action, 0x1Fu);
  EXPECT_EQ(uis[0].calls[0].serid, kNotificationSettingsEntrySerId);
  EXPECT_NE(uis[0].calls[0].value, &entry) << "the queue's own copy";
  EXPECT_EQ(static_cast<const NotificationSettingsEntry*>(uis[0].calls[0].value)->id, 0x00030964u);

  clock.Advance(30000);
  EXPECT_TRUE(setting.HasLine(700, Line("No callbacks to pend left, cancel timer task")));
  EXPECT_EQ(timer.Calls(), (std::vector<std::string>{"SetRepeated 30000", "Cancel"}));
  EXPECT_EQ(producers[1].Pends().size(), 2u) << "a taken item is not pended by the queue";
  cancel->Release();

  EXPECT_EQ(logic->GetQueue(nullptr, reader.put()), oru::eInvalidArgument);
  EXPECT_EQ(logic->GetQueue(&changes[0], nullptr), oru::eInvalidArgument);
  EXPECT_EQ(logic->ResolveNextAction(nullptr), oru::eInvalidArgument);
  EXPECT_EQ(setting.CountContaining("nullptr != queue"), 1u);
  EXPECT_EQ(setting.CountContaining("nullptr != resolver"), 1u);
}

TEST_F(RequestResolverQueueTest, AnAnySessionItemIsAnsweredOnceByTheFirstSession) {
  auto reader1 = Reader(1, changes[0]);
  auto reader2 = Reader(2, changes[1]);
  ASSERT_EQ(Enqueue(kAnySession, 0, producers[0]), oru::sOk);
  EXPECT_EQ(changes[0].changes, 1);
  EXPECT_EQ(changes[1].changes, 1);
  ASSERT_EQ(Next(1, uis[0]), oru::sOk);
  ASSERT_EQ(Next(2, uis[1]), oru::sOk);
  ASSERT_EQ(uis[0].calls.size(), 1u);
  ASSERT_EQ(uis[1].calls.size(), 1u);
  EXPECT_EQ(uis[0].calls[0].relay.get(), uis[1].calls[0].relay.get()) << "one relay per item";

  const AlertRequestRef answer{&entry, kNotificationSettingsEntrySerId, nullptr};
  EXPECT_EQ(uis[1].calls[0].relay->Resolve(0x11, &answer), oru::sOk);
  EXPECT_EQ(producers[0].Resolved(), (std::vector<oru::result_t>{0x11}));
  EXPECT_EQ(producers[0].AnswerSerids(), (std::vector<uint32_t>{kNotificationSettingsEntrySerId}));
  EXPECT_EQ(uis[0].handles[0]->cancels, 1);
  EXPECT_EQ(uis[1].handles[0]->cancels, 1) << "the answering interface's handle too";
  EXPECT_TRUE(setting.HasLine(700, Line("Item #1 was resolved with code 0x00000011")));

  EXPECT_EQ(uis[0].calls[0].relay->Resolve(0x22, &answer), oru::sOk);
  uis[0].calls.clear();
  uis[1].calls.clear();
  EXPECT_EQ(producers[0].Resolved(), (std::vector<oru::result_t>{0x11})) << "later answers and the end are ignored";
  EXPECT_EQ(AsSession(1, [&] { return reader1->IsQueueEmpty(); }), oru::sOk);
  EXPECT_EQ(Next(2, uis[1]), oru::sFalse);
  EXPECT_TRUE(setting.HasLine(700, Line("No more items found for session 2")));
}

TEST_F(RequestResolverQueueTest, ARelayReleasedUnansweredCancelsAndItsWeakSideExpires) {
  auto reader = Reader(1, changes[0]);
  ASSERT_EQ(Enqueue(1, 0, producers[0]), oru::sOk);
  ASSERT_EQ(Next(1, uis[0]), oru::sOk);
  oru::objptr_t<oru::IWeakReference> weak;
  ASSERT_EQ(uis[0].calls[0].relay->QueryInterface(oru::IWeakReference::iid, weak.put_void()), oru::sOk);
  oru::objptr_t<IRequestResolverCallback> locked;
  ASSERT_EQ(weak->QueryInterface(IRequestResolverCallback::iid, locked.put_void()), oru::sOk);
  locked.reset();

  uis[0].calls.clear();  // the user interface lets the relay go
  EXPECT_EQ(producers[0].Resolved(), (std::vector<oru::result_t>{kOperationCancelled}));
  EXPECT_EQ(producers[0].AnswerSerids(), (std::vector<uint32_t>{0})) << "an empty answer";
  EXPECT_EQ(AsSession(1, [&] { return reader->IsQueueEmpty(); }), oru::sOk) << "the item left the queues";

  void* out = &out;
  EXPECT_EQ(weak->QueryInterface(IRequestResolverCallback::iid, &out), oru::kInvalidState);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(weak->QueryInterface(0x12345678, &out), oru::eNoInterface);
  EXPECT_EQ(producers[0].Resolved().size(), 1u);
}

TEST_F(RequestResolverQueueTest, ItemsAreHandedOutInOrderAndAFailedResolverLeavesThemQueued) {
  auto reader = Reader(1, changes[0]);
  ASSERT_EQ(Enqueue(1, 0, producers[0], nullptr, 1), oru::sOk);
  ASSERT_EQ(Enqueue(1, 0, producers[1], nullptr, 2), oru::sOk);
  FakeUiResolver failing;
  failing.result = kUnexpected;
  EXPECT_EQ(Next(1, failing), kUnexpected);
  EXPECT_EQ(Next(1, uis[0]), oru::sOk);
  EXPECT_EQ(Next(1, uis[0]), oru::sOk);
  EXPECT_EQ(Next(1, uis[0]), oru::sFalse);
  ASSERT_EQ(uis[0].calls.size(), 2u);
  EXPECT_EQ(uis[0].calls[0].action, 1u) << "offered again after the failure";
  EXPECT_EQ(uis[0].calls[1].action, 2u);
  EXPECT_TRUE(setting.HasLine(700, Line("Sending item #1 to session 1")));
  EXPECT_TRUE(setting.HasLine(700, Line("Sending item #2 to session 1")));
}

TEST_F(RequestResolverQueueTest, TheLastDisconnectDropsBroadcastItemsAndCancelReachesTheUi) {
  sessions.Fire(true, 101, 1);
  EXPECT_TRUE(setting.HasLine(700, Line("Ui connected, pid = 101, session = 1")));
  ASSERT_EQ(Enqueue(kAnySession, 0, producers[0]), oru::sOk);
  ICancellable* cancel = nullptr;
  ASSERT_EQ(Enqueue(1, 0, producers[1], &cancel), oru::sOk);
  ASSERT_EQ(Next(1, uis[0]), oru::sOk);   // item 1
  ASSERT_EQ(Next(1, uis[0]), oru::sOk);   // item 2
  cancel->Cancel();
  EXPECT_TRUE(setting.HasLine(700, Line("UI is processing item #2, cancel request was sent")));
  EXPECT_EQ(uis[0].handles[1]->cancels, 1);
  cancel->Cancel();
  EXPECT_TRUE(setting.HasLine(700, Line("Item #2 wasn't found or UI wasn't processing it")));
  cancel->Release();
  uis[0].calls.pop_back();
  EXPECT_EQ(producers[1].Resolved(), (std::vector<oru::result_t>{kOperationCancelled}));

  ASSERT_EQ(Enqueue(kAnySession, 0, producers[2]), oru::sOk);  // untaken
  sessions.Fire(false, 101, 1);
  EXPECT_EQ(producers[2].Resolved(), (std::vector<oru::result_t>{kOperationCancelled}));
  EXPECT_TRUE(producers[0].Resolved().empty()) << "its relay is still held by the user interface";
  uis[0].calls.clear();
  EXPECT_EQ(producers[0].Resolved(), (std::vector<oru::result_t>{kOperationCancelled}));
}

TEST_F(RequestResolverQueueTest, ADisconnectForgetsTheSessionsChangeCallbacks) {
  auto reader = Reader(1, changes[0]);
  ASSERT_EQ(Enqueue(1, 0, producers[0]), oru::sOk);
  EXPECT_EQ(changes[0].changes, 1);
  sessions.Fire(false, 101, 1);
  EXPECT_TRUE(setting.HasLine(700, Line("Ui disconnected, pid = 101, session = 1")));
  EXPECT_EQ(producers[0].Resolved(), (std::vector<oru::result_t>{kOperationCancelled})) << "its queue went too";
  sessions.Fire(true, 102, 1);
  ASSERT_EQ(Enqueue(1, 0, producers[1]), oru::sOk);
  EXPECT_EQ(changes[0].changes, 1) << "no longer told";
}

TEST_F(RequestResolverQueueTest, GoingToStopRemovesEverythingInOrderAndRefusesMore) {
  auto reader1 = Reader(1, changes[0]);
  auto reader2 = Reader(2, changes[1]);
  ASSERT_EQ(Enqueue(2, 0, producers[0]), oru::sOk);
  ASSERT_EQ(Enqueue(kAnySession, 0, producers[1]), oru::sOk);
  ASSERT_EQ(Enqueue(1, 0, producers[2]), oru::sOk);
  ASSERT_EQ(Next(2, uis[1]), oru::sOk);  // item 1
  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    producers[i].order = &order;
    producers[i].name = "item " + std::to_string(i + 1);
  }
  logic->OnProductGoingToStop();
  EXPECT_EQ(order, (std::vector<std::string>{"item 2", "item 3"})) << "removed in ascending order";
  EXPECT_EQ(timer.Calls().back(), "CancelAndWait");
  EXPECT_EQ(uis[1].handles[0]->cancels, 1);
  EXPECT_EQ(producers[1].Resolved(), (std::vector<oru::result_t>{kOperationCancelled}));
  EXPECT_EQ(producers[2].Resolved(), (std::vector<oru::result_t>{kOperationCancelled}));
  EXPECT_TRUE(producers[0].Resolved().empty());
  uis[1].calls.clear();
  EXPECT_EQ(producers[0].Resolved(), (std::vector<oru::result_t>{kOperationCancelled}));
  EXPECT_EQ(Enqueue(1, 0, producers[0]), oru::eNotFound);
  EXPECT_EQ(Enqueue(kAnySession, kWaitForSession, producers[0]), oru::eNotFound);
  EXPECT_EQ(AsSession(1, [&] { return reader1->IsQueueEmpty(); }), oru::sOk);
  for (auto& producer : producers) producer.order = nullptr;
}

TEST_F(RequestResolverQueueTest, ACallerWhoseTokenCannotBeReadGetsTheFailure) {
  FakeUiResolver resolver;
  win32::ScopedCallFailure failure("OpenProcessToken", 5, 1);
  EXPECT_LT(logic->ResolveNextAction(&resolver), 0);
  EXPECT_TRUE(resolver.calls.empty());
}

}  // namespace
}  // namespace ui_bridge
