#include "runtime/belvok_root.h"

#include <atomic>
#include <cstdarg>

#include "runtime/belvok_functions.h"
#include "runtime/result.h"
#include "runtime/service_locator.h"

namespace bv_oru {
namespace {

std::atomic<belvok::ObjectRef*> g_root{nullptr};
// Filled by the host at plug-in load, emptied whenever the root changes.
void* g_kernel_functions[belvok::kKernelImportCount] = {};
// Two threads filling it at once store the same value.
std::atomic<belvok::TraceFunction> g_trace_function{nullptr};

}  // namespace

void SetBelvokRoot(belvok::ObjectRef* root) noexcept {
  // What one root resolved means nothing to the next.
  g_trace_function.store(nullptr, std::memory_order_release);
  ForgetRootFunctions();
  for (void*& function : g_kernel_functions) __atomic_store_n(&function, nullptr, __ATOMIC_RELEASE);
  g_root.store(root, std::memory_order_release);
}
belvok::ObjectRef* GetBelvokRoot() noexcept { return g_root.load(std::memory_order_acquire); }

BelvokImportRecord* GetKernelImportTable() noexcept {
  struct Table {
    BelvokImportRecord records[belvok::kKernelImportCount + 1];
  };
  static Table table = [] {
    Table t{};
    for (size_t i = 0; i < belvok::kKernelImportCount; ++i) {
      t.records[i] = {&g_kernel_functions[i], belvok::kKernelImports[i].module, belvok::kKernelImports[i].function};
    }
    return t;  // the last record stays zero
  }();
  return table.records;
}

void* GetKernelFunction(belvok::KernelId id) noexcept {
  for (size_t i = 0; i < belvok::kKernelImportCount; ++i) {
    if (belvok::kKernelImports[i] == id) return __atomic_load_n(&g_kernel_functions[i], __ATOMIC_ACQUIRE);
  }
  return nullptr;
}

oru::result_t CallBelvokRootFunction(void* object, uint32_t level, const char* format, ...) {
  belvok::ObjectRef* root = GetBelvokRoot();
  if (root == nullptr) return oru::eUnexpected;
  belvok::TraceFunction trace = g_trace_function.load(std::memory_order_acquire);
  if (trace == nullptr) {
    void* resolved = nullptr;
    auto resolve = belvok::ObjectOperation<belvok::ResolveFunctionOp>(root, belvok::kOpResolveFunction);
    resolve(root, &resolved, belvok::kTrace.module, belvok::kTrace.function, belvok::kResolveFunctionMode);
    trace = reinterpret_cast<belvok::TraceFunction>(resolved);
    if (trace == nullptr) return oru::eUnexpected;
    g_trace_function.store(trace, std::memory_order_release);
  }
  va_list args;
  va_start(args, format);
  const oru::result_t rc = trace(object, level, format, &args);
  va_end(args);
  return rc;
}

oru::IServiceLocator* GetHostServiceLocator() noexcept {
  belvok::ObjectRef* root = GetBelvokRoot();
  if (root == nullptr) return nullptr;
  auto get = belvok::SystemOperation<belvok::GetHostInterfaceOp>(root, belvok::kOpGetHostInterface);
  return static_cast<oru::IServiceLocator*>(get(belvok::SystemOf(root), belvok::kHostServiceLocatorId));
}

}  // namespace bv_oru
