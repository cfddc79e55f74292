/*
 * Decides what happens when the machine joins a Wi-Fi network: start the VPN, suggest it to the
 * user, warn, or do nothing. Host events are posted as pipeline tasks that refresh a cache keyed
 * by SSID, then weigh the VPN state, the configured action and the availability before acting.
 * Flags in the cached entry keep a network from being handled twice while it stays joined. A
 * suggestion leaves a cancellable request in the entry, and its answer comes back through
 * OnRequestComplete. m_cache_mutex guards the cache, m_client_mutex the VPN client and the stop
 * flag; calls that may wait or lead back here are made with both released.
 */
#include "network/wifi_connection_controller.h"

#include <utility>

#include "core/framework/logic_declaration.h"
#include "network/insecure_wifi_request_resolver.h"
#include "network/wifi_network_settings_manager.h"
#include "network/wifi_notification_publisher.h"
#include "network/wifi_settings_statistics.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/ishutdown.h"
#include "runtime/trace_stream.h"
#include "vpn/public/adaptive_statistics.h"

namespace network {

namespace {

constexpr uint32_t kWlanSubscriptionLine = 61;
constexpr uint32_t kVpnStateSubscriptionLine = 64;
constexpr uint32_t kAvailabilitySubscriptionLine = 67;
constexpr uint32_t kVpnStateLine = 152;
constexpr uint32_t kReasonLine = 301;

// Built from pointer and length, so a zero character inside an SSID counts as part of the key.
// Networks with the same SSID share one cache entry.
std::u16string Key(const oru::string16_t& ssid) { return std::u16string(ssid.data(), ssid.size()); }

const char* IsOrNot(vpn::VpnAvailabilityValue value) { return value == vpn::vpn_availability::kAvailable ? "is" : "not"; }

// The code of the user's answer for the adaptive statistics.
uint32_t UserActionCode(bool start, bool remember) {
  // Start gives 1, or 2 when remembered; ignore gives 3, or 4 when remembered. Code 0 is left for
  // the automatic start in ActOnNetwork, where nobody was asked.
  if (start) return remember ? 2 : 1;
  return remember ? 4 : 3;
}

}  // namespace

// The VPN client controller is not among the required interfaces: VpnClient() fetches it on first
// use.
constinit const product_platform::LogicRegistration kWifiConnectionControllerRegistration =
    product_platform::DeclareLogic<
        WifiConnectionController,
        product_platform::Requires<IWifiNetworkActionProvider, IWifiNetworkSettingsEditor, IWlanNetworkInfoProvider,
                                   vpn::IVpnAvailability, bl_lib::IBalloonQueue>>(
        {.clsid = kWifiConnectionControllerClassId});

// Maps a decision to the reason given to the VPN client and the statistics. An automatic start
// only distinguishes whether a weakness is present; a suggestion names the weakness. With weakness
// 3, kStartVpn gives kAutostartOnInsecureWiFiNetwork, while kSuggestVpn gives
// kUserDecisionOnWiFiNetworkWithWeakEncryption. Precondition: the action is one of these two,
// since the check rejects kDefault and kIgnore.
vpn::VpnActionReason GetWifiActionReason(const WifiActionDecision& decision) {
  using namespace vpn::vpn_action_reason;
  if (decision.action == vpn::vpn_network_action::kStartVpn) {
    return decision.weakness.has_value() ? kAutostartOnInsecureWiFiNetwork : kAutostartOnUserDefinedWiFiNetwork;
  }
  oru::Check(decision.action == vpn::vpn_network_action::kSuggestVpn, kWifiConnectionControllerSource, kReasonLine);
  // A suggestion without a weakness is reported as one for a public network.
  switch (decision.weakness.value_or(wifi_weakness::kPublicNetwork)) {
    case wifi_weakness::kNoPassword: return kUserDecisionOnWiFiNetworkWithoutPassword;
    case wifi_weakness::kPopularSsid: return kUserDecisionOnWiFiNetworkWithPopularSsid;
    case wifi_weakness::kWeakEncryption: return kUserDecisionOnWiFiNetworkWithWeakEncryption;
    case wifi_weakness::kWpsAvailable: return kUserDecisionOnWiFiNetworkWithAvailableWps;
    default: return kUserDecisionOnPublicWiFiNetwork;
  }
}

// Each subscription is checked, so a controller that would miss one of the three event sources is
// not constructed. The casts select the base interface that the sink pointer must address.
WifiConnectionController::WifiConnectionController(product_platform::LogicContext* context)
    : LogicImpl(context, "vpn.wifi_protection.controller") {
  oru::CheckResult(SubscribeThrough<IWlanNetworkEventsSubscription>(IWlanNetworkEvents::iid,
                                                                    IWlanNetworkEventsSubscription::iid,
                                                                    static_cast<IWlanNetworkEvents*>(this)),
                   kWifiConnectionControllerSource, kWlanSubscriptionLine);
  oru::CheckResult(SubscribeThrough<vpn::IVpnConnectionStateSubscription>(
                       vpn::IVpnConnectionStateEvents::iid, vpn::IVpnConnectionStateSubscription::iid,
                       static_cast<vpn::IVpnConnectionStateEvents*>(this)),
                   kWifiConnectionControllerSource, kVpnStateSubscriptionLine);
  oru::CheckResult(SubscribeThrough<vpn::IVpnAvailabilitySubscription>(
                       vpn::IVpnAvailabilityEvents::iid, vpn::IVpnAvailabilitySubscription::iid,
                       static_cast<vpn::IVpnAvailabilityEvents*>(this)),
                   kWifiConnectionControllerSource, kAvailabilitySubscriptionLine);
}

// The returned pointers are dropped on purpose: the calls resolve the five required interfaces
// here instead of at the first event.
void WifiConnectionController::AcquireDependencies() {
  Actions();
  Editor();
  Networks();
  Availability();
  Balloons();
}

void WifiConnectionController::OnStop() {
  // A VPN start in progress waits for the tunnel: released first, and none
  // begins from now on.
  oru::objptr_t<vpn::IVpnClientController> client;
  {
    std::lock_guard lock(m_client_mutex);
    // Set under the mutex that VpnClient() takes, so a client is either already stored and shut
    // down below, or no longer created. The member itself stays set, which keeps raw pointers
    // handed out earlier valid.
    m_stopped = true;
    client = m_vpn_client;
  }
  // Null when no network has needed the client yet. Shutdown runs outside the lock, so a thread
  // entering VpnClient() meanwhile gets its null answer without waiting.
  if (client) {
    oru::objptr_t<oru::IShutdown> shutdown;
    if (client->QueryInterface(oru::IShutdown::iid, shutdown.put_void()) >= 0 && shutdown) shutdown->Shutdown();
  }
  PipelineLogic::OnStop();
  std::vector<oru::objptr_t<ICancellable>> pending;
  {
    std::lock_guard lock(m_cache_mutex);
    for (auto& [ssid, entry] : m_cache) {
      // Moving the request out empties the entry, so it cannot be cancelled a second time through
      // the cache.
      if (entry.pendingRequest) pending.push_back(std::move(entry.pendingRequest));
    }
  }
  for (const auto& request : pending) request->Cancel();
}

IWifiNetworkActionProvider* WifiConnectionController::Actions() { return GetInterfaceLazy(m_actions); }
IWifiNetworkSettingsEditor* WifiConnectionController::Editor() { return GetInterfaceLazy(m_editor); }
IWlanNetworkInfoProvider* WifiConnectionController::Networks() { return GetInterfaceLazy(m_networks); }
vpn::IVpnAvailability* WifiConnectionController::Availability() { return GetInterfaceLazy(m_availability); }
bl_lib::IBalloonQueue* WifiConnectionController::Balloons() { return GetInterfaceLazy(m_balloons); }

// Returns a borrowed pointer owned by m_vpn_client, or null once OnStop has begun; callers must
// test for null and give up quietly.
vpn::IVpnClientController* WifiConnectionController::VpnClient() {
  std::lock_guard lock(m_client_mutex);
  if (m_stopped) return nullptr;
  if (!m_vpn_client) m_vpn_client = oru::GetInterfaceChecked<vpn::IVpnClientController>(locator());
  return m_vpn_client.get();
}

// --- events ---

oru::result_t WifiConnectionController::OnProviderInitialized() {
  ORU_TRACE(tracer(), 700, << "Network info provider initialized");
  return PostTask([this] { ProcessAllConnectedNetworks(); });
}

oru::result_t WifiConnectionController::OnNetworkConnected(const WlanNetworkInfo& network) {
  ORU_TRACE(tracer(), 700,
            << (network.securingType == securing_type::kSecure ? "Secure" : "Insecure") << " network "
            << network.ssid << " connected");
  // The network is captured by value because the task may run after the caller's reference has
  // ended.
  return PostTask([this, network] { ProcessConnectedNetwork(network); });
}

oru::result_t WifiConnectionController::OnNetworkReputationChanged(const WlanNetworkInfo& network) {
  ORU_TRACE(tracer(), 700,
            << "Network " << network.ssid << " reputation changed - " << "network is "
            << (network.securingType == securing_type::kSecure ? "secure" : "unsecure"));
  // Takes the same path as a join. If the network was already acted on, its vpnStartHandled flag
  // ends the processing; otherwise the new verdict can lead to an action.
  return PostTask([this, network] { ProcessConnectedNetwork(network); });
}

oru::result_t WifiConnectionController::OnNetworkDisconnected(const WlanNetworkInfo& network) {
  try {
    ORU_TRACE(tracer(), 700, << "Network " << network.ssid << " disconnected");
    // Anything but kSecure counts as insecure here, including kUnknown. The balloons go at once,
    // while the cache entry is dropped later on the pipeline.
    if (network.securingType != securing_type::kSecure) RemoveInsecureWiFiBalloons();
    return PostTask([this, ssid = network.ssid] { ForgetNetwork(ssid); });
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t WifiConnectionController::OnStateChanged(const vpn::VpnConnectionState& /*previous*/,
                                                       const vpn::VpnConnectionInfo& info) {
  try {
    ORU_TRACE(tracer(), 700, << "Vpn connection state changed: newState = " << info.state);
    // Only an established tunnel makes open suggestions pointless; other states leave the balloons
    // and requests in place.
    if (info.state != vpn::vpn_state::kConnected) return oru::sOk;
    RemoveInsecureWiFiBalloons();
    return PostTask([this] { CancelAllPendingRequests(); });
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t WifiConnectionController::OnAvailabilityChanged(vpn::VpnAvailabilityRecord record) {
  ORU_TRACE(tracer(), 700,
            << "Vpn connection " << IsOrNot(record.connection) << " available" << ", internet "
            << IsOrNot(record.internet) << " available");
  // Only the internet flag matters here, since ProcessNetwork reads the availability again. This
  // gives networks joined while offline their turn: they were cached without a flag being set.
  if (record.internet != vpn::vpn_availability::kAvailable) return oru::sOk;
  return PostTask([this] { ProcessAllCachedNetworks(); });
}

// Clears both the shared balloon queue and the user-activity publisher. The latter is optional, so
// failing to obtain it is no error.
void WifiConnectionController::RemoveInsecureWiFiBalloons() {
  const oru::string8_t tag(kInsecureWiFiToastTag);
  Balloons()->RemoveByToastTag(tag);
  IUserActivityBalloons* raw = nullptr;
  if (oru::GetInterface<IUserActivityBalloons>(locator(), &raw) >= 0 && raw != nullptr) {
    const oru::objptr_t<IUserActivityBalloons> publisher(raw);
    publisher->RemoveBalloons(tag);
  }
}

// --- the pipeline's tasks ---

void WifiConnectionController::ProcessAllConnectedNetworks() {
  oru::vector_t<WlanNetworkInfo> networks;
  // Before the provider is ready the list stays empty.
  static_cast<void>(Networks()->GetConnectedNetworks(networks));
  ORU_TRACE(tracer(), 700, << "Found " << networks.size() << " connected networks");
  // ProcessConnectedNetwork catches its own exceptions, so one failing network does not stop the
  // others.
  for (const WlanNetworkInfo& network : networks) ProcessConnectedNetwork(network);
}

void WifiConnectionController::ProcessConnectedNetwork(const WlanNetworkInfo& network) {
  try {
    // Done before anything is asked of the user, so that an entry exists for ApplyUserDecision to
    // update if the answer is to be remembered. A failure here does not prevent the processing.
    static_cast<void>(Editor()->AddNetwork(network));
    ProcessNetwork(UpdateNetworkCache(network));
  } catch (...) {
    ManageCurrentException();
  }
}

// Refreshes only the network description of an existing entry; its flags and pending request
// survive, otherwise each reputation change would prompt again. Returns a copy made under the
// lock, so callers work on a snapshot and must write flags back to the cache.
WifiConnectionController::CacheEntry WifiConnectionController::UpdateNetworkCache(const WlanNetworkInfo& network) {
  ORU_TRACE(tracer(), 700, << "Insert cache for " << network.ssid);
  std::lock_guard lock(m_cache_mutex);
  auto [it, inserted] = m_cache.try_emplace(Key(network.ssid));
  it->second.network = network;
  return it->second;
}

// Runs the checks in order and may be repeated for the same network. An early return sets no flag,
// so a later event can try again.
void WifiConnectionController::ProcessNetwork(const CacheEntry& entry) {
  vpn::IVpnClientController* client = VpnClient();
  if (client == nullptr) return;  // stopping
  vpn::VpnClientState state;
  oru::CheckResult(client->GetVpnState(&state), kWifiConnectionControllerSource, kVpnStateLine);
  // Traffic-leak prevention holds no tunnel: the network needs protection.
  if (state.state != vpn::vpn_state::kDisconnected && state.state != vpn::vpn_state::kTrafficLeakPrevention) return;

  WifiActionDecision decision;
  static_cast<void>(Actions()->GetNetworkAction(entry.network, &decision));
  // The user's choice to ignore the network also suppresses the notice that the VPN is impossible.
  if (decision.action == vpn::vpn_network_action::kIgnore) return;
  ORU_TRACE(tracer(), 700,
            << "Action for " << entry.network.ssid << " provided, action: " << VpnNetworkActionText(decision.action));

  vpn::VpnAvailabilityRecord availability;
  if (Availability()->GetAvailability(&availability) < 0) return;
  // With the connection available the network is acted on; with internet alone the user is told
  // that the VPN is impossible. With neither, nothing is marked, and OnAvailabilityChanged brings
  // the network back once the internet returns.
  if (availability.connection == vpn::vpn_availability::kAvailable) {
    OnVpnAvailableForNetwork(entry, decision);
  } else if (availability.internet == vpn::vpn_availability::kAvailable) {
    NotifyVpnImpossibleOnce(entry);
  }
}

// Marks the network as handled before acting, for suggestions and warnings as well as starts. The
// lock must end before ActOnNetwork, because a suggestion reaches SetPendingRequest, which takes
// the same mutex.
void WifiConnectionController::OnVpnAvailableForNetwork(const CacheEntry& entry, const WifiActionDecision& decision) {
  if (entry.vpnStartHandled) return;
  {
    std::lock_guard lock(m_cache_mutex);
    const auto it = m_cache.find(Key(entry.network.ssid));
    if (it != m_cache.end()) it->second.vpnStartHandled = true;
  }
  ActOnNetwork(entry, decision);
}

// Tells the user once per cache entry. The flag set here does not block a later start: when the
// connection becomes available, OnVpnAvailableForNetwork looks only at vpnStartHandled.
void WifiConnectionController::NotifyVpnImpossibleOnce(const CacheEntry& entry) {
  if (entry.vpnStartHandled || entry.vpnImpossibleNotified) return;
  {
    std::lock_guard lock(m_cache_mutex);
    const auto it = m_cache.find(Key(entry.network.ssid));
    if (it != m_cache.end()) it->second.vpnImpossibleNotified = true;
  }
  WifiNotificationPublisher::Create(locator())->NotifyVpnImpossible(entry.network.ssid);
}

void WifiConnectionController::ActOnNetwork(const CacheEntry& entry, const WifiActionDecision& decision) {
  switch (decision.action) {
    case vpn::vpn_network_action::kStartVpn:
      StartVpnForNetwork(entry.network.ssid, decision);
      // Sent right after the start is queued, so it records the decision and not whether the
      // tunnel came up. For a suggestion, the statistics wait for the user's answer.
      SendUserActionStatistics(entry.network.ssid, decision, 0);
      break;
    case vpn::vpn_network_action::kSuggestVpn:
      RaiseVpnSuggestion(entry, decision);
      break;
    case vpn::vpn_network_action::kDefault:
      if (entry.network.securingType != securing_type::kSecure) {
        WifiNotificationPublisher::Create(locator())->NotifyInsecureNetworkConnected(entry.network.ssid);
      }
      break;
    default:
      break;
  }
}

void WifiConnectionController::StartVpnForNetwork(const oru::string16_t& ssid, const WifiActionDecision& decision) {
  // ConnectVpn waits for the tunnel, so it runs apart from the pipeline; the SSID and decision are
  // copied for it.
  ExecuteAsync([this, ssid, decision] { StartVpnAsync(ssid, decision); });
}

void WifiConnectionController::StartVpnAsync(const oru::string16_t& ssid, const WifiActionDecision& decision) {
  try {
    vpn::IVpnClientController* client = VpnClient();
    if (client == nullptr) return;  // stopping
    const oru::result_t rc = client->ConnectVpn(oru::string8_t(), false, true, GetWifiActionReason(decision));
    // Only 0 counts as connected; another non-negative result is treated as not established.
    const bool connected = rc == 0;
    oru::string8_t region = decision.region;
    if (connected) {
      vpn::VpnClientState state;
      oru::CheckResult(client->GetVpnState(&state), kWifiConnectionControllerSource, kVpnStateLine);
      // Once connected, the region the client reports replaces the decided one, so the
      // notification names the one in use. After a failure the decided region appears only in the
      // trace.
      region = state.region;
    }
    ORU_TRACE(tracer(), 700,
              << "Vpn connection through {" << region << "}" << (connected ? " successfully " : " can't be ")
              << "established: rc = " << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
    if (!decision.notify || !connected) return;
    const oru::objptr_t<WifiNotificationPublisher> publisher = WifiNotificationPublisher::Create(locator());
    // A weakness means the general action for insecure networks applied; without one the user's
    // own entry for this network did.
    if (decision.weakness.has_value()) {
      publisher->NotifyVpnEstablishedOnInsecureNetwork(ssid, region, *decision.weakness);
    } else {
      publisher->NotifyVpnEstablishedOnUserDefinedNetwork(ssid, region);
    }
  } catch (...) {
    ManageCurrentException();
  }
}

void WifiConnectionController::RaiseVpnSuggestion(const CacheEntry& entry, const WifiActionDecision& decision) {
  oru::objptr_t<ICancellable> request;
  {
    const oru::objptr_t<InsecureWiFiRequestResolver> resolver = InsecureWiFiRequestResolver::Create(locator());
    static_cast<void>(resolver->SendRequest(entry.network.ssid, decision,
                                            static_cast<IInsecureWiFiRequestCallback*>(this), request.put()));
  }
  // Without a request there is nothing to withdraw later, and a request already stored for the
  // SSID stays.
  if (request) SetPendingRequest(entry.network.ssid, std::move(request));
}

// Stores, replaces or, given null, clears the request of an SSID. The previous one is swapped out
// under the lock and cancelled after it, so a cancellation leading back into the controller does
// not meet a held mutex.
void WifiConnectionController::SetPendingRequest(const oru::string16_t& ssid, oru::objptr_t<ICancellable> request) {
  oru::objptr_t<ICancellable> replaced;
  {
    std::lock_guard lock(m_cache_mutex);
    const auto it = m_cache.find(Key(ssid));
    if (it == m_cache.end()) {
      replaced = std::move(request);  // nobody keeps it: withdrawn like a replaced one
    } else {
      replaced = std::exchange(it->second.pendingRequest, std::move(request));
    }
  }
  if (replaced) replaced->Cancel();
}

// SSIDs are collected first because SetPendingRequest locks the cache itself. The entries stay
// with their flags, so losing the tunnel later does not raise the same suggestion again while the
// network remains joined.
void WifiConnectionController::CancelAllPendingRequests() {
  std::vector<oru::string16_t> ssids;
  {
    std::lock_guard lock(m_cache_mutex);
    for (const auto& [key, entry] : m_cache) ssids.push_back(entry.network.ssid);
  }
  for (const oru::string16_t& ssid : ssids) SetPendingRequest(ssid, nullptr);
}

void WifiConnectionController::ForgetNetwork(const oru::string16_t& ssid) {
  // Must precede the erase: without the entry, SetPendingRequest could no longer find the request
  // to cancel. Erasing also drops the flags, so a network joined again is handled afresh.
  SetPendingRequest(ssid, nullptr);
  std::lock_guard lock(m_cache_mutex);
  m_cache.erase(Key(ssid));
}

void WifiConnectionController::ProcessAllCachedNetworks() {
  Cache copy;
  {
    std::lock_guard lock(m_cache_mutex);
    // Walks a copy because ProcessNetwork locks the cache again further down to set flags and
    // store requests.
    copy = m_cache;
  }
  try {
    for (const auto& [key, entry] : copy) ProcessNetwork(entry);
  } catch (...) {
    ManageCurrentException();
  }
}

// --- the user's answer ---

oru::result_t WifiConnectionController::OnRequestComplete(const InsecureWiFiAnswer& answer,
                                                          const WifiActionDecision& decision) {
  try {
    const bool start = answer.decision == 0;
    ORU_TRACE(tracer(), 700,
              << "On alert for network [" << answer.ssid << "] user select '" << (start ? "start" : "ignore")
              << "' vpn connection");
    // Saved before the start; a failed save is only traced, so the user's start still goes ahead.
    if (answer.remember) SaveUserDecision(answer, decision);
    if (start) StartVpnForNetwork(answer.ssid, decision);
    SendUserActionStatistics(answer.ssid, decision, UserActionCode(start, answer.remember));
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void WifiConnectionController::SaveUserDecision(const InsecureWiFiAnswer& answer, const WifiActionDecision& decision) {
  vpn::VpnActionSettings settings;
  if (answer.decision == 0) {
    // Keeps the decision's region and switches but replaces the suggestion with kStartVpn, so the
    // stored entry asks for a start instead of a question.
    settings = vpn::VpnActionSettings{decision.region, decision.enabled, decision.notify,
                                      vpn::vpn_network_action::kStartVpn};
  } else {
    settings.action = vpn::vpn_network_action::kIgnore;
  }
  oru::result_t rc = Editor()->ApplyUserDecision(WifiUserDecisionHead{answer.ssid}, settings);
  if (rc < 0) {
    ORU_TRACE(tracer(), 500,
              << "Error on update settings, result=" << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
    // Settings statistics are sent only for a choice that was really stored.
    return;
  }
  try {
    rc = SendWifiSettingsStatistics(locator(), tracer(), answer.ssid, decision);
  } catch (...) {
    // Statistics that cannot be built must not keep the user's start.
    rc = ManageCurrentException();
  }
  if (rc < 0) {
    ORU_TRACE(tracer(), 300,
              << "SendSettingsStatistics: error on send of statistics, result="
              << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  }
}

void WifiConnectionController::SendUserActionStatistics(const oru::string16_t& ssid,
                                                        const WifiActionDecision& decision, uint32_t code) {
  const vpn::AdaptiveStatisticsSend send = vpn::GetAdaptiveStatisticsSend();
  if (send == nullptr) return;
  // Describes the decision as provided, not the user's answer, which travels in the code. A
  // suggestion answered with a remembered start is sent as kSuggestVpn with code 2.
  const vpn::VpnActionSettings settings{decision.region, decision.enabled, decision.notify, decision.action};
  // GetWifiActionReason limits this method to start and suggest decisions; a call for kDefault
  // would fail its check.
  send(locator(), tracer(), GetWifiActionReason(decision), settings, code, ssid);
}

}  // namespace network
