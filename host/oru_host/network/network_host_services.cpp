#include "oru_host/network/network_host_services.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "network/public/network_sources.h"
#include "network/public/proxy_provider.h"
#include "runtime/base64.h"
#include "runtime/result.h"
#include "win32/network/ip_helper.h"
#include "win32/network/winsock.h"
#include "win32/processes/handles.h"
#include "win32/security/acl.h"
#include "win32/security/dpapi.h"
#include "win32/security/logon.h"
#include "win32/security/token.h"
#include "win32/system/guid_text.h"

namespace oru_host {

namespace {

constexpr oru::result_t kMalformed = static_cast<oru::result_t>(0x8000005C);
constexpr char16_t kLegacyPrefix[] = u"L1:";

std::u16string Base64(const std::vector<uint8_t>& bytes) {
  const std::string text = oru::EncodeBase64(bytes.data(), bytes.size());
  return std::u16string(text.begin(), text.end());
}

bool FromBase64(std::u16string_view text, std::vector<uint8_t>* out) {
  std::string narrow;
  narrow.reserve(text.size());
  for (const char16_t c : text) {
    if (c > 0x7F) return false;
    narrow.push_back(static_cast<char>(c));
  }
  return oru::DecodeBase64(narrow, out);
}

std::vector<uint8_t> Utf16Bytes(const oru::string16_t& text) {
  std::vector<uint8_t> bytes;
  for (const char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

bool FromUtf16Bytes(const std::vector<uint8_t>& bytes, std::u16string* out) {
  if (bytes.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < bytes.size(); i += 2) out->push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return true;
}

void Wipe(std::vector<uint8_t>& bytes) {
  volatile uint8_t* p = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}
void Wipe(std::u16string& text) {
  volatile char16_t* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

class UserToken final : public oru::ObjectImpl<network::IUserToken> {
 public:
  explicit UserToken(win32::HANDLE token) : m_token(token) {}
  oru::result_t Impersonate() override {
    return win32::ImpersonateLoggedOnUser(m_token) != 0 ? oru::sOk : oru::eAccessDenied;
  }

 private:
  ~UserToken() override { win32::CloseHandle(m_token); }
  win32::HANDLE m_token;
};

}  // namespace

NameResolution SystemNameResolution() {
  return [](const std::u16string& name, std::vector<std::u16string>* out) -> oru::result_t {
    std::string narrow;
    for (const char16_t c : name) {
      if (c > 0x7F) return oru::eInvalidArgument;
      narrow.push_back(static_cast<char>(c));
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = win32::getaddrinfo(narrow.c_str(), nullptr, &hints, &found); error != 0) {
      return error == EAI_CANCELED ? kResolveCancelled : oru::eFileNotFound;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      char text[INET_ADDRSTRLEN] = {};
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) continue;
      out->emplace_back(text, text + std::strlen(text));
    }
    win32::freeaddrinfo(found);
    return oru::sOk;
  };
}

oru::objptr_t<HostResolver> HostResolver::Create(NameResolution resolution) {
  return oru::objptr_t<HostResolver>(new HostResolver(std::move(resolution)));
}

oru::result_t HostResolver::ResolveHost(const oru::string16_t& name, network::AddressList16* addresses) {
  if (addresses == nullptr) return oru::eInvalidArgument;
  try {
    std::vector<std::u16string> found;
    const oru::result_t rc = m_resolution(std::u16string(name.c_str()), &found);
    if (rc < 0) return rc;
    addresses->clear();
    for (const std::u16string& a : found) addresses->push_back(oru::string16_t(a.c_str()));
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::objptr_t<TokenProvider> TokenProvider::Create() { return oru::objptr_t<TokenProvider>(new TokenProvider()); }

oru::result_t TokenProvider::CreateUserToken(network::IUserToken** token) {
  if (token == nullptr) return oru::eInvalidArgument;
  *token = nullptr;
  win32::HANDLE handle = nullptr;
  if (win32::OpenProcessToken(win32::GetCurrentProcess(), win32::TOKEN_QUERY | win32::TOKEN_DUPLICATE, &handle) ==
      0) {
    return oru::eAccessDenied;
  }
  *token = new UserToken(handle);
  return oru::sOk;
}

oru::result_t TokenProvider::CreateThisUserToken(const oru::string16_t& user, const oru::string16_t& password,
                                                 network::IUserToken** token) {
  if (token == nullptr) return oru::eInvalidArgument;
  *token = nullptr;
  win32::HANDLE handle = nullptr;
  if (win32::LogonUserW(user.c_str(), u".", password.c_str(), 2, 0, &handle) == 0) return oru::eAccessDenied;
  *token = new UserToken(handle);
  return oru::sOk;
}

oru::objptr_t<PasswordCrypt> PasswordCrypt::Create() { return oru::objptr_t<PasswordCrypt>(new PasswordCrypt()); }

std::u16string PasswordCrypt::LegacyForm(const std::u16string& plain) {
  std::vector<uint8_t> bytes = Utf16Bytes(oru::string16_t(plain.c_str()));
  std::u16string out = std::u16string(kLegacyPrefix) + Base64(bytes);
  Wipe(bytes);
  return out;
}

oru::result_t PasswordCrypt::Crypt(oru::string16_t* password, uint32_t mode) {
  if (password == nullptr || (mode != network::crypt_mode::kEncrypt && mode != network::crypt_mode::kDecrypt)) {
    return oru::eInvalidArgument;
  }
  try {
    if (mode == network::crypt_mode::kEncrypt) {
      std::vector<uint8_t> plain = Utf16Bytes(*password);
      win32::DATA_BLOB in{static_cast<win32::DWORD>(plain.size()), plain.data()};
      win32::DATA_BLOB out{0, nullptr};
      const bool ok = win32::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                              win32::CRYPTPROTECT_UI_FORBIDDEN | win32::CRYPTPROTECT_LOCAL_MACHINE,
                                              &out) != 0;
      Wipe(plain);
      if (!ok) return oru::eAccessDenied;
      const std::vector<uint8_t> blob(out.pbData, out.pbData + out.cbData);
      win32::LocalFree(out.pbData);
      *password = oru::string16_t(Base64(blob).c_str());
      return oru::sOk;
    }
    std::vector<uint8_t> blob;
    if (!FromBase64(std::u16string_view(password->data(), password->size()), &blob) || blob.empty()) {
      return kMalformed;
    }
    win32::DATA_BLOB in{static_cast<win32::DWORD>(blob.size()), blob.data()};
    win32::DATA_BLOB out{0, nullptr};
    if (win32::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, win32::CRYPTPROTECT_UI_FORBIDDEN, &out) ==
        0) {
      return kMalformed;
    }
    std::vector<uint8_t> plain(out.pbData, out.pbData + out.cbData);
    volatile uint8_t* p = out.pbData;
    for (size_t i = 0; i < out.cbData; ++i) p[i] = 0;
    win32::LocalFree(out.pbData);
    std::u16string text;
    const bool ok = FromUtf16Bytes(plain, &text);
    Wipe(plain);
    if (!ok) return kMalformed;
    network::WipeText(*password);
    *password = oru::string16_t(text.c_str());
    Wipe(text);
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

oru::result_t PasswordCrypt::LegacyCryptoHelperCryptPassword(oru::string16_t* password, uint32_t mode) {
  if (password == nullptr || mode != network::crypt_mode::kDecrypt) return oru::eInvalidArgument;
  const std::u16string_view text(password->data(), password->size());
  const std::u16string_view prefix(kLegacyPrefix);
  if (text.substr(0, prefix.size()) != prefix) return Crypt(password, mode);
  try {
    std::vector<uint8_t> bytes;
    if (!FromBase64(text.substr(prefix.size()), &bytes)) return kMalformed;
    std::u16string plain;
    const bool ok = FromUtf16Bytes(bytes, &plain);
    Wipe(bytes);
    if (!ok) return kMalformed;
    network::WipeText(*password);
    *password = oru::string16_t(plain.c_str());
    Wipe(plain);
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

namespace {

network::NetworkAddressEntry AddressEntry(const win32::SOCKET_ADDRESS& address) {
  network::NetworkAddressEntry entry;
  if (address.lpSockaddr == nullptr) return entry;
  if (address.lpSockaddr->family == win32::AF_INET_VALUE) {
    uint32_t network_order = 0;
    std::memcpy(&network_order, address.lpSockaddr->data + 2, 4);
    const uint32_t host_order = ntohl(network_order);
    std::memcpy(entry.address.data(), &host_order, 4);
    entry.family = network::address_family::kIpv4;
  } else if (address.lpSockaddr->family == win32::AF_INET6_VALUE) {
    // Reversed, as the statistics records keep IPv6 addresses.
    for (size_t i = 0; i < 16; ++i) entry.address[i] = address.lpSockaddr->data[6 + 15 - i];
    entry.family = network::address_family::kIpv6;
  }
  return entry;
}

void AddressEntries(const win32::IP_ADAPTER_ADDRESS_ENTRY* first, oru::vector_t<network::NetworkAddressEntry>* out) {
  for (const auto* entry = first; entry != nullptr; entry = entry->Next) out->push_back(AddressEntry(entry->Address));
}

uint32_t AdapterType(win32::DWORD if_type) {
  if (if_type == win32::IF_TYPE_IEEE80211) return network::adapter_type::kWireless;
  if (if_type == win32::IF_TYPE_ETHERNET_CSMACD) return network::adapter_type::kEthernet;
  return network::adapter_type::kOther;
}

std::string RecordAdapterText(const network::WlanConnectionRecord& record) {
  const auto bytes =
      win32::text::GuidFieldBytes(record.adapterData1, record.adapterData2, record.adapterData3, record.adapterData4);
  return win32::text::GuidText(bytes.data(), win32::text::HexCase::kUpper, win32::text::GuidBraces::kBraced);
}

oru::string16_t Widened(const std::string& text) {
  oru::string16_t wide;
  for (const char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}

// The SSID the host's wireless connections report for the adapter; empty
// without one.
oru::string16_t ConnectedSsid(oru::IServiceLocator* locator, const std::string& adapter_name) {
  if (locator == nullptr) return {};
  network::IWlanConnections* raw = nullptr;
  if (locator->GetInterface(network::IWlanConnections::iid, 0, reinterpret_cast<void**>(&raw)) < 0 || raw == nullptr) {
    return {};
  }
  const oru::objptr_t<network::IWlanConnections> connections(raw);
  oru::vector_t<network::WlanConnectionRecord> records;
  if (connections->GetConnections(2, &records) < 0) return {};
  for (const network::WlanConnectionRecord& record : records) {
    if (RecordAdapterText(record) != adapter_name) continue;
    const size_t length = std::min<size_t>(record.ssidLength, sizeof(record.ssid));
    const std::string bytes(reinterpret_cast<const char*>(record.ssid), length);
    return Widened(bytes);
  }
  return {};
}

}  // namespace

oru::objptr_t<NetworkInfoProvider> NetworkInfoProvider::Create(oru::IServiceLocator* locator) {
  return oru::objptr_t<NetworkInfoProvider>(new NetworkInfoProvider(locator));
}

NetworkInfoProvider::NetworkInfoProvider(oru::IServiceLocator* locator) : m_locator(locator) {}

network::NetworkAdapterList NetworkInfoProvider::Adapters() const {
  network::NetworkAdapterList adapters;
  std::vector<uint8_t> block;
  win32::ULONG size = 0;
  win32::ULONG rc = win32::ERROR_BUFFER_OVERFLOW;
  constexpr win32::ULONG kFlags = win32::GAA_FLAG_SKIP_ANYCAST | win32::GAA_FLAG_SKIP_MULTICAST |
                                  win32::GAA_FLAG_INCLUDE_PREFIX | win32::GAA_FLAG_INCLUDE_GATEWAYS;
  for (int attempt = 0; attempt < 4 && rc == win32::ERROR_BUFFER_OVERFLOW; ++attempt) {
    block.assign(size + sizeof(std::max_align_t), 0);
    rc = win32::GetAdaptersAddresses(win32::AF_UNSPEC_VALUE, kFlags, nullptr,
                                     size == 0 ? nullptr : reinterpret_cast<win32::IP_ADAPTER_ADDRESSES*>(block.data()),
                                     &size);
  }
  if (rc != 0) return adapters;
  for (const auto* entry = reinterpret_cast<const win32::IP_ADAPTER_ADDRESSES*>(block.data()); entry != nullptr;
       entry = entry->Next) {
    network::NetworkAdapterInfo adapter;
    const std::string name = entry->AdapterName != nullptr ? entry->AdapterName : "";
    adapter.name = Widened(name);
    adapter.type = AdapterType(entry->IfType);
    for (win32::DWORD i = 0; i < entry->PhysicalAddressLength; ++i) {
      adapter.physicalAddress.push_back(entry->PhysicalAddress[i]);
    }
    network::NetworkConnectionInfo connection;
    connection.name = adapter.type == network::adapter_type::kWireless ? ConnectedSsid(m_locator, name) : adapter.name;
    for (const auto* unicast = entry->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      network::NetworkDefaultAddress local;
      local.address = AddressEntry(unicast->Address);
      connection.defaultAddresses.push_back(local);
    }
    AddressEntries(entry->FirstDnsServerAddress, &connection.dnsServers);
    AddressEntries(entry->FirstGatewayAddress, &connection.gateways);
    if (entry->Dhcpv4Server.lpSockaddr != nullptr) connection.dhcpServers.push_back(AddressEntry(entry->Dhcpv4Server));
    if (entry->Dhcpv6Server.lpSockaddr != nullptr) connection.dhcpServers.push_back(AddressEntry(entry->Dhcpv6Server));
    // A wireless adapter without an association has no connection to name.
    const bool associated = adapter.type != network::adapter_type::kWireless || !connection.name.empty();
    if (associated && !connection.defaultAddresses.empty()) connection.state = network::connection_state::kConnected;
    if (associated) adapter.connections.push_back(std::move(connection));
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

NetworkInfoProvider::~NetworkInfoProvider() {
  if (m_advised) win32::Unadvise(m_manager, m_cookie);
  if (m_manager != nullptr) win32::ReleaseNetworkListManager(m_manager);
}

oru::result_t NetworkInfoProvider::Subscribe(oru::IObject* sink) {
  const oru::result_t rc = m_sinks.Subscribe(sink);
  if (rc < 0) return rc;
  std::lock_guard lock(m_mutex);
  ++m_subscribers;
  if (!m_advised) {
    // Connectivity follows every address and route change of the machine.
    if (m_manager == nullptr && win32::CreateNetworkListManager(win32::CLSCTX_ALL, &m_manager) < 0) return oru::sOk;
    m_advised = win32::Advise(m_manager, this, &m_cookie) >= 0;
  }
  return oru::sOk;
}

oru::result_t NetworkInfoProvider::Unsubscribe(oru::IObject* sink) {
  const oru::result_t rc = m_sinks.Unsubscribe(sink);
  if (rc < 0) return rc;
  std::lock_guard lock(m_mutex);
  if (m_subscribers > 0 && --m_subscribers == 0 && m_advised) {
    win32::Unadvise(m_manager, m_cookie);
    m_advised = false;
  }
  return oru::sOk;
}

win32::HRESULT NetworkInfoProvider::ConnectivityChanged(win32::DWORD) {
  const network::NetworkAdapterList adapters = Adapters();
  const auto snapshot = m_sinks.TakeSnapshot();
  for (oru::IObject* sink : snapshot) {
    static_cast<network::INetworkInfoProviderEvents*>(sink)->OnConfigurationChanged(&adapters);
  }
  return 0;
}

oru::objptr_t<NetworkProfileEvents> NetworkProfileEvents::Create() {
  return oru::objptr_t<NetworkProfileEvents>(new NetworkProfileEvents());
}

void NetworkProfileEvents::Fire(const network::NetworkProfileInfo& profile) {
  for (oru::IObject* sink : sinks().TakeSnapshot()) {
    static_cast<network::INetworkProfileEvents*>(sink)->OnNetworkProfileChanged(&profile);
  }
}

oru::objptr_t<HeldNetworkService> HeldNetworkService::Create() {
  return oru::objptr_t<HeldNetworkService>(new HeldNetworkService());
}

oru::result_t RegisterNetworkHostServices(ServiceLocator& locator, oru::objptr_t<NetworkProfileEvents>* profiles) {
  const auto resolver = HostResolver::Create();
  if (const oru::result_t rc = locator.Register(network::IHostResolver::iid, resolver.get()); rc < 0) return rc;
  const auto tokens = TokenProvider::Create();
  if (const oru::result_t rc = locator.Register(network::ITokenProvider::iid, tokens.get()); rc < 0) return rc;
  const auto crypt = PasswordCrypt::Create();
  if (const oru::result_t rc = locator.Register(network::IPasswordCrypt::iid, crypt.get()); rc < 0) return rc;
  const auto info = NetworkInfoProvider::Create(&locator);
  if (const oru::result_t rc = locator.Register(network::INetworkInfoProviderEventsSubscription::iid, info.get());
      rc < 0) {
    return rc;
  }
  const auto profile_events = NetworkProfileEvents::Create();
  if (const oru::result_t rc = locator.Register(network::INetworkProfileEventsSubscription::iid, profile_events.get());
      rc < 0) {
    return rc;
  }
  if (profiles != nullptr) *profiles = profile_events;
  const auto held = HeldNetworkService::Create();
  return locator.Register(network::IHeldNetworkService::iid, held.get());
}

}  // namespace oru_host
