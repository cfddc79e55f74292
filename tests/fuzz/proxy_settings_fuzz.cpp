// The proxies the host's detector names from the environment's proxy
// variables and from the proxy settings the provider applies. One a line:
// the host asked for, https_proxy, all_proxy, http_proxy, no_proxy, LANG, the
// manual proxy's host, then the settings' mode, local-address flag and the
// manual port as text.
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "network/public/proxy_detector.h"
#include "oru_host/network/portal_host_services.h"

namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (lines.size() < 9) {
    const size_t newline = text.find('\n');
    lines.emplace_back(text.substr(0, newline));
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  lines.resize(9);
  return lines;
}

// Bytes as the code units of a 16-bit text.
oru::string16_t Wide(const std::string& text) {
  std::u16string wide(text.begin(), text.end());
  for (char16_t& c : wide) c = static_cast<char16_t>(c & 0xFF);
  return oru::string16_t(wide.data(), static_cast<uint32_t>(wide.size()));
}

void CheckVariable(const std::string& value) {
  std::string host;
  uint16_t port = 0;
  if (!oru_host::ParseProxyVariable(value, &host, &port)) return;
  if (host.empty() || port == 0) std::abort();
}

}  // namespace

ZTR_FUZZ_TARGET(proxy_settings) {
  const std::vector<std::string> lines = Lines(std::string_view(reinterpret_cast<const char*>(data), size));
  // The environment holds C strings.
  const auto c_string = [](const std::string& line) { return std::string(line.c_str()); };
  std::map<std::string, std::string> variables = {
      {"https_proxy", c_string(lines[1])}, {"all_proxy", c_string(lines[2])}, {"http_proxy", c_string(lines[3])},
      {"no_proxy", c_string(lines[4])},    {"LANG", c_string(lines[5])},
  };
  for (const auto& [name, value] : variables) CheckVariable(value);
  (void)oru_host::RegionOfLocaleVariable(variables["LANG"]);

  oru_host::PortalHostSources sources;
  sources.variable = [&variables](const char* name) {
    const auto it = variables.find(name);
    return it != variables.end() ? it->second : std::string();
  };
  sources.first_line = [](const std::string&, std::string*) { return false; };
  sources.file_system_uuid = [](const std::string&, std::string*) { return false; };
  const oru::objptr_t<oru_host::PortalHostServices> services = oru_host::PortalHostServices::Create(sources);

  const oru::string16_t target = Wide(lines[0]);
  hbx::ProxyEntryList before;
  if (services->GetProxies(target, 1, 30000, &before) != 0) std::abort();
  oru::string8_t region;
  (void)services->GetRegion(&region);

  network_services::ProxySettingsProviderSettings settings;
  const std::string& mode = lines[7];
  settings.proxyMode = mode.empty() ? network_services::kProxyModeSystem : static_cast<uint8_t>(mode[0]) % 4;
  settings.proxyForLocalAddresses = mode.size() > 1 && (mode[1] & 1) != 0;
  settings.manualProxy.host = Wide(lines[6]);
  settings.manualProxy.port = static_cast<uint16_t>(std::strtoul(lines[8].c_str(), nullptr, 10));
  if (services->ApplySettings(settings) != 0) std::abort();
  hbx::ProxyEntryList after;
  if (services->GetProxies(target, 1, 30000, &after) != 0) std::abort();
  for (const hbx::ProxyEntry& entry : after) {
    if (entry.host.empty()) std::abort();
    // Credentials that worked come back with their proxy.
    hbx::ProxyEntry worked = entry;
    worked.credentials.userName = oru::string16_t(u"user");
    network::ProxyTarget asked;
    asked.host = target;
    (void)services->StoreSucceedProxyAuth(asked, worked);
  }
  hbx::ProxyEntryList again;
  if (services->GetProxies(target, 1, 30000, &again) != 0 || again.size() != after.size()) std::abort();
  return 0;
}
