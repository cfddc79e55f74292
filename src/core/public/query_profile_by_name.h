// Whether an older-framework string names a given profile or task type
// ("updater", "Product", ...), by the framework's own string comparison
// (module 38, function 0xCB15477B), which ignores ASCII case.
//
// Threading: any thread. The function is resolved through the current root
// on first use and kept for that root; another root resolves afresh.
#pragma once

#include <cstdint>

#include "runtime/belvok_abi.h"

namespace bv_oru {

// The framework's string comparison: compares the range (position, count;
// kToEnd: to the end) of `string` with `text` (code page 1200, -12 or -14;
// `text_size` in bytes, 0 for zero-terminated). `flags` 0 asks for equality:
// the answer is 0 when equal and negative otherwise. Any other flags ask for
// the order, written as -1, 0 or 1 to *out_order (when given) with the
// answer 0. A failure (bad range, text or code page) leaves *out_order
// untouched.
inline constexpr belvok::KernelId kCompareText{38, 0xCB15477B};
using CompareTextFunction = oru::result_t (*)(const cStringObj* string, uint32_t position, uint32_t count,
                                              const void* text, uint32_t text_size, int32_t code_page,
                                              uint32_t flags, int32_t* out_order);
// The selector of 8-bit text in the comparison's calls.
inline constexpr int32_t kCompareCodePage = -12;

// True when the comparison answers a non-negative result for the whole
// string and the zero-terminated 8-bit `name`. False without a root, when the
// root cannot resolve the function, or for a null name.
bool QueryProfileByName(const cStringObj& string, const char* name) noexcept;

// The comparison itself, resolved as above: its answer, or 0x80000042
// without a root or when the root cannot resolve it.
oru::result_t CompareText(const cStringObj& string, uint32_t position, uint32_t count, const void* text,
                          uint32_t text_size, int32_t code_page, uint32_t flags, int32_t* out_order) noexcept;

// Forgets the resolved function. Setting a new root does not reach it; a
// host that replaces its root, or the function, at the same address calls
// this.
void ForgetProfileCompareFunction() noexcept;

}  // namespace bv_oru
