/*
 * Drives the component loader through its service calls, licence events and start and stop events,
 * and checks the order in which it starts and stops the services around the component. The doubles
 * write their calls into one shared journal, so a test compares a single list to see the order
 * across services. Work that the loader posts stays in a fake thread pool until RunPipeline, which
 * lets a test tell what happens within a call from what happens in a task. The fixture creates the
 * loader through its registration record, as the record test expects it to be described.
 */
#include "ipm/ipm_component_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/agreements.h"
#include "core/framework/fire_event.h"
#include "core/framework/thread_pool_impl.h"
#include "doubles/eula_doubles.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_thread_pool.h"
#include "doubles/logic_test_core.h"
#include "ipm/public/content_records.h"
#include "ipm/public/ipm_settings.h"
#include "oru_host/simulations/ipm_component_simulation.h"
#include "runtime/result.h"

namespace ipm {
namespace {

using product_platform::FireEvent;

constexpr const char* kPrefix = "bl\t[IpmComponentLoader]\t";
// What the loader returns while the licence is missing or the product is stopping; a missing
// component gives another code, 0x80000001.
constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);

// Every call of the loader's three services goes into one journal.
class ParamsControlDouble final : public oru::UncountedObjectImpl<IFilteringParamsControl> {
 public:
  // The journal is borrowed, not owned, so it must outlive the double.
  explicit ParamsControlDouble(std::vector<std::string>* journal) : m_journal(journal) {}
  oru::result_t SubscribeToChanges() override {
    m_journal->push_back("SubscribeToChanges");
    return 0;
  }
  void UnsubscribeFromChanges() override { m_journal->push_back("UnsubscribeFromChanges"); }
  void InvalidateAll() override { m_journal->push_back("InvalidateAll"); }

 protected:
  void DeleteThis() override {}

 private:
  std::vector<std::string>* m_journal;
};

class StaticContentLoaderDouble final : public oru::UncountedObjectImpl<IStaticContentLoader> {
 public:
  explicit StaticContentLoaderDouble(std::vector<std::string>* journal) : m_journal(journal) {}
  void Load() override { m_journal->push_back("Load"); }

 protected:
  void DeleteThis() override {}

 private:
  std::vector<std::string>* m_journal;
};

class StatusSinkDouble final : public oru::UncountedObjectImpl<IContentStatusSink> {
 public:
  explicit StatusSinkDouble(std::vector<std::string>* journal) : m_journal(journal) {}
  void NotifyContentStatus(bool isAvailable) override {
    m_journal->push_back(isAvailable ? "NotifyContentStatus(true)" : "NotifyContentStatus(false)");
  }

 protected:
  void DeleteThis() override {}

 private:
  std::vector<std::string>* m_journal;
};

// The agreements service: whether "Eula" is accepted.
class AgreementsDouble final : public oru::UncountedObjectImpl<::agreements::IAgreements> {
 public:
  oru::result_t RestoreAcceptanceFacts() override { return 0; }
  oru::result_t SaveAcceptanceFact(const ::agreements::AcceptanceFact&) override { return 0; }
  oru::result_t GetAgreementsInfo(oru::types::vector_t<::agreements::AgreementInfo>&) override { return 0; }
  oru::result_t SetAgreementAcceptance(const oru::string8_t&, bool) override { return 0; }
  oru::result_t FindAgreementFile(const oru::string16_t&, const oru::string16_t&, const oru::string8_t&,
                                  const oru::string16_t&, oru::string16_t&) override {
    return oru::eNotFound;
  }
  // Acceptance is told by 0 against 1, and 1 is not a negative failure code, so a caller must
  // compare with 0 rather than test for an error. With eula true, "Eula" gives 0 and "Dnx" gives
  // 1; with eula false both give 1.
  oru::result_t IsAccepted(const oru::string8_t& id) override {
    return std::string(id.c_str()) == "Eula" && eula ? 0 : 1;
  }
  oru::result_t IsAgreementAvailable(const oru::string8_t&) override { return 0; }
  bool eula = true;

 protected:
  void DeleteThis() override {}
};

// Holds a complete setting for one loader: environment, locator, core, event bus, thread pool and
// the doubles of the services it uses. The licence is accepted and the component present unless a
// test changes that.
class IpmComponentLoaderTest : public ::testing::Test {
 protected:
  IpmComponentLoaderTest() {
    // The root of the custom folder that the settings test expects.
    environment.SetVariable(u"DataFolder", u"C:\\ProgramData\\Product");
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(oru::IThreadPoolFactory::iid, &factory);
    // The thread pool factory has to be in the locator by now, because the pool is created from
    // that locator.
    setting.core.SetThreadPool(product_platform::ThreadPoolImpl::Create(&setting.locator));
    setting.core.Provide(IFilteringParamsControl::iid, &params);
    setting.core.Provide(IStaticContentLoader::iid, &static_content);
    setting.core.Provide(IContentStatusSink::iid, &status);
    setting.locator.Provide(::agreements::IAgreements::iid, &agreements_service);
    setting.locator.Provide(licensing::agreements::IAgreementChangedEventsSubscription::iid, &acceptance);
    ProvideComponent(true);
    product_platform::ILogic* made = nullptr;
    // The services are all provided before the loader is created and acquires its dependencies.
    // The cast is valid because this record's creator makes an IpmComponentLoader.
    kIpmComponentLoaderRegistration.creator(&made, setting.context);
    logic = static_cast<IpmComponentLoader*>(made);
    logic->AcquireDependencies();
  }
  ~IpmComponentLoaderTest() override {
    // Kept tasks are dropped, not run, before the loader is released, so none of them runs against
    // a loader that is gone. The second drop removes whatever was posted during the release and
    // the removal of the thread pool.
    pool.DropAll();
    logic->Release();
    setting.core.SetThreadPool(nullptr);
    pool.DropAll();
  }

  void ProvideComponent(bool present) {
    // Providing null stands for a component that is not there. The cast gives both branches of the
    // conditional one pointer type.
    setting.locator.Provide(IIpmComponent::iid, present ? static_cast<IIpmComponent*>(component.get()) : nullptr);
  }
  // Runs the pipeline's tasks, noting each task's name as the pipeline traces it.
  void RunPipeline() { pool.RunAll(); }
  oru::result_t Get(oru::objptr_t<IIpmComponent>* out) { return logic->GetService(out->put()); }
  void DelayedStart() {
    FireEvent(bus[bl_lib::IDelayedStartupEvents::iid], &bl_lib::IDelayedStartupEvents::OnDelayedStartup);
  }
  void GoingToStop() {
    FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid], &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  }
  oru::result_t TaskSettings(const std::u16string& name, const oru::anydescrptr_holder_t<>& holder) {
    // The event takes the name as a begin and end pair, so the string must stay alive during the
    // call. The holder is passed as const, yet a subscriber can change the settings inside it,
    // which is how the tests read the result.
    const char16_t* first = name.data();
    return FireEvent(bus[IServiceConfigurationCustomizeEvents::iid],
                     &IServiceConfigurationCustomizeEvents::OnServiceConfiguration, first, first + name.size(),
                     &holder);
  }
  bool Traced(uint32_t level, const std::string& text) const { return setting.HasLine(level, kPrefix + text); }

  // The order of these members matters: the journal comes before the doubles that keep its
  // address, the setting before the bus that uses its locator, the pool before its factory, and
  // the host locator before the component.
  std::vector<std::string> journal;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator,
                                       {IServiceConfigurationCustomizeEvents::iid, bl_lib::IDelayedStartupEvents::iid,
                                        bl_lib::IProductGoingToStopEvents::iid}};
  oru::test::FakeThreadPool pool;
  oru::test::FakeThreadPoolFactory factory{&pool};
  ParamsControlDouble params{&journal};
  StaticContentLoaderDouble static_content{&journal};
  StatusSinkDouble status{&journal};
  AgreementsDouble agreements_service;
  ::agreements::test::AcceptanceChangesDouble acceptance;
  oru::test::FakeServiceLocator host_locator;
  oru::objptr_t<oru_host::IpmComponentSimulation> component = oru_host::IpmComponentSimulation::Create(&host_locator);
  // A raw pointer that owns one reference, given back in the destructor.
  IpmComponentLoader* logic = nullptr;
};

TEST(IpmComponentLoaderRecordTest, NamesItsServicesAndEvents) {
  const auto& r = kIpmComponentLoaderRegistration;
  // Reads an id list that ends with 0; a null pointer counts as an empty list.
  const auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  // The ids are written as numbers, so a change to a constant in a header fails here instead of
  // passing unseen. The order within a list is compared too.
  EXPECT_EQ(r.clsid, 0xF3145478u);
  EXPECT_EQ(list(r.requiredInterfaces), (std::vector<uint32_t>{0x6A92E65C, 0x7C18578F, 0x207E5995}));
  EXPECT_EQ(list(r.publishedInterfaces), std::vector<uint32_t>{0xD2E75B7B});
  EXPECT_EQ(list(r.receivedEvents), std::vector<uint32_t>{0xFFCC79A5});
  EXPECT_EQ(list(r.subscribedEvents), (std::vector<uint32_t>{0x5716C89F, 0xBD759B4F, 0x3483E482}));
}

TEST_F(IpmComponentLoaderTest, AnAcceptedLicenceInitialisesTheComponentInOrder) {
  oru::objptr_t<IIpmComponent> got;
  ASSERT_EQ(Get(&got), 0);
  EXPECT_EQ(got.get(), static_cast<IIpmComponent*>(component.get()));
  // Subscribing and loading happen inside the call, before it returns. The notification is posted
  // as a task, so it is absent until the pipeline runs.
  EXPECT_EQ(journal, (std::vector<std::string>{"SubscribeToChanges", "Load"}));
  // The loader now listens for licence changes; the sink becomes null again once the component is
  // let go.
  EXPECT_NE(acceptance.sink, nullptr);
  RunPipeline();
  EXPECT_EQ(journal, (std::vector<std::string>{"SubscribeToChanges", "Load", "NotifyContentStatus(true)"}));
  EXPECT_GE(setting.CountContaining("[NotifySubscribersAboutContentStatusTask]"), 1u) << "the task is named";
  EXPECT_TRUE(Traced(700, "Service successfully initialized"));

  ASSERT_EQ(Get(&got), 0);  // held: nothing again
  RunPipeline();
  EXPECT_EQ(journal.size(), 3u);
}

TEST_F(IpmComponentLoaderTest, WithoutTheLicenceNothingIsReadyAndAHeldComponentGoes) {
  agreements_service.eula = false;
  oru::objptr_t<IIpmComponent> got;
  // The licence is looked at before anything is started, so a refusal leaves no calls to undo.
  EXPECT_EQ(Get(&got), kNotReady);
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(Traced(700, "Eula is not accepted"));

  agreements_service.eula = true;
  // The refusal is not remembered: the same loader succeeds as soon as the licence is accepted.
  ASSERT_EQ(Get(&got), 0);
  RunPipeline();
  journal.clear();
  agreements_service.eula = false;
  // No licence event is fired here. The service call itself notices the withdrawal, refuses, and
  // also tears down the component it held; the subscribers hear of it through a task, hence the
  // run below.
  EXPECT_EQ(Get(&got), kNotReady);
  RunPipeline();
  EXPECT_EQ(journal, (std::vector<std::string>{"UnsubscribeFromChanges", "NotifyContentStatus(false)"}));
  EXPECT_EQ(acceptance.sink, nullptr);
}

TEST_F(IpmComponentLoaderTest, WithoutAComponentTheWatchIsUndoneAndTheNextCallTriesAgain) {
  ProvideComponent(false);
  oru::objptr_t<IIpmComponent> got;
  EXPECT_EQ(Get(&got), static_cast<oru::result_t>(0x80000001));
  // The component is fetched after the first two steps, so its absence has to undo the
  // subscription. Load has no counterpart to call.
  EXPECT_EQ(journal, (std::vector<std::string>{"SubscribeToChanges", "Load", "UnsubscribeFromChanges"}));
  ProvideComponent(true);
  EXPECT_EQ(Get(&got), 0);
  // Three entries from the failed attempt plus SubscribeToChanges and Load from the second make
  // five. The pipeline has not run, so the notification is not among them.
  EXPECT_EQ(journal.size(), 5u);
}

TEST_F(IpmComponentLoaderTest, WhileStoppingNothingIsReady) {
  setting.core.SetStopping(true);
  oru::objptr_t<IIpmComponent> got;
  EXPECT_EQ(Get(&got), kNotReady);
  EXPECT_TRUE(Traced(700, "We are going to stop"));
  oru::objptr_t<IParamsManager> manager;
  // The second service follows the same rule as the first while the product stops.
  EXPECT_EQ(logic->GetParamsManager(manager.put()), kNotReady);
}

TEST_F(IpmComponentLoaderTest, OnlyTheLicenceFactTriesToInitialise) {
  oru::objptr_t<IIpmComponent> got;
  ASSERT_EQ(Get(&got), 0);
  RunPipeline();
  journal.clear();
  // Another agreement's fact is ignored at once: it does not even post a task.
  acceptance.Fire("Dnx", true);
  EXPECT_EQ(pool.KeptCount(), 0u);
  acceptance.Fire("Eula", true);
  EXPECT_TRUE(Traced(700, "Eula accepted: yes"));
  // The event does no work itself but posts one task, which looks at the state later.
  EXPECT_EQ(pool.KeptCount(), 1u);
  RunPipeline();  // still accepted: nothing changes
  EXPECT_TRUE(journal.empty());
  // The service's answer and the value in the event are separate in these doubles, so both are set
  // to the refusal.
  agreements_service.eula = false;
  acceptance.Fire("Eula", false);
  EXPECT_TRUE(Traced(700, "Eula accepted: no"));
  EXPECT_EQ(pool.KeptCount(), 1u);
  RunPipeline();  // the task, then the notification it posts
  RunPipeline();
  EXPECT_EQ(journal, (std::vector<std::string>{"UnsubscribeFromChanges", "NotifyContentStatus(false)"}));
}

TEST_F(IpmComponentLoaderTest, TheDelayedStartInvalidatesOnceAtTheNextInitialisation) {
  // No service call comes before this: the event alone makes the pipeline initialise the
  // component, and the invalidation follows the load.
  DelayedStart();
  RunPipeline();
  EXPECT_EQ(journal, (std::vector<std::string>{"SubscribeToChanges", "Load", "InvalidateAll"}));
  // The first run left the status notification that it had posted; this one flushes it before the
  // service is asked for, and the request to invalidate must have been used up by then.
  RunPipeline();
  oru::objptr_t<IIpmComponent> got;
  ASSERT_EQ(Get(&got), 0);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "InvalidateAll"), 1);
}

TEST_F(IpmComponentLoaderTest, GoingToStopReleasesWithoutTellingTheSubscribers) {
  oru::objptr_t<IIpmComponent> got;
  ASSERT_EQ(Get(&got), 0);
  RunPipeline();
  journal.clear();
  // Unlike the loss of the licence, stopping unsubscribes but posts no NotifyContentStatus(false),
  // even after the pipeline has run.
  GoingToStop();
  RunPipeline();
  EXPECT_EQ(journal, std::vector<std::string>{"UnsubscribeFromChanges"});
  EXPECT_TRUE(Traced(700, "Service successfully deinitialized"));
}

TEST_F(IpmComponentLoaderTest, TheContentTaskGetsTheCustomFolder) {
  in_product_marketing::IpmSettings settings;
  oru::anydescrptr_holder_t<> holder;
  // The holder gets its own copy, so the change has to be read back from the holder; the local
  // settings keep their values.
  holder.clone_from(settings, &setting.allocator);
  TaskSettings(u"IpmService", holder);
  const auto* changed = holder.get<in_product_marketing::IpmSettings>();
  ASSERT_NE(changed, nullptr);
  // The folder is the DataFolder variable followed by \ipm\custom.
  EXPECT_EQ(std::u16string(changed->customFolder.c_str()), u"C:\\ProgramData\\Product\\ipm\\custom");
  EXPECT_FALSE(changed->switch4);

  oru::anydescrptr_holder_t<> other;
  in_product_marketing::IpmSettings untouched;
  other.clone_from(untouched, &setting.allocator);
  // The same type under another task name keeps its defaults, an empty folder and switch4 on,
  // which also shows that the false above was set by the loader.
  TaskSettings(u"OtherTask", other);
  EXPECT_TRUE(other.get<in_product_marketing::IpmSettings>()->customFolder.empty());
  EXPECT_TRUE(other.get<in_product_marketing::IpmSettings>()->switch4);
}

TEST_F(IpmComponentLoaderTest, SettingsOfAnotherTypeAreLeftAlone) {
  // The task name matches this time, so the type of the held structure is what stops the loader.
  // It must not write settings into memory laid out as something else.
  VerCheck other;  // any other structure
  oru::anydescrptr_holder_t<> holder;
  holder.clone_from(other, &setting.allocator);
  TaskSettings(u"IpmService", holder);
  bool traced = false;
  // The mismatch is reported at level 300 with the text of the failed condition; the rest of the
  // line is left open by the search.
  for (const auto& line : setting.tracer.Lines())
    traced |= line.level == 300 && line.text.find("settings.IsValid()") != std::string::npos;
  EXPECT_TRUE(traced);
}

}  // namespace
}  // namespace ipm
