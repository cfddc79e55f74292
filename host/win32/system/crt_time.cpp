#include "win32/system/crt_time.h"

#include "win32/system/clock.h"

namespace win32 {
namespace {
// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000;
}  // namespace

int64_t _time64(int64_t* seconds) noexcept {
  const int64_t now = (static_cast<int64_t>(GetClock().SystemTimeAsFileTime()) - kUnixEpochFileTime) / 10'000'000;
  if (seconds != nullptr) *seconds = now;
  return now;
}

}  // namespace win32
