#include "ipm/https_cert_handler.h"

#include <string>
#include <utility>

#include "platform_utils/url.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/security/certificates.h"
#include "win32/security/crypt_hash.h"
#include "win32/system/last_error.h"

namespace ipm {

namespace {

constexpr const char* kSource = "ipm/https_cert_handler";
constexpr uint32_t kDefaultPort = 443;

oru::objptr_t<oru::ITracer> NamedTracer(oru::IServiceLocator* locator) {
  const oru::objptr_t<oru::ITracer> tracer = oru::GetInterfaceChecked<oru::ITracer>(locator);
  return oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(tracer.get(), "ipm::HttpsCertHandler"));
}

// The decimal port; anything but digits (or a number past 65535) throws.
uint32_t PortOf(std::u16string_view text) {
  if (text.empty() || text.size() > 5) throw oru::InvalidArgumentException(kSource, __LINE__);
  uint32_t port = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') throw oru::InvalidArgumentException(kSource, __LINE__);
    port = port * 10 + static_cast<uint32_t>(c - u'0');
  }
  if (port > 65535) throw oru::InvalidArgumentException(kSource, __LINE__);
  return port;
}

}  // namespace

// --- CertificateCheckRequest ---

CertificateCheckRequest::CertificateCheckRequest(oru::ITracer* tracer, CertificateChainBytes chain,
                                                 CertificateCheckTarget target)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)), m_chain(std::move(chain)), m_target(std::move(target)) {}

oru::result_t CertificateCheckRequest::GetTarget(CertificateCheckTarget* target) {
  if (target == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    *target = m_target;
    return 0;
  });
}

oru::result_t CertificateCheckRequest::GetChain(CertificateChainBytes* chain) {
  if (chain == nullptr) return oru::eInvalidArgument;
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    *chain = m_chain;
    return 0;
  });
}

oru::result_t CertificateCheckRequest::GetId(uint8_t* id) {
  if (id == nullptr) return oru::eInvalidArgument;
  if (m_chain.empty()) {
    oru::detail::TraceFailedResult(
        m_tracer.get(), oru::detail::CheckLocation{kSource, __LINE__, "!m_certificateChain.empty()", ""},
        oru::eUnexpected);
    return oru::eUnexpected;
  }
  const auto& first = m_chain[0];
  win32::DWORD size = 20;
  if (!win32::CryptHashCertificate(0, win32::CALG_SHA1, 0, first.empty() ? nullptr : &first[0],
                                   static_cast<win32::DWORD>(first.size()), id, &size)) {
    return oru::windows::ResultFromWin32Error(win32::GetLastError());
  }
  return 0;
}

// --- HttpsCertHandler ---

HttpsCertHandler::HttpsCertHandler(oru::IServiceLocator* locator)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)), m_tracer(NamedTracer(locator)) {
  m_latest = oru::objptr_t<CertificateCheckRequest>(
      new CertificateCheckRequest(m_tracer.get(), CertificateChainBytes(), CertificateCheckTarget()));
}

oru::result_t HttpsCertHandler::CheckServerCertificate(uint32_t, const oru::string16_t& url,
                                                       const ServerCertificateChain& chain, bool* trusted) {
  if (trusted == nullptr) return oru::eInvalidArgument;
  *trusted = false;
  return oru::CallAtBoundary(m_tracer.get(), nullptr, [&]() -> oru::result_t {
    CertificateChainBytes certificates;
    for (const ServerCertificateEntry& entry : chain) certificates.push_back(entry.encoded);
    oru::network::UrlComponents<char16_t> parts;
    oru::network::ParseUrl(url.c_str(), url.size(), parts);
    CertificateCheckTarget target;
    target.host = oru::text::Utf16ToMultiByte(oru::string16_t(std::u16string(parts.host.view()).c_str()));
    target.port = parts.port.empty() ? kDefaultPort : PortOf(parts.port.view());
    const oru::objptr_t<CertificateCheckRequest> request(
        new CertificateCheckRequest(m_tracer.get(), std::move(certificates), std::move(target)));
    {
      std::lock_guard lock(m_lock);
      m_latest = request;
    }
    const oru::objptr_t<ICertificateChecker> checker = oru::GetInterfaceChecked<ICertificateChecker>(m_locator.get());
    CertificateCheckResult result;
    oru::CheckResult(checker->CheckCertificate2(request.get(), &result), kSource, __LINE__);
    const bool verdict = result.verdict.status == kCertificateTrusted;
    ORU_TRACE(m_tracer.get(), 700,
              << "Certificate check result for url " << url << ": " << (verdict ? "trusted" : "not trusted"));
    *trusted = verdict;
    return 0;
  });
}

oru::objptr_t<CertificateCheckRequest> HttpsCertHandler::Latest() {
  std::lock_guard lock(m_lock);
  return m_latest;
}

oru::result_t HttpsCertHandler::GetTarget(CertificateCheckTarget* target) { return Latest()->GetTarget(target); }

oru::result_t HttpsCertHandler::GetChain(CertificateChainBytes* chain) { return Latest()->GetChain(chain); }

oru::result_t HttpsCertHandler::GetId(uint8_t* id) { return Latest()->GetId(id); }

}  // namespace ipm
