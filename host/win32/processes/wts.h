// The Terminal Services calls over the identity model's sessions
// (identity_model.h): the local server's sessions with their connection
// states, in the order the model holds them.
//
// Threading: every call is thread-safe; every call can be made to fail on
// demand (call_faults.h).
#pragma once

#include "win32/system/types.h"

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32 {

// The local server.
inline const HANDLE WTS_CURRENT_SERVER_HANDLE = nullptr;

enum WTS_CONNECTSTATE_CLASS : int {
  WTSActive = 0,
  WTSConnected = 1,
  WTSConnectQuery = 2,
  WTSShadow = 3,
  WTSDisconnected = 4,
  WTSIdle = 5,
  WTSListen = 6,
  WTSReset = 7,
  WTSDown = 8,
  WTSInit = 9,
};

struct WTS_SESSION_INFOA {
  DWORD SessionId;
  char* pWinStationName;
  WTS_CONNECTSTATE_CLASS State;
};

// *info: one record per session, in one block to be given back with
// WTSFreeMemory; *count their number. Only the local server, reserved 0 and
// version 1 (else 87).
BOOL WTSEnumerateSessionsA(HANDLE server, DWORD reserved, DWORD version, WTS_SESSION_INFOA** info,
                           DWORD* count) noexcept;
// Gives back a block of WTSEnumerateSessionsA; null does nothing.
void WTSFreeMemory(void* memory) noexcept;

// The session of the current process or of one the identity model holds:
// its token's session. False with 87 for an unknown process or a null
// `session`. Can be made to fail on demand.
BOOL ProcessIdToSessionId(DWORD pid, DWORD* session) noexcept;

}  // namespace win32

#pragma GCC visibility pop
