// A server's certificate chain as the TLS handshake hands it to the module,
// with the URL of the request: the first line is the URL, then each
// certificate as a two-byte big-endian length and its DER bytes. The data
// of a cloud check (target, chain copy, thumbprint) and the local trust
// decision over OpenSSL, against the test site's root.
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "doubles/site_pki.h"
#include "fuzz/fuzz_target.h"
#include "platform_utils/certificate_trust.h"
#include "platform_utils/raw_certificate_data.h"
#include "platform_utils/url.h"
#include "runtime/exception.h"
#include "win32/security/certificates.h"

ZTR_FUZZ_TARGET(raw_certificate) {
  using namespace platform_util;
  static const std::vector<uint8_t> root = oru::test::GetSitePki().root.der;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  std::u16string url;
  for (char c : input.substr(0, newline)) url.push_back(static_cast<char16_t>(static_cast<uint8_t>(c)));
  std::vector<EncodedCertificate> chain;
  if (newline != std::string_view::npos) {
    const uint8_t* at = data + newline + 1;
    const uint8_t* const end = data + size;
    while (end - at >= 2) {
      const size_t length = std::min<size_t>(static_cast<size_t>(at[0] << 8 | at[1]), static_cast<size_t>(end - at - 2));
      chain.push_back(EncodedCertificate{at + 2, at + 2 + length});
      at += 2 + length;
    }
  }
  const EncodedCertificateChain view{chain.data(), chain.data() + chain.size()};

  try {
    RawCertificateData raw(nullptr, url.data(), url.size(), view);
    CertificateCheckTarget target;
    if (raw.GetTarget(&target) != 0) std::abort();
    CertificateChainBytes copy;
    if (raw.GetChain(&copy) != 0 || copy.size() != chain.size()) std::abort();
    uint8_t id[20] = {};
    const oru::result_t rc = raw.GetId(id);
    if (chain.empty() && rc == 0) std::abort();
  } catch (const oru::network::UrlSyntaxError&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }

  win32::SetChainEngineRoots({root});
  try {
    (void)details::windows::IsCertificateTrustedByWindowsStorage(nullptr, url.data(), url.size(), chain);
  } catch (const oru::Exception&) {
  } catch (const oru::network::UrlSyntaxError&) {
  }
  win32::UseHostTrustStoreForChains();
  return 0;
}
