#include "common/belvok_date_time.h"

#include "runtime/belvok_functions.h"
#include "runtime/belvok_text.h"
#include "runtime/result.h"

cDateTime::cDateTime(uint32_t kind) noexcept {
  belvok::DateTimeFunction now = nullptr;
  switch (kind) {
    case kLargest:
      value = UINT64_MAX;
      return;
    case kLocalNow:
      now = bv_oru::GetLocalDateTimeFunction();
      break;
    case kUtcNow:
      now = bv_oru::GetUtcDateTimeFunction();
      break;
    default:
      return;
  }
  if (now != nullptr) now(&value);
}

oru::result_t cDateTime::FromFileTime(cDateTime* out, uint64_t file_time) noexcept {
  out->value = bv_oru::ToBelvokDateTime(file_time);
  return oru::sOk;
}
