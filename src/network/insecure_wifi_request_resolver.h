// InsecureWiFiRequestResolver: turns the Wi-Fi controller's suggestion to
// start the VPN on an insecure network into an alert for the user interface.
// The alert carries an InsecureWiFiAnswer the user interface fills; once the
// user answered, RequestCompleteCallback hands it, with the decision the
// suggestion was made for, back to the controller.
//
// Threading: SendRequest on the caller's thread; the completion on whatever
// thread the alert machinery completes on, forwarded without a lock since the
// callback holds only its own copies.
#pragma once

#include "contracts/ui/alerts.h"
#include "network/public/wifi_protection.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace network {

inline constexpr const char* kInsecureWiFiRequestResolverSource =
    "bl_vant/logic/vpn_client/wifi_protection/insecure_wifi_request_resolver";
inline constexpr const char* kRequestCompleteCallbackSource =
    "bl_vant/logic/vpn_client/wifi_protection/request_complete_callback";
inline constexpr const char* kInsecureWiFiRequestTask = "InsecureWiFiRequestResolver";

struct IInsecureWiFiRequestResolver : oru::IObject {
  static constexpr oru::iid_t iid = 0x0A19E8B6;

  // Throws oru::CheckFailedException when the decision has no weakness or
  // the callback is null, the get-interface exception without an alert
  // resolver; else the resolver's result. *handle withdraws the alert.
  virtual oru::result_t SendRequest(const oru::string16_t& ssid, const WifiActionDecision& decision,
                                    IInsecureWiFiRequestCallback* callback, ICancellable** handle) = 0;  // slot 3

 protected:
  ~IInsecureWiFiRequestResolver() = default;
};

class RequestCompleteCallback final : public oru::ObjectImpl<IAlertRequestCallback> {
 public:
  // Throws oru::CheckFailedException for a null controller callback.
  RequestCompleteCallback(IInsecureWiFiRequestCallback* controller, InsecureWiFiAnswer answer,
                          WifiActionDecision decision);

  // Only status 0 (answered) reaches the controller.
  void OnResolved(oru::result_t status) override;
  void OnPend(uint32_t) override {}

  InsecureWiFiAnswer* answer() noexcept { return &m_answer; }

 private:
  ~RequestCompleteCallback() override = default;

  oru::objptr_t<IInsecureWiFiRequestCallback> m_controller;
  InsecureWiFiAnswer m_answer;
  const WifiActionDecision m_decision;
};

class InsecureWiFiRequestResolver final : public oru::ObjectImpl<IInsecureWiFiRequestResolver> {
 public:
  static oru::objptr_t<InsecureWiFiRequestResolver> Create(oru::IServiceLocator* locator);

  oru::result_t SendRequest(const oru::string16_t& ssid, const WifiActionDecision& decision,
                            IInsecureWiFiRequestCallback* callback, ICancellable** handle) override;

 private:
  explicit InsecureWiFiRequestResolver(oru::IServiceLocator* locator);
  ~InsecureWiFiRequestResolver() override = default;

  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
};

}  // namespace network
