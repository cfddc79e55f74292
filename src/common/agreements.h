// Whether a legal agreement is accepted, asked of the agreements interface
// that the agreements subsystem registers with the service locator.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/service_locator.h"

namespace agreements {

// The agreements interface (asked with class id 0). Only the acceptance
// query is used here; the agreements subsystem gives the other operations
// their meaning.
struct IAgreements : oru::IObject {
  static constexpr oru::iid_t iid = 0x05004A92;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  virtual oru::result_t Reserved6() = 0;  // slot 6
  virtual oru::result_t Reserved7() = 0;  // slot 7
  // 0 when the agreement of that name is accepted; any other answer means not.
  virtual oru::result_t IsAccepted(const oru::string8_t& name) = 0;  // slot 8

 protected:
  ~IAgreements() = default;
};

// The name of the statement on participation in the cloud network.
inline constexpr const char* kDnxStatementName = "Dnx";

// True exactly when the acceptance query answers 0. Throws
// oru::GetInterfaceException (with 0x05004A92 and the locator's code) when
// the locator gives no agreements interface.
bool IsAgreementAccepted(oru::IServiceLocator* locator, const oru::string8_t& name);

// IsAgreementAccepted of "Dnx".
bool IsDnxStatementAccepted(oru::IServiceLocator* locator);

}  // namespace agreements
