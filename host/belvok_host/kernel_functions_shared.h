// The framework kernel functions behind the module's shared values: text
// search in a string, and the current UTC and local date-time, as
// belvok_abi.h states them. Time comes from host/win32's clock and time zone,
// so a test's manual clock decides it. Each call is recorded on
// BelvokRoot::Current() when there is one. Thread-safe.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/belvok_abi.h"

namespace belvok_host {

oru::result_t KernelFindText(const cStringObj* string, uint32_t position, uint32_t count, const void* text,
                             uint32_t text_size, int32_t code_page, uint32_t* out_index);
oru::result_t KernelUtcDateTime(uint64_t* date_time);
oru::result_t KernelLocalDateTime(uint64_t* date_time);

// Puts these functions into `functions`: the date-time pairs replace their
// placeholders, text search is added.
void AddSharedKernelFunctions(std::vector<std::pair<belvok::KernelId, belvok::Operation>>& functions);

}  // namespace belvok_host
