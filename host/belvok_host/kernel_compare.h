// The framework kernel function that compares a framework string with a text
// (bv_oru::kCompareText, core/query_profile_by_name.h states the contract).
// ASCII letters compare without regard to case; every other unit compares by
// value. A call is recorded on BelvokRoot::Current() when there is one.
// Thread-safe.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/belvok_abi.h"

namespace belvok_host {

// The answer of the equality mode for texts that differ.
inline constexpr oru::result_t kTextsDiffer = static_cast<oru::result_t>(0x8000004C);

oru::result_t KernelCompareText(const cStringObj* string, uint32_t position, uint32_t count, const void* text,
                                uint32_t text_size, int32_t code_page, uint32_t flags, int32_t* out_order);

// Adds the comparison to `functions`.
void AddCompareKernelFunctions(std::vector<std::pair<belvok::KernelId, belvok::Operation>>& functions);

}  // namespace belvok_host
