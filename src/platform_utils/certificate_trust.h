// The local half of a server-certificate check: the chain rebuilt by the
// local machine's chain engine, signatures under elliptic-curve issuer keys
// verified again by hand (forged elliptic-curve roots, CVE-2020-0601), and
// the SSL server policy for the request's host; and the SHA-1 thumbprint of a
// certificate. No state; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "platform_utils/public/http_client.h"
#include "runtime/iobject.h"
#include "win32/security/certificates.h"

namespace platform_util {

inline constexpr const char* kCertificateTrustSource =
    "include/zad_platform/common/certificate_checker/is_certificate_trusted_locally";

// 0, or the hash call's Win32 error as a result code.
oru::result_t CalculateCertificateHash(const EncodedCertificate& certificate, uint8_t (&hash)[20]) noexcept;

namespace details::windows {

// True when the chain was built, passed the elliptic-curve check and the SSL
// policy could be run; whether the policy is satisfied is status->dwError
// (0), which the caller reads. `store` holds the intermediates (may be null);
// `flags` go to the chain build unchanged. Never throws.
win32::BOOL GetAndVerifyCertificateChain(oru::ITracer* tracer, win32::PCCERT_CONTEXT certificate,
                                         win32::HCERTSTORE store, const char16_t* server_name, win32::DWORD flags,
                                         win32::CERT_CHAIN_POLICY_STATUS* status) noexcept;

// Whether the local machine trusts `chain` (the server's certificate first)
// for the host of the URL [url, url + length). Revocation is checked over the
// chain; when the revocation servers are offline the cached revocation data
// decides. An empty chain is not trusted. Throws oru::CheckFailedException or
// oru::CheckResultFailedException when the certificates cannot be taken in,
// oru::network::UrlSyntaxError for a URL that does not parse.
bool IsCertificateTrustedByWindowsStorage(oru::ITracer* tracer, const char16_t* url, size_t length,
                                          std::span<const EncodedCertificate> chain);

}  // namespace details::windows
}  // namespace platform_util
