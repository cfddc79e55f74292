// NotificationSettingsService (class id 0x2EF97D68, a service logic): the
// user's notification settings. Its settings are service settings of the
// host's service manager: every change is a modification the manager applies
// to its stored copy (the user as initiator) and hands back through
// SetSettings; the service reads only its current copy. The installer's
// sound preference ("EnableSounds" in its persistent node) is applied once,
// by the installation event or by the upgrade, which also carries the
// settings over from the previous version of either framework.
//
// Threading: any thread. The current settings are read and replaced under
// the settings lock, never held across the service manager; the reset event
// is delivered on the logic's asynchronous executor.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "common/interface_slot.h"
#include "contracts/settings/settings_upgrade.h"
#include "core/first_start/init_mode_resetter.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/tm_events.h"
#include "runtime/event_sink_list.h"
#include "ui_bridge/public/notification_settings.h"

namespace ui_bridge {

inline constexpr const char* kNotificationSettingsSource = "notification_settings";
inline constexpr const char* kNotificationSettingsNode = "NotificationSettingsService";
inline constexpr const char* kEnableSoundsValue = "EnableSounds";
// "EnableSounds" when the installer left nothing, or once it was applied.
inline constexpr uint32_t kEnableSoundsNotSet = 0xFFFFFFFF;

extern const product_platform::LogicRegistration kNotificationSettingsServiceRegistration;

class NotificationSettingsService final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<INotificationSettingsControl>,
          product_platform::Served<INotificationSettingsResetSubscription>,
          product_platform::Served<INotificationSettingsProvider>,
          product_platform::Served<INotificationServiceSettings, product_platform::listing::kUnlisted>,
          product_platform::Served<INotificationInitialSettings, product_platform::listing::kUnlisted>,
          product_platform::Served<ISettingsUpgrade, product_platform::listing::kUnlisted>,
          product_platform::Served<INotificationSettings, product_platform::listing::kUnlisted>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IPostInstallEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductSettingsSetEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductSettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITaskSettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<INotifySettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit NotificationSettingsService(product_platform::LogicContext* context)
      : LogicImpl(context, "NotificationSettingsService") {}

  void AcquireDependencies() override;

  // INotificationSettingsControl
  oru::result_t SetNotificationsEnabled(bool enabled) override;
  oru::result_t GetHiddenCount(uint32_t* count) override;
  oru::result_t ResetAllHidden() override;

  // INotificationSettingsResetSubscription
  oru::result_t Subscribe(oru::IObject* sink) override { return m_reset_subscribers.Subscribe(sink); }
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_reset_subscribers.Unsubscribe(sink); }

  // INotificationSettingsProvider
  INotificationSettings* GetNotificationSettings(uint32_t reserved) override;

  // INotificationServiceSettings: what the service manager hands over.
  oru::result_t SetSettings(const NotificationSettings* settings) override;
  oru::result_t GetSettings(NotificationSettings* settings) override;

  // INotificationInitialSettings
  oru::result_t SetInitialSettings(const NotificationSettings* settings) override;

  // ISettingsUpgrade
  oru::result_t Upgrade(uint32_t unused, IUpgradeSettingsSource* previous, IUpgradeSettingsSource* installation,
                        IUpgradeSettingsTarget* target) override;

  // INotificationSettings
  oru::result_t SetVisibility(uint32_t id, uint32_t mask, bool enabled) override;
  oru::result_t IsEnabled(uint32_t id, uint32_t kind, bool* enabled) override;
  oru::result_t GetNotificationValue(uint32_t id, uint32_t* value) override;

  // The installation event applies "EnableSounds"; the others are ignored.
  void OnPostInstall(uint32_t reason) override;
  void OnDelayedStartup() override {}
  void OnSettingsSet(const cBLSettings*) override {}
  void OnSettingsChanged(const cSerializable*, const cSerializable*) override {}
  void OnTaskSettingsChanged(const char*, cSerializable*, uint32_t, uint32_t, uint32_t) override {}
  void OnNotifySettingsChanged(const char*, cSerializable*) override {}

 private:
  ~NotificationSettingsService() override = default;

  using Modification = std::function<oru::result_t(NotificationSettings&)>;

  // Hands `change` to the host's service manager as a modification of this
  // service's settings by the user; the manager's answer.
  oru::result_t Modify(Modification change);
  oru::result_t SetSoundEnabled(bool enabled);
  bl::PersistentParam<uint32_t>& EnableSounds();
  // "EnableSounds" when set, turned back to not set (under the value's lock).
  bool TakeEnableSounds(uint32_t* value);
  oru::result_t DoUpgrade(IUpgradeSettingsSource* previous, IUpgradeSettingsSource* installation,
                          IUpgradeSettingsTarget* target);

  product_platform::EventSinkList m_reset_subscribers;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  std::mutex m_enable_sounds_mutex;
  bool m_enable_sounds_made = false;
  bl::PersistentParam<uint32_t> m_enable_sounds;
  std::mutex m_settings_mutex;
  NotificationSettings m_settings;  // under m_settings_mutex
};

}  // namespace ui_bridge
