// The host's services the portal client asks for, each call recorded and
// failing on demand: the credential store (0xEB10F903, empty in
// production), the region detector (0xC1BC7FE5: the region of "LANG"), the
// machine's hardware-id components (ISystemInformation 0x7F157C47: the
// machine id, the UUID of the file system that holds the disk's root folder,
// the board's DMI UUID) and the proxy detector (0x7EEC5F72: until the
// proxy settings provider applies its record (0x00BF4877), the proxy the
// environment names for HTTPS, else for all schemes; afterwards mode 0 none,
// 1 the manual proxy (not for local hosts unless the record says so), 3 the
// environment's http_proxy unless no_proxy names the host. Credentials that
// worked are handed out again with their proxy; the cache drop (0x8A7079F3)
// has nothing else to drop). Before its first answer the detector hands a
// record of its settings component "network_services.ProxySettingsProvider"
// to the configurator it was given; a record the provider filled is applied.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "portal/public/portal_host_services.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

// Where the production answers come from; tests replace them.
struct PortalHostSources {
  // A variable of the process environment, empty when unset.
  std::function<std::string(const char*)> variable;
  // A file's first line, false when it cannot be read.
  std::function<bool(const std::string&, std::string*)> first_line;
  // The UUID of the file system mounted at a folder, false when none is known.
  std::function<bool(const std::string&, std::string*)> file_system_uuid;
};
PortalHostSources ProductionPortalHostSources();

// The region of a locale variable ("en_GB.UTF-8" -> "GB"); empty when it
// names none.
std::string RegionOfLocaleVariable(const std::string& value);
// The host and port of a proxy variable ("http://user@proxy:3128/" ->
// proxy, 3128; the port 80 when none is given); false when it names none.
bool ParseProxyVariable(const std::string& value, std::string* host, uint16_t* port);

class PortalHostServices final
    : public oru::UncountedObjectImpl<hbx::ICredentialStore, hbx::IRegionDetector, hbx::ISystemInformation,
                                      hbx::IProxyDetector, network_services::IProxyDetectorSettings,
                                      network_services::IProxyDetectorCache> {
 public:
  static oru::objptr_t<PortalHostServices> Create(PortalHostSources sources = ProductionPortalHostSources());

  oru::result_t GetAllEntries(hbx::StoredCredentialList* entries) override;
  oru::result_t Reserved3() override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t GetRegion(oru::string8_t* region) override;
  oru::result_t GetMachineComponent(oru::string8_t* out) override;
  oru::result_t GetDiskComponent(const oru::string16_t& disk, oru::string8_t* out) override;
  oru::result_t GetBoardComponent(oru::string8_t* out) override;
  oru::result_t GetProxies(const oru::string16_t& host, uint32_t flag, uint32_t timeout_ms,
                           hbx::ProxyEntryList* proxies) override;
  oru::result_t StoreSucceedProxyAuth(const network::ProxyTarget& target, const hbx::ProxyEntry& entry) override;
  oru::result_t ApplySettings(const network_services::ProxySettingsProviderSettings& settings) override;
  oru::result_t InvalidateCache() override;

  // Fills the settings component's record by its name (the host's
  // service-configuration source).
  using ProxySettingsConfigurator =
      std::function<oru::result_t(const char16_t* name, const oru::anydescrptr_holder_t<>* settings)>;
  void SetProxySettingsConfigurator(ProxySettingsConfigurator configurator);

  // --- for tests ---
  std::vector<std::string> Calls() const;
  void FailCall(const std::string& name, oru::result_t result);
  void AddCredential(uint32_t kind, const std::u16string& text16, const std::string& text8);

 private:
  explicit PortalHostServices(PortalHostSources sources);
  ~PortalHostServices() override = default;

  oru::result_t Record(const std::string& name, const std::string& arguments = std::string());

  PortalHostSources m_sources;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
  std::map<std::string, oru::result_t> m_failures;
  std::vector<hbx::StoredCredential> m_credentials;
  ProxySettingsConfigurator m_configurator;  // under m_mutex
  bool m_configured = false;                 // under m_mutex
  bool m_proxy_applied = false;
  network_services::ProxySettingsProviderSettings m_proxy;       // under m_mutex
  std::map<std::u16string, network::ProxyCredentials> m_succeeded;  // by proxy "host:port", under m_mutex
};

// Registers one PortalHostServices under its four ids. 0, or the first
// registration's failure; `out` (when given) receives it.
oru::result_t RegisterPortalHostServices(ServiceLocator& locator, oru::objptr_t<PortalHostServices>* out = nullptr,
                                         PortalHostSources sources = ProductionPortalHostSources());

}  // namespace oru_host
