/*
 * Checks the simulated updater side: events that a test fires must reach all current subscribers,
 * and an identity request must pass on what the provider answers. Events go from the simulation's
 * two event objects to the sinks, and each firing call returns how many sinks it reached. The
 * identity test goes the other way, with a provider registered in the locator and asked through
 * RequestUpdaterIdentity. The locator, the tracer and the allocator are shared through the
 * fixture.
 */
#include "oru_host/simulations/updater_simulation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/memory_tracer.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

// Writes down every event as a line of text.
class RecordingSink final
    : public oru::UncountedObjectImpl<updater::IUpdateProcessEvents, ITaskStateEvents> {
 public:
  explicit RecordingSink(bool throws = false) : m_throws(throws) {}

  oru::result_t OnUpdateStarted() override { return Note("started"); }
  oru::result_t OnComponentUpdated(const updater::UpdatedComponent* component) override {
    // Narrows the name character by character, which is enough for the ASCII names used here.
    return Note("updated " + std::string(component->name.begin(), component->name.end()));
  }
  oru::result_t OnUpdateFinished(bool outcome) override { return Note(outcome ? "finished 1" : "finished 0"); }
  oru::result_t OnTaskStateChanged(uint32_t, const oru::string16_t* task_name, uint32_t,
                                   const TaskStateRecord* state) override {
    return Note(std::string(task_name->begin(), task_name->end()) + " " + std::to_string(state->state) + "/" +
                std::to_string(state->detail));
  }

  std::vector<std::string> events;

 protected:
  // Empty because the sinks are locals of the test and must not be deleted through an interface.
  void DeleteThis() override {}

 private:
  // Records first and throws afterwards, so even a throwing sink shows which events reached it.
  oru::result_t Note(std::string event) {
    events.push_back(std::move(event));
    if (m_throws) throw std::runtime_error("sink failed");
    return oru::sOk;
  }
  bool m_throws;
};

class UpdaterSimulationTest : public ::testing::Test {
 protected:
  UpdaterSimulationTest() {
    locator->Register(oru::ITracer::iid, static_cast<oru::ITracer*>(&tracer));
    locator->Register(oru::IAllocator::iid, static_cast<oru::IAllocator*>(&allocator));
  }
  // Runs before any member is destroyed, so the locator lets go of the tracer and the allocator
  // while both still exist.
  ~UpdaterSimulationTest() override { locator->Clear(); }

  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::objptr_t<ServiceLocator> locator = ServiceLocator::Create();
};

TEST_F(UpdaterSimulationTest, TheHostTellsEverySubscribedSinkWhatTheTestSays) {
  UpdaterSimulation simulation;
  ASSERT_EQ(RegisterUpdaterSimulation(*locator, &simulation), 0);
  oru::objptr_t<updater::IUpdateProcessEventsSubscription> runs;
  ASSERT_EQ(locator->GetInterface(0x932D78D5, 0, runs.put_void()), 0);
  oru::objptr_t<ITaskStateEventsSubscription> states;
  ASSERT_EQ(locator->GetInterface(0x7C1A1510, 0, states.put_void()), 0);

  // The throwing sink subscribes first. If its exception stopped the round, the second sink would
  // hear nothing.
  RecordingSink first(true), second;
  for (RecordingSink* sink : {&first, &second}) {
    ASSERT_EQ(runs->Subscribe(static_cast<updater::IUpdateProcessEvents*>(sink)), 0);
    ASSERT_EQ(states->Subscribe(static_cast<ITaskStateEvents*>(sink)), 0);
  }
  // The sink that threw is counted as well, which is why the answer is 2 and not 1.
  EXPECT_EQ(simulation.update_process->StartRun(), 2u) << "a throwing sink does not keep the next from it";
  EXPECT_EQ(simulation.update_process->ComponentUpdated(u"av"), 2u);
  EXPECT_EQ(simulation.update_process->FinishRun(true), 2u);
  EXPECT_EQ(simulation.task_states->TaskStateChanged(u"Updater", 6, 2), 2u);
  EXPECT_EQ(runs->Unsubscribe(static_cast<updater::IUpdateProcessEvents*>(&first)), 0);
  // Only the second sink is left for run events, so "finished 0" is missing from the first one's
  // list. The first still listens for task states.
  EXPECT_EQ(simulation.update_process->FinishRun(false), 1u);

  EXPECT_EQ(first.events, (std::vector<std::string>{"started", "updated av", "finished 1", "Updater 6/2"}));
  EXPECT_EQ(second.events,
            (std::vector<std::string>{"started", "updated av", "finished 1", "Updater 6/2", "finished 0"}));
  // The sinks are destroyed before the simulation, so no subscription may be left pointing at
  // them.
  runs->Unsubscribe(static_cast<updater::IUpdateProcessEvents*>(&second));
  for (RecordingSink* sink : {&first, &second}) states->Unsubscribe(static_cast<ITaskStateEvents*>(sink));
  EXPECT_EQ(simulation.task_states->TaskStateChanged(u"Updater", 6, 2), 0u);
}

// The product's side of the identity request, answering as the test says.
class IdentityProviderDouble final : public oru::UncountedObjectImpl<updates::IUpdaterIdentityProvider> {
 public:
  oru::result_t GetIdentity(oru::anydescrptr_holder_t<>* holder) override {
    ++requests;
    if (fills) {
      updates::UpdaterClientIdentity identity;
      identity.applicationId = 1234567;
      // The counter has already gone up, so the first request carries number 0.
      identity.requestNumber = static_cast<uint8_t>(requests - 1);
      identity.installationId[0] = 0x01;
      identity.installationId[15] = 0xEF;
      identity.buildMajor = 21;
      identity.buildNumber = 1234;
      // The identity is a local variable, so the holder has to get a copy of its own, made with
      // the allocator the test supplied.
      holder->clone_from(identity, allocator);
    }
    // Independent of whether the holder was filled, which lets a case report success and still
    // deliver nothing.
    return result;
  }

  oru::IAllocator* allocator = nullptr;
  oru::result_t result = oru::sOk;
  bool fills = true;
  int requests = 0;

 protected:
  void DeleteThis() override {}
};

TEST_F(UpdaterSimulationTest, TheUpdaterAsksTheProductForItsIdentity) {
  const struct {
    bool offered;
    oru::result_t result;
    bool fills;
    oru::result_t expected;
  } cases[] = {
      {true, oru::sOk, true, oru::sOk},
      {true, oru::eUnspecified, false, oru::eUnspecified},
      {true, oru::sOk, false, oru::eInvalidType},
      {false, oru::sOk, true, oru::eNotFound},
  };
  for (const auto& c : cases) {
    IdentityProviderDouble provider;
    provider.allocator = &allocator;
    provider.result = c.result;
    provider.fills = c.fills;
    if (c.offered) locator->Register(updates::IUpdaterIdentityProvider::iid, &provider);
    updates::UpdaterClientIdentity identity;
    // A marker the provider never sends. After a success it must read 0, because the whole
    // identity is replaced; after a failure it must still be 99.
    identity.buildMinor = 99;
    const oru::result_t rc = RequestUpdaterIdentity(*locator, &identity);
    // The provider ends with this round of the loop, so its registration has to go first. The call
    // is made even when nothing was registered.
    locator->Unregister(updates::IUpdaterIdentityProvider::iid);
    if (c.expected == oru::eNotFound) {
      // For the absent provider any failure code will do; the other rows must match exactly.
      EXPECT_TRUE(oru::Failed(rc)) << rc;
    } else {
      EXPECT_EQ(rc, c.expected);
    }
    EXPECT_EQ(provider.requests, c.offered ? 1 : 0);
    if (oru::Failed(rc)) {
      EXPECT_EQ(identity.applicationId, 0u) << "left as it was";
      EXPECT_EQ(identity.buildMinor, 99u);
      continue;
    }
    EXPECT_EQ(identity.applicationId, 1234567u);
    EXPECT_EQ(identity.installationId[0], 0x01);
    EXPECT_EQ(identity.installationId[15], 0xEF);
    EXPECT_EQ(identity.buildMajor, 21u);
    EXPECT_EQ(identity.buildMinor, 0u);
    EXPECT_EQ(identity.buildNumber, 1234u);
  }
}

}  // namespace
}  // namespace oru_host
