/*
 * Decides whether the local machine trusts a server's certificate for a URL's host, and computes a
 * certificate's SHA-1 hash. The trust path decodes the first certificate, puts the others into a
 * temporary memory store, takes the host from the URL and has the chain built and judged, a second
 * time from cached data when revocation servers are offline. Two answers must be read together:
 * the return value tells that the checks ran through, the status what the policy found. Guards
 * free the Windows objects on each way out, exceptions included.
 */
#include "platform_utils/certificate_trust.h"

#include <cstring>

#include "platform_utils/url.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/system/last_error.h"

namespace platform_util {
namespace {

constexpr const char* kGetAndVerifyName = "platform_util::details::windows::GetAndVerifyCertificateChain";
constexpr const char* kTrustedByStorageName = "platform_util::details::windows::IsCertificateTrustedByWindowsStorage";
constexpr const char* kServerAuthentication = "1.3.6.1.5.5.7.3.1";
constexpr const char* kEllipticCurveKey = "1.2.840.10045.2.1";
// These three are reported as the line in the exceptions below, next to kCertificateTrustSource.
// They are fixed values and do not follow the lines of this file.
constexpr uint32_t kLineCreateContext = 154;
constexpr uint32_t kLineOpenStore = 157;
constexpr uint32_t kLineAddCertificate = 163;
constexpr uint32_t kSha1Size = 20;

struct ChainGuard {
  win32::PCCERT_CHAIN_CONTEXT chain = nullptr;
  ~ChainGuard() { win32::CertFreeCertificateChain(chain); }
};

struct ContextGuard {
  win32::PCCERT_CONTEXT context = nullptr;
  ~ContextGuard() { win32::CertFreeCertificateContext(context); }
};

// Closing with flags 0 does not force the store's memory away: certificate contexts still held
// from it stay valid until they are freed.
struct StoreGuard {
  win32::HCERTSTORE store = nullptr;
  ~StoreGuard() { win32::CertCloseStore(store, 0); }
};

// A subject under an elliptic-curve issuer key must verify with that key;
// any other key passes unchecked.
bool CheckEccIssuerSignature(win32::PCCERT_CONTEXT subject, win32::PCCERT_CONTEXT issuer) {
  const char* algorithm = issuer->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
  if (algorithm == nullptr || std::strcmp(algorithm, kEllipticCurveKey) != 0) return true;
  // With the issuer passed as a certificate, the public key and its parameters are taken from that
  // very certificate.
  return win32::CryptVerifyCertificateSignatureEx(0, win32::X509_ASN_ENCODING, win32::CRYPT_VERIFYCERTSIGN_SUBJECT_CERT,
                                                  const_cast<win32::CERT_CONTEXT*>(subject),
                                                  win32::CRYPT_VERIFYCERTSIGN_ISSUER_CERT,
                                                  const_cast<win32::CERT_CONTEXT*>(issuer), 0, nullptr) != 0;
}

// The first simple chain, pair by pair from the end-entity up; the root is
// checked against nothing.
bool AdditionalCertificateChainCheck(win32::PCCERT_CHAIN_CONTEXT chain) {
  // A chain without elements fails the check, which also keeps the accesses to the first chain
  // below within bounds.
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return false;
  const win32::CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
  // Three elements give the pairs (0, 1) and (1, 2). A single element gives no pair, so the check
  // passes; the comparison is written as i + 1 so that nothing is subtracted from an unsigned
  // count.
  for (win32::DWORD i = 0; i + 1 < simple.cElement; ++i) {
    if (!CheckEccIssuerSignature(simple.rgpElement[i]->pCertContext, simple.rgpElement[i + 1]->pCertContext)) {
      return false;
    }
  }
  return true;
}

// The policy call needs cbSize filled in. Each attempt starts from a new status, so an error from
// the first cannot be read as the outcome of the second.
win32::CERT_CHAIN_POLICY_STATUS FreshStatus() {
  win32::CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  return status;
}

}  // namespace

oru::result_t CalculateCertificateHash(const EncodedCertificate& certificate, uint8_t (&hash)[20]) noexcept {
  // Goes in as the room in `hash` and comes back as the bytes written; a SHA-1 hash fills all 20.
  win32::DWORD size = kSha1Size;
  const size_t length = static_cast<size_t>(certificate.end - certificate.begin);
  if (!win32::CryptHashCertificate(0, win32::CALG_SHA1, 1, certificate.begin, static_cast<win32::DWORD>(length), hash,
                                   &size)) {
    return oru::windows::ResultFromWin32Error(win32::GetLastError());
  }
  return 0;
}

namespace details::windows {

win32::BOOL GetAndVerifyCertificateChain(oru::ITracer* tracer, win32::PCCERT_CONTEXT certificate,
                                         win32::HCERTSTORE store, const char16_t* server_name, win32::DWORD flags,
                                         win32::CERT_CHAIN_POLICY_STATUS* status) noexcept {
  ORU_TRACE(tracer, 700, << kGetAndVerifyName << " begin");
  const char* usages[] = {kServerAuthentication};
  win32::CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  // With a single identifier in the list, this asks for a chain that is valid for server
  // authentication.
  para.RequestedUsage.dwType = win32::USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;

  ORU_TRACE(tracer, 700, << "CertGetCertificateChain begin");
  // Declared ahead of the build so that each return below frees the chain.
  ChainGuard chain;
  if (!win32::CertGetCertificateChain(win32::HCCE_LOCAL_MACHINE, certificate, nullptr, store, &para, flags, nullptr,
                                      &chain.chain)) {
    // Read before tracing, so that nothing in between can replace it.
    const win32::DWORD error = win32::GetLastError();
    ORU_TRACE(tracer, 500, << "CertGetCertificateChain failed. Last error - " << error);
    return win32::kFalse;
  }

  ORU_TRACE(tracer, 700, << "AdditionalCertificateChainCheck begin");
  if (!AdditionalCertificateChainCheck(chain.chain)) {
    ORU_TRACE(tracer, 700, << "Certificate untrusted by CVE-2020-0601 check");
    return win32::kFalse;
  }

  win32::SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = win32::AUTHTYPE_SERVER;
  // No flags here or in policy.dwFlags, so no kind of policy error is ignored, a mismatch with
  // `server_name` included.
  ssl.fdwChecks = 0;
  ssl.pwszServerName = server_name;
  win32::CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.dwFlags = 0;
  policy.pvExtraPolicyPara = &ssl;
  ORU_TRACE(tracer, 700, << "CertVerifyCertificateChainPolicy begin");
  const win32::BOOL result =
      win32::CertVerifyCertificateChainPolicy(win32::CERT_CHAIN_POLICY_SSL, chain.chain, &policy, status);
  ORU_TRACE(tracer, 700,
            << "CertVerifyCertificateChainPolicy result - " << result << ", error - "
            << oru::detail::HexValue32(status->dwError));
  // Nonzero only means that the policy could be evaluated. An expired certificate or a wrong host
  // name still returns nonzero, with the reason in status->dwError.
  return result;
}

bool IsCertificateTrustedByWindowsStorage(oru::ITracer* tracer, const char16_t* url, size_t length,
                                          std::span<const EncodedCertificate> chain) {
  ORU_TRACE(tracer, 700, << kTrustedByStorageName << " begin");
  // The handshake always delivers the server's certificate; nothing to trust
  // without one.
  if (chain.empty()) return false;

  ContextGuard context;
  context.context = win32::CertCreateCertificateContext(
      win32::X509_ASN_ENCODING, chain[0].begin, static_cast<win32::DWORD>(chain[0].end - chain[0].begin));
  if (context.context == nullptr) throw oru::CheckFailedException(kCertificateTrustSource, kLineCreateContext);

  StoreGuard store;
  store.store = win32::CertOpenStore(win32::CERT_STORE_PROV_MEMORY, 0, 0, win32::CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (store.store == nullptr) throw oru::CheckFailedException(kCertificateTrustSource, kLineOpenStore);
  // Starts at 1 because the end-entity certificate is already in `context`. The store only offers
  // candidates for building the chain; being in it does not make a certificate a trusted root.
  for (size_t i = 1; i < chain.size(); ++i) {
    if (!win32::CertAddEncodedCertificateToStore(store.store, win32::X509_ASN_ENCODING, chain[i].begin,
                                                 static_cast<win32::DWORD>(chain[i].end - chain[i].begin),
                                                 win32::CERT_STORE_ADD_ALWAYS, nullptr)) {
      const win32::DWORD error = win32::GetLastError();
      // A last error of 0 cannot be turned into a failing result code, so the exception without a
      // result is thrown instead.
      if (error == 0) throw oru::CheckFailedException(kCertificateTrustSource, kLineAddCertificate);
      throw oru::CheckResultFailedException(kCertificateTrustSource, kLineAddCertificate,
                                            oru::windows::ResultFromWin32Error(error));
    }
  }

  oru::network::UrlComponents<char16_t> parts;
  oru::network::ParseUrl(url, length, parts);
  // The host is only a range, so it is copied to get the terminated string that the policy call
  // needs. The copy must live through both attempts.
  const std::u16string server(parts.host.begin, parts.host.end);

  win32::CERT_CHAIN_POLICY_STATUS status = FreshStatus();
  win32::BOOL verified = GetAndVerifyCertificateChain(tracer, context.context, store.store, server.c_str(),
                                                      win32::CERT_CHAIN_REVOCATION_CHECK_CHAIN, &status);
  // Only an offline revocation answer earns a second attempt; a revoked certificate, for example,
  // is final. If the cache cannot settle it either, dwError stays nonzero and the answer is false.
  if (verified && status.dwError == win32::CRYPT_E_REVOCATION_OFFLINE) {
    ORU_TRACE(tracer, 500, << "Checking revocation through cache only");
    status = FreshStatus();
    verified = GetAndVerifyCertificateChain(tracer, context.context, store.store, server.c_str(),
                                            win32::CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY, &status);
  }
  ORU_TRACE(tracer, 700, << kTrustedByStorageName << " end");
  return verified && status.dwError == 0;
}

}  // namespace details::windows
}  // namespace platform_util
