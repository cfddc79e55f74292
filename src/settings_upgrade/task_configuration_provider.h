// Hands one task's whole configuration record to its task profile during a
// settings change and keeps what the task manager reports back. The record
// belongs to the caller and must outlive the provider's use by the profile.
// Counted in the module object count; the two reported words are atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"
#include "updates/public/task_configuration.h"

namespace bl::upgrade {

class TaskConfigurationProvider final : public oru::ObjectImpl<ITaskConfigurationProvider> {
 public:
  TaskConfigurationProvider(oru::IServiceLocator* locator, const TaskConfiguration* configuration);

  // A copy of every member; a failing copy answers its result code.
  oru::result_t GetConfiguration(TaskConfiguration* configuration) override;
  oru::result_t SetResult(uint32_t result, uint32_t word) override;

  uint32_t result() const noexcept { return m_result.load(); }
  uint32_t word() const noexcept { return m_word.load(); }

 private:
  ~TaskConfigurationProvider() override = default;

  oru::objptr_t<oru::ITracer> m_tracer;
  std::atomic<uint32_t> m_result{0};
  std::atomic<uint32_t> m_word{0};
  const TaskConfiguration* m_configuration;
};

}  // namespace bl::upgrade
