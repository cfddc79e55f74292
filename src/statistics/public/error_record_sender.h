// How other subsystems report one error record: a sender is made for the
// call from the locator's services, told about the computer and product,
// and given the record to send at once.
#pragma once

#include "runtime/iobject.h"
#include "runtime/service_locator.h"
#include "updates/public/error_info.h"

namespace statistics {

// The sender's answer (0 sent; 0x8000004B the send failed; 0x80000042 the
// checker gave no transport). Never throws.
oru::result_t PostErrorRecord(oru::IServiceLocator* locator, const updates::ErrorInfo& record) noexcept;

}  // namespace statistics
