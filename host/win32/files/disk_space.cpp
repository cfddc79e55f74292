#include "win32/files/disk_space.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "win32/files/files.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

constexpr uint64_t kNotSet = ~uint64_t{0};
std::atomic<uint64_t> g_fixedFreeBytes{kNotSet};

void Put(uint64_t* out, uint64_t value) noexcept {
  if (out != nullptr) *out = value;
}

}  // namespace

BOOL GetDiskFreeSpaceExW(const char16_t* path, uint64_t* free_bytes_available, uint64_t* total_bytes,
                         uint64_t* total_free_bytes) noexcept {
  if (FailOnDemand("GetDiskFreeSpaceExW")) return kFalse;
  if (path == nullptr) {
    SetLastError(87);
    return kFalse;
  }
  std::string native;
  if (const DWORD error = ResolveNativePath(path, &native); error != 0) {
    SetLastError(error);
    return kFalse;
  }
  struct statvfs info {};
  if (::statvfs(native.c_str(), &info) != 0) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? 3 : (errno == EACCES ? 5 : 31));
    return kFalse;
  }
  if (const uint64_t fixed = g_fixedFreeBytes.load(); fixed != kNotSet) {
    Put(free_bytes_available, fixed);
    Put(total_free_bytes, fixed);
    Put(total_bytes, fixed);
    return kTrue;
  }
  const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  Put(free_bytes_available, static_cast<uint64_t>(info.f_bavail) * unit);
  Put(total_free_bytes, static_cast<uint64_t>(info.f_bfree) * unit);
  Put(total_bytes, static_cast<uint64_t>(info.f_blocks) * unit);
  return kTrue;
}

void SetDiskFreeBytes(std::optional<uint64_t> bytes) noexcept {
  g_fixedFreeBytes.store(bytes ? *bytes : kNotSet);
}

}  // namespace win32
