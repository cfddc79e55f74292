/*
 * Turns VPN connection records into text for trace messages and supplies the default connect
 * request. The record formatters build on the name lookups and two small helpers, so an empty
 * region or an unnamed code reads the same wherever it is printed. The default request takes its
 * time limit from a check of the product information, made afresh for each request.
 */
#include "vpn/vpn_connection_model.h"

#include <iterator>

#include "core/lifecycle/product_info.h"

namespace vpn {

namespace {

const char* YesNo(bool value) noexcept { return value ? "yes" : "no"; }

// An empty region prints as "optimal", so the line is not left blank. Other regions are copied by
// their stored length.
std::string RegionText(const oru::string8_t& region) {
  return region.empty() ? std::string("optimal") : std::string(region.c_str(), region.size());
}

// Only emptiness is tested, so a value such as "0" or "false" still counts as set.
bool IsProductValueSet(const char16_t* name) {
  return !platform::ProductInfo::GetInstance().GetEnvironmentValue(oru::string16_t(name)).empty();
}

}  // namespace

const char* StateName(VpnConnectionState state) noexcept {
  switch (state) {
    case vpn_state::kConnecting: return "Connecting";
    case vpn_state::kReconnecting: return "Reconnecting";
    case vpn_state::kConnected: return "Connected";
    case vpn_state::kDisconnected: return "Disconnected";
    case vpn_state::kTrafficLeakPrevention: return "TrafficLeakPrevention";
    default: return "Unknown";
  }
}

const char* StateReasonName(VpnStateReason reason) noexcept {
  using namespace vpn_state_reason;
  switch (reason) {
    case kClientRequest: return "ClientRequest";
    case kNetworkError: return "NetworkError";
    case kEndOfLife: return "EndOfLife";
    case kServiceError: return "ServiceError";
    case kRegionIsNotSupported: return "RegionIsNotSupported";
    case kProxyError: return "ProxyError";
    case kSystemError: return "SystemError";
    case kUserSwitch: return "UserSwitch";
    case kFireWallError: return "FireWallError";
    case kVpnAuthorizationError: return "VpnAuthorizationError";
    default: return "Unknown";
  }
}

// The position in the table is the numeric code, so a new name must go at the index equal to its
// value. The "Unknown" entries at 0, 11, 12 and 18 hold places: without them BankScenario would no
// longer answer to 13.
const char* ActionReasonName(VpnActionReason reason) noexcept {
  static constexpr const char* kNames[] = {
      "Unknown",
      "ExplicitClientRequest",
      "ClientRequest",
      "AtStartup",
      "AutostartOnInsecureWiFiNetwork",
      "AutostartOnUserDefinedWiFiNetwork",
      "UserDecisionOnWiFiNetworkWithPopularSsid",
      "UserDecisionOnWiFiNetworkWithWeakEncryption",
      "UserDecisionOnWiFiNetworkWithAvailableWps",
      "UserDecisionOnWiFiNetworkWithoutPassword",
      "UserDecisionOnPublicWiFiNetwork",
      "Unknown",
      "Unknown",
      "BankScenario",
      "PaymentSystemScenario",
      "SocialNetworkScenario",
      "OnlineShopScenario",
      "UserDefinedWebScenario",
      "Unknown",
      "StartFromOtherProduct",
      "PowerOff",
      "PowerOn",
      "RestoreConnection",
  };
  // The table has 23 entries, so 22 gives "RestoreConnection" while 23 and above fall back to
  // "Unknown" instead of reading past the end.
  return reason < std::size(kNames) ? kNames[reason] : "Unknown";
}

// Each item begins with its own line break and the text ends without one, so it can directly
// follow a heading written by the caller.
std::string InfoText(const VpnConnectionInfo& info) {
  std::string text;
  text += "\n\t\tState: ";
  text += StateName(info.state);
  text += "\n\t\tState reason: ";
  text += StateReasonName(info.stateReason);
  text += "\n\t\tAction reason: ";
  text += ActionReasonName(info.actionReason);
  text += "\n\t\tRegion: ";
  text += RegionText(info.region);
  text += "\n\t\tOptimal region: ";
  text += YesNo(info.optimalRegion);
  text += "\n\t\tTraffic leak prevention mode: ";
  text += YesNo(info.trafficLeakPreventionMode);
  text += "\n\t\tConnection created: ";
  text += YesNo(info.connectionCreated);
  text += "\n\t\tState was Connected: ";
  text += YesNo(info.stateWasConnected);
  return text;
}

std::string RequestText(const VpnConnectRequest& request) {
  std::string text;
  text += "\n\t\tRegion: ";
  text += RegionText(request.region);
  text += "\n\t\tAction reason: ";
  text += ActionReasonName(request.actionReason);
  text += "\n\t\tShould reconnect: ";
  text += YesNo(request.shouldReconnect);
  text += "\n\t\tTime limit: ";
  text += std::to_string(request.timeLimit);
  text += " ms";
  return text;
}

// Unlike the two formatters above, this gives a complete one-line message with its own heading.
std::string AttemptText(const VpnConnectionAttempt& attempt) {
  return "Connection attempt started: number = " + std::to_string(attempt.number) +
         ", region = " + RegionText(attempt.region);
}

// Either value is enough; the second is not read when the first is set.
bool IsTestEnvironment() {
  return IsProductValueSet(u"AutotestFacadeAssembly") || IsProductValueSet(u"SkipRemoteConnectionCheckMask");
}

int32_t DefaultConnectTimeLimit() {
  return IsTestEnvironment() ? kTestEnvironmentConnectTimeLimitMs : kDefaultConnectTimeLimitMs;
}

// Only the time limit is set here; the other fields keep what the request type gives them.
VpnConnectRequest DefaultConnectRequest() {
  VpnConnectRequest request;
  request.timeLimit = DefaultConnectTimeLimit();
  return request;
}

}  // namespace vpn
