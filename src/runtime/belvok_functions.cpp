#include "runtime/belvok_functions.h"

#include <atomic>

#include "runtime/belvok_root.h"
#include "runtime/result.h"

namespace bv_oru {
namespace {

// One function of the framework, kept once resolved. Filled without a lock:
// racing fills store the same pointer.
template <class Fn>
class RootFunction {
 public:
  explicit constexpr RootFunction(belvok::KernelId id) noexcept : m_id(id) {}

  Fn Get() noexcept {
    belvok::ObjectRef* root = GetBelvokRoot();
    if (root == nullptr) return nullptr;
    if (Fn function = m_function.load(std::memory_order_acquire)) return function;
    void* resolved = nullptr;
    auto resolve = belvok::ObjectOperation<belvok::ResolveFunctionOp>(root, belvok::kOpResolveFunction);
    if (oru::Failed(resolve(root, &resolved, m_id.module, m_id.function, belvok::kResolveFunctionMode))) {
      return nullptr;
    }
    Fn function = reinterpret_cast<Fn>(resolved);
    if (function != nullptr) m_function.store(function, std::memory_order_release);
    return function;
  }

  void Forget() noexcept { m_function.store(nullptr, std::memory_order_release); }

 private:
  const belvok::KernelId m_id;
  std::atomic<Fn> m_function{nullptr};
};

RootFunction<belvok::PrintfFunction> g_printf{belvok::kPrintf};
RootFunction<belvok::ConvertFunction> g_convert{belvok::kConvert};
RootFunction<belvok::AssignStringFunction> g_assign_string{belvok::kAssignString};
RootFunction<belvok::FindTextFunction> g_find_text{belvok::kFindText};
RootFunction<belvok::DateTimeFunction> g_utc_date_time{belvok::kDateTimeUtcNow};
RootFunction<belvok::DateTimeFunction> g_local_date_time{belvok::kDateTimeLocalNow};

}  // namespace

belvok::PrintfFunction GetPrintfFunction() noexcept { return g_printf.Get(); }
belvok::ConvertFunction GetConvertFunction() noexcept { return g_convert.Get(); }
belvok::AssignStringFunction GetAssignStringFunction() noexcept { return g_assign_string.Get(); }
belvok::FindTextFunction GetFindTextFunction() noexcept { return g_find_text.Get(); }
belvok::DateTimeFunction GetUtcDateTimeFunction() noexcept { return g_utc_date_time.Get(); }
belvok::DateTimeFunction GetLocalDateTimeFunction() noexcept { return g_local_date_time.Get(); }

void ForgetRootFunctions() noexcept {
  g_printf.Forget();
  g_convert.Forget();
  g_assign_string.Forget();
  g_find_text.Forget();
  g_utc_date_time.Forget();
  g_local_date_time.Forget();
}

}  // namespace bv_oru
