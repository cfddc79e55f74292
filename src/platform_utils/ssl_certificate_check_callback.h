// The certificate check the module installs in a host HTTP client: for every
// https server the client connects to, the cloud verdict of the certificate
// checker (0x75C600BD) decides when it is certain; otherwise the local
// machine's trust does. Holds the allocator, tracer and locator of its
// creator for its whole life; no other state, so the client may call it for
// several connections at once. Counts in the module object count.
#pragma once

#include <cstdint>

#include "platform_utils/public/http_client.h"
#include "runtime/interface_helpers.h"

namespace platform_util {

class SslCertificateCheckCallback final : public oru::LocatorObjectImpl<ICertificateCheckCallback> {
 public:
  explicit SslCertificateCheckCallback(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {}

  // Never lets a failure reach the host: *trusted is false and the failure's
  // code is returned.
  oru::result_t CheckCertificate(uint32_t reserved, const char16_t* url, uint32_t url_length,
                                 const EncodedCertificateChain* chain, bool* trusted) override;

 private:
  struct CloudVerdict {
    bool trusted;
    bool certain;
  };
  CloudVerdict AskCertificateChecker(const char16_t* url, uint32_t url_length, const EncodedCertificateChain& chain);
};

}  // namespace platform_util
