// SettingsChangedByUiDispatcher (class id 0x18AC1549): tells the logics that
// a task profile's settings were changed from outside the service, by a
// user-interface process through the task manager or by a change of a
// task's on/off state and run level that the host reports. Each change
// becomes a pair of profile configurations, old and new, fired as
// 0x2ADCB7E5 from the logic's pipeline in the order the changes came.
//
// Threading: both entry points run on host threads and may overlap; each
// builds its pair on the caller's thread and posts it. The event's
// dispatcher slot is the only shared state.
#pragma once

#include <cstdint>

#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/profile_structures.h"
#include "core/public/tm_events.h"
#include "runtime/basic_string.h"
#include "ui_bridge/public/tm_host_sources.h"

namespace ui_bridge {

inline constexpr oru::clsid_t kSettingsChangedByUiDispatcherClassId = 0x18AC1549;

extern const product_platform::LogicRegistration kSettingsChangedByUiDispatcherRegistration;

// The host's run mode as a profile level: 0 -> 0, 1 -> 2, 2 -> 3, 3 -> 1,
// any other 0xFFFFFFFF.
uint32_t RunModeToLevel(uint32_t run_mode) noexcept;

class SettingsChangedByUiDispatcher final
    : public product_platform::LogicImpl<product_platform::PipelineLogic,
                                         product_platform::Served<ISettingsChangedByUiEmulator>,
                                         product_platform::Sink<ITaskConfigurationSink>> {
 public:
  // Subscribes to the host's task-configuration source (0x348A4CB5); a
  // failure is only traced.
  explicit SettingsChangedByUiDispatcher(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // Null arguments and settings of an unknown type end with 0 (the latter
  // traced); a schedule change with both schedules automatic fires nothing.
  oru::result_t OnSettingsChangedByUi(const char* profile, cSerializable* old_settings, cSerializable* new_settings,
                                      uint32_t new_level) override;
  // Fires for a change of the enabled byte or the run mode that the user
  // made (kind 1, or a principal other than LocalSystem), and for any such
  // change of "Anti_Spam" and "ParCtl".
  oru::result_t OnTaskConfigurationChanged(uintptr_t unused1, const TaskConfigurationProfile* profile,
                                           uintptr_t unused2, const TaskConfigurationRecord* now,
                                           const TaskConfigurationRecord* before,
                                           const TaskConfigurationInitiator* initiator) override;

 private:
  ~SettingsChangedByUiDispatcher() override = default;

  // Posts the firing of the pair; the pipeline's answer.
  oru::result_t PostNotification(const char* profile, const cProfileConfig& old_config,
                                 const cProfileConfig& new_config);

  product_platform::EventDispatcherSlot m_event;
};

}  // namespace ui_bridge
