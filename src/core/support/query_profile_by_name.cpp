#include "core/public/query_profile_by_name.h"

#include <mutex>

#include "runtime/belvok_root.h"
#include "runtime/result.h"

namespace bv_oru {
namespace {

// What was resolved, and from which root: a function of one root means
// nothing to the next.
struct ResolvedCompare {
  std::mutex mutex;
  belvok::ObjectRef* root = nullptr;
  CompareTextFunction function = nullptr;
};

ResolvedCompare& Resolved() {
  static ResolvedCompare resolved;
  return resolved;
}

CompareTextFunction CompareFunction() noexcept {
  belvok::ObjectRef* root = GetBelvokRoot();
  if (root == nullptr) return nullptr;
  ResolvedCompare& resolved = Resolved();
  std::lock_guard lock(resolved.mutex);
  if (resolved.root == root && resolved.function != nullptr) return resolved.function;
  void* target = nullptr;
  auto resolve = belvok::ObjectOperation<belvok::ResolveFunctionOp>(root, belvok::kOpResolveFunction);
  if (oru::Failed(resolve(root, &target, kCompareText.module, kCompareText.function, belvok::kResolveFunctionMode)) ||
      target == nullptr) {
    return nullptr;  // asked again next time
  }
  resolved.root = root;
  resolved.function = reinterpret_cast<CompareTextFunction>(target);
  return resolved.function;
}

}  // namespace

bool QueryProfileByName(const cStringObj& string, const char* name) noexcept {
  if (name == nullptr) return false;
  const CompareTextFunction compare = CompareFunction();
  if (compare == nullptr) return false;
  return compare(&string, 0, belvok::kToEnd, name, 0, kCompareCodePage, 0, nullptr) >= 0;
}

oru::result_t CompareText(const cStringObj& string, uint32_t position, uint32_t count, const void* text,
                          uint32_t text_size, int32_t code_page, uint32_t flags, int32_t* out_order) noexcept {
  const CompareTextFunction compare = CompareFunction();
  if (compare == nullptr) return oru::eNotSupported;
  return compare(&string, position, count, text, text_size, code_page, flags, out_order);
}

void ForgetProfileCompareFunction() noexcept {
  ResolvedCompare& resolved = Resolved();
  std::lock_guard lock(resolved.mutex);
  resolved.root = nullptr;
  resolved.function = nullptr;
}

}  // namespace bv_oru
