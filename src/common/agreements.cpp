#include "common/agreements.h"

#include "runtime/interface_helpers.h"

namespace agreements {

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

}  // namespace agreements
