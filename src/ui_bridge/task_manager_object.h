// The older framework's own task-manager object as logics reach it: through
// the host's bridge (IBelvokBridge slot 4), one operation of its object table
// called with up to two words.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/service_locator.h"

namespace ui_bridge {

// The operation's answer mapped from the older framework's codes, or the
// failure of reaching the object.
oru::result_t CallTaskManagerObject(oru::IServiceLocator* locator, uint32_t slot, uintptr_t a0, uintptr_t a1 = 0);

}  // namespace ui_bridge
