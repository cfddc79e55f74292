#include "runtime/win32_result.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "runtime/result.h"
#include "win32/system/last_error.h"

namespace oru::windows {
namespace {

struct ErrorEntry {
  uint32_t error;
  uint32_t result;
};

// Sorted by error so that a lookup is a binary search.
constexpr std::array<ErrorEntry, 36> kWin32Errors{{
    {0, 0},
    {1, 0x80000042},
    {2, 0x80010102},
    {3, 0x80010103},
    {5, 0x80000045},
    {6, 0x80010101},
    {8, 0x80000041},
    {21, 0x80000063},
    {24, 0x8000005C},
    {31, 0x8000004B},
    {32, 0x80010104},
    {33, 0x80010104},
    {50, 0x80000042},
    {53, 0x80010103},
    {80, 0x80010105},
    {87, 0x80000046},
    {111, 0x80000044},
    {112, 0x80000062},
    {122, 0x80000044},
    {123, 0x80010109},
    {126, 0x80010112},
    {127, 0x80010107},
    {160, 0x80000046},
    {183, 0x80010105},
    {234, 0x80000044},
    {267, 0x80010103},
    {393, 0x80010114},
    {637, 0x80010113},
    {995, 0x80000051},
    {1168, 0x8000004C},
    {1347, 0x80010110},
    {1413, 0x8000005E},
    {1450, 0x8000006C},
    {1460, 0x80000221},
    {1630, 0x8000005D},
    {14001, 0x80010108},
}};

constexpr bool IsStrictlyAscending() {
  for (size_t i = 1; i < kWin32Errors.size(); ++i) {
    if (kWin32Errors[i - 1].error >= kWin32Errors[i].error) return false;
  }
  return true;
}
static_assert(IsStrictlyAscending());

constexpr uint32_t kWin32Facility = 0x80070000;

// Errors below 0x10000: the table, else wrapped in the Win32 facility.
result_t FromPlainError(uint32_t error) noexcept {
  const auto it = std::lower_bound(kWin32Errors.begin(), kWin32Errors.end(), error,
                                   [](const ErrorEntry& e, uint32_t k) { return e.error < k; });
  if (it != kWin32Errors.end() && it->error == error) return MakeResult(it->result);
  return MakeResult(kWin32Facility | error);
}

}  // namespace

result_t ResultFromWin32Error(uint32_t error) noexcept {
  if (error < 0x10000) return FromPlainError(error);
  if (Succeeded(MakeResult(error))) return sOk;
  if ((error & 0x0FFF0000) == 0x00070000) {
    const uint32_t inner = error & 0xFFFF;
    // A wrapped "no error" is still a failure: keep it rather than answer success.
    if (inner == 0) return MakeResult(error);
    return FromPlainError(inner);
  }
  return MakeResult(0x80010100);
}

result_t ResultFromLastError() noexcept { return ResultFromWin32Error(::win32::GetLastError()); }

}  // namespace oru::windows
