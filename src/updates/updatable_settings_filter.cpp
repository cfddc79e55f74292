/*
 * Answers whether a list of named filters matches this installation, and takes hold of the
 * application control assembler once object initialisation is done. MatchFilters converts the
 * entries to the message filters' own type and evaluates them against an environment built for
 * that call. The two jobs are independent: matching does not use the assembler.
 */
#include "updates/updatable_settings_filter.h"

#include <string>
#include <utility>

#include "common/interceptor_availability.h"
#include "core/framework/logic_declaration.h"
#include "ipm/public/filter_matching.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace updates {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/updatable_settings_filter";

struct SubscriptionCheck {
  static void Check(oru::result_t result) { oru::CheckResult(result, kSource, 30); }
};

}  // namespace

constinit const product_platform::LogicRegistration kUpdatableSettingsFilterRegistration =
    product_platform::DeclareLogic<UpdatableSettingsFilter, product_platform::Requires<bl_lib::IProductStateInfo>,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kUpdatableSettingsFilterClassId});

UpdatableSettingsFilter::UpdatableSettingsFilter(product_platform::LogicContext* context)
    : LogicImpl(context, "UpdatableSettingsFilter") {}

void UpdatableSettingsFilter::AcquireDependencies() { GetInterfaceLazy(m_product_state); }

oru::result_t UpdatableSettingsFilter::MatchFilters(const UpdatableSettingsFilterList& filters) {
  ipm::filtering::FilterList list;
  list.reserve(filters.size());
  for (const UpdatableSettingsFilterEntry& filter : filters) {
    // Built from pointer and size, so the copy does not depend on a terminating null.
    list.emplace_back(std::u16string(filter.name.c_str(), filter.name.size()), filter.value);
  }
  const auto environment = ipm::filtering::BuildFilterEnvironment(locator(), GetInterfaceLazy(m_product_state));
  // A mismatch is answered with the success code sFalse, so a caller has to compare with sOk; a
  // test for failure alone would take it for a match.
  return ipm::filtering::MatchFilters(*environment, list) ? oru::sOk : oru::sFalse;
}

oru::result_t UpdatableSettingsFilter::OnObjectInitDone() {
  return oru::CallAtBoundary(tracer(), nullptr, [&] {
    if (!interceptor_availability::IsAvailable(locator())) return oru::sOk;
    ORU_TRACE(tracer(), 700, << "Acquiring IApplicationControlAssembler...");
    oru::result_t rc = oru::sOk;
    m_assembler.GetOrFetch([&]() -> IApplicationControlAssembler* {
      void* raw = nullptr;
      rc = locator()->GetInterface(IApplicationControlAssembler::iid, 0, &raw);
      // Success without a pointer counts as a failure, or the trace below would report an acquired
      // interface.
      if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eUnexpected;
      if (oru::Failed(rc)) return nullptr;
      return static_cast<IApplicationControlAssembler*>(raw);
    });
    if (oru::Failed(rc)) {
      ORU_TRACE(tracer(), 500,
                << "Failed to get application control assembler interface, err = " << oru::detail::HexValue32(rc));
    } else {
      ORU_TRACE(tracer(), 700, << "IApplicationControlAssembler acquired");
    }
    // A failed fetch has only been traced, so initialisation goes on without the assembler.
    return oru::sOk;
  });
}

}  // namespace updates
