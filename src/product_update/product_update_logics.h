// The logics of this subsystem that run in the product, for its tables.
#pragma once

#include "core/framework/logic_registration.h"

namespace bl_lib {

void RegisterProductUpdateLogics(LogicList& list);

}  // namespace bl_lib
