// The one-worker host pool on which the product-update logic and the setup
// tasks run their jobs in posting order. Once stopped (or when the pool could
// not be made) every post answers 0x8000006C and the caller does the work
// itself.
#pragma once

#include <functional>
#include <mutex>

#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/threading_interfaces.h"

namespace bl::product_update {

class EventExecutor {
 public:
  static constexpr oru::result_t kStopped = static_cast<oru::result_t>(0x8000006C);

  // A locator without the thread-pool factory throws oru::GetInterfaceException.
  explicit EventExecutor(oru::IServiceLocator* locator);
  ~EventExecutor();
  EventExecutor(const EventExecutor&) = delete;
  EventExecutor& operator=(const EventExecutor&) = delete;

  // The pool takes its own reference; the caller keeps and releases its own.
  oru::result_t Post(oru::IRunnable* runnable);
  // `work` as a job; kStopped without the pool, `work` then not run.
  oru::result_t PostCall(std::function<void()> work);
  // Waits for the queued jobs, then lets the pool go.
  void Stop();

 private:
  std::mutex m_lock;
  oru::objptr_t<oru::IThreadPool> m_pool;
};

}  // namespace bl::product_update
