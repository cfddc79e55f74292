#include "product_update/state_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "doubles/memory_tracer.h"
#include "runtime/module_tracer.h"

namespace bl::product_update {
namespace {

struct Go {
  int value = 0;
};
struct Other {};

constexpr uint32_t Bit(uint32_t state) { return 1u << state; }

// Every guard, action and handler writes one line into the log.
class Owner {
 public:
  explicit Owner(uint32_t initial = 0) : machine(initial) {
    machine.SetTransitionCallback(
        [this](uint32_t from, uint32_t to) { Log("OnTransition " + std::to_string(from) + "->" + std::to_string(to)); });
    machine.SetTransitionDoneCallback([this](uint32_t from, uint32_t to) {
      Log("OnTransitionDone " + std::to_string(from) + "->" + std::to_string(to));
    });
    for (uint32_t state = 0; state < 4; ++state) {
      machine.SetOnExit(state, [this, state] { Log("onExit " + std::to_string(state)); });
      machine.SetOnBeforeEnter(state, [this, state] { Log("onBeforeEnter " + std::to_string(state)); });
      machine.SetOnEnter(state, [this, state] { Log("onEnter " + std::to_string(state)); });
    }
  }
  void Log(std::string line) { log.push_back(std::move(line)); }

  StateMachine machine;
  std::vector<std::string> log;
};

class StateMachineTest : public ::testing::Test {
 protected:
  void SetUp() override { oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&m_tracer); }
  void TearDown() override { oru::detail::GetModuleTracerHolder() = nullptr; }
  oru::test::MemoryTracer m_tracer;
};

struct TransitionCase {
  const char* name;
  uint32_t initial;
  uint32_t from_states;
  uint32_t to_state;
  uint32_t final_state;
  std::vector<std::string> log;
};

TEST_F(StateMachineTest, OneEventTransitionRunsItsStepsInOrder) {
  const std::vector<TransitionCase> cases = {
      {"change", 0, Bit(0), Bit(2), 2,
       {"OnTransition 0->2", "onExit 0", "onBeforeEnter 2", "Action in 0", "onEnter 2", "OnTransitionDone 0->2"}},
      {"stay by zero", 1, Bit(1), 0, 1, {"Action in 1"}},
      {"target is the current state", 1, Bit(1), Bit(1), 1, {"Action in 1"}},
      {"two bits name the lower", 0, 0, 0x6, 1,
       {"OnTransition 0->1", "onExit 0", "onBeforeEnter 1", "Action in 0", "onEnter 1", "OnTransitionDone 0->1"}},
      {"any state", 3, 0, Bit(2), 2,
       {"OnTransition 3->2", "onExit 3", "onBeforeEnter 2", "Action in 3", "onEnter 2", "OnTransitionDone 3->2"}},
      {"another state", 2, Bit(0) | Bit(1), Bit(3), 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Owner owner(c.initial);
    owner.machine.AddEventTransition<Go>(&owner, c.from_states, c.to_state, nullptr, [](Owner& self, Go&) {
      self.Log("Action in " + std::to_string(self.machine.currentState()));
    });
    owner.machine.Post(Go{});
    EXPECT_EQ(owner.log, c.log);
    EXPECT_EQ(owner.machine.currentState(), c.final_state);
  }
}

TEST_F(StateMachineTest, OnlyTheFirstQualifyingEventTransitionFiresAndGuardsSeeThePayload) {
  Owner owner;
  owner.machine.AddEventTransition<Other>(&owner, 0, 0, nullptr, [](Owner& self, Other&) { self.Log("other"); });
  owner.machine.AddEventTransition<Go>(&owner, 0, 0, [](Owner&, const Go& go) { return go.value == 7; },
                                       [](Owner& self, Go&) { self.Log("seven"); });
  owner.machine.AddEventTransition<Go>(&owner, 0, 0, nullptr, [](Owner& self, Go&) { self.Log("any go"); });
  owner.machine.AddEventTransition<Go>(&owner, 0, 0, nullptr, [](Owner& self, Go&) { self.Log("never"); });
  owner.machine.Post(Go{7});
  owner.machine.Post(Go{1});
  owner.machine.Post(Other{});
  EXPECT_EQ(owner.log, (std::vector<std::string>{"seven", "any go", "other"}));
}

TEST_F(StateMachineTest, ConditionPassesRepeatAfterEveryEventFirstQualifyingOnly) {
  Owner owner;
  int a_left = 2;
  bool b_ready = true;
  owner.machine.AddConditionTransition<Owner>(&owner, 0, 0, [&](Owner&) { return a_left > 0; },
                                              [&](Owner& self) {
                                                --a_left;
                                                self.Log("A");
                                              });
  owner.machine.AddConditionTransition<Owner>(&owner, 0, 0, [&](Owner&) { return b_ready; },
                                              [&](Owner& self) {
                                                b_ready = false;
                                                self.Log("B");
                                              });
  // No event transition takes Other: the passes still run.
  owner.machine.Post(Other{});
  EXPECT_EQ(owner.log, (std::vector<std::string>{"A", "A", "B"}));

  owner.log.clear();
  owner.machine.AddEventTransition<Go>(&owner, 0, 0, nullptr, [&](Owner& self, Go&) {
    self.Log("go");
    a_left = 1;
  });
  owner.machine.Post(Go{});
  EXPECT_EQ(owner.log, (std::vector<std::string>{"go", "A"}));
}

TEST_F(StateMachineTest, AnActionPostingToItsOwnMachineReturnsFirst) {
  Owner owner;
  bool armed = true;
  owner.machine.AddEventTransition<Go>(&owner, 0, 0, nullptr, [](Owner& self, Go& go) {
    self.Log("go " + std::to_string(go.value));
    if (go.value == 1) {
      self.machine.Post(Go{2});
      self.Log("post returned");
    }
  });
  owner.machine.AddConditionTransition<Owner>(&owner, 0, 0, [&](Owner&) { return armed; }, [&](Owner& self) {
    armed = false;
    self.Log("condition");
  });
  owner.machine.Post(Go{1});
  EXPECT_EQ(owner.log, (std::vector<std::string>{"go 1", "post returned", "condition", "go 2"}));
}

TEST_F(StateMachineTest, AThrowAfterExitIsTracedKeepsTheStateAndTheNextEventRuns) {
  struct Boom {};
  Owner owner;
  owner.machine.AddEventTransition<Go>(&owner, 0, 0, nullptr, [](Owner& self, Go&) {
    self.machine.Post(Boom{});
    self.machine.Post(Other{});
  });
  owner.machine.AddEventTransition<Boom>(&owner, Bit(0), Bit(1), nullptr, [](Owner&, Boom&) {
    throw std::runtime_error("boom in action");
  });
  owner.machine.AddEventTransition<Other>(&owner, 0, 0, nullptr, [](Owner& self, Other&) {
    self.Log("other in " + std::to_string(self.machine.currentState()));
  });
  bool condition_ran = false;
  owner.machine.AddConditionTransition<Owner>(&owner, Bit(1), Bit(2), nullptr,
                                              [&](Owner&) { condition_ran = true; });
  owner.machine.Post(Go{});
  EXPECT_EQ(owner.log, (std::vector<std::string>{"OnTransition 0->1", "onExit 0", "onBeforeEnter 1", "other in 0"}));
  EXPECT_EQ(owner.machine.currentState(), 0u);
  EXPECT_FALSE(condition_ran);
  EXPECT_EQ(m_tracer.Lines(), (std::vector<oru::test::MemoryTracer::Line>{{300, "boom in action"}}));
}

TEST_F(StateMachineTest, AFrameworkExceptionIsTracedWithItsText) {
  Owner owner;
  owner.machine.AddEventTransition<Go>(&owner, 0, 0, nullptr, [](Owner&, Go&) {
    throw oru::ResultCodeException("src", 1, static_cast<oru::result_t>(0x80000040), u"bad state");
  });
  owner.machine.Post(Go{});
  const auto lines = m_tracer.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 300u);
  EXPECT_NE(lines[0].text.find("bad state"), std::string::npos) << lines[0].text;
}

TEST_F(StateMachineTest, AnActionGivenAnotherEventTypeFailsItsCheck) {
  Owner owner;
  StateMachine::EventTransition<Owner, Go> transition(&owner, 0, 0, nullptr, nullptr);
  StateMachine::EventValue other(Other{});
  StateMachine::EventValue empty;
  EXPECT_FALSE(transition.Guard(other));
  EXPECT_FALSE(transition.Guard(empty));
  for (StateMachine::EventValue* event : {&other, &empty}) {
    try {
      transition.Action(*event);
      ADD_FAILURE() << "no check failed";
    } catch (const oru::CheckFailedException& e) {
      EXPECT_STREQ(e.file(), "zad_platform/include/state_machine");
      EXPECT_EQ(e.line(), 115u);
    }
  }
  EXPECT_EQ(empty.type(), typeid(void));
}

TEST_F(StateMachineTest, ANullTransitionIsRefused) {
  StateMachine machine;
  try {
    machine.AddTransition(StateMachine::List::kEvent, nullptr);
    ADD_FAILURE() << "accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Null pointer in 'push_back()'");
  }
}

TEST_F(StateMachineTest, PostsFromAnotherThreadReturnAtOnceAndRunInOrderOnTheProcessingThread) {
  Owner owner;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::vector<std::pair<int, std::thread::id>> seen;
  owner.machine.AddEventTransition<Go>(&owner, 0, 0, nullptr, [&](Owner&, Go& go) {
    const int now = ++inside;
    if (now > most_inside) most_inside = now;
    seen.emplace_back(go.value, std::this_thread::get_id());
    if (go.value == 0) {
      entered.set_value();
      released.wait();
    }
    --inside;
  });
  std::thread::id a_id;
  std::thread a([&] {
    a_id = std::this_thread::get_id();
    owner.machine.Post(Go{0});
  });
  entered.get_future().wait();
  std::thread b([&] {
    owner.machine.Post(Go{1});
    owner.machine.Post(Go{2});
  });
  b.join();  // both posts returned while A still holds the first event
  EXPECT_EQ(seen.size(), 1u);
  release.set_value();
  a.join();
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].first, i);
    EXPECT_EQ(seen[i].second, a_id);
  }
  EXPECT_EQ(most_inside.load(), 1);
}

}  // namespace
}  // namespace bl::product_update
