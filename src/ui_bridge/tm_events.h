// TmEvents (class id 0x3C33001C): the logic through which the older
// framework's task manager reaches the business logic. Its calls, the
// messages of the task-manager message class 0xC5F5A72E and the
// notifications of the host's settings-change and service-configuration
// sources become events of the logic framework; the subscribers' answers are
// combined by a fixed rule per event and returned. Decided inside: the road
// of an ask action (legacy service, legacy UI action or alert), the task
// manager's pre-process actions, and the sleeping-mode application check.
//
// Threading: every entry point may be called on any thread at once. The
// dispatcher cache and the required interface are filled by compare-exchange;
// no lock is held while subscribers run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/interface_slot.h"
#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/tm_events.h"
#include "runtime/serializable.h"
#include "ui_bridge/public/tm_host_sources.h"

namespace ui_bridge {

inline constexpr oru::clsid_t kTmEventsClassId = 0x3C33001C;
// Answer of a request nobody handled.
inline constexpr oru::result_t kTmNotHandled = static_cast<oru::result_t>(0x80027001);

// The fired events, in the registration's order.
inline constexpr std::array<oru::iid_t, 28> kTmEventsFired = {
    0xF7C82FD3, 0xA2E2F478, 0x582B0050, 0x54F2E6F7, 0xE50DCEF8, 0x5716C89F, 0x9394618B,
    0xC34C73D1, 0xA799358A, 0x966C44DE, 0x65CB392A, 0xB4F6435D, 0x799EBF03, 0xBDF9D8BC,
    0x007949A6, 0x493D672A, 0xB949B824, 0xEBE5FA25, 0x96CC6D04, 0xE0B508C7, 0xBE39DC0C,
    0x728C0726, 0xF9783FCE, 0x927B0B20, 0xDA445B43, 0x8B1B98A2, 0x1089CD62, 0x816B16DB};

// Pre-process actions of the task manager.
inline constexpr uint32_t kPreprocessScheduledEvent = 0x00160D00;
inline constexpr uint32_t kPreprocessStartTask = 0x00160D02;
inline constexpr uint32_t kPreprocessRestartTask = 0x00160D03;
inline constexpr uint32_t kPreprocessSleepingMode = 0x00160D04;
inline constexpr uint32_t kPreprocessContinueTask = 0x00160D05;
inline constexpr uint32_t kPreprocessStartService = 0x00160D06;

extern const product_platform::LogicRegistration kTmEventsRegistration;

class TmEvents final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl, product_platform::Served<ITmPreprocessor>,
                                         product_platform::Served<ITmAlertHandler>,
                                         product_platform::Served<ITmEvents, product_platform::listing::kExclusive>,
                                         product_platform::Sink<ISettingsChangeSink>,
                                         product_platform::Sink<IServiceConfigurationSink>> {
 public:
  explicit TmEvents(product_platform::LogicContext* context);
  // Takes the task manager's messages where the container has a dispatcher.
  void CompleteCreation();

  // Obtains ISettingsChangedByUiEmulator.
  void AcquireDependencies() override;

  // ITmEvents
  oru::result_t OnSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                                  uint32_t extra) override;
  oru::result_t GetStatistics(uint32_t unused, cSerializable* statistics) override;
  oru::result_t OnRequest(uint32_t a, uint32_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t AskAction(void* task, uint32_t action, cSerializable* action_data, void* routing,
                          uint32_t* wait_for_ui) override;
  oru::result_t FilterTaskMessage(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override;

  // ITmPreprocessor
  oru::result_t PreprocessStartTask(const TaskStartRequest* task, cSerializable* action) override;
  oru::result_t PreprocessScheduledEvent(const TaskStartRequest* task, cSerializable* action) override;

  // ITmAlertHandler
  oru::result_t AskAction(cSerializable* action, uint32_t action_id, GuiId* routing, uint32_t* wait_for_ui) override;

  // ISettingsChangeSink
  void OnSettingsChange(uintptr_t first, uintptr_t second, uintptr_t third) override;
  oru::result_t OnServiceSettingsChanged(const char16_t*, const oru::anydescrptr_holder_t<>*) override {
    return oru::eNotImplemented;
  }

  // IServiceConfigurationSink
  oru::result_t OnConfigurationRead() override { return oru::sOk; }
  void OnConfigurationNotice(uintptr_t first, uintptr_t second) override;
  void OnConfigurationUpdate(uintptr_t first, uintptr_t second) override;
  oru::result_t OnServiceConfigured(const char16_t* service_name, uintptr_t value) override;

  // The handler of the message class 0xC5F5A72E: a structure (size
  // 0xFFFFFFFF) becomes the message's event. Always 0.
  oru::result_t OnTaskManagerMessage(uint32_t message_id, void* buffer, uint32_t size);

 private:
  ~TmEvents() override = default;

  product_platform::IEventsDispatcher* Dispatcher(oru::iid_t events_iid) noexcept;
  template <class E, class... P, class... A>
  void Notify(void (E::*operation)(P...), A&&... args);
  // Every subscriber, whatever each answers.
  template <class E, class... P, class... A>
  void NotifyEach(oru::result_t (E::*operation)(P...), A&&... args);
  template <class E, class... P, class... A>
  oru::result_t FirstAnswer(oru::result_t (E::*operation)(P...), A&&... args);
  template <class E, class... P, class... A>
  bool AnyTrue(bool (E::*operation)(P...), A&&... args);
  template <class E, class... P, class... A>
  bool AllTrue(bool (E::*operation)(P...), A&&... args);
  template <class E, class... P, class... A>
  oru::result_t StopAtFailure(oru::result_t (E::*operation)(P...), A&&... args);

  oru::result_t TaskManagerAction(const TaskStartRequest* task, uint32_t action_id, cSerializable* action);
  oru::result_t SleepingModeCheck(cSerializable* action);
  // The stored configuration of `profile` through the task manager.
  oru::result_t ReadStoredConfiguration(const char* profile, cProfileConfig* config);

  std::array<product_platform::EventDispatcherSlot, kTmEventsFired.size()> m_dispatchers;
  product_platform::InterfaceSlot<ISettingsChangedByUiEmulator> m_emulator;
};

}  // namespace ui_bridge
