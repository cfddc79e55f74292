#include "network/proxy_verifier.h"

#include <string_view>
#include <utility>

#include "platform_utils/path_helpers.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/module_loader.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/processes/library_loader.h"
#include "win32/processes/modules.h"
#include "win32/system/last_error.h"

namespace network {

namespace {

constexpr uint32_t kFactoryLine = 60;
constexpr uint32_t kLoadLine = 66;
constexpr uint32_t kModuleFactoryLine = 70;
constexpr uint32_t kClientLine = 90;
constexpr uint32_t kSetProxyLine = 96;
constexpr uint32_t kRequestLine = 101;
constexpr uint32_t kSecondSetProxyLine = 132;
constexpr uint32_t kSecondRequestLine = 136;
constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kTransferTimeoutMs = 20000;
constexpr uint16_t kProxyAuthenticationRequired = 407;
constexpr uint16_t kForbidden = 403;

// Anchors the lookup of the folder this module was loaded from.
void ModuleAnchor() {}

bool IsSuccess(uint16_t status) noexcept { return status >= 200 && status <= 299; }

uint32_t VerdictOf(uint16_t status) noexcept {
  if (IsSuccess(status)) return proxy_verdict::kAccepted;
  if (status == kForbidden) return proxy_verdict::kLocked;
  if (status == kProxyAuthenticationRequired) return proxy_verdict::kIncorrect;
  return proxy_verdict::kOther;
}

char UpperAscii(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// Throws for a character the multibyte encoding cannot hold.
oru::string8_t Narrow(const oru::string16_t& text) { return oru::text::Utf16ToMultiByte(text); }

}  // namespace

oru::objptr_t<ProxyVerifier> ProxyVerifier::Create(oru::IServiceLocator* locator) {
  return oru::objptr_t<ProxyVerifier>(new ProxyVerifier(locator));
}

ProxyVerifier::ProxyVerifier(oru::IServiceLocator* locator) : m_services(locator) {}

ProxyVerifier::~ProxyVerifier() {
  m_factory.reset();
  if (m_module != nullptr) ::win32::FreeLibrary(m_module);
}

oru::objptr_t<network_services::IHttpClientFactory> ProxyVerifier::Factory() {
  std::lock_guard lock(m_mutex);
  if (m_factory) return m_factory;
  void* raw = nullptr;
  const oru::result_t rc = m_services.locator()->GetInterface(
      network_services::IHttpClientFactory::iid, network_services::kHttpClientFactoryClassId, &raw);
  if (rc >= 0 && raw != nullptr) {
    m_factory.attach(static_cast<network_services::IHttpClientFactory*>(raw));
    return m_factory;
  }
  ORU_TRACE(m_services.tracer(), 700, << "ProxyVerifier\tTry to get HttpClientFactory manually");
  if (m_module == nullptr) {
    ::win32::HMODULE self = nullptr;
    if (!::win32::GetModuleHandleExFromAddressW(::win32::GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    ::win32::GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                reinterpret_cast<const void*>(&ModuleAnchor), &self)) {
      throw oru::CheckResultFailedException(kProxyVerifierSource, kLoadLine, oru::windows::ResultFromLastError());
    }
    oru::string16_t path;
    oru::CheckResult(oru::win32::GetModuleFolder(self, path), kProxyVerifierSource, kLoadLine);
    path += u"/instrumental_services";
    m_module = ::win32::LoadLibraryW(path.c_str());
    if (m_module == nullptr) {
      throw oru::CheckResultFailedException(kProxyVerifierSource, kLoadLine,
                                            oru::windows::ResultFromWin32Error(::win32::GetLastError()));
    }
  }
  void* made = nullptr;
  oru::CheckResult(oru::ModuleLoader::CallGetObjectFactory(m_module, m_services.locator(),
                                                           network_services::IHttpClientFactory::iid,
                                                           network_services::kHttpClientFactoryClassId, &made),
                   kProxyVerifierSource, kModuleFactoryLine);
  oru::Check(made != nullptr, kProxyVerifierSource, kModuleFactoryLine);
  m_factory.attach(static_cast<network_services::IHttpClientFactory*>(made));
  return m_factory;
}

oru::result_t ProxyVerifier::Verify(const oru::string16_t& host, uint16_t port, const oru::string16_t& userName,
                                    const oru::string16_t& password, uint32_t* verdict) {
  const oru::objptr_t<network_services::IHttpClientFactory> factory = Factory();
  oru::Check(static_cast<bool>(factory), kProxyVerifierSource, kFactoryLine);
  oru::objptr_t<network_services::IProxyHttpClient> client;
  oru::CheckResult(factory->CreateClient(client.put()), kProxyVerifierSource, kClientLine);
  oru::Check(static_cast<bool>(client), kProxyVerifierSource, kClientLine);

  network_services::HttpProxySettings proxy;
  proxy.address = Narrow(host);
  proxy.port = port;
  oru::CheckResult(client->SetProxy(proxy), kProxyVerifierSource, kSetProxyLine);

  HttpRequestOptions options;
  options.firstTimeout = kConnectTimeoutMs;
  options.secondTimeout = kTransferTimeoutMs;
  HttpResponse first;
  oru::IObject* unused = nullptr;
  oru::CheckResult(client->Request(kProxyVerifierTestUrl, options, &unused, 0, 0, &first), kProxyVerifierSource,
                   kRequestLine);
  if (unused != nullptr) unused->Release();
  const uint16_t status = first.statusCode;
  if (status != kProxyAuthenticationRequired) {
    *verdict = VerdictOf(status);
    return oru::sOk;
  }

  bool ntlm = false;
  bool basic = false;
  for (const HttpHeader& header : first.headers) {
    if (!EqualsIgnoringAsciiCase(header.name.view(), "PROXY-AUTHENTICATE")) continue;
    oru::string8_t value = header.value;
    for (char& c : value) c = UpperAscii(c);
    ntlm = ntlm || value.view().find("NTLM") != std::string_view::npos;
    basic = basic || value.view().find("BASIC") != std::string_view::npos;
  }
  if (!ntlm && !basic) {
    ORU_TRACE(m_services.tracer(), 700, << "ProxyVerifier\tUnknown proxy autherization algorithm");
    *verdict = proxy_verdict::kOther;
    return oru::sOk;
  }
  if (ntlm) {
    network_services::NtlmCredentials credentials;
    credentials.userName = userName;
    credentials.password = password;
    proxy.credentials.clone_from(credentials, m_services.allocator());
  } else {
    network_services::BasicCredentials credentials;
    credentials.userName = Narrow(userName);
    credentials.password = Narrow(password);
    proxy.credentials.clone_from(credentials, m_services.allocator());
  }
  oru::CheckResult(client->SetProxy(proxy), kProxyVerifierSource, kSecondSetProxyLine);
  HttpResponse second;
  unused = nullptr;
  oru::CheckResult(client->Request(kProxyVerifierTestUrl, options, &unused, 0, 0, &second), kProxyVerifierSource,
                   kSecondRequestLine);
  if (unused != nullptr) unused->Release();
  *verdict = VerdictOf(second.statusCode);
  return oru::sOk;
}

}  // namespace network
