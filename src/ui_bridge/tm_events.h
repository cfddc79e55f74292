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

#include "core/framework/event_dispatcher_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "runtime/serializable.h"
#include "ui_bridge/public/tm_events.h"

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
