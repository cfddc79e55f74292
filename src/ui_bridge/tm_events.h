// Stand-in for the task-manager events logic TmEvents (class id
// 0x3C33001C), the logic through which the older framework's task manager
// reaches the business logic. It answers the core's forwarding of a
// profile's or task's settings change and fires the settings event for it;
// every other request is left unhandled. The task-manager events logic of the
// UI bridge replaces this file, keeping the interfaces.
//
// Threading: any thread; it keeps no state but its dispatcher slot.
#pragma once

#include <cstdint>

#include "core/event_dispatcher_slot.h"
#include "core/logic_base.h"
#include "core/logic_registration.h"
#include "core/serializable.h"

// What the task manager tells the business logic, as the core forwards it.
struct ITmEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x3EED275C;

  // A profile's or task's settings changed. 0x80000046 for null settings.
  virtual oru::result_t OnSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                                          uint32_t extra) = 0;                          // slot 3
  virtual oru::result_t GetStatistics(uint32_t unused, cSerializable* statistics) = 0;  // slot 4
  virtual oru::result_t OnRequest(uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;  // slot 5
  virtual oru::result_t AskAction(void* task, uint32_t action, cSerializable* action_data, void* routing,
                                  uint32_t* wait_for_ui) = 0;                                               // slot 6
  virtual oru::result_t FilterTaskMessage(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) = 0;  // slot 7

 protected:
  ~ITmEvents() = default;
};

// Fired for a settings change of any kind but 4 and 7; subscribers may change
// the settings in place before the task manager uses them.
struct ITaskSettingsChangedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x1089CD62;

  virtual void OnTaskSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                                     uint32_t extra) = 0;  // slot 3

 protected:
  ~ITaskSettingsChangedEvents() = default;
};

namespace ui_bridge {

inline constexpr oru::clsid_t kTmEventsClassId = 0x3C33001C;
// Answer of a request nobody handled.
inline constexpr oru::result_t kTmNotHandled = static_cast<oru::result_t>(0x80027001);

extern const product_platform::LogicRegistration kTmEventsRegistration;

class TmEvents final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl, product_platform::Served<ITmEvents>> {
 public:
  explicit TmEvents(product_platform::LogicContext* context) : LogicImpl(context, "TmEvents") {}

  void AcquireDependencies() override {}

  // Kinds 4 and 7 are answered 0 without an event; every other kind fires
  // 0x1089CD62 with a null profile given as the empty text.
  oru::result_t OnSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                                  uint32_t extra) override;
  oru::result_t GetStatistics(uint32_t, cSerializable*) override { return kTmNotHandled; }
  oru::result_t OnRequest(uint32_t, uint32_t, uint32_t, uint32_t) override { return kTmNotHandled; }
  oru::result_t AskAction(void*, uint32_t, cSerializable*, void*, uint32_t*) override { return kTmNotHandled; }
  oru::result_t FilterTaskMessage(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return kTmNotHandled; }

 private:
  ~TmEvents() override = default;

  product_platform::EventDispatcherSlot m_settings_changed;
};

}  // namespace ui_bridge
