// Whether a legal agreement is accepted, asked of the agreements interface
// that the agreements subsystem registers with the service locator.
#pragma once

#include "core/public/agreements_service.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/service_locator.h"

namespace agreements {

// The agreements service's interface (asked with class id 0).
using IAgreements = IAgreementsService;

// The name of the statement on participation in the cloud network.
inline constexpr const char* kDnxStatementName = "Dnx";

// True exactly when the acceptance query answers 0. Throws
// oru::GetInterfaceException (with 0x05004A92 and the locator's code) when
// the locator gives no agreements interface.
bool IsAgreementAccepted(oru::IServiceLocator* locator, const oru::string8_t& name);

// IsAgreementAccepted of "Dnx".
bool IsDnxStatementAccepted(oru::IServiceLocator* locator);

inline constexpr const char* kEulaAgreementName = "Eula";

// IsAgreementAccepted of "Eula".
bool IsEulaAccepted(oru::IServiceLocator* locator);

// Registers {id, accepted, now, no version} with the agreements manager
// (0x6FB48615): its answer, or the locator's; failures are traced (300)
// through the module tracer.
oru::result_t SetAgreementAccepted(oru::IServiceLocator* locator, const oru::string8_t& id, bool accepted);
// "Eula" accepted.
oru::result_t SetEulaAccepted(oru::IServiceLocator* locator);
oru::result_t SetDnxAccepted(oru::IServiceLocator* locator, bool accepted);

}  // namespace agreements
