/*
 * Decides the VPN action for a joined Wi-Fi network and edits the settings behind that decision. A
 * lookup takes the action stored for the SSID and, when that is Default on a network not marked
 * secure, falls back to the general action, filtered by the network's flaws and the roll-out
 * threshold. Writes go the other way: AddNetwork and ApplyUserDecision hand a lambda to the
 * service manager inside a modifier object. An answer changes only an SSID that already has an
 * entry, so AddNetwork has to come first. Failed reads throw, while a failure to get the manager
 * for a write comes back as a result code.
 */
#include "network/wifi_network_settings_manager.h"

#include <exception>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "core/public/service_manager.h"
#include "platform_utils/guid_utils.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "updates/public/updatable_base.h"

namespace network {

namespace {

// These numbers go out with the source names in exceptions and failure traces. They are fixed
// constants and do not follow the position of the check that uses them.
constexpr uint32_t kServiceManagerLine = 61;
constexpr uint32_t kModifyManagerLine = 84;
constexpr uint32_t kSettingsLine = 70;
constexpr uint32_t kUpdateInitiator = 1;
constexpr const char* kRecommendationSource = "vant/utils/mv_recommendation_wifi_networks";
constexpr uint32_t kRecommendationLine = 31;

// Runs the change on the VPN client's settings record only.
class VpnClientSettingsModifier final : public oru::ObjectImpl<IServiceSettingsModifier> {
 public:
  explicit VpnClientSettingsModifier(std::function<void(vpn::VpnClientSettings&)> change)
      : m_change(std::move(change)) {}

  // The settings arrive untyped, so the serialization id is compared before the cast. A null
  // pointer or another record type is refused without running the change.
  oru::result_t Modify(void* settings, oru::types::serid_t serid) override {
    if (settings == nullptr || serid != vpn::kVpnClientSettingsSerId) return kServiceSettingsNotSupported;
    m_change(*static_cast<vpn::VpnClientSettings*>(settings));
    return oru::sOk;
  }

 private:
  ~VpnClientSettingsModifier() override = default;

  // Held by value because the manager calls Modify through the interface, after the constructor's
  // argument is gone.
  std::function<void(vpn::VpnClientSettings&)> m_change;
};

// A success code with a null manager is turned into eUnexpected, so callers may dereference the
// manager after checking the result alone.
oru::result_t GetServiceManager(oru::IServiceLocator* locator, oru::objptr_t<IServiceManager>* manager) {
  if (locator == nullptr) return oru::eUnexpected;
  const oru::result_t got = locator->GetInterface(IServiceManager::iid, 0, manager->put_void());
  if (got < 0) return got;
  return *manager ? oru::sOk : oru::eUnexpected;
}

// Exact comparison, first match wins, null when absent. The pointer refers into wifiNetworks, so
// it must not be used after entries are added or removed.
vpn::WifiNetworkVpnSettings* FindEntry(vpn::VpnClientSettings& settings, const oru::string16_t& ssid) {
  for (vpn::WifiNetworkVpnSettings& entry : settings.wifiNetworks) {
    if (entry.network == ssid) return &entry;
  }
  return nullptr;
}

// An empty list matches nothing, which makes GetInsecureNetworkAction end in Ignore for a network
// with flaws.
bool HasKind(const vpn::VpnClientSettings& settings, WifiWeakness weakness) {
  for (const uint32_t kind : settings.insecureNetworkKinds) {
    if (kind == weakness) return true;
  }
  return false;
}

}  // namespace

constinit const product_platform::LogicRegistration kWifiNetworkSettingsManagerRegistration =
    product_platform::DeclareLogic<WifiNetworkSettingsManager>({.clsid = kWifiNetworkSettingsManagerClassId});

void ReadWifiProtectionSettings(oru::IServiceLocator* locator, vpn::VpnClientSettings* settings) {
  *settings = vpn::VpnClientSettings{};
  // The output was reset above, so when this lookup fails the caller's record holds defaults and
  // not its earlier contents.
  oru::objptr_t<IServiceManager> manager;
  const oru::result_t got = GetServiceManager(locator, &manager);
  if (got < 0) throw oru::CheckResultFailedException(kWifiNetworkSettingsManagerSource, kServiceManagerLine, got);
  // The holder describes the caller's own record, so the manager fills it in place through the
  // type's descriptor.
  const oru::anydescrptr_holder_t<> holder(
      settings, oru::SerObjDescriptorImpl<vpn::VpnClientSettings>::GetDescriptor(), nullptr);
  const oru::result_t rc = manager->GetServiceSettings(vpn::kVpnClientLogicServiceName, &holder);
  if (rc < 0) {
    throw app_core::helpers::NamedObjectError(u"Can't get service settings", vpn::kVpnClientLogicServiceName, rc,
                                              kWifiNetworkSettingsManagerSource, kSettingsLine);
  }
}

oru::result_t ModifyVpnClientSettings(oru::IServiceLocator* locator, oru::ITracer* tracer,
                                      std::function<void(vpn::VpnClientSettings&)> change) {
  oru::objptr_t<IServiceManager> manager;
  const oru::result_t got = GetServiceManager(locator, &manager);
  if (got < 0) {
    oru::detail::TraceFailedResult(tracer,
                                   {kWifiNetworkSettingsManagerSource, static_cast<int32_t>(kModifyManagerLine),
                                    "GetServiceManager(serviceManager)", "ORU_SUCCEEDED(_result)"},
                                   got);
    return got;
  }
  // The manager receives the change as an object because UpdateServiceSettings takes an interface.
  // The settings are addressed by class id here, but by service name when read.
  const oru::objptr_t<VpnClientSettingsModifier> modifier(new VpnClientSettingsModifier(std::move(change)));
  return manager->UpdateServiceSettings(vpn::kVpnClientLogicClassId, kUpdateInitiator, modifier.get(), nullptr);
}

std::array<uint8_t, 16> ParseGuidBytes(std::u16string_view text) { return platform_utils::NormalizeGuidHex(text); }

// The first four identifier bytes form a little-endian number that is compared with the threshold.
// An identifier starting 01020304 gives 0x04030201, so a threshold of 0x04030201 enables the
// recommendation and 0x04030200 does not. The result is stable for one machine as long as the
// threshold and identifier stay the same.
bool IsWifiRecommendationEnabled(oru::IServiceLocator* locator, oru::ITracer* tracer) {
  try {
    IUpdatableBase* raw_base = nullptr;
    oru::CheckResult(oru::GetInterface<IUpdatableBase>(locator, &raw_base), kRecommendationSource,
                     kRecommendationLine);
    const oru::objptr_t<IUpdatableBase> base(raw_base);
    oru::objptr_t<IWifiProtectionUpdatableData> data;
    oru::CheckResult(base->GetUpdatableData(data.put()), kRecommendationSource, kRecommendationLine + 1);
    // The getter can succeed and still leave the pointer null, so this is checked separately
    // before the threshold is read.
    oru::Check(data != nullptr, kRecommendationSource, kRecommendationLine + 1);
    const uint32_t threshold = data->GetEnableThresholdValue();

    IEnvironment* raw_environment = nullptr;
    oru::CheckResult(oru::GetInterface<IEnvironment>(locator, &raw_environment), kRecommendationSource,
                     kRecommendationLine + 4);
    const oru::objptr_t<IEnvironment> environment(raw_environment);
    oru::string16_t pcid;
    oru::CheckResult(environment->ExpandEnvironmentVars(u"%PCID%", &pcid), kRecommendationSource,
                     kRecommendationLine + 5);
    const std::array<uint8_t, 16> bytes = ParseGuidBytes(std::u16string_view(pcid.data(), pcid.size()));
    // Each byte is widened before its shift. Otherwise it would be promoted to a signed int, and a
    // last byte of 0x80 or more would overflow when shifted by 24.
    const uint32_t number = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return threshold >= number;
  } catch (...) {
    // Nothing escapes to the caller: a missing interface or a malformed identifier counts as not
    // enabled, which turns a suggestion into Default.
    oru::ManageException(tracer, "IsWifiRecommendationEnabled");
    return false;
  }
}

WifiWeakness WeaknessOfFlaw(uint32_t flaw) noexcept {
  switch (flaw) {
    case security_flaw::kPublicNetwork: return wifi_weakness::kPublicNetwork;
    case security_flaw::kWeakEncryption: return wifi_weakness::kWeakEncryption;
    case security_flaw::kPopularSsid: return wifi_weakness::kPopularSsid;
    case security_flaw::kWpsAvailable: return wifi_weakness::kWpsAvailable;
    // An unknown flaw therefore leads to action only when NoPassword is among the configured
    // kinds.
    default: return wifi_weakness::kNoPassword;
  }
}

// Returns literals and never null, so the result can be streamed without a check.
const char* VpnNetworkActionText(vpn::VpnNetworkAction action) noexcept {
  switch (action) {
    case vpn::vpn_network_action::kDefault: return "Default";
    case vpn::vpn_network_action::kStartVpn: return "StartVpn";
    case vpn::vpn_network_action::kSuggestVpn: return "SuggestVpn";
    case vpn::vpn_network_action::kIgnore: return "Ignore";
    default: return "";
  }
}

const char* WifiWeaknessText(WifiWeakness weakness) noexcept {
  switch (weakness) {
    case wifi_weakness::kNoPassword: return "NoPassword";
    case wifi_weakness::kPublicNetwork: return "PublicNetwork";
    case wifi_weakness::kPopularSsid: return "PopularSSID";
    case wifi_weakness::kWeakEncryption: return "WeakEncryption";
    case wifi_weakness::kWpsAvailable: return "WPSAvailable";
    default: return "";
  }
}

WifiNetworkSettingsManager::WifiNetworkSettingsManager(product_platform::LogicContext* context)
    : LogicImpl(context, "vpn.wifi_protection.settings_manager") {}

oru::result_t WifiNetworkSettingsManager::GetNetworkAction(const WlanNetworkInfo& network,
                                                           WifiActionDecision* decision) {
  vpn::VpnClientSettings settings;
  // Reading comes before the output is touched, so if it throws, the caller's decision keeps its
  // old contents.
  ReadWifiProtectionSettings(locator(), &settings);
  *decision = WifiActionDecision{};
  // With this flag off, even an explicit entry for the SSID is not consulted.
  if (!settings.useRecommendedSettings) {
    decision->action = vpn::vpn_network_action::kIgnore;
    return oru::sOk;
  }
  // An explicit action here is final, whatever the network's security: an entry with StartVpn
  // applies to a secure network too.
  if (const vpn::WifiNetworkVpnSettings* entry = FindEntry(settings, network.ssid)) {
    decision->region = entry->settings.region;
    decision->enabled = entry->settings.enabled;
    decision->notify = entry->settings.notify;
    decision->action = entry->settings.action;
  }
  // Reached with no entry that sets an action, or with one that says Default. On a secure network
  // only the action changes, so the entry's region and flags survive. Otherwise the whole decision
  // is replaced, and a region stored in the entry is dropped in favour of the general one.
  if (decision->action == vpn::vpn_network_action::kDefault) {
    if (network.securingType == securing_type::kSecure) {
      decision->action = vpn::vpn_network_action::kIgnore;
    } else {
      *decision = GetInsecureNetworkAction(settings, network);
    }
  }
  return oru::sOk;
}

// Starts from the general action and narrows it. A configured Ignore is returned as it is, and a
// network without flaws gets Default with no weakness.
WifiActionDecision WifiNetworkSettingsManager::GetInsecureNetworkAction(const vpn::VpnClientSettings& settings,
                                                                        const WlanNetworkInfo& network) {
  WifiActionDecision decision;
  decision.region = settings.insecureNetworks.region;
  decision.enabled = settings.insecureNetworks.enabled;
  decision.notify = settings.insecureNetworks.notify;
  decision.action = settings.insecureNetworks.action;
  if (decision.action != vpn::vpn_network_action::kIgnore) {
    if (network.securityFlaws.empty()) {
      decision.action = vpn::vpn_network_action::kDefault;
    } else {
      // The threshold matters to suggestions only, so StartVpn skips the lookup. The flaws are
      // still examined after this downgrade, and the result can yet become Ignore.
      if (decision.action == vpn::vpn_network_action::kSuggestVpn && !IsWifiRecommendationEnabled(locator(), tracer())) {
        decision.action = vpn::vpn_network_action::kDefault;
      }
      // The order of the network's flaws picks the reported weakness. With flaws WeakEncryption
      // then PopularSSID and only PopularSSID configured, the first is passed over and PopularSSID
      // is recorded.
      for (const uint32_t flaw : network.securityFlaws) {
        const WifiWeakness weakness = WeaknessOfFlaw(flaw);
        if (HasKind(settings, weakness)) {
          decision.weakness = weakness;
          break;
        }
      }
      // None of the flaws is of a kind the user's settings cover, so this overrides StartVpn as
      // well as Default.
      if (!decision.weakness) decision.action = vpn::vpn_network_action::kIgnore;
    }
  }
  ORU_TRACE(tracer(), 700, << "GetInsecureNetworkAction: actionProvided: " << decision.action);
  return decision;
}

// The duplicate check runs inside the change, on the record being edited and not on a copy read
// earlier. A known SSID is left as it is, with its stored choice intact. The lambda borrows the
// local ssid, so the manager has to run it before UpdateServiceSettings returns.
oru::result_t WifiNetworkSettingsManager::AddNetwork(const WlanNetworkInfo& network) {
  const oru::string16_t ssid = network.ssid;
  oru::ITracer* trace = tracer();
  return ModifyVpnClientSettings(locator(), trace, [&ssid, trace](vpn::VpnClientSettings& settings) {
    if (FindEntry(settings, ssid) != nullptr) return;
    vpn::WifiNetworkVpnSettings entry;
    entry.network = ssid;
    settings.wifiNetworks.push_back(std::move(entry));
    ORU_TRACE(trace, 700, << "WiFi network " << ssid << " added to settings");
  });
}

// Replaces the entry's settings as a whole, so the wanted settings must be complete. An SSID
// without an entry is skipped silently, and Modify still reports success. The borrowed arguments
// must outlive the manager's call, as in AddNetwork.
oru::result_t WifiNetworkSettingsManager::ApplyUserDecision(const WifiUserDecisionHead& answer,
                                                            const vpn::VpnActionSettings& wanted) {
  const oru::string16_t ssid = answer.ssid;
  oru::ITracer* trace = tracer();
  return ModifyVpnClientSettings(locator(), trace, [&ssid, &wanted, trace](vpn::VpnClientSettings& settings) {
    vpn::WifiNetworkVpnSettings* entry = FindEntry(settings, ssid);
    if (entry == nullptr) return;
    entry->settings = wanted;
    ORU_TRACE(trace, 700, << "Settings for [" << ssid << "] are modified according to the user decision");
  });
}

}  // namespace network
