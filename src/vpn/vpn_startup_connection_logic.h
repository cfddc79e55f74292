// VpnStartupConnectionLogic (class id 0x3FA730B5) connects the VPN after the
// product's delayed start-up and again after a resume, when the user asked
// for a connection at start-up or the installation forces one. Before
// connecting it may wait until another party sets a named global event.
//
// Threading: the start-up and power events arrive on the host's threads and
// decide under the state lock; the start-up task runs on the asynchronous
// executor, where it may block while the readiness event stays unset,
// looking at the product's stop once a second.
#pragma once

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/vpn_connection.h"
#include "vpn/public/vpn_client_settings.h"

namespace vpn {

inline constexpr const char* kVpnStartupConnectionSource = "bl_vant/logic/vpn_client/vpn_startup_connection_logic";
inline constexpr int32_t kStartupConnectTimeLimitMs = 60000;

extern const product_platform::LogicRegistration kVpnStartupConnectionLogicRegistration;

class VpnStartupConnectionLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<bl_lib::IDelayedStartupEvents, product_platform::listing::kSubscribed>,
          product_platform::Sink<bl_lib::IPowerEvents, product_platform::listing::kSubscribed>> {
 public:
  // Subscribes to the delayed start-up and the power events; a refused
  // subscription throws.
  explicit VpnStartupConnectionLogic(product_platform::LogicContext* context);

  // Gets IVpnConnection.
  void AcquireDependencies() override;

  // IDelayedStartupEvents
  void OnDelayedStartup() override;

  // IPowerEvents
  oru::result_t OnSystemSuspending() override { return oru::sOk; }
  oru::result_t OnSystemWakedUp() override;
  oru::result_t OnSystemShutdown() override { return oru::sOk; }

 private:
  ~VpnStartupConnectionLogic() override = default;

  IVpnConnection* Connection();
  VpnActionSettings StartupSettings();
  void TryStartLocked();
  void RunStartup(const VpnActionSettings& settings);
  // True to go on connecting.
  bool WaitForReadiness();
  bool IsStopping() const;

  product_platform::InterfaceSlot<IVpnConnection> m_connection;
  bool m_should_start = false;
};

}  // namespace vpn
