// The Win32 error numbers the identity, security and facts calls report,
// kept in their own namespace beside the layer's common ones (types.h).
#pragma once

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32::identity_errors {

inline constexpr DWORD kFileNotFound = 2;
inline constexpr DWORD kAccessDenied = 5;
inline constexpr DWORD kInvalidHandle = 6;
inline constexpr DWORD kNotEnoughMemory = 8;
inline constexpr DWORD kGenFailure = 31;
inline constexpr DWORD kNotSupported = 50;
inline constexpr DWORD kInvalidParameter = 87;
inline constexpr DWORD kBufferOverflow = 111;
inline constexpr DWORD kInsufficientBuffer = 122;
inline constexpr DWORD kProcNotFound = 127;
inline constexpr DWORD kNoToken = 1008;
inline constexpr DWORD kResourceTypeNotFound = 1813;
inline constexpr DWORD kNotAllAssigned = 1300;
inline constexpr DWORD kNoSuchPrivilege = 1313;
inline constexpr DWORD kLogonFailure = 1326;
inline constexpr DWORD kNoneMapped = 1332;
inline constexpr DWORD kInvalidSid = 1337;
inline constexpr DWORD kInvalidAcl = 1336;
inline constexpr DWORD kRpcServerUnavailable = 1722;
inline constexpr DWORD kRpcNoCallActive = 1725;

}  // namespace win32::identity_errors

#pragma GCC visibility pop
