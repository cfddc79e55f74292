#include "common/agreements.h"

#include "runtime/boundary.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace agreements {

namespace {

constexpr const char* kAgreementsHelpersSource = "zad_platform/common/agreements";
constexpr uint32_t kManagerLine = 31;
constexpr uint32_t kRegisterLine = 38;

oru::result_t TraceIfFailedHere(oru::result_t rc, uint32_t line, const char* expression) noexcept {
  return oru::TraceIfFailed(oru::detail::GetModuleTracerHolder().get(), rc,
                            oru::detail::CheckLocation{kAgreementsHelpersSource, static_cast<int32_t>(line), expression,
                                                       "ORU_SUCCEEDED(_result)"});
}

}  // namespace

bool IsAgreementAccepted(oru::IServiceLocator* locator, const oru::string8_t& name) {
  const oru::objptr_t<IAgreements> agreements = oru::GetInterfaceChecked<IAgreements>(locator);
  // A success without an interface is none all the same.
  if (agreements == nullptr) {
    throw oru::GetInterfaceException(IAgreements::iid, oru::kObjClientSource, oru::kObjClientLine,
                                     oru::kInterfaceNotSupported);
  }
  return agreements->IsAccepted(name) == 0;
}

bool IsDnxStatementAccepted(oru::IServiceLocator* locator) {
  return IsAgreementAccepted(locator, oru::string8_t(kDnxStatementName));
}

bool IsEulaAccepted(oru::IServiceLocator* locator) {
  return IsAgreementAccepted(locator, oru::string8_t(kEulaAgreementName));
}

oru::result_t SetAgreementAccepted(oru::IServiceLocator* locator, const oru::string8_t& id, bool accepted) {
  return oru::CallAtBoundary(oru::detail::GetModuleTracerHolder().get(), "SetAgreementAccepted: ",
                             [&]() -> oru::result_t {
    licensing::agreements::IAgreementsManager* raw = nullptr;
    oru::result_t rc = oru::GetInterface(locator, &raw);
    oru::objptr_t<licensing::agreements::IAgreementsManager> manager(raw);
    if (oru::Succeeded(rc) && !manager) rc = oru::kInterfaceNotSupported;
    if (rc < 0) return TraceIfFailedHere(rc, kManagerLine, "oru::GetInterface(sl, manager.Ref())");
    AcceptanceFact fact;
    fact.agreementId = id;
    fact.accepted = accepted;
    fact.factModiticationDate = ::win32::GetClock().SystemTimeAsFileTime();
    return TraceIfFailedHere(manager->RegisterAcceptanceFact(fact), kRegisterLine,
                             "manager->RegisterAcceptanceFact(fact)");
  });
}

oru::result_t SetEulaAccepted(oru::IServiceLocator* locator) {
  return SetAgreementAccepted(locator, oru::string8_t(kEulaAgreementName), true);
}

oru::result_t SetDnxAccepted(oru::IServiceLocator* locator, bool accepted) {
  return SetAgreementAccepted(locator, oru::string8_t(kDnxStatementName), accepted);
}

}  // namespace agreements
