#include "core/support/string_obj_helpers.h"

#include <cstring>

#include "core/public/query_profile_by_name.h"

namespace bv_oru {

namespace {

constexpr int32_t kNoAnswer = 2;
constexpr int32_t kUtf16CodePage = 1200;

// The comparison writes the order whenever it compared (in its equality
// mode too); a failure leaves the preset.
int32_t OrderOf(int32_t order) noexcept { return order == -1 || order == 0 || order == 1 ? order : kNoAnswer; }

}  // namespace

oru::result_t AppendStringObj(cStringObj& target, const cStringObj& other) noexcept {
  if (other.data == nullptr || other.length == 0) return 0;
  const uint64_t needed = uint64_t{target.length} + other.length + 1;
  if (needed > 0xFFFFFFFFu) return static_cast<oru::result_t>(0x80000041);
  if (target.reserve(static_cast<uint32_t>(needed)) < 0 || target.data == nullptr)
    return static_cast<oru::result_t>(0x80000041);
  std::memcpy(target.data + target.length, other.data, (other.length + 1) * sizeof(char16_t));
  target.length += other.length;
  return 0;
}

int32_t CompareStringObjWith(const cStringObj& self, uint32_t count, const cStringObj& other, uint32_t flags) noexcept {
  uint32_t position = 0;
  uint32_t other_count = belvok::kToEnd;
  if (!other.check_range(position, other_count)) return kNoAnswer;
  static const char16_t kEmpty[] = u"";
  const char16_t* text = other.data == nullptr ? kEmpty : other.data;
  int32_t order = kNoAnswer;
  // An empty other gives size 0, which the comparison reads as zero-terminated: the same text.
  CompareText(self, 0, count, text, other_count * sizeof(char16_t), kUtf16CodePage, flags, &order);
  return OrderOf(order);
}

int32_t CompareStringObjNarrow(const cStringObj& self, const char* text, uint32_t flags) noexcept {
  if (text == nullptr) return kNoAnswer;
  int32_t order = kNoAnswer;
  CompareText(self, 0, belvok::kToEnd, text, 0, kCompareCodePage, flags, &order);
  return OrderOf(order);
}

}  // namespace bv_oru
