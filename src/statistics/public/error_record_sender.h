// How other subsystems report one error record: a sender is made for the
// call from the locator's services, told about the computer and product,
// and given the record to send at once, completed and traced as every error
// record is.
#pragma once

#include "runtime/iobject.h"
#include "runtime/service_locator.h"
#include "updates/public/error_info.h"
#include "updates/public/update_state.h"

namespace statistics {

// The sender's answer (0 sent; 0x8000004B the send failed; 0x80000042 the
// checker gave no transport). The update root comes from the locator's
// environment, the last update from `state` (may be null: none); the trace
// goes to `tracer`. Never throws.
oru::result_t PostErrorRecord(oru::IServiceLocator* locator, oru::ITracer* tracer, updates::IUpdateState* state,
                              const updates::ErrorInfo& record) noexcept;

}  // namespace statistics
