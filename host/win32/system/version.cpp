/*
 * Keeps one process-wide Windows version record and answers the version queries from it. Readers
 * take a copy under the mutex, so no lock is held while they compare or convert. Setters replace
 * the record, and the scoped override changes its version numbers and puts the saved record back
 * at the end. The verify call compares a caller's wanted values with the record, using conditions
 * packed three bits to a type.
 */
#include "win32/system/version.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

OSVERSIONINFOEXW DefaultRecord() noexcept {
  // Fields not assigned below stay zero, the service pack numbers and text among them.
  OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof v;
  v.dwMajorVersion = 10;
  v.dwMinorVersion = 0;
  v.dwBuildNumber = 19045;
  v.dwPlatformId = 2;
  v.wSuiteMask = 0x100;
  v.wProductType = 1;
  return v;
}

struct VersionState {
  std::mutex mutex;
  OSVERSIONINFOEXW record = DefaultRecord();
};

VersionState& State() {
  static VersionState* state = new VersionState;  // calls may run while statics are destroyed
  return *state;
}

WindowsVersion CurrentVersion() {
  const OSVERSIONINFOEXW v = GetSystemVersionRecord();
  return WindowsVersion{v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber, v.wServicePackMajor,
                        v.wServicePackMinor};
}

// type_bit must have exactly one bit set; zero would never end the loop. A type bit of 4 is bit 2,
// so its condition sits in bits 6 to 8 of the mask.
BYTE ConditionOf(ULONGLONG condition_mask, DWORD type_bit) {
  int bit = 0;
  while ((type_bit >> bit) != 1) ++bit;
  return static_cast<BYTE>((condition_mask >> (3 * bit)) & 7);
}

// -1 when the condition is unknown.
int Holds(BYTE condition, int comparison) {
  switch (condition) {
    case VER_EQUAL: return comparison == 0;
    case VER_GREATER: return comparison > 0;
    case VER_GREATER_EQUAL: return comparison >= 0;
    case VER_LESS: return comparison < 0;
    case VER_LESS_EQUAL: return comparison <= 0;
    default: return -1;
  }
}

template <class T>
int Compare(T have, T want) {
  // Comparing instead of subtracting matters because the version fields are unsigned and a
  // difference would wrap.
  return have < want ? -1 : (have > want ? 1 : 0);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return kFalse;
}

}  // namespace

ULONGLONG VerSetConditionMask(ULONGLONG condition_mask, DWORD type_mask, BYTE condition) noexcept {
  for (int bit = 0; bit < 8; ++bit) {
    if ((type_mask >> bit) & 1) {
      // The old three bits are cleared first, so a later call for the same type replaces its
      // condition. Condition 3 for type bit 2 sets 3 << 3 = 0x18.
      condition_mask &= ~(ULONGLONG{7} << (3 * bit));
      condition_mask |= ULONGLONG{condition & 7u} << (3 * bit);
    }
  }
  return condition_mask;
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* version_info, DWORD type_mask, ULONGLONG condition_mask) noexcept {
  constexpr DWORD kSupported =
      VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR | VER_BUILDNUMBER |
      VER_PRODUCT_TYPE;
  // A type outside kSupported is refused rather than ignored, so it cannot be mistaken for a
  // match.
  if (version_info == nullptr || type_mask == 0 || (type_mask & ~kSupported) != 0) {
    return Fail(kErrorInvalidParameter);
  }
  const WindowsVersion have = CurrentVersion();

  // The hierarchical part: the first differing field decides.
  struct Field {
    DWORD bit;
    DWORD have;
    DWORD want;
  };
  // The order is the ranking: major, minor, then the service pack numbers. Reordering the rows
  // would change the answers.
  const Field hierarchy[] = {
      {VER_MAJORVERSION, have.major, version_info->dwMajorVersion},
      {VER_MINORVERSION, have.minor, version_info->dwMinorVersion},
      {VER_SERVICEPACKMAJOR, have.service_pack_major, version_info->wServicePackMajor},
      {VER_SERVICEPACKMINOR, have.service_pack_minor, version_info->wServicePackMinor},
  };
  BYTE condition = 0;
  int comparison = 0;
  for (const Field& field : hierarchy) {
    if ((type_mask & field.bit) == 0) continue;
    // The first selected field with a nonzero condition sets the one condition for the whole
    // group. Having 10.0 and wanting at least 6.1, major already compares as 1, so the lower minor
    // is not looked at.
    if (condition == 0) condition = ConditionOf(condition_mask, field.bit);
    if (comparison == 0) comparison = Compare(field.have, field.want);
  }
  bool met = true;
  // Skipped when no ranked field was selected, since condition would still be 0 and fail as
  // unknown. An unknown condition gives error 87, an unmet one error 1150.
  if ((type_mask & ~(VER_BUILDNUMBER | VER_PRODUCT_TYPE)) != 0) {
    const int holds = Holds(condition, comparison);
    if (holds < 0) return Fail(kErrorInvalidParameter);
    met = holds != 0;
  }
  if (type_mask & VER_BUILDNUMBER) {
    // Build is tested on its own, apart from the ranking: 10.0 build 19045 does not satisfy at
    // least 6.1 with build at least 20000.
    const int holds = Holds(ConditionOf(condition_mask, VER_BUILDNUMBER), Compare(have.build, version_info->dwBuildNumber));
    if (holds < 0) return Fail(kErrorInvalidParameter);
    met = met && holds != 0;
  }
  if (type_mask & VER_PRODUCT_TYPE) {
    const BYTE product_type = GetSystemVersionRecord().wProductType;
    const int holds = Holds(ConditionOf(condition_mask, VER_PRODUCT_TYPE), Compare(product_type, version_info->wProductType));
    if (holds < 0) return Fail(kErrorInvalidParameter);
    met = met && holds != 0;
  }
  return met ? kTrue : Fail(kErrorOldWinVersion);
}

BOOL GetVersionExW(OSVERSIONINFOEXW* info) noexcept {
  if (FailOnDemand("GetVersionExW")) return kFalse;
  if (info == nullptr) return Fail(kErrorInvalidParameter);
  // The shorter form of the structure ends where the service pack numbers begin. The caller must
  // set the size field beforehand, as it tells which form the buffer has.
  constexpr DWORD kBaseSize = offsetof(OSVERSIONINFOEXW, wServicePackMajor);
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOEXW) && size != kBaseSize) return Fail(122);  // ERROR_INSUFFICIENT_BUFFER
  const OSVERSIONINFOEXW record = GetSystemVersionRecord();
  // Copying starts after the size field, which keeps the caller's value, and stops at the caller's
  // size, so a short buffer is not overrun.
  std::memcpy(reinterpret_cast<BYTE*>(info) + sizeof(DWORD), reinterpret_cast<const BYTE*>(&record) + sizeof(DWORD),
              size - sizeof(DWORD));
  return kTrue;
}

BOOL GetVersionExA(OSVERSIONINFOEXA* info) noexcept {
  if (FailOnDemand("GetVersionExA")) return kFalse;
  if (info == nullptr) return Fail(kErrorInvalidParameter);
  constexpr DWORD kBaseSize = offsetof(OSVERSIONINFOEXA, wServicePackMajor);
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOEXA) && size != kBaseSize) return Fail(122);  // ERROR_INSUFFICIENT_BUFFER
  const OSVERSIONINFOEXW record = GetSystemVersionRecord();
  info->dwMajorVersion = record.dwMajorVersion;
  info->dwMinorVersion = record.dwMinorVersion;
  info->dwBuildNumber = record.dwBuildNumber;
  info->dwPlatformId = record.dwPlatformId;
  size_t at = 0;
  // Stops at the end of either array or at the terminator, and leaves one place for the zero
  // written after the loop.
  for (size_t i = 0; i < 128 && record.szCSDVersion[i] != 0 && at + 1 < sizeof(info->szCSDVersion); ++i) {
    // The service-pack texts are ASCII; anything else becomes '?'.
    const char16_t c = record.szCSDVersion[i];
    info->szCSDVersion[at++] = c < 0x80 ? static_cast<char>(c) : '?';
  }
  info->szCSDVersion[at] = 0;
  // A buffer of the base size ends before these fields, so they are written for the full form
  // alone.
  if (size == sizeof(OSVERSIONINFOEXA)) {
    info->wServicePackMajor = record.wServicePackMajor;
    info->wServicePackMinor = record.wServicePackMinor;
    info->wSuiteMask = record.wSuiteMask;
    info->wProductType = record.wProductType;
    info->wReserved = record.wReserved;
  }
  return kTrue;
}

OSVERSIONINFOEXW GetSystemVersionRecord() noexcept {
  VersionState& state = State();
  std::lock_guard lock(state.mutex);
  return state.record;
}

void SetSystemVersion(const OSVERSIONINFOEXW& info) noexcept {
  VersionState& state = State();
  std::lock_guard lock(state.mutex);
  state.record = info;
  // Forced to the full size whatever the caller stored in the field.
  state.record.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
}

void ResetSystemVersion() noexcept { SetSystemVersion(DefaultRecord()); }

ScopedWindowsVersionOverride::ScopedWindowsVersionOverride(const WindowsVersion& version) noexcept {
  VersionState& state = State();
  // One lock covers both the save and the change, so no other setter can slip in between. Fields
  // outside WindowsVersion, such as the product type, keep their values.
  std::lock_guard lock(state.mutex);
  m_previous = state.record;
  state.record.dwMajorVersion = version.major;
  state.record.dwMinorVersion = version.minor;
  state.record.dwBuildNumber = version.build;
  state.record.wServicePackMajor = version.service_pack_major;
  state.record.wServicePackMinor = version.service_pack_minor;
}

// Restores the whole saved record, undoing any change made meanwhile, so nested overrides must end
// in reverse order.
ScopedWindowsVersionOverride::~ScopedWindowsVersionOverride() { SetSystemVersion(m_previous); }

}  // namespace win32
