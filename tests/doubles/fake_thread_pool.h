// Doubles of the host's thread pool and thread-pool factory for tests. The
// pool runs nothing by itself: it records every call, keeps the tasks it
// accepted (with a reference) until the test runs or drops them, and answers
// AddTask with a chosen code. The factory records what it was asked and
// answers a chosen code, handing out its pool (also with a non-zero answer,
// when told to). Not part of the module object count.
//
// The test owns the doubles; Release never deletes them, so RefCount() shows
// the references others still hold (1 is the owner's). Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/threading_interfaces.h"

namespace oru::test {

class FakeThreadPool : public UncountedObjectImpl<IThreadPool> {
 public:
  struct AddCall {
    IRunnable* task;
    void* control;
  };

  // Keeps the task when the answer is not negative.
  result_t AddTask(IRunnable* task, void* control) override;
  result_t WaitForAllTasks() override;
  result_t CancelQueuedTasks() override;

  // The answer of the next AddTask calls (default 0).
  void SetAddTaskResult(result_t result);
  // Runs the kept tasks in order on the calling thread, then releases them.
  void RunAll();
  // Releases the kept tasks unrun.
  void DropAll();

  std::vector<AddCall> AddCalls() const;
  size_t KeptCount() const;
  uint32_t WaitCount() const;
  uint32_t CancelCount() const;

  using UncountedObjectImpl<IThreadPool>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  result_t m_add_result = 0;
  std::vector<AddCall> m_add_calls;
  std::vector<objptr_t<IRunnable>> m_kept;
  uint32_t m_waits = 0;
  uint32_t m_cancels = 0;
};

class FakeThreadPoolFactory : public UncountedObjectImpl<IThreadPoolFactory> {
 public:
  struct CreateCall {
    ThreadPoolParams params;
    IThreadPoolCallback* callback;
  };

  // Hands out `pool` (when set, with a reference for the caller) and answers
  // `result`. With a non-zero result the pool is handed out only when
  // `pool_on_failure` is set.
  explicit FakeThreadPoolFactory(IThreadPool* pool = nullptr) : m_pool(pool) {}

  result_t CreateThreadPool(const ThreadPoolParams* params, IThreadPoolCallback* callback,
                            IThreadPool** out) override;

  void SetResult(result_t result, bool pool_on_failure = false);
  std::vector<CreateCall> Calls() const;

  using UncountedObjectImpl<IThreadPoolFactory>::RefCount;

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  IThreadPool* m_pool;
  result_t m_result = 0;
  bool m_pool_on_failure = false;
  std::vector<CreateCall> m_calls;
};

}  // namespace oru::test
