/*
 * Sends an HTTP request through a configured proxy with libcurl and hands back the status and the
 * headers. The factory makes the clients; SetProxy stores the address, port and credentials in a
 * client, and the later Request calls read them, so it has to come first. Request looks up the
 * proxy's name, gives libcurl the result, runs the transfer and turns the CURLcode into a host
 * result. The credentials stay in the client between requests and are overwritten when the proxy
 * changes or the client is destroyed.
 */
#include "oru_host/network/proxy_http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "oru_host/network/http_client.h"
#include "runtime/result.h"
#include "runtime/text_utils.h"
#include "win32/network/winsock.h"

namespace oru_host {

namespace {

void EnsureCurl() {
  // A function-local static is initialised once even when several threads arrive together, so
  // curl_global_init does not run twice. Its outcome is not reported here.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

void Wipe(std::string& text) noexcept {
  // clear() alone would only reset the length and leave the old characters in the buffer, so they
  // are overwritten first.
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

std::string Utf8(const oru::string16_t& text) {
  oru::string8_t converted = text_utils::Utf16ToUtf8(text);
  std::string out(converted.c_str(), converted.size());
  // The intermediate copy may hold a password, so it is zeroed before it is released. The returned
  // string is the caller's to wipe.
  std::fill(converted.begin(), converted.end(), '\0');
  return out;
}

// libcurl takes a return value other than the full byte count as a write error and aborts, so the
// dropped bytes are reported as consumed.
size_t DropBody(char*, size_t size, size_t count, void*) { return size * count; }

// Keeps the headers of the last response: a status line starts a new list.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const std::string_view line(data, size * count);
  // An NTLM exchange brings several responses, such as a 407 before the final answer. Clearing at
  // each status line keeps their headers from mixing.
  if (line.rfind("HTTP/", 0) == 0) {
    response->headers.clear();
    return size * count;
  }
  const size_t colon = line.find(':');
  // Lines without a colon, such as the blank line that ends the headers, are skipped but still
  // counted as consumed.
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  // The view points into libcurl's buffer, which has no terminating null; the copies supply one
  // for c_str().
  const std::string name(line.substr(0, colon));
  const std::string text(value);
  response->headers.push_back(HttpHeader{oru::string8_t(name.c_str()), oru::string8_t(text.c_str())});
  return size * count;
}

// An HTTP error status is no transfer error: a 407 or 500 arrives as CURLE_OK and shows only in
// the response's statusCode.
oru::result_t ResultOfCode(CURLcode code) noexcept {
  switch (code) {
    case CURLE_OK:
      return oru::sOk;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return kHttpNameNotResolved;
    case CURLE_COULDNT_CONNECT:
      return kHttpCannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kHttpTimedOut;
    default:
      return kHttpTransferFailed;
  }
}

// libcurl's pre-resolved entry for the proxy ("host:port:address,..."),
// through the layer's resolver, so that libcurl starts no resolver thread of
// its own; empty for a numeric address, which libcurl takes as it is. False
// when the name does not resolve.
bool ResolveProxy(const std::string& host, uint32_t port, std::string* entry) {
  entry->clear();
  // An in6_addr has 16 bytes, enough for the 4 of an IPv4 address too; the parsed value itself is
  // not used.
  in6_addr numeric{};
  if (::inet_pton(AF_INET, host.c_str(), &numeric) == 1 || ::inet_pton(AF_INET6, host.c_str(), &numeric) == 1) {
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (win32::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  std::string addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET) {
      if (::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof(text)) ==
          nullptr) {
        continue;
      }
      if (!addresses.empty()) addresses.push_back(',');
      addresses.append(text);
    } else if (a->ai_family == AF_INET6) {
      if (::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof(text)) ==
          nullptr) {
        continue;
      }
      if (!addresses.empty()) addresses.push_back(',');
      addresses.push_back('[');
      addresses.append(text);
      addresses.push_back(']');
    }
  }
  win32::freeaddrinfo(found);
  if (addresses.empty()) return false;
  *entry = host + ":" + std::to_string(port) + ":" + addresses;
  return true;
}

}  // namespace

oru::objptr_t<ProxyHttpClientFactory> ProxyHttpClientFactory::Create() {
  return oru::objptr_t<ProxyHttpClientFactory>(new ProxyHttpClientFactory());
}

oru::result_t ProxyHttpClientFactory::CreateClient(network_services::IProxyHttpClient** client) {
  if (client == nullptr) return oru::eInvalidArgument;
  *client = new ProxyHttpClient();
  return oru::sOk;
}

ProxyHttpClient::~ProxyHttpClient() { WipeCredentials(); }

void ProxyHttpClient::WipeCredentials() noexcept {
  Wipe(m_user);
  Wipe(m_password);
  m_scheme = Scheme::kNone;
}

oru::result_t ProxyHttpClient::SetProxy(const network_services::HttpProxySettings& settings) {
  const oru::anydescrptr_holder_t<>& held = settings.credentials;
  // The type is checked before any member is assigned, so a refused call keeps the former proxy
  // and its credentials.
  if (!held.empty() && held.get<network_services::NtlmCredentials>() == nullptr &&
      held.get<network_services::BasicCredentials>() == nullptr) {
    return oru::eInvalidArgument;
  }
  m_address.assign(settings.address.c_str(), settings.address.size());
  m_port = settings.port;
  // Settings without credentials leave the scheme at kNone from here, so the former proxy's user
  // and password are not sent to the new one.
  WipeCredentials();
  if (const auto* ntlm = held.get<network_services::NtlmCredentials>()) {
    m_scheme = Scheme::kNtlm;
    m_user = Utf8(ntlm->userName);
    m_password = Utf8(ntlm->password);
  } else if (const auto* basic = held.get<network_services::BasicCredentials>()) {
    m_scheme = Scheme::kBasic;
    m_user.assign(basic->userName.c_str(), basic->userName.size());
    m_password.assign(basic->password.c_str(), basic->password.size());
  }
  return oru::sOk;
}

oru::result_t ProxyHttpClient::Request(const char16_t* url, const HttpRequestOptions& options, oru::IObject**,
                                       uint32_t, uint32_t, HttpResponse* response) {
  if (url == nullptr || response == nullptr) return oru::eInvalidArgument;
  EnsureCurl();
  std::string resolved;
  // The lookup comes before the handle is created, so this return has nothing to release.
  if (!ResolveProxy(m_address, m_port, &resolved)) return kHttpNameNotResolved;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return oru::eOutOfMemory;
  curl_slist* resolve = resolved.empty() ? nullptr : curl_slist_append(nullptr, resolved.c_str());
  const std::string target = Utf8(oru::string16_t(url));
  bool ok = true;
  // After the first option that fails, ok stays false, the remaining options are skipped and the
  // transfer is not started. Numbers are passed as long because curl_easy_setopt is variadic and
  // reads that type. A secondTimeout of 0 means no total limit to libcurl; the low-speed pair then
  // still ends a transfer that stays below 1 byte per second for 60 seconds.
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
  set(CURLOPT_URL, target.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PROXY, m_address.c_str());
  set(CURLOPT_PROXYPORT, static_cast<long>(m_port));
  set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  if (resolve != nullptr) set(CURLOPT_RESOLVE, resolve);
  if (m_scheme != Scheme::kNone) {
    set(CURLOPT_PROXYAUTH, m_scheme == Scheme::kNtlm ? CURLAUTH_NTLM : CURLAUTH_BASIC);
    set(CURLOPT_PROXYUSERNAME, m_user.c_str());
    set(CURLOPT_PROXYPASSWORD, m_password.c_str());
  }
  // A caller that gives no limit still gets one: a proxy that accepts and
  // answers nothing must not hold the request for ever.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.firstTimeout != 0 ? options.firstTimeout : 30'000));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.secondTimeout));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, 60L);
  set(CURLOPT_WRITEFUNCTION, &DropBody);
  set(CURLOPT_HEADERFUNCTION, &CollectHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(response));
  // This value is returned unchanged when an option could not be set.
  oru::result_t result = oru::eUnexpected;
  if (ok) {
    result = ResultOfCode(curl_easy_perform(easy));
    long status = 0;
    if (result == oru::sOk && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
      response->statusCode = static_cast<uint16_t>(status);
    }
  }
  // libcurl does not copy the CURLOPT_RESOLVE list, so the list must outlive the handle and is
  // freed after it.
  curl_easy_cleanup(easy);
  curl_slist_free_all(resolve);
  return result;
}

oru::result_t RegisterProxyHttpClientFactory(ServiceLocator& locator) {
  const oru::objptr_t<ProxyHttpClientFactory> factory = ProxyHttpClientFactory::Create();
  return locator.Register(network_services::IHttpClientFactory::iid, factory.get());
}

}  // namespace oru_host
