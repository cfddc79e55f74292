// VpnConnection (class id 0x59C9EE48): the one owner of the VPN tunnel. It
// turns connect and disconnect requests into calls on the host's tunnel
// engine, keeps the connection record from the engine's reports, restores a
// lost connection on a randomised, capped back-off (shown as Reconnecting),
// and tells its subscribers of every change, accepted request and attempt,
// in order, from its task pipeline. It also fills in the engine task's
// settings when the host makes that task.
//
// Threading: requests on callers' threads, engine reports on the engine's
// threads, the restore on a host timer thread: all under the state lock,
// which is re-entrant, so an engine that reports from inside StartConnecting
// or Disconnect is processed at once. The wait for the engine's Disconnected
// report is made outside the lock. Subscribers are called on the pipeline,
// never under the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/framework/logic_registration.h"
#include "core/framework/sequential_task_pipeline.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/vpn_connection.h"
#include "runtime/event_sink_list.h"
#include "runtime/objptr.h"
#include "vpn/infra_request_scheduler.h"
#include "vpn/public/tunnel_engine.h"
#include "vpn/public/vpn_neighbours.h"
#include "win32/system/types.h"

namespace vpn {

inline constexpr const char* kVpnConnectionSource = "bl_vant/logic/vpn_client/vpn_connection";
// The restore's durations, in 100-ns units.
inline constexpr int64_t kRestoreMaxRequestDelay = 600 * kFileTimeSecond;
inline constexpr int64_t kRestoreMaxRetriesPeriod = 86'400 * kFileTimeSecond;
// What Disconnect answers when the engine never reported Disconnected.
inline constexpr oru::result_t kDisconnectTimedOut = static_cast<oru::result_t>(0x80000221);

extern const product_platform::LogicRegistration kVpnConnectionRegistration;

// The engine's action code of a request's action reason; 0 for none.
uint32_t EngineActionCode(VpnActionReason reason) noexcept;

class VpnConnection final
    : public product_platform::LogicImpl<
          product_platform::PipelineLogic, product_platform::Served<IVpnConnection>,
          product_platform::Served<IVpnConnectionStateSubscription>, product_platform::Sink<IVpnClientCallback>,
          product_platform::Sink<IServiceConfigurationCustomizeEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents, product_platform::listing::kReceived>> {
 public:
  // Subscribes to the task-settings and going-to-stop events.
  explicit VpnConnection(product_platform::LogicContext* context);

  // Gets the product information provider (0x082D2BAA).
  void AcquireDependencies() override;

  // IVpnConnection
  oru::result_t InitiateConnection(const VpnConnectRequest& request) override;
  oru::result_t Disconnect(VpnActionReason reason) override;
  oru::result_t GetConnectionInfo(VpnConnectionInfo* info) override;
  oru::result_t GetLastStateMessage(oru::string8_t* message) override;

  // IVpnConnectionStateSubscription
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override;

  // IVpnClientCallback
  oru::result_t OnConnectionStateChanged(VpnConnectionState state, VpnStateReason reason,
                                         const oru::string8_t& message) override;
  oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt& attempt) override;
  oru::result_t Reserved5() override { return oru::eNotImplemented; }

  // IServiceConfigurationCustomizeEvents: fills in "VpnClientImpl"'s settings.
  oru::result_t OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                       const oru::anydescrptr_holder_t<>* settings) override;

  // IProductGoingToStopEvents
  void OnProductGoingToStop() override;

  // Stops the pipeline, then lets go of the engine (whose connection holds
  // this logic's callback) and of the restore.
  void OnStop() override;

  // The restore timer's call (a timer thread), with the record as it stood
  // when the restore began.
  void OnRestoreTimer(const VpnConnectionInfo& copy);

 private:
  ~VpnConnection() override;

  using Lock = std::unique_lock<std::recursive_mutex>;

  oru::result_t StartConnectionLocked(const VpnConnectRequest& request);
  oru::result_t DisconnectImpl(VpnActionReason reason);
  void ProcessReportLocked(VpnConnectionState state, VpnStateReason reason, const oru::string8_t& message);
  // True when the restore timer was armed.
  bool TryScheduleRestoreLocked();
  void ShutdownRestoreLocked();
  // A restore try that started nothing: the next try, else the end of the
  // restore in Disconnected with the last loss's reason.
  void RestoreFailedLocked();
  void PostStateChange(VpnConnectionState previous, const VpnConnectionInfo& info);
  bool IsTrafficLeakPreventionEnabled();
  bool IsStopping() const;
  IBaseProductInformation* ProductInformation();

  product_platform::EventSinkList m_subscribers;
  std::unique_ptr<InfraRequestScheduler> m_restore;
  oru::objptr_t<IVpnEngineConnection> m_connection;
  oru::objptr_t<IVpnClient> m_client;
  VpnConnectionInfo m_info;
  oru::string8_t m_last_state_message;
  VpnStateReason m_last_loss_reason = vpn_state_reason::kNetworkError;
  win32::HANDLE m_disconnected = nullptr;  // manual-reset, signalled at first
  product_platform::InterfaceSlot<IBaseProductInformation> m_product_information;
};

}  // namespace vpn
