// A small event-driven state machine owned by one logic. States are indices
// 0..31 (written as bit masks in transition tables), events are type-erased
// values. Events run to completion on the thread that found the queue empty;
// after every event the condition transitions are re-tried until none fires.
//
//   StateMachine machine(kIdle);
//   machine.AddEventTransition<Started>(this, 1u << kIdle, 1u << kRunning, nullptr, &Logic::OnStarted);
//   machine.AddConditionTransition(this, 1u << kRunning, 1u << kDone, &Logic::IsFinished, nullptr);
//   machine.PostEvent(StateMachine::EventValue(Started{}));
//
// Condition transitions must make their own guard false when they fire, or
// the passes never end. Build the machine fully before the first post.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "runtime/exception.h"

namespace bl::product_update {

class StateMachine {
 public:
  // Source and line of the failed check an action raises for an event of
  // another type than its own.
  static constexpr const char* kSource = "zad_platform/include/state_machine";
  static constexpr uint32_t kWrongEventLine = 115;

  // At most one value of any copyable type; empty reports `void`.
  class EventValue {
   public:
    EventValue() = default;
    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, EventValue>>>
    explicit EventValue(T&& value) : m_value(std::forward<T>(value)) {}

    const std::type_info& type() const noexcept { return m_value.type(); }
    bool empty() const noexcept { return !m_value.has_value(); }
    EventValue Clone() const { return *this; }
    // The held value when it is exactly T, else null.
    template <class T>
    T* get() noexcept {
      return std::any_cast<T>(&m_value);
    }
    template <class T>
    const T* get() const noexcept {
      return std::any_cast<T>(&m_value);
    }

   private:
    std::any m_value;
  };

  class Transition {
   public:
    Transition(uint32_t from_states, uint32_t to_state) : fromStates(from_states), toState(to_state) {}
    virtual ~Transition() = default;
    virtual void Action(EventValue& event) = 0;
    virtual bool Guard(EventValue& event) = 0;

    uint32_t fromStates;  // 0: any state
    uint32_t toState;     // 0: stay
  };

  // Fires only for an event holding exactly Event; the guard then may test
  // the payload and the owner.
  template <class Owner, class Event>
  class EventTransition final : public Transition {
   public:
    using GuardFn = std::function<bool(Owner&, const Event&)>;
    using ActionFn = std::function<void(Owner&, Event&)>;
    EventTransition(Owner* owner, uint32_t from_states, uint32_t to_state, GuardFn guard, ActionFn action)
        : Transition(from_states, to_state), m_owner(owner), m_guard(std::move(guard)), m_action(std::move(action)) {}

    void Action(EventValue& event) override {
      Event* payload = event.get<Event>();
      if (payload == nullptr) throw oru::CheckFailedException(kSource, kWrongEventLine);
      if (m_action) m_action(*m_owner, *payload);
    }
    bool Guard(EventValue& event) override {
      const Event* payload = event.get<Event>();
      if (payload == nullptr) return false;
      return !m_guard || m_guard(*m_owner, *payload);
    }

   private:
    Owner* m_owner;
    GuardFn m_guard;
    ActionFn m_action;
  };

  // A predicate over the owner; the (empty) event is not looked at.
  template <class Owner>
  class ConditionTransition final : public Transition {
   public:
    using GuardFn = std::function<bool(Owner&)>;
    using ActionFn = std::function<void(Owner&)>;
    ConditionTransition(Owner* owner, uint32_t from_states, uint32_t to_state, GuardFn guard, ActionFn action)
        : Transition(from_states, to_state), m_owner(owner), m_guard(std::move(guard)), m_action(std::move(action)) {}

    void Action(EventValue&) override {
      if (m_action) m_action(*m_owner);
    }
    bool Guard(EventValue&) override { return !m_guard || m_guard(*m_owner); }

   private:
    Owner* m_owner;
    GuardFn m_guard;
    ActionFn m_action;
  };

  enum class List { kEvent, kCondition };
  using Handler = std::function<void()>;
  using TransitionCallback = std::function<void(uint32_t from, uint32_t to)>;

  StateMachine() = default;
  explicit StateMachine(uint32_t initial_state) : m_currentState(initial_state) {}
  virtual ~StateMachine() = default;
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  // Takes ownership; a null transition throws "Null pointer in 'push_back()'".
  void AddTransition(List list, Transition* transition);

  template <class Event, class Owner>
  void AddEventTransition(Owner* owner, uint32_t from_states, uint32_t to_state,
                          typename EventTransition<Owner, Event>::GuardFn guard,
                          typename EventTransition<Owner, Event>::ActionFn action) {
    AddTransition(List::kEvent, new EventTransition<Owner, Event>(owner, from_states, to_state, std::move(guard),
                                                                   std::move(action)));
  }
  template <class Owner>
  void AddConditionTransition(Owner* owner, uint32_t from_states, uint32_t to_state,
                              typename ConditionTransition<Owner>::GuardFn guard,
                              typename ConditionTransition<Owner>::ActionFn action) {
    AddTransition(List::kCondition, new ConditionTransition<Owner>(owner, from_states, to_state, std::move(guard),
                                                                    std::move(action)));
  }

  void SetOnBeforeEnter(uint32_t state, Handler handler) { m_onBeforeEnter[state] = std::move(handler); }
  void SetOnEnter(uint32_t state, Handler handler) { m_onEnter[state] = std::move(handler); }
  void SetOnExit(uint32_t state, Handler handler) { m_onExit[state] = std::move(handler); }
  void SetTransitionCallback(TransitionCallback callback) { m_transitionCallback = std::move(callback); }
  void SetTransitionDoneCallback(TransitionCallback callback) { m_transitionDoneCallback = std::move(callback); }

  // From any thread, also from inside an action or handler of this machine:
  // processes on the calling thread only when the queue was empty.
  void PostEvent(EventValue event);
  template <class Event>
  void Post(Event event) {
    PostEvent(EventValue(std::move(event)));
  }

  // Also read by the state dump on other threads.
  uint32_t currentState() const noexcept { return m_currentState.load(std::memory_order_acquire); }

  // The lowest state a mask names.
  static uint32_t StateOfMask(uint32_t mask) noexcept;

 protected:
  virtual void OnTransition(uint32_t from, uint32_t to);
  virtual void OnTransitionDone(uint32_t from, uint32_t to);

 private:
  void ProcessEvents();
  bool TryTransitions(EventValue& event, const std::vector<std::unique_ptr<Transition>>& list);
  static void CallStateHandler(const std::map<uint32_t, Handler>& handlers, uint32_t state);

  std::vector<std::unique_ptr<Transition>> m_eventTransitions;
  std::vector<std::unique_ptr<Transition>> m_conditionTransitions;
  std::atomic<uint32_t> m_currentState{0};
  std::map<uint32_t, Handler> m_onBeforeEnter;
  std::map<uint32_t, Handler> m_onEnter;
  std::map<uint32_t, Handler> m_onExit;
  TransitionCallback m_transitionCallback;
  TransitionCallback m_transitionDoneCallback;
  std::deque<EventValue> m_eventQueue;
  std::mutex m_queueLock;
};

}  // namespace bl::product_update
