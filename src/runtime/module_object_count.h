// Count of live objects and factories handed out through the component
// framework; the module may be unloaded only while it is zero. Thread-safe.
#pragma once

#include <cstdint>

namespace oru {

void IncrementModuleObjectCount() noexcept;
void DecrementModuleObjectCount() noexcept;
int32_t GetModuleObjectCount() noexcept;

}  // namespace oru
