/*
 * Compares a range of a framework string with a text and offers that as a kernel operation.
 * KernelCompareText records the call, checks the range, has KernelTextArgument turn the text into
 * UTF-16 and leaves the decision to Order. The code keeps no state between calls.
 */
#include "belvok_host/kernel_compare.h"

#include <string>
#include <string_view>

#include "belvok_host/belvok_root.h"
#include "belvok_host/kernel_functions_shared.h"
#include "core/public/query_profile_by_name.h"
#include "runtime/result.h"

namespace belvok_host {
namespace {

using oru::result_t;

constexpr char16_t Fold(char16_t unit) noexcept {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// The first differing unit decides, else the shorter text comes first: "abc" against "ABD" gives
// -1 at the third unit, "ab" against "A" gives 1 by length.
int32_t Order(std::u16string_view a, std::u16string_view b) noexcept {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = Fold(a[i]);
    const char16_t y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

result_t KernelCompareText(const cStringObj* string, uint32_t position, uint32_t count, const void* text,
                           uint32_t text_size, int32_t code_page, uint32_t flags, int32_t* out_order) {
  if (BelvokRoot* root = BelvokRoot::Current()) {
    root->Record({BelvokRoot::Table::Kernel, bv_oru::kCompareText.function, bv_oru::kCompareText.module, nullptr, {}});
  }
  if (string == nullptr || text == nullptr) return oru::eInvalidArgument;
  const uint32_t length = string->data == nullptr ? 0 : string->length;
  if (position > length) return belvok::kRangeOutsideString;
  if (count == belvok::kToEnd) count = length - position;
  // Added in 64 bits, since 0x20 + 0xFFFFFFF0 would wrap to 0x10 in 32 bits and pass as a valid
  // range.
  if (uint64_t{position} + count > length) return belvok::kRangeOutsideString;
  try {
    std::u16string other;
    if (!KernelTextArgument(text, text_size, code_page, other)) return oru::eInvalidArgument;
    const std::u16string_view range =
        length == 0 ? std::u16string_view() : std::u16string_view(string->data + position, count);
    const int32_t order = Order(range, other);
    if (out_order != nullptr) *out_order = order;
    // With flags set, differing texts are still a success and only out_order tells them apart.
    if (flags != 0) return oru::sOk;
    return order == 0 ? oru::sOk : kTextsDiffer;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

void AddCompareKernelFunctions(std::vector<std::pair<belvok::KernelId, belvok::Operation>>& functions) {
  functions.emplace_back(bv_oru::kCompareText, reinterpret_cast<belvok::Operation>(&KernelCompareText));
}

}  // namespace belvok_host
