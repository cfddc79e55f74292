#include "runtime/module_object_count.h"

#include <atomic>

namespace oru {
namespace {
std::atomic<int32_t> g_object_count{0};
}

void IncrementModuleObjectCount() noexcept { g_object_count.fetch_add(1, std::memory_order_relaxed); }
void DecrementModuleObjectCount() noexcept { g_object_count.fetch_sub(1, std::memory_order_acq_rel); }
int32_t GetModuleObjectCount() noexcept { return g_object_count.load(std::memory_order_acquire); }

}  // namespace oru
