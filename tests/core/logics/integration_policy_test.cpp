/*
 * Checks how VantIntegrationPolicy turns two localization tags and two compatibility lists into
 * answers on credential sharing, partial integration and full integration. InitializeIntegration
 * makes the decision, wakes waiting queries and, where sharing is permitted, offers the credential
 * services to the portal client and queues a notification to subscribers. Queries made before it
 * block for up to thirty seconds on a manual clock, so they run on their own threads while the
 * test thread moves time. Queued jobs run when the test asks the fake pool to run them. A second
 * fixture repeats the service offer inside a real core set up by the edition.
 */
#include "core/logics/integration_policy.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/framework/thread_pool_impl.h"
#include "core/lifecycle/product_sync_data.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "doubles/core_hosts.h"
#include "doubles/fake_portal_client.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "doubles/scripted_logic.h"
#include "product/edition_core.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "ui_bridge/tm_events.h"
#include "win32/system/clock.h"

namespace bl_lib {
namespace {

using product_platform::ThreadPoolImpl;
using product_platform::test::LogicTestSetting;

// What a query answers when its wait runs out before a decision was made.
constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
// The order counts: offers are compared with this list element by element, and the core test
// expects the same sequence from the edition.
const std::vector<uint32_t> kEditionServices = {2, 1, 17, 27, 29};

std::string Line(const std::string& text) { return "bl\t[VantIntegrationPolicy]\t" + text; }

// The trace holds the source position of the check that failed, so each query has its own number:
// 94 for sharing, 103 for partial and 112 for full integration.
std::string WaitFailedLine(int line) {
  return Line("tolvan/zad_platform/src/bl_lib/logic/vant_integration_policy:" + std::to_string(line) +
              "(WaitInitializationCompleted()),(ORU_SUCCEEDED(_result)) failed: result = 0x80000063 (Not ready)");
}

// A subscriber: each call is journalled under its name, then `during` runs.
class ConnectedSink final : public oru::UncountedObjectImpl<IHbxConnectedEvents> {
 public:
  ConnectedSink(std::string name, std::vector<std::string>* journal) : m_name(std::move(name)), m_journal(journal) {}
  // The name is written before the hook runs, so the journal shows the order of calls even when
  // the hook changes the subscriptions.
  void OnHbxConnected() override {
    m_journal->push_back(m_name);
    if (during) during();
  }
  oru::IObject* AsSink() { return static_cast<IHbxConnectedEvents*>(this); }
  using oru::UncountedObjectImpl<IHbxConnectedEvents>::RefCount;

  std::function<void()> during;

 protected:
  // Sinks live on the test's stack, so a count that falls to zero must not delete them.
  void DeleteThis() override {}

 private:
  std::string m_name;
  // Not owned: several sinks share one journal, which has to outlive their last delivery.
  std::vector<std::string>* m_journal;
};

IdList Ids(const std::vector<uint32_t>& ids) {
  IdList list;
  for (const uint32_t id : ids) list.push_back(id);
  return list;
}

// Builds the logic against a manual clock, a fake portal client and a pool that keeps jobs until
// told to run them. The clock override is a member and so is active before the constructor body
// creates the logic.
class IntegrationPolicyTest : public ::testing::Test {
 protected:
  IntegrationPolicyTest() {
    // Must come before the logic is created, because its constructor takes the portal client and
    // throws when there is none.
    setting.core.Provide(IHbxInterproductSettings::iid, &portal);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.core.SetThreadPool(ThreadPoolImpl::Create(&setting.locator));
    logic = new VantIntegrationPolicy(setting.context);
    // What the edition's configurator hands over right after creation.
    Settings()->SetPartialFeaturesEnabled(true);
    Settings()->SetCredentialServices(Ids(kEditionServices));
  }
  ~IntegrationPolicyTest() override {
    // Jobs a test left queued are dropped unrun before the logic is released, and the core lets go
    // of the pool after that.
    pool.DropAll();
    // Gives up the reference that came with new. A test that releases the logic itself has to put
    // another one in its place, or this line would use a null pointer.
    logic->Release();
    setting.core.SetThreadPool(nullptr);
    setting.core.Provide(IHbxInterproductSettings::iid, nullptr);
  }

  // These four accessors view one object through its separate interfaces, so a decision made
  // through Control is what Policy reports.
  IVantIntegrationControl* Control() { return logic; }
  IVantIntegrationPolicy* Policy() { return logic; }
  IHbxConnectedSubscription* Subscription() { return logic; }
  IVantIntegrationSettings* Settings() { return logic; }

  // Own values come first in each pair. In the trace, the own side appears as Vant and the base
  // side as Dru.
  oru::result_t Initialize(const char* own, const char* base, const char* own_compatible = "",
                           const char* base_compatible = "") {
    return Control()->InitializeIntegration(oru::string8_t(own), oru::string8_t(base), oru::string8_t(own_compatible),
                                            oru::string8_t(base_compatible));
  }
  // Gives sharing, partial and full in that order, where 0 means supported and 1 means not
  // supported. Call it only after a decision: before one, the first query would block on a clock
  // that nobody is advancing.
  std::vector<oru::result_t> Answers() {
    return {Policy()->IsCredentialSharingSupported(), Policy()->IsPartialIntegrationSupported(),
            Policy()->IsFullIntegrationSupported()};
  }
  // Runs `call` on a thread of its own; the future gives its answer.
  static std::future<oru::result_t> OnThread(std::function<oru::result_t()> call) {
    // The async policy is needed: a deferred call would start only at get(), on the test's own
    // thread, and then wait for a clock that this thread could no longer advance.
    return std::async(std::launch::async, std::move(call));
  }

  win32::ManualClock clock;
  // Refers to the clock, so it is declared after it and destroyed before it.
  win32::ScopedClockOverride clock_override{clock};
  LogicTestSetting setting;
  oru::test::FakePortalClient portal;
  oru::test::FakeThreadPool pool;
  // Holds a pointer to the pool above, so that jobs queued through the core's thread pool end up
  // where a test can count and run them.
  oru::test::FakeThreadPoolFactory factory{&pool};
  VantIntegrationPolicy* logic = nullptr;
};

TEST_F(IntegrationPolicyTest, TheRecordNamesTheLogicAndItsInterfaces) {
  const LogicRegistration& record = kVantIntegrationPolicyRegistration;
  EXPECT_EQ(record.clsid, 0xBD518D6Bu);
  const std::vector<std::pair<const uint32_t*, std::vector<uint32_t>>> lists = {
      {record.requiredInterfaces, {0x5AEE8B5E}},
      {record.exclusiveInterfaces, {0x66C4D265}},
      {record.publishedInterfaces, {0x87DBC79A, 0xC15E91CF, 0x9070A5FA}},
  };
  for (const auto& [list, expected] : lists) {
    ASSERT_NE(list, nullptr);
    std::vector<uint32_t> ids;
    // The lists end with a zero id, which is not part of the comparison.
    for (const uint32_t* id = list; *id != 0; ++id) ids.push_back(*id);
    EXPECT_EQ(ids, expected);
  }
  EXPECT_EQ(record.optionalInterfaces, nullptr);
  EXPECT_EQ(record.receivedEvents, nullptr);
  EXPECT_EQ(record.subscribedEvents, nullptr);
  EXPECT_EQ(record.firedEvents, nullptr);
  EXPECT_EQ(record.displayName, nullptr);
  ASSERT_NE(record.creator, nullptr);

  // The three published interfaces, the exclusive one, and a fifth that is in none of the record's
  // lists but is answered all the same. A successful query adds a reference, hence the Release in
  // the loop.
  for (const uint32_t iid : {0x87DBC79Au, 0xC15E91CFu, 0x9070A5FAu, 0x66C4D265u, 0x584D0913u}) {
    void* out = nullptr;
    ASSERT_EQ(logic->QueryInterface(iid, &out), 0) << std::hex << iid;
    ASSERT_NE(out, nullptr);
    static_cast<oru::IObject*>(out)->Release();
  }
  // Starts as a non-null value, so the null check below proves that a refused query clears the
  // output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(logic->QueryInterface(0xEC2C5C52, &out), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(out, nullptr);
}

TEST_F(IntegrationPolicyTest, ThePortalClientIsTakenOnceByTheConstructor) {
  // The count stays at one after AcquireDependencies, so the client comes from the constructor and
  // is not looked up a second time.
  EXPECT_EQ(setting.core.Lookups(0x5AEE8B5E), 1u);
  EXPECT_EQ(portal.RefCount(), 2u) << "the owner's and the logic's";
  logic->AcquireDependencies();
  EXPECT_EQ(setting.core.Lookups(0x5AEE8B5E), 1u);

  // Without a portal client the logic is not created.
  setting.core.Provide(IHbxInterproductSettings::iid, nullptr);
  EXPECT_ANY_THROW(static_cast<void>(new VantIntegrationPolicy(setting.context)));
}

// Runs the cases on one logic, so each decision also has to replace the one before it. Equal
// customizations give everything; a plain own side against a customized base gives partial
// integration; a customized own side against a different base gives nothing.
TEST_F(IntegrationPolicyTest, TheDecisionFollowsBothCustomizations) {
  struct Case {
    const char* own;
    const char* base;
    const char* own_compatible;
    const char* base_compatible;
    bool partial_features;
    std::vector<oru::result_t> answers;  // sharing, partial, full
    const char* vant;                    // the customizations traced
    const char* dru;
    const char* decision;
  };
  const char* kAll = "Support all integration features";
  const char* kPartial = "Partial integration is supported";
  const char* kNone = "Integration not supported";
  // Take en-US against en-US-abc: the traced decision is partial whatever the lists say, but the
  // answers differ. With an empty base list, or one of bare separators, all three are 0. With
  // "abc;def" only partial stays 0, and with partial features switched off even that becomes 1.
  // The base's list does not help a customized own side: en-US-abc against en-US-def with "abc"
  // listed still gives 1, 1, 1.
  const Case cases[] = {
      {"en-US", "en-US", "", "", true, {0, 0, 0}, "", "", kAll},
      {"en-US", "en-US-abc", "", "", true, {0, 0, 0}, "", "abc", kPartial},
      {"en-US", "en-US-abc", "", "abc;def", true, {1, 0, 1}, "", "abc", kPartial},
      {"en-US", "en-US-abc", "", "abc;def", false, {1, 1, 1}, "", "abc", kPartial},
      {"en-US", "en-US-abc", "abc", "abc;def", true, {1, 0, 1}, "", "abc", kPartial},
      {"en-US", "en-US-abc", "", ";;", true, {0, 0, 0}, "", "abc", kPartial},
      {"en-US-abc", "en-US", "", "", true, {1, 1, 1}, "abc", "", kNone},
      {"en-US-abc", "en-US", "", "abc", true, {1, 1, 1}, "abc", "", kNone},
      {"en-US-abc", "en-US-abc", "", "", true, {0, 0, 0}, "abc", "abc", kAll},
      {"en-US-abc", "en-US-ABC", "", "", true, {1, 1, 1}, "abc", "", kNone},
      {"en-US-abc", "en-US-def", "", "abc", true, {1, 1, 1}, "abc", "def", kNone},
      {"english", "en_US", "", "", true, {0, 0, 0}, "", "", kAll},
      {"en-US-abc", "en_US", "", "", true, {1, 1, 1}, "abc", "", kNone},
      {"english", "en-US-abc", "", "", true, {0, 0, 0}, "", "abc", kPartial},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.own) + " / " + c.base + " / " + c.base_compatible;
    // HasLine searches what has been recorded so far, so lines of an earlier case would otherwise
    // satisfy a later one. The portal's list is emptied for the same reason.
    setting.tracer.ClearRecords();
    portal.Clear();
    Settings()->SetPartialFeaturesEnabled(c.partial_features);
    EXPECT_EQ(Initialize(c.own, c.base, c.own_compatible, c.base_compatible), 0) << name;
    EXPECT_EQ(Answers(), c.answers) << name;
    // The customizations are traced as parsed, so en-US-ABC shows as empty, while the
    // compatibility lists are traced just as they were passed.
    EXPECT_TRUE(setting.HasLine(700, Line(std::string("Vant customization: [") + c.vant +
                                          "], supported customization: [" + c.own_compatible +
                                          "]; Dru customization: [" + c.dru + "], supported customization: [" +
                                          c.base_compatible + "]")))
        << name;
    EXPECT_TRUE(setting.HasLine(700, Line(c.decision))) << name;
    // The services are offered exactly when sharing is permitted.
    EXPECT_EQ(portal.Sources(), c.answers[0] == 0 ? kEditionServices : std::vector<uint32_t>{}) << name;
  }
}

TEST_F(IntegrationPolicyTest, OnlyAFullTagCarriesACustomization) {
  struct Case {
    std::string localization;
    const char* customization;
  };
  // A customization counts only after a two-letter lowercase language, an optional four-letter
  // script and a region of two capitals or three digits, and it consists of lowercase letters and
  // digits. en-Latn-US-x9z gives x9z, while en-Latn-abc gives nothing because the region is
  // absent. An extra part, a trailing newline or an underscore voids the customization rather than
  // shortening it.
  const Case cases[] = {
      {"", ""},
      {"en", ""},
      {"en-US", ""},
      {"en-US-abc", "abc"},
      {"en-Latn-US-x9z", "x9z"},
      {"en-419-var", "var"},
      {"en-Latn", ""},
      {"en-Latn-abc", ""},
      {"en-US-", ""},
      {"en-US-Abc", ""},
      {"en-US-abc-def", ""},
      {"en-US-ab_c", ""},
      {"en-US-abc\n", ""},
      {std::string("en-US-ab\0c", 10), ""},
      {"EN-US-abc", ""},
      {"eng-US-abc", ""},
      {"en-USA-abc", ""},
      {"en-12-abc", ""},
      {"en-Abc-abc", ""},
      {"english", ""},
      {"en_US", ""},
  };
  for (const Case& c : cases) {
    // The length is passed explicitly so that the embedded zero reaches the parser. Were the text
    // cut there, en-US-ab would remain and wrongly give "ab" instead of nothing.
    const oru::string8_t text(c.localization.data(), static_cast<uint32_t>(c.localization.size()));
    EXPECT_STREQ(LocalizationCustomization(text).c_str(), c.customization) << c.localization;
  }
}

TEST_F(IntegrationPolicyTest, ServicesAreOfferedInOrderAndReplacedByANewList) {
  portal.SetAnswer(static_cast<oru::result_t>(0x80000040));  // a refusal does not end the offer
  ASSERT_EQ(Initialize("en-US", "en-US"), 0);
  EXPECT_EQ(portal.Sources(), kEditionServices);
  std::vector<std::string> offered;
  // Other lines are traced at the same level, so the offers are picked out by their text and then
  // compared in order.
  for (const std::string& line : setting.Lines(700)) {
    if (line.find("Add product with supported credentials") != std::string::npos) offered.push_back(line);
  }
  std::vector<std::string> expected;
  for (const uint32_t id : kEditionServices) {
    expected.push_back(Line("Add product with supported credentials, service = " + std::to_string(id)));
  }
  EXPECT_EQ(offered, expected);

  // A new list replaces the old one; a second decision offers it again.
  portal.Clear();
  Settings()->SetCredentialServices(Ids({27}));
  // Sources holds 27 just once after both calls, so handing over a list does not offer it by
  // itself; the decision does.
  ASSERT_EQ(Initialize("en-US", "en-US"), 0);
  EXPECT_EQ(portal.Sources(), std::vector<uint32_t>{27});
}

TEST_F(IntegrationPolicyTest, AQueryBeforeTheDecisionAnswersNotReadyAfterThirtySeconds) {
  struct Case {
    const char* name;
    // A pointer to an interface member, so one loop can run the three queries through the same
    // steps.
    oru::result_t (IVantIntegrationPolicy::*query)();
    int line;
  };
  const Case cases[] = {
      {"sharing", &IVantIntegrationPolicy::IsCredentialSharingSupported, 94},
      {"partial", &IVantIntegrationPolicy::IsPartialIntegrationSupported, 103},
      {"full", &IVantIntegrationPolicy::IsFullIntegrationSupported, 112},
  };
  for (const Case& c : cases) {
    // Leaves only this case's trace, since exactly one failure line is expected at the end.
    setting.tracer.ClearRecords();
    IVantIntegrationPolicy* policy = Policy();
    auto answer = OnThread([policy, &c] { return (policy->*c.query)(); });
    // Waits until the query is really blocked. Time advanced before that would not count towards
    // its wait, and the expected end at 30000 would be missed.
    clock.AwaitPendingWaits(1);
    clock.Advance(29999);
    // At 29999 milliseconds the query is still waiting; the next one completes the thirty seconds
    // and lets it go.
    EXPECT_EQ(clock.PendingWaits(), 1u) << c.name;
    clock.Advance(1);
    EXPECT_EQ(answer.get(), kNotReady) << c.name;
    EXPECT_EQ(setting.Lines(300), std::vector<std::string>{WaitFailedLine(c.line)}) << c.name;
  }
}

TEST_F(IntegrationPolicyTest, TheDecisionReleasesAWaitingQueryAtOnce) {
  IVantIntegrationPolicy* policy = Policy();
  auto answer = OnThread([policy] { return policy->IsPartialIntegrationSupported(); });
  // The decision below must find a query already waiting, otherwise the test would not show that
  // it wakes one.
  clock.AwaitPendingWaits(1);
  ASSERT_EQ(Initialize("en-US", "en-US-abc", "", "abc;def"), 0);
  // The clock is not advanced in this test, so the answer can only come from the decision and not
  // from a timeout.
  EXPECT_EQ(answer.get(), 0);
  EXPECT_TRUE(setting.Lines(300).empty());
  // Later queries do not wait.
  EXPECT_EQ(Answers(), (std::vector<oru::result_t>{1, 0, 1}));
  EXPECT_EQ(clock.PendingWaits(), 0u);
}

TEST_F(IntegrationPolicyTest, ConnectedBeforeTheDecisionOnlyTracesThatSharingIsProhibited) {
  std::vector<std::string> journal;
  ConnectedSink sink("sink", &journal);
  ASSERT_EQ(Subscription()->Subscribe(sink.AsSink()), 0);
  IVantIntegrationControl* control = Control();
  // Reporting the connection asks the sharing query first, as the failure line with number 94
  // shows, so it blocks like a query and needs its own thread.
  auto answer = OnThread([control] { return control->OnHbxConnected(); });
  clock.AwaitPendingWaits(1);
  clock.Advance(30000);
  // The timeout is traced and taken as sharing not permitted; the caller still gets success, and
  // no job is queued.
  EXPECT_EQ(answer.get(), 0);
  EXPECT_TRUE(setting.HasLine(300, WaitFailedLine(94)));
  EXPECT_TRUE(setting.HasLine(700, Line("Hbx credentials sharing permission prohibited")));
  EXPECT_EQ(pool.KeptCount(), 0u);
  EXPECT_TRUE(journal.empty());
  // The sink leaves the stack before the fixture releases the logic, so the list must give up its
  // pointer here.
  ASSERT_EQ(Subscription()->Unsubscribe(sink.AsSink()), 0);
}

// Follows two deliveries, one queued by the decision and one by a later report of the connection,
// with the list of subscribers changed in between by a sink.
TEST_F(IntegrationPolicyTest, SubscribersAreCalledOnTheAsynchronousJobs) {
  std::vector<std::string> journal;
  ConnectedSink first("first", &journal);
  ConnectedSink second("second", &journal);
  ConnectedSink third("third", &journal);
  ASSERT_EQ(Subscription()->Subscribe(first.AsSink()), 0);
  ASSERT_EQ(Subscription()->Subscribe(second.AsSink()), 0);
  // One reference is the test's and one is held by the subscription.
  EXPECT_EQ(first.RefCount(), 2u);

  // Sharing is permitted, so the decision itself queues a delivery without a call to
  // OnHbxConnected.
  ASSERT_EQ(Initialize("en-US", "en-US"), 0);
  EXPECT_TRUE(journal.empty()) << "never on the caller's thread";
  EXPECT_EQ(pool.KeptCount(), 1u);
  EXPECT_FALSE(setting.HasLine(700, Line("Notify about hbx connected")));

  // The delivery keeps its snapshot while sinks change the list.
  first.during = [&] {
    // While first is being called, second leaves the list and third joins it. The running delivery
    // still reaches second and not third; the next one does the opposite.
    Subscription()->Unsubscribe(second.AsSink());
    Subscription()->Subscribe(third.AsSink());
  };
  pool.RunAll();
  EXPECT_EQ(journal, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(setting.HasLine(700, Line("Notify about hbx connected")));
  // Left in place, the hook would subscribe third once more during the next delivery, and the
  // final count of one reference would not be reached.
  first.during = nullptr;

  // The connection reported later, through the control interface.
  journal.clear();
  ASSERT_EQ(Control()->OnHbxConnected(), 0);
  EXPECT_TRUE(journal.empty());
  pool.RunAll();
  EXPECT_EQ(journal, (std::vector<std::string>{"first", "third"}));

  // The second sink was already removed from within the callback, so removing it again reports
  // that it is not there.
  EXPECT_EQ(Subscription()->Unsubscribe(second.AsSink()), static_cast<oru::result_t>(0x8000004C));
  EXPECT_EQ(Subscription()->Subscribe(nullptr), static_cast<oru::result_t>(0x80000046));
  ASSERT_EQ(Subscription()->Unsubscribe(first.AsSink()), 0);
  ASSERT_EQ(Subscription()->Unsubscribe(third.AsSink()), 0);
  // Back to one reference each, so the logic keeps no pointer to sinks that are about to leave the
  // stack.
  EXPECT_EQ(first.RefCount(), 1u);
  EXPECT_EQ(second.RefCount(), 1u);
  EXPECT_EQ(third.RefCount(), 1u);
}

TEST_F(IntegrationPolicyTest, WithoutSharingNobodyIsToldOfTheConnection) {
  std::vector<std::string> journal;
  ConnectedSink sink("sink", &journal);
  ASSERT_EQ(Subscription()->Subscribe(sink.AsSink()), 0);
  ASSERT_EQ(Initialize("en-US-abc", "en-US"), 0);
  ASSERT_EQ(Control()->OnHbxConnected(), 0);
  // One line comes from the decision and one from the reported connection; neither queues a job.
  EXPECT_EQ(setting.CountLine(Line("Hbx credentials sharing permission prohibited")), 2u);
  EXPECT_EQ(pool.KeptCount(), 0u);
  EXPECT_TRUE(portal.Sources().empty());
  // The decision was already made, so no wait ran out and nothing was traced at the failure level.
  EXPECT_TRUE(setting.Lines(300).empty());

  // A later decision overwrites the flags.
  ASSERT_EQ(Initialize("en-US-abc", "en-US-abc"), 0);
  EXPECT_EQ(Answers(), (std::vector<oru::result_t>{0, 0, 0}));
  // Runs the job queued by the second decision. The sink hears of it once, as the earlier refusal
  // left nothing behind to deliver.
  pool.RunAll();
  EXPECT_EQ(journal, std::vector<std::string>{"sink"});
  ASSERT_EQ(Subscription()->Unsubscribe(sink.AsSink()), 0);
}

TEST_F(IntegrationPolicyTest, AJobQueuedBeforeTheLogicGoesDoesNothing) {
  std::vector<std::string> journal;
  ConnectedSink sink("sink", &journal);
  ASSERT_EQ(Subscription()->Subscribe(sink.AsSink()), 0);
  ASSERT_EQ(Initialize("en-US", "en-US"), 0);
  ASSERT_EQ(pool.KeptCount(), 1u);
  // The queued job does not keep the logic alive: this release destroys it, as the sink's count
  // falling back to one shows. The job then has to notice that its logic is gone.
  logic->Release();
  logic = nullptr;
  EXPECT_EQ(sink.RefCount(), 1u) << "the list went with the logic";
  pool.RunAll();
  EXPECT_TRUE(journal.empty());
  logic = new VantIntegrationPolicy(setting.context);  // for the fixture's release
}

// ---- In the business-logic core, configured by the edition ----------------

constexpr oru::clsid_t kPortalClass = 0x9D37EA75;

// Places the real policy's registration among scripted logics that supply what the core and the
// policy ask for. The edition tables are set before a test makes the core, and are withdrawn after
// the core is gone.
class IntegrationPolicyInCoreTest : public ::testing::Test {
 protected:
  IntegrationPolicyInCoreTest() {
    using product_platform::test::CreateScriptedLogic;
    using product_platform::test::Scripted;
    using product_platform::test::ScriptedCall;
    using product_platform::test::ScriptedSpec;
    using product_platform::test::SetScriptedLogic;
    // The journal is shared by scripted logics across tests, so calls of an earlier test are
    // cleared first.
    product_platform::test::ScriptedJournal::Clear();
    // What the core itself asks for, and the portal client.
    Add(0xA95147E1, &CreateScriptedLogic<0xA95147E1>, {IProductSyncData::iid});
    Add(0x1E08E1D0, &CreateScriptedLogic<0x1E08E1D0>, {IProductLifeCycle::iid, IProductLifeCycleState::iid});
    Add(0x3C33001C, &CreateScriptedLogic<0x3C33001C>, {ITmEvents::iid});
    Add(kPortalClass, &CreateScriptedLogic<kPortalClass>, {IHbxInterproductSettings::iid});
    SetScriptedLogic(0xA95147E1, ScriptedSpec{{Scripted<IProductSyncData>(8)}});
    SetScriptedLogic(0x1E08E1D0, ScriptedSpec{{Scripted<IProductLifeCycle>(7), Scripted<IProductLifeCycleState>(7)}});
    SetScriptedLogic(0x3C33001C, ScriptedSpec{{Scripted<ITmEvents>(8)}});
    ScriptedSpec portal{{Scripted<IHbxInterproductSettings>(7)}};
    // Handles slot 3, the call that offers a service, and stores its first argument as text, so
    // the journal can be compared with the edition's ids.
    portal.Handle(IHbxInterproductSettings::iid, 3, [](ScriptedCall& call) {
      call.text = std::to_string(static_cast<uint32_t>(call.args[0]));
      return uintptr_t{0};
    });
    SetScriptedLogic(kPortalClass, std::move(portal));
    m_ordinary.push_back(&kVantIntegrationPolicyRegistration);
    // Built after the last Add, when the list of records is complete.
    m_tables = RegistrationTables{m_ordinary, {}};
    SetEditionTables(&m_tables);
  }
  ~IntegrationPolicyInCoreTest() override {
    // A test may have ended before a core was made. When there is one, it is stopped and destroyed
    // before the tables and scripts it was created from are taken away.
    if (hosts.core != nullptr) {
      hosts.Stop();
      hosts.DestroyCore();
    }
    SetEditionTables(nullptr);
    product_platform::test::ClearScriptedLogics();
  }

  // Makes a record whose one interface list is the exclusive one, ended with the zero that readers
  // of such lists stop at. The record points into m_lists and m_ordinary points into m_records, so
  // those elements must not move.
  void Add(oru::clsid_t clsid, product_platform::LogicCreator creator, std::vector<uint32_t> exclusive) {
    exclusive.push_back(0);
    m_lists.push_back(std::move(exclusive));
    m_records.push_back(LogicRegistration{clsid, nullptr, nullptr, m_lists.back().data(), nullptr, nullptr, nullptr,
                                          nullptr, creator, nullptr});
    m_ordinary.push_back(&m_records.back());
  }
  // Dereferences the host's core, so it may be used only once MakeCore has succeeded.
  BlCore& Core() { return *BlCore::FromHead(static_cast<belvok::FrameworkObjectHead*>(hosts.core)); }

  product_platform::test::CoreHosts hosts;
  // A deque keeps its elements in place when it grows at the end, so pointers taken in Add stay
  // valid while more records are added.
  std::deque<std::vector<uint32_t>> m_lists;
  std::deque<LogicRegistration> m_records;
  std::vector<const LogicRegistration*> m_ordinary;
  RegistrationTables m_tables;
};

TEST_F(IntegrationPolicyInCoreTest, TheEditionsServicesReachThePortalClientInOrder) {
  ASSERT_NE(hosts.MakeCore(), nullptr);
  ASSERT_EQ(hosts.Start(), 0);
  void* raw = nullptr;
  // The policy is created by the core here, and this test sets neither its services nor its
  // partial features: both reach it from the edition.
  Core().GetLogicInterface(IVantIntegrationControl::iid, &raw);
  ASSERT_NE(raw, nullptr);
  oru::objptr_t<IVantIntegrationControl> control(static_cast<IVantIntegrationControl*>(raw));
  // The base list "abc;def" rules out sharing but keeps partial integration, so the portal client
  // must not be called yet.
  ASSERT_EQ(control->InitializeIntegration(oru::string8_t("en-US"), oru::string8_t("en-US-abc"), oru::string8_t(""),
                                           oru::string8_t("abc;def")),
            0);
  EXPECT_TRUE(product_platform::test::ScriptedJournal::Calls(kPortalClass).empty()) << "sharing is not permitted";

  // Partial integration, from the edition's partial features.
  raw = nullptr;
  ASSERT_EQ(control->QueryInterface(IVantIntegrationPolicy::iid, &raw), 0);
  oru::objptr_t<IVantIntegrationPolicy> policy(static_cast<IVantIntegrationPolicy*>(raw));
  EXPECT_EQ(policy->IsPartialIntegrationSupported(), 0);

  // The same tags with an empty base list permit sharing, and now the edition's services are
  // offered.
  ASSERT_EQ(control->InitializeIntegration(oru::string8_t("en-US"), oru::string8_t("en-US-abc"), oru::string8_t(""),
                                           oru::string8_t("")),
            0);
  std::vector<std::string> offered;
  for (const auto& call : product_platform::test::ScriptedJournal::Calls(kPortalClass)) {
    EXPECT_EQ(call.iid, IHbxInterproductSettings::iid);
    EXPECT_EQ(call.slot, 3u);
    offered.push_back(call.text);
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"2", "1", "17", "27", "29"}));
}

}  // namespace
}  // namespace bl_lib
