/*
 * Checks the DnxInfoProvider logic, which counts suspend requests, passes on changes of the Dnx
 * agreement, reads an update target from the environment and fills in a client configuration. The
 * fixture puts fake services into the locator and the core, then makes the logic through its
 * registration record. Input arrives by two routes: direct calls on the logic, and events sent
 * through the bus or the acceptance fact dispatcher. Results are read from return codes, listener
 * logs, traced lines and counters in the doubles.
 */
#include "statistics/dnx_info_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agreements/acceptance_fact_changed_event_dispatcher.h"
#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/fake_agreements.h"
#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/scripted_agreements_manager.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"

namespace dnx {
namespace {

using licensing::agreements::AcceptanceFact;
using product_platform::FireEvent;

constexpr const char* kPrefix = "bl\t[DnxInfoProvider]\t";

// Several listeners write to one log, so the log shows the order between them as well as what each
// heard. The vector belongs to the test and has to outlive the listener. DeleteThis is empty
// because the object lives on the test's stack and must not be freed when a reference is released.
class AcceptanceListener final : public oru::UncountedObjectImpl<IDnxAcceptanceEvents> {
 public:
  AcceptanceListener(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
  oru::result_t OnDnxAcceptanceChanged(bool accepted) override {
    m_log->push_back(m_name + (accepted ? ":yes" : ":no"));
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}

 private:
  std::string m_name;
  std::vector<std::string>* m_log;
};

// Counts reads of the version text so that a test can prove it is fetched once. The counter is
// atomic because two threads may reach the logic at the same time.
class HotfixDouble final : public oru::UncountedObjectImpl<IProductHotfix> {
 public:
  oru::result_t GetHotfixVersion(oru::string16_t& version) override {
    ++reads;
    // Long enough for a racing reader to come in while the text is written.
    std::this_thread::yield();
    version = oru::string16_t(u"21.3.10.391.b");
    return oru::sOk;
  }
  bool IsServiceUsingLatestBinaries() override { return false; }
  oru::result_t GetHotfixNumber(oru::string16_t& number) override {
    number = oru::string16_t(u"b");
    return oru::sOk;
  }
  std::atomic<int> reads{0};

 protected:
  void DeleteThis() override {}
};

class DnxInfoProviderTest : public ::testing::Test {
 protected:
  // Services are registered before the creator runs, so the logic can subscribe and look them up
  // while it is being set up. The hotfix double goes to the core and not to the locator, because
  // the test counts lookups made there.
  DnxInfoProviderTest() {
    setting.locator.Provide(agreements::IAgreementsService::iid, &agreements);
    setting.locator.Provide(licensing::agreements::IAgreementsManager::iid, &manager);
    oru::CreateLocatorObject(&setting.locator, &facts);
    setting.locator.Provide(licensing::agreements::IAgreementChangedEventsSubscription::iid,
                            static_cast<licensing::agreements::IAgreementChangedEventsSubscription*>(facts));
    setting.core.Provide(IProductHotfix::iid, &hotfix);
    product_platform::ILogic* made = nullptr;
    kDnxInfoProviderRegistration.creator(&made, setting.context);
    logic.attach(static_cast<DnxInfoProvider*>(made));
  }
  // The logic goes first, while the dispatcher it listens to still exists. The Release then gives
  // back the fixture's own reference to facts, a raw pointer that nothing else frees.
  ~DnxInfoProviderTest() override {
    logic.reset();
    if (facts != nullptr) facts->Release();
  }

  // Push takes a half-open range, here a single fact. The tests look at the log straight
  // afterwards, so they rely on delivery being finished when Dispatch returns.
  void Fact(const char* id, bool accepted) {
    AcceptanceFact fact;
    fact.agreementId = oru::string8_t(id);
    fact.accepted = accepted;
    facts->Push(&fact, &fact + 1);
    facts->Dispatch();
  }
  // The name travels as a begin and end pointer, so its length comes from the range and not from a
  // terminator. The local copy keeps the text alive for the length of the call.
  oru::result_t Configure(const char16_t* name, const oru::anydescrptr_holder_t<>& holder) {
    const std::u16string text(name);
    return FireEvent(bus[IServiceConfigurationCustomizeEvents::iid],
                     &IServiceConfigurationCustomizeEvents::OnServiceConfiguration, text.data(),
                     text.data() + text.size(), &holder);
  }
  bool Traced(uint32_t level, const std::string& text) const { return setting.HasLine(level, kPrefix + text); }

  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{
      setting.locator, {IServiceConfigurationCustomizeEvents::iid, bl_lib::IProductGoingToStopEvents::iid}};
  oru::test::FakeAgreements agreements;
  oru::test::ScriptedAgreementsManager manager;
  licensing::agreements::AcceptanceFactChangedEventDispatcher* facts = nullptr;
  HotfixDouble hotfix;
  oru::objptr_t<DnxInfoProvider> logic;
};

TEST_F(DnxInfoProviderTest, TheRegistrationAndItsInterfaces) {
  const auto& r = kDnxInfoProviderRegistration;
  EXPECT_EQ(r.clsid, 0xDC8B875Au);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xE2E06DE0, 0xE62FBC51}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.exclusiveInterfaces), bl_test::Ids{0xE1A868BB}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces),
                                  bl_test::Ids{0xDD58002D, 0x26248558, 0xE6358E60, 0x5ABE561A}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.receivedEvents), bl_test::Ids{0xFFCC79A5}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0x5716C89F, 0x3483E482}));
  EXPECT_EQ(r.displayName, nullptr);
  EXPECT_EQ(bus.Sinks(IServiceConfigurationCustomizeEvents::iid), 1u);
  EXPECT_EQ(bus.Sinks(bl_lib::IProductGoingToStopEvents::iid), 1u);
  // The last id stands in the exclusive list and not among the published ones checked above, yet
  // it must be answered too. The Release balances the reference that a successful query adds.
  for (const uint32_t iid : {0xDD58002Du, 0x26248558u, 0xE6358E60u, 0x5ABE561Au, 0xE1A868BBu}) {
    void* out = nullptr;
    EXPECT_EQ(logic->QueryInterface(iid, &out), 0) << std::hex << iid;
    EXPECT_NE(out, nullptr);
    if (out != nullptr) static_cast<oru::IObject*>(out)->Release();
  }
  // Starting from a non-null pointer proves that a refused query clears its output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_LT(logic->QueryInterface(0x12345678, &out), 0);
  EXPECT_EQ(out, nullptr);
}

// The count decides, and any value other than zero means suspended. Two suspends and one resume
// leave 1, still suspended; the next resume gives 0, and one more gives -1, which is suspended
// again.
TEST_F(DnxInfoProviderTest, SuspensionsAreCountedNotFlagged) {
  EXPECT_FALSE(logic->IsSuspended());
  logic->SuspendBackgroundActivity();
  logic->SuspendBackgroundActivity();
  logic->ResumeBackgroundActivity();
  EXPECT_TRUE(logic->IsSuspended());
  EXPECT_TRUE(Traced(700, "Requested to suspend DNX background activity (2 suspend requests total)"));
  EXPECT_TRUE(Traced(700,
                     "Requested to resume DNX background activity (1 suspend requests total); DNX background "
                     "activity is currently suspended"));
  logic->ResumeBackgroundActivity();
  EXPECT_FALSE(logic->IsSuspended());
  EXPECT_TRUE(Traced(700,
                     "Requested to resume DNX background activity (0 suspend requests total); DNX background "
                     "activity is currently resumed"));
  // Not clamped: a resume alone goes below zero and counts as suspended.
  logic->ResumeBackgroundActivity();
  EXPECT_TRUE(logic->IsSuspended());
  EXPECT_TRUE(Traced(700,
                     "Requested to resume DNX background activity (-1 suspend requests total); DNX background "
                     "activity is currently suspended"));
  // Raises the count from -1 to 0, so an unmatched resume is made good by one later suspend.
  logic->SuspendBackgroundActivity();
  EXPECT_FALSE(logic->IsSuspended());
}

TEST_F(DnxInfoProviderTest, OnlyDnxFactsReachTheSubscribersInOrder) {
  std::vector<std::string> log;
  AcceptanceListener first("first", &log);
  AcceptanceListener second("second", &log);
  EXPECT_EQ(logic->Subscribe(&first), 0);
  EXPECT_EQ(logic->Subscribe(&second), 0);
  // The agreement id is compared with its case, so "dnx" is ignored just like "Eula". Two of the
  // four facts get through, and each reaches both listeners in the order they subscribed.
  Fact("Dnx", true);
  Fact("dnx", false);
  Fact("Eula", true);
  Fact("Dnx", false);
  EXPECT_EQ(log, (std::vector<std::string>{"first:yes", "second:yes", "first:no", "second:no"}));

  EXPECT_EQ(logic->Unsubscribe(&first), 0);
  // A listener that is no longer in the list is reported with a not-found code, so a repeated
  // Unsubscribe is noticed but harmless.
  EXPECT_EQ(logic->Unsubscribe(&first), static_cast<oru::result_t>(0x8000004C));
  log.clear();
  // Stopping ends the logic's own subscription to the facts. The second listener is still
  // registered here, so an empty log means the fact no longer arrives at the logic, and the
  // listener can still be removed afterwards.
  FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  EXPECT_FALSE(logic->IsSubscribed(0xFFCC79A5));
  Fact("Dnx", true);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(logic->Unsubscribe(&second), 0);
}

TEST_F(DnxInfoProviderTest, TheUpdateTargetComesFromTheEnvironment) {
  const struct {
    const char16_t* value;  // null: unset
    uint32_t target;
    oru::result_t result;
  } cases[] = {
      {nullptr, 0, static_cast<oru::result_t>(0x8000004B)},
      {u"0", 0, static_cast<oru::result_t>(0x8000004B)},
      {u"7", 7, 0},
  };
  for (const auto& c : cases) {
    if (c.value != nullptr) environment.SetVariable(u"UpdateTarget", c.value);
    // The 99 shows that the output is written on failure too, where it must become 0.
    uint32_t target = 99;
    EXPECT_EQ(logic->GetUpdateTarget(&target), c.result);
    EXPECT_EQ(target, c.target);
  }
  EXPECT_EQ(logic->Reserved3(), static_cast<oru::result_t>(0x80000043));
  EXPECT_EQ(logic->Reserved4(), static_cast<oru::result_t>(0x80000043));
}

TEST_F(DnxInfoProviderTest, TheClientConfigurationGetsTheHotfixTextReadOnce) {
  DnxClientConfiguration first;
  DnxClientConfiguration second;
  const oru::anydescrptr_holder_t<> first_holder(&first, &kDnxClientConfigurationDescriptor, nullptr);
  const oru::anydescrptr_holder_t<> second_holder(&second, &kDnxClientConfigurationDescriptor, nullptr);
  // Two threads ask for the text at once. Whichever comes second has to wait for the first or use
  // its finished result, since both structures must end up with the whole string from one read and
  // one lookup.
  std::thread other([&] { Configure(u"DNX-client", first_holder); });
  Configure(u"DNX-client", second_holder);
  // The join has to come before the checks: it ends the other thread's write to first and keeps
  // the holder it refers to alive until then.
  other.join();
  EXPECT_EQ(first.productHotfix.view(), u"21.3.10.391.b");
  EXPECT_EQ(second.productHotfix.view(), u"21.3.10.391.b");
  EXPECT_EQ(hotfix.reads.load(), 1);
  EXPECT_EQ(setting.core.Lookups(IProductHotfix::iid), 1u);
}

TEST_F(DnxInfoProviderTest, OtherServicesAndStructuresAreLeftAlone) {
  // Another structure of the right size and shape, under another serid.
  static constexpr oru::SerObjDescriptor kOther{0x11111111, "Other",
                                                static_cast<uint32_t>(sizeof(DnxClientConfiguration)),
                                                kDnxClientConfigurationFields,
                                                &oru::SerObjDescriptorImpl<DnxClientConfiguration>::kOperations};
  DnxClientConfiguration configuration;
  const oru::anydescrptr_holder_t<> right(&configuration, &kDnxClientConfigurationDescriptor, nullptr);
  const oru::anydescrptr_holder_t<> wrong(&configuration, &kOther, nullptr);
  // Each call breaks one condition at a time: the right name with a foreign serid, a name one
  // character too long, which a prefix comparison would let through, and an unrelated name.
  Configure(u"DNX-client", wrong);
  Configure(u"DNX-clients", right);
  Configure(u"VpnClient", right);
  EXPECT_TRUE(configuration.productHotfix.empty());
  // The text is not even fetched for a call that does not match.
  EXPECT_EQ(hotfix.reads.load(), 0);
}

TEST_F(DnxInfoProviderTest, ParticipationIsTheDnxAcceptance) {
  EXPECT_EQ(logic->SetParticipant(true), 0);
  ASSERT_EQ(manager.Registered().size(), 1u);
  EXPECT_EQ(manager.Registered()[0].agreementId.view(), "Dnx");
  EXPECT_TRUE(manager.Registered()[0].accepted);
  EXPECT_TRUE(Traced(700, "DNX participant is enabled by settings"));
  EXPECT_EQ(logic->SetParticipant(false), 0);
  EXPECT_TRUE(Traced(700, "DNX participant is disabled by settings"));

  const oru::result_t failure = static_cast<oru::result_t>(0x80000055);
  // The scripted failure has to come back from SetParticipant as it is, with the failing
  // expression traced.
  manager.Fail(oru::test::ScriptedAgreementsManager::kRegister, failure);
  EXPECT_EQ(logic->SetParticipant(true), failure);
  bool found = false;
  for (const std::string& line : setting.Lines(300)) {
    // The three fragments must stand in the same traced line; spread over several lines they do
    // not count.
    found = found || (line.find("dnx_info_provider") != std::string::npos && line.find("76") != std::string::npos &&
                      line.find("SetDnxAccepted(GetServiceLocator(), isParticipant)") != std::string::npos);
  }
  EXPECT_TRUE(found);
  // The two successful calls are the ones registered, and the failed one adds nothing.
  EXPECT_EQ(manager.Registered().size(), 2u);

  // An answer of 0 means accepted and 1 means not accepted, so the method reports the opposite of
  // what a plain flag would suggest.
  agreements.SetAnswer("Dnx", 0);
  EXPECT_FALSE(logic->IsNotAccepted());
  agreements.SetAnswer("Dnx", 1);
  EXPECT_TRUE(logic->IsNotAccepted());
}

}  // namespace
}  // namespace dnx
