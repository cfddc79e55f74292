#include "security/certificate_checker_logic.h"

#include <iterator>
#include <span>
#include <vector>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "platform_utils/certificate_trust.h"
#include "platform_utils/certificate_verdict_text.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "security/raw_certificate_data_provider.h"
#include "win32/system/clock.h"
#include "win32/system/hex_text.h"

namespace certificate_checker {

namespace {

constexpr const char* kSource = "certificate_checker_logic";
constexpr int32_t kLineNoService = 440;
constexpr uint32_t kLineGetId = 430;
constexpr uint32_t kLineGetTarget = 431;
constexpr const char* kSuppressVariable = "SuppressCheckCertificate";

constexpr CertificateVerdict kServiceUnavailable{kCertificateUntrusted, kCertificateReasonServiceUnavailable, 0};

uint64_t Now() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

oru::string8_t IdText(const uint8_t (&id)[20]) {
  oru::string8_t text;
  for (size_t i = 0; i < sizeof(id); ++i) {
    if (i != 0) text.push_back(':');
    ::win32::text::AppendHexByte(text, id[i], ::win32::text::HexCase::kLower);
  }
  return text;
}

oru::string8_t Decimal(uint32_t value) {
  char digits[12];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  oru::string8_t text;
  while (n != 0) text.push_back(digits[--n]);
  return text;
}

oru::string8_t CacheKey(const CertificateCheckInfo& info) {
  oru::string8_t key = info.target.host;
  key += ":";
  key += Decimal(info.target.port);
  key += ":";
  key += IdText(info.id);
  return key;
}

uint32_t ReasonOfCode(uint32_t code) {
  switch (code) {
    case 1:
    case 9:
    case 11:
    case 12:
      return kCertificateReasonInvalidChain;
    case 2:
    case 10:
      return kCertificateReasonInvalidStructure;
    case 3:
    case 4:
      return kCertificateReasonInvalidTime;
    case 5:
    case 13:
    case 14:
      return kCertificateReasonFake;
    case 6:
    case 7:
      return kCertificateReasonRevoked;
    case 8:
      return kCertificateReasonDomainNotMatch;
    default:
      return kCertificateReasonUnspecified;
  }
}

oru::string16_t VerdictText(const CertificateVerdict& verdict) {
  return file_utils::CertificateVerdictText({verdict.status, verdict.reason});
}

}  // namespace

constinit const product_platform::LogicRegistration kCertificateCheckerLogicRegistration =
    product_platform::DeclareLogic<CertificateCheckerLogic>({.clsid = kCertificateCheckerLogicClassId});

oru::string8_t CertificateCheckInfoText(const CertificateCheckInfo& info) {
  oru::string8_t text = "[";
  text += info.target.host;
  text += ":";
  text += Decimal(info.target.port);
  text += "]; id: [";
  text += IdText(info.id);
  text += "]; ip: [";
  text += info.target.address;
  text += "];";
  return text;
}

CertificateVerdict MapServiceAnswer(const DnxCertificateAnswer& answer) {
  const uint32_t reason = ReasonOfCode(answer.code);
  switch (answer.status) {
    case 0:
      return {kCertificateTrusted, reason, 1};
    case 1:
      return {kCertificateUntrusted, reason, 1};
    case 2:
      if (answer.code == 13 || answer.code == 14) return {kCertificateTrusted, reason, 0};
      return {kCertificateUntrusted, reason, 0};
    default:
      return {kCertificateUntrusted, reason, 0};
  }
}

CertificateCheckerLogic::~CertificateCheckerLogic() {
  for (ServiceSlot* slot : {&m_service, &m_service2}) {
    if (IDnxCertificateService* held = slot->service.exchange(nullptr)) held->Release();
  }
}

IDnxCertificateService* CertificateCheckerLogic::Service(ServiceSlot& slot) {
  if (IDnxCertificateService* held = slot.service.load(std::memory_order_acquire)) return held;
  std::lock_guard lock(slot.lock);
  if (IDnxCertificateService* held = slot.service.load(std::memory_order_acquire)) return held;
  void* raw = nullptr;
  const oru::result_t rc = locator()->GetInterface(IDnxCertificateService::iid, slot.clsid, &raw);
  if (rc < 0 || raw == nullptr) {
    throw oru::GetInterfaceException(IDnxCertificateService::iid, oru::kObjClientSource, oru::kObjClientLine,
                                     rc < 0 ? rc : oru::eUnexpected);
  }
  auto* made = static_cast<IDnxCertificateService*>(raw);
  if (IDnxCertificateService* before = slot.service.exchange(made, std::memory_order_acq_rel)) before->Release();
  return made;
}

IDnxCertificateService* CertificateCheckerLogic::ServiceOrNull(ServiceSlot& slot) {
  try {
    return Service(slot);
  } catch (...) {
    static_cast<void>(ManageCurrentException("Certificate service: "));
    return nullptr;
  }
}

bool CertificateCheckerLogic::IsCheckSuppressed() {
  const bool asked = environment::GetVariableAsUIntByName(*this, kSuppressVariable, 0) == 1;
#ifdef ZTR_TEST_FACADE
  return asked;
#else
  // Trusting every server is for automatic tests only.
  if (asked && !m_suppress_ignored_traced.exchange(true)) {
    ORU_TRACE(tracer(), 500, << kSuppressVariable << " is ignored outside test builds");
  }
  return false;
#endif
}

oru::result_t CertificateCheckerLogic::CheckCertificate(ICertificateDataProvider* provider,
                                                        CertificateCheckResult* result) {
  return Check(provider, m_service, result);
}

oru::result_t CertificateCheckerLogic::CheckCertificate2(ICertificateDataProvider* provider,
                                                         CertificateCheckResult* result) {
  return Check(provider, m_service2, result);
}

oru::result_t CertificateCheckerLogic::Check(ICertificateDataProvider* provider, ServiceSlot& slot,
                                             CertificateCheckResult* result) {
  try {
    if (provider == nullptr || result == nullptr) return oru::eInvalidArgument;
    CertificateVerdict verdict{kCertificateTrusted, kCertificateReasonUnspecified, 1};
    if (!IsCheckSuppressed()) verdict = CheckWithCache(provider, ServiceOrNull(slot));
    result->info = GetCheckInfo(provider);
    result->verdict = verdict;
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

CertificateCheckInfo CertificateCheckerLogic::GetCheckInfo(ICertificateDataProvider* provider) {
  CertificateCheckInfo info;
  oru::result_t rc = provider->GetId(info.id);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, kLineGetId, rc);
  rc = provider->GetTarget(&info.target);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kSource, kLineGetTarget, rc);
  return info;
}

CertificateVerdict CertificateCheckerLogic::CheckWithCache(ICertificateDataProvider* provider,
                                                           IDnxCertificateService* service) {
  const CertificateCheckInfo info = GetCheckInfo(provider);
  if (service == nullptr) return kServiceUnavailable;
  if (const oru::result_t state = service->GetServiceState(); state != 0) {
    ORU_TRACE(tracer(), 700, << "Certificate service not available. result is " << oru::detail::HexValue32(state));
    return kServiceUnavailable;
  }
  ORU_TRACE(tracer(), 700, << "CheckCertificate: host [" << info.target.host << ":" << info.target.port << "]");
  const oru::string8_t key = CacheKey(info);
  const oru::string8_t info_text = CertificateCheckInfoText(info);
  {
    std::lock_guard lock(m_cache_lock);
    const auto found = m_cache.find(key);
    if (found != m_cache.end() && found->second.verdict.status == kCertificateTrusted) {
      const uint64_t now = Now();
      if (found->second.stored > now) found->second.stored = now;
      if (now - found->second.stored <= kTrustedVerdictLifetime) {
        const CertificateVerdict cached = found->second.verdict;
        ORU_TRACE(tracer(), 700, << "Certificate " << info_text << " cached verdict: " << VerdictText(cached));
        return cached;
      }
    }
  }
  const CertificateVerdict verdict = TwoStepCheck(service, info, provider);
  ORU_TRACE(tracer(), 700, << "Certificate " << info_text << " verdict: " << VerdictText(verdict));
  if (verdict.reason != kCertificateReasonServiceUnavailable) {
    std::lock_guard lock(m_cache_lock);
    const uint64_t now = Now();
    // Entries past their lifetime are never used again: dropped so that the
    // cache does not grow with every server ever checked.
    for (auto it = m_cache.begin(); it != m_cache.end();) {
      const bool expired = it->second.stored <= now && now - it->second.stored > kTrustedVerdictLifetime;
      it = expired ? m_cache.erase(it) : std::next(it);
    }
    m_cache[key] = CacheEntry{now, verdict};
  }
  return verdict;
}

CertificateVerdict CertificateCheckerLogic::TwoStepCheck(IDnxCertificateService* service,
                                                         const CertificateCheckInfo& info,
                                                         ICertificateDataProvider* provider) {
  ORU_TRACE(tracer(), 700, << "Starting general 2-steps certificate check for " << CertificateCheckInfoText(info));
  const auto port = static_cast<uint16_t>(info.target.port & 0xFFFF);
  DnxCertificateAnswer answer;
  oru::result_t rc = service->CheckById(info.target.host, info.target.address, port, info.id, &answer);
  ORU_TRACE(tracer(), 700, << "DNX CheckById() verdict: " << answer.status << ", code: " << answer.code
                           << ", rc = " << oru::detail::HexValue32(rc));
  if (oru::Failed(rc)) return kServiceUnavailable;
  if (!(answer.status == 2 && answer.code == 1)) return MapServiceAnswer(answer);
  CertificateChainBytes chain;
  rc = provider->GetChain(&chain);
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 700, << "Failed to get certificate chain, treat as service unavailable, rc = "
                             << oru::detail::HexValue32(rc));
    return kServiceUnavailable;
  }
  answer = DnxCertificateAnswer{};
  rc = service->CheckByRawData(info.target.host, info.target.address, port, chain, &answer);
  ORU_TRACE(tracer(), 700, << "DNX CheckByRawData() verdict: " << answer.status << ", code: " << answer.code
                           << ", rc = " << oru::detail::HexValue32(rc));
  if (oru::Failed(rc)) return kServiceUnavailable;
  return MapServiceAnswer(answer);
}

oru::result_t CertificateCheckerLogic::IsServiceReady() {
  try {
    IDnxCertificateService* service = nullptr;
    try {
      service = Service(m_service2);
    } catch (const oru::GetInterfaceException&) {
      service = nullptr;
    }
    if (service == nullptr) {
      const oru::detail::CheckLocation location{kSource, kLineNoService, "checker != nullptr", "bool"};
      ORU_TRACE(tracer(), 300, << location << "result = false");
      return oru::sFalse;
    }
    if (service->GetServiceState() != 0) {
      ORU_TRACE(tracer(), 300, << "Dnx not ready yet");
      return oru::sFalse;
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t CertificateCheckerLogic::CheckRawCertificate(const CertificateChainBytes& chain, const char16_t* url,
                                                           uint32_t* status) {
  try {
    if (status == nullptr) return oru::eInvalidArgument;
    const oru::objptr_t<RawCertificateDataProvider> provider(new RawCertificateDataProvider(chain, url));
    *status = CheckWithCache(provider.get(), ServiceOrNull(m_service2)).status;
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t CertificateCheckerLogic::ValidateCertificateChain(const char16_t* url, const void*,
                                                                const CertificateChainBytes& chain) {
  try {
    if (url == nullptr) return oru::eInvalidArgument;
    std::vector<EncodedCertificate> certificates;
    certificates.reserve(chain.size());
    for (const auto& certificate : chain) {
      certificates.push_back({certificate.data(), certificate.data() + certificate.size()});
    }
    const std::u16string_view text(url);
    const bool trusted = platform_util::details::windows::IsCertificateTrustedByWindowsStorage(
        tracer(), text.data(), text.size(), std::span<const EncodedCertificate>(certificates));
    const uint32_t result = trusted ? 0 : 1;
    ORU_TRACE(tracer(), 700, << "updater::ValidateCertificateChain(" << oru::string16_t(url) << "). Result is: "
                             << result);
    return static_cast<oru::result_t>(result);
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace certificate_checker
