#include "ui_bridge/belvok_tm_facade.h"

#include <cstdint>

#include "core/lifecycle/product_info.h"
#include "runtime/belvok_result.h"

namespace ui_bridge {
namespace {

constexpr oru::result_t kUnspecifiedError = static_cast<oru::result_t>(0x8000004B);

// The leading decimal digits of the value; `fallback` for none.
uint64_t UnsignedDecimal(const oru::string16_t& text, uint64_t fallback) {
  size_t i = 0;
  const char16_t* p = text.c_str();
  uint64_t value = 0;
  for (; i < text.size() && p[i] >= u'0' && p[i] <= u'9' && value < (uint64_t{1} << 40); ++i) {
    value = value * 10 + static_cast<uint64_t>(p[i] - u'0');
  }
  return i == 0 ? fallback : value;
}

}  // namespace

oru::result_t MapTmResult(oru::result_t code) noexcept {
  const uint32_t raw = static_cast<uint32_t>(code);
  if (raw >= 0x80000240u && raw <= 0x80000243u) return kUnspecifiedError;
  const oru::result_t mapped = bv_oru::BelvokErrorToOruResult(code);
  if (((static_cast<uint32_t>(mapped) >> 16) & 0x7FFFu) == 0x0002u) return kUnspecifiedError;
  return mapped;
}

bool IsSlowUpdaterProfile(std::string_view profile_name) {
  if (profile_name != "Updater") return false;
  try {
    const oru::string16_t value = platform::ProductInfo::GetInstance().GetEnvironmentValue(oru::string16_t(u"FastUpdate"));
    return UnsignedDecimal(value, 1) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace ui_bridge
