// Whether the file-system interceptor driver is available: decided once per
// process and kept. A module that knows better sets its own check (0 from it
// means available); otherwise the host's self-defence control answers
// (available when its slot 11 is not negative).
#pragma once

#include "runtime/iobject.h"
#include "runtime/service_locator.h"

namespace interceptor_availability {

using AvailabilityCheck = oru::result_t (*)();

// Throws oru::CheckResultFailedException when the decision falls to the host
// and its self-defence control cannot be had.
bool IsAvailable(oru::IServiceLocator* locator);

// The module's own check, asked instead of the host from the next decision on.
void SetAvailabilityCheck(AvailabilityCheck check) noexcept;

namespace testing {
// Forgets the kept decision.
void Forget() noexcept;
}  // namespace testing

}  // namespace interceptor_availability
