/*
 * Drives the agreements manager through its interfaces and checks its answers, its stored data,
 * its events and its trace lines. The fixture's manager has no settings until a test calls Init,
 * and before that it refuses registrations. A registration changes a table entry, stores the
 * decisions with a history record and sends an event to the sink through the dispatcher. The
 * statistics tests then offer that history to a checker double and look at which records stay.
 * Helpers turn tables into text, so one comparison covers order, version, state and date.
 */
#include "agreements/agreements_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agreements/history_additional_info_provider.h"
#include "agreements/persistent_records.h"
#include "doubles/agreements_fixture.h"
#include "runtime/result.h"

namespace licensing::agreements {
namespace {

using oru::test::AgreementsFixture;

// 2021-01-01T00:00:00.123Z
constexpr uint64_t kTime = 132539328001230000ull;
// The same moment as kTime, which counts steps of 100 nanoseconds from 1601: 13253932800 seconds
// times 10000000, plus 1230000 for the .123, gives 132539328001230000.
constexpr const char* kTimeText = "2021-01-01T00:00:00.123Z";
constexpr oru::result_t kNotFound = oru::MakeResult(0x8000004C);
constexpr oru::result_t kInvalidArgument = oru::MakeResult(0x80000046);
constexpr oru::result_t kUnspecified = oru::MakeResult(0x8000004B);

// The kind is explicit unless given, so auxiliary entries have to name theirs.
AgreementDefinition Def(const char* id, const char* version, const char* kind = "explicit") {
  return AgreementDefinition{oru::string8_t(id), oru::string8_t(version), oru::string8_t(kind)};
}

// With the default empty version a fact names an agreement by id alone, and the manager resolves
// it to the explicit entry of that id. With a version it can also reach an auxiliary entry.
AcceptanceFact Fact(const char* id, uint64_t date, bool accepted, const char* version = "") {
  AcceptanceFact fact;
  fact.agreementId = id;
  fact.factModiticationDate = date;
  fact.accepted = accepted;
  fact.version = version;
  return fact;
}

// Explicit Eula "1" and Dnx "1", auxiliary Eula "2" and Extra "1".
AgreementsManagerSettings TwoEulas() {
  // Eula stands in both lists, so a lookup by id and one by id and version can give different
  // entries. Extra is auxiliary only, so a bare id does not find it. The send count of 1 lets a
  // history record go after one successful send.
  AgreementsManagerSettings settings;
  settings.explicitAgreements.push_back(Def("Eula", "1"));
  settings.explicitAgreements.push_back(Def("Dnx", "1"));
  settings.auxiliaryAgreements.push_back(Def("Eula", "2", "auxiliary"));
  settings.auxiliaryAgreements.push_back(Def("Extra", "1", "auxiliary"));
  settings.statisticsSendCount = 1;
  return settings;
}

std::string Text(const oru::string8_t& s) { return std::string(s.c_str(), s.size()); }

std::vector<std::string> Defs(const oru::types::vector_t<AgreementDefinition>& defs) {
  std::vector<std::string> texts;
  for (const auto& d : defs) texts.push_back(Text(d.id) + "/" + Text(d.version) + "/" + Text(d.kind));
  return texts;
}

// Writes an entry as id/version=state@date, where state 0 is undecided, 1 accepted and 2 rejected.
// "Eula/2=1@11" is thus Eula version 2, accepted at time 11. The order is the manager's own, so
// comparisons check it too.
std::vector<std::string> States(IAgreementsManager* manager) {
  oru::types::vector_t<AcceptanceFactInfo> infos;
  EXPECT_EQ(manager->GetAllAcceptanceFactInfos(&infos), 0);
  std::vector<std::string> texts;
  for (const auto& i : infos) {
    texts.push_back(Text(i.id) + "/" + Text(i.version) + "=" + std::to_string(i.state) + "@" +
                    std::to_string(i.modificationDate));
  }
  return texts;
}

class AgreementsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = host.MakeManager();
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when the ASSERT in SetUp fails, and then there is no manager to release.
    if (manager != nullptr) manager->Release();
  }
  IAgreementsManager* main() { return manager; }

  AgreementsFixture host;
  AgreementsManager* manager = nullptr;
};

TEST_F(AgreementsManagerTest, AnswersItsInterfacesAndNothingElse) {
  for (const oru::iid_t iid : {0u, 0x6FB48615u, 0x869F8511u, 0x599793EBu, 0x9CF7B244u, 0xEAE8FA8Au, 0xE844274Fu,
                               0xFE47376Cu, 0xBC641AADu, 0xAD548409u, 0x11875CA6u}) {
    // Made anew in each round, so the reference gained by the query is given back before the next
    // one.
    oru::objptr_t<oru::IObject> answered;
    EXPECT_EQ(manager->QueryInterface(iid, answered.put_void()), 0) << std::hex << iid;
  }
  void* out = &out;
  // The change dispatcher answers this id for its subscription interface; the manager does not.
  // The output starts as non-null, so the check after it shows that a refusal clears it.
  EXPECT_EQ(manager->QueryInterface(0xF501F231, &out), oru::MakeResult(0x80000001));
  EXPECT_EQ(out, nullptr);
  oru::objptr_t<ISettingsReset> reset;
  ASSERT_EQ(manager->QueryInterface(ISettingsReset::iid, reset.put_void()), 0);
  EXPECT_EQ(reset->Reserved4(), oru::MakeResult(0x80000043));
}

TEST_F(AgreementsManagerTest, BeforeInitNothingIsFoundAndNothingRegisters) {
  AcceptanceFact out;
  EXPECT_EQ(main()->GetAcceptanceFact(oru::string8_t("Eula"), &out), kNotFound);
  EXPECT_EQ(main()->GetAcceptanceFactInfo(Def("Eula", "1"), &out), kNotFound);
  // The table is empty before Init, so even a well-formed fact names an unknown agreement and gets
  // the answer for a bad argument, not the one for a failed lookup.
  EXPECT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), kInvalidArgument);
  EXPECT_TRUE(host.sink.Facts().empty());
}

TEST_F(AgreementsManagerTest, TheTableListsExplicitAndAuxiliaryAgreementsApart) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  oru::types::vector_t<AgreementDefinition> defs;
  ASSERT_EQ(main()->GetAgreements(&defs), 0);
  // The settings name Eula first, yet Dnx comes out first: the list follows the ids, not the order
  // in the settings.
  EXPECT_EQ(Defs(defs), (std::vector<std::string>{"Dnx/1/explicit", "Eula/1/explicit"}));
  ASSERT_EQ(main()->GetAuxiliaryAgreements(&defs), 0);
  EXPECT_EQ(Defs(defs), (std::vector<std::string>{"Eula/2/auxiliary", "Extra/1/auxiliary"}));
  EXPECT_EQ(States(main()), (std::vector<std::string>{"Dnx/1=0@0", "Eula/1=0@0", "Eula/2=0@0", "Extra/1=0@0"}));
  EXPECT_EQ(host.LinesWith("Constructing AgreementManager").size(), 1u);
  EXPECT_EQ(host.LinesWith("Ferrowind Delivery 30.587.0.1060").size(), 1u);
  // The settings are shown as JSON, by the host's field names.
  const auto shown = host.LinesWith("Settings = \n{\"explicitAgreements\":[{\"id\":\"Eula\",\"version\":\"1\"");
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(AgreementsManagerTest, ARegistrationAcceptsTheExplicitEntryAndIsTracedWithItsDate) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  // Drops the lines written by Init, so the counts below see only the registration and the lookup.
  host.tracer.ClearRecords();
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), 0);
  AcceptanceFact out;
  ASSERT_EQ(main()->GetAcceptanceFact(oru::string8_t("Eula"), &out), 0);
  EXPECT_EQ(Text(out.agreementId), "Eula");
  EXPECT_EQ(Text(out.version), "1");
  EXPECT_TRUE(out.accepted);
  EXPECT_EQ(out.factModiticationDate, kTime);
  EXPECT_EQ(host.LinesWith(std::string("Agreement Eula(1) is accepted, modification date = ") + kTimeText).size(), 1u);
  EXPECT_EQ(host.LinesWith("Registering 1 acceptance fact(s)").size(), 1u);
  // The parentheses show the version as the caller gave it, here empty, although the entry it
  // resolves to has version "1".
  EXPECT_EQ(host.LinesWith("Registering acceptance fact for Eula(), state = accepted").size(), 1u);
  // Every trace line of the manager carries its prefix.
  for (const auto& line : host.LinesWith("Registering"))
    EXPECT_EQ(line.rfind("agr_mgr\t[agreements_manager.cpp:", 0), 0u);

  // The auxiliary entry of the same id has to stay undecided after a fact without a version.
  ASSERT_EQ(main()->GetAcceptanceFactInfo(Def("Eula", "2"), &out), 0);
  EXPECT_EQ(Text(out.version), "2");
  EXPECT_FALSE(out.accepted);
  EXPECT_EQ(out.factModiticationDate, 0u);
  EXPECT_EQ(host.sink.Facts(), (std::vector<std::string>{"Eula=1"}));
}

TEST_F(AgreementsManagerTest, LookupsThatFindNothingAnswerNotFoundAndLeaveTheOutputAlone) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  // Filled with recognizable values, so a failed lookup that wrote to its output would show in the
  // last check.
  AcceptanceFact out = Fact("kept", 5, true);
  // A lookup by id alone looks at explicit agreements only, so the auxiliary Extra is not found
  // although the table has it.
  EXPECT_EQ(main()->GetAcceptanceFact(oru::string8_t("Extra"), &out), kNotFound);
  EXPECT_EQ(host.LinesWith("Agreement Extra() was not found").size(), 1u);
  // Here an empty version is no wildcard: id and version must both match an entry.
  EXPECT_EQ(main()->GetAcceptanceFactInfo(Def("Eula", ""), &out), kNotFound);
  EXPECT_EQ(main()->GetAcceptanceFactInfo(Def("Eula", "3"), &out), kNotFound);
  EXPECT_EQ(host.LinesWith("Agreement Eula(3) was not found").size(), 1u);
  EXPECT_EQ(Text(out.agreementId), "kept");
}

TEST_F(AgreementsManagerTest, FactsResolveByVersionWhenTheyHaveOne) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  // The rows build on each other, since one manager takes all three facts. Row two still shows
  // "Eula/1=2@10" from row one while only Eula "2" changes to 1@11.
  const struct {
    AcceptanceFact fact;
    std::vector<std::string> states;
  } cases[] = {
      {Fact("Eula", 10, false), {"Dnx/1=0@0", "Eula/1=2@10", "Eula/2=0@0", "Extra/1=0@0"}},
      {Fact("Eula", 11, true, "2"), {"Dnx/1=0@0", "Eula/1=2@10", "Eula/2=1@11", "Extra/1=0@0"}},
      {Fact("Extra", 12, true, "1"), {"Dnx/1=0@0", "Eula/1=2@10", "Eula/2=1@11", "Extra/1=1@12"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(main()->RegisterAcceptanceFact(c.fact), 0);
    EXPECT_EQ(States(main()), c.states);
  }
  // One line for each of the three States calls, as Eula "1" is rejected in all of them. The
  // registrations write no such line, so the count would change if they did.
  EXPECT_EQ(host.LinesWith("Agreement Eula(1) is rejected, modification date = ").size(), 3u);
  // An id known only as auxiliary, without version, is unknown.
  EXPECT_EQ(main()->RegisterAcceptanceFact(Fact("Extra", 13, false)), kInvalidArgument);
}

TEST_F(AgreementsManagerTest, ABatchWithAnUnknownAgreementChangesStoresAndPushesNothing) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Dnx", 5, true)), 0);
  const auto before = States(main());
  const auto journal = host.storage.Journal().size();
  oru::types::vector_t<AcceptanceFact> batch;
  batch.push_back(Fact("Eula", kTime, true));
  batch.push_back(Fact("Eula", kTime, false));
  // The unknown fact comes last, behind two valid ones, so a manager that applied facts one by one
  // would already have changed Eula when it met this one.
  batch.push_back(Fact("Nope", kTime, true));
  EXPECT_EQ(main()->RegisterAcceptanceFacts(batch), kInvalidArgument);
  EXPECT_EQ(States(main()), before);
  // An unchanged journal shows that the refused batch did not reach the storage at all, not merely
  // that it was undone there.
  EXPECT_EQ(host.storage.Journal().size(), journal);
  EXPECT_EQ(host.sink.Facts(), (std::vector<std::string>{"Dnx=1"}));
  EXPECT_EQ(host.LinesWith("Unknown agreement: Nope()").size(), 1u);
  // An empty batch does nothing at all.
  EXPECT_EQ(main()->RegisterAcceptanceFacts(oru::types::vector_t<AcceptanceFact>()), 0);
  EXPECT_EQ(host.storage.Journal().size(), journal);
}

TEST_F(AgreementsManagerTest, EveryFactOfABatchIsPushedAndALaterOneOfTheSameEntryWins) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  oru::types::vector_t<AcceptanceFact> batch;
  batch.push_back(Fact("Eula", 1, true));
  batch.push_back(Fact("Eula", 2, false));
  ASSERT_EQ(main()->RegisterAcceptanceFacts(batch), 0);
  // Index 1 is Eula "1". Both facts of the batch aim at it, and the second leaves state 2 with
  // date 2. The sink still gets both events, in batch order.
  EXPECT_EQ(States(main())[1], "Eula/1=2@2");
  EXPECT_EQ(host.sink.Facts(), (std::vector<std::string>{"Eula=1", "Eula=0"}));
}

// The fixture's dispatcher behind one that holds the first push at its
// start until the test lets it go: a registration caught between setting
// its state and pushing its events. The test owns it.
class HeldPushDispatcher : public oru::UncountedObjectImpl<IAgreementChangedEventsSubscription,
                                                           IAcceptanceFactChangedEventDispatcher> {
 public:
  explicit HeldPushDispatcher(AcceptanceFactChangedEventDispatcher* real) : m_real(real) {}

  oru::result_t Subscribe(IAcceptanceFactChangedEvent* sink) override { return m_real->Subscribe(sink); }
  oru::result_t Unsubscribe(IAcceptanceFactChangedEvent* sink) override { return m_real->Unsubscribe(sink); }
  oru::result_t UnsubscribeAndWait(IAcceptanceFactChangedEvent* sink) override {
    return m_real->UnsubscribeAndWait(sink);
  }
  oru::result_t Push(const AcceptanceFact* first, const AcceptanceFact* last) override {
    std::unique_lock lock(m_mutex);
    // Only the first push stops here; later ones pass straight to the real dispatcher. m_holding
    // serves both sides: AwaitHeld waits for it to become true, this thread for it to become
    // false.
    if (!m_held_one) {
      m_held_one = true;
      m_holding = true;
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return !m_holding; });
    }
    // Released before forwarding, so the real dispatcher never runs under this lock and a second
    // push is not held up by the first.
    lock.unlock();
    return m_real->Push(first, last);
  }
  oru::result_t Dispatch() override { return m_real->Dispatch(); }

  void AwaitHeld() {
    // Has to be called before LetGo. After it m_holding stays false, because no second push is
    // held, and this wait would not end.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_holding; });
  }
  void LetGo() {
    // Belongs after AwaitHeld. If called earlier, the first push would set m_holding afterwards
    // and wait for another call.
    std::lock_guard lock(m_mutex);
    m_holding = false;
    m_changed.notify_all();
  }

 protected:
  // Empty because the object lives on the test's stack and must not delete itself.
  void DeleteThis() override {}

 private:
  AcceptanceFactChangedEventDispatcher* const m_real;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_held_one = false;
  bool m_holding = false;
};

TEST_F(AgreementsManagerTest, EventsOfRegistrationsRunningAtOnceArriveInTheOrderTheStatesWereSet) {
  HeldPushDispatcher held(host.dispatcher);
  // Replaced before MakeManager, because a manager gets the dispatcher while it is constructed.
  // The manager from SetUp already has the real one and is not affected.
  host.locator.Provide(IAgreementChangedEventsSubscription::iid,
                       static_cast<IAgreementChangedEventsSubscription*>(&held));
  AgreementsManager* m = host.MakeManager();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->Init(TwoEulas()), 0);

  // The first registration has set its state and is about to push when a
  // second one of the same agreement runs from start to end.
  oru::result_t first = 1;
  std::thread accepting([&] { first = m->RegisterAcceptanceFact(Fact("Eula", 1, true)); });
  held.AwaitHeld();
  // Has to return while the first push is still held, as LetGo comes only after it; a manager that
  // waited for the other registration here would hang the test.
  EXPECT_EQ(m->RegisterAcceptanceFact(Fact("Eula", 2, false)), 0);
  held.LetGo();
  accepting.join();
  EXPECT_EQ(first, 0);

  // The getters tell the second decision, and so does the last event.
  AcceptanceFact out;
  ASSERT_EQ(m->GetAcceptanceFact(oru::string8_t("Eula"), &out), 0);
  EXPECT_FALSE(out.accepted);
  EXPECT_EQ(out.factModiticationDate, 2u);
  // The rejection was registered during the hold but must not overtake the acceptance, or a
  // subscriber would end with a decision that the getters no longer give.
  EXPECT_EQ(host.sink.Facts(), (std::vector<std::string>{"Eula=1", "Eula=0"}));
  // Released before held goes out of scope, since this manager works through it. The locator then
  // gets the real dispatcher back, because the fixture outlives held and would otherwise keep a
  // dangling pointer.
  m->Release();
  host.locator.Provide(IAgreementChangedEventsSubscription::iid,
                       static_cast<IAgreementChangedEventsSubscription*>(host.dispatcher));
}

TEST_F(AgreementsManagerTest, FactListsCoverEveryEntryInTableOrder) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), 0);
  oru::types::vector_t<AcceptanceFact> facts;
  ASSERT_EQ(main()->GetAllAcceptanceFacts(&facts), 0);
  ASSERT_EQ(facts.size(), 4u);
  EXPECT_EQ(Text(facts[1].agreementId), "Eula");
  // Indexes follow the table order Dnx/1, Eula/1, Eula/2, Extra/1, so 1 is the accepted entry and
  // 2 the undecided one of the same id.
  EXPECT_TRUE(facts[1].accepted);
  EXPECT_FALSE(facts[2].accepted);
  EXPECT_EQ(host.LinesWith("Agreement Extra(1) is non accepted").size(), 1u);
  oru::types::vector_t<AgreementFact> list;
  ASSERT_EQ(static_cast<IAgreementFactsProvider*>(manager)->GetAgreementFacts(&list), 0);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(Text(list[1].id) + Text(list[1].version) + (list[1].accepted ? "+" : "-"), "Eula1+");
  EXPECT_FALSE(list[3].accepted);
  oru::types::vector_t<AgreementFact> user;
  ASSERT_EQ(static_cast<IUserAgreementsProvider*>(manager)->GetAllUserAgreements(&user), 0);
  ASSERT_EQ(user.size(), 4u);
  EXPECT_TRUE(user[1].accepted);
  EXPECT_EQ(host.LinesWith("IPM requested agreement facts").size(), 1u);
}

TEST_F(AgreementsManagerTest, ASettingsErrorKeepsThePreviousConfiguration) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), 0);
  const auto before = States(main());

  AgreementsManagerSettings empty_version = TwoEulas();
  empty_version.explicitAgreements.push_back(Def("Marketing", ""));
  AgreementsManagerSettings unknown_rule = TwoEulas();
  PermissionRule rule;
  rule.id = 0x77;
  PermissionCondition condition;
  condition.agreementIds.push_back(oru::string8_t("Undefined"));
  rule.conditions.push_back(condition);
  // The rule names an agreement that neither list defines, so the settings contradict themselves
  // although both agreement lists are valid.
  unknown_rule.permissionRules[2].push_back(rule);
  const struct {
    const AgreementsManagerSettings* settings;
    const char* text;
  } cases[] = {{&empty_version, "Empty version is not allowed"}, {&unknown_rule, "Unknown agreement Undefined"}};
  for (const auto& c : cases) {
    host.tracer.ClearRecords();
    EXPECT_EQ(manager->Init(*c.settings), kUnspecified) << c.text;
    EXPECT_EQ(manager->Reset(*c.settings), kUnspecified) << c.text;
    // The earlier acceptance of Eula is part of this text, so the check covers the decisions as
    // well as the definitions.
    EXPECT_EQ(States(main()), before) << c.text;
    const auto failures = host.LinesWith(c.text);
    // One line from Init and one from Reset. The prefixes below show that each failure is traced
    // under the name of the method that was called.
    ASSERT_EQ(failures.size(), 2u) << c.text;
    EXPECT_EQ(failures[0].rfind("agr_mgr\t\tlicensing::agreements::AgreementsManager::Init() ", 0), 0u);
    EXPECT_EQ(failures[1].rfind("agr_mgr\t\tlicensing::agreements::AgreementsManager::Reset() ", 0), 0u);
  }
}

TEST_F(AgreementsManagerTest, SettingsThatCannotBeShownAreStillApplied) {
  // No meta-information provider: the settings cannot be rendered.
  host.locator.Provide(IMetaInfoProvider::iid, nullptr);
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  EXPECT_EQ(States(main()).size(), 4u);
  const auto failure = host.LinesWith("No meta info provider");
  ASSERT_EQ(failure.size(), 1u);
  const auto lines = host.tracer.Lines();
  for (const auto& line : lines) {
    // Finds the line again among all records, because LinesWith gives only texts and the level is
    // what matters here: the failure is traced at 300 and does not stop Init.
    if (line.text == failure[0]) {
      EXPECT_EQ(line.level, 300u);
    }
  }
}

TEST_F(AgreementsManagerTest, AFailureToStoreRestoresTheEntriesAndPushesNothing) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Dnx", 5, true)), 0);
  const auto before = States(main());
  PermissionRule rule;
  rule.id = 0x88;
  PermissionCondition condition;
  condition.agreementIds.push_back(oru::string8_t("Eula"));
  rule.conditions.push_back(condition);
  AgreementsManagerSettings with_rule = TwoEulas();
  with_rule.permissionRules[0].push_back(rule);
  ASSERT_EQ(manager->Init(with_rule), 0);
  // An answer of 1 means not permitted: the rule needs Eula, which is still undecided. The same
  // answer after the failed registration shows that the permissions were not moved either.
  ASSERT_EQ(manager->IsPermitted(0x88), 1);

  // Writing the decisions' spare fails: nothing of the registration stays.
  host.serializer.FailSerialize(oru::serids::kAgreementsInfo, 1, oru::MakeResult(0x80010101));
  // The serializer's own error code comes back to the caller unchanged.
  EXPECT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), oru::MakeResult(0x80010101));
  EXPECT_EQ(States(main()), before);
  EXPECT_EQ(manager->IsPermitted(0x88), 1);
  EXPECT_EQ(host.sink.Facts(), (std::vector<std::string>{"Dnx=1"}));
  // The history does not keep the failed registration's record.
  oru::types::vector_t<StatisticsHistoryRecord> history;
  PersistentData data(&host.locator);
  data.ReadHistory(&history);
  // The one record belongs to the Dnx registration, which succeeded before the failure was set up.
  EXPECT_EQ(history.size(), 1u);
  // A manager made afresh reads the previous decisions.
  AgreementsManager* again = host.MakeManager();
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->Init(TwoEulas()), 0);
  EXPECT_EQ(States(again), before);
  again->Release();
}

TEST_F(AgreementsManagerTest, AResetRereadsTheStoredFactsAndSendsTheOnesNoLongerDefined) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Dnx", 7, false)), 0);
  host.sink.Facts();
  AgreementsManagerSettings raised = TwoEulas();
  raised.explicitAgreements[0].version = "2";  // Eula "2", explicit
  const size_t before = host.sink.Facts().size();
  ASSERT_EQ(manager->Reset(raised), 0);
  AcceptanceFact out;
  ASSERT_EQ(main()->GetAcceptanceFact(oru::string8_t("Eula"), &out), 0);
  EXPECT_EQ(Text(out.version), "2");
  EXPECT_FALSE(out.accepted);
  const auto facts = host.sink.Facts();
  // Exactly one event more: the accepted Eula "1" is no longer defined and is sent as not
  // accepted. Dnx is still defined with the same version, so nothing is sent for it.
  ASSERT_EQ(facts.size(), before + 1);
  EXPECT_EQ(facts.back(), "Eula=0");
  // Dnx keeps its stored decision.
  EXPECT_EQ(States(main())[0], "Dnx/1=2@7");
  EXPECT_EQ(host.LinesWith("Resetting AgreementsManager settings").size(), 1u);
  EXPECT_EQ(host.LinesWith("Unknown agreement: Eula(1)").size(), 1u);
  // Init sends nothing for the same change.
  const size_t after_reset = host.sink.Facts().size();
  ASSERT_EQ(manager->Init(raised), 0);
  EXPECT_EQ(host.sink.Facts().size(), after_reset);
}

TEST_F(AgreementsManagerTest, AStoredRejectionReadsBackRejectedAndUndecidedRecordsAreIgnored) {
  AgreementsInfo info;
  info.agreements.push_back(Agreement{oru::string8_t("Eula"), oru::string8_t("1"), kTime, stored_decision::kRejected});
  info.agreements.push_back(Agreement{oru::string8_t("Dnx"), oru::string8_t("1"), kTime, stored_decision::kNone});
  // Accepted, but with date 0, and it reads back undecided just like the Dnx record, which has a
  // date but no decision. A stored record counts only with both.
  info.agreements.push_back(Agreement{oru::string8_t("Extra"), oru::string8_t("1"), 0, stored_decision::kAccepted});
  {
    // Written before Init, because Init is what loads the stored decisions into the table.
    PersistentData data(&host.locator);
    data.SaveAgreementsInfo(info.agreements);
  }
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  EXPECT_EQ(States(main()),
            (std::vector<std::string>{"Dnx/1=0@0", "Eula/1=2@" + std::to_string(kTime), "Eula/2=0@0", "Extra/1=0@0"}));
}

TEST_F(AgreementsManagerTest, WithoutAChangeDispatcherTheManagerIsNotMade) {
  // A fixture of its own, since SetUp has already made a manager on the shared one with its
  // dispatcher in place.
  AgreementsFixture bare;
  bare.locator.Provide(IAgreementChangedEventsSubscription::iid, nullptr);
  oru::result_t rc = 0;
  EXPECT_EQ(bare.MakeManager(&rc), nullptr);
  EXPECT_EQ(rc, oru::MakeResult(0x80000001));
  EXPECT_EQ(bare.LinesWith("Exception during object construction: ").size(), 1u);
  EXPECT_EQ(bare.LinesWith("Failed to get AgreementChangedEventsSubscription").size(), 1u);
  // Only the fixture's dispatcher is left.
  EXPECT_EQ(bare.allocator.LiveBlocks(), 1u);
}

TEST_F(AgreementsManagerTest, WithoutPersistentStorageOrSerializerTheManagerIsNotMade) {
  const struct {
    oru::iid_t missing;
    const char* text;
  } cases[] = {{oru::IStorage::iid, "Failed to obtain an instance of IPersistentStorage"},
               {oru::IStorageSerializer2::iid, "Failed to obtain an instance of IStorageSerializer"}};
  for (const auto& c : cases) {
    // Made anew for each row, so only one service is missing at a time and the trace holds the
    // lines of that row only.
    AgreementsFixture bare;
    bare.locator.Provide(c.missing, nullptr);
    EXPECT_EQ(bare.MakeManager(), nullptr);
    EXPECT_EQ(bare.LinesWith(c.text).size(), 1u) << c.text;
  }
}

// --- statistics ---

oru::types::vector_t<StatisticsHistoryRecord> History(AgreementsFixture& host) {
  // Reads the history from the storage with a reader of its own, so the tests see what was written
  // and not what the manager holds in memory.
  oru::types::vector_t<StatisticsHistoryRecord> history;
  PersistentData data(&host.locator);
  data.ReadHistory(&history);
  return history;
}

std::vector<uint32_t> AddonIds(const StatisticsHistoryRecord& record) {
  std::vector<uint32_t> ids;
  for (const auto& a : record.addons) ids.push_back(a.id);
  return ids;
}

TEST_F(AgreementsManagerTest, EveryRegistrationAppendsASnapshotWithTheAdditionalInformation) {
  oru::test::AdditionalInfoProviderDouble info;
  info.Answer(0xBD8F6221, {1});
  info.Answer(0x0490077B, {2, 2});
  info.Answer(0x9EED5951, {3});
  // This id is answered but never asked for: the manager asks for three fixed ids, and the check
  // of Asked below would show a fourth.
  info.Answer(0x12345678, {9});
  host.locator.Provide(IAdditionalInfoProvider::iid, &info);
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), 0);
  // From here on the middle id is refused. The second registration still succeeds, and its record
  // simply lacks that addon, leaving two where the first record has three.
  info.Refuse(0x0490077B, oru::MakeResult(0x80000041));
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Dnx", 5, false)), 0);
  const auto history = History(host);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].sentCount, 0u);
  EXPECT_EQ(AddonIds(history[0]), (std::vector<uint32_t>{0xBD8F6221, 0x0490077B, 0x9EED5951}));
  EXPECT_EQ(AddonIds(history[1]), (std::vector<uint32_t>{0xBD8F6221, 0x9EED5951}));
  EXPECT_EQ(history[0].addons[1].data.size(), 2u);
  // Every entry of the table, in order, as it stood after the registration.
  const auto& facts = history[1].statistic.acceptanceFacts;
  // A record holds the whole table and not just the change: the registration of Dnx also lists
  // Eula as accepted from the one before.
  ASSERT_EQ(facts.size(), 4u);
  EXPECT_EQ(Text(facts[0].agreementId), "Dnx");
  EXPECT_FALSE(facts[0].accepted);
  EXPECT_EQ(facts[0].factModificationTime, 5u);
  EXPECT_TRUE(facts[1].accepted);
  EXPECT_EQ(Text(facts[2].version), "2");
  // The refused id is asked for in both rounds.
  EXPECT_EQ(info.Asked(),
            (std::vector<uint32_t>{0xBD8F6221, 0x0490077B, 0x9EED5951, 0xBD8F6221, 0x0490077B, 0x9EED5951}));
}

TEST_F(AgreementsManagerTest, WithoutAProviderTheSnapshotHasNoAdditionalInformation) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), 0);
  const auto history = History(host);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(history[0].addons.empty());
}

TEST_F(AgreementsManagerTest, AnAcceptingCheckerGetsTheStatisticAndAProviderOfItsInformation) {
  oru::test::AdditionalInfoProviderDouble info;
  info.Answer(0xBD8F6221, {1});
  host.locator.Provide(IAdditionalInfoProvider::iid, &info);
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), 0);
  // The live provider answers differently by the time of the send.
  info.Answer(0xBD8F6221, {0xEE});
  // Not among the stored addons, so this id can only be answered by the live provider. The third
  // probed id is known to neither and gives 1.
  info.Answer(0x55555555, {5, 5});
  oru::test::DnxSendCheckerDouble checker;
  checker.ProbeIds({0xBD8F6221, 0x55555555, 0x66666666});
  host.locator.Provide(IDnxSendChecker::iid, &checker);
  ASSERT_EQ(manager->SendAgreementsStatistics(), 0);
  const auto records = checker.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "0x1413ab69");
  EXPECT_TRUE(records[0].provider);
  EXPECT_TRUE(records[0].provider_answers_9d19ed4c);
  // The stored bytes, else the live provider's answer.
  EXPECT_EQ(records[0].provided.at(0xBD8F6221), std::make_pair(0, std::vector<uint8_t>{1}));
  EXPECT_EQ(records[0].provided.at(0x55555555), std::make_pair(0, std::vector<uint8_t>{5, 5}));
  EXPECT_EQ(records[0].provided.at(0x66666666).first, 1);
  EXPECT_TRUE(records[0].sent);
  EXPECT_EQ(records[0].facts, (std::vector<std::string>{"Dnx/1=0", "Eula/1=1", "Eula/2=0", "Extra/1=0"}));
  // Sent once with a send count of 1: gone.
  EXPECT_TRUE(History(host).empty());
  EXPECT_EQ(host.LinesWith("Sending Agreements statistics").size(), 1u);
}

TEST(HistoryAdditionalInfoProviderTest, WithoutALiveProviderAnUnstoredIdAnswersOne) {
  oru::test::FakeServiceLocator locator;
  oru::types::vector_t<AdditionalInfo> addons(1);
  addons[0].id = 7;
  addons[0].data.push_back(9);
  // The locator has no live provider here. The stored id 7 answers 0 with its one byte; for id 8
  // there is nowhere else to ask, and the answer is 1, which is not an error code.
  oru::objptr_t<IAdditionalDataProvider> provider(new HistoryAdditionalInfoProvider(addons, &locator));
  oru::types::vector_t<uint8_t> bytes;
  EXPECT_EQ(provider->GetAdditionalInfo(7, &bytes), 0);
  EXPECT_EQ(bytes.size(), 1u);
  EXPECT_EQ(provider->GetAdditionalInfo(8, &bytes), 1);
}

TEST_F(AgreementsManagerTest, ARecordWithoutInformationIsOfferedWithoutProvider) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), 0);
  oru::test::DnxSendCheckerDouble checker;
  host.locator.Provide(IDnxSendChecker::iid, &checker);
  ASSERT_EQ(manager->SendAgreementsStatistics(), 0);
  ASSERT_EQ(checker.Records().size(), 1u);
  // No additional information was available at the registration, so the record has no addons and
  // the checker is given no provider instead of an empty one.
  EXPECT_FALSE(checker.Records()[0].provider);
}

TEST_F(AgreementsManagerTest, TheSendCountDecidesWhichRecordsStay) {
  // Two records are offered in each row. A successful send raises sentCount, and a record stays
  // while that is below the send count: with 1 it goes from 0 to 1 and is dropped, with 2 it stays
  // with sentCount 1. A declined, refused or failed send leaves it at 0, so the record is kept for
  // another try. With a count of 0 even a declined record goes, as 0 already reaches the limit.
  const struct {
    const char* name;
    uint32_t send_count;
    oru::result_t answer;
    oru::result_t send_result;
    size_t left;
    uint32_t sent_count;
  } cases[] = {
      {"sent once, count 1", 1, 0, 0, 0, 0},
      {"sent once, count 2", 2, 0, 0, 2, 1},
      {"declined", 1, 1, 0, 2, 0},
      {"refused", 1, oru::MakeResult(0x80000045), 0, 2, 0},
      {"send failed", 1, 0, oru::MakeResult(0x80000051), 2, 0},
      {"count 0 drops all", 0, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A fresh storage for each row; otherwise records left by one row would be offered again in
    // the next.
    AgreementsFixture fresh;
    AgreementsManager* m = fresh.MakeManager();
    ASSERT_NE(m, nullptr);
    AgreementsManagerSettings settings = TwoEulas();
    settings.statisticsSendCount = c.send_count;
    ASSERT_EQ(m->Init(settings), 0);
    ASSERT_EQ(m->RegisterAcceptanceFact(Fact("Eula", kTime, true)), 0);
    ASSERT_EQ(m->RegisterAcceptanceFact(Fact("Dnx", kTime, true)), 0);
    oru::test::DnxSendCheckerDouble checker(c.answer, c.send_result);
    fresh.locator.Provide(IDnxSendChecker::iid, &checker);
    // The call answers 0 in all rows, also when the checker refuses or the send fails. Such a
    // failure shows only in the records that stay.
    EXPECT_EQ(m->SendAgreementsStatistics(), 0) << c.name;
    EXPECT_EQ(checker.Records().size(), 2u) << c.name;
    const auto history = History(fresh);
    EXPECT_EQ(history.size(), c.left) << c.name;
    // Where nothing is left this loop does not run, so the sent_count of those rows is not
    // compared.
    for (const auto& record : history) EXPECT_EQ(record.sentCount, c.sent_count) << c.name;
    m->Release();
  }
}

TEST_F(AgreementsManagerTest, FactsOfAgreementsNoLongerDefinedAreDroppedFromTheRecords) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), 0);
  AgreementsManagerSettings fewer;
  fewer.explicitAgreements.push_back(Def("Eula", "1"));
  // A count of 2 keeps the record after one send, so its stored form can be examined below.
  fewer.statisticsSendCount = 2;
  ASSERT_EQ(manager->Init(fewer), 0);
  oru::test::DnxSendCheckerDouble checker;
  host.locator.Provide(IDnxSendChecker::iid, &checker);
  ASSERT_EQ(manager->SendAgreementsStatistics(), 0);
  ASSERT_EQ(checker.Records().size(), 1u);
  // The record was stored with four facts. Only Eula "1" is still defined, so the other three are
  // taken out before the checker sees it.
  EXPECT_EQ(checker.Records()[0].facts, (std::vector<std::string>{"Eula/1=1"}));
  const auto history = History(host);
  ASSERT_EQ(history.size(), 1u);
  // The shortened record is also what is stored back, together with its raised sentCount.
  EXPECT_EQ(history[0].statistic.acceptanceFacts.size(), 1u);
  EXPECT_EQ(history[0].sentCount, 1u);
}

TEST_F(AgreementsManagerTest, WithoutASendCheckerNothingIsSentAndTheHistoryStays) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), 0);
  // Sets what the locator answers for a missing service to a code of its own, so the next line
  // proves that this very code is passed on.
  host.locator.SetMissingResult(oru::MakeResult(0x80000063));
  EXPECT_EQ(manager->SendAgreementsStatistics(), oru::MakeResult(0x80000063));
  EXPECT_EQ(host.LinesWith("Failed to get DNX SendChecker").size(), 1u);
  // Put back before the history is read, because that goes through the same locator.
  host.locator.SetMissingResult(oru::MakeResult(0x80000001));
  const auto history = History(host);
  ASSERT_EQ(history.size(), 1u);
  // The send stopped before any record was touched, so the count is still 0.
  EXPECT_EQ(history[0].sentCount, 0u);
}

TEST_F(AgreementsManagerTest, TheCheckerMayCallBackIntoTheManager) {
  ASSERT_EQ(manager->Init(TwoEulas()), 0);
  ASSERT_EQ(main()->RegisterAcceptanceFact(Fact("Eula", kTime, true)), 0);
  oru::test::DnxSendCheckerDouble checker;
  oru::result_t inside = 1;
  checker.OnCheck([&] {
    AcceptanceFact out;
    // Runs on the sending thread, inside the send. If the manager kept a non-recursive lock during
    // the check, this lookup would never return. The starting value 1 shows a callback that did
    // not run.
    inside = main()->GetAcceptanceFact(oru::string8_t("Eula"), &out);
  });
  host.locator.Provide(IDnxSendChecker::iid, &checker);
  ASSERT_EQ(manager->SendAgreementsStatistics(), 0);
  EXPECT_EQ(inside, 0);
}

TEST_F(AgreementsManagerTest, PermissionsFollowTheRegisteredFacts) {
  AgreementsManagerSettings settings = TwoEulas();
  PermissionRule rule;
  rule.id = 0x1234;
  PermissionCondition condition;
  // Both ids stand in one condition, so both must be accepted. The steps trace it: Eula alone
  // gives 1, Eula and Dnx give 0, and rejecting Eula gives 1 again.
  condition.agreementIds.push_back(oru::string8_t("Eula"));
  condition.agreementIds.push_back(oru::string8_t("Dnx"));
  rule.conditions.push_back(condition);
  settings.permissionRules[0].push_back(rule);
  PermissionRule part;
  part.id = 0x1234;
  // The same rule id with a part number and no condition. It is permitted in all three steps, also
  // when the whole rule is not, so the two answers are independent.
  part.subId = 7;
  settings.permissionRules[3].push_back(part);
  ASSERT_EQ(manager->Init(settings), 0);
  IPermissionCheckerEx* ex = manager;
  const struct {
    AcceptanceFact fact;
    oru::result_t whole;
  } steps[] = {{Fact("Eula", 1, true), 1}, {Fact("Dnx", 2, true), 0}, {Fact("Eula", 3, false), 1}};
  for (const auto& step : steps) {
    ASSERT_EQ(main()->RegisterAcceptanceFact(step.fact), 0);
    EXPECT_EQ(ex->IsPermitted(0x1234), step.whole);
    // The casts pick one interface after another, to show that they all answer from the same
    // rules.
    EXPECT_EQ(static_cast<IPermissionChecker*>(manager)->IsPermitted(0x1234), step.whole);
    EXPECT_EQ(static_cast<IPermissionChecker2*>(manager)->IsPermitted(0x1234), step.whole);
    EXPECT_EQ(static_cast<IPermissionChecker3*>(manager)->IsPermitted(0x1234), step.whole);
    EXPECT_EQ(ex->IsPermittedPart(0x1234, 7), 0);
  }
  // A rule that the settings do not define is not permitted.
  EXPECT_EQ(ex->IsPermittedPart(0x4321, 0), 1);
}

}  // namespace
}  // namespace licensing::agreements
