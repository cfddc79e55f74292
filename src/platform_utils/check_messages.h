// Result-check exceptions whose message names the failed Windows call's error.
#pragma once

#include <cstdint>

#include "runtime/exception.h"

namespace platform_utils::detail {

// An oru::CheckResultFailedException of `result` whose message is `prefix`
// followed by `error` in decimal ("Last Error: 87").
oru::CheckResultFailedException CheckResultFailedWithMessage(const char* file, uint32_t line, oru::result_t result,
                                                             const char16_t* prefix, uint32_t error);

// An oru::CheckResultFailedException of `result` with `message`.
oru::CheckResultFailedException CheckResultFailedWithText(const char* file, uint32_t line, oru::result_t result,
                                                          const char16_t* message);

}  // namespace platform_utils::detail
