// The diagnostics subsystem's class chains, as the module's class-id dispatch
// asks for them: the performance monitor and the registry monitor; and the
// debug information watcher's factory.
#pragma once

#include <cstdint>

#include "runtime/service_locator.h"

namespace diagnostics {

// 0x80000043 and a null factory for ids they do not make.
oru::result_t GetPerformanceMonitorObjectFactory(oru::IServiceLocator* locator, uint32_t class_id,
                                                 oru::IObjectFactory** out);
oru::result_t GetRegistryMonitorObjectFactory(oru::IServiceLocator* locator, uint32_t class_id,
                                              oru::IObjectFactory** out);

// The factory of the debug information watcher (class table row).
oru::result_t CreateDebugInfoWatcherFactory(oru::IServiceLocator* locator, oru::IObjectFactory** out);

}  // namespace diagnostics
