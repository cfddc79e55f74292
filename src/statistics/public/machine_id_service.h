// The machine-id service as the statistics code asks the host locator for
// it (class id 0): the machine id service's text interface.
#pragma once

#include "diagnostics/public/machine_id.h"

namespace statistics {

using IMachineIdService = diagnostics::IMachineId;

}  // namespace statistics
