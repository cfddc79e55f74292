/*
 * Copies a borrowed task configuration field by field into the record a caller supplies, and
 * stores the two words reported back through SetResult for later reading.
 */
#include "settings_upgrade/task_configuration_provider.h"

#include "runtime/boundary.h"

namespace bl::upgrade {

TaskConfigurationProvider::TaskConfigurationProvider(oru::IServiceLocator* locator,
                                                     const TaskConfiguration* configuration)
    : m_configuration(configuration) {
  void* raw = nullptr;
  // Tracing is optional: without a locator or a tracer m_tracer stays empty, and GetConfiguration
  // passes a null tracer on.
  if (locator != nullptr && oru::Succeeded(locator->GetInterface(oru::ITracer::iid, 0, &raw)) && raw != nullptr) {
    m_tracer = oru::objptr_t<oru::ITracer>(static_cast<oru::ITracer*>(raw));
  }
}

oru::result_t TaskConfigurationProvider::GetConfiguration(TaskConfiguration* configuration) {
  return oru::CallAtBoundary(m_tracer.get(), "TaskConfigurationProvider::GetConfiguration: ", [&]() -> oru::result_t {
    // Either pointer being null is refused before the first member is written.
    if (configuration == nullptr || m_configuration == nullptr) return oru::eInvalidArgument;
    const TaskConfiguration& from = *m_configuration;
    configuration->value = from.value;
    configuration->name = from.name;
    configuration->description = from.description;
    for (size_t i = 0; i < 4; ++i) configuration->values[i] = from.values[i];
    configuration->settings = from.settings;
    configuration->enabled = from.enabled;
    configuration->validity = from.validity;
    configuration->kind = from.kind;
    configuration->schedule = from.schedule;
    configuration->account = from.account;
    return oru::sOk;
  });
}

oru::result_t TaskConfigurationProvider::SetResult(uint32_t result, uint32_t word) {
  // These are two separate stores, so a reader on another thread may see the new result beside the
  // old word.
  m_result.store(result);
  m_word.store(word);
  return oru::sOk;
}

}  // namespace bl::upgrade
