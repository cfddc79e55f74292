// Task settings from the host's task-manager facade, with failures as
// exceptions that name the task.
#pragma once

#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "updates/public/auto_update.h"

struct IMetaInfoProvider;

class OnDemandTaskManager {
 public:
  // Throws oru::CheckResultFailedException when the locator lacks the
  // meta-information provider, the allocator or the facade.
  explicit OnDemandTaskManager(oru::IServiceLocator* locator);

  // Copies the task's settings into `target` when one is given; a facade
  // failure throws app_core::helpers::TaskError with its code.
  void GetTaskConfig(const char16_t* task, UpdaterTaskSettings* target);

 private:
  oru::objptr_t<ITaskManagerFacade> m_facade;
  oru::objptr_t<IMetaInfoProvider> m_meta_info;
  oru::objptr_t<oru::IAllocator> m_allocator;
};

namespace task_settings_helpers {

// The settings of the task into `target`; 0, or the code of whatever failed
// (traced through the locator's tracer). Never throws.
oru::result_t GetTaskSettings(oru::IServiceLocator* locator, const char16_t* task,
                              UpdaterTaskSettings* target) noexcept;

}  // namespace task_settings_helpers
