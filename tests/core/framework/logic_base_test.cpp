/*
 * Exercises LogicBaseImpl through small logics: reference counting, subscriptions, connections,
 * asynchronous jobs, lazily fetched interfaces and life inside FactoryContainer. The fixture puts
 * two event dispatchers behind a fake locator, and the tests read results from sink counts, the
 * reference word and recorded trace lines. The word holds the strong count in its low 16 bits and
 * the back count in its high 16; a back reference raises both, so strong minus back is the number
 * of outside references. When that difference reaches zero DisconnectAll runs, and the logic is
 * deleted once the whole word is zero.
 */
#include "core/framework/logic_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "belvok_host/belvok_root.h"
#include "common/environment_variables.h"
#include "core/framework/events_dispatcher.h"
#include "core/framework/factory_container.h"
#include "core/framework/fire_event.h"
#include "core/framework/message_dispatcher.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_double.h"
#include "doubles/logic_test_core.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace product_platform {
namespace {

using test::LogicTestSetting;

struct IGoingToStopEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x3483E482;
  virtual void OnGoingToStop() = 0;  // slot 3

 protected:
  // Protected, so a holder cannot delete through the interface and has to call Release. It is not
  // virtual and takes no slot, which leaves OnGoingToStop directly behind the three methods of
  // oru::IObject.
  ~IGoingToStopEvents() = default;
};

struct IStartupEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0xCDFA4100;
  virtual void OnStartupFinished() = 0;  // slot 3

 protected:
  ~IStartupEvents() = default;
};

struct IProbe : oru::IObject {
  static constexpr oru::iid_t iid = 0x5A5A0001;
  virtual uint32_t Probe() = 0;  // slot 3

 protected:
  ~IProbe() = default;
};

constexpr oru::iid_t kGoingToStopSubscription = 0x48B02388;
// Ties the literal to the derivation, because the trace lines expected further down spell this id
// out as 48b02388.
static_assert(SubscriptionIdOf(IGoingToStopEvents::iid) == kGoingToStopSubscription);

// A logic with one served interface and two sinks; counts its deletions.
class ProbeLogic final
    : public LogicImpl<LogicBaseImpl, Served<IProbe>, Sink<IGoingToStopEvents>, Sink<IStartupEvents>> {
 public:
  // The counter has to outlive the logic, since the destructor writes to it. Null turns the
  // counting off, for tests that build a logic without the fixture.
  ProbeLogic(LogicContext* context, const char* name, std::atomic<int>* deletions = nullptr)
      : LogicImpl(context, name), m_deletions(deletions) {}

  void AcquireDependencies() override {}
  uint32_t Probe() override { return 42; }
  void OnGoingToStop() override { ++going_to_stop; }
  void OnStartupFinished() override { ++startup; }

  std::atomic<int> going_to_stop{0};
  std::atomic<int> startup{0};

 private:
  // Private, so a test can neither delete a logic directly nor place it on the stack; it has to
  // end through its reference counts.
  ~ProbeLogic() override {
    if (m_deletions != nullptr) ++*m_deletions;
  }

  std::atomic<int>* m_deletions;
};

// An object the core answers for IProbe.
class ProbeObject final : public oru::UncountedObjectImpl<IProbe> {
 public:
  uint32_t Probe() override { return 1; }
  using oru::UncountedObjectImpl<IProbe>::RefCount;

 protected:
  // Empty because the tests keep this object on the stack and just read its count.
  void DeleteThis() override {}
};

// What the host locator answers for an events interface's subscription id:
// an event source behind the dispatcher interface, as the business logic's
// locator answers with the container's dispatcher.
class SourceAnswer final : public oru::UncountedObjectImpl<oru::IObject> {
 public:
  SourceAnswer(oru::iid_t subscription_iid, IEventsDispatcher* source)
      : m_subscription_iid(subscription_iid), m_source(source) {}

  // Hands out the dispatcher with a reference that the caller has to release. For a different id
  // it fails and leaves *out as it was.
  oru::result_t QueryInterface(oru::iid_t iid, void** out) override {
    if (iid != m_subscription_iid) return oru::eNoInterface;
    m_source->AddRef();
    *out = m_source;
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}

 private:
  oru::iid_t m_subscription_iid;
  // A plain pointer without a reference of its own, so the source has to stay alive as long as
  // this answer can be asked.
  IEventsDispatcher* m_source;
};

class LogicBaseTest : public ::testing::Test {
 protected:
  LogicBaseTest() {
    // Subscribe asks the locator for the subscription id of the events interface, so these two
    // answers give each sink of ProbeLogic a source to join.
    setting.locator.Provide(kGoingToStopSubscription, &going_to_stop_answer);
    setting.locator.Provide(SubscriptionIdOf(IStartupEvents::iid), &startup_answer);
  }

  // The caller receives the one strong reference a new logic starts with and ends the logic by
  // calling Release.
  ProbeLogic* Make(const char* name = "bl.Probe") { return new ProbeLogic(setting.context, name, &deletions); }

  static uint32_t SinkCount(const oru::objptr_t<EventsDispatcher>& dispatcher) {
    return dispatcher->sinks().TakeSnapshot().size();
  }
  // The count of an object that does not show it: AddRef, then Release's answer.
  static uint32_t Refs(EventsDispatcher* object) {
    // Counting up first means the Release cannot be the last one. With two holders the count goes
    // to 3 and back to 2, and 2 is the answer.
    object->AddRef();
    return object->Release();
  }
  // The line's text with the probe logic's prefix.
  static std::string Probe(const std::string& text) { return "bl\t[bl.Probe]\t" + text; }

  LogicTestSetting setting;
  oru::objptr_t<EventsDispatcher> going_to_stop = EventsDispatcher::Create();
  oru::objptr_t<EventsDispatcher> startup = EventsDispatcher::Create();
  // Both answers read a dispatcher pointer while they are constructed, so the dispatchers must
  // stay declared above them.
  SourceAnswer going_to_stop_answer{kGoingToStopSubscription, going_to_stop->AsInterface()};
  SourceAnswer startup_answer{SubscriptionIdOf(IStartupEvents::iid), startup->AsInterface()};
  std::atomic<int> deletions{0};
};

// ---- Reference word ------------------------------------------------------

TEST_F(LogicBaseTest, TheLastReleaseCutsTheSinksAndDeletesAtWordZero) {
  ProbeLogic* logic = Make();
  EXPECT_EQ(logic->ReferenceWord(), 1u);
  // The source takes the sink through its AddRef, which adds 0x10001, one strong and one back. The
  // word goes from 1 to 0x10002 and, with the second subscription, to 0x20003.
  ASSERT_EQ(logic->Subscribe<IGoingToStopEvents>(logic), 0);
  ASSERT_EQ(logic->Subscribe<IStartupEvents>(logic), 0);
  EXPECT_EQ(logic->ReferenceWord(), 0x20003u);  // strong 3, back 2: one outside reference
  EXPECT_EQ(SinkCount(going_to_stop), 1u);
  EXPECT_EQ(SinkCount(startup), 1u);

  FireEvent(going_to_stop->AsInterface(), &IGoingToStopEvents::OnGoingToStop);
  EXPECT_EQ(logic->going_to_stop.load(), 1);

  // The strong count drops from 3 to 2 and now equals the back count, so no outside reference is
  // left. DisconnectAll then takes both sinks out of their sources, each removal lowers the word
  // by 0x10001, and the logic is deleted at zero. The pointer is dead after this line.
  EXPECT_EQ(logic->Release(), 0u);
  EXPECT_EQ(deletions.load(), 1);
  EXPECT_EQ(SinkCount(going_to_stop), 0u);
  EXPECT_EQ(SinkCount(startup), 0u);

  const std::vector<std::string> lines = setting.Lines(800);
  const std::vector<std::string> expected = {
      Probe("DisconnectAll enter: connections 0, messageConnections 0, backRefs 2"),
      Probe("Unsubscribe from eventsIid iid:3483e482, subscriptionIid iid:48b02388"),
      Probe("Unsubscribe from eventsIid iid:cdfa4100, subscriptionIid iid:b1c9860a"),
      Probe("DisconnectAll leave"),
      Probe("~LogicBaseImpl, ref 0"),
  };
  // Moves on to the next expected line only after a match. Other lines of level 800 may therefore
  // stand in between, but the five must all occur in this order.
  size_t next = 0;
  for (const std::string& line : lines) {
    if (next < expected.size() && line == expected[next]) ++next;
  }
  EXPECT_EQ(next, expected.size()) << "the teardown lines, in this order";
  EXPECT_EQ(setting.CountContaining("~LogicBaseImpl"), 1u);
  EXPECT_EQ(setting.context->Count(), 1u);  // the logic gave its count back
}

// Each round starts from strong 4 and back 2. The two Releases bring the outside count from 2 to
// 0, and just one of the threads may find it at zero and start the teardown. Repeating the round
// gives the threads many chances to interleave differently.
TEST_F(LogicBaseTest, TwoThreadsDroppingTheLastTwoOutsideReferencesDeleteOnce) {
  for (int round = 0; round < 100; ++round) {
    deletions = 0;
    setting.tracer.ClearRecords();
    ProbeLogic* logic = Make();
    ASSERT_EQ(logic->Subscribe<IGoingToStopEvents>(logic), 0);
    ASSERT_EQ(logic->Subscribe<IStartupEvents>(logic), 0);
    logic->AddRef();  // two outside references

    // Neither thread goes on before both have arrived, which brings the two Releases as close
    // together as possible.
    std::latch start(2);
    auto drop = [&] {
      start.arrive_and_wait();
      logic->Release();
    };
    std::thread first(drop);
    std::thread second(drop);
    first.join();
    second.join();

    ASSERT_EQ(deletions.load(), 1) << "round " << round;
    // DisconnectAll prints the back count it finds on entry, so a single line with 2 means that
    // one thread alone met both subscriptions still in place.
    EXPECT_EQ(setting.CountContaining("backRefs 2"), 1u) << "round " << round;
    EXPECT_EQ(setting.CountContaining("~LogicBaseImpl, ref 0"), 1u) << "round " << round;
    EXPECT_EQ(SinkCount(going_to_stop), 0u);
    EXPECT_EQ(SinkCount(startup), 0u);
  }
}

TEST_F(LogicBaseTest, QueryInterfaceAnswersServedIdsAndTheBaseIdsWithAStrongReference) {
  ProbeLogic* logic = Make();
  struct Case {
    oru::iid_t iid;
    void* expected;
  };
  // Id 0 and ILogic::iid both answer with the ILogic pointer. The expected values are cast to the
  // exact base because each base of the logic can have its own address, and a void pointer
  // compares addresses only.
  const Case cases[] = {
      {0, static_cast<ILogic*>(logic)},
      {ILogic::iid, static_cast<ILogic*>(logic)},
      {IProbe::iid, static_cast<IProbe*>(logic)},
  };
  for (const Case& c : cases) {
    void* out = nullptr;
    ASSERT_EQ(logic->QueryInterface(c.iid, &out), 0) << std::hex << c.iid;
    EXPECT_EQ(out, c.expected) << std::hex << c.iid;
    EXPECT_EQ(logic->ReferenceWord(), 2u) << std::hex << c.iid;  // strong, not back
    // The logic inherits oru::IObject through several interfaces, so a direct cast would be
    // ambiguous. Going through ILogic also picks the Release that gives back a strong reference
    // and not a back reference.
    static_cast<oru::IObject*>(static_cast<ILogic*>(logic))->Release();
  }

  // The sink ids are refused although the logic implements both interfaces. A sink can be obtained
  // from its own sink pointer, not from the logic.
  for (const oru::iid_t other : {IGoingToStopEvents::iid, IStartupEvents::iid, 0x12345678u}) {
    // Starts as a non-null pointer, so the check after the call shows that a refusal clears the
    // output.
    void* out = &deletions;
    EXPECT_EQ(logic->QueryInterface(other, &out), static_cast<oru::result_t>(0x80000001)) << std::hex << other;
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(logic->ReferenceWord(), 1u);

  // The served interface counts as the logic and answers as the logic.
  IProbe* probe = logic;
  EXPECT_EQ(probe->AddRef(), 2u);
  EXPECT_EQ(logic->ReferenceWord(), 2u);
  void* out = nullptr;
  ASSERT_EQ(probe->QueryInterface(ILogic::iid, &out), 0);
  EXPECT_EQ(out, static_cast<ILogic*>(logic));
  EXPECT_EQ(logic->ReferenceWord(), 3u);
  probe->Release();
  probe->Release();
  EXPECT_EQ(logic->ReferenceWord(), 1u);
  logic->Release();
  EXPECT_EQ(deletions.load(), 1);
}

TEST_F(LogicBaseTest, ASinkCountsBackReferencesAndAnswersOnlyItsEventsId) {
  ProbeLogic* logic = Make();
  // The same object seen through its sink base. AddRef, QueryInterface and Release on this pointer
  // move the strong and the back count together, so a source holding it never counts as an outside
  // reference.
  IGoingToStopEvents* sink = logic;
  EXPECT_EQ(sink->AddRef(), 2u);
  EXPECT_EQ(logic->ReferenceWord(), 0x10002u);

  void* out = nullptr;
  // The reference handed out is a back reference as well: the word grows from 0x10002 to 0x20003.
  ASSERT_EQ(sink->QueryInterface(IGoingToStopEvents::iid, &out), 0);
  EXPECT_EQ(out, static_cast<void*>(sink));
  EXPECT_EQ(logic->ReferenceWord(), 0x20003u);
  for (const oru::iid_t other : {0u, ILogic::iid, IProbe::iid, IStartupEvents::iid}) {
    out = &deletions;
    EXPECT_EQ(sink->QueryInterface(other, &out), static_cast<oru::result_t>(0x80000001)) << std::hex << other;
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(sink->Release(), 1u);  // strong 2 - back 1
  // This leaves strong 1 and back 0, so the answer is 1 again. Release reports the outside
  // references, and giving back a back reference does not change their number, whereas AddRef
  // above answered with the strong count.
  EXPECT_EQ(sink->Release(), 1u);
  EXPECT_EQ(logic->ReferenceWord(), 1u);
  logic->Release();
  EXPECT_EQ(deletions.load(), 1);
}

TEST_F(LogicBaseTest, BackReferencesAloneKeepTheLogicUntilTheyGo) {
  ProbeLogic* logic = Make();
  IStartupEvents* sink = logic;
  sink->AddRef();  // a holder that was never recorded
  // The word was 0x10002 and becomes 0x10001. No outside reference is left, so the answer is 0,
  // but DisconnectAll has no record of this holder and cannot make it let go. The logic stays in
  // memory until the sink pointer is released, which takes the word to zero.
  EXPECT_EQ(logic->Release(), 0u);
  EXPECT_EQ(deletions.load(), 0);  // the word is 0x10001
  EXPECT_EQ(logic->ReferenceWord(), 0x10001u);
  EXPECT_EQ(sink->Release(), 0u);
  EXPECT_EQ(deletions.load(), 1);
}

TEST_F(LogicBaseTest, CountsThatWouldWrapEndTheProgram) {
  // With this style the death test's child process starts the test program afresh instead of going
  // on from a fork, which matters in a program whose tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(ProbeLogic*)> abuse;
  };
  const Case cases[] = {
      {"strong count past 65535",
       [](ProbeLogic* logic) {
         // The new logic already counts 1, so the 65535th AddRef would make 65536, which does not
         // fit into 16 bits. The loop runs 65536 times and so passes that point.
         for (int i = 0; i < 0x10000; ++i) logic->AddRef();
       }},
      {"back count past 65535",
       [](ProbeLogic* logic) {
         for (int i = 0; i < 0x10000; ++i) logic->AddBackRef();
       }},
      {"back release without a back reference", [](ProbeLogic* logic) { logic->ReleaseRef(true); }},
      {"strong release of a back reference",
       [](ProbeLogic* logic) {
         logic->AddBackRef();
         logic->Release();  // deletes nothing: back 1 remains
         logic->Release();  // no outside reference left to give
       }},
  };
  for (const Case& c : cases) {
    // EXPECT_DEATH wants the child to end with a failure, so exit(0) after the abuse turns a logic
    // that survives it into a failed case. Each case builds its logic inside the child and leaves
    // the counts of this process alone.
    EXPECT_DEATH(
        {
          ProbeLogic* logic = Make();
          c.abuse(logic);
          std::exit(0);
        },
        "")
        << c.name;
  }
}

// ---- Construction --------------------------------------------------------

TEST_F(LogicBaseTest, ConstructionCountsTheContextAndTakesTheHostServices) {
  ProbeLogic* logic = Make();
  // The setting holds one reference to the context and the logic adds its own. The allocator
  // follows the same pattern, and after the last Release the context, the allocator and the tracer
  // must all be back at 1.
  EXPECT_EQ(setting.context->Count(), 2u);
  EXPECT_EQ(logic->context(), setting.context);
  EXPECT_EQ(logic->locator(), &setting.locator);
  EXPECT_EQ(logic->allocator(), &setting.allocator);
  EXPECT_EQ(setting.allocator.RefCount(), 2u);
  logic->Release();
  EXPECT_EQ(setting.context->Count(), 1u);
  EXPECT_EQ(setting.allocator.RefCount(), 1u);
  EXPECT_EQ(setting.tracer.RefCount(), 1u);
}

TEST_F(LogicBaseTest, AMissingHostServiceThrowsAtItsLine) {
  struct Case {
    oru::iid_t missing;
    uint32_t line;
  };
  // The exception names the place of the failed check, and the line tells which service was
  // missing: 49 for the allocator, 50 for the tracer. The numbers are literals here, so they have
  // to follow the values the base reports.
  for (const Case c : {Case{oru::IAllocator::iid, 49}, Case{oru::ITracer::iid, 50}}) {
    LogicTestSetting partial;
    // Providing null takes the service away again. The result set next is what the locator answers
    // for it, and the exception must carry that code unchanged.
    partial.locator.Provide(c.missing, nullptr);
    partial.locator.SetMissingResult(static_cast<oru::result_t>(0x80000001));
    try {
      static_cast<void>(new ProbeLogic(partial.context, "bl.Probe"));
      ADD_FAILURE() << "constructed without " << std::hex << c.missing;
    } catch (const oru::CheckResultFailedException& e) {
      EXPECT_STREQ(e.file(), "platform/source/platform/source/core/logic_base");
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80000001));
    }
    // A constructor that throws has to give back what it had taken up to then. When the tracer is
    // the missing service, for example, the allocator was already asked for.
    EXPECT_EQ(partial.context->Count(), 1u);
    EXPECT_EQ(partial.allocator.RefCount(), 1u);
    EXPECT_EQ(partial.tracer.RefCount(), 1u);
  }
}

// A logic whose own constructor fails after it subscribed.
class FailingLogic final : public LogicImpl<LogicBaseImpl, Sink<IGoingToStopEvents>> {
 public:
  explicit FailingLogic(LogicContext* context) : LogicImpl(context, "bl.Failing") {
    // The base is fully built here, so subscribing works and the source now holds a sink of an
    // object whose construction is about to fail.
    oru::CheckResult(Subscribe<IGoingToStopEvents>(this), "failing_logic", 1);
    throw std::runtime_error("derived constructor failed");
  }
  void AcquireDependencies() override {}
  void OnGoingToStop() override {}
};

TEST_F(LogicBaseTest, AFailedDerivedConstructorUndoesItsSubscriptions) {
  EXPECT_THROW(static_cast<void>(new FailingLogic(setting.context)), std::runtime_error);
  // When a derived constructor throws, the language still destroys the finished base. Its
  // destructor has to take the sink out of the source, which would otherwise keep a pointer into
  // freed memory.
  EXPECT_EQ(SinkCount(going_to_stop), 0u);
  EXPECT_EQ(setting.context->Count(), 1u);
  // No one released the reference the logic was created with, so the destructor reports 1. The
  // sink's back reference is already gone by then, and a normal teardown reports 0.
  EXPECT_TRUE(setting.HasLine(800, "bl\t[bl.Failing]\t~LogicBaseImpl, ref 1"));
}

TEST(LogicTracePrefixTest, TheNameGivesTagAndBrackets) {
  struct Case {
    const char* name;
    const char* line;  // what "hello" becomes
  };
  // The name is split at its first tab: a, tab, b, tab, c gives the tag a and the bracket text b,
  // tab, c. In the cases without a tab the tag is bl and the brackets hold the full name. An empty
  // or null name adds no prefix at all.
  const Case cases[] = {
      {"bl.PersistentStorage", "bl\t[bl.PersistentStorage]\thello"},
      {"bl\tBalloon silent", "bl\t[Balloon silent]\thello"},
      {"a\tb\tc", "a\t[b\tc]\thello"},
      {"scheduler", "bl\t[scheduler]\thello"},
      {"", "hello"},
      {nullptr, "hello"},
  };
  for (const Case& c : cases) {
    LogicTestSetting setting;
    ProbeLogic* logic = new ProbeLogic(setting.context, c.name);
    // Drops whatever construction traced, so that the single line counted below is the one written
    // here.
    setting.tracer.ClearRecords();
    ORU_TRACE(logic->tracer(), 700, << "hello");
    ASSERT_EQ(setting.tracer.Texts().size(), 1u);
    EXPECT_EQ(setting.tracer.Texts()[0], c.line) << (c.name != nullptr ? c.name : "(null)");
    if (c.name == nullptr || *c.name == '\0') {
      EXPECT_EQ(logic->tracer(), &setting.tracer);  // unwrapped
    }
    logic->Release();
  }
}

// ---- Subscriptions -------------------------------------------------------

TEST_F(LogicBaseTest, SubscriptionIdsFollowTheLastRecord) {
  ProbeLogic* logic = Make();
  std::vector<int> undone(4, 0);
  auto record = [&](int which) {
    // Starts at a value that no record receives, so a call that failed to write the id would show
    // up.
    int32_t id = -7;
    EXPECT_EQ(logic->RegisterSubscription(
                  0, [&undone, which] { return ++undone[which], oru::sOk; }, 0x1000u + which, &id, 0x2000u + which),
              0);
    return id;
  };
  EXPECT_EQ(record(0), 0);
  EXPECT_EQ(record(1), 1);
  int32_t last = record(2);
  EXPECT_EQ(last, 2);

  EXPECT_EQ(logic->Unsubscribe(&last), 0);
  EXPECT_EQ(last, -1);
  EXPECT_EQ(undone, (std::vector<int>{0, 0, 1, 0}));
  // A new id is the id of the last remaining record plus one, so 2 is given out a second time. An
  // old copy of the handle would now name the new record; setting the caller's variable to -1 in
  // Unsubscribe keeps that variable from doing so.
  EXPECT_EQ(record(3), 2);  // the last record is 1 again

  int32_t middle = 1;
  EXPECT_EQ(logic->Unsubscribe(&middle), 0);
  EXPECT_EQ(undone, (std::vector<int>{0, 1, 1, 0}));
  // Removing a record from the middle leaves the last id at 2, so the next one is 3 and the gap at
  // 1 is not filled.
  EXPECT_EQ(record(2), 3);
  EXPECT_TRUE(logic->IsSubscribed(0x1002));
  EXPECT_FALSE(logic->IsSubscribed(0x1001));
  EXPECT_TRUE(setting.HasLine(800, Probe("Subscribed to eventsIid iid:00001000, subscriptionIid iid:00002000")));

  logic->Release();
  // Entry 2 was registered twice, undone once through its handle and once at teardown, which gives
  // 2. Entries 0 and 3 are undone by the teardown, and entry 1 was undone through its handle.
  EXPECT_EQ(undone, (std::vector<int>{1, 1, 2, 1}));  // each record's unsubscriber ran once
}

TEST_F(LogicBaseTest, UnsubscribeOfAnUnknownHandleIsNotFound) {
  ProbeLogic* logic = Make();
  int32_t unknown = 5;
  setting.tracer.ClearRecords();
  // This code is eNotFound. The handle is set to -1 even though no record matched it, and nothing
  // is traced, since there was nothing to undo.
  EXPECT_EQ(logic->Unsubscribe(&unknown), static_cast<oru::result_t>(0x8000004C));
  EXPECT_EQ(unknown, -1);
  EXPECT_EQ(logic->UnsubscribeEvents(0x3483E482), static_cast<oru::result_t>(0x8000004C));
  EXPECT_TRUE(setting.tracer.Texts().empty());
  logic->Release();
}

TEST_F(LogicBaseTest, AFailedSubscribeIsTracedAndNothingIsRecorded) {
  ProbeLogic* logic = Make();
  setting.locator.Provide(kGoingToStopSubscription, nullptr);  // no source
  // Has to survive the failed call: the id is written for a recorded subscription and otherwise
  // left alone.
  int32_t id = 9;
  EXPECT_EQ(logic->Subscribe<IGoingToStopEvents>(logic, &id), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(id, 9);
  EXPECT_FALSE(logic->IsSubscribed(IGoingToStopEvents::iid));
  EXPECT_TRUE(setting.HasLine(300, Probe("Failed to subscribe events iid:3483e482, error = 0x80000001")));
  EXPECT_EQ(logic->ReferenceWord(), 1u);

  // A source that refuses the sink is released at once.
  class RefusingSource final : public oru::UncountedObjectImpl<IEventsDispatcher> {
   public:
    oru::result_t Subscribe(oru::IObject*) override { return oru::eAccessDenied; }
    oru::result_t Unsubscribe(oru::IObject*) override { return oru::sOk; }
    using oru::UncountedObjectImpl<IEventsDispatcher>::RefCount;

   protected:
    void DeleteThis() override {}
  } refusing;
  SourceAnswer refusing_answer(kGoingToStopSubscription, &refusing);
  setting.locator.Provide(kGoingToStopSubscription, &refusing_answer);
  // Looking up the source adds a reference to it, in SourceAnswer::QueryInterface. When the source
  // then refuses the sink, that reference has to be given back, so the count ends at 1, and the
  // source's own code goes to the caller.
  EXPECT_EQ(logic->Subscribe<IGoingToStopEvents>(logic), oru::eAccessDenied);
  EXPECT_EQ(refusing.RefCount(), 1u);
  EXPECT_TRUE(setting.HasLine(300, Probe("Failed to subscribe events iid:3483e482, error = 0x80000045")));
  logic->Release();
  EXPECT_EQ(deletions.load(), 1);
}

TEST_F(LogicBaseTest, SubscribeReachesTheSourceAndUnsubscribeEventsEndsIt) {
  ProbeLogic* logic = Make();
  int32_t id = -1;
  ASSERT_EQ(logic->Subscribe<IGoingToStopEvents>(logic, &id), 0);
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(logic->IsSubscribed(IGoingToStopEvents::iid));
  EXPECT_EQ(Refs(going_to_stop.get()), 2u);  // the unsubscriber holds the source
  EXPECT_TRUE(setting.HasLine(800, Probe("Subscribed to eventsIid iid:3483e482, subscriptionIid iid:48b02388")));

  // Removes by events id, for a caller that kept no handle. Dropping the record also drops its
  // unsubscriber, which takes the source's count from 2 to 1 and the logic's word from 0x10002
  // back to 1.
  EXPECT_EQ(logic->UnsubscribeEvents(IGoingToStopEvents::iid), 0);
  EXPECT_FALSE(logic->IsSubscribed(IGoingToStopEvents::iid));
  EXPECT_EQ(SinkCount(going_to_stop), 0u);
  EXPECT_EQ(Refs(going_to_stop.get()), 1u);
  EXPECT_EQ(logic->ReferenceWord(), 1u);
  EXPECT_TRUE(setting.HasLine(800, Probe("Unsubscribe from eventsIid iid:3483e482, subscriptionIid iid:48b02388")));
  logic->Release();
}

TEST_F(LogicBaseTest, AfterDisconnectAllNewSubscriptionsAreUndoneAtOnce) {
  ProbeLogic* logic = Make();
  // Called while the outside reference is still held, so the logic is not deleted. It lives on in
  // the finalizing state, which the rest of this test relies on.
  logic->DisconnectAll();
  EXPECT_TRUE(logic->IsFinalizing());

  int undone = 0;
  int32_t id = 4;
  // The unsubscriber runs inside the call, because a record added now would miss the DisconnectAll
  // that has already passed. The result 1 is not a failure code but differs from 0, which tells
  // the caller that nothing was kept; the id stays untouched.
  EXPECT_EQ(logic->RegisterSubscription(
                0, [&] { return ++undone, oru::sOk; }, IGoingToStopEvents::iid, &id, kGoingToStopSubscription),
            1);
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(id, 4);
  EXPECT_FALSE(logic->IsSubscribed(IGoingToStopEvents::iid));
  EXPECT_TRUE(
      setting.HasLine(500, Probe("Unsubscribe events iid:3483e482 because subscriptions are finalizing")));

  // Through a real source: the sink goes in and out again.
  EXPECT_EQ(logic->Subscribe<IStartupEvents>(logic), 1);
  EXPECT_EQ(SinkCount(startup), 0u);
  EXPECT_EQ(logic->ReferenceWord(), 1u);

  // Removals are ignored.
  int32_t handle = 0;
  // The finalizing state decides before any record is looked up, so the answer is 1 and not
  // eNotFound. The handle is still set to -1.
  EXPECT_EQ(logic->Unsubscribe(&handle), 1);
  EXPECT_EQ(handle, -1);
  EXPECT_TRUE(setting.HasLine(500, Probe("Ignore Unsubscribe because subscriptions are finalizing")));

  // A second DisconnectAll finds nothing.
  setting.tracer.ClearRecords();
  logic->DisconnectAll();
  EXPECT_EQ(setting.tracer.Texts(),
            (std::vector<std::string>{Probe("DisconnectAll enter: connections 0, messageConnections 0, backRefs 0"),
                                      Probe("DisconnectAll leave")}));
  logic->Release();
  EXPECT_EQ(deletions.load(), 1);
}

TEST_F(LogicBaseTest, AFailingUnsubscriberIsTracedAndTheOthersStillRun) {
  ProbeLogic* logic = Make();
  std::vector<oru::iid_t> ran;
  struct Entry {
    oru::iid_t events;
    std::function<oru::result_t()> body;
  };
  // One unsubscriber fails by its result and one by throwing, and each has another one after it.
  // The order collected in ran therefore shows whether a failure stops the walk.
  const Entry entries[] = {
      {0x100, [] { return oru::sOk; }},
      {0x200, [] { return oru::eNotFound; }},
      {0x300, []() -> oru::result_t { throw std::runtime_error("unsubscriber broke"); }},
      {0x400, [] { return oru::sOk; }},
  };
  for (const Entry& e : entries) {
    const oru::iid_t events = e.events;
    const auto body = e.body;
    ASSERT_EQ(logic->RegisterSubscription(
                  0,
                  [&ran, events, body] {
                    // Noted before the body runs, so the unsubscriber that throws is listed as
                    // well.
                    ran.push_back(events);
                    return body();
                  },
                  events, nullptr, events + 1),
              0);
  }
  logic->DisconnectAll();
  EXPECT_EQ(ran, (std::vector<oru::iid_t>{0x100, 0x200, 0x300, 0x400}));
  EXPECT_TRUE(setting.HasLine(300, Probe("Failed to unsubscribe events iid:00000200, error = 0x8000004c")));
  // A throw leaves two lines: first the text of the exception, then the usual failure line with
  // 0x80000072 as its result. Entry 0x200 returns its failure and gets the second kind of line
  // alone.
  EXPECT_TRUE(setting.HasLine(300, Probe("unsubscriber broke")));
  EXPECT_TRUE(setting.HasLine(300, Probe("Failed to unsubscribe events iid:00000300, error = 0x80000072")));
  logic->Release();
}

// ---- Self token and connections ------------------------------------------

TEST_F(LogicBaseTest, TheSelfTokenHoldsOneBackReferenceUntilDisconnectAll) {
  ProbeLogic* logic = Make();
  // Creating the token adds one back reference, taking the word from 1 to 0x10002. It does not
  // count as an outside reference, so a kept token does not stop the last Release from tearing the
  // logic down.
  const SelfPtr self = logic->GetSelfPtr();
  EXPECT_FALSE(self.expired());
  EXPECT_EQ(logic->ReferenceWord(), 0x10002u);
  const SelfPtr again = logic->GetSelfPtr();
  EXPECT_EQ(logic->ReferenceWord(), 0x10002u);  // the same token
  EXPECT_EQ(again.lock().get(), logic);

  {
    // A holder that locked the token keeps the logic past its last release.
    boost::shared_ptr<LogicBaseImpl> locked = self.lock();
    // The strong count falls from 2 to 1 and equals the back count, so DisconnectAll runs and the
    // logic lets go of its token. The locked pointer still shares that token, so its back
    // reference stays and the word is 0x10001 until the scope closes.
    logic->Release();
    EXPECT_TRUE(setting.HasLine(800, Probe("DisconnectAll enter: connections 0, messageConnections 0, backRefs 1")));
    EXPECT_EQ(deletions.load(), 0);
    EXPECT_TRUE(logic->GetSelfPtr().expired());  // finalizing: empty
  }
  // Leaving the scope dropped the last share of the token and with it the last back reference, so
  // the deletion happened at the closing brace.
  EXPECT_EQ(deletions.load(), 1);
  EXPECT_TRUE(self.expired());
}

TEST_F(LogicBaseTest, SignalConnectionsAreDisconnectedAndTrackedSlotsStop) {
  ProbeLogic* logic = Make();
  boost::signals2::signal<void()> kept_signal;
  boost::signals2::signal<void()> tracked_signal;
  int kept_calls = 0;
  int tracked_calls = 0;
  const boost::signals2::connection kept = kept_signal.connect([&] { ++kept_calls; });
  // The logic has to be told of this connection, since nothing else links the signal to it. The
  // second signal uses the other way, a slot that tracks the self token and needs no registration.
  logic->AddConnection(kept);
  boost::signals2::signal<void()>::slot_type slot([&] { ++tracked_calls; });
  // The signal keeps a weak reference to the token and locks it for the time of a call. Once the
  // token has expired the slot is no longer called, and while a call runs the logic cannot go away
  // under it.
  slot.track(logic->GetSelfPtr());
  tracked_signal.connect(slot);

  kept_signal();
  tracked_signal();
  EXPECT_EQ(kept_calls, 1);
  EXPECT_EQ(tracked_calls, 1);

  logic->DisconnectAll();
  // One connection, because just the first signal was registered; the back reference is the self
  // token.
  EXPECT_TRUE(setting.HasLine(800, Probe("DisconnectAll enter: connections 1, messageConnections 0, backRefs 1")));
  EXPECT_FALSE(kept.connected());
  kept_signal();
  tracked_signal();
  EXPECT_EQ(kept_calls, 1);
  EXPECT_EQ(tracked_calls, 1);
  EXPECT_EQ(logic->ReferenceWord(), 1u);
  logic->Release();
}

TEST(LogicBaseMessageTest, MessageHandlersAreTrackedAndDisconnectedWithTheLogic) {
  belvok_host::BelvokRoot root;
  // The root is set for the whole process, so it must be in place before the dispatcher is used
  // and is cleared at the end. The inner scope makes sure that the dispatcher and the setting are
  // gone by then.
  bv_oru::SetBelvokRoot(root.Object());
  {
    belvok::ObjectRef default_target{};
    MessageDispatcher dispatcher(&default_target);
    // Declared after the dispatcher it points to, so it is destroyed first.
    LogicTestSetting setting(&dispatcher);
    ProbeLogic* logic = new ProbeLogic(setting.context, "scheduler");
    constexpr uint32_t kScheduleClass = 0x66A39C45;
    std::vector<uint32_t> ids;
    ASSERT_TRUE(logic->RegisterMessageHandler(message_dispatcher::kListener, message_dispatcher::kGivenTarget,
                                              kScheduleClass, [&](const MessageArgs& args) {
                                                ids.push_back(args.message_id);
                                                return oru::sOk;
                                              }));
    EXPECT_EQ(root.Deliver(root.Object(), kScheduleClass, 7), 0);
    EXPECT_EQ(ids, (std::vector<uint32_t>{7}));

    logic->DisconnectAll();
    // Message handlers are counted apart from signal connections. The one back reference is the
    // self token with which the handler is tracked.
    EXPECT_TRUE(setting.HasLine(
        800, "bl\t[scheduler]\tDisconnectAll enter: connections 0, messageConnections 1, backRefs 1"));
    // Deliver answers 0 with or without a handler, so the unchanged list of ids is what shows that
    // the handler was not called.
    EXPECT_EQ(root.Deliver(root.Object(), kScheduleClass, 8), 0);
    EXPECT_EQ(ids, (std::vector<uint32_t>{7}));
    // Once finalizing nothing is registered: the handler would track nothing.
    EXPECT_FALSE(logic->RegisterMessageHandler(message_dispatcher::kListener, message_dispatcher::kGivenTarget,
                                               kScheduleClass, [](const MessageArgs&) { return oru::sOk; }));
    EXPECT_EQ(root.Deliver(root.Object(), kScheduleClass, 9), 0);
    EXPECT_EQ(ids, (std::vector<uint32_t>{7}));
    logic->Release();
    dispatcher.Stop();
  }
  bv_oru::SetBelvokRoot(nullptr);
}

// ---- Asynchronous jobs ---------------------------------------------------

class LogicBaseAsyncTest : public LogicBaseTest {
 protected:
  LogicBaseAsyncTest() {
    // The wrapper pool is created from the locator, so the factory has to be provided first. The
    // logics then reach the pool through the core.
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    setting.core.SetThreadPool(ThreadPoolImpl::Create(&setting.locator));
  }
  // The core belongs to the base fixture and outlives the pool and the factory declared here. It
  // has to let go of the wrapper now, before those two are destroyed.
  ~LogicBaseAsyncTest() override { setting.core.SetThreadPool(nullptr); }

  // The number of the first "planned" line of the logic with `prefix`.
  uint32_t PlannedNumber(const std::string& prefix) const {
    // The numbers are shared between logics, so a test reads the first one from the trace instead
    // of assuming where the count starts.
    for (const std::string& line : setting.Lines(700)) {
      const std::string head = prefix + "Async execution #";
      // Searching backwards from position 0 can match at the start of the line alone. For a line
      // ending in "#12 planned" the rest after the head is "12 planned", and stoul stops at the
      // space and yields 12.
      if (line.rfind(head, 0) == 0 && line.ends_with(" planned")) {
        return static_cast<uint32_t>(std::stoul(line.substr(head.size())));
      }
    }
    ADD_FAILURE() << "no planned job of " << prefix;
    return 0;
  }
  std::string Job(const std::string& prefix, uint32_t n, const char* what) const {
    return prefix + "Async execution #" + std::to_string(n) + " " + what;
  }

  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
};

TEST_F(LogicBaseAsyncTest, JobsOfTwoLogicsAreNumberedInCallOrder) {
  ProbeLogic* first = Make("bl.First");
  ProbeLogic* second = Make("bl.Second");
  std::vector<std::string> ran;
  EXPECT_EQ(first->ExecuteAsync([&] { ran.push_back("first"); }), 0);
  EXPECT_EQ(second->ExecuteAsync([&] { ran.push_back("second"); }), 0);
  const uint32_t n = PlannedNumber("bl\t[bl.First]\t");
  EXPECT_TRUE(setting.HasLine(700, Job("bl\t[bl.Second]\t", n + 1, "planned")));
  // The fake pool keeps the tasks until RunAll, so nothing has run yet and the order of the trace
  // does not depend on thread timing.
  EXPECT_EQ(pool.KeptCount(), 2u);
  EXPECT_TRUE(ran.empty());

  pool.RunAll();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  const std::vector<std::string> expected = {
      Job("bl\t[bl.First]\t", n, "planned"),     Job("bl\t[bl.Second]\t", n + 1, "planned"),
      Job("bl\t[bl.First]\t", n, "begins"),      Job("bl\t[bl.First]\t", n, "completed"),
      Job("bl\t[bl.Second]\t", n + 1, "begins"), Job("bl\t[bl.Second]\t", n + 1, "completed"),
  };
  std::vector<std::string> jobs;
  // Other lines of level 700 are left out, and the job lines are compared as a complete list. Both
  // jobs are planned first, then each one begins and completes before the next begins.
  for (const std::string& line : setting.Lines(700)) {
    if (line.find("Async execution #") != std::string::npos) jobs.push_back(line);
  }
  EXPECT_EQ(jobs, expected);
  first->Release();
  second->Release();
  EXPECT_EQ(deletions.load(), 2);
}

TEST_F(LogicBaseAsyncTest, AJobQueuedBeforeItsLogicFinalizesDoesNothing) {
  struct Case {
    const char* name;
    bool delete_logic;  // else the logic disconnects itself and lives on
  };
  // Both cases finalize the logic while its job still waits in the pool. In the first the logic is
  // already deleted when RunAll reaches the job, so the job has to notice this without touching
  // the logic.
  for (const Case c : {Case{"logic released", true}, Case{"logic disconnected", false}}) {
    deletions = 0;
    setting.tracer.ClearRecords();
    ProbeLogic* logic = Make();
    bool ran = false;
    logic->ExecuteAsync([&] { ran = true; });
    const uint32_t n = PlannedNumber(Probe(""));
    if (c.delete_logic) {
      logic->Release();
      EXPECT_EQ(deletions.load(), 1) << c.name;  // the queued job does not hold it
    } else {
      logic->DisconnectAll();
    }
    pool.RunAll();
    EXPECT_FALSE(ran) << c.name;
    EXPECT_FALSE(setting.HasLine(700, Job(Probe(""), n, "begins"))) << c.name;
    // The planned line stays the only one: a job that finds its logic finalizing leaves no trace.
    EXPECT_EQ(setting.CountContaining("Async execution #"), 1u) << c.name;
    // A logic that only disconnected still has its outside reference, while the released one no
    // longer exists.
    if (!c.delete_logic) logic->Release();
  }
}

TEST_F(LogicBaseAsyncTest, AThrowingCallableIsTracedAndNotCompleted) {
  struct Case {
    const char* name;
    std::function<void()> callable;
    const char* traced;
  };
  // Calling an empty std::function throws std::bad_function_call, so that case takes the same path
  // as a callable that throws by itself. The expected text is the message of that library
  // exception.
  const Case cases[] = {
      {"throws", [] { throw std::runtime_error("job failed"); }, "job failed"},
      {"empty", std::function<void()>(), "bad_function_call"},
  };
  ProbeLogic* logic = Make();
  for (const Case& c : cases) {
    setting.tracer.ClearRecords();
    logic->ExecuteAsync(c.callable);
    const uint32_t n = PlannedNumber(Probe(""));
    pool.RunAll();
    EXPECT_TRUE(setting.HasLine(700, Job(Probe(""), n, "begins"))) << c.name;
    EXPECT_FALSE(setting.HasLine(700, Job(Probe(""), n, "completed"))) << c.name;
    EXPECT_TRUE(setting.HasLine(300, Probe(c.traced))) << c.name;
  }
  logic->Release();
}

TEST_F(LogicBaseAsyncTest, ARunningJobKeepsItsLogicAliveUntilItEnds) {
  ProbeLogic* logic = Make();
  // The start value tells a job that never ran from one that ran and saw no deletion.
  int deletions_inside = -1;
  logic->ExecuteAsync([&] {
    // DisconnectAll runs inside this call, yet the running job has its own hold on the logic. The
    // deletion waits until the callable has returned and the completed line, which needs the
    // logic's tracer, has been written.
    logic->Release();  // the last outside reference goes while the job runs
    deletions_inside = deletions.load();
  });
  pool.RunAll();
  EXPECT_EQ(deletions_inside, 0);
  EXPECT_EQ(deletions.load(), 1);
  EXPECT_EQ(setting.CountContaining("completed"), 1u);
}

TEST_F(LogicBaseAsyncTest, WithoutAPoolTheCallableIsDestroyedUnrun) {
  setting.core.SetThreadPool(nullptr);
  ProbeLogic* logic = Make();
  // The callable's copy raises the use count to 2. A count of 1 afterwards shows that the callable
  // was destroyed, and the value 0 shows that it never ran.
  auto witness = std::make_shared<int>(0);
  // The caller learns that nothing was planned.
  EXPECT_EQ(logic->ExecuteAsync([witness] { ++*witness; }), oru::MakeResult(0x8000006A));
  // The planned line is written even when there is no pool, so a dropped job uses up a number too.
  const uint32_t n = PlannedNumber(Probe(""));
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_EQ(*witness, 0);
  EXPECT_TRUE(setting.HasLine(500, Job(Probe(""), n, "dropped: no thread pool")));
  logic->Release();
}

TEST_F(LogicBaseAsyncTest, AJobRefusedByAStoppedPoolIsDroppedWithoutATraceOfItsOwn) {
  oru::objptr_t<ThreadPoolImpl> wrapper = ThreadPoolImpl::Create(&setting.locator);
  // A stopped wrapper is still a pool to the core, so this takes a different path from having
  // none. The caller gets the same 0x8000006A, but no line of level 500 reports the job as
  // dropped.
  wrapper->Stop();
  setting.core.SetThreadPool(wrapper);
  ProbeLogic* logic = Make();
  auto witness = std::make_shared<int>(0);
  setting.tracer.ClearRecords();
  EXPECT_EQ(logic->ExecuteAsync([witness] { ++*witness; }), oru::MakeResult(0x8000006A));
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_EQ(pool.KeptCount(), 0u);
  EXPECT_EQ(setting.CountContaining("Async execution #"), 1u);  // planned only
  EXPECT_TRUE(setting.Lines(300).empty());
  EXPECT_TRUE(setting.Lines(500).empty());
  logic->Release();
}

TEST_F(LogicBaseAsyncTest, AJobTheHostPoolRefusesAnswersItsCode) {
  ProbeLogic* logic = Make();
  auto witness = std::make_shared<int>(0);
  pool.SetAddTaskResult(oru::eOutOfMemory);
  // The code of the host pool comes back unchanged, not replaced by the 0x8000006A of a stopped or
  // absent pool. The callable is destroyed here too.
  EXPECT_EQ(logic->ExecuteAsync([witness] { ++*witness; }), oru::eOutOfMemory);
  EXPECT_EQ(witness.use_count(), 1);
  pool.SetAddTaskResult(0);
  logic->Release();
}

// ---- Lazily fetched interfaces -------------------------------------------

TEST_F(LogicBaseTest, GetInterfaceLazyFetchesOnceAndKeepsTheReference) {
  ProbeLogic* logic = Make();
  ProbeObject object;
  setting.core.Provide(IProbe::iid, &object);
  {
    InterfaceSlot<IProbe> slot;
    EXPECT_FALSE(slot.fetched());
    EXPECT_EQ(logic->GetInterfaceLazy(slot), &object);
    EXPECT_EQ(logic->GetInterfaceLazy(slot), &object);
    EXPECT_EQ(setting.core.Lookups(IProbe::iid), 1u);
    // One reference is the object's own and one belongs to the slot. The callers got a plain
    // pointer, so they must not release it or use it after the slot is gone.
    EXPECT_EQ(object.RefCount(), 2u);
  }
  EXPECT_EQ(object.RefCount(), 1u);  // the slot released it

  // A missing implementer throws and leaves the slot to be asked again.
  InterfaceSlot<IStartupEvents> missing;
  EXPECT_THROW(logic->GetInterfaceLazy(missing), factory_container::UnknownLogic);
  EXPECT_FALSE(missing.fetched());
  EXPECT_THROW(logic->GetInterfaceLazy(missing), factory_container::UnknownLogic);
  // Both failed calls reached the core, because a throw stores nothing in the slot.
  EXPECT_EQ(setting.core.Lookups(IStartupEvents::iid), 2u);
  logic->Release();
}

TEST_F(LogicBaseTest, RacingFetchesPublishOneAnswerAndReleaseTheirOwn) {
  ProbeLogic* logic = Make();
  ProbeObject object;
  setting.core.Provide(IProbe::iid, &object);
  for (int round = 0; round < 20; ++round) {
    // A fresh slot in every round, since a filled one would answer at once and leave nothing to
    // race for.
    InterfaceSlot<IProbe> slot;
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    // Sized before the threads start. Each thread writes its own element, so the vector needs no
    // lock, and it is read after the joins.
    std::vector<IProbe*> answers(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        answers[i] = logic->GetInterfaceLazy(slot);
      });
    }
    for (std::thread& t : threads) t.join();
    for (IProbe* answer : answers) EXPECT_EQ(answer, &object);
    // Several threads may find the slot empty and fetch a reference each. One answer is kept and
    // the others must release theirs; if all eight kept one, the count would be 9 instead of 2.
    EXPECT_EQ(object.RefCount(), 2u) << "round " << round;
  }
  EXPECT_EQ(object.RefCount(), 1u);
  logic->Release();
}

TEST_F(LogicBaseTest, GetOptionalInterfaceLazyKeepsTheFirstAnswerNullIncluded) {
  ProbeLogic* logic = Make();
  ProbeObject object;
  setting.core.Provide(IProbe::iid, &object);
  {
    InterfaceSlot<IProbe> slot;
    EXPECT_EQ(logic->GetOptionalInterfaceLazy(slot), &object);
    EXPECT_EQ(logic->GetOptionalInterfaceLazy(slot), &object);
    EXPECT_EQ(setting.core.Lookups(IProbe::iid), 1u);
    EXPECT_EQ(object.RefCount(), 2u);
  }
  EXPECT_EQ(object.RefCount(), 1u);

  InterfaceSlot<IProbe> none;
  setting.core.Provide(IProbe::iid, nullptr);
  // Here a missing implementer is a valid answer and is remembered, unlike in GetInterfaceLazy,
  // which throws and asks again the next time.
  EXPECT_EQ(logic->GetOptionalInterfaceLazy(none), nullptr);
  EXPECT_TRUE(none.fetched());
  setting.core.Provide(IProbe::iid, &object);  // too late: the null answer is kept
  EXPECT_EQ(logic->GetOptionalInterfaceLazy(none), nullptr);
  // The lookups are counted over the whole test: one for the first slot and one for this one. The
  // last call added none.
  EXPECT_EQ(setting.core.Lookups(IProbe::iid), 2u);
  EXPECT_EQ(object.RefCount(), 1u);
  logic->Release();
}

TEST(LogicBaseServiceContextTest, TheLogicGivesTheSharedFunctionsItsEnvironment) {
  oru::test::FakeEnvironment environment;
  environment.SetVariable(u"ProductVersion", u"21.3");
  environment.SetVariable(u"Retries", u"12abc");
  // The environment is declared before the setting and the logic is released at the end, so
  // neither outlives the environment it points to.
  LogicTestSetting setting(nullptr, &environment);
  ProbeLogic* logic = new ProbeLogic(setting.context, "bl.Probe");
  EXPECT_EQ(logic->GetEnvironment(), &environment);

  oru::string16_t out;
  // The logic itself is passed as the context, and the function reaches the variables through its
  // GetEnvironment. The last argument is the text used when the variable is unknown.
  environment::ExpandVariable(*logic, &out, oru::string16_t(u"ProductVersion"), u"none");
  EXPECT_EQ(std::u16string(out.begin(), out.end()), u"21.3");
  environment::ExpandVariable(*logic, &out, oru::string16_t(u"Unknown"), u"none");
  EXPECT_EQ(std::u16string(out.begin(), out.end()), u"none");
  // Reading stops at the first character that is not a digit, so 12abc gives 12. The 5 is the
  // fallback and is not used here.
  EXPECT_EQ(environment::GetVariableAsUInt(*logic, oru::string16_t(u"Retries"), 5), 12u);
  logic->Release();
}

TEST(InterfaceSlotTest, ANullAnswerIsKeptAndNeverAskedAgain) {
  InterfaceSlot<IProbe> slot;
  int asked = 0;
  auto fetch = [&]() -> IProbe* {
    ++asked;
    return nullptr;
  };
  // Whether an answer was fetched is kept apart from the pointer itself, because null is a valid
  // answer. If null meant empty, the second call would ask again.
  EXPECT_EQ(slot.GetOrFetch(fetch), nullptr);
  EXPECT_TRUE(slot.fetched());
  EXPECT_EQ(slot.GetOrFetch(fetch), nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(slot.Peek(), nullptr);
}

// ---- A real logic in the factory container -------------------------------

class ContainedLogic final : public LogicImpl<LogicBaseImpl, Served<IProbe>> {
 public:
  explicit ContainedLogic(LogicContext* context) : LogicImpl(context, "bl.Contained") {}
  // The same 0xC0 appears in the journal as 000000c0 and is what Probe returns, so both can be
  // matched to this logic.
  void AcquireDependencies() override { test::LogicJournal::Add("acquire", 0xC0); }
  void OnStop() override { test::LogicJournal::Add("stop", 0xC0); }
  uint32_t Probe() override { return 0xC0; }
};

TEST_F(LogicBaseTest, TheContainerCreatesStopsAndReleasesALogicOverTheBase) {
  // The journal is static and shared with other tests, so it is emptied before use and again at
  // the end.
  test::LogicJournal::Clear();
  test::RecordBook book;
  {
    FactoryContainer container(setting.context);
    test::RecordBook::Lists lists;
    lists.exclusive = {IProbe::iid};
    container.RegisterLogic(kOrdinaryLogicMode, book.Add(0xC0, lists, &CreateLogic<ContainedLogic>));
    container.Start();
    void* out = nullptr;
    ASSERT_TRUE(container.GetLogicInterface(IProbe::iid, &out));
    auto* probe = static_cast<IProbe*>(out);
    EXPECT_EQ(probe->Probe(), 0xC0u);
    // GetLogicInterface handed out a counted reference. If it were kept, the container's release
    // would not be the last one and the destructor line expected below would not appear.
    probe->Release();
    container.ReleaseNotLongLivingLogics();
    // AcquireDependencies has to run before the logic is handed out, and OnStop before it is
    // destroyed. The destructor then reports 0, so the container gave back every reference it
    // held.
    EXPECT_EQ(test::LogicJournal::Entries(), (std::vector<std::string>{"acquire:000000c0", "stop:000000c0"}));
    EXPECT_TRUE(setting.HasLine(800, "bl\t[bl.Contained]\t~LogicBaseImpl, ref 0"));
  }
  test::LogicJournal::Clear();
}

}  // namespace
}  // namespace product_platform
