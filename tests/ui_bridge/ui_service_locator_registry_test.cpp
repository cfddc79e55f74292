#include "ui_bridge/ui_service_locator_registry.h"

#include <gtest/gtest.h>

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
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "win32/processes/wts.h"
#include "win32/security/token.h"
#include "win32/system/call_faults.h"

namespace ui_bridge {
namespace {

using product_platform::ThreadPoolImpl;
using product_platform::test::EventBus;
using product_platform::test::LogicTestSetting;
using test::FakeAskAction;
using test::RecordingLocatorEvents;

constexpr oru::result_t kInvalidState = static_cast<oru::result_t>(0x8000006A);
constexpr oru::result_t kDeadLocator = static_cast<oru::result_t>(0x80020005);

// The UI sessions provider's subscription interface.
class SessionEventsSource final
    : public oru::UncountedObjectImpl<
          product_platform::SinkSubscriptionImpl<product_platform::IUiSessionEventsSubscription>> {
 protected:
  void DeleteThis() override {}
};

// The locator of one user interface: it offers IAlertAskAction, or answers
// `missing` for every request.
class UiLocator final : public oru::test::FakeServiceLocator {
 public:
  explicit UiLocator(bool offers, oru::result_t missing = oru::eNotFound) {
    SetMissingResult(missing);
    if (offers) Provide(IAlertAskAction::iid, &ask_action);
  }
  FakeAskAction ask_action;
};

class UiServiceLocatorRegistryTest : public win32::test::IdentityFixture {
 protected:
  UiServiceLocatorRegistryTest() {
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.locator.Provide(product_platform::IUiSessionEventsSubscription::iid, &sessions);
    setting.core.SetThreadPool(ThreadPoolImpl::Create(&setting.locator));
    product_platform::ILogic* made = nullptr;
    kUiServiceLocatorRegistryRegistration.creator(&made, setting.context);
    logic = static_cast<UiServiceLocatorRegistry*>(made);
    EXPECT_EQ(Subscription()->Subscribe(events.AsSink()), 0);
  }
  ~UiServiceLocatorRegistryTest() override {
    pool.DropAll();
    logic->Release();
    setting.core.SetThreadPool(nullptr);
  }

  IUiServiceLocatorRegistration* Registration() { return logic; }
  IUiServiceLocator* Lookup() { return logic; }
  IUiServiceLocatorEventsSubscription* Subscription() { return logic; }

  oru::result_t Register(uint32_t session, oru::IServiceLocator* locator) {
    return Registration()->RegisterServiceLocator(GuiId::FromSession(session), locator);
  }
  // Active sessions in this order.
  static void ActiveSessions(std::initializer_list<uint32_t> ids) {
    for (const uint32_t id : ids) win32::AddSession(id, std::nullopt);
  }
  size_t ActiveInterfaces(oru::result_t* rc) {
    oru::vector_t<oru::objptr_t<oru::IObject>> found;
    *rc = Lookup()->GetActiveInterfaces(IAlertAskAction::iid, 0, &found);
    return found.size();
  }

  // A user interface's locator that outlives the registry.
  UiLocator& Make(bool offers, oru::result_t missing = oru::eNotFound) {
    return ui_locators.emplace_back(offers, missing);
  }

  LogicTestSetting setting;
  std::deque<UiLocator> ui_locators;
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  EventBus bus{setting.locator, {bl_lib::IProductGoingToStopEvents::iid}};
  SessionEventsSource sessions;
  RecordingLocatorEvents events;
  UiServiceLocatorRegistry* logic = nullptr;
};

TEST_F(UiServiceLocatorRegistryTest, TheRecordNamesTheServiceLogicAndItsInterfaces) {
  const auto& record = kUiServiceLocatorRegistryRegistration;
  EXPECT_EQ(record.clsid, 0x734FFA2Cu);
  const std::vector<std::pair<const uint32_t*, std::vector<uint32_t>>> lists = {
      {record.publishedInterfaces, {0x8DC3EBD7, 0x914E318E, 0xCCD853A8}},
      {record.receivedEvents, {0xB00F91FB}},
      {record.subscribedEvents, {0x3483E482}},
  };
  for (const auto& [list, expected] : lists) {
    std::vector<uint32_t> ids;
    for (const uint32_t* id = list; *id != 0; ++id) ids.push_back(*id);
    EXPECT_EQ(ids, expected);
  }
  EXPECT_EQ(record.requiredInterfaces, nullptr);
  EXPECT_EQ(record.exclusiveInterfaces, nullptr);
  EXPECT_EQ(sessions.sinks().TakeSnapshot().size(), 1u) << "subscribed to the UI session events";
  EXPECT_EQ(bus.Sinks(bl_lib::IProductGoingToStopEvents::iid), 1u);
}

TEST_F(UiServiceLocatorRegistryTest, RegisteringASessionAgainKeepsTheSecondLocatorAndNotifiesTwice) {
  UiLocator& first = Make(true);
  UiLocator& second = Make(true);
  EXPECT_EQ(Register(1, &first), 0);
  EXPECT_EQ(first.RefCount(), 2u);
  EXPECT_EQ(Register(1, &second), 0);
  EXPECT_EQ(first.RefCount(), 1u) << "the first locator is released";
  EXPECT_EQ(second.RefCount(), 2u);
  EXPECT_TRUE(events.Events().empty()) << "notified asynchronously";
  EXPECT_EQ(pool.KeptCount(), 2u);
  pool.RunAll();
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"+1", "+1"}));
  EXPECT_EQ(setting.CountLine("Registering service locator for ui session 1"), 2u);

  oru::objptr_t<oru::IServiceLocator> kept;
  ASSERT_EQ(Lookup()->GetServiceLocator(GuiId::FromSession(1), kept.put()), 0);
  EXPECT_EQ(kept.get(), &second);
}

TEST_F(UiServiceLocatorRegistryTest, UnregisteringAnUnknownSessionIsNotFoundWithoutAnEvent) {
  EXPECT_EQ(Registration()->UnregisterServiceLocator(GuiId::FromSession(7)), oru::eNotFound);
  EXPECT_EQ(pool.KeptCount(), 0u);
  EXPECT_TRUE(setting.HasLine(700, "Unregistering service locator for ui session 7"));

  UiLocator& locator = Make(true);
  ASSERT_EQ(Register(7, &locator), 0);
  EXPECT_EQ(Registration()->UnregisterServiceLocator(GuiId::FromSession(7)), 0);
  EXPECT_EQ(locator.RefCount(), 1u);
  pool.RunAll();
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"+7", "-7"}));
}

TEST_F(UiServiceLocatorRegistryTest, RegisteringWhileStoppingIsAnInvalidState) {
  UiLocator& locator = Make(true);
  setting.core.SetStopping(true);
  EXPECT_EQ(Register(1, &locator), kInvalidState);
  EXPECT_EQ(locator.RefCount(), 1u);
  EXPECT_EQ(pool.KeptCount(), 0u);
  oru::objptr_t<oru::IServiceLocator> kept;
  EXPECT_EQ(Lookup()->GetServiceLocator(GuiId::FromSession(1), kept.put()), oru::eNotFound);
  setting.core.SetStopping(false);
  EXPECT_EQ(Register(1, nullptr), oru::eInvalidArgument);
}

TEST_F(UiServiceLocatorRegistryTest, ActiveInterfacesNeedEveryActiveSessionToOfferIt) {
  struct Case {
    std::vector<uint32_t> order;  // Windows' order of the two active sessions
    bool second_offers;           // session 2 offers it too
    oru::result_t rc;
    size_t gathered;
  };
  const Case cases[] = {
      {{1, 2}, false, oru::eNotFound, 1},  // session 1's interface stays in the vector
      {{2, 1}, false, oru::eNotFound, 0},
      {{1, 2}, true, oru::sOk, 2},
      {{2, 1}, true, oru::sOk, 2},
  };
  for (const Case& c : cases) {
    win32::ResetIdentityModel();
    for (const uint32_t id : c.order) win32::AddSession(id, std::nullopt);
    UiLocator& one = Make(true);
    UiLocator& two = Make(c.second_offers);
    ASSERT_EQ(Register(1, &one), 0);
    ASSERT_EQ(Register(2, &two), 0);
    oru::vector_t<oru::objptr_t<oru::IObject>> found;
    EXPECT_EQ(Lookup()->GetActiveInterfaces(IAlertAskAction::iid, 0, &found), c.rc);
    ASSERT_EQ(found.size(), c.gathered);
    if (c.gathered == 2) {
      // In Windows' order.
      const oru::IObject* first = c.order[0] == 1 ? &one.ask_action : &two.ask_action;
      EXPECT_EQ(found[0].get(), first);
    }
    if (c.rc == oru::eNotFound) {
      EXPECT_TRUE(setting.HasLine(700, "Interface with iid: {iid:0xbb0f7740} is not found"));
    }
    found.clear();
    Registration()->UnregisterServiceLocator(GuiId::FromSession(1));
    Registration()->UnregisterServiceLocator(GuiId::FromSession(2));
    pool.DropAll();
  }
}

TEST_F(UiServiceLocatorRegistryTest, ADisconnectedSessionIsReachedOnlyDirectly) {
  ActiveSessions({3});
  ASSERT_TRUE(win32::SetSessionState(3, win32::WTSDisconnected));
  UiLocator& locator = Make(true);
  ASSERT_EQ(Register(3, &locator), 0);

  oru::vector_t<ActiveServiceLocator> active;
  EXPECT_EQ(Lookup()->GetActiveServiceLocators(&active), oru::eNotFound);
  oru::result_t rc = 0;
  EXPECT_EQ(ActiveInterfaces(&rc), 0u);
  EXPECT_EQ(rc, oru::eNotFound);
  EXPECT_TRUE(setting.HasLine(700, "Active services for iid: {iid:0xbb0f7740} are not found"));

  void* raw = nullptr;
  ASSERT_EQ(Lookup()->GetSessionInterface(GuiId::FromSession(3), IAlertAskAction::iid, 0, &raw), 0);
  EXPECT_EQ(raw, static_cast<IAlertAskAction*>(&locator.ask_action));
  static_cast<oru::IObject*>(raw)->Release();
  oru::vector_t<oru::objptr_t<oru::IObject>> all;
  EXPECT_EQ(Lookup()->GetAllInterfaces(IAlertAskAction::iid, 0, &all), 0);
  EXPECT_EQ(all.size(), 1u);

  // Once active, it is among them.
  ASSERT_TRUE(win32::SetSessionState(3, win32::WTSActive));
  EXPECT_EQ(Lookup()->GetActiveServiceLocators(&active), 0);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].session, GuiId::FromSession(3));
}

TEST_F(UiServiceLocatorRegistryTest, ALocatorFailingWithFacilityTwoIsDroppedAsynchronouslyWithoutAnEvent) {
  ActiveSessions({1});
  UiLocator& dead = Make(true, kDeadLocator);
  dead.Provide(IAlertAskAction::iid, nullptr);
  ASSERT_EQ(Register(1, &dead), 0);
  pool.RunAll();
  oru::result_t rc = 0;
  EXPECT_EQ(ActiveInterfaces(&rc), 0u);
  EXPECT_EQ(rc, kDeadLocator);
  EXPECT_TRUE(setting.HasLine(
      300, "Receiving interface with iid: {iid:0xbb0f7740} from active sessions is failed, rc = 0x80020005"));
  oru::objptr_t<oru::IServiceLocator> kept;
  EXPECT_EQ(Lookup()->GetServiceLocator(GuiId::FromSession(1), kept.put()), 0) << "dropped asynchronously";
  kept.reset();
  pool.RunAll();
  EXPECT_EQ(Lookup()->GetServiceLocator(GuiId::FromSession(1), kept.put()), oru::eNotFound);
  EXPECT_EQ(dead.RefCount(), 1u);
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"+1"})) << "no unregistration event";
}

TEST_F(UiServiceLocatorRegistryTest, AllInterfacesWalkOnPastADeadLocator) {
  UiLocator& dead = Make(false, kDeadLocator);
  UiLocator& lacking = Make(false);
  UiLocator& offering = Make(true);
  ASSERT_EQ(Register(4, &dead), 0);
  ASSERT_EQ(Register(5, &lacking), 0);
  ASSERT_EQ(Register(6, &offering), 0);
  pool.RunAll();
  oru::vector_t<oru::objptr_t<oru::IObject>> all;
  EXPECT_EQ(Lookup()->GetAllInterfaces(IAlertAskAction::iid, 0, &all), 0);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].get(), static_cast<IAlertAskAction*>(&offering.ask_action));
  EXPECT_TRUE(setting.HasLine(
      300,
      "Receiving interface with iid: {iid:0xbb0f7740} from service locator of session: 4 is failed, rc = 0x80020005"));
  pool.RunAll();
  oru::objptr_t<oru::IServiceLocator> kept;
  EXPECT_EQ(Lookup()->GetServiceLocator(GuiId::FromSession(4), kept.put()), oru::eNotFound);
  EXPECT_EQ(Lookup()->GetServiceLocator(GuiId::FromSession(5), kept.put()), 0);
}

TEST_F(UiServiceLocatorRegistryTest, ASessionInterfaceOfAnUnknownSessionIsTheLookupsFailure) {
  void* raw = nullptr;
  EXPECT_EQ(Lookup()->GetSessionInterface(GuiId::FromSession(9), IAlertAskAction::iid, 0, &raw), oru::eNotFound);
  EXPECT_EQ(setting.CountContaining(
                "(GetServiceLocator(uiSessionId, serviceLocator.Ref())),(ORU_SUCCEEDED(_result)) failed: result = "
                "0x8000004c"),
            1u);
}

TEST_F(UiServiceLocatorRegistryTest, AFailedSessionEnumerationIsTracedAndReturned) {
  UiLocator& locator = Make(true);
  ASSERT_EQ(Register(1, &locator), 0);
  win32::ScopedCallFailure failure("WTSEnumerateSessionsA", 5, 2);
  oru::vector_t<ActiveServiceLocator> active;
  const oru::result_t rc = Lookup()->GetActiveServiceLocators(&active);
  EXPECT_LT(rc, 0);
  EXPECT_NE(rc, oru::eNotFound);
  oru::result_t through = 0;
  EXPECT_EQ(ActiveInterfaces(&through), 0u);
  EXPECT_EQ(through, rc);
  EXPECT_EQ(setting.CountContaining("There is an error while obtaining active services for iid: {iid:0xbb0f7740}"), 1u);
}

TEST_F(UiServiceLocatorRegistryTest, TheHeaderHelperThrowsTheRegistrysFailure) {
  try {
    ui_service_locator::GetInterfaces<IAlertAskAction>(Lookup());
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::eNotFound);
  }
  ActiveSessions({1});
  UiLocator& locator = Make(true);
  ASSERT_EQ(Register(1, &locator), 0);
  const auto found = ui_service_locator::GetInterfaces<IAlertAskAction>(Lookup());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].get(), &locator.ask_action);
}

TEST_F(UiServiceLocatorRegistryTest, AUserInterfaceMayOnlyRegisterItsOwnSession) {
  UiLocator& own = Make(true);
  UiLocator& other = Make(true);
  win32::HANDLE token = TokenOf(User(u"u2", 1502), 2);
  ASSERT_TRUE(win32::ImpersonateLoggedOnUser(token));
  EXPECT_EQ(Register(1, &other), oru::eAccessDenied);
  EXPECT_EQ(other.RefCount(), 1u);
  EXPECT_TRUE(
      setting.HasLine(300, "Registering service locator for ui session 1 is refused: the caller is in session 2"));
  EXPECT_EQ(Register(2, &own), 0);
  EXPECT_EQ(Registration()->UnregisterServiceLocator(GuiId::FromSession(1)), oru::eAccessDenied);
  win32::RevertToSelf();
  win32::CloseHandle(token);

  // Without impersonation (the service's own calls) the argument holds.
  ASSERT_EQ(Register(1, &other), 0);
  pool.RunAll();
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"+2", "+1"}));
}

TEST_F(UiServiceLocatorRegistryTest, ADisconnectedUserInterfaceIsUnregistered) {
  UiLocator& locator = Make(true);
  ASSERT_EQ(Register(1, &locator), 0);
  UiSessionInfo info;
  info.processId = 4242;
  info.guiId = GuiId::FromSession(1);
  const auto snapshot = sessions.sinks().TakeSnapshot();
  ASSERT_EQ(snapshot.size(), 1u);
  auto* sink = static_cast<IUiSessionEvents*>(*snapshot.begin());
  EXPECT_EQ(sink->OnUiConnected(&info), 0);
  EXPECT_EQ(sink->OnUiDisconnected(&info), 0);
  EXPECT_EQ(locator.RefCount(), 1u);
  EXPECT_EQ(sink->OnUiDisconnected(&info), 0);
  EXPECT_TRUE(setting.HasLine(300, "Unregistering service locator for session: 1 is failed, rc = 0x8000004c"));
  pool.RunAll();
  EXPECT_EQ(events.Events(), (std::vector<std::string>{"+1", "-1"}));
}

TEST_F(UiServiceLocatorRegistryTest, GoingToStopForgetsEveryLocatorWithoutEvents) {
  UiLocator& one = Make(true);
  UiLocator& two = Make(true);
  ASSERT_EQ(Register(1, &one), 0);
  ASSERT_EQ(Register(2, &two), 0);
  pool.RunAll();
  product_platform::FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid],
                              &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_EQ(one.RefCount(), 1u);
  EXPECT_EQ(two.RefCount(), 1u);
  EXPECT_EQ(pool.KeptCount(), 0u);
  oru::vector_t<oru::objptr_t<oru::IObject>> all;
  EXPECT_EQ(Lookup()->GetAllInterfaces(IAlertAskAction::iid, 0, &all), oru::eNotFound);
  // Registrations after it are still kept while the product does not stop.
  EXPECT_EQ(Register(1, &one), 0);
}

}  // namespace
}  // namespace ui_bridge
