// VpnSynchronousConnection: one connect or disconnect that blocks its caller
// until the VPN reaches the wanted state or the wait time passes. Made for
// one request by the VPN client controller and closed after it.
//
// Threading: the request on the caller's thread; the state sink on the VPN
// connection's pipeline, where it only signals the event, so the pipeline
// and the waiting caller never wait for each other.
#pragma once

#include <atomic>
#include <mutex>

#include "core/public/vpn_connection.h"
#include "runtime/interface_helpers.h"
#include "runtime/ishutdown.h"
#include "runtime/objptr.h"
#include "win32/system/types.h"

namespace vpn {

inline constexpr const char* kVpnSynchronousConnectionSource = "vant/vpn_synchronous_connection";
inline constexpr oru::result_t kOperationTimeout = static_cast<oru::result_t>(0x80000221);
inline constexpr oru::result_t kUnspecifiedError = static_cast<oru::result_t>(0x8000004B);

struct IVpnSynchronousConnection : oru::IObject {
  static constexpr oru::iid_t iid = 0xC798FCD7;

  virtual oru::result_t SyncConnect(const VpnConnectRequest& request) = 0;  // slot 3
  virtual oru::result_t SyncDisconnect() = 0;                                // slot 4

 protected:
  ~IVpnSynchronousConnection() = default;
};

class VpnSynchronousConnection final
    : public oru::LocatorObjectImpl<IVpnSynchronousConnection, IVpnConnectionStateEvents, oru::IShutdown> {
 public:
  // Gets the VPN connection, subscribes to its state and makes the event;
  // each failure throws oru::CheckResultFailedException.
  explicit VpnSynchronousConnection(oru::IServiceLocator* locator);

  oru::result_t SyncConnect(const VpnConnectRequest& request) override;
  oru::result_t SyncDisconnect() override;

  oru::result_t OnStateChanged(const VpnConnectionState& previous, const VpnConnectionInfo& info) override;
  oru::result_t OnConnectionInitiated(const VpnConnectRequest&) override { return oru::eNotImplemented; }
  oru::result_t OnConnectionAttemptStarted(const VpnConnectionAttempt&) override { return oru::eNotImplemented; }

  // Releases a waiter, also one that has not begun to wait yet, and ends the
  // subscription; a second call does nothing.
  oru::result_t Shutdown() override;

 private:
  ~VpnSynchronousConnection() override;

  // *already: connected to that region before the request, nothing traced.
  oru::result_t Connect(const VpnConnectRequest& request, bool* already);
  // After the wait: 0 in the awaited state, else why not.
  oru::result_t WaitForState(VpnConnectionState awaited);

  oru::objptr_t<oru::ITracer> m_tracer;
  std::atomic<VpnConnectionState> m_awaited{vpn_state::kDisconnected};
  std::atomic<bool> m_shut_down{false};
  win32::HANDLE m_event = nullptr;
  oru::objptr_t<IVpnConnection> m_connection;
  std::mutex m_mutex;
  oru::objptr_t<IVpnConnectionStateSubscription> m_subscription;  // under m_mutex; empty once closed
};

}  // namespace vpn
