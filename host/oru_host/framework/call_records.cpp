#include "oru_host/framework/call_records.h"

#include <atomic>

namespace oru_host {
namespace {
std::atomic<bool> g_keep{false};
}  // namespace

void KeepCallRecords(bool keep) noexcept { g_keep.store(keep, std::memory_order_relaxed); }
bool KeepsCallRecords() noexcept { return g_keep.load(std::memory_order_relaxed); }

}  // namespace oru_host
