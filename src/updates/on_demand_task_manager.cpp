#include "updates/on_demand_task_manager.h"

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"

namespace {

constexpr const char* kSource = "on_demand_task_manager";

template <class I>
oru::objptr_t<I> Require(oru::IServiceLocator* locator, uint32_t line) {
  I* raw = nullptr;
  const oru::result_t rc = oru::GetInterface<I>(locator, &raw);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, line, rc);
  return oru::objptr_t<I>(raw);
}

}  // namespace

OnDemandTaskManager::OnDemandTaskManager(oru::IServiceLocator* locator) {
  m_meta_info = Require<IMetaInfoProvider>(locator, __LINE__);
  m_allocator = Require<oru::IAllocator>(locator, __LINE__);
  m_facade = Require<ITaskManagerFacade>(locator, __LINE__);
}

void OnDemandTaskManager::GetTaskConfig(const char16_t* task, UpdaterTaskSettings* target) {
  TaskConfiguration configuration;
  const oru::result_t rc = m_facade->GetTaskConfig(task, &configuration);
  if (rc < 0) {
    throw app_core::helpers::TaskError(u"OnDemandTaskManager::GetTaskConfig() failed", task, rc, kSource,
                                       __LINE__);
  }
  if (target == nullptr || configuration.settings.empty()) return;
  const UpdaterTaskSettings* settings = configuration.settings.get<UpdaterTaskSettings>();
  if (settings == nullptr) {
    // Settings of another type would be read as the Updater's: refuse them.
    throw app_core::helpers::TaskError(u"OnDemandTaskManager::GetTaskConfig() failed", task, oru::eInvalidType,
                                       kSource, __LINE__);
  }
  if (settings != target) *target = *settings;
}

namespace task_settings_helpers {

oru::result_t GetTaskSettings(oru::IServiceLocator* locator, const char16_t* task,
                              UpdaterTaskSettings* target) noexcept {
  try {
    OnDemandTaskManager manager(locator);
    manager.GetTaskConfig(task, target);
    return 0;
  } catch (...) {
    return oru::ManageExceptionWithLocator(locator, "task_settings_helpers::GetTaskSettings");
  }
}

}  // namespace task_settings_helpers
