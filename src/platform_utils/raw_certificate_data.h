// What one cloud check of a server's chain is about, handed by pointer to the
// certificate checker for that one call: the host and port of the request
// and copies of the encoded chain. Lives on its caller's stack: it counts no
// references (AddRef and Release answer 0) and answers no QueryInterface.
// One caller at a time.
#pragma once

#include <cstdint>

#include "core/public/certificate_checker.h"
#include "platform_utils/public/http_client.h"
#include "runtime/iobject.h"

namespace platform_util {

inline constexpr const char* kHttpClientFactorySource = "zad_platform/src/common/platform_utils/http_client_factory";

class RawCertificateData final : public ICertificateDataProvider {
 public:
  // The host (as UTF-8) and port of the URL [url, url + length): 443 when it
  // names none, else its port text read as a signed decimal number as stoi
  // does (std::invalid_argument "invalid stoi argument" without digits,
  // std::out_of_range "stoi argument out of range" beyond 32 bits). Throws
  // oru::network::UrlSyntaxError for a URL that does not parse. `tracer`
  // (may be null) receives the trace of a refused hash.
  RawCertificateData(oru::ITracer* tracer, const char16_t* url, size_t length, const EncodedCertificateChain& chain);

  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  oru::result_t QueryInterface(oru::iid_t iid, void** out) override;

  // Copies; 0, or the code of a failed copy (0x80000072 when it has none).
  oru::result_t GetTarget(CertificateCheckTarget* target) override;
  oru::result_t GetChain(CertificateChainBytes* chain) override;
  // The SHA-1 thumbprint of the server's certificate; 0x80000040 with a
  // traced failed check for an empty chain.
  oru::result_t GetId(uint8_t* id) override;

  const CertificateCheckTarget& target() const noexcept { return m_target; }

 private:
  oru::ITracer* m_tracer;
  CertificateCheckTarget m_target;
  CertificateChainBytes m_chain;
};

}  // namespace platform_util
