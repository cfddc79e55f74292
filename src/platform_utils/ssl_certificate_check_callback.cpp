#include "platform_utils/ssl_certificate_check_callback.h"

#include <span>

#include "core/public/certificate_checker.h"
#include "platform_utils/certificate_trust.h"
#include "platform_utils/raw_certificate_data.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"

namespace platform_util {
namespace {

constexpr uint32_t kLineGetChecker = 95;
constexpr uint32_t kLineCheck = 97;

}  // namespace

oru::result_t SslCertificateCheckCallback::CheckCertificate(uint32_t, const char16_t* url, uint32_t url_length,
                                                            const EncodedCertificateChain* chain, bool* trusted) {
  oru::ITracer* log = tracer();
  try {
    ORU_TRACE(log, 700, << "Checking SSL certificate for url " << oru::string16_t(url, url_length));
    const EncodedCertificateChain none{nullptr, nullptr};
    const EncodedCertificateChain& certificates = chain != nullptr ? *chain : none;
    const CloudVerdict cloud = AskCertificateChecker(url, url_length, certificates);
    *trusted = cloud.trusted;
    if (cloud.certain) return 0;
    ORU_TRACE(log, 700, << "DNX certificate check result is not certain");
    *trusted = details::windows::IsCertificateTrustedByWindowsStorage(
        log, url, url_length,
        std::span<const EncodedCertificate>(certificates.begin, static_cast<size_t>(certificates.end - certificates.begin)));
    return 0;
  } catch (...) {
    if (trusted != nullptr) *trusted = false;
    return oru::ManageException(log, nullptr);
  }
}

SslCertificateCheckCallback::CloudVerdict SslCertificateCheckCallback::AskCertificateChecker(
    const char16_t* url, uint32_t url_length, const EncodedCertificateChain& chain) {
  ICertificateChecker* raw = nullptr;
  const oru::result_t got = oru::GetInterface<ICertificateChecker>(services().locator(), &raw);
  if (got < 0) throw oru::CheckResultFailedException(kHttpClientFactorySource, kLineGetChecker, got);
  const oru::objptr_t<ICertificateChecker> checker(raw);

  RawCertificateData data(tracer(), url, url_length, chain);
  CertificateCheckResult result;
  const oru::result_t rc = checker->CheckCertificate2(&data, &result);
  if (rc < 0) throw oru::CheckResultFailedException(kHttpClientFactorySource, kLineCheck, rc);
  const bool trusted = result.verdict.status == kCertificateTrusted;
  ORU_TRACE(tracer(), 700, << "DNX certificate check result: " << (trusted ? "trusted" : "not trusted"));
  return CloudVerdict{trusted, result.verdict.definitive != 0};
}

}  // namespace platform_util
