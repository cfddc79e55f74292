// The framework kernel functions behind the module's shared values: text
// search in a string, the current UTC and local date-time and the tick count, as
// belvok_abi.h states them. Time comes from host/win32's clock and time zone,
// so a test's manual clock decides it. Each call is recorded on
// BelvokRoot::Current() when there is one. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/belvok_abi.h"

namespace belvok_host {

// A text argument of a kernel function as UTF-16, up to its first zero unit
// (within `size` bytes when size is not 0), in UTF-16 or the 8-bit code
// pages; false when it does not convert.
bool KernelTextArgument(const void* text, uint32_t size, int32_t code_page, std::u16string& out);

oru::result_t KernelFindText(const cStringObj* string, uint32_t position, uint32_t count, const void* text,
                             uint32_t text_size, int32_t code_page, uint32_t* out_index);
oru::result_t KernelUtcDateTime(uint64_t* date_time);
oru::result_t KernelLocalDateTime(uint64_t* date_time);
// The tick count of the host's clock, in milliseconds.
uint32_t KernelElapsedTime();

// Puts these functions into `functions`: the date-time pairs replace their
// placeholders, text search is added.
void AddSharedKernelFunctions(std::vector<std::pair<belvok::KernelId, belvok::Operation>>& functions);

}  // namespace belvok_host
