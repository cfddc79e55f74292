// PeriodicGCController (class id 0x20D5DFAD): has the host make its periodic
// garbage collector (0x4E2020FD) once, when asked or when the host signals
// it: when the VPN connection (events 0x585F1A7D through its subscription
// 0xCCDE9DD5) leaves Connected. What the collector collects, and when, is
// the host's.
//
// Threading: any thread; the collector slot is guarded by the state lock.
#pragma once

#include <cstdint>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"

#include "core/public/periodic_gc.h"

namespace bl_lib {

inline constexpr oru::clsid_t kPeriodicGCControllerClassId = 0x20D5DFAD;
inline constexpr const char* kPeriodicGCControllerSource = "tolvan/vant/src/bl_vant/logic/periodic_gc_controller";
// The previous state whose change asks for the collector: Connected.
inline constexpr uint32_t kPeriodicGcCreateRequest = vpn::vpn_state::kConnected;

extern const LogicRegistration kPeriodicGCControllerRegistration;

class PeriodicGCController final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IPeriodicGcController>,
          product_platform::Sink<IPeriodicGcHostEvents, product_platform::listing::kReceived>> {
 public:
  // Subscribes to the VPN connection's events; without its subscription the
  // logic lives on (traced) and is made to collect only when asked.
  explicit PeriodicGCController(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  oru::result_t StartController() override;
  // Leaving Connected makes the collector; any answer is 0 (a failure is
  // traced).
  oru::result_t OnStateChanged(const vpn::VpnConnectionState& previous, const vpn::VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const vpn::VpnConnectRequest&) override { return oru::sOk; }
  oru::result_t OnConnectionAttemptStarted(const vpn::VpnConnectionAttempt&) override { return oru::sOk; }

  bool HasCollector() const;

 private:
  ~PeriodicGCController() override = default;

  // 0 when the collector exists or was made; the failure, traced at 300.
  oru::result_t CreateCollector() noexcept;

  oru::objptr_t<IPeriodicGarbageCollector> m_collector;  // under the state lock
};

}  // namespace bl_lib
