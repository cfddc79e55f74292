// NotificationSettingsResetBalloon (class id 0x953E9A5F): when the user
// brings every hidden notification back, one balloon confirms it.
//
// Threading: the reset arrives on the settings service's thread; the only
// shared state is the balloon queue's slot, filled once.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/balloon_queue.h"
#include "ui_bridge/public/notification_settings.h"

namespace ui_bridge {

inline constexpr oru::clsid_t kNotificationSettingsResetBalloonClassId = 0x953E9A5F;
inline constexpr const char* kNotificationSettingsResetBalloonSource = "notification_settings_reset_balloon";
inline constexpr uint32_t kNotificationSettingsResetBalloonKind = 0x400D7;

extern const product_platform::LogicRegistration kNotificationSettingsResetBalloonRegistration;

class NotificationSettingsResetBalloon final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl> {
 public:
  // Throws oru::CheckResultFailedException (line 22) when the reset event
  // cannot be subscribed.
  explicit NotificationSettingsResetBalloon(product_platform::LogicContext* context);

  void AcquireDependencies() override;

  // Shows the balloon; 0.
  oru::result_t OnReset();

 private:
  ~NotificationSettingsResetBalloon() override = default;

  // The reset sink: a back reference; it answers no interface.
  class ResetSink final : public INotificationSettingsResetEvents {
   public:
    explicit ResetSink(NotificationSettingsResetBalloon& logic) : m_logic(logic) {}
    uint32_t AddRef() override { return m_logic.AddBackRef(); }
    uint32_t Release() override { return m_logic.ReleaseRef(true); }
    oru::result_t QueryInterface(oru::iid_t iid, void** out) override;
    void OnNotificationSettingsReset() override { m_logic.OnReset(); }

   private:
    NotificationSettingsResetBalloon& m_logic;
  };

  ResetSink m_sink{*this};
  product_platform::InterfaceSlot<bl_lib::IBalloonQueue> m_balloons;
};

}  // namespace ui_bridge
