#include "core/framework/factory_container.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <ostream>
#include <thread>
#include <vector>

#include "core/framework/events_dispatcher.h"
#include "core/framework/fire_event.h"
#include "core/framework/logic_class_factory.h"
#include "doubles/container_fixture.h"
#include "doubles/event_sink_double.h"
#include "doubles/fake_service_locator.h"
#include "doubles/logic_double.h"
#include "runtime/exception.h"
#include "runtime/result.h"

namespace product_platform {
namespace {

using test::CreateLogicDouble;
using test::ITestServiceA;
using test::ITestServiceB;
using test::LogicJournal;
using test::LogicScript;
using test::RecordBook;
using Lists = RecordBook::Lists;

constexpr oru::clsid_t kA = 0x0A;
constexpr oru::clsid_t kB = 0x0B;
constexpr oru::clsid_t kC = 0x0C;
constexpr oru::clsid_t kS = 0x5E;
constexpr oru::iid_t kIface = 0x100;
constexpr oru::iid_t kOther = 0x200;
constexpr uint32_t kOrdinary = kOrdinaryLogicMode;
constexpr uint32_t kService = kServiceLogicMode;

LogicCreator CreatorOf(oru::clsid_t clsid) {
  switch (clsid) {
    case kA: return &CreateLogicDouble<kA>;
    case kB: return &CreateLogicDouble<kB>;
    case kC: return &CreateLogicDouble<kC>;
    case kS: return &CreateLogicDouble<kS>;
  }
  return nullptr;
}

std::string Entry(const char* what, oru::clsid_t clsid) {
  char text[32];
  std::snprintf(text, sizeof text, "%s:%08x", what, clsid);
  return text;
}

class FactoryContainerTest : public test::ContainerFixture {
 protected:
  void Add(uint32_t mode, oru::clsid_t clsid, const Lists& lists, const char* name = nullptr) {
    Register(mode, clsid, lists, CreatorOf(clsid), name);
  }
  // The message of the CheckFailedException that `f` throws.
  template <class F>
  std::string Refusal(F&& f) {
    try {
      f();
    } catch (const oru::CheckFailedException& e) {
      EXPECT_STREQ(e.file(), kFactoryContainerSource);
      return Narrow(e.message());
    }
    return "<nothing thrown>";
  }
  oru::clsid_t WhichOf(void* out) { return static_cast<ITestServiceA*>(out)->Which(); }
};

// --- registration and validation ---

struct RegistrationCase {
  const char* name;
  std::vector<std::tuple<uint32_t, oru::clsid_t, Lists>> records;
  const char* refusal;  // at registration; null: none
  const char* at_start;  // at Start; null: validation passes
};

void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class RegistrationTest : public FactoryContainerTest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationTest, RefusesOrValidatesWithTheExactMessage) {
  const RegistrationCase& c = GetParam();
  std::string refusal = Refusal([&] {
    for (const auto& [mode, clsid, lists] : c.records) Add(mode, clsid, lists);
    throw oru::CheckFailedException(kFactoryContainerSource, 0, oru::string16_t(u"<none>"));
  });
  if (c.refusal != nullptr) {
    EXPECT_EQ(refusal, c.refusal);
    return;
  }
  ASSERT_EQ(refusal, "<none>");
  if (c.at_start != nullptr) {
    EXPECT_EQ(Refusal([&] { container->Start(); }), c.at_start);
  } else {
    EXPECT_NO_THROW(container->Start());
  }
  EXPECT_TRUE(LogicJournal::Entries().empty()) << "registration and Start create nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationTest,
    ::testing::Values(
        RegistrationCase{"EmptyClsid", {{kOrdinary, 0, {}}}, "empty clsid", nullptr},
        RegistrationCase{"Twice", {{kOrdinary, kA, {}}, {kOrdinary, kA, {}}}, "Service 0x0000000a already registered",
                         nullptr},
        RegistrationCase{"TwiceAcrossTables",
                         {{kOrdinary, kA, {}}, {kService, kA, {}}},
                         "Service 0x0000000a already registered",
                         nullptr},
        RegistrationCase{"ExclusiveTaken",
                         {{kOrdinary, kA, {.exclusive = {kIface}}}, {kOrdinary, kB, {.exclusive = {kIface}}}},
                         "interface 0x00000100 has already been registered by 0x0000000a before 0x0000000b",
                         nullptr},
        RegistrationCase{"ServiceListsTwice",
                         {{kService, kA, {.exclusive = {kIface}, .published = {kIface}}}},
                         "interface 0x00000100 already registered by this 0x0000000a",
                         nullptr},
        RegistrationCase{"RequiredMissing",
                         {{kOrdinary, kA, {.required = {kIface}}}},
                         nullptr,
                         "Logic 0x0000000a requires interface 0x00000100 that implemented 0 times."},
        RegistrationCase{"OptionalTwice",
                         {{kOrdinary, kA, {.optional = {kIface}}},
                          {kOrdinary, kB, {.published = {kIface}}},
                          {kOrdinary, kC, {.published = {kIface}}}},
                         nullptr,
                         "Logic 0x0000000a requires interface 0x00000100 that implemented 2 times."},
        RegistrationCase{"RequiredTwice",
                         {{kOrdinary, kA, {.required = {kIface}}},
                          {kOrdinary, kB, {.published = {kIface}}},
                          {kService, kC, {.exclusive = {kIface}}}},
                         nullptr,
                         "Logic 0x0000000a requires interface 0x00000100 that implemented 2 times."},
        RegistrationCase{"OptionalNone", {{kOrdinary, kA, {.optional = {kIface}}}}, nullptr, nullptr},
        RegistrationCase{"RequiredByServiceLogic",
                         {{kOrdinary, kA, {.required = {kIface}}}, {kService, kS, {.exclusive = {kIface}}}},
                         nullptr,
                         nullptr},
        RegistrationCase{"SharedPublished",
                         {{kOrdinary, kA, {.published = {kIface}}}, {kOrdinary, kB, {.published = {kIface}}}},
                         nullptr,
                         nullptr},
        RegistrationCase{"Loop",
                         {{kOrdinary, kA, {.required = {kIface}, .exclusive = {kOther}}},
                          {kOrdinary, kB, {.required = {kOther}, .exclusive = {kIface}}}},
                         nullptr,
                         "Loop detected: clsid:0000000b <- clsid:0000000a <- clsid:0000000b <- "},
        RegistrationCase{"LoopThroughOptional",
                         {{kOrdinary, kA, {.optional = {kIface}, .exclusive = {kOther}}},
                          {kOrdinary, kB, {.required = {kOther}, .published = {kIface}}}},
                         nullptr,
                         "Loop detected: clsid:0000000b <- clsid:0000000a <- clsid:0000000b <- "},
        RegistrationCase{"SelfRequirement",
                         {{kOrdinary, kA, {.required = {kIface}, .exclusive = {kIface}}}},
                         nullptr,
                         "Loop detected: clsid:0000000a <- clsid:0000000a <- "},
        RegistrationCase{"LongerLoopNamesOnlyItsMembers",
                         {{kOrdinary, kA, {.required = {kIface}}},
                          {kOrdinary, kB, {.required = {kOther}, .exclusive = {kIface}}},
                          {kOrdinary, kC, {.required = {kIface}, .exclusive = {kOther}}}},
                         nullptr,
                         "Loop detected: clsid:0000000c <- clsid:0000000b <- clsid:0000000c <- "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FactoryContainerTest, RefusedRecordStaysAndStillCountsAtValidation) {
  Add(kOrdinary, kA, {.required = {kIface}});
  Add(kOrdinary, kB, {.exclusive = {kIface}});
  EXPECT_EQ(Refusal([&] { Add(kOrdinary, kC, {.exclusive = {kIface}}); }),
            "interface 0x00000100 has already been registered by 0x0000000b before 0x0000000c");
  EXPECT_EQ(Narrow(container->LogicDisplayName(kC)), "clsid:0000000c") << "the refused record stays";
  EXPECT_EQ(Refusal([&] { container->Validate(); }),
            "Logic 0x0000000a requires interface 0x00000100 that implemented 2 times.");
}

TEST_F(FactoryContainerTest, DisplayNamesNameTheLoop) {
  Add(kOrdinary, kA, {.required = {kIface}, .exclusive = {kOther}}, "Alpha");
  Add(kOrdinary, kB, {.required = {kOther}, .exclusive = {kIface}});
  EXPECT_EQ(Narrow(container->LogicDisplayName(kA)), "Alpha");
  EXPECT_EQ(Refusal([&] { container->Start(); }), "Loop detected: clsid:0000000b <- Alpha <- clsid:0000000b <- ");
  EXPECT_THROW(container->LogicDisplayName(0x77), factory_container::UnknownLogic);
}

TEST_F(FactoryContainerTest, ServiceLogicWithoutListsSitsUnderInterfaceZero) {
  static const uint32_t kOnlyTerminator[] = {0};
  const LogicRegistration record{kS, nullptr, nullptr, kOnlyTerminator, nullptr, nullptr, nullptr, nullptr,
                                 CreatorOf(kS), nullptr};
  container->RegisterLogic(kService, &record);
  oru::clsid_t found = 0;
  ASSERT_TRUE(container->FindUniqueImplementer(0, found));
  EXPECT_EQ(found, kS);
  EXPECT_TRUE(container->IsServiceLogic(kS));
  EXPECT_FALSE(container->IsServiceLogic(kA));
}

TEST_F(FactoryContainerTest, ServiceLogicsMayShareAnInterface) {
  Add(kService, kS, {.exclusive = {kIface}});
  Add(kService, kC, {.published = {kIface}});
  oru::clsid_t found = 0;
  EXPECT_FALSE(container->FindUniqueImplementer(kIface, found));
}

TEST_F(FactoryContainerTest, UnknownModeRegistersNoImplementation) {
  Add(7, kA, {.published = {kIface}});
  oru::clsid_t found = 0;
  EXPECT_FALSE(container->FindUniqueImplementer(kIface, found));
  EXPECT_EQ(Narrow(container->LogicDisplayName(kA)), "clsid:0000000a");
}

// --- lazy creation and cycles ---

TEST_F(FactoryContainerTest, CreatesOnFirstDemandOnceAndTraces) {
  Add(kOrdinary, kA, {});
  const auto logic = container->GetLogic(kA);
  ASSERT_TRUE(logic);
  EXPECT_TRUE(HasLine(700, "factory_container\tCreating logic  (clsid:0000000a)"));
  char created[96];
  std::snprintf(created, sizeof created, "factory_container\tCreated logic  (clsid:0000000a, address: %p)",
                static_cast<void*>(logic.get()));
  EXPECT_TRUE(HasLine(800, created)) << created;

  EXPECT_EQ(container->GetLogic(kA), logic);
  EXPECT_EQ(LogicJournal::Count("create", kA), 1u) << "the second request runs no creator";
  EXPECT_EQ(CountLines(700, "Creating logic"), 1u);
  EXPECT_EQ(context->Count(), 3u) << "the core's, the container's and the logic's";
}

TEST_F(FactoryContainerTest, DisplayNameAppearsInTheCreationTraces) {
  Add(kOrdinary, kA, {}, "Alpha");
  container->GetLogic(kA);
  EXPECT_TRUE(HasLine(700, "factory_container\tCreating logic Alpha (clsid:0000000a)"));
  EXPECT_EQ(CountLines(800, "factory_container\tCreated logic Alpha (clsid:0000000a, address: 0x"), 1u);
}

TEST_F(FactoryContainerTest, LogicAskingForItselfWhileMadeIsACycle) {
  Add(kOrdinary, kA, {.published = {kIface}});
  test::SetLogicScript(kA, {.before_create = [&](LogicContext*) { container->GetLogic(kA); }});
  EXPECT_EQ(Refusal([&] { container->GetLogic(kA); }), "Logic 0x0000000a construction has cycled");

  void* out = reinterpret_cast<void*>(0x1);
  tracer.ClearRecords();
  EXPECT_EQ(container->GetInterface(kIface, 0, &out), oru::eUnknownException);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CountLines(300, ""), 1u);
  EXPECT_EQ(CountLines(300, "Logic 0x0000000a construction has cycled"), 1u);
  EXPECT_EQ(LogicJournal::Count("create", kA), 0u);

  test::SetLogicScript(kA, {});
  ASSERT_EQ(container->GetInterface(kIface, 0, &out), oru::sOk) << "the mark was removed";
  EXPECT_EQ(WhichOf(out), kA);
  static_cast<ITestServiceA*>(out)->Release();
}

TEST_F(FactoryContainerTest, CycleThroughAnotherLogicIsFound) {
  Add(kOrdinary, kA, {});
  Add(kOrdinary, kB, {});
  test::SetLogicScript(kA, {.before_create = [&](LogicContext*) { container->GetLogic(kB); }});
  test::SetLogicScript(kB, {.before_create = [&](LogicContext*) { container->GetLogic(kA); }});
  EXPECT_EQ(Refusal([&] { container->GetLogic(kA); }), "Logic 0x0000000a construction has cycled");
  EXPECT_TRUE(LogicJournal::Entries().empty());
}

TEST_F(FactoryContainerTest, SecondThreadWaitsForTheFirstCreation) {
  Add(kOrdinary, kA, {});
  std::promise<void> entered;
  std::promise<void> proceed;
  std::shared_future<void> go = proceed.get_future().share();
  test::SetLogicScript(kA, {.before_create = [&](LogicContext*) {
                              entered.set_value();
                              go.wait();
                            }});
  oru::objptr_t<oru::IObject> first;
  oru::objptr_t<oru::IObject> second;
  std::thread t1([&] { first = container->GetLogic(kA); });
  entered.get_future().wait();
  std::thread t2([&] { second = container->GetLogic(kA); });
  while (container->CreationsInProgress() != 2) std::this_thread::yield();
  proceed.set_value();
  t1.join();
  t2.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(LogicJournal::Count("create", kA), 1u);
  EXPECT_EQ(container->CreationsInProgress(), 0u);
}

TEST_F(FactoryContainerTest, ConfiguratorGetsTheLogicOrTheInterfaceAskedFor) {
  Add(kOrdinary, kA, {});
  Add(kOrdinary, kB, {});
  std::vector<oru::IObject*> configured;
  container->SetLogicConfigurator(kA, [&](oru::IObject* o) { configured.push_back(o); }, 0);
  container->SetLogicConfigurator(kB, [&](oru::IObject* o) { configured.push_back(o); }, kOther);
  container->SetLogicConfigurator(0x77, [&](oru::IObject*) { ADD_FAILURE() << "never registered"; }, 0);

  const auto a = container->GetLogic(kA);
  const auto b = container->GetLogic(kB);
  ASSERT_EQ(configured.size(), 2u);
  EXPECT_EQ(configured[0], a.get());
  void* b_other = nullptr;
  ASSERT_EQ(b->QueryInterface(kOther, &b_other), oru::sOk);
  EXPECT_EQ(configured[1], static_cast<oru::IObject*>(b_other));
  static_cast<oru::IObject*>(b_other)->Release();
  container->GetLogic(kA);
  EXPECT_EQ(configured.size(), 2u) << "once, right after creation";
}

TEST_F(FactoryContainerTest, FailedConfiguratorQueryThrowsItsResultAndEntersNothing) {
  Add(kOrdinary, kA, {});
  container->SetLogicConfigurator(kA, [](oru::IObject*) {}, 0x999);
  try {
    container->GetLogic(kA);
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::eNoInterface);
    EXPECT_STREQ(e.file(), kFactoryContainerSource);
  }
  EXPECT_EQ(LogicJournal::Entries(), (std::vector<std::string>{Entry("create", kA), Entry("destroy", kA)}))
      << "the half-made logic is released";
  EXPECT_FALSE(container->FindCreatedLogic(kA));
  container->SetLogicConfigurator(kA, [](oru::IObject*) {}, kIface);
  EXPECT_TRUE(container->GetLogic(kA)) << "the next request tries again";
}

TEST_F(FactoryContainerTest, ThrowingCreatorOrConfiguratorLeavesNothingAndTheNextRequestRetries) {
  Add(kOrdinary, kA, {});
  Add(kOrdinary, kB, {});
  std::atomic<int> creator_failures{1};
  test::SetLogicScript(kA, {.before_create = [&](LogicContext*) {
                              if (creator_failures-- > 0) throw std::runtime_error("creator failed");
                            }});
  std::atomic<int> configurator_failures{1};
  container->SetLogicConfigurator(
      kB, [&](oru::IObject*) { if (configurator_failures-- > 0) throw std::runtime_error("configurator failed"); }, 0);

  EXPECT_THROW(container->GetLogic(kA), std::runtime_error);
  EXPECT_THROW(container->GetLogic(kB), std::runtime_error);
  EXPECT_FALSE(container->FindCreatedLogic(kA));
  EXPECT_FALSE(container->FindCreatedLogic(kB));
  EXPECT_EQ(LogicJournal::Count("destroy", kB), 1u);
  EXPECT_TRUE(container->GetLogic(kA));
  EXPECT_TRUE(container->GetLogic(kB));
}

TEST_F(FactoryContainerTest, UnknownClassIdIsUnknownLogic) {
  try {
    container->GetLogic(kC);
    ADD_FAILURE() << "no exception";
  } catch (const factory_container::UnknownLogic& e) {
    EXPECT_STREQ(e.what(), "Unknown logic (iid=0x00000000, clsid=0x0000000C)");
    EXPECT_EQ(e.clsid(), kC);
  }
  EXPECT_STREQ(factory_container::UnknownLogic(0xE0ECE4ED, 0).what(), "Unknown logic (iid=0xE0ECE4ED, clsid=0x00000000)");
}

TEST_F(FactoryContainerTest, OverrideLocatorGivesTheCreatorAContextOfItsOwn) {
  Add(kOrdinary, kA, {});
  oru::test::FakeServiceLocator other;
  {
    const auto logic = container->GetOrCreateLogic(&other, kA);
    LogicContext* own = static_cast<test::LogicDouble*>(logic.get())->context();
    ASSERT_NE(own, context);
    EXPECT_EQ(own->locator(), &other);
    EXPECT_EQ(own->core(), &core);
    EXPECT_EQ(own->Count(), 1u) << "the creation gave its count back; the logic keeps its own";
    EXPECT_EQ(other.RefCount(), 2u);
  }
  container.reset();
  EXPECT_EQ(other.RefCount(), 1u) << "the context went with the logic";
}

ILogic** CreateNothing(ILogic** out, LogicContext*) {
  *out = nullptr;
  return out;
}

TEST_F(FactoryContainerTest, CreatorThatGivesNoLogicIsNotReady) {
  Register(kOrdinary, kA, {.published = {kIface}}, &CreateNothing);
  void* out = nullptr;
  EXPECT_EQ(container->GetInterface(kIface, 0, &out), static_cast<oru::result_t>(0x80000063));
  EXPECT_FALSE(container->FindCreatedLogic(kA));
}

// --- lookup ---

TEST_F(FactoryContainerTest, PublishedInterfacesAreFoundByClassIdWhenShared) {
  Add(kOrdinary, kA, {.published = {kIface}});
  Add(kOrdinary, kB, {.exclusive = {kOther}, .published = {kIface}});
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(container->GetInterface(kIface, 0, &out), oru::eNoInterface);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(LogicJournal::Entries().empty()) << "nothing is created";
  for (const oru::clsid_t clsid : {kA, kB}) {
    ASSERT_EQ(container->GetInterface(kIface, clsid, &out), oru::sOk);
    EXPECT_EQ(WhichOf(out), clsid);
    static_cast<ITestServiceA*>(out)->Release();
  }
  EXPECT_EQ(container->GetInterface(kIface, kC, &out), oru::eNoInterface);
  EXPECT_EQ(container->GetInterface(kOther, 0, &out), oru::eNoInterface) << "exclusive ids are not answered here";
  EXPECT_EQ(container->GetInterface(kIface, 0, nullptr), oru::eInvalidArgument);
}

TEST_F(FactoryContainerTest, GetLogicInterfaceAnswersTheUniqueImplementer) {
  Add(kOrdinary, kA, {.exclusive = {kOther}});
  Add(kOrdinary, kB, {.exclusive = {0x300}, .published = {kIface}});
  Add(kOrdinary, kC, {.published = {kIface}});
  void* out = reinterpret_cast<void*>(0x1);
  ASSERT_TRUE(container->GetLogicInterface(kOther, &out));
  EXPECT_EQ(static_cast<ITestServiceB*>(out)->Which(), kA);
  static_cast<ITestServiceB*>(out)->Release();

  EXPECT_TRUE(container->GetLogicInterface(0x300, &out)) << "found, though the logic does not answer it";
  EXPECT_EQ(out, nullptr);

  EXPECT_FALSE(container->GetLogicInterface(0, &out)) << "no service logic sits under interface 0";
  EXPECT_FALSE(container->GetLogicInterface(kIface, &out)) << "two implementers";
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(container->GetLogicInterface(0x999, &out));
}

TEST_F(FactoryContainerTest, GetLogicInterfaceWithIidZeroGivesTheLogic) {
  Add(kService, kS, {});
  Add(kOrdinary, kA, {.exclusive = {kOther}});
  void* out = nullptr;
  ASSERT_TRUE(container->GetLogicInterface(0, &out)) << "the service logic under interface 0";
  EXPECT_EQ(static_cast<oru::IObject*>(out), container->FindCreatedLogic(kS).get());
  static_cast<oru::IObject*>(out)->Release();
}

TEST_F(FactoryContainerTest, CreateAllLogicsMakesEveryRegisteredLogic) {
  Add(kOrdinary, kA, {});
  Add(kOrdinary, kB, {.published = {kIface}});
  Add(kService, kS, {.published = {kOther}});
  container->CreateAllLogics();
  for (const oru::clsid_t clsid : {kA, kB, kS}) {
    EXPECT_EQ(LogicJournal::Count("create", clsid), 1u) << clsid;
    EXPECT_TRUE(container->FindCreatedLogic(clsid));
  }
  EXPECT_TRUE(HasLine(700, "factory_container\tGetting service manager logic clsid:0000005e"));
}

TEST_F(FactoryContainerTest, ServiceLogicHostFailureIsAGetInterfaceException) {
  Add(kService, kS, {});
  host->SetModuleObjectFactory(nullptr);
  try {
    container->GetLogic(kS);
    ADD_FAILURE() << "no exception";
  } catch (const oru::GetInterfaceException& e) {
    EXPECT_EQ(e.iid(), 0u);
    EXPECT_EQ(e.result(), oru::eNoInterface);
  }
}

// --- event dispatchers ---

constexpr oru::iid_t kEvents = 0x3483E482;
constexpr oru::iid_t kSubscription = 0x48B02388;
constexpr oru::iid_t kFiring = 0xAF6B1AB6;

TEST_F(FactoryContainerTest, SubscriptionIdGivesTheDispatcherAndFiringIdCreatesSubscribersOnce) {
  Add(kOrdinary, kA, {.fired = {kEvents}});
  Add(kOrdinary, kB, {.subscribed = {kEvents}});
  void* by_subscription = nullptr;
  ASSERT_EQ(container->GetInterface(kSubscription, 0, &by_subscription), oru::sOk);
  EXPECT_TRUE(LogicJournal::Entries().empty()) << "a subscription id creates nothing";

  void* by_firing = nullptr;
  ASSERT_EQ(container->GetInterface(kFiring, 0, &by_firing), oru::sOk);
  EXPECT_EQ(by_firing, by_subscription);
  EXPECT_EQ(LogicJournal::Count("create", kB), 1u);
  EXPECT_EQ(LogicJournal::Count("create", kA), 0u);
  EXPECT_TRUE(HasLine(700, "factory_container\tCreating subscribers logics for events iface iid: iid:3483e482"));

  void* again = nullptr;
  ASSERT_EQ(container->GetInterface(kFiring, 0, &again), oru::sOk);
  EXPECT_EQ(again, by_subscription);
  EXPECT_EQ(CountLines(700, "Creating subscribers logics"), 1u);
  EXPECT_EQ(LogicJournal::Count("create", kB), 1u);

  void* query = nullptr;
  ASSERT_EQ(static_cast<IEventsDispatcher*>(by_subscription)->QueryInterface(0x1473B2A4, &query), oru::sOk);
  EXPECT_EQ(query, by_subscription);
  for (void* d : {by_subscription, by_firing, again, query}) static_cast<IEventsDispatcher*>(d)->Release();
}

TEST_F(FactoryContainerTest, EventIdsNobodyUsesFallThroughToNoInterface) {
  Add(kOrdinary, kA, {.received = {0x55555555}});
  void* out = nullptr;
  EXPECT_EQ(container->GetInterface(FiringIdOf(kEvents), 0, &out), oru::eNoInterface);
  EXPECT_EQ(container->GetInterface(kEvents, 0, &out), oru::eNoInterface) << "E itself is never answered";
  ASSERT_EQ(container->GetInterface(SubscriptionIdOf(0x55555555), 0, &out), oru::sOk)
      << "received events get a dispatcher too";
  static_cast<IEventsDispatcher*>(out)->Release();
}

TEST_F(FactoryContainerTest, FailedSubscriberCreationIsRetriedByTheNextFiringRequest) {
  Add(kOrdinary, kA, {.fired = {kEvents}});
  Add(kOrdinary, kB, {.subscribed = {kEvents}});
  std::atomic<int> failures{1};
  test::SetLogicScript(kB, {.before_create = [&](LogicContext*) {
                              if (failures-- > 0) throw std::runtime_error("subscriber failed");
                            }});
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(container->GetInterface(kFiring, 0, &out), oru::eUnknownException);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(container->CreationsInProgress(), 0u);

  ASSERT_EQ(container->GetInterface(kFiring, 0, &out), oru::sOk);
  EXPECT_EQ(CountLines(700, "Creating subscribers logics"), 2u);
  EXPECT_EQ(LogicJournal::Count("create", kB), 1u);
  static_cast<IEventsDispatcher*>(out)->Release();
}

TEST_F(FactoryContainerTest, FiringReachesSinksSubscribedByTheSubscriptionId) {
  Add(kOrdinary, kA, {.fired = {kEvents}});
  test::EventSinkDouble sink(5);
  void* subscription = nullptr;
  ASSERT_EQ(container->GetInterface(kSubscription, 0, &subscription), oru::sOk);
  static_cast<IEventsDispatcher*>(subscription)->Subscribe(sink.AsSink());
  void* firing = nullptr;
  ASSERT_EQ(container->GetInterface(kFiring, 0, &firing), oru::sOk);
  EXPECT_EQ(FireEvent(static_cast<IEventsDispatcher*>(firing), &test::ITestEvents::OnQuery, 1u), 5);
  static_cast<IEventsDispatcher*>(subscription)->Unsubscribe(sink.AsSink());
  static_cast<IEventsDispatcher*>(subscription)->Release();
  static_cast<IEventsDispatcher*>(firing)->Release();
}

// --- lookups from the published table ---

// What a lookup answered, told apart without the object's address: its
// answer and which logic (or a dispatcher) it gave.
std::string Described(FactoryContainer& container, bool logic_lookup, oru::iid_t iid, oru::clsid_t clsid) {
  void* out = nullptr;
  char text[64];
  if (!logic_lookup) {
    std::snprintf(text, sizeof text, "%08x", static_cast<uint32_t>(container.GetInterface(iid, clsid, &out)));
  } else {
    try {
      std::snprintf(text, sizeof text, "%s", container.GetLogicInterface(iid, &out) ? "found" : "none");
    } catch (const std::exception& e) {
      std::snprintf(text, sizeof text, "%s", e.what());
    }
  }
  std::string answer = text;
  if (out != nullptr) {
    auto* object = static_cast<oru::IObject*>(out);
    void* as = nullptr;
    if (object->QueryInterface(ITestServiceA::iid, &as) >= 0) {
      answer += Entry(" logic", static_cast<ITestServiceA*>(as)->Which());
      static_cast<ITestServiceA*>(as)->Release();
    } else if (object->QueryInterface(IEventsDispatcher::iid, &as) >= 0) {
      answer += " dispatcher";
      static_cast<IEventsDispatcher*>(as)->Release();
    } else {
      answer += " object";
    }
    object->Release();
  }
  return answer;
}

// Two containers with the same records, one started (its lookups read the
// published table) and one not (its lookups take the locks), answer every
// lookup alike, before the logics exist, once they all do, and after the
// first release pass.
TEST_F(FactoryContainerTest, LookupsFromThePublishedTableAnswerAsTheLocksDo) {
  const auto started = std::make_shared<FactoryContainer>(context);
  auto both = [&](oru::clsid_t clsid, const Lists& lists, LogicCreator creator) {
    const LogicRegistration* record = book.Add(clsid, lists, creator);
    container->RegisterLogic(kOrdinary, record);
    started->RegisterLogic(kOrdinary, record);
  };
  both(kA, {.exclusive = {kOther}, .published = {0x300}}, CreatorOf(kA));
  both(kB, {.published = {kIface}, .fired = {kEvents}}, CreatorOf(kB));
  both(kC, {.published = {kIface}, .subscribed = {kEvents}}, CreatorOf(kC));
  both(0x0D, {.exclusive = {0x500}}, &CreateLogicDouble<0x0D>);  // the only one not long-living
  started->Start();

  struct Lookup {
    bool logic_lookup;
    oru::iid_t iid;
    oru::clsid_t clsid;
  };
  const Lookup lookups[] = {
      {false, kIface, 0},       {false, kIface, kB},  {false, kIface, kC},   {false, kIface, kA},
      {false, kOther, 0},       {false, 0x300, 0},    {false, 0x300, kA},    {false, 0x300, kB},
      {false, 0x600, 0},        {false, 0x500, 0},    {false, kSubscription, 0}, {false, kFiring, 0},
      {false, kFiring, kA},     {false, kEvents, 0},  {false, 0x999, 0},     {false, 0, 0},
      {true, kOther, 0},        {true, 0x300, 0},     {true, kIface, 0},     {true, 0x500, 0},
      {true, 0x600, 0},         {true, 0x999, 0},     {true, 0, 0},
  };
  auto answers = [&](FactoryContainer& c) {
    std::vector<std::string> all;
    for (const Lookup& l : lookups) all.push_back(Described(c, l.logic_lookup, l.iid, l.clsid));
    return all;
  };
  const std::vector<std::string> fresh = answers(*container);
  EXPECT_EQ(answers(*started), fresh);
  container->CreateAllLogics();
  started->CreateAllLogics();
  const std::vector<std::string> created = answers(*container);
  EXPECT_EQ(answers(*started), created);
  EXPECT_EQ(created[0], "80000001") << "two publishers";
  EXPECT_EQ(created[1], "00000000 logic:0000000b");
  EXPECT_EQ(created[16], "found logic:0000000a");
  container->ReleaseNotLongLivingLogics();
  started->ReleaseNotLongLivingLogics();
  const std::vector<std::string> released = answers(*container);
  EXPECT_EQ(answers(*started), released);
  EXPECT_EQ(released[16], "found logic:0000000a") << "long-living";
  EXPECT_EQ(released[19], "Product stopping") << "released, and none is made any more";
}

// Readers look logics up while the started container's table is replaced
// by further registrations and a long-living object is replaced under them:
// each gets a whole logic or object (one replaced is deleted only once no
// reader can reach it), and the new records are found.
TEST_F(FactoryContainerTest, LookupsStayWholeWhileTheTableAndTheObjectsChange) {
  constexpr oru::clsid_t kReplaced = 0x0E;
  constexpr oru::clsid_t kMadeAs = 0x0F;
  Add(kOrdinary, kA, {.exclusive = {kOther}});
  Add(kOrdinary, kB, {.published = {kIface}});
  // Published beside kA's exclusive use of the same id: GetInterface finds
  // it, GetLogicInterface finds kA.
  Register(kOrdinary, kReplaced, {.published = {kOther}}, &CreateLogicDouble<kReplaced>);
  test::SetLogicScript(kReplaced, {.before_create = [](LogicContext*) { throw std::runtime_error("never made"); }});
  container->Start();
  container->GetLogic(kA);
  container->GetLogic(kB);
  auto make_object = [&] {
    ILogic* made = nullptr;
    test::CreateLogicDoubleOf(kMadeAs, &made, context);
    return oru::objptr_t<ILogic>(made);
  };
  container->AddLongLivingLogic(kReplaced, make_object().get());

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> found{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load(std::memory_order_acquire)) {
        void* out = nullptr;
        if (container->GetInterface(kIface, 0, &out) == oru::sOk) {
          wrong += WhichOf(out) != kB;
          static_cast<ITestServiceA*>(out)->Release();
        } else {
          ++wrong;
        }
        if (container->GetInterface(kOther, 0, &out) == oru::sOk) {
          wrong += static_cast<ITestServiceB*>(out)->Which() != kMadeAs;
          static_cast<ITestServiceB*>(out)->Release();
          ++found;
        } else {
          ++wrong;
        }
        if (container->GetLogicInterface(kOther, &out) && out != nullptr) {
          wrong += static_cast<ITestServiceB*>(out)->Which() != kA;
          static_cast<ITestServiceB*>(out)->Release();
        } else {
          ++wrong;
        }
      }
    });
  }
  for (oru::clsid_t i = 0; i < 40; ++i) {
    Register(kOrdinary, 0x1000 + i, {.exclusive = {0x8000 + i}}, &CreateLogicDouble<0x1000>);
    container->AddLongLivingLogic(kReplaced, make_object().get());
  }
  while (found.load() < 100 && wrong.load() == 0) std::this_thread::yield();
  done.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(LogicJournal::Count("destroy", kMadeAs), 40u) << "every replaced object, and only those";

  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_TRUE(container->GetLogicInterface(0x8000 + 39, &out)) << "found in the table built last";
  EXPECT_EQ(out, nullptr) << "the logic does not answer the id";
  EXPECT_TRUE(container->FindCreatedLogic(0x1000 + 39)) << "made on that demand";
}

// --- release passes ---

class ReleasePassTest : public FactoryContainerTest {
 protected:
  void SetUp() override {
    FactoryContainerTest::SetUp();
    Add(kOrdinary, kA, {});
    Add(kOrdinary, kB, {.published = {kIface}});
    Add(kService, kS, {});
    Add(kOrdinary, kC, {});
  }
  size_t IndexOf(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) - entries.begin();
  }
};

TEST_F(ReleasePassTest, FirstPassAcquiresAllThenStopsAllAndFreesShortLivedLogics) {
  for (const oru::clsid_t clsid : {kA, kB, kS}) container->GetLogic(clsid);
  LogicJournal::Clear();
  tracer.ClearRecords();

  container->ReleaseNotLongLivingLogics();
  const auto entries = LogicJournal::Entries();
  size_t last_acquire = 0;
  size_t first_stop = entries.size();
  for (const oru::clsid_t clsid : {kA, kB, kS}) {
    EXPECT_EQ(LogicJournal::Count("acquire", clsid), 1u) << clsid;
    EXPECT_EQ(LogicJournal::Count("stop", clsid), 1u) << clsid;
    last_acquire = std::max(last_acquire, IndexOf(entries, Entry("acquire", clsid)));
    first_stop = std::min(first_stop, IndexOf(entries, Entry("stop", clsid)));
  }
  EXPECT_LT(last_acquire, first_stop) << "every AcquireDependencies before any OnStop";
  EXPECT_EQ(LogicJournal::Count("destroy", kA), 1u);
  EXPECT_EQ(LogicJournal::Count("destroy", kB), 0u);
  EXPECT_EQ(LogicJournal::Count("destroy", kS), 0u);
  EXPECT_EQ(tracer.Texts(), (std::vector<std::string>{"factory_container\tReleasing not long-living logics...",
                                                      "factory_container\tNot long-living logics released..."}));

  try {
    container->GetLogic(kC);
    ADD_FAILURE() << "no exception";
  } catch (const factory_container::ProductStopping& e) {
    EXPECT_STREQ(e.what(), "Product stopping");
  }
  EXPECT_THROW(container->GetLogic(kA), factory_container::ProductStopping);
  EXPECT_TRUE(container->GetLogic(kB)) << "long-living logics are still found";
  EXPECT_TRUE(container->GetLogic(kS));

  tracer.ClearRecords();
  container->ReleaseNotLongLivingLogics();
  EXPECT_TRUE(tracer.Texts().empty()) << "the second call does nothing";

  LogicJournal::Clear();
  container->ReleaseAllLogics();
  EXPECT_EQ(tracer.Texts(), (std::vector<std::string>{"factory_container\tReleasing all logics...",
                                                      "factory_container\tAll logics released..."}));
  EXPECT_EQ(LogicJournal::Count("stop", kB), 1u);
  EXPECT_EQ(LogicJournal::Count("stop", kS), 1u);
  EXPECT_EQ(LogicJournal::Count("destroy", kB), 1u);
  EXPECT_EQ(LogicJournal::Count("destroy", kS), 0u) << "the host's service manager still holds it";
  EXPECT_FALSE(container->FindCreatedLogic(kS));

  void* collector = nullptr;
  ASSERT_EQ(host->GetInterface(oru::IUnusedServiceCollector::iid, 0, &collector), oru::sOk);
  EXPECT_EQ(static_cast<oru::IUnusedServiceCollector*>(collector)->FreeUnusedServices(), oru::sOk);
  static_cast<oru::IUnusedServiceCollector*>(collector)->Release();
  EXPECT_EQ(LogicJournal::Count("destroy", kS), 1u);
}

TEST_F(ReleasePassTest, LogicCreatedAfterAcquireAllDependenciesIsAcquiredAtOnce) {
  container->GetLogic(kA);
  container->AcquireAllDependencies();
  container->GetLogic(kB);
  EXPECT_EQ(LogicJournal::Entries(), (std::vector<std::string>{Entry("create", kA), Entry("acquire", kA),
                                                               Entry("create", kB), Entry("acquire", kB)}));
  container->ReleaseNotLongLivingLogics();
  EXPECT_EQ(LogicJournal::Count("acquire", kA), 2u) << "the pass acquires what exists";
}

TEST_F(ReleasePassTest, ExternalObjectsAreKeptUntilTheLastPassWithoutOnStop) {
  test::EventSinkDouble external;
  container->AddLongLivingLogic(0x77, external.AsSink());
  EXPECT_EQ(external.RefCount(), 2u);
  EXPECT_EQ(container->FindCreatedLogic(0x77).get(), external.AsSink());
  container->ReleaseNotLongLivingLogics();
  EXPECT_EQ(external.RefCount(), 2u);
  container->ReleaseAllLogics();
  EXPECT_EQ(external.RefCount(), 1u);
  EXPECT_EQ(external.Calls(), 0u);
}

TEST_F(ReleasePassTest, ThrowingHooksDoNotStopThePass) {
  container->GetLogic(kA);
  container->GetLogic(kC);
  test::SetLogicScript(kA, {.on_acquire = [] { throw std::runtime_error("acquire failed"); },
                            .on_stop = [] { throw std::runtime_error("stop failed"); }});
  container->ReleaseNotLongLivingLogics();
  EXPECT_EQ(LogicJournal::Count("acquire", kC), 1u);
  EXPECT_EQ(LogicJournal::Count("stop", kC), 1u);
  EXPECT_EQ(LogicJournal::Count("destroy", kA), 1u);
  EXPECT_EQ(CountLines(300, "acquire failed"), 1u);
  EXPECT_EQ(CountLines(300, "stop failed"), 1u);
}

TEST_F(ReleasePassTest, TwoThreadsEnteringThePassRunEachHookOnceAndBothReturnAfterIt) {
  container->GetLogic(kA);
  std::promise<void> acquiring;
  std::promise<void> proceed;
  std::shared_future<void> go = proceed.get_future().share();
  test::SetLogicScript(kA, {.on_acquire = [&] {
                              acquiring.set_value();
                              go.wait();
                            }});
  std::thread first([&] { container->ReleaseNotLongLivingLogics(); });
  acquiring.get_future().wait();
  std::atomic<bool> second_calling{false};
  bool second_saw_end = false;
  std::thread second([&] {
    second_calling = true;
    container->ReleaseNotLongLivingLogics();
    second_saw_end = LogicJournal::Count("stop", kA) == 1;
  });
  while (!second_calling) std::this_thread::yield();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  proceed.set_value();
  first.join();
  second.join();
  EXPECT_TRUE(second_saw_end) << "the second caller returned only after the pass";
  EXPECT_EQ(LogicJournal::Count("acquire", kA), 1u);
  EXPECT_EQ(LogicJournal::Count("stop", kA), 1u);
  EXPECT_EQ(CountLines(700, "Releasing not long-living logics..."), 1u);
}

TEST_F(ReleasePassTest, PassWaitsForCreationsInProgress) {
  std::promise<void> creating;
  std::promise<void> proceed;
  std::shared_future<void> go = proceed.get_future().share();
  test::SetLogicScript(kA, {.before_create = [&](LogicContext*) {
                              creating.set_value();
                              go.wait();
                            }});
  oru::objptr_t<oru::IObject> made;
  std::thread creator([&] { made = container->GetLogic(kA); });
  creating.get_future().wait();
  std::thread releaser([&] { container->ReleaseNotLongLivingLogics(); });
  // The stopping flag shows in new requests once the pass has set it.
  for (;;) {
    try {
      container->GetOrCreateLogic(nullptr, 0x77);
    } catch (const factory_container::ProductStopping&) {
      break;
    } catch (const factory_container::UnknownLogic&) {
    }
    std::this_thread::yield();
  }
  EXPECT_EQ(CountLines(700, "Releasing not long-living logics..."), 0u) << "the pass waits for the creation";
  proceed.set_value();
  creator.join();
  releaser.join();
  ASSERT_TRUE(made);
  EXPECT_EQ(LogicJournal::Entries(),
            (std::vector<std::string>{Entry("create", kA), Entry("acquire", kA), Entry("stop", kA)}))
      << "made after the dependencies were acquired, so acquired at once, then stopped";
  made.reset();
  EXPECT_EQ(LogicJournal::Count("destroy", kA), 1u);
}

TEST_F(ReleasePassTest, DispatcherAfterStoppingCreatesNoSubscribers) {
  Add(kOrdinary, 0x0D, {.subscribed = {kEvents}});
  container->ReleaseNotLongLivingLogics();
  void* out = nullptr;
  ASSERT_EQ(container->GetInterface(kFiring, 0, &out), oru::sOk);
  EXPECT_TRUE(LogicJournal::Entries().empty());
  static_cast<IEventsDispatcher*>(out)->Release();
}

TEST_F(ReleasePassTest, DestructionReleasesEverything) {
  for (const oru::clsid_t clsid : {kA, kB}) container->GetLogic(clsid);
  container.reset();
  EXPECT_EQ(LogicJournal::Count("destroy", kA), 1u);
  EXPECT_EQ(LogicJournal::Count("destroy", kB), 1u);
  EXPECT_EQ(LogicJournal::Count("stop", kB), 1u) << "the destructor runs the last pass";
  EXPECT_EQ(context->Count(), 1u) << "only the core's count is left";
  EXPECT_EQ(oru::GetModuleObjectCount(), baseline_objects);
}

}  // namespace
}  // namespace product_platform
