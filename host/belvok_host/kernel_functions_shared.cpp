/*
 * Provides text search, the current UTC and local date-time and an elapsed-time counter as kernel
 * functions, along with the text reader that search and comparison share. KernelTextArgument turns
 * a caller's text of a supported code page into UTF-16, and KernelFindText looks for the result
 * inside a range of a framework string. The time functions read the win32 clock and convert to the
 * framework's date-time. AddSharedKernelFunctions replaces the three time entries in the table and
 * appends the search.
 */
#include "belvok_host/kernel_functions_shared.h"

#include <cstring>
#include <string>
#include <string_view>

#include "belvok_host/belvok_root.h"
#include "runtime/belvok_text.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/win32_result.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"
#include "win32/system/time_zone.h"

namespace belvok_host {
namespace {

using oru::result_t;

void Record(belvok::KernelId id) {
  if (BelvokRoot* root = BelvokRoot::Current()) {
    root->Record({BelvokRoot::Table::Kernel, id.function, id.module, nullptr, {}});
  }
}


template <class Fn>
belvok::Operation AsOperation(Fn function) noexcept {
  return reinterpret_cast<belvok::Operation>(function);
}

}  // namespace

// The UTF-16 branch appends to the output while the other one assigns, so callers pass an empty
// string. False means an unknown code page, an odd UTF-16 size or text that does not convert.
bool KernelTextArgument(const void* text, uint32_t size, int32_t code_page, std::u16string& out) {
  if (code_page == belvok::kCodePageUtf16) {
    if (size % 2 != 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(text);
    // Size 0 leaves only the zero unit to end the loop, so such a text must have one; otherwise
    // the size bounds it.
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
  // A zero within the size ends the text early; npos means there is none, and the next line then
  // takes the whole size.
  const size_t length = size == 0 ? std::strlen(first) : std::string_view(first, size).find('\0');
  const char* last = first + (length == std::string_view::npos ? size : length);
  oru::string16_t converted;
  if (oru::Failed(oru::text::Convert(first, last, converted))) return false;
  out.assign(converted.data(), converted.size());
  return true;
}

// Matches units by exact value, so case counts here, unlike in KernelCompareText. The index is
// written only on success and counts from the start of the string, not of the range: a match 2
// units into a range at position 3 gives 5. An empty text is found at position itself.
result_t KernelFindText(const cStringObj* string, uint32_t position, uint32_t count, const void* text,
                        uint32_t text_size, int32_t code_page, uint32_t* out_index) {
  Record(belvok::kFindText);
  if (string == nullptr || text == nullptr || out_index == nullptr) return oru::eInvalidArgument;
  const uint32_t length = string->data == nullptr ? 0 : string->length;
  if (position > length) return belvok::kRangeOutsideString;
  if (count == belvok::kToEnd) count = length - position;
  if (uint64_t{position} + count > length) return belvok::kRangeOutsideString;
  try {
    std::u16string needle;
    if (!KernelTextArgument(text, text_size, code_page, needle)) return oru::eInvalidArgument;
    // An empty string may have no data, so no pointer is formed from it.
    const std::u16string_view range =
        length == 0 ? std::u16string_view() : std::u16string_view(string->data + position, count);
    const size_t found = range.find(needle);
    if (found == std::u16string_view::npos) return oru::eNotFound;
    *out_index = position + static_cast<uint32_t>(found);
    return oru::sOk;
  } catch (...) {
    return oru::eOutOfMemory;
  }
}

result_t KernelUtcDateTime(uint64_t* date_time) {
  Record(belvok::kDateTimeUtcNow);
  if (date_time == nullptr) return oru::eInvalidArgument;
  win32::FILETIME utc{};
  win32::GetSystemTimeAsFileTime(&utc);
  *date_time = bv_oru::ToBelvokDateTime(win32::FileTimeToUint64(utc));
  return oru::sOk;
}

// A failed conversion to local time answers the last win32 error and leaves the caller's value
// untouched.
result_t KernelLocalDateTime(uint64_t* date_time) {
  Record(belvok::kDateTimeLocalNow);
  if (date_time == nullptr) return oru::eInvalidArgument;
  win32::FILETIME utc{};
  win32::GetSystemTimeAsFileTime(&utc);
  win32::FILETIME local{};
  if (!win32::FileTimeToLocalFileTime(&utc, &local)) return oru::windows::ResultFromLastError();
  *date_time = bv_oru::ToBelvokDateTime(win32::FileTimeToUint64(local));
  return oru::sOk;
}

// The millisecond count wraps to 0 after about 49.7 days, so intervals should be taken by unsigned
// 32-bit subtraction, which stays right across one wrap.
uint32_t KernelElapsedTime() {
  Record(belvok::kElapsedTimeValue);
  return win32::GetTickCount();
}

// Expects the import placeholders to be in the table already; a time function whose id is absent
// is left out, while the search is appended regardless.
void AddSharedKernelFunctions(std::vector<std::pair<belvok::KernelId, belvok::Operation>>& functions) {
  for (auto& [id, function] : functions) {
    if (id == belvok::kDateTimeUtcNow) function = AsOperation(&KernelUtcDateTime);
    if (id == belvok::kDateTimeLocalNow) function = AsOperation(&KernelLocalDateTime);
    if (id == belvok::kElapsedTimeValue) function = AsOperation(&KernelElapsedTime);
  }
  functions.emplace_back(belvok::kFindText, AsOperation(&KernelFindText));
}

}  // namespace belvok_host
