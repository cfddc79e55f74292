// The module's exported entry points, as both frameworks call them. The host
// program resolves them by name with these types.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/service_locator.h"

#define ZTR_EXPORT extern "C" __attribute__((visibility("default")))

namespace module_entry {

inline constexpr uint32_t kPluginLoad = 100;
inline constexpr uint32_t kPluginUnload = 101;

using GetObjectFactoryFn = oru::result_t (*)(oru::IServiceLocator* locator, uint32_t class_id,
                                             oru::IObjectFactory** factory);
using CanUnloadModuleFn = oru::result_t (*)();
using GetTracerFn = oru::ITracer* (*)();
// For the older framework: `object` is its root, `reserved` points at a
// 32-bit error word. Returns 1 for every reason.
using PluginMessageHandlerFn = int (*)(void* object, uint32_t reason, void* reserved);

}  // namespace module_entry

// An unknown class id answers 0x80000043 and a null factory; 0xBAD1BAD1 ends
// the process.
ZTR_EXPORT oru::result_t oruGetObjectFactory(oru::IServiceLocator* locator, uint32_t class_id,
                                             oru::IObjectFactory** factory);
// 0 when no object or factory of the module is alive, 1 otherwise.
ZTR_EXPORT oru::result_t oruCanUnloadModule();
// The module tracer, without a reference; null until the core starts.
ZTR_EXPORT oru::ITracer* GetTracer();
ZTR_EXPORT int BelvokPluginMessageHandler(void* object, uint32_t reason, void* reserved);
// Linux has no loader callback; the host calls this or the handler itself.
ZTR_EXPORT int DllMain(void* instance, uint32_t reason, void* reserved);
