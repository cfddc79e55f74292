// ipm::HttpsCertHandler: the host's in-product message component has the
// server certificate of each HTTPS connection judged by the product's
// certificate checker. Every check presents its own request (chain and
// target) to the checker, so checks the host runs at once cannot mix their
// data; the handler's own request interface shows the latest check.
//
// Thread-safe: the latest check's copy is kept under a lock.
#pragma once

#include <mutex>

#include "core/public/certificate_checker.h"
#include "ipm/public/https_certificate_handler.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace ipm {

// One check's data, as the certificate checker reads it.
class CertificateCheckRequest final : public oru::ObjectImpl<ICertificateDataProvider> {
 public:
  CertificateCheckRequest(oru::ITracer* tracer, CertificateChainBytes chain, CertificateCheckTarget target);

  oru::result_t GetTarget(CertificateCheckTarget* target) override;
  // A copy of the chain in the given order, replacing what *chain held.
  oru::result_t GetChain(CertificateChainBytes* chain) override;
  // The SHA-1 hash of the first certificate; 0x80000040 for an empty chain.
  oru::result_t GetId(uint8_t* id) override;

 private:
  ~CertificateCheckRequest() override = default;

  oru::objptr_t<oru::ITracer> m_tracer;
  const CertificateChainBytes m_chain;
  const CertificateCheckTarget m_target;
};

class HttpsCertHandler final : public oru::ObjectImpl<IHttpsCertificateHandler, ICertificateDataProvider> {
 public:
  // Throws when the locator has no tracer.
  explicit HttpsCertHandler(oru::IServiceLocator* locator);

  oru::result_t CheckServerCertificate(uint32_t reserved, const oru::string16_t& url,
                                       const ServerCertificateChain& chain, bool* trusted) override;

  // The latest check's request.
  oru::result_t GetTarget(CertificateCheckTarget* target) override;
  oru::result_t GetChain(CertificateChainBytes* chain) override;
  oru::result_t GetId(uint8_t* id) override;

 private:
  ~HttpsCertHandler() override = default;

  oru::objptr_t<CertificateCheckRequest> Latest();

  const oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  std::mutex m_lock;
  oru::objptr_t<CertificateCheckRequest> m_latest;  // under m_lock
};

}  // namespace ipm
