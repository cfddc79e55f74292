/*
 * Follows an alert request from ResolveAsync through the show decision to a user interface, and
 * the answer, refusal or cancel back to the requester's callback. A request that finds no user
 * interface able to take it is saved; when a session registers its locator, the registry's event
 * lets the sink send the saved ones out. Asynchronous steps stay in a fake thread pool until a
 * test calls Drain, so the state between acceptance and delivery can be checked. The fixture
 * offers the registry before the sink acquires its dependencies.
 */
#include "ui_bridge/modern_alerts_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/alert_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_service_locator.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/identity_fixture.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "oru_host/storage/meta_info_provider.h"
#include "runtime/module_object_count.h"
#include "ui_bridge/public/notification_settings.h"
#include "ui_bridge/ui_service_locator_registry.h"

namespace ui_bridge {
namespace {

using product_platform::ThreadPoolImpl;
using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;
using test::FakeAskAction;
using test::FakeShowDecision;
using test::RecordingRequestCallback;

// Returned to a new request once the core is stopping.
constexpr oru::result_t kInvalidState = static_cast<oru::result_t>(0x8000006A);
// What a requester hears when its saved alert is cancelled, by its own handle or by the product's
// stop.
constexpr oru::result_t kOperationCancelled = static_cast<oru::result_t>(0x80000051);

std::string Line(const std::string& text) { return "bl\t[ModernAlertsSink]\t" + text; }

// Writes a pointer the way the sink's trace does, so that an expected line can name one wrapper.
std::string Address(const void* p) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return digits;
}

class UiLocator final : public oru::test::FakeServiceLocator {
 public:
  // Without the offer the locator can still be registered, but a lookup of the ask action fails.
  // That is how a session without the ask action looks to the sink.
  explicit UiLocator(bool offers) {
    SetMissingResult(oru::eNotFound);
    if (offers) Provide(IAlertAskAction::iid, &ask_action);
  }
  FakeAskAction ask_action;
};

// One requester of the sink: its callback and the cancel handle it got.
struct Requester {
  RecordingRequestCallback callback;
  oru::objptr_t<ICancellable> cancel;
};

class ModernAlertsSinkTest : public win32::test::IdentityFixture {
 protected:
  // Works from the bottom up: the thread pool and the services, then the registry, and the sink
  // last, since AcquireDependencies needs the others in place.
  ModernAlertsSinkTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(IMetaInfoProvider::iid, provider.get());
    setting.core.SetThreadPool(ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(IShouldShowAlert::iid, &decision);
    product_platform::ILogic* made = nullptr;
    kUiServiceLocatorRegistryRegistration.creator(&made, setting.context);
    registry = static_cast<UiServiceLocatorRegistry*>(made);
    // One registry object is offered under two interfaces. The casts matter because each base has
    // its own address within the object, and a lookup has to get the pointer that fits the id.
    setting.locator.Provide(IUiServiceLocatorEventsSubscription::iid,
                            static_cast<IUiServiceLocatorEventsSubscription*>(registry));
    setting.locator.Provide(IUiServiceLocator::iid, static_cast<IUiServiceLocator*>(registry));
    made = nullptr;
    kModernAlertsSinkRegistration.creator(&made, setting.context);
    sink = static_cast<ModernAlertsSink*>(made);
    sink->AcquireDependencies();
  }
  // Kept executions are dropped before the sink and the registry are released. The recorded
  // callbacks have to go here as well: dropping an unanswered one resolves its requester, and the
  // member order would destroy the requesters before the user interfaces.
  ~ModernAlertsSinkTest() override {
    pool.DropAll();
    if (sink != nullptr) sink->Release();
    registry->Release();
    for (UiLocator& ui : uis) ui.ask_action.DropCallbacks();
    setting.core.SetThreadPool(nullptr);
  }

  IAlertRequestResolver* Resolver() { return sink; }
  Requester& NewRequester() { return requesters.emplace_back(); }
  UiLocator& NewUi(bool offers) { return uis.emplace_back(offers); }
  // All requesters share the fixture's one request structure, so an answer to any of them shows in
  // request.value.
  oru::result_t Resolve(Requester& requester, const char16_t* tag = u"vpn.wifi.alert") {
    TaskDescriptor task;
    task.first = tag;
    task.second = tag;
    return Resolver()->ResolveAsync(task, AlertRequestRef{&request, kNotificationSettingsEntrySerId, nullptr},
                                    &requester.callback, requester.cancel.put());
  }
  oru::result_t RegisterUi(uint32_t session, UiLocator& ui) {
    return static_cast<IUiServiceLocatorRegistration*>(registry)->RegisterServiceLocator(GuiId::FromSession(session),
                                                                                         &ui);
  }
  // Runs the asynchronous executions until none is left.
  void Drain() {
    while (pool.KeptCount() > 0) pool.RunAll();
  }
  // Raises the event only. The core's stopping flag is separate, and a test sets it through
  // SetStopping.
  void Stop() {
    product_platform::FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid],
                                &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }

  LogicTestSetting setting;
  // NewUi and NewRequester hand out references to elements. A deque keeps these valid when it
  // grows at the end, where a vector could move its elements.
  std::deque<UiLocator> uis;
  std::deque<Requester> requesters;  // their cancel handles hold the user interfaces' ones
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  oru::objptr_t<oru_host::MetaInfoProvider> provider = oru_host::MetaInfoProvider::Create();
  FakeShowDecision decision;
  EventBus bus{setting.locator, {bl_lib::IProductGoingToStopEvents::iid}};
  UiServiceLocatorRegistry* registry = nullptr;
  ModernAlertsSink* sink = nullptr;
  NotificationSettingsEntry request;
};

TEST_F(ModernAlertsSinkTest, TheRecord) {
  const auto& record = kModernAlertsSinkRegistration;
  EXPECT_EQ(record.clsid, 0x95CBDD42u);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.requiredInterfaces), bl_test::Ids{0x5436DBE6}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.publishedInterfaces), bl_test::Ids{0xEE0EADE2}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.receivedEvents), bl_test::Ids{0x324AAF6E}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(record.subscribedEvents), bl_test::Ids{0x3483E482}));
  // The work is done by ResolveAsync; the plain Resolve of the same interface is not offered.
  EXPECT_EQ(Resolver()->Resolve(), oru::eNotImplemented);
}

TEST_F(ModernAlertsSinkTest, WithoutAUserInterfaceTheAlertIsSavedUntilASessionRegisters) {
  Requester& requester = NewRequester();
  EXPECT_EQ(Resolve(requester), 0);
  ASSERT_TRUE(requester.cancel);
  EXPECT_TRUE(setting.HasLine(700, Line("OruAskAction: received async action request from vpn.wifi.alert")));
  EXPECT_TRUE(setting.HasLine(700, Line("No active UI with IAlertAskAction")));
  EXPECT_TRUE(setting.HasLine(700, Line("No active UI found, save alert")));
  // Shows that nothing left in the pool answers the requester while no session has registered.
  Drain();
  EXPECT_TRUE(requester.callback.Resolved().empty());

  UiLocator& ui = NewUi(true);
  // Registering only queues the event; the saved alert goes out in the Drain that follows.
  ASSERT_EQ(RegisterUi(1, ui), 0);
  Drain();
  EXPECT_TRUE(setting.HasLine(700, Line("OnServiceLocatorRegistered: 1")));
  EXPECT_TRUE(setting.HasLine(700, Line("UI appeared, resolving 1 alerts")));
  const auto calls = ui.ask_action.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].task, u"vpn.wifi.alert");
  EXPECT_EQ(calls[0].serid, kNotificationSettingsEntrySerId);
  EXPECT_EQ(decision.Tasks().size(), 1u) << "decided before the user interface was asked";

  NotificationSettingsEntry answer;
  answer.value = 9;
  calls[0].callback->OnAnswer(0, &answer, oru::SerObjDescriptorImpl<NotificationSettingsEntry>::GetDescriptor());
  EXPECT_EQ(request.value, 9u) << "the answer is written into the requester's structure";
  // Releasing the callback would deliver a default if no result had gone out. The single 0 shows
  // that it stays quiet after an answer.
  ui.ask_action.DropCallbacks();
  EXPECT_EQ(requester.callback.Resolved(), (std::vector<oru::result_t>{0})) << "once";
}

TEST_F(ModernAlertsSinkTest, ASessionWithoutAskActionPutsTheAlertsBack) {
  Requester& requester = NewRequester();
  ASSERT_EQ(Resolve(requester), 0);
  UiLocator& lacking = NewUi(false);
  ASSERT_EQ(RegisterUi(2, lacking), 0);
  // The event for session 2 takes the alert up, fails to get the ask action (traced with
  // 0x8000004c) and saves the alert again. The requester hears nothing of this, and session 3 can
  // still be given the alert.
  Drain();
  EXPECT_EQ(setting.CountContaining("(GetInterface(uiServiceLocator, sessionId, askAction)),(ORU_SUCCEEDED(_result)) "
                                    "failed: result = 0x8000004c"),
            1u);
  EXPECT_TRUE(setting.HasLine(700, Line("Re-postpone 1 alerts because no active UI found")));
  EXPECT_TRUE(requester.callback.Resolved().empty());

  // The next session that offers it gets the alert.
  UiLocator& offering = NewUi(true);
  ASSERT_EQ(RegisterUi(3, offering), 0);
  Drain();
  EXPECT_EQ(offering.ask_action.Calls().size(), 1u);
}

TEST_F(ModernAlertsSinkTest, SavedAlertsGoFirstToTheUserInterfaceANewRequestFinds) {
  for (const char16_t* tag : {u"a", u"b", u"c"}) ASSERT_EQ(Resolve(NewRequester(), tag), 0);
  // Needed because here a request itself has to find the user interface among the sessions. The
  // tests above reach theirs through the registration event and do without it.
  win32::AddSession(1, std::nullopt);
  UiLocator& ui = NewUi(true);
  ASSERT_EQ(RegisterUi(1, ui), 0);  // its event still waits in the pool
  // Arrives before the registration event has run, so this request finds the user interface and
  // sends a, b and c ahead of itself. When Drain delivers the event, the saved list is already
  // empty, which gives the last line checked below.
  ASSERT_EQ(Resolve(NewRequester(), u"d"), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("Found 1 active UI with IAlertAskAction")));
  EXPECT_TRUE(setting.HasLine(700, Line("Resolving 3 previously saved alerts")));
  Drain();
  std::vector<std::u16string> order;
  for (const auto& call : ui.ask_action.Calls()) order.push_back(call.task);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"a", u"b", u"c", u"d"}));
  EXPECT_TRUE(setting.HasLine(700, Line("UI appeared but no waiting alerts found")));
}

TEST_F(ModernAlertsSinkTest, TheRequesterHearsWhatTheDecisionOrTheUserInterfaceAnswers) {
  struct Case {
    const char* name;
    oru::result_t decision;
    oru::result_t ask_action;
    bool ui_asked;
    oru::result_t heard;  // once the user interface lets go
  };
  // A decision of 5 ends the alert before the user interface is asked, and 5 is what the requester
  // hears; 0 lets it through. An error from the ask action is passed on as the result. Its 0 only
  // means that the alert was accepted: if the callback is then released without an answer, the
  // requester hears eNotFound.
  const Case cases[] = {
      {"decided not to show", 5, 0, false, 5},
      {"refused by the user interface", 0, oru::eUnexpected, true, oru::eUnexpected},
      {"released unanswered", 0, 0, true, oru::eNotFound},
  };
  win32::AddSession(1, std::nullopt);
  UiLocator& ui = NewUi(true);
  ASSERT_EQ(RegisterUi(1, ui), 0);
  Drain();
  for (const Case& c : cases) {
    decision.SetAnswer(c.decision);
    ui.ask_action.SetAnswer(c.ask_action);
    Requester& requester = NewRequester();
    // Returns 0 in each case, as the decision and the refusal reach the requester only through its
    // callback.
    ASSERT_EQ(Resolve(requester), 0) << c.name;
    Drain();
    // At most 1 although the cases share one user interface, because DropCallbacks below also
    // empties the recorded calls.
    EXPECT_EQ(ui.ask_action.Calls().size(), c.ui_asked ? 1u : 0u) << c.name;
    ui.ask_action.DropCallbacks();
    EXPECT_EQ(requester.callback.Resolved(), (std::vector<oru::result_t>{c.heard})) << c.name;
  }
  EXPECT_TRUE(setting.HasLine(700, Line("Alert will not be shown, code 0x00000005")));
  EXPECT_TRUE(setting.HasLine(300, Line("AskAction failed, code 0x80000040")));
}

TEST_F(ModernAlertsSinkTest, CancellingASavedAlertAnswersItCancelledOnce) {
  Requester& requester = NewRequester();
  ASSERT_EQ(Resolve(requester), 0);
  const void* wrapper = requester.cancel.get();
  requester.cancel->Cancel();
  EXPECT_EQ(requester.callback.Resolved(), (std::vector<oru::result_t>{kOperationCancelled}));
  EXPECT_TRUE(setting.HasLine(700, Line("Cancel modern alert that was waiting for UI: " + Address(wrapper))));
  // The first cancel removed the alert from the saved list, so this one finds nothing, leaves a
  // trace line and does not call the requester again.
  requester.cancel->Cancel();
  EXPECT_TRUE(setting.HasLine(700, Line("Modern alert " + Address(wrapper) + " was not waiting for UI")));
  EXPECT_EQ(requester.callback.Resolved().size(), 1u);

  // It is not sent to a user interface that comes later.
  UiLocator& ui = NewUi(true);
  ASSERT_EQ(RegisterUi(1, ui), 0);
  Drain();
  EXPECT_TRUE(ui.ask_action.Calls().empty());
}

TEST_F(ModernAlertsSinkTest, CancellingAnAcceptedAlertCancelsItAtTheUserInterface) {
  win32::AddSession(1, std::nullopt);
  UiLocator& ui = NewUi(true);
  ASSERT_EQ(RegisterUi(1, ui), 0);
  Requester& requester = NewRequester();
  ASSERT_EQ(Resolve(requester), 0);
  Drain();
  ASSERT_EQ(ui.ask_action.Calls().size(), 1u);
  // The alert has left the saved list by now, so the cancel goes to the handle the user interface
  // gave for it.
  requester.cancel->Cancel();
  EXPECT_EQ(ui.ask_action.handle.Cancels(), 1u);
}

TEST_F(ModernAlertsSinkTest, GoingToStopAnswersTheSavedAlertsAndRefusesNewOnes) {
  Requester& one = NewRequester();
  Requester& two = NewRequester();
  ASSERT_EQ(Resolve(one), 0);
  ASSERT_EQ(Resolve(two), 0);
  // The saved alerts are answered within this call, without a Drain.
  Stop();
  EXPECT_EQ(one.callback.Resolved(), (std::vector<oru::result_t>{kOperationCancelled}));
  EXPECT_EQ(two.callback.Resolved(), (std::vector<oru::result_t>{kOperationCancelled}));
  EXPECT_TRUE(setting.HasLine(700, Line("Cancel all active async alerts")));

  setting.core.SetStopping(true);
  Requester& late = NewRequester();
  EXPECT_EQ(Resolve(late), kInvalidState);
  EXPECT_FALSE(late.cancel) << "no cancel handle";
  EXPECT_TRUE(late.callback.Resolved().empty()) << "the requester is not called";
}

TEST_F(ModernAlertsSinkTest, AFailureOnTheWayIsReturnedAndTheRequesterHearsUnspecified) {
  // Withdrawn after the sink acquired its dependencies, so the failure arises within ResolveAsync.
  setting.locator.Provide(IMetaInfoProvider::iid, nullptr);
  Requester& requester = NewRequester();
  EXPECT_EQ(Resolve(requester), oru::eNoInterface);
  // The exact code goes to the caller alone. The callback hears what an adapter dropped without a
  // default delivers.
  EXPECT_EQ(requester.callback.Resolved(), (std::vector<oru::result_t>{oru::eUnspecified}));
  EXPECT_EQ(setting.CountContaining("zad_platform/src/bl_lib/logic/modern_alerts_sink"), 1u);
}

TEST_F(ModernAlertsSinkTest, EveryHandleGoesWithTheAlert) {
  // Read after the fixture is built, so the sink, the registry and the doubles do not enter the
  // difference.
  const int32_t before = oru::GetModuleObjectCount();
  win32::AddSession(1, std::nullopt);
  UiLocator& ui = NewUi(true);
  ASSERT_EQ(RegisterUi(1, ui), 0);
  Requester& requester = NewRequester();
  ASSERT_EQ(Resolve(requester), 0);
  Drain();
  NotificationSettingsEntry answer;
  ui.ask_action.Calls()[0].callback->OnAnswer(0, &answer,
                                              oru::SerObjDescriptorImpl<NotificationSettingsEntry>::GetDescriptor());
  // The recorded callback and the requester's cancel handle each keep objects alive; both have to
  // go before the count can return to its start.
  ui.ask_action.DropCallbacks();
  requester.cancel.reset();
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
}

}  // namespace
}  // namespace ui_bridge
