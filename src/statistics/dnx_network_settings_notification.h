// DnxNetworkSettingsNotification (class id 0xFFF824B3): tells the
// cloud-network client to read the network settings again when the
// product's proxy settings were stored changed and when the computer leaves
// a power-save state. Every event notifies once; nothing is merged.
//
// Threading: events on their firers' threads; no state, no lock.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "statistics/public/dnx_client.h"
#include "ui_bridge/public/tm_host_sources.h"

namespace dnx {

inline constexpr oru::clsid_t kDnxNetworkSettingsNotificationClassId = 0xFFF824B3;
inline constexpr const char* kDnxNetworkSettingsNotificationSource = "dnx_network_settings_notification";
inline constexpr const char16_t* kProxySettingsProviderName = u"bl.ProxySettingsProvider";

extern const product_platform::LogicRegistration kDnxNetworkSettingsNotificationRegistration;

class DnxNetworkSettingsNotification final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<ISettingsChangeSink, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IPowerEvents, product_platform::listing::kReceived>> {
 public:
  // Subscribes to the stored changes of "bl.ProxySettingsProvider" and to
  // the power events; a missing source or a refused subscription throws.
  explicit DnxNetworkSettingsNotification(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // ISettingsChangeSink
  void OnSettingsChange(uintptr_t, uintptr_t, uintptr_t) override {}
  oru::result_t OnServiceSettingsChanged(const char16_t* service_name,
                                         const oru::anydescrptr_holder_t<>* settings) override;

  // IPowerEvents: leaving a power-save state notifies.
  oru::result_t OnSystemSuspending() override { return oru::sOk; }
  oru::result_t OnSystemWakedUp() override;
  oru::result_t OnSystemShutdown() override { return oru::sOk; }

 private:
  ~DnxNetworkSettingsNotification() override = default;

  // Throws when the client offers no notification interface.
  void PerformNotification();
};

}  // namespace dnx
