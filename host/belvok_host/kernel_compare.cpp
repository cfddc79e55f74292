#include "belvok_host/kernel_compare.h"

#include <cstring>
#include <string>
#include <string_view>

#include "belvok_host/belvok_root.h"
#include "core/query_profile_by_name.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"

namespace belvok_host {
namespace {

using oru::result_t;

// The text as UTF-16 up to its first zero unit (within `size` bytes when
// size is not 0); false when it does not convert.
bool TextOf(const void* text, uint32_t size, int32_t code_page, std::u16string& out) {
  if (code_page == belvok::kCodePageUtf16) {
    if (size % 2 != 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(text);
    for (size_t i = 0; size == 0 || i < size / 2; ++i) {
      char16_t unit;
      std::memcpy(&unit, bytes + 2 * i, sizeof unit);  // any alignment
      if (unit == 0) break;
      out.push_back(unit);
    }
    return true;
  }
  if (code_page != belvok::kCodePageMinus12 && code_page != belvok::kCodePageMinus14) return false;
  const char* first = static_cast<const char*>(text);
  const size_t length = size == 0 ? std::strlen(first) : std::string_view(first, size).find('\0');
  const char* last = first + (length == std::string_view::npos ? size : length);
  oru::string16_t converted;
  if (oru::Failed(oru::text::Convert(first, last, converted))) return false;
  out.assign(converted.data(), converted.size());
  return true;
}

constexpr char16_t Fold(char16_t unit) noexcept {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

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
  if (uint64_t{position} + count > length) return belvok::kRangeOutsideString;
  try {
    std::u16string other;
    if (!TextOf(text, text_size, code_page, other)) return oru::eInvalidArgument;
    const std::u16string_view range =
        length == 0 ? std::u16string_view() : std::u16string_view(string->data + position, count);
    const int32_t order = Order(range, other);
    if (out_order != nullptr) *out_order = order;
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
