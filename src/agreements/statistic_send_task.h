// The task that sends the agreements' acceptance statistics once per Start
// (class id 0xD02D11A3): 100 ms after Start the host timer calls back, the
// manager sends, and the completion sink hears the result.
//
// The timer's callback is an object of its own that outlives the task while
// the timer holds it, so the task may be released from inside the
// completion sink; Stop from the callback's own thread cancels without
// waiting for itself.
#pragma once

#include <mutex>

#include "agreements/public/statistic_send_task.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"

namespace licensing::agreements {

class StatisticSendTask final : public oru::LocatorObjectImpl<IComponentTask> {
 public:
  // Throws when the locator has no timer.
  explicit StatisticSendTask(oru::IServiceLocator* locator);
  ~StatisticSendTask() override;

  oru::result_t Start(const oru::anydescrptr_holder_t<>* settings, IComponentTaskCompletionSink* sink) override;
  oru::result_t Stop() override;
  oru::result_t Reserved5() override;
  oru::result_t Reserved6() override;

 private:
  class Callback;
  friend class Callback;

  void TimerCallback();

  oru::objptr_t<ITimer> m_timer;
  oru::objptr_t<Callback> m_callback;
  std::mutex m_lock;
  bool m_stopped = false;
  oru::objptr_t<IComponentTaskCompletionSink> m_sink;  // under m_lock
};

}  // namespace licensing::agreements
