// The search of an agreement of the agreements manager by id, by id and
// version, or by the version of the latest accepted fact of the id.
//
// Threading: one caller at a time; the manager's calls are its own.
#pragma once

#include "core/public/agreements_service.h"
#include "runtime/iobject.h"

namespace agreements {

class AgreementFinder {
 public:
  AgreementFinder(licensing::agreements::IAgreementsManager* manager, oru::ITracer* tracer) noexcept
      : m_manager(manager), m_tracer(tracer) {}

  // 0 and the agreement; 0x8000004C when none matches, 0x80000046 for a
  // bad filter, a failing manager call's code (traced).
  oru::result_t TryFind(const AgreementFilter& filter, Agreement& agreement) const;

 private:
  oru::result_t FindByIdAndVersion(const oru::string8_t& id, const oru::string8_t& version,
                                   Agreement& agreement) const;

  licensing::agreements::IAgreementsManager* m_manager;
  oru::ITracer* m_tracer;
};

}  // namespace agreements
