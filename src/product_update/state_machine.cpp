#include "product_update/state_machine.h"

#include <stdexcept>

#include "runtime/exception_trace.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"

namespace bl::product_update {

void StateMachine::AddTransition(List list, Transition* transition) {
  if (transition == nullptr) throw std::invalid_argument("Null pointer in 'push_back()'");
  std::unique_ptr<Transition> owned(transition);
  (list == List::kEvent ? m_eventTransitions : m_conditionTransitions).push_back(std::move(owned));
}

uint32_t StateMachine::StateOfMask(uint32_t mask) noexcept {
  return mask == 0 ? 0 : static_cast<uint32_t>(__builtin_ctz(mask));
}

void StateMachine::PostEvent(EventValue event) {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_eventQueue.push_back(std::move(event));
    if (m_eventQueue.size() >= 2) return;
  }
  ProcessEvents();
}

void StateMachine::ProcessEvents() {
  for (;;) {
    EventValue* event = nullptr;
    {
      // The front stays queued while it runs: that is what makes other posts
      // only enqueue. A deque keeps the reference valid across push_back.
      std::lock_guard<std::mutex> lock(m_queueLock);
      event = &m_eventQueue.front();
    }
    try {
      TryTransitions(*event, m_eventTransitions);
      EventValue none;
      while (TryTransitions(none, m_conditionTransitions)) {
      }
    } catch (const oru::Exception& e) {
      ORU_TRACE(oru::detail::GetModuleTracerHolder().get(), 300, << e);
    } catch (const std::exception& e) {
      ORU_TRACE(oru::detail::GetModuleTracerHolder().get(), 300, << e.what());
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_eventQueue.pop_front();
    if (m_eventQueue.empty()) return;
  }
}

bool StateMachine::TryTransitions(EventValue& event, const std::vector<std::unique_ptr<Transition>>& list) {
  Transition* chosen = nullptr;
  for (const auto& transition : list) {
    if (transition->fromStates != 0 && (transition->fromStates & (1u << m_currentState)) == 0) continue;
    if (transition->Guard(event)) {
      chosen = transition.get();
      break;
    }
  }
  if (chosen == nullptr) return false;
  const uint32_t from = m_currentState;
  const uint32_t target = chosen->toState == 0 ? from : StateOfMask(chosen->toState);
  const bool changes = target != from;
  if (changes) {
    OnTransition(from, target);
    CallStateHandler(m_onExit, from);
    CallStateHandler(m_onBeforeEnter, target);
  }
  chosen->Action(event);
  m_currentState = target;
  if (changes) {
    CallStateHandler(m_onEnter, target);
    OnTransitionDone(from, target);
  }
  return true;
}

void StateMachine::CallStateHandler(const std::map<uint32_t, Handler>& handlers, uint32_t state) {
  auto found = handlers.find(state);
  if (found != handlers.end() && found->second) found->second();
}

void StateMachine::OnTransition(uint32_t from, uint32_t to) {
  if (m_transitionCallback) m_transitionCallback(from, to);
}

void StateMachine::OnTransitionDone(uint32_t from, uint32_t to) {
  if (m_transitionDoneCallback) m_transitionDoneCallback(from, to);
}

}  // namespace bl::product_update
