// The framework kernel functions of date-time arithmetic that the scheduler
// facade uses (core/scheduler_record.h states them): the difference of two
// framework date-times in a unit, and moving one by hours, minutes and
// seconds. Each call is recorded on BelvokRoot::Current() with its
// arguments. Thread-safe.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/belvok_abi.h"

namespace belvok_host {

oru::result_t KernelDateTimeDifference(uint64_t a, uint64_t b, int64_t* out, uint64_t unit_ns);
oru::result_t KernelDateTimeAdd(uint64_t* date_time, int64_t hours, int64_t minutes, int64_t seconds);

// Puts both in place of their placeholders in `functions`.
void AddSchedulerKernelFunctions(std::vector<std::pair<belvok::KernelId, belvok::Operation>>& functions);

}  // namespace belvok_host
