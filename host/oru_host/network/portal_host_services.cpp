#include "oru_host/network/portal_host_services.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "runtime/result.h"
#include "win32/files/files.h"
#include "oru_host/framework/call_records.h"

namespace oru_host {

namespace {

constexpr oru::result_t kNotFound = oru::eNotFound;

bool ReadFirstLine(const std::string& path, std::string* line) {
  std::ifstream in(path);
  if (!in || !std::getline(in, *line)) return false;
  while (!line->empty() && (line->back() == '\r' || line->back() == ' ')) line->pop_back();
  return !line->empty();
}

// The by-uuid link whose device is the one holding `folder`.
bool UuidOfFileSystem(const std::string& folder, std::string* uuid) {
  struct stat held {};
  if (::stat(folder.c_str(), &held) != 0) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-uuid", error)) {
    struct stat device {};
    if (::stat(entry.path().c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) continue;
    if (device.st_rdev == held.st_dev) {
      *uuid = entry.path().filename().string();
      return true;
    }
  }
  return false;
}

std::string Narrow(const oru::string16_t& text) {
  std::string out;
  for (uint32_t i = 0; i < text.size(); ++i) out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return out;
}

}  // namespace

PortalHostSources ProductionPortalHostSources() {
  PortalHostSources sources;
  sources.variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  sources.first_line = &ReadFirstLine;
  sources.file_system_uuid = &UuidOfFileSystem;
  return sources;
}

std::string RegionOfLocaleVariable(const std::string& value) {
  // language[_REGION][.codeset][@modifier]
  const size_t underscore = value.find('_');
  if (underscore == std::string::npos) return std::string();
  size_t end = value.find_first_of(".@", underscore + 1);
  if (end == std::string::npos) end = value.size();
  const std::string region = value.substr(underscore + 1, end - underscore - 1);
  if (region.size() != 2) return std::string();
  for (const char c : region) {
    if (c < 'A' || c > 'Z') return std::string();
  }
  return region;
}

bool ParseProxyVariable(const std::string& value, std::string* host, uint16_t* port) {
  std::string rest = value;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) rest = rest.substr(0, slash);
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  uint32_t number = 80;
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    if (digits.empty() || digits.size() > 5) return false;
    number = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number == 0 || number > 65535) return false;
  }
  if (rest.empty()) return false;
  *host = rest;
  *port = static_cast<uint16_t>(number);
  return true;
}

oru::objptr_t<PortalHostServices> PortalHostServices::Create(PortalHostSources sources) {
  return oru::objptr_t<PortalHostServices>(new PortalHostServices(std::move(sources)));
}

PortalHostServices::PortalHostServices(PortalHostSources sources) : m_sources(std::move(sources)) {}

oru::result_t PortalHostServices::Record(const std::string& name, const std::string& arguments) {
  std::lock_guard lock(m_mutex);
  if (::oru_host::KeepsCallRecords()) m_calls.push_back(name + arguments);
  const auto it = m_failures.find(name);
  return it != m_failures.end() ? it->second : oru::sOk;
}

std::vector<std::string> PortalHostServices::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void PortalHostServices::FailCall(const std::string& name, oru::result_t result) {
  std::lock_guard lock(m_mutex);
  if (result == oru::sOk) {
    m_failures.erase(name);
  } else {
    m_failures[name] = result;
  }
}

void PortalHostServices::AddCredential(uint32_t kind, const std::u16string& text16, const std::string& text8) {
  std::lock_guard lock(m_mutex);
  hbx::StoredCredential entry;
  entry.kind = kind;
  entry.text16.assign(text16.data(), static_cast<uint32_t>(text16.size()));
  entry.text8.assign(text8.c_str());
  m_credentials.push_back(entry);
}

oru::result_t PortalHostServices::GetAllEntries(hbx::StoredCredentialList* entries) {
  const oru::result_t rc = Record("GetAllEntries");
  if (oru::Failed(rc)) return rc;
  if (entries == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  for (const hbx::StoredCredential& entry : m_credentials) entries->push_back(entry);
  return oru::sOk;
}

oru::result_t PortalHostServices::GetRegion(oru::string8_t* region) {
  const oru::result_t rc = Record("GetRegion");
  if (oru::Failed(rc)) return rc;
  if (region == nullptr) return oru::eInvalidArgument;
  const std::string found = RegionOfLocaleVariable(m_sources.variable("LANG"));
  if (found.empty()) return kNotFound;
  region->assign(found.c_str());
  return oru::sOk;
}

oru::result_t PortalHostServices::GetMachineComponent(oru::string8_t* out) {
  const oru::result_t rc = Record("GetMachineComponent");
  if (oru::Failed(rc)) return rc;
  std::string id;
  if (!m_sources.first_line("/etc/machine-id", &id)) return kNotFound;
  out->assign(id.c_str());
  return oru::sOk;
}

oru::result_t PortalHostServices::GetDiskComponent(const oru::string16_t& disk, oru::string8_t* out) {
  const std::string name = Narrow(disk);
  const oru::result_t rc = Record("GetDiskComponent", std::string(1, ' ').append(name));
  if (oru::Failed(rc)) return rc;
  if (name.size() < 2 || name[1] != ':') return oru::eInvalidArgument;
  const std::string root = win32::GetDriveRoot(static_cast<char16_t>(name[0]));
  std::string uuid;
  if (root.empty() || !m_sources.file_system_uuid(root, &uuid)) return kNotFound;
  out->assign(uuid.c_str());
  return oru::sOk;
}

oru::result_t PortalHostServices::GetBoardComponent(oru::string8_t* out) {
  const oru::result_t rc = Record("GetBoardComponent");
  if (oru::Failed(rc)) return rc;
  std::string uuid;
  if (!m_sources.first_line("/sys/class/dmi/id/product_uuid", &uuid)) return kNotFound;
  out->assign(uuid.c_str());
  return oru::sOk;
}

namespace {

std::u16string Wide(const std::string& text) {
  std::u16string out;
  for (const char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

// The host part of "host" or "host:port", lower-cased.
std::string HostOf(const std::string& url) {
  std::string host = url.substr(0, url.rfind(':') == std::string::npos ? url.size() : url.rfind(':'));
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return host;
}

bool IsLocalHost(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host.find('.') == std::string::npos;
}

// no_proxy: comma-separated names, "*" for all; a name covers its subdomains.
bool Excluded(const std::string& host, const std::string& list) {
  size_t begin = 0;
  while (begin <= list.size()) {
    const size_t comma = std::min(list.find(',', begin), list.size());
    std::string name = list.substr(begin, comma - begin);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (!name.empty() && name.front() == '.') name.erase(0, 1);
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name == "*") return true;
    if (!name.empty() && (host == name || (host.size() > name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0 &&
                                           host[host.size() - name.size() - 1] == '.'))) {
      return true;
    }
    begin = comma + 1;
  }
  return false;
}

std::u16string ProxyKey(const oru::string16_t& host, uint16_t port) {
  return std::u16string(host.c_str(), host.size()) + u":" + Wide(std::to_string(port));
}

}  // namespace

void PortalHostServices::SetProxySettingsConfigurator(ProxySettingsConfigurator configurator) {
  std::lock_guard lock(m_mutex);
  m_configurator = std::move(configurator);
  m_configured = false;
}

oru::result_t PortalHostServices::GetProxies(const oru::string16_t& host, uint32_t flag, uint32_t timeout_ms,
                                             hbx::ProxyEntryList* proxies) {
  ProxySettingsConfigurator configurator;
  {
    std::lock_guard lock(m_mutex);
    if (!m_configured && !m_proxy_applied) configurator = m_configurator;
    m_configured = true;
  }
  if (configurator) {
    network_services::ProxySettingsProviderSettings record;
    const oru::anydescrptr_holder_t<> holder(&record, network_services::ProxySettingsProviderSettings_SerObjTraits::descriptor,
                                             nullptr);
    // The provider always sets the intervals: a record left as made was filled by no one.
    if (configurator(network_services::kProxySettingsComponentName, &holder) >= 0 && record.interval1 != 0) {
      ApplySettings(record);
    }
  }
  std::string arguments;
  for (const std::string& part : {Narrow(host), std::to_string(flag), std::to_string(timeout_ms)}) {
    arguments += ' ';
    arguments += part;
  }
  const oru::result_t rc = Record("GetProxies", arguments);
  if (oru::Failed(rc)) return rc;
  if (proxies == nullptr) return oru::eInvalidArgument;
  const auto add = [&](const std::string& proxy_host, uint16_t port) {
    hbx::ProxyEntry entry;
    entry.host = oru::string16_t(Wide(proxy_host).c_str());
    entry.port = port;
    proxies->push_back(entry);
  };
  std::lock_guard lock(m_mutex);
  if (!m_proxy_applied) {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      std::string proxy_host;
      uint16_t port = 0;
      if (!ParseProxyVariable(m_sources.variable(name), &proxy_host, &port)) continue;
      add(proxy_host, port);
      break;
    }
    return oru::sOk;
  }
  const std::string target = HostOf(Narrow(host));
  if (m_proxy.proxyMode == network_services::kProxyModeManual) {
    if (!m_proxy.manualProxy.host.empty() && (m_proxy.proxyForLocalAddresses || !IsLocalHost(target))) {
      hbx::ProxyEntry entry = m_proxy.manualProxy;
      proxies->push_back(entry);
    }
  } else if (m_proxy.proxyMode == network_services::kProxyModeSystem) {
    const std::string excluded = m_sources.variable("no_proxy") + "," + m_sources.variable("NO_PROXY");
    if (!Excluded(target, excluded)) {
      for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
        std::string proxy_host;
        uint16_t port = 0;
        if (!ParseProxyVariable(m_sources.variable(name), &proxy_host, &port)) continue;
        add(proxy_host, port);
        break;
      }
    }
  }
  for (hbx::ProxyEntry& entry : *proxies) {
    const auto found = m_succeeded.find(ProxyKey(entry.host, entry.port));
    if (found != m_succeeded.end()) entry.credentials = found->second;
  }
  return oru::sOk;
}

oru::result_t PortalHostServices::StoreSucceedProxyAuth(const network::ProxyTarget&, const hbx::ProxyEntry& entry) {
  const oru::result_t rc = Record("StoreSucceedProxyAuth");
  if (oru::Failed(rc)) return rc;
  std::lock_guard lock(m_mutex);
  m_succeeded[ProxyKey(entry.host, entry.port)] = entry.credentials;
  return oru::sOk;
}

oru::result_t PortalHostServices::ApplySettings(const network_services::ProxySettingsProviderSettings& settings) {
  const oru::result_t rc = Record("ApplySettings", std::string(1, ' ').append(std::to_string(settings.proxyMode)));
  if (oru::Failed(rc)) return rc;
  std::lock_guard lock(m_mutex);
  m_proxy = settings;
  m_proxy_applied = true;
  return oru::sOk;
}

oru::result_t PortalHostServices::InvalidateCache() { return Record("InvalidateCache"); }

oru::result_t RegisterPortalHostServices(ServiceLocator& locator, oru::objptr_t<PortalHostServices>* out,
                                         PortalHostSources sources) {
  const oru::objptr_t<PortalHostServices> services = PortalHostServices::Create(std::move(sources));
  const std::pair<oru::iid_t, oru::IObject*> rows[] = {
      {hbx::ICredentialStore::iid, static_cast<hbx::ICredentialStore*>(services.get())},
      {hbx::IRegionDetector::iid, static_cast<hbx::IRegionDetector*>(services.get())},
      {hbx::ISystemInformation::iid, static_cast<hbx::ISystemInformation*>(services.get())},
      {hbx::IProxyDetector::iid, static_cast<hbx::IProxyDetector*>(services.get())},
  };
  for (const auto& [iid, object] : rows) {
    const oru::result_t rc = locator.Register(iid, object);
    if (oru::Failed(rc)) return rc;
  }
  if (out != nullptr) *out = services;
  return oru::sOk;
}

}  // namespace oru_host
