/*
 * Measures the distance between two framework date-times and moves one by a span, for the
 * scheduler's use. Both functions record their arguments, then calculate in 128 bits so that no
 * step overflows. They treat a result out of range differently: the difference is clamped, while
 * the addition is refused. AddSchedulerKernelFunctions puts them into an existing table.
 */
#include "belvok_host/kernel_functions_scheduler.h"

#include <limits>

#include "belvok_host/belvok_root.h"
#include "core/public/scheduler_record.h"
#include "runtime/result.h"

namespace belvok_host {

namespace {

using oru::result_t;

// Framework date-times count 10 ns.
constexpr __int128 kNanosecondsPerUnit = 10;
// One second divided by the 10 ns unit.
constexpr __int128 kUnitsPerSecond = 100'000'000;

void Record(belvok::KernelId id, std::vector<uintptr_t> args) {
  if (BelvokRoot* root = BelvokRoot::Current()) {
    root->Record({BelvokRoot::Table::Kernel, id.function, id.module, nullptr, std::move(args)});
  }
}

template <class Fn>
belvok::Operation AsOperation(Fn function) noexcept {
  return reinterpret_cast<belvok::Operation>(function);
}

}  // namespace

result_t KernelDateTimeDifference(uint64_t a, uint64_t b, int64_t* out, uint64_t unit_ns) {
  Record(belvok::kDateTimeDifference, {a, b, reinterpret_cast<uintptr_t>(out), unit_ns});
  if (out == nullptr || unit_ns == 0) return oru::eInvalidArgument;
  // Widened before subtracting, so that an earlier a gives a negative difference and does not
  // wrap.
  const __int128 nanoseconds = (static_cast<__int128>(a) - static_cast<__int128>(b)) * kNanosecondsPerUnit;
  // Division drops the fraction towards zero: 15 units are 150 ns, which in units of 100 ns gives
  // 1, and -15 gives -1.
  const __int128 value = nanoseconds / static_cast<__int128>(unit_ns);
  constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
  constexpr __int128 kMin = std::numeric_limits<int64_t>::min();
  *out = static_cast<int64_t>(value > kMax ? kMax : value < kMin ? kMin : value);
  return oru::sOk;
}

result_t KernelDateTimeAdd(uint64_t* date_time, int64_t hours, int64_t minutes, int64_t seconds) {
  Record(belvok::kDateTimeAdd, {reinterpret_cast<uintptr_t>(date_time), static_cast<uintptr_t>(hours),
                                static_cast<uintptr_t>(minutes), static_cast<uintptr_t>(seconds)});
  if (date_time == nullptr) return oru::eInvalidArgument;
  const uint64_t value = *date_time;
  // Both ends of the range are refused as a start, and the check after the shift refuses them as a
  // result.
  if (value == 0 || value == UINT64_MAX) return oru::eInvalidArgument;
  // The parts may differ in sign: 1 hour, 1 minute and -30 seconds make 3630 seconds, or
  // 363,000,000,000 units.
  const __int128 shift =
      (static_cast<__int128>(hours) * 3600 + static_cast<__int128>(minutes) * 60 + seconds) * kUnitsPerSecond;
  const __int128 moved = static_cast<__int128>(value) + shift;
  if (moved <= 0 || moved >= static_cast<__int128>(UINT64_MAX)) return oru::eInvalidArgument;
  *date_time = static_cast<uint64_t>(moved);
  return oru::sOk;
}

// Replaces entries only; an id that is not in the table yet is not added.
void AddSchedulerKernelFunctions(std::vector<std::pair<belvok::KernelId, belvok::Operation>>& functions) {
  for (auto& [id, function] : functions) {
    if (id == belvok::kDateTimeDifference) function = AsOperation(&KernelDateTimeDifference);
    if (id == belvok::kDateTimeAdd) function = AsOperation(&KernelDateTimeAdd);
  }
}

}  // namespace belvok_host
