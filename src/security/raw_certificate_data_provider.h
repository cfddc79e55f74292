// The source of a certificate check made from an encoded chain and the
// server's https URL: the URL's host and port (443 when it names none), no
// address, a copy of the chain and the SHA-1 hash of the server's
// certificate. A framework object counted in the module object count; it
// answers ids 0 and 0x1C25F465. Fixed after construction; any thread.
#pragma once

#include <cstdint>

#include "core/public/certificate_checker.h"
#include "runtime/object_impl.h"

namespace certificate_checker {

inline constexpr const char* kRawCertificateDataProviderSource = "raw_certificate_data_provider";

class RawCertificateDataProvider final : public oru::ObjectImpl<ICertificateDataProvider> {
 public:
  // Throws oru::CheckFailedException (line 19) for a URL whose scheme is not
  // exactly "https", oru::network::UrlSyntaxError for one that does not
  // parse, std::invalid_argument or std::out_of_range for a port that is no
  // decimal number, and oru::CheckResultFailedException (line 33) when the
  // first certificate cannot be hashed (an empty chain included).
  RawCertificateDataProvider(const CertificateChainBytes& chain, const char16_t* url);

  oru::result_t GetTarget(CertificateCheckTarget* target) override;
  oru::result_t GetChain(CertificateChainBytes* chain) override;
  oru::result_t GetId(uint8_t* id) override;

 private:
  ~RawCertificateDataProvider() override = default;

  CertificateCheckTarget m_target;
  CertificateChainBytes m_chain;
  uint8_t m_id[20] = {};
};

}  // namespace certificate_checker
