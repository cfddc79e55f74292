#include "runtime/belvok_result.h"

#include <cstdint>

namespace bv_oru {

oru::result_t OruResultToBelvokError(oru::result_t code) noexcept {
  switch (static_cast<uint32_t>(code)) {
    case 0x8000004C:
    case 0x80010102:
    case 0x80010103:
      return static_cast<oru::result_t>(0x800000C5);
    case 0x8000006B:
      return static_cast<oru::result_t>(0x800000C2);
    case 0x80010105:
      return static_cast<oru::result_t>(0x800000D1);
    case 1:
      return 3;
    default:
      return code;
  }
}

oru::result_t BelvokErrorToOruResult(oru::result_t code) noexcept {
  switch (static_cast<uint32_t>(code)) {
    case 0x800000D1:
      return static_cast<oru::result_t>(0x80010105);
    case 0x800000C2:
      return static_cast<oru::result_t>(0x8000006B);
    case 0x800000C5:
    case 0x8000D002:
      return static_cast<oru::result_t>(0x8000004C);
    case 1:
    case 2:
      return 0;
    case 3:
      return 1;
    default:
      return code;
  }
}

}  // namespace bv_oru
