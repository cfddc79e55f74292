// The host's task-manager facade (ITaskManagerFacade 0x6E3B94EB): the task
// of a profile by the profile's name (slot 14) and a task's configuration
// (slot 8), from tables the host (or a test) fills; an on-demand task's
// schedule and account (slot 9) are kept by task name, the account's
// password only as whether one was given. Linux has no task
// manager of its own to ask, so nothing is known until it is put; each
// question can be made to fail on demand.
//
// Host object: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "oru_host/framework/malloc_allocator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/auto_update.h"

namespace oru_host {

class TaskManagerFacade final : public oru::UncountedObjectImpl<ITaskManagerFacade> {
 public:
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t Reserved6() override { return oru::eNotImplemented; }
  oru::result_t Reserved7() override { return oru::eNotImplemented; }
  // The name, description and four values put for the task (the records
  // stay empty); 0x8000004C for a task never put.
  oru::result_t GetTaskConfig(const char16_t* task, TaskConfiguration* configuration) override;
  // Keeps the parts the options name (a later call replaces them).
  oru::result_t SetOnDemandTaskConfig(const char16_t* task, const OnDemandTaskConfig* configuration) override;
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t Reserved11() override { return oru::eNotImplemented; }
  oru::result_t Reserved12() override { return oru::eNotImplemented; }
  oru::result_t Reserved13() override { return oru::eNotImplemented; }
  // Null arguments: 0x80000046; a profile never put: 0x8000004C. Names are
  // matched exactly.
  oru::result_t GetTaskId(const char16_t* profile, uint32_t* id) override;

  void SetTaskId(const std::u16string& profile, uint32_t id);
  void SetTaskConfig(const std::u16string& task, const std::u16string& description, const uint32_t (&values)[4]);
  // Every later question answers `failure` (0: answers again).
  void Fail(oru::result_t failure);

  struct OnDemandConfig {
    uint32_t options = 0;
    oru::anydescrptr_holder_t<> schedule;
    std::u16string user_name;
    bool has_password = false;
  };
  // False for a task never given one.
  bool OnDemandConfigOf(const std::u16string& task, OnDemandConfig* config) const;

 protected:
  void DeleteThis() override {}

 private:
  struct Config {
    std::u16string description;
    uint32_t values[4] = {};
  };

  mutable std::mutex m_mutex;
  // The kept schedules' own memory: a caller's allocator may go after the call.
  const oru::objptr_t<MallocAllocator> m_allocator = MallocAllocator::Create();
  std::map<std::u16string, uint32_t> m_ids;
  std::map<std::u16string, Config> m_configs;
  std::map<std::u16string, OnDemandConfig> m_on_demand;
  oru::result_t m_failure = oru::sOk;
};

}  // namespace oru_host
