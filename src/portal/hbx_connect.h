// HbxConnect (class id 0x28F4D2CF): signs the product in to the user's
// portal account with login and password (recording the portal agreement
// first), registers it with the token the sign-in yields, waits for the
// registration and, where the startup-scenario service is there, for its
// requests; takes the product out of the account again. Captchas are never
// answered. Neither the password nor the token is ever traced.
//
// Threading: both operations run on, and block, the caller's thread; one at
// a time (an atomic busy flag, a second call answers 0x80000063 at once).
// The sinks run on the sources' threads; the lock guards the two result
// fields and the signalling. Going-to-stop signals without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "portal/public/auto_registration.h"
#include "portal/public/hbx_connect.h"
#include "portal/public/portal_agent.h"
#include "runtime/event.h"
#include "runtime/objptr.h"

namespace hbx {

inline constexpr oru::clsid_t kHbxConnectClassId = 0x28F4D2CF;
inline constexpr const char* kHbxConnectSource = "bl_lib/logic/hbx_connect";
inline constexpr uint32_t kHbxConnectWaitMs = 300000;

extern const product_platform::LogicRegistration kHbxConnectRegistration;

class HbxConnect final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IHbxConnect, product_platform::listing::kExclusive>,
          product_platform::Sink<IStartupScenarioEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IHbxConnectionStatusEvents, product_platform::listing::kReceived>,
          product_platform::Sink<IHbxAccountEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Creates the three events (auto reset, unsignalled); a failure throws.
  explicit HbxConnect(product_platform::LogicContext* context);

  void AcquireDependencies() override { StartupService(); }

  oru::result_t Connect(const oru::string8_t& login, const oru::string8_t& password) override;
  oru::result_t Disconnect() override;

  oru::result_t OnRequestFinished(uint32_t type, int32_t result) override;
  oru::result_t OnConnectionStatusChanged(const uint32_t& status) override;
  oru::result_t OnAccountNotification3() override { return oru::sOk; }
  oru::result_t OnAccountNotification4() override { return oru::sOk; }
  oru::result_t OnRegistrationFailed(int32_t code) override;
  void OnProductGoingToStop() override;

 private:
  ~HbxConnect() override = default;

  // Fetched once; null when the host has none.
  IStartupScenarioService* StartupService();
  oru::result_t ConnectBusy(const oru::string8_t& login, const oru::string8_t& password);
  oru::result_t SignInAndRegister(IHbxClient* agent, const oru::string8_t& login, const oru::string8_t& password);
  oru::result_t DisconnectBusy();
  // 0 signalled or timed out, else the failed wait's code.
  oru::result_t WaitFor(const oru::win32::Event& event);

  std::mutex m_lock;
  oru::win32::Event m_request_event;
  oru::win32::Event m_registered_event;
  oru::win32::Event m_unregistered_event;
  int32_t m_request_result = 0;
  int32_t m_registration_error = 0;
  std::atomic<uint32_t> m_busy{0};
  std::once_flag m_startup_fetched;
  oru::objptr_t<IStartupScenarioService> m_startup;
};

}  // namespace hbx
