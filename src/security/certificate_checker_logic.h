// CertificateCheckerLogic (class id 0xAF7DC867): judges the certificates of
// https servers. The cloud certificate service is asked by the certificate's
// id (host, address, port, SHA-1 hash) first and sent the raw chain only when
// it asks for it; trusted verdicts are kept per host, port and certificate
// for five minutes, older ones dropped whenever a verdict is stored. A chain
// is also judged locally, by the machine's trust store with revocation
// falling back to cached revocation data.
//
// The setting "SuppressCheckCertificate" = 1 trusts every server; it is
// honoured only in test builds (ZTR_TEST_FACADE) and ignored elsewhere.
//
// Threading: any thread. Each service class's reference is made once under
// its own lock; the cache has a lock of its own, never held while the
// service is asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/certificate_checker.h"
#include "runtime/basic_string.h"

namespace certificate_checker {

inline constexpr oru::clsid_t kCertificateCheckerLogicClassId = 0xAF7DC867;
// How long a trusted verdict stands in for the service (100-ns units).
inline constexpr uint64_t kTrustedVerdictLifetime = 3'000'000'000;

extern const product_platform::LogicRegistration kCertificateCheckerLogicRegistration;

// "[host:port]; id: [aa:bb:...]; ip: [address];"
oru::string8_t CertificateCheckInfoText(const CertificateCheckInfo& info);
// The verdict a service answer stands for.
CertificateVerdict MapServiceAnswer(const DnxCertificateAnswer& answer);

class CertificateCheckerLogic final
    : public product_platform::LogicImpl<product_platform::LogicBaseImpl, product_platform::Served<ICertificateChecker>,
                                         product_platform::Served<ICertificateRawChecker>,
                                         product_platform::Served<ICertificateChainValidator>> {
 public:
  explicit CertificateCheckerLogic(product_platform::LogicContext* context)
      : LogicImpl(context, "CertificateCheckerLogic") {}

  void AcquireDependencies() override {}

  // ICertificateChecker
  oru::result_t CheckCertificate(ICertificateDataProvider* provider, CertificateCheckResult* result) override;
  oru::result_t CheckCertificate2(ICertificateDataProvider* provider, CertificateCheckResult* result) override;
  // ICertificateRawChecker
  oru::result_t IsServiceReady() override;
  oru::result_t CheckRawCertificate(const CertificateChainBytes& chain, const char16_t* url, uint32_t* status) override;
  // ICertificateChainValidator
  oru::result_t ValidateCertificateChain(const char16_t* url, const void* reserved,
                                         const CertificateChainBytes& chain) override;

 private:
  // One service class's reference, made on first use and kept.
  struct ServiceSlot {
    explicit ServiceSlot(oru::clsid_t id) noexcept : clsid(id) {}
    const oru::clsid_t clsid;
    std::mutex lock;
    std::atomic<IDnxCertificateService*> service{nullptr};
  };
  struct CacheEntry {
    uint64_t stored = ~uint64_t{0};
    CertificateVerdict verdict{kCertificateUntrusted, 0, 0};
  };

  ~CertificateCheckerLogic() override;

  // The held service; throws oru::GetInterfaceException when the locator
  // has none (asked again next time).
  IDnxCertificateService* Service(ServiceSlot& slot);
  // The service, or null (traced) when there is none.
  IDnxCertificateService* ServiceOrNull(ServiceSlot& slot);
  oru::result_t Check(ICertificateDataProvider* provider, ServiceSlot& slot, CertificateCheckResult* result);
  bool IsCheckSuppressed();
  CertificateCheckInfo GetCheckInfo(ICertificateDataProvider* provider);
  CertificateVerdict CheckWithCache(ICertificateDataProvider* provider, IDnxCertificateService* service);
  CertificateVerdict TwoStepCheck(IDnxCertificateService* service, const CertificateCheckInfo& info,
                                  ICertificateDataProvider* provider);

  ServiceSlot m_service{kDnxCertificateServiceClassId};
  ServiceSlot m_service2{kDnxCertificateService2ClassId};
  std::mutex m_cache_lock;
  std::map<oru::string8_t, CacheEntry> m_cache;
  std::atomic<bool> m_suppress_ignored_traced{false};
};

}  // namespace certificate_checker
