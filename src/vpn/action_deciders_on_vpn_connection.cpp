#include "vpn/action_deciders_on_vpn_connection.h"

#include <utility>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "statistics/public/feature_usage.h"
#include "vpn/adaptive_statistics_sender.h"

namespace vpn {

namespace {

constexpr uint32_t kSubscribeLine = 40;
constexpr uint32_t kUsageLine = 120;

// The feature-usage scenarios.
constexpr uint32_t kScenarioWifi = 2;
constexpr uint32_t kScenarioBrowser = 3;
constexpr uint32_t kScenarioStartup = 4;

}  // namespace

constinit const product_platform::LogicRegistration kActionDecidersOnVpnConnectionRegistration =
    product_platform::DeclareLogic<
        ActionDecidersOnVpnConnection,
        product_platform::Requires<::IRebootManager, IVpnConnection, network::IProxySettingsControl>>(
        {.clsid = kActionDecidersOnVpnConnectionClassId});

const char16_t* FeatureUsageScenarioName(uint32_t scenario) noexcept {
  switch (scenario) {
    case 1: return u"User";
    case kScenarioWifi: return u"WiFi";
    case kScenarioBrowser: return u"Browser";
    case kScenarioStartup: return u"ProductStartup";
    default: return u"Undefined";
  }
}

ActionDecidersOnVpnConnection::ActionDecidersOnVpnConnection(product_platform::LogicContext* context)
    : LogicImpl(context, "ActionDecidersOnVpnConnection"), m_deciders(allocator()) {
  oru::CheckResult(SubscribeThrough<IVpnConnectionStateSubscription>(IVpnConnectionStateEvents::iid,
                                                                     IVpnConnectionStateSubscription::iid,
                                                                     static_cast<IVpnConnectionStateEvents*>(this)),
                   kActionDecidersSource, kSubscribeLine);
}

void ActionDecidersOnVpnConnection::AcquireDependencies() {
  RebootManager();
  Connection();
  ProxyControl();
}

::IRebootManager* ActionDecidersOnVpnConnection::RebootManager() { return GetInterfaceLazy(m_reboot_manager); }

IVpnConnection* ActionDecidersOnVpnConnection::Connection() { return GetInterfaceLazy(m_connection); }

network::IProxySettingsControl* ActionDecidersOnVpnConnection::ProxyControl() {
  return GetInterfaceLazy(m_proxy_control);
}

oru::result_t ActionDecidersOnVpnConnection::Subscribe(oru::IObject* sink) { return m_deciders.Subscribe(sink); }

oru::result_t ActionDecidersOnVpnConnection::Unsubscribe(oru::IObject* sink) { return m_deciders.Unsubscribe(sink); }

oru::result_t ActionDecidersOnVpnConnection::OnStateChanged(const VpnConnectionState& previous,
                                                            const VpnConnectionInfo& info) {
  const bool disconnected = info.state == vpn_state::kDisconnected;
  for (oru::IObject* sink : m_deciders.TakeSnapshot()) {
    static_cast<IVpnActionDecider*>(sink)->OnVpnConnectionChanged(disconnected);
  }
  if (previous != info.state) {
    // Service restarts only while no tunnel is up or being made.
    const uint32_t activity = disconnected ? 1 : 0;
    RebootManager()->SetServiceRestartActivity(&activity);
    if (info.state == vpn_state::kConnected || disconnected) {
      ORU_TRACE(tracer(), 700, << "VPN connection state changed. Invalidate proxy cache");
      ProxyControl()->InvalidateProxyDetectorCache();
    }
  }
  OpenMainWindowIfServiceEnded(info);
  return oru::sOk;
}

void ActionDecidersOnVpnConnection::OpenMainWindowIfServiceEnded(const VpnConnectionInfo& info) {
  try {
    if (info.state != vpn_state::kDisconnected) return;
    VpnConnectionInfo current;
    if (Connection()->GetConnectionInfo(&current) < 0) return;
    if (current.stateReason != vpn_state_reason::kServiceError) return;
    oru::objptr_t<vant::IVantUiControl> control;
    oru::result_t rc = locator()->GetInterface(vant::IVantUiControl::iid, 0, control.put_void());
    if (rc >= 0 && !control) rc = oru::eUnexpected;
    if (rc < 0) {
      ORU_TRACE(tracer(), 300, << "Can't get IVantUiControl iface, err = " << oru::detail::HexValue32(rc));
      return;
    }
    rc = control->Navigate(vant::kMainWindowControlId);
    if (rc < 0) ORU_TRACE(tracer(), 300, << "Can't navigate to MainWindow, err = " << oru::detail::HexValue32(rc));
  } catch (...) {
    // No main window; the decision is not worth a trace.
  }
}

oru::result_t ActionDecidersOnVpnConnection::OnConnectionInitiated(const VpnConnectRequest& request) {
  const VpnActionReason reason = request.actionReason;
  if (reason == vpn_action_reason::kExplicitClientRequest || reason == vpn_action_reason::kClientRequest) {
    AdaptiveStatisticsSender sender(locator(), tracer());
    sender.Send(0, VpnActionSettings{request.region, false, true, vpn_network_action::kDefault}, 0,
                oru::string16_t());
  } else if (reason == vpn_action_reason::kAtStartup) {
    ReportFeatureUsage(kScenarioStartup, request);
  } else if (reason >= 4 && reason <= 10) {
    ReportFeatureUsage(kScenarioWifi, request);
  } else if (reason >= 13 && reason <= 17) {
    ReportFeatureUsage(kScenarioBrowser, request);
  }
  return oru::sOk;
}

void ActionDecidersOnVpnConnection::ReportFeatureUsage(uint32_t scenario, const VpnConnectRequest& request) {
  using statistics::feature_usage::IFeatureUsageControl;
  using statistics::feature_usage::IFeatureUsageStatistics;
  oru::objptr_t<IFeatureUsageStatistics> usage;
  oru::result_t rc = locator()->GetInterface(IFeatureUsageStatistics::iid, 0, usage.put_void());
  if (rc >= 0 && !usage) rc = oru::eUnexpected;
  oru::CheckResult(rc, kActionDecidersSource, kUsageLine);
  oru::objptr_t<IFeatureUsageControl> control;
  rc = usage->CreateControl(oru::string16_t(u"VpnFeature"), control.put());
  if (rc >= 0 && !control) rc = oru::eUnexpected;
  oru::CheckResult(rc, kActionDecidersSource, kUsageLine + 2);
  const oru::string16_t region =
      request.region.empty() ? oru::string16_t(u"optimal") : oru::text::MultiByteToUtf16(request.region);
  std::u16string value(FeatureUsageScenarioName(scenario));
  value += u' ';
  value.append(region.c_str(), region.size());
  oru::CheckResult(control->AddEvent(oru::string16_t(u"VPN_adaptive_on"), oru::string16_t(value.c_str())),
                   kActionDecidersSource, kUsageLine + 8);
  oru::CheckResult(control->Finish(), kActionDecidersSource, kUsageLine + 9);
}

}  // namespace vpn
