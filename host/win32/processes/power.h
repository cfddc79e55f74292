// Power information: CallNtPowerInformation for the system's execution
// state, whose display-required bit tells whether some application keeps the
// display on. Linux has no source for that state: the layer keeps one that a
// test (or a host) sets, and until it is set the call fails, so the display
// counts as not in use.
//
// Threading: every call is thread-safe.
#pragma once

#include <optional>

#include "win32/system/system_facts.h"
#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// The information level of the execution state (a 32-bit EXECUTION_STATE).
inline constexpr int SystemExecutionState = 16;

inline constexpr DWORD ES_SYSTEM_REQUIRED = 0x1;
inline constexpr DWORD ES_DISPLAY_REQUIRED = 0x2;
inline constexpr DWORD ES_CONTINUOUS = 0x80000000;

inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);

// Only SystemExecutionState, without input: the kept state into a 4-byte
// output. Another level, an input or a null output gives
// STATUS_INVALID_PARAMETER, a shorter output STATUS_BUFFER_TOO_SMALL, no kept
// state STATUS_NOT_SUPPORTED.
NTSTATUS CallNtPowerInformation(int level, void* input, DWORD input_size, void* output, DWORD output_size) noexcept;

struct SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;  // 0 offline, 1 online, 255 unknown
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE SystemStatusFlag;
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
};

// The mains state from the kernel's power supplies
// (/sys/class/power_supply): online when a mains supply is online, offline
// when none is but a battery exists, unknown otherwise (no supplies shown);
// the battery flag 128 without a battery, else 1, 2 or 4 by its capacity
// (8 added while charging); the other battery fields unknown (255,
// 0xFFFFFFFF). False with 87 for null.
BOOL GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) noexcept;

// --- test seams ---

// The ACLineStatus GetSystemPowerStatus answers from now on; nullopt: the
// kernel's again.
void SetACLineStatus(std::optional<BYTE> status) noexcept;
// The BatteryFlag it answers from now on; nullopt: the kernel's again.
void SetBatteryFlag(std::optional<BYTE> flag) noexcept;
// While set, GetSystemPowerStatus fails with 87.
void SetSystemPowerStatusFails(bool fails) noexcept;


// The execution state the call answers from now on; nullopt: the call fails.
void SetExecutionState(std::optional<DWORD> state) noexcept;

}  // namespace win32

#pragma GCC visibility pop
