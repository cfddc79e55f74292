// The framework kernel functions the module resolves by (module, function).
// The module's 85 imports all resolve; those without behaviour yet answer
// 0x80000042 and are recorded. Trace, printf, text conversion and string
// assignment work as belvok_abi.h states; the ones that need the host (trace
// output, heap, records) use BelvokRoot::Current().
#pragma once

#include <cstdarg>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/belvok_abi.h"

namespace belvok_host {

oru::result_t KernelTrace(void* object, uint32_t level, const char* format, va_list* args);
int32_t KernelPrintf(char* buffer, uint32_t size, const char* format, va_list args);
oru::result_t KernelConvert(void* destination, uint32_t destination_size, int32_t destination_code_page,
                            const void* source, uint32_t source_size, int32_t source_code_page, uint32_t flags,
                            uint32_t* out_length);
oru::result_t KernelAssignString(cStringObj* string, uint32_t position, uint32_t count, const void* text,
                                 uint32_t length, int32_t code_page);

// The session of a process id of the identity model, else 0xFFFFFFFB; the
// session isolation level (6 unless a test sets another; above 4 session 0
// holds no user processes); the current process id.
uint32_t KernelProcessSessionId(uint32_t process_id);
uint32_t KernelSessionIsolationLevel();
uint32_t KernelCurrentProcessId();
void SetSessionIsolationLevel(uint32_t level) noexcept;

// Every function the root resolves at start: the 85 imports (working ones
// in place of their placeholders), then conversion, string assignment and
// text search (kernel_functions_shared.h).
std::vector<std::pair<belvok::KernelId, belvok::Operation>> DefaultKernelFunctions();

}  // namespace belvok_host
