#include "agreements/agreement_finder.h"

#include "agreements/service_check.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace agreements {

namespace {

constexpr uint32_t kGetAgreementsLine = 41;
constexpr uint32_t kGetAllFactsLine = 58;
constexpr uint32_t kGetAuxiliaryLine = 92;

}  // namespace

oru::result_t AgreementFinder::TryFind(const AgreementFilter& filter, Agreement& agreement) const {
  switch (filter.type) {
    case kFindById: {
      oru::types::vector_t<Agreement> list;
      if (const oru::result_t rc = TraceIfFailedCall(m_tracer, m_manager->GetAgreements(&list), kGetAgreementsLine,
                                                     "m_manager->GetAgreements(agreements)");
          rc < 0) {
        return rc;
      }
      for (const Agreement& candidate : list) {
        if (candidate.id.view() == filter.id.view()) {
          agreement = candidate;
          return oru::sOk;
        }
      }
      return oru::eNotFound;
    }
    case kFindByLatestAcceptedVersion: {
      oru::types::vector_t<AcceptanceFact> facts;
      if (const oru::result_t rc = TraceIfFailedCall(m_tracer, m_manager->GetAllAcceptanceFacts(&facts),
                                                     kGetAllFactsLine, "m_manager->GetAllAcceptanceFacts(facts)");
          rc < 0) {
        return rc;
      }
      const AcceptanceFact* latest = nullptr;
      for (const AcceptanceFact& fact : facts) {
        if (!fact.accepted || fact.agreementId.view() != filter.id.view()) continue;
        // On equal times the later one in the list wins.
        if (latest == nullptr || fact.factModiticationDate >= latest->factModiticationDate) latest = &fact;
      }
      if (latest == nullptr) return oru::eNotFound;
      return FindByIdAndVersion(filter.id, latest->version, agreement);
    }
    case kFindByIdAndVersion:
      if (!filter.version.has_value()) {
        ORU_TRACE(m_tracer, 300, << "Argument 'filter.version' is empty");
        return oru::eInvalidArgument;
      }
      return FindByIdAndVersion(filter.id, *filter.version, agreement);
    default:
      ORU_TRACE(m_tracer, 300, << "Unexpected value 'type': " << filter.type);
      return oru::eInvalidArgument;
  }
}

oru::result_t AgreementFinder::FindByIdAndVersion(const oru::string8_t& id, const oru::string8_t& version,
                                                  Agreement& agreement) const {
  const auto search = [&](const oru::types::vector_t<Agreement>& list) {
    for (const Agreement& candidate : list) {
      if (candidate.id.view() == id.view() && candidate.version.view() == version.view()) {
        agreement = candidate;
        return true;
      }
    }
    return false;
  };
  oru::types::vector_t<Agreement> list;
  if (const oru::result_t rc = TraceIfFailedCall(m_tracer, m_manager->GetAgreements(&list), kGetAgreementsLine,
                                                 "m_manager->GetAgreements(agreements)");
      rc < 0) {
    return rc;
  }
  if (search(list)) return oru::sOk;
  list.clear();
  if (const oru::result_t rc = TraceIfFailedCall(m_tracer, m_manager->GetAuxiliaryAgreements(&list),
                                                 kGetAuxiliaryLine, "m_manager->GetAuxiliaryAgreements(agreements)");
      rc < 0) {
    return rc;
  }
  return search(list) ? oru::sOk : oru::eNotFound;
}

}  // namespace agreements
